#pragma once
// Test scaffolding: an installation written into a temporary folder and opened
// as the state's installation, as open_install leaves it.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "brundax/app/install.hpp"
#include "brundax/app/state.hpp"
#include "brundax/sample/sample_install.hpp"
#include "testkit/install.hpp"

namespace brundax::app::testing {

struct OpenedInstall {
    testkit::WrittenInstall written;
    std::shared_ptr<Install> install;  // null when it did not open (the test has failed then)
};

// Writes `spec` (the sample installation unless given) into `dir`, reads it and
// makes it the state's open installation.
inline OpenedInstall open_written_install(AppState& state, const std::filesystem::path& dir,
                                          const testkit::InstallSpec& spec = sample::sample_install_spec()) {
    OpenedInstall opened{testkit::write_install(dir, spec), nullptr};
    auto built = build_install(opened.written.paks_dir.string(), "");
    EXPECT_TRUE(built) << built.error();
    if (!built) return opened;
    opened.install = *built;
    **state.install.lock() = opened.install;
    return opened;
}

}  // namespace brundax::app::testing

#pragma once
// Test scaffolding: a private temporary folder and a Places value that points
// every search into it, so that no test touches the real home or environment.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "brundax/app/places.hpp"

namespace brundax::app::testing {

// No test of this program ever falls back to the real places: until a fixture
// installs its own, there are none.
inline const bool kNoRealPlaces = (set_places(platform::Places{}), true);

class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "brundax-test-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& p) const { return path_ / p; }

private:
    std::filesystem::path path_;
};

inline void write_text(const std::filesystem::path& p, std::string_view text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

inline std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A home folder, configuration folder and environment inside a temporary folder,
// installed as the process's places for the lifetime of the fixture.
class PlacesFixture : public ::testing::Test {
protected:
    void SetUp() override { install(); }
    void TearDown() override { set_places(platform::Places{}); }

    // Re-installs the places after a test changed `places` or `env`.
    void install() {
        platform::Places p = places;
        auto vars = std::make_shared<std::map<std::string, std::string, std::less<>>>(env);
        p.env = [vars](std::string_view name) -> std::optional<std::string> {
            auto it = vars->find(name);
            if (it == vars->end()) return std::nullopt;
            return it->second;
        };
        set_places(std::move(p));
    }

    std::filesystem::path config() const { return *places.config_dir; }

    TempDir tmp;
    std::map<std::string, std::string, std::less<>> env;
    platform::Places places = [this] {
        platform::Places p;
        p.home = tmp / "home";
        p.config_dir = tmp / "home/.config/BRUNDAX";
        std::filesystem::create_directories(*p.home);
        return p;
    }();
};

}  // namespace brundax::app::testing

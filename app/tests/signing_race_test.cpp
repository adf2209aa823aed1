// The first device signing key, asked for by several windows at once: one
// key is made, and every window signs with the key that is on disk.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "brundax/app/signing.hpp"
#include "package_check.hpp"
#include "test_places.hpp"

namespace brundax::app {
namespace {

// Two digits a byte: a 32-byte key gives 64 characters, the length that the failure line below
// imitates.
std::string hex(const std::array<unsigned char, 32>& key) {
    return testing::hex_of(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
}

class FirstSigningKey : public testing::PlacesFixture {};

TEST_F(FirstSigningKey, WindowsMakingItAtOnceAllSignWithTheOneOnDisk) {
    const auto file = signing_key_path();
    ASSERT_TRUE(file);
    // A race shows only under some timings, hence many rounds with several processes each.
    constexpr int kTrials = 20, kWindows = 4;
    for (int trial = 0; trial < kTrials; ++trial) {
        SCOPED_TRACE(trial);
        // Without this, later rounds would only load the key of the first.
        std::filesystem::remove(*file);
        int start[2], results[2];
        ASSERT_EQ(::pipe(start), 0);
        ASSERT_EQ(::pipe(results), 0);
        std::vector<pid_t> children;
        for (int w = 0; w < kWindows; ++w) {
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                ::close(start[1]);
                ::close(results[0]);
                // Nothing is ever written to this pipe. The read ends at end of file, which comes
                // once each child has closed its copy of the write end and the parent has closed
                // the last one.
                char go;
                (void)::read(start[0], &go, 1);  // all start together, when the pipe closes
                auto key = load_or_create_signing_key(nullptr);
                // At 65 bytes the line is below PIPE_BUF, so the children's writes to the shared
                // pipe do not mix.
                const std::string line = (key ? hex(key->public_key()) : std::string(64, '-')) + "\n";
                (void)::write(results[1], line.data(), line.size());
                ::_exit(0);
            }
            children.push_back(pid);
        }
        ::close(start[0]);
        ::close(results[1]);
        ::close(start[1]);
        std::string said;
        char buf[512];
        // Reading ends when the last writer is gone, which needs the parent's own write end closed
        // first.
        for (ssize_t n; (n = ::read(results[0], buf, sizeof buf)) > 0;) said.append(buf, std::size_t(n));
        ::close(results[0]);
        for (pid_t pid : children) {
            int status = 0;
            ::waitpid(pid, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        auto on_disk = load_signing_key();
        ASSERT_TRUE(on_disk);
        const std::string expected = hex(on_disk->public_key()) + "\n";
        std::string all;
        // With equal lines expected, the order in which children finish does not matter.
        for (int w = 0; w < kWindows; ++w) all += expected;
        EXPECT_EQ(said, all);
    }
}

}  // namespace
}  // namespace brundax::app

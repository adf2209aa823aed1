#pragma once
// Starts the stand-in game (build/bin/fake_game) for the live-editing tests and
// benchmark, and talks to it over its standard input and output.
//
// The program is started through execv with argv[0] set to a Windows-style
// path ending in the game's image name, as Wine shows it. Beside it a folder
// laid out like /proc holds only a link to this process's own /proc entry, so
// that the tool, pointed there (BRUNDAX_PROC_DIR or open_game_process_in),
// finds this game and touches no other process.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace brundax::testkit {

struct FakeGameOptions {
    std::uint64_t noise_mib = 0;  // MiB of random anonymous memory around the block
    std::uint64_t decoys = 0;     // near-copies of the block inside that memory
    std::uint64_t seed = 0;
    std::uint64_t reserve_gib = 0;  // GiB of read-write anonymous memory never touched
};

class FakeGame {
public:
    // Writes the tag to a file in `work`, starts the program on it and waits
    // for its "ready" line. Throws std::runtime_error when it does not start.
    FakeGame(const std::filesystem::path& program, const std::vector<std::uint8_t>& tag,
             const std::filesystem::path& work, FakeGameOptions options = {});
    ~FakeGame();
    FakeGame(const FakeGame&) = delete;
    FakeGame& operator=(const FakeGame&) = delete;

    pid_t pid() const { return pid_; }
    // Where the tag's byte 0 would lie: the block's address minus its offset in the tag.
    std::uint64_t base() const { return base_; }
    // A folder laid out like /proc that shows only this process.
    const std::filesystem::path& proc_dir() const { return proc_dir_; }

    // Sends one command line and gives the answer line.
    std::string command(const std::string& line);
    // The bytes at tag offset `offset` as the game holds them, in lower-case hexadecimal.
    std::string read_hex(std::uint64_t offset, std::uint64_t length);
    // A second copy of the block; gives its base.
    std::uint64_t duplicate();
    // Moves the block elsewhere (the old copy wiped); gives the new base.
    std::uint64_t move();
    // Remembers the bytes at [offset, offset + length) as they are now ...
    void keep(std::uint64_t offset, std::uint64_t length);
    // ... and writes them back, as a game that undoes a change.
    void restore();
    // Makes the pages that hold the block a shared mapping of a memory file, the
    // bytes unchanged (memory the tool must not write).
    void share();
    // Moves the block (the old copy wiped) so that tag offset `offset` lies 2
    // bytes before the boundary between two private anonymous mappings; gives
    // the new base.
    std::uint64_t straddle(std::uint64_t offset);
    // Moves the block (the old copy wiped) across the middle of the untouched
    // reserved memory, 100 bytes of it before the middle; gives the new base.
    std::uint64_t move_into_reserve();
    // A new mapping of `mib` MiB holding the bytes of `pattern` over and over.
    void flood(std::uint64_t mib, const std::vector<std::uint8_t>& pattern);
    // Ends the program and waits for it.
    void stop();

private:
    pid_t pid_ = -1;
    int to_game_ = -1;
    int from_game_ = -1;
    std::string pending_;
    std::uint64_t base_ = 0;
    std::filesystem::path proc_dir_;
    std::string read_line();
};

// The argv[0] the fake game is started with.
inline constexpr const char* kFakeGameArgv0 = "C:\\Program Files\\Halo Campaign Evolved\\HaloCampaignEvolved.exe";

}  // namespace brundax::testkit

#pragma once
// The only code of the tool that touches another process: finding the running
// game by its image name, opening it, listing the memory that can hold its
// loaded tag data, and reading and writing ranges of it.
//
// The operating system sits behind ProcessMemory, a narrow interface with one
// implementation per platform (Linux: /proc and process_vm_readv/writev). Tests
// and the locator's own tests fill it from memory.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "blam_live/error.hpp"
#include "brundax/expected.hpp"

namespace brundax::live {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Protection values of a listed region, named as the game's own platform names them.
inline constexpr std::uint32_t kProtectReadWrite = 0x04;
inline constexpr std::uint32_t kProtectExecuteReadWrite = 0x40;

// One region of the game's memory that can hold loaded tag data: readable,
// writable, private and backed by no file.
struct WritableRegion {
    std::uint64_t base = 0;
    std::uint64_t size = 0;
    std::uint32_t protect = kProtectReadWrite;
    bool operator==(const WritableRegion&) const = default;
};

// One writable region and how many of its bytes are in use: pages the game has
// touched, held in memory or swapped out. A page never touched reads as zeros
// the game never wrote, and holds none of its data.
struct RegionUse {
    WritableRegion region;
    std::uint64_t used = 0;    // bytes in use, at most the region's size
    std::uint64_t lookup = 0;  // bytes of bookkeeping to read to find them (0: the region is used whole or not at all)
    bool operator==(const RegionUse&) const = default;
};

// A run of addresses [base, base + size).
struct MemoryRun {
    std::uint64_t base = 0;
    std::uint64_t size = 0;
    bool operator==(const MemoryRun&) const = default;
};

// A range of payload offsets [start, end).
struct ByteRange {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    bool operator==(const ByteRange&) const = default;
};

// Where a payload was found. A remembered base is reused with every other field 0.
struct PayloadLocation {
    std::uint64_t base = 0;           // address of payload offset 0
    std::uint64_t runs = 0;           // distinct anchors that agreed on the base
    std::uint64_t candidates = 0;     // distinct bases that received any vote
    std::uint64_t bytes_scanned = 0;  // bytes read from the game during the scan
    float similarity = 0;             // fraction of the matched range found equal at the base
};

// The platform surface: one open process's memory.
class ProcessMemory {
public:
    virtual ~ProcessMemory() = default;
    // The writable private anonymous regions, in ascending address order, as they
    // are at the moment of the call; an unreadable address space gives none.
    virtual std::vector<WritableRegion> writable_regions() = 0;
    // Copies up to into.size() bytes from `address`; gives the number copied,
    // which may be short, or the system's error when nothing could be copied.
    virtual Expected<std::size_t, OsError> read(std::uint64_t address, std::span<std::uint8_t> into) = 0;
    // Writes the bytes at `address`; gives the number written or the system's error.
    virtual Expected<std::size_t, OsError> write(std::uint64_t address, ByteView bytes) = 0;
    // The writable regions with the bytes of each in use, in ascending address
    // order. The default: the regions of writable_regions(), every byte in use.
    virtual std::vector<RegionUse> regions_in_use();
    // Appends the runs of pages in use within [address, address + length) to
    // `runs`, in ascending order, and gives the bytes of bookkeeping read to find
    // them. The default: the whole range, nothing read.
    virtual std::uint64_t runs_in_use(std::uint64_t address, std::uint64_t length, std::vector<MemoryRun>& runs);
};

// The open game process. Closing it (destroying it) releases the platform's handle.
struct GameProcess {
    std::uint32_t pid = 0;
    std::unique_ptr<ProcessMemory> memory;
};

// Finds the one running process whose image name is the game's and opens it.
// Looks in /proc, or in the folder that BRUNDAX_PROC_DIR names (laid out like
// /proc; the tests use it to show the tool only the processes they started).
Expected<GameProcess, LiveError> open_game_process();
Expected<GameProcess, LiveError> open_game_process_in(const std::filesystem::path& proc_dir);

// The image name of a command line's first argument: what follows its last "/" or "\".
std::string_view image_name_of(std::string_view argv0);
// Whether an image name is the game's: exactly its 23 bytes, ASCII letters compared
// without regard to case, every other byte equal.
bool is_game_image_name(std::string_view name);
// One line of /proc/<pid>/maps as a region, when it is one the scan keeps:
// readable, writable, private, and anonymous (no file; "[heap]", "[stack]" and
// "[anon:...]" count).
std::optional<WritableRegion> parse_maps_line(std::string_view line);
// Every kept region of a whole maps text, in its order.
std::vector<WritableRegion> parse_maps(std::string_view text);
// Reads an smaps text (the maps lines, each followed by lines of "Name: value")
// a line at a time: every kept region, in its order, with the bytes its Rss and
// Swap lines count (at most the region's size; the whole region when it has no
// Rss line). A region only partly in use costs 8 bytes of lookup per page of
// `page_size`.
class SmapsReader {
public:
    explicit SmapsReader(std::uint64_t page_size) : page_size_(page_size) {}
    void line(std::string_view line);  // without its line feed
    std::vector<RegionUse> finish();

private:
    void close();
    std::uint64_t page_size_;
    std::vector<RegionUse> uses_;
    std::optional<WritableRegion> current_;  // the kept region whose lines follow
    std::uint64_t kib_ = 0;
    bool counted_ = false;
};
// A whole smaps text through SmapsReader.
std::vector<RegionUse> parse_smaps(std::string_view text, std::uint64_t page_size);

std::vector<WritableRegion> list_writable_regions(ProcessMemory& memory);

// Up to `length` bytes at `address` (a partial read gives the shorter bytes);
// ReadFailed when nothing could be read.
Expected<Bytes, LiveError> read_process_bytes(ProcessMemory& memory, std::uint64_t address, std::uint64_t length);
// read_process_bytes at the location's base plus `offset`.
Expected<Bytes, LiveError> read_located_bytes(ProcessMemory& memory, const PayloadLocation& location,
                                              std::uint64_t offset, std::uint64_t length);
// Writes `bytes` at the location's base plus `offset` and gives what memory holds
// there afterwards. The write is made only when [offset, offset + size) lies in
// `allowed` (the payload range that was matched; else OutsideMatched) and the
// whole address range lies in regions that writable_regions() lists at this
// moment, one or several adjacent ones (else OutsideWritable). When the system
// writes less than asked, WriteFailed; when, looked at again after the write, the
// range no longer lies in listed regions, RegionChanged. The game's page
// protection is never changed.
Expected<Bytes, LiveError> write_process_bytes(ProcessMemory& memory, const PayloadLocation& location,
                                               std::uint64_t offset, ByteView bytes, ByteRange allowed);

}  // namespace brundax::live

#pragma once
// The live-editing component's one error type. Its display form is the sentence
// the user sees; the live commands pass it on unchanged.

#include <cstdint>
#include <string>
#include <string_view>

namespace brundax::live {

// The process image name of the game.
inline constexpr std::string_view kGameImageName = "HaloCampaignEvolved.exe";

// An operating-system error: its number and the system's message for it, shown
// as "<message> (os error N)".
struct OsError {
    int code = 0;
    std::string text;  // "<message> (os error N)"
    bool operator==(const OsError&) const = default;
};

OsError os_error(int code);

struct LiveError {
    enum class Kind : std::uint8_t {
        NotRunning,       // image
        OpenFailed,       // pid, os
        ReadFailed,       // address, length, os
        WriteFailed,      // address, length, os
        NotFound,
        AmbiguousCopies,  // count
        TooFewAgreeing,   // best, needed, count (candidates)
        PayloadTooSmall,  // count (size in bytes)
        Unsupported,
        OutsideMatched,   // address, length: the write would leave the tag data found in memory
        OutsideWritable,  // address, length: the write would leave private writable memory
        RegionChanged,    // address, length: the memory's mapping changed while it was written
        ScanTooLarge,     // length: the bytes one search may read
    };
    Kind kind = Kind::Unsupported;
    std::string image;
    std::uint32_t pid = 0;
    std::uint64_t address = 0;
    std::uint64_t length = 0;
    OsError os;
    std::uint64_t count = 0;
    float best = 0;
    float needed = 0;

    static LiveError not_running(std::string_view image);
    static LiveError open_failed(std::uint32_t pid, OsError os);
    static LiveError read_failed(std::uint64_t address, std::uint64_t length, OsError os);
    static LiveError write_failed(std::uint64_t address, std::uint64_t length, OsError os);
    static LiveError not_found();
    static LiveError ambiguous_copies(std::uint64_t count);
    static LiveError too_few_agreeing(float best, float needed, std::uint64_t candidates);
    static LiveError payload_too_small(std::uint64_t size);
    static LiveError unsupported();
    static LiveError outside_matched(std::uint64_t address, std::uint64_t length);
    static LiveError outside_writable(std::uint64_t address, std::uint64_t length);
    static LiveError region_changed(std::uint64_t address, std::uint64_t length);
    static LiveError scan_too_large(std::uint64_t limit);

    bool operator==(const LiveError&) const = default;
};

std::string format_live_error(const LiveError& error);

}  // namespace brundax::live

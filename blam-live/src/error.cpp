/*
 * Builds the LiveError values that live editing reports and turns them into sentences for the
 * user. Each factory starts from of(), which sets the kind, and then fills the fields that kind
 * needs; format_live_error switches on the kind and reads those same fields back. Several fields
 * change meaning with the kind: count can be copies, candidates or a payload size, and length can
 * be a byte count or a read limit. A factory and its case in the formatter must therefore change
 * together.
 */
#include "blam_live/error.hpp"

#include <cstdio>

#include "brundax/platform/files.hpp"

namespace brundax::live {

namespace {

// The longest result is "0x", 16 digits and the terminator, 19 bytes, so the buffer cannot
// truncate. The cast makes the argument match %llx on platforms where std::uint64_t is unsigned
// long.
std::string hex_address(std::uint64_t a) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(a));
    return buf;
}

// Rounds to no decimals, so 2.0f prints as "2". Even the largest finite float has 39 digits and
// fits the buffer.
std::string whole(float v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f", static_cast<double>(v));
    return buf;
}

// Sets nothing but the kind, so the caller must fill every field that the kind's message reads.
LiveError of(LiveError::Kind kind) {
    LiveError e;
    e.kind = kind;
    return e;
}

}  // namespace

// The text is looked up here and stored beside the code, so formatting the error later needs no
// further system lookup.
OsError os_error(int code) { return OsError{code, platform::os_error_text(code)}; }

LiveError LiveError::not_running(std::string_view image) {
    LiveError e = of(Kind::NotRunning);
    // Copied, so the error does not depend on the buffer behind the view.
    e.image = std::string(image);
    return e;
}
LiveError LiveError::open_failed(std::uint32_t pid, OsError os) {
    LiveError e = of(Kind::OpenFailed);
    e.pid = pid;
    e.os = std::move(os);
    return e;
}
LiveError LiveError::read_failed(std::uint64_t address, std::uint64_t length, OsError os) {
    LiveError e = of(Kind::ReadFailed);
    e.address = address;
    e.length = length;
    e.os = std::move(os);
    return e;
}
LiveError LiveError::write_failed(std::uint64_t address, std::uint64_t length, OsError os) {
    LiveError e = of(Kind::WriteFailed);
    e.address = address;
    e.length = length;
    e.os = std::move(os);
    return e;
}
LiveError LiveError::not_found() { return of(Kind::NotFound); }
// locate_payload passes the number of bases tied for the most agreeing anchors, which is at least
// 2 there.
LiveError LiveError::ambiguous_copies(std::uint64_t count) {
    LiveError e = of(Kind::AmbiguousCopies);
    e.count = count;
    return e;
}
// The candidate total goes into count. locate_payload calls this when its best base has a single
// agreeing anchor, giving "only 1 independent run(s) agreeing and 2 are needed".
LiveError LiveError::too_few_agreeing(float best, float needed, std::uint64_t candidates) {
    LiveError e = of(Kind::TooFewAgreeing);
    e.best = best;
    e.needed = needed;
    e.count = candidates;
    return e;
}
// The size goes into count, not length. locate_payload passes the length of the searched range, or
// 0 if its end precedes its start, and also uses this error when a long enough range yields no
// usable anchor.
LiveError LiveError::payload_too_small(std::uint64_t size) {
    LiveError e = of(Kind::PayloadTooSmall);
    e.count = size;
    return e;
}
LiveError LiveError::unsupported() { return of(Kind::Unsupported); }

namespace {

// Shared by the kinds that carry a range but no system error; their messages must not rely on os.
LiveError at(LiveError::Kind kind, std::uint64_t address, std::uint64_t length) {
    LiveError e = of(kind);
    e.address = address;
    e.length = length;
    return e;
}

}  // namespace

LiveError LiveError::outside_matched(std::uint64_t address, std::uint64_t length) {
    return at(Kind::OutsideMatched, address, length);
}
LiveError LiveError::outside_writable(std::uint64_t address, std::uint64_t length) {
    return at(Kind::OutsideWritable, address, length);
}
LiveError LiveError::region_changed(std::uint64_t address, std::uint64_t length) {
    return at(Kind::RegionChanged, address, length);
}
// Stores the limit, not the amount that would have been needed. locate_payload returns this both
// before scanning, when the planned total exceeds the limit, and midway, when the bytes spent do.
LiveError LiveError::scan_too_large(std::uint64_t limit) {
    LiveError e = of(Kind::ScanTooLarge);
    e.length = limit;
    return e;
}

std::string format_live_error(const LiveError& e) {
    // There is no default case, which lets compilers warn when a new kind has no message.
    switch (e.kind) {
        case LiveError::Kind::NotRunning:
            return "the game does not appear to be running (no " + e.image + ")";
        case LiveError::Kind::OpenFailed:
            return "could not open process " + std::to_string(e.pid) + ": " + e.os.text +
                   ". Is it running as administrator?";
        case LiveError::Kind::ReadFailed:
            return "reading " + std::to_string(e.length) + " bytes at " + hex_address(e.address) + " failed: " + e.os.text;
        case LiveError::Kind::WriteFailed:
            return "writing " + std::to_string(e.length) + " bytes at " + hex_address(e.address) + " failed: " + e.os.text;
        case LiveError::Kind::NotFound:
            return "could not find this tag in memory. It may not be loaded \u2014 tags load on demand, so be in a "
                   "mission with the object in play";
        case LiveError::Kind::AmbiguousCopies:
            return "found " + std::to_string(e.count) +
                   " copies of the game running; close one so there is no doubt which to patch";
        case LiveError::Kind::TooFewAgreeing:
            return "found " + std::to_string(e.count) + " candidate address(es), but the best had only " + whole(e.best) +
                   " independent run(s) agreeing and " + whole(e.needed) +
                   " are needed to rule out coincidence. The tag is most likely not loaded \u2014 tags load on demand, "
                   "so be in a mission with the object in play";
        case LiveError::Kind::PayloadTooSmall:
            return "the tag payload is too small to locate (" + std::to_string(e.count) + " bytes)";
        case LiveError::Kind::Unsupported:
            return "this platform cannot reach another process's memory";
        case LiveError::Kind::OutsideMatched:
            return "writing " + std::to_string(e.length) + " bytes at " + hex_address(e.address) +
                   " was refused: the range lies outside the tag data found in the game's memory; nothing was written";
        case LiveError::Kind::OutsideWritable:
            return "writing " + std::to_string(e.length) + " bytes at " + hex_address(e.address) +
                   " was refused: the range lies outside the game's private writable memory; nothing was written";
        case LiveError::Kind::RegionChanged:
            return "writing " + std::to_string(e.length) + " bytes at " + hex_address(e.address) +
                   ": the game's memory there was remapped during the write; the value may not have stuck";
        case LiveError::Kind::ScanTooLarge:
            return "the game has more writable memory in use than one search for a tag reads (" +
                   std::to_string(e.length) + " bytes); nothing was written";
    }
    // Reached only if kind holds a value outside the cases above; without it the function would
    // end without returning a string, which is undefined behaviour.
    return "unknown live-editing error";
}

}  // namespace brundax::live

#pragma once
// The payload locator: finds where the game holds a tag's bytes by content.
// Up to 32 distinctive 48-byte windows of the range to match (anchors) are
// searched for in the pages in use of every writable private region of the
// game; each hit votes for the address at which payload offset 0 would lie, and
// an address on which at least two different anchors agree, and which no other
// address matches as well, is the answer.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "blam_live/error.hpp"
#include "blam_live/sys.hpp"
#include "brundax/expected.hpp"

namespace brundax::live {

inline constexpr std::uint64_t kAnchorSize = 48;
inline constexpr std::uint64_t kMaxAnchors = 32;
inline constexpr std::uint64_t kMinRange = 192;
inline constexpr std::uint64_t kScanChunk = std::uint64_t(128) << 20;

struct Anchor {
    std::uint64_t offset = 0;  // payload offset of the window
    std::array<std::uint8_t, kAnchorSize> bytes{};
};

// The windows of a slice tried as its anchor, at most: a tag of a few KiB
// stored can decode to megabytes of one repeated pattern, none of whose
// windows is unique, and each window tried costs memory to count. A slice
// whose first windows are all repeated elsewhere gives no anchor; the other
// slices still do.
inline constexpr std::uint64_t kMaxAnchorTries = 1024;

// The work of choosing anchors, for callers that watch it.
struct AnchorWork {
    std::uint64_t candidates = 0;      // windows tried (clear of the exclusions and distinctive)
    std::uint64_t windows_hashed = 0;  // payload windows counted against them
    std::uint64_t comparisons = 0;     // 48-byte comparisons of two windows
    std::uint64_t bytes_held = 0;      // the most memory the counts held
};

// The anchors of a range: at most one per 1/32 of it, the first offset of each
// slice (in steps of 4), among the first kMaxAnchorTries that keep 8 bytes
// clear of every exclusion, have at most 16 zero bytes and at least 20
// distinct byte values, whose window occurs exactly once in the whole payload.
// The range must lie in the payload. Whether a window is unique is counted in
// one pass over the payload's windows, by a hash keyed per process: the
// counts hold at most 4 MiB, whatever the payload's size.
std::vector<Anchor> choose_anchors(ByteView payload, ByteRange range, std::span<const ByteRange> exclusions,
                                   AnchorWork* work = nullptr);

// One search reads at most this much of the game: its writable memory in use
// (pages never touched are not read) and the bookkeeping that tells which pages
// are in use. Past it the search refuses, before it reads any memory when the
// figures the system gives up front pass it already.
inline constexpr std::uint64_t kMaxScanBytes = std::uint64_t(32) << 30;
// An anchor is unique in the tag; the game holds the tag's data in a few places
// at most (the loaded copy, a stale one, a near-copy). An anchor found in more
// places than this is common: alone it tells nothing of where the tag lies, and
// from then on a hit of it counts only where another anchor's window stands at
// its place in the tag too. A common anchor that keeps more than twice this many
// hits even so is dropped. The hits held stay below 2 x kMaxAnchors x
// kMaxAnchorHits however much of the game's memory matches.
inline constexpr std::uint64_t kMaxAnchorHits = 256;

// The work of one search, for callers that watch it.
struct LocateWork {
    std::uint64_t bytes_read = 0;       // of the game's memory
    std::uint64_t lookup_bytes = 0;     // of bookkeeping read to find the pages in use
    std::uint64_t hits_held = 0;        // anchor hits held at the end of the scan
    std::uint64_t common_anchors = 0;   // anchors found in more than kMaxAnchorHits places
    std::uint64_t anchors_dropped = 0;  // common anchors that kept too many hits all the same
    std::uint64_t anchor_comparisons = 0;  // 48-byte comparisons of payload windows while choosing anchors
    std::uint64_t anchor_bytes_held = 0;   // the most memory choosing anchors held
};

struct LocateOptions {
    // Regions are read in chunks of this many bytes (plus the 47 that overlap the next chunk).
    std::uint64_t chunk = kScanChunk;
    std::uint64_t max_read = kMaxScanBytes;
    LocateWork* work = nullptr;
};

Expected<PayloadLocation, LiveError> locate_payload(ProcessMemory& memory, ByteView payload, ByteRange range,
                                                    std::span<const ByteRange> exclusions,
                                                    const LocateOptions& options = {});

// The fraction of the range's bytes found equal at `base`; 0 when the range does
// not lie in the payload or cannot be read whole, not a number for an empty range.
float payload_similarity(ProcessMemory& memory, ByteView payload, ByteRange range, std::uint64_t base);

// The same measure over only the range's bytes that are not zero in the payload:
// the fraction of those found equal at `base`. A wiped copy (all zero) or memory
// that now holds something else scores near 0 however many zero bytes the range
// holds; 0 when the range does not lie in the payload or cannot be read whole,
// not a number when the range holds no byte other than zero.
float nonzero_similarity(ProcessMemory& memory, ByteView payload, ByteRange range, std::uint64_t base);

namespace detail {
// Internal: the scan's odd factor that places the anchors' 4-byte pieces in
// its table, and the base of the polynomial hash of 48-byte windows. Each is
// drawn once per process from the keyed hash.
std::uint32_t piece_factor();
std::uint64_t window_base();
}  // namespace detail

}  // namespace brundax::live

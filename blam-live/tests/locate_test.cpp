// The payload locator on in-memory regions: anchors, exclusions, chunked reads,
// votes, ties and similarity.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "blam_live/locate.hpp"
#include "brundax_testkit/heap_peak.hpp"
#include "brundax_testkit/own_process.hpp"
#include "memory_fixture.hpp"

namespace brundax::live::test {
namespace {

// The search written out position by position, chunk by chunk, as the rules
// state it: every start position of every chunk is compared with every anchor.
Expected<PayloadLocation, LiveError> reference_locate(ProcessMemory& memory, ByteView payload, ByteRange range,
                                                      std::span<const ByteRange> exclusions, std::uint64_t step) {
    if (range.end <= range.start || range.end > payload.size() || range.end - range.start < 192)
        return unexpected(LiveError::payload_too_small(range.end >= range.start ? range.end - range.start : 0));
    auto anchors = choose_anchors(payload, range, exclusions);
    if (anchors.empty()) return unexpected(LiveError::payload_too_small(range.end - range.start));
    std::map<std::uint64_t, std::vector<std::uint32_t>> votes;
    std::uint64_t scanned = 0;
    Bytes buf(step + 48);
    for (const WritableRegion& region : memory.writable_regions()) {
        for (std::uint64_t off = 0; off < region.size; off += step) {
            const std::uint64_t n = std::min(region.size - off, step + 47);
            auto got = memory.read(region.base + off, std::span<std::uint8_t>(buf.data(), n));
            if (!got) continue;
            scanned += *got;
            for (std::uint64_t x = 0; x + 48 <= *got; ++x)
                for (std::uint32_t i = 0; i < anchors.size(); ++i)
                    if (buf[x] == anchors[i].bytes[0] && std::memcmp(buf.data() + x, anchors[i].bytes.data(), 48) == 0)
                        votes[region.base + off + x - anchors[i].offset].push_back(i);
        }
    }
    if (votes.empty()) return unexpected(LiveError::not_found());
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranked;
    for (auto& [base, list] : votes) ranked.emplace_back(base, std::set<std::uint32_t>(list.begin(), list.end()).size());
    std::stable_sort(ranked.begin(), ranked.end(), [](auto& a, auto& b) { return a.second > b.second; });
    if (ranked[0].second <= 1) return unexpected(LiveError::too_few_agreeing(float(ranked[0].second), 2, ranked.size()));
    const auto tied = std::count_if(ranked.begin(), ranked.end(), [&](auto& c) { return c.second == ranked[0].second; });
    if (tied > 1) return unexpected(LiveError::ambiguous_copies(std::uint64_t(tied)));
    PayloadLocation loc{ranked[0].first, ranked[0].second, ranked.size(), scanned, 0};
    loc.similarity = payload_similarity(memory, payload, range, loc.base);
    return loc;
}

constexpr std::uint64_t kBase = 0x7f0000001000;

// A payload of random bytes and a memory holding its range at `at` inside a region of noise.
struct Scene {
    Bytes payload;
    ByteRange range;
    FakeMemory memory;
};

Scene intact_scene(std::size_t payload_size, ByteRange range, std::uint64_t place = 1000) {
    Scene s{random_bytes(payload_size, 1), range, {}};
    Bytes noise = random_bytes(place + payload_size + 3000, 2);
    std::copy(s.payload.begin() + range.start, s.payload.begin() + range.end, noise.begin() + place);
    s.memory.regions.push_back(FakeRegion{kBase, std::move(noise)});
    return s;
}

TEST(Anchors, SpreadOverTheRangeAndDistinctive) {
    const Bytes payload = random_bytes(4096, 3);
    const ByteRange range{100, 4000};
    const auto anchors = choose_anchors(payload, range, {});
    ASSERT_EQ(anchors.size(), 32u);
    const std::uint64_t slice = (range.end - range.start) / 32;
    for (std::size_t k = 0; k < anchors.size(); ++k) {
        // Random bytes qualify at once: each slice's anchor is its first offset.
        EXPECT_EQ(anchors[k].offset, range.start + k * slice);
        EXPECT_TRUE(std::equal(anchors[k].bytes.begin(), anchors[k].bytes.end(), payload.begin() + anchors[k].offset));
    }
}

TEST(Anchors, RefusedWindows) {
    struct Case {
        const char* name;
        Bytes payload;
        std::size_t expected;
    };
    Bytes zeros(2048, 0);
    Bytes pattern(2048);
    for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = std::uint8_t(i % 64 * 3 + 1);  // repeats every 64 bytes
    Bytes few_values = random_bytes(2048, 4);
    for (auto& b : few_values) b %= 19;  // at most 19 distinct values in any window
    Bytes many_zeros = random_bytes(2048, 5);
    for (std::size_t i = 0; i < many_zeros.size(); i += 3) many_zeros[i] = 0;  // 16 of every 48 zero: still fine
    Bytes too_many_zeros = random_bytes(2048, 6);
    for (std::size_t i = 0; i < too_many_zeros.size(); i += 2) too_many_zeros[i] = 0;  // 24 of every 48
    const Case cases[] = {
        {"all zero", zeros, 0},          {"short pattern repeated", pattern, 0}, {"19 distinct values", few_values, 0},
        {"a third zero", many_zeros, 32}, {"half zero", too_many_zeros, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(choose_anchors(c.payload, {0, 2048}, {}).size(), c.expected) << c.name;
}

TEST(Anchors, KeepEightBytesClearOfTheExcludedField) {
    // Slices of 64 bytes; slice 3 starts at 192, so its first window ends at 240.
    const Bytes payload = random_bytes(2048, 7);
    struct Case {
        ByteRange field;
        bool slice3_at_192;
    };
    const Case cases[] = {
        {{248, 252}, true},   // the window ends exactly 8 bytes before the field
        {{247, 251}, false},  // 7 bytes before
        {{180, 184}, true},   // the window begins exactly 8 bytes after the field
        {{181, 185}, false},  // 7 bytes after
    };
    for (const Case& c : cases) {
        const ByteRange ex[] = {c.field};
        const auto anchors = choose_anchors(payload, {0, 2048}, ex);
        const bool at_192 = std::any_of(anchors.begin(), anchors.end(), [](const Anchor& a) { return a.offset == 192; });
        EXPECT_EQ(at_192, c.slice3_at_192) << c.field.start;
        for (const Anchor& a : anchors) EXPECT_TRUE(a.offset + 48 <= c.field.start - 8 || a.offset >= c.field.end + 8);
    }
}

TEST(Anchors, MustBeUniqueInTheWholePayload) {
    // The range's first slice also appears before the range: it cannot anchor.
    Bytes payload = random_bytes(4096, 8);
    std::copy(payload.begin() + 2048, payload.begin() + 2048 + 64, payload.begin() + 16);
    const auto anchors = choose_anchors(payload, {2048, 4096}, {});
    ASSERT_FALSE(anchors.empty());
    EXPECT_GE(anchors.front().offset, 2048u + 64 - 47);
    EXPECT_LT(anchors.front().offset, 2048u + 64);
}

// Differences of 12 bytes that leave a window's 64-bit polynomial hash at the
// base 0x100000001B3 unchanged, wherever in the window they stand: windows
// built from them all share one hash under that fixed function.
constexpr std::int8_t kNullDifferences[12][12] = {
    {-1, -8, 2, 4, 10, 6, -14, -2, -18, -13, 15, -17},   {2, 11, -24, 4, -3, 10, 37, 1, 4, -23, -5, 4},
    {23, 8, -3, 4, 19, -10, -17, 3, 1, 21, 6, 15},       {3, -13, 18, -2, -18, 12, -7, 8, 13, -16, 9, -3},
    {15, 2, 15, -4, 13, -25, 7, 27, 3, -13, 1, 3},       {3, -4, -37, -14, 8, 13, -1, 13, 11, -4, 26, -10},
    {-3, 12, -5, -21, 42, 9, -3, 10, 18, -30, 13, 10},   {-7, 26, 3, -29, 1, 22, -2, -7, -19, 1, -3, 4},
    {-40, -1, 0, -7, 6, 30, -5, 20, -5, 4, 12, 2},       {-9, -9, 0, -1, -20, -26, 19, -9, 6, -9, 26, -4},
    {17, -27, 6, -7, 15, 3, 10, 18, -4, 5, -9, 7},       {0, 16, -17, -3, 30, 19, 4, -17, 16, 13, 8, -23},
};

std::uint64_t fixed_polynomial(const std::uint8_t* w) {
    std::uint64_t h = 0;
    for (int i = 0; i < 48; ++i) h = h * 0x100000001B3ull + w[i];
    return h;
}

// `count` different distinctive windows of one fixed-polynomial hash, end to end.
Bytes colliding_windows(std::size_t count) {
    Bytes first = random_bytes(48, 31);
    for (auto& b : first) b = std::uint8_t(64 + b % 128);
    Bytes out;
    for (std::size_t j = 0; j < count; ++j) {
        Bytes w = first;
        std::size_t digits = j;
        for (int block = 0; block < 4; ++block, digits /= 25) {
            const std::size_t d = digits % 25;
            if (d == 0) continue;
            const int sign = d <= 12 ? 1 : -1;
            for (int i = 0; i < 12; ++i) w[12 * block + i] = std::uint8_t(w[12 * block + i] + sign * kNullDifferences[(d - 1) % 12][i]);
        }
        out.insert(out.end(), w.begin(), w.end());
    }
    return out;
}

TEST(Anchors, WindowsOfOneFixedHashCostFewComparisons) {
    // 2,048 windows of one fixed hash, twice over (so that none of them is
    // unique), then a tail of noise.
    const Bytes windows = colliding_windows(2048);
    ASSERT_EQ(fixed_polynomial(windows.data()), fixed_polynomial(windows.data() + 48 * 2047));
    ASSERT_NE(std::memcmp(windows.data(), windows.data() + 48 * 2047, 48), 0);
    Bytes payload = windows;
    payload.insert(payload.end(), windows.begin(), windows.end());
    const Bytes tail = random_bytes(65536, 32);
    payload.insert(payload.end(), tail.begin(), tail.end());
    const ByteRange range{0, payload.size()};

    AnchorWork work;
    const auto anchors = choose_anchors(payload, range, {}, &work);
    EXPECT_LE(work.comparisons, 3 * work.candidates);
    // Each anchor is the first unique window of its slice among those tried.
    ASSERT_EQ(anchors.size(), 8u);
    for (const Anchor& a : anchors) {
        EXPECT_GE(a.offset, windows.size() * 2);
        EXPECT_EQ(a.offset % 4, 0u);
        EXPECT_EQ((a.offset - windows.size() * 2) % (payload.size() / 32), 0u) << a.offset;
    }

    // The search answers as for any tag.
    FakeMemory memory;
    Bytes region = random_bytes(payload.size() + 8192, 33);
    std::copy(payload.begin(), payload.end(), region.begin() + 4096);
    memory.regions.push_back(FakeRegion{kBase, std::move(region)});
    LocateWork located;
    auto found = locate_payload(memory, payload, range, {}, LocateOptions{kScanChunk, kMaxScanBytes, &located});
    ASSERT_TRUE(found) << format_live_error(found.error());
    EXPECT_EQ(found->base, kBase + 4096);
    EXPECT_EQ(found->runs, 8u);
    EXPECT_LE(located.anchor_comparisons, 3 * work.candidates);
}

// The factor that places anchors' pieces in the scan's table and the base of
// the window hashes are drawn per process, so that no tag or memory can be made
// to crowd one slot or share one hash: alike within a process (this test, run
// alone) and apart in two (the next, which runs this one twice).
TEST(Anchors, HashKeysPrintForAnotherProcess) {
    EXPECT_EQ(detail::piece_factor(), detail::piece_factor());
    EXPECT_EQ(detail::window_base(), detail::window_base());
    EXPECT_EQ(detail::piece_factor() % 2, 1u);  // a multiplier that loses no bit
    if (std::getenv("BRUNDAX_PRINT_LOCATE_KEYS"))
        std::printf("piece factor: %08x\nwindow base: %016llx\n", unsigned(detail::piece_factor()),
                    (unsigned long long)detail::window_base());
}

TEST(Anchors, PieceFactorAndWindowBaseDifferPerProcess) {
    std::string factors[2], bases[2];
    for (int i = 0; i < 2; ++i) {
        const std::string out =
            testkit::output_of_test_in_own_process("Anchors.HashKeysPrintForAnotherProcess", "BRUNDAX_PRINT_LOCATE_KEYS");
        factors[i] = testkit::printed_value(out, "piece factor");
        bases[i] = testkit::printed_value(out, "window base");
        ASSERT_EQ(factors[i].size(), 8u) << out;
        ASSERT_EQ(bases[i].size(), 16u) << out;
    }
    EXPECT_NE(factors[0], factors[1]) << "two processes place pieces alike";
    EXPECT_NE(bases[0], bases[1]) << "two processes hash windows alike";
}

TEST(Anchors, APaddedPayloadHoldsLittleWhateverItsSize) {
    // 4 MiB of zeros with one island of noise inside and a copy of it at the
    // end: the zeros never anchor, and counting the windows tried holds a few
    // MiB, not 16 bytes a payload byte.
    Bytes payload(std::size_t(4) << 20, 0);
    const Bytes island = random_bytes(4096, 34);
    const std::size_t at = std::size_t(1) << 20;
    std::copy(island.begin(), island.end(), payload.begin() + std::ptrdiff_t(at));
    std::copy(island.begin(), island.end(), payload.end() - 4096);
    AnchorWork work;
    testkit::HeapPeak peak;
    const auto anchors = choose_anchors(payload, {0, payload.size()}, {}, &work);
    const std::size_t held = peak.bytes();
    EXPECT_LE(work.bytes_held, std::uint64_t(4) << 20);
    if (peak.counted()) EXPECT_LE(held, std::size_t(6) << 20);
    EXPECT_EQ(work.windows_hashed, payload.size() - 47);
    // Only a window that runs from the inner island into the zeros after it
    // occurs once.
    ASSERT_EQ(anchors.size(), 1u);
    EXPECT_GT(anchors[0].offset + 48, at + 4096);
    EXPECT_LT(anchors[0].offset, at + 4096);
}

TEST(Locate, RangeTooSmallOrOutsideThePayload) {
    const Bytes payload = random_bytes(1000, 9);
    FakeMemory memory;
    struct Case {
        ByteRange range;
        std::uint64_t reported;
    };
    const Case cases[] = {{{100, 291}, 191}, {{900, 1100}, 200}, {{500, 400}, 0}, {{100, 100}, 0}};
    for (const Case& c : cases) {
        auto r = locate_payload(memory, payload, c.range, {});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), LiveError::payload_too_small(c.reported));
    }
    // Exactly 192 bytes are searched.
    Scene s = intact_scene(1000, {100, 292});
    auto found = locate_payload(s.memory, s.payload, s.range, {});
    ASSERT_TRUE(found) << format_live_error(found.error());
    EXPECT_EQ(found->base, kBase + 1000 - 100);
    // A range of zeros has no anchor.
    const Bytes zeros(1000, 0);
    EXPECT_EQ(locate_payload(memory, zeros, {0, 1000}, {}).error(), LiveError::payload_too_small(1000));
}

TEST(Locate, IntactRangeFoundByEveryAnchor) {
    Scene s = intact_scene(8192, {76, 8000}, 5000);
    const ByteRange field[] = {{300, 304}};
    auto found = locate_payload(s.memory, s.payload, s.range, field);
    ASSERT_TRUE(found) << format_live_error(found.error());
    EXPECT_EQ(found->base, kBase + 5000 - 76);
    EXPECT_EQ(found->runs, choose_anchors(s.payload, s.range, field).size());
    EXPECT_EQ(found->candidates, 1u);
    EXPECT_EQ(found->bytes_scanned, s.memory.regions[0].bytes.size());
    EXPECT_FLOAT_EQ(found->similarity, 1.0f);
    // Bytes the game changed lower the similarity but not the answer.
    for (int i = 0; i < 79; ++i) s.memory.regions[0].bytes[5000 + 400 + i] ^= 0xFF;
    found = locate_payload(s.memory, s.payload, s.range, field);
    ASSERT_TRUE(found);
    EXPECT_FLOAT_EQ(found->similarity, 1.0f - 79.0f / float(8000 - 76));
}

TEST(Locate, NothingFoundOrTooFewAgreeing) {
    Scene s = intact_scene(4096, {0, 4096});
    s.memory.regions[0].bytes = random_bytes(20000, 10);
    auto r = locate_payload(s.memory, s.payload, s.range, {});
    EXPECT_EQ(r.error(), LiveError::not_found());
    // One anchor's window alone in the game.
    const auto anchors = choose_anchors(s.payload, s.range, {});
    std::copy(anchors[5].bytes.begin(), anchors[5].bytes.end(), s.memory.regions[0].bytes.begin() + 777);
    r = locate_payload(s.memory, s.payload, s.range, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), LiveError::too_few_agreeing(1, 2, 1));
    EXPECT_EQ(format_live_error(r.error()),
              "found 1 candidate address(es), but the best had only 1 independent run(s) agreeing and 2 are needed to "
              "rule out coincidence. The tag is most likely not loaded \u2014 tags load on demand, so be in a mission "
              "with the object in play");
}

// A region holding, at each given place, the windows of the first `count` anchors
// (each at its own offset from that place), and noise elsewhere.
FakeRegion partial_copies(const Bytes& payload, const std::vector<Anchor>& anchors,
                          const std::vector<std::pair<std::uint64_t, std::size_t>>& copies, std::uint64_t base) {
    FakeRegion r{base, random_bytes(64 * 1024, 11)};
    for (auto [place, count] : copies)
        for (std::size_t i = 0; i < count; ++i)
            std::copy(anchors[i].bytes.begin(), anchors[i].bytes.end(), r.bytes.begin() + place + anchors[i].offset);
    (void)payload;
    return r;
}

TEST(Locate, TiesAtTheTopPickNoAddress) {
    const Bytes payload = random_bytes(4096, 12);
    const ByteRange range{0, 4096};
    const auto anchors = choose_anchors(payload, range, {});
    struct Case {
        std::vector<std::pair<std::uint64_t, std::size_t>> copies;
        std::optional<std::uint64_t> winner;  // place, or none for a tie
        std::uint64_t tied;
    };
    const Case cases[] = {
        {{{1000, 5}, {20000, 5}}, std::nullopt, 2},
        {{{1000, 5}, {20000, 5}, {40000, 3}}, std::nullopt, 2},
        {{{1000, 4}, {20000, 3}}, 1000, 0},
        {{{1000, 3}, {20000, 4}}, 20000, 0},
    };
    for (const Case& c : cases) {
        FakeMemory memory;
        memory.regions.push_back(partial_copies(payload, anchors, c.copies, kBase));
        auto r = locate_payload(memory, payload, range, {});
        if (c.winner) {
            ASSERT_TRUE(r) << format_live_error(r.error());
            EXPECT_EQ(r->base, kBase + *c.winner);
            EXPECT_EQ(r->candidates, c.copies.size());
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), LiveError::ambiguous_copies(c.tied));
        }
    }
}

TEST(Locate, UnreadableRegionsAreSkipped) {
    Scene s = intact_scene(4096, {0, 4096});
    s.memory.regions.insert(s.memory.regions.begin(), FakeRegion{0x1000, random_bytes(8192, 13), true, true});
    auto found = locate_payload(s.memory, s.payload, s.range, {});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->bytes_scanned, s.memory.regions[1].bytes.size());
    // Regions that are not listed are never read.
    s.memory.regions[1].listed = false;
    EXPECT_EQ(locate_payload(s.memory, s.payload, s.range, {}).error(), LiveError::not_found());
}

TEST(Locate, SameAnswerAsEveryPositionTestedForAnyChunkSize) {
    // Random layouts of copies, partial copies and noise over several regions,
    // searched with chunks small enough that anchors straddle chunk boundaries.
    std::mt19937 rng(14);
    for (int round = 0; round < 8; ++round) {
        const Bytes payload = random_bytes(1024 + rng() % 4096, rng());
        const ByteRange range{rng() % 64, payload.size() - rng() % 64};
        const ByteRange field[] = {{range.start + 200, range.start + 204}};
        const auto anchors = choose_anchors(payload, range, field);
        ASSERT_FALSE(anchors.empty());
        FakeMemory memory;
        std::uint64_t base = 0x10000;
        for (int region = 0; region < 3; ++region) {
            FakeRegion r{base, random_bytes(payload.size() * 3 + rng() % 5000, rng())};
            const int copies = int(rng() % 3);
            for (int c = 0; c < copies; ++c) {
                const std::uint64_t place = rng() % (r.bytes.size() - payload.size());
                const std::size_t keep = 1 + rng() % anchors.size();
                for (std::size_t i = 0; i < keep; ++i)
                    std::copy(anchors[i].bytes.begin(), anchors[i].bytes.end(), r.bytes.begin() + place + anchors[i].offset);
            }
            if (rng() % 4 == 0) r.short_by = 1 + rng() % 100;
            base += r.bytes.size() + 0x1000;
            memory.regions.push_back(std::move(r));
        }
        for (std::uint64_t chunk : {std::uint64_t(47), std::uint64_t(100),
                                    std::uint64_t(4096), kScanChunk}) {
            auto got = locate_payload(memory, payload, range, field, LocateOptions{chunk});
            auto want = reference_locate(memory, payload, range, field, chunk);
            ASSERT_EQ(bool(got), bool(want)) << "round " << round << " chunk " << chunk;
            if (!got) {
                EXPECT_EQ(got.error(), want.error()) << "round " << round << " chunk " << chunk;
                continue;
            }
            EXPECT_EQ(got->base, want->base);
            EXPECT_EQ(got->runs, want->runs);
            EXPECT_EQ(got->candidates, want->candidates);
            EXPECT_EQ(got->bytes_scanned, want->bytes_scanned);
        }
    }
}

TEST(Locate, AnchorAcrossAChunkBoundaryCountsOnce) {
    Scene s = intact_scene(4096, {0, 4096}, 0);
    const auto anchors = choose_anchors(s.payload, s.range, {});
    // Chunks of 100 bytes: most anchors (48 bytes, 128 apart) straddle a boundary.
    auto found = locate_payload(s.memory, s.payload, s.range, {}, LocateOptions{100});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->base, kBase);
    EXPECT_EQ(found->runs, anchors.size());
    EXPECT_EQ(found->candidates, 1u);
    // Each chunk but the last reads 47 bytes of the next.
    const std::uint64_t size = s.memory.regions[0].bytes.size();
    std::uint64_t read = 0;
    for (std::uint64_t off = 0; off < size; off += 100) read += std::min<std::uint64_t>(size - off, 147);
    EXPECT_EQ(found->bytes_scanned, read);
}

TEST(Locate, AnAnchorFoundInTooManyPlacesCountsOnlyWhereAnotherAgrees) {
    // The range intact once, first; after it copies of anchor 0's window alone, or
    // of anchors 0 and 1 together at their places in the tag.
    constexpr std::uint64_t K = kMaxAnchorHits;
    struct Case {
        std::uint64_t copies;
        bool pairs;
        std::uint64_t common, dropped, candidates;
    };
    const Case cases[] = {
        {K - 1, false, 0, 0, K},      // K places: every copy its own candidate
        {K, false, 1, 0, 1},          // K + 1 places: the lone copies say nothing
        {2 * K - 1, true, 2, 0, 2 * K},  // every pair agrees on a base
        {2 * K, true, 2, 2, 1},       // too many pairs: both anchors say nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.copies) + (c.pairs ? " pairs" : " lone"));
        Scene s = intact_scene(4096, {0, 4096}, 0);
        const auto anchors = choose_anchors(s.payload, s.range, {});
        Bytes& bytes = s.memory.regions[0].bytes;
        const std::uint64_t span = anchors[1].offset + 48 + 16;  // room for a pair
        const std::uint64_t copies_at = bytes.size();
        bytes.resize(copies_at + c.copies * span, 0x11);
        for (std::uint64_t i = 0; i < c.copies; ++i) {
            const auto at = bytes.begin() + std::ptrdiff_t(copies_at + i * span);
            std::copy(anchors[0].bytes.begin(), anchors[0].bytes.end(), at);
            if (c.pairs)
                std::copy(anchors[1].bytes.begin(), anchors[1].bytes.end(),
                          at + std::ptrdiff_t(anchors[1].offset - anchors[0].offset));
        }
        LocateWork work;
        auto found = locate_payload(s.memory, s.payload, s.range, {}, LocateOptions{.work = &work});
        ASSERT_TRUE(found) << format_live_error(found.error());
        EXPECT_EQ(found->base, kBase);
        EXPECT_EQ(found->runs, anchors.size() - c.dropped);
        EXPECT_EQ(found->candidates, c.candidates);
        EXPECT_EQ(work.common_anchors, c.common);
        EXPECT_EQ(work.anchors_dropped, c.dropped);
        EXPECT_LE(work.hits_held, 2 * anchors.size() * K);
    }
}

// Memory that says which of its pages are in use (4 KiB pages), as the system
// does for a real game: regions wholly, partly or not at all in use.
class PagedMemory : public FakeMemory {
public:
    static constexpr std::uint64_t kPage = 4096;
    std::vector<std::vector<bool>> touched;  // per region, per page
    // When set, every region claims half its size in use, whatever its pages say.
    bool understate = false;

    std::vector<RegionUse> regions_in_use() override {
        std::vector<RegionUse> out;
        for (std::size_t i = 0; i < regions.size(); ++i) {
            const std::uint64_t size = regions[i].bytes.size();
            std::uint64_t used = 0;
            for (bool t : touched[i]) used += t ? kPage : 0;
            if (understate) used = size / 2;
            out.push_back(RegionUse{{regions[i].base, size, kProtectReadWrite}, used,
                                    used > 0 && used < size ? size / kPage * 8 : 0});
        }
        return out;
    }
    std::uint64_t runs_in_use(std::uint64_t address, std::uint64_t length, std::vector<MemoryRun>& runs) override {
        const FakeRegion* r = find(address);
        const std::vector<bool>& pages = touched[std::size_t(r - regions.data())];
        for (std::uint64_t a = address; a < address + length; a += kPage) {
            if (!pages[(a - r->base) / kPage]) continue;
            if (!runs.empty() && runs.back().base + runs.back().size == a) runs.back().size += kPage;
            else runs.push_back(MemoryRun{a, kPage});
        }
        return length / kPage * 8;
    }
};

TEST(Locate, ReadsOnlyThePagesInUse) {
    // A region of 64 pages of which pages 10 to 12 hold the range; one untouched
    // region; one wholly in use.
    PagedMemory memory;
    const Bytes payload = random_bytes(8192, 30);
    const ByteRange range{100, 8000};
    Bytes partly(64 * PagedMemory::kPage, 0);
    std::copy(payload.begin() + range.start, payload.begin() + range.end, partly.begin() + 10 * 4096 + 16);
    memory.regions.push_back(FakeRegion{0x100000, partly});
    memory.regions.push_back(FakeRegion{0x200000, Bytes(32 * PagedMemory::kPage, 0)});
    memory.regions.push_back(FakeRegion{0x300000, random_bytes(2 * PagedMemory::kPage, 31)});
    memory.touched = {std::vector<bool>(64, false), std::vector<bool>(32, false), std::vector<bool>(2, true)};
    for (int p : {10, 11, 12}) memory.touched[0][p] = true;
    LocateWork work;
    auto found = locate_payload(memory, payload, range, {}, LocateOptions{.work = &work});
    ASSERT_TRUE(found) << format_live_error(found.error());
    EXPECT_EQ(found->base, 0x100000 + 10 * 4096 + 16 - range.start);
    EXPECT_EQ(found->runs, choose_anchors(payload, range, {}).size());
    EXPECT_EQ(found->bytes_scanned, (3 + 2) * PagedMemory::kPage);
    EXPECT_EQ(work.lookup_bytes, 64u * 8);
}

TEST(Locate, ReadsNoMoreThanItsBudget) {
    // Three regions of 2, 32 and 64 pages wholly in use: 98 pages, the range in the last.
    const Bytes payload = random_bytes(8192, 32);
    const ByteRange range{100, 8000};
    PagedMemory memory;
    for (std::uint64_t pages : {2u, 32u, 64u}) {
        memory.regions.push_back(FakeRegion{0x100000 * (memory.regions.size() + 1), random_bytes(pages * 4096, 33)});
        memory.touched.emplace_back(pages, true);
    }
    std::copy(payload.begin() + range.start, payload.begin() + range.end, memory.regions[2].bytes.begin() + 5000);
    const std::uint64_t total = 98 * PagedMemory::kPage;
    struct Case {
        std::uint64_t budget;
        bool understate;
        bool found;
        std::uint64_t most_read;  // bytes of memory read at most
    };
    const Case cases[] = {
        {total, false, true, total},
        {total - 1, false, false, 0},  // refused before anything is read
        // The system's figures say half of it is in use: the search starts and
        // stops at the budget.
        {total / 2 + 4096, true, false, total / 2 + 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.budget);
        memory.understate = c.understate;
        LocateWork work;
        auto r = locate_payload(memory, payload, range, {}, LocateOptions{.chunk = 4096, .max_read = c.budget, .work = &work});
        EXPECT_EQ(bool(r), c.found);
        if (!r) {
            EXPECT_EQ(r.error(), LiveError::scan_too_large(c.budget));
        }
        EXPECT_LE(work.bytes_read, c.most_read + 47 * 98);
        if (c.most_read == 0) EXPECT_EQ(work.bytes_read, 0u);
    }
}

TEST(Similarity, WholeReadsOnly) {
    Scene s = intact_scene(2048, {100, 2000}, 500);
    const std::uint64_t base = kBase + 500 - 100;
    EXPECT_FLOAT_EQ(payload_similarity(s.memory, s.payload, s.range, base), 1.0f);
    EXPECT_FLOAT_EQ(payload_similarity(s.memory, s.payload, s.range, base + 1) < 0.1f, true);
    // Part of the range beyond the region's end: 0.
    const std::uint64_t near_end = kBase + s.memory.regions[0].bytes.size() - 1000 - 100;
    EXPECT_EQ(payload_similarity(s.memory, s.payload, s.range, near_end), 0.0f);
    // Unreadable, or a range beyond the payload: 0; an empty range: not a number.
    EXPECT_EQ(payload_similarity(s.memory, s.payload, s.range, 0x10), 0.0f);
    EXPECT_EQ(payload_similarity(s.memory, s.payload, {100, 4000}, base), 0.0f);
    EXPECT_TRUE(std::isnan(payload_similarity(s.memory, s.payload, {100, 100}, base)));
}

TEST(Similarity, OnlyTheNonZeroBytesCountForAWipedCopy) {
    // A block that is mostly zero bytes, as tag data often is.
    Bytes payload = random_bytes(2048, 21);
    for (std::size_t i = 0; i < payload.size(); ++i)
        if (i % 8 != 0) payload[i] = 0;
    const ByteRange range{100, 2000};
    FakeMemory memory;
    memory.regions.push_back(FakeRegion{0x10000, Bytes(payload.begin(), payload.end())});
    EXPECT_FLOAT_EQ(nonzero_similarity(memory, payload, range, 0x10000), 1.0f);
    // The game wiped the copy and left the memory mapped.
    std::fill(memory.regions[0].bytes.begin(), memory.regions[0].bytes.end(), 0);
    EXPECT_GT(payload_similarity(memory, payload, range, 0x10000), 0.8f);
    EXPECT_EQ(nonzero_similarity(memory, payload, range, 0x10000), 0.0f);
    // Something else moved in: its bytes match by chance only.
    memory.regions[0].bytes = random_bytes(2048, 22);
    EXPECT_LT(nonzero_similarity(memory, payload, range, 0x10000), 0.1f);
    // A short read, a range beyond the payload: 0; a range of zero bytes only: not a number.
    EXPECT_EQ(nonzero_similarity(memory, payload, range, 0x10000 + 100), 0.0f);
    EXPECT_EQ(nonzero_similarity(memory, payload, {100, 4000}, 0x10000), 0.0f);
    EXPECT_TRUE(std::isnan(nonzero_similarity(memory, payload, {1, 8}, 0x10000)));
}

}  // namespace
}  // namespace brundax::live::test

// The process layer without a process: error texts, the image-name rule, the
// maps reader, and the checks around reads and writes.

#include <gtest/gtest.h>

#include "blam_live/sys.hpp"
#include "memory_fixture.hpp"

namespace brundax::live::test {
namespace {

// Pins the exact wording of messages built by format_live_error, so any change to a text there
// needs the same change here. The texts for refused writes and remapped memory are checked further
// down, beside the write tests that raise those errors.
TEST(LiveErrorText, EveryVariant) {
    // The text is the system's own message with the errno number appended. The expected strings
    // therefore depend on the platform's wording and numbering: on Linux EACCES is 13, EFAULT 14
    // and EPERM 1.
    const std::string denied = os_error(EACCES).text;
    EXPECT_EQ(denied, "Permission denied (os error 13)");
    // Addresses print in lowercase hex without padding, so 0xABC must come out as 0xabc, while
    // sizes and process ids print in decimal: 32 << 30 becomes 34359738368.
    const std::pair<LiveError, std::string> cases[] = {
        {LiveError::not_running(kGameImageName), "the game does not appear to be running (no HaloCampaignEvolved.exe)"},
        {LiveError::open_failed(4242, os_error(EACCES)),
         "could not open process 4242: Permission denied (os error 13). Is it running as administrator?"},
        {LiveError::read_failed(0x7FFE0010, 4, os_error(EFAULT)), "reading 4 bytes at 0x7ffe0010 failed: Bad address (os error 14)"},
        {LiveError::write_failed(0xABC, 2, os_error(EPERM)), "writing 2 bytes at 0xabc failed: Operation not permitted (os error 1)"},
        {LiveError::ambiguous_copies(2), "found 2 copies of the game running; close one so there is no doubt which to patch"},
        {LiveError::too_few_agreeing(1, 2, 3),
         "found 3 candidate address(es), but the best had only 1 independent run(s) agreeing and 2 are needed to rule "
         "out coincidence. The tag is most likely not loaded \u2014 tags load on demand, so be in a mission with the "
         "object in play"},
        {LiveError::payload_too_small(191), "the tag payload is too small to locate (191 bytes)"},
        {LiveError::unsupported(), "this platform cannot reach another process's memory"},
        {LiveError::scan_too_large(std::uint64_t(32) << 30),
         "the game has more writable memory in use than one search for a tag reads (34359738368 bytes); nothing was "
         "written"},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(format_live_error(error), text);
    const std::string not_found = format_live_error(LiveError::not_found());
    // size() counts bytes, not characters. The dash takes three bytes in UTF-8, so a plain hyphen
    // in its place would already change the total.
    EXPECT_EQ(not_found.size(), 123u);
    // rfind with position 0 can match only at the very start, which makes this a prefix check.
    EXPECT_EQ(not_found.rfind("could not find this tag in memory. It may not be loaded \u2014 ", 0), 0u);
}

// The name must match in full, with only ASCII case ignored. The names with a trailing space or a
// missing letter have 24 and 22 bytes, and the accented one has 24 because its letter takes two
// bytes. The underscore name has the right 23 bytes, so it fails only if the characters themselves
// are compared.
TEST(ImageName, TwentyThreeBytesAsciiCaseFolded) {
    const std::pair<std::string_view, bool> cases[] = {
        {"HaloCampaignEvolved.exe", true},
        {"HALOCAMPAIGNEVOLVED.EXE", true},
        {"halocampaignevolved.exe", true},
        {"HaloCampaignEvolved.exe ", false},
        {"HaloCampaignEvolved.ex", false},
        {"H\xC3\xA1loCampaignEvolved.exe", false},  // a non-ASCII letter in place of an ASCII one
        {"HaloCampaignEvolved_exe", false},
        {"", false},
    };
    for (const auto& [name, match] : cases) EXPECT_EQ(is_game_image_name(name), match) << name;
    // The name starts after the last slash or backslash, whichever comes later, so Windows paths
    // split correctly on a Linux host too. A path that ends in a separator gives an empty name,
    // which the table above shows is no match.
    EXPECT_EQ(image_name_of("C:\\Games\\Halo\\HaloCampaignEvolved.exe"), "HaloCampaignEvolved.exe");
    EXPECT_EQ(image_name_of("/home/u/.steam/Halo/HaloCampaignEvolved.exe"), "HaloCampaignEvolved.exe");
    EXPECT_EQ(image_name_of("Z:/mixed\\path/HaloCampaignEvolved.exe"), "HaloCampaignEvolved.exe");
    EXPECT_EQ(image_name_of("HaloCampaignEvolved.exe"), "HaloCampaignEvolved.exe");
    EXPECT_EQ(image_name_of("C:\\dir\\"), "");
}

// A line is kept only if it is readable, writable and private, and maps no file. Bracketed labels
// such as [heap] or [stack] still count as anonymous. The /dev/zero line has inode 0, so the inode
// alone cannot decide; its path must rule it out. The size is end minus start: 0x55d5c3a4f000 -
// 0x55d5c3a2e000 = 0x21000.
TEST(MapsLine, KeepsOnlyPrivateWritableAnonymousMemory) {
    const std::pair<std::string_view, std::optional<WritableRegion>> cases[] = {
        {"55d5c3a2e000-55d5c3a4f000 rw-p 00000000 00:00 0                          [heap]",
         WritableRegion{0x55d5c3a2e000, 0x21000, kProtectReadWrite}},
        {"7f3a1c000000-7f3a1c021000 rw-p 00000000 00:00 0 ", WritableRegion{0x7f3a1c000000, 0x21000, kProtectReadWrite}},
        {"7f3a1c000000-7f3a1c021000 rw-p 00000000 00:00 0", WritableRegion{0x7f3a1c000000, 0x21000, kProtectReadWrite}},
        {"7f3a20000000-7f3a20400000 rwxp 00000000 00:00 0     [anon:wine heap]",
         WritableRegion{0x7f3a20000000, 0x400000, kProtectExecuteReadWrite}},
        {"7ffd1e5f0000-7ffd1e611000 rw-p 00000000 00:00 0     [stack]", WritableRegion{0x7ffd1e5f0000, 0x21000, kProtectReadWrite}},
        {"7f3a24000000-7f3a24100000 rw-p 00010000 08:01 1234567   /usr/lib/libc.so.6", std::nullopt},
        {"7f3a24000000-7f3a24100000 rw-p 00000000 00:05 0   /dev/zero (deleted)", std::nullopt},
        {"7f3a24000000-7f3a24100000 rw-s 00000000 00:01 2048   /memfd:shared (deleted)", std::nullopt},
        {"7f3a24000000-7f3a24100000 rw-s 00000000 00:00 0", std::nullopt},
        {"7f3a28000000-7f3a28200000 ---p 00000000 00:00 0 ", std::nullopt},
        {"7f3a28000000-7f3a28200000 r--p 00000000 00:00 0 ", std::nullopt},
        {"7f3a28000000-7f3a28200000 -w-p 00000000 00:00 0 ", std::nullopt},
        {"7f3a28200000-7f3a28000000 rw-p 00000000 00:00 0 ", std::nullopt},  // end before start
        {"7f3a28000000 rw-p 00000000 00:00 0", std::nullopt},
        {"zz-7f3a28000000 rw-p 00000000 00:00 0", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [line, want] : cases) EXPECT_EQ(parse_maps_line(line), want) << line;
    // The read-only middle line is dropped without ending the parse, so the third line becomes
    // entry 1, with size 0x7000 - 0x5000 = 0x2000. Its one-digit offset field must be accepted as
    // well.
    const auto all = parse_maps("1000-2000 rw-p 00000000 00:00 0 [heap]\n3000-4000 r--p 00000000 00:00 0\n5000-7000 rw-p 0 00:00 0\n");
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].base, 0x5000u);
    EXPECT_EQ(all[1].size, 0x2000u);
}

TEST(Read, ShortReadsAreShorterBytesAndNothingReadFails) {
    FakeMemory memory;
    memory.regions.push_back(FakeRegion{0x1000, random_bytes(100, 1)});
    auto whole = read_process_bytes(memory, 0x1000 + 10, 20);
    ASSERT_TRUE(whole);
    EXPECT_EQ(*whole, Bytes(memory.regions[0].bytes.begin() + 10, memory.regions[0].bytes.begin() + 30));
    // Only 10 bytes remain from offset 90 of a 100-byte region, and no region follows. The result
    // is a success holding 10 bytes, so a caller that needs all 20 has to check the size.
    auto shorter = read_process_bytes(memory, 0x1000 + 90, 20);
    ASSERT_TRUE(shorter);
    EXPECT_EQ(shorter->size(), 10u);
    auto none = read_process_bytes(memory, 0x7FFE0000, 4);
    ASSERT_FALSE(none);
    EXPECT_EQ(format_live_error(none.error()), "reading 4 bytes at 0x7ffe0000 failed: Bad address (os error 14)");
    // A location's base is the address of payload offset 0, which may lie before the mapped bytes.
    // Here offset 76 falls on 0x1000, so offset 81 reads from 0x1005, and three bytes give region
    // bytes 5 to 7.
    auto located = read_located_bytes(memory, PayloadLocation{0x1000 - 76}, 76 + 5, 3);
    ASSERT_TRUE(located);
    EXPECT_EQ(*located, Bytes(memory.regions[0].bytes.begin() + 5, memory.regions[0].bytes.begin() + 8));
}

// Two separate limits apply: the payload range that was matched, and the regions listed as
// writable. FakeMemory::write accepts any region it holds, listed or not, so the refusal for the
// unlisted one has to come from write_process_bytes.
TEST(Write, OnlyInsideTheMatchedRangeAndListedRegions) {
    FakeMemory memory;
    memory.regions.push_back(FakeRegion{0x10000, Bytes(4096, 0xAA)});
    memory.regions.push_back(FakeRegion{0x20000, Bytes(4096, 0xBB), false});  // present but not writable
    // Payload offset 76 lands on the region's first byte, which is why the checks below index the
    // region with offset - 76.
    const PayloadLocation at{0x10000 - 76};
    // The end is exclusive: two bytes at 1998 stop exactly at 2000 and pass, while two at 1999
    // would reach 2001 and are refused.
    const ByteRange allowed{100, 2000};
    const Bytes two{0x01, 0x02};

    // Accepted: inside, and at both edges of the matched range.
    const std::uint64_t accepted[] = {200, 100, 1998};
    for (std::uint64_t offset : accepted) {
        auto ok = write_process_bytes(memory, at, offset, two, allowed);
        ASSERT_TRUE(ok) << offset << ": " << format_live_error(ok.error());
        EXPECT_EQ(*ok, two);
        EXPECT_EQ(memory.regions[0].bytes[offset - 76], 0x01) << offset;
        EXPECT_EQ(memory.regions[0].bytes[offset - 76 + 1], 0x02) << offset;
    }

    struct Case {
        const char* name;
        PayloadLocation location;
        std::uint64_t offset;
        LiveError error;
    };
    // The first two cases break the payload range; the others use offset 200, well inside it, so
    // only the region check can refuse them. In the region's-end case the write starts on the last
    // byte, 0x10000 + 4095, and overruns by one. Each error carries the absolute address and the
    // full length.
    const Case refused[] = {
        {"before the range", at, 99, LiveError::outside_matched(0x10000 - 76 + 99, 2)},
        {"running past the range", at, 1999, LiveError::outside_matched(0x10000 - 76 + 1999, 2)},
        {"past the region's end", PayloadLocation{0x10000 + 4095 - 200}, 200, LiveError::outside_writable(0x10000 + 4095, 2)},
        {"into a region that is not writable", PayloadLocation{0x20000 - 76}, 200,
         LiveError::outside_writable(0x20000 - 76 + 200, 2)},
        {"into no region", PayloadLocation{0x900000}, 200, LiveError::outside_writable(0x900000 + 200, 2)},
    };
    for (const Case& c : refused) {
        // Successful writes above have already raised the counter, so each case compares against
        // its own starting value.
        const int writes = memory.writes;
        auto r = write_process_bytes(memory, c.location, c.offset, two, allowed);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
        EXPECT_EQ(memory.writes, writes) << c.name << ": nothing may be written";
    }
    EXPECT_EQ(memory.regions[1].bytes, Bytes(4096, 0xBB));
    EXPECT_EQ(format_live_error(LiveError::outside_writable(0x20000, 4)),
              "writing 4 bytes at 0x20000 was refused: the range lies outside the game's private writable memory; "
              "nothing was written");
    EXPECT_EQ(format_live_error(LiveError::outside_matched(0x20000, 4)),
              "writing 4 bytes at 0x20000 was refused: the range lies outside the tag data found in the game's "
              "memory; nothing was written");
}

// A write may span regions only if they touch and both are listed. Otherwise the whole field is
// refused, including the two bytes that would have fitted in the first region, so no half-written
// value is left behind.
TEST(Write, AcrossAdjacentRegionsThatBothQualify) {
    const Bytes four{0x11, 0x22, 0x33, 0x44};
    struct Case {
        const char* name;
        bool second_listed;
        std::uint64_t second_base;
        bool written;
    };
    const Case cases[] = {
        {"two adjacent writable regions", true, 0x11000, true},
        {"the second is not writable", false, 0x11000, false},
        {"a gap between them", true, 0x12000, false},
    };
    for (const Case& c : cases) {
        FakeMemory memory;
        memory.regions.push_back(FakeRegion{0x10000, Bytes(0x1000, 0xAA)});
        memory.regions.push_back(FakeRegion{c.second_base, Bytes(0x1000, 0xBB), c.second_listed});
        // The field's first two bytes end the first region, its last two begin the second.
        const PayloadLocation at{0x11000 - 2 - 500};
        // The field starts at 0x11000 - 2 - 500 + 500 = 0x10FFE and covers four bytes, up to
        // 0x11001. The allowed range 0 to 1000 contains offsets 500 to 503, which leaves the
        // regions as the only reason to refuse.
        auto r = write_process_bytes(memory, at, 500, four, ByteRange{0, 1000});
        if (!c.written) {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error(), LiveError::outside_writable(0x11000 - 2, 4)) << c.name;
            EXPECT_EQ(memory.writes, 0) << c.name;
            continue;
        }
        ASSERT_TRUE(r) << c.name << ": " << format_live_error(r.error());
        EXPECT_EQ(*r, four);
        EXPECT_EQ(memory.regions[0].bytes[0xFFE], 0x11);
        EXPECT_EQ(memory.regions[0].bytes[0xFFF], 0x22);
        EXPECT_EQ(memory.regions[1].bytes[0], 0x33);
        EXPECT_EQ(memory.regions[1].bytes[1], 0x44);
    }
}

// The region is listed when the write begins and unlisted by the hook just after the bytes are
// copied. The error can arise only if the region list is consulted again after writing; the fake
// still holds the new bytes, so reading them back would show nothing wrong.
TEST(Write, MemoryRemappedDuringTheWriteIsReported) {
    FakeMemory memory;
    memory.regions.push_back(FakeRegion{0x10000, Bytes(4096, 0x0A)});
    // The game swaps the page for a shared mapping the moment the write lands.
    memory.after_write = [](FakeMemory& m) { m.regions[0].listed = false; };
    auto r = write_process_bytes(memory, PayloadLocation{0x10000}, 200, Bytes{0xFF, 0xFE}, ByteRange{0, 4096});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), LiveError::region_changed(0x10000 + 200, 2));
    EXPECT_EQ(format_live_error(r.error()),
              "writing 2 bytes at 0x100c8: the game's memory there was remapped during the write; the value may not "
              "have stuck");
}

// Success means the write went through, not that the value stayed. The result is read back from
// memory, here 0x0A instead of the 0xFF sent, so a caller must compare the two to learn whether
// the value held.
TEST(Write, GivesWhatMemoryHoldsAfterwards) {
    FakeMemory memory;
    memory.regions.push_back(FakeRegion{0x10000, Bytes(4096, 0x0A)});
    memory.after_write = [](FakeMemory& m) { m.regions[0].bytes[200] = 0x0A; };  // the game writes it back
    auto r = write_process_bytes(memory, PayloadLocation{0x10000}, 200, Bytes{0xFF}, ByteRange{0, 4096});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, Bytes{0x0A});
}

// Bytes in use are Rss plus Swap, capped at the region's size: 8 kB + 4 kB = 12 kB of 16 kB for
// the first region. The counts under the read-only library line belong to a dropped region and
// must not be added to the heap before it.
TEST(Smaps, EachKeptRegionWithTheBytesItHasInUse) {
    const std::string_view text =
        "1000-5000 rw-p 00000000 00:00 0                          [heap]\n"
        "Size:                 16 kB\n"
        "Rss:                   8 kB\n"
        "Swap:                  4 kB\n"
        "VmFlags: rd wr mr mw me ac sd \n"
        "5000-6000 r--p 00000000 08:01 42                         /usr/lib/libc.so.6\n"
        "Rss:                   4 kB\n"
        "10000-20000 rw-p 00000000 00:00 0 \n"
        "Rss:                   0 kB\n"
        "Swap:                  0 kB\n"
        "20000-22000 rw-p 00000000 00:00 0 \n"
        "Rss:                   8 kB\n"
        "30000-32000 rw-p 00000000 00:00 0 \n"
        "Rss:                  99 kB\n"
        "40000-41000 rw-p 00000000 00:00 0 \n"
        "Swap:                  4 kB\n";
    // The last number in each row is the cost of a page map lookup, 8 bytes a page. Only a partly
    // used region needs one: 0x4000 bytes are 4 pages of 4096, hence 4 * 8. Empty and full regions
    // cost 0, since no lookup is needed to know which pages matter.
    const std::vector<RegionUse> want = {
        {{0x1000, 0x4000, kProtectReadWrite}, 12 * 1024, 4 * 8},  // partly in use: a page map lookup
        {{0x10000, 0x10000, kProtectReadWrite}, 0, 0},            // never touched
        {{0x20000, 0x2000, kProtectReadWrite}, 0x2000, 0},         // wholly in use
        {{0x30000, 0x2000, kProtectReadWrite}, 0x2000, 0},         // more than its size: its size
        {{0x40000, 0x1000, kProtectReadWrite}, 0x1000, 0},         // no Rss line: the whole region
    };
    EXPECT_EQ(parse_smaps(text, 4096), want);
    // A maps text is an smaps text without counts: every region whole.
    const auto whole = parse_smaps("1000-3000 rw-p 00000000 00:00 0 [heap]\n", 4096);
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_EQ(whole[0].used, 0x2000u);
}

}  // namespace
}  // namespace brundax::live::test

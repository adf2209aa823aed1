// The process layer on a real process: the stand-in game, started by this test
// and shown to the tool through a folder laid out like /proc that holds only it.

#include <gtest/gtest.h>
#include <unistd.h>

#include "blam_live/locate.hpp"
#include "blam_live/sys.hpp"
#include "blam_tag/tag.hpp"
#include "brundax_testkit/fake_game.hpp"
#include "brundax_testkit/tag_builder.hpp"
#include "testkit/install.hpp"

namespace brundax::live::test {
namespace {

namespace fs = std::filesystem;
using namespace brundax::testkit;

// A tag whose root block holds 300 varied integers.
Bytes sample_tag() {
    TagSchema s;
    const std::uint32_t root = s.declare_struct("root");
    std::vector<FieldSpec> fields;
    for (int i = 0; i < 300; ++i) fields.push_back(field("value " + std::to_string(i), "long integer"));
    s.define_struct(root, fields);
    StructValue v;
    std::uint32_t x = 12345;
    for (int i = 0; i < 300; ++i) {
        x = x * 1103515245u + 12345u;
        v.set("value " + std::to_string(i), FixedValue{u32_bytes(x)});
    }
    TagBuilder b(s);
    b.group = "weap";
    return b.build(v);
}

ByteRange root_block(const Bytes& tag) {
    auto split = brundax::tag::split_tag_container(tag);
    EXPECT_TRUE(split);
    auto root = brundax::tag::find_tag_data_section(split->payload);
    EXPECT_TRUE(root);
    const std::uint64_t start = static_cast<std::uint64_t>(root->body.data() - tag.data());
    return ByteRange{start, start + root->body.size()};
}

TEST(GameProcess, NotRunningAmbiguousAndUnsupported) {
    TempDir tmp;
    fs::create_directories(tmp.path() / "proc");
    auto none = open_game_process_in(tmp.path() / "proc");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), LiveError::not_running("HaloCampaignEvolved.exe"));
    EXPECT_EQ(open_game_process_in(tmp.path() / "no such folder").error(), LiveError::unsupported());

    const Bytes tag = sample_tag();
    FakeGame one(BRUNDAX_FAKE_GAME, tag, tmp.path() / "one");
    FakeGame two(BRUNDAX_FAKE_GAME, tag, tmp.path() / "two");
    const fs::path both = tmp.path() / "both";
    fs::create_directories(both);
    for (const FakeGame* g : {&one, &two})
        fs::create_directory_symlink("/proc/" + std::to_string(g->pid()), both / std::to_string(g->pid()));
    auto ambiguous = open_game_process_in(both);
    ASSERT_FALSE(ambiguous);
    EXPECT_EQ(ambiguous.error(), LiveError::ambiguous_copies(2));
}

TEST(GameProcess, FoundByItsWindowsImageNameLocatedAndWritten) {
    TempDir tmp;
    const Bytes tag = sample_tag();
    const ByteRange range = root_block(tag);
    FakeGame game(BRUNDAX_FAKE_GAME, tag, tmp.path());

    auto opened = open_game_process_in(game.proc_dir());
    ASSERT_TRUE(opened) << format_live_error(opened.error());
    EXPECT_EQ(opened->pid, static_cast<std::uint32_t>(game.pid()));
    ProcessMemory& memory = *opened->memory;
    EXPECT_FALSE(list_writable_regions(memory).empty());

    const std::uint64_t field = range.start + 40;
    const ByteRange exclusions[] = {{field, field + 4}};
    auto found = locate_payload(memory, tag, range, exclusions);
    ASSERT_TRUE(found) << format_live_error(found.error());
    EXPECT_EQ(found->base, game.base());
    // Stray windows elsewhere (the stack, say) may add a candidate or two, never a rival.
    EXPECT_GE(found->runs, choose_anchors(tag, range, exclusions).size() - 2);
    EXPECT_FLOAT_EQ(found->similarity, 1.0f);
    EXPECT_FLOAT_EQ(payload_similarity(memory, tag, range, game.base()), 1.0f);

    const Bytes now{0xDE, 0xAD, 0xBE, 0xEF};
    auto written = write_process_bytes(memory, *found, field, now, range);
    ASSERT_TRUE(written) << format_live_error(written.error());
    EXPECT_EQ(*written, now);
    EXPECT_EQ(game.read_hex(field, 4), "deadbeef");

    // A second copy makes the answer ambiguous; moving the block makes the old base stale.
    game.duplicate();
    auto twice = locate_payload(memory, tag, range, exclusions);
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error(), LiveError::ambiguous_copies(2));
}

TEST(GameProcess, MovedBlockLeavesTheOldBaseUnlike) {
    TempDir tmp;
    const Bytes tag = sample_tag();
    const ByteRange range = root_block(tag);
    FakeGame game(BRUNDAX_FAKE_GAME, tag, tmp.path());
    auto opened = open_game_process_in(game.proc_dir());
    ASSERT_TRUE(opened);
    const std::uint64_t old_base = game.base();
    const std::uint64_t new_base = game.move();
    EXPECT_NE(old_base, new_base);
    EXPECT_LE(payload_similarity(*opened->memory, tag, range, old_base), 0.1f);
    auto found = locate_payload(*opened->memory, tag, range, {});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->base, new_base);
}

TEST(GameProcess, ReadingPastTheEndOfMemoryFails) {
    TempDir tmp;
    FakeGame game(BRUNDAX_FAKE_GAME, sample_tag(), tmp.path());
    auto opened = open_game_process_in(game.proc_dir());
    ASSERT_TRUE(opened);
    auto r = read_process_bytes(*opened->memory, 0x10, 4);
    ASSERT_FALSE(r);
    EXPECT_EQ(format_live_error(r.error()), "reading 4 bytes at 0x10 failed: Bad address (os error 14)");
}

TEST(GameProcess, NearCopiesAmidNoiseLoseToTheWholeBlock) {
    TempDir tmp;
    const Bytes tag = sample_tag();
    const ByteRange range = root_block(tag);
    FakeGame game(BRUNDAX_FAKE_GAME, tag, tmp.path(), FakeGameOptions{16, 6, 3});
    auto opened = open_game_process_in(game.proc_dir());
    ASSERT_TRUE(opened);
    auto found = locate_payload(*opened->memory, tag, range, {});
    ASSERT_TRUE(found) << format_live_error(found.error());
    EXPECT_EQ(found->base, game.base());
    EXPECT_EQ(found->runs, choose_anchors(tag, range, {}).size());
    EXPECT_GE(found->candidates, 1u + 6u);  // every near-copy keeps some anchors whole
    EXPECT_GE(found->bytes_scanned, 16u << 20);
}

TEST(GameProcess, UntouchedMemoryIsNotRead) {
    // 16 GiB of read-write memory the game never touched: it reads as zeros and
    // holds nothing, and a search reads none of it.
    TempDir tmp;
    const Bytes tag = sample_tag();
    const ByteRange range = root_block(tag);
    FakeGame game(BRUNDAX_FAKE_GAME, tag, tmp.path(), FakeGameOptions{.reserve_gib = 16});
    auto opened = open_game_process_in(game.proc_dir());
    ASSERT_TRUE(opened);
    const std::uint64_t anchors = choose_anchors(tag, range, {}).size();
    auto found = locate_payload(*opened->memory, tag, range, {});
    ASSERT_TRUE(found) << format_live_error(found.error());
    EXPECT_EQ(found->base, game.base());
    EXPECT_LT(found->bytes_scanned, std::uint64_t(256) << 20);

    // The block moved into that memory, across a point where the page map is
    // looked up anew: only its pages are read, and every anchor is found.
    const std::uint64_t moved = game.move_into_reserve();
    LocateWork work;
    found = locate_payload(*opened->memory, tag, range, {}, LocateOptions{.work = &work});
    ASSERT_TRUE(found) << format_live_error(found.error());
    EXPECT_EQ(found->base, moved);
    EXPECT_GE(found->runs, anchors);
    EXPECT_LT(found->bytes_scanned, std::uint64_t(256) << 20);
    EXPECT_EQ(work.bytes_read, found->bytes_scanned);
    // The page map of the reserved memory: 8 bytes a page.
    const std::uint64_t map = (std::uint64_t(16) << 30) / std::uint64_t(::sysconf(_SC_PAGESIZE)) * 8;
    EXPECT_GE(work.lookup_bytes, map);
    EXPECT_LT(work.lookup_bytes, map + map / 8);
}

TEST(GameProcess, MemoryFullOfTheAnchorsStillFindsTheTag) {
    // 64 MiB of back-to-back copies of every anchor's window: each anchor matches
    // a million places, none of which another anchor confirms; the real copy
    // still wins, and the hits held stay few.
    TempDir tmp;
    const Bytes tag = sample_tag();
    const ByteRange range = root_block(tag);
    FakeGame game(BRUNDAX_FAKE_GAME, tag, tmp.path());
    const auto anchors = choose_anchors(tag, range, {});
    Bytes windows;
    for (const Anchor& a : anchors) windows.insert(windows.end(), a.bytes.begin(), a.bytes.end());
    game.flood(64, windows);
    auto opened = open_game_process_in(game.proc_dir());
    ASSERT_TRUE(opened);
    LocateWork work;
    auto found = locate_payload(*opened->memory, tag, range, {}, LocateOptions{.work = &work});
    ASSERT_TRUE(found) << format_live_error(found.error());
    EXPECT_EQ(found->base, game.base());
    EXPECT_EQ(found->runs, anchors.size());
    EXPECT_LE(found->candidates, 4u);
    EXPECT_EQ(work.common_anchors, anchors.size());
    EXPECT_EQ(work.anchors_dropped, 0u);
    EXPECT_LE(work.hits_held, 2 * kMaxAnchors * kMaxAnchorHits);
    EXPECT_GE(found->bytes_scanned, std::uint64_t(64) << 20);
}

}  // namespace
}  // namespace brundax::live::test

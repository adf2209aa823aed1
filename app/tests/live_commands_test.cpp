// The live commands against the stand-in game: preparation from the working
// copy, the first poke's scan, the cached base, a moved tag, a value that does
// not stick, the status's cache rules and poisoned locks.

#include "brundax/app/live_commands.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <stdexcept>

#include "blam_live/locate.hpp"
#include "blam_tag/path.hpp"
#include "blam_tag/tag.hpp"
#include "brundax/app/catalog_commands.hpp"
#include "brundax/app/install.hpp"
#include "brundax/sample/sample_install.hpp"
#include "brundax_testkit/fake_game.hpp"
#include "open_install.hpp"

namespace brundax::app::live {
namespace {

namespace fs = std::filesystem;

// Runs pokes end to end: a value is prepared against the install in state_, then written through
// live_ into the memory of a child game that holds the same rifle bytes. The bytes read in SetUp
// tie the two sides together, since an offset into them, added to the game's base, is the address
// a test reads back. Tests steer what the commands see by replacing the open_game hook, either
// with another process directory or with a wrapper around the game's memory. The cache of found
// bases lives in live_, so the order of status calls and pokes within a test matters.
class LiveCommands : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = testing::open_written_install(state_, tmp_.path() / "game");
        ASSERT_TRUE(opened.install);
        // The index found here is what the tests pass as the tag to poke. The bytes are copied
        // before any test edits the tag, so rifle_bytes_ keeps the unedited form even after
        // set_field changes the working copy.
        rifle_ = *find_tag(*opened.install, "weapon", "objects/weapons/rifle");
        auto bytes = tag_chunk_bytes(*opened.install, opened.install->tags[rifle_], false);
        ASSERT_TRUE(bytes);
        rifle_bytes_ = std::move(*bytes);
    }

    // Starts the stand-in game holding the rifle and points the live state at it alone.
    testkit::FakeGame& start_game(const std::string& name = "game", testkit::FakeGameOptions options = {}) {
        // Earlier games stay in the vector and keep running when another starts, which the
        // two-game test needs. Holding them by pointer keeps the returned references valid when
        // the vector grows.
        games_.push_back(
            std::make_unique<testkit::FakeGame>(BRUNDAX_FAKE_GAME, rifle_bytes_, tmp_.path() / name, options));
        point_at(games_.back()->proc_dir());
        return *games_.back();
    }

    void point_at(const fs::path& proc_dir) {
        // The path is captured by value because the hook is called long after this function
        // returns. Setting it again replaces any wrapper a test installed, and the cache of bases
        // is left as it was.
        live_.inner->open_game = [proc_dir] { return ::brundax::live::open_game_process_in(proc_dir); };
    }

    // The offset of a field in the rifle's bytes.
    std::uint64_t field_offset(const std::string& path) {
        // The offset counts from the start of rifle_bytes_, not from the payload, so it can index
        // working_bytes and be added to a game's base.
        auto split = tag::split_tag_container(rifle_bytes_);
        auto layout = tag::read_tag_layout(split->payload);
        auto data = tag::read_tag_data(split->payload, *layout);
        auto loc = tag::resolve_tag_field_path(*layout, rifle_bytes_, *data, path);
        EXPECT_TRUE(loc);
        return loc->offset;
    }

    // Preparation needs no game; its error comes back unchanged and the live state is not touched.
    // Only a prepared request goes on to the step that opens the game.
    Expected<PokeResult, std::string> poke(const std::string& path, const std::string& value) {
        auto request = prepare_live_poke(state_, rifle_, path, value);
        if (!request) return unexpected(request.error());
        return poke_tag_field(live_, *request);
    }

    // Declared first and so destroyed last: the games and the state that use paths beneath this
    // directory are gone before it is.
    testkit::TempDir tmp_;
    AppState state_;
    Live live_ = create_live_state();
    std::uint64_t rifle_ = 0;
    std::vector<std::uint8_t> rifle_bytes_;
    std::vector<std::unique_ptr<testkit::FakeGame>> games_;
};

TEST_F(LiveCommands, PreparationFromTheWorkingCopy) {
    auto request = prepare_live_poke(state_, rifle_, "ammo", "601");
    ASSERT_TRUE(request) << request.error();
    EXPECT_EQ(request->cache_key.group, "weapon");
    EXPECT_EQ(request->cache_key.tag, "objects/weapons/rifle");
    EXPECT_EQ(request->working_bytes, rifle_bytes_);
    const std::uint64_t ammo = field_offset("ammo");
    EXPECT_EQ(request->field_span.start, ammo);
    EXPECT_EQ(request->field_span.end, ammo + 4);
    // 601 is 0x0259, stored as four bytes with the lowest first: 59 02 00 00.
    EXPECT_EQ(request->new_bytes, (std::vector<std::uint8_t>{0x59, 0x02, 0, 0}));
    // The range compared with the game's memory begins before the field, so more than the field
    // itself identifies the tag, and it must not run past the end of the bytes.
    EXPECT_LT(request->match_range.start, ammo);
    EXPECT_LE(request->match_range.end, rifle_bytes_.size());

    // The same value still gives the field's bytes to write.
    auto same = prepare_live_poke(state_, rifle_, "ammo", "600");
    // The rifle already holds 600 (0x0258). Preparation must not treat an unchanged value as
    // nothing to do, as the game may hold a different one from an earlier poke.
    ASSERT_TRUE(same);
    EXPECT_EQ(same->new_bytes, (std::vector<std::uint8_t>{0x58, 0x02, 0, 0}));

    // A saved edit is in the working bytes; the new value only in new_bytes.
    ASSERT_TRUE(set_field(state_, rifle_, "ammo", "700"));
    auto edited = prepare_live_poke(state_, rifle_, "ammo", "800");
    ASSERT_TRUE(edited);
    // 700 is 0x02BC, so the working copy shows 0xBC at the field, while the requested 800 (0x0320)
    // gives 0x20. The offset taken before the edit still holds because the edit keeps the field's
    // size.
    EXPECT_EQ(edited->working_bytes[ammo], 700 & 0xFF);
    EXPECT_EQ(edited->new_bytes[0], 800 & 0xFF);
}

TEST_F(LiveCommands, PreparationRefusals) {
    std::uint64_t count = 0;
    {
        // The block releases the lock before prepare_live_poke is called with the same state.
        auto guard = state_.install.lock();
        count = (**guard)->tags.size();
    }
    struct Case {
        std::uint64_t index;
        std::string path, value, error;
    };
    // Valid indices run from 0 to count - 1, so count is the first one out of range. The other two
    // rows name fields whose new value would change the tag's size, which a write in place cannot
    // do.
    const Case cases[] = {
        {count, "ammo", "1", "tag index out of range"},
        {rifle_, "label", "\"smg\"",
         "label is a string id stored in a trailing section, so changing it resizes the tag. That cannot be poked into "
         "a running game \u2014 test it with a rebuild."},
        {rifle_, "model", "vehi:objects\\vehicles\\mongoose",
         "model is a tag reference stored in a trailing section, so changing it resizes the tag. That cannot be poked "
         "into a running game \u2014 test it with a rebuild."},
    };
    for (const Case& c : cases) {
        auto r = prepare_live_poke(state_, c.index, c.path, c.value);
        ASSERT_FALSE(r) << c.path;
        EXPECT_EQ(r.error(), c.error);
    }
    // The tag format's own sentences pass through unchanged.
    auto no_field = prepare_live_poke(state_, rifle_, "no such field", "1");
    ASSERT_FALSE(no_field);
    EXPECT_FALSE(no_field.error().empty());
    auto split = tag::split_tag_container(rifle_bytes_);
    auto layout = tag::read_tag_layout(split->payload);
    auto data = tag::read_tag_data(split->payload, *layout);
    // The expected sentence is built by resolving the same bad path here, so the test follows the
    // tag library's wording instead of fixing a copy of it.
    EXPECT_EQ(no_field.error(),
              tag::format_field_path_error(tag::resolve_tag_field_path(*layout, rifle_bytes_, *data, "no such field").error()));
    auto bad_value = prepare_live_poke(state_, rifle_, "ammo", "lots");
    ASSERT_FALSE(bad_value);
    EXPECT_FALSE(bad_value.error().empty());

    // A string id edit rewrote the working copy to another size: the game cannot hold it.
    ASSERT_TRUE(set_field(state_, rifle_, "label", "a_much_longer_label_than_before"));
    // The field poked is ammo, whose size never changes; the refusal comes from the earlier label
    // edit, which changed the size of the working copy as a whole.
    auto resized = prepare_live_poke(state_, rifle_, "ammo", "1");
    ASSERT_FALSE(resized);
    EXPECT_NE(resized.error().find("payload"), std::string::npos) << resized.error();
    {
        auto guard = state_.install.lock();
        **guard = nullptr;
    }
    EXPECT_EQ(prepare_live_poke(state_, rifle_, "ammo", "1").error(), "no installation is open");
}

TEST_F(LiveCommands, FirstPokeScansThenTheCachedBaseServes) {
    testkit::FakeGame& game = start_game();
    // This status has to come before the first poke. The first status to see a process clears the
    // cache, so without it the count of 1 expected after the poke would be 0.
    LiveStatus status = live_status(live_);
    EXPECT_TRUE(status.running);
    EXPECT_EQ(status.pid, std::optional<std::uint32_t>(game.pid()));
    EXPECT_EQ(status.located, 0u);

    const std::uint64_t ammo = field_offset("ammo");
    auto first = poke("ammo", "601");
    ASSERT_TRUE(first) << first.error();
    EXPECT_TRUE(first->scanned);
    EXPECT_EQ(first->was, "58020000");
    EXPECT_EQ(first->now, "59020000");
    EXPECT_EQ(first->base, base_text(game.base()));
    EXPECT_EQ(game.read_hex(ammo, 4), "59020000");
    EXPECT_EQ(live_status(live_).located, 1u);

    auto second = poke("ammo", "602");
    ASSERT_TRUE(second) << second.error();
    EXPECT_FALSE(second->scanned);
    EXPECT_EQ(second->base, first->base);
    // The old value is read from the game, not from the working copy: it is the 601 left by the
    // first poke, though the install still says 600.
    EXPECT_EQ(second->was, "59020000");
    EXPECT_EQ(game.read_hex(ammo, 4), "5a020000");

    // One byte, in lower case.
    auto tick = poke("tick", "-1");
    ASSERT_TRUE(tick) << tick.error();
    EXPECT_EQ(tick->was, "03");
    EXPECT_EQ(tick->now, "ff");

    // The game reloaded the tag elsewhere: the old base no longer matches, so it scans again.
    const std::uint64_t moved = game.move();
    auto third = poke("ammo", "603");
    ASSERT_TRUE(third) << third.error();
    EXPECT_TRUE(third->scanned);
    EXPECT_EQ(third->base, base_text(moved));
    EXPECT_EQ(game.read_hex(ammo, 4), "5b020000");
    // Still one entry: the base found by the new scan replaces the stale one for this tag and is
    // not added beside it.
    EXPECT_EQ(live_status(live_).located, 1u);

    live_forget(live_);
    EXPECT_EQ(live_status(live_).located, 0u);
    live_forget(live_);  // an empty cache: nothing changes
}

TEST_F(LiveCommands, AWipedCopyLeftMappedIsNoLongerTheTag) {
    // The game moves the tag within its other memory: the old copy is zeroed but
    // stays mapped, and the tag holds enough zero bytes to look half there.
    testkit::FakeGame& game = start_game("game", testkit::FakeGameOptions{8, 0, 5});
    const std::uint64_t ammo = field_offset("ammo");
    auto first = poke("ammo", "601");
    ASSERT_TRUE(first) << first.error();
    EXPECT_TRUE(first->scanned);
    const std::uint64_t old_base = game.base();
    // Prepared by hand, not through poke(), so that the same bytes and range can first measure the
    // old copy and then drive the poke.
    auto request = prepare_live_poke(state_, rifle_, "ammo", "603");
    ASSERT_TRUE(request);

    const std::uint64_t moved = game.move();
    {
        auto opened = ::brundax::live::open_game_process_in(game.proc_dir());
        ASSERT_TRUE(opened);
        // Guards the test's own premise. If the wiped copy scored 0.1 or less, the rescan below
        // would not show that matching zero bytes are kept from passing for the tag.
        EXPECT_GT(::brundax::live::payload_similarity(*opened->memory, request->working_bytes, request->match_range,
                                                      old_base),
                  0.1f)
            << "the wiped copy must still look like the tag by the plain measure";
    }
    auto second = poke_tag_field(live_, *request);
    ASSERT_TRUE(second) << second.error();
    EXPECT_TRUE(second->scanned);
    EXPECT_EQ(second->base, base_text(moved));
    // The moved copy carries the earlier poke, so the value found there is 601 and not the
    // original 600.
    EXPECT_EQ(second->was, "59020000");
    EXPECT_EQ(game.read_hex(ammo, 4), "5b020000");
}

TEST_F(LiveCommands, AFieldAcrossTwoPrivateMappingsIsWritten) {
    testkit::FakeGame& game = start_game();
    const std::uint64_t ammo = field_offset("ammo");
    ASSERT_TRUE(poke("ammo", "601"));
    // Two bytes of the field end one mapping, two begin the next.
    const std::uint64_t moved = game.straddle(ammo);
    // 700 is 0x02BC, written as bc 02 00 00. With two bytes on each side of the boundary, a write
    // confined to one mapping would leave half of the old value.
    auto r = poke("ammo", "700");
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->scanned);
    EXPECT_EQ(r->base, base_text(moved));
    EXPECT_EQ(r->now, "bc020000");
    EXPECT_EQ(game.read_hex(ammo, 4), "bc020000");
}

// The game's memory, with a hook that runs just before each write lands.
class HookedGame : public ::brundax::live::ProcessMemory {
public:
    HookedGame(std::unique_ptr<::brundax::live::ProcessMemory> inner, std::function<void()> before_write)
        : inner_(std::move(inner)), before_write_(std::move(before_write)) {}
    std::vector<::brundax::live::WritableRegion> writable_regions() override { return inner_->writable_regions(); }
    Expected<std::size_t, ::brundax::live::OsError> read(std::uint64_t a, std::span<std::uint8_t> into) override {
        return inner_->read(a, into);
    }
    Expected<std::size_t, ::brundax::live::OsError> write(std::uint64_t a, ::brundax::live::ByteView b) override {
        // The hook runs after the caller has looked at the regions and before the bytes go out,
        // which is the gap the test wants to open. Regions and reads pass straight through, so the
        // earlier check sees the real maps.
        before_write_();
        return inner_->write(a, b);
    }

private:
    std::unique_ptr<::brundax::live::ProcessMemory> inner_;
    std::function<void()> before_write_;
};

TEST_F(LiveCommands, MemoryTheGameRemapsBetweenCheckAndWriteIsReported) {
    testkit::FakeGame& game = start_game();
    const std::uint64_t ammo = field_offset("ammo");
    // Leaves the tag's base in the cache while the memory is still private, so the next poke has a
    // known place to write.
    ASSERT_TRUE(poke("ammo", "601"));
    // Between the tool's look at the maps and its write, the game puts a shared
    // file mapping where the tag's pages were.
    const fs::path proc_dir = game.proc_dir();
    live_.inner->open_game = [proc_dir, &game]() -> Expected<::brundax::live::GameProcess, ::brundax::live::LiveError> {
        auto opened = ::brundax::live::open_game_process_in(proc_dir);
        if (!opened) return opened;
        // The wrapper takes over the real memory object and is put back in its place, so the rest
        // of the opened process is unchanged. The game is captured by reference, which holds
        // because games_ owns it for the whole test.
        opened->memory = std::make_unique<HookedGame>(std::move(opened->memory), [&game] { game.share(); });
        return opened;
    };
    auto r = poke("ammo", "602");
    ASSERT_FALSE(r);
    const std::string address = [&] {
        char buf[32];
        // The error gives the field's own address, base plus offset, in lower-case hex, unlike
        // base_text, which prints upper-case digits.
        std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(game.base() + ammo));
        return std::string(buf);
    }();
    EXPECT_EQ(r.error(), "writing 4 bytes at " + address +
                             ": the game's memory there was remapped during the write; the value may not have stuck");
    // Memory that is shared now is refused before anything is written.
    point_at(proc_dir);
    const std::string before = game.read_hex(ammo, 4);
    auto refused = poke("ammo", "603");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "writing 4 bytes at " + address +
                                   " was refused: the range lies outside the game's private writable memory; nothing "
                                   "was written");
    EXPECT_EQ(game.read_hex(ammo, 4), before);
}

// The game's memory, with the game undoing every write the moment it lands.
class UndoingGame : public ::brundax::live::ProcessMemory {
public:
    UndoingGame(std::unique_ptr<::brundax::live::ProcessMemory> inner, testkit::FakeGame& game)
        : inner_(std::move(inner)), game_(game) {}
    std::vector<::brundax::live::WritableRegion> writable_regions() override { return inner_->writable_regions(); }
    Expected<std::size_t, ::brundax::live::OsError> read(std::uint64_t a, std::span<std::uint8_t> into) override {
        return inner_->read(a, into);
    }
    Expected<std::size_t, ::brundax::live::OsError> write(std::uint64_t a, ::brundax::live::ByteView b) override {
        // The count from the real write is returned after the game has put its bytes back. The
        // write therefore looks successful, and only reading the field again can show that the
        // value is gone.
        auto n = inner_->write(a, b);
        game_.restore();
        return n;
    }

private:
    std::unique_ptr<::brundax::live::ProcessMemory> inner_;
    testkit::FakeGame& game_;
};

TEST_F(LiveCommands, AValueTheGameWritesBackDidNotStick) {
    testkit::FakeGame& game = start_game();
    const std::uint64_t ammo = field_offset("ammo");
    // The field is named before the poke, while it still holds 600; those bytes, 58 02 00 00, are
    // what the final read finds again.
    game.keep(ammo, 4);
    const fs::path proc_dir = game.proc_dir();
    live_.inner->open_game = [proc_dir, &game]() -> Expected<::brundax::live::GameProcess, ::brundax::live::LiveError> {
        auto opened = ::brundax::live::open_game_process_in(proc_dir);
        if (!opened) return opened;
        opened->memory = std::make_unique<UndoingGame>(std::move(opened->memory), game);
        return opened;
    };
    // Besides checking that the wrapped game is seen, this uses up the clearing done by the first
    // status, so the base remembered by the failed poke can still be counted at the end.
    EXPECT_TRUE(live_status(live_).running);
    auto r = poke("ammo", "1000");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the value did not stick; the game may have reloaded the tag");
    EXPECT_EQ(game.read_hex(ammo, 4), "58020000");
    // The base was remembered before the write.
    EXPECT_EQ(live_status(live_).located, 1u);
}

TEST_F(LiveCommands, NoGameTwoGamesAndANewProcess) {
    point_at(tmp_.path() / "empty-proc");
    fs::create_directories(tmp_.path() / "empty-proc");
    LiveStatus none = live_status(live_);
    EXPECT_FALSE(none.running);
    EXPECT_EQ(none.pid, std::nullopt);
    EXPECT_EQ(poke("ammo", "1").error(), "the game does not appear to be running (no HaloCampaignEvolved.exe)");

    testkit::FakeGame& one = start_game("one");
    ASSERT_TRUE(poke("ammo", "601"));
    EXPECT_EQ(live_status(live_).located, 0u);  // the first status that sees the game clears the cache
    ASSERT_TRUE(poke("ammo", "602"));
    EXPECT_EQ(live_status(live_).located, 1u);

    testkit::FakeGame& two = start_game("two");
    // The first game is still running, but the hook now looks only at the second. The changed
    // process id is enough to drop the base cached for the first, since an address in one process
    // means nothing in another.
    LiveStatus restarted = live_status(live_);
    EXPECT_TRUE(restarted.running);
    EXPECT_EQ(restarted.pid, std::optional<std::uint32_t>(two.pid()));
    EXPECT_EQ(restarted.located, 0u);

    const fs::path both = tmp_.path() / "both";
    fs::create_directories(both);
    // Builds a process directory that lists just these two games, each a link named by its id to
    // the real entry, so other processes on the machine cannot affect the count.
    for (const testkit::FakeGame* g : {&one, &two})
        fs::create_directory_symlink("/proc/" + std::to_string(g->pid()), both / std::to_string(g->pid()));
    point_at(both);
    // With two candidates the status reports none running instead of picking one; the poke's error
    // is what tells the user why.
    EXPECT_FALSE(live_status(live_).running);
    EXPECT_EQ(poke("ammo", "1").error(),
              "found 2 copies of the game running; close one so there is no doubt which to patch");
}

TEST_F(LiveCommands, PoisonedLocks) {
    start_game();
    try {
        // The guard is still held when the exception leaves the block, so unwinding releases it
        // and marks the lock as poisoned. From then on a poke returns an error, while live_forget
        // and live_status, which have no error result, throw.
        auto guard = live_.inner->cache.lock();
        throw std::runtime_error("fails inside");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(poke("ammo", "1").error(), kPoisonedLock);
    EXPECT_THROW(live_forget(live_), std::runtime_error);
    try {
        // Caught by hand because the message is checked as well as the type; reaching the next
        // line means nothing was thrown.
        live_status(live_);
        ADD_FAILURE() << "live_status with a marked lock";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "live base lock");
    }
}

TEST(LiveText, HexAndBase) {
    EXPECT_EQ(hex_bytes(std::vector<std::uint8_t>{}), "");
    // Two digits for each byte, so 0x0A keeps its leading zero; an empty list gives an empty
    // string.
    EXPECT_EQ(hex_bytes(std::vector<std::uint8_t>{0x0A, 0xFF, 0x00}), "0aff00");
    EXPECT_EQ(base_text(0), "0x0");
    // Upper-case digits after a lower-case 0x, with no padding, so zero is just 0x0.
    EXPECT_EQ(base_text(0x7ffe0abc1230), "0x7FFE0ABC1230");
}

}  // namespace
}  // namespace brundax::app::live

/*
 * Checks when a lock of AppState becomes marked and what a marked lock answers. Each lock test
 * takes a guard in a lambda or a block, leaves by an exception or normally, then asks the lock
 * what remains. Unwinding marks the lock if the guard was a writer and leaves it unmarked if it
 * was a reader. The last test checks the key order of the saved edits instead.
 */
#include "brundax/app/state.hpp"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

using namespace brundax::app;

TEST(MarkedLock, HolderThatThrowsMarksTheLockForGood) {
    AppState state;
    // A failed ASSERT_TRUE returns from the lambda alone; the throw is then missing and
    // EXPECT_THROW fails as well.
    auto fail = [&] {
        auto g = state.work.lock();
        ASSERT_TRUE(g.has_value());
        (*g)->edits[{"weap", "a"}].push_back({"f", "1"});
        throw std::runtime_error("handler failed");
    };
    EXPECT_THROW(fail(), std::runtime_error);
    // Asked twice, because being refused must not clear the mark.
    for (int i = 0; i < 2; ++i) {
        auto again = state.work.lock();
        ASSERT_FALSE(again.has_value());
        EXPECT_EQ(again.error(), "poisoned lock: another task failed inside");
    }
    // The other lock keeps working.
    auto install = state.install.lock();
    ASSERT_TRUE(install.has_value());
    EXPECT_EQ(**install, nullptr);
}

TEST(MarkedLock, AReaderThatFailsLeavesTheLockUnmarked) {
    AppState state;
    auto fail = [&] {
        auto g = state.work.read();
        ASSERT_TRUE(g.has_value());
        EXPECT_TRUE((*g)->edits.empty());
        throw std::bad_alloc();
    };
    EXPECT_THROW(fail(), std::bad_alloc);
    EXPECT_FALSE(state.work.marked());
    // The guard is a temporary, released at the end of this statement, so the steps below meet a
    // free lock.
    EXPECT_TRUE(state.work.lock().has_value());
    // A marked lock refuses readers too.
    state.work.mark();
    auto again = state.work.read();
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), "poisoned lock: another task failed inside");
}

// A holder reads while it prepares and turns writer to put the change in
// place: a failure before it turned leaves the lock unmarked, one after marks it.
TEST(MarkedLock, AReaderTurnedWriterMarksOnlyWhatFailsAfterTheTurn) {
    for (const bool after_turn : {false, true}) {
        SCOPED_TRACE(after_turn ? "fails as a writer" : "fails while reading");
        AppState state;
        auto fail = [&] {
            auto g = state.work.read();
            ASSERT_TRUE(g.has_value());
            if (!after_turn) throw std::bad_alloc();
            // The read guard is handed over as an rvalue, so from here w is the holder and the
            // throw below unwinds a writer.
            auto w = std::move(*g).write();
            w->edits[{"weap", "a"}].push_back({"f", "1"});
            throw std::bad_alloc();
        };
        EXPECT_THROW(fail(), std::bad_alloc);
        EXPECT_EQ(state.work.marked(), after_turn);
    }
    // Turned and left normally: the change stays and nothing is marked.
    AppState state;
    {
        auto g = state.work.read();
        ASSERT_TRUE(g.has_value());
        auto w = std::move(*g).write();
        w->edits[{"weap", "a"}].push_back({"f", "1"});
    }
    EXPECT_FALSE(state.work.marked());
    auto again = state.work.read();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ((*again)->edits.size(), 1u);
}

TEST(MarkedLock, OrdinaryReleaseLeavesItUnmarked) {
    AppState state;
    {
        auto g = state.work.lock();
        ASSERT_TRUE(g.has_value());
    }
    EXPECT_FALSE(state.work.marked());
    EXPECT_TRUE(state.work.lock().has_value());
}

TEST(TagKey, OrdersByGroupThenPathBytes) {
    SavedEditMap m;
    // Indexing alone inserts a key with an empty value. The keys go in unsorted: bipd comes first
    // despite its path z, then a precedes b within weap.
    m[{"weap", "b"}];
    m[{"bipd", "z"}];
    m[{"weap", "a"}];
    std::vector<std::string> order;
    for (auto& [k, v] : m) order.push_back(k.group + "/" + k.tag);
    EXPECT_EQ(order, (std::vector<std::string>{"bipd/z", "weap/a", "weap/b"}));
}

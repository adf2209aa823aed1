#include "brundax/app/state.hpp"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

using namespace brundax::app;

TEST(MarkedLock, HolderThatThrowsMarksTheLockForGood) {
    AppState state;
    auto fail = [&] {
        auto g = state.work.lock();
        ASSERT_TRUE(g.has_value());
        (*g)->edits[{"weap", "a"}].push_back({"f", "1"});
        throw std::runtime_error("handler failed");
    };
    EXPECT_THROW(fail(), std::runtime_error);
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
    EXPECT_TRUE(state.work.lock().has_value());
    // A marked lock refuses readers too.
    state.work.mark();
    auto again = state.work.read();
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), "poisoned lock: another task failed inside");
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
    m[{"weap", "b"}];
    m[{"bipd", "z"}];
    m[{"weap", "a"}];
    std::vector<std::string> order;
    for (auto& [k, v] : m) order.push_back(k.group + "/" + k.tag);
    EXPECT_EQ(order, (std::vector<std::string>{"bipd/z", "weap/a", "weap/b"}));
}

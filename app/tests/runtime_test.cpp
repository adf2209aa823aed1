// The runtime's parallel loop: every index once, spread over threads when there
// are several, and a failure carried back to the caller.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "brundax/app/runtime.hpp"

namespace brundax::app {
namespace {

TEST(RuntimeParallelFor, RunsEveryIndexExactlyOnce) {
    Runtime& rt = Runtime::get();
    for (std::size_t count : {0u, 1u, 7u, 1000u}) {
        std::vector<std::atomic<int>> hits(count);
        std::mutex m;
        std::set<std::thread::id> threads;
        rt.parallel_for(count, [&](std::size_t i) {
            hits[i].fetch_add(1);
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            std::lock_guard g(m);
            threads.insert(std::this_thread::get_id());
        });
        for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(hits[i].load(), 1) << "index " << i << " of " << count;
        if (count == 1000 && rt.worker_count() > 1) EXPECT_GT(threads.size(), 1u);
    }
}

TEST(RuntimeParallelFor, RethrowsAFailureAfterTheOtherIndicesRan) {
    std::atomic<int> ran{0};
    EXPECT_THROW(Runtime::get().parallel_for(50,
                                             [&](std::size_t i) {
                                                 ran.fetch_add(1);
                                                 if (i == 17) throw std::runtime_error("block 17");
                                             }),
                 std::runtime_error);
    EXPECT_EQ(ran.load(), 50);
}

TEST(RuntimeParallelFor, WorksFromInsideABlockingJob) {
    // The texture encode runs its loop from a thread of the blocking pool.
    const long sum = Runtime::get().run_blocking([] {
        std::atomic<long> s{0};
        Runtime::get().parallel_for(100, [&](std::size_t i) { s.fetch_add(long(i)); });
        return s.load();
    });
    EXPECT_EQ(sum, 4950);
}

}  // namespace
}  // namespace brundax::app

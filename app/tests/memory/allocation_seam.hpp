#pragma once
// Test scaffolding: this test executable replaces operator new, so that a test
// can make the allocations of its own thread fail with std::bad_alloc past a
// budget, as a system out of memory would. It runs apart from the other tests,
// which keep the sanitizer's own operator new.

#include <cstddef>

namespace brundax::app::testing {

// While it lives, the calling thread's allocations by operator new fail with
// std::bad_alloc once they ask for more than `bytes` in all.
class AllocationBudget {
public:
    explicit AllocationBudget(std::size_t bytes);
    ~AllocationBudget();
    AllocationBudget(const AllocationBudget&) = delete;
    AllocationBudget& operator=(const AllocationBudget&) = delete;
    // Whether an allocation was refused.
    bool ran_out() const;
};

}  // namespace brundax::app::testing

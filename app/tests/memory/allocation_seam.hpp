#pragma once
// Test scaffolding: this test executable replaces operator new, so that a test
// can make the allocations of its own thread fail with std::bad_alloc past a
// budget, as a system out of memory would. It runs apart from the other tests,
// which keep the sanitizer's own operator new.

#include <cstddef>

namespace brundax::app::testing {

// While it lives, the calling thread's allocations by operator new fail with
// std::bad_alloc when the bytes the thread holds (allocated while the budget
// lives and not yet given back) would pass `bytes`: as in a process whose
// address space is limited, what a failed command gives back as it unwinds
// can be allocated again.
class AllocationBudget {
public:
    explicit AllocationBudget(std::size_t bytes);
    ~AllocationBudget();
    AllocationBudget(const AllocationBudget&) = delete;
    AllocationBudget& operator=(const AllocationBudget&) = delete;
    // Whether an allocation was refused.
    bool ran_out() const;
    // The most bytes held at once under this budget so far.
    std::size_t peak() const;
};

}  // namespace brundax::app::testing

/*
 * Replaces the global operator new and delete so that a thread can run under a byte budget. The
 * forms defined here go through allocate and release, which count in a thread-local Budget while
 * it is armed. AllocationBudget arms it on construction and disarms it on destruction; a thread
 * has just one, so these objects must not be nested.
 */
#include "allocation_seam.hpp"

#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

struct Budget {
    bool armed = false;
    bool ran_out = false;
    std::int64_t limit = 0;
    std::int64_t held = 0;  // below zero when blocks from before the budget were given back
    std::int64_t peak = 0;
};
thread_local Budget budget;

void* allocate(std::size_t n) {
    // With limit 100 and held 64, a request for 36 passes and one for 37 is refused.
    if (budget.armed && budget.held + std::int64_t(n) > budget.limit) {
        budget.ran_out = true;
        throw std::bad_alloc();
    }
    // malloc(0) may return null, which would look like a failure.
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    if (budget.armed) {
        // Counts the usable size, as release does, so both sides cancel; held can therefore pass
        // the limit slightly.
        budget.held += std::int64_t(::malloc_usable_size(p));
        if (budget.held > budget.peak) budget.peak = budget.held;
    }
    return p;
}

void release(void* p) noexcept {
    if (p && budget.armed) budget.held -= std::int64_t(::malloc_usable_size(p));
    std::free(p);
}

}  // namespace

namespace brundax::app::testing {

AllocationBudget::AllocationBudget(std::size_t bytes) { budget = Budget{true, false, std::int64_t(bytes), 0, 0}; }
AllocationBudget::~AllocationBudget() { budget.armed = false; }
bool AllocationBudget::ran_out() const { return budget.ran_out; }
std::size_t AllocationBudget::peak() const { return std::size_t(budget.peak); }

}  // namespace brundax::app::testing

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return allocate(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return allocate(n);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }

#include "allocation_seam.hpp"

#include <cstdlib>
#include <new>

namespace {

struct Budget {
    bool armed = false;
    bool ran_out = false;
    std::size_t left = 0;
};
thread_local Budget budget;

void* allocate(std::size_t n) {
    if (budget.armed) {
        if (n > budget.left) {
            budget.ran_out = true;
            throw std::bad_alloc();
        }
        budget.left -= n;
    }
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}

}  // namespace

namespace brundax::app::testing {

AllocationBudget::AllocationBudget(std::size_t bytes) { budget = Budget{true, false, bytes}; }
AllocationBudget::~AllocationBudget() { budget.armed = false; }
bool AllocationBudget::ran_out() const { return budget.ran_out; }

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
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

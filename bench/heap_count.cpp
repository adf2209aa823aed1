/*
 * Replaces the global operator new and delete with malloc and free, adding each block's size to a
 * live counter and taking it off on release, while a second counter keeps the highest total. The
 * array and sized forms forward to the plain ones, so a block is counted once. Counters are atomic
 * because threads may allocate together.
 */
#include "heap_count.hpp"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::int64_t> g_live{0};
std::atomic<std::int64_t> g_peak{0};

// A block's usable size and the allocator's header before it.
std::int64_t held(void* p) { return std::int64_t(malloc_usable_size(p) + sizeof(std::size_t)); }

void note_alloc(void* p) {
    if (!p) return;
    const std::int64_t size = held(p);
    const std::int64_t now = g_live.fetch_add(size) + size;
    std::int64_t peak = g_peak.load();
    // A failed exchange reloads peak, so the loop ends once another thread has stored a higher
    // one.
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
}

void note_free(void* p) {
    if (p) g_live.fetch_sub(held(p));
}

}  // namespace

namespace brundax::bench {

std::int64_t heap_live() { return g_live.load(); }

std::int64_t heap_peak() { return g_peak.load(); }

std::int64_t restart_heap_peak() {
    const std::int64_t now = g_live.load();
    g_peak.store(now);
    return now;
}

}  // namespace brundax::bench

// The replacements below pair malloc with free on purpose.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t n) {
    // malloc(0) may return null, which would look like failure here.
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    note_alloc(p);
    return p;
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept {
    // The size is read from the block, so this must precede free.
    note_free(p);
    std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

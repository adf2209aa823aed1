#pragma once
// The most heap a stretch of code held at once, above what was held when the
// count began, and the bytes it allocated in all: for tests that bound a
// reader's memory and copies by what it read. The counts come from the
// address sanitizer's allocator; a build without it has nothing to count,
// and counted() is false there.
//
//   testkit::HeapPeak peak;
//   run_the_reader();
//   if (peak.counted()) EXPECT_LE(peak.bytes(), 4 * input.size());

#include <algorithm>
#include <atomic>
#include <cstddef>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BRUNDAX_HEAP_PEAK 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(BRUNDAX_HEAP_PEAK)
#define BRUNDAX_HEAP_PEAK 1
#endif

#ifdef BRUNDAX_HEAP_PEAK
#include <sanitizer/allocator_interface.h>
#endif

namespace brundax::testkit {

class HeapPeak {
public:
    HeapPeak() {
#ifdef BRUNDAX_HEAP_PEAK
        static const bool installed = __sanitizer_install_malloc_and_free_hooks(&on_malloc, &on_free) != 0;
        (void)installed;
        start_ = __sanitizer_get_current_allocated_bytes();
        peak_ = start_;
        watching().store(this);
#endif
    }
    ~HeapPeak() { watching().store(nullptr); }
    HeapPeak(const HeapPeak&) = delete;
    HeapPeak& operator=(const HeapPeak&) = delete;

    bool counted() const {
#ifdef BRUNDAX_HEAP_PEAK
        return true;
#else
        return false;
#endif
    }
    // Bytes held at the peak beyond those held when the count began.
    std::size_t bytes() const { return peak_ > start_ ? peak_ - start_ : 0; }
    // Bytes allocated since the count began, whether freed again or not.
    std::size_t allocated() const { return allocated_; }
    // Bytes held now beyond those held when the count began.
    std::size_t held() const {
#ifdef BRUNDAX_HEAP_PEAK
        const std::size_t now = __sanitizer_get_current_allocated_bytes();
        return now > start_ ? now - start_ : 0;
#else
        return 0;
#endif
    }

private:
    static std::atomic<HeapPeak*>& watching() {
        static std::atomic<HeapPeak*> current{nullptr};
        return current;
    }
#ifdef BRUNDAX_HEAP_PEAK
    static void on_malloc(const volatile void*, std::size_t size) {
        if (HeapPeak* p = watching().load()) {
            p->peak_ = std::max(p->peak_, __sanitizer_get_current_allocated_bytes());
            p->allocated_ += size;
        }
    }
    static void on_free(const volatile void*) {}
#endif

    std::size_t start_ = 0;
    std::size_t peak_ = 0;
    std::size_t allocated_ = 0;
};

}  // namespace brundax::testkit

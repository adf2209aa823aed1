#pragma once
// The heap a benchmark holds, counted by replacements of the global allocation
// functions in heap_count.cpp (linked into the benchmarks that measure memory):
// the bytes live now, and their peak since it was last started again.

#include <cstdint>

namespace brundax::bench {

// The bytes of every block allocated with new and not yet deleted: its usable
// size and the allocator's header before it.
std::int64_t heap_live();

// The most heap_live() has been since restart_heap_peak().
std::int64_t heap_peak();

// Starts the peak again at what is live now, and returns that.
std::int64_t restart_heap_peak();

}  // namespace brundax::bench

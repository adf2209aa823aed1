#pragma once
// The work this thread's container and archive readers have done, counted as it
// happens, so that a caller (a test, a benchmark) can read the counters before and
// after a call and see what a file made the call do, however long it took.

#include <cstdint>

namespace brundax::iostore {

struct ReaderWork {
    std::uint64_t blocks_decoded = 0;       // compression blocks decoded (chunks and pak entries)
    std::uint64_t bytes_decoded = 0;        // the bytes those blocks produced
    std::uint64_t pak_entries_decoded = 0;  // encoded .pak entries decoded by index reads
    std::uint64_t pak_blocks_decoded = 0;   // compression blocks those entries list
    std::uint64_t index_probes = 0;         // slots a directory index's hash table looked at
    std::uint64_t location_compares = 0;    // locations a .pak index's table of decoded entries compared
};

// This thread's counters; they only ever grow.
ReaderWork& reader_work();

}  // namespace brundax::iostore

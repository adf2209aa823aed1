#pragma once
// The work the tag format does, counted per thread, for tests and benchmarks
// that hold a reader's cost to the bytes it reads.

#include <cstdint>

namespace brundax::tag {

struct TagWork {
    std::uint64_t name_bytes = 0;     // bytes of the layout's string blob scanned or copied as names
    std::uint64_t walked_bytes = 0;   // bytes of data sections handed to the data walk
    std::uint64_t written_bytes = 0;  // bytes of data sections written by a rewrite
    std::uint64_t path_steps = 0;    // fields and nodes looked at while resolving field paths
    std::uint64_t option_lists = 0;   // option lists read out of a layout
    std::uint64_t tree_fields = 0;    // schema fields looked at while building a display tree
    std::uint64_t data_nodes = 0;     // nodes (and block elements) the data walk made
};

// The calling thread's counts; a caller resets them with `tag_work() = {}`.
TagWork& tag_work() noexcept;

}  // namespace brundax::tag

#pragma once
// Reading many chunks in the order they lie in their containers.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "brundax/app/catalog.hpp"

namespace brundax::app {

// The positions 0 .. n - 1 ordered by where `chunk_of(k)` (a ChunkRef) lies:
// its container, then its offset in the container's stream. Chunks read in
// this order that share a compression block are read one after another, so
// that an iostore::BlockCache decodes the block once.
template <class ChunkOf>
std::vector<std::size_t> in_stream_order(std::size_t n, ChunkOf chunk_of) {
    std::vector<std::size_t> order(n);
    for (std::size_t k = 0; k < n; ++k) order[k] = k;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const ChunkRef &x = chunk_of(a), &y = chunk_of(b);
        return std::tie(x.container, x.entry.offset) < std::tie(y.container, y.entry.offset);
    });
    return order;
}

// Runs `run(k)` for the positions 0 .. n - 1 in `order` (their stream order)
// and gives the outcomes by position. Once a position's outcome fails, no
// position after it is run: the caller takes the outcomes in position order,
// and the first failure there is the one it reports, as if they had run in
// that order.
template <class T, class Run>
std::vector<std::optional<Expected<T, std::string>>> run_in_order_until_failure(std::size_t n,
                                                                               const std::vector<std::size_t>& order,
                                                                               Run run) {
    std::vector<std::optional<Expected<T, std::string>>> done(n);
    std::size_t first_failure = n;
    for (const std::size_t k : order) {
        if (k > first_failure) continue;
        done[k] = run(k);
        if (!*done[k]) first_failure = k;
    }
    return done;
}

}  // namespace brundax::app

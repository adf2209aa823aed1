#pragma once
// The fields of a fuzz target's compact description of its input: a few bytes
// read as little-endian numbers, one after another, that the target expands
// into what they describe.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace brundax::testkit {

// Little-endian fields read one after another; past the end every field is 0.
struct FuzzFields {
    const std::uint8_t* p;
    std::size_t n, pos = 0;
    std::uint64_t take(unsigned bytes) {
        std::uint64_t v = 0;
        for (unsigned i = 0; i < bytes; ++i, ++pos)
            if (pos < n) v |= std::uint64_t{p[pos]} << (8 * i);
        return v;
    }
    // The bytes after the fields taken so far.
    std::vector<std::uint8_t> rest() const {
        return pos < n ? std::vector<std::uint8_t>(p + pos, p + n) : std::vector<std::uint8_t>{};
    }
};

}  // namespace brundax::testkit

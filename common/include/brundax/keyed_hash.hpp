#pragma once
// Hashes of names and numbers that come from outside (the game's files, a
// project folder, the game's memory), keyed with a secret drawn once per
// process (SipHash). With a fixed hash function crafted input could choose
// names that fall into one bucket of a table and make each lookup walk them
// all.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace brundax {

std::uint64_t keyed_hash(std::string_view bytes);
std::uint64_t keyed_hash(std::uint64_t value);

// The hash of unordered containers keyed by such names and numbers.
struct KeyedHash {
    std::size_t operator()(std::string_view s) const noexcept { return std::size_t(keyed_hash(s)); }
    std::size_t operator()(std::uint64_t v) const noexcept { return std::size_t(keyed_hash(v)); }
};

}  // namespace brundax

#pragma once
// Test scaffolding: JSON texts of a chosen size, made of one item repeated.

#include <cstddef>
#include <string>

namespace brundax::app::testing {

// `head`, then `item` joined by commas up to about `size` bytes, then `tail`.
inline std::string filled(const std::string& head, const std::string& item, const std::string& tail,
                          std::size_t size) {
    std::string s = head;
    s.reserve(size + item.size() + tail.size());
    for (bool first = true; s.size() + item.size() + tail.size() < size; first = false) {
        if (!first) s += ',';
        s += item;
    }
    return s + tail;
}

}  // namespace brundax::app::testing

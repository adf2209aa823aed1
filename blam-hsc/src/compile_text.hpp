#pragma once
// Small text helpers shared by the compiler's two halves.

#include <cstdint>
#include <string>
#include <string_view>

namespace brundax::hsc::detail {

// "`name`" followed by the rest of a message.
inline std::string backticked(std::string_view name, std::string_view after) {
    std::string s = "`";
    s += name;
    s += after;
    return s;
}

// A source line as a datum stores it; lines past 65,535 stay at 65,535.
inline std::uint16_t datum_line(std::uint32_t line) {
    return line > 0xFFFF ? std::uint16_t(0xFFFF) : std::uint16_t(line);
}

}  // namespace brundax::hsc::detail

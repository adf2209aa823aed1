#pragma once
// Shortest round-trip decimal text of a floating-point value, written in
// positional notation (no exponent).

#include <charconv>
#include <cstdlib>
#include <string>

namespace brundax::hsc::detail {

// `value` must be finite.
template <class Float>
std::string positional_shortest(Float value) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    if (ec != std::errc()) return "NaN";
    std::string sci(buf, end);  // "-d.ddde+XX"
    std::string sign;
    if (!sci.empty() && sci[0] == '-') {
        sign = "-";
        sci.erase(0, 1);
    }
    auto e = sci.find('e');
    std::string mantissa = sci.substr(0, e);
    int exponent = std::atoi(sci.c_str() + e + 1);
    std::string digits;
    for (char c : mantissa)
        if (c != '.') digits += c;
    // value = 0.digits x 10^(exponent + 1)
    int point = exponent + 1;
    std::string out;
    if (point <= 0) {
        out = "0." + std::string(std::size_t(-point), '0') + digits;
    } else if (std::size_t(point) >= digits.size()) {
        out = digits + std::string(std::size_t(point) - digits.size(), '0');
    } else {
        out = digits.substr(0, std::size_t(point)) + "." + digits.substr(std::size_t(point));
    }
    return sign + out;
}

}  // namespace brundax::hsc::detail

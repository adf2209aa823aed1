#include "brundax/platform/url_syntax.hpp"

namespace brundax::platform {

namespace {

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

bool authority_in_url_syntax(std::string_view authority) {
    constexpr std::string_view kMarks = "-._~!$&'()*+,;=:[]";
    bool at = false;
    for (std::size_t i = 0; i < authority.size(); ++i) {
        const char c = authority[i];
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            kMarks.find(c) != std::string_view::npos)
            continue;
        if (c == '@' && !at) {
            at = true;
            continue;
        }
        if (c == '%' && i + 2 < authority.size() && hex_digit(authority[i + 1]) && hex_digit(authority[i + 2])) {
            i += 2;
            continue;
        }
        return false;
    }
    return true;
}

}  // namespace brundax::platform

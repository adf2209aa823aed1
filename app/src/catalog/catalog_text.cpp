#include "brundax/app/catalog_text.hpp"

#include <cstring>
#include <ostream>

namespace brundax::app {

void CatalogText::assign_copy(std::string_view text) {
    if (text.empty()) return;
    char* copy = new char[text.size()];
    std::memcpy(copy, text.data(), text.size());
    data_ = copy;
    bits_ = std::uint64_t(text.size()) | kOwned;
}

void CatalogText::release() noexcept {
    if (bits_ & kOwned) delete[] data_;
    data_ = "";
    bits_ = 0;
}

std::string CatalogText::concat(std::string_view a, std::string_view b) {
    std::string out;
    out.reserve(a.size() + b.size());
    out.append(a).append(b);
    return out;
}

std::ostream& operator<<(std::ostream& out, const CatalogText& text) { return out << text.view(); }

}  // namespace brundax::app

/*
 * Packs a string into one 64-bit word: the character address, a length field from bit kSizeShift
 * up, and the kOwned flag. assign_copy builds that word around a heap copy, long_size recovers a
 * length the field cannot express, and release frees the block. All three depend on the same
 * eight-byte size header before long texts.
 */
#include "brundax/app/catalog_text.hpp"

#include <cstring>
#include <new>
#include <ostream>

namespace brundax::app {

// Overwrites bits_ without freeing an earlier block, and leaves it unchanged for empty text, so
// the word must own nothing beforehand.
void CatalogText::assign_copy(std::string_view text) {
    if (text.empty()) return;
    const bool is_long = text.size() >= kLong;
    char* block = new char[text.size() + (is_long ? 8 : 0)];
    char* copy = block;
    if (is_long) {
        const std::uint64_t size = text.size();
        std::memcpy(block, &size, 8);
        copy += 8;
    }
    std::memcpy(copy, text.data(), text.size());
    const auto at = reinterpret_cast<std::uintptr_t>(copy);
    if ((at >> kSizeShift) != 0) {
        delete[] block;
        throw std::bad_alloc();  // an address this layout cannot hold
    }
    bits_ = std::uint64_t(at) | std::uint64_t(is_long ? kLong : text.size()) << kSizeShift | kOwned;
}

std::size_t CatalogText::long_size() const noexcept {
    std::uint64_t size;
    std::memcpy(&size, pointer() - 8, 8);
    return std::size_t(size);
}

void CatalogText::release() noexcept {
    if (bits_ & kOwned) {
        const bool is_long = (std::size_t(bits_ >> kSizeShift) & kLong) == kLong;
        // delete[] needs the address that new returned, which for long texts lies eight bytes
        // before the characters.
        delete[] (pointer() - (is_long ? 8 : 0));
    }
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

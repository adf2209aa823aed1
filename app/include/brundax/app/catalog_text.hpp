#pragma once
// The text of one catalogue record. The catalogue build stores all its texts in
// a few large blocks held by the installation, and its records borrow views of
// them, so that a record costs no allocation of its own. Every other way of
// making one (from a std::string, a view or a literal) copies the text, and so
// does copying a record: a copy owns its text and outlives the installation,
// as a std::string member would.

#include <compare>
#include <cstdint>
#include <utility>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace brundax::app {

class CatalogText {
public:
    CatalogText() noexcept = default;
    CatalogText(std::string_view text) { assign_copy(text); }
    CatalogText(const std::string& text) { assign_copy(text); }
    CatalogText(const char* text) { assign_copy(std::string_view(text)); }
    CatalogText(const CatalogText& other) { assign_copy(other.view()); }
    CatalogText(CatalogText&& other) noexcept : bits_(other.bits_) { other.bits_ = 0; }
    CatalogText& operator=(const CatalogText& other) {
        if (this != &other) {
            CatalogText copy(other);
            swap(copy);
        }
        return *this;
    }
    CatalogText& operator=(CatalogText&& other) noexcept {
        if (this != &other) {
            if (bits_ & kOwned) release();
            bits_ = other.bits_;
            other.bits_ = 0;
        }
        return *this;
    }
    ~CatalogText() {
        if (bits_ & kOwned) release();
    }

    // A view of `text`, which must stay unchanged for as long as this value and
    // every value moved from it live; the catalogue's own store is such a text.
    // A text too long to be held as a view is copied.
    static CatalogText borrowed(std::string_view text) {
        CatalogText t;
        const auto at = reinterpret_cast<std::uintptr_t>(text.data());
        if (text.empty()) return t;
        if (text.size() < kLong && (at >> kSizeShift) == 0)
            t.bits_ = std::uint64_t(at) | std::uint64_t(text.size()) << kSizeShift;
        else
            t.assign_copy(text);
        return t;
    }

    std::string_view view() const noexcept { return {data(), size()}; }
    operator std::string_view() const noexcept { return view(); }
    std::string str() const { return std::string(view()); }

    const char* data() const noexcept {
        const char* p = pointer();
        return p ? p : "";
    }
    std::size_t size() const noexcept {
        const std::size_t size = std::size_t(bits_ >> kSizeShift) & kLong;
        return size == kLong ? long_size() : size;
    }
    bool empty() const noexcept { return size() == 0; }
    const char* begin() const noexcept { return data(); }
    const char* end() const noexcept { return data() + size(); }
    char operator[](std::size_t i) const noexcept { return data()[i]; }

    std::string_view substr(std::size_t pos, std::size_t n = std::string_view::npos) const {
        return view().substr(pos, n);
    }
    std::size_t find(std::string_view s, std::size_t pos = 0) const noexcept { return view().find(s, pos); }
    std::size_t find(char c, std::size_t pos = 0) const noexcept { return view().find(c, pos); }
    std::size_t rfind(std::string_view s, std::size_t pos = std::string_view::npos) const noexcept {
        return view().rfind(s, pos);
    }
    std::size_t rfind(char c, std::size_t pos = std::string_view::npos) const noexcept { return view().rfind(c, pos); }
    bool starts_with(std::string_view s) const noexcept { return view().starts_with(s); }
    bool ends_with(std::string_view s) const noexcept { return view().ends_with(s); }
    int compare(std::string_view s) const noexcept { return view().compare(s); }

    void swap(CatalogText& other) noexcept { std::swap(bits_, other.bits_); }

    friend bool operator==(const CatalogText& a, const CatalogText& b) noexcept { return a.view() == b.view(); }
    friend bool operator==(const CatalogText& a, std::string_view b) noexcept { return a.view() == b; }
    friend bool operator==(const CatalogText& a, const std::string& b) noexcept { return a.view() == b; }
    friend bool operator==(const CatalogText& a, const char* b) noexcept { return a.view() == b; }
    friend std::strong_ordering operator<=>(const CatalogText& a, const CatalogText& b) noexcept {
        return a.view() <=> b.view();
    }
    friend std::strong_ordering operator<=>(const CatalogText& a, std::string_view b) noexcept {
        return a.view() <=> b;
    }
    friend std::strong_ordering operator<=>(const CatalogText& a, const std::string& b) noexcept {
        return a.view() <=> std::string_view(b);
    }
    friend std::strong_ordering operator<=>(const CatalogText& a, const char* b) noexcept {
        return a.view() <=> std::string_view(b);
    }

    friend std::string operator+(const CatalogText& a, std::string_view b) { return concat(a.view(), b); }
    friend std::string operator+(std::string_view a, const CatalogText& b) { return concat(a, b.view()); }
    friend std::string operator+(const CatalogText& a, const CatalogText& b) { return concat(a.view(), b.view()); }
    friend std::string operator+(const CatalogText& a, const char* b) { return concat(a.view(), b); }
    friend std::string operator+(const char* a, const CatalogText& b) { return concat(a, b.view()); }
    friend std::string operator+(const CatalogText& a, const std::string& b) { return concat(a.view(), b); }
    friend std::string operator+(const std::string& a, const CatalogText& b) { return concat(a, b.view()); }
    friend std::string operator+(std::string&& a, const CatalogText& b) { return std::move(a.append(b.view())); }

    friend std::ostream& operator<<(std::ostream& out, const CatalogText& text);

private:
    static std::string concat(std::string_view a, std::string_view b);
    void assign_copy(std::string_view text);
    void release() noexcept;
    std::size_t long_size() const noexcept;
    const char* pointer() const noexcept {
        return reinterpret_cast<const char*>(std::uintptr_t(bits_ & kPointerMask));
    }

    // One word: the text's address in the low 48 bits (where user-space
    // addresses of x86-64 and AArch64 Linux lie), its size in the next 15, and
    // kOwned when the text is this value's own allocation. A size of kLong or
    // more is held in the 8 bytes before an owned text.
    static constexpr unsigned kSizeShift = 48;
    static constexpr std::uint64_t kPointerMask = (std::uint64_t(1) << kSizeShift) - 1;
    static constexpr std::size_t kLong = 0x7FFF;
    static constexpr std::uint64_t kOwned = std::uint64_t(1) << 63;
    static_assert(sizeof(std::uintptr_t) == 8, "CatalogText packs a 64-bit address");

    std::uint64_t bits_ = 0;  // 0: the empty text
};

// The text as a std::string, or nothing.
inline std::optional<std::string> optional_text(const std::optional<CatalogText>& text) {
    if (!text) return std::nullopt;
    return text->str();
}

}  // namespace brundax::app

#include <ue_iostore/reader.hpp>

#include <cstring>

namespace brundax::iostore {

namespace {

template <class T>
T load_le(const std::uint8_t* p) {
    T v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(static_cast<T>(p[i]) << (8 * i));
    return v;
}

void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

constexpr char kReplacement[] = "\xEF\xBF\xBD";

void strip_trailing_nuls(std::string& s) {
    while (!s.empty() && s.back() == '\0') s.pop_back();
}

}  // namespace

Expected<std::uint8_t, ContainerError> ByteReader::u8() {
    if (remaining() < 1) return unexpected(ContainerError::unexpected_end(1, remaining()));
    return data_[pos_++];
}

Expected<std::uint16_t, ContainerError> ByteReader::u16() {
    if (remaining() < 2) return unexpected(ContainerError::unexpected_end(2, remaining()));
    auto v = load_le<std::uint16_t>(data_.data() + pos_);
    pos_ += 2;
    return v;
}

Expected<std::uint32_t, ContainerError> ByteReader::u32() {
    if (remaining() < 4) return unexpected(ContainerError::unexpected_end(4, remaining()));
    auto v = load_le<std::uint32_t>(data_.data() + pos_);
    pos_ += 4;
    return v;
}

Expected<std::int32_t, ContainerError> ByteReader::i32() {
    auto v = u32();
    if (!v) return unexpected(v.error());
    return static_cast<std::int32_t>(*v);
}

Expected<std::uint64_t, ContainerError> ByteReader::u64() {
    if (remaining() < 8) return unexpected(ContainerError::unexpected_end(8, remaining()));
    auto v = load_le<std::uint64_t>(data_.data() + pos_);
    pos_ += 8;
    return v;
}

Expected<std::span<const std::uint8_t>, ContainerError> ByteReader::bytes(std::uint64_t n) {
    if (remaining() < n) return unexpected(ContainerError::unexpected_end(n, remaining()));
    auto s = data_.subspan(pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
    return s;
}

Expected<void, ContainerError> ByteReader::skip(std::uint64_t n) {
    if (remaining() < n) return unexpected(ContainerError::unexpected_end(n, remaining()));
    pos_ += static_cast<std::size_t>(n);
    return {};
}

std::string utf8_lossy(std::span<const std::uint8_t> b) {
    std::string out;
    out.reserve(b.size());
    std::size_t i = 0;
    const std::size_t n = b.size();
    while (i < n) {
        const std::uint8_t c = b[i];
        if (c < 0x80) {
            // Copy a run of ASCII at once.
            std::size_t j = i + 1;
            while (j < n && b[j] < 0x80) ++j;
            out.append(reinterpret_cast<const char*>(b.data() + i), j - i);
            i = j;
            continue;
        }
        // Length of the sequence and the allowed range of its second byte
        // (maximal-subpart replacement: one U+FFFD per broken prefix).
        std::size_t len = 0;
        std::uint8_t lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            out += kReplacement;
            ++i;
            continue;
        }
        std::size_t k = 1;
        bool ok = true;
        for (; k < len; ++k) {
            if (i + k >= n) { ok = false; break; }
            const std::uint8_t d = b[i + k];
            const std::uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
            if (d < l || d > h) { ok = false; break; }
        }
        if (ok) {
            out.append(reinterpret_cast<const char*>(b.data() + i), len);
            i += len;
        } else {
            out += kReplacement;
            i += k;
        }
    }
    return out;
}

Expected<std::string, ContainerError> read_fstring(ByteReader& reader) {
    auto len = reader.i32();
    if (!len) return unexpected(len.error());
    const std::int64_t n = *len;
    if (n == 0) return std::string();
    if (n > 0) {
        auto raw = reader.bytes(static_cast<std::uint64_t>(n));
        if (!raw) return unexpected(raw.error());
        std::string s = utf8_lossy(*raw);
        strip_trailing_nuls(s);
        return s;
    }
    const std::uint64_t units = static_cast<std::uint64_t>(-n);
    auto raw = reader.bytes(units * 2);
    if (!raw) return unexpected(raw.error());
    std::string s;
    s.reserve(static_cast<std::size_t>(units));
    const auto& r = *raw;
    for (std::size_t i = 0; i < units; ++i) {
        std::uint32_t u = r[2 * i] | (static_cast<std::uint32_t>(r[2 * i + 1]) << 8);
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 < units) {
                std::uint32_t v = r[2 * i + 2] | (static_cast<std::uint32_t>(r[2 * i + 3]) << 8);
                if (v >= 0xDC00 && v <= 0xDFFF) {
                    append_utf8(s, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
                    ++i;
                    continue;
                }
            }
            s += kReplacement;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            s += kReplacement;
        } else {
            append_utf8(s, u);
        }
    }
    strip_trailing_nuls(s);
    return s;
}

}  // namespace brundax::iostore

// Tag links: the package names a tag's Unreal package imports, read from its
// name batch and resolved against the catalogue.

#include <algorithm>

#include "blam_tag/value.hpp"
#include "brundax/app/catalog.hpp"
#include "brundax/app/install.hpp"

namespace brundax::app {

namespace {

constexpr std::uint32_t kMaxBatchNames = 4096;
constexpr std::size_t kPackageSummarySize = 52;

std::uint32_t u32_at(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}

void append_code_point(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        out.push_back(char(0xC0 | (cp >> 6)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(char(0xE0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (cp >> 18)));
        out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

// UTF-16LE code units to UTF-8, every unpaired surrogate as U+FFFD.
std::string utf16_lossy(std::span<const std::uint8_t> bytes) {
    std::string out;
    const std::size_t units = bytes.size() / 2;
    auto unit = [&](std::size_t i) { return std::uint32_t(bytes[2 * i]) | std::uint32_t(bytes[2 * i + 1]) << 8; };
    for (std::size_t i = 0; i < units; ++i) {
        const std::uint32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
            append_code_point(out, 0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            append_code_point(out, 0xFFFD);
        } else {
            append_code_point(out, u);
        }
    }
    return out;
}

std::string_view last_component(std::string_view name) {
    const std::size_t slash = name.rfind('/');
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

}  // namespace

std::optional<std::vector<std::string>> read_name_batch(std::span<const std::uint8_t> b, std::uint64_t offset) {
    // Every bound is tested as "what remains after the position", so no sum can wrap.
    const std::uint64_t size = b.size();
    if (offset > size || size - offset < 4) return std::nullopt;
    const std::uint32_t count = u32_at(b, std::size_t(offset));
    if (count == 0) return std::vector<std::string>{};
    if (count > kMaxBatchNames) return std::nullopt;
    const std::uint64_t hashes = 16 + 8 * std::uint64_t(count);
    if (size - offset < hashes) return std::nullopt;
    std::uint64_t p = offset + hashes;
    struct Header {
        bool wide;
        std::uint32_t length;
    };
    std::vector<Header> headers;
    headers.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        if (size - p < 2) return std::nullopt;
        headers.push_back(Header{(b[p] & 0x80) != 0, std::uint32_t(b[p] & 0x7F) << 8 | b[p + 1]});
        p += 2;
    }
    std::vector<std::string> names;
    names.reserve(count);
    for (const Header& h : headers) {
        const std::uint64_t bytes = h.wide ? 2 * std::uint64_t(h.length) : h.length;
        if (size - p < bytes) return std::nullopt;
        const auto part = b.subspan(std::size_t(p), std::size_t(bytes));
        names.push_back(h.wide ? utf16_lossy(part) : tag::utf8_lossy(part));
        p += bytes;
    }
    return names;
}

namespace {

// The bytes from the start of a chunk that the name batch at `offset` needs, as
// far as its first `b` bytes tell: once they hold the batch's headers, the end
// of its last name; before, the end of what tells more. Nothing when the batch
// is malformed.
std::optional<std::uint64_t> name_batch_needs(std::span<const std::uint8_t> b, std::uint64_t offset) {
    const std::uint64_t size = b.size();
    if (offset > size || size - offset < 4) return offset + 4;
    const std::uint32_t count = u32_at(b, std::size_t(offset));
    if (count == 0) return offset + 4;
    if (count > kMaxBatchNames) return std::nullopt;
    std::uint64_t end = offset + 16 + 10 * std::uint64_t(count);
    if (size < end) return end;
    for (std::uint64_t h = offset + 16 + 8 * std::uint64_t(count); h < offset + 16 + 10 * std::uint64_t(count); h += 2) {
        const std::uint64_t length = std::uint64_t(b[h] & 0x7F) << 8 | b[h + 1];
        end += (b[h] & 0x80) ? 2 * length : length;
    }
    return end;
}

}  // namespace

Expected<std::optional<std::vector<std::string>>, std::string> read_chunk_name_batch(ByteList bytes,
                                                                                     std::uint64_t length,
                                                                                     std::uint64_t offset,
                                                                                     const ChunkPrefixRead& read) {
    // The count, then the headers, then the names tell how far the batch runs.
    for (;;) {
        const std::optional<std::uint64_t> needs = name_batch_needs(bytes, offset);
        if (!needs || *needs > length) return std::optional<std::vector<std::string>>();
        if (*needs <= bytes.size()) return read_name_batch(bytes, offset);
        auto more = read(*needs);
        if (!more) return unexpected(std::move(more.error()));
        if (more->size() < *needs) return std::optional<std::vector<std::string>>();
        bytes = std::move(*more);
    }
}

Expected<std::vector<TagLink>, std::string> tag_link_rows(const Install& install, std::uint64_t index) {
    // Only the start of the package is read: the summary, and the name batch
    // when it lies further on. Each read past the first goes on from where the
    // one before stopped in the blocks the cache keeps.
    iostore::BlockCache cache;
    auto package = tag_package_bytes(install, index, kFirstPackageRead, &cache);
    if (!package) return unexpected(std::move(package.error()));
    const ByteList& bytes = *package;
    std::vector<TagLink> rows;
    if (bytes.size() < kPackageSummarySize) return rows;
    const auto batch_at = std::int32_t(u32_at(bytes, 48));
    if (batch_at <= 0 || std::uint32_t(batch_at) >= u32_at(bytes, 4)) return rows;
    // The batch is read on past the first read only as far as the stored bytes
    // of the blocks that hold the rest pay for: a batch that claims more (names
    // of one byte repeated, an Oodle fill) reads as none. A read past the
    // package cap is refused by the read itself, in its words.
    const ChunkRef& chunk = *install.tags[index].package;
    const std::uint64_t first_size = bytes.size();
    const auto read_on = [&](std::uint64_t limit) -> Expected<ByteList, std::string> {
        if (limit > first_size && std::min(limit, chunk.entry.length) <= kMaxPackageBytes &&
            batch_outruns_stored_bytes(limit - first_size, chunk_stored_bytes(install, chunk, first_size, limit)))
            return ByteList();
        return tag_package_bytes(install, index, limit, &cache);
    };
    auto names = read_chunk_name_batch(std::move(*package), chunk.entry.length, std::uint32_t(batch_at), read_on);
    if (!names) return unexpected(std::move(names.error()));
    if (!*names) return rows;

    rows.reserve((*names)->size());
    for (std::string& name : **names) {
        const std::string_view last = last_component(name);
        TagLink link;
        if (auto t = find_tag_by_package(install, name)) {
            const std::size_t dash = last.rfind('-');
            const std::string_view stem = dash == std::string_view::npos ? last : last.substr(0, dash);
            const std::string_view group = dash == std::string_view::npos ? std::string_view() : last.substr(dash + 1);
            link = TagLink{{}, "tag", *t, std::string(stem) + " (" + std::string(group) + ")"};
        } else if (auto x = find_texture_by_package(install, name)) {
            link = TagLink{{}, "texture", *x, std::string(last)};
        } else {
            link = TagLink{{}, "asset", std::nullopt, std::string(last)};
        }
        link.package = std::move(name);
        rows.push_back(std::move(link));
    }
    std::stable_sort(rows.begin(), rows.end(), [](const TagLink& a, const TagLink& b) {
        if (a.index.has_value() != b.index.has_value()) return a.index.has_value();
        return a.label < b.label;
    });
    return rows;
}

}  // namespace brundax::app

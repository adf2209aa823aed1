// Reading the catalogue: chunk and entry bytes by index, tags and textures by
// name, the filtered row lists and the group summary.

#include <algorithm>
#include <map>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "blam_tag/tag.hpp"
#include "brundax/app/catalog.hpp"
#include "brundax/app/install.hpp"
#include "brundax/app/text.hpp"
#include "catalog/text_ops.hpp"
#include "ue_iostore/error.hpp"

namespace brundax::app {

namespace {

Expected<ByteList, std::string> read_chunk(const Install& install, const ChunkRef& ref, std::string_view what,
                                           std::optional<std::uint64_t> limit) {
    auto bytes =
        iostore::read_container_chunk(install.containers[ref.container], ref.entry, limit, install.oodle_paths);
    if (!bytes) return unexpected(std::string(what) + ": " + iostore::format_container_error(bytes.error()));
    return std::move(*bytes);
}

TagEntry tag_entry(const Install& install, std::size_t i) {
    const CatalogTag& t = install.tags[i];
    return TagEntry{i, t.group.str(), t.file.str(), t.path.str(), t.data.entry.length};
}

DirNode file_node(const CatalogFile& f) {
    const std::size_t slash = f.path.rfind('/');
    std::string name(slash == std::string::npos ? f.path.view() : f.path.substr(slash + 1));
    return DirNode{std::move(name), f.path.str(), f.kind.str(), f.index, f.size, std::nullopt};
}

}  // namespace

// ---- search texts ----

namespace {

// Whether `text` begins with `needle` (normalised), ASCII letters of the text lower-cased.
bool starts_folded(const char* text, std::string_view needle) {
    for (std::size_t k = 0; k < needle.size(); ++k)
        if (ascii_lower(text[k]) != needle[k]) return false;
    return true;
}

}  // namespace

std::size_t find_folded(std::string_view text, std::string_view needle) {
    const std::size_t n = needle.size();
    if (n == 0) return 0;
    if (n > text.size()) return std::string_view::npos;
    const std::size_t last = text.size() - n;  // the last position a match can start at
    std::size_t i = 0;
#if defined(__SSE2__)
    // Candidates are the positions whose first and last bytes match the
    // needle's (a letter of the needle matches either case); each is then
    // compared in full.
    auto lane = [](char c) {
        const bool letter = c >= 'a' && c <= 'z';
        return std::pair{_mm_set1_epi8(letter ? char(0x20) : char(0)), _mm_set1_epi8(c)};
    };
    const auto [first_or, first_is] = lane(needle.front());
    const auto [last_or, last_is] = lane(needle.back());
    const char* p = text.data();
    for (; i + 16 <= last + 1; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + n - 1));
        const __m128i hit = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(a, first_or), first_is),
                                          _mm_cmpeq_epi8(_mm_or_si128(b, last_or), last_is));
        for (unsigned mask = unsigned(_mm_movemask_epi8(hit)); mask != 0; mask &= mask - 1) {
            const std::size_t at = i + std::size_t(__builtin_ctz(mask));
            if (starts_folded(p + at, needle)) return at;
        }
    }
#endif
    for (; i <= last; ++i)
        if (starts_folded(text.data() + i, needle)) return i;
    return std::string_view::npos;
}

std::size_t SearchText::next_match(std::size_t row, std::string_view needle) const {
    const std::size_t rows = size();
    if (row >= rows) return rows;
    if (needle.empty()) return row;
    if (needle.find('\0') != std::string_view::npos) {
        // A NUL in the query could match across the separators: test row by row.
        for (; row < rows; ++row) {
            const std::string_view t = text.substr(starts[row], starts[row + 1] - starts[row] - 1);
            if (find_folded(t, needle) != std::string_view::npos) return row;
        }
        return rows;
    }
    const std::size_t hit = find_folded(text.substr(starts[row]), needle);
    if (hit == std::string_view::npos) return rows;
    const std::size_t at = starts[row] + hit;
    // The row whose text holds `at`: the last start not after it.
    return std::size_t(std::upper_bound(starts.begin(), starts.end(), at) - starts.begin()) - 1;
}

// ---- lookups by index ----

Expected<ByteList, std::string> tag_chunk_bytes(const Install& install, const CatalogTag& tag, bool header_only) {
    return read_chunk(install, tag.data, tag.file,
                      header_only ? std::optional<std::uint64_t>(tag::kTagHeaderSize) : std::nullopt);
}

Expected<ByteList, std::string> tag_chunk_prefix(const Install& install, const CatalogTag& tag, std::uint64_t limit) {
    return read_chunk(install, tag.data, tag.file, limit);
}

Expected<ByteList, std::string> tag_package_bytes(const Install& install, std::uint64_t index) {
    if (index >= install.tags.size()) return unexpected(std::string("tag index out of range"));
    const CatalogTag& t = install.tags[index];
    if (!t.package) return unexpected(std::string("tag has no package header"));
    return read_chunk(install, *t.package, t.path, std::nullopt);
}

Expected<ByteList, std::string> texture_package_bytes(const Install& install, std::uint64_t index) {
    if (index >= install.textures.size()) return unexpected(std::string("texture index out of range"));
    const CatalogTexture& t = install.textures[index];
    return read_chunk(install, t.package, t.path, std::nullopt);
}

Expected<ByteList, std::string> texture_bulk_bytes(const Install& install, std::uint64_t index) {
    if (index >= install.textures.size()) return unexpected(std::string("texture index out of range"));
    const CatalogTexture& t = install.textures[index];
    if (!t.bulk) return unexpected(std::string("texture has no bulk payload (inline mips)"));
    return read_chunk(install, *t.bulk, t.path, std::nullopt);
}

Expected<ByteList, std::string> sound_file_bytes(const Install& install, std::uint64_t index,
                                                 std::optional<std::uint64_t> limit) {
    if (index >= install.sounds.size()) return unexpected(std::string("sound index out of range"));
    const CatalogSound& s = install.sounds[index];
    if (s.pak >= install.pak_files.size()) return unexpected(std::string("sound archive is not loaded"));
    auto bytes = iostore::read_pak_entry(install.pak_files[s.pak], s.entry, limit, install.oodle_paths);
    if (!bytes) return unexpected(s.path + ": " + iostore::format_container_error(bytes.error()));
    return std::move(*bytes);
}

// ---- lookups by name ----

std::optional<std::uint64_t> find_tag(const Install& install, std::string_view group, std::string_view path) {
    const auto& tags = install.tags;
    if (tags.empty()) return std::nullopt;
    auto greater = [&](const CatalogTag& t) {
        if (int g = std::string_view(t.group).compare(group); g != 0) return g > 0;
        return std::string_view(t.path).compare(path) > 0;
    };
    std::size_t base = 0, size = tags.size();
    while (size > 1) {
        const std::size_t half = size / 2, mid = base + half;
        if (!greater(tags[mid])) base = mid;
        size -= half;
    }
    if (tags[base].group == group && tags[base].path == path) return base;
    return std::nullopt;
}

std::optional<std::uint64_t> find_tag_by_package(const Install& install, std::string_view name) {
    constexpr std::string_view kPrefix = "/Game/Tags/";
    if (!name.starts_with(kPrefix)) return std::nullopt;
    const std::string_view rest = name.substr(kPrefix.size());
    const std::size_t dash = rest.rfind('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const std::string_view stem = rest.substr(0, dash), group = rest.substr(dash + 1);
    for (std::size_t i = 0; i < install.tags.size(); ++i) {
        const CatalogTag& t = install.tags[i];
        if (t.group == group && equal_ignoring_case(t.path, stem)) return i;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> find_texture_by_package(const Install& install, std::string_view name) {
    constexpr std::string_view kPrefix = "/Game/";
    if (!name.starts_with(kPrefix)) return std::nullopt;
    const std::string_view rest = name.substr(kPrefix.size());
    for (std::size_t i = 0; i < install.textures.size(); ++i)
        if (equal_ignoring_case(install.textures[i].path, rest)) return i;
    return std::nullopt;
}

// ---- row lists ----

std::string normalise_query(std::string_view query) {
    std::string q(trim_unicode(query));
    for (char& c : q) c = ascii_lower(c);
    return q;
}

bool contains_folded(std::string_view text, std::string_view needle) {
    return find_folded(text, needle) != std::string_view::npos;
}

std::vector<TagEntry> list_group_rows(const Install& install, std::string_view group, std::size_t limit) {
    // Tags are ordered by group first: the group's tags are one run.
    const auto& tags = install.tags;
    auto first = std::lower_bound(tags.begin(), tags.end(), group, [](const CatalogTag& t, std::string_view g) {
        return std::string_view(t.group) < g;
    });
    std::vector<TagEntry> out;
    for (auto it = first; it != tags.end() && it->group == group && out.size() < limit; ++it)
        out.push_back(tag_entry(install, std::size_t(it - tags.begin())));
    return out;
}

std::vector<TagEntry> search_tag_rows(const Install& install, std::string_view query, std::size_t limit) {
    const std::string q = normalise_query(query);
    std::vector<TagEntry> out;
    if (q.empty()) return out;
    const auto& tags = install.tags;
    // Tags are ordered by group: the rows whose group (as stored) holds the
    // query form whole runs, found as the walk reaches them.
    std::size_t run_begin = 0, run_end = 0;  // the current group's run
    bool run_matches = false;
    auto next_group_match = [&](std::size_t row) {
        while (row < tags.size()) {
            if (row >= run_end) {
                run_begin = row;
                run_end = std::size_t(
                    std::upper_bound(tags.begin() + std::ptrdiff_t(row), tags.end(), tags[row].group,
                                     [](const CatalogText& g, const CatalogTag& t) { return g < t.group; }) -
                    tags.begin());
                run_matches = contains(tags[row].group, q);
            }
            if (run_matches) return std::max(row, run_begin);
            row = run_end;
        }
        return tags.size();
    };
    std::size_t row = 0;
    std::size_t path_match = install.tag_search.next_match(0, q);
    std::size_t group_match = next_group_match(0);
    while (out.size() < limit) {
        if (path_match < row) path_match = install.tag_search.next_match(row, q);
        if (group_match < row) group_match = next_group_match(row);
        const std::size_t next = std::min(path_match, group_match);
        if (next >= tags.size()) break;
        out.push_back(tag_entry(install, next));
        row = next + 1;
    }
    return out;
}

std::vector<DirNode> search_file_rows(const Install& install, std::string_view query, std::size_t limit) {
    const std::string q = normalise_query(query);
    std::vector<DirNode> out;
    if (q.empty()) return out;
    for (std::size_t row = install.file_search.next_match(0, q); row < install.files.size() && out.size() < limit;
         row = install.file_search.next_match(row + 1, q))
        out.push_back(file_node(install.files[row]));
    return out;
}

std::vector<std::pair<std::uint64_t, const CatalogSound*>> sound_rows(const Install& install, std::string_view query,
                                                                      std::size_t limit) {
    const std::string q = normalise_query(query);
    std::vector<std::pair<std::uint64_t, const CatalogSound*>> out;
    for (std::size_t i = 0; i < install.sounds.size() && out.size() < limit; ++i)
        if (contains_folded(install.sounds[i].path, q)) out.emplace_back(i, &install.sounds[i]);
    return out;
}

std::vector<std::pair<std::uint64_t, const CatalogTexture*>> texture_rows(const Install& install,
                                                                          std::string_view query, std::size_t limit) {
    const std::string q = normalise_query(query);
    std::vector<std::pair<std::uint64_t, const CatalogTexture*>> out;
    for (std::size_t i = 0; i < install.textures.size() && out.size() < limit; ++i)
        if (contains_folded(install.textures[i].path, q)) out.emplace_back(i, &install.textures[i]);
    return out;
}

std::string four_cc_text(std::span<const std::uint8_t, 4> bytes) {
    std::string out(4, '.');
    for (std::size_t i = 0; i < 4; ++i)
        if (bytes[i] >= 0x20 && bytes[i] <= 0x7E) out[i] = char(bytes[i]);
    return out;
}

std::vector<GroupEntry> group_summary(const Install& install) {
    std::vector<GroupEntry> out;
    const auto& tags = install.tags;
    // Tags are ordered by group (byte-wise): each group is one run, the runs in group order.
    for (std::size_t i = 0; i < tags.size();) {
        std::size_t j = i + 1;
        while (j < tags.size() && tags[j].group == tags[i].group) ++j;
        std::string four_cc;
        if (auto header = tag_chunk_bytes(install, tags[i], true)) {
            if (auto h = tag::read_tag_header(*header)) four_cc = four_cc_text(h->group);
        }
        out.push_back(GroupEntry{tags[i].group.str(), std::move(four_cc), j - i});
        i = j;
    }
    return out;
}

}  // namespace brundax::app

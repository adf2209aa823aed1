// Reading the catalogue: chunk and entry bytes by index, tags and textures by
// name, the filtered row lists and the group summary.

#include <algorithm>
#include <map>
#include <utility>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "blam_tag/tag.hpp"
#include "brundax/app/catalog.hpp"
#include "brundax/app/install.hpp"
#include "brundax/app/text.hpp"
#include "brundax/keyed_hash.hpp"
#include "catalog/stream_order.hpp"
#include "catalog/text_ops.hpp"
#include "catalog/work.hpp"
#include "ue_iostore/error.hpp"

namespace brundax::app {

namespace {

// The refusal of a whole read of `size` bytes of a kind whose reads stop at `most`.
std::optional<std::string> over_limit(std::string_view what, std::string_view kind, std::uint64_t size,
                                      std::uint64_t most) {
    if (size <= most) return std::nullopt;
    return std::string(what) + ": " + std::string(kind) + " of " + std::to_string(size) +
           " bytes is more than the " + std::to_string(most) + " bytes the editor reads";
}

// The kind of chunk a read takes and the most of it the editor reads.
struct ReadCap {
    std::string_view kind;
    std::uint64_t most;
};
constexpr ReadCap kTagCap{"tag", kMaxTagBytes};
constexpr ReadCap kPackageCap{"package", kMaxPackageBytes};

// Every read, whole or the first `limit` bytes, is held to its kind's cap: one
// that would take more is refused before anything is read.
Expected<ByteList, std::string> read_chunk(const Install& install, const ChunkRef& ref, std::string_view what,
                                           ReadCap cap, std::optional<std::uint64_t> limit,
                                           iostore::BlockCache* cache = nullptr) {
    const std::uint64_t n = limit ? std::min<std::uint64_t>(*limit, ref.entry.length) : ref.entry.length;
    if (n > cap.most) return unexpected(*over_limit(what, cap.kind, ref.entry.length, cap.most));
    auto bytes = iostore::read_container_chunk(install.containers[ref.container], ref.entry, limit,
                                               install.oodle_paths, cache);
    if (!bytes) return unexpected(std::string(what) + ": " + iostore::format_container_error(bytes.error()));
    add_catalog_work(CatalogWork{0, 1, bytes->size()});
    return std::move(*bytes);
}

// Whether the first `head` bytes of the chunk take a compression block of their
// own: then a look at them costs less than reading the whole chunk.
bool head_costs_less(const Install& install, const ChunkRef& ref, std::uint64_t head) {
    const std::uint64_t block = install.containers[ref.container].block_size;
    return block != 0 && ref.entry.length > head && ref.entry.offset % block + ref.entry.length > block;
}

constexpr std::uint64_t kZenSummaryHead = 64;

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

#if defined(__SSE2__)
// The bit that a letter of the needle lets either case of the text's byte
// match with (ORed into the text's byte), or 0.
inline char fold_bit(char c) { return c >= 'a' && c <= 'z' ? char(0x20) : char(0); }

// The first candidate of `mask` (bit k: position i + k) that matches in full, or npos.
inline std::size_t check_candidates(const char* p, std::size_t i, std::uint64_t mask, std::string_view needle) {
    for (; mask != 0; mask &= mask - 1) {
        const std::size_t at = i + std::size_t(__builtin_ctzll(mask));
        if (starts_folded(p + at, needle)) return at;
    }
    return std::string_view::npos;
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
// The candidates among the 32 positions from `q`, one bit each: where the
// byte is the needle's first and the byte n - 1 further on its last.
struct WideLanes {
    __m256i first_or, first_is, last_or, last_is;
};
__attribute__((target("avx2"))) inline std::uint64_t wide_candidates(const char* q, std::size_t n,
                                                                     const WideLanes& l) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + n - 1));
    const __m256i hit = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(a, l.first_or), l.first_is),
                                         _mm256_cmpeq_epi8(_mm256_or_si256(b, l.last_or), l.last_is));
    return std::uint64_t(std::uint32_t(_mm256_movemask_epi8(hit)));
}

// The wide form of the candidate scan in find_folded, 64 positions at a time,
// for processors that have AVX2. Scans the positions from `i` while 32 of
// them remain at or before `last`; gives the first match or npos, and leaves
// `i` at the first position not scanned.
__attribute__((target("avx2"))) std::size_t find_folded_wide(std::string_view text, std::string_view needle,
                                                             std::size_t last, std::size_t& i) {
    const std::size_t n = needle.size();
    const WideLanes lanes{_mm256_set1_epi8(fold_bit(needle.front())), _mm256_set1_epi8(needle.front()),
                          _mm256_set1_epi8(fold_bit(needle.back())), _mm256_set1_epi8(needle.back())};
    const char* p = text.data();
    for (; i + 64 <= last + 1; i += 64) {
        const std::uint64_t mask = wide_candidates(p + i, n, lanes) | wide_candidates(p + i + 32, n, lanes) << 32;
        if (mask == 0) continue;
        if (const std::size_t at = check_candidates(p, i, mask, needle); at != std::string_view::npos) return at;
    }
    for (; i + 32 <= last + 1; i += 32)
        if (const std::size_t at = check_candidates(p, i, wide_candidates(p + i, n, lanes), needle);
            at != std::string_view::npos)
            return at;
    return std::string_view::npos;
}

const bool kHasAvx2 = __builtin_cpu_supports("avx2");
#endif

}  // namespace

std::size_t find_folded(std::string_view text, std::string_view needle) {
    const std::size_t n = needle.size();
    if (n == 0) return 0;
    if (n > text.size()) return std::string_view::npos;
    const std::size_t last = text.size() - n;  // the last position a match can start at
    std::size_t i = 0;
#if defined(__x86_64__) && defined(__GNUC__)
    if (kHasAvx2 && last >= 32) {
        const std::size_t at = find_folded_wide(text, needle, last, i);
        if (at != std::string_view::npos) return at;
    }
#endif
#if defined(__SSE2__)
    // Candidates are the positions whose first and last bytes match the
    // needle's (a letter of the needle matches either case); each is then
    // compared in full.
    auto lane = [](char c) { return std::pair{_mm_set1_epi8(fold_bit(c)), _mm_set1_epi8(c)}; };
    const auto [first_or, first_is] = lane(needle.front());
    const auto [last_or, last_is] = lane(needle.back());
    const char* p = text.data();
    for (; i + 16 <= last + 1; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + n - 1));
        const __m128i hit = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(a, first_or), first_is),
                                          _mm_cmpeq_epi8(_mm_or_si128(b, last_or), last_is));
        if (const std::size_t at = check_candidates(p, i, unsigned(_mm_movemask_epi8(hit)), needle);
            at != std::string_view::npos)
            return at;
    }
#endif
    for (; i <= last; ++i)
        if (starts_folded(text.data() + i, needle)) return i;
    return std::string_view::npos;
}

std::size_t SearchText::next_match(std::size_t row, std::string_view needle, std::size_t end_row) const {
    const std::size_t rows = std::min(end_row, size());
    if (row >= rows) return end_row;
    if (needle.empty()) return row;
    const std::size_t text_end = end(rows - 1);
    std::size_t from = starts[row];
    for (;;) {
        const std::size_t hit = find_folded(text.substr(from, text_end - from), needle);
        if (hit == std::string_view::npos) return end_row;
        const std::size_t at = from + hit;
        // The row whose text holds `at`, if any: the last start not after it.
        row = std::size_t(std::upper_bound(starts.begin() + std::ptrdiff_t(row), starts.begin() + std::ptrdiff_t(rows),
                                           at) - starts.begin()) - 1;
        if (at + needle.size() <= end(row)) return row;
        // The match runs past the row's end (into the text between rows, or
        // across a NUL of the needle): a match of a later row begins in it.
        if (++row == rows) return end_row;
        from = starts[row];
    }
}

// ---- lookups by index ----

Expected<ByteList, std::string> tag_chunk_bytes(const Install& install, const CatalogTag& tag, bool header_only,
                                                iostore::BlockCache* cache) {
    if (header_only) return read_chunk(install, tag.data, tag.file, kTagCap, tag::kTagHeaderSize, cache);
    return read_chunk(install, tag.data, tag.file, kTagCap, std::nullopt, cache);
}

std::uint64_t chunk_stored_bytes(const Install& install, const ChunkRef& chunk, std::uint64_t from, std::uint64_t to) {
    if (chunk.container >= install.containers.size()) return 0;
    return iostore::chunk_stored_bytes(install.containers[chunk.container], chunk.entry, from, to);
}

std::vector<std::size_t> tags_in_stream_order(const Install& install, std::span<const std::uint64_t> tags) {
    return in_stream_order(tags.size(),
                           [&](std::size_t k) -> const ChunkRef& { return install.tags[tags[k]].data; });
}

Expected<void, std::string> check_tag_header(const Install& install, const CatalogTag& tag) {
    if (auto refusal = over_limit(tag.file, "tag", tag.data.entry.length, kMaxTagBytes))
        return unexpected(std::move(*refusal));
    if (!head_costs_less(install, tag.data, tag::kTagHeaderSize)) return {};
    auto head = read_chunk(install, tag.data, tag.file, kTagCap, tag::kTagHeaderSize);
    if (!head) return unexpected(std::move(head.error()));
    if (head->size() < tag::kTagHeaderSize) return {};  // the blocks come up short: the whole read tells
    if (auto header = tag::read_tag_header(*head, tag.data.entry.length); !header)
        return unexpected(tag.file + ": " + tag::format_tag_error(header.error()));
    return {};
}

Expected<ByteList, std::string> tag_chunk_prefix(const Install& install, const CatalogTag& tag, std::uint64_t limit) {
    return read_chunk(install, tag.data, tag.file, kTagCap, limit);
}

Expected<ByteList, std::string> tag_package_bytes(const Install& install, std::uint64_t index,
                                                  std::optional<std::uint64_t> limit, iostore::BlockCache* cache) {
    if (index >= install.tags.size()) return unexpected(std::string("tag index out of range"));
    const CatalogTag& t = install.tags[index];
    if (!t.package) return unexpected(std::string("tag has no package header"));
    return read_chunk(install, *t.package, t.path, kPackageCap, limit, cache);
}

Expected<ByteList, std::string> texture_package_bytes(const Install& install, std::uint64_t index,
                                                      iostore::BlockCache* shared) {
    if (index >= install.textures.size()) return unexpected(std::string("texture index out of range"));
    const CatalogTexture& t = install.textures[index];
    if (auto refusal = over_limit(t.path, "package", t.package.entry.length, kMaxPackageBytes))
        return unexpected(std::move(*refusal));
    // A zen package's summary starts with its header size, which must be above 0
    // and below the package's length. When the first bytes already fail that, the
    // rest is not read: the caller's own look at them fails the same way. The
    // block the look decodes is kept for the whole read.
    iostore::BlockCache own;
    iostore::BlockCache* cache = shared ? shared : &own;
    if (head_costs_less(install, t.package, kZenSummaryHead)) {
        auto head = read_chunk(install, t.package, t.path, kPackageCap, kZenSummaryHead, cache);
        if (!head) return unexpected(std::move(head.error()));
        if (head->size() == kZenSummaryHead) {
            const std::uint32_t header_size = std::uint32_t((*head)[4]) | std::uint32_t((*head)[5]) << 8 |
                                              std::uint32_t((*head)[6]) << 16 | std::uint32_t((*head)[7]) << 24;
            if (header_size == 0 || header_size >= t.package.entry.length) return head;
        }
    }
    return read_chunk(install, t.package, t.path, kPackageCap, std::nullopt, cache);
}

Expected<ByteList, std::string> texture_bulk_bytes(const Install& install, std::uint64_t index,
                                                   iostore::BlockCache* cache) {
    if (index >= install.textures.size()) return unexpected(std::string("texture index out of range"));
    const CatalogTexture& t = install.textures[index];
    if (!t.bulk) return unexpected(std::string("texture has no bulk payload (inline mips)"));
    return read_chunk(install, *t.bulk, t.path, ReadCap{"texture bulk data", kMaxTextureBulkBytes}, std::nullopt,
                      cache);
}

Expected<ByteList, std::string> audio_package_prefix(const Install& install, const AudioPackage& package,
                                                     std::uint64_t limit, iostore::BlockCache* cache) {
    return read_chunk(install, package.chunk, package.path, kPackageCap, limit, cache);
}

Expected<ByteList, std::string> sound_file_bytes(const Install& install, std::uint64_t index,
                                                 std::optional<std::uint64_t> limit) {
    if (index >= install.sounds.size()) return unexpected(std::string("sound index out of range"));
    const CatalogSound& s = install.sounds[index];
    if (s.pak >= install.pak_files.size()) return unexpected(std::string("sound archive is not loaded"));
    if (!limit || *limit > kMaxSoundBytes)
        if (auto refusal = over_limit(s.path, "sound", s.entry.uncompressed_size, kMaxSoundBytes))
            return unexpected(std::move(*refusal));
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

// The tags by (group, path) and the textures by path, paths compared with
// ASCII letters lower-cased: open-addressing tables of the first record in
// catalogue order for each key, under the keyed hash (the names come from the
// game's files), so that a lookup compares about one record however many
// there are.
struct PackageNameIndex {
    struct Slot {
        std::uint64_t hash = 0;
        std::uint32_t record = 0;  // index + 1; 0: free
    };
    std::vector<Slot> tags, textures;
};

namespace {

// The hash of a key: the group's bytes, a NUL, then the path's lower-cased.
std::uint64_t name_hash(std::string_view group, std::string_view path, std::string& scratch) {
    scratch.assign(group);
    scratch.push_back('\0');
    for (char c : path) scratch.push_back(ascii_lower(c));
    return keyed_hash(scratch);
}

std::vector<PackageNameIndex::Slot> empty_table(std::size_t records) {
    std::size_t size = 16;
    while (size < 2 * records) size *= 2;
    return std::vector<PackageNameIndex::Slot>(size);
}

// The slot of `table` that holds the record whose key is the one looked for
// (`same(record)` tells), found from `hash`; else the free slot where it would go.
template <class Same>
std::size_t slot_for(const std::vector<PackageNameIndex::Slot>& table, std::uint64_t hash, const Same& same,
                     std::uint64_t& compares) {
    const std::size_t mask = table.size() - 1;
    std::size_t at = hash & mask;
    for (; table[at].record != 0; at = (at + 1) & mask) {
        if (table[at].hash != hash) continue;
        ++compares;
        if (same(table[at].record - 1)) break;
    }
    return at;
}

// The record of `table` whose key is the one looked for.
template <class Same>
std::optional<std::uint64_t> find_in(const std::vector<PackageNameIndex::Slot>& table, std::uint64_t hash,
                                     const Same& same, std::uint64_t& compares) {
    const PackageNameIndex::Slot& slot = table[slot_for(table, hash, same, compares)];
    if (slot.record == 0) return std::nullopt;
    return slot.record - 1;
}

// Adds `record` under `hash` unless a record of the same key is there already.
template <class Same>
void add_first(std::vector<PackageNameIndex::Slot>& table, std::uint64_t hash, std::uint32_t record,
               const Same& same, std::uint64_t& compares) {
    PackageNameIndex::Slot& slot = table[slot_for(table, hash, same, compares)];
    if (slot.record == 0) slot = PackageNameIndex::Slot{hash, record + 1};
}

const PackageNameIndex& package_names(const Install& install) {
    PackageNameSlot& slot = *install.package_names;
    std::call_once(slot.once, [&] {
        auto index = std::make_shared<PackageNameIndex>();
        std::uint64_t compares = 0;
        std::string scratch;
        const auto& tags = install.tags;
        const auto& textures = install.textures;
        index->tags = empty_table(tags.size());
        for (std::uint32_t i = 0; i < tags.size(); ++i)
            add_first(index->tags, name_hash(tags[i].group, tags[i].path, scratch), i,
                      [&](std::uint32_t j) {
                          return tags[j].group == tags[i].group && equal_ignoring_case(tags[j].path, tags[i].path);
                      },
                      compares);
        index->textures = empty_table(textures.size());
        for (std::uint32_t i = 0; i < textures.size(); ++i)
            add_first(index->textures, name_hash({}, textures[i].path, scratch), i,
                      [&](std::uint32_t j) { return equal_ignoring_case(textures[j].path, textures[i].path); },
                      compares);
        add_catalog_work(CatalogWork{compares, 0, 0});
        slot.index = std::move(index);
    });
    return *slot.index;
}

}  // namespace

std::optional<std::uint64_t> find_tag_by_package(const Install& install, std::string_view name) {
    constexpr std::string_view kPrefix = "/Game/Tags/";
    if (!name.starts_with(kPrefix)) return std::nullopt;
    const std::string_view rest = name.substr(kPrefix.size());
    const std::size_t dash = rest.rfind('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const std::string_view stem = rest.substr(0, dash), group = rest.substr(dash + 1);
    std::string scratch;
    std::uint64_t compares = 0;
    const auto& tags = install.tags;
    auto found = find_in(
        package_names(install).tags, name_hash(group, stem, scratch),
        [&](std::uint32_t i) { return tags[i].group == group && equal_ignoring_case(tags[i].path, stem); }, compares);
    add_catalog_work(CatalogWork{compares, 0, 0});
    return found;
}

std::optional<std::uint64_t> find_texture(const Install& install, std::string_view path) {
    std::string scratch;
    std::uint64_t compares = 0;
    const auto& textures = install.textures;
    auto found = find_in(package_names(install).textures, name_hash({}, path, scratch),
                         [&](std::uint32_t i) { return equal_ignoring_case(textures[i].path, path); }, compares);
    add_catalog_work(CatalogWork{compares, 0, 0});
    return found;
}

std::optional<std::uint64_t> find_texture_by_package(const Install& install, std::string_view name) {
    constexpr std::string_view kPrefix = "/Game/";
    if (!name.starts_with(kPrefix)) return std::nullopt;
    return find_texture(install, name.substr(kPrefix.size()));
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
    // Tags are ordered by group: a group's tags are one run. Every row of a
    // run whose group (as stored) holds the query is listed; in the other runs,
    // the rows whose path holds it.
    for (std::size_t row = 0; row < tags.size() && out.size() < limit;) {
        const std::size_t run_end = std::size_t(
            std::upper_bound(tags.begin() + std::ptrdiff_t(row), tags.end(), tags[row].group,
                             [](const CatalogText& g, const CatalogTag& t) { return g < t.group; }) -
            tags.begin());
        if (contains(tags[row].group, q)) {
            for (; row < run_end && out.size() < limit; ++row) out.push_back(tag_entry(install, row));
            continue;
        }
        for (row = install.tag_search.next_match(row, q, run_end); row < run_end && out.size() < limit;
             row = install.tag_search.next_match(row + 1, q, run_end))
            out.push_back(tag_entry(install, row));
        row = run_end;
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

namespace {

std::vector<GroupEntry> read_group_summary(const Install& install) {
    std::vector<GroupEntry> out;
    std::vector<std::size_t> first;  // each group's first tag
    const auto& tags = install.tags;
    // Tags are ordered by group (byte-wise): each group is one run, the runs in group order.
    for (std::size_t i = 0; i < tags.size();) {
        std::size_t j = i + 1;
        while (j < tags.size() && tags[j].group == tags[i].group) ++j;
        out.push_back(GroupEntry{tags[i].group.str(), std::string(), j - i});
        first.push_back(i);
        i = j;
    }
    iostore::BlockCache cache;
    const auto chunk_of = [&](std::size_t k) -> const ChunkRef& { return tags[first[k]].data; };
    for (const std::size_t k : in_stream_order(first.size(), chunk_of)) {
        const CatalogTag& tag = tags[first[k]];
        if (auto header = read_chunk(install, tag.data, tag.file, kTagCap, tag::kTagHeaderSize, &cache))
            if (auto h = tag::read_tag_header(*header)) out[k].four_cc = four_cc_text(h->group);
    }
    return out;
}

}  // namespace

const std::vector<GroupEntry>& group_summary(const Install& install) {
    GroupSummarySlot& slot = *install.groups;
    std::call_once(slot.once, [&] { slot.groups = read_group_summary(install); });
    return slot.groups;
}

}  // namespace brundax::app

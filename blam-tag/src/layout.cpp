/*
 * Decodes a blay section into the record tables of a TagLayout and answers questions about them:
 * names, field classes, ranges, sizes, section ownership and options. read_blay_section fills the
 * records; derived tables are built at first use in the layout's cache. They build on one another
 * in one direction: names, classes, ranges, struct ranges, and from those the sizes, the section
 * tables and the field index. A table whose building asked for itself again would deadlock.
 * Records must not change after the first query, since a built table is not refreshed.
 */
#include "blam_tag/layout.hpp"

#include <algorithm>
#include <cstring>
#include <deque>
#include <random>

#include "blam_tag/work.hpp"
#include "layout_cache.hpp"
#include "utf8.hpp"

namespace brundax::tag {

using detail::kNoRange;
using detail::LayoutCache;

TagLayout::TagLayout() : cache_(std::make_unique<LayoutCache>()) {}
TagLayout::~TagLayout() = default;

// Copies the records but starts an empty cache: the copy builds its own tables when first asked,
// and the two layouts share no lazily built state.
TagLayout::TagLayout(const TagLayout& o)
    : option_offsets(o.option_offsets), field_types(o.field_types), fields(o.fields), blocks(o.blocks),
      structs(o.structs), arrays(o.arrays), option_lists(o.option_lists), chunks(o.chunks), strings(o.strings),
      version(o.version), blay_size(o.blay_size), header_words(o.header_words),
      cache_(std::make_unique<LayoutCache>()) {}

// Copies first and moves after, so a copy that throws leaves this layout as it was. The move also
// brings in the copy's fresh cache, so tables built from the old records go away with them.
TagLayout& TagLayout::operator=(const TagLayout& o) {
    if (this != &o) {
        TagLayout copy(o);
        *this = std::move(copy);
    }
    return *this;
}

TagLayout::TagLayout(TagLayout&& o) noexcept = default;
TagLayout& TagLayout::operator=(TagLayout&& o) noexcept = default;

LayoutCache& TagLayout::cache() const {
    if (!cache_) cache_ = std::make_unique<LayoutCache>();  // only after a move-from
    return *cache_;
}

// ---------------------------------------------------------------- reading

namespace {

// Reads a chunk body as records of Words 32-bit words each and lets fill place them. A null chunk
// gives no records, and bytes that do not make up a whole record are ignored: 30 bytes at 3 words
// each give 2 records.
template <class Record, std::size_t Words, class Fill>
std::vector<Record> decode_records(const TagChunk* chunk, Fill fill) {
    std::vector<Record> out;
    if (!chunk) return out;
    const std::size_t count = chunk->body.size() / (4 * Words);
    out.resize(count);
    const std::uint8_t* p = chunk->body.data();
    for (std::size_t i = 0; i < count; ++i, p += 4 * Words) {
        std::uint32_t w[Words];
        for (std::size_t k = 0; k < Words; ++k) w[k] = load_u32(p + 4 * k);
        fill(out[i], w);
    }
    return out;
}

}  // namespace

// Expects a 12-byte blay header, 19 header words up to byte 88, the tgly header there and the tgly
// body from byte 100. blay_size counts from byte 12. The order of the checks picks the error: a
// size that overruns the payload is reported as TooShort before the code is compared. Among the
// chunks in tgly only str* is required; a record chunk that is absent leaves its table empty.
Expected<TagLayout, LayoutError> read_blay_section(ByteView payload) {
    const std::uint64_t n = payload.size();
    auto too_short = [&] { return unexpected(LayoutError{LayoutError::Kind::TooShort, n, {}, 0}); };
    if (n < 12) return too_short();
    const std::uint32_t word = load_u32(payload.data());
    if (!four_cc_printable(word)) return too_short();
    const std::uint32_t blay_size = load_u32(payload.data() + 8);
    if (std::uint64_t(blay_size) + 12 > n) return too_short();
    if (word != four_cc_word("blay"))
        return unexpected(LayoutError{LayoutError::Kind::NotBlay, 0, render_four_cc(word), 0});
    const std::uint32_t version = load_u32(payload.data() + 4);
    if (version != 2) return unexpected(LayoutError{LayoutError::Kind::BadVersion, 0, {}, version});
    const auto no_tgly = [] { return unexpected(LayoutError{LayoutError::Kind::NoTgly, 0, {}, 0}); };
    if (blay_size < 88) return no_tgly();
    // blay_size + 12 <= n and blay_size >= 88, so offsets up to 100 are readable.
    const std::uint32_t tgly_word = load_u32(payload.data() + 88);
    if (!four_cc_printable(tgly_word)) return no_tgly();
    const std::uint32_t tgly_size = load_u32(payload.data() + 96);
    // The 88 are the 76 bytes of header words and the 12 of the tgly header. With blay_size 188
    // the tgly body may take 100 bytes at most, ending at payload byte 200, which is 188 + 12.
    if (std::uint64_t(tgly_size) + 88 > blay_size) return no_tgly();
    if (tgly_word != four_cc_word("tgly")) return no_tgly();

    TagLayout layout;
    layout.version = version;
    layout.blay_size = blay_size;
    for (std::size_t i = 0; i < 19; ++i) layout.header_words[i] = load_u32(payload.data() + 12 + 4 * i);
    const ByteView tgly = payload.subspan(100, tgly_size);
    layout.chunks = read_tag_chunks(tgly, 0);

    // The first chunk with the code wins. The pointer goes into layout.chunks, so that vector must
    // not grow or be moved while strings or options is in use.
    auto first = [&](std::string_view code) -> const TagChunk* {
        const std::uint32_t w = four_cc_word(code);
        for (const TagChunk& c : layout.chunks)
            if (c.four_cc == w) return &c;
        return nullptr;
    };
    const TagChunk* strings = first("str*");
    if (!strings) return unexpected(LayoutError{LayoutError::Kind::NoStrings, 0, {}, 0});
    layout.strings = strings->body;

    const TagChunk* options = first("sz+x");
    // Without sz+x, the chunk whose header starts right behind the str* body takes its place: str*
    // at offset 0 with 40 bytes leads to offset 52. If none starts there, the option table stays
    // empty.
    if (!options) {
        const std::uint64_t next = strings->offset + std::uint64_t(strings->size) + 12;
        for (const TagChunk& c : layout.chunks)
            if (c.offset == next) { options = &c; break; }
    }
    layout.option_offsets =
        decode_records<std::uint32_t, 1>(options, [](std::uint32_t& r, const std::uint32_t* w) { r = w[0]; });
    layout.field_types = decode_records<LayoutFieldType, 3>(
        first("tgft"), [](LayoutFieldType& r, const std::uint32_t* w) { r = {w[0], w[1], w[2]}; });
    layout.fields = decode_records<LayoutField, 3>(
        first("gras"), [](LayoutField& r, const std::uint32_t* w) { r = {w[0], w[1], w[2]}; });
    layout.blocks = decode_records<LayoutBlock, 3>(
        first("blv2"), [](LayoutBlock& r, const std::uint32_t* w) { r = {w[0], w[1], w[2]}; });
    layout.structs = decode_records<LayoutStruct, 7>(first("stv4"), [](LayoutStruct& r, const std::uint32_t* w) {
        r = {w[0], w[1], w[2], w[3], w[4], w[5], w[6]};
    });
    layout.arrays = decode_records<LayoutArray, 3>(
        first("arr!"), [](LayoutArray& r, const std::uint32_t* w) { r = {w[0], w[1], w[2]}; });
    layout.option_lists = decode_records<LayoutOptionList, 3>(
        first("sz[]"), [](LayoutOptionList& r, const std::uint32_t* w) { r = {w[0], w[1], w[2]}; });
    return layout;
}

std::string format_layout_error(const LayoutError& e) {
    switch (e.kind) {
        case LayoutError::Kind::TooShort:
            return "body is " + std::to_string(e.length) + " bytes, too short for a blay header";
        case LayoutError::Kind::NotBlay:
            return "expected a blay section at body 0x00, found " + e.four_cc;
        case LayoutError::Kind::BadVersion:
            return "unsupported blay section version " + std::to_string(e.version) + " (expected 2)";
        case LayoutError::Kind::NoTgly:
            return "blay contains no tgly container";
        case LayoutError::Kind::NoStrings:
            return "tgly contains no str* string blob";
    }
    return {};
}

// ---------------------------------------------------------------- names

namespace detail {

// The names of every record, read once. Offsets are sorted, so those that lie
// in one run of bytes without a NUL share its end, and the run is read once,
// from its first named offset: a name is valid when its first sequence is and
// the name after that sequence is (a valid sequence holds no NUL, so it never
// runs past the name's end).
const NameTable& name_table(const TagLayout& layout) {
    LayoutCache& c = layout.cache();
    std::call_once(c.names_once, [&] {
        const ByteView blob = layout.strings;
        const std::size_t n = blob.size();
        NameTable& t = c.names;
        auto take = [&](std::uint32_t offset) {
            if (offset < n) t.offsets.push_back(offset);
        };
        t.offsets.reserve(layout.field_types.size() + layout.fields.size() + layout.blocks.size() +
                          layout.structs.size() + layout.option_offsets.size());
        for (const LayoutFieldType& r : layout.field_types) take(r.name);
        for (const LayoutField& r : layout.fields) take(r.name);
        for (const LayoutBlock& r : layout.blocks) take(r.name);
        for (const LayoutStruct& r : layout.structs) take(r.name);
        for (const std::uint32_t o : layout.option_offsets) take(o);
        std::sort(t.offsets.begin(), t.offsets.end());
        t.offsets.erase(std::unique(t.offsets.begin(), t.offsets.end()), t.offsets.end());
        t.ends.resize(t.offsets.size());
        t.valid.assign(t.offsets.size(), true);

        std::vector<bool> chain;  // per byte of one run: the name from there on is valid
        // Each pass handles one run. In "tag block" with names at 0 and 4, one memchr finds the
        // end at 9 for both. An offset that stands on the NUL itself is a run of its own, with its
        // end equal to its start and a valid empty name.
        for (std::size_t i = 0; i < t.offsets.size();) {
            const std::size_t start = t.offsets[i];
            const void* nul = std::memchr(blob.data() + start, 0, n - start);
            const std::size_t end = nul ? std::size_t(static_cast<const std::uint8_t*>(nul) - blob.data()) : n;
            tag_work().name_bytes += end - start;
            std::size_t j = i + 1;
            while (j < t.offsets.size() && t.offsets[j] < end) ++j;
            chain.assign(end - start + 1, false);
            // The entry past the last byte stands for the empty rest, which is valid and ends each
            // chain.
            chain[end - start] = true;
            // Backwards, since the verdict at a byte needs the one just after its sequence. A name
            // that starts in the middle of a multi-byte character is thus invalid, even where one
            // that starts at the character is valid.
            for (std::size_t p = end; p-- > start;) {
                const std::size_t k = utf8_sequence(blob.data() + p, end - p);
                chain[p - start] = k != 0 && chain[p - start + k];
            }
            for (std::size_t m = i; m < j; ++m) {
                t.ends[m] = std::uint32_t(end);
                t.valid[m] = chain[t.offsets[m] - start];
            }
            i = j;
        }
    });
    return c.names;
}

}  // namespace detail

// Gives nothing for an offset outside the blob or for a name that is not valid UTF-8; an offset on
// a NUL gives an empty name, which is a different answer. Offsets that a record names are found in
// the table by binary search. A text ends at its NUL or, without one, at the end of the blob.
std::optional<std::string_view> layout_string_at(const TagLayout& layout, std::uint32_t offset) {
    const ByteView blob = layout.strings;
    if (offset >= blob.size()) return std::nullopt;
    auto name = [&](std::size_t end) {
        return std::string_view(reinterpret_cast<const char*>(blob.data() + offset), end - offset);
    };
    const detail::NameTable& names = detail::name_table(layout);
    const auto at = std::lower_bound(names.offsets.begin(), names.offsets.end(), offset);
    if (at != names.offsets.end() && *at == offset) {
        const std::size_t k = std::size_t(at - names.offsets.begin());
        if (!names.valid[k]) return std::nullopt;
        return name(names.ends[k]);
    }
    // An offset no record names is read where it stands.
    const void* nul = std::memchr(blob.data() + offset, 0, blob.size() - offset);
    const std::size_t end = nul ? std::size_t(static_cast<const std::uint8_t*>(nul) - blob.data()) : blob.size();
    tag_work().name_bytes += end - offset;
    if (!detail::utf8_valid(blob.data() + offset, end - offset)) return std::nullopt;
    return name(end);
}

std::optional<std::string_view> layout_type_name(const TagLayout& layout, const LayoutField& field) {
    if (field.type >= layout.field_types.size()) return std::nullopt;
    return layout_string_at(layout, layout.field_types[field.type].name);
}

std::optional<std::string_view> layout_field_name(const TagLayout& layout, const LayoutField& field) {
    return layout_string_at(layout, field.name);
}

namespace detail {

// Classes are settled once per type by exact, case-sensitive comparison of its name. Other is a
// type whose readable name is not listed here, and its declared size counts; Unnamed is a type
// without a readable name or an index past the table, and it has no size. Callers must keep the
// two apart.
FieldTypeClass field_class(const TagLayout& layout, std::uint32_t type_index) {
    LayoutCache& c = layout.cache();
    std::call_once(c.classes_once, [&] {
        c.type_classes.resize(layout.field_types.size(), FieldTypeClass::Unnamed);
        for (std::size_t i = 0; i < layout.field_types.size(); ++i) {
            const auto name = layout_string_at(layout, layout.field_types[i].name);
            if (!name) continue;
            FieldTypeClass k = FieldTypeClass::Other;
            if (*name == "struct") k = FieldTypeClass::Struct;
            else if (*name == "array") k = FieldTypeClass::Array;
            else if (*name == "pad") k = FieldTypeClass::Pad;
            else if (*name == "block") k = FieldTypeClass::Block;
            else if (*name == "data") k = FieldTypeClass::Data;
            else if (*name == "string id") k = FieldTypeClass::StringId;
            else if (*name == "tag reference") k = FieldTypeClass::TagReference;
            else if (*name == "pageable resource") k = FieldTypeClass::PageableResource;
            else if (*name == "terminator X") k = FieldTypeClass::Terminator;
            c.type_classes[i] = k;
        }
    });
    return type_index < c.type_classes.size() ? c.type_classes[type_index] : FieldTypeClass::Unnamed;
}

}  // namespace detail

FieldTypeClass layout_field_class(const TagLayout& layout, const LayoutField& field) {
    return detail::field_class(layout, field.type);
}

bool field_is_terminator(const TagLayout& layout, const LayoutField& field) {
    return detail::field_class(layout, field.type) == FieldTypeClass::Terminator;
}

bool field_has_options(const TagLayout& layout, const LayoutField& field) {
    const auto name = layout_type_name(layout, field);
    if (!name || name->size() < 5) return false;
    // The leading space is part of the match: a type named "char enum" has options, one named just
    // "enum" does not.
    return name->ends_with(" enum") || name->ends_with(" flags");
}

// Looks only at field.extra, never at the type, which lets option_set call it with a field it
// makes up. Entries that lie outside the blob or are not valid UTF-8 are left out, so a position
// in the result can be lower than the entry's position in the list.
std::vector<std::string> layout_option_names(const TagLayout& layout, const LayoutField& field) {
    std::vector<std::string> out;
    if (field.extra >= layout.option_lists.size()) return out;
    const LayoutOptionList& list = layout.option_lists[field.extra];
    // Added in 64 bits, so a large first cannot wrap round and pass. The check also bounds the
    // reserve below by the size of the offset table.
    if (std::uint64_t(list.first) + list.count > layout.option_offsets.size()) return out;
    // One list copies at most the string blob once over and 64 KiB more: a
    // list of distinct names never reaches that, while entries that all name
    // one long text would copy it once each. Each name is measured, no
    // further than what is left, before it is copied; the list ends at the
    // first that does not fit.
    const ByteView blob = layout.strings;
    std::uint64_t left = kOptionNameBytesFloor + blob.size();
    out.reserve(list.count);
    for (std::uint32_t i = 0; i < list.count; ++i) {
        const std::uint32_t offset = layout.option_offsets[list.first + i];
        if (offset >= blob.size()) continue;
        const std::uint8_t* start = blob.data() + offset;
        // One byte more than is left, to tell a fit from an overrun. With left at 10, a name of 10
        // bytes shows its NUL within the 11 bytes scanned and fits; a longer one shows none, gets
        // len 11 and ends the list.
        const std::size_t window = std::size_t(std::min<std::uint64_t>(blob.size() - offset, left + 1));
        const void* nul = std::memchr(start, 0, window);
        const std::size_t len = nul ? std::size_t(static_cast<const std::uint8_t*>(nul) - start) : window;
        if (len > left) break;
        left -= len;
        if (detail::utf8_valid(start, len)) out.emplace_back(reinterpret_cast<const char*>(start), len);
    }
    return out;
}

// ---------------------------------------------------------------- ranges

const std::vector<FieldRange>& layout_field_ranges(const TagLayout& layout) {
    // A range is the half-open run of field indexes before a terminator: terminators at 3 and 7
    // give {0, 3} and {4, 7}. Two terminators in a row give an empty range, and fields after the
    // last terminator belong to none.
    LayoutCache& c = layout.cache();
    std::call_once(c.ranges_once, [&] {
        std::uint32_t start = 0;
        for (std::uint32_t i = 0; i < layout.fields.size(); ++i) {
            if (field_is_terminator(layout, layout.fields[i])) {
                c.ranges.push_back({start, i});
                start = i + 1;
            }
        }
    });
    return c.ranges;
}

namespace detail {

// Maps each struct to the range that starts exactly at its first_field. With ranges {0, 3} and {4,
// 7}, first_field 4 gives range 1, while 5 points inside a range and gives kNoRange.
const std::vector<std::uint32_t>& struct_ranges(const TagLayout& layout) {
    LayoutCache& c = layout.cache();
    std::call_once(c.struct_ranges_once, [&] {
        const auto& ranges = layout_field_ranges(layout);
        // Ranges start at strictly rising indexes, so the first range with a
        // given start is found by binary search.
        c.struct_ranges.assign(layout.structs.size(), kNoRange);
        for (std::size_t s = 0; s < layout.structs.size(); ++s) {
            const std::uint32_t first = layout.structs[s].first_field;
            auto it = std::lower_bound(ranges.begin(), ranges.end(), first,
                                       [](const FieldRange& r, std::uint32_t v) { return r.start < v; });
            if (it != ranges.end() && it->start == first) c.struct_ranges[s] = std::uint32_t(it - ranges.begin());
        }
    });
    return c.struct_ranges;
}

std::optional<std::uint32_t> array_element_range(const TagLayout& layout, std::uint32_t array_index) {
    if (array_index >= layout.arrays.size()) return std::nullopt;
    return layout_struct_range(layout, layout.arrays[array_index].element_struct);
}

}  // namespace detail

std::optional<std::uint32_t> layout_struct_range(const TagLayout& layout, std::uint32_t struct_index) {
    const auto& sr = detail::struct_ranges(layout);
    if (struct_index >= sr.size() || sr[struct_index] == kNoRange) return std::nullopt;
    return sr[struct_index];
}

std::optional<std::uint32_t> layout_last_range(const TagLayout& layout) {
    const auto& ranges = layout_field_ranges(layout);
    if (ranges.empty()) return std::nullopt;
    return std::uint32_t(ranges.size() - 1);
}

// ---------------------------------------------------------------- fields by name
//
// Names are hashed as polynomials modulo 2^61 - 1 at a base drawn once per
// process, so that no input can be made to collide on purpose; the hash of
// every prefix of the blob gives the hash of any name in it in constant time.

namespace {

constexpr std::uint64_t kHashPrime = (std::uint64_t(1) << 61) - 1;

// a * b modulo 2^61 - 1, for a and b below it.
std::uint64_t mul_mod(std::uint64_t a, std::uint64_t b) {
    // 2^61 is 1 modulo the prime, so the bits from 61 up are simply added to the low ones. That
    // sum can take 62 bits, so it is folded once more, and the last step turns the prime itself
    // into 0. For 2^60 * 4 = 2^62 the low part is 0 and the high part 2, which gives 2.
    const unsigned __int128 x = static_cast<unsigned __int128>(a) * b;
    std::uint64_t r = std::uint64_t(x & kHashPrime) + std::uint64_t(x >> 61);
    r = (r & kHashPrime) + (r >> 61);
    return r >= kHashPrime ? r - kHashPrime : r;
}

struct HashKeys {
    std::uint64_t base;  // of the name polynomials
    std::uint64_t run;   // mixes a name's hash with its run
};

// Drawn at first use and fixed until the process ends, so keys in a built index match later
// lookups, but a hash must not be stored or compared across processes.
const HashKeys& hash_keys() {
    static const HashKeys keys = [] {
        std::random_device rd;
        auto draw = [&] {
            const std::uint64_t v = (std::uint64_t(rd()) << 32) ^ rd();
            // The result lies between 2^20 and the prime less 2^20, so it is never 0 or 1. A base
            // of 0 would keep only the last byte of a name, and a base of 1 would give "ab" and
            // "ba" the same hash.
            return (std::uint64_t(1) << 20) + v % (kHashPrime - (std::uint64_t(1) << 21));
        };
        return HashKeys{draw(), draw()};
    }();
    return keys;
}

// Takes the bytes from the left: "ab" gives 98 * base + 99, each byte counting as its value plus
// one. The empty name hashes to 0. field_index reaches the same value from the right, so the two
// must be changed together.
std::uint64_t name_hash(std::string_view name) {
    const std::uint64_t b = hash_keys().base;
    std::uint64_t h = 0;
    for (const char c : name) {
        h = mul_mod(h, b) + std::uint64_t(std::uint8_t(c)) + 1;
        if (h >= kHashPrime) h -= kHashPrime;
    }
    return h;
}

// Joins range and name, so that one name in two ranges gets two keys. range is below 2^32, far
// under the prime, which is why one subtraction brings the sum back below it.
std::uint64_t run_key(std::uint32_t range, std::uint64_t hash) {
    const std::uint64_t k = mul_mod(hash, hash_keys().run) + range;
    return k >= kHashPrime ? k - kHashPrime : k;
}

}  // namespace

namespace detail {

std::uint64_t name_key(std::uint32_t range, std::string_view name) { return run_key(range, name_hash(name)); }

// For each field of a range, works out its byte offset from the start of the range, the number of
// section owners before it, and the key its name is filed under. Terminators, and fields that
// belong to no range, keep offset and rank 0.
const FieldIndex& field_index(const TagLayout& layout) {
    LayoutCache& c = layout.cache();
    std::call_once(c.index_once, [&] {
        FieldIndex& x = c.index;
        const ByteView blob = layout.strings;
        const std::uint64_t b = hash_keys().base;
        // The hash of every field's name, read once per run of name bytes:
        // the names that lie in one run share its end, so the run is hashed
        // from its end back to its first named offset, and each name's hash
        // is read off on the way.
        const auto& ranges = layout_field_ranges(layout);
        std::vector<std::uint32_t> named;
        for (const FieldRange& range : ranges)
            for (std::uint32_t fi = range.start; fi < range.end; ++fi)
                if (const auto name = layout_field_name(layout, layout.fields[fi]); name && !name->empty())
                    named.push_back(layout.fields[fi].name);
        std::sort(named.begin(), named.end());
        named.erase(std::unique(named.begin(), named.end()), named.end());
        std::vector<std::uint64_t> hashes(named.size());
        for (std::size_t i = 0; i < named.size();) {
            const std::size_t end = named[i] + layout_string_at(layout, named[i])->size();
            std::size_t j = i + 1;
            while (j < named.size() && named[j] < end) ++j;
            // power is the base raised to the number of bytes already passed. For "ab", b adds 99
            // * 1 and then a adds 98 * base. In "tag block" with names at 0 and 4, h is the hash
            // of "block" when p is 4 and of the whole text when p is 0.
            std::uint64_t h = 0, power = 1;
            std::size_t m = j;
            for (std::size_t p = end; p-- > named[i];) {
                h += mul_mod(std::uint64_t(blob[p]) + 1, power);
                if (h >= kHashPrime) h -= kHashPrime;
                power = mul_mod(power, b);
                if (named[m - 1] == p) hashes[--m] = h;
            }
            tag_work().name_bytes += end - named[i];
            i = j;
        }
        x.offset.assign(layout.fields.size(), 0);
        x.rank.assign(layout.fields.size(), 0);
        x.first.reserve(layout.fields.size());
        for (std::uint32_t r = 0; r < ranges.size(); ++r) {
            std::uint64_t offset = 0;
            std::uint32_t owners = 0;
            for (std::uint32_t fi = ranges[r].start; fi < ranges[r].end; ++fi) {
                const LayoutField& field = layout.fields[fi];
                x.offset[fi] = offset;
                x.rank[fi] = owners;
                if (field_has_section(layout, field)) ++owners;
                // An unreadable name is looked up as the empty name, as a
                // comparison of texts would take it.
                std::uint64_t h = 0;
                if (const auto name = layout_field_name(layout, field); name && !name->empty())
                    h = hashes[std::size_t(std::lower_bound(named.begin(), named.end(), field.name) - named.begin())];
                // try_emplace keeps the first field when a name occurs twice in one range. On the
                // next line, a field whose size cannot be resolved adds nothing to the offsets
                // after it.
                x.first.try_emplace(run_key(r, h), fi);
                offset += layout_field_size(layout, field.type, field.extra, 0).value_or(0);
            }
        }
    });
    return c.index;
}

}  // namespace detail

// ---------------------------------------------------------------- sizes
//
// A struct's size is the sum of its fields' sizes, nested structs and arrays
// included, resolved through at most 128 levels. Sizes are computed once per
// range (size ignoring depth, and the nesting height below it), so a schema
// whose structs hold several fields of the same struct costs linear time, and
// a self-referring schema is caught by an in-progress mark rather than by
// recursing to the depth limit. The depth limit then applies exactly: a run
// asked for at depth d resolves when d + height <= 128.

namespace {

constexpr std::uint32_t kMaxSizeDepth = 128;

// A depth-first walk with its own stack, so deep schemas use heap and not call stack. A frame adds
// up the fields of one range; a field that nests a range not yet visited pushes that range and is
// looked at again later. For a 4-byte field and an array of 3 structs of 8 bytes each, the range
// gets 4 + 24 = 28 and height 1.
const std::vector<detail::RangeSize>& range_sizes(const TagLayout& layout) {
    LayoutCache& c = layout.cache();
    std::call_once(c.sizes_once, [&] {
        const auto& ranges = layout_field_ranges(layout);
        const std::size_t nr = ranges.size();
        std::vector<detail::RangeSize> out(nr);
        enum : std::uint8_t { Unvisited, Active, Done };
        std::vector<std::uint8_t> state(nr, Unvisited);
        struct Frame {
            std::uint32_t range;
            std::uint32_t cursor;  // next field index
            std::uint64_t sum;
            std::uint32_t height;
            bool bad;
        };
        std::vector<Frame> stack;
        for (std::uint32_t root = 0; root < nr; ++root) {
            if (state[root] != Unvisited) continue;
            state[root] = Active;
            stack.push_back({root, ranges[root].start, 0, 0, false});
            while (!stack.empty()) {
                Frame& f = stack.back();
                const FieldRange& r = ranges[f.range];
                // A bad frame ends early and its range is filed as not known, which in turn makes
                // each range that nests it bad.
                if (f.bad || f.cursor >= r.end) {
                    out[f.range] = {!f.bad, std::uint32_t(f.sum), f.height};
                    state[f.range] = Done;
                    stack.pop_back();
                    continue;
                }
                const LayoutField& field = layout.fields[f.cursor];
                const FieldTypeClass k = detail::field_class(layout, field.type);
                std::optional<std::uint32_t> nested;
                std::uint64_t multiplier = 1;
                std::uint64_t size = 0;
                if (k == FieldTypeClass::Unnamed) {
                    f.bad = true;
                    continue;
                } else if (k == FieldTypeClass::Struct) {
                    nested = layout_struct_range(layout, field.extra);
                    if (!nested) { f.bad = true; continue; }
                } else if (k == FieldTypeClass::Array) {
                    if (field.extra >= layout.arrays.size()) { f.bad = true; continue; }
                    nested = layout_struct_range(layout, layout.arrays[field.extra].element_struct);
                    if (!nested) { f.bad = true; continue; }
                    multiplier = layout.arrays[field.extra].count;
                } else if (k == FieldTypeClass::Pad) {
                    size = field.extra;
                } else {
                    size = layout.field_types[field.type].size;
                }
                if (nested) {
                    const std::uint32_t n = *nested;
                    // An Active range is still open further down the stack, so reaching it again
                    // means that it nests itself and has no finite size.
                    if (state[n] == Active) { f.bad = true; continue; }  // refers to itself
                    if (state[n] == Unvisited) {
                        state[n] = Active;
                        // push_back may move the frames, so f must not be touched after it. The
                        // cursor has not advanced, which is why this field is taken up again.
                        stack.push_back({n, ranges[n].start, 0, 0, false});
                        continue;  // come back to this field once the nested range is done
                    }
                    const detail::RangeSize& ns = out[n];
                    if (!ns.known) { f.bad = true; continue; }
                    // An array of count 0 adds no bytes, but its element range must still be known
                    // and still counts towards the height.
                    size = std::uint64_t(ns.size) * multiplier;
                    if (size > 0xFFFFFFFFull) { f.bad = true; continue; }
                    f.height = std::max(f.height, ns.height + 1);
                }
                f.sum += size;
                if (f.sum > 0xFFFFFFFFull) { f.bad = true; continue; }
                ++f.cursor;
            }
        }
        c.range_sizes = std::move(out);
    });
    return c.range_sizes;
}

// A range of height 3 resolves at depth 125 and no longer at 126.
std::optional<std::uint32_t> run_size(const TagLayout& layout, std::uint32_t range, std::uint32_t depth) {
    const auto& sizes = range_sizes(layout);
    if (depth > kMaxSizeDepth || range >= sizes.size()) return std::nullopt;
    const detail::RangeSize& s = sizes[range];
    if (!s.known || std::uint64_t(depth) + s.height > kMaxSizeDepth) return std::nullopt;
    return s.size;
}

}  // namespace

// Applies the rules of range_sizes to a single field, so a change to one must be made in the
// other. A nested struct or array element is asked for one level deeper. A pad has its length in
// extra, and the remaining classes take the size in their type record, whose index is in range
// because an index past the table is Unnamed.
std::optional<std::uint32_t> layout_field_size(const TagLayout& layout, std::uint32_t type_index,
                                               std::uint32_t extra, std::uint32_t depth) {
    if (depth > kMaxSizeDepth) return std::nullopt;
    switch (detail::field_class(layout, type_index)) {
        case FieldTypeClass::Unnamed:
            return std::nullopt;
        case FieldTypeClass::Struct: {
            const auto r = layout_struct_range(layout, extra);
            if (!r) return std::nullopt;
            return run_size(layout, *r, depth + 1);
        }
        case FieldTypeClass::Array: {
            if (extra >= layout.arrays.size()) return std::nullopt;
            const auto r = layout_struct_range(layout, layout.arrays[extra].element_struct);
            if (!r) return std::nullopt;
            const auto s = run_size(layout, *r, depth + 1);
            if (!s) return std::nullopt;
            const std::uint64_t total = std::uint64_t(*s) * layout.arrays[extra].count;
            if (total > 0xFFFFFFFFull) return std::nullopt;
            return std::uint32_t(total);
        }
        case FieldTypeClass::Pad:
            return extra;
        default:
            return layout.field_types[type_index].size;
    }
}

std::optional<std::uint32_t> layout_range_size(const TagLayout& layout, std::uint32_t range_index) {
    return run_size(layout, range_index, 0);
}

// ---------------------------------------------------------------- sections

std::string_view section_for(std::string_view type_name) noexcept {
    // These must agree with the signatures the data walk expects. Pageable resources get the empty
    // answer, like other unlisted types, since their code tg?c is no fixed text.
    if (type_name == "data") return "tgda";
    if (type_name == "block") return "tgbl";
    if (type_name == "struct") return "tgst";
    if (type_name == "string id") return "tgsi";
    if (type_name == "tag reference") return "tgrf";
    return {};
}

namespace detail {

bool owns_section_directly(const TagLayout& layout, const LayoutField& field) {
    switch (field_class(layout, field.type)) {
        case FieldTypeClass::Data:
        case FieldTypeClass::Block:
        case FieldTypeClass::StringId:
        case FieldTypeClass::TagReference:
        case FieldTypeClass::PageableResource:
            return true;
        case FieldTypeClass::Struct:
            // A struct that the schema cannot place is skipped by the walk.
            return layout_struct_range(layout, field.extra).has_value();
        default:
            return false;
    }
}

// Section distances: a range that holds a direct section owner is at
// distance 1; a range whose array field's element range is at distance k is
// at most k + 1. A breadth-first search over the reversed array edges finds
// the least distances in linear time, cycles included.
const LayoutCache& section_tables(const TagLayout& layout) {
    // Distance 0 means that no section is reachable. If range 2 holds a data field, range 1 an
    // array of range 2 and range 0 an array of range 1, the distances of ranges 2, 1 and 0 are 1,
    // 2 and 3. walk_fields needs the finished distances, so it is filled last; it lists for each
    // range the fields that take part in the walk, in layout order.
    LayoutCache& c = layout.cache();
    std::call_once(c.sections_once, [&] {
        const auto& ranges = layout_field_ranges(layout);
        const std::size_t nr = ranges.size();
        std::vector<std::uint32_t> dist(nr, 0);
        std::vector<std::vector<std::uint32_t>> users(nr);  // element range -> ranges holding such an array
        std::deque<std::uint32_t> queue;
        for (std::uint32_t r = 0; r < nr; ++r) {
            bool direct = false;
            for (std::uint32_t i = ranges[r].start; i < ranges[r].end; ++i) {
                const LayoutField& f = layout.fields[i];
                if (owns_section_directly(layout, f)) direct = true;
                else if (field_class(layout, f.type) == FieldTypeClass::Array)
                    if (auto er = array_element_range(layout, f.extra)) users[*er].push_back(r);
            }
            if (direct) {
                dist[r] = 1;
                queue.push_back(r);
            }
        }
        while (!queue.empty()) {
            const std::uint32_t r = queue.front();
            queue.pop_front();
            // Ranges leave the queue in order of distance, so the first value set is the least.
            // The test for 0 also stops cycles and covers a range that is listed twice.
            for (std::uint32_t u : users[r])
                if (dist[u] == 0) {
                    dist[u] = dist[r] + 1;
                    queue.push_back(u);
                }
        }
        c.section_distance = std::move(dist);

        c.walk_fields.resize(nr);
        for (std::uint32_t r = 0; r < nr; ++r) {
            for (std::uint32_t i = ranges[r].start; i < ranges[r].end; ++i) {
                const LayoutField& f = layout.fields[i];
                bool acts = owns_section_directly(layout, f);
                // Reads c.section_distance directly: array_has_section would come back into
                // section_tables and wait on the flag that this call still holds. The limit lets
                // distances up to 32 through.
                if (!acts && field_class(layout, f.type) == FieldTypeClass::Array) {
                    if (auto er = array_element_range(layout, f.extra))
                        // Exactly field_has_section at depth 0, so that the walk and
                        // everything that pairs nodes with fields agree.
                        acts = c.section_distance[*er] != 0 && 2ull * c.section_distance[*er] <= 64;
                }
                if (acts) c.walk_fields[r].push_back(i);
            }
        }
    });
    return c;
}

// Each unit of distance costs 2 of the 64 levels. From depth 0 a distance of 32 gives 64 and
// passes, 33 does not; from depth 10 the most is 27.
bool array_has_section(const TagLayout& layout, const LayoutField& field, std::uint32_t depth) {
    if (depth > 64) return false;
    const auto er = array_element_range(layout, field.extra);
    if (!er) return false;
    const std::uint32_t d = section_tables(layout).section_distance[*er];
    return d != 0 && std::uint64_t(depth) + 2ull * d <= 64;
}

}  // namespace detail

// For fields other than arrays, depth matters only when it is above 64.
bool field_has_section(const TagLayout& layout, const LayoutField& field, std::uint32_t depth) {
    if (depth > 64) return false;
    if (detail::field_class(layout, field.type) == FieldTypeClass::Array)
        return detail::array_has_section(layout, field, depth);
    return detail::owns_section_directly(layout, field);
}

// ---------------------------------------------------------------- option lists

namespace detail {

// Built once per list, at first use, with the mutex held throughout, so nothing called from here
// may ask for an option set of the same layout. The set sits behind a unique_ptr and is not
// replaced once made, so the reference stays good after the lock is released, for as long as the
// layout's cache lives. An index past the table gives the shared empty set.
const OptionSet& option_set(const TagLayout& layout, std::uint32_t list) {
    static const OptionSet none;
    if (list >= layout.option_lists.size()) return none;
    LayoutCache& c = layout.cache();
    std::lock_guard<std::mutex> lock(c.options_mutex);
    std::unique_ptr<OptionSet>& slot = c.options[list];
    if (!slot) {
        auto set = std::make_unique<OptionSet>();
        LayoutField field;
        field.extra = list;
        set->names = layout_option_names(layout, field);
        ++tag_work().option_lists;
        set->folded.reserve(set->names.size());
        for (std::uint32_t i = 0; i < set->names.size(); ++i) {
            set->bytes += set->names[i].size();
            std::string folded = set->names[i];
            // Only ASCII letters are folded; other bytes, those of multi-byte characters included,
            // stay as they are.
            for (char& ch : folded)
                if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
            set->folded.emplace_back(std::move(folded), i);
        }
        // The stable sort keeps equal names in list order, so the erase below leaves the one with
        // the lowest index: "On", "off", "ON" end as off with 1 and on with 0.
        std::stable_sort(set->folded.begin(), set->folded.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        set->folded.erase(std::unique(set->folded.begin(), set->folded.end(),
                                      [](const auto& a, const auto& b) { return a.first == b.first; }),
                          set->folded.end());
        slot = std::move(set);
    }
    return *slot;
}

}  // namespace detail

}  // namespace brundax::tag

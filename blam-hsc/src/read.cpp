/*
 * Copies the script parts of a tag, already split into sections, into a ScriptTables. For most of
 * the blocks it also records a shape: where the data and the field lie, the element size, the
 * flags and the maximum count. A section that is absent or of another kind leaves its table empty,
 * while a block whose count does not fit its bytes ends the whole reading with an error. The
 * bounds check therefore comes before a table is reserved or an element is cut out.
 */
#include "brundax/hsc/read.hpp"

#include "blam_tag/value.hpp"

#include <algorithm>

namespace brundax::hsc {

namespace {

using tag::BlockData;
using tag::ByteView;
using tag::DataNode;
using tag::DataNodeKind;

// Keys into the maps of ScriptLayoutFacts, so the spelling must match exactly. The block names
// also serve as the names in shape errors.
constexpr std::string_view kStringData = "script string data";
constexpr std::string_view kDatums = "hs syntax datums";
constexpr std::string_view kScripts = "scripts";
constexpr std::string_view kGlobals = "globals";
constexpr std::string_view kSourceFiles = "source files";
constexpr std::string_view kReferences = "references";

std::string as_text(ByteView b) { return std::string(reinterpret_cast<const char*>(b.data()), b.size()); }

// Little-endian reads that give 0 past the element's end.
std::uint32_t u32_at(ByteView e, std::size_t off) {
    if (off + 4 > e.size()) return 0;
    return tag::load_u32(e.data() + off);
}
std::uint16_t u16_at(ByteView e, std::size_t off) {
    if (off + 2 > e.size()) return 0;
    return std::uint16_t(e[off] | (e[off + 1] << 8));
}

// A char[32] name: the bytes up to the first NUL within the first
// min(size, 32) bytes, invalid UTF-8 replaced.
std::string name32(ByteView e) {
    auto n = e.first(std::min<std::size_t>(e.size(), 32));
    auto end = std::find(n.begin(), n.end(), std::uint8_t(0));
    return utf8_with_replacements(as_text(ByteView(n.begin(), end)));
}

// Gives nullptr when there are fewer section lists than elements, so that callers treat such an
// element as having no sections.
const std::vector<DataNode>* element_sections(const BlockData& b, std::size_t i) {
    return i < b.elements.size() ? &b.elements[i] : nullptr;
}

const DataNode* first_of(const std::vector<DataNode>* sections, DataNodeKind kind) {
    if (!sections) return nullptr;
    for (const auto& s : *sections)
        if (s.kind == kind) return &s;
    return nullptr;
}

// The first nested block section of any element, elements in order.
const DataNode* first_nested_block(const BlockData& b) {
    // Any element will do, as an early one may have no nested block while a later one has.
    for (const auto& element : b.elements)
        if (auto* n = first_of(&element, DataNodeKind::Block)) return n;
    return nullptr;
}

ScriptBlockShape block_shape(const DataNode& node, ByteView tag, std::uint64_t field_offset, std::uint32_t max_count) {
    ScriptBlockShape s;
    s.data_offset = byte_offset_within(tag, node.section.body);
    s.field_offset = field_offset;
    s.element_size = node.block.element_size;
    s.flags_word = node.block.flags;
    s.max_count = max_count;
    return s;
}

// Checks that `count` elements of the block's size lie within its bytes,
// before anything is sized by the count. Elements of 0 bytes with a count
// above 0 describe nothing and are refused too.
Expected<void, HscError> check_bounds(const BlockData& b, std::string_view name) {
    if (b.count == 0) return {};
    // The product is taken in 64 bits, so two 32-bit factors cannot wrap round and pass. A size of
    // 0 needs its own test because its product is 0 and would always fit.
    if (b.element_size == 0 || std::uint64_t(b.count) * b.element_size > b.element_bytes.size())
        return unexpected(HscError::shape(std::string(name)));
    return {};
}

// Does no check of its own: `i` must be below a count that check_bounds has passed, or below the
// number that fits.
ByteView element(const BlockData& b, std::size_t i) {
    return b.element_bytes.subspan(i * b.element_size, b.element_size);
}

// More lenient than check_bounds: a count too large for the bytes is cut down and not refused.
// With 36-byte elements and 80 bytes, at most two parameters are read.
std::vector<ScriptParameter> read_script_parameters(const BlockData& b) {
    std::vector<ScriptParameter> out;
    if (b.element_size == 0) return out;  // elements of no bytes hold no parameter
    const std::size_t fit = b.element_bytes.size() / b.element_size;
    const std::size_t n = std::min<std::size_t>(b.count, fit);  // elements past the bytes are skipped
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        ByteView e = element(b, i);
        // The name takes the first 32 bytes and the type follows it; a shorter element gives type
        // 0.
        out.push_back({name32(e), u16_at(e, 32)});
    }
    return out;
}

template <class Map, class V>
V lookup(const Map& m, std::string_view key, V fallback) {
    auto it = m.find(key);
    return it == m.end() ? fallback : it->second;
}

}  // namespace

// Gives 0 both for an inner view at the very start and for one that is not wholly inside. With 100
// outer bytes, 60 bytes at offset 40 give 40, but 61 bytes run past the end and give 0.
std::uint64_t byte_offset_within(ByteView outer, ByteView inner) {
    if (inner.data() == nullptr || outer.data() == nullptr) return 0;
    auto o = reinterpret_cast<std::uintptr_t>(outer.data());
    auto i = reinterpret_cast<std::uintptr_t>(inner.data());
    // The order matters: the differences are taken only after the tests before them have shown
    // that they cannot go below zero.
    if (i < o || i - o > outer.size() || inner.size() > outer.size() - (i - o)) return 0;
    return i - o;
}

std::optional<std::string> tag_reference_path(ByteView body) {
    tag::FieldValue value = tag::decode_tag_reference(body);
    // Any other kind of decoded value means there is no path. The path may be moved out because
    // `value` is local.
    if (auto* reference = std::get_if<tag::TagReferenceValue>(&value.v)) return std::move(reference->path);
    return std::nullopt;
}

// `facts` gives up its name lists to the result. The nodes it points to must stay alive during the
// call.
Expected<ScriptTables, HscError> read_script_tables_from(ScriptLayoutFacts facts, ByteView tag) {
    ScriptTables t;
    t.value_type_names = std::move(facts.value_type_names);
    t.script_kind_names = std::move(facts.script_kind_names);
    auto section = [&](std::string_view name, DataNodeKind kind) -> const DataNode* {
        const DataNode* n = lookup(facts.sections, name, static_cast<const DataNode*>(nullptr));
        // A section of an unexpected kind counts as absent, so the code below may use the member
        // that belongs to its kind.
        return n && n->kind == kind ? n : nullptr;
    };
    auto field_offset = [&](std::string_view name) { return lookup(facts.field_offsets, name, std::uint64_t(0)); };
    auto max_count = [&](std::string_view name) { return lookup(facts.max_counts, name, std::uint32_t(0)); };

    if (const DataNode* s = section(kStringData, DataNodeKind::Data)) {
        t.string_data = as_text(s->section.body);
        t.shapes.string_data.data_offset = byte_offset_within(tag, s->section.body);
    }
    // Outside the test above, so the field offset is recorded even when there is no string data
    // section.
    t.shapes.string_data.field_offset = field_offset(kStringData);

    if (const DataNode* s = section(kDatums, DataNodeKind::Block)) {
        const BlockData& b = s->block;
        t.shapes.expressions = block_shape(*s, tag, field_offset(kDatums), max_count(kDatums));
        // An empty block may state any element size. Otherwise the size must match exactly, since
        // decode_script_datum gets a bare pointer and no length.
        if (b.count > 0 && b.element_size != kDatumSize) return unexpected(HscError::datum_size(b.element_size));
        if (auto ok = check_bounds(b, kDatums); !ok) return unexpected(ok.error());
        t.datums.reserve(b.count);
        for (std::size_t i = 0; i < b.count; ++i) t.datums.push_back(decode_script_datum(element(b, i).data()));
    }

    if (const DataNode* s = section(kScripts, DataNodeKind::Block)) {
        const BlockData& b = s->block;
        t.shapes.scripts = block_shape(*s, tag, field_offset(kScripts), max_count(kScripts));
        // Nested blocks have no field offset or maximum of their own in the facts, so both are 0.
        if (const DataNode* p = first_nested_block(b)) t.shapes.parameters = block_shape(*p, tag, 0, 0);
        if (auto ok = check_bounds(b, kScripts); !ok) return unexpected(ok.error());
        t.scripts.reserve(b.count);
        for (std::size_t i = 0; i < b.count; ++i) {
            ByteView e = element(b, i);
            ScriptRecord r;
            if (const auto* sections = element_sections(b, i)) {
                for (const auto& n : *sections) {
                    // The name is the first string id that is valid UTF-8. Invalid ones are passed
                    // over, not repaired as in name32, and the name stays empty if none is left.
                    if (n.kind != DataNodeKind::StringId) continue;
                    std::string text = as_text(n.section.body);
                    if (!is_valid_utf8(text)) continue;
                    r.name = std::move(text);
                    break;
                }
            }
            if (const DataNode* params = first_of(element_sections(b, i), DataNodeKind::Block))
                r.parameters = read_script_parameters(params->block);
            // Fixed offsets within the element; a field that runs past a short element reads as 0.
            r.kind = u16_at(e, 4);
            r.return_type = u16_at(e, 6);
            r.root = u32_at(e, 8);
            t.scripts.push_back(std::move(r));
        }
    }

    if (const DataNode* s = section(kGlobals, DataNodeKind::Block)) {
        const BlockData& b = s->block;
        t.shapes.globals = block_shape(*s, tag, field_offset(kGlobals), max_count(kGlobals));
        if (auto ok = check_bounds(b, kGlobals); !ok) return unexpected(ok.error());
        t.globals.reserve(b.count);
        for (std::size_t i = 0; i < b.count; ++i) {
            ByteView e = element(b, i);
            // The type at offset 32 directly follows the name, and the 32-bit value is read from
            // offset 36.
            t.globals.push_back({name32(e), u32_at(e, 36), u16_at(e, 32)});
        }
    }

    if (const DataNode* s = section(kSourceFiles, DataNodeKind::Block)) {
        const BlockData& b = s->block;
        t.shapes.source_files = block_shape(*s, tag, field_offset(kSourceFiles), max_count(kSourceFiles));
        if (const DataNode* c = first_nested_block(b)) t.shapes.source_file_children = block_shape(*c, tag, 0, 0);
        if (auto ok = check_bounds(b, kSourceFiles); !ok) return unexpected(ok.error());
        t.source_files.reserve(b.count);
        for (std::size_t i = 0; i < b.count; ++i) {
            ByteView e = element(b, i);
            SourceFileRecord f;
            f.name = name32(e);
            f.flags = u32_at(e, 64);
            // The text lies in the element's own data section, not in its fixed bytes; without one
            // it stays empty.
            if (const DataNode* d = first_of(element_sections(b, i), DataNodeKind::Data)) f.text = as_text(d->section.body);
            t.source_files.push_back(std::move(f));
        }
    }

    if (const DataNode* s = section(kReferences, DataNodeKind::Block)) {
        const BlockData& b = s->block;
        if (auto ok = check_bounds(b, kReferences); !ok) return unexpected(ok.error());
        t.references.reserve(b.count);
        for (std::size_t i = 0; i < b.count; ++i) {
            // An element without a readable path still adds an empty one, so that positions in
            // `references` match those in the block.
            std::string path;
            if (const auto* sections = element_sections(b, i)) {
                for (const auto& n : *sections) {
                    if (n.kind != DataNodeKind::TagReference) continue;
                    if (auto p = tag_reference_path(n.section.body)) {
                        path = std::move(*p);
                        break;
                    }
                }
            }
            t.references.push_back(std::move(path));
        }
    }
    return t;
}

}  // namespace brundax::hsc

/*
 * Turns a textual field path such as "blocks[2].name" into the place of that field's bytes in a
 * tag, with its type and, on request, its decoded value. The path is split into parts, and a
 * resolver walks them from the root struct, moving three things in step: the run of fields, the
 * bytes of the current struct and the data nodes of its section owners. The last part, when it has
 * no index, gives the location. A resolver keeps what it learned about node lists, so many paths
 * over one tree are cheaper through one resolver. The tag bytes passed in must be the buffer the
 * data tree views, since the offsets are pointer differences.
 */
#include "blam_tag/path.hpp"

#include <cstring>

#include "blam_tag/work.hpp"
#include "layout_cache.hpp"
#include "utf8.hpp"

namespace brundax::tag {

// The kind decides which members are read, so an error must have those filled in: NoField needs
// name and context, IndexOutOfRange needs path, index and count. An index of 7 into a block "a.b"
// of 3 gives "index 7 is out of range for a.b, which has 3 element(s)".
std::string format_field_path_error(const FieldPathError& e) {
    using K = FieldPathError::Kind;
    switch (e.kind) {
        case K::Parse: return format_value_parse_error(e.parse);
        case K::NoField: return "no field named " + e.name + " in " + e.context;
        case K::NotIndexable: return e.path + " is not a block or array, so it cannot be indexed";
        case K::IndexOutOfRange:
            return "index " + std::to_string(e.index) + " is out of range for " + e.path + ", which has " +
                   std::to_string(e.count) + " element(s)";
        case K::NoValueBytes: return e.path + " has no value bytes of its own";
        case K::NoDataSection: return "the tag has no bdat data section";
        case K::Encode: return format_value_encode_error(e.encode);
    }
    return {};
}

namespace {

std::string_view trim(std::string_view s) { return detail::trim_ws(s); }

// Accepts decimal digits with at most one leading '+'. Empty text, a lone '+', a minus sign or a
// value beyond 64 bits gives none.
std::optional<std::uint64_t> parse_index(std::string_view s) {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t d = std::uint64_t(c - '0');
        // Tested before the multiplication, which would otherwise wrap. With v =
        // 1844674407370955161 a digit 5 still fits and gives UINT64_MAX, while for a digit 6 the
        // limit drops to 1844674407370955160 and the text is refused.
        if (v > (UINT64_MAX - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

// The bytes [offset, offset + size) of an instance, or none when they do not
// fit in 32 bits or lie beyond it.
std::optional<ByteView> cut(const std::optional<ByteView>& instance, std::uint64_t offset, std::uint64_t size) {
    // Missing bytes pass down as missing, so the walk can still check names and indices below and
    // report the lack at the last part.
    if (!instance) return std::nullopt;
    const std::uint64_t end = offset + size;
    if (end > 0xFFFFFFFFull || end > instance->size()) return std::nullopt;
    return instance->subspan(offset, size);
}

// Meaningful just for a pointer into the tag, so resolve tests with within() first; a pointer
// before the tag gives 0.
std::uint64_t offset_in(ByteView tag, const std::uint8_t* p) {
    return p >= tag.data() ? std::uint64_t(p - tag.data()) : 0;
}

// The end is compared inclusively, so an empty view lying right at the end of the outer one counts
// as inside.
bool within(ByteView outer, ByteView inner) {
    const auto* b = outer.data();
    return inner.data() >= b && inner.data() + inner.size() <= b + outer.size();
}

FieldPathError error_of(FieldPathError::Kind kind, std::string path) {
    FieldPathError e;
    e.kind = kind;
    e.path = std::move(path);
    return e;
}

}  // namespace

// "blocks[2].name" gives the parts blocks with index 2 and name without one. Empty pieces are
// dropped, so "a..b" reads like "a.b". An index that is not a number leaves the part without an
// index.
std::vector<PathPart> parse_field_path(std::string_view text) {
    std::vector<PathPart> parts;
    std::size_t start = 0;
    // Runs one step past the text so that its end closes the last piece as a dot would.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i != text.size() && text[i] != '.') continue;
        const std::string_view piece = text.substr(start, i - start);
        start = i + 1;
        if (piece.empty()) continue;
        PathPart part;
        const std::size_t bracket = piece.find('[');
        if (bracket == std::string_view::npos) {
            part.name = std::string(trim(piece));
        } else {
            part.name = std::string(trim(piece.substr(0, bracket)));
            std::string_view rest = piece.substr(bracket + 1);
            while (!rest.empty() && rest.back() == ']') rest.remove_suffix(1);
            part.index = parse_index(trim(rest));
        }
        parts.push_back(std::move(part));
    }
    return parts;
}

Expected<FieldLocation, FieldPathError> resolve_tag_field_path(const TagLayout& layout, ByteView tag,
                                                               const TagData& data, std::string_view path) {
    return FieldResolver(layout, tag, data).resolve(path);
}

FieldResolver::FieldResolver(const TagLayout& layout, ByteView tag, const TagData& data)
    : layout_(layout), tag_(tag), data_(data) {}

// Returns the index of the field in the whole layout, not in its run. The hash finds a candidate
// and the name is then compared, since two names may share a hash.
std::optional<std::uint32_t> FieldResolver::find_field(std::uint32_t range, std::string_view name) const {
    TagWork& work = tag_work();
    auto named = [&](std::uint32_t fi) {
        return layout_field_name(layout_, layout_.fields[fi]).value_or(std::string_view{}) == name;
    };
    const detail::FieldIndex& index = detail::field_index(layout_);
    // Work is counted as one step for the lookup and one for each field tried in the fallback
    // search.
    ++work.path_steps;
    const auto it = index.first.find(detail::name_key(range, name));
    if (it == index.first.end()) return std::nullopt;  // no name of the run hashes alike
    if (named(it->second)) return it->second;
    // Another name with the same hash came first: the run is searched in order.
    const FieldRange& r = layout_field_ranges(layout_)[range];
    for (std::uint32_t fi = r.start; fi < r.end; ++fi) {
        ++work.path_steps;
        if (named(fi)) return fi;
    }
    return std::nullopt;
}

// Finds the node of the rank-th section owner. Phantom nodes sit in the list but take no rank: for
// the kinds Struct, Phantom, Block, `at` holds 0 and 2, so rank 1 is the node at position 2. A
// rank past the end gives null.
const DataNode* FieldResolver::owner_node(std::span<const DataNode> nodes, std::uint32_t rank) {
    if (nodes.empty()) return nullptr;
    // The key is the address of the list, so the tree must stay where it is while the resolver is
    // in use. The scan below runs once per list.
    auto [it, fresh] = owners_.try_emplace(nodes.data());
    Owners& owners = it->second;
    if (fresh) {
        tag_work().path_steps += nodes.size();
        for (std::uint32_t i = 0; i < nodes.size(); ++i)
            if (nodes[i].kind == DataNodeKind::Phantom) owners.plain = false;
        if (!owners.plain)
            for (std::uint32_t i = 0; i < nodes.size(); ++i)
                if (nodes[i].kind != DataNodeKind::Phantom) owners.at.push_back(i);
    }
    if (owners.plain) return rank < nodes.size() ? &nodes[rank] : nullptr;
    return rank < owners.at.size() ? &nodes[owners.at[rank]] : nullptr;
}

// With with_value false the location is the same but no value is decoded, which spares that work
// when edits are replayed without a report.
Expected<FieldLocation, FieldPathError> FieldResolver::resolve(std::string_view path, bool with_value) {
    using K = FieldPathError::Kind;
    const TagLayout& layout = layout_;
    const TagData& data = data_;
    const auto root = layout_struct_range(layout, data.element_struct);
    if (!root) return unexpected(FieldPathError::no_data_section());
    const detail::FieldIndex& index = detail::field_index(layout);
    std::uint32_t range = *root;
    std::optional<ByteView> instance;
    // Paths start in the first root element. If the data is shorter than one element there are no
    // bytes to point at, but the walk goes on.
    if (data.element_bytes.size() >= data.element_size) instance = data.element_bytes.first(data.element_size);
    std::span<const DataNode> nodes;
    if (!data.elements.empty()) nodes = data.elements.front();
    std::string canonical;

    const std::vector<PathPart> parts = parse_field_path(path);
    for (std::size_t k = 0; k < parts.size(); ++k) {
        const PathPart& part = parts[k];
        // Fields of a run are found by name, each at the offset the sizes of
        // the fields before it add up to; a section-owning field's node is the
        // one its rank among the run's section owners names.
        const auto fi = find_field(range, part.name);
        if (!fi) {
            FieldPathError e;
            e.kind = K::NoField;
            e.name = part.name;
            e.context = canonical.empty() ? "the root struct" : canonical;
            return unexpected(std::move(e));
        }
        const LayoutField* found = &layout.fields[*fi];
        const std::uint64_t offset = index.offset[*fi];
        // A field of unknown size counts as empty, so as the last part it ends in NoValueBytes.
        const std::uint32_t size = layout_field_size(layout, found->type, found->extra, 0).value_or(0);
        const DataNode* node = field_has_section(layout, *found) ? owner_node(nodes, index.rank[*fi]) : nullptr;
        // Rebuilt from the parsed parts for use in errors: "a . b[02]" becomes "a.b[2]". The index
        // is added after its range check, so an index error names the block or array itself.
        if (!canonical.empty()) canonical += '.';
        canonical += part.name;
        const std::optional<ByteView> bytes = cut(instance, offset, size);
        const bool last = k + 1 == parts.size();

        if (last && !part.index) {
            if (!bytes || bytes->empty()) return unexpected(error_of(K::NoValueBytes, canonical));
            // Offsets only mean something in the buffer the tree views; a
            // caller passing other bytes must not get offsets to write at.
            if (!within(tag_, *bytes) || (node && !within(tag_, node->section.body)))
                return unexpected(FieldPathError::no_data_section());
            FieldLocation loc;
            loc.type_name = std::string(layout_type_name(layout, *found).value_or(std::string_view{}));
            loc.offset = offset_in(tag_, bytes->data());
            loc.size = bytes->size();
            loc.field = *found;
            // These three kinds keep their value in a section of their own. Setting `section` is
            // what makes the edit code replace the section's body instead of writing over the
            // field's bytes.
            if (node && (node->kind == DataNodeKind::StringId || node->kind == DataNodeKind::Data ||
                         node->kind == DataNodeKind::TagReference)) {
                const ByteView body = node->section.body;
                loc.section = SectionSpan{offset_in(tag_, body.data()), body.size()};
            }
            if (!with_value) {
                loc.value = NoValue{};
            } else if (node && node->kind == DataNodeKind::TagReference) {
                loc.value = decode_tag_reference(node->section.body);
            } else if (node && node->kind == DataNodeKind::StringId) {
                // The text stops at the first zero byte, or at the end of the body if there is
                // none: the bytes 61 62 00 63 read as "ab". An empty body skips memchr, as its
                // pointer may be null.
                const ByteView body = node->section.body;
                const void* nul = body.empty() ? nullptr : std::memchr(body.data(), 0, body.size());
                const std::size_t len =
                    nul ? std::size_t(static_cast<const std::uint8_t*>(nul) - body.data()) : body.size();
                loc.value = TextValue{detail::utf8_lossy(body.data(), len)};
            } else {
                loc.value = decode_field_value(layout, *found, *bytes);
            }
            return loc;
        }

        const FieldTypeClass cls = layout_field_class(layout, *found);
        // A struct is entered without an index and a block or array with one; any other pairing
        // ends in NotIndexable. All three branches must set range, instance and nodes together, or
        // the next name would be looked up in one struct and its bytes taken from another.
        if (cls == FieldTypeClass::Struct && !part.index) {
            const auto nested = layout_struct_range(layout, found->extra);
            if (!nested) return unexpected(FieldPathError::no_data_section());
            range = *nested;
            instance = bytes;
            nodes = node && node->kind == DataNodeKind::Struct ? std::span<const DataNode>(node->children)
                                                               : std::span<const DataNode>();
        } else if (cls == FieldTypeClass::Block && part.index) {
            if (!node || node->kind != DataNodeKind::Block) return unexpected(error_of(K::NotIndexable, canonical));
            const BlockData& block = node->block;
            if (*part.index >= block.count) {
                FieldPathError e = error_of(K::IndexOutOfRange, canonical);
                e.index = *part.index;
                e.count = block.count;
                return unexpected(std::move(e));
            }
            const auto nested = layout_struct_range(layout, block.element_struct);
            if (!nested) return unexpected(FieldPathError::no_data_section());
            range = *nested;
            // Index 2 with elements of 24 bytes starts at 48 and needs 72 bytes in the block. If
            // they are not there, the instance stays empty.
            const std::uint64_t at = *part.index * block.element_size;
            instance = std::nullopt;
            if (at + block.element_size <= block.element_bytes.size())
                instance = block.element_bytes.subspan(at, block.element_size);
            nodes = *part.index < block.elements.size() ? std::span<const DataNode>(block.elements[*part.index])
                                                        : std::span<const DataNode>();
            canonical += "[" + std::to_string(*part.index) + "]";
        } else if (cls == FieldTypeClass::Array && part.index) {
            if (found->extra >= layout.arrays.size()) return unexpected(FieldPathError::no_data_section());
            const LayoutArray& array = layout.arrays[found->extra];
            // An array of count 0 is refused here for whatever index, which also keeps the
            // division below from dividing by zero.
            if (*part.index >= array.count) {
                FieldPathError e = error_of(K::IndexOutOfRange, canonical);
                e.index = *part.index;
                e.count = array.count;
                return unexpected(std::move(e));
            }
            // Array elements lie inside the field's own bytes: 48 bytes with a count of 4 make
            // elements of 12, and index 3 covers bytes 36 to 48.
            const std::uint64_t element_size = size / array.count;
            const auto nested = layout_struct_range(layout, array.element_struct);
            if (!nested) return unexpected(FieldPathError::no_data_section());
            range = *nested;
            instance = std::nullopt;
            if (bytes && *part.index * element_size + element_size <= bytes->size())
                instance = bytes->subspan(*part.index * element_size, element_size);
            nodes = {};
            // The node of an array has one child per element, and that child's own children are
            // the nodes for the next part.
            if (node && node->kind == DataNodeKind::Array && *part.index < node->children.size() &&
                node->children[*part.index].kind == DataNodeKind::Struct)
                nodes = node->children[*part.index].children;
            canonical += "[" + std::to_string(*part.index) + "]";
        } else {
            return unexpected(error_of(K::NotIndexable, canonical));
        }
    }
    // Reached when no part ended the walk: the path had no parts, or its last part had an index,
    // as in "blocks[0]", which names an element and not a field.
    FieldPathError e;
    e.kind = K::NoField;
    e.name = std::string(path);
    e.context = "the tag";
    return unexpected(std::move(e));
}

// Takes the whole body, without stopping at a zero byte as resolve does, and gives none for
// invalid UTF-8 where resolve still produces text.
std::optional<std::string> field_value_as_text(const DataNode& node) {
    if (node.kind != DataNodeKind::StringId) return std::nullopt;
    const ByteView body = node.section.body;
    if (!detail::utf8_valid(body.data(), body.size())) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(body.data()), body.size());
}

}  // namespace brundax::tag

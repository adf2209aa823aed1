/*
 * Turns schemas and values held in memory into the bytes of a tag: nested chunks, each a reversed
 * four-character code, a version, a body length and the body. TagSchema numbers its types,
 * structs, blocks, arrays and option lists by position, and raw() flattens them into the tables
 * that RawLayout encodes as the layout chunk. TagBuilder walks the same schema twice for a value,
 * once for the fixed-size bytes and once for the variable-size sections, then adds the file
 * header. Struct 0 is the root, so it must be defined before a payload is built.
 */
#include "brundax_testkit/tag_builder.hpp"

#include <cstring>
#include <stdexcept>

namespace brundax::testkit {

// ---------------------------------------------------------------- byte writers

void put_u8(Bytes& out, std::uint8_t v) { out.push_back(v); }
// Multi-byte values go out low byte first: 0x1234 becomes 34 12.
void put_u16(Bytes& out, std::uint16_t v) {
    out.push_back(std::uint8_t(v));
    out.push_back(std::uint8_t(v >> 8));
}
void put_u32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}
void put_u64(Bytes& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}
void put_f32(Bytes& out, float v) {
    std::uint32_t w;
    // Copies the bit pattern, not the numeric value: 2.5f is 0x40200000 and is stored as 00 00 20
    // 40.
    std::memcpy(&w, &v, 4);
    put_u32(out, w);
}
void put_four_cc(Bytes& out, std::string_view text) {
    if (text.size() != 4) throw std::invalid_argument("four-CC must have four characters");
    // The characters go out last to first, so "tgly" is stored as y, l, g, t and reads as "tgly"
    // from the high byte down when loaded as a little-endian word.
    for (int i = 3; i >= 0; --i) out.push_back(std::uint8_t(text[i]));
}
void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }
Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes u8_bytes(std::uint8_t v) { return {v}; }
Bytes u16_bytes(std::uint16_t v) { Bytes b; put_u16(b, v); return b; }
Bytes u32_bytes(std::uint32_t v) { Bytes b; put_u32(b, v); return b; }
Bytes i32_bytes(std::int32_t v) { return u32_bytes(std::uint32_t(v)); }
Bytes f32_bytes(float v) { Bytes b; put_f32(b, v); return b; }
Bytes f32s_bytes(std::initializer_list<float> v) {
    Bytes b;
    for (float f : v) put_f32(b, f);
    return b;
}

// The header takes 12 bytes, and the length counts the body alone, so an empty body still gives a
// 12-byte chunk with length 0.
Bytes chunk(std::string_view four_cc, std::uint32_t version, const Bytes& body) {
    Bytes out;
    out.reserve(12 + body.size());
    put_four_cc(out, four_cc);
    put_u32(out, version);
    put_u32(out, std::uint32_t(body.size()));
    append(out, body);
    return out;
}

// The payload starts at byte 76: 48 opaque bytes, then seven 4-byte words. A given payload_size
// changes only the length that is written; the payload is appended whole either way.
Bytes tag_container(std::string_view group, const Bytes& payload, std::uint32_t version, std::uint32_t header_word,
                    std::optional<std::uint32_t> payload_size) {
    Bytes out(48, 0);
    for (int i = 0; i < 48; ++i) out[i] = std::uint8_t(0xA0 + i);  // opaque bytes, kept by rewriters
    put_four_cc(out, group);
    put_u32(out, version);
    put_u32(out, header_word);
    put_four_cc(out, "BLAM");
    put_four_cc(out, "tag!");
    put_u32(out, 0x12345678);
    put_u32(out, payload_size.value_or(std::uint32_t(payload.size())));
    append(out, payload);
    return out;
}

// ---------------------------------------------------------------- raw layout

std::uint32_t RawLayout::add_string(std::string_view text) {
    // Reuse an equal NUL-terminated name.
    std::size_t start = 0;
    // Steps from name to name, so only a whole name is shared: with "long block" stored, "block"
    // still gets an entry of its own.
    while (start < strings.size()) {
        const std::size_t end = strings.find('\0', start);
        if (end == std::string::npos) break;
        if (std::string_view(strings).substr(start, end - start) == text) return std::uint32_t(start);
        start = end + 1;
    }
    // Taken before the append, so it is the position of the new name's first character.
    const std::uint32_t offset = std::uint32_t(strings.size());
    strings.append(text);
    strings.push_back('\0');
    return offset;
}

namespace {

// Writes the rows one after another with no count in front; the number of records follows from the
// chunk length divided by 4 * N.
template <std::size_t N>
Bytes records(const std::vector<std::array<std::uint32_t, N>>& table) {
    Bytes out;
    for (const auto& r : table)
        for (std::uint32_t w : r) put_u32(out, w);
    return out;
}

}  // namespace

Bytes RawLayout::tgly_body() const {
    Bytes out;
    append(out, chunk("str*", 0, bytes_of(strings)));
    // Without this chunk the "sz[]" records are still written, although the offsets they index
    // into are then absent.
    if (write_option_chunk) {
        Bytes opts;
        for (std::uint32_t o : option_offsets) put_u32(opts, o);
        append(out, chunk("sz+x", 0, opts));
    }
    append(out, chunk("tgft", 0, records(field_types)));
    append(out, chunk("gras", 0, records(fields)));
    append(out, chunk("blv2", 0, records(blocks)));
    append(out, chunk("stv4", 0, records(structs)));
    append(out, chunk("arr!", 0, records(arrays)));
    append(out, chunk("sz[]", 0, records(option_lists)));
    append(out, extra_tgly_chunks);
    return out;
}

Bytes RawLayout::encode() const {
    Bytes body;
    // Nineteen words, 0x100 to 0x112, come first, so the "tgly" chunk starts 76 bytes into the
    // body.
    for (std::uint32_t i = 0; i < 19; ++i) put_u32(body, 0x100 + i);
    append(body, chunk("tgly", 1, tgly_body()));
    return chunk("blay", version, body);
}

// Puts NULs around the string table and moves the stored name offsets by the leading part only:
// padding 5 gives 2 NULs in front and 3 behind, and offset 7 becomes 9. The name is word 0 of
// types, fields and blocks but word 4 of structs. A new table that holds name offsets must be
// shifted here too.
void RawLayout::pad_names(std::uint32_t padding) {
    const std::uint32_t before = padding / 2;
    strings = std::string(before, '\0') + strings + std::string(padding - before, '\0');
    for (auto& t : field_types) t[0] += before;
    for (auto& f : fields) f[0] += before;
    for (auto& b : blocks) b[0] += before;
    for (auto& s : structs) s[4] += before;
    for (auto& o : option_offsets) o += before;
}

// ---------------------------------------------------------------- schema

FieldSpec field(std::string name, std::string type, std::uint32_t extra) {
    return FieldSpec{std::move(name), std::move(type), extra};
}
// For this type extra is a byte count, not an index into another table.
FieldSpec pad(std::uint32_t bytes) { return FieldSpec{"", "pad", bytes}; }

// Registers the type that raw() appends to each struct's field list; without it the lookup there
// would throw.
TagSchema::TagSchema() { type("terminator X", 0); }

std::uint32_t TagSchema::usual_size(std::string_view n) {
    static const std::pair<std::string_view, std::uint32_t> table[] = {
        {"char integer", 1}, {"byte integer", 1}, {"short integer", 2}, {"word integer", 2},
        {"long integer", 4}, {"dword integer", 4}, {"int64 integer", 8},
        {"real", 4}, {"angle", 4}, {"real fraction", 4},
        {"real bounds", 8}, {"angle bounds", 8}, {"fraction bounds", 8}, {"real point 2d", 8},
        {"real vector 2d", 8}, {"real euler angles 2d", 8},
        {"real point 3d", 12}, {"real plane 2d", 12}, {"real vector 3d", 12}, {"real rgb color", 12},
        {"real euler angles 3d", 12},
        {"real plane 3d", 16}, {"real argb color", 16}, {"real quaternion", 16},
        {"short integer bounds", 4}, {"rectangle 2d", 8},
        {"char enum", 1}, {"short enum", 2}, {"long enum", 4},
        {"byte flags", 1}, {"word flags", 2}, {"long flags", 4}, {"long block flags", 4},
        {"char block index", 1}, {"short block index", 2}, {"custom short block index", 2},
        {"long block index", 4}, {"custom long block index", 4},
        {"string", 32}, {"long string", 256}, {"tag", 4}, {"rgb color", 4}, {"argb color", 4},
        {"block", 12}, {"data", 20}, {"tag reference", 16}, {"string id", 4}, {"pageable resource", 8},
        {"api interop", 12},
    };
    for (const auto& [name, size] : table)
        if (name == n) return size;
    // Unlisted names have size 0. Among them are "struct", "array" and "pad", whose size depends
    // on extra and is worked out in field_size.
    return 0;
}

// Without a size, any entry of that name matches; with one, a different size adds a second entry
// of the same name. field_size and raw() look up by name alone and use the first entry, so a type
// with an unusual size has to be registered before define_struct adds it with the usual one.
std::uint32_t TagSchema::type(std::string_view name, std::optional<std::uint32_t> size) {
    for (std::uint32_t i = 0; i < types_.size(); ++i)
        if (types_[i].name == name && (!size || types_[i].size == *size)) return i;
    types_.push_back({std::string(name), size.value_or(usual_size(name))});
    return std::uint32_t(types_.size() - 1);
}

// Reserves an index before the fields are known, so a struct can hold a block of itself or of a
// struct defined later. Until define_struct runs it has no fields and size 0.
std::uint32_t TagSchema::declare_struct(std::string name) {
    structs_.push_back({std::move(name), {}, false});
    return std::uint32_t(structs_.size() - 1);
}

void TagSchema::define_struct(std::uint32_t index, std::vector<FieldSpec> fields) {
    // Cached sizes may have counted this struct while it had no fields, or with its earlier ones,
    // so all of them are dropped.
    size_cache_.clear();
    // raw() throws on a type name missing from the table, so each field's type is registered here.
    for (const FieldSpec& f : fields) type(f.type);
    structs_.at(index).fields = std::move(fields);
    structs_.at(index).defined = true;
}

std::uint32_t TagSchema::add_struct(std::string name, std::vector<FieldSpec> fields) {
    const std::uint32_t index = declare_struct(std::move(name));
    define_struct(index, std::move(fields));
    return index;
}

// A block field has the same size whatever its element struct is, so the size cache can stay,
// unlike in add_array.
std::uint32_t TagSchema::add_block(std::string name, std::uint32_t element_struct, std::uint32_t max_count) {
    blocks_.push_back({std::move(name), max_count, element_struct});
    return std::uint32_t(blocks_.size() - 1);
}

std::uint32_t TagSchema::add_array(std::uint32_t element_struct, std::uint32_t count) {
    // A field naming this array index had size 0 until now, and structs containing it may already
    // be cached.
    size_cache_.clear();
    arrays_.push_back({count, element_struct});
    return std::uint32_t(arrays_.size() - 1);
}

std::uint32_t TagSchema::add_options(const std::vector<std::string>& names) {
    options_.push_back(names);
    return std::uint32_t(options_.size() - 1);
}

std::uint32_t TagSchema::field_size(const FieldSpec& f) const {
    // Indexes that resolve nowhere give size 0 (the reader gives them no size).
    if (f.type == "struct") return f.extra < structs_.size() ? struct_size(f.extra) : 0;
    if (f.type == "array") {
        if (f.extra >= arrays_.size() || arrays_[f.extra].element_struct >= structs_.size()) return 0;
        // Three elements of a 12-byte struct give 36 bytes.
        return arrays_[f.extra].count * struct_size(arrays_[f.extra].element_struct);
    }
    if (f.type == "pad") return f.extra;
    // Registered types come before the built-in table, so a size given to type() takes effect
    // here.
    for (const Type& t : types_)
        if (t.name == f.type) return t.size;
    return usual_size(f.type);
}

// Recurses through field_size for nested structs and arrays. A struct must not contain itself
// directly or through an array, as the recursion would not end; through a block is fine, because a
// block field's size does not depend on its element. An index out of range throws.
std::uint32_t TagSchema::struct_size(std::uint32_t index) const {
    if (auto it = size_cache_.find(index); it != size_cache_.end()) return it->second;
    std::uint32_t size = 0;
    for (const FieldSpec& f : structs_.at(index).fields) size += field_size(f);
    size_cache_[index] = size;
    return size;
}

// The pointer refers into the schema's own field list, so it must not be kept across a
// redefinition of that struct. The first field of that name wins.
const FieldSpec* TagSchema::find_field(std::uint32_t struct_index, std::string_view name) const {
    for (const FieldSpec& f : structs_.at(struct_index).fields)
        if (f.name == name) return &f;
    return nullptr;
}

RawLayout TagSchema::raw() const {
    RawLayout raw;
    // Places the empty name at offset 0, where unnamed fields and the terminators then share it.
    raw.add_string("");
    for (const Type& t : types_) raw.field_types.push_back({raw.add_string(t.name), t.size, 0});
    auto type_index = [&](const std::string& name) -> std::uint32_t {
        for (std::uint32_t i = 0; i < types_.size(); ++i)
            if (types_[i].name == name) return i;
        throw std::logic_error("unknown field type " + name);
    };
    for (const Struct& s : structs_) {
        // A struct record stores only where its fields begin; the terminator row marks their end.
        // A struct of three fields takes four rows, so the next one starts four later.
        const std::uint32_t first = std::uint32_t(raw.fields.size());
        for (const FieldSpec& f : s.fields) raw.fields.push_back({raw.add_string(f.name), type_index(f.type), f.extra});
        raw.fields.push_back({raw.add_string(""), type_index("terminator X"), 0});
        raw.structs.push_back({0, 0, 0, 0, raw.add_string(s.name), first, 0});
    }
    for (const Block& b : blocks_) raw.blocks.push_back({raw.add_string(b.name), b.max_count, b.element_struct});
    for (const Array& a : arrays_) raw.arrays.push_back({0, a.count, a.element_struct});
    for (const auto& list : options_) {
        // The start index is read before the names are added: lists of two and three names give
        // count 2 at index 0 and count 3 at index 2.
        raw.option_lists.push_back({0, std::uint32_t(list.size()), std::uint32_t(raw.option_offsets.size())});
        for (const std::string& name : list) raw.option_offsets.push_back(raw.add_string(name));
    }
    return raw;
}

// ---------------------------------------------------------------- values

StructValue& StructValue::set(std::string name, FieldInput input) {
    // A name set again is replaced in place, so it keeps its position and find() cannot return the
    // older input.
    for (auto& [n, in] : inputs)
        if (n == name) {
            in = std::move(input);
            return *this;
        }
    inputs.emplace_back(std::move(name), std::move(input));
    return *this;
}

StructValue& StructValue::set_fixed(std::string name, Bytes bytes) {
    // Kept apart from inputs so that one field can have both: struct_fixed prefers these bytes,
    // while struct_sections still builds the section from the ordinary input.
    fixed[std::move(name)] = std::move(bytes);
    return *this;
}

const FieldInput* StructValue::find(std::string_view name) const {
    for (const auto& [n, in] : inputs)
        if (n == name) return &in;
    return nullptr;
}

StructValue element(std::initializer_list<std::pair<std::string, FieldInput>> inputs) {
    StructValue v;
    // Going through set() means that a repeated name keeps its last input. Elements of an
    // initializer list are const, so they are copied.
    for (const auto& [name, input] : inputs) v.set(name, input);
    return v;
}

BlockValue block(std::vector<StructValue> elements, std::uint32_t flags) {
    BlockValue b;
    b.elements = std::move(elements);
    b.flags = flags;
    return b;
}

NestedValue nested(StructValue value) { return NestedValue{{std::move(value)}}; }

// ---------------------------------------------------------------- the builder

Bytes TagBuilder::struct_fixed(std::uint32_t struct_index, const StructValue& value) const {
    Bytes out;
    const StructValue empty;
    for (const FieldSpec& f : schema_.struct_fields(struct_index)) {
        const std::uint32_t size = schema_.field_size(f);
        const std::size_t start = out.size();
        const FieldInput* input = value.find(f.name);
        // Bytes from set_fixed come first, then a FixedValue, then the contents of a nested struct
        // or array. Any other field, and any input of another kind, is left to the zero fill
        // below.
        if (auto it = value.fixed.find(f.name); it != value.fixed.end()) {
            append(out, it->second);
        } else if (input && std::holds_alternative<FixedValue>(*input)) {
            append(out, std::get<FixedValue>(*input).bytes);
        } else if (f.type == "struct" && f.extra < schema_.struct_count() && size > 0) {
            const auto* n = input ? std::get_if<NestedValue>(input) : nullptr;
            append(out, struct_fixed(f.extra, n && !n->value.empty() ? n->value.front() : empty));
        } else if (f.type == "array" && schema_.field_size(f) > 0) {
            const auto* a = input ? std::get_if<ArrayValue>(input) : nullptr;
            const std::uint32_t count = schema_.array_count(f.extra);
            const std::uint32_t es = schema_.array_element(f.extra);
            const Bytes def = struct_fixed(es, empty);
            for (std::uint32_t i = 0; i < count; ++i) {
                if (a && i < a->elements.size()) append(out, struct_fixed(es, a->elements[i]));
                else if (def.empty()) break;
                else append(out, def);
            }
        }
        // Brings each field to its schema size, so later fields keep their offsets whatever was
        // given: two bytes for a 4-byte field get two zeros, and six are cut to four.
        out.resize(start + size, 0);
    }
    return out;
}

Bytes TagBuilder::struct_sections(std::uint32_t struct_index, const StructValue& value) const {
    Bytes out = value.leading;
    const StructValue empty;
    for (const FieldSpec& f : schema_.struct_fields(struct_index)) {
        const FieldInput* input = value.find(f.name);
        // Raw sections replace whatever the field would have produced, and also work for types
        // that otherwise write no section.
        if (input && std::holds_alternative<RawSections>(*input)) {
            append(out, std::get<RawSections>(*input).bytes);
            continue;
        }
        if (f.type == "data") {
            const auto* d = input ? std::get_if<DataValue>(input) : nullptr;
            // A chunk is written even without input. Sections carry no field name or index, so
            // only their order ties them to fields, and leaving one out would shift those after
            // it.
            append(out, chunk("tgda", 0, d ? d->body : Bytes{}));
        } else if (f.type == "string id") {
            const auto* s = input ? std::get_if<StringIdValue>(input) : nullptr;
            append(out, chunk("tgsi", 0, s ? bytes_of(s->text) : Bytes{}));
        } else if (f.type == "tag reference") {
            const auto* r = input ? std::get_if<TagRefValue>(input) : nullptr;
            Bytes body;
            // Only a reference with neither group nor path gets an empty body. With a path alone,
            // put_four_cc throws, as the group must have four characters.
            if (r && !(r->group.empty() && r->path.empty())) {
                put_four_cc(body, r->group);
                append(body, bytes_of(r->path));
                if (r->terminate) body.push_back(0);
            }
            append(out, chunk("tgrf", 0, body));
        } else if (f.type == "pageable resource") {
            const auto* r = input ? std::get_if<ResourceValue>(input) : nullptr;
            const ResourceValue res = r ? *r : ResourceValue{};
            // Written by hand because the second character of the code varies; otherwise this is
            // the 12-byte header that chunk() writes.
            out.push_back('c');
            out.push_back(std::uint8_t(res.c));
            out.push_back('g');
            out.push_back('t');
            put_u32(out, res.version);
            put_u32(out, std::uint32_t(res.body.size()));
            append(out, res.body);
        } else if (f.type == "block") {
            const auto* b = input ? std::get_if<BlockValue>(input) : nullptr;
            append(out, chunk("tgbl", 0, block_body(schema_.block_element(f.extra), b ? *b : BlockValue{})));
        } else if (f.type == "struct" && f.extra < schema_.struct_count()) {
            const auto* n = input ? std::get_if<NestedValue>(input) : nullptr;
            const Bytes body = n && !n->value.empty() ? struct_sections(f.extra, n->value.front())
                                                      : struct_sections(f.extra, empty);
            // A "tgst" chunk carries its body length twice, in the version word and in the length
            // word. block_body does the same for its elements.
            append(out, chunk("tgst", std::uint32_t(body.size()), body));
        } else if (f.type == "array" && f.extra < schema_.array_total() &&
                   schema_.array_element(f.extra) < schema_.struct_count()) {
            const auto* a = input ? std::get_if<ArrayValue>(input) : nullptr;
            const std::uint32_t count = schema_.array_count(f.extra);
            const std::uint32_t es = schema_.array_element(f.extra);
            // Elements without a value share these bytes, built once. If they are empty, as for an
            // array of plain numbers, no later element can add anything, so the loop stops instead
            // of running through the whole count.
            const Bytes def = struct_sections(es, empty);
            for (std::uint32_t i = 0; i < count; ++i) {
                if (a && i < a->elements.size()) append(out, struct_sections(es, a->elements[i]));
                else if (def.empty()) break;
                else append(out, def);
            }
        }
    }
    append(out, value.trailing);
    return out;
}

Bytes TagBuilder::block_body(std::uint32_t element_struct, const BlockValue& value) const {
    Bytes out;
    // An explicit count changes only this word; the elements written below stay the same.
    put_u32(out, value.count.value_or(std::uint32_t(value.elements.size())));
    put_u32(out, value.flags);
    // The fixed parts of all elements come before any sections: two elements of 16 bytes put the
    // first section at byte 8 + 32 = 40 of the body.
    for (const StructValue& e : value.elements) append(out, struct_fixed(element_struct, e));
    // With non-zero flags the elements consist of their fixed bytes alone, and inputs that need a
    // section are not written.
    if (value.flags == 0) {
        for (const StructValue& e : value.elements) {
            const Bytes body = struct_sections(element_struct, e);
            append(out, chunk("tgst", std::uint32_t(body.size()), body));
        }
    }
    append(out, value.tail);
    return out;
}

Bytes TagBuilder::payload(const BlockValue& root) const {
    Bytes out = schema_.layout_chunk();
    append(out, chunks_before_bdat);
    Bytes bdat = chunk("tgbl", 0, block_body(0, root));
    // Goes inside the "bdat" chunk and counts towards its length, whereas chunks_after_bdat
    // follows outside it.
    append(bdat, bdat_tail);
    append(out, chunk("bdat", 1, bdat));
    append(out, chunks_after_bdat);
    return out;
}

Bytes TagBuilder::build(const BlockValue& root) const {
    return tag_container(group, payload(root), version, header_word);
}

Bytes TagBuilder::build(const RawLayout& layout, const StructValue& root) const {
    const Bytes own = payload(root);
    Bytes out = layout.encode();
    // The payload begins with the schema's own layout chunk, which the given layout replaces.
    // Bytes 8 to 11 hold its body length, low byte first: 2C 01 00 00 is 300, so 312 bytes are
    // skipped with the header. The values are still encoded by the builder's schema, not by the
    // given layout.
    const std::size_t own_layout = 12 + (std::size_t(own[8]) | std::size_t(own[9]) << 8 | std::size_t(own[10]) << 16 |
                                         std::size_t(own[11]) << 24);
    out.insert(out.end(), own.begin() + std::ptrdiff_t(own_layout), own.end());
    return tag_container(group, out, version, header_word);
}

Bytes nul_padded_layout_tag(std::uint32_t padding) {
    TagSchema s;
    // The fields take 4 + 4 + 4 + 2 = 14 fixed bytes. "rounds" gets no value below and is stored
    // as zero.
    s.add_struct("weapon", {field("label", "string id"), field("damage", "long integer"), field("rate", "real"),
                            field("rounds", "short integer")});
    TagBuilder b(s);
    b.group = "weap";
    StructValue v;
    v.set("label", StringIdValue{"crafted"});
    v.set("damage", FixedValue{i32_bytes(40)});
    v.set("rate", FixedValue{f32_bytes(2.5f)});
    RawLayout layout = s.raw();
    // Only the copy made by raw() is padded, so the schema that encodes the values keeps its
    // unpadded names.
    layout.pad_names(padding);
    return b.build(layout, v);
}

}  // namespace brundax::testkit

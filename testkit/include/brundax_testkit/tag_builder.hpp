#pragma once
// TagBuilder: synthetic Blam tags for tests, tools and benchmarks. A schema
// (field types, structs with their fields, blocks, arrays, option lists) and
// a tree of values go in; the tag's bytes (container header, "blay" layout
// chunk, "bdat" data chunk) come out. Lower levels (raw layout tables, chunk
// writers) are exposed so that tests can build malformed variants.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace brundax::testkit {

using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------- byte writers

void put_u8(Bytes& out, std::uint8_t v);
void put_u16(Bytes& out, std::uint16_t v);
void put_u32(Bytes& out, std::uint32_t v);
void put_u64(Bytes& out, std::uint64_t v);
void put_f32(Bytes& out, float v);
void put_four_cc(Bytes& out, std::string_view text);  // stored reversed
void append(Bytes& out, const Bytes& more);
Bytes bytes_of(std::string_view text);                // the text's bytes, no terminator

Bytes u8_bytes(std::uint8_t v);
Bytes u16_bytes(std::uint16_t v);
Bytes u32_bytes(std::uint32_t v);
Bytes i32_bytes(std::int32_t v);
Bytes f32_bytes(float v);
Bytes f32s_bytes(std::initializer_list<float> v);

// A chunk: four-CC (stored reversed), version, size, body.
Bytes chunk(std::string_view four_cc, std::uint32_t version, const Bytes& body);
// The 76-byte container header followed by the payload; the payload-size word
// is payload.size() unless `payload_size` says otherwise.
Bytes tag_container(std::string_view group, const Bytes& payload, std::uint32_t version = 1,
                    std::uint32_t header_word = 0, std::optional<std::uint32_t> payload_size = std::nullopt);

// ---------------------------------------------------------------- raw layout

// The layout tables exactly as stored; encode() writes the "blay" chunk.
struct RawLayout {
    std::string strings;  // the blob ("str*" body)
    std::vector<std::uint32_t> option_offsets;
    std::vector<std::array<std::uint32_t, 3>> field_types;  // name, size, reserved
    std::vector<std::array<std::uint32_t, 3>> fields;       // name, type, extra
    std::vector<std::array<std::uint32_t, 3>> blocks;       // name, max count, element struct
    std::vector<std::array<std::uint32_t, 7>> structs;      // 4 reserved, name, first field, reserved
    std::vector<std::array<std::uint32_t, 3>> arrays;       // reserved, count, element struct
    std::vector<std::array<std::uint32_t, 3>> option_lists; // reserved, count, first
    std::uint32_t version = 2;
    bool write_option_chunk = true;   // "sz+x"
    Bytes extra_tgly_chunks;          // appended to the tgly chunk list

    // Adds a NUL-terminated name to the blob (reusing an equal one) and gives its offset.
    std::uint32_t add_string(std::string_view text);
    // The "tgly" body (the chunk list).
    Bytes tgly_body() const;
    // The whole "blay" chunk.
    Bytes encode() const;
    // Puts `padding` NUL bytes around the names, half before and half after
    // them, moving every name offset of the records past the first half.
    void pad_names(std::uint32_t padding);
};

// ---------------------------------------------------------------- schema

struct FieldSpec {
    std::string name;
    std::string type;
    std::uint32_t extra = 0;
};

FieldSpec field(std::string name, std::string type, std::uint32_t extra = 0);
FieldSpec pad(std::uint32_t bytes);

class TagSchema {
public:
    TagSchema();

    // The index of a field type, added with `size` (or the usual size of the
    // name when none is given) on first use.
    std::uint32_t type(std::string_view name, std::optional<std::uint32_t> size = std::nullopt);
    // Reserves a struct index (so that structs can refer to each other); the
    // root struct is struct 0.
    std::uint32_t declare_struct(std::string name);
    void define_struct(std::uint32_t index, std::vector<FieldSpec> fields);
    std::uint32_t add_struct(std::string name, std::vector<FieldSpec> fields);
    std::uint32_t add_block(std::string name, std::uint32_t element_struct, std::uint32_t max_count = 65535);
    std::uint32_t add_array(std::uint32_t element_struct, std::uint32_t count);
    std::uint32_t add_options(const std::vector<std::string>& names);

    // The usual size of a field type by name (0 for unknown names).
    static std::uint32_t usual_size(std::string_view type_name);

    std::uint32_t struct_size(std::uint32_t index) const;
    std::uint32_t field_size(const FieldSpec& f) const;
    const std::vector<FieldSpec>& struct_fields(std::uint32_t index) const { return structs_.at(index).fields; }
    const FieldSpec* find_field(std::uint32_t struct_index, std::string_view name) const;
    std::uint32_t block_element(std::uint32_t block) const { return blocks_.at(block).element_struct; }
    std::uint32_t array_element(std::uint32_t array) const { return arrays_.at(array).element_struct; }
    std::uint32_t array_count(std::uint32_t array) const { return arrays_.at(array).count; }
    std::uint32_t struct_count() const { return std::uint32_t(structs_.size()); }
    std::uint32_t array_total() const { return std::uint32_t(arrays_.size()); }

    RawLayout raw() const;
    Bytes layout_chunk() const { return raw().encode(); }

private:
    struct Type { std::string name; std::uint32_t size; };
    struct Struct { std::string name; std::vector<FieldSpec> fields; bool defined = false; };
    struct Block { std::string name; std::uint32_t max_count; std::uint32_t element_struct; };
    struct Array { std::uint32_t count; std::uint32_t element_struct; };
    std::vector<Type> types_;
    std::vector<Struct> structs_;
    std::vector<Block> blocks_;
    std::vector<Array> arrays_;
    std::vector<std::vector<std::string>> options_;
    mutable std::map<std::uint32_t, std::uint32_t> size_cache_;  // cleared by every change
};

// ---------------------------------------------------------------- values

struct StructValue;

struct BlockValue {
    std::vector<StructValue> elements;
    std::uint32_t flags = 0;
    std::optional<std::uint32_t> count;  // stored count, when it should differ from elements.size()
    Bytes tail;                          // bytes after the element wrappers
};
struct ArrayValue { std::vector<StructValue> elements; };
struct NestedValue { std::vector<StructValue> value; };  // empty: an empty "tgst"
struct DataValue { Bytes body; };
struct StringIdValue { std::string text; };
struct TagRefValue { std::string group; std::string path; bool terminate = true; };
struct ResourceValue { char c = 'x'; std::uint32_t version = 0; Bytes body; };
struct FixedValue { Bytes bytes; };         // the field's fixed bytes (padded or cut to its size)
struct RawSections { Bytes bytes; };        // written verbatim in place of the field's sections

using FieldInput = std::variant<FixedValue, BlockValue, ArrayValue, NestedValue, DataValue, StringIdValue,
                                TagRefValue, ResourceValue, RawSections>;

// One struct instance: inputs by field name; fields without an input get zero
// fixed bytes and empty sections.
struct StructValue {
    std::vector<std::pair<std::string, FieldInput>> inputs;
    std::map<std::string, Bytes> fixed;  // fixed bytes of fields that also have sections
    Bytes leading;                       // before the instance's sections
    Bytes trailing;                      // after the instance's sections

    StructValue& set(std::string name, FieldInput input);
    StructValue& set_fixed(std::string name, Bytes bytes);
    const FieldInput* find(std::string_view name) const;
};

StructValue element(std::initializer_list<std::pair<std::string, FieldInput>> inputs);
BlockValue block(std::vector<StructValue> elements, std::uint32_t flags = 0);
NestedValue nested(StructValue value);

// ---------------------------------------------------------------- the builder

class TagBuilder {
public:
    explicit TagBuilder(TagSchema schema) : schema_(std::move(schema)) {}

    TagSchema& schema() { return schema_; }
    const TagSchema& schema() const { return schema_; }

    std::string group = "test";
    std::uint32_t version = 1;
    std::uint32_t header_word = 0;
    Bytes chunks_before_bdat;  // chunks between "blay" and "bdat"
    Bytes chunks_after_bdat;   // chunks after "bdat"
    Bytes bdat_tail;           // bytes inside "bdat" after the root "tgbl"

    // The root block body (count, flags, element data, element wrappers).
    Bytes block_body(std::uint32_t element_struct, const BlockValue& value) const;
    // The sections of one instance of a struct, in field order.
    Bytes struct_sections(std::uint32_t struct_index, const StructValue& value) const;
    // The fixed bytes of one instance of a struct.
    Bytes struct_fixed(std::uint32_t struct_index, const StructValue& value) const;

    // The payload (everything after the container header).
    Bytes payload(const BlockValue& root) const;
    Bytes payload(const StructValue& root) const { return payload(block({root})); }
    // The whole tag.
    Bytes build(const BlockValue& root) const;
    Bytes build(const StructValue& root) const { return build(block({root})); }
    // The whole tag with `layout` written in place of the schema's own layout.
    Bytes build(const RawLayout& layout, const StructValue& root) const;

private:
    TagSchema schema_;
};

// A weapon tag ("weap": "label", a string id; "damage", a long integer, 40;
// "rate", a real, 2.5; "rounds", a short integer) whose layout's string blob
// holds `padding` NUL bytes around its few names: a tag of about `padding`
// bytes whose data is a few dozen, as zlib stores it in about a thousandth.
Bytes nul_padded_layout_tag(std::uint32_t padding);

}  // namespace brundax::testkit

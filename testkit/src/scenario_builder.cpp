/*
 * Builds a scenario tag with scripts, globals, syntax datums and source files from plain input.
 * build_scenario_tag first declares a schema, then fills a tree of values, and hands both to
 * TagBuilder. Values find their fields by name, so the two halves must branch alike on the input's
 * switches and sizes: a field renamed or dropped in one half has to change in the other.
 */
#include "brundax_testkit/scenario_builder.hpp"

#include <algorithm>

namespace brundax::testkit {

namespace {

// Cuts the name to 32 bytes or pads it with zeros. A name of 32 or more characters therefore has
// no terminating zero.
Bytes name32(const std::string& name) {
    Bytes b = bytes_of(name.substr(0, 32));
    b.resize(32, 0);
    return b;
}

// The twelve bytes that a block field occupies in its parent: the element count, then eight zeros.
// The elements themselves are set separately.
Bytes block_field(std::size_t count) {
    Bytes b;
    put_u32(b, std::uint32_t(count));
    b.resize(12, 0);
    return b;
}

}  // namespace

// Packs one datum of 24 bytes in the field order of the schema's 24-byte layout. The offsets are
// 0, 2, 4, 6, 8, 12, 16, 20 and 22, and build_scenario_tag cuts the datum at the same places, so
// the order here must not change alone.
Bytes scenario_datum(std::uint16_t salt, std::uint16_t opcode, std::uint16_t value_type, std::uint16_t flags,
                     std::uint32_t next, std::uint32_t string_offset, std::uint32_t value, std::uint16_t line,
                     std::uint16_t extra) {
    Bytes b;
    put_u16(b, salt);
    put_u16(b, opcode);
    put_u16(b, value_type);
    put_u16(b, flags);
    put_u32(b, next);
    put_u32(b, string_offset);
    put_u32(b, value);
    put_u16(b, line);
    put_u16(b, extra);
    return b;
}

Bytes build_scenario_tag(const ScenarioScripts& in) {
    TagSchema schema;
    // The root is declared first and gets its fields only at the end, because they refer to blocks
    // that do not exist yet.
    const std::uint32_t root = schema.declare_struct("scenario");

    const std::uint32_t parameter = schema.add_struct(
        "hs_script_parameters_block",
        {field("name", "string"), field("type", "short enum", schema.add_options(in.value_type_names)), pad(2)});
    const std::uint32_t parameters_block = schema.add_block("hs_script_parameters_block", parameter, 16);

    std::vector<FieldSpec> script_fields{field("name", "string id")};
    // The switch changes the names of both fields as well as their types. The values of each
    // script below choose their names by the same switch.
    if (in.option_fields) {
        script_fields.push_back(field("script type", "short enum", schema.add_options(in.script_kind_names)));
        script_fields.push_back(field("return type", "short enum", schema.add_options(in.value_type_names)));
    } else {
        script_fields.push_back(field("kind", "short integer"));
        script_fields.push_back(field("type", "short integer"));
    }
    script_fields.push_back(field("root expression", "long integer"));
    script_fields.push_back(field("parameters", "block", parameters_block));
    const std::uint32_t script = schema.add_struct("hs_scripts_block", script_fields);

    std::vector<FieldSpec> global_fields{field("name", "string"),
                                         field("type", "short enum", schema.add_options(in.value_type_names)),
                                         pad(2)};
    // The name, type and padding take 32 + 2 + 2 = 36 bytes, and the initialization expression
    // brings them to 40. A size of 48 adds 8 bytes of padding at the end.
    if (in.global_size >= 40) global_fields.push_back(field("initialization expression", "long integer"));
    if (in.global_size > 40) global_fields.push_back(pad(in.global_size - 40));
    // Too small for the named fields, so the whole element becomes padding: a size of 20 gives one
    // pad of 20 bytes. The fields collected above are thrown away.
    if (in.global_size < 36) global_fields = {pad(in.global_size)};
    const std::uint32_t global = schema.add_struct("hs_globals_block", global_fields);

    std::vector<FieldSpec> datum_fields;
    if (in.datum_size == 24) {
        datum_fields = {field("salt", "word integer"),        field("opcode", "word integer"),
                        field("value type", "word integer"),  field("flags", "word integer"),
                        field("next", "long integer"),        field("string offset", "long integer"),
                        field("value", "long integer"),       field("line", "word integer"),
                        field("extra", "word integer")};
    } else {
        // Any other size is a single field without inner structure, which takes the datum's bytes
        // whole.
        datum_fields = {FieldSpec{"bytes", "pad", in.datum_size}};
    }
    const std::uint32_t datum = schema.add_struct("hs_syntax_datum_block", datum_fields);

    const std::uint32_t child = schema.add_struct("hs_source_reference_block", {field("reference", "tag reference")});
    const std::uint32_t children_block = schema.add_block("hs_source_reference_block", child, 64);
    const std::uint32_t source = schema.add_struct(
        "hs_source_files_block",
        {field("name", "string"), field("length", "long integer"), pad(4), field("reserved", "long integer"),
         field("source", "data"), field("flags", "long flags", schema.add_options({"generated", "edited", "kept"})),
         field("children", "block", children_block)});
    const std::uint32_t reference = schema.add_struct("hs_references_block", {field("reference", "tag reference")});

    // The limits come from the input and are independent of how many elements are filled in below.
    const std::uint32_t scripts_block = schema.add_block("hs_scripts_block", script, in.max_scripts);
    const std::uint32_t globals_block = schema.add_block("hs_globals_block", global, in.max_globals);
    const std::uint32_t datums_block = schema.add_block("hs_syntax_datum_block", datum, in.max_datums);
    const std::uint32_t sources_block = schema.add_block("hs_source_files_block", source, in.max_source_files);
    const std::uint32_t references_block = schema.add_block("hs_references_block", reference, in.max_references);

    std::vector<FieldSpec> root_fields{field("map id", "long integer"), field("comment", "string id"), pad(4)};
    // Without script fields the root keeps only the map id, the comment and the padding. The
    // structs and blocks above are in the schema all the same.
    if (in.script_fields) {
        // An earlier field of the same name, owning a section of another kind.
        if (in.earlier_globals_field) root_fields.push_back(field("globals", "data"));
        // A field whose name only starts with a script field's.
        if (in.prefixed_globals_field)
            root_fields.push_back(field("globals extra", "block", schema.add_block("hs_globals_extra_block", global, 3)));
        root_fields.push_back(field("script string data", "data"));
        root_fields.push_back(field("scripts", "block", scripts_block));
        root_fields.push_back(field("globals", "block", globals_block));
        root_fields.push_back(field("hs syntax datums", "block", datums_block));
        root_fields.push_back(field("source files", "block", sources_block));
        root_fields.push_back(field("references", "block", references_block));
    }
    // All blocks that the root refers to have been added by now.
    schema.define_struct(root, root_fields);
    // The outermost definition is listed again as the last struct, as the
    // game's layouts list it.
    schema.add_struct("scenario_struct_definition", root_fields);

    StructValue top;
    top.set("comment", StringIdValue{"synthetic"});
    if (in.script_fields) {
        top.set("script string data", DataValue{in.string_data});

        BlockValue scripts;
        for (const auto& s : in.scripts) {
            BlockValue params;
            for (const auto& [name, type] : s.parameters)
                params.elements.push_back(element({{"name", FixedValue{name32(name)}}, {"type", FixedValue{u16_bytes(type)}}}));
            // The names of the two typed fields must match those that the schema chose for
            // option_fields.
            StructValue e = element({{"name", StringIdValue{s.name}},
                                     {in.option_fields ? "script type" : "kind", FixedValue{u16_bytes(s.kind)}},
                                     {in.option_fields ? "return type" : "type", FixedValue{u16_bytes(s.return_type)}},
                                     {"root expression", FixedValue{u32_bytes(s.root)}},
                                     {"parameters", params}});
            // set_fixed supplies the field's own bytes with the count, next to the elements given
            // above. Each block that takes its elements from the input is filled in these two
            // steps.
            e.set_fixed("parameters", block_field(s.parameters.size()));
            scripts.elements.push_back(std::move(e));
        }
        top.set("scripts", scripts);
        top.set_fixed("scripts", block_field(in.scripts.size()));

        BlockValue globals;
        // The flags word is passed on as given, so the input decides what the block carries.
        globals.flags = in.global_flags_word;
        {
            for (const auto& g : in.globals) {
                StructValue e;
                // Below 36 bytes the element has no named fields, so it is added without values
                // and only counts as an element.
                if (in.global_size >= 36) {
                    e.set("name", FixedValue{name32(g.name)});
                    e.set("type", FixedValue{u16_bytes(g.value_type)});
                    if (in.global_size >= 40) e.set("initialization expression", FixedValue{u32_bytes(g.init)});
                }
                globals.elements.push_back(std::move(e));
            }
        }
        top.set("globals", globals);
        top.set_fixed("globals", block_field(in.globals.size()));

        BlockValue datums;
        datums.flags = in.datum_flags_word;
        for (const auto& d : in.datums) {
            StructValue e;
            // Follows the choice made in the schema: nine named fields for 24 bytes, one field
            // otherwise.
            if (in.datum_size == 24) {
                static const char* const names[] = {"salt", "opcode", "value type", "flags", "next",
                                                    "string offset", "value", "line", "extra"};
                // Start offsets of the nine fields and, as a tenth entry, the end, so that at[i +
                // 1] is valid for the last field too. The cuts are limited to the datum's size: a
                // datum of 10 bytes gives "next" 2 bytes and leaves the later fields empty,
                // instead of reading past its end.
                static const std::size_t at[] = {0, 2, 4, 6, 8, 12, 16, 20, 22, 24};
                for (std::size_t i = 0; i < 9; ++i)
                    e.set(names[i], FixedValue{Bytes(d.begin() + std::ptrdiff_t(std::min(at[i], d.size())),
                                                      d.begin() + std::ptrdiff_t(std::min(at[i + 1], d.size())))});
            } else {
                e.set_fixed("bytes", d);  // the element's bytes as they are
            }
            datums.elements.push_back(std::move(e));
        }
        top.set("hs syntax datums", datums);
        top.set_fixed("hs syntax datums", block_field(in.datums.size()));

        BlockValue sources;
        for (const auto& f : in.source_files) {
            // The length is the number of bytes in the text, the same text that goes into the
            // source field.
            Bytes length = u32_bytes(std::uint32_t(f.text.size()));
            sources.elements.push_back(element({{"name", FixedValue{name32(f.name)}},
                                                {"length", FixedValue{length}},
                                                {"reserved", FixedValue{u32_bytes(0xFFFFFFFF)}},
                                                {"source", DataValue{f.text}},
                                                {"flags", FixedValue{u32_bytes(f.flags)}},
                                                {"children", BlockValue{}}}));
        }
        top.set("source files", sources);
        top.set_fixed("source files", block_field(in.source_files.size()));

        BlockValue references;
        for (const auto& r : in.references) {
            StructValue e;
            // An empty name still adds an element, but its reference is left unset, so the
            // positions of the other references do not shift.
            if (!r.empty()) e.set("reference", TagRefValue{"scen", r});
            references.elements.push_back(std::move(e));
        }
        top.set("references", references);
        top.set_fixed("references", block_field(in.references.size()));
    }

    // The schema is given away here. All additions to it must come before this line, while the
    // indices taken from it are already part of its fields.
    TagBuilder builder(std::move(schema));
    builder.group = "scnr";
    return builder.build(top);
}

}  // namespace brundax::testkit

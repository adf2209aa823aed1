/*
 * Serializes compiled script tables into the block bodies of a scenario tag and splices them into
 * its bytes. A body is a count word and a flags word, then all elements at a fixed size, then, for
 * a flags word of 0, one struct section per element in the same order. The shapes supply element
 * sizes, limits, flags and offsets, and they are checked before elements are written at fixed
 * offsets. write_script_blocks builds the bodies, build_script_replacements keys them by offset,
 * and rewrite_scenario_scripts hands the result to the tag rewriter; an error at any step ends the
 * work without output.
 */
#include "brundax/hsc/emit.hpp"

#include <algorithm>
#include <string>

#include "blam_tag/path.hpp"
#include "blam_tag/write.hpp"

namespace brundax::hsc {

namespace {

using tag::Bytes;

// Little-endian whatever the host: 0x1234 is stored as 34 12. The bytes must exist already, since
// this overwrites and does not grow the buffer.
void put16(Bytes& out, std::size_t at, std::uint16_t v) {
    out[at] = std::uint8_t(v);
    out[at + 1] = std::uint8_t(v >> 8);
}
void put32(Bytes& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
}
void append32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}
void append(Bytes& out, std::string_view bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

// Section framing: four-CC (stored reversed), two words, the content.
void section_header(Bytes& out, std::string_view code, std::uint32_t first, std::uint32_t second) {
    // These three words make the 12 header bytes that close_struct subtracts again, so the two
    // have to change together.
    append32(out, tag::four_cc_word(code));
    append32(out, first);
    append32(out, second);
}
void data_section(Bytes& out, std::string_view code, std::string_view content) {
    section_header(out, code, 0, std::uint32_t(content.size()));
    append(out, content);
}
void block_section(Bytes& out, const Bytes& body) {
    // The body brings its own count and flags words, so an empty block still has a size of 8.
    section_header(out, "tgbl", 0, std::uint32_t(body.size()));
    out.insert(out.end(), body.begin(), body.end());
}
// An element's struct section: the header now, its size once the content is in.
std::size_t open_struct(Bytes& out) {
    // Returns an offset, not a pointer, because appending the content may reallocate the buffer.
    const std::size_t at = out.size();
    section_header(out, "tgst", 0, 0);
    return at;
}
void close_struct(Bytes& out, std::size_t at) {
    // The size leaves out the 12-byte header and goes into both words after the code. A script
    // named "main" without parameters holds 12 + 4 bytes of name section and 12 + 8 of block
    // section, so 36 is stored.
    const auto size = std::uint32_t(out.size() - at - 12);
    put32(out, at + 4, size);
    put32(out, at + 8, size);
}

// A char[32] name: at most its first 31 bytes, NUL-padded.
void put_name32(Bytes& out, std::size_t at, std::string_view name) {
    // The padding comes from the zeroed element that add_elements made; nothing is cleared here.
    // Stopping at 31 keeps byte 32 as the terminating NUL.
    const std::size_t n = std::min<std::size_t>(name.size(), 31);
    std::copy_n(name.data(), n, out.begin() + std::ptrdiff_t(at));
}

// Appends `count` zeroed elements and gives the offset of the first.
std::size_t add_elements(Bytes& out, std::size_t count, std::uint32_t element_size) {
    const std::size_t at = out.size();
    // Zero filling matters beyond the names: element bytes that no writer sets are emitted as
    // zeros.
    out.resize(at + count * element_size, 0);
    return at;
}

Expected<void, HscError> check_count(std::string_view block, std::size_t count, const ScriptBlockShape& shape) {
    // A maximum of 0 means the shape sets no limit.
    if (shape.max_count != 0 && count > shape.max_count)
        return unexpected(HscError::limit(std::string(block), count, shape.max_count));
    return {};
}

// Elements far larger than the members written would be mostly zeros that
// the scenario's layout, not the scripts, asks for: a layout can declare
// elements of up to 4 GiB for a block that holds none, and a few compiled
// scripts would then take that many times over. An element may be at most
// kMaxElementFactor times the bytes written into it.
Expected<void, HscError> check_maximum(std::string_view block, const ScriptBlockShape& shape, std::uint32_t minimum) {
    // Both sides are widened to 64 bits so that the product cannot wrap and refuse or admit the
    // wrong sizes.
    if (std::uint64_t(shape.element_size) > std::uint64_t(kMaxElementFactor) * minimum)
        return unexpected(HscError::shape_problem(
            "the " + std::string(block) + " block's elements are " + std::to_string(shape.element_size) +
            " bytes, more than " + std::to_string(kMaxElementFactor) + " times the " + std::to_string(minimum) +
            " written into each"));
    return {};
}

// Elements smaller than the members written would be written past, and
// elements far larger than them are refused as above.
Expected<void, HscError> check_element_size(std::string_view block, const ScriptBlockShape& shape,
                                            std::uint32_t written) {
    // A size of 0 means the shape is unknown and passes here. Callers must deal with it first, or
    // elements would be written into no space at all.
    if (shape.element_size != 0 && shape.element_size < written)
        return unexpected(HscError::shape_problem("the " + std::string(block) + " block's elements are " +
                                                  std::to_string(shape.element_size) + " bytes, fewer than the " +
                                                  std::to_string(written) + " written into each"));
    return check_maximum(block, shape, written);
}

// Blocks read with a flags word of 0 carry one struct section per element;
// elements without sections of their own get an empty one.
void empty_struct_sections(Bytes& out, std::size_t count, std::uint32_t flags_word) {
    if (flags_word != 0) return;
    for (std::size_t i = 0; i < count; ++i) section_header(out, "tgst", 0, 0);
}

Expected<Bytes, HscError> parameters_body(const ScriptRecord& script, const ScriptBlockShape& shape) {
    // Comes before the shape checks on purpose: a script without parameters needs only the two
    // header words, so it can be written even when the parameter shape is unknown.
    if (script.parameters.empty()) return start_block_body(0, 0, shape.flags_word);
    if (shape.element_size == 0)
        return unexpected(
            HscError::shape_problem("the parameters block's shape is unknown; no shipped script declares one"));
    if (auto ok = check_element_size("parameters", shape, kMinParameterElement); !ok) return unexpected(ok.error());
    Bytes out = start_block_body(std::uint32_t(script.parameters.size()), shape.element_size, shape.flags_word);
    std::size_t at = add_elements(out, script.parameters.size(), shape.element_size);
    for (const auto& p : script.parameters) {
        put_name32(out, at, p.name);
        // This write ends at byte 34 of the element, so kMinParameterElement must not drop below
        // that.
        put16(out, at + 32, p.value_type);
        at += shape.element_size;
    }
    empty_struct_sections(out, script.parameters.size(), shape.flags_word);
    return out;
}

}  // namespace

Bytes start_block_body(std::uint32_t count, std::uint32_t element_size, std::uint32_t flags_word) {
    Bytes out;
    // Reserves room for the elements but does not add them; the caller still has to call
    // add_elements. Sections that follow the elements are not counted in.
    out.reserve(8 + std::size_t(count) * element_size);
    append32(out, count);
    append32(out, flags_word);
    return out;
}

Expected<Bytes, HscError> write_script_source_files(std::span<const SourceFileRecord> files,
                                                    const ScriptBlockShapes& shapes) {
    const ScriptBlockShape& shape = shapes.source_files;
    // Must come before check_element_size, which lets a size of 0 through.
    if (shape.element_size == 0) return unexpected(HscError::shape_problem("the source files block has no shape"));
    if (auto ok = check_element_size("source files", shape, kMinSourceFileElement); !ok) return unexpected(ok.error());
    if (auto ok = check_count("source files", files.size(), shape); !ok) return unexpected(ok.error());
    Bytes out = start_block_body(std::uint32_t(files.size()), shape.element_size, shape.flags_word);
    std::size_t at = add_elements(out, files.size(), shape.element_size);
    for (const auto& f : files) {
        put_name32(out, at, f.name);
        // The same length as in the tgda section below, where the text itself goes; the element
        // holds only its size.
        put32(out, at + 32, std::uint32_t(f.text.size()));
        put32(out, at + 40, 0xFFFFFFFFu);
        put32(out, at + 64, f.flags);
        at += shape.element_size;
    }
    // The text can only be stored in an element's struct section, and a body with a nonzero flags
    // word has none, so writing on would lose the source.
    if (shape.flags_word != 0)
        return unexpected(HscError::shape_problem("the source files block has no element sections"));
    const Bytes children = start_block_body(0, 0, shapes.source_file_children.flags_word);
    // A second pass, because all elements have to precede the first section. It must follow the
    // order of the first pass, since a section belongs to its element by position.
    for (const auto& f : files) {
        const std::size_t s = open_struct(out);
        data_section(out, "tgda", f.text);
        block_section(out, children);
        close_struct(out, s);
    }
    return out;
}

Expected<ScriptBlockBodies, HscError> write_script_blocks(const ScriptTables& tables, const ScriptBlockShapes& shapes) {
    // An unknown size in any of these three blocks stops the work early. Parameters and source
    // files are checked in their own writers.
    if (shapes.expressions.element_size == 0 || shapes.scripts.element_size == 0 || shapes.globals.element_size == 0)
        return unexpected(HscError::shapes_unknown());
    if (shapes.expressions.element_size < kDatumSize)
        return unexpected(HscError::datum_size(shapes.expressions.element_size));
    if (auto ok = check_maximum("expressions", shapes.expressions, kDatumSize); !ok) return unexpected(ok.error());

    ScriptBlockBodies bodies;
    // The string data is raw bytes without the count and flags words of a block body, so it is
    // kept apart from the block bodies later on.
    bodies.string_data.offset = shapes.string_data.data_offset;
    append(bodies.string_data.bytes, tables.string_data);

    // Expressions: one element per datum, free slots included.
    const ScriptBlockShape& xs = shapes.expressions;
    // Each block's count is checked before its body is built, so an oversized table fails before
    // memory is taken for it.
    if (auto ok = check_count("expressions", tables.datums.size(), xs); !ok) return unexpected(ok.error());
    {
        Bytes& out = bodies.expressions.bytes;
        out = start_block_body(std::uint32_t(tables.datums.size()), xs.element_size, xs.flags_word);
        std::size_t at = add_elements(out, tables.datums.size(), xs.element_size);
        for (const auto& d : tables.datums) {
            const auto bytes = encode_script_datum(d);
            // A datum goes to the start of its element; if the element is larger than the datum,
            // the rest stays zero.
            std::copy(bytes.begin(), bytes.end(), out.begin() + std::ptrdiff_t(at));
            at += xs.element_size;
        }
        empty_struct_sections(out, tables.datums.size(), xs.flags_word);
        bodies.expressions.offset = xs.data_offset;
    }

    // Scripts, each with its name and parameters in its struct section.
    const ScriptBlockShape& ss = shapes.scripts;
    if (auto ok = check_count("scripts", tables.scripts.size(), ss); !ok) return unexpected(ok.error());
    if (auto ok = check_element_size("scripts", ss, kMinScriptElement); !ok) return unexpected(ok.error());
    {
        Bytes& out = bodies.scripts.bytes;
        out = start_block_body(std::uint32_t(tables.scripts.size()), ss.element_size, ss.flags_word);
        std::size_t at = add_elements(out, tables.scripts.size(), ss.element_size);
        for (const auto& s : tables.scripts) {
            put16(out, at + 4, s.kind);
            put16(out, at + 6, s.return_type);
            put32(out, at + 8, s.root);
            // The name is not in the element but in the tgsi section below. The parameter count at
            // offset 12 has to agree with the count word of the block that parameters_body writes;
            // both come from s.parameters.
            put32(out, at + 12, std::uint32_t(s.parameters.size()));
            at += ss.element_size;
        }
        // Names and parameters live only in struct sections, so a shape without them cannot hold a
        // script.
        if (ss.flags_word != 0) return unexpected(HscError::shape_problem("scripts block has no element sections"));
        for (const auto& s : tables.scripts) {
            // Built before the struct is opened, so a bad parameter shape returns its error
            // without leaving a section half written.
            auto params = parameters_body(s, shapes.parameters);
            if (!params) return unexpected(params.error());
            const std::size_t st = open_struct(out);
            data_section(out, "tgsi", s.name);
            block_section(out, *params);
            close_struct(out, st);
        }
        bodies.scripts.offset = ss.data_offset;
    }

    const ScriptBlockShape& gs = shapes.globals;
    if (auto ok = check_count("globals", tables.globals.size(), gs); !ok) return unexpected(ok.error());
    if (auto ok = check_element_size("globals", gs, kMinGlobalElement); !ok) return unexpected(ok.error());
    {
        Bytes& out = bodies.globals.bytes;
        out = start_block_body(std::uint32_t(tables.globals.size()), gs.element_size, gs.flags_word);
        std::size_t at = add_elements(out, tables.globals.size(), gs.element_size);
        for (const auto& g : tables.globals) {
            put_name32(out, at, g.name);
            put16(out, at + 32, g.value_type);
            // Offsets 34 and 35, between the type and this word, stay zero. The element must reach
            // byte 40.
            put32(out, at + 36, g.init);
            at += gs.element_size;
        }
        empty_struct_sections(out, tables.globals.size(), gs.flags_word);
        bodies.globals.offset = gs.data_offset;
    }

    // Source files have their own writer, with its own shape checks, so their errors surface only
    // after the other bodies are built.
    auto sources = write_script_source_files(tables.source_files, shapes);
    if (!sources) return unexpected(sources.error());
    bodies.source_files.bytes = std::move(*sources);
    bodies.source_files.offset = shapes.source_files.data_offset;
    return bodies;
}

ScriptReplacements build_script_replacements(const ScriptBlockBodies& bodies, const ScriptTables& tables) {
    ScriptReplacements r;
    // Body offsets come from the shapes passed to write_script_blocks, while the count offsets
    // below come from tables.shapes. Both must describe the same tag, as they do when
    // rewrite_scenario_scripts passes tables.shapes.
    r.data_bodies.insert_or_assign(bodies.string_data.offset, bodies.string_data.bytes);
    for (const KeyedBody* b : {&bodies.expressions, &bodies.scripts, &bodies.globals, &bodies.source_files})
        r.block_bodies.insert_or_assign(b->offset, b->bytes);
    const ScriptBlockShapes& s = tables.shapes;
    // The count fields that sit apart from the bodies and must match them. For the string data the
    // count is its length in bytes; for the others it is the number of elements.
    const std::pair<std::uint64_t, std::size_t> counts[] = {
        {s.string_data.field_offset, tables.string_data.size()},
        {s.expressions.field_offset, tables.datums.size()},
        {s.scripts.field_offset, tables.scripts.size()},
        {s.globals.field_offset, tables.globals.size()},
        {s.source_files.field_offset, tables.source_files.size()},
    };
    for (const auto& [offset, count] : counts)
        if (offset != 0) r.counts.insert_or_assign(offset, std::uint32_t(count));
    return r;
}

}  // namespace brundax::hsc

namespace brundax::hsc {

namespace {

// The tag format keys a whole block body by where the block's element data
// begins, after the body's two header words; the shapes record where the
// body itself begins.
constexpr std::uint64_t kBlockHeaderWords = 8;

// Data bodies keep their offset, while block bodies are moved past the header words: one that
// begins at 512 is keyed as 520. A block offset of 0 is left out, so that block is not replaced.
tag::BlockRewrite to_block_rewrite(const ScriptReplacements& r, tag::ByteView tag) {
    tag::BlockRewrite out;
    out.base = tag;
    for (const auto& [offset, body] : r.data_bodies) out.section_bodies.insert_or_assign(offset, body);
    for (const auto& [offset, body] : r.block_bodies)
        if (offset != 0) out.block_bodies.insert_or_assign(offset + kBlockHeaderWords, body);
    for (const auto& [offset, count] : r.counts) {
        tag::Bytes word(4);
        // Each count becomes a four-byte patch in the tag's byte order: 300 is written as 2C 01 00
        // 00.
        put32(word, 0, count);
        out.element_patches.insert_or_assign(offset, std::move(word));
    }
    return out;
}

}  // namespace

Expected<tag::Bytes, HscError> rewrite_scenario_scripts(const ScriptTables& tables, tag::ByteView tag) {
    // Uses the shapes stored in the tables, so these must have been read from this same tag; their
    // offsets mean nothing in another one. The input bytes are not changed, and the result is a
    // new buffer.
    auto bodies = write_script_blocks(tables, tables.shapes);
    if (!bodies) return unexpected(bodies.error());
    const tag::BlockRewrite rewrite = to_block_rewrite(build_script_replacements(*bodies, tables), tag);
    auto rewritten = tag::rewrite_tag_blocks(tag, rewrite);
    // Turns the tag library's error into an HscError, so callers have one error type to handle.
    if (!rewritten) return unexpected(HscError::rewrite(tag::format_field_path_error(rewritten.error())));
    return std::move(*rewritten);
}

}  // namespace brundax::hsc

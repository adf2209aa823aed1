#pragma once
// Writing compiled script tables back into a scenario: new bodies for the
// script blocks and the string data, in the scenario's own block shapes,
// and the rebuilt tag around them.

#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "blam_tag/chunk.hpp"
#include "brundax/expected.hpp"
#include "brundax/hsc/error.hpp"
#include "brundax/hsc/tables.hpp"

namespace brundax::hsc {

// A new section body and the offset, in the scenario's bytes, where the old
// section's data began.
struct KeyedBody {
    std::uint64_t offset = 0;
    tag::Bytes bytes;
};

struct ScriptBlockBodies {
    KeyedBody string_data;
    KeyedBody expressions;
    KeyedBody scripts;
    KeyedBody globals;
    KeyedBody source_files;
};

// What the tag rebuild substitutes, all offsets in the scenario's bytes:
// whole section bodies by the offset where the old body began (the string
// data's section and the blocks' "tgbl" bodies), and the count words of the
// block fields.
struct ScriptReplacements {
    std::map<std::uint64_t, tag::Bytes> data_bodies;   // the string data
    std::map<std::uint64_t, tag::Bytes> block_bodies;  // whole block bodies
    std::map<std::uint64_t, std::uint32_t> counts;     // 4-byte count words
};

// Smallest element sizes that hold the members the writer fills.
inline constexpr std::uint32_t kMinScriptElement = 16;
inline constexpr std::uint32_t kMinParameterElement = 34;
inline constexpr std::uint32_t kMinGlobalElement = 40;
inline constexpr std::uint32_t kMinSourceFileElement = 68;
// Largest element sizes, as a multiple of those: a layout asking for more is refused.
inline constexpr std::uint32_t kMaxElementFactor = 16;

// Two header words (count, flags word) with room reserved for the elements.
tag::Bytes start_block_body(std::uint32_t count, std::uint32_t element_size, std::uint32_t flags_word);

Expected<ScriptBlockBodies, HscError> write_script_blocks(const ScriptTables& tables, const ScriptBlockShapes& shapes);
Expected<tag::Bytes, HscError> write_script_source_files(std::span<const SourceFileRecord> files,
                                                         const ScriptBlockShapes& shapes);
ScriptReplacements build_script_replacements(const ScriptBlockBodies& bodies, const ScriptTables& tables);

// The whole new tag: `tag` must be the bytes that the shapes of `tables`
// were read from.
Expected<tag::Bytes, HscError> rewrite_scenario_scripts(const ScriptTables& tables, tag::ByteView tag);

}  // namespace brundax::hsc

#pragma once
// Compiling a script set into a scenario tag: compile the sources, and when
// nothing is an error, write the tables into the tag and check that the
// rewritten tag reads back.

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "blam_tag/chunk.hpp"
#include "brundax/expected.hpp"
#include "brundax/hsc/compile.hpp"
#include "brundax/hsc/tables.hpp"

namespace brundax::hsc {

struct CompileReport {
    bool ok = false;  // no error diagnostic; only then is the tag rewritten
    std::vector<ScriptDiagnostic> errors;
    std::vector<ScriptDiagnostic> warnings;
    std::uint64_t scripts = 0;
    std::uint64_t globals = 0;
    std::uint64_t expressions = 0;  // datums that are not free slots
    std::uint64_t tag_bytes = 0;    // length of the rewritten tag; 0 when not ok
    std::uint64_t original_bytes = 0;
    std::vector<std::string> dropped;  // scripts of the scenario that no compiled script carries
    // Every error found: `errors` keeps the first hundred and one entry for the rest.
    std::uint64_t error_count = 0;
};

struct CompiledScenario {
    tag::Bytes tag;  // empty when the report is not ok
    CompileReport report;
};

// Parses a tag (header with the size check against `expected_length`,
// layout, data tree) and reads its script tables. Errors: the tag format's
// text, or the script tables' text, alone.
Expected<ScriptTables, std::string> read_tag_script_tables(tag::ByteView tag, std::uint64_t expected_length);

// `expected_length` is the whole length the tag's header must declare
// (payload size + 76). Errors are the one sentence the user sees.
Expected<CompiledScenario, std::string> compile_scenario_scripts(tag::ByteView tag, std::uint64_t expected_length,
                                                                 std::span<const ScriptSource> sources);

// The same with the corpus given (nullptr: the corpus did not parse).
Expected<CompiledScenario, std::string> compile_scenario_scripts_with(const ScriptCorpus* corpus, tag::ByteView tag,
                                                                      std::uint64_t expected_length,
                                                                      std::span<const ScriptSource> sources);

}  // namespace brundax::hsc

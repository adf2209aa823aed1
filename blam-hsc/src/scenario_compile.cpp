/*
 * Compiles script sources and writes the result into an existing scenario tag, returning the new
 * tag with a report. Compilation comes first; only when it succeeds are the tag's current tables
 * read, to list the scripts that would vanish and to carry over the shapes. The rewritten bytes
 * are parsed again before they are returned. Script errors travel in the report, while a bad tag
 * or a missing corpus comes back as an error string.
 */
#include "brundax/hsc/scenario_compile.hpp"

#include "blam_tag/tag.hpp"
#include "brundax/hsc/emit.hpp"
#include "brundax/hsc/names.hpp"
#include "brundax/hsc/read.hpp"

namespace brundax::hsc {

namespace {

// Free slots stay in the datum vector, so its size can exceed the number of expressions.
std::uint64_t live_datums(const std::vector<ScriptDatum>& datums) {
    std::uint64_t n = 0;
    for (const auto& d : datums) n += d.is_free() ? 0 : 1;
    return n;
}

// Names of the scenario's scripts that no compiled script carries, a name
// repeated in neighbouring entries once.
std::vector<std::string> dropped_scripts(const std::vector<ScriptRecord>& before,
                                         const std::vector<ScriptRecord>& after) {
    NameViewSet kept;
    for (const auto& s : after) kept.emplace(s.name);
    std::vector<std::string> out;
    for (const auto& s : before) {
        if (kept.count(s.name)) continue;
        // Only the last name written is compared: with nothing kept, the names a, a, b, a give a,
        // b, a.
        if (!out.empty() && out.back() == s.name) continue;
        out.push_back(s.name);
    }
    return out;
}

// Reads a rewritten tag back the way its next reader will.
Expected<void, std::string> check_rewritten(tag::ByteView bytes) {
    auto split = tag::split_tag_container(bytes, bytes.size());
    if (!split) return unexpected("the rewritten scenario does not parse: " + tag::format_tag_error(split.error()));
    auto layout = tag::read_tag_layout(split->payload);
    if (!layout) return unexpected(tag::format_tag_error(layout.error()));
    auto data = tag::read_tag_data(split->payload, *layout);
    if (!data) return unexpected("the rewritten scenario does not read back: " + tag::format_tag_error(data.error()));
    auto section = tag::find_tag_data_section(split->payload);
    // The data must end exactly where its section does; a read that succeeds but stops elsewhere
    // still counts as a failure.
    if (!section || section->size != data->end)
        return unexpected(std::string("the rewritten scenario does not read back exactly"));
    return {};
}

}  // namespace

// Each step works on what the one before it produced, and the first failure ends the chain and is
// returned as text.
Expected<ScriptTables, std::string> read_tag_script_tables(tag::ByteView tag, std::uint64_t expected_length) {
    auto split = tag::split_tag_container(tag, expected_length);
    if (!split) return unexpected(tag::format_tag_error(split.error()));
    auto layout = tag::read_tag_layout(split->payload);
    if (!layout) return unexpected(tag::format_tag_error(layout.error()));
    auto data = tag::read_tag_data(split->payload, *layout);
    if (!data) return unexpected(tag::format_tag_error(data.error()));
    auto tables = read_script_tables(*layout, *data, tag);
    if (!tables) return unexpected(format_hsc_error(tables.error()));
    return std::move(*tables);
}

Expected<CompiledScenario, std::string> compile_scenario_scripts_with(const ScriptCorpus* corpus, tag::ByteView tag,
                                                                      std::uint64_t expected_length,
                                                                      std::span<const ScriptSource> sources) {
    if (!corpus) return unexpected(std::string("the scripting corpus did not parse; cannot compile"));
    CompileResult compiled = compile_script_sources(new_script_compiler(*corpus), sources);

    CompiledScenario out;
    CompileReport& report = out.report;
    report.ok = script_diagnostics_ok(compiled);
    report.error_count = compiled.error_count;
    // Splits the compiler's single list in two, each half keeping its order. The entries are moved
    // from, so whatever needs their text has to run before this.
    for (auto& d : compiled.diagnostics) (d.warning ? report.warnings : report.errors).push_back(std::move(d));
    report.scripts = compiled.tables.scripts.size();
    report.globals = compiled.tables.globals.size();
    report.expressions = live_datums(compiled.tables.datums);
    report.original_bytes = tag.size();
    // A failed compile is still a returned value: the caller gets the diagnostics and counts, but
    // no tag bytes, and the input tag has not been parsed.
    if (!report.ok) return out;

    auto current = read_tag_script_tables(tag, expected_length);
    if (!current) return unexpected(std::move(current.error()));

    report.dropped = dropped_scripts(current->scripts, compiled.tables.scripts);

    ScriptTables& tables = compiled.tables;
    tables.source_files.clear();
    tables.source_files.reserve(sources.size());
    for (const auto& s : sources) {
        SourceFileRecord f;
        f.name = s.name;
        f.text.reserve(s.text.size() + 1);
        f.text = s.text;
        // Stored text ends in a NUL byte, so an empty source takes one byte; source_file_text
        // strips it on reading.
        f.text.push_back('\0');
        tables.source_files.push_back(std::move(f));
    }
    // The shapes belong to the tag being rewritten, not to the compile, and must be in place
    // before the rewrite below.
    tables.shapes = current->shapes;

    auto rewritten = rewrite_scenario_scripts(tables, tag);
    if (!rewritten) return unexpected(format_hsc_error(rewritten.error()));
    if (auto ok = check_rewritten(*rewritten); !ok) return unexpected(ok.error());
    report.tag_bytes = rewritten->size();
    out.tag = std::move(*rewritten);
    return out;
}

Expected<CompiledScenario, std::string> compile_scenario_scripts(tag::ByteView tag, std::uint64_t expected_length,
                                                                 std::span<const ScriptSource> sources) {
    return compile_scenario_scripts_with(script_corpus(), tag, expected_length, sources);
}

}  // namespace brundax::hsc

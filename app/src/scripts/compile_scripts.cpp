// The script compiling commands: checking a script set against a scenario,
// keeping it as the tag's saved work, forgetting it again; and the command
// table rows of the script module.

#include "blam_tag/tag.hpp"
#include "brundax/app/command_table.hpp"
#include "brundax/app/result_encode.hpp"
#include "brundax/app/install.hpp"
#include "brundax/app/project.hpp"
#include "brundax/app/project_io.hpp"
#include "brundax/app/script_commands.hpp"
#include "brundax/hsc/scenario_compile.hpp"
#include "command_answer.hpp"

namespace brundax::app {

namespace {

std::vector<ScriptDiagnostic> diagnostics(const std::vector<hsc::ScriptDiagnostic>& list) {
    std::vector<ScriptDiagnostic> out;
    out.reserve(list.size());
    for (const auto& d : list) out.push_back({d.line, d.message});
    return out;
}

CompileReport to_record(const hsc::CompileReport& r) {
    CompileReport out;
    out.ok = r.ok;
    out.errors = diagnostics(r.errors);
    out.warnings = diagnostics(r.warnings);
    out.scripts = r.scripts;
    out.globals = r.globals;
    out.expressions = r.expressions;
    out.tag_bytes = r.tag_bytes;
    out.original_bytes = r.original_bytes;
    out.dropped = r.dropped;
    out.error_count = r.error_count;
    return out;
}

// Compiles `files` into the tag as the installation stores it. The caller
// holds the install lock.
Expected<CompileReport, std::string> compile_into_stored_tag(const Install& install, std::uint64_t index,
                                                             const std::vector<ScriptFile>& files) {
    if (index >= install.tags.size()) return unexpected(std::string(kTagIndexOutOfRange));
    const CatalogTag& t = install.tags[index];
    auto bytes = tag_chunk_bytes(install, t, false);
    if (!bytes) return unexpected(std::move(bytes.error()));
    auto compiled = compile_script_set(*bytes, t.data.entry.length, files);
    if (!compiled) return unexpected(std::move(compiled.error()));
    return std::move(compiled->report);
}

std::vector<ScriptFile> script_files(const FileList& list) {
    std::vector<ScriptFile> out;
    out.reserve(list.size());
    for (const auto& [name, text] : list) out.push_back({name, text});
    return out;
}
}  // namespace

Expected<ScenarioCompile, std::string> compile_script_set(std::span<const std::uint8_t> tag,
                                                          std::uint64_t expected_length,
                                                          const std::vector<ScriptFile>& files) {
    std::vector<hsc::ScriptSource> sources;
    sources.reserve(files.size());
    for (const auto& f : files) sources.push_back({f.name, f.text});
    auto compiled = hsc::compile_scenario_scripts(tag, expected_length, sources);
    if (!compiled) return unexpected(std::move(compiled.error()));
    return ScenarioCompile{to_record(compiled->report), std::move(compiled->tag)};
}

Expected<CompileReport, std::string> compile_scripts(AppState& state, std::uint64_t index,
                                                     const std::vector<ScriptFile>& files) {
    auto guard = state.install.read();
    if (!guard) return unexpected(std::move(guard.error()));
    const std::shared_ptr<Install>& install = **guard;
    if (!install) return unexpected(std::string(kNoInstall));
    return compile_into_stored_tag(*install, index, files);
}

namespace {

// edits.json's list of script sets as it is with `key` in it (`kept`) or
// left out; nothing without a project.
Expected<void, std::string> save_script_list_with(const SavedWork& work, const TagKey& key, bool kept) {
    if (!work.project) return {};
    std::vector<SavedScript> scripts;
    scripts.reserve(work.scripts.size() + 1);
    visit_with_entry(work.scripts, key, kept,
                     [&](const TagKey& k, const std::vector<ScriptFile>*) { scripts.push_back({k.group, k.tag}); });
    return save_project_script_list(work.project->root, collect_saved_keys(work.edits), scripts);
}

}  // namespace

Expected<CompileReport, std::string> set_scripts(AppState& state, std::uint64_t index,
                                                 const std::vector<ScriptFile>& files) {
    // A project keeps each source in a file of its own, read back only up to its cap.
    for (const ScriptFile& f : files)
        if (f.text.size() > kProjectTextLimit)
            return unexpected(f.name + ": the source is larger than " + std::to_string(kProjectTextLimit >> 20) +
                              " MiB, more than a project's script source may hold");
    auto key = tag_key(state, index);
    if (!key) return unexpected(std::move(key.error()));
    auto edits = tag_saved_edits(state, *key);
    if (!edits) return unexpected(std::move(edits.error()));

    CompileReport report;
    {
        auto guard = state.install.read();
        if (!guard) return unexpected(std::move(guard.error()));
        const std::shared_ptr<Install>& install = **guard;
        if (!install) return unexpected(std::string(kNoInstall));
        // The sources must compile into the working copy, saved edits included...
        auto working = load_working_tag(*install, index, *edits, &files);
        if (!working) return unexpected(std::move(working.error()));
        // ...and the report describes them against the tag as stored.
        auto compiled = compile_into_stored_tag(*install, index, files);
        if (!compiled) return unexpected(std::move(compiled.error()));
        report = std::move(*compiled);
    }
    if (!report.ok) return report;

    // Everything that may fail (memory, the files) happens while the lock is
    // only read, on the set made aside; putting it in place allocates nothing.
    // A command that fails on the way changes nothing in memory and marks nothing.
    auto work = state.work.read();
    if (!work) return unexpected(std::move(work.error()));
    const SavedWork& read = **work;
    std::vector<ScriptFile> set = files;
    SavedScriptMap::node_type fresh = spare_node(read.scripts, *key);  // the place for a tag with no set yet
    auto saved = save_script_list_with(read, *key, true);
    // Refused as too large before anything was written: memory stays as the folder is.
    if (!saved && refused_as_too_large(saved.error())) return unexpected(std::move(saved.error()));
    Expected<void, std::string> written;
    if (saved && read.project) written = write_project_scripts(read.project->root, key->group, key->tag, files);

    // Written, or failed otherwise (memory goes ahead of a failed save).
    auto writer = std::move(*work).write();
    put_entry(writer->scripts, *key, fresh, set);
    if (!saved) return unexpected(std::move(saved.error()));
    if (!written) return unexpected(std::move(written.error()));
    return report;
}

Expected<void, std::string> revert_scripts(AppState& state, std::uint64_t index) {
    auto key = tag_key(state, index);
    if (!key) return unexpected(std::move(key.error()));
    // As set_scripts: the files first, under a reader's hold, then the set let go.
    auto work = state.work.read();
    if (!work) return unexpected(std::move(work.error()));
    const SavedWork& read = **work;
    auto saved = save_script_list_with(read, *key, false);
    Expected<void, std::string> removed;
    if (saved && read.project) removed = remove_project_scripts(read.project->root, key->group, key->tag);
    std::vector<ScriptFile> gone;  // let go once the lock is
    {
        auto writer = std::move(*work).write();
        SavedScriptMap& map = writer->scripts;
        if (auto it = map.find(*key); it != map.end()) {
            gone.swap(it->second);
            map.erase(it);
        }
    }
    if (!saved) return unexpected(std::move(saved.error()));
    return removed;
}

std::vector<CommandSpec> script_commands() {
    using K = ArgKind;
    std::vector<CommandSpec> out;
    auto add = [&](std::string_view name, std::vector<ArgSpec> args, Handler run) {
        out.push_back(CommandSpec{name, std::move(args), false, std::move(run)});
    };
    add("read_scripts", {{"index", K::Index}},
        [](Args& a, AppState& s, live::Live&) { return answer(read_scripts(s, a.index(0))); });
    add("decompile_script", {{"index", K::Index}, {"name", K::Text}},
        [](Args& a, AppState& s, live::Live&) { return answer(decompile_script(s, a.index(0), a.text(1))); });
    add("export_script", {{"index", K::Index}, {"name", K::Text}, {"dest", K::Text}},
        [](Args& a, AppState& s, live::Live&) { return answer(export_script(s, a.index(0), a.text(1), a.text(2))); });
    add("compile_scripts", {{"index", K::Index}, {"files", K::FileList}}, [](Args& a, AppState& s, live::Live&) {
        return answer(compile_scripts(s, a.index(0), script_files(a.files(1))));
    });
    add("set_scripts", {{"index", K::Index}, {"files", K::FileList}}, [](Args& a, AppState& s, live::Live&) {
        return answer(set_scripts(s, a.index(0), script_files(a.files(1))));
    });
    add("revert_scripts", {{"index", K::Index}},
        [](Args& a, AppState& s, live::Live&) { return answer(revert_scripts(s, a.index(0))); });
    return out;
}

}  // namespace brundax::app

// The working copy of a tag: its stored chunk with the saved field edits
// replayed and, for the script commands, a script set compiled in.

#include <algorithm>
#include <mutex>

#include "blam_tag/tag.hpp"
#include "brundax/app/catalog_commands.hpp"
#include "brundax/app/install.hpp"
#include "brundax/app/script_commands.hpp"
#include "catalog/field_edit.hpp"
#include "catalog/tag_values.hpp"

namespace brundax::app {

namespace {

std::mutex compile_hook_mutex;

CompileScenarioScripts& compile_hook() {
    static CompileScenarioScripts hook = compile_script_set;
    return hook;
}

std::string compile_failure_text(const CompileReport& report) {
    std::string first = report.errors.empty() ? std::string("compilation failed")
                                              : "line " + std::to_string(report.errors.front().line) + ": " +
                                                    report.errors.front().message;
    const std::uint64_t count = std::max<std::uint64_t>(report.error_count, report.errors.size());
    return "the script does not compile (" + std::to_string(count) + " error(s)); first is " + first;
}

// Replays the edits over `chunk`; every edit is judged against the unpatched chunk.
Expected<ByteList, std::string> replay_edits(ByteList chunk, std::uint64_t expected_length,
                                             const std::vector<FieldEdit>& edits) {
    auto split = tag::split_tag_container(chunk, expected_length);
    if (!split) return unexpected(tag::format_tag_error(split.error()));
    auto layout = tag::read_tag_layout(split->payload);
    if (!layout) return unexpected(tag::format_tag_error(layout.error()));
    auto data = tag::read_tag_data(split->payload, *layout);
    if (!data) return unexpected(tag::format_tag_error(data.error()));

    // Each edit is judged against the unpatched chunk. String ids and tag
    // references take their values as set_field reads them and are written
    // with a rewrite, so that an edit the user was told was saved is replayed;
    // the tag is rebuilt once for all of them.
    std::vector<tag::FieldEdit> kept;
    field_edit::Resolver resolver(*layout, chunk, *data);
    for (const FieldEdit& e : edits) {
        auto location = resolver.resolve(e.field, false);
        if (!location) continue;
        auto value = parse_set_field_value(*layout, *location, e.value);
        if (value) kept.push_back(tag::FieldEdit{e.field, std::move(*value)});
    }
    if (kept.empty()) return chunk;
    // Written into the chunk itself: edits in place change it where it lies,
    // and a rebuild replaces it, so at most two copies of the tag are held.
    auto patched = field_edit::apply_edits(*layout, chunk, *data, kept);
    if (!patched) return unexpected(std::move(patched.error()));
    return chunk;
}

}  // namespace

void set_compile_scenario_scripts(CompileScenarioScripts compile) {
    std::lock_guard<std::mutex> g(compile_hook_mutex);
    compile_hook() = std::move(compile);
}

Expected<TagKey, std::string> tag_key(AppState& state, std::uint64_t index) {
    auto guard = state.install.read();
    if (!guard) return unexpected(std::move(guard.error()));
    const std::shared_ptr<Install>& install = **guard;
    if (!install) return unexpected(std::string(kNoInstall));
    if (index >= install->tags.size()) return unexpected(std::string(kTagIndexOutOfRange));
    return TagKey{install->tags[index].group.str(), install->tags[index].path.str()};
}

Expected<std::vector<FieldEdit>, std::string> tag_saved_edits(AppState& state, const TagKey& key) {
    auto guard = state.work.read();
    if (!guard) return unexpected(std::move(guard.error()));
    const SavedEditMap& edits = (*guard)->edits;
    auto it = edits.find(key);
    if (it == edits.end()) return std::vector<FieldEdit>{};
    return it->second;
}

Expected<ByteList, std::string> load_working_tag(const Install& install, std::uint64_t index,
                                                 const std::vector<FieldEdit>& edits,
                                                 const std::vector<ScriptFile>* scripts) {
    if (index >= install.tags.size()) return unexpected(std::string(kTagIndexOutOfRange));
    auto chunk = tag_chunk_bytes(install, install.tags[index], false);
    if (!chunk) return unexpected(std::move(chunk.error()));
    return working_tag_from(install, index, std::move(*chunk), edits, scripts);
}

Expected<ByteList, std::string> working_tag_from(const Install& install, std::uint64_t index, ByteList bytes,
                                                 const std::vector<FieldEdit>& edits,
                                                 const std::vector<ScriptFile>* scripts) {
    if (index >= install.tags.size()) return unexpected(std::string(kTagIndexOutOfRange));
    const CatalogTag& tag = install.tags[index];
    if (!edits.empty()) {
        auto replayed = replay_edits(std::move(bytes), tag.data.entry.length, edits);
        if (!replayed) return unexpected(std::move(replayed.error()));
        bytes = std::move(*replayed);
    }
    if (scripts && !scripts->empty()) {
        CompileScenarioScripts compile;
        {
            std::lock_guard<std::mutex> g(compile_hook_mutex);
            compile = compile_hook();
        }
        auto compiled = compile(bytes, bytes.size(), *scripts);
        if (!compiled) return unexpected(std::move(compiled.error()));
        if (!compiled->report.ok) return unexpected(compile_failure_text(compiled->report));
        bytes = std::move(compiled->bytes);
    }
    return bytes;
}

}  // namespace brundax::app

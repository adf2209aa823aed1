// The build pipeline: apply the saved work, pack, write and verify the
// containers, write the signed mod package.

#include "brundax/app/build.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <sys/stat.h>

#include "blam_tag/tag.hpp"
#include "blam_tag/value.hpp"
#include "brundax/app/catalog_commands.hpp"
#include "brundax/app/install.hpp"
#include "brundax/app/package.hpp"
#include "brundax/app/project.hpp"
#include "brundax/app/project_io.hpp"
#include "brundax/app/settings.hpp"
#include "brundax/app/signing.hpp"
#include "brundax/platform/files.hpp"
#include "catalog/field_edit.hpp"
#include "catalog/stream_order.hpp"
#include "catalog/tag_values.hpp"

namespace brundax::app {

namespace fs = std::filesystem;

constexpr const char* kNoProjectOpen = "no project is open";

// Packing reads a resized tag's package to the catalogue's limit for whole package reads.
static_assert(pack::kMaxPackageBytes == kMaxPackageBytes);

namespace {

// Removes every quote at either end, paired or not, so a text of quotes alone becomes empty. It
// serves comparison only; the edit's value keeps its quotes.
std::string_view strip_quotes(std::string_view s) {
    while (s.starts_with('"')) s.remove_prefix(1);
    while (s.ends_with('"')) s.remove_suffix(1);
    return s;
}

// Split, layout and data walk of a tag's bytes; errors as "{name}: {reason}".
struct ParsedTag {
    // The three stages of reading a tag, each made from the one before it.
    tag::SplitTag split;
    tag::TagLayout layout;
    tag::TagData data;
};
// Used on the stored tag before the edits and again on the patched bytes, so both pass the same
// checks. The first stage that fails ends the reading.
Expected<ParsedTag, std::string> parse_tag(const std::string& name, const ByteList& bytes) {
    auto split = tag::split_tag_container(bytes, bytes.size());
    if (!split) return unexpected(name + ": " + tag::format_tag_error(split.error()));
    auto layout = tag::read_tag_layout(split->payload);
    if (!layout) return unexpected(name + ": " + tag::format_tag_error(layout.error()));
    auto data = tag::read_tag_data(split->payload, *layout);
    if (!data) return unexpected(name + ": " + tag::format_tag_error(data.error()));
    return ParsedTag{*split, std::move(*layout), std::move(*data)};
}

// A view only: the packed bytes must outlive the span.
std::span<const unsigned char> bytes_of(const pack::Bytes& b) { return {b.data(), b.size()}; }

}  // namespace

namespace {

// One edited tag of the build: its key's name, edits and script set, and its
// place in the catalogue.
struct EditedTag {
    std::string name;
    // Points into the saved work, or at a shared empty list when the tag has only scripts. The
    // saved work must stay alive and unchanged while these entries are in use.
    const std::vector<FieldEdit>* edits;
    // Null when the tag has no scripts.
    const std::vector<ScriptFile>* scripts;
    // Must already be checked against the number of tags; apply_tag indexes with it directly.
    std::uint64_t index;
};

// What applying one tag's saved work gives: its warnings, and its patched
// chunk unless the work leaves the tag as it is stored.
struct AppliedTag {
    std::vector<std::string> warnings;
    std::optional<EditedChunk> chunk;
};

// Judges every edit against the stored tag, then lets working_tag_from produce the patched bytes,
// and reads those back before handing them on. A failure returns the reason alone, and warnings
// gathered until then are dropped with it.
Expected<AppliedTag, std::string> apply_tag(const Install& install, const EditedTag& edited,
                                            iostore::BlockCache& cache) {
    const std::string& name = edited.name;
    const std::vector<FieldEdit>& edits = *edited.edits;
    const CatalogTag& tag = install.tags[edited.index];
    AppliedTag out;

    auto stored = tag_chunk_bytes(install, tag, false, &cache);
    if (!stored) return unexpected(std::move(stored.error()));
    auto parsed = parse_tag(name, *stored);
    if (!parsed) return unexpected(std::move(parsed.error()));

    // Every edit is judged against the stored tag. A string id is compared
    // in one form: set_field takes it with or without quotes, while the
    // formatted value carries them. A field's value is read once, however
    // many edits name it.
    std::size_t unresolved = 0;
    {
        field_edit::Resolver resolver(parsed->layout, *stored, parsed->data);
        std::map<std::uint64_t, std::string> shown;  // string ids by offset
        for (const FieldEdit& edit : edits) {
            // Finds the field without reading its value, since most checks need only its type and
            // size. String ids are resolved a second time below to get the value.
            auto location = resolver.resolve(edit.field, false);
            // A field that is gone and a value that no longer fits its field count the same.
            // Counting goes on to the last edit, so that the error can say, for example, "3 of 12
            // edits".
            if (!location ||
                !saved_value_fits(parsed->layout, location->type, location->field, location->size, edit.value)) {
                ++unresolved;
                continue;
            }
            if (location->type != "string id") continue;
            // Keyed by offset and not by field name, so edits that reach the same place share one
            // read.
            auto it = shown.find(location->offset);
            if (it == shown.end()) {
                auto valued = resolver.resolve(edit.field);
                if (!valued) return unexpected(name + ": " + valued.error());
                it = shown.emplace(location->offset, tag::format_field_value(valued->value)).first;
            }
            // A stored value shown as "rifle" in quotes and an edit of rifle without them are
            // equal and give no warning; only a real change of the string does.
            if (strip_quotes(edit.value) != strip_quotes(it->second))
                out.warnings.push_back(name + ": \"" + edit.field +
                                       "\" sets a string id. A string the game does not already know makes it "
                                       "reject the whole tag (the weapon simply vanishes in game) — test before "
                                       "sharing.");
        }
    }
    if (unresolved > 0)
        return unexpected(name + ": " + std::to_string(unresolved) + " of " + std::to_string(edits.size()) +
                          " edits no longer resolve — the game may have updated; revert the stale edits first");

    // The working copy starts from the chunk read here: the tag is read once.
    const std::uint64_t old_len = stored->size();
    // The stored bytes are moved into the working copy on the next line, so the comparison below
    // needs a copy of its own. The parsed view of them is not used from here on.
    const ByteList original = *stored;
    auto patched = working_tag_from(install, edited.index, std::move(*stored), edits, edited.scripts);
    if (!patched) return unexpected(std::move(patched.error()));
    // Edits that set what is already stored leave the bytes equal. The tag then adds no chunk to
    // the build.
    if (*patched == original) return out;

    // Reads the patched bytes from scratch. Parsing alone would accept data that stops early, so
    // the walk must also end exactly at the size of the data section.
    auto back = parse_tag(name, *patched);
    if (!back) return unexpected(std::move(back.error()));
    auto root = tag::find_tag_data_section(back->split.payload);
    if (!root || back->data.end != root->size)
        return unexpected(name + ": the patched tag does not read back exactly");

    EditedChunk chunk;
    chunk.chunk.name = name;
    // The length before patching, saved above because the stored bytes have been moved since.
    chunk.chunk.old_len = old_len;
    chunk.chunk.payload = std::move(*patched);
    chunk.chunk.entry = tag.data.entry;
    // The container the tag came from; pack_edited_containers groups the chunks by it.
    chunk.container = tag.data.container;
    out.chunk = std::move(chunk);
    return out;
}

}  // namespace

// Textures are applied first and their chunks come first in the result; the tags follow in key
// order. One failure fails the whole call, so a caller never gets part of the saved work.
Expected<AppliedEdits, std::string> apply_saved_edits(const Install& install, const SavedWorkCopy& work) {
    AppliedEdits out;
    if (auto textures = apply_texture_swap(install, work.textures, out.chunks); !textures)
        return unexpected(std::move(textures.error()));

    // The union of both maps, so a tag with field edits and scripts is patched once, with both.
    // The set also fixes the key order that errors and warnings follow.
    std::set<TagKey> keys;
    for (const auto& [key, edits] : work.edits) keys.insert(key);
    for (const auto& [key, files] : work.scripts) keys.insert(key);

    // The edited tags in key order. A tag the installation lacks fails the
    // build; of the tags before it, the first that fails says why instead.
    static const std::vector<FieldEdit> kNoEdits;
    std::vector<EditedTag> tags;
    // Kept in step with tags: indices[k] is the catalogue index of tags[k].
    std::vector<std::uint64_t> indices;
    std::optional<std::string> missing;
    for (const TagKey& key : keys) {
        auto e = work.edits.find(key);
        auto s = work.scripts.find(key);
        const std::vector<FieldEdit>& edits = e == work.edits.end() ? kNoEdits : e->second;
        const std::vector<ScriptFile>* scripts = (s == work.scripts.end() || s->second.empty()) ? nullptr : &s->second;
        // Comes before the catalogue lookup, so an emptied entry for a tag the installation lacks
        // does not fail the build.
        if (edits.empty() && !scripts) continue;

        std::string name = key.tag + "." + key.group;
        // With keys A, B and C where B is missing, the loop stops at B: A is still applied, and
        // its own failure would be reported ahead of B's absence. C is not looked at.
        auto index = find_tag(install, key.group, key.tag);
        if (!index) {
            missing = name + ": not present in this installation — revert the stale edit first";
            break;
        }
        if (*index >= install.tags.size()) {
            missing = std::string(kTagIndexOutOfRange);
            break;
        }
        tags.push_back(EditedTag{std::move(name), &edits, scripts, *index});
        indices.push_back(*index);
    }

    // The tags are read in the order they lie in their containers, through
    // one cache of blocks, so that tags that share a compression block cost
    // one decode of it; the outcomes are taken in key order. Once a tag
    // fails, the tags after it in key order are not read.
    iostore::BlockCache cache;
    auto applied = run_in_order_until_failure<AppliedTag>(
        tags.size(), tags_in_stream_order(install, indices),
        [&](std::size_t k) { return apply_tag(install, tags[k], cache); });
    // Results past the first failure may be empty. Going through them in key order and returning
    // at that failure means an empty one is never dereferenced.
    for (std::size_t k = 0; k < tags.size(); ++k) {
        Expected<AppliedTag, std::string>& tag = *applied[k];
        if (!tag) return unexpected(std::move(tag.error()));
        for (std::string& w : tag->warnings) out.warnings.push_back(std::move(w));
        if (tag->chunk) out.chunks.push_back(std::move(*tag->chunk));
    }
    if (missing) return unexpected(std::move(*missing));
    // Reached when nothing was saved, and also when every edit left its tag as stored and no
    // texture was swapped.
    if (out.chunks.empty()) return unexpected(std::string(kNothingToBuild));
    return out;
}

// Makes one new container for each source container that has edited chunks, because chunks are
// packed against the container they came from.
Expected<std::vector<BuiltContainer>, std::string> pack_edited_containers(const Install& install,
                                                                          std::string_view base,
                                                                          std::vector<EditedChunk> chunks) {
    // An ordered map, so the source index decides the order and therefore the names, whatever
    // order the chunks arrive in.
    std::map<std::uint64_t, std::vector<pack::EditedChunk>> groups;
    for (EditedChunk& c : chunks) groups[c.container].push_back(std::move(c.chunk));

    std::vector<BuiltContainer> built;
    std::size_t h = 0;
    for (auto& [index, group] : groups) {
        if (index >= install.containers.size()) return unexpected(std::string("source container index out of range"));
        auto packed = pack::pack_edited_chunks(install.containers[index], install.oodle_paths, std::move(group));
        if (!packed) return unexpected(std::move(packed.error()));
        // The number counts the containers built and is not the source index: chunks from
        // containers 4 and 9 with base "mymod" give "mymod_P" and "mymod-2_P". Unreal mounts names
        // ending in "_P" at a higher priority, which lets them override the game's own.
        std::string name = h == 0 ? std::string(base) + "_P" : std::string(base) + "-" + std::to_string(h + 1) + "_P";
        built.push_back(BuiltContainer{std::move(name), std::move(*packed)});
        ++h;
    }
    return built;
}

Expected<void, std::string> verify_packed_containers(const fs::path& folder, std::span<const BuiltContainer> containers,
                                                     iostore::OodlePaths oodle_paths) {
    // The folder lies in the project (its build folder): it is entered without
    // following a link, and made when missing.
    const fs::path above = folder.parent_path();
    // The last component of the folder. For "proj/out" the writes start at "proj" and go through
    // "out"; a trailing slash would leave this name empty.
    const fs::path own = folder.filename();
    for (const BuiltContainer& c : containers) {
        const fs::path utoc = folder / (c.name + ".utoc");
        // Read back as containers, never as a project file: no project file cap.
        constexpr std::uint64_t kAsContainer = std::numeric_limits<std::uint64_t>::max();
        // Both files of a pair have to be on disk before the check below opens them. They stay
        // there if the check fails.
        if (auto w = write_project_file(above, own / (c.name + ".utoc"), bytes_of(c.packed.toc), kAsContainer); !w)
            return unexpected(std::move(w.error()));
        if (auto w = write_project_file(above, own / (c.name + ".ucas"), bytes_of(c.packed.ucas), kAsContainer); !w)
            return unexpected(std::move(w.error()));
        // Compares what is read back from disk with the payloads that were packed, not with the
        // bytes still in memory.
        if (auto v = pack::verify_packed_container(utoc, oodle_paths, c.packed.payloads); !v)
            return unexpected(std::move(v.error()));
    }
    return {};
}

// Looks at the file name only, so a marker in a parent folder does not count.
bool holds_test_paks(const Install& install) {
    return std::any_of(install.containers.begin(), install.containers.end(), [](const iostore::Container& c) {
        return c.path.filename().string().find(kTestMarker) != std::string::npos;
    });
}

// Gives the open installation itself when it holds no test containers, and otherwise a second one
// that is built on first use and kept with the open one.
Expected<std::shared_ptr<Install>, std::string> shipped_install(const std::shared_ptr<Install>& open) {
    if (!holds_test_paks(*open)) return open;
    ShippedCopySlot& slot = *open->shipped_copy;
    // Held through the build, so callers that arrive meanwhile wait and take the finished copy
    // instead of building another.
    std::lock_guard lock(slot.mutex);
    if (slot.install) return slot.install;
    const std::string oodle = open->oodle_paths.empty() ? std::string() : open->oodle_paths.front().string();
    auto shipped = build_install(open->paks_dir.string(), oodle, false);
    if (!shipped) return unexpected(std::move(shipped.error()));
    // Only a success is kept; after a failure the next call tries again.
    slot.install = *shipped;
    return slot.install;
}

// The reference stays valid as long as the caller holds the open installation: it refers to that
// object or to the copy kept in its slot, so the local pointer may go.
const Install& stored_tags_install(const std::shared_ptr<Install>& open) {
    auto shipped = shipped_install(open);
    // Falls back to the open installation when the copy cannot be built, or when its tag count
    // differs, since an index into one list would then not fit the other.
    if (!shipped || (*shipped)->tags.size() != open->tags.size()) return *open;
    return **shipped;
}

// The read guard lasts only for this call, so the long build that follows does not hold the saved
// work.
Expected<OpenProjectCopy, std::string> copy_open_project(AppState& state) {
    auto guard = state.work.read();
    if (!guard) return unexpected(std::move(guard.error()));
    const SavedWork& saved = **guard;
    if (!saved.project) return unexpected(std::string(kNoProjectOpen));
    return OpenProjectCopy{saved.project->root, saved.project->meta, {saved.edits, saved.scripts, saved.textures}};
}

// Works on a copy of the project, so edits made during the build do not reach it. The containers
// are written and verified before the archive is put together, so a container that fails its check
// never gets into one.
Expected<BuildOutcome, std::string> build_mod_package(AppState& state, bool sign) {
    auto project = copy_open_project(state);
    if (!project) return unexpected(std::move(project.error()));
    const fs::path& root = project->root;
    const Meta& meta = project->meta;
    const SavedWorkCopy& work = project->work;

    std::optional<DeviceSigningKey> key;
    std::string key_error;
    std::string key_replaced;
    if (sign) {
        // Failing to get a key does not stop the build: the reason is kept and becomes a warning
        // that the archive is unsigned.
        auto loaded = load_or_create_signing_key(&key_replaced);
        if (loaded) {
            key.emplace(std::move(*loaded));
        } else {
            key_error = std::move(loaded.error());
        }
    }
    std::optional<HubAuthor> author;
    if (auto a = load_hub_author()) author = HubAuthor{std::move(a->first), std::move(a->second)};

    // Stays in scope to the end of the function, so the installation is held for reading during
    // the whole build.
    auto guard = state.install.read();
    if (!guard) return unexpected(std::move(guard.error()));
    if (!**guard) return unexpected(std::string(kNoInstall));
    // Edits are applied to the game's own containers, so that a test build lying in the game
    // folder does not end up as the base of the new one.
    auto shipped = shipped_install(**guard);
    if (!shipped) return unexpected(std::move(shipped.error()));
    const std::shared_ptr<Install> install = std::move(*shipped);

    auto applied = apply_saved_edits(*install, work);
    if (!applied) return unexpected(std::move(applied.error()));
    std::vector<std::string> warnings = std::move(applied->warnings);

    auto containers = pack_edited_containers(*install, meta.slug, std::move(applied->chunks));
    if (!containers) return unexpected(std::move(containers.error()));

    const fs::path folder = root / kBuildFolder;
    if (auto v = verify_packed_containers(folder, *containers, install->oodle_paths); !v)
        return unexpected(std::move(v.error()));

    if (sign && !key) warnings.push_back("The archive is unsigned: " + key_error);
    if (key && !key_replaced.empty()) warnings.push_back(key_replaced);
    // Holds a pointer to the key above, which must stay in place until the package bytes are made.
    // It is passed on only when there is a key, so an unsigned package gets no author from it.
    SigningInput signing{key ? &*key : nullptr, author};

    // Slug "big-rifle" and version "1.2.0" give "big-rifle-1.2.0.brundax".
    const std::string archive_name = meta.slug + "-" + meta.version + ".brundax";
    const fs::path archive = folder / archive_name;
    // README.md goes in when it is a file; a link or other special entry is
    // refused rather than followed, so nothing outside the project is packed.
    std::optional<std::string> readme;
    {
        // lstat looks at the entry itself and not at a link's target. A directory of that name is
        // passed over without an error; anything else, a missing file included, goes to the reader
        // below.
        struct stat st {};
        if (::lstat((root / kReadmeFile).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            auto read = read_project_file_if_present(root, kReadmeFile, kProjectTextLimit);
            if (!read) return unexpected(std::move(read.error()));
            readme = std::move(*read);
        }
    }
    std::vector<PackageContainer> members;
    for (const BuiltContainer& c : *containers) members.push_back({c.name, c.packed.toc, c.packed.ucas});
    auto bytes = mod_package_bytes(archive, meta, members, readme, key ? &signing : nullptr, std::time(nullptr));
    if (!bytes) return unexpected(std::move(bytes.error()));
    if (auto written = write_project_file(root, fs::path(kBuildFolder) / archive_name, *bytes, kProjectArchiveLimit);
        !written)
        return unexpected(std::move(written.error()));
    const std::uint64_t size = bytes->size();

    ExportSummary summary;
    summary.archive = archive.string();
    summary.size = size;
    for (const BuiltContainer& c : *containers) {
        summary.containers.push_back(c.name);
        summary.chunk_count += c.packed.payloads.size();
        // Stays set once one container has a resized entry; the rest are then not examined.
        if (!summary.resized && pack::pack_has_resized_entry(c.packed)) summary.resized = true;
    }
    // Only a warning: the archive is already written and stays usable outside the hub.
    if (size > kHubSizeLimit)
        warnings.push_back("The archive is " + std::to_string(size) +
                           " bytes, over the hub's 50 MiB limit — it will be rejected on upload.");
    summary.signed_ = key.has_value();
    if (key) summary.signer_fingerprint = signing_key_fingerprint(*key);
    // Moved out last, after the final check that can add a warning.
    summary.warnings = std::move(warnings);

    BuildOutcome outcome;
    outcome.summary = std::move(summary);
    outcome.archive = archive;
    outcome.name = meta.name;
    outcome.slug = meta.slug;
    outcome.version = meta.version;
    outcome.summary_text = meta.summary;
    outcome.schema_version = meta.schema_version;
    return outcome;
}

// Always asks for a signature. Without a usable key it still succeeds, and the summary says the
// archive is unsigned.
Expected<ExportSummary, std::string> project_export(AppState& state) {
    auto built = build_mod_package(state, true);
    if (!built) return unexpected(std::move(built.error()));
    return std::move(built->summary);
}

}  // namespace brundax::app

// The project commands and their rows in the command table.

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <span>
#include <sys/stat.h>
#include <tuple>

#include "blam_tag/tag.hpp"
#include "blam_tag/path.hpp"
#include "blam_tag/value.hpp"
#include "brundax/app/catalog_commands.hpp"
#include "brundax/app/install.hpp"
#include "brundax/app/project.hpp"
#include "brundax/app/project_commands.hpp"
#include "brundax/app/project_io.hpp"
#include "brundax/app/result_encode.hpp"
#include "brundax/app/settings.hpp"
#include "brundax/app/test_paks.hpp"
#include "brundax/app/text.hpp"
#include "brundax/utf8.hpp"
#include "catalog/tag_values.hpp"
#include "command_answer.hpp"

namespace brundax::app {

namespace fs = std::filesystem;

namespace {

EditView stale(const FieldEdit& e) { return EditView{e.field, e.value, std::nullopt, true}; }

// What one status lists of the saved work. A project may hold a hundred
// thousand edits (its edits.json may be 16 MiB); the page parses every status
// it is given, so the lists stop at about a megabyte of answer and the counts
// say how much more there is. A tag lists at most 100 of its edits, so that
// one tag's edits leave room for the tags after it.
constexpr std::size_t kListedChangeBytes = 1u << 20;
constexpr std::size_t kListedEditsPerTag = 100;
constexpr std::size_t kListedTextureBytes = 256u << 10;
constexpr std::size_t kListedTestFiles = 1000;

// A value before the edits longer than this is shown cut, ending in "…": it
// is shown once for every edit of its field, so a long one would multiply.
constexpr std::size_t kBeforeShown = 4096;

std::string shown_before(std::string text) {
    if (text.size() <= kBeforeShown) return text;
    text.resize(utf8::cut_point(text, kBeforeShown));
    return text + "\u2026";
}

// One tag's edits against the tag as its container stores it: read and parsed
// once, each field path resolved against that one parse, each field's value
// read once however many edits name it.
std::vector<EditView> edit_views(const Install& in, std::optional<std::uint64_t> index,
                                 std::span<const FieldEdit> edits, iostore::BlockCache* cache) {
    std::vector<EditView> out;
    out.reserve(edits.size());
    auto all_stale = [&] {
        out.clear();
        for (const FieldEdit& e : edits) out.push_back(stale(e));
        return out;
    };
    if (!index || edits.empty()) return all_stale();
    auto bytes = tag_chunk_bytes(in, in.tags[*index], false, cache);
    if (!bytes) return all_stale();
    auto split = tag::split_tag_container(*bytes, bytes->size());
    if (!split) return all_stale();
    auto layout = tag::read_tag_layout(split->payload);
    if (!layout) return all_stale();
    auto data = tag::read_tag_data(split->payload, *layout);
    if (!data) return all_stale();
    tag::FieldResolver resolver(*layout, *bytes, *data);
    using Place = std::tuple<std::uint64_t, std::uint64_t, std::uint32_t, std::uint32_t, std::uint32_t>;
    std::map<Place, std::string> shown;  // by the field's bytes and its layout record
    for (const FieldEdit& e : edits) {
        auto loc = resolver.resolve(e.field, false);
        if (!loc || !saved_value_fits(*layout, loc->type_name, loc->field, loc->size, e.value)) {
            out.push_back(stale(e));
            continue;
        }
        const Place place{loc->offset, loc->size, loc->field.name, loc->field.type, loc->field.extra};
        auto it = shown.find(place);
        if (it == shown.end()) {
            auto valued = resolver.resolve(e.field);
            it = shown.emplace(place, valued ? shown_before(tag::format_field_value(valued->value)) : std::string())
                     .first;
        }
        out.push_back(EditView{e.field, e.value, it->second, false});
    }
    return out;
}

// The entries of one list of the status, kept while their JSON fits the
// list's budget. Once one does not fit, nothing more is kept: the list is its
// first entries, in order, and the status's counts say how many there are.
class Listed {
public:
    explicit Listed(std::size_t budget) : left_(budget) {}

    bool full() const { return left_ == 0; }

    template <class Entry>
    bool take(const Entry& entry) {
        return !full() && take_bytes(json_size(entry));
    }

    // Takes an entry whose JSON is `bytes` long.
    bool take_bytes(std::size_t bytes) {
        if (full()) return false;
        if (bytes >= left_) {
            left_ = 0;
            return false;
        }
        left_ -= bytes + 1;  // and its comma
        return true;
    }

    template <class Entry>
    std::size_t json_size(const Entry& entry) {
        scratch_.clear();
        JsonWriter w(scratch_);
        write_json(w, entry);
        return scratch_.size();
    }

private:
    std::size_t left_;
    std::string scratch_;
};

// The values before the edits that a status holds at once for tags it has
// read out of list order (the listed changes are at most kListedChangeBytes).
// Past it, a tag's edits are kept as the sizes of their JSON only, and the
// few of those tags that the list takes are read again.
constexpr std::size_t kHeldViewBytes = 2u << 20;

// One tag of the status that may be listed: its edits, and what reading it gave.
struct StatusTag {
    std::span<const FieldEdit> edits;  // the first kListedEditsPerTag
    std::optional<std::uint64_t> index;
    std::vector<EditView> views;       // empty when not held
    std::vector<std::size_t> sizes;    // each view's JSON
    bool read = false;
};

std::size_t held_bytes(const std::vector<EditView>& views) {
    std::size_t n = 0;
    for (const EditView& v : views) n += v.field.size() + v.value.size() + (v.before ? v.before->size() : 0);
    return n;
}

// The status's changes: the tags that may be listed are read in the order they
// lie in their containers, through one cache of blocks, so that tags sharing a
// compression block cost one decode of it; the list is then taken in key order.
// Which tags may be listed is judged before anything is read, with each edit's
// JSON as short as it can be (its value before the edit empty).
void list_changes(const Install& in, const Install& stored, const SavedEditMap& edits, ProjectStatus& status) {
    std::vector<StatusTag> tags;
    {
        Listed at_most(kListedChangeBytes);
        for (const auto& [key, list] : edits) {
            TagChanges change{key.group, key.tag, find_tag(in, key.group, key.tag), {}, list.size()};
            if (!at_most.take(change)) break;
            const std::span<const FieldEdit> shown = std::span(list).first(std::min(list.size(), kListedEditsPerTag));
            tags.push_back(StatusTag{shown, change.index, {}, {}, false});
            for (const FieldEdit& e : shown)
                if (!at_most.take(EditView{e.field, e.value, std::string(), true})) break;
            if (at_most.full()) break;
        }
    }

    std::vector<std::uint64_t> found;  // the tags read, by position in `tags`
    std::vector<std::size_t> position;
    for (std::size_t k = 0; k < tags.size(); ++k)
        if (tags[k].index && !tags[k].edits.empty()) {
            found.push_back(*tags[k].index);
            position.push_back(k);
        }
    iostore::BlockCache cache;
    Listed sizing(std::numeric_limits<std::size_t>::max());
    std::size_t held = 0;
    auto view = [&](StatusTag& t) {
        t.views = edit_views(stored, t.index, t.edits, &cache);
        t.read = true;
    };
    auto measure = [&](StatusTag& t) {
        t.sizes.clear();
        for (const EditView& v : t.views) t.sizes.push_back(sizing.json_size(v));
        held += held_bytes(t.views);
        if (held > kHeldViewBytes && t.index && !t.edits.empty()) {
            t.views.clear();
            t.views.shrink_to_fit();
            t.read = false;
        }
    };
    for (const std::size_t k : tags_in_stream_order(stored, found)) {
        view(tags[position[k]]);
        measure(tags[position[k]]);
    }
    for (StatusTag& t : tags)
        if (!t.index || t.edits.empty()) {
            view(t);  // all stale, nothing read
            measure(t);
        }

    // The list in key order; the tags past it only counted.
    Listed listed(kListedChangeBytes);
    std::vector<std::uint64_t> again;  // listed tags whose views were not held
    std::vector<std::pair<std::size_t, std::size_t>> again_at;  // which they are, and where listed
    std::size_t k = 0;
    for (const auto& [key, list] : edits) {
        ++status.tag_count;
        status.edit_count += list.size();
        if (listed.full()) continue;
        TagChanges change{key.group, key.tag, find_tag(in, key.group, key.tag), {}, list.size()};
        if (!listed.take(change)) continue;
        if (k == tags.size()) {
            // Not judged listable, which the shortest JSON rules out; read
            // on its own should it happen.
            const std::span<const FieldEdit> shown = std::span(list).first(std::min(list.size(), kListedEditsPerTag));
            tags.push_back(StatusTag{shown, change.index, {}, {}, false});
            view(tags.back());
            measure(tags.back());
        }
        StatusTag& t = tags[k++];
        std::size_t kept = 0;
        while (kept < t.sizes.size() && listed.take_bytes(t.sizes[kept])) ++kept;
        if (t.read) {
            t.views.resize(kept);
            change.edits = std::move(t.views);
        } else {
            t.edits = t.edits.first(kept);
            again.push_back(*t.index);
            again_at.emplace_back(k - 1, status.changes.size());
        }
        status.changes.push_back(std::move(change));
    }
    for (const std::size_t j : tags_in_stream_order(stored, again)) {
        const auto& [t, at] = again_at[j];
        status.changes[at].edits = edit_views(stored, tags[t].index, tags[t].edits, &cache);
    }
}

Meta trimmed_meta(std::uint32_t schema, const std::string& name, const std::string& slug, const std::string& version,
                  const std::string& summary) {
    return Meta{schema, std::string(trim_unicode(name)), slug, version, std::string(trim_unicode(summary))};
}

// Writes the script sources and images of the saved work held in memory into
// a new project's folder (edits.json, which lists them, comes after).
Expected<void, std::string> write_carried_files(const fs::path& root, const SavedWork& work) {
    for (const auto& [key, files] : work.scripts)
        if (auto r = write_project_scripts(root, key.group, key.tag, files); !r) return r;
    for (const auto& [path, bytes] : work.textures)
        if (auto r = write_project_texture(root, path, bytes); !r) return r;
    return {};
}

// The saved work an edits.json lists, read from the folder's files. Each
// folder of sources and each image is read once: an entry listed again is
// the same entry, and two entries kept in one folder or file would each hold
// a copy of what one of them saved.
struct ListedWork {
    SavedScriptMap scripts;
    SavedTextureMap textures;
    std::vector<std::string> warnings;
};

Expected<ListedWork, std::string> read_listed_work(const fs::path& root, const std::vector<SavedScript>& scripts_listed,
                                                   const std::vector<SavedTexture>& textures_listed) {
    ListedWork out;
    const std::string listed_in = (root / kEditsFile).string();
    std::map<std::string, const SavedScript*> script_folders;
    for (const SavedScript& s : scripts_listed) {
        auto folder = script_file_path(fs::path(), s.group, s.tag);
        if (!folder) return unexpected(std::move(folder.error()));
        auto [seen, fresh] = script_folders.try_emplace(folder->string(), &s);
        if (!fresh) {
            const SavedScript& first = *seen->second;
            if (first.group == s.group && first.tag == s.tag) continue;
            return unexpected(listed_in + ": the scripts of " + first.group + " tag \"" + first.tag + "\" and of " +
                              s.group + " tag \"" + s.tag + "\" are kept in one folder, " + folder->string());
        }
        auto files = read_project_scripts(root, s.group, s.tag);
        if (!files) return unexpected(std::move(files.error()));
        TagKey key{s.group, s.tag};
        if (files->empty()) continue;
        out.scripts[std::move(key)] = std::move(*files);
    }
    // A listed image that is missing (deleted by hand, or a revert cut short
    // on an older version) leaves that swap out, as a missing script folder
    // leaves its script set out; the rest of the project opens.
    std::map<std::string, const std::string*> image_files;
    for (const SavedTexture& t : textures_listed) {
        auto file = texture_file_path(fs::path(), t.path);
        if (!file) return unexpected(std::move(file.error()));
        auto [seen, fresh] = image_files.try_emplace(file->string(), &t.path);
        if (!fresh) {
            if (*seen->second == t.path) continue;
            // The file holds the image of one of them at most: the first
            // listed keeps it, the other is left out.
            out.warnings.push_back(t.path + ": the texture keeps its image in the same file as \"" + *seen->second +
                                   "\", " + (root / *file).string() +
                                   ", so its swap was left out \u2014 swap the texture again to keep it");
            continue;
        }
        auto bytes = read_project_file_if_present(root, *file, kProjectImageLimit);
        if (!bytes) return unexpected(std::move(bytes.error()));
        if (!*bytes) {
            out.warnings.push_back(t.path + ": the replacement image " + (root / *file).string() +
                                   " is missing, so the swap was left out \u2014 swap the texture again to keep it");
            continue;
        }
        out.textures[t.path] = std::vector<unsigned char>((*bytes)->begin(), (*bytes)->end());
    }
    return out;
}

// The status of a project with these lists of saved work (copies, or lists
// not yet in place), read against the open installation.
Expected<ProjectStatus, std::string> status_of(AppState& state, std::string root, Meta meta,
                                               const SavedEditMap& edits,
                                               std::span<const std::pair<std::string, std::uint64_t>> textures);

Expected<ProjectStatus, std::string> status_or(AppState& state, const char* none) {
    auto status = project_status(state);
    if (!status) return unexpected(std::move(status.error()));
    if (!*status) return unexpected(std::string(none));
    return std::move(**status);
}

}  // namespace

Expected<std::optional<ProjectStatus>, std::string> project_status(AppState& state) {
    std::string root;
    Meta meta;
    SavedEditMap edits;
    std::vector<std::pair<std::string, std::uint64_t>> textures;  // path, PNG length
    {
        // Only read: a copy that runs out of memory leaves the lock as it was.
        auto work = state.work.read();
        if (!work) return unexpected(std::move(work.error()));
        if (!(*work)->project) return std::optional<ProjectStatus>();
        root = path_text((*work)->project->root);
        meta = (*work)->project->meta;
        edits = (*work)->edits;
        textures.reserve((*work)->textures.size());
        for (const auto& [path, bytes] : (*work)->textures) textures.emplace_back(path, bytes.size());
    }
    auto status = status_of(state, std::move(root), std::move(meta), edits, textures);
    if (!status) return unexpected(std::move(status.error()));
    return std::optional<ProjectStatus>(std::move(*status));
}

namespace {

Expected<ProjectStatus, std::string> status_of(AppState& state, std::string root, Meta meta,
                                               const SavedEditMap& edits,
                                               std::span<const std::pair<std::string, std::uint64_t>> textures) {
    ProjectStatus status;
    status.root = std::move(root);
    status.meta = std::move(meta);
    auto guard = state.install.read();
    if (!guard) return unexpected(std::move(guard.error()));
    const Install* in = (**guard).get();
    if (!in) return unexpected(std::string(kNoInstall));
    // The values before the edits are the game's own, never a test pak's.
    const Install& stored = stored_tags_install(**guard);

    Listed listed_textures(kListedTextureBytes);
    for (const auto& [path, size] : textures) {
        ++status.texture_count;
        if (listed_textures.full()) continue;
        TextureChange change{path, find_texture(*in, path), size};
        if (listed_textures.take(change)) status.textures.push_back(std::move(change));
    }
    // Each listed tag is read once, for the values before its listed edits;
    // the tags and edits past the budget are only counted.
    list_changes(*in, stored, edits, status);
    std::vector<std::string> test_files = list_test_paks(in->paks_dir);
    status.test_file_count = test_files.size();
    if (test_files.size() > kListedTestFiles) test_files.resize(kListedTestFiles);
    status.test_files = std::move(test_files);
    return status;
}

}  // namespace

Expected<ProjectStatus, std::string> project_new(AppState& state, const std::string& dir, const std::string& name,
                                                 const std::string& slug, const std::string& version,
                                                 const std::string& summary,
                                                 const std::function<void(const ProjectStatus&)>& ready) {
    auto made = prepare_project(dir, trimmed_meta(1, name, slug, version, summary));
    if (!made) return unexpected(std::move(made.error()));
    // What an edits.json already there lists (left by a creation cut short, or
    // put there by the user) joins the work carried into the folder; of the
    // two, the carried work wins where both hold a field, a script set or an
    // image.
    auto listed = read_listed_work(made->project.root, made->listed.scripts, made->listed.textures);
    if (!listed) return unexpected(std::move(listed.error()));
    SavedEditMap folder_edits;
    for (SavedEdit& e : made->listed.edits)
        folder_edits[TagKey{std::move(e.group), std::move(e.tag)}].push_back(
            FieldEdit{std::move(e.field), std::move(e.value)});
    // Nothing in memory changes until the folder holds the whole project and
    // its status is made: a write that fails (a full disk) or memory that
    // runs out leaves the program where it was, and the folder without
    // mod.json, so that the same folder is created again once the cause is
    // gone. The lists are made under a reader's hold; the status is read
    // against the installation with no hold on the work; the files are
    // written under a reader's hold, which then turns writer only to put the
    // change in place, without allocating.
    SavedEditMap edits;  // the new project's edits
    bool joined = false;
    std::vector<SavedScript> script_list;
    std::vector<SavedTexture> texture_list;
    std::vector<std::pair<std::string, std::uint64_t>> sizes;  // path, PNG length
    {
        auto work = state.work.read();
        if (!work) return unexpected(std::move(work.error()));
        const SavedWork& carried = **work;
        for (const auto& [key, list] : carried.edits) {
            auto it = folder_edits.find(key);
            if (it == folder_edits.end()) continue;
            std::set<std::string_view> fields;
            for (const FieldEdit& e : list) fields.insert(e.field);
            std::erase_if(it->second, [&](const FieldEdit& e) { return fields.contains(e.field); });
            if (it->second.empty()) folder_edits.erase(it);
        }
        joined = !folder_edits.empty();
        if (joined) {
            edits = std::move(folder_edits);
            for (const auto& [key, list] : carried.edits) {
                auto& into = edits[key];
                into.insert(into.end(), list.begin(), list.end());
            }
        } else {
            edits = carried.edits;
        }
        script_list = collect_saved_script_keys(carried.scripts);
        for (const auto& [key, files] : listed->scripts)
            if (!carried.scripts.contains(key)) script_list.push_back(SavedScript{key.group, key.tag});
        texture_list = collect_saved_texture_paths(carried.textures);
        for (const auto& [path, bytes] : listed->textures)
            if (!carried.textures.contains(path)) texture_list.push_back(SavedTexture{path});
        for (const auto& [path, bytes] : carried.textures) sizes.emplace_back(path, bytes.size());
        for (const auto& [path, bytes] : listed->textures)
            if (!carried.textures.contains(path)) sizes.emplace_back(path, bytes.size());
    }
    auto by_key = [](const SavedScript& a, const SavedScript& b) {
        return std::tie(a.group, a.tag) < std::tie(b.group, b.tag);
    };
    std::sort(script_list.begin(), script_list.end(), by_key);
    std::sort(texture_list.begin(), texture_list.end(),
              [](const SavedTexture& a, const SavedTexture& b) { return a.path < b.path; });
    std::sort(sizes.begin(), sizes.end());
    // A status that fails for want of an installation still creates the
    // project, and says so.
    auto status = status_of(state, path_text(made->project.root), made->project.meta, edits, sizes);
    if (status) {
        status->warnings = std::move(listed->warnings);
        if (ready) ready(*status);
    }

    SavedWork before;  // what gives way, let go once the lock is
    {
        auto work = state.work.read();
        if (!work) return unexpected(std::move(work.error()));
        if (auto written = write_carried_files(made->project.root, **work); !written)
            return unexpected(std::move(written.error()));
        if (auto finished = finish_project(made->project, collect_saved_keys(edits), script_list, texture_list);
            !finished)
            return unexpected(std::move(finished.error()));
        auto project = std::make_shared<Project>(std::move(made->project));

        // Whatever the maps hold (work done without a project, or the work of
        // the project that was open) becomes the new project's work, with
        // what the folder held beside it. From here on nothing allocates: the
        // folder's entries move into the maps as nodes (a merge keeps the
        // carried entry where both have one).
        auto writer = std::move(*work).write();
        before.project = std::exchange(writer->project, std::move(project));
        note_project_changed(*writer);
        if (joined) before.edits = std::exchange(writer->edits, std::move(edits));
        writer->scripts.merge(listed->scripts);
        writer->textures.merge(listed->textures);
    }
    save_last_project(dir);
    return status;
}

Expected<ProjectStatus, std::string> project_open(AppState& state, const std::string& dir,
                                                  const std::function<void(const ProjectStatus&)>& ready) {
    auto opened = open_project(dir);
    if (!opened) return unexpected(std::move(opened.error()));
    auto listed = read_listed_work(opened->project.root, opened->scripts, opened->textures);
    if (!listed) return unexpected(std::move(listed.error()));
    SavedEditMap edits;
    for (SavedEdit& e : opened->edits)
        edits[TagKey{std::move(e.group), std::move(e.tag)}].push_back(FieldEdit{std::move(e.field), std::move(e.value)});

    // Everything that may run out of memory comes before the opened work
    // takes the place of the old: its status, read from the lists before they
    // move, the answer made of it, and the project's record. A refusal for
    // memory leaves the program as it was. A status that fails for want of an
    // installation still opens the project, and says so.
    std::vector<std::pair<std::string, std::uint64_t>> sizes;
    sizes.reserve(listed->textures.size());
    for (const auto& [path, bytes] : listed->textures) sizes.emplace_back(path, bytes.size());
    auto status = status_of(state, path_text(opened->project.root), opened->project.meta, edits, sizes);
    if (status) {
        status->warnings = std::move(listed->warnings);
        if (ready) ready(*status);
    }
    auto project = std::make_shared<Project>(std::move(opened->project));
    SavedWork before;  // what gives way, let go once the lock is
    {
        auto work = state.work.read();
        if (!work) return unexpected(std::move(work.error()));
        save_last_project(dir);
        // From here on nothing allocates: the lists move into place.
        auto writer = std::move(*work).write();
        // The work held before, made without a project included, gives way.
        before.project = std::exchange(writer->project, std::move(project));
        note_project_changed(*writer);
        before.edits.swap(writer->edits);
        before.scripts.swap(writer->scripts);
        before.textures.swap(writer->textures);
        writer->edits.swap(edits);
        writer->scripts.swap(listed->scripts);
        writer->textures.swap(listed->textures);
    }
    return status;
}

std::optional<std::string> last_project() {
    auto dir = load_last_project();
    if (!dir) return std::nullopt;
    struct stat st {};
    const fs::path mod = fs::path(*dir) / kModFile;
    if (::stat(mod.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return dir;
}

Expected<void, std::string> project_close(AppState& state) {
    SavedWork closed;  // what the close lets go, once the lock is
    {
        auto work = state.work.read();
        if (!work) return unexpected(std::move(work.error()));
        save_last_project(std::nullopt);
        auto writer = std::move(*work).write();
        // The counts go on, so that a swap begun before the close never mistakes
        // a later project for its own.
        closed.project_generation = writer->project_generation;
        closed.texture_reverts = writer->texture_reverts;
        std::swap(*writer, closed);
        note_project_changed(*writer);
    }
    return {};
}

Expected<ProjectStatus, std::string> project_set_meta(AppState& state, const std::string& name,
                                                      const std::string& slug, const std::string& version,
                                                      const std::string& summary) {
    {
        auto work = state.work.read();
        if (!work) return unexpected(std::move(work.error()));
        const std::shared_ptr<Project>& open = (*work)->project;
        if (!open) return unexpected(std::string(kNoProject));
        Project changed{open->root, trimmed_meta(open->meta.schema_version, name, slug, version, summary)};
        // Memory changes only once mod.json holds the new Meta; until then
        // the lock is only read, so running out of memory marks nothing.
        if (auto saved = save_meta(changed); !saved) return unexpected(std::move(saved.error()));
        auto writer = std::move(*work).write();
        writer->project->meta = std::move(changed.meta);
    }
    return status_or(state, kNoProject);
}

Expected<void, std::string> project_revert(AppState& state, const std::string& group, const std::string& tag,
                                           const std::optional<std::string>& field) {
    return change_tag_edits(state, TagKey{group, tag}, [&](std::vector<FieldEdit>& list) {
        if (!field) list.clear();
        else std::erase_if(list, [&](const FieldEdit& e) { return e.field == *field; });
    });
}

std::vector<CommandSpec> project_commands() {
    using K = ArgKind;
    std::vector<CommandSpec> out;
    auto add = [&](std::string_view name, std::vector<ArgSpec> args, Handler run) {
        out.push_back(CommandSpec{name, std::move(args), false, std::move(run)});
    };
    // The answer of project_new and project_open is made before the project
    // takes the place of the open one, so that running out of memory while it
    // is made changes nothing.
    add("project_new",
        {{"dir", K::Text}, {"name", K::Text}, {"slug", K::Text}, {"version", K::Text}, {"summary", K::Text}},
        [](Args& a, AppState& s, live::Live&) {
            return answer_made_first([&](const auto& ready) {
                return project_new(s, a.text(0), a.text(1), a.text(2), a.text(3), a.text(4), ready);
            });
        });
    add("project_open", {{"dir", K::Text}}, [](Args& a, AppState& s, live::Live&) {
        return answer_made_first([&](const auto& ready) { return project_open(s, a.text(0), ready); });
    });
    add("last_project", {}, [](Args&, AppState&, live::Live&) -> Answer { return to_json(last_project()); });
    add("project_close", {}, [](Args&, AppState& s, live::Live&) { return answer(project_close(s)); });
    add("project_set_meta", {{"name", K::Text}, {"slug", K::Text}, {"version", K::Text}, {"summary", K::Text}},
        [](Args& a, AppState& s, live::Live&) {
            return answer(project_set_meta(s, a.text(0), a.text(1), a.text(2), a.text(3)));
        });
    add("project_revert", {{"group", K::Text}, {"tag", K::Text}, {"field", K::OptionalText}},
        [](Args& a, AppState& s, live::Live&) {
            return answer(project_revert(s, a.text(0), a.text(1), a.optional_text(2)));
        });
    add("project_status", {}, [](Args&, AppState& s, live::Live&) { return answer(project_status(s)); });
    return out;
}

}  // namespace brundax::app

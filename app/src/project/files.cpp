// mod.json and edits.json: the strict readers, the exact writers, and the
// operations that create and open a project folder.

#include <cerrno>
#include <sys/stat.h>

#include "brundax/app/project.hpp"
#include "brundax/app/project_io.hpp"
#include "brundax/platform/file_lock.hpp"
#include "brundax/platform/files.hpp"
#include "strict_json.hpp"

namespace brundax::app {

namespace fs = std::filesystem;
using strict_json::Json;

namespace {

// ---- reading ----

// The object at `where` (the whole file when empty), or why it is not one.
Expected<const Json*, std::string> object_at(const Json& v, const std::string& where) {
    if (v.is_object()) return &v;
    if (where.empty()) return unexpected("the file must hold one JSON object, not " + strict_json::kind_of(v));
    return unexpected(where + " must be an object, not " + strict_json::kind_of(v));
}

// A required member; `found` null when absent and optional.
Expected<const Json*, std::string> member(const Json& obj, const std::string& where, const char* key, bool required) {
    auto it = obj.find(key);
    if (it == obj.end()) {
        if (!required) return nullptr;
        return unexpected(where.empty() ? "missing key \"" + std::string(key) + "\""
                                        : where + ": missing key \"" + std::string(key) + "\"");
    }
    return &*it;
}

std::string wrong(const std::string& name, const char* expected, const Json& found) {
    return name + " must be " + expected + ", not " + strict_json::kind_of(found);
}

Expected<std::string, std::string> text(const Json& obj, const std::string& where, const char* key, bool required) {
    auto m = member(obj, where, key, required);
    if (!m) return unexpected(std::move(m.error()));
    if (!*m) return std::string();
    if (!(*m)->is_string()) return unexpected(wrong(strict_json::member(where, key), "a string", **m));
    return (*m)->get<std::string>();
}

Expected<std::uint32_t, std::string> schema(const Json& obj) {
    auto m = member(obj, "", "schema_version", true);
    if (!m) return unexpected(std::move(m.error()));
    const Json& v = **m;
    if (!v.is_number_unsigned() || v.get<std::uint64_t>() > 0xFFFFFFFFu)
        return unexpected(wrong("schema_version", "an unsigned 32-bit integer", v));
    return std::uint32_t(v.get<std::uint64_t>());
}

// Each element of the list `key` read by `one`.
template <class T, class One>
Expected<std::vector<T>, std::string> list(const Json& obj, const char* key, bool required, One one) {
    std::vector<T> out;
    auto m = member(obj, "", key, required);
    if (!m) return unexpected(std::move(m.error()));
    if (!*m) return out;
    if (!(*m)->is_array()) return unexpected(wrong(key, "a list", **m));
    out.reserve((*m)->size());
    for (std::size_t i = 0; i < (*m)->size(); ++i) {
        const std::string where = strict_json::element(key, i);
        auto o = object_at((**m)[i], where);
        if (!o) return unexpected(std::move(o.error()));
        auto item = one(**o, where);
        if (!item) return unexpected(std::move(item.error()));
        out.push_back(std::move(*item));
    }
    return out;
}

#define TRY_TEXT(var, obj, where, key, required)                  \
    auto var = text(obj, where, key, required);                    \
    if (!var) return unexpected(std::move(var.error()))

// ---- writing ----

Json meta_json(const Meta& m) {
    Json o = Json::object();
    o["schema_version"] = m.schema_version;
    o["name"] = m.name;
    o["slug"] = m.slug;
    o["version"] = m.version;
    o["summary"] = m.summary;
    return o;
}

std::string dump(const Json& doc) {
    std::string out = doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    out.push_back('\n');
    return out;
}

bool entry_exists(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// The folder's lock for this process, refused while another process holds it.
// A folder that cannot hold one (missing, read-only, a file system without
// locks, a lock file that is not a plain file) goes without: nothing else
// changes for it. With `create` false an absent lock file is not made.
Expected<platform::FileLockHandle, std::string> take_folder_lock(const fs::path& folder, bool create) {
    platform::FileLock lock = platform::lock_file(folder / kLockFile, create);
    if (lock.state == platform::FileLock::State::busy) return unexpected(folder.string() + ": " + kOpenElsewhere);
    return std::move(lock.handle);
}

}  // namespace

Expected<Meta, std::string> parse_meta(std::string_view file_text) {
    auto doc = strict_json::parse(file_text);
    if (!doc) return unexpected(std::move(doc.error()));
    auto obj = object_at(*doc, "");
    if (!obj) return unexpected(std::move(obj.error()));
    const Json& o = **obj;
    Meta m;
    auto version = schema(o);
    if (!version) return unexpected(std::move(version.error()));
    m.schema_version = *version;
    TRY_TEXT(name, o, "", "name", true);
    TRY_TEXT(slug, o, "", "slug", true);
    TRY_TEXT(ver, o, "", "version", true);
    TRY_TEXT(summary, o, "", "summary", false);
    m.name = std::move(*name);
    m.slug = std::move(*slug);
    m.version = std::move(*ver);
    m.summary = std::move(*summary);
    return m;
}

Expected<EditsFile, std::string> parse_edits_file(std::string_view file_text) {
    auto doc = strict_json::parse(file_text);
    if (!doc) return unexpected(std::move(doc.error()));
    auto obj = object_at(*doc, "");
    if (!obj) return unexpected(std::move(obj.error()));
    const Json& o = **obj;
    EditsFile f;
    auto version = schema(o);
    if (!version) return unexpected(std::move(version.error()));
    f.schema_version = *version;

    auto edits = list<SavedEdit>(o, "edits", true, [](const Json& e, const std::string& w) -> Expected<SavedEdit, std::string> {
        TRY_TEXT(group, e, w, "group", true);
        TRY_TEXT(tag, e, w, "tag", true);
        TRY_TEXT(field, e, w, "field", true);
        TRY_TEXT(value, e, w, "value", true);
        return SavedEdit{std::move(*group), std::move(*tag), std::move(*field), std::move(*value)};
    });
    if (!edits) return unexpected(std::move(edits.error()));
    auto scripts = list<SavedScript>(o, "scripts", false, [](const Json& e, const std::string& w) -> Expected<SavedScript, std::string> {
        TRY_TEXT(group, e, w, "group", true);
        TRY_TEXT(tag, e, w, "tag", true);
        return SavedScript{std::move(*group), std::move(*tag)};
    });
    if (!scripts) return unexpected(std::move(scripts.error()));
    auto textures = list<SavedTexture>(o, "textures", false, [](const Json& e, const std::string& w) -> Expected<SavedTexture, std::string> {
        TRY_TEXT(path, e, w, "path", true);
        return SavedTexture{std::move(*path)};
    });
    if (!textures) return unexpected(std::move(textures.error()));
    f.edits = std::move(*edits);
    f.scripts = std::move(*scripts);
    f.textures = std::move(*textures);
    return f;
}

std::string render_meta(const Meta& meta) { return dump(meta_json(meta)); }

std::string render_edits_file(const EditsFile& file) {
    Json doc = Json::object();
    doc["schema_version"] = file.schema_version;
    doc["edits"] = Json::array();
    for (const SavedEdit& e : file.edits)
        doc["edits"].push_back(Json{{"group", e.group}, {"tag", e.tag}, {"field", e.field}, {"value", e.value}});
    if (!file.scripts.empty()) {
        Json& list = doc["scripts"] = Json::array();
        for (const SavedScript& s : file.scripts) list.push_back(Json{{"group", s.group}, {"tag", s.tag}});
    }
    if (!file.textures.empty()) {
        Json& list = doc["textures"] = Json::array();
        for (const SavedTexture& t : file.textures) list.push_back(Json{{"path", t.path}});
    }
    return dump(doc);
}

Expected<void, std::string> save_meta(const Project& project) {
    if (auto bad = validate_meta(project.meta)) return unexpected(std::move(*bad));
    return write_project_file(project.root, kModFile, render_meta(project.meta));
}

Expected<void, std::string> save_edits(const fs::path& root, const std::vector<SavedEdit>& edits,
                                       const std::vector<SavedScript>& scripts,
                                       const std::vector<SavedTexture>& textures) {
    return write_project_file(root, kEditsFile, render_edits_file(EditsFile{1, edits, scripts, textures}));
}

Expected<EditsFile, std::string> load_edits_file(const fs::path& root) {
    const fs::path file = root / kEditsFile;
    auto text = read_project_file_if_present(root, kEditsFile, kProjectJsonLimit);
    if (!text) {
        // The system's text alone: the path is the caller's to add.
        const std::string prefix = file.string() + ": ";
        std::string e = std::move(text.error());
        if (e.starts_with(prefix)) e.erase(0, prefix.size());
        return unexpected(std::move(e));
    }
    if (!*text) return EditsFile{};
    return parse_edits_file(**text);
}

Expected<std::vector<SavedScript>, std::string> load_saved_script_list(const fs::path& root) {
    auto f = load_edits_file(root);
    if (!f) return unexpected(std::move(f.error()));
    return std::move(f->scripts);
}

Expected<std::vector<SavedTexture>, std::string> load_saved_texture_list(const fs::path& root) {
    auto f = load_edits_file(root);
    if (!f) return unexpected(std::move(f.error()));
    return std::move(f->textures);
}

Expected<void, std::string> save_project_edit_list(const fs::path& root, const std::vector<SavedEdit>& edits) {
    auto kept = load_edits_file(root);
    if (!kept) return unexpected(std::move(kept.error()));
    return save_edits(root, edits, kept->scripts, kept->textures);
}

Expected<void, std::string> save_project_script_list(const fs::path& root, const std::vector<SavedEdit>& edits,
                                                     const std::vector<SavedScript>& scripts) {
    auto kept = load_edits_file(root);
    if (!kept) return unexpected(std::move(kept.error()));
    return save_edits(root, edits, scripts, kept->textures);
}

Expected<void, std::string> save_project_texture_list(const fs::path& root, const std::vector<SavedEdit>& edits,
                                                      const std::vector<SavedTexture>& textures) {
    auto kept = load_edits_file(root);
    if (!kept) return unexpected(std::move(kept.error()));
    return save_edits(root, edits, kept->scripts, textures);
}

std::vector<SavedEdit> collect_saved_keys(const SavedEditMap& edits) {
    std::vector<SavedEdit> out;
    for (const auto& [key, list] : edits)
        for (const FieldEdit& e : list) out.push_back(SavedEdit{key.group, key.tag, e.field, e.value});
    return out;
}

std::vector<SavedScript> collect_saved_script_keys(const SavedScriptMap& scripts) {
    std::vector<SavedScript> out;
    out.reserve(scripts.size());
    for (const auto& [key, files] : scripts) out.push_back(SavedScript{key.group, key.tag});
    return out;
}

std::vector<SavedTexture> collect_saved_texture_paths(const SavedTextureMap& textures) {
    std::vector<SavedTexture> out;
    out.reserve(textures.size());
    for (const auto& [path, bytes] : textures) out.push_back(SavedTexture{path});
    return out;
}

Expected<Project, std::string> create_project(const fs::path& folder, const Meta& meta) {
    if (auto bad = validate_meta(meta)) return unexpected(std::move(*bad));
    // Another window's project is refused as such (opening it there would be refused too).
    if (auto held = take_folder_lock(folder, false); !held) return unexpected(std::move(held.error()));
    if (entry_exists(folder / kModFile))
        return unexpected(folder.string() + " already holds a mod project; open it instead");
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return unexpected(platform::path_error_text(folder, ec.value()));
    auto lock = take_folder_lock(folder, true);
    if (!lock) return unexpected(std::move(lock.error()));

    Project project{folder, meta, std::move(*lock)};
    if (auto saved = save_meta(project); !saved) return unexpected(std::move(saved.error()));
    // The script and texture lists of an edits.json that reads stay; one that
    // does not read is replaced.
    EditsFile kept;
    if (auto old = load_edits_file(folder)) kept = std::move(*old);
    if (auto saved = save_edits(folder, {}, kept.scripts, kept.textures); !saved)
        return unexpected(std::move(saved.error()));
    if (!entry_exists(folder / kReadmeFile)) {
        const std::string readme =
            "# " + meta.name + "\n\n" + (meta.summary.empty() ? std::string("Describe your mod here.") : meta.summary) + "\n";
        (void)write_project_file(folder, kReadmeFile, readme);  // a missing README is no failure
    }
    return project;
}

Expected<OpenedProject, std::string> open_project(const fs::path& folder) {
    const fs::path mod_file = folder / kModFile;
    auto mod_text = read_project_file(folder, kModFile, kProjectJsonLimit);
    if (!mod_text) return unexpected(std::move(mod_text.error()));
    auto meta = parse_meta(*mod_text);
    if (!meta) return unexpected(mod_file.string() + ": " + meta.error());
    if (meta->schema_version != 1)
        return unexpected("this project was written by a newer editor (schema " + std::to_string(meta->schema_version) +
                          ")");
    if (auto bad = validate_meta(*meta)) return unexpected(std::move(*bad));
    auto lock = take_folder_lock(folder, true);
    if (!lock) return unexpected(std::move(lock.error()));

    const fs::path edits_file = folder / kEditsFile;
    auto edits_text = read_project_file(folder, kEditsFile, kProjectJsonLimit);
    if (!edits_text) return unexpected(std::move(edits_text.error()));
    auto edits = parse_edits_file(*edits_text);
    if (!edits) return unexpected(edits_file.string() + ": " + edits.error());
    return OpenedProject{Project{folder, std::move(*meta), std::move(*lock)}, std::move(edits->edits)};
}

}  // namespace brundax::app

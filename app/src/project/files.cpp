// mod.json and edits.json: the strict readers, the exact writers, and the
// operations that create and open a project folder.

#include <array>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "brundax/app/project.hpp"
#include "brundax/app/project_io.hpp"
#include "brundax/platform/file_lock.hpp"
#include "brundax/platform/files.hpp"
#include "strict_json.hpp"

namespace brundax::app {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using strict_json::Kind;

namespace {

// ---- reading ----
//
// The files are decoded from the strict reader's values as they come, into
// their records; no document of them is built. What each value must be is
// judged when the reader has read the whole file: a file that is no strict
// JSON is refused as such wherever its fault lies, and of the faults of its
// shape the one named is the first in the order the members are checked
// (schema_version, then the other members, a list's elements in order, an
// element's members in order).

std::string missing(const std::string& where, std::string_view key) {
    const std::string text = "missing key \"" + std::string(key) + "\"";
    return where.empty() ? text : where + ": " + text;
}

std::string wrong(const std::string& name, const char* expected, Kind found) {
    return name + " must be " + expected + ", not " + strict_json::kind_of(found);
}

// A member as the reader met it: absent, or its kind and, for a plain number, its value.
struct Seen {
    bool present = false;
    Kind kind = Kind::Null;
    std::optional<std::uint64_t> count;

    void take(const strict_json::Value& v) {
        present = true;
        kind = v.kind;
        count = v.count;
    }
};

// Why a member that must be a string (when present, or always when
// `required`) is not one, or nothing.
std::optional<std::string> text_fault(const Seen& m, const std::string& where, std::string_view key, bool required) {
    if (!m.present) return required ? std::optional(missing(where, key)) : std::nullopt;
    if (m.kind != Kind::Text) return wrong(strict_json::member(where, key), "a string", m.kind);
    return std::nullopt;
}

std::optional<std::string> schema_fault(const Seen& m) {
    if (!m.present) return missing("", "schema_version");
    if (m.kind != Kind::Number || !m.count || *m.count > 0xFFFFFFFFu)
        return wrong("schema_version", "an unsigned 32-bit integer", m.kind);
    return std::nullopt;
}

// The top value: an object, whose members the readers below look at.
struct Top {
    Kind kind = Kind::Null;
    Seen schema;

    // Whether `v` is a member of the top object or lies in one.
    bool inside(const strict_json::Value& v) {
        if (v.path.empty()) {
            if (!v.closing) kind = v.kind;
            return false;
        }
        if (kind != Kind::Object) return false;
        if (v.path.size() == 1 && !v.closing && v.path[0].key == "schema_version") schema.take(v);
        return true;
    }

    std::optional<std::string> fault() const {
        if (kind != Kind::Object) return "the file must hold one JSON object, not " + strict_json::kind_of(kind);
        return schema_fault(schema);
    }
};

// A list member of the top object whose elements are objects of required
// text members: counts the elements that are such records, stops at the first
// that is not, and moves each into `out` when it is given one.
template <class T, std::size_t N>
class RecordList {
public:
    RecordList(const char* name, bool required, std::array<const char*, N> keys,
               std::array<std::string T::*, N> fields)
        : name_(name), required_(required), keys_(keys), fields_(fields) {}

    std::vector<T>* out = nullptr;
    std::size_t count = 0;  // records read

    void on(const strict_json::Value& v) {
        const auto& p = v.path;
        if (p[0].key != name_) return;
        if (p.size() == 1) {
            if (!v.closing) seen_.take(v);
            return;
        }
        if (seen_.kind != Kind::List || fault_) return;
        const std::size_t i = p[1].index;
        if (p.size() == 2) {
            if (!v.closing) {
                if (v.kind != Kind::Object) {
                    fault_ = strict_json::element(name_, i) + " must be an object, not " + strict_json::kind_of(v.kind);
                    return;
                }
                got_.fill(std::nullopt);
                if (out) current_ = T{};
            } else {
                finish(i);
            }
            return;
        }
        if (p.size() != 3 || v.closing) return;
        for (std::size_t j = 0; j < N; ++j) {
            if (p[2].key != keys_[j]) continue;
            got_[j] = v.kind;
            if (out && v.kind == Kind::Text) current_.*fields_[j] = std::move(*v.text);
        }
    }

    std::optional<std::string> fault() const {
        if (!seen_.present) return required_ ? std::optional(missing("", name_)) : std::nullopt;
        if (seen_.kind != Kind::List) return wrong(name_, "a list", seen_.kind);
        return fault_;
    }

private:
    void finish(std::size_t i) {
        const std::string where = strict_json::element(name_, i);
        for (std::size_t j = 0; j < N; ++j) {
            if (!got_[j]) {
                fault_ = missing(where, keys_[j]);
                return;
            }
            if (*got_[j] != Kind::Text) {
                fault_ = wrong(strict_json::member(where, keys_[j]), "a string", *got_[j]);
                return;
            }
        }
        ++count;
        if (out) out->push_back(std::move(current_));
    }

    const char* name_;
    bool required_;
    std::array<const char*, N> keys_;
    std::array<std::string T::*, N> fields_;
    Seen seen_;
    std::optional<std::string> fault_;  // of the first element that is no record
    std::array<std::optional<Kind>, N> got_{};
    T current_{};
};

// The lists of edits.json.
struct EditsLists {
    RecordList<SavedEdit, 4> edits{"edits",
                                   true,
                                   {"group", "tag", "field", "value"},
                                   {&SavedEdit::group, &SavedEdit::tag, &SavedEdit::field, &SavedEdit::value}};
    RecordList<SavedScript, 2> scripts{"scripts", false, {"group", "tag"}, {&SavedScript::group, &SavedScript::tag}};
    RecordList<SavedTexture, 1> textures{"textures", false, {"path"}, {&SavedTexture::path}};
    Top top;

    void on(const strict_json::Value& v) {
        if (!top.inside(v)) return;
        edits.on(v);
        scripts.on(v);
        textures.on(v);
    }

    std::optional<std::string> fault() const {
        if (auto f = top.fault()) return f;
        if (auto f = edits.fault()) return f;
        if (auto f = scripts.fault()) return f;
        return textures.fault();
    }
};

// ---- writing ----

// The files are written as nlohmann-json's dump with an indent of two writes
// them, member by member, with no document built: a document of a hundred
// thousand edits would hold many times the file's size, and its destruction
// asks for memory, which a failure for want of it cannot give.

// A text as a JSON string; an ill-formed UTF-8 part becomes U+FFFD.
void put_text(std::string& out, const std::string& text) {
    out += Json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// One object of text members after a first member "schema_version", or of text
// members alone, its members `pad` + 2 spaces in.
void put_object(std::string& out, std::string_view pad, const std::uint32_t* schema,
                std::initializer_list<std::pair<std::string_view, const std::string*>> members) {
    out += "{\n";
    bool first = true;
    auto key = [&](std::string_view k) {
        if (!first) out += ",\n";
        first = false;
        out += pad;
        out += "  \"";
        out += k;
        out += "\": ";
    };
    if (schema) {
        key("schema_version");
        out += std::to_string(*schema);
    }
    for (const auto& [k, v] : members) {
        key(k);
        put_text(out, *v);
    }
    out += "\n";
    out += pad;
    out += "}";
}

// A list member of the top object: its elements' objects, two levels in.
template <class List, class Put>
void put_list(std::string& out, std::string_view name, const List& list, Put put) {
    out += ",\n  \"";
    out += name;
    out += "\": ";
    if (list.empty()) {
        out += "[]";
        return;
    }
    out += "[\n";
    bool first = true;
    for (const auto& element : list) {
        if (!first) out += ",\n";
        first = false;
        out += "    ";
        put(element);
    }
    out += "\n  ]";
}

bool entry_exists(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// The folder's lock for this process, refused while another process holds it.
// A folder that cannot hold one (missing, read-only, a file system without
// locks) goes without: nothing else changes for it. An entry of the lock
// file's name that is not a plain file is refused. With `create` false an absent lock file is not made.
struct FolderLock {
    platform::FileLockHandle handle;
    bool fresh = false;  // not held by this process before
};
Expected<FolderLock, std::string> take_folder_lock(const fs::path& folder, bool create) {
    // An entry of the lock's name that is no file would let a second window
    // in without a sign: it is refused, saying what to remove.
    const fs::path file = folder / kLockFile;
    if (struct stat st {}; ::lstat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        const char* kind = S_ISLNK(st.st_mode)    ? "a symbolic link"
                           : S_ISDIR(st.st_mode)  ? "a folder"
                           : S_ISFIFO(st.st_mode) ? "a FIFO"
                                                  : "not a plain file";
        return unexpected(file.string() + " is " + kind +
                          ", where the editor keeps the lock that keeps a second window off the project \u2014 "
                          "remove it and try again");
    }
    platform::FileLock lock = platform::lock_file(folder / kLockFile, create);
    if (lock.state == platform::FileLock::State::busy) return unexpected(folder.string() + ": " + kOpenElsewhere);
    return FolderLock{std::move(lock.handle), lock.fresh};
}

// The leftovers of writes cut short go once the folder is locked here for the
// first time: no write of another process, and none of this one, is under way
// there. A folder without a lock (a read-only file system) keeps them.
void clear_leftovers(const fs::path& folder, const FolderLock& lock) {
    if (lock.handle && lock.fresh) (void)remove_write_leftovers(folder);
}

}  // namespace

Expected<Meta, std::string> parse_meta(std::string_view file_text) {
    static constexpr std::array<const char*, 4> kKeys = {"name", "slug", "version", "summary"};
    Meta m;
    const std::array<std::string*, 4> texts = {&m.name, &m.slug, &m.version, &m.summary};
    Top top;
    std::array<Seen, 4> seen;
    auto read = strict_json::read(file_text, 1, [&](const strict_json::Value& v) {
        if (!top.inside(v) || v.closing) return true;
        for (std::size_t j = 0; j < kKeys.size(); ++j) {
            if (v.path[0].key != kKeys[j]) continue;
            seen[j].take(v);
            if (v.kind == Kind::Text) *texts[j] = std::move(*v.text);
        }
        return true;
    });
    if (!read) return unexpected(std::move(read.error()));
    if (auto f = top.fault()) return unexpected(std::move(*f));
    for (std::size_t j = 0; j < kKeys.size(); ++j)
        if (auto f = text_fault(seen[j], "", kKeys[j], j < 3)) return unexpected(std::move(*f));
    m.schema_version = std::uint32_t(*top.schema.count);
    return m;
}

Expected<EditsFile, std::string> parse_edits_file(std::string_view file_text) {
    // A first reading checks the file and counts its records, so that a second
    // can move them into lists of their size: a list that doubles as it grows
    // would hold three times its records while it moves them.
    EditsLists check;
    auto read = strict_json::read(file_text, 3, [&](const strict_json::Value& v) { check.on(v); return true; });
    if (!read) return unexpected(std::move(read.error()));
    if (auto f = check.fault()) return unexpected(std::move(*f));

    EditsFile f;
    f.schema_version = std::uint32_t(*check.top.schema.count);
    f.edits.reserve(check.edits.count);
    f.scripts.reserve(check.scripts.count);
    f.textures.reserve(check.textures.count);
    EditsLists take;
    take.edits.out = &f.edits;
    take.scripts.out = &f.scripts;
    take.textures.out = &f.textures;
    read = strict_json::read(file_text, 3, [&](const strict_json::Value& v) { take.on(v); return true; });
    if (!read) return unexpected(std::move(read.error()));
    return f;
}

std::string render_meta(const Meta& meta) {
    std::string out;
    put_object(out, "", &meta.schema_version,
               {{"name", &meta.name}, {"slug", &meta.slug}, {"version", &meta.version}, {"summary", &meta.summary}});
    out += "\n";
    return out;
}

std::string render_edits_file(const EditsFile& file) {
    std::string out = "{\n  \"schema_version\": " + std::to_string(file.schema_version);
    put_list(out, "edits", file.edits, [&](const SavedEdit& e) {
        put_object(out, "    ", nullptr, {{"group", &e.group}, {"tag", &e.tag}, {"field", &e.field}, {"value", &e.value}});
    });
    if (!file.scripts.empty())
        put_list(out, "scripts", file.scripts,
                 [&](const SavedScript& e) { put_object(out, "    ", nullptr, {{"group", &e.group}, {"tag", &e.tag}}); });
    if (!file.textures.empty())
        put_list(out, "textures", file.textures,
                 [&](const SavedTexture& e) { put_object(out, "    ", nullptr, {{"path", &e.path}}); });
    out += "\n}\n";
    return out;
}

Expected<void, std::string> save_meta(const Project& project) {
    if (auto bad = validate_meta(project.meta)) return unexpected(std::move(*bad));
    return write_project_file(project.root, kModFile, render_meta(project.meta), kProjectJsonLimit);
}

Expected<void, std::string> save_edits(const fs::path& root, const std::vector<SavedEdit>& edits,
                                       const std::vector<SavedScript>& scripts,
                                       const std::vector<SavedTexture>& textures) {
    return write_project_file(root, kEditsFile, render_edits_file(EditsFile{1, edits, scripts, textures}),
                              kProjectJsonLimit);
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

std::vector<SavedEdit> collect_saved_keys(const SavedEditMap& edits, const TagKey& changed,
                                          const std::vector<FieldEdit>& list) {
    std::size_t count = list.size();
    for (const auto& [key, kept] : edits)
        if (key != changed) count += kept.size();
    std::vector<SavedEdit> out;
    out.reserve(count);
    visit_with_entry(edits, changed, true, [&](const TagKey& key, const std::vector<FieldEdit>* kept) {
        for (const FieldEdit& e : kept ? *kept : list) out.push_back(SavedEdit{key.group, key.tag, e.field, e.value});
    });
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

Expected<NewProjectFolder, std::string> prepare_project(const fs::path& folder, const Meta& meta) {
    if (auto bad = validate_meta(meta)) return unexpected(std::move(*bad));
    // Another window's project is refused as such (opening it there would be refused too).
    if (auto held = take_folder_lock(folder, false); !held) return unexpected(std::move(held.error()));
    if (entry_exists(folder / kModFile))
        return unexpected(folder.string() + " already holds a mod project; open it instead");
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return unexpected(platform::path_error_text(folder, ec.value()));
    auto hold = hold_project_folder(folder);
    if (!hold) return unexpected(std::move(hold.error()));
    auto lock = take_folder_lock(folder, true);
    if (!lock) return unexpected(std::move(lock.error()));
    clear_leftovers(folder, *lock);
    // What an edits.json that reads lists stays (a creation cut short left it,
    // or the user put it there); one that does not read is replaced.
    EditsFile listed;
    if (auto old = load_edits_file(folder)) listed = std::move(*old);
    return NewProjectFolder{Project{folder, meta, std::move(lock->handle), std::move(*hold)}, std::move(listed)};
}

Expected<void, std::string> finish_project(const Project& project, const std::vector<SavedEdit>& edits,
                                           const std::vector<SavedScript>& scripts,
                                           const std::vector<SavedTexture>& textures) {
    // mod.json, which marks the folder as a project, comes last: a folder
    // left by a kill or a full disk before it is no project yet, and is
    // created again.
    if (auto saved = save_edits(project.root, edits, scripts, textures); !saved)
        return unexpected(std::move(saved.error()));
    if (!entry_exists(project.root / kReadmeFile)) {
        const Meta& meta = project.meta;
        const std::string readme =
            "# " + meta.name + "\n\n" + (meta.summary.empty() ? std::string("Describe your mod here.") : meta.summary) + "\n";
        (void)write_project_file(project.root, kReadmeFile, readme, kProjectTextLimit);  // a missing README is no failure
    }
    return save_meta(project);
}

Expected<Project, std::string> create_project(const fs::path& folder, const Meta& meta) {
    auto made = prepare_project(folder, meta);
    if (!made) return unexpected(std::move(made.error()));
    const EditsFile& listed = made->listed;
    if (auto finished = finish_project(made->project, listed.edits, listed.scripts, listed.textures); !finished)
        return unexpected(std::move(finished.error()));
    return std::move(made->project);
}

Expected<OpenedProject, std::string> open_project(const fs::path& folder) {
    const fs::path mod_file = folder / kModFile;
    // The folder read from here on is the one held, whatever its path comes to name.
    auto hold = hold_project_folder(folder);
    auto mod_text = read_project_file(folder, kModFile, kProjectJsonLimit);
    if (!mod_text) return unexpected(std::move(mod_text.error()));
    if (!hold) return unexpected(std::move(hold.error()));
    auto meta = parse_meta(*mod_text);
    if (!meta) return unexpected(mod_file.string() + ": " + meta.error());
    if (meta->schema_version != 1)
        return unexpected("this project was written by a newer editor (schema " + std::to_string(meta->schema_version) +
                          ")");
    if (auto bad = validate_meta(*meta)) return unexpected(std::move(*bad));
    auto lock = take_folder_lock(folder, true);
    if (!lock) return unexpected(std::move(lock.error()));
    clear_leftovers(folder, *lock);

    const fs::path edits_file = folder / kEditsFile;
    auto edits_text = read_project_file(folder, kEditsFile, kProjectJsonLimit);
    if (!edits_text) return unexpected(std::move(edits_text.error()));
    auto edits = parse_edits_file(*edits_text);
    if (!edits) return unexpected(edits_file.string() + ": " + edits.error());
    return OpenedProject{Project{folder, std::move(*meta), std::move(lock->handle), std::move(*hold)}, std::move(edits->edits),
                         std::move(edits->scripts), std::move(edits->textures)};
}

}  // namespace brundax::app

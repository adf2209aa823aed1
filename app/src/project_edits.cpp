/*
 * Writes a project's edits.json and carries over the lists that a save does not replace. Both
 * public savers go through save_lists, which reads the current file with kept_lists, builds a
 * fresh document and then overwrites the file. The read has to come first: opening the output
 * truncates the file, and a file that does not parse must stop the save before that.
 * collect_saved_keys turns an edit map into the flat list the savers take.
 */
#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "brundax/app/project.hpp"

namespace brundax::app {

namespace fs = std::filesystem;

namespace {

using ordered = nlohmann::ordered_json;

std::string os_text(const std::error_code& ec) { return ec.message(); }

// The "scripts" and "textures" lists of the current edits.json, as stored.
Expected<std::pair<ordered, ordered>, std::string> kept_lists(const fs::path& file) {
    std::error_code ec;
    // A project without the file starts from two empty lists, so its first save works. An existing
    // empty file is an error instead: it fails the parse below.
    if (!fs::exists(file, ec)) return std::pair{ordered::array(), ordered::array()};
    std::ifstream in(file, std::ios::binary);
    if (!in) return unexpected(std::string(std::strerror(errno)));
    std::stringstream text;
    text << in.rdbuf();
    if (in.bad()) return unexpected(std::string("could not read the file"));
    ordered doc;
    try {
        doc = ordered::parse(text.str());
    } catch (const nlohmann::json::parse_error& e) {
        return unexpected(std::string(e.what()));
    }
    if (!doc.is_object()) return unexpected(std::string("edits.json does not hold an object"));
    if (!doc.contains("edits") || !doc["edits"].is_array())
        return unexpected(std::string("edits.json: missing field `edits`"));
    auto list = [&](const char* key) -> Expected<ordered, std::string> {
        if (!doc.contains(key)) return ordered::array();
        if (!doc[key].is_array()) return unexpected("edits.json: `" + std::string(key) + "` is not a list");
        return doc[key];
    };
    auto scripts = list("scripts");
    if (!scripts) return unexpected(std::move(scripts.error()));
    auto textures = list("textures");
    if (!textures) return unexpected(std::move(textures.error()));
    return std::pair{std::move(*scripts), std::move(*textures)};
}

}  // namespace

// Flattens the map in its iteration order, repeating the key for each edit: a tag with three edits
// gives three entries with the same group and tag.
std::vector<SavedEdit> collect_saved_keys(const SavedEditMap& edits) {
    std::vector<SavedEdit> out;
    for (const auto& [key, list] : edits)
        for (const FieldEdit& e : list) out.push_back(SavedEdit{key.group, key.tag, e.field, e.value});
    return out;
}

namespace {

// Rewrites edits.json with `edits` and, when given, `scripts`; the lists not
// given are kept from the current file.
Expected<void, std::string> save_lists(const fs::path& root, const std::vector<SavedEdit>& edits,
                                       const std::vector<SavedScript>* scripts) {
    const fs::path file = root / "edits.json";
    auto kept = kept_lists(file);
    if (!kept) return unexpected(std::move(kept.error()));
    ordered doc = ordered::object();
    doc["schema_version"] = 1;
    doc["edits"] = ordered::array();
    for (const SavedEdit& e : edits)
        doc["edits"].push_back(ordered{{"group", e.group}, {"tag", e.tag}, {"field", e.field}, {"value", e.value}});
    // A null pointer keeps the stored scripts, while a pointer to an empty vector clears them: the
    // list becomes empty and is then left out below.
    if (scripts) {
        kept->first = ordered::array();
        for (const SavedScript& s : *scripts) kept->first.push_back(ordered{{"group", s.group}, {"tag", s.tag}});
    }
    if (!kept->first.empty()) doc["scripts"] = std::move(kept->first);
    if (!kept->second.empty()) doc["textures"] = std::move(kept->second);
    // With `replace`, invalid UTF-8 in a value comes out as U+FFFD; the default handler would
    // throw here. Other non-ASCII text is written as it is.
    std::string text = doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    text.push_back('\n');
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) return unexpected(file.string() + ": " + std::strerror(errno));
    out.write(text.data(), std::streamsize(text.size()));
    // The stream buffers, so a full disk may show only at the flush; the check has to follow it.
    out.flush();
    if (!out) return unexpected(file.string() + ": " + os_text(std::error_code(errno, std::generic_category())));
    return {};
}

}  // namespace

Expected<void, std::string> save_project_edit_list(const fs::path& root, const std::vector<SavedEdit>& edits) {
    return save_lists(root, edits, nullptr);
}

Expected<void, std::string> save_project_script_list(const fs::path& root, const std::vector<SavedEdit>& edits,
                                                     const std::vector<SavedScript>& scripts) {
    return save_lists(root, edits, &scripts);
}

}  // namespace brundax::app

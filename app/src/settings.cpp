/*
 * Keeps six optional texts in a small JSON file in the configuration folder. Loading is all or
 * nothing: a strict event reader fills a Settings, and an unreadable or malformed file gives one
 * with every field empty. The small setters at the end load the whole file, change their own
 * fields and write everything back, which is how the other fields survive. Each save first clears
 * out old temporary files and then replaces the settings file atomically. Without a configuration
 * folder, loads come back empty and saves do nothing.
 */
#include "brundax/app/settings.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include "brundax/app/json_writer.hpp"
#include "brundax/app/places.hpp"
#include "brundax/app/text.hpp"
#include "brundax/platform/files.hpp"
#include "brundax/platform/unique_fd.hpp"
#include "brundax/utf8.hpp"

namespace brundax::app {

namespace fs = std::filesystem;

namespace {

// The order is binding: a position here is the number field() switches on, and also the position
// of the value when the file is an array. Adding a key means changing field(), seen_ and
// render_settings as well.
constexpr std::array<std::string_view, 6> kKeys = {"paks",    "oodle",         "project",
                                                   "hub_key", "hub_author_id", "hub_author_username"};

// Must follow the order of kKeys. The default branch stands for position 5, so callers have to
// keep i below six.
std::optional<std::string>& field(Settings& s, std::size_t i) {
    switch (i) {
        case 0: return s.paks;
        case 1: return s.oodle;
        case 2: return s.project;
        case 3: return s.hub_key;
        case 4: return s.hub_author_id;
        default: return s.hub_author_username;
    }
}

// Reads the six fields as the events arrive; returning false stops the parse,
// which then counts as malformed.
class SettingsReader final : public nlohmann::json_sax<nlohmann::json> {
public:
    // May be partly filled when the parse stops early, so it is to be used only after sax_parse
    // has returned true.
    Settings result;

    // Null and text are the only values a known field may hold. The other scalars report
    // themselves as unacceptable, which matters only where they land on a known field.
    bool null() override { return scalar(true, nullptr); }
    bool boolean(bool) override { return scalar(false, nullptr); }
    bool number_integer(number_integer_t) override { return scalar(false, nullptr); }
    bool number_unsigned(number_unsigned_t) override { return scalar(false, nullptr); }
    bool number_float(number_float_t, const string_t&) override { return scalar(false, nullptr); }
    bool string(string_t& s) override { return scalar(true, &s); }
    // Comes from the binary formats the library also reads, not from JSON text.
    bool binary(binary_t&) override { return false; }

    bool start_object(std::size_t) override { return open(Top::Object); }
    bool start_array(std::size_t) override { return open(Top::Array); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& k) override {
        if (depth_ != 1) return true;  // inside an unknown member's value
        // Cleared for each key of the top object, so an unknown key leaves -1 and its value is
        // skipped.
        pending_ = -1;
        for (std::size_t i = 0; i < kKeys.size(); ++i) {
            if (k == kKeys[i]) {
                // Only known keys are held to this: "paks" given twice fails the whole file, an
                // unknown key given twice does not.
                if (seen_[i]) return false;  // a known key twice
                seen_[i] = true;
                pending_ = static_cast<int>(i);
            }
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    enum class Top { None, Object, Array };

    // A scalar value; `acceptable` when it is null or a text.
    bool scalar(bool acceptable, const string_t* text) {
        if (depth_ == 0) return false;  // the whole file must be an object or array
        if (depth_ > 1) return true;    // inside an unknown member's value
        int target = -1;
        if (top_ == Top::Object) {
            // Taking the target also resets it, so one key serves one value.
            target = std::exchange(pending_, -1);
            if (target < 0) return true;  // value of an unknown key
        } else {
            // A seventh element fails here, before field() could take its position for the last
            // field.
            if (elements_ >= kKeys.size()) return false;
            // In the array form the position alone picks the field, and a null still uses one up:
            // [null, "x", ...] puts "x" in oodle.
            target = static_cast<int>(elements_++);
        }
        if (!acceptable) return false;
        // A null is accepted but leaves the field empty, the same as a key that is absent.
        if (text) field(result, static_cast<std::size_t>(target)) = *text;
        return true;
    }

    bool open(Top kind) {
        // The outermost container decides how the scalars at depth 1 are matched: by key in an
        // object, by position in an array.
        if (depth_ == 0) {
            top_ = kind;
        } else if (depth_ == 1) {
            // A nested value is only allowed under an unknown key of the object.
            if (top_ == Top::Array || pending_ >= 0) return false;
        }
        ++depth_;
        return true;
    }

    bool close() {
        --depth_;
        // An array must have all six elements, so ["a"] fails at its closing bracket, while an
        // object may leave out any key.
        if (depth_ == 0 && top_ == Top::Array && elements_ != kKeys.size()) return false;
        return true;
    }

    Top top_ = Top::None;
    // 0 outside, 1 directly in the top container, and more inside the value of an unknown key,
    // where everything but the nesting is ignored.
    int depth_ = 0;
    int pending_ = -1;
    std::size_t elements_ = 0;
    std::array<bool, 6> seen_{};
};

// The key is written unescaped, so it must need no escaping. The last member also closes the
// object.
void render_member(std::string& out, std::string_view key, const std::optional<std::string>& value, bool last) {
    out.append("  \"").append(key).append("\": ");
    if (value) {
        out.push_back('"');
        JsonWriter::append_escaped(out, *value);
        out.push_back('"');
    } else {
        out.append("null");
    }
    out.append(last ? "\n}" : ",\n");
}

}  // namespace

Settings parse_settings(std::string_view text) {
    // nlohmann's reader skips a byte-order mark itself; the file format has none.
    // It also takes a NUL byte for the end of the text, which would leave what
    // follows unread; no JSON text holds one.
    if (text.starts_with("\xEF\xBB\xBF") || !utf8::is_valid(text) || text.find('\0') != std::string_view::npos)
        return {};
    SettingsReader reader;
    bool ok = false;
    try {
        ok = nlohmann::json::sax_parse(text, &reader, nlohmann::json::input_format_t::json, /*strict=*/true,
                                       /*ignore_comments=*/false);
    } catch (const std::exception&) {
        ok = false;
    }
    // A failed parse throws away the fields already read, so no caller sees half a file.
    return ok ? std::move(reader.result) : Settings{};
}

// An unset hub_key is left out, while the other unset fields are written as null. The final member
// must be one that is written unconditionally, since it carries the closing brace.
std::string render_settings(const Settings& s) {
    std::string out = "{\n";
    render_member(out, "paks", s.paks, false);
    render_member(out, "oodle", s.oodle, false);
    render_member(out, "project", s.project, false);
    if (s.hub_key) render_member(out, "hub_key", s.hub_key, false);
    render_member(out, "hub_author_id", s.hub_author_id, false);
    render_member(out, "hub_author_username", s.hub_author_username, true);
    return out;
}

Settings load_settings_file(const fs::path& file) {
    auto text = platform::read_file(file, kMaxSettingsBytes);
    if (!text) return {};
    return parse_settings(*text);
}

// The folder has to exist before the file can be written into it. Mode 0600 lets only the owner
// read the result, which may hold the hub key.
bool save_settings_file(const fs::path& file, const Settings& settings) {
    std::string text = render_settings(settings);
    if (file.has_parent_path() && !platform::ensure_private_dir(file.parent_path())) return false;
    auto bytes = std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    return platform::write_file_atomic(file, bytes, 0600).has_value();
}

std::optional<fs::path> settings_path() {
    auto places = current_places();
    if (!places->config_dir) return std::nullopt;
    return *places->config_dir / kSettingsFile;
}

Settings load_settings() {
    auto path = settings_path();
    return path ? load_settings_file(*path) : Settings{};
}

// Deletes a file only if its name is one of the prefixes plus exactly six letters or digits, it is
// a regular file and it is old enough. ".tag-editor.json.tmp-a1B2c3" qualifies by name, the same
// with five characters at the end does not. Returns how many were removed.
std::size_t remove_stale_config_leftovers(const fs::path& dir, std::int64_t now) {
    static constexpr std::string_view kPrefixes[] = {".tag-editor.json.tmp-", ".signing-key.dpapi.tmp-",
                                                     ".hub-key.dpapi.tmp-", ".protection.key.new-"};
    auto leftover = [](std::string_view name) {
        for (std::string_view prefix : kPrefixes)
            if (name.size() == prefix.size() + 6 && name.starts_with(prefix) &&
                std::all_of(name.begin() + prefix.size(), name.end(),
                            [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }))
                return true;
        return false;
    };
    // The listing, the check and the removal all go through this one descriptor, so they concern
    // the same folder even if its path is changed meanwhile.
    platform::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return 0;
    auto names = platform::folder_names_at(fd.get());
    if (!names) return 0;
    std::size_t removed = 0;
    for (const std::string& name : *names) {
        if (!leftover(name)) continue;
        struct stat st {};
        // A symbolic link is judged as itself and not by its target, so it fails the regular file
        // test and stays.
        if (::fstatat(fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (std::int64_t(st.st_mtime) + kConfigWriteSeconds >= now) continue;  // a write may be under way
        if (::unlinkat(fd.get(), name.c_str(), 0) == 0) ++removed;
    }
    return removed;
}

// Failures to clean up or to write are dropped, so callers can't tell whether the settings reached
// the disk.
void save_settings(Settings settings) {
    auto path = settings_path();
    if (!path) return;
    (void)remove_stale_config_leftovers(path->parent_path(), std::int64_t(std::time(nullptr)));
    (void)save_settings_file(*path, settings);
}

std::optional<std::string> load_last_project() { return load_settings().project; }

void save_last_project(std::optional<std::string> project) {
    Settings s = load_settings();
    s.project = std::move(project);
    save_settings(std::move(s));
}

// The two halves count only together; if either is missing there is no author.
std::optional<std::pair<std::string, std::string>> load_hub_author() {
    Settings s = load_settings();
    if (!s.hub_author_id || !s.hub_author_username) return std::nullopt;
    return std::pair{std::move(*s.hub_author_id), std::move(*s.hub_author_username)};
}

void save_hub_author(std::string id, std::string username) {
    Settings s = load_settings();
    s.hub_author_id = std::move(id);
    s.hub_author_username = std::move(username);
    save_settings(std::move(s));
}

void save_install_choice(std::string paks, std::string oodle) {
    Settings s = load_settings();
    s.paks = std::move(paks);
    // An oodle text of nothing but white space is stored as unset, so it comes back as no choice
    // and not as a blank path.
    if (trim_unicode(oodle).empty()) s.oodle.reset();
    else s.oodle = std::move(oodle);
    save_settings(std::move(s));
}

}  // namespace brundax::app

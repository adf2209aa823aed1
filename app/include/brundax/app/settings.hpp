#pragma once
// The settings file tag-editor.json in the configuration folder: the Paks
// folder and Oodle library last opened, the project to reopen, the linked hub
// account, and (from earlier versions only) a plain-text hub key awaiting its
// move into the protected key file. There is no copy in memory: every reader
// loads the whole file, every writer loads, changes and writes it back. A file
// that does not read means nothing is remembered; a failed write is silent.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace brundax::app {

struct Settings {
    std::optional<std::string> paks;
    std::optional<std::string> oodle;
    std::optional<std::string> project;
    std::optional<std::string> hub_key;  // legacy, never set by this version
    std::optional<std::string> hub_author_id;
    std::optional<std::string> hub_author_username;
    bool operator==(const Settings&) const = default;
};

inline constexpr const char* kSettingsFile = "tag-editor.json";

// The settings file's path, or none without a configuration folder.
std::optional<std::filesystem::path> settings_path();

Settings load_settings();
// Writes the settings file, after removing the stale leftovers of the
// configuration folder (remove_stale_config_leftovers).
void save_settings(Settings settings);

// The longest any write of a file of the configuration folder may take (a
// few hundred bytes each): a temporary file of one older than this was left
// by a write that was cut short, and no process is writing it any more.
inline constexpr std::int64_t kConfigWriteSeconds = 3600;

// Removes from the configuration folder `dir` the temporary files that the
// writes of its own files leave when they are cut short (a kill, a power
// cut): ".tag-editor.json.tmp-", ".signing-key.dpapi.tmp-" and
// ".hub-key.dpapi.tmp-" with six letters or digits after them, and
// ".protection.key.new-" likewise, when plain files last changed more than
// kConfigWriteSeconds before `now` (seconds since the epoch). Nothing else is
// touched and no link is followed. Returns how many went.
std::size_t remove_stale_config_leftovers(const std::filesystem::path& dir, std::int64_t now);

std::optional<std::string> load_last_project();
void save_last_project(std::optional<std::string> project);
std::optional<std::pair<std::string, std::string>> load_hub_author();
void save_hub_author(std::string id, std::string username);
void save_install_choice(std::string paks, std::string oodle);

// The strict reader: the six fields from one JSON object (or an array of exactly
// six null-or-text values); anything malformed — a byte-order mark, text after
// the value, a repeated known key, a known key with a value that is neither
// null nor text, invalid UTF-8 — gives the empty Settings.
Settings parse_settings(std::string_view text);

// The file's exact text: two-space indented members paks, oodle, project,
// hub_key (only when present), hub_author_id, hub_author_username; no final
// line break.
std::string render_settings(const Settings& settings);

// The most a settings file may hold: the tool writes a few hundred bytes; a
// larger file is not read and counts as malformed.
inline constexpr std::uint64_t kMaxSettingsBytes = std::uint64_t(1) << 20;

// The same operations on an explicit file. Saving creates the folder (private,
// 0700) and replaces the file atomically with mode 0600; it reports whether it
// succeeded, which the accessors above ignore.
Settings load_settings_file(const std::filesystem::path& file);
bool save_settings_file(const std::filesystem::path& file, const Settings& settings);

}  // namespace brundax::app

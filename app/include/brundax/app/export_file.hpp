#pragma once
// Writing a file the user asked to export (a tag, a script, a texture, a sound).

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "brundax/expected.hpp"

namespace brundax::app {

struct AppState;
struct Install;

// Writes `bytes` to `dest` for the user: through a temporary file in the
// destination's folder and a rename, so a failed export leaves neither a partial
// file nor a damaged earlier one; the new file gets mode 0644. A destination
// that is one of the files `install` reads (its containers' tables and
// partitions, its .pak archives) is refused, however it is spelt (compared by
// device and inode, so links are caught too), and so is one that is part of
// the open mod project in the folder `project` (see is_project_file).
// `install` may be null and `project` empty (nothing open). Errors name the
// destination; system errors end in " (os error N)".
Expected<void, std::string> write_export_file(const Install* install, const std::optional<std::filesystem::path>& project,
                                              const std::filesystem::path& dest, std::span<const unsigned char> bytes);

// write_export_file with the bytes made as they are written
// (platform::write_file_atomic_from): a failure `produce` returns leaves `dest`
// as it was and is the result.
Expected<void, std::string> write_export_file_from(
    const Install* install, const std::optional<std::filesystem::path>& project, const std::filesystem::path& dest,
    const std::function<Expected<void, std::string>(const std::function<bool(std::span<const unsigned char>)>&)>& produce);

// True when `file` is one of the files `install` reads (see write_export_file).
bool is_install_file(const Install& install, const std::filesystem::path& file);

// True when `file`, with links and ".." resolved, is part of the project in
// `project`: its mod.json, edits.json, README.md or lock file, or anything in
// its scripts, textures or build folder.
bool is_project_file(const std::filesystem::path& project, const std::filesystem::path& file);

// The open project's folder, or none; taken under the work lock, which an
// export releases before it takes the install lock.
Expected<std::optional<std::filesystem::path>, std::string> open_project_folder(AppState& state);

}  // namespace brundax::app

#pragma once
// Writing a file the user asked to export (a tag, a script, a texture, a sound).

#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "brundax/expected.hpp"
#include "brundax/platform/files.hpp"

namespace brundax::app {

struct AppState;
struct Install;

// Writes `bytes` to `dest` for the user: through a temporary file in the
// destination's folder and a rename, so a failed export leaves neither a partial
// file nor a damaged earlier one; the new file gets mode 0644. A destination
// that is one of the files `install` reads (its containers' tables and
// partitions, its .pak archives) is refused, however it is spelt (compared by
// device and inode, so links are caught too), and so is one that is part of
// the open mod project in the folder `project` (see is_project_file), or a
// name any other mod project keeps, whoever has it open: in a folder that
// holds a mod.json or a project's lock file, its mod.json, edits.json,
// README.md and lock file and its scripts, textures and build folders, and
// anything below those folders (the refusal names the project's folder). The
// destination's folder is opened once, judged, and written into through that
// descriptor, so a link swapped in meanwhile changes nothing.
// `install` may be null and `project` empty (nothing open). Errors name the
// destination; system errors end in " (os error N)".
Expected<void, std::string> write_export_file(const Install* install, const std::optional<std::filesystem::path>& project,
                                              const std::filesystem::path& dest, std::span<const unsigned char> bytes);

// write_export_file with the bytes made as they are written
// (platform::write_file_atomic_from): a failure `produce` returns leaves `dest`
// as it was and is the result.
Expected<void, std::string> write_export_file_from(
    const Install* install, const std::optional<std::filesystem::path>& project, const std::filesystem::path& dest,
    const platform::Produce& produce);

// True when `file` is one of the files `install` reads (see write_export_file).
bool is_install_file(const Install& install, const std::filesystem::path& file);

// True when `file` is, or would lie under, a name the project in `project`
// keeps: its mod.json, edits.json, README.md or lock file, or its scripts,
// textures or build folder, whether or not that exists yet, judged on the
// folder `file` would be written into (links and ".." lead where they lead);
// an existing file that is one of the project's under another name (a link,
// a hard link) too. Other files beside them are not.
bool is_project_file(const std::filesystem::path& project, const std::filesystem::path& file);

// The open project's folder, or none; taken under the work lock, which an
// export releases before it takes the install lock.
Expected<std::optional<std::filesystem::path>, std::string> open_project_folder(AppState& state);

}  // namespace brundax::app

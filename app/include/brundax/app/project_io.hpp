#pragma once
// Reading and writing the files of a mod project folder. A project folder is
// something users download, share and unpack, so nothing in it is trusted:
// below the folder itself no symbolic link is followed (every folder on the
// way is opened relative to the one above it, without following links), only
// plain files are read or replaced, and each read is capped by the size that
// fits its kind. A refusal names the file and why:
//
//   "<path> is a symbolic link; a project's files must be plain files"
//
// A file under more than one name (a hard link, as an unpacked archive may
// hold) is refused the same way, so that no file is read twice under two
// names: "<path> is one of <n> names of one file (a hard link); a project's
// files must be plain files of one name each".
//
// Writes go to a temporary file in the same folder, which is renamed over the
// target, so a reader sees the old file or the new one, never a mixture.
// `relative` is a path below the project folder made of plain names (no "..",
// no absolute path); the project folder itself is taken as the user gave it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "brundax/expected.hpp"

namespace brundax::app {

// The most a project file of each kind may hold.
inline constexpr std::uint64_t kProjectJsonLimit = 16ull << 20;     // mod.json, edits.json
inline constexpr std::uint64_t kProjectTextLimit = 16ull << 20;     // README.md, script sources
// textures/*.png: the largest file a replacement image may come in (texture::kPngFileLimit), so
// that every image a swap takes is read back.
inline constexpr std::uint64_t kProjectImageLimit = 160ull << 20;
inline constexpr std::uint64_t kProjectArchiveLimit = 1ull << 30;  // build/*.brundax

// The work of reading a project, counted per thread, for tests that hold it to
// what the project's files hold; a caller resets it with `project_work() = {}`.
struct ProjectWork {
    std::uint64_t bytes_read = 0;      // bytes read from the project's files
};
ProjectWork& project_work() noexcept;

// After the folder and ": ", when the folder a project was opened in no
// longer lies at its path.
inline constexpr const char* kFolderMoved = "the project folder was moved or replaced while open; open it again";

// Binds `root` to the folder it names now, for as long as the hold lives:
// every operation below through `root` first checks, on the folder it opened
// and goes on to use, that it is that folder, and refuses with "<root>: "
// kFolderMoved when the folder was moved away and another one (or none) took
// its place. A later hold of the same path stands in front of an earlier one
// while it lives.
struct ProjectFolderHold;
using ProjectFolderHandle = std::shared_ptr<const ProjectFolderHold>;
Expected<ProjectFolderHandle, std::string> hold_project_folder(const std::filesystem::path& root);

// The whole file. Failure, a missing file included: a message naming the file.
Expected<std::string, std::string> read_project_file(const std::filesystem::path& root,
                                                     const std::filesystem::path& relative, std::uint64_t limit);
// The same, but nothing (and no error) when the file or a folder on its way does not exist.
Expected<std::optional<std::string>, std::string> read_project_file_if_present(const std::filesystem::path& root,
                                                                               const std::filesystem::path& relative,
                                                                               std::uint64_t limit);

// Replaces the file with `bytes` (mode 0644), creating the missing folders on
// its way. An entry there that is not a plain file is refused, not replaced.
// `limit` is the cap its reader holds the file to: more bytes than that are
// refused before anything is written (the message ends in kNotKeptTooLarge),
// so that the tool never writes a file it would then refuse to read.
Expected<void, std::string> write_project_file(const std::filesystem::path& root,
                                               const std::filesystem::path& relative,
                                               std::span<const unsigned char> bytes, std::uint64_t limit);
Expected<void, std::string> write_project_file(const std::filesystem::path& root,
                                               const std::filesystem::path& relative, std::string_view text,
                                               std::uint64_t limit);

// The end of the refusal of a write larger than its file's cap. Nothing was
// written, so a command that changed its memory first puts it back.
inline constexpr const char* kNotKeptTooLarge = "the change was not kept";
// Whether `error` is such a refusal.
bool refused_as_too_large(std::string_view error) noexcept;

// Deletes the plain file; true when it was there, false when it was not.
Expected<bool, std::string> remove_project_file(const std::filesystem::path& root,
                                                const std::filesystem::path& relative);

// One file of a folder: its name and content.
using ProjectFolderFile = std::pair<std::string, std::string>;

// The plain files of a folder whose names end in `extension` (".hsc"), in
// listing order; nothing when the folder does not exist. A link or other
// special entry with that extension is refused.
Expected<std::optional<std::vector<ProjectFolderFile>>, std::string> read_project_folder(
    const std::filesystem::path& root, const std::filesystem::path& relative, std::string_view extension,
    std::uint64_t limit);

// Replaces the folder with one holding exactly `files` (a later file of the
// same name wins). The new folder is written whole beside the old one and
// then swapped in by renames, so a failure at any step leaves the old folder
// or the new one, never a mixture.
// Each file is held to `limit`, as write_project_file holds it.
Expected<void, std::string> replace_project_folder(const std::filesystem::path& root,
                                                   const std::filesystem::path& relative,
                                                   const std::vector<ProjectFolderFile>& files, std::uint64_t limit);

// The renames with which replace_project_folder swaps a folder in, with the
// arguments and result of renameat2. Null (the default) is the system's call;
// a test puts another in place to take the way of a file system without
// RENAME_EXCHANGE (answering that flag with EINVAL) or to fail one rename.
using FolderRename = std::function<int(int old_dir, const char* old_name, int new_dir, const char* new_name,
                                       unsigned flags)>;
void set_folder_rename(FolderRename rename);

// Called before each write or removal of a project file (not of a folder)
// with the file's path below the project folder. Null (the default) does
// nothing; a test puts one in place to fail that step (a non-zero result is
// taken as the error number of the step) or to end the process just before
// it, as a crash between two steps would.
using ProjectFileChange = std::function<int(const std::filesystem::path& relative)>;
void set_project_file_change(ProjectFileChange change);

// Removes what writes cut short by a kill or a power cut left of their own in
// the project folder: the temporary files (".brundax-tmp-" and 16 hex
// digits) and the half-made folders of a script set (".brundax-new-" and 16
// hex digits), in the folder itself and anywhere below its scripts, textures
// and build folders. No link is followed and nothing else is touched; the
// walk goes no deeper than a removal does. Only for a folder whose lock this
// process has just taken, so that no write of its own or of another process
// is under way there. Returns how many leftovers went.
std::size_t remove_write_leftovers(const std::filesystem::path& root);

// Removes the folder with everything in it (links inside are removed, never
// followed); false when it was not there.
Expected<bool, std::string> remove_project_folder(const std::filesystem::path& root,
                                                  const std::filesystem::path& relative);

}  // namespace brundax::app

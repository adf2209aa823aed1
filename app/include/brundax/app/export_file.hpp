#pragma once
// Writing a file the user asked to export (a tag, a script, a texture, a sound).

#include <filesystem>
#include <span>
#include <string>

#include "brundax/expected.hpp"

namespace brundax::app {

struct Install;

// Writes `bytes` to `dest` for the user: through a temporary file in the
// destination's folder and a rename, so a failed export leaves neither a partial
// file nor a damaged earlier one; the new file gets mode 0644. A destination
// that is one of the files `install` reads (its containers' tables and
// partitions, its .pak archives) is refused, however it is spelt (compared by
// device and inode, so links are caught too). `install` may be null (nothing
// open). Errors name the destination; system errors end in " (os error N)".
Expected<void, std::string> write_export_file(const Install* install, const std::filesystem::path& dest,
                                              std::span<const unsigned char> bytes);

// True when `file` is one of the files `install` reads (see write_export_file).
bool is_install_file(const Install& install, const std::filesystem::path& file);

}  // namespace brundax::app

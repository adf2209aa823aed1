#pragma once
// Where the file dialogs start, and what a folder chooser makes of a typed
// path. Dialogs start in the folder last used for the same kind of file (the
// folder that held the last file or folder chosen), else in the user's home
// folder, never in the program's working directory. All of it is plain values
// and a folder test the caller passes in, so that it can be tried without a
// window.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace brundax::platform {

using IsFolder = std::function<bool(const std::filesystem::path&)>;

// What a dialog asks for, from the page's options: a folder chooser is told
// apart by its title ("folder:" and the title); a file, opened or saved, by its
// extension ("file:" and the first filter's first extension, else the lower-cased
// extension of the suggested name, else nothing), so that a PNG saved by one
// view is found again by another.
std::string dialog_kind(bool folder, std::string_view title, std::span<const std::string> filter_extensions,
                        std::string_view suggested_name);

// The folders last used, by kind, for the life of the program.
class DialogFolders {
public:
    // The folder a dialog of this kind starts in: the one remembered for the
    // kind while it is still a folder, else home when it is one, else "/".
    std::filesystem::path start(std::string_view kind, const std::optional<std::filesystem::path>& home,
                                const IsFolder& is_folder) const;
    // Remembers the folder that holds what the user chose (an absolute path).
    void chose(std::string_view kind, const std::filesystem::path& chosen);

private:
    std::map<std::string, std::filesystem::path, std::less<>> last_;
};

// The folder a path typed into a folder chooser names: "~" and "~/…" under
// home, a relative path under the folder the chooser shows, trailing "/"
// dropped; none when the text is blank or does not name a folder.
std::optional<std::filesystem::path> typed_folder(std::string_view text, const std::filesystem::path& shown,
                                                  const std::optional<std::filesystem::path>& home,
                                                  const IsFolder& is_folder);

// The real folder test: a folder, or a link to one.
bool is_existing_folder(const std::filesystem::path& path);

}  // namespace brundax::platform

// The project folder's files, opened without following links: every folder
// below the project folder is opened relative to the one above it with
// O_NOFOLLOW, every file is checked to be a plain file before and after it is
// opened, and reads stop at the size cap of the file's kind.

#include "brundax/app/project_io.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "brundax/platform/files.hpp"
#include "brundax/platform/unique_fd.hpp"

namespace brundax::app {

namespace fs = std::filesystem;
using platform::UniqueFd;

namespace {

// Nesting below which a removal gives up rather than run out of descriptors.
constexpr int kMaxRemoveDepth = 128;

std::string kind_of(mode_t mode) {
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "not a plain file";
}

std::string not_a_file(const fs::path& p, mode_t mode) {
    return p.string() + " is " + kind_of(mode) + "; a project's files must be plain files";
}

// A file of several names (hard links) would be read once for each name that
// the project lists, and held as often: a project's file has one name.
std::string linked_file(const fs::path& p, nlink_t names) {
    return p.string() + " is one of " + std::to_string(names) +
           " names of one file (a hard link); a project's files must be plain files of one name each";
}

std::string not_a_folder(const fs::path& p, mode_t mode) {
    return p.string() + " is " + (S_ISREG(mode) ? std::string("a file") : kind_of(mode)) +
           "; a project's folders must be plain folders";
}

std::string too_large(const fs::path& p, std::uint64_t limit) {
    return p.string() + " is larger than " + std::to_string(limit >> 20) +
           " MiB, more than a project's file of its kind may hold";
}

std::string too_large_to_write(const fs::path& p, std::uint64_t limit) {
    return p.string() + " would be larger than " + std::to_string(limit >> 20) +
           " MiB, more than a project's file of its kind may hold; " + kNotKeptTooLarge;
}

// A name unlikely to be taken, for a temporary entry beside another; it is
// short, so that it fits wherever the entry's own name fits.
std::string temporary_name(const char* what) {
    static std::atomic<std::uint64_t> counter{0};
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    const std::uint64_t mix = std::uint64_t(now) * 0x9E3779B97F4A7C15ull ^ (std::uint64_t(::getpid()) << 32) ^ counter++;
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(mix));
    return std::string(".brundax-") + what + "-" + suffix;
}

// The pieces of a path below the project folder; a piece that would leave it
// is a fault of the caller and refused.
Expected<std::vector<std::string>, std::string> pieces_of(const fs::path& relative) {
    std::vector<std::string> out;
    if (relative.has_root_path())
        return unexpected(relative.string() + " is not a path inside the project folder");
    for (const fs::path& piece : relative) {
        const std::string s = piece.string();
        if (s.empty() || s == ".") continue;
        if (s == "..") return unexpected(relative.string() + " is not a path inside the project folder");
        out.push_back(s);
    }
    return out;
}

using FolderKey = std::pair<dev_t, ino_t>;

// The folders held by hold_project_folder: for each path, the holds in the
// order they were taken, the last one the folder the path must name.
struct Holds {
    std::mutex mutex;
    std::map<std::string, std::vector<std::pair<const ProjectFolderHold*, FolderKey>>> paths;
};

// Never destroyed: a hold may be dropped while the process is exiting.
Holds& holds() {
    static Holds* h = new Holds;
    return *h;
}

// The one text of a folder path however it was written ("P", "P/", "./P").
std::string hold_name(const fs::path& root) {
    std::string s = (root.empty() ? fs::path(".") : root).lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

// Why the folder open as `fd` (-1: none is there) is not the one `root` was
// held with, when it is held.
std::optional<std::string> moved_fault(const fs::path& root, int fd) {
    Holds& h = holds();
    std::lock_guard guard(h.mutex);
    if (h.paths.empty()) return std::nullopt;
    auto it = h.paths.find(hold_name(root));
    if (it == h.paths.end() || it->second.empty()) return std::nullopt;
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) != 0) return platform::path_error_text(root, errno);
    if (fd < 0 || FolderKey{st.st_dev, st.st_ino} != it->second.back().second) return root.string() + ": " + kFolderMoved;
    return std::nullopt;
}

struct Folder {
    UniqueFd fd;
    fs::path shown;  // the folder's path, for messages
};

// Opens the folder `pieces` below `root`, each step without following a link.
// With `create`, missing folders are made; without it, a missing one gives an
// empty UniqueFd.
Expected<Folder, std::string> open_folder(const fs::path& root, const std::vector<std::string>& pieces, bool create) {
    Folder at;
    at.shown = root;
    const fs::path opened = root.empty() ? fs::path(".") : root;
    at.fd = UniqueFd(::open(opened.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!at.fd) {
        const int err = errno;
        if (auto moved = moved_fault(root, -1); moved && err == ENOENT) return unexpected(std::move(*moved));
        if (err == ENOENT && !create) return Folder{};
        return unexpected(platform::path_error_text(root, err));
    }
    // Everything below goes through this descriptor, checked once here.
    if (auto moved = moved_fault(root, at.fd.get())) return unexpected(std::move(*moved));
    for (const std::string& piece : pieces) {
        at.shown /= piece;
        UniqueFd next(::openat(at.fd.get(), piece.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next && errno == ENOENT && create) {
            if (::mkdirat(at.fd.get(), piece.c_str(), 0755) != 0 && errno != EEXIST)
                return unexpected(platform::path_error_text(at.shown, errno));
            next = UniqueFd(::openat(at.fd.get(), piece.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        }
        if (!next) {
            const int err = errno;
            if (err == ENOENT) return Folder{};
            struct stat st {};
            if ((err == ELOOP || err == ENOTDIR) &&
                ::fstatat(at.fd.get(), piece.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
                return unexpected(not_a_folder(at.shown, st.st_mode));
            return unexpected(platform::path_error_text(at.shown, err));
        }
        at.fd = std::move(next);
    }
    return at;
}

struct Located {
    Folder folder;
    std::string name;
    fs::path shown;
};

Expected<Located, std::string> locate(const fs::path& root, const fs::path& relative, bool create) {
    auto pieces = pieces_of(relative);
    if (!pieces) return unexpected(std::move(pieces.error()));
    if (pieces->empty()) return unexpected(root.string() + ": no file named");
    std::string name = std::move(pieces->back());
    pieces->pop_back();
    auto folder = open_folder(root, *pieces, create);
    if (!folder) return unexpected(std::move(folder.error()));
    fs::path shown = root / relative;
    return Located{std::move(*folder), std::move(name), std::move(shown)};
}

// The file `name` of the open folder `dir`, which must be a plain file of at
// most `limit` bytes; nothing when it does not exist.
Expected<std::optional<std::string>, std::string> read_at(int dir, const std::string& name, const fs::path& shown,
                                                          std::uint64_t limit) {
    // Judged before it is opened, so that no device or FIFO is ever opened.
    struct stat before {};
    if (::fstatat(dir, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return std::optional<std::string>();
        return unexpected(platform::path_error_text(shown, errno));
    }
    if (!S_ISREG(before.st_mode)) return unexpected(not_a_file(shown, before.st_mode));
    if (before.st_nlink > 1) return unexpected(linked_file(shown, before.st_nlink));
    UniqueFd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        if (errno == ELOOP) return unexpected(not_a_file(shown, S_IFLNK));
        return unexpected(platform::path_error_text(shown, errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return unexpected(platform::path_error_text(shown, errno));
    if (!S_ISREG(st.st_mode)) return unexpected(not_a_file(shown, st.st_mode));
    if (st.st_nlink > 1) return unexpected(linked_file(shown, st.st_nlink));
    if (std::uint64_t(st.st_size) > limit) return unexpected(too_large(shown, limit));
    std::string out;
    out.reserve(static_cast<std::size_t>(st.st_size));
    auto read = platform::read_rest(fd.get(), out, limit);
    project_work().bytes_read += out.size();
    if (!read)  // it grew, or could not be read
        return unexpected(read.error() == EFBIG ? too_large(shown, limit) : platform::path_error_text(shown, read.error()));
    return std::optional<std::string>(std::move(out));
}

// Writes `bytes` to a temporary file in `dir` and renames it over `name`.
Expected<void, std::string> write_at(int dir, const std::string& name, const fs::path& shown,
                                     std::span<const unsigned char> bytes) {
    // A link or special file is refused; a folder makes the rename fail with the system's word for it.
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        return unexpected(not_a_file(shown, st.st_mode));
    std::string tmp;
    UniqueFd fd;
    for (int attempt = 0; attempt < 16 && !fd; ++attempt) {
        tmp = temporary_name("tmp");
        fd = UniqueFd(::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!fd && errno != EEXIST) break;
    }
    if (!fd) return unexpected(platform::path_error_text(shown, errno));
    auto fail = [&](int err) -> Expected<void, std::string> {
        fd.reset();
        ::unlinkat(dir, tmp.c_str(), 0);
        return unexpected(platform::path_error_text(shown, err));
    };
    if (::fchmod(fd.get(), 0644) != 0) return fail(errno);  // whatever the umask
    if (!platform::write_all(fd.get(), bytes.data(), bytes.size())) return fail(errno);
    if (::fsync(fd.get()) != 0) return fail(errno);
    fd.reset();
    if (::renameat(dir, tmp.c_str(), dir, name.c_str()) != 0) return fail(errno);
    ::fsync(dir);  // the rename itself made durable; a failure leaves the new file in place
    return {};
}

FolderRename& folder_rename() {
    static FolderRename rename;
    return rename;
}

ProjectFileChange& file_change() {
    static ProjectFileChange change;
    return change;
}

// The error number a test's hook gives the change of `relative`, or 0.
int changing(const fs::path& relative) {
    const ProjectFileChange& change = file_change();
    return change ? change(relative) : 0;
}

int rename_entry(int old_dir, const char* old_name, int new_dir, const char* new_name, unsigned flags) {
    if (const FolderRename& rename = folder_rename()) return rename(old_dir, old_name, new_dir, new_name, flags);
    return ::renameat2(old_dir, old_name, new_dir, new_name, flags);
}

// Removes the entry `name` of `dir` and, for a folder, everything in it; links
// are removed as links.
int remove_tree_at(int dir, const std::string& name, int depth) {
    if (::unlinkat(dir, name.c_str(), 0) == 0) return 0;
    if (errno != EISDIR && errno != EPERM) return errno;
    if (depth >= kMaxRemoveDepth) return ELOOP;
    UniqueFd fd(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return errno;
    auto names = platform::folder_names_at(fd.get());
    if (!names) return names.error();
    int err = 0;
    for (const std::string& n : *names)
        if (const int e = remove_tree_at(fd.get(), n, depth + 1); e != 0 && err == 0) err = e;
    fd.reset();
    if (err != 0) return err;
    if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0) return errno;
    return 0;
}

// An entry of a project folder as it stands, looked at without following a link.
struct Existing {
    Located at;
    struct stat st;
};

// The entry `relative` names; nothing when it, or a folder on the way to it,
// does not exist.
Expected<std::optional<Existing>, std::string> existing_entry(const fs::path& root, const fs::path& relative) {
    auto at = locate(root, relative, false);
    if (!at) return unexpected(std::move(at.error()));
    if (!at->folder.fd) return std::optional<Existing>();
    struct stat st {};
    if (::fstatat(at->folder.fd.get(), at->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return std::optional<Existing>();
        return unexpected(platform::path_error_text(at->shown, errno));
    }
    return std::optional<Existing>(Existing{std::move(*at), st});
}

}  // namespace

struct ProjectFolderHold {};

Expected<ProjectFolderHandle, std::string> hold_project_folder(const fs::path& root) {
    const fs::path opened = root.empty() ? fs::path(".") : root;
    UniqueFd fd(::open(opened.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) return unexpected(platform::path_error_text(root, errno));
    std::string name = hold_name(root);
    auto* hold = new ProjectFolderHold;
    {
        Holds& h = holds();
        std::lock_guard guard(h.mutex);
        h.paths[name].emplace_back(hold, FolderKey{st.st_dev, st.st_ino});
    }
    return ProjectFolderHandle(hold, [name = std::move(name)](const ProjectFolderHold* p) {
        {
            Holds& h = holds();
            std::lock_guard guard(h.mutex);
            if (auto it = h.paths.find(name); it != h.paths.end()) {
                std::erase_if(it->second, [&](const auto& entry) { return entry.first == p; });
                if (it->second.empty()) h.paths.erase(it);
            }
        }
        delete p;
    });
}

ProjectWork& project_work() noexcept {
    thread_local ProjectWork work;
    return work;
}

Expected<std::optional<std::string>, std::string> read_project_file_if_present(const fs::path& root,
                                                                               const fs::path& relative,
                                                                               std::uint64_t limit) {
    auto at = locate(root, relative, false);
    if (!at) return unexpected(std::move(at.error()));
    if (!at->folder.fd) return std::optional<std::string>();
    return read_at(at->folder.fd.get(), at->name, at->shown, limit);
}

Expected<std::string, std::string> read_project_file(const fs::path& root, const fs::path& relative,
                                                     std::uint64_t limit) {
    auto read = read_project_file_if_present(root, relative, limit);
    if (!read) return unexpected(std::move(read.error()));
    if (!*read) return unexpected(platform::path_error_text(root / relative, ENOENT));
    return std::move(**read);
}

bool refused_as_too_large(std::string_view error) noexcept { return error.ends_with(kNotKeptTooLarge); }

Expected<void, std::string> write_project_file(const fs::path& root, const fs::path& relative,
                                               std::span<const unsigned char> bytes, std::uint64_t limit) {
    if (bytes.size() > limit) return unexpected(too_large_to_write(root / relative, limit));
    if (const int err = changing(relative); err != 0) return unexpected(platform::path_error_text(root / relative, err));
    auto at = locate(root, relative, true);
    if (!at) return unexpected(std::move(at.error()));
    return write_at(at->folder.fd.get(), at->name, at->shown, bytes);
}

Expected<void, std::string> write_project_file(const fs::path& root, const fs::path& relative,
                                               std::string_view text, std::uint64_t limit) {
    return write_project_file(root, relative,
                              std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()), limit);
}

Expected<bool, std::string> remove_project_file(const fs::path& root, const fs::path& relative) {
    if (const int err = changing(relative); err != 0) return unexpected(platform::path_error_text(root / relative, err));
    auto entry = existing_entry(root, relative);
    if (!entry) return unexpected(std::move(entry.error()));
    if (!*entry) return false;
    const Located& at = (*entry)->at;
    if (S_ISDIR((*entry)->st.st_mode)) return unexpected(not_a_file(at.shown, (*entry)->st.st_mode));
    // Any other entry, a link included, goes as itself: unlinking follows nothing.
    if (::unlinkat(at.folder.fd.get(), at.name.c_str(), 0) != 0) {
        if (errno == ENOENT) return false;
        return unexpected(platform::path_error_text(at.shown, errno));
    }
    return true;
}

Expected<std::optional<std::vector<ProjectFolderFile>>, std::string> read_project_folder(
    const fs::path& root, const fs::path& relative, std::string_view extension, std::uint64_t limit) {
    using Out = std::optional<std::vector<ProjectFolderFile>>;
    auto pieces = pieces_of(relative);
    if (!pieces) return unexpected(std::move(pieces.error()));
    auto folder = open_folder(root, *pieces, false);
    if (!folder) return unexpected(std::move(folder.error()));
    if (!folder->fd) return Out();
    // The listing gets its own descriptor; the folder's own one opens the files.
    auto listed = platform::folder_names_at(folder->fd.get());
    if (!listed) return unexpected(platform::path_error_text(folder->shown, listed.error()));
    std::vector<std::string> names;
    for (std::string& n : *listed) {
        const std::size_t dot = n.rfind('.');
        if (dot != std::string::npos && n.compare(dot + 1, std::string::npos, extension) == 0)
            names.push_back(std::move(n));
    }
    std::vector<ProjectFolderFile> out;
    out.reserve(names.size());
    for (std::string& n : names) {
        auto text = read_at(folder->fd.get(), n, folder->shown / n, limit);
        if (!text) return unexpected(std::move(text.error()));
        if (!*text) continue;  // gone since the listing
        out.emplace_back(std::move(n), std::move(**text));
    }
    return Out(std::move(out));
}

Expected<void, std::string> replace_project_folder(const fs::path& root, const fs::path& relative,
                                                   const std::vector<ProjectFolderFile>& files, std::uint64_t limit) {
    for (const auto& [file, text] : files)
        if (text.size() > limit) return unexpected(too_large_to_write(root / relative / file, limit));
    auto at = locate(root, relative, true);
    if (!at) return unexpected(std::move(at.error()));
    const int parent = at->folder.fd.get();
    const std::string& name = at->name;

    struct stat st {};
    bool old = false;
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISDIR(st.st_mode)) return unexpected(not_a_folder(at->shown, st.st_mode));
        old = true;
    } else if (errno != ENOENT) {
        return unexpected(platform::path_error_text(at->shown, errno));
    }

    // The new set, whole, in a folder of its own beside the old one.
    std::string fresh;
    int made = -1;
    for (int attempt = 0; attempt < 16; ++attempt) {
        fresh = temporary_name("new");
        made = ::mkdirat(parent, fresh.c_str(), 0755);
        if (made == 0 || errno != EEXIST) break;
    }
    if (made != 0) return unexpected(platform::path_error_text(at->shown, errno));
    auto discard = [&](std::string why) -> Expected<void, std::string> {
        (void)remove_tree_at(parent, fresh, 0);
        return unexpected(std::move(why));
    };
    {
        UniqueFd dir(::openat(parent, fresh.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!dir) return discard(platform::path_error_text(at->shown, errno));
        for (const auto& [file, text] : files) {
            auto written = write_at(dir.get(), file, at->shown / file,
                                    std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
            if (!written) return discard(std::move(written.error()));
        }
    }

    if (!old) {
        if (rename_entry(parent, fresh.c_str(), parent, name.c_str(), 0) != 0)
            return discard(platform::path_error_text(at->shown, errno));
        ::fsync(parent);
        return {};
    }
    // Both folders exist: one atomic exchange where the file system offers it,
    // else the old set steps aside under a hidden name and comes back when the
    // new one cannot take its place.
    std::string retired = fresh;
    if (rename_entry(parent, fresh.c_str(), parent, name.c_str(), RENAME_EXCHANGE) != 0) {
        if (errno != EINVAL && errno != ENOSYS) return discard(platform::path_error_text(at->shown, errno));
        retired = temporary_name("old");
        if (rename_entry(parent, name.c_str(), parent, retired.c_str(), 0) != 0)
            return discard(platform::path_error_text(at->shown, errno));
        if (rename_entry(parent, fresh.c_str(), parent, name.c_str(), 0) != 0) {
            const int err = errno;
            rename_entry(parent, retired.c_str(), parent, name.c_str(), 0);
            return discard(platform::path_error_text(at->shown, err));
        }
    }
    ::fsync(parent);
    // The old set, now under a hidden name that nothing reads; a leftover is harmless.
    (void)remove_tree_at(parent, retired, 0);
    return {};
}

void set_folder_rename(FolderRename rename) { folder_rename() = std::move(rename); }

namespace {

// Whether `name` is one that temporary_name (`what`) makes.
bool leftover_name(std::string_view name, std::string_view what) {
    const std::string prefix = ".brundax-" + std::string(what) + "-";
    if (name.size() != prefix.size() + 16 || !name.starts_with(prefix)) return false;
    return name.find_first_not_of("0123456789abcdef", prefix.size()) == std::string_view::npos;
}

// Removes the leftovers in the open folder `dir` and, with `deep`, in every
// folder below it, counting them into `removed`.
void sweep_leftovers(int dir, bool deep, int depth, std::size_t& removed) {
    auto names = platform::folder_names_at(dir);
    if (!names) return;
    std::vector<std::string> below;
    for (std::string& n : *names) {
        const bool temporary = leftover_name(n, "tmp"), half_made = leftover_name(n, "new");
        struct stat st {};
        if (::fstatat(dir, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (temporary && S_ISREG(st.st_mode)) {
            if (::unlinkat(dir, n.c_str(), 0) == 0) ++removed;
        } else if (half_made && S_ISDIR(st.st_mode)) {
            if (remove_tree_at(dir, n, depth) == 0) ++removed;
        } else if (deep && S_ISDIR(st.st_mode) && depth + 1 < kMaxRemoveDepth) {
            below.push_back(std::move(n));
        }
    }
    for (const std::string& n : below) {
        UniqueFd next(::openat(dir, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next) sweep_leftovers(next.get(), true, depth + 1, removed);
    }
}

}  // namespace

std::size_t remove_write_leftovers(const fs::path& root) {
    std::size_t removed = 0;
    auto top = open_folder(root, {}, false);
    if (!top || !top->fd) return 0;
    sweep_leftovers(top->fd.get(), false, 0, removed);
    for (const char* kept : {"scripts", "textures", "build"}) {
        UniqueFd sub(::openat(top->fd.get(), kept, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (sub) sweep_leftovers(sub.get(), true, 1, removed);
    }
    return removed;
}

void set_project_file_change(ProjectFileChange change) { file_change() = std::move(change); }

Expected<bool, std::string> remove_project_folder(const fs::path& root, const fs::path& relative) {
    auto entry = existing_entry(root, relative);
    if (!entry) return unexpected(std::move(entry.error()));
    if (!*entry) return false;
    const Located& at = (*entry)->at;
    if (!S_ISDIR((*entry)->st.st_mode)) return unexpected(not_a_folder(at.shown, (*entry)->st.st_mode));
    if (const int err = remove_tree_at(at.folder.fd.get(), at.name, 0); err != 0)
        return unexpected(platform::path_error_text(at.shown, err));
    return true;
}

}  // namespace brundax::app

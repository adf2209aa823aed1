#include "brundax/platform/files.hpp"

#include "brundax/platform/unique_fd.hpp"
#include "brundax/utf8.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <string_view>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace brundax::platform {

namespace fs = std::filesystem;

std::string os_error_text(int error_number) {
    char buf[256];
    // GNU strerror_r returns the message pointer (not always buf).
    const char* msg = strerror_r(error_number, buf, sizeof buf);
    return std::string(msg) + " (os error " + std::to_string(error_number) + ")";
}

std::string path_error_text(const fs::path& path, int error_number) {
    return path.string() + ": " + os_error_text(error_number);
}

bool write_all(int fd, const unsigned char* p, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

namespace {

// A temporary file's name beside `name` in the folder `dir`: "." and the name
// and ".tmp-" and six random characters, the name cut short (at a
// character's boundary) where the whole would pass the folder's limit on a
// name's length.
std::string temporary_name(int dir, const std::string& name) {
    static constexpr std::string_view kSuffix = ".tmp-XXXXXX";
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    long limit = ::fpathconf(dir, _PC_NAME_MAX);
    if (limit <= 0 || limit > NAME_MAX) limit = NAME_MAX;
    const std::size_t room = std::size_t(limit) > kSuffix.size() + 1 ? std::size_t(limit) - kSuffix.size() - 1 : 0;
    const std::size_t keep = utf8::cut_point(name, room);
    std::string out = "." + name.substr(0, keep) + ".tmp-";
    std::random_device random;
    for (int i = 0; i < 6; ++i) out.push_back(kChars[random() % (sizeof kChars - 1)]);
    return out;
}

// Hands `bytes` on whole.
Produce whole(std::span<const unsigned char> bytes) {
    return [bytes](const WriteBytes& put) -> Expected<void, std::string> {
        if (!put(bytes)) return unexpected(std::string());
        return {};
    };
}

// A failure of place_file_at: an errno value, or (with 0) the producer's own message.
struct PlaceError {
    int error_number = 0;
    std::string message;
};

// Writes what `produce` makes to a new temporary file in `dir` and puts it in
// place as `name`: renamed over it, or with `exclusive` linked where no entry
// of that name is (EEXIST when one is). The temporary file is gone afterwards
// either way.
Expected<void, PlaceError> place_file_at(int dir, const std::string& name, const Produce& produce, mode_t mode,
                                         bool exclusive) {
    std::string tmp;
    UniqueFd fd;
    for (int attempt = 0; attempt < 32 && !fd; ++attempt) {
        tmp = temporary_name(dir, name);
        fd = UniqueFd(::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd && errno != EEXIST) break;
    }
    if (!fd) return unexpected(PlaceError{errno, {}});
    auto fail = [&](int err, std::string message = {}) -> Expected<void, PlaceError> {
        fd.reset();
        ::unlinkat(dir, tmp.c_str(), 0);
        return unexpected(PlaceError{err, std::move(message)});
    };
    // Created 0600; widened or kept as asked before any byte lands.
    if (::fchmod(fd.get(), mode) != 0) return fail(errno);
    int write_error = 0;
    auto produced = produce([&](std::span<const unsigned char> bytes) {
        if (write_error == 0 && write_all(fd.get(), bytes.data(), bytes.size())) return true;
        if (write_error == 0) write_error = errno;
        errno = write_error;
        return false;
    });
    if (write_error != 0) return fail(write_error);
    if (!produced) return fail(0, std::move(produced.error()));
    if (::fsync(fd.get()) != 0) return fail(errno);
    if (::close(fd.release()) != 0) return fail(errno);
    if (exclusive) {
        if (::linkat(dir, tmp.c_str(), dir, name.c_str(), 0) == 0) {
            ::unlinkat(dir, tmp.c_str(), 0);
        } else {
            // A file system without hard links may still rename without replacing.
            const int err = errno;
            if (err != EPERM && err != EOPNOTSUPP && err != ENOSYS) return fail(err);
            if (::renameat2(dir, tmp.c_str(), dir, name.c_str(), RENAME_NOREPLACE) != 0) return fail(errno);
        }
    } else if (::renameat(dir, tmp.c_str(), dir, name.c_str()) != 0) {
        return fail(errno);
    }
    ::fsync(dir);  // the new entry made durable; a failure here leaves it in place
    return {};
}

// The same in the folder that holds `path`, opened for the one write.
Expected<void, PlaceError> place_file(const fs::path& path, const Produce& produce, mode_t mode, bool exclusive) {
    fs::path dir = path.parent_path();
    if (dir.empty()) dir = ".";
    UniqueFd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!d) return unexpected(PlaceError{errno, {}});
    return place_file_at(d.get(), path.filename().string(), produce, mode, exclusive);
}

// A placement's result as the callers give it: a failure is the path error
// text of `shown`, or the producer's message as it is.
Expected<void, std::string> said(const fs::path& shown, Expected<void, PlaceError> placed) {
    if (placed) return {};
    PlaceError& e = placed.error();
    if (e.error_number != 0) return unexpected(path_error_text(shown, e.error_number));
    return unexpected(std::move(e.message));
}

}  // namespace

Expected<void, std::string> write_file_atomic(const fs::path& path, std::span<const unsigned char> bytes,
                                              mode_t mode) {
    return said(path, place_file(path, whole(bytes), mode, false));
}

Expected<void, std::string> write_file_atomic_from(const fs::path& path, const Produce& produce, mode_t mode) {
    return said(path, place_file(path, produce, mode, false));
}

Expected<void, std::string> write_file_atomic_at(int dir, const fs::path& shown, const std::string& name,
                                                 std::span<const unsigned char> bytes, mode_t mode) {
    return said(shown, place_file_at(dir, name, whole(bytes), mode, false));
}

Expected<void, std::string> write_file_atomic_from_at(int dir, const fs::path& shown, const std::string& name,
                                                      const Produce& produce, mode_t mode) {
    return said(shown, place_file_at(dir, name, produce, mode, false));
}

Expected<bool, std::string> create_file_atomic(const fs::path& path, std::span<const unsigned char> bytes,
                                               mode_t mode) {
    auto placed = place_file(path, whole(bytes), mode, true);
    if (!placed && placed.error().error_number == EEXIST) return false;
    if (auto failed = said(path, std::move(placed)); !failed) return unexpected(std::move(failed.error()));
    return true;
}

Expected<std::string, std::string> read_file(const fs::path& path, std::uint64_t limit) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return unexpected(path_error_text(path, errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return unexpected(path_error_text(path, errno));
    if (S_ISDIR(st.st_mode)) return unexpected(path_error_text(path, EISDIR));
    if (st.st_size > 0 && std::uint64_t(st.st_size) > limit) return unexpected(path_error_text(path, EFBIG));
    std::string out;
    if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    if (auto read = read_rest(fd.get(), out, limit); !read) return unexpected(path_error_text(path, read.error()));
    return out;
}

Expected<void, std::string> ensure_private_dir(const fs::path& dir) {
    std::error_code ec;
    fs::path parent = dir.parent_path();
    if (!parent.empty()) {
        fs::create_directories(parent, ec);
        if (ec) return unexpected(path_error_text(parent, ec.value()));
    }
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return unexpected(path_error_text(dir, errno));
    struct stat st {};
    // A linked folder (dotfile managers link configuration folders) is judged by its target.
    if (::stat(dir.c_str(), &st) != 0) return unexpected(path_error_text(dir, errno));
    if (!S_ISDIR(st.st_mode)) return unexpected(path_error_text(dir, ENOTDIR));
    if (st.st_uid != ::geteuid()) return unexpected(path_error_text(dir, EPERM));
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), st.st_mode & 0700) != 0)
        return unexpected(path_error_text(dir, errno));
    return {};
}

Expected<std::vector<std::string>, int> folder_names_at(int dir) {
    const int listed = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) return unexpected(errno);
    DIR* d = ::fdopendir(listed);
    if (!d) {
        const int err = errno;
        ::close(listed);
        return unexpected(err);
    }
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view n = e->d_name;
        if (n != "." && n != "..") names.emplace_back(n);
    }
    ::closedir(d);
    return names;
}

}  // namespace brundax::platform

#include "brundax/platform/files.hpp"

#include "brundax/platform/unique_fd.hpp"
#include "brundax/utf8.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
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

// The template of the temporary file beside `name` in `dir`: "." and the
// name and ".tmp-XXXXXX", the name cut short (at a character's boundary)
// where the whole would pass the folder's limit on a name's length.
std::string temporary_template(const fs::path& dir, const std::string& name) {
    static constexpr std::string_view kSuffix = ".tmp-XXXXXX";
    long limit = ::pathconf(dir.c_str(), _PC_NAME_MAX);
    if (limit <= 0 || limit > NAME_MAX) limit = NAME_MAX;
    const std::size_t room = std::size_t(limit) > kSuffix.size() + 1 ? std::size_t(limit) - kSuffix.size() - 1 : 0;
    const std::size_t keep = utf8::cut_point(name, room);
    return (dir / ("." + name.substr(0, keep) + std::string(kSuffix))).string();
}

}  // namespace

Expected<void, std::string> write_file_atomic(const fs::path& path, std::span<const unsigned char> bytes,
                                              mode_t mode) {
    return write_file_atomic_from(
        path,
        [&](const WriteBytes& put) -> Expected<void, std::string> {
            if (!put(bytes)) return unexpected(std::string());
            return {};
        },
        mode);
}

Expected<void, std::string> write_file_atomic_from(
    const fs::path& path, const std::function<Expected<void, std::string>(const WriteBytes&)>& produce, mode_t mode) {
    fs::path dir = path.parent_path();
    if (dir.empty()) dir = ".";
    std::string tmpl = temporary_template(dir, path.filename().string());
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd) return unexpected(path_error_text(path, errno));
    const std::string tmp(name.data());
    auto fail = [&](int err) -> Expected<void, std::string> {
        ::close(fd.release());
        ::unlink(tmp.c_str());
        return unexpected(path_error_text(path, err));
    };
    // mkostemp creates the file 0600; widen or keep it as asked before any byte lands.
    if (::fchmod(fd.get(), mode) != 0) return fail(errno);
    int write_error = 0;
    auto produced = produce([&](std::span<const unsigned char> bytes) {
        if (write_error == 0 && write_all(fd.get(), bytes.data(), bytes.size())) return true;
        if (write_error == 0) write_error = errno;
        errno = write_error;
        return false;
    });
    if (write_error != 0) return fail(write_error);
    if (!produced) {
        ::close(fd.release());
        ::unlink(tmp.c_str());
        return unexpected(std::move(produced.error()));
    }
    if (::fsync(fd.get()) != 0) return fail(errno);
    if (::close(fd.release()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return unexpected(path_error_text(path, err));
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return unexpected(path_error_text(path, err));
    }
    // Make the rename itself durable; a failure here leaves the new file in place.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

Expected<std::string, std::string> read_file(const fs::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return unexpected(path_error_text(path, errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return unexpected(path_error_text(path, errno));
    if (S_ISDIR(st.st_mode)) return unexpected(path_error_text(path, EISDIR));
    std::string out;
    if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    if (auto read = read_rest(fd.get(), out); !read) return unexpected(path_error_text(path, read.error()));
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

}  // namespace brundax::platform

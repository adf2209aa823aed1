#include "brundax/platform/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <utility>

#include "brundax/platform/unique_fd.hpp"

namespace brundax::platform {

namespace {

using FileKey = std::pair<dev_t, ino_t>;

// The files this process holds locked: one descriptor each (a second one of
// the same file would be refused by the first one's lock), closed when the
// last handle goes. The count and the close happen under the mutex, so no one
// asks for a lock between them.
struct Held {
    std::mutex mutex;
    std::map<FileKey, std::pair<int, std::size_t>> files;  // descriptor, handles
};

// Never destroyed: a handle may be dropped while the process is exiting.
Held& held() {
    static Held* h = new Held;
    return *h;
}

}  // namespace

struct HeldFileLock {
    FileKey key;
    bool counted = false;  // whether the file's count of handles includes this one
};

namespace {

std::shared_ptr<HeldFileLock> new_handle(const FileKey& key) {
    return std::shared_ptr<HeldFileLock>(new HeldFileLock{key}, [](HeldFileLock* lock) {
        if (lock->counted) {
            Held& h = held();
            std::lock_guard guard(h.mutex);
            auto it = h.files.find(lock->key);
            if (it != h.files.end() && --it->second.second == 0) {
                ::close(it->second.first);  // lets the lock go
                h.files.erase(it);
            }
        }
        delete lock;
    });
}

FileLock unavailable(int error) { return FileLock{FileLock::State::unavailable, nullptr, error}; }

}  // namespace

FileLock lock_file(const std::filesystem::path& file, bool create) {
    // Judged before it is opened, so that no FIFO or device is ever opened.
    struct stat st {};
    if (::lstat(file.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) return unavailable(S_ISLNK(st.st_mode) ? ELOOP : EINVAL);
    } else if (errno != ENOENT || !create) {
        return unavailable(errno);
    }
    const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    UniqueFd fd(::open(file.c_str(), O_RDWR | flags | (create ? O_CREAT : 0), 0644));
    // A file this user may only read still takes a lock.
    if (!fd && (errno == EACCES || errno == EROFS || errno == EPERM)) fd = UniqueFd(::open(file.c_str(), O_RDONLY | flags));
    if (!fd) return unavailable(errno);
    if (::fstat(fd.get(), &st) != 0) return unavailable(errno);
    if (!S_ISREG(st.st_mode)) return unavailable(EINVAL);

    const FileKey key{st.st_dev, st.st_ino};
    auto handle = new_handle(key);  // made before the mutex is taken; it counts once registered
    Held& h = held();
    std::lock_guard guard(h.mutex);
    bool fresh = false;
    if (auto it = h.files.find(key); it != h.files.end()) {
        ++it->second.second;
    } else {
        fresh = true;
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) return FileLock{FileLock::State::busy, nullptr, EWOULDBLOCK};
            return unavailable(errno);
        }
        h.files.emplace(key, std::make_pair(fd.get(), std::size_t(1)));
        (void)fd.release();  // the list holds it now
    }
    handle->counted = true;
    return FileLock{FileLock::State::held, std::move(handle), 0, fresh};
}

}  // namespace brundax::platform

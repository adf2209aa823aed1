#pragma once
// File services shared by every writer of the tool's own files: the uniform
// rendering of operating-system errors, the crash-safe replacement of a file
// and the reading of one, all of it or no more than a limit.

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

#include "brundax/expected.hpp"

namespace brundax::platform {

// The operating system's message for an error number, then " (os error N)".
std::string os_error_text(int error_number);

// "<path>: <message> (os error N)".
std::string path_error_text(const std::filesystem::path& path, int error_number);

// Writes all `n` bytes to `fd`, going on after an interrupted or partial write.
// False with errno set when a write fails.
bool write_all(int fd, const unsigned char* p, std::size_t n);

// Replaces `path` with `bytes` so that a reader sees the old content or the new,
// never a mixture: a temporary file in the same folder (named after the
// target, cut short where a longer name would pass the file system's limit),
// written, synced and renamed over the target, then the folder synced. The
// file gets `mode` (0600 by default) from its creation on. The folder must exist. Failure: the error text
// of the step that failed, with the target's path in front; the target is untouched.
Expected<void, std::string> write_file_atomic(const std::filesystem::path& path,
                                              std::span<const unsigned char> bytes,
                                              mode_t mode = 0600);

// Hands a streamed write's bytes on: false, with errno set, when a write failed.
using WriteBytes = std::function<bool(std::span<const unsigned char>)>;
// Makes a streamed write's bytes, handing them to its argument piece by piece.
using Produce = std::function<Expected<void, std::string>(const WriteBytes&)>;
// write_file_atomic with the bytes made as they are written: `produce` hands
// them to its argument piece by piece, in order. A failure it returns leaves
// the target untouched and is the result as it is, unless a write failed, whose
// path error text is the result then.
Expected<void, std::string> write_file_atomic_from(const std::filesystem::path& path, const Produce& produce,
                                                   mode_t mode = 0600);

// The same into the open folder `dir` as its entry `name`, whatever path that
// folder has come to have; `shown` is the path that errors name.
Expected<void, std::string> write_file_atomic_at(int dir, const std::filesystem::path& shown, const std::string& name,
                                                 std::span<const unsigned char> bytes, mode_t mode);
Expected<void, std::string> write_file_atomic_from_at(int dir, const std::filesystem::path& shown,
                                                      const std::string& name, const Produce& produce, mode_t mode);

// Creates `path` with `bytes`, whole, where nothing of that name exists: the
// temporary file is linked into place, which fails when an entry is there
// already. True when this call made the file, false when one was there (made
// by another process meanwhile, say); the existing entry is never replaced.
Expected<bool, std::string> create_file_atomic(const std::filesystem::path& path,
                                               std::span<const unsigned char> bytes, mode_t mode = 0600);

// Reads a whole file. Failure: the path error text. A file of more than
// `limit` bytes is refused with EFBIG's text: judged by its size before
// anything is read, and by the bytes that come for a file that grows.
Expected<std::string, std::string> read_file(const std::filesystem::path& path,
                                             std::uint64_t limit = std::numeric_limits<std::uint64_t>::max());

// Appends what is left to read of `fd` to `out` (a string or a vector of
// bytes) while `out` stays within `limit` bytes; a pipe or a file that grows
// is read no further than that. Fails with the errno of a read that failed, or
// with EFBIG as soon as more than `limit` bytes have come.
template <class Buffer>
Expected<void, int> read_rest(int fd, Buffer& out, std::uint64_t limit = std::numeric_limits<std::uint64_t>::max()) {
    char buf[65536];
    for (;;) {
        const ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0) {
            if (errno == EINTR) continue;
            return unexpected(int{errno});
        }
        if (r == 0) return {};
        if (out.size() + std::uint64_t(r) > limit) return unexpected(int{EFBIG});
        out.insert(out.end(), buf, buf + r);
    }
}

// Creates `dir` (and every missing folder above it) and makes sure it is a
// folder that belongs to this user and only this user may enter (mode 0700):
// a folder the tool created is made 0700, an existing one of ours loses its
// group and other bits. Refused when it is not a folder or belongs to someone
// else (a link is judged by the folder it leads to).
Expected<void, std::string> ensure_private_dir(const std::filesystem::path& dir);

// The names of the entries of the open folder `dir` ("." and ".." left out),
// listed through a descriptor of its own, so that `dir` stays as it was; the
// system's error number when it cannot be listed.
Expected<std::vector<std::string>, int> folder_names_at(int dir);

}  // namespace brundax::platform

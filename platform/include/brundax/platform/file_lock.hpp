#pragma once
// An advisory lock on a file that tells programs apart: one process at a time
// holds it, for as long as it keeps the lock, and the system lets it go when
// that process ends, however it ends, so nothing stale is left behind. Within
// one process the lock is shared: asking again for a file this process holds
// gives the same lock.

#include <filesystem>
#include <memory>

namespace brundax::platform {

// A lock held by this process; it lasts while any copy of the handle lives.
struct HeldFileLock;
using FileLockHandle = std::shared_ptr<const HeldFileLock>;

struct FileLock {
    enum class State {
        held,         // this process holds the lock: `handle` keeps it
        busy,         // another process holds it
        unavailable,  // no lock could be asked for: the file is missing (and
                      // not to be made), cannot be opened, is not a plain
                      // file, or its file system keeps no locks (`error`)
    };
    State state = State::unavailable;
    FileLockHandle handle;
    int error = 0;
    // held: this process did not hold the lock before this call, so nothing
    // of this process was at work under it.
    bool fresh = false;
};

// Asks for the lock on `file` without waiting; with `create`, a missing file
// is made first (mode 0644). A link is not followed.
FileLock lock_file(const std::filesystem::path& file, bool create);

}  // namespace brundax::platform

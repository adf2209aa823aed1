// The Linux process layer: the game runs under Wine/Proton, which maps its
// Windows addresses one to one into the Linux process, so /proc and
// process_vm_readv/writev reach them directly.

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string>

#include "blam_live/sys.hpp"

#if defined(__linux__)
#include <dirent.h>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>
#endif

namespace brundax::live {

#if defined(__linux__)

namespace {

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd& operator=(Fd&&) = delete;
    Fd(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// Reads a whole (small, /proc-style) file; `limit` caps what is kept.
std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t limit) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::nullopt;
    std::string out;
    char buf[65536];
    while (out.size() < limit) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    if (out.size() > limit) out.resize(limit);
    return out;
}

class LinuxProcessMemory final : public ProcessMemory {
public:
    LinuxProcessMemory(pid_t pid, std::filesystem::path dir, Fd mem) : pid_(pid), dir_(std::move(dir)), mem_(std::move(mem)) {}

    std::vector<WritableRegion> writable_regions() override {
        // A maps file of a large process runs to megabytes; 256 MiB is far beyond any.
        auto text = read_small_file(dir_ / "maps", std::size_t(256) << 20);
        if (!text) return {};
        return parse_maps(*text);
    }

    Expected<std::size_t, OsError> read(std::uint64_t address, std::span<std::uint8_t> into) override {
        if (into.empty()) return std::size_t{0};
        struct iovec local{into.data(), into.size()};
        struct iovec remote{reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)), into.size()};
        const ssize_t n = ::process_vm_readv(pid_, &local, 1, &remote, 1, 0);
        if (n > 0) return static_cast<std::size_t>(n);
        return unexpected(os_error(n < 0 ? errno : EFAULT));
    }

    Expected<std::size_t, OsError> write(std::uint64_t address, ByteView bytes) override {
        if (bytes.empty()) return std::size_t{0};
        struct iovec local{const_cast<std::uint8_t*>(bytes.data()), bytes.size()};
        struct iovec remote{reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)), bytes.size()};
        const ssize_t n = ::process_vm_writev(pid_, &local, 1, &remote, 1, 0);
        if (n >= 0) return static_cast<std::size_t>(n);
        return unexpected(os_error(errno));
    }

private:
    pid_t pid_;
    std::filesystem::path dir_;
    Fd mem_;  // held open for the process's lifetime here: the access check, like a handle
};

std::optional<std::uint32_t> pid_of(std::string_view name) {
    if (name.empty() || name.size() > 10) return std::nullopt;
    std::uint32_t pid = 0;
    auto [p, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (ec != std::errc() || p != name.data() + name.size() || pid == 0) return std::nullopt;
    return pid;
}

}  // namespace

Expected<GameProcess, LiveError> open_game_process_in(const std::filesystem::path& proc_dir) {
    DIR* dir = ::opendir(proc_dir.c_str());
    if (!dir) return unexpected(LiveError::unsupported());
    std::vector<std::uint32_t> matches;
    while (const dirent* entry = ::readdir(dir)) {
        auto pid = pid_of(entry->d_name);
        if (!pid) continue;
        // argv[0] up to its NUL; under Wine usually a Windows path. The short
        // `comm` name is cut to 15 characters and cannot serve.
        auto cmdline = read_small_file(proc_dir / entry->d_name / "cmdline", 65536);
        if (!cmdline || cmdline->empty()) continue;
        std::string_view argv0(*cmdline);
        argv0 = argv0.substr(0, argv0.find('\0'));
        if (is_game_image_name(image_name_of(argv0))) matches.push_back(*pid);
    }
    ::closedir(dir);
    if (matches.empty()) return unexpected(LiveError::not_running(kGameImageName));
    if (matches.size() > 1) return unexpected(LiveError::ambiguous_copies(matches.size()));

    const std::uint32_t pid = matches.front();
    const std::filesystem::path dir_of_pid = proc_dir / std::to_string(pid);
    // Opening the memory file is the system's access check (same user, and the
    // kernel's ptrace rules); the tool never asks for more rights than that.
    Fd mem(::open((dir_of_pid / "mem").c_str(), O_RDWR | O_CLOEXEC));
    if (mem.get() < 0) return unexpected(LiveError::open_failed(pid, os_error(errno)));
    GameProcess game;
    game.pid = pid;
    game.memory = std::make_unique<LinuxProcessMemory>(static_cast<pid_t>(pid), dir_of_pid, std::move(mem));
    return game;
}

Expected<GameProcess, LiveError> open_game_process() {
    const char* dir = std::getenv("BRUNDAX_PROC_DIR");
    return open_game_process_in(dir && *dir ? std::filesystem::path(dir) : std::filesystem::path("/proc"));
}

#else

Expected<GameProcess, LiveError> open_game_process_in(const std::filesystem::path&) {
    return unexpected(LiveError::unsupported());
}
Expected<GameProcess, LiveError> open_game_process() { return unexpected(LiveError::unsupported()); }

#endif

}  // namespace brundax::live

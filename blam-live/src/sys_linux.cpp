// The Linux process layer: the game runs under Wine/Proton, which maps its
// Windows addresses one to one into the Linux process, so /proc and
// process_vm_readv/writev reach them directly.

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <iterator>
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
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = o.fd_;
            o.fd_ = -1;
        }
        return *this;
    }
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

    // Each region's Rss and Swap from smaps, read a block at a time: the file
    // runs to about twenty lines a region, a megabyte for a thousand regions.
    std::vector<RegionUse> regions_in_use() override {
        Fd fd(::open((dir_ / "smaps").c_str(), O_RDONLY | O_CLOEXEC));
        if (fd.get() < 0) return ProcessMemory::regions_in_use();
        SmapsReader reader(page_size_);
        // The start of a line that goes on in the next block, its first 8 KiB at
        // most (a line names at most a path of 4 KiB).
        std::string pending;
        const auto keep = [&](std::string_view part) {
            pending.append(part.substr(0, std::min(part.size(), 8192 - std::min<std::size_t>(pending.size(), 8192))));
        };
        char buf[65536];
        for (;;) {
            const ssize_t n = ::read(fd.get(), buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return ProcessMemory::regions_in_use();
            if (n == 0) break;
            std::string_view chunk(buf, std::size_t(n));
            for (auto nl = chunk.find('\n'); nl != std::string_view::npos; nl = chunk.find('\n')) {
                if (pending.empty()) {
                    reader.line(chunk.substr(0, nl));
                } else {
                    keep(chunk.substr(0, nl));
                    reader.line(pending);
                    pending.clear();
                }
                chunk.remove_prefix(nl + 1);
            }
            keep(chunk);
        }
        if (!pending.empty()) reader.line(pending);
        return reader.finish();
    }

    // The page map holds 8 bytes a page; of them, bit 63 says the page is
    // present in memory and bit 62 that it is swapped out. Reading those bits
    // needs no more right than reading the memory (only the frame numbers do).
    std::uint64_t runs_in_use(std::uint64_t address, std::uint64_t length, std::vector<MemoryRun>& runs) override {
        if (length == 0) return 0;
        if (pagemap_.get() < 0) pagemap_ = Fd(::open((dir_ / "pagemap").c_str(), O_RDONLY | O_CLOEXEC));
        const std::uint64_t first = address / page_size_, end = (address + length - 1) / page_size_ + 1;
        std::uint64_t read_bytes = 0;
        std::uint64_t page = first;
        std::uint64_t entries[4096];
        while (page < end) {
            const std::uint64_t want = std::min<std::uint64_t>(end - page, std::size(entries));
            const ssize_t n = pagemap_.get() < 0 ? -1
                                                 : ::pread(pagemap_.get(), entries, want * 8, off_t(page * 8));
            if (n <= 0) {
                // The map cannot tell: every page from here counts as in use.
                add_run(runs, std::max(address, page * page_size_), address + length);
                return read_bytes;
            }
            read_bytes += std::uint64_t(n);
            const std::uint64_t got = std::uint64_t(n) / 8;
            for (std::uint64_t i = 0; i < got; ++i) {
                if (!(entries[i] >> 62)) continue;
                const std::uint64_t from = std::max(address, (page + i) * page_size_);
                add_run(runs, from, std::min(address + length, (page + i + 1) * page_size_));
            }
            page += got;
        }
        return read_bytes;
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
    // Appends [from, to), joined to the last run when it follows on.
    static void add_run(std::vector<MemoryRun>& runs, std::uint64_t from, std::uint64_t to) {
        if (to <= from) return;
        if (!runs.empty() && runs.back().base + runs.back().size == from) runs.back().size += to - from;
        else runs.push_back(MemoryRun{from, to - from});
    }

    pid_t pid_;
    std::filesystem::path dir_;
    Fd mem_;  // held open for the process's lifetime here: the access check, like a handle
    Fd pagemap_;
    std::uint64_t page_size_ = std::uint64_t(::sysconf(_SC_PAGESIZE));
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

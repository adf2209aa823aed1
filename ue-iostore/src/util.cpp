#include "util.hpp"

#include "byte_io.hpp"

#include <ue_iostore/reader.hpp>
#include <ue_iostore/work.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace brundax::iostore {

ReaderWork& reader_work() {
    thread_local ReaderWork work;
    return work;
}

}  // namespace brundax::iostore

namespace brundax::iostore::detail {

std::optional<std::pair<std::size_t, std::size_t>>
blocks_sharing_stored_bytes(std::span<const CompressionBlock> blocks) {
    // Tables list their blocks in the order they are stored: one pass tells.
    bool sorted = true;
    std::uint64_t end = 0;
    for (const CompressionBlock& b : blocks) {
        if (b.compressed_size == 0) continue;
        if (b.offset < end) {
            sorted = false;
            break;
        }
        end = b.offset + stored_size(b);
    }
    if (sorted) return std::nullopt;
    // Otherwise by where they are stored: a block that starts before the furthest
    // end so far overlaps the block that reaches it.
    std::vector<std::uint32_t> order;
    order.reserve(blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i)
        if (blocks[i].compressed_size != 0) order.push_back(static_cast<std::uint32_t>(i));
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        const std::uint64_t pa = blocks[a].offset, pb = blocks[b].offset;
        return pa != pb ? pa < pb : a < b;
    });
    std::size_t furthest = order.front();
    end = 0;
    for (std::uint32_t i : order) {
        if (blocks[i].offset < end)
            return std::pair{std::min<std::size_t>(furthest, i), std::max<std::size_t>(furthest, i)};
        if (blocks[i].offset + stored_size(blocks[i]) > end) {
            end = blocks[i].offset + stored_size(blocks[i]);
            furthest = i;
        }
    }
    return std::nullopt;
}

// Whether every byte of the text is below 0x80.
bool is_ascii(const char* text, std::size_t n) {
    std::uint64_t high = 0;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, text + i, 8);
        high |= w;
    }
    for (; i < n; ++i) high |= static_cast<unsigned char>(text[i]);
    return (high & 0x8080808080808080ull) == 0;
}

// One FString as read_fstring gives it, as a view into the reader's buffer when the
// stored bytes already are that text, else decoded into `owned`.
Expected<std::string_view, ContainerError> read_fstring_view(ByteReader& r, std::deque<std::string>& owned) {
    const std::size_t at = r.pos();
    // The common case, short ASCII text, read in place.
    if (r.remaining() >= 4) {
        const std::uint8_t* p = r.data().data() + at;
        const auto len = static_cast<std::int32_t>(bytes::get_u32(p));
        if (len > 0 && static_cast<std::uint64_t>(len) <= r.remaining() - 4) {
            const char* text = reinterpret_cast<const char*>(p + 4);
            std::size_t n = static_cast<std::size_t>(len);
            while (n > 0 && text[n - 1] == 0) --n;
            if (is_ascii(text, n)) {
                r = ByteReader(r.data(), at + 4 + static_cast<std::size_t>(len));
                return std::string_view(text, n);
            }
        }
    }
    auto len = r.i32();
    if (!len) return unexpected(len.error());
    if (*len > 0) {
        auto raw = r.bytes(static_cast<std::uint64_t>(*len));
        if (!raw) return unexpected(raw.error());
        std::size_t n = raw->size();
        while (n > 0 && (*raw)[n - 1] == 0) --n;
        std::string_view view(reinterpret_cast<const char*>(raw->data()), n);
        if (is_ascii(view.data(), view.size()) || valid_utf8(view))
            return view;
    }
    ByteReader again(r.data(), at);
    auto text = read_fstring(again);
    if (!text) return unexpected(text.error());
    r = again;
    owned.push_back(std::move(*text));
    return std::string_view(owned.back());
}

bool valid_utf8(std::string_view s) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    return utf8_lossy({p, s.size()}) == s;
}

Expected<std::vector<std::filesystem::path>, ContainerError> list_by_extension(const std::filesystem::path& dir,
                                                                              std::string_view ext) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return unexpected(ContainerError::io(ec));
    std::vector<fs::path> out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        // Only the extension is compared, byte for byte; a name that is not valid
        // UTF-8 elsewhere is still kept.
        const std::string name = it->path().filename().string();
        const auto dot = name.rfind('.');
        if (dot == std::string::npos || dot == 0) continue;
        if (std::string_view(name).substr(dot + 1) != ext) continue;
        out.push_back(it->path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// What a block can produce by its method: stored blocks give at most their bytes,
// compressed ones at most what their method can expand to, unknown methods nothing.
std::uint64_t block_output_bound(std::string_view method, std::uint64_t compressed, std::uint64_t uncompressed) {
    const std::string m = ascii_lower(method);
    if (m.empty() || m == "none") return std::min(compressed, uncompressed);
    if (m == "zlib") return std::min(zlib_output_bound(compressed), uncompressed);
    if (m == "oodle") return std::min(oodle_output_bound(compressed), uncompressed);
    return 0;
}

std::string join_mounted(std::string_view mount_point, std::string_view path) {
    std::string out;
    out.reserve(mount_point.size() + path.size());
    out.append(mount_point);
    if (!mount_point.empty() && mount_point.back() == '/' && !path.empty() && path.front() == '/')
        path.remove_prefix(1);
    out.append(path);
    return out;
}

File& File::operator=(File&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.fd_;
        size_ = o.size_;
        o.fd_ = -1;
    }
    return *this;
}

File::~File() {
    if (fd_ >= 0) ::close(fd_);
}

Expected<File, ContainerError> File::open(const std::filesystem::path& path) {
    File f;
    do {
        // Non-blocking, so that a FIFO in a game folder cannot stall the open
        // (regular files ignore the flag).
        f.fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (f.fd_ < 0 && errno == EINTR);
    if (f.fd_ < 0) return unexpected(ContainerError::io_errno(errno));
    struct stat st {};
    if (::fstat(f.fd_, &st) != 0) return unexpected(ContainerError::io_errno(errno));
    if (S_ISDIR(st.st_mode)) return unexpected(ContainerError::io_errno(EISDIR));
    f.size_ = static_cast<std::uint64_t>(st.st_size);
    return f;
}

Expected<void, ContainerError> File::read_exact(std::uint64_t pos, std::span<std::uint8_t> out) const {
    std::size_t done = 0;
    while (done < out.size()) {
        const auto at = checked_add(pos, done);
        if (!at || *at > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
            return unexpected(ContainerError::io("failed to fill whole buffer"));
        const ssize_t r = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(*at));
        if (r < 0) {
            if (errno == EINTR) continue;
            return unexpected(ContainerError::io_errno(errno));
        }
        if (r == 0) return unexpected(ContainerError::io("failed to fill whole buffer"));
        done += static_cast<std::size_t>(r);
    }
    return {};
}

namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
}  // namespace

ByteBuffer::ByteBuffer(std::size_t n) {
    if (n >= 2 * kHugePage) {
        // Room to start the buffer on a huge-page boundary.
        const std::size_t size = n + kHugePage;
        void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p != MAP_FAILED) {
            mapped_ = p;
            mapped_size_ = size;
            const auto at = (reinterpret_cast<std::uintptr_t>(p) + kHugePage - 1) & ~std::uintptr_t{kHugePage - 1};
            data_ = reinterpret_cast<std::uint8_t*>(at);
            (void)::madvise(data_, n, MADV_HUGEPAGE);  // only advice: without it the pages are small
            return;
        }
    }
    data_ = new std::uint8_t[n ? n : 1];
}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& o) noexcept {
    if (this != &o) {
        release();
        data_ = o.data_;
        mapped_ = o.mapped_;
        mapped_size_ = o.mapped_size_;
        o.data_ = nullptr;
        o.mapped_ = nullptr;
    }
    return *this;
}

void ByteBuffer::release() noexcept {
    if (mapped_)
        ::munmap(mapped_, mapped_size_);
    else
        delete[] data_;
    data_ = nullptr;
    mapped_ = nullptr;
}

Expected<FileBytes, ContainerError> read_file_start(const File& file, std::uint64_t n) {
    // The size comes from the file system, not from the file's contents; a file that
    // shrinks meanwhile ends the read early and the buffer is cut to what was read.
    FileBytes bytes;
    const auto size = static_cast<std::size_t>(std::min(n, file.size()));
    bytes.data = ByteBuffer(size);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t r = ::pread(file.fd(), bytes.data.get() + done, size - done, static_cast<off_t>(done));
        if (r < 0) {
            if (errno == EINTR) continue;
            return unexpected(ContainerError::io_errno(errno));
        }
        if (r == 0) break;
        done += static_cast<std::size_t>(r);
    }
    bytes.size = done;
    return bytes;
}

}  // namespace brundax::iostore::detail

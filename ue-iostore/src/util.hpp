#pragma once
// Small helpers shared by the component's sources.

#include <ue_iostore/container.hpp>
#include <ue_iostore/error.hpp>
#include <ue_iostore/reader.hpp>

#include <brundax/expected.hpp>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brundax::iostore::detail {

// a + b, or nothing when the sum does not fit in 64 bits.
inline std::optional<std::uint64_t> checked_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r;
    if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
    return r;
}

inline std::optional<std::uint64_t> checked_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r;
    if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
    return r;
}

// a + b, saturating at the largest value (a position that lies past any buffer).
inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return checked_add(a, b).value_or(std::numeric_limits<std::uint64_t>::max());
}

// The most path text a directory index of `index_size` bytes may spell out.
// Every file repeats its folder's name, so a hostile index (one long name over
// many files) could ask for text quadratic in its size; real indexes spell out
// a few times their own size. The allowance beyond the multiple is small, as an
// installation may hold thousands of containers of a few hundred bytes each.
inline std::uint64_t path_text_limit(std::uint64_t index_size) {
    return saturating_add(checked_mul(index_size, 64).value_or(UINT64_MAX), std::uint64_t{64} << 10);
}
inline ContainerError too_much_path_text(std::uint64_t index_size) {
    return ContainerError::io("directory index spells out more path text than an index of " +
                              std::to_string(index_size) + " bytes can hold");
}

// The bytes a block takes in its partition: its compressed size rounded up to 16.
inline std::uint64_t stored_size(const CompressionBlock& block) {
    return (static_cast<std::uint64_t>(block.compressed_size) + 15) & ~std::uint64_t{15};
}

// Two blocks of the list whose stored bytes overlap (their positions in the list,
// the lower first), or nothing. Blocks of no stored bytes overlap nothing. No
// container the engine writes stores two blocks in the same bytes: a table that
// does lets a few stored bytes stand for any number of blocks.
std::optional<std::pair<std::size_t, std::size_t>>
blocks_sharing_stored_bytes(std::span<const CompressionBlock> blocks);
inline ContainerError damaged_container(std::uint64_t a, std::uint64_t b) {
    return ContainerError::io("damaged container: compression blocks " + std::to_string(a) + " and " +
                              std::to_string(b) + " share stored bytes");
}

// The most that a read reserves before any output exists.
inline constexpr std::uint64_t kMaxReserve = std::uint64_t{64} << 20;

std::uint64_t block_output_bound(std::string_view method, std::uint64_t compressed, std::uint64_t uncompressed);

// Checks that n bytes at pos lie inside a buffer of `size` bytes; the error names
// the bytes wanted and the bytes from pos to the end (0 when pos lies beyond it).
inline Expected<void, ContainerError> check_range(std::uint64_t size, std::uint64_t pos, std::uint64_t n) {
    const auto end = checked_add(pos, n);
    if (!end || *end > size) return unexpected(ContainerError::unexpected_end(n, pos < size ? size - pos : 0));
    return {};
}

// The most bytes a block of `compressed` bytes can decode to. No zlib stream
// inflates by more than 1032 to 1; no Oodle stream by more than 2^17 to 1 (a whole
// 256 KiB chunk takes a few bytes of headers). A larger promise is not believed.
inline std::uint64_t zlib_output_bound(std::uint64_t compressed) {
    return saturating_add(checked_mul(compressed, 1032).value_or(UINT64_MAX), 1024);
}
inline std::uint64_t oodle_output_bound(std::uint64_t compressed) {
    return saturating_add(checked_mul(compressed, std::uint64_t{1} << 17).value_or(UINT64_MAX), std::uint64_t{1} << 18);
}

inline std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool valid_utf8(std::string_view s);

// Whether every byte of the text is below 0x80.
bool is_ascii(const char* text, std::size_t n);

// One FString as read_fstring gives it: a view into the reader's buffer when the
// stored bytes already are that text, else the text decoded into a new string of
// `owned` (whose strings stay where they are as more are added).
Expected<std::string_view, ContainerError> read_fstring_view(ByteReader& r, std::deque<std::string>& owned);

// The folder's direct entries whose extension is exactly `ext` (no dot), in path order.
Expected<std::vector<std::filesystem::path>, ContainerError> list_by_extension(const std::filesystem::path& dir,
                                                                              std::string_view ext);

// The mount point followed by path, with one '/' where both bring one.
std::string join_mounted(std::string_view mount_point, std::string_view path);

// An open read-only file descriptor, closed when it goes out of scope.
class File {
public:
    File() = default;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    File(File&& o) noexcept : fd_(o.fd_), size_(o.size_) { o.fd_ = -1; }
    File& operator=(File&& o) noexcept;
    ~File();

    static Expected<File, ContainerError> open(const std::filesystem::path& path);
    std::uint64_t size() const { return size_; }
    int fd() const { return fd_; }
    // Reads exactly out.size() bytes at pos; an early end is "failed to fill whole buffer".
    Expected<void, ContainerError> read_exact(std::uint64_t pos, std::span<std::uint8_t> out) const;

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// A buffer of n bytes, left uninitialised. A large one is mapped on its own and
// asks for huge pages: a fresh page costs a fault when first written, and a
// table of many megabytes would otherwise take thousands of them.
class ByteBuffer {
public:
    ByteBuffer() = default;
    explicit ByteBuffer(std::size_t n);
    ByteBuffer(ByteBuffer&& o) noexcept : data_(o.data_), mapped_(o.mapped_), mapped_size_(o.mapped_size_) {
        o.data_ = nullptr;
        o.mapped_ = nullptr;
    }
    ByteBuffer& operator=(ByteBuffer&& o) noexcept;
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;
    ~ByteBuffer() { release(); }
    std::uint8_t* get() const { return data_; }

private:
    void release() noexcept;
    std::uint8_t* data_ = nullptr;
    void* mapped_ = nullptr;        // the mapping, when the buffer has one of its own
    std::size_t mapped_size_ = 0;
};

// A file's bytes, left uninitialised before the read.
struct FileBytes {
    ByteBuffer data;
    std::size_t size = 0;
    std::span<const std::uint8_t> span() const { return {data.get(), size}; }
};
Expected<FileBytes, ContainerError> read_file_start(const File& file, std::uint64_t n);

}  // namespace brundax::iostore::detail

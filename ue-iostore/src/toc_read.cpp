// Reading a .utoc table of contents: header, chunk ids, offsets and lengths,
// compression blocks, method names and the directory index.
#include "file_index_fill.hpp"
#include "util.hpp"

#include <ue_iostore/container.hpp>
#include <ue_iostore/reader.hpp>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <cstring>
#include <deque>
#include <optional>
#include <system_error>
#include <thread>

namespace brundax::iostore {

using detail::check_range;
using detail::saturating_add;

namespace {

std::uint32_t le32(const std::uint8_t* p) {
    return p[0] | (static_cast<std::uint32_t>(p[1]) << 8) | (static_cast<std::uint32_t>(p[2]) << 16) |
           (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint64_t le64(const std::uint8_t* p) {
    return le32(p) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}

std::uint64_t be40(const std::uint8_t* p) {
    return (static_cast<std::uint64_t>(p[0]) << 32) | (static_cast<std::uint64_t>(p[1]) << 24) |
           (static_cast<std::uint64_t>(p[2]) << 16) | (static_cast<std::uint64_t>(p[3]) << 8) | p[4];
}

std::uint64_t le40(const std::uint8_t* p) { return le32(p) | (static_cast<std::uint64_t>(p[4]) << 32); }

std::uint32_t le24(const std::uint8_t* p) {
    return p[0] | (static_cast<std::uint32_t>(p[1]) << 8) | (static_cast<std::uint32_t>(p[2]) << 16);
}

constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// From how many entries and blocks a table fills them in on a thread of its own.
constexpr std::uint64_t kThreadedFill = 1 << 15;

struct DirRecord {
    std::uint32_t name, first_child, next_sibling, first_file;
};
struct FileRecord {
    std::uint32_t name, next_file, toc_index;
};

// Where a fixed-stride table of `count` records of `width` readable bytes, `stride`
// apart, stops fitting in a buffer of `size` bytes: the error of the first record
// that does not fit, or nothing when all fit.
std::optional<ContainerError> first_record_past_end(std::uint64_t size, std::uint64_t pos, std::uint64_t count,
                                                    std::uint64_t stride, std::uint64_t width) {
    if (count == 0) return std::nullopt;
    auto at = [&](std::uint64_t i) { return saturating_add(pos, i * stride); };
    auto fits = [&](std::uint64_t i) { return check_range(size, at(i), width).has_value(); };
    if (fits(count - 1) && fits(0)) return std::nullopt;
    std::uint64_t bad = 0;
    if (fits(0)) {
        // stride > 0 here (otherwise record 0 and the last one coincide).
        bad = (size - pos - width) / stride + 1;
    }
    const std::uint64_t p = at(bad);
    return ContainerError::unexpected_end(width, p < size ? size - p : 0);
}

}  // namespace

ChunkId ChunkId::from_bytes(std::span<const std::uint8_t, 12> b) {
    ChunkId id;
    id.id = le64(b.data());
    id.index = static_cast<std::uint16_t>((b[8] << 8) | b[9]);
    id.pad = b[10];
    id.chunk_type = b[11];
    return id;
}

void ChunkId::to_bytes(std::span<std::uint8_t, 12> out) const {
    for (int i = 0; i < 8; ++i) out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(id >> (8 * i));
    out[8] = static_cast<std::uint8_t>(index >> 8);
    out[9] = static_cast<std::uint8_t>(index);
    out[10] = pad;
    out[11] = chunk_type;
}

Expected<TocHeader, ContainerError> parse_toc_header(std::span<const std::uint8_t> b) {
    if (b.size() < kTocMinHeaderSize || std::memcmp(b.data(), kTocMagic, 16) != 0)
        return unexpected(ContainerError::bad_magic());
    const std::uint8_t* p = b.data();
    TocHeader h;
    h.version = p[0x10];
    h.header_size = le32(p + 0x14);
    h.entry_count = le32(p + 0x18);
    h.block_count = le32(p + 0x1C);
    h.block_entry_size = le32(p + 0x20);
    h.method_count = le32(p + 0x24);
    h.method_length = le32(p + 0x28);
    h.block_size = le32(p + 0x2C);
    h.directory_index_size = le32(p + 0x30);
    h.partition_count = le32(p + 0x34);
    h.container_id = le64(p + 0x38);
    h.flags = p[0x50];
    h.seed_count = le32(p + 0x54);
    h.partition_size = le64(p + 0x58);
    h.overflow_count = le32(p + 0x60);
    return h;
}

namespace {

// `count` fixed-width records at the reader's position; when fewer fit, the error
// of reading the first one that does not.
template <class Record, std::size_t Width, class Make>
Expected<std::vector<Record>, ContainerError> read_records(ByteReader& r, std::uint64_t count, Make make) {
    const std::uint64_t fit = std::min<std::uint64_t>(count, r.remaining() / Width);
    auto bytes = r.bytes(fit * Width);
    if (!bytes) return unexpected(bytes.error());
    std::vector<Record> out;
    out.reserve(static_cast<std::size_t>(fit));
    for (std::size_t i = 0; i < fit; ++i) out.push_back(make(bytes->data() + i * Width));
    if (fit < count) return unexpected(r.bytes(Width).error());
    return out;
}

// Of the files that name one TOC entry, all but the first: no container the
// engine writes names a chunk twice, and each further name would have the
// chunk read, edited and written once more. They are left out, as damaged
// entries are. A mark per entry when the indexes are about as many as the
// files (always, for a real index), else a sort.
template <class Found>
void drop_later_paths_of_one_chunk(std::vector<Found>& found) {
    std::uint32_t most = 0;
    for (const Found& f : found) most = std::max(most, f.toc_index);
    std::vector<std::uint8_t> drop(found.size(), 0);
    if (most < 8 * std::uint64_t{found.size()} + 65536) {
        std::vector<std::uint8_t> seen(std::size_t{most} + 1, 0);
        for (std::size_t i = 0; i < found.size(); ++i) {
            drop[i] = seen[found[i].toc_index];
            seen[found[i].toc_index] = 1;
        }
    } else {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> by_entry(found.size());
        for (std::size_t i = 0; i < found.size(); ++i)
            by_entry[i] = {found[i].toc_index, static_cast<std::uint32_t>(i)};
        std::sort(by_entry.begin(), by_entry.end());
        for (std::size_t i = 1; i < by_entry.size(); ++i)
            if (by_entry[i].first == by_entry[i - 1].first) drop[by_entry[i].second] = 1;
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < found.size(); ++i)
        if (!drop[i]) found[kept++] = found[i];
    found.resize(kept);
}

// The directory index; files whose TOC entry index is not below `entry_limit` are left out.
Expected<std::pair<std::string, FileIndex>, ContainerError>
parse_directory_index_limited(std::span<const std::uint8_t> bytes, std::uint64_t entry_limit) {
    ByteReader r(bytes);
    auto mount = read_fstring(r);
    if (!mount) return unexpected(mount.error());

    auto read_count = [&]() -> Expected<std::uint32_t, ContainerError> { return r.u32(); };

    auto dir_count = read_count();
    if (!dir_count) return unexpected(dir_count.error());
    auto dir_records = read_records<DirRecord, 16>(r, *dir_count, [](const std::uint8_t* p) {
        return DirRecord{le32(p), le32(p + 4), le32(p + 8), le32(p + 12)};
    });
    if (!dir_records) return unexpected(dir_records.error());
    const std::vector<DirRecord>& dirs = *dir_records;

    auto file_count = read_count();
    if (!file_count) return unexpected(file_count.error());
    auto file_records = read_records<FileRecord, 12>(r, *file_count, [](const std::uint8_t* p) {
        return FileRecord{le32(p), le32(p + 4), le32(p + 8)};
    });
    if (!file_records) return unexpected(file_records.error());
    const std::vector<FileRecord>& files = *file_records;

    auto string_count = read_count();
    if (!string_count) return unexpected(string_count.error());
    // Names that are valid UTF-8 are used in place; only the others are decoded into `owned`.
    // Plain ASCII names (nearly all) are taken straight from the bytes.
    std::vector<std::string_view> strings;
    std::deque<std::string> owned;
    strings.reserve(std::min<std::uint64_t>(*string_count, r.remaining() / 4));
    {
        const std::uint8_t* const base = bytes.data();
        std::size_t pos = r.pos();
        for (std::uint32_t i = 0; i < *string_count; ++i) {
            const std::size_t left = bytes.size() - pos;
            if (left >= 4) {
                const std::uint32_t len = le32(base + pos);
                if (len - 1 < 0x7FFFFFFFu && len <= left - 4) {
                    const char* text = reinterpret_cast<const char*>(base + pos + 4);
                    std::size_t n = len;
                    while (n > 0 && text[n - 1] == 0) --n;
                    if (detail::is_ascii(text, n)) {
                        strings.emplace_back(text, n);
                        pos += 4 + std::size_t{len};
                        continue;
                    }
                }
            }
            r = ByteReader(bytes, pos);
            auto s = detail::read_fstring_view(r, owned);
            if (!s) return unexpected(s.error());
            strings.push_back(*s);
            pos = r.pos();
        }
        r = ByteReader(bytes, pos);
    }

    FileIndex index;
    if (dirs.empty()) return std::pair{std::move(*mount), std::move(index)};

    // Depth-first walk. Links and name indexes are checked against their tables; a
    // link to a record already visited (a cycle, or a record shared by two chains)
    // ends that chain, so the walk ends on any input. Directory paths go into one
    // text as (offset, length); each file found is noted as (its directory's path,
    // its name, its entry), and the paths are written out once their total is known.
    struct Span {
        std::size_t at, size;
    };
    struct Found {
        std::uint32_t dir_path, name, toc_index;
    };
    std::string dir_text;
    std::vector<Span> dir_paths{{0, 0}};
    std::vector<Found> found;
    found.reserve(files.size());
    std::vector<std::uint8_t> dir_seen(dirs.size(), 0);
    std::vector<std::uint8_t> file_seen(files.size(), 0);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> stack;  // (directory, its parent's path)
    stack.emplace_back(0u, 0u);
    std::uint64_t text_bytes = 0;
    // Paths repeat their parents' names (a long chain of folders makes text quadratic
    // in the index's size): text beyond what the index can honestly spell out is
    // refused before it is allocated.
    const std::uint64_t text_limit = detail::path_text_limit(bytes.size());
    const auto too_much_text = [&] { return detail::too_much_path_text(bytes.size()); };
    while (!stack.empty()) {
        const auto [d, parent] = stack.back();
        stack.pop_back();
        if (d >= dirs.size() || dir_seen[d]) continue;
        dir_seen[d] = 1;
        const DirRecord& dir = dirs[d];
        std::uint32_t dir_path = parent;
        if (dir.name == kNone) {
            // Unnamed: its files sit in the parent's path.
        } else if (dir.name < strings.size()) {
            const Span from = dir_paths[parent];
            const std::string_view name = strings[dir.name];
            if (dir_text.size() + from.size + name.size() + 1 + text_bytes > text_limit) return unexpected(too_much_text());
            dir_text.reserve(dir_text.size() + from.size + name.size() + 1);
            const std::size_t at = dir_text.size();
            dir_text.append(dir_text.data() + from.at, from.size);
            dir_text += name;
            dir_text += '/';
            dir_path = static_cast<std::uint32_t>(dir_paths.size());
            dir_paths.push_back({at, dir_text.size() - at});
        } else {
            // A name outside the string table: the directory cannot be named, so
            // its files and subdirectories are left out; its siblings are still walked.
            if (dir.next_sibling != kNone) stack.emplace_back(dir.next_sibling, parent);
            continue;
        }
        for (std::uint32_t f = dir.first_file; f != kNone && f < files.size() && !file_seen[f];
             f = files[f].next_file) {
            file_seen[f] = 1;
            const FileRecord& file = files[f];
            if (file.name == kNone || file.name >= strings.size() || file.toc_index >= entry_limit) continue;
            found.push_back({dir_path, file.name, file.toc_index});
            text_bytes += dir_paths[dir_path].size + strings[file.name].size();
            if (dir_text.size() + text_bytes > text_limit) return unexpected(too_much_text());
            if (text_bytes > FileIndex::kMaxText)
                return unexpected(ContainerError::io("directory index spells out more than 4 GiB of file paths"));
        }
        if (dir.next_sibling != kNone) stack.emplace_back(dir.next_sibling, parent);
        if (dir.first_child != kNone) stack.emplace_back(dir.first_child, dir_path);
    }

    drop_later_paths_of_one_chunk(found);

    // The hashes first, then the inserts, each fetching the table slot of an
    // insert a few ahead: the slots are spread over a table too big for the cache.
    FileIndexFill fill(index);
    fill.reserve(found.size(), static_cast<std::size_t>(text_bytes));
    std::vector<std::uint64_t> hashes(found.size());
    std::uint32_t folder = kNone;
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (found[i].dir_path != folder) {
            folder = found[i].dir_path;
            const Span dir = dir_paths[folder];
            fill.folder(std::string_view(dir_text.data() + dir.at, dir.size));
        }
        hashes[i] = fill.hash(strings[found[i].name]);
    }
    constexpr std::size_t kAhead = 16;
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (i + kAhead < found.size()) fill.prefetch(hashes[i + kAhead]);
        const Found& f = found[i];
        const Span dir = dir_paths[f.dir_path];
        fill.add(std::string_view(dir_text.data() + dir.at, dir.size), strings[f.name], hashes[i], f.toc_index);
    }
    return std::pair{std::move(*mount), std::move(index)};
}

}  // namespace

Expected<std::pair<std::string, FileIndex>, ContainerError>
parse_directory_index(std::span<const std::uint8_t> bytes) {
    return parse_directory_index_limited(bytes, std::uint64_t{1} << 32);
}

Expected<Container, ContainerError> parse_container(std::filesystem::path path, std::span<const std::uint8_t> b) {
    auto header = parse_toc_header(b);
    if (!header) return unexpected(header.error());
    const TocHeader& h = *header;
    if (h.version < 2) return unexpected(ContainerError::version_too_old(h.version));

    const std::uint64_t size = b.size();
    const std::uint64_t n = h.entry_count;
    std::uint64_t p = h.header_size;

    Container c;
    c.path = std::move(path);
    c.version = h.version;
    c.flags = h.flags;
    c.container_id = h.container_id;
    c.block_size = h.block_size;
    c.partition_size = h.partition_size;
    c.partition_count = h.partition_count;

    // Chunk ids, then offsets and lengths.
    if (auto ok = check_range(size, p, n * 12); !ok) return unexpected(ok.error());
    const std::uint64_t ids_at = p;
    p += n * 12;
    if (auto ok = check_range(size, p, n * 10); !ok) return unexpected(ok.error());
    const std::uint64_t lens_at = p;
    p += n * 10;

    // Perfect-hash seeds and the overflow list are not read here.
    if (h.version >= 4) p = saturating_add(p, 4ull * h.seed_count);
    if (h.version >= 5) p = saturating_add(p, 4ull * h.overflow_count);

    // Compression blocks: 12 bytes read of every E-byte entry.
    const std::uint64_t nb = h.block_count, stride = h.block_entry_size;
    if (auto bad = first_record_past_end(size, p, nb, stride, 12)) return unexpected(*bad);
    if (stride == 0 && nb > size - p) {
        // Entries of no width all overlap; more of them than the file has bytes
        // cannot be a real table.
        return unexpected(ContainerError::unexpected_end(nb, size - p));
    }
    const std::uint64_t blocks_at = p;
    p = saturating_add(p, nb * stride);

    // Compression method names.
    const std::uint64_t nm = h.method_count, width = h.method_length;
    if (auto bad = first_record_past_end(size, p, nm, width, width)) return unexpected(*bad);
    if (width == 0 && nm > size - std::min(p, size))
        return unexpected(ContainerError::unexpected_end(nm, p < size ? size - p : 0));
    c.methods.reserve(static_cast<std::size_t>(nm) + 1);
    c.methods.emplace_back("None");
    for (std::uint64_t k = 0; k < nm; ++k) {
        const std::uint8_t* slot = b.data() + p + k * width;
        const std::size_t len = static_cast<std::size_t>(
            std::find(slot, slot + width, std::uint8_t{0}) - slot);
        c.methods.push_back(utf8_lossy({slot, len}));
    }
    p = saturating_add(p, nm * width);

    // Signatures: a hash size h, two signatures of h bytes, one 20-byte hash per block.
    if (h.flags & kContainerFlagSigned) {
        if (auto ok = check_range(size, p, 4); !ok) return unexpected(ok.error());
        const std::uint32_t hash_size = le32(b.data() + p);
        // A negative size has no meaning: taken as unsigned it runs past the end,
        // which only matters when a directory index has to be read after it.
        p = saturating_add(p, 4);
        p = saturating_add(p, 2ull * hash_size);
        p = saturating_add(p, 20ull * nb);
    }

    // The entries and the blocks, whose bytes are all checked by now; for a large
    // table they are filled in on another thread while the directory index is read.
    c.entries.resize(static_cast<std::size_t>(n));
    c.blocks.resize(static_cast<std::size_t>(nb));
    const auto fill = [&c, b, n, nb, ids_at, lens_at, blocks_at, stride]() noexcept {
        const std::uint8_t* id = b.data() + ids_at;
        const std::uint8_t* ol = b.data() + lens_at;
        ContainerEntry* out = c.entries.data();
        for (std::uint64_t i = 0; i < n; ++i, id += 12, ol += 10) {
            ContainerEntry& e = out[i];
            e.toc_index = static_cast<std::uint32_t>(i);
            e.chunk_id = le64(id);
            e.chunk_index = static_cast<std::uint16_t>((id[8] << 8) | id[9]);
            e.chunk_type = id[11];
            e.offset = be40(ol);
            e.length = be40(ol + 5);
        }
        CompressionBlock* blocks = c.blocks.data();
        for (std::uint64_t i = 0; i < nb; ++i) {
            const std::uint8_t* e = b.data() + blocks_at + i * stride;
            CompressionBlock& blk = blocks[i];
            blk.offset = le40(e);
            blk.compressed_size = le24(e + 5);
            blk.uncompressed_size = le24(e + 8);
            blk.method = e[11];
        }
    };

    // Directory index.
    if ((h.flags & kContainerFlagIndexed) && h.directory_index_size != 0) {
        if (h.flags & kContainerFlagEncrypted) return unexpected(ContainerError::encrypted_index());
        if (auto ok = check_range(size, p, h.directory_index_size); !ok) return unexpected(ok.error());
        std::thread helper;
        if (n + nb >= kThreadedFill) {
            try {
                helper = std::thread(fill);
            } catch (const std::system_error&) {
                // No thread to be had: filled in below.
            }
        }
        struct Join {
            std::thread& t;
            ~Join() {
                if (t.joinable()) t.join();
            }
        } join{helper};
        if (!helper.joinable()) fill();
        // A file naming a TOC entry the table does not have cannot be read: it is left out.
        auto index = parse_directory_index_limited(
            b.subspan(static_cast<std::size_t>(p), static_cast<std::size_t>(h.directory_index_size)), n);
        if (helper.joinable()) helper.join();
        if (!index) return unexpected(index.error());
        c.mount_point = std::move(index->first);
        c.files = std::move(index->second);
    } else {
        fill();
    }
    if (const auto shared = detail::blocks_sharing_stored_bytes(c.blocks))
        return unexpected(detail::damaged_container(shared->first, shared->second));
    return c;
}

namespace {

// Where the sections that parse_container reads end (the chunk metas and anything
// after them are not read), or nothing when that cannot be told from the header
// and the signature section's hash size. A guess too small only costs a second read.
std::optional<std::uint64_t> read_sections_end(const detail::File& file, std::span<const std::uint8_t> head) {
    auto header = parse_toc_header(head);
    if (!header) return std::nullopt;
    const TocHeader& h = *header;
    std::uint64_t p = h.header_size;
    p = saturating_add(p, h.entry_count * 22);
    if (h.version >= 4) p = saturating_add(p, 4ull * h.seed_count);
    if (h.version >= 5) p = saturating_add(p, 4ull * h.overflow_count);
    p = saturating_add(p, h.block_count * h.block_entry_size);
    p = saturating_add(p, h.method_count * h.method_length);
    if (h.flags & kContainerFlagSigned) {
        std::uint8_t size_bytes[4];
        if (!check_range(file.size(), p, 4) || !file.read_exact(p, size_bytes)) return std::nullopt;
        p = saturating_add(p, 4 + 2ull * le32(size_bytes) + 20ull * h.block_count);
    }
    if (h.flags & kContainerFlagIndexed) p = saturating_add(p, h.directory_index_size);
    if (p > file.size()) return std::nullopt;
    return p;
}

}  // namespace

Expected<void, ContainerError> check_partition_files(const Container& c) {
    std::vector<std::uint64_t> parts;
    parts.reserve(std::min<std::size_t>(c.blocks.size(), 1024));
    for (const CompressionBlock& blk : c.blocks) {
        const std::uint64_t part = c.partition_size != 0 ? blk.offset / c.partition_size : 0;
        if (parts.empty() || parts.back() != part) parts.push_back(part);
    }
    std::sort(parts.begin(), parts.end());
    parts.erase(std::unique(parts.begin(), parts.end()), parts.end());
    for (const std::uint64_t part : parts) {
        const std::filesystem::path file = partition_path(c.path, part);
        struct stat st {};
        if (::stat(file.c_str(), &st) != 0) {
            const int err = errno;
            return unexpected(ContainerError::io(file.string() + ": " + std::strerror(err)));
        }
        if (!S_ISREG(st.st_mode)) return unexpected(ContainerError::io(file.string() + ": " + std::strerror(EISDIR)));
    }
    return {};
}

Expected<Container, ContainerError> open_container(const std::filesystem::path& path) {
    auto file = detail::File::open(path);
    if (!file) return unexpected(file.error());
    // Only the sections up to the directory index are read. A table that does not
    // open from them is read whole and parsed again, so that its error is the one
    // the whole file gives.
    std::uint8_t head[kTocMinHeaderSize];
    if (file->size() >= sizeof head && file->read_exact(0, head)) {
        if (const auto end = read_sections_end(*file, head); end && *end < file->size()) {
            auto start = detail::read_file_start(*file, *end);
            if (!start) return unexpected(start.error());
            if (auto c = parse_container(path, start->span())) return c;
        }
    }
    auto bytes = detail::read_file_start(*file, file->size());
    if (!bytes) return unexpected(bytes.error());
    return parse_container(path, bytes->span());
}

std::optional<Container> try_open_container(const std::filesystem::path& path) {
    auto c = open_container(path);
    if (!c) return std::nullopt;
    return std::move(*c);
}

Expected<std::vector<std::filesystem::path>, ContainerError> collect_utoc_paths(const std::filesystem::path& dir) {
    return detail::list_by_extension(dir, "utoc");
}

std::vector<Container> collect_containers(std::span<const std::filesystem::path> paths) {
    // One after the other on this thread: memory that other threads allocate comes
    // from arenas of their own, which the allocator hands back to the system when
    // the installation closes, so that the next open has to fault it all in again.
    std::vector<Container> out;
    out.reserve(paths.size());
    for (const auto& p : paths)
        if (auto c = try_open_container(p)) out.push_back(std::move(*c));
    return out;
}

Expected<std::vector<Container>, ContainerError> open_container_dir(const std::filesystem::path& dir) {
    auto paths = collect_utoc_paths(dir);
    if (!paths) return unexpected(paths.error());
    return collect_containers(*paths);
}

std::uint64_t chunk_id_hash(const ChunkId& id, std::uint64_t seed) {
    std::uint8_t bytes[12];
    id.to_bytes(bytes);
    std::uint64_t h = seed != 0 ? seed : 0xcbf29ce484222325ull;
    for (std::uint8_t byte : bytes) h = (h * 0x100000001b3ull) ^ byte;
    return h;
}

std::optional<std::size_t> resolve_chunk_index(std::span<const ChunkId> ids, std::span<const std::int32_t> seeds,
                                               std::uint8_t version, const ChunkId& id) {
    if (version < 4 || ids.empty() || seeds.empty()) return std::nullopt;
    const std::int32_t seed = seeds[static_cast<std::size_t>(chunk_id_hash(id, 0) % seeds.size())];
    if (seed == 0) return std::nullopt;
    std::uint64_t slot;
    if (seed < 0) {
        slot = static_cast<std::uint64_t>(-static_cast<std::int64_t>(seed)) - 1;
        if (slot >= ids.size()) return std::nullopt;
    } else {
        slot = chunk_id_hash(id, static_cast<std::uint64_t>(seed)) % ids.size();
    }
    if (ids[static_cast<std::size_t>(slot)] == id) return static_cast<std::size_t>(slot);
    return std::nullopt;
}

}  // namespace brundax::iostore

/*
 * Makes up a game installation for tests: naming helpers place content under the game's folders,
 * builders turn container and pak specs into bytes, and write_install puts the files into the paks
 * folder. A container is built in two passes: the payloads are laid out in the given order with a
 * plain table, then that table is parsed, reordered and serialized again for the requested
 * version. Chunk ids are derived from paths, so a package and its bulk data belong together by
 * name alone. TempDir supplies a directory that goes away with the object.
 */
#include "testkit/install.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "ue_iostore/pack.hpp"
#include "ue_iostore/toc_file.hpp"

namespace brundax::testkit {

namespace {

// Little-endian whatever the host: 0x11223344 is stored as 44 33 22 11.
void put_u32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

constexpr std::string_view kContent = "Meteorite/Content/";

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The path less its last extension (".m.ubulk" counts as one).
std::string_view strip_extension(std::string_view path) {
    // Cutting at the last dot would turn "x.m.ubulk" into "x.m", whose package id would differ
    // from that of "x.uasset".
    if (ends_with(path, ".m.ubulk")) return path.substr(0, path.size() - 8);
    const std::size_t dot = path.rfind('.');
    const std::size_t slash = path.rfind('/');
    // A dot before the last slash belongs to a folder name, so "a.b/c" comes back unchanged.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return path;
    return path.substr(0, dot);
}

// Tag path "a/b" with group "g" gives "Meteorite/Content/Tags/a/b-g"; callers append the
// extension.
std::string tag_stem(std::string_view tag_path, std::string_view group) {
    return std::string(kContent) + "Tags/" + std::string(tag_path) + "-" + std::string(group);
}

ContainerFile file_at(std::string path, Bytes bytes) {
    ContainerFile f;
    f.path = std::move(path);
    f.bytes = std::move(bytes);
    return f;
}

}  // namespace

// Texts that differ only in ASCII case get the same id. It serves for container names as well as
// for package paths.
std::uint64_t package_id(std::string_view path) {
    std::uint64_t h = 0xcbf29ce484222325ULL;  // FNV-1a over the lower-cased text
    for (char c : path) {
        // tolower is undefined for negative values other than EOF, so the char goes through
        // unsigned char first.
        h ^= static_cast<std::uint8_t>(std::tolower(static_cast<unsigned char>(c)));
        h *= 0x100000001b3ULL;
    }
    return h;
}

// The comparison is case-sensitive, and an extension not listed here counts as ordinary bulk data.
std::uint8_t chunk_type_for_path(std::string_view path) {
    if (ends_with(path, ".uasset") || ends_with(path, ".umap")) return kChunkTypePackage;
    if (ends_with(path, ".m.ubulk")) return kChunkTypeMemoryMappedBulk;
    if (ends_with(path, ".uptnl")) return kChunkTypeOptionalBulk;
    return kChunkTypeBulk;
}

// "x.uasset" and "x.ubulk" share the hash of "x" and differ in the chunk type alone, which is how
// a package and its bulk data are paired. Two paths with the same stem and type would get the same
// id.
iostore::ChunkId default_chunk_id(std::string_view path) {
    return iostore::ChunkId{package_id(strip_extension(path)), 0, 0, chunk_type_for_path(path)};
}

ContainerFile tag_file(std::string_view tag_path, std::string_view group, Bytes tag_bytes) {
    return file_at(tag_stem(tag_path, group) + ".ubulk", std::move(tag_bytes));
}
ContainerFile tag_package(std::string_view tag_path, std::string_view group, Bytes package_bytes) {
    return file_at(tag_stem(tag_path, group) + ".uasset", std::move(package_bytes));
}
// Returns the tag's bulk data and a package that carries its size. The length is taken first,
// because tag_bytes is moved from in the return statement.
std::vector<ContainerFile> tag_files(std::string_view tag_path, std::string_view group, Bytes tag_bytes) {
    const auto length = static_cast<std::uint32_t>(tag_bytes.size());
    return {tag_file(tag_path, group, std::move(tag_bytes)),
            tag_package(tag_path, group, package_with_bulk_size(length))};
}

ContainerFile texture_package(std::string_view path, Bytes package_bytes) {
    return file_at(std::string(kContent) + std::string(path) + ".uasset", std::move(package_bytes));
}
ContainerFile texture_bulk(std::string_view path, Bytes bulk_bytes) {
    return file_at(std::string(kContent) + std::string(path) + ".ubulk", std::move(bulk_bytes));
}
ContainerFile audio_package(std::string_view path, Bytes package_bytes) {
    return file_at(std::string(kContent) + "Audio/" + std::string(path) + ".uasset", std::move(package_bytes));
}

// Without a language the file sits directly in Media/, otherwise in a subfolder of that name.
// `name` must bring its own extension.
PakEntrySpec wwise_media(std::string_view language, std::string_view name, Bytes bytes, bool zlib) {
    std::string path = std::string(kContent) + "WwiseAudio/Media/";
    if (!language.empty()) path += std::string(language) + "/";
    return PakEntrySpec{path + std::string(name), std::move(bytes), zlib};
}
PakEntrySpec wwise_bank(std::string_view name, Bytes bytes, bool zlib) {
    return PakEntrySpec{std::string(kContent) + "WwiseAudio/" + std::string(name), std::move(bytes), zlib};
}

// Makes a package whose one meaningful field is the bulk size, little-endian at byte 16; a size
// below 32 is raised to 32 so that the field fits.
Bytes package_with_bulk_size(std::uint32_t bulk_size, std::size_t size) {
    if (size < 32) size = 32;
    std::uint8_t le[4];
    for (int i = 0; i < 4; ++i) le[i] = static_cast<std::uint8_t>(bulk_size >> (8 * i));
    // A filler byte that is none of the size's bytes cannot complete a second match.
    std::uint8_t filler = 0xC1;
    while (std::find(le, le + 4, filler) != le + 4) ++filler;
    // For a bulk size of 0xC1 the field is C1 00 00 00 and the filler moves on to 0xC2. Four bytes
    // can rule out at most four values, so the search ends quickly.
    Bytes b(size, filler);
    std::copy_n(le, 4, b.begin() + 16);
    return b;
}

// A xorshift generator: the same seed gives the same bytes on every run, and a shorter result is
// the beginning of a longer one. The output is meant to look random, so it hardly compresses.
Bytes noise(std::size_t n, std::uint64_t seed) {
    Bytes b(n);
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ULL + 0x632BE59BD9B4E019ULL;
    for (std::size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b[i] = static_cast<std::uint8_t>(x >> 24);
    }
    return b;
}

// Throws when the file cannot be opened; an empty file gives an empty vector.
Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Builds the container for an installation. After the first pass the chunks stand in the order of
// spec.files, and the second pass relies on that when it pairs chunk i with the meta, path and
// aliases of file i.
BuiltContainer build_install_container(const ContainerSpec& spec) {
    std::vector<TocChunk> chunks;
    chunks.reserve(spec.files.size());
    for (const ContainerFile& f : spec.files) {
        const iostore::ChunkId id = f.id ? *f.id : default_chunk_id(f.path);
        chunks.push_back(TocChunk{id.id, id.index, id.chunk_type, f.bytes, f.path, true});
    }
    // The builder lays the payloads out in the given order (a table without seeds keeps
    // that order); the chunk table is then ordered by the writer's own perfect hash,
    // as the engine orders it, so that every chunk resolves without overflow.
    TocOptions options;
    options.version = 3;
    options.block_size = spec.block_size;
    options.method = spec.compression == BlockCompression::Zlib    ? "Zlib"
                     : spec.compression == BlockCompression::Oodle ? "Oodle"
                                                                   : "";
    // The spec says 0 for a single partition, while the builder is given the largest possible
    // size.
    options.partition_size = spec.partition_size == 0 ? UINT64_MAX : spec.partition_size;
    options.mount_point = spec.mount_point;
    options.indexed = spec.indexed;
    options.container_id = package_id(spec.name);
    BuiltContainer built = build_container(chunks, options);

    auto toc = iostore::parse_toc_file(built.utoc);
    if (!toc) throw std::runtime_error("testkit: built table does not parse");
    const std::size_t n = spec.files.size();
    std::vector<std::uint32_t> slot(n);
    for (std::size_t i = 0; i < n; ++i) slot[i] = static_cast<std::uint32_t>(i);
    // From here the table alone is changed. Payloads and block entries stay as built, so the
    // offsets remain right although the chunks move to other slots.
    toc->version = spec.version;
    if (spec.version >= iostore::kMinWritableTocVersion) {
        // Hashes the ids in input order, so slot[i] is the place of spec.files[i] in the final
        // table.
        const iostore::PerfectHashTable table = iostore::build_perfect_hash(toc->chunk_ids);
        slot = table.slots;
        Bytes hash_tables;
        for (std::int32_t seed : table.seeds) put_u32(hash_tables, static_cast<std::uint32_t>(seed));
        toc->seed_count = static_cast<std::uint32_t>(table.seeds.size());
        // From version 5 on, the overflow list is appended to the seeds in the same byte run.
        if (spec.version >= 5) {
            for (std::uint32_t o : table.overflow) put_u32(hash_tables, o);
            toc->overflow_count = static_cast<std::uint32_t>(table.overflow.size());
        }
        toc->hash_tables = std::move(hash_tables);
        // The seeds and overflow are also handed to the caller, who can then inspect them without
        // parsing the table.
        built.seeds = table.seeds;
        built.overflow = table.overflow;
    }
    const std::size_t meta_size = iostore::chunk_meta_size(spec.version);
    // The reordering goes into fresh vectors, as writing to slot[i] in place would overwrite
    // entries not read yet.
    std::vector<iostore::ChunkId> ids(n);
    std::vector<iostore::TocOffset> offsets(n);
    Bytes metas(n * meta_size, 0);
    std::vector<std::pair<std::string, std::uint32_t>> paths;
    for (std::size_t i = 0; i < n; ++i) {
        ids[slot[i]] = toc->chunk_ids[i];
        offsets[slot[i]] = toc->offsets[i];
        const Bytes& meta = spec.files[i].meta;
        std::copy_n(meta.begin(), std::min(meta.size(), meta_size), metas.begin() + slot[i] * meta_size);
        if (!spec.files[i].path.empty()) paths.emplace_back(spec.files[i].path, slot[i]);
        // An alias is one more path to the same slot, so one chunk can appear in several places of
        // the directory index without its bytes being stored twice.
        for (const std::string& alias : spec.files[i].aliases) paths.emplace_back(alias, slot[i]);
    }
    toc->chunk_ids = std::move(ids);
    toc->offsets = std::move(offsets);
    toc->chunk_metas = std::move(metas);
    // The index made in the first pass points at input positions, so it has to be rebuilt from the
    // final slots.
    if (spec.indexed) toc->directory_index = build_directory_index(spec.mount_point, paths);
    built.utoc = iostore::serialize_toc_file(*toc);
    return built;
}

// Returns `size` bytes, zero except for a batch of 64 names whose text ends exactly at `end`, or
// at `size` when `end` is 0. The fixed part takes 52 + 16 + 640 = 708 bytes; the rest must be
// even, as the names are made of two-byte units, and at most 64 * 65534 bytes.
Bytes name_batch_to_the_end(std::size_t size, std::size_t end) {
    // The length field has 15 bits and counts two-byte units, which makes 65534 bytes the longest
    // name.
    constexpr std::size_t kLongest = 2 * 0x7FFF;
    constexpr std::size_t kCount = 64;
    constexpr std::size_t kHeaders = 52 + 16 + 10 * kCount;
    if (end == 0) end = size;
    if (end < kHeaders || end > size || end - kHeaders > kCount * kLongest || (end - kHeaders) % 2 != 0)
        throw std::runtime_error("testkit: no such batch");
    Bytes out(size, 0);
    out[52] = std::uint8_t{kCount};
    std::size_t left = end - kHeaders;
    // The first names take as much as they can hold and the later ones may be empty. For an end of
    // 1000, 292 bytes are left: the first name gets 146 units and the header 80 92, the other 63
    // get 80 00.
    for (std::size_t i = 0; i < kCount; ++i) {
        const std::size_t units = std::min(left, kLongest) / 2;
        const std::size_t at = 52 + 16 + 8 * kCount + 2 * i;
        out[at] = static_cast<std::uint8_t>(0x80 | units >> 8);
        out[at + 1] = static_cast<std::uint8_t>(units);
        left -= 2 * units;
    }
    return out;
}

// Makes a container in which every path has its own stored copy of the same block. The payload is
// compressed once, in a container of one chunk; a second container of tiny placeholders supplies
// the table, whose blocks and partition are then replaced. This keeps large containers cheap to
// build.
BuiltContainer build_repeated_container(const std::string& name, const std::vector<std::string>& paths,
                                        const Bytes& bytes, BlockCompression compression, std::uint64_t length) {
    // The whole payload becomes one block, so its size has to stay below 2^24. `length` is what
    // each chunk will claim as its size and cannot exceed the bytes the block holds.
    if (paths.empty() || bytes.empty() || bytes.size() >= (std::size_t{1} << 24) || length > bytes.size())
        throw std::runtime_error("testkit: no repeated container of these chunks");
    ContainerSpec spec;
    spec.name = name;
    spec.compression = compression;
    // A block as large as the payload gives exactly one block, which is checked after the build.
    spec.block_size = static_cast<std::uint32_t>(bytes.size());
    spec.files = {ContainerFile{paths.front(), bytes, {}, {}, {}}};
    const BuiltContainer one = build_install_container(spec);
    const auto one_toc = iostore::parse_toc_file(one.utoc);
    if (!one_toc || one_toc->blocks.size() != 1) throw std::runtime_error("testkit: built table does not parse");
    const iostore::CompressionBlock block = one_toc->blocks.front();
    // Rounds up to a multiple of 16, so a block of 33 bytes takes 48; the padding is copied along
    // with it.
    const std::uint64_t stored = (std::uint64_t{block.compressed_size} + 15) & ~std::uint64_t{15};
    const auto from = one.partitions.front().begin() + static_cast<std::ptrdiff_t>(block.offset);
    const Bytes copy(from, from + static_cast<std::ptrdiff_t>(stored));

    spec.files.clear();
    // One byte per placeholder gives each path a block entry of its own; the count is checked
    // below.
    for (const std::string& path : paths) spec.files.push_back(ContainerFile{path, Bytes{0}, {}, {}, {}});
    BuiltContainer built = build_install_container(spec);
    auto toc = iostore::parse_toc_file(built.utoc);
    if (!toc || toc->blocks.size() != paths.size()) throw std::runtime_error("testkit: built table does not parse");
    built.partitions.assign(1, Bytes{});
    built.partitions.front().reserve(paths.size() * stored);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        toc->blocks[i] = block;
        // The copies lie back to back, so copy i starts at i times the padded size. As all blocks
        // are alike, it does not matter which chunk uses which.
        toc->blocks[i].offset = i * stored;
        built.partitions.front().insert(built.partitions.front().end(), copy.begin(), copy.end());
    }
    // The chunks still claim the single byte of their placeholders. Their offsets can stay,
    // because the placeholder container was built with the same block size.
    for (iostore::TocOffset& o : toc->offsets) o.length = length;
    built.utoc = iostore::serialize_toc_file(*toc);
    return built;
}

fs::path write_container_files(const fs::path& dir, const ContainerSpec& spec) {
    return write_container(dir, spec.name, build_install_container(spec));
}

Bytes build_install_pak(const PakSpec& spec) {
    std::vector<PakFileSpec> files;
    files.reserve(spec.entries.size());
    for (const PakEntrySpec& e : spec.entries) {
        // A directory record is named with its trailing slash; the root's is "/".
        const std::size_t slash = e.path.rfind('/');
        PakFileSpec f;
        // "a/b.txt" is split into the directory "a/" and the name "b.txt"; a path without a slash
        // goes to the root under its full name.
        f.directory = slash == std::string::npos ? "/" : e.path.substr(0, slash + 1);
        f.name = slash == std::string::npos ? e.path : e.path.substr(slash + 1);
        f.data = e.bytes;
        f.zlib = e.zlib;
        files.push_back(std::move(f));
    }
    PakOptions options;
    options.mount_point = spec.mount_point;
    return build_pak(files, options);
}

fs::path write_pak(const fs::path& dir, const PakSpec& spec) {
    const fs::path path = dir / (spec.name + ".pak");
    write_file(path, build_install_pak(spec));
    return path;
}

// The folder is created before anything is written into it. The returned paths are in the order of
// the spec's containers and paks.
WrittenInstall write_install(const fs::path& root, const InstallSpec& spec) {
    WrittenInstall w;
    w.root = root;
    w.paks_dir = root / kPaksFolder;
    fs::create_directories(w.paks_dir);
    for (const ContainerSpec& c : spec.containers) w.utocs.push_back(write_container_files(w.paks_dir, c));
    for (const PakSpec& p : spec.paks) w.paks.push_back(write_pak(w.paks_dir, p));
    return w;
}

TempDir::TempDir() {
    static std::atomic<unsigned> counter{0};
    const fs::path base = fs::temp_directory_path();
    for (;;) {
        fs::path p = base / ("brundax-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        // create_directory returns false when the directory already exists, for example one left
        // by an earlier process with the same pid; the loop then tries the next number. The atomic
        // counter keeps threads of one process apart, and other errors throw.
        if (fs::create_directory(p)) {
            path_ = std::move(p);
            return;
        }
    }
}

// Removes the directory with all its contents. Failures go into the error code and are dropped,
// since a destructor must not throw.
TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

}  // namespace brundax::testkit

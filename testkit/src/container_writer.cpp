/*
 * Turns a list of in-memory files into the bytes of an IoStore container, a .utoc table and one or
 * more .ucas partitions, and can write them to disk. Files are first cut into blocks, compressed
 * where that helps, and appended to the partitions; this yields an uncompressed offset per file
 * and a stored offset per block. Then a slot in the chunk table is picked for every file, and ids,
 * offsets, metas and directory entries are all filled in through that slot, which keeps the
 * parallel tables in step.
 */
#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>

#include "testkit/install.hpp"
#include "ue_iostore/pack.hpp"
#include "ue_iostore/toc_file.hpp"
#include "writer_util.hpp"

namespace brundax::testkit {
namespace {

using detail::put_fstring;
using detail::put_u32;

// Ends a linked list and stands for a missing name. Zero cannot serve, since it is a valid index
// into all the tables.
constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// The directory index of a set of paths: a tree of directories, each with its files.
class DirectoryIndexBuilder {
public:
    // Directory 0 is the nameless root, from which add() starts walking every path.
    DirectoryIndexBuilder() { dirs_.push_back(Dir{kNone}); }

    // For "A/B/c.uasset" the loop finds or creates A under the root and B under A; what follows
    // the last slash becomes a file of B. Files are not deduplicated, so a path added twice gets
    // two entries.
    void add(std::string_view path, std::uint32_t toc_index) {
        std::uint32_t dir = 0;
        std::size_t start = 0;
        for (std::size_t slash; (slash = path.find('/', start)) != std::string_view::npos; start = slash + 1)
            dir = child(dir, intern(path.substr(start, slash - start)));
        const auto file = static_cast<std::uint32_t>(files_.size());
        files_.push_back(File{intern(path.substr(start)), kNone, toc_index});
        // Keeping the tail of the list lets files stay in the order they were added without
        // walking the list.
        if (dirs_[dir].last_file == kNone)
            dirs_[dir].first_file = file;
        else
            files_[dirs_[dir].last_file].next = file;
        dirs_[dir].last_file = file;
    }

    // Writes the mount point, then directories, files and strings, each table preceded by its
    // count. Links are written as the indices they are in memory; last_child and last_file serve
    // only the building and are left out.
    Bytes serialize(std::string_view mount_point) const {
        Bytes out;
        put_fstring(out, mount_point);
        put_u32(out, static_cast<std::uint32_t>(dirs_.size()));
        for (const Dir& d : dirs_) {
            put_u32(out, d.name);
            put_u32(out, d.first_child);
            put_u32(out, d.next_sibling);
            put_u32(out, d.first_file);
        }
        put_u32(out, static_cast<std::uint32_t>(files_.size()));
        for (const File& f : files_) {
            put_u32(out, f.name);
            put_u32(out, f.next);
            put_u32(out, f.toc_index);
        }
        put_u32(out, static_cast<std::uint32_t>(strings_.size()));
        for (const std::string& s : strings_) put_fstring(out, s);
        return out;
    }

private:
    // Links are indices into dirs_ and files_, so they stay valid when the vectors grow.
    struct Dir {
        std::uint32_t name;
        std::uint32_t first_child = kNone, next_sibling = kNone, first_file = kNone;
        std::uint32_t last_child = kNone, last_file = kNone;
    };
    struct File {
        std::uint32_t name, next, toc_index;
    };

    // Gives each distinct text one index, shared by directories and files. The index offered to
    // try_emplace is the current count, which is where a new string is then appended.
    std::uint32_t intern(std::string_view s) {
        auto [it, inserted] = string_index_.try_emplace(std::string(s), static_cast<std::uint32_t>(strings_.size()));
        if (inserted) strings_.emplace_back(s);
        return it->second;
    }

    // Comparing name indices is enough to compare names, because intern() never gives one text two
    // indices.
    std::uint32_t child(std::uint32_t parent, std::uint32_t name) {
        for (std::uint32_t c = dirs_[parent].first_child; c != kNone; c = dirs_[c].next_sibling)
            if (dirs_[c].name == name) return c;
        const auto d = static_cast<std::uint32_t>(dirs_.size());
        dirs_.push_back(Dir{name});
        if (dirs_[parent].last_child == kNone)
            dirs_[parent].first_child = d;
        else
            dirs_[dirs_[parent].last_child].next_sibling = d;
        dirs_[parent].last_child = d;
        return d;
    }

    std::vector<Dir> dirs_;
    std::vector<File> files_;
    std::vector<std::string> strings_;
    std::map<std::string, std::uint32_t> string_index_;
};

}  // namespace

// Works with two kinds of offset: a file's offset counts uncompressed bytes in whole blocks, a
// block's offset counts stored bytes across the partitions. Throws std::invalid_argument when the
// block size is zero or above the format's limit.
ContainerBytes build_container(const ContainerSpec& spec) {
    if (spec.block_size == 0 || spec.block_size > iostore::kMaxBlockSize)
        throw std::invalid_argument("testkit container: block size out of range");
    const std::uint64_t block = spec.block_size;
    const std::uint64_t part_size = spec.partition_size;
    const std::size_t n = spec.files.size();
    const std::size_t meta_size = iostore::chunk_meta_size(spec.version);

    ContainerBytes out;
    // One partition exists even when there are no files, so back() below is valid.
    out.partitions.emplace_back();
    std::vector<iostore::ChunkId> ids(n);
    std::vector<iostore::TocOffset> offsets(n);
    std::vector<iostore::CompressionBlock> blocks;
    bool any_zlib = false;
    std::uint64_t stream = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const ContainerFile& f = spec.files[i];
        ids[i] = f.id ? *f.id : default_chunk_id(f.path);
        offsets[i] = {stream, f.bytes.size()};
        std::uint64_t pieces = 0;
        // An empty file makes no pass here: it gets no block and leaves `stream` where it was.
        for (std::size_t at = 0; at < f.bytes.size(); at += block, ++pieces) {
            const std::size_t len = std::min<std::size_t>(block, f.bytes.size() - at);
            const std::uint8_t* piece = f.bytes.data() + at;
            Bytes packed;
            std::uint8_t method = 0;
            if (spec.compression == BlockCompression::Zlib) {
                packed = detail::zlib_compress(piece, len);
                // A block that does not shrink is stored raw as method 0, so a container asked to
                // use zlib can mix both kinds.
                if (packed.size() < len) {
                    method = 1;
                    any_zlib = true;
                }
            }
            const std::uint8_t* data = method ? packed.data() : piece;
            const std::size_t size = method ? packed.size() : len;
            Bytes* part = &out.partitions.back();
            // A block is not split across partitions. With a partition size of 100 and 64 bytes
            // used, a block of 40 bytes pads to 48, and 64 + 48 = 112 opens a new partition. An
            // empty partition takes its block whatever the size, so none is left empty by this
            // step.
            if (part_size != 0 && !part->empty() && part->size() + detail::round_up16(size) > part_size) {
                out.partitions.emplace_back();
                part = &out.partitions.back();
            }
            // The partition number is folded into the offset: with partitions of 1048576 bytes,
            // position 32 of the third gives 2 * 1048576 + 32 = 2097184. Without a partition size
            // there is one partition and the first term is zero.
            const std::uint64_t offset = (out.partitions.size() - 1) * part_size + part->size();
            blocks.push_back({offset, static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(len), method});
            part->insert(part->end(), data, data + size);
            // The padding puts the next block on a 16-byte boundary; the size recorded above
            // leaves it out.
            part->resize(detail::round_up16(part->size()), 0);
        }
        // Every file starts on a block boundary of the uncompressed space. With blocks of 65536
        // bytes, a file of 70000 takes two, and the next file starts 131072 further on.
        stream += pieces * block;
    }

    iostore::TocFile t;
    t.version = spec.version;
    t.header_size = 144;
    t.header_tail.assign(44, 0);
    t.block_entry_size = 12;
    t.method_length = 32;
    t.block_size = spec.block_size;
    t.partition_count = static_cast<std::uint32_t>(out.partitions.size());
    t.partition_size = part_size ? part_size : iostore::kSinglePartitionSize;
    t.container_id = package_id(spec.name);
    t.flags = static_cast<std::uint8_t>((spec.indexed ? iostore::kContainerFlagIndexed : 0) |
                                        (any_zlib ? iostore::kContainerFlagCompressed : 0));
    // Method 1 in the block entries means the first name of this list; method 0 needs no name.
    if (any_zlib) t.method_names = {"Zlib"};

    // Chunk table order: the perfect hash's slots where the version has seeds, else input order.
    std::vector<std::uint32_t> slot(n);
    if (spec.version >= iostore::kMinWritableTocVersion) {
        const iostore::PerfectHashTable table = iostore::build_perfect_hash(ids);
        slot = table.slots;
        t.seed_count = static_cast<std::uint32_t>(table.seeds.size());
        for (std::int32_t s : table.seeds) put_u32(t.hash_tables, static_cast<std::uint32_t>(s));
        // The overflow list follows the seeds in the same byte run, so the seeds must be written
        // first.
        if (spec.version >= 5) {
            t.overflow_count = static_cast<std::uint32_t>(table.overflow.size());
            for (std::uint32_t s : table.overflow) put_u32(t.hash_tables, s);
        }
    } else {
        for (std::size_t i = 0; i < n; ++i) slot[i] = static_cast<std::uint32_t>(i);
    }
    t.chunk_ids.resize(n);
    t.offsets.resize(n);
    t.chunk_metas.assign(n * meta_size, 0);
    DirectoryIndexBuilder dir;
    for (std::size_t i = 0; i < n; ++i) {
        t.chunk_ids[slot[i]] = ids[i];
        t.offsets[slot[i]] = offsets[i];
        const Bytes& meta = spec.files[i].meta;
        // A meta shorter than the entry keeps zeros at its end; a longer one is cut.
        std::copy_n(meta.begin(), std::min(meta.size(), meta_size), t.chunk_metas.begin() + slot[i] * meta_size);
        // The directory index must hold the slot, not the input position, as the two differ once
        // the perfect hash has moved the chunks. A file without a path is still in the chunk table
        // but has no directory entry.
        if (!spec.files[i].path.empty()) dir.add(spec.files[i].path, slot[i]);
    }
    t.blocks = std::move(blocks);
    if (spec.indexed) t.directory_index = dir.serialize(spec.mount_point);
    out.utoc = iostore::serialize_toc_file(t);
    return out;
}

// The first partition is named after the container alone and later ones carry a number: x.ucas,
// x_s1.ucas, x_s2.ucas. Returns the path of the table.
fs::path write_container_files(const fs::path& dir, const ContainerSpec& spec) {
    const ContainerBytes c = build_container(spec);
    const fs::path utoc = dir / (spec.name + ".utoc");
    detail::write_file(utoc, c.utoc);
    for (std::size_t k = 0; k < c.partitions.size(); ++k)
        detail::write_file(dir / (k == 0 ? spec.name + ".ucas" : spec.name + "_s" + std::to_string(k) + ".ucas"),
                           c.partitions[k]);
    return utoc;
}

}  // namespace brundax::testkit

/*
 * Builds IoStore containers and pak archives as byte vectors and writes containers to disk.
 * build_container puts the chunks in slot order, cuts their data into blocks that go to partition
 * buffers, and then serialises the table of contents from the offsets gathered on the way, with
 * build_directory_index supplying the path tree. build_pak writes the entry records first, then
 * the indexes and the footer that point back to them. Both append through Writer, so a position in
 * the output is the size of its buffer at that moment, and the order of the calls is the file
 * format.
 */
#include <testkit/iostore_builder.hpp>

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <numeric>
#include <stdexcept>

namespace brundax::testkit {

namespace {

class Writer {
public:
    Bytes out;
    void u8(std::uint8_t v) { out.push_back(v); }
    void u16(std::uint16_t v) { le(v, 2); }
    void u32(std::uint32_t v) { le(v, 4); }
    void i32(std::int32_t v) { le(static_cast<std::uint32_t>(v), 4); }
    void u64(std::uint64_t v) { le(v, 8); }
    // Writes the low n bytes of v, lowest first, and drops higher bits without notice: le(0x1234,
    // 2) gives 34 12. A caller that picks a narrow width must know that its value fits.
    void le(std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    // The same with the highest byte first: be(0x1234, 5) gives 00 00 00 12 34.
    void be(std::uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void bytes(const void* p, std::size_t n) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        out.insert(out.end(), b, b + n);
    }
    void bytes(const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); }
    void zeros(std::size_t n) { out.insert(out.end(), n, 0); }
    // The length counts the terminating zero, so "ab" becomes the length 3, two characters and a
    // zero byte. An empty string is the length 0 alone, without a terminator.
    void fstring(const std::string& s) {
        if (s.empty()) {
            i32(0);
            return;
        }
        i32(static_cast<std::int32_t>(s.size() + 1));
        bytes(s.data(), s.size());
        u8(0);
    }
    void put_u32(std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    // Overwrites eight bytes that must already be in out; it never grows the buffer. The caller
    // reserves them with u64(0) and keeps the position.
    void put_u64(std::size_t at, std::uint64_t v) {
        for (int i = 0; i < 8; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    }
};

// compressBound gives the worst-case size, so compress2 has room for input that does not shrink.
// compress2 then sets len to the size really used, and out is cut to that.
Bytes zlib_compress(const std::uint8_t* data, std::size_t n) {
    uLongf len = compressBound(static_cast<uLong>(n));
    Bytes out(len);
    if (compress2(out.data(), &len, data, static_cast<uLong>(n), 6) != Z_OK) throw std::runtime_error("compress2");
    out.resize(len);
    return out;
}

// An Oodle stream of Kraken blocks of 256 KiB: a block of one repeated byte as
// a fill quantum (6 bytes), any other block stored as it is.
Bytes oodle_fill_or_store(const std::uint8_t* data, std::size_t n) {
    constexpr std::size_t kOodleBlock = 0x40000;
    Bytes out;
    for (std::size_t at = 0; at < n; at += kOodleBlock) {
        // The last block may be short: 0x50000 bytes make one block of 0x40000 and one of 0x10000.
        // Empty input never enters the loop and gives an empty stream.
        const std::size_t m = std::min(kOodleBlock, n - at);
        const bool fill = std::all_of(data + at, data + at + m, [&](std::uint8_t b) { return b == data[at]; });
        if (fill) {
            // The output is six bytes whatever m is, and m is not recorded in it, so a reader has
            // to know the uncompressed size from elsewhere. The last byte is the repeated value.
            out.insert(out.end(), {0x8c, 0x06, 0x07, 0xff, 0xff, data[at]});
        } else {
            out.insert(out.end(), {0xcc, 0x06});
            out.insert(out.end(), data + at, data + at + m);
        }
    }
    return out;
}

// Hashes the same twelve bytes that build_container writes as the chunk's id: id with its lowest
// byte first, index with its highest byte first, a zero, and the type. If one of the two layouts
// changes, the other must follow, or lookups by hash miss. Seed 0 selects the built-in start
// value; any other seed is itself the start value.
std::uint64_t chunk_hash(const TocChunk& c, std::uint64_t seed) {
    std::uint8_t b[12];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(c.id >> (8 * i));
    b[8] = static_cast<std::uint8_t>(c.index >> 8);
    b[9] = static_cast<std::uint8_t>(c.index);
    b[10] = 0;
    b[11] = c.chunk_type;
    std::uint64_t h = seed != 0 ? seed : 0xcbf29ce484222325ull;
    for (auto x : b) h = (h * 0x100000001b3ull) ^ x;
    return h;
}

// Orders the chunks by a perfect hash: slot s holds the chunk that resolves to s.
// Chunks whose bucket finds no seed go to free slots and to the overflow list.
std::vector<std::size_t> perfect_hash_order(const std::vector<TocChunk>& chunks, std::vector<std::int32_t>& seeds,
                                            std::vector<std::uint32_t>& overflow) {
    const std::size_t n = chunks.size();
    std::vector<std::size_t> slot_of(n, SIZE_MAX);
    // Returns before the modulo operations below could divide by zero, and leaves seeds and
    // overflow as they were passed in.
    if (n == 0) return {};
    // One seed for every two chunks, but at least one: 7 chunks give 3 seeds, 1 chunk gives 1.
    const std::size_t s = std::max<std::size_t>(1, n / 2);
    seeds.assign(s, 0);
    std::vector<std::vector<std::size_t>> buckets(s);
    for (std::size_t i = 0; i < n; ++i) buckets[chunk_hash(chunks[i], 0) % s].push_back(i);
    std::vector<std::size_t> order(s);
    std::iota(order.begin(), order.end(), 0);
    // Large buckets go first, while many slots are still free, because one seed has to suit all of
    // their chunks at once. Buckets of one chunk can take what is left. The stable sort keeps
    // buckets of equal size in index order, so the layout is the same on each run.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });
    std::vector<bool> used(n, false);
    std::vector<std::size_t> unplaced;
    std::size_t next_free = 0;
    std::vector<std::size_t> trial;
    for (std::size_t b : order) {
        auto& bucket = buckets[b];
        if (bucket.empty()) continue;
        // A single chunk needs no search: it takes the lowest free slot, and the seed entry names
        // that slot directly.
        if (bucket.size() == 1) {
            while (used[next_free]) ++next_free;
            used[next_free] = true;
            slot_of[bucket[0]] = next_free;
            // The slot is stored as -slot - 1, so slot 0 becomes -1 and slot 4 becomes -5.
            // Negative entries thus stay apart from hash seeds, which are positive, and from 0,
            // which marks a bucket without a seed.
            seeds[b] = -static_cast<std::int32_t>(next_free) - 1;
            continue;
        }
        bool placed = false;
        // The search starts at 1 because 0 is taken: it selects the bucket hash and also marks an
        // entry without a seed. The upper bound ends the search for buckets that cannot be placed,
        // such as one with two equal chunk ids, which collide under every seed.
        for (std::uint32_t seed = 1; seed < 100000 && !placed; ++seed) {
            trial.clear();
            bool ok = true;
            for (std::size_t i : bucket) {
                const std::size_t slot = chunk_hash(chunks[i], seed) % n;
                // A seed is good only if each chunk lands on a free slot and no two chunks of the
                // bucket share one. Slots are marked as used only after the whole bucket has
                // passed, so a failed seed leaves nothing to undo.
                if (used[slot] || std::find(trial.begin(), trial.end(), slot) != trial.end()) {
                    ok = false;
                    break;
                }
                trial.push_back(slot);
            }
            if (!ok) continue;
            for (std::size_t k = 0; k < bucket.size(); ++k) {
                used[trial[k]] = true;
                slot_of[bucket[k]] = trial[k];
            }
            seeds[b] = static_cast<std::int32_t>(seed);
            placed = true;
        }
        // The seed entry of such a bucket stays 0.
        if (!placed) unplaced.insert(unplaced.end(), bucket.begin(), bucket.end());
    }
    // These chunks wait until all buckets are done, so they take no slot that a seed could still
    // need. next_free can go on from where it stands, since a used slot is never freed.
    for (std::size_t i : unplaced) {
        while (used[next_free]) ++next_free;
        used[next_free] = true;
        slot_of[i] = next_free;
        // The overflow list holds slots, not indices into chunks.
        overflow.push_back(static_cast<std::uint32_t>(next_free));
    }
    // Inverts the map from chunk to slot into slot to chunk. Each of the n chunks has a slot of
    // its own by now, so every element gets set.
    std::vector<std::size_t> chunk_at(n);
    for (std::size_t i = 0; i < n; ++i) chunk_at[slot_of[i]] = i;
    return chunk_at;
}

}  // namespace

// Flattens the paths into arrays linked by index: a directory points to its first child, its next
// sibling and its first file, and a file points to the next file of its directory. kNone ends a
// chain. For "a/x" and "b", directory 1 is "a" and holds file 0, while the root holds file 1.
Bytes build_directory_index(const std::string& mount_point,
                            const std::vector<std::pair<std::string, std::uint32_t>>& files) {
    constexpr std::uint32_t kNone = 0xFFFFFFFFu;
    struct Dir {
        std::uint32_t name = kNone, first_child = kNone, next_sibling = kNone, first_file = kNone;
    };
    struct File {
        std::uint32_t name, next_file, toc_index;
    };
    // Element 0 is the root. Its name stays kNone, and every path starts from it.
    std::vector<Dir> dirs(1);
    std::vector<File> file_records;
    std::vector<std::string> strings;
    std::map<std::string, std::uint32_t> string_index;
    // Keyed by parent and name, so that "a/c" and "b/c" lead to two directories although both
    // share one string "c".
    std::map<std::pair<std::uint32_t, std::string>, std::uint32_t> child_of;
    // Returns the string's index in the table and adds the string only when it is new. The
    // candidate index is the size of the table before the insertion, which is where push_back then
    // puts it.
    auto intern = [&](const std::string& s) {
        auto [it, fresh] = string_index.emplace(s, static_cast<std::uint32_t>(strings.size()));
        if (fresh) strings.push_back(s);
        return it->second;
    };
    for (const auto& [path, toc_index] : files) {
        std::uint32_t dir = 0;
        std::size_t start = 0;
        for (;;) {
            const auto slash = path.find('/', start);
            if (slash == std::string::npos) break;
            const std::string part = path.substr(start, slash - start);
            auto it = child_of.find({dir, part});
            if (it == child_of.end()) {
                Dir d;
                d.name = intern(part);
                // The new directory goes to the head of its parent's list, so siblings are chained
                // in reverse order of appearance. No walk to the end of the list is needed.
                d.next_sibling = dirs[dir].first_child;
                const auto idx = static_cast<std::uint32_t>(dirs.size());
                dirs.push_back(d);
                // The parent is looked up again by index, because push_back may have moved the
                // vector's elements.
                dirs[dir].first_child = idx;
                it = child_of.emplace(std::pair{dir, part}, idx).first;
            }
            dir = it->second;
            start = slash + 1;
        }
        // What follows the last slash is the file name. The record takes over the current head of
        // the directory's file list and becomes the new head, so files are chained in reverse too.
        File f{intern(path.substr(start)), dirs[dir].first_file, toc_index};
        dirs[dir].first_file = static_cast<std::uint32_t>(file_records.size());
        file_records.push_back(f);
    }
    Writer w;
    w.fstring(mount_point);
    w.u32(static_cast<std::uint32_t>(dirs.size()));
    for (const auto& d : dirs) {
        w.u32(d.name);
        w.u32(d.first_child);
        w.u32(d.next_sibling);
        w.u32(d.first_file);
    }
    w.u32(static_cast<std::uint32_t>(file_records.size()));
    for (const auto& f : file_records) {
        w.u32(f.name);
        w.u32(f.next_file);
        w.u32(f.toc_index);
    }
    w.u32(static_cast<std::uint32_t>(strings.size()));
    for (const auto& s : strings) w.fstring(s);
    // out is a member of a local object, so it would be copied without the explicit move.
    return std::move(w.out);
}

BuiltContainer build_container(const std::vector<TocChunk>& chunks, const TocOptions& o) {
    BuiltContainer result;
    std::vector<std::size_t> chunk_at(chunks.size());
    std::iota(chunk_at.begin(), chunk_at.end(), 0);
    // From version 4 on the hash decides the order; below that the input order stands. Everything
    // after this works by slot, so the id, offset and path tables agree with each other.
    if (o.version >= 4) chunk_at = perfect_hash_order(chunks, result.seeds, result.overflow);

    struct Block {
        std::uint64_t offset;
        std::uint32_t csize, usize;
        std::uint8_t method;
    };
    std::vector<Block> blocks;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> offlen(chunks.size());
    const bool compressed = !o.method.empty();
    std::string method_lower = o.method;
    // Only the comparison ignores case; the method name goes into the table of contents as given.
    for (char& ch : method_lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const bool oodle = method_lower == "oodle";
    const std::uint64_t P = o.partition_size;
    std::uint64_t part = 0, pos = 0;
    result.partitions.emplace_back();
    for (std::size_t slot = 0; slot < chunk_at.size(); ++slot) {
        const TocChunk& c = chunks[chunk_at[slot]];
        // A chunk's offset counts uncompressed space in whole blocks, not bytes in the partition
        // files. With blocks of 65536, a first chunk of 70000 bytes takes two blocks, so the
        // second starts at 131072. An empty chunk has length 0 and shares its offset with the
        // chunk after it.
        offlen[slot] = {blocks.size() * std::uint64_t{o.block_size}, c.data.size()};
        for (std::size_t at = 0; at < c.data.size() || (at == 0 && c.data.empty()); at += o.block_size) {
            if (c.data.empty()) break;
            const std::size_t n = std::min<std::size_t>(o.block_size, c.data.size() - at);
            Bytes stored;
            // 0 means stored as it is. 1 refers to the first, and only, entry of the method name
            // table.
            std::uint8_t method = 0;
            if (compressed && c.compress) {
                stored = oodle ? oodle_fill_or_store(c.data.data() + at, n) : zlib_compress(c.data.data() + at, n);
                method = 1;
            } else {
                stored.assign(c.data.begin() + static_cast<std::ptrdiff_t>(at),
                              c.data.begin() + static_cast<std::ptrdiff_t>(at + n));
            }
            // Blocks are padded to 16 bytes in the partition: 17 stored bytes take 32. The block
            // entry keeps the unpadded size, 17.
            const std::uint64_t rounded = (stored.size() + 15) & ~std::uint64_t{15};
            // A block is never split over two partitions: if its padded size does not fit, it
            // opens the next one. With P = 64 and pos = 48, a block of 32 goes to the start of the
            // next partition. UINT64_MAX turns partitioning off.
            if (P != UINT64_MAX && pos + rounded > P) {
                ++part;
                pos = 0;
                result.partitions.emplace_back();
            }
            // The offset is global: with P = 64, position 16 in partition 1 is 80. The unused tail
            // of a partition is skipped in this numbering.
            const std::uint64_t offset = P != UINT64_MAX ? part * P + pos : pos;
            blocks.push_back({offset, static_cast<std::uint32_t>(stored.size()), static_cast<std::uint32_t>(n), method});
            auto& file = result.partitions.back();
            file.insert(file.end(), stored.begin(), stored.end());
            file.resize(file.size() + (rounded - stored.size()), 0);
            pos += rounded;
        }
        // The next chunk starts in a new block: an empty chunk still takes none.
    }

    const std::uint32_t n = static_cast<std::uint32_t>(chunks.size());
    Bytes dir_index;
    // The index refers to chunks by slot, the order of the tables below, not by their place in the
    // input. Chunks without a path are left out of it.
    if (o.indexed) {
        std::vector<std::pair<std::string, std::uint32_t>> files;
        for (std::size_t slot = 0; slot < chunk_at.size(); ++slot)
            if (!chunks[chunk_at[slot]].path.empty())
                files.emplace_back(chunks[chunk_at[slot]].path, static_cast<std::uint32_t>(slot));
        dir_index = build_directory_index(o.mount_point, files);
    }

    Writer w;
    w.bytes("-==--==--==--==-", 16);
    w.u8(o.version);
    w.zeros(3);
    // The header's size; the padding below has to bring the output to this length.
    w.u32(144);
    w.u32(n);
    w.u32(static_cast<std::uint32_t>(blocks.size()));
    w.u32(o.block_entry_size);
    w.u32(compressed ? 1 : 0);
    // Length of one method name, which must match the slot of 32 bytes written further down.
    w.u32(32);
    w.u32(o.block_size);
    w.u32(static_cast<std::uint32_t>(dir_index.size()));
    w.u32(static_cast<std::uint32_t>(result.partitions.size()));
    w.u64(o.container_id);
    w.zeros(16);
    // One bit for each property: compressed and indexed together give 9. The encryption option
    // only sets its bit here; the block data stays as it is.
    std::uint8_t flags = compressed ? 1 : 0;
    if (o.encrypted_flag) flags |= 2;
    if (o.signed_flag) flags |= 4;
    if (o.indexed) flags |= 8;
    w.u8(flags);
    w.zeros(3);
    w.u32(static_cast<std::uint32_t>(result.seeds.size()));
    w.u64(P);
    w.u32(static_cast<std::uint32_t>(result.overflow.size()));
    // The fields above take 100 bytes, so 44 zeros follow. The subtraction is unsigned, so the
    // fields must never grow past 144 bytes.
    w.zeros(144 - w.out.size());

    for (std::size_t slot = 0; slot < chunk_at.size(); ++slot) {
        const TocChunk& c = chunks[chunk_at[slot]];
        w.u64(c.id);
        w.be(c.index, 2);
        w.u8(0);
        w.u8(c.chunk_type);
    }
    // Ten bytes for each chunk, highest byte first, unlike the block entries below.
    for (const auto& [off, len] : offlen) {
        w.be(off, 5);
        w.be(len, 5);
    }
    if (o.version >= 4)
        for (auto s : result.seeds) w.i32(s);
    if (o.version >= 5)
        for (auto v : result.overflow) w.u32(v);
    // A block entry is 5 + 3 + 3 + 1 = 12 bytes, and a larger entry size is filled up with zeros.
    // The sizes have three bytes, so a block must stay below 16 MiB.
    for (const auto& b : blocks) {
        w.le(b.offset, 5);
        w.le(b.csize, 3);
        w.le(b.usize, 3);
        w.u8(b.method);
        if (o.block_entry_size > 12) w.zeros(o.block_entry_size - 12);
    }
    if (compressed) {
        Bytes slot(32, 0);
        // A name longer than 32 characters is cut, a shorter one is padded with zeros.
        std::memcpy(slot.data(), o.method.data(), std::min<std::size_t>(32, o.method.size()));
        w.bytes(slot);
    }
    if (o.signed_flag) {
        w.i32(static_cast<std::int32_t>(o.signature_hash_size));
        // Filler in place of signatures: two of the given size, then 20 bytes for each block. Only
        // the lengths matter for what follows.
        w.out.insert(w.out.end(), 2 * std::size_t{o.signature_hash_size}, 0xAB);
        w.out.insert(w.out.end(), 20 * blocks.size(), 0xCD);
    }
    // Recorded before the index is appended, so that callers can find it inside utoc.
    result.directory_index_offset = w.out.size();
    result.directory_index_size = dir_index.size();
    w.bytes(dir_index);
    // Chunk metas: a 20-byte hash and a flags byte (with padding from version 8 on).
    const std::size_t meta = o.version >= 8 ? 24 : 33;
    w.zeros(meta * n);
    result.utoc = std::move(w.out);
    return result;
}

void write_file(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // One check is enough: a stream that failed to open also fails the write.
    if (!f) throw std::runtime_error("cannot write " + path.string());
}

// The first partition is "name.ucas", the later ones "name_s1.ucas", "name_s2.ucas" and so on. The
// directory must exist, since opening a file does not create it.
std::filesystem::path write_container(const std::filesystem::path& dir, const std::string& name,
                                      const BuiltContainer& c) {
    const auto utoc = dir / (name + ".utoc");
    write_file(utoc, c.utoc);
    for (std::size_t k = 0; k < c.partitions.size(); ++k)
        write_file(dir / (k == 0 ? name + ".ucas" : name + "_s" + std::to_string(k) + ".ucas"), c.partitions[k]);
    return utoc;
}

Bytes build_pak(const std::vector<PakFileSpec>& files, const PakOptions& o) {
    Writer data;      // entry records and their data, from file offset 0
    Writer blob;      // encoded entries
    // Raw entries come first, so a location in o.records can be given as a plain offset into them.
    // The encoded entries of the files follow.
    blob.bytes(o.raw_entries);
    std::vector<std::uint32_t> location(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const PakFileSpec& f = files[i];
        const std::uint64_t record = data.out.size();
        std::vector<Bytes> stored_blocks;
        if (f.zlib)
            for (std::size_t at = 0; at < f.data.size(); at += f.block_size)
                stored_blocks.push_back(
                    zlib_compress(f.data.data() + at, std::min<std::size_t>(f.block_size, f.data.size() - at)));
        const std::uint32_t count = static_cast<std::uint32_t>(stored_blocks.size());
        // A stored record is 3 * 8 + 4 + 20 + 1 + 4 = 53 bytes. Compression adds a block count of
        // 4 bytes and a range of 16 for each block, so two blocks give 89.
        const std::uint64_t header = f.zlib ? 57 + 16 * std::uint64_t{count} : 53;
        auto padded = [&](std::uint64_t n) { return f.encrypted_flag ? (n + 15) & ~std::uint64_t{15} : n; };
        std::uint64_t size = 0;
        for (const auto& b : stored_blocks) size += b.size();
        if (!f.zlib) size = f.data.size();
        // Record header: offset, size, uncompressed size, method, hash, [blocks], flags, block size.
        data.u64(0);
        data.u64(size);
        data.u64(f.data.size());
        data.u32(f.zlib ? 1 : 0);
        data.zeros(20);
        if (f.zlib) {
            data.u32(count);
            // Ranges count from the start of the record. They end before the padding, but the next
            // one starts after it: encrypted blocks of 20 and 30 bytes behind a header of 89 get
            // 89 to 109 and 121 to 151. The data loop below must pad in the same way.
            std::uint64_t at = header;
            for (const auto& b : stored_blocks) {
                data.u64(at);
                data.u64(at + b.size());
                at += padded(b.size());
            }
        }
        data.u8(f.encrypted_flag ? 1 : 0);
        data.u32(f.zlib ? f.block_size : 0);
        if (f.zlib) {
            for (const auto& b : stored_blocks) {
                data.bytes(b);
                data.zeros(padded(b.size()) - b.size());
            }
        } else {
            data.bytes(f.data);
            data.zeros(padded(f.data.size()) - f.data.size());
        }

        location[i] = static_cast<std::uint32_t>(blob.out.size());
        const std::uint64_t usize = f.data.size();
        // The block size is kept in units of 2048 in six bits: 65536 becomes 32. The value 0x3f
        // says that the size follows as a full number, so 63 units cannot be written in the short
        // form.
        std::uint32_t bsz = 0;
        bool escape = false;
        if (f.zlib) {
            if (f.block_size % 2048 == 0 && f.block_size / 2048 < 0x3f)
                bsz = f.block_size / 2048;
            else
                escape = true;
        }
        if (escape) bsz = 0x3f;
        // The block count starts at bit 6 and the encryption flag is bit 22, so count must stay
        // below 65536.
        std::uint32_t flags = bsz | (count << 6);
        if (f.encrypted_flag) flags |= 1u << 22;
        if (f.zlib) flags |= 1u << 23;
        // Each of the three top bits says that a number fits in 32 bits. The writes below test the
        // same bits, so flags and widths cannot disagree.
        if (record <= 0xFFFFFFFFu) flags |= 1u << 31;
        if (usize <= 0xFFFFFFFFu) flags |= 1u << 30;
        if (size <= 0xFFFFFFFFu) flags |= 1u << 29;
        blob.u32(flags);
        if (escape) blob.u32(f.block_size);
        if (flags & (1u << 31)) blob.u32(static_cast<std::uint32_t>(record)); else blob.u64(record);
        if (flags & (1u << 30)) blob.u32(static_cast<std::uint32_t>(usize)); else blob.u64(usize);
        // A stored entry leaves out its size, as it equals the uncompressed size.
        if (f.zlib) {
            if (flags & (1u << 29)) blob.u32(static_cast<std::uint32_t>(size)); else blob.u64(size);
            // The length of a lone unencrypted block is the entry's size already, so it is not
            // repeated.
            if (count > 1 || (count == 1 && f.encrypted_flag))
                for (const auto& b : stored_blocks) blob.u32(static_cast<std::uint32_t>(b.size()));
        }
    }

    // Directories in order of first appearance.
    std::vector<std::string> dir_order;
    // The map finds a directory but sorts by name; dir_order keeps the order in which they are
    // written.
    std::map<std::string, std::vector<std::size_t>> by_dir;
    // Records are numbered after the files.
    auto directory_of = [&](std::size_t i) -> const std::string& {
        return i < files.size() ? files[i].directory : o.records[i - files.size()].directory;
    };
    for (std::size_t i = 0; i < files.size() + o.records.size(); ++i) {
        auto [it, fresh] = by_dir.try_emplace(directory_of(i));
        if (fresh) dir_order.push_back(directory_of(i));
        it->second.push_back(i);
    }
    Writer full;
    full.u32(static_cast<std::uint32_t>(dir_order.size()));
    for (const auto& d : dir_order) {
        full.fstring(d);
        full.u32(static_cast<std::uint32_t>(by_dir[d].size()));
        for (std::size_t i : by_dir[d]) {
            if (i < files.size()) {
                full.fstring(files[i].name);
                full.i32(static_cast<std::int32_t>(location[i]));
            } else {
                full.fstring(o.records[i - files.size()].name);
                // Taken from the caller as it is, without a check that it points to an entry.
                full.i32(o.records[i - files.size()].location);
            }
        }
    }

    // The entry data opens the archive, so the record offsets taken above are already file
    // offsets.
    Writer out = std::move(data);
    const std::uint64_t index_offset = out.out.size();
    Writer index;
    index.fstring(o.mount_point);
    index.u32(static_cast<std::uint32_t>(files.size() + o.records.size()));
    index.u64(0x5EED);
    index.u32(1);  // a path-hash index (its location only; it is not written)
    index.zeros(36);
    index.u32(1);
    const std::size_t full_at = index.out.size();
    index.u64(0);
    index.u64(full.out.size());
    index.zeros(20);
    index.u32(static_cast<std::uint32_t>(blob.out.size()));
    index.bytes(blob.out);
    index.u32(0);  // entries that are not encoded
    // The full index directly follows the primary one, whose size is known only now. Filling the
    // reserved field does not change that size.
    index.put_u64(full_at, index_offset + index.out.size());
    out.bytes(index.out);
    out.bytes(full.out);

    out.zeros(16);
    out.u8(o.index_encrypted_flag ? 1 : 0);
    out.u32(0x5A6F12E1);
    out.u32(o.version);
    out.u64(index_offset);
    out.u64(index.out.size());
    out.zeros(20);
    // Five method names of 32 bytes. "Zlib" stands first, which makes it method 1 in the entries.
    Bytes names(5 * 32, 0);
    std::memcpy(names.data(), "Zlib", 4);
    out.bytes(names);
    return std::move(out.out);
}

// The same n and seed always give the same bytes. Bytes 0 to 63 are all 0, the next 128 come from
// the generator, and bytes 192 to 255 are all 3.
Bytes pattern_bytes(std::size_t n, std::uint32_t seed) {
    Bytes out(n);
    std::uint32_t x = seed * 2654435761u + 12345;
    for (std::size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        // Runs of repeated bytes every so often so that zlib has something to find.
        out[i] = ((i / 64) % 3 == 0) ? static_cast<std::uint8_t>(i / 64) : static_cast<std::uint8_t>(x >> 24);
    }
    return out;
}

}  // namespace brundax::testkit

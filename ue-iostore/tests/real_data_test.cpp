// Containers and archives written by the engine itself (the shared test data):
// every listed entry must read with its expected size and SHA-256, and every
// refused file must be refused with the expected error.
#include "test_util.hpp"

#include <ue_iostore/container.hpp>
#include <ue_iostore/pak.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

namespace brundax::iostore {
namespace {

namespace fs = std::filesystem;
using Row = std::map<std::string, std::string>;

// An empty path list given to each chunk and entry read below, so Oodle rows must decode without
// any path being supplied.
const std::vector<fs::path> kNoOodle;

// The first non-empty line names the columns and each later one becomes a map from column name to
// cell. A file that can't be opened gives no rows rather than an error, so the tests also check
// row or result counts.
std::vector<Row> read_tsv(const fs::path& path) {
    std::ifstream in(path);
    std::vector<Row> rows;
    std::string line;
    std::vector<std::string> header;
    auto split = [](const std::string& s) {
        std::vector<std::string> out;
        std::string cell;
        std::istringstream ss(s);
        while (std::getline(ss, cell, '\t')) out.push_back(cell);
        // getline reports no last cell after a final tab, so it is added here: "a\tb\t" gives "a",
        // "b" and "".
        if (!s.empty() && s.back() == '\t') out.emplace_back();
        return out;
    };
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        auto cells = split(line);
        if (header.empty()) {
            header = cells;
            continue;
        }
        Row row;
        // A short line is padded with "" so that at() finds every header column, and cells beyond
        // the header are ignored.
        for (std::size_t i = 0; i < header.size(); ++i) row[header[i]] = i < cells.size() ? cells[i] : "";
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string join(const std::vector<std::string>& v) {
    std::string out;
    // The comma goes in only once something has been written: {"Oodle", "Zlib"} gives "Oodle,Zlib"
    // and an empty list gives "".
    for (const auto& s : v) out += (out.empty() ? "" : ",") + s;
    return out;
}

// Needs 24 hex digits, two for each of the 12 bytes in stored order: "0a1b..." gives 0x0A, 0x1B
// and so on. A shorter string, or a pair that doesn't start as a number, throws from substr or
// stoul.
ChunkId chunk_id_from_hex(const std::string& hex) {
    std::uint8_t b[12];
    for (std::size_t i = 0; i < 12; ++i) b[i] = static_cast<std::uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    return ChunkId::from_bytes(std::span<const std::uint8_t, 12>(b));
}

// Reads the perfect-hash seeds straight from the table's bytes, for resolve_chunk_index to use.
// Call it only for a container that has already opened, since the parsed header is used without a
// check.
std::vector<std::int32_t> read_seeds(const fs::path& utoc) {
    std::ifstream in(utoc, std::ios::binary);
    std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(in)), {});
    auto h = parse_toc_header(b);
    std::vector<std::int32_t> seeds;
    // Seeds follow two arrays with one record per entry: a 12-byte chunk id and a 10-byte offset
    // and length, 22 bytes together. With a 144-byte header and 112 entries they start at 144 +
    // 2464 = 2608.
    const std::uint64_t at = h->header_size + h->entry_count * 22;
    for (std::uint32_t i = 0; i < h->seed_count && at + 4 * i + 4 <= b.size(); ++i) {
        const auto* p = b.data() + at + 4 * i;
        // The top byte is widened to unsigned before its shift so that it never moves into the
        // sign bit of an int. FF FF FF FF then comes out as -1.
        seeds.push_back(static_cast<std::int32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24)));
    }
    return seeds;
}

// Checks an Oodle-compressed entry's read: the built-in decoder gives the expected bytes.
void expect_oodle_read(const Expected<std::vector<std::uint8_t>, ContainerError>& r, const std::string& sha,
                       const std::string& what) {
    // A failed ASSERT leaves only this helper, so the calling loop still counts the row and goes
    // on.
    ASSERT_TRUE(r.has_value()) << what << ": " << format_container_error(r.error());
    EXPECT_EQ(test::sha256_hex(*r), sha) << what;
}

TEST(RealContainers, OpenAsListed) {
    const fs::path root = test::testdata_dir() / "iostore";
    const auto rows = read_tsv(root / "expected-open.tsv");
    // A missing or shortened listing would otherwise let the loop pass with little or nothing
    // checked.
    ASSERT_EQ(rows.size(), 7u);
    for (const auto& row : rows) {
        const fs::path path = root / row.at("container");
        auto c = open_container(path);
        // Any value other than "ok" must be the encrypted-index refusal; a new kind of refusal in
        // the listing needs its own branch here.
        if (row.at("expected_open") != "ok") {
            ASSERT_FALSE(c.has_value()) << path;
            EXPECT_EQ(row.at("expected_open"), "EncryptedIndex");
            EXPECT_EQ(format_container_error(c.error()), "directory index is encrypted; no key supplied");
            continue;
        }
        ASSERT_TRUE(c.has_value()) << path << ": " << format_container_error(c.error());
        EXPECT_EQ(std::to_string(c->version), row.at("toc_version"));
        EXPECT_EQ(std::to_string(c->flags), row.at("flags"));
        EXPECT_EQ(std::to_string(c->entries.size()), row.at("entries"));
        // The listing counts the paths of the index as stored: no container the
        // engine writes names one chunk twice, so leaving later names of a chunk
        // out at open leaves every path of these in.
        EXPECT_EQ(std::to_string(c->files.size()), row.at("files"));
        // Sorting puts equal entry indexes side by side, so adjacent_find reaching the end proves
        // that no two paths name the same chunk.
        std::vector<std::uint32_t> named;
        for (const auto& [path, index] : c->files) named.push_back(index);
        std::sort(named.begin(), named.end());
        EXPECT_EQ(std::adjacent_find(named.begin(), named.end()), named.end()) << path;
        EXPECT_EQ(c->mount_point, row.at("mount_point"));
        EXPECT_EQ(join(c->methods), row.at("methods"));
        EXPECT_EQ(std::to_string(c->block_size), row.at("block_size"));
        EXPECT_EQ(std::to_string(c->partition_count), row.at("partition_count"));
        EXPECT_EQ(std::to_string(c->partition_size), row.at("partition_size"));
    }
}

// Walks the chunk listing and checks each entry three ways: its table fields, its lookup through
// the perfect hash, and the bytes read from it. Containers and seeds are loaded at the first row
// that names them and kept for the rest.
TEST(RealContainers, EveryChunkReadsWithItsHash) {
    const fs::path root = test::testdata_dir() / "iostore";
    std::map<std::string, std::string> open_result;
    for (const auto& row : read_tsv(root / "expected-open.tsv")) open_result[row.at("container")] = row.at("expected_open");
    std::map<std::string, Container> opened;
    std::map<std::string, std::vector<std::int32_t>> seeds;
    std::size_t checked = 0, oodle = 0;
    for (const auto& row : read_tsv(root / "expected-chunks.tsv")) {
        const std::string& name = row.at("container");
        // A refused container gives no Container to look into, so its rows are skipped before the
        // open below, which asserts success.
        if (open_result.at(name) != "ok") continue;
        if (!opened.count(name)) {
            auto c = open_container(root / name);
            ASSERT_TRUE(c.has_value()) << name;
            opened.emplace(name, std::move(*c));
            seeds[name] = read_seeds(root / name);
        }
        const Container& c = opened.at(name);
        const std::size_t i = std::stoul(row.at("toc_index"));
        ASSERT_LT(i, c.entries.size());
        const ContainerEntry& e = c.entries[i];
        const std::string what = name + " #" + row.at("toc_index");
        const ChunkId id = chunk_id_from_hex(row.at("chunk_id"));
        EXPECT_EQ(e.chunk_id, id.id) << what;
        EXPECT_EQ(e.chunk_index, id.index) << what;
        EXPECT_EQ(std::to_string(e.chunk_type), row.at("chunk_type")) << what;
        EXPECT_EQ(std::to_string(e.offset), row.at("offset")) << what;
        EXPECT_EQ(std::to_string(e.length), row.at("length")) << what;
        // Chunks listed without a path are left out of the name lookup. For the others, the path
        // must lead back to the same table index.
        if (!row.at("path").empty()) {
            auto it = c.files.find(row.at("path"));
            ASSERT_NE(it, c.files.end()) << what << " " << row.at("path");
            EXPECT_EQ(it->second, i) << what;
        }
        // The perfect hash resolves every id to its own slot.
        std::vector<ChunkId> ids;
        // The ids are rebuilt in table order because the slot that comes back is an index into
        // this list.
        for (const auto& x : c.entries) ids.push_back({x.chunk_id, x.chunk_index, 0, x.chunk_type});
        const auto slot = resolve_chunk_index(ids, seeds[name], c.version, id);
        // An id that doesn't resolve is compared as "-", so the listing can also record a lookup
        // that is expected to find nothing.
        EXPECT_EQ(slot ? std::to_string(*slot) : "-", row.at("perfect_hash_slot")) << what;

        // nullopt asks for the whole chunk, while the later call with 76 asks only for its start.
        auto whole = read_container_chunk(c, e, std::nullopt, kNoOodle);
        if (name == "ue5.8-global/global.utoc") {
            // Its .ucas is not part of the test data.
            ASSERT_FALSE(whole.has_value());
            EXPECT_EQ(format_container_error(whole.error()), "io error: No such file or directory (os error 2)");
            continue;
        }
        // The column can name several methods, so one mention of Oodle anywhere in it sends the
        // row to the Oodle check.
        if (row.at("block_methods").find("Oodle") != std::string::npos) {
            expect_oodle_read(whole, row.at("sha256"), what);
            ++oodle;
            continue;
        }
        ASSERT_TRUE(whole.has_value()) << what << ": " << format_container_error(whole.error());
        EXPECT_EQ(std::to_string(whole->size()), row.at("length")) << what;
        EXPECT_EQ(test::sha256_hex(*whole), row.at("sha256")) << what;
        auto head = read_container_chunk(c, e, 76, kNoOodle);
        ASSERT_TRUE(head.has_value());
        // The comparison runs for as many bytes as head holds, so a chunk shorter than 76 bytes
        // needs no separate case.
        EXPECT_TRUE(std::equal(head->begin(), head->end(), whole->begin())) << what;
        ++checked;
    }
    // The totals catch rows lost to the skips above or to a listing that didn't load. Rows of the
    // global container leave the loop before either counter, so they belong to neither total.
    EXPECT_EQ(checked, 119u);  // zlib (112), patch pair (5), the stored header chunks of the Oodle pair (2)
    EXPECT_EQ(oodle, 222u);    // Oodle and partitioned, all but their stored container-header chunks
}

// Opening a folder drops a container that can't be opened instead of failing as a whole. The
// encrypted folder therefore gives a successful, empty list, where open_container on a single
// encrypted file gives an error. The patch folder's two tables must come with PatchBase first.
TEST(RealContainers, FolderOpenKeepsTheReadableOnes) {
    const fs::path root = test::testdata_dir() / "iostore";
    auto patch = open_container_dir(root / "ue5.8-patch");
    ASSERT_TRUE(patch.has_value());
    ASSERT_EQ(patch->size(), 2u);
    EXPECT_EQ((*patch)[0].path.filename(), "CUE4ParseFixtures-PatchBase.utoc");
    // The joined path is the container's mount point followed by the path stored in its index.
    EXPECT_EQ(join_container_path((*patch)[0], "DA_PatchTarget.uasset"),
              "../../../CUE4ParseFixtures/Content/PatchFixtures/DA_PatchTarget.uasset");
    auto encrypted = open_container_dir(root / "ue5.8-oodle-encrypted");
    ASSERT_TRUE(encrypted.has_value());
    EXPECT_TRUE(encrypted->empty());
}

// Works in two passes: the first opens the listed paks and keeps the readable ones by name, the
// second looks up each listed entry in them, compares its record and reads it.
TEST(RealPaks, OpenAndEveryEntryReadsWithItsHash) {
    const fs::path root = test::testdata_dir() / "pak";
    std::map<std::string, PakFile> opened;
    for (const auto& row : read_tsv(root / "expected-open.tsv")) {
        const std::string& name = row.at("file");
        auto pak = read_pak_index(root / name);
        if (row.at("expected_open") != "ok") {
            ASSERT_FALSE(pak.has_value()) << name;
            EXPECT_EQ(format_container_error(pak.error()), "directory index is encrypted; no key supplied");
            continue;
        }
        ASSERT_TRUE(pak.has_value()) << name << ": " << format_container_error(pak.error());
        EXPECT_EQ(std::to_string(pak->version), row.at("footer_version"));
        EXPECT_EQ(pak->mount_point, row.at("mount_point"));
        EXPECT_EQ(join(pak->methods), row.at("methods"));
        EXPECT_EQ(std::to_string(pak->entries.size()), row.at("entries"));
        // The pak is moved into the map, so the checks on it have to come before this line.
        opened.emplace(name, std::move(*pak));
    }
    // The second pass skips rows whose pak isn't in the map, so this count must hold first or a
    // lost pak would silently take its entries with it.
    ASSERT_EQ(opened.size(), 7u);

    std::size_t checked = 0, oodle = 0, refused = 0;
    for (const auto& row : read_tsv(root / "expected-entries.tsv")) {
        auto it = opened.find(row.at("file"));
        if (it == opened.end()) continue;
        const PakFile& pak = it->second;
        const std::string what = row.at("file") + " " + row.at("key");
        auto e = pak.entries.find(row.at("key"));
        ASSERT_NE(e, pak.entries.end()) << what;
        EXPECT_EQ(std::to_string(e->second.offset), row.at("record_offset")) << what;
        EXPECT_EQ(std::to_string(e->second.size), row.at("stored_size")) << what;
        EXPECT_EQ(std::to_string(e->second.uncompressed_size), row.at("uncompressed_size")) << what;
        // An entry holds an index into the pak's method list, not a name; at() throws if that
        // index lies outside the list.
        EXPECT_EQ(pak.methods.at(e->second.method), row.at("method")) << what;
        EXPECT_EQ(e->second.encrypted ? "1" : "0", row.at("encrypted")) << what;
        EXPECT_EQ(std::to_string(e->second.blocks.size()), row.at("blocks")) << what;
        EXPECT_EQ(std::to_string(e->second.block_size), row.at("block_size")) << what;

        auto bytes = read_pak_entry(pak, e->second, std::nullopt, kNoOodle);
        // The index can be readable while single entries are encrypted. Reading one without a key
        // gives the same sentence as an encrypted index, although the pak itself opened.
        if (e->second.encrypted) {
            ASSERT_FALSE(bytes.has_value());
            EXPECT_EQ(format_container_error(bytes.error()), "directory index is encrypted; no key supplied");
            ++refused;
            continue;
        }
        if (row.at("method") == "Oodle") {
            expect_oodle_read(bytes, row.at("sha256"), what);
            ++oodle;
            continue;
        }
        ASSERT_TRUE(bytes.has_value()) << what << ": " << format_container_error(bytes.error());
        EXPECT_EQ(std::to_string(bytes->size()), row.at("uncompressed_size")) << what;
        EXPECT_EQ(test::sha256_hex(*bytes), row.at("sha256")) << what;
        // Asking for 76 bytes must give the same start as the full read.
        auto head = read_pak_entry(pak, e->second, 76, kNoOodle);
        ASSERT_TRUE(head.has_value());
        EXPECT_TRUE(std::equal(head->begin(), head->end(), bytes->begin())) << what;
        ++checked;
    }
    EXPECT_EQ(refused, 4u);
    EXPECT_EQ(oodle, 13u);
    // The sum is 25; with 13 Oodle and 4 refused entries, 42 rows have to reach a read.
    EXPECT_EQ(checked, 4u + 4u + 4u + 11u + 1u + 1u);
}

// A missing file gives an empty vector, which the first parse of the undamaged bytes below then
// turns into a failure.
std::vector<std::uint8_t> file_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Damages tables and paks in memory, in two ways. A cut must be reported as an error, but a
// changed byte may still leave something that parses, so there the only demand is that the call
// returns.
TEST(RealFiles, EveryTruncationIsAnErrorAndEveryFlippedByteIsSurvived) {
    const fs::path root = test::testdata_dir();
    for (const char* name : {"iostore/ue5.8-zlib/CUE4ParseFixtures-Minimal-Zlib-Windows.utoc",
                             "iostore/ue5.8-patch/CUE4ParseFixtures-PatchBase.utoc"}) {
        const auto bytes = file_bytes(root / name);
        auto whole = parse_container(name, bytes);
        ASSERT_TRUE(whole.has_value()) << name;
        // Everything before the chunk metas (24 bytes per chunk, at the end) is needed.
        const std::size_t needed = bytes.size() - 24 * whole->entries.size();
        for (std::size_t len = 0; len <= needed; ++len)
            EXPECT_EQ(parse_container(name, std::span(bytes).first(len)).has_value(), len == needed) << name << " " << len;
        for (std::size_t at = 0; at < bytes.size(); ++at) {
            // Each round starts from a clean copy, so exactly one byte differs from the real file.
            auto damaged = bytes;
            // XOR with a non-zero value changes the byte whatever it was, which storing a fixed
            // value would not.
            damaged[at] ^= 0x5A;
            (void)parse_container(name, damaged);
        }
    }
    for (const char* name : {"pak/ue4.27/pack_v11_compress.pak", "pak/ue5.8/CUE4ParseFixtures-Legacy-Tagged-Zlib.pak"}) {
        const auto bytes = file_bytes(root / name);
        ASSERT_TRUE(parse_pak_bytes(name, bytes).has_value()) << name;
        // Steps 7 bytes at a time while more than 4096 remain, then tries every length. That keeps
        // the large data part quick and tests each cut through the last 4096 bytes.
        for (std::size_t len = 0; len < bytes.size(); len += (bytes.size() - len > 4096 ? 7 : 1))
            EXPECT_FALSE(parse_pak_bytes(name, std::span(bytes).first(len)).has_value()) << name << " " << len;
        // Flip every byte of the indexes and the footer (the tail of the file).
        for (std::size_t at = bytes.size() > 2048 ? bytes.size() - 2048 : 0; at < bytes.size(); ++at) {
            // The offsets start 2048 bytes before the end, or at 0 in a smaller file, so the start
            // can't wrap below zero.
            auto damaged = bytes;
            damaged[at] ^= 0x5A;
            (void)parse_pak_bytes(name, damaged);
        }
    }
}

TEST(RealPaks, FolderOpenAndJoinedPaths) {
    const fs::path root = test::testdata_dir() / "pak";
    auto list = open_pak_dir(root / "ue4.27");
    ASSERT_TRUE(list.has_value());
    std::vector<std::string> names;
    for (const auto& p : *list) names.push_back(p.path.filename().string());
    // The order is part of the expectation, and the path checks below rely on pack_v11.pak being
    // first. The encrypt pak stays in the list, unlike the encrypted container folder, which comes
    // back empty.
    EXPECT_EQ(names, (std::vector<std::string>{"pack_v11.pak", "pack_v11_compress.pak", "pack_v11_encrypt.pak"}));
    // A key may or may not begin with a slash; either way exactly one stands between the mount
    // point and the name.
    EXPECT_EQ(join_pak_path((*list)[0], "/test.png"), "../mount/point/root/test.png");
    EXPECT_EQ(join_pak_path((*list)[0], "directory/nested.txt"), "../mount/point/root/directory/nested.txt");
}

}  // namespace
}  // namespace brundax::iostore

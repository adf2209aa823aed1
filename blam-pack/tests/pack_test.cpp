#include "blam_pack/pack.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <unordered_map>

#include "testkit/install.hpp"
#include "ue_iostore/toc_file.hpp"
#include "ue_iostore/work.hpp"

namespace brundax::pack {
namespace {

namespace fs = std::filesystem;
using iostore::ChunkId;
using iostore::Container;
using iostore::ContainerEntry;
using testkit::noise;

void save(const fs::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

const ContainerEntry& entry_for(const Container& c, const std::string& path) { return c.entries.at(c.files.at(path)); }

// A source container as the game ships one: tags (bulk chunks) beside their packages,
// whose header holds the tag's length once.
struct Source {
    testkit::TempDir dir;
    Container container;
    Bytes warthog = noise(3000, 1);
    Bytes globals = noise(70000, 2);

    explicit Source(testkit::ContainerSpec spec = {}) {
        if (spec.name.empty()) spec.name = "pakchunk0-Windows";
        spec.files.push_back(testkit::tag_file("vehicles/warthog", "vehi", warthog));
        spec.files.push_back(testkit::tag_package("vehicles/warthog", "vehi", testkit::package_with_bulk_size(3000)));
        spec.files.push_back(testkit::tag_file("globals/globals", "matg", globals));
        spec.files.push_back(testkit::tag_package("globals/globals", "matg", testkit::package_with_bulk_size(70000)));
        for (auto& f : spec.files) f.meta = Bytes(24, static_cast<std::uint8_t>(f.bytes.size()));
        auto c = iostore::open_container(testkit::write_container_files(dir.path(), spec));
        if (!c) throw std::runtime_error(iostore::format_container_error(c.error()));
        container = std::move(*c);
    }

    EditedChunk edit(const std::string& tag, const std::string& group, Bytes payload, std::uint64_t old_len) {
        const std::string path = "Meteorite/Content/Tags/" + tag + "-" + group + ".ubulk";
        return EditedChunk{tag, std::move(payload), entry_for(container, path), old_len};
    }

    // Writes the packed container beside the source and verifies it.
    Expected<void, std::string> write_and_verify(const PackedContainer& p, const std::string& name = "mod") {
        save(dir.path() / (name + ".utoc"), p.toc);
        save(dir.path() / (name + ".ucas"), p.ucas);
        return verify_packed_container(dir.path() / (name + ".utoc"), {}, p.payloads);
    }
};

TEST(PackEditedChunks, SameLengthEditPacksOneChunk) {
    Source src;
    Bytes edited = src.warthog;
    edited[10] ^= 0xFF;
    const EditedChunk edits[] = {src.edit("vehicles/warthog", "vehi", edited, 3000)};
    auto packed = pack_edited_chunks(src.container, {}, edits);
    ASSERT_TRUE(packed.has_value()) << packed.error();
    ASSERT_EQ(packed->payloads.size(), 1u);
    EXPECT_EQ(packed->payloads[0].second, edited);
    ASSERT_EQ(packed->chunks.size(), 1u);
    EXPECT_EQ(packed->chunks[0].name, "vehicles/warthog");
    EXPECT_FALSE(packed->chunks[0].resized);
    EXPECT_EQ(packed->chunks[0].id, packed->payloads[0].first);
    EXPECT_FALSE(pack_has_resized_entry(*packed));
    auto ok = src.write_and_verify(*packed);
    EXPECT_TRUE(ok.has_value()) << ok.error();

    // The written table: the mod container id, one partition, the source's meta.
    auto toc = iostore::parse_toc_file(packed->toc);
    ASSERT_TRUE(toc.has_value());
    EXPECT_EQ(toc->container_id, kModContainerId);
    EXPECT_EQ(toc->chunk_metas, Bytes(24, static_cast<std::uint8_t>(3000)));
}

TEST(PackEditedChunks, ResizedEditBringsItsPatchedPackage) {
    Source src;
    const Bytes longer = noise(4500, 9);
    const EditedChunk edits[] = {src.edit("vehicles/warthog", "vehi", longer, 3000),
                                 src.edit("globals/globals", "matg", src.globals, 70000)};
    auto packed = pack_edited_chunks(src.container, {}, edits);
    ASSERT_TRUE(packed.has_value()) << packed.error();
    ASSERT_EQ(packed->payloads.size(), 3u);
    EXPECT_EQ(packed->payloads[0].second, longer);
    EXPECT_EQ(packed->payloads[1].first.chunk_type, 1);
    EXPECT_EQ(packed->payloads[1].first.id, packed->payloads[0].first.id);
    EXPECT_EQ(packed->payloads[1].second, testkit::package_with_bulk_size(4500));
    EXPECT_EQ(packed->payloads[2].second, src.globals);
    EXPECT_TRUE(packed->chunks[0].resized);
    EXPECT_FALSE(packed->chunks[1].resized);
    EXPECT_TRUE(pack_has_resized_entry(*packed));
    auto ok = src.write_and_verify(*packed);
    EXPECT_TRUE(ok.has_value()) << ok.error();

    // Handing the payloads over gives the same container.
    auto moved = pack_edited_chunks(src.container, {}, std::vector<EditedChunk>(std::begin(edits), std::end(edits)));
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(moved->toc, packed->toc);
    EXPECT_EQ(moved->ucas, packed->ucas);
    EXPECT_EQ(moved->payloads, packed->payloads);
}

TEST(PatchBlobSize, MatchesAndRefusals) {
    struct Case {
        const char* what;
        Bytes package;
        std::uint64_t old_len, new_len;
        std::string error;  // empty: patched
        std::size_t at = 0;
    };
    const Case cases[] = {
        {"one match", testkit::package_with_bulk_size(3000, 64), 3000, 4000, "", 16},
        {"odd offset", Bytes{9, 0xB8, 0x0B, 0, 0, 9}, 3000, 1, "", 1},
        {"old length beyond 32 bits searches its low bits", Bytes{0x10, 0, 0, 0, 0xFF}, 4294967312ULL, 20, "", 0},
        {"none", Bytes(32, 0xEE), 3000, 1, "expected exactly one copy of the blob size in the package header, found 0"},
        {"twice", Bytes{0xB8, 0x0B, 0, 0, 0xB8, 0x0B, 0, 0}, 3000, 1,
         "expected exactly one copy of the blob size in the package header, found 2"},
        {"overlapping copies count", Bytes{0, 0, 0, 0, 0}, 0, 1,
         "expected exactly one copy of the blob size in the package header, found 2"},
        {"new length of 2^32", testkit::package_with_bulk_size(3000, 64), 3000, 1ULL << 32,
         "the new length 4294967296 does not fit the package header's 32-bit size field"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes package = c.package;
        auto r = patch_blob_size(package, c.old_len, c.new_len);
        if (c.error.empty()) {
            ASSERT_TRUE(r.has_value()) << r.error();
            Bytes want = c.package;
            for (int k = 0; k < 4; ++k) want[c.at + k] = static_cast<std::uint8_t>(c.new_len >> (8 * k));
            EXPECT_EQ(package, want);
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), c.error);
            EXPECT_EQ(package, c.package);
        }
    }
}

TEST(PackEditedChunks, Failures) {
    Source src;
    EXPECT_EQ(pack_edited_chunks(src.container, {}, std::span<const EditedChunk>{}).error(), "nothing to pack");
    EXPECT_EQ(pack_edited_chunks(src.container, {}, std::vector<EditedChunk>{}).error(), "nothing to pack");

    // An id in the container's entry list but not in its table of contents.
    EditedChunk stranger = src.edit("vehicles/warthog", "vehi", noise(10, 1), 10);
    stranger.entry.chunk_id ^= 1;
    EXPECT_EQ(pack_edited_chunks(src.container, {}, {&stranger, 1}).error(),
              "vehicles/warthog: chunk not found in its container index");

    // The package does not hold the old length (old_len is wrong by one).
    const EditedChunk wrong_old[] = {src.edit("vehicles/warthog", "vehi", noise(10, 1), 2999)};
    EXPECT_EQ(pack_edited_chunks(src.container, {}, wrong_old).error(),
              "vehicles/warthog: expected exactly one copy of the blob size in the package header, found 0");

    // A bulk chunk without a package beside it.
    testkit::TempDir dir;
    testkit::ContainerSpec lone{.name = "lone"};
    lone.files = {testkit::tag_file("a/b", "weap", noise(100, 1))};
    auto c = iostore::open_container(testkit::write_container_files(dir.path(), lone));
    ASSERT_TRUE(c.has_value());
    const EditedChunk orphan[] = {{"a/b", noise(50, 2), c->entries.at(0), 100}};
    EXPECT_EQ(pack_edited_chunks(*c, {}, orphan).error(), "a/b: no package chunk beside the payload");

    // The source table cannot be read.
    Container gone = src.container;
    gone.path = dir.path() / "missing.utoc";
    const auto err = pack_edited_chunks(gone, {}, orphan).error();
    EXPECT_EQ(err.rfind(gone.path.string() + ": io error: ", 0), 0u) << err;
}

TEST(PackEditedChunks, IdsAreMatchedInLinearithmicWork) {
    // 4,000 chunks whose ids are multiples of the bucket count a hash table of
    // that many entries takes, as a crafted container could hold them: looked
    // up through such a table, every id would be compared with every other.
    constexpr std::uint64_t kChunks = 4000;
    std::unordered_map<std::uint64_t, std::size_t> probe;
    probe.reserve(kChunks + 4);
    const std::uint64_t buckets = probe.bucket_count();
    testkit::ContainerSpec spec;
    for (std::uint64_t k = 1; k <= kChunks; ++k) {
        testkit::ContainerFile f;
        f.bytes = {std::uint8_t(k)};
        f.id = ChunkId{(k * buckets) ^ (std::uint64_t(2) << 56), 0, 0, 2};
        spec.files.push_back(std::move(f));
    }
    Source src(spec);
    Bytes edited = src.warthog;
    edited[0] ^= 1;
    const EditedChunk edits[] = {src.edit("vehicles/warthog", "vehi", edited, 3000)};
    pack_work() = {};
    auto packed = pack_edited_chunks(src.container, {}, edits);
    ASSERT_TRUE(packed.has_value()) << packed.error();
    EXPECT_LE(pack_work().id_comparisons, 64 * kChunks);
    auto ok = src.write_and_verify(*packed);
    EXPECT_TRUE(ok.has_value()) << ok.error();
}

TEST(PackEditedChunks, RefusesAShortPackageRead) {
    // The package's one block claims fewer stored bytes than the chunk's length, so the
    // reader returns the first 100 bytes only. They still hold the old length once, so
    // patching them would succeed and the verification would compare the same short
    // bytes on both sides: the pack must refuse the short read instead.
    Source src;
    const fs::path utoc = src.container.path;
    auto toc = iostore::parse_toc_file(testkit::read_file(utoc));
    ASSERT_TRUE(toc.has_value());
    const auto& pkg = entry_for(src.container, "Meteorite/Content/Tags/vehicles/warthog-vehi.uasset");
    iostore::CompressionBlock& blk = toc->blocks.at(pkg.offset / toc->block_size);
    blk.compressed_size = 100;
    save(utoc, iostore::serialize_toc_file(*toc));
    auto reopened = iostore::open_container(utoc);
    ASSERT_TRUE(reopened.has_value());
    src.container = *reopened;

    const EditedChunk edits[] = {src.edit("vehicles/warthog", "vehi", noise(10, 1), 3000)};
    EXPECT_EQ(pack_edited_chunks(src.container, {}, edits).error(),
              "vehicles/warthog: the package chunk read back 100 of its 256 bytes");
}

// A package chunk whose stored bytes really make more than the limit: 4,096
// zlib blocks of 64 KiB of zeros (some 400 KB of the .ucas) after the
// package's own block, and its entry stretched over them. Resizing the tag
// beside it is refused by the package's size before any block is read; the
// same container with the package at its own length packs.
TEST(PackEditedChunks, APackageChunkOverTheLimitIsRefusedBeforeAnyOfItIsRead) {
    testkit::ContainerSpec spec{.name = "zipped", .compression = testkit::BlockCompression::Zlib};
    spec.files.push_back(testkit::tag_file("filler/zeros", "bitm", Bytes(65536, 0)));
    Source src(spec);
    const fs::path utoc = src.container.path, ucas = iostore::partition_path(utoc, 0);
    auto toc = iostore::parse_toc_file(testkit::read_file(utoc));
    ASSERT_TRUE(toc.has_value());
    Bytes stored = testkit::read_file(ucas);
    const auto at = [&](const std::string& path) {
        return src.container.files.at("Meteorite/Content/Tags/" + path);
    };
    const iostore::CompressionBlock zeros = toc->blocks.at(toc->offsets.at(at("filler/zeros-bitm.ubulk")).offset / 65536);
    ASSERT_EQ(zeros.uncompressed_size, 65536u);
    const Bytes zeros_stored(stored.begin() + std::ptrdiff_t(zeros.offset),
                             stored.begin() + std::ptrdiff_t(zeros.offset + zeros.compressed_size));
    iostore::TocOffset& package = toc->offsets.at(at("globals/globals-matg.uasset"));
    ASSERT_EQ(package.offset / 65536 + 1, toc->blocks.size());  // the stream's last chunk
    for (int k = 0; k < 4096; ++k) {
        stored.resize((stored.size() + 15) & ~std::size_t{15});
        iostore::CompressionBlock block = zeros;
        block.offset = stored.size();
        toc->blocks.push_back(block);
        stored.insert(stored.end(), zeros_stored.begin(), zeros_stored.end());
    }
    stored.resize((stored.size() + 15) & ~std::size_t{15});
    package.length = kMaxPackageBytes + 1;
    save(utoc, iostore::serialize_toc_file(*toc));
    save(ucas, stored);
    auto crafted = iostore::open_container(utoc);
    ASSERT_TRUE(crafted.has_value()) << iostore::format_container_error(crafted.error());

    const EditedChunk edits[] = {src.edit("globals/globals", "matg", noise(100, 4), 70000)};
    const std::uint64_t decoded = iostore::reader_work().blocks_decoded;
    EXPECT_EQ(pack_edited_chunks(*crafted, {}, edits).error(),
              "globals/globals: package of " + std::to_string(kMaxPackageBytes + 1) + " bytes is more than the " +
                  std::to_string(kMaxPackageBytes) + " bytes the editor reads");
    EXPECT_EQ(iostore::reader_work().blocks_decoded, decoded);

    package.length = 256;
    save(utoc, iostore::serialize_toc_file(*toc));
    auto plain = iostore::open_container(utoc);
    ASSERT_TRUE(plain.has_value());
    auto packed = pack_edited_chunks(*plain, {}, edits);
    ASSERT_TRUE(packed.has_value()) << packed.error();
    EXPECT_EQ(packed->payloads.at(1).second, testkit::package_with_bulk_size(100));
}

TEST(PackEditedChunks, TwoResizedChunksOfOnePackageOverflow) {
    // Two chunks of one package (bulk and optional bulk) both bring a patched copy of the
    // package: the copies have identical ids and land in the overflow list.
    Source src;
    testkit::TempDir dir;
    testkit::ContainerSpec spec{.name = "two"};
    const std::uint64_t id = testkit::package_id("Meteorite/Content/Tags/x/y-weap");
    Bytes package(64, 0xEE);
    package[8] = 100;  // both payloads were 100 bytes: one copy of the size
    package[9] = package[10] = package[11] = 0;
    spec.files = {{"Meteorite/Content/Tags/x/y-weap.ubulk", noise(100, 1), ChunkId{id, 0, 0, 2}, {}, {}},
                  {"Meteorite/Content/Tags/x/y-weap.uptnl", noise(100, 2), ChunkId{id, 0, 0, 3}, {}, {}},
                  {"Meteorite/Content/Tags/x/y-weap.uasset", package, ChunkId{id, 0, 0, 1}, {}, {}}};
    auto c = iostore::open_container(testkit::write_container_files(dir.path(), spec));
    ASSERT_TRUE(c.has_value());
    const EditedChunk edits[] = {{"bulk", noise(120, 3), entry_for(*c, spec.files[0].path), 100},
                                 {"optional", noise(130, 4), entry_for(*c, spec.files[1].path), 100}};
    auto packed = pack_edited_chunks(*c, {}, edits);
    ASSERT_TRUE(packed.has_value()) << packed.error();
    ASSERT_EQ(packed->payloads.size(), 4u);
    save(dir.path() / "mod.utoc", packed->toc);
    save(dir.path() / "mod.ucas", packed->ucas);
    const auto err = verify_packed_container(dir.path() / "mod.utoc", {}, packed->payloads).error();
    const auto count = std::stoul(err);
    EXPECT_GE(count, 2u);
    EXPECT_EQ(err, std::to_string(count) +
                       " chunk(s) landed in the overflow list; no shipped container uses it and the game does not "
                       "read it");
}

TEST(PackEditedChunks, OlderTemplateRefused) {
    testkit::ContainerSpec v3{.name = "old", .version = 3};
    Source src(v3);
    const EditedChunk edits[] = {src.edit("vehicles/warthog", "vehi", src.warthog, 3000)};
    const auto err = pack_edited_chunks(src.container, {}, edits).error();
    EXPECT_NE(err.find("TOC version 3"), std::string::npos) << err;
    EXPECT_EQ(err.rfind(src.container.path.string() + ": ", 0), 0u) << err;
}

TEST(PackEditedChunks, PartitionedSourceGivesAReadableContainer) {
    // The source's partitions are 16 KiB; the packed .ucas is larger and has one partition,
    // so the written partition size must cover it for the chunks to read back.
    testkit::ContainerSpec spec{.name = "split", .block_size = 4096, .partition_size = 16384};
    Source src(spec);
    EXPECT_GT(src.container.partition_count, 1u);
    const EditedChunk edits[] = {src.edit("globals/globals", "matg", noise(90000, 5), 70000)};
    auto packed = pack_edited_chunks(src.container, {}, edits);
    ASSERT_TRUE(packed.has_value()) << packed.error();
    EXPECT_GT(packed->ucas.size(), 16384u);
    auto ok = src.write_and_verify(*packed);
    EXPECT_TRUE(ok.has_value()) << ok.error();
}

TEST(PackEditedChunks, ZlibSourcePackageIsDecompressedAndPatched) {
    testkit::ContainerSpec spec{.name = "zipped", .compression = testkit::BlockCompression::Zlib};
    Source src(spec);
    EXPECT_EQ(src.container.methods.size(), 2u);
    const EditedChunk edits[] = {src.edit("vehicles/warthog", "vehi", noise(2000, 6), 3000)};
    auto packed = pack_edited_chunks(src.container, {}, edits);
    ASSERT_TRUE(packed.has_value()) << packed.error();
    EXPECT_EQ(packed->payloads.at(1).second, testkit::package_with_bulk_size(2000));
    EXPECT_TRUE(src.write_and_verify(*packed).has_value());
}

TEST(VerifyPackedContainer, CatchesDamage) {
    Source src;
    const EditedChunk edits[] = {src.edit("vehicles/warthog", "vehi", noise(4500, 9), 3000)};
    auto packed = pack_edited_chunks(src.container, {}, edits);
    ASSERT_TRUE(packed.has_value());
    const std::string hex = [&] {
        char buf[19];
        std::snprintf(buf, sizeof buf, "0x%016llx", static_cast<unsigned long long>(packed->payloads[0].first.id));
        return std::string(buf);
    }();
    const fs::path utoc = src.dir.path() / "mod.utoc";

    {  // One byte of a payload flipped in the .ucas.
        PackedContainer bad = *packed;
        bad.ucas[5] ^= 1;
        save(utoc, bad.toc);
        save(src.dir.path() / "mod.ucas", bad.ucas);
        EXPECT_EQ(verify_packed_container(utoc, {}, packed->payloads).error(),
                  "chunk " + hex + " read back 4500 bytes that do not match the 4500 packed");
    }
    {  // A block that stores fewer bytes than the entry's length: the read comes back
        // short, and is refused even against equally short expected bytes.
        auto toc = iostore::parse_toc_file(packed->toc);
        ASSERT_TRUE(toc.has_value());
        toc->blocks[0].compressed_size = 1000;
        save(utoc, iostore::serialize_toc_file(*toc));
        save(src.dir.path() / "mod.ucas", packed->ucas);
        auto short_payloads = packed->payloads;
        short_payloads[0].second.resize(1000);
        EXPECT_EQ(verify_packed_container(utoc, {}, short_payloads).error(),
                  "chunk " + hex + " read back 1000 bytes that do not match the 1000 packed");
    }
    {  // An id the table does not hold.
        save(utoc, packed->toc);
        auto extra = packed->payloads;
        extra.push_back({ChunkId{0xABC, 0, 0, 2}, Bytes(3, 0)});
        EXPECT_EQ(verify_packed_container(utoc, {}, extra).error(),
                  "chunk 0x0000000000000abc does not resolve through the perfect hash");
    }
    {  // The .ucas is missing.
        fs::remove(src.dir.path() / "mod.ucas");
        const auto err = verify_packed_container(utoc, {}, packed->payloads).error();
        EXPECT_EQ(err.rfind(utoc.string() + ": io error: ", 0), 0u) << err;
    }
    {  // Not a table of contents.
        save(utoc, Bytes(200, 0));
        EXPECT_EQ(verify_packed_container(utoc, {}, packed->payloads).error(),
                  utoc.string() + ": not an IoStore TOC (bad magic)");
    }
}

}  // namespace
}  // namespace brundax::pack

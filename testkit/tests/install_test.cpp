/*
 * Builds small synthetic installs with the testkit writer and reads them back through the iostore
 * readers, so writer and reader are checked against each other. A shared sample install supplies
 * three containers and one pak; the main test writes it to a temporary directory, opens it and
 * compares the bytes of the chunks with the spec they came from. Further tests build the same spec
 * twice, vary the table version, leave out the directory index and give one chunk several paths.
 * The last two check tag and package construction in memory, with no files written.
 */
#include "testkit/install.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <chrono>

#include "ue_iostore/container.hpp"
#include "ue_iostore/pak.hpp"
#include "ue_iostore/toc_file.hpp"

namespace brundax::testkit {
namespace {

// Goes from path to entry in two steps: `files` maps the path to an index, and `entries` holds the
// chunk at that index. The returned reference points into `c`, so the container must outlive it.
// An unknown path throws, which fails the calling test without an assertion here.
const iostore::ContainerEntry& entry_for(const iostore::Container& c, const std::string& path) {
    const auto it = c.files.find(path);
    if (it == c.files.end()) throw std::runtime_error("no file " + path);
    return c.entries.at(it->second);
}

// Turns a read error into an exception carrying the formatted message, so callers can use the
// bytes directly inside an `EXPECT_EQ`.
Bytes read_chunk(const iostore::Container& c, const std::string& path) {
    auto bytes = iostore::read_container_chunk(c, entry_for(c, path), std::nullopt, {});
    if (!bytes) throw std::runtime_error(iostore::format_container_error(bytes.error()));
    return *bytes;
}

// A small installation as the catalogue sees a real one: tags with their packages,
// a texture with bulk data, an audio package, and a pak of Wwise media.
InstallSpec sample_install() {
    InstallSpec spec;
    ContainerSpec main{.name = "pakchunk0-Windows"};
    // The warthog package is built for the 3000 bytes its tag file holds, so change both numbers
    // together. The last file has no path to derive an id from and therefore carries an explicit
    // one.
    main.files = {
        tag_file("objects/vehicles/warthog", "vehi", noise(3000, 1)),
        tag_package("objects/vehicles/warthog", "vehi", package_with_bulk_size(3000)),
        tag_file("globals/globals", "matg", noise(200000, 2)),
        texture_package("Textures/T_Rock", noise(500, 3)),
        texture_bulk("Textures/T_Rock", noise(70000, 4)),
        audio_package("Weapons/SFX_Shot", noise(90, 5)),
        ContainerFile{.path = "", .bytes = noise(64, 6), .id = iostore::ChunkId{42, 0, 0, kChunkTypeContainerHeader}},
    };
    ContainerSpec zipped{.name = "pakchunk1-Windows", .compression = BlockCompression::Zlib, .block_size = 16384};
    // Nine characters repeated over 100000 bytes compress well and span seven 16384-byte blocks,
    // the last one partial. The noise file beside it puts much less compressible data through the
    // same settings.
    Bytes text(100000);
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<std::uint8_t>("scenario "[i % 9]);
    zipped.files = {tag_file("levels/a10/a10", "scnr", text), tag_file("levels/a10/noise", "bitm", noise(40000, 7))};
    // The two files total 59000 bytes against a partition size of 16384, so the data has to spill
    // into further partition files. The partition checks in the round-trip test depend on these
    // sizes.
    ContainerSpec split{.name = "pakchunk2-Windows", .block_size = 4096, .partition_size = 16384};
    split.files = {tag_file("big/one", "weap", noise(50000, 8)), tag_file("big/two", "weap", noise(9000, 9))};
    spec.containers = {main, zipped, split};
    spec.paks.push_back(
        PakSpec{.name = "pakchunk0-Windows",
                .entries = {wwise_media("English(US)", "123.wem", noise(5000, 10)),
                            wwise_media("", "456.wem", text, /*zlib=*/true), wwise_bank("Init.bnk", noise(300, 11))}});
    return spec;
}

TEST(SyntheticInstall, OpensWithTheReaderAndEveryChunkReadsBack) {
    TempDir tmp;
    const InstallSpec spec = sample_install();
    const WrittenInstall install = write_install(tmp.path(), spec);
    EXPECT_EQ(install.paks_dir, tmp.path() / "Meteorite/Content/Paks");

    auto containers = iostore::open_container_dir(install.paks_dir);
    ASSERT_TRUE(containers.has_value());
    ASSERT_EQ(containers->size(), 3u);
    // Pairs containers with specs by position, so the reader has to return them in the order the
    // spec lists them. The size assertion above keeps the indexing in range.
    for (std::size_t c = 0; c < 3; ++c) {
        const iostore::Container& container = (*containers)[c];
        const ContainerSpec& cs = spec.containers[c];
        SCOPED_TRACE(cs.name);
        EXPECT_EQ(container.mount_point, "../../../");
        for (const ContainerFile& f : cs.files) {
            // A chunk without a path can't be looked up in `files`; the table check below covers
            // it by id instead.
            if (f.path.empty()) continue;
            EXPECT_EQ(read_chunk(container, f.path), f.bytes) << f.path;
            const iostore::ChunkId id = default_chunk_id(f.path);
            const auto& e = entry_for(container, f.path);
            EXPECT_EQ(e.chunk_id, id.id);
            EXPECT_EQ(e.chunk_type, id.chunk_type);
        }
        // Every chunk, with or without a path, resolves through the perfect hash.
        auto toc = iostore::parse_toc_file(read_file(install.utocs[c]));
        ASSERT_TRUE(toc.has_value());
        const auto seeds = iostore::toc_seeds(*toc);
        // Looking up the id stored at position i must give i again. A wrong seed or a misplaced id
        // would lead to another index.
        for (std::size_t i = 0; i < toc->chunk_ids.size(); ++i)
            EXPECT_EQ(iostore::resolve_chunk_index(toc->chunk_ids, seeds, toc->version, toc->chunk_ids[i]), i);
    }
    EXPECT_EQ((*containers)[1].methods, (std::vector<std::string>{"None", "Zlib"}));
    // The count comes from the table, while the next check looks for the second partition's file
    // on disk.
    EXPECT_GT((*containers)[2].partition_count, 1u);
    EXPECT_TRUE(std::filesystem::exists(install.paks_dir / "pakchunk2-Windows_s1.ucas"));

    // Tags and their packages share the 64-bit id; the package is chunk type 1, the tag 2.
    const auto& tag = entry_for((*containers)[0], "Meteorite/Content/Tags/objects/vehicles/warthog-vehi.ubulk");
    const auto& pkg = entry_for((*containers)[0], "Meteorite/Content/Tags/objects/vehicles/warthog-vehi.uasset");
    EXPECT_EQ(tag.chunk_id, pkg.chunk_id);
    EXPECT_EQ(tag.chunk_type, kChunkTypeBulk);
    EXPECT_EQ(pkg.chunk_type, kChunkTypePackage);
    // The catalogue's view: the mount point in front of the directory-index path.
    EXPECT_EQ(
        iostore::join_container_path((*containers)[0], "Meteorite/Content/Tags/objects/vehicles/warthog-vehi.ubulk"),
        "../../../Meteorite/Content/Tags/objects/vehicles/warthog-vehi.ubulk");

    auto paks = iostore::open_pak_dir(install.paks_dir);
    ASSERT_TRUE(paks.has_value());
    ASSERT_EQ(paks->size(), 1u);
    const iostore::PakFile& pak = paks->front();
    EXPECT_EQ(pak.mount_point, "../../../");
    ASSERT_EQ(pak.entries.size(), 3u);
    // Pak entries are keyed by the path without the mount point, which `join_pak_path` then puts
    // in front.
    for (const PakEntrySpec& e : spec.paks[0].entries) {
        SCOPED_TRACE(e.path);
        const auto it = pak.entries.find(e.path);
        ASSERT_NE(it, pak.entries.end());
        auto bytes = iostore::read_pak_entry(pak, it->second, std::nullopt, {});
        ASSERT_TRUE(bytes.has_value()) << iostore::format_container_error(bytes.error());
        EXPECT_EQ(*bytes, e.bytes);
        EXPECT_EQ(iostore::join_pak_path(pak, e.path), "../../../" + e.path);
    }
    // Matching bytes alone would not show that the zlib request took effect, so the stored method
    // is checked as well.
    EXPECT_EQ(pak.entries.at("Meteorite/Content/WwiseAudio/Media/456.wem").method, 1);
}

TEST(SyntheticInstall, IsDeterministic) {
    const InstallSpec spec = sample_install();
    for (const ContainerSpec& c : spec.containers) {
        // Both builds happen in memory from one spec, so any difference comes from the builder and
        // not from the input or the file system.
        const BuiltContainer a = build_install_container(c), b = build_install_container(c);
        EXPECT_EQ(a.utoc, b.utoc);
        EXPECT_EQ(a.partitions, b.partitions);
    }
    EXPECT_EQ(build_install_pak(spec.paks[0]), build_install_pak(spec.paks[0]));
    // Paths that differ only in letter case must give the same package id.
    EXPECT_EQ(package_id("Meteorite/Content/Tags/A"), package_id("meteorite/content/tags/a"));
}

TEST(SyntheticInstall, OlderVersionsAndUnindexedContainers) {
    TempDir tmp;
    // The version goes into the file name, so the four containers sit side by side in one
    // directory. It is cast to int for the trace because a `uint8_t` would print as a character.
    for (std::uint8_t version : {3, 4, 5, 7}) {
        SCOPED_TRACE(int(version));
        ContainerSpec c{.name = "v" + std::to_string(version), .version = version};
        c.files = {tag_file("a/b", "weap", noise(100, 1)), tag_file("a/c", "weap", noise(70000, 2))};
        const auto utoc = write_container_files(tmp.path(), c);
        auto container = iostore::open_container(utoc);
        ASSERT_TRUE(container.has_value()) << iostore::format_container_error(container.error());
        for (const ContainerFile& f : c.files) EXPECT_EQ(read_chunk(*container, f.path), f.bytes);
        auto toc = iostore::parse_toc_file(read_file(utoc));
        ASSERT_TRUE(toc.has_value());
        // Two files make two chunks, each with one meta record whose size depends on the version.
        // Empty `trailing` then shows that the parser accounted for the whole table.
        EXPECT_EQ(toc->chunk_metas.size(), 2 * iostore::chunk_meta_size(version));
        EXPECT_TRUE(toc->trailing.empty());
    }
    // Without a directory index the chunk is still listed in `entries`, but no path leads to it.
    ContainerSpec bare{.name = "bare", .indexed = false};
    bare.files = {tag_file("a/b", "weap", noise(10, 1))};
    auto container = iostore::open_container(write_container_files(tmp.path(), bare));
    ASSERT_TRUE(container.has_value());
    EXPECT_TRUE(container->files.empty());
    EXPECT_EQ(container->entries.size(), 1u);
}

// The writer puts a crafted container's further paths to one chunk into its
// directory index; the reader keeps one and leaves the others out.
TEST(SyntheticInstall, AliasesNameTheSameChunk) {
    TempDir tmp;
    ContainerSpec c{.name = "aliased"};
    ContainerFile f = audio_package("Events/Play_A", noise(100, 1));
    f.aliases = {"Meteorite/Content/Audio/Events/Play_B.uasset", "Other/c.bin"};
    c.files = {f, tag_file("a/b", "weap", noise(10, 2))};
    const auto utoc = write_container_files(tmp.path(), c);
    // The reader drops the extra paths, so only the raw table bytes can show that the writer
    // stored all three names.
    std::ifstream in(utoc, std::ios::binary);
    const std::string table((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const char* name : {"Play_A.uasset", "Play_B.uasset", "c.bin"}) EXPECT_NE(table.find(name), std::string::npos) << name;
    auto container = iostore::open_container(utoc);
    ASSERT_TRUE(container.has_value());
    EXPECT_EQ(container->entries.size(), 2u);
    // One of the three paths to the shared chunk, plus the path of the second file.
    EXPECT_EQ(container->files.size(), 2u);
    // The path the walk of the index meets first is the one kept.
    int kept = 0;
    // Tries all three paths because the test does not fix which one survives, only that exactly
    // one does and that it reads the right bytes.
    for (const std::string& path : {f.path, f.aliases[0], f.aliases[1]}) {
        if (!container->files.contains(path)) continue;
        ++kept;
        EXPECT_EQ(read_chunk(*container, path), f.bytes) << path;
    }
    EXPECT_EQ(kept, 1);
}

TEST(TagFiles, TagAndPackageShareTheirId) {
    const auto files = tag_files("a/b", "weap", noise(1234, 1));
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].path, "Meteorite/Content/Tags/a/b-weap.ubulk");
    EXPECT_EQ(files[1].path, "Meteorite/Content/Tags/a/b-weap.uasset");
    EXPECT_EQ(default_chunk_id(files[0].path).id, default_chunk_id(files[1].path).id);
    // The package is the one built for the tag's 1234 bytes, which ties its contents to the size
    // of the bulk file.
    EXPECT_EQ(files[1].bytes, package_with_bulk_size(1234));
}

TEST(PackageWithBulkSize, HoldsTheSizeExactlyOnce) {
    // Zero and 0xC1C1C1C1 consist of one repeated byte, so a single equal byte next to the size
    // field would already produce a second, overlapping match.
    for (std::uint32_t size : {0u, 1u, 0xC1C1C1C1u, 0x01C1C2C3u, 3000u}) {
        const Bytes b = package_with_bulk_size(size, 64);
        const std::uint8_t le[4] = {std::uint8_t(size), std::uint8_t(size >> 8), std::uint8_t(size >> 16),
                                    std::uint8_t(size >> 24)};
        int matches = 0;
        // Slides one byte at a time, so unaligned matches count too. For 3000 it looks for B8 0B
        // 00 00.
        for (std::size_t i = 0; i + 4 <= b.size(); ++i) matches += std::equal(le, le + 4, b.begin() + i);
        EXPECT_EQ(matches, 1) << size;
    }
}

}  // namespace
}  // namespace brundax::testkit

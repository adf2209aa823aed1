// The catalogue: classification and orders of the build, lookups by name,
// searches, the directory listing and name batches, on installations held in
// memory (no chunk is read by any of these).

#include "brundax/app/catalog.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "brundax/app/install.hpp"

namespace brundax::app {
namespace {

using iostore::Container;
using iostore::ContainerEntry;
using iostore::PakEntry;
using iostore::PakFile;

// A container of the given files (path relative to the mount point), entry i for file i.
Container container(std::string utoc, std::vector<std::string> files, std::string mount = "../../../") {
    Container c;
    c.path = std::move(utoc);
    c.mount_point = std::move(mount);
    for (std::uint32_t i = 0; i < files.size(); ++i) {
        c.entries.push_back(ContainerEntry{100 + i, 1000ull * i, 10ull + i, i, 0, 2});
        c.files.insert_or_assign(files[i], i);
    }
    return c;
}

PakFile pak(std::vector<std::pair<std::string, std::uint64_t>> entries, std::string mount = "../../../") {
    PakFile p;
    p.mount_point = std::move(mount);
    for (auto& [path, size] : entries) {
        PakEntry e;
        e.size = e.uncompressed_size = size;
        p.entries.emplace(path, e);
    }
    return p;
}

std::vector<std::string> tag_keys(const Install& in) {
    std::vector<std::string> out;
    for (const CatalogTag& t : in.tags) out.push_back(t.group + ":" + t.path);
    return out;
}

std::vector<std::string> names(const std::vector<DirNode>& rows) {
    std::vector<std::string> out;
    for (const DirNode& r : rows) out.push_back(r.name);
    return out;
}

TEST(CatalogBuild, TagRowsGroupsPathsAndPackages) {
    Install in;
    in.containers.push_back(container("/p/a.utoc", {
                                                       "Meteorite/Content/Tags/a/b/c-d-grp.ubulk",
                                                       "Meteorite/Content/Tags/nogroup.ubulk",
                                                       "Meteorite/Content/Tags/ends-.ubulk",
                                                       "Meteorite/Content/Tags/x/dup-weap.ubulk",
                                                       "Meteorite/Content/Tags/a/Audio/Tags/snd-weap.uasset",
                                                       "Meteorite/Content/Tags/x/readme.txt",
                                                   }));
    in.containers.push_back(container("/p/b.utoc", {"Tags/a/b/c-d-grp.ubulk", "Tags/x/dup-weap.ubulk"}, "/Game/"));
    in.containers.push_back(container(
        "/p/c.utoc", {"Meteorite/Content/Tags/x/dup-weap.ubulk", "Meteorite/Content/Tags/a/b/c-d-grp.uasset"}));
    build_catalog(in);

    // By group, then path; the same tag from several containers stays, in container order.
    ASSERT_EQ(tag_keys(in),
              (std::vector<std::string>{"grp:a/b/c-d", "grp:a/b/c-d", "weap:x/dup", "weap:x/dup", "weap:x/dup"}));
    EXPECT_EQ(in.tags[0].file, "../../../Meteorite/Content/Tags/a/b/c-d-grp.ubulk");
    EXPECT_EQ(in.tags[1].file, "/Game/Tags/a/b/c-d-grp.ubulk");
    EXPECT_EQ(in.tags[0].data.container, 0u);
    EXPECT_EQ(in.tags[1].data.container, 1u);
    EXPECT_EQ(in.tags[2].data.container, 0u);
    EXPECT_EQ(in.tags[4].data.container, 2u);
    // The package pairs by full path less extension, from any container.
    ASSERT_TRUE(in.tags[0].package.has_value());
    EXPECT_EQ(in.tags[0].package->container, 2u);
    EXPECT_FALSE(in.tags[1].package.has_value());  // a different full path
    // An Audio package under Tags is an audio package only.
    ASSERT_EQ(in.audio_packages.size(), 1u);
    EXPECT_EQ(in.audio_packages[0].path, "../../../Meteorite/Content/Tags/a/Audio/Tags/snd-weap.uasset");
    // File rows: one per tag row, with equal paths side by side.
    ASSERT_EQ(in.files.size(), 5u);
    EXPECT_EQ(in.files[0].path, "tags/a/b/c-d.grp");
    EXPECT_EQ(in.files[1].path, "tags/a/b/c-d.grp");
    EXPECT_EQ(in.files[0].index, 0u);
    EXPECT_EQ(in.files[1].index, 1u);
    EXPECT_EQ(in.files[0].size, 10u);
}

TEST(CatalogBuild, EntryIndexPastTheTableLeavesTheFileOut) {
    Install in;
    Container c = container("/p/a.utoc", {"Meteorite/Content/Tags/ok-weap.ubulk"});
    c.files.insert_or_assign("Meteorite/Content/Tags/broken-weap.ubulk", 7);
    c.files.insert_or_assign("Meteorite/Content/Textures/T_Broken.uasset", 0xFFFFFFFFu);
    in.containers.push_back(std::move(c));
    build_catalog(in);
    EXPECT_EQ(tag_keys(in), (std::vector<std::string>{"weap:ok"}));
    EXPECT_TRUE(in.textures.empty());
    EXPECT_EQ(in.files.size(), 1u);
}

TEST(CatalogBuild, Textures) {
    Install in;
    in.containers.push_back(container("/p/a.utoc", {
                                                       "Meteorite/Content/Characters/T_Skin.uasset",
                                                       "Meteorite/Content/Lonely/T_Alone.ubulk",
                                                       "Meteorite/Content/Engine/Textures/T_Engine.uasset",
                                                       "Meteorite/Content/UI/Textures/icon.uasset",
                                                       "Meteorite/Content/UI/Textures/icon.png",
                                                       "Meteorite/Content/Props/crate.uasset",
                                                   }));
    in.containers.push_back(container("/p/b.utoc", {"Meteorite/Content/Characters/T_Skin.ubulk"}));
    build_catalog(in);
    ASSERT_EQ(in.textures.size(), 2u);
    EXPECT_EQ(in.textures[0].path, "Characters/T_Skin");
    ASSERT_TRUE(in.textures[0].bulk.has_value());
    EXPECT_EQ(in.textures[0].bulk->container, 1u);
    EXPECT_EQ(in.textures[1].path, "UI/Textures/icon");
    EXPECT_FALSE(in.textures[1].bulk.has_value());
    ASSERT_EQ(in.files.size(), 2u);
    EXPECT_EQ(in.files[0].path, "textures/Characters/T_Skin");
    EXPECT_EQ(in.files[0].size, 10u);
    EXPECT_EQ(in.files[1].size, 0u);  // no bulk data
}

TEST(CatalogBuild, SoundsLanguagesAndOrder) {
    Install in;
    in.pak_files.push_back(pak({{"Meteorite/Content/WwiseAudio/Init.bnk", 5},
                                {"Meteorite/Content/WwiseAudio/Media/Lang/123.wem", 6},
                                {"Meteorite/Content/WwiseAudio/Media/123/456.wem", 7},
                                {"Meteorite/Content/WwiseAudio/Media/zz.wem", 8},
                                {"Meteorite/Content/WwiseAudio/Media/UP.WEM", 9},
                                {"Meteorite/Content/Other/1.wem", 10}}));
    in.pak_files.push_back(pak({{"WwiseAudio/A.bnk", 11}}, "/x/"));
    build_catalog(in);
    std::vector<std::string> rows;
    for (const CatalogSound& s : in.sounds)
        rows.push_back(s.path + "|" + s.name + "|" + s.language.value_or("-") + "|" + std::to_string(s.pak));
    EXPECT_EQ(rows, (std::vector<std::string>{"Media/123/456.wem|123/456.wem|-|0", "Media/Lang/123.wem|123.wem|Lang|0",
                                              "Media/zz.wem|zz.wem|-|0", "A.bnk|A.bnk|-|1", "Init.bnk|Init.bnk|-|0"}));
    std::vector<std::string> files;
    for (const CatalogFile& f : in.files) files.push_back(f.path + "=" + std::to_string(f.size));
    EXPECT_EQ(files, (std::vector<std::string>{"sounds/Lang/123.wem=6", "sounds/shared/123/456.wem=7",
                                               "sounds/shared/A.bnk=11", "sounds/shared/Init.bnk=5",
                                               "sounds/shared/zz.wem=8"}));
}

// Many containers holding the same tag file and package: every copy is a tag
// row of its own, each paired with the package of the last container, and
// each lookup of a package compares one key however many copies there are.
TEST(CatalogBuild, CopiesOfOneKeyCostOneComparisonEach) {
    constexpr std::size_t kCopies = 3000;
    Install in;
    for (std::size_t i = 0; i < kCopies; ++i)
        in.containers.push_back(container("/p/c" + std::to_string(i) + ".utoc",
                                          {"Meteorite/Content/Tags/a/x-weap.ubulk", "Meteorite/Content/Tags/a/x-weap.uasset",
                                           "Meteorite/Content/Textures/T_X.uasset", "Meteorite/Content/Textures/T_X.ubulk"}));
    const CatalogWork before = catalog_work();
    build_catalog(in);
    const std::uint64_t compares = catalog_work().key_compares - before.key_compares;
    ASSERT_EQ(in.tags.size(), kCopies);
    for (std::size_t i = 0; i < kCopies; ++i) {
        EXPECT_EQ(in.tags[i].data.container, i);
        ASSERT_TRUE(in.tags[i].package.has_value());
        EXPECT_EQ(in.tags[i].package->container, kCopies - 1);
    }
    ASSERT_EQ(in.textures.size(), 1u);
    EXPECT_EQ(in.textures[0].package.container, kCopies - 1);
    EXPECT_EQ(in.textures[0].bulk->container, kCopies - 1);
    EXPECT_EQ(in.files.size(), kCopies + 1);
    // Each copy is compared once as the tables are made and once as it is looked up.
    EXPECT_LE(compares, 4 * kCopies);
}

// Tag keys that a fixed multiply-xorshift hash of 8-byte words, as an unkeyed
// table might use, sends to one value: the last-but-one word of each is
// solved for so that the hash's state after it is the same for all.
std::vector<std::string> keys_of_one_fixed_hash(std::size_t n) {
    constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
    std::uint64_t inverse = kMul;  // of kMul modulo 2^64, by Newton's iteration
    for (int i = 0; i < 6; ++i) inverse *= 2 - kMul * inverse;
    auto step = [](std::uint64_t h, std::uint64_t w) {
        h = (h ^ w) * kMul;
        return h ^ (h >> 29);
    };
    auto word = [](std::string_view s, std::size_t at) {
        std::uint64_t w = 0;
        std::memcpy(&w, s.data() + at, std::min<std::size_t>(8, s.size() - at));
        return w;
    };
    constexpr std::uint64_t kState = 0x0123456789ABCDEFull;
    const std::uint64_t before_state = (kState ^ (kState >> 29) ^ (kState >> 58)) * inverse;
    std::string prefix = "../../../Meteorite/Content/Tags/c";
    while (prefix.size() % 8 != 7) prefix += 'c';
    prefix += '/';
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < n; ++i) {
        char count[9];
        std::snprintf(count, sizeof count, "%08zu", i);
        std::string key = prefix + count + std::string(8, '\0') + "-weap";
        std::uint64_t h = key.size() * kMul;
        const std::size_t solved = prefix.size() + 8;
        for (std::size_t at = 0; at < solved; at += 8) h = step(h, word(key, at));
        const std::uint64_t w = before_state ^ h;
        std::memcpy(key.data() + solved, &w, 8);
        keys.push_back(std::move(key));
    }
    return keys;
}

TEST(CatalogBuild, KeysOfOneFixedHashCostOneComparisonEach) {
    constexpr std::size_t kKeys = 2000;
    const std::vector<std::string> keys = keys_of_one_fixed_hash(kKeys);
    std::vector<std::string> files;
    for (const std::string& key : keys) {
        const std::string path = key.substr(std::string_view("../../../").size());
        files.push_back(path + ".ubulk");
        files.push_back(path + ".uasset");
    }
    Install in;
    in.containers.push_back(container("/p/a.utoc", files));
    const CatalogWork before = catalog_work();
    build_catalog(in);
    const std::uint64_t compares = catalog_work().key_compares - before.key_compares;
    ASSERT_EQ(in.tags.size(), kKeys);
    for (const CatalogTag& t : in.tags) {
        ASSERT_TRUE(t.package.has_value());
        EXPECT_EQ(t.package->entry.toc_index, t.data.entry.toc_index + 1);  // its own package
    }
    EXPECT_LE(compares, 2 * kKeys);
}

// A tag whose full path is too long to be held as a view, made of content
// prefixes so that its path (which after one "/Game/Tags/" begins with them
// again) matches the start of the full path at each of them for a long way:
// the path and group are cut where the rules say, in one pass, with no search
// of the full path for them (which would take minutes here).
TEST(CatalogBuild, LongPathsAreCutInOnePass) {
    const std::string prefix = "../../../Meteorite/Content/Tags/";
    std::string repeated;
    for (int i = 0; i < 600'000; ++i) repeated += prefix;
    Install in;
    in.containers.push_back(container(
        "/p/a.utoc", {"Meteorite/Content/Tags/" + repeated + "/Game/Tags/" + repeated + "z-weap.ubulk"}));
    build_catalog(in);
    ASSERT_EQ(in.tags.size(), 1u);
    EXPECT_EQ(in.tags[0].group, "weap");
    EXPECT_TRUE(in.tags[0].path == repeated + "z");
    EXPECT_TRUE(in.tags[0].file == prefix + repeated + "/Game/Tags/" + repeated + "z-weap.ubulk");
    EXPECT_EQ(in.tag_search.next_match(0, "z"), 0u);
}

// A patch container whose chunk ids all fall into one bucket of a table that
// hashes a key by its id: following the patch compares each key a few times,
// not once for every key of the bucket.
TEST(PatchOverlay, ChunkIdsOfOneBucketCostFewComparisonsEach) {
    constexpr std::size_t kChunks = 20000;
    // A standard table's bucket count after that many keys: its multiples share a bucket.
    std::unordered_map<std::uint64_t, int> probe;
    for (std::uint64_t i = 0; i < kChunks; ++i) probe.emplace(i, 0);
    const std::uint64_t buckets = probe.bucket_count();
    Install in;
    in.containers.push_back(container("/p/a.utoc", {"Meteorite/Content/Tags/x-weap.ubulk"}));
    Container patch;
    patch.path = "/p/mod_P.utoc";
    for (std::uint32_t i = 0; i < kChunks; ++i)
        patch.entries.push_back(ContainerEntry{i * buckets, 64ull * i, 64, i, 0, 0});
    const ContainerEntry tag_file = in.containers[0].entries[0];
    patch.entries.push_back(ContainerEntry{tag_file.chunk_id, 7, 5, std::uint32_t(kChunks), tag_file.chunk_index,
                                           tag_file.chunk_type});
    in.containers.push_back(std::move(patch));
    build_catalog(in);
    const CatalogWork before = catalog_work();
    overlay_patch_chunks(in);
    const std::uint64_t compares = catalog_work().key_compares - before.key_compares;
    ASSERT_EQ(in.tags.size(), 1u);
    EXPECT_EQ(in.tags[0].data.container, 1u);
    EXPECT_EQ(in.tags[0].data.entry.offset, 7u);
    EXPECT_EQ(in.files[0].size, 5u);
    EXPECT_LE(compares, 4 * kChunks);
}

// A catalogue of tags by (group, path), each in its own file row.
Install tags_only(const std::vector<std::pair<std::string, std::string>>& tags) {
    std::vector<std::string> files;
    for (const auto& [group, path] : tags) files.push_back("Meteorite/Content/Tags/" + path + "-" + group + ".ubulk");
    Install in;
    in.containers.push_back(container("/p/a.utoc", files));
    build_catalog(in);
    return in;
}

TEST(CatalogLookup, FindTagAndPackages) {
    Install in;
    in.containers.push_back(container(
        "/p/a.utoc",
        {"Meteorite/Content/Tags/objects/Rifle-weap.ubulk", "Meteorite/Content/Tags/objects/pistol-weap.ubulk",
         "Meteorite/Content/Tags/a-b/c-d.ubulk", "Meteorite/Content/Tags/hog-vehi.ubulk"}));
    in.containers.push_back(container(
        "/p/b.utoc", {"Meteorite/Content/Tags/hog-vehi.ubulk", "Meteorite/Content/Characters/T_Skin.uasset"}));
    build_catalog(in);
    ASSERT_EQ(tag_keys(in), (std::vector<std::string>{"d:a-b/c", "vehi:hog", "vehi:hog", "weap:objects/Rifle",
                                                      "weap:objects/pistol"}));
    EXPECT_EQ(find_tag(in, "weap", "objects/pistol"), 4u);
    EXPECT_EQ(find_tag(in, "vehi", "hog"), 2u);  // the last of equal rows
    EXPECT_EQ(find_tag(in, "weap", "objects/rifle"), std::nullopt);
    EXPECT_EQ(find_tag(Install{}, "weap", "x"), std::nullopt);

    EXPECT_EQ(find_tag_by_package(in, "/Game/Tags/objects/rifle-weap"), 3u);
    EXPECT_EQ(find_tag_by_package(in, "/Game/Tags/objects/rifle-WEAP"), std::nullopt);
    EXPECT_EQ(find_tag_by_package(in, "/Game/Tags/"), std::nullopt);
    EXPECT_EQ(find_tag_by_package(in, "/Game/Tags/nodash"), std::nullopt);
    EXPECT_EQ(find_tag_by_package(in, "/Game/Tags/a-b/c-d"), 0u);
    EXPECT_EQ(find_texture_by_package(in, "/Game/characters/t_skin"), 0u);
    EXPECT_EQ(find_texture_by_package(in, "/Other/Characters/T_Skin"), std::nullopt);
}

TEST(CatalogSearch, QueriesRowsAndLimits) {
    std::vector<std::pair<std::string, std::string>> tags;
    for (int i = 0; i < 800; ++i) tags.emplace_back("weap", "guns/g" + std::to_string(1000 + i));
    tags.emplace_back("Weap", "other/thing");
    tags.emplace_back("bipd", "chars/WEAPONMASTER");
    tags.emplace_back("bipd", "chars/\xC3\x89lite");
    Install in = tags_only(tags);

    auto rows = search_tag_rows(in, " \tWEAP\u3000", kRowLimit);
    ASSERT_EQ(rows.size(), 500u);
    EXPECT_EQ(rows[0].short_name, "chars/WEAPONMASTER");  // path match, ASCII case folded
    EXPECT_EQ(rows[0].index, 1u);
    EXPECT_EQ(rows[1].group, "weap");  // group match, even without "weap" in the path
    EXPECT_EQ(rows[1].index, 3u);
    EXPECT_EQ(rows[1].path, "../../../Meteorite/Content/Tags/guns/g1000-weap.ubulk");
    EXPECT_TRUE(search_tag_rows(in, "   ", kRowLimit).empty());
    EXPECT_TRUE(search_tag_rows(in, "other", kRowLimit).size() == 1);
    EXPECT_TRUE(search_tag_rows(in, "Weap", kRowLimit).size() == 500);  // lower-cased query: only "weap" groups
    EXPECT_EQ(search_tag_rows(in, "\xC3\x89lite", kRowLimit).size(), 1u);
    EXPECT_EQ(search_tag_rows(in, "\xC3\xA9lite", kRowLimit).size(), 0u);  // non-ASCII letters keep their case
    EXPECT_EQ(search_tag_rows(in, std::string("a\0b", 3), kRowLimit).size(), 0u);

    auto group = list_group_rows(in, "weap", kRowLimit);
    ASSERT_EQ(group.size(), 500u);
    EXPECT_EQ(group.front().short_name, "guns/g1000");
    EXPECT_EQ(group.front().index, 3u);
    EXPECT_TRUE(list_group_rows(in, "WEAP", kRowLimit).empty());

    auto files = search_file_rows(in, "tags/", kRowLimit);
    ASSERT_EQ(files.size(), 500u);
    EXPECT_EQ(files[0].name, "WEAPONMASTER.bipd");
    EXPECT_FALSE(files[0].children.has_value());
    EXPECT_TRUE(search_file_rows(in, "", kRowLimit).empty());
    auto g = search_file_rows(in, "G1799", kRowLimit);
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].path, "tags/guns/g1799.weap");
}

TEST(CatalogGroups, FourCcText) {
    const std::uint8_t weap[4] = {'w', 'e', 'a', 'p'};
    const std::uint8_t odd[4] = {0x00, 'a', 0x7F, ' '};
    EXPECT_EQ(four_cc_text(std::span<const std::uint8_t, 4>(weap)), "weap");
    EXPECT_EQ(four_cc_text(std::span<const std::uint8_t, 4>(odd)), ".a. ");
}

TEST(DirListing, LevelsFoldersAndOrder) {
    Install in;
    auto file = [&](std::string path, std::uint64_t size) {
        in.files.push_back(CatalogFile{std::move(path), "tag", in.files.size(), size});
    };
    for (int i = 0; i < 10; ++i) file("tags/f/one/x" + std::to_string(i) + ".g", 1);
    for (int i = 0; i < 10; ++i) file("tags/f/two/y" + std::to_string(i) + ".g", 2);
    file("tags/f/a.g", 100);
    file("tags/f/Zeta.g", 1);
    file("tags/f/b", 1);
    file("tags/f/A", 1);
    file("tags/f/a", 1);
    file("tags/f/alpha", 1);
    file("textures/T", 5);
    std::stable_sort(in.files.begin(), in.files.end(),
                     [](const CatalogFile& a, const CatalogFile& b) { return a.path < b.path; });

    for (std::string root : {"", "/", "///"})
        EXPECT_EQ(names(dir_listing(in, root)), (std::vector<std::string>{"tags", "textures"}));
    auto f = dir_listing(in, "/tags/f/");
    EXPECT_EQ(names(f), (std::vector<std::string>{"one", "two", "A", "a", "a.g", "alpha", "b", "Zeta.g"}));
    EXPECT_EQ(f[0].path, "tags/f/one");
    EXPECT_EQ(f[0].kind, "dir");
    EXPECT_EQ(f[0].children, 10u);
    EXPECT_FALSE(f[0].index.has_value());
    EXPECT_EQ(f[1].size, 20u);
    EXPECT_EQ(f[4].path, "tags/f/a.g");
    EXPECT_TRUE(f[4].index.has_value());
    EXPECT_FALSE(f[4].children.has_value());
    auto top = dir_listing(in, "tags");
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(top[0].children, 26u);
    EXPECT_EQ(top[0].size, 10u + 20 + 100 + 5);
    EXPECT_TRUE(dir_listing(in, "Tags").empty());
    EXPECT_TRUE(dir_listing(in, "tags/missing").empty());
    EXPECT_TRUE(dir_listing(in, "tags/f/a.g").empty());
}

// A name batch: count, 12 unread bytes, hashes, headers, then the names.
std::vector<std::uint8_t> batch(const std::vector<std::pair<bool, std::vector<std::uint8_t>>>& names,
                                std::optional<std::uint32_t> count = std::nullopt) {
    std::vector<std::uint8_t> b;
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
    };
    u32(count.value_or(std::uint32_t(names.size())));
    b.resize(b.size() + 12 + 8 * names.size(), 0);
    for (const auto& [wide, bytes] : names) {
        const std::size_t len = wide ? bytes.size() / 2 : bytes.size();
        b.push_back(std::uint8_t((wide ? 0x80 : 0) | (len >> 8)));
        b.push_back(std::uint8_t(len & 0xFF));
    }
    for (const auto& [wide, bytes] : names) b.insert(b.end(), bytes.begin(), bytes.end());
    return b;
}

std::vector<std::uint8_t> ascii(std::string_view s) { return {s.begin(), s.end()}; }

TEST(NameBatch, ReadsNarrowAndWideNames) {
    auto b = batch({{false, ascii("/Script/Engine")},
                    {true, {'h', 0, 'i', 0, 0x00, 0xD8}},  // an unpaired high surrogate
                    {false, {'x', 0xE9}}});
    auto names = read_name_batch(b, 0);
    ASSERT_TRUE(names.has_value());
    EXPECT_EQ(*names, (std::vector<std::string>{"/Script/Engine", "hi\xEF\xBF\xBD", "x\xEF\xBF\xBD"}));

    std::vector<std::uint8_t> shifted(3, 0xAA);
    shifted.insert(shifted.end(), b.begin(), b.end());
    EXPECT_EQ(read_name_batch(shifted, 3), names);
}

TEST(NameBatch, MalformedBatchesGiveNothing) {
    auto one = batch({{false, ascii("abc")}});
    EXPECT_EQ(read_name_batch(one, 0)->size(), 1u);
    auto cut = one;
    cut.pop_back();  // the last name runs one byte past the end
    EXPECT_FALSE(read_name_batch(cut, 0).has_value());
    EXPECT_FALSE(read_name_batch(one, one.size() - 3).has_value());
    EXPECT_FALSE(read_name_batch(one, one.size()).has_value());
    EXPECT_FALSE(read_name_batch(one, ~std::uint64_t(0)).has_value());  // no wrap-around
    EXPECT_FALSE(read_name_batch(one, ~std::uint64_t(0) - 2).has_value());
    EXPECT_EQ(read_name_batch(batch({}), 0), std::vector<std::string>{});
    EXPECT_FALSE(read_name_batch(batch({}, 4097), 0).has_value());
    // 4096 empty names are read; the headers must be there.
    std::vector<std::pair<bool, std::vector<std::uint8_t>>> many(4096, {false, {}});
    EXPECT_EQ(read_name_batch(batch(many), 0)->size(), 4096u);
    auto missing_headers = batch({}, 2);
    EXPECT_FALSE(read_name_batch(missing_headers, 0).has_value());
    // Header bytes 0x7F 0xFF: a narrow name of 32,767 bytes.
    auto big = batch({{false, std::vector<std::uint8_t>(32767, 'a')}});
    EXPECT_EQ(big[16 + 8], 0x7F);
    EXPECT_EQ(big[16 + 9], 0xFF);
    EXPECT_EQ(read_name_batch(big, 0)->at(0).size(), 32767u);
}

}  // namespace
}  // namespace brundax::app

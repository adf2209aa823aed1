// Containers and archives made to cost far more than their bytes, dropped beside
// the sample installation as another mod would be: what the tag, texture and sound
// commands read of them, counted in blocks, and that the program carries on.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "blam_pack/pack.hpp"
#include "blam_tag/tag.hpp"
#include "brundax/app/build.hpp"
#include "brundax/app/catalog.hpp"
#include "brundax/app/catalog_commands.hpp"
#include "brundax/app/install.hpp"
#include "brundax/app/install_commands.hpp"
#include "brundax/app/project.hpp"
#include "brundax/app/project_commands.hpp"
#include "brundax/app/sound_index.hpp"
#include "brundax/app/sounds.hpp"
#include "brundax/app/texture_commands.hpp"
#include "brundax/sample/sample_install.hpp"
#include "test_places.hpp"
#include "testkit/install.hpp"
#include "testkit/texture_builder.hpp"
#include "ue_texture/texture.hpp"
#include "ue_iostore/toc_file.hpp"
#include "ue_iostore/work.hpp"

namespace brundax::app {
namespace {

namespace fs = std::filesystem;
using testkit::Bytes;

// Writes the container of `spec` into `dir` after `change` has had its table of
// contents, given the TOC index of each directory-index path.
void write_changed(const fs::path& dir, const testkit::ContainerSpec& spec,
                   const std::function<void(iostore::TocFile&, const iostore::FileIndex&)>& change) {
    testkit::BuiltContainer built = testkit::build_install_container(spec);
    auto toc = iostore::parse_toc_file(built.utoc);
    ASSERT_TRUE(toc.has_value());
    auto index = iostore::parse_directory_index(toc->directory_index);
    ASSERT_TRUE(index.has_value());
    change(*toc, index->second);
    built.utoc = iostore::serialize_toc_file(*toc);
    testkit::write_container(dir, spec.name, built);
}

std::uint64_t decoded_blocks() { return iostore::reader_work().blocks_decoded; }

// An event package: its summary, then a name batch of `names`.
Bytes event_package(const std::vector<std::string>& names) {
    Bytes out(52, 0);
    const auto put32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
    };
    put32(std::uint32_t(names.size()));
    out.resize(out.size() + 12 + 8 * names.size(), 0);
    for (const auto& n : names) {
        out.push_back(std::uint8_t(n.size() >> 8));
        out.push_back(std::uint8_t(n.size()));
    }
    for (const auto& n : names) out.insert(out.end(), n.begin(), n.end());
    return out;
}

class CraftedContainers : public testing::PlacesFixture {
protected:
    void SetUp() override {
        PlacesFixture::SetUp();
        const testkit::WrittenInstall written = testkit::write_install(tmp / "game", sample::sample_install_spec());
        paks_ = written.paks_dir;

        // A mod of zlib blocks of 64 KiB: a tag whose table claims one byte over the
        // limit, a tag and a texture package of 320 KiB that are neither (five blocks
        // each), and a texture package whose table claims one byte over its limit.
        testkit::ContainerSpec mod;
        mod.name = "pakchunk90-Mod";
        mod.compression = testkit::BlockCompression::Zlib;
        mod.files = {testkit::tag_file("big/huge", "weap", sample::sample_weapon_tag()),
                     testkit::tag_file("big/garbage", "weap", testkit::pattern_bytes(5 * 65536, 1)),
                     testkit::texture_package("Textures/T_Huge", Bytes(5 * 65536, 0)),
                     testkit::texture_bulk("Textures/T_Huge", Bytes(65536, 0)),
                     testkit::texture_package("Textures/T_Big", Bytes(1000, 1))};
        // A texture whose bulk data claims one byte over its limit, and one whose
        // mips all lie in its package, beside bulk data of five blocks.
        const testkit::BuiltTexture wide = testkit::build_texture({"PF_DXT1", 64, 64});
        const testkit::BuiltTexture inline_mips = testkit::build_texture({"PF_DXT1", 64, 64, 1, 0});
        mod.files.push_back(testkit::texture_package("Textures/T_Wide", wide.package));
        mod.files.push_back(testkit::texture_bulk("Textures/T_Wide", wide.bulk));
        mod.files.push_back(testkit::texture_package("Textures/T_Inline", inline_mips.package));
        mod.files.push_back(testkit::texture_bulk("Textures/T_Inline", Bytes(5 * 65536, 0)));
        write_changed(paks_, mod, [](iostore::TocFile& toc, const iostore::FileIndex& files) {
            toc.offsets[files.at("Meteorite/Content/Tags/big/huge-weap.ubulk")].length = kMaxTagBytes + 1;
            toc.offsets[files.at("Meteorite/Content/Textures/T_Big.uasset")].length = kMaxPackageBytes + 1;
            toc.offsets[files.at("Meteorite/Content/Textures/T_Wide.ubulk")].length = kMaxTextureBulkBytes + 1;
        });

        // A tag whose 250 blocks all name the first one's stored bytes.
        testkit::ContainerSpec alias;
        alias.name = "pakchunk91-Mod";
        alias.compression = testkit::BlockCompression::Zlib;
        alias.files = {testkit::tag_file("alias/many", "weap", Bytes(250 * 65536, 0))};
        write_changed(paks_, alias, [](iostore::TocFile& toc, const iostore::FileIndex&) {
            for (auto& block : toc.blocks) block = toc.blocks.front();
        });

        // A tag whose package claims 4 GiB and puts its name batch near 2^31: a
        // read up to the batch would take 2 GiB.
        testkit::ContainerSpec far;
        far.name = "pakchunk92-Mod";
        far.compression = testkit::BlockCompression::Zlib;
        Bytes far_package(1000, 0);
        const auto put32 = [&](std::size_t at, std::uint32_t v) {
            for (int k = 0; k < 4; ++k) far_package[at + std::size_t(k)] = std::uint8_t(v >> (8 * k));
        };
        put32(4, 0xFFFFFFF0u);   // header size
        put32(48, 0x7FFFFFF0u);  // where the name batch starts
        far.files = {testkit::tag_file("far/batch", "weap", sample::sample_weapon_tag()),
                     testkit::tag_package("far/batch", "weap", far_package)};
        write_changed(paks_, far, [](iostore::TocFile& toc, const iostore::FileIndex& files) {
            toc.offsets[files.at("Meteorite/Content/Tags/far/batch-weap.uasset")].length = std::uint64_t{1} << 32;
        });

        // One tag chunk named by 30 paths of its container's directory index.
        testkit::ContainerSpec named;
        named.name = "pakchunk93-Mod";
        named.compression = testkit::BlockCompression::Zlib;
        named.files = {testkit::tag_file("named/first", "weap", sample::sample_weapon_tag())};
        write_changed(paks_, named, [](iostore::TocFile& toc, const iostore::FileIndex& files) {
            const std::uint32_t chunk = files.at("Meteorite/Content/Tags/named/first-weap.ubulk");
            std::vector<std::pair<std::string, std::uint32_t>> paths{
                {"Meteorite/Content/Tags/named/first-weap.ubulk", chunk}};
            for (int k = 1; k < 30; ++k)
                paths.emplace_back("Meteorite/Content/Tags/named/copy" + std::to_string(k) + "-weap.ubulk", chunk);
            toc.directory_index = testkit::build_directory_index(std::string(testkit::kGameMountPoint), paths);
        });

        // A sound whose entry claims a gibibyte.
        testkit::PakOptions o;
        o.mount_point = "../../../";
        const std::uint32_t entry[] = {0xC0000000u, 0, 1u << 30};  // stored; 32-bit offset and size
        for (std::uint32_t word : entry)
            for (int k = 0; k < 4; ++k) o.raw_entries.push_back(static_cast<std::uint8_t>(word >> (8 * k)));
        o.records = {{"Meteorite/Content/WwiseAudio/Media/", "9999.wem", 0}};
        testkit::write_file(paks_ / "pakchunk90-Mod.pak", testkit::build_pak({}, o));

        auto opened = open_install(paks_.string(), "", state_);
        ASSERT_TRUE(opened) << opened.error();
        auto guard = state_.install.lock();
        install_ = **guard;
    }

    std::uint64_t tag(std::string_view group, std::string_view path) const {
        auto i = find_tag(*install_, group, path);
        EXPECT_TRUE(i.has_value()) << path;
        return i.value_or(0);
    }
    std::uint64_t texture(std::string_view path) const {
        for (std::size_t i = 0; i < install_->textures.size(); ++i)
            if (install_->textures[i].path == path) return i;
        ADD_FAILURE() << path;
        return 0;
    }

    fs::path paks_;
    AppState state_;
    std::shared_ptr<Install> install_;
};

TEST_F(CraftedContainers, ReadsAreRefusedBeforeTheyCostMoreThanTheirBytesAndTheProgramCarriesOn) {
    const std::string tags = "../../../Meteorite/Content/Tags/";
    const std::uint64_t before = decoded_blocks();

    // Over the limit: refused before any block is read, by read_tag and export_tag alike.
    const std::string huge = tags + "big/huge-weap.ubulk: tag of " + std::to_string(kMaxTagBytes + 1) +
                             " bytes is more than the " + std::to_string(kMaxTagBytes) + " bytes the editor reads";
    EXPECT_EQ(read_tag(state_, tag("weap", "big/huge")).error(), huge);
    EXPECT_EQ(export_tag(state_, tag("weap", "big/huge"), (tmp / "huge.tag").string()).error(), huge);
    EXPECT_FALSE(fs::exists(tmp / "huge.tag"));
    EXPECT_EQ(read_texture(state_, texture("Textures/T_Big")).error(),
              "Textures/T_Big: package of " + std::to_string(kMaxPackageBytes + 1) + " bytes is more than the " +
                  std::to_string(kMaxPackageBytes) + " bytes the editor reads");
    EXPECT_EQ(decoded_blocks(), before);

    // Neither a tag nor a zen package: the first of five blocks tells.
    EXPECT_EQ(read_tag(state_, tag("weap", "big/garbage")).error().rfind(
                  tags + "big/garbage-weap.ubulk: missing BLAM signature at 0x3C (found ", 0),
              0u);
    EXPECT_EQ(decoded_blocks(), before + 1);
    EXPECT_EQ(read_texture(state_, texture("Textures/T_Huge")).error(), "not a zen package");
    EXPECT_EQ(decoded_blocks(), before + 2);

    // Blocks that all name one stored block: the container is not opened at all.
    EXPECT_FALSE(find_tag(*install_, "weap", "alias/many").has_value());

    // A sound's whole read, but not its header's.
    std::uint64_t sound = install_->sounds.size();
    for (std::size_t i = 0; i < install_->sounds.size(); ++i)
        if (install_->sounds[i].path == "Media/9999.wem") sound = i;
    ASSERT_LT(sound, install_->sounds.size());
    EXPECT_EQ(export_sound(state_, sound, (tmp / "s.wem").string()).error(),
              "Media/9999.wem: sound of 1073741824 bytes is more than the " + std::to_string(kMaxSoundBytes) +
                  " bytes the editor reads");
    EXPECT_TRUE(read_sound(state_, sound).has_value());
    EXPECT_EQ(texture_bulk_bytes(*install_, texture("Textures/T_Huge")).value(), Bytes(65536, 0));

    // Nothing was marked: the other tags read, and the installation opens again.
    EXPECT_FALSE(state_.install.marked());
    auto rifle = read_tag(state_, tag("weapon", "objects/weapons/rifle"));
    ASSERT_TRUE(rifle.has_value()) << rifle.error();
    EXPECT_FALSE(rifle->fields.empty());
    auto again = open_install(paks_.string(), "", state_);
    ASSERT_TRUE(again.has_value()) << again.error();
}

// A limited read of a package is held to the package cap as a whole read is:
// a name batch near 2^31 is refused after the first block, not read.
TEST_F(CraftedContainers, TagLinksHoldEveryReadOfThePackageToItsCap) {
    const std::uint64_t before = decoded_blocks();
    auto links = tag_links(state_, tag("weap", "far/batch"));
    ASSERT_FALSE(links.has_value());
    EXPECT_NE(links.error().find(": package of 4294967296 bytes is more than the " +
                                 std::to_string(kMaxPackageBytes) + " bytes the editor reads"),
              std::string::npos)
        << links.error();
    EXPECT_EQ(decoded_blocks(), before + 1);
    EXPECT_TRUE(tag_links(state_, tag("weapon", "objects/weapons/rifle")).has_value());
}

// A chunk that its directory index names 30 times is one tag, under the name
// the index's walk meets first: the others would have it read, edited and
// written once per name.
TEST_F(CraftedContainers, AChunkNamedByManyPathsIsOneTag) {
    std::size_t found = find_tag(*install_, "weap", "named/first").has_value();
    for (int k = 1; k < 30; ++k) found += find_tag(*install_, "weap", "named/copy" + std::to_string(k)).has_value();
    EXPECT_EQ(found, 1u);
    std::size_t named = 0;
    for (const CatalogTag& t : install_->tags) named += t.path.str().starts_with("named/");
    EXPECT_EQ(named, 1u);
}

// A preview reads a texture's bulk data only when the mip it shows lies
// there, and a bulk read that is refused is the answer, not a decode of no
// pixels.
TEST_F(CraftedContainers, BulkDataIsReadOnlyForAMipInItAndItsRefusalIsTheAnswer) {
    const std::uint64_t before = decoded_blocks();
    EXPECT_EQ(read_texture(state_, texture("Textures/T_Wide")).error(),
              "Textures/T_Wide: texture bulk data of " + std::to_string(kMaxTextureBulkBytes + 1) +
                  " bytes is more than the " + std::to_string(kMaxTextureBulkBytes) + " bytes the editor reads");
    EXPECT_EQ(decoded_blocks(), before + 1);  // the package's one block

    auto shown = read_texture(state_, texture("Textures/T_Inline"));
    ASSERT_TRUE(shown) << shown.error();
    EXPECT_EQ(shown->mip, 0u);
    EXPECT_EQ(shown->width, 64u);
    EXPECT_EQ(decoded_blocks(), before + 2);  // its package's block, none of the bulk data's five
}

// A mod whose chunks lie in three zlib blocks of 4 MiB, the k-th chunk in
// block k % 3 (a table may place chunks anywhere in its stream), so that
// chunks in catalogue order take turns among the blocks: a scan that reads
// each chunk's start costs a decode of a whole block per chunk unless it
// reads them in the order they lie in.
class CraftedBlocks : public ::testing::Test {
protected:
    static constexpr std::uint64_t kBlock = 4u << 20;

    // Writes the container of `files` and opens the installation it makes.
    void install(std::vector<testkit::ContainerFile> files, std::uint64_t stride) {
        Bytes blob(3 * kBlock, 0);
        std::vector<std::uint64_t> at(files.size());
        for (std::size_t k = 0; k < files.size(); ++k) {
            at[k] = (k % 3) * kBlock + (k / 3) * stride;
            ASSERT_LE(files[k].bytes.size(), stride);
            std::copy(files[k].bytes.begin(), files[k].bytes.end(), blob.begin() + std::ptrdiff_t(at[k]));
        }
        testkit::ContainerSpec spec;
        spec.name = "pakchunk95-Mod";
        spec.compression = testkit::BlockCompression::Zlib;
        spec.block_size = kBlock;
        spec.files.push_back(testkit::ContainerFile{"Meteorite/Content/Blob.ubulk", std::move(blob), {}, {}, {}});
        for (const auto& f : files) spec.files.push_back(f);
        const fs::path paks = tmp_.path() / "Paks";
        fs::create_directories(paks);
        write_changed(paks, spec, [&](iostore::TocFile& toc, const iostore::FileIndex& index) {
            ASSERT_EQ(toc.offsets[index.at("Meteorite/Content/Blob.ubulk")].offset, 0u);
            for (std::size_t k = 0; k < files.size(); ++k) toc.offsets[index.at(files[k].path)].offset = at[k];
        });
        auto built = build_install(paks.string(), "");
        ASSERT_TRUE(built) << built.error();
        install_ = *built;
    }

    testing::TempDir tmp_;
    std::shared_ptr<Install> install_;
};

TEST_F(CraftedBlocks, TheGroupListReadsTheHeadersOfABlockWithOneDecodeOfIt) {
    const Bytes weapon = sample::sample_weapon_tag();
    std::vector<testkit::ContainerFile> files;
    for (int k = 0; k < 240; ++k) {
        char group[8];
        std::snprintf(group, sizeof group, "g%03d", k);
        files.push_back(testkit::tag_file("crafted/t", group, weapon));
    }
    install(files, 16384);
    const std::uint64_t before = decoded_blocks();
    const std::vector<GroupEntry> groups = group_summary(*install_);
    EXPECT_EQ(decoded_blocks() - before, 3u);
    ASSERT_EQ(groups.size(), 240u);
    const auto header = tag::read_tag_header(weapon);
    ASSERT_TRUE(header);
    for (const GroupEntry& g : groups) EXPECT_EQ(g.four_cc, four_cc_text(header->group)) << g.group;
}

// Group headers each at the start of its own 4 MiB Oodle block (a fill of
// zeros after the header's stream block): the group list decodes each block
// as far as its first 256 KiB, and once per installation, however often it is
// asked for.
TEST(CraftedGroups, EachHeaderCostsItsStreamBlockAndTheListIsMadeOnce) {
    testing::TempDir tmp;
    const Bytes weapon = sample::sample_weapon_tag();
    testkit::ContainerSpec spec;
    spec.name = "pakchunk96-Mod";
    spec.compression = testkit::BlockCompression::Oodle;
    spec.block_size = 4u << 20;
    constexpr int kGroups = 6;
    for (int k = 0; k < kGroups; ++k) {
        Bytes tag = weapon;
        tag.resize(4u << 20, 0);
        spec.files.push_back(testkit::tag_file("crafted/t", "g00" + std::to_string(k), std::move(tag)));
    }
    const fs::path paks = tmp.path() / "Paks";
    fs::create_directories(paks);
    testkit::write_container(paks, spec.name, testkit::build_install_container(spec));
    auto built = build_install(paks.string(), "");
    ASSERT_TRUE(built) << built.error();
    const Install& install = **built;

    const iostore::ReaderWork before = iostore::reader_work();
    const std::vector<GroupEntry> groups = group_summary(install);
    EXPECT_EQ(iostore::reader_work().blocks_decoded - before.blocks_decoded, std::uint64_t{kGroups});
    EXPECT_EQ(iostore::reader_work().bytes_decoded - before.bytes_decoded, std::uint64_t{kGroups} * (256u << 10));
    ASSERT_EQ(groups.size(), std::size_t{kGroups});
    const auto header = tag::read_tag_header(weapon);
    ASSERT_TRUE(header);
    for (const GroupEntry& g : groups) EXPECT_EQ(g.four_cc, four_cc_text(header->group)) << g.group;

    const iostore::ReaderWork once = iostore::reader_work();
    for (int call = 0; call < 3; ++call) EXPECT_EQ(group_summary(install).size(), std::size_t{kGroups});
    EXPECT_EQ(iostore::reader_work().blocks_decoded, once.blocks_decoded);
}

TEST_F(CraftedBlocks, TheSoundEventIndexReadsTheBatchesOfABlockWithOneDecodeOfIt) {
    std::vector<testkit::ContainerFile> files;
    for (int k = 0; k < 300; ++k) {
        char name[32];
        std::snprintf(name, sizeof name, "Events/Play_E%03d", k);
        files.push_back(testkit::audio_package(name, event_package({"Media/" + std::to_string(1000 + k) + ".wem"})));
    }
    install(files, 8192);
    ASSERT_EQ(install_->audio_packages.size(), 300u);
    const std::uint64_t before = decoded_blocks();
    const SoundEventIndex& index = sound_index(*install_);
    EXPECT_EQ(decoded_blocks() - before, 3u);
    // Indexed in catalogue order, whatever the order of the reads.
    ASSERT_EQ(index.all_events.size(), 300u);
    for (std::size_t k = 0; k < 300; ++k) {
        EXPECT_EQ(index.all_events[k].package, install_->audio_packages[k].path.str());
        const MediaEvents& named = index.events_by_media.at(std::uint32_t(1000 + k));
        ASSERT_EQ(named.positions.size(), 1u);
        char name[32];
        std::snprintf(name, sizeof name, "Play_E%03zu", k);
        EXPECT_EQ(index.all_events[named.positions[0]].name, name);
    }
}

// Sixty edited weapon tags taking turns among the three blocks: the status
// reads them for the values before the edits, and the build's apply stage
// reads them to patch them, each in the order they lie in, through one cache,
// so that each command decodes each block once (where every tag's read
// decoded its block again: 60 decodes for the status, 120 for the build,
// which read each tag twice). Both answer in the order of the tags' names.
TEST_F(CraftedBlocks, CommandsOverManyTagsDecodeEachBlockOnce) {
    const Bytes weapon = sample::sample_weapon_tag();
    constexpr int kTags = 60;
    std::vector<testkit::ContainerFile> files;
    std::vector<TagKey> keys;
    for (int k = 0; k < kTags; ++k) {
        keys.push_back(TagKey{"weapon", "crafted/t" + std::to_string(100 + k)});
        files.push_back(testkit::tag_file(keys.back().tag, "weapon", weapon));
    }
    install(files, 65536);
    AppState state;
    **state.install.lock() = install_;
    SavedWorkCopy copy;
    {
        auto w = state.work.lock();
        (*w)->project = std::make_shared<Project>(Project{tmp_.path() / "mod", Meta{1, "M", "mm", "1.0.0", ""}});
        for (const TagKey& key : keys) (*w)->edits[key] = {{"damage", "20"}, {"no_such_field", "1"}};
        copy.edits = (*w)->edits;
    }

    std::uint64_t before = decoded_blocks();
    auto status = project_status(state);
    EXPECT_EQ(decoded_blocks() - before, 3u);
    ASSERT_TRUE(status) << status.error();
    ASSERT_TRUE(*status);
    const ProjectStatus& s = **status;
    ASSERT_EQ(s.changes.size(), std::size_t{kTags});
    for (int k = 0; k < kTags; ++k) {
        const TagChanges& c = s.changes[std::size_t(k)];
        EXPECT_EQ(c.tag, keys[std::size_t(k)].tag);
        ASSERT_EQ(c.edits.size(), 2u);
        EXPECT_EQ(c.edits[0].before, "12.5") << c.tag;
        EXPECT_FALSE(c.edits[0].stale);
        EXPECT_TRUE(c.edits[1].stale);
    }

    // Every edit named a field the tags have but one: the build refuses the
    // first tag by name, having read no tag after it in name order.
    before = decoded_blocks();
    auto refused = apply_saved_edits(*install_, copy);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "crafted/t100.weapon: 1 of 2 edits no longer resolve \u2014 the game may have "
                               "updated; revert the stale edits first");
    EXPECT_EQ(decoded_blocks() - before, 1u);

    for (auto& [key, edits] : copy.edits) edits.pop_back();
    before = decoded_blocks();
    auto applied = apply_saved_edits(*install_, copy);
    EXPECT_EQ(decoded_blocks() - before, 3u);
    ASSERT_TRUE(applied) << applied.error();
    ASSERT_EQ(applied->chunks.size(), std::size_t{kTags});
    for (int k = 0; k < kTags; ++k)
        EXPECT_EQ(applied->chunks[std::size_t(k)].chunk.name, keys[std::size_t(k)].tag + ".weapon");
}

// Sixty tags whose edits change their length, their packages taking turns
// among the three blocks: packing reads each package, to write the payload's
// new size into it, in the order they lie in, with one decode of each block
// (where it decoded a block for each package).
TEST_F(CraftedBlocks, PackingReadsThePackagesOfABlockWithOneDecodeOfIt) {
    const Bytes weapon = sample::sample_weapon_tag();
    constexpr int kTags = 60;
    std::vector<testkit::ContainerFile> files;
    for (int k = 0; k < kTags; ++k) {
        const std::string path = "crafted/t" + std::to_string(100 + k);
        files.push_back(testkit::tag_file(path, "weapon", weapon));
        const Bytes package = sample::sample_tag_package(std::uint32_t(weapon.size()), {});
        files.push_back(testkit::tag_package(path, "weapon", package));
    }
    install(files, 65536);
    std::vector<pack::EditedChunk> edited;
    for (const CatalogTag& tag : install_->tags) {
        Bytes longer = weapon;
        longer.resize(weapon.size() + 16, 0);
        edited.push_back(pack::EditedChunk{tag.file.str(), std::move(longer), tag.data.entry, weapon.size()});
    }
    ASSERT_EQ(edited.size(), std::size_t{kTags});
    const std::uint64_t before = decoded_blocks();
    auto packed = pack::pack_edited_chunks(install_->containers.at(0), {}, std::move(edited));
    EXPECT_EQ(decoded_blocks() - before, 3u);
    ASSERT_TRUE(packed) << packed.error();
    EXPECT_EQ(packed->chunks.size(), std::size_t{kTags});
    EXPECT_TRUE(pack::pack_has_resized_entry(*packed));
}

// Twelve swapped textures whose packages and bulk data take turns among the
// three blocks: the build's texture step reads them in the order the packages
// lie in, packages and bulk data each through a cache of their own, so that
// each block is decoded at most once for the packages and once for the bulk
// data (where each texture's two reads decoded two blocks: 24 decodes). The
// chunks come out in the order of the textures' paths.
TEST_F(CraftedBlocks, TheTextureStepReadsTheTexturesOfABlockWithOneDecodeOfIt) {
    constexpr int kTextures = 12;
    const testkit::BuiltTexture built = testkit::build_texture({"PF_DXT1", 64, 64});
    std::vector<testkit::ContainerFile> files;
    SavedTextureMap saved;
    texture::RgbaImage picture{64, 64, testkit::picture_rgba(testkit::Picture::Checker, 64, 64)};
    auto png = texture::encode_png_rgba(picture);
    ASSERT_TRUE(png);
    for (int k = 0; k < kTextures; ++k) {
        const std::string path = "Textures/T_Crafted" + std::to_string(10 + k);
        files.push_back(testkit::texture_package(path, built.package));
        files.push_back(testkit::texture_bulk(path, built.bulk));
        saved[path] = std::vector<unsigned char>(png->begin(), png->end());
    }
    install(files, 65536);
    ASSERT_EQ(install_->textures.size(), std::size_t{kTextures});
    std::vector<EditedChunk> chunks;
    const std::uint64_t before = decoded_blocks();
    auto applied = apply_texture_swap(*install_, saved, chunks);
    EXPECT_LE(decoded_blocks() - before, 6u);
    ASSERT_TRUE(applied) << applied.error();
    ASSERT_EQ(chunks.size(), std::size_t{kTextures});
    for (int k = 0; k < kTextures; ++k)
        EXPECT_EQ(chunks[std::size_t(k)].chunk.name, "Textures/T_Crafted" + std::to_string(10 + k) + ".ubulk");
}

// A tag's package whose name batch lies 2 MiB into a 4 MiB zlib block: its
// links read the first 64 KiB, then up to the batch's count, its headers and
// its names, each read going on in the block where the one before stopped
// (where each decoded the block from its start again: four decodes). The
// bytes before the batch compress as real ones do, so that its stored bytes
// pay for reading on to it.
TEST(CraftedLinks, ReadsPastTheFirstGoOnInTheBlockWhereTheLastStopped) {
    testing::TempDir tmp;
    constexpr std::uint32_t kBatchAt = 2u << 20;
    Bytes package = testkit::pattern_bytes(kBatchAt, 7);
    std::fill(package.begin(), package.begin() + 64, std::uint8_t{0});
    const auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int k = 0; k < 4; ++k) package[at + std::size_t(k)] = std::uint8_t(v >> (8 * k));
    };
    const std::string name = "/Game/Tags/objects/weapons/rifle-weapon";
    put32(48, kBatchAt);
    package.resize(kBatchAt + 16 + 8, 0);  // the count, and the hashes of one name
    put32(kBatchAt, 1);
    package.push_back(0);
    package.push_back(std::uint8_t(name.size()));
    package.insert(package.end(), name.begin(), name.end());
    put32(4, std::uint32_t(package.size()));  // the header ends after the batch
    testkit::ContainerSpec spec;
    spec.name = "pakchunk98-Mod";
    spec.compression = testkit::BlockCompression::Zlib;
    spec.block_size = 4u << 20;
    spec.files = {testkit::tag_file("linked/far", "weapon", sample::sample_weapon_tag()),
                  testkit::tag_package("linked/far", "weapon", package)};
    const fs::path paks = tmp.path() / "Paks";
    fs::create_directories(paks);
    testkit::write_container(paks, spec.name, testkit::build_install_container(spec));
    auto built = build_install(paks.string(), "");
    ASSERT_TRUE(built) << built.error();
    const auto tag = find_tag(**built, "weapon", "linked/far");
    ASSERT_TRUE(tag);

    const iostore::ReaderWork before = iostore::reader_work();
    auto links = tag_link_rows(**built, *tag);
    EXPECT_EQ(iostore::reader_work().blocks_decoded - before.blocks_decoded, 1u);
    EXPECT_LE(iostore::reader_work().bytes_decoded - before.bytes_decoded, std::uint64_t{kBatchAt} + (256u << 10));
    ASSERT_TRUE(links) << links.error();
    ASSERT_EQ(links->size(), 1u);
    EXPECT_EQ(links->front().package, name);
}

TEST(CraftedArchives, SoundsNamingOneEntryShareItsBlockList) {
    // One .pak entry of 4,096 blocks and 1,500 media files that all name it: the
    // installation decodes it once, and every sound holds the archive's one list.
    testing::TempDir tmp;
    const std::string media = "Meteorite/Content/WwiseAudio/Media/";
    testkit::PakOptions o;
    o.mount_point = "../../../";
    for (int i = 1; i < 1500; ++i) o.records.push_back({media, std::to_string(i) + ".wem", 0});
    const Bytes data = testkit::pattern_bytes(4096 * 64, 3);
    fs::create_directories(tmp / "Paks");
    testkit::write_file(tmp / "Paks" / "audio.pak", testkit::build_pak({{media, "0.wem", data, true, 64, false}}, o));

    const iostore::ReaderWork before = iostore::reader_work();
    auto built = build_install((tmp / "Paks").string(), "");
    ASSERT_TRUE(built) << built.error();
    EXPECT_EQ(iostore::reader_work().pak_entries_decoded - before.pak_entries_decoded, 1u);
    EXPECT_EQ(iostore::reader_work().pak_blocks_decoded - before.pak_blocks_decoded, 4096u);
    const Install& in = **built;
    ASSERT_EQ(in.sounds.size(), 1500u);
    const iostore::PakBlocks& blocks = in.pak_files.at(0).entries.at(media + "0.wem").blocks;
    for (const CatalogSound& s : in.sounds) EXPECT_TRUE(s.entry.blocks.shares_list_with(blocks)) << s.path.str();
    auto bytes = sound_file_bytes(in, 700, std::nullopt);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(*bytes, data);
}

// Event packages of 4 MiB, each a zlib block of its own (4 KB stored), whose
// name batch claims names of zeros up to the package's last byte: the index
// reads each as far as its first read and leaves it out, where it decoded all
// 4 MiB of each. An event whose batch of 3,000 real names runs on past the
// first read is read to its end and indexed.
TEST(CraftedEventBatches, AreReadPastTheFirstReadOnlyAsFarAsTheirStoredBytesPay) {
    testing::TempDir tmp;
    const fs::path paks = tmp.path() / "Paks";
    fs::create_directories(paks);
    constexpr std::size_t kCrafted = 8;
    std::vector<std::string> paths;
    for (std::size_t k = 0; k < kCrafted; ++k)
        paths.push_back(testkit::audio_package("Events/Play_Crafted" + std::to_string(k), {}).path);
    testkit::write_container(
        paks, "pakchunk97-Mod",
        testkit::build_repeated_container("pakchunk97-Mod", paths, testkit::name_batch_to_the_end(kMaxEventPackageBytes),
                                          testkit::BlockCompression::Zlib, kMaxEventPackageBytes));

    // Media ids one after another compress better than the hashes real ones are.
    std::vector<std::string> names;
    for (int k = 0; k < 1500; ++k) {
        const std::string id = std::to_string(100000000 + k);
        names.push_back("Media/" + id + ".wem");
        names.push_back("Voice/Line_" + id + ".wav");
    }
    const Bytes real = event_package(names);
    ASSERT_GT(real.size(), kFirstPackageRead);
    testkit::ContainerSpec spec;
    spec.name = "pakchunk96-Mod";
    spec.compression = testkit::BlockCompression::Zlib;
    spec.block_size = 1u << 20;
    spec.files = {testkit::audio_package("Events/Play_Voice", real)};
    testkit::write_container(paks, spec.name, testkit::build_install_container(spec));

    auto built = build_install(paks.string(), "");
    ASSERT_TRUE(built) << built.error();
    const Install& install = **built;
    ASSERT_EQ(install.audio_packages.size(), kCrafted + 1);

    const iostore::ReaderWork before = iostore::reader_work();
    const SoundEventIndex& index = sound_index(install);
    EXPECT_LE(iostore::reader_work().bytes_decoded - before.bytes_decoded, kCrafted * kFirstPackageRead + real.size());
    ASSERT_EQ(index.all_events.size(), 1u);
    EXPECT_EQ(index.all_events[0].name, "Play_Voice");
    EXPECT_EQ(index.all_events[0].sources.size(), 1500u);
    EXPECT_EQ(index.events_by_media.size(), 1500u);
}

}  // namespace
}  // namespace brundax::app

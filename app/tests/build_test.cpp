// The build pipeline on the sample installation: containers per source
// container, the edits read back from the built containers, the warnings and
// failures of the apply stage, signing, and the test deployment's files.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

#include "brundax/app/build.hpp"
#include "brundax/app/catalog_commands.hpp"
#include "brundax/app/install.hpp"
#include "brundax/app/project.hpp"
#include "brundax/app/project_commands.hpp"
#include "brundax/app/signing.hpp"
#include "brundax/sample/sample_install.hpp"
#include "built_tag.hpp"
#include "child_process.hpp"
#include "open_install.hpp"
#include "package_check.hpp"
#include "test_places.hpp"
#include "testkit/install.hpp"
#include "ue_iostore/container.hpp"
#include "ue_texture/encode.hpp"
#include "ue_texture/texture.hpp"
#include "testkit/texture_builder.hpp"

namespace brundax::app {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

class Build : public testing::PlacesFixture {
protected:
    void SetUp() override {
        PlacesFixture::SetUp();
        sample::SampleOptions options;
        options.extra_tags = 20;
        auto opened = testing::open_written_install(state, tmp / "game", sample::sample_install_spec(options));
        ASSERT_TRUE(opened.install);
        paks = opened.written.paks_dir;
        const Install& install = *opened.install;
        rifle = *find_tag(install, "weapon", "objects/weapons/rifle");
        pistol = *find_tag(install, "weapon", "objects/weapons/pistol");
        generated = *find_tag(install, "weap", "generated/area0/set0/item0");
        ASSERT_NE(install.tags[rifle].data.container, install.tags[generated].data.container);
    }

    void open_project(std::string slug = "test-mod") {
        auto project = std::make_shared<Project>();
        project->root = tmp / "project";
        project->meta = Meta{1, "Test Mod", slug, "0.1.0", ""};
        fs::create_directories(project->root);
        auto guard = state.work.lock();
        (*guard)->project = project;
    }

    void edit(std::uint64_t index, const std::string& field, const std::string& value) {
        auto r = set_field(state, index, field, value);
        ASSERT_TRUE(r) << field << ": " << r.error();
    }

    // A field's formatted value in the tag `index` as a built container stores it.
    std::string built_value(const fs::path& utoc, std::uint64_t index, const std::string& field) {
        iostore::ContainerEntry want;
        {
            auto guard = state.install.lock();
            want = (**guard)->tags[index].data.entry;
        }
        return testing::tag_field_in_container(utoc, want, field);
    }

    AppState state;
    fs::path paks;
    std::uint64_t rifle = 0, pistol = 0, generated = 0;
};

TEST_F(Build, ExportPacksOneContainerPerSourceAndReadsBack) {
    open_project();
    edit(rifle, "damage", "99.5");
    edit(rifle, "label", "\"assault_rifle\"");  // its current value: no warning
    edit(generated, "seats", "7");
    write_text(tmp / "project/README.md", "# Test mod\n");

    auto built = build_mod_package(state, true);
    ASSERT_TRUE(built) << built.error();
    const ExportSummary& s = built->summary;
    EXPECT_EQ(s.containers, (std::vector<std::string>{"test-mod_P", "test-mod-2_P"}));
    EXPECT_EQ(s.chunk_count, 2u);
    EXPECT_FALSE(s.resized);
    EXPECT_TRUE(s.signed_);
    ASSERT_TRUE(s.signer_fingerprint);
    EXPECT_EQ(*s.signer_fingerprint, signing_key_fingerprint(*load_signing_key()));
    EXPECT_TRUE(s.warnings.empty()) << s.warnings.front();
    EXPECT_EQ(s.archive, (tmp / "project/build/test-mod-0.1.0.brundax").string());
    EXPECT_EQ(built->archive, fs::path(s.archive));
    EXPECT_EQ(s.size, fs::file_size(s.archive));
    EXPECT_EQ(built->slug, "test-mod");
    EXPECT_EQ(built->version, "0.1.0");

    const fs::path folder = tmp / "project/build";
    EXPECT_EQ(built_value(folder / "test-mod_P.utoc", rifle, "damage"), "99.5");
    EXPECT_EQ(built_value(folder / "test-mod_P.utoc", pistol, "damage"), "<absent>");
    EXPECT_EQ(built_value(folder / "test-mod-2_P.utoc", generated, "seats"), "7");
    EXPECT_EQ(iostore::open_container(folder / "test-mod_P.utoc")->entries.size(), 1u);

    auto found = testing::check_package(s.archive);
    ASSERT_TRUE(found.is_object());
    std::vector<std::string> names;
    for (const auto& m : found["members"]) names.push_back(m["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"brundax.json", "content/test-mod_P.utoc", "content/test-mod_P.ucas",
                                               "content/test-mod-2_P.utoc", "content/test-mod-2_P.ucas",
                                               "docs/README.md", "signature.json"}));
    EXPECT_TRUE(found["signature"]["with_marker"].get<bool>());
    EXPECT_TRUE(found["signature"]["digests_ok"].get<bool>());

    // Building again overwrites in place and leaves other files alone.
    write_text(folder / "old-0.0.1.brundax", "old");
    ASSERT_TRUE(build_mod_package(state, false));
    EXPECT_TRUE(fs::exists(folder / "old-0.0.1.brundax"));
    auto unsigned_found = testing::check_package(s.archive);
    EXPECT_TRUE(unsigned_found["signature"].is_null());
}

TEST_F(Build, StringIdWarningComparesWithoutQuotes) {
    open_project();
    edit(rifle, "label", "assault_rifle");  // unquoted, the same value
    edit(rifle, "damage", "1");
    auto same = build_mod_package(state, false);
    ASSERT_TRUE(same) << same.error();
    EXPECT_TRUE(same->summary.warnings.empty());

    edit(rifle, "label", "plasma_rifle");
    auto other = build_mod_package(state, false);
    ASSERT_TRUE(other) << other.error();
    ASSERT_EQ(other->summary.warnings.size(), 1u);
    EXPECT_EQ(other->summary.warnings[0],
              "objects/weapons/rifle.weapon: \"label\" sets a string id. A string the game does not already know "
              "makes it reject the whole tag (the weapon simply vanishes in game) — test before sharing.");
    EXPECT_TRUE(other->summary.resized);  // the string table grew
}

TEST_F(Build, FailuresOfTheApplyStage) {
    auto no_project = build_mod_package(state, false);
    ASSERT_FALSE(no_project);
    EXPECT_EQ(no_project.error(), "no project is open");

    open_project();
    auto nothing = build_mod_package(state, false);
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error(), "the mod changes nothing yet — edit a tag first");

    edit(rifle, "damage", "12.5");  // the stored value: the tag drops out
    EXPECT_EQ(build_mod_package(state, false).error(), "the mod changes nothing yet — edit a tag first");

    {
        auto guard = state.work.lock();
        (*guard)->edits[TagKey{"weapon", "objects/weapons/rifle"}] = {
            {"damage", "3"}, {"no such field", "1"}, {"magazines[9].rounds", "1"}};
    }
    EXPECT_EQ(build_mod_package(state, false).error(),
              "objects/weapons/rifle.weapon: 2 of 3 edits no longer resolve — the game may have updated; revert the "
              "stale edits first");
    // A saved value that no longer sets its field stops the build as a stale path does, instead of
    // being left out of the mod: a real beyond the float range, an integer beyond its width.
    {
        auto guard = state.work.lock();
        (*guard)->edits[TagKey{"weapon", "objects/weapons/rifle"}] = {
            {"damage", "3"}, {"damage", "1e400"}, {"ammo", "99999999999"}};
    }
    EXPECT_EQ(build_mod_package(state, false).error(),
              "objects/weapons/rifle.weapon: 2 of 3 edits no longer resolve — the game may have updated; revert the "
              "stale edits first");
    {
        auto guard = state.work.lock();
        (*guard)->edits.clear();
        (*guard)->edits[TagKey{"weapon", "objects/weapons/gone"}] = {{"damage", "3"}};
    }
    EXPECT_EQ(build_mod_package(state, false).error(),
              "objects/weapons/gone.weapon: not present in this installation — revert the stale edit first");
}

TEST_F(Build, NoInstallationStillMakesTheKeyFirst) {
    open_project();
    {
        auto guard = state.install.lock();
        (**guard).reset();
    }
    auto r = build_mod_package(state, true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "no installation is open");
    EXPECT_TRUE(load_signing_key());
}

TEST_F(Build, KeyThatCannotBeMadeGivesAnUnsignedArchive) {
    open_project();
    edit(rifle, "damage", "2");
    places.config_dir.reset();
    install();
    auto r = build_mod_package(state, true);
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->summary.signed_);
    EXPECT_FALSE(r->summary.signer_fingerprint);
    EXPECT_EQ(r->summary.warnings, (std::vector<std::string>{"The archive is unsigned: no config directory"}));
    auto quiet = build_mod_package(state, false);
    ASSERT_TRUE(quiet);
    EXPECT_TRUE(quiet->summary.warnings.empty());
}

// A texture swap saved under another letter case: its bulk chunk is re-encoded
// and comes first; the built container's copy decodes to the picture.
TEST_F(Build, TextureSwapIsReencodedIntoItsBulkChunk) {
    open_project();
    std::uint64_t index = 0;
    iostore::ContainerEntry bulk_entry;
    texture::TextureMetadata metadata;
    {
        auto guard = state.install.lock();
        const Install& in = ***guard;
        for (std::size_t i = 0; i < in.textures.size(); ++i)
            if (in.textures[i].path == "Characters/T_Skin") index = i;
        ASSERT_TRUE(in.textures[index].bulk);
        bulk_entry = in.textures[index].bulk->entry;
        auto package = texture_package_bytes(in, index);
        ASSERT_TRUE(package);
        auto header = texture::zen_header_size(*package);
        ASSERT_TRUE(header);
        auto meta = texture::parse_texture_metadata(std::span<const std::uint8_t>(*package).subspan(*header));
        ASSERT_TRUE(meta) << meta.error();
        metadata = *meta;
    }
    const auto [w, h] = texture::mip_dimensions(metadata, 0);
    texture::RgbaImage picture{w, h, testkit::picture_rgba(testkit::Picture::Checker, w, h)};
    auto png = texture::encode_png_rgba(picture);
    ASSERT_TRUE(png);
    {
        auto guard = state.work.lock();
        (*guard)->textures["characters/t_SKIN"] = std::vector<unsigned char>(png->begin(), png->end());
    }
    edit(rifle, "damage", "3");

    auto built = build_mod_package(state, false);
    ASSERT_TRUE(built) << built.error();
    // The texture lives in the sample's second container, the rifle in the first.
    EXPECT_EQ(built->summary.containers.size(), 2u);
    EXPECT_EQ(built->summary.chunk_count, 2u);

    bool found = false;
    for (const std::string& name : built->summary.containers) {
        auto container = iostore::open_container(tmp / "project/build" / (name + ".utoc"));
        ASSERT_TRUE(container);
        for (const auto& e : container->entries) {
            if (e.chunk_id != bulk_entry.chunk_id || e.chunk_type != bulk_entry.chunk_type) continue;
            auto bytes = iostore::read_container_chunk(*container, e, std::nullopt, {});
            ASSERT_TRUE(bytes);
            EXPECT_EQ(bytes->size(), bulk_entry.length);
            auto mip = texture::decode_texture_mip(metadata, *bytes, 0);
            ASSERT_TRUE(mip) << mip.error();
            ASSERT_EQ(mip->rgba.size(), picture.rgba.size());
            double err = 0;
            for (std::size_t i = 0; i < picture.rgba.size(); i += 4)
                for (int c = 0; c < 3; ++c) err += std::abs(int(mip->rgba[i + c]) - int(picture.rgba[i + c]));
            EXPECT_LT(err / (picture.rgba.size() / 4 * 3), 12.0);
            found = true;
        }
    }
    EXPECT_TRUE(found);

    {
        auto guard = state.work.lock();
        (*guard)->textures.clear();
        (*guard)->textures["Textures/T_Gone"] = std::vector<unsigned char>(png->begin(), png->end());
    }
    EXPECT_EQ(build_mod_package(state, false).error(),
              "Textures/T_Gone: not present in this installation — revert the stale swap first");
    {
        auto guard = state.work.lock();
        (*guard)->textures.clear();
        (*guard)->textures["UI/Textures/icon_ammo"] = std::vector<unsigned char>(png->begin(), png->end());
    }
    EXPECT_EQ(build_mod_package(state, false).error(),
              "UI/Textures/icon_ammo: keeps every mip inline, so it has no bulk chunk");
}

// 64 saved swaps of one texture, each under its own spelling, against a
// catalogue of some 3,000 textures that sort before it: each swap's texture is
// found in the catalogue's table of textures by path, with a comparison or two,
// not by comparing the swap's path with every texture's in turn.
TEST_F(Build, EachSavedSwapFindsItsTextureWithoutPassingTheCatalogue) {
    sample::SampleOptions options;
    options.extra_textures = 3000;
    auto opened = testing::open_written_install(state, tmp / "many", sample::sample_install_spec(options));
    ASSERT_TRUE(opened.install);
    const Install& install = *opened.install;
    const std::string path = "World/Textures/T_Stone_G8";
    const auto index = find_texture(install, "world/textures/t_stone_g8");
    ASSERT_TRUE(index);
    EXPECT_EQ(install.textures[*index].path, path);
    EXPECT_GT(*index, 3000u);

    texture::RgbaImage picture{4, 4, std::vector<std::uint8_t>(4 * 4 * 4, 0x80)};
    for (std::size_t i = 3; i < picture.rgba.size(); i += 4) picture.rgba[i] = 0xFF;
    auto png = texture::encode_png_rgba(picture);
    ASSERT_TRUE(png);
    SavedTextureMap saved;
    for (unsigned spelling = 0; spelling < 64; ++spelling) {
        std::string name = path;
        unsigned bit = 0;
        for (char& c : name)
            if (std::isalpha(static_cast<unsigned char>(c)) && bit < 6 && (spelling >> bit++ & 1))
                c = std::isupper(static_cast<unsigned char>(c)) ? char(std::tolower(c)) : char(std::toupper(c));
        saved[name] = std::vector<unsigned char>(png->begin(), png->end());
    }
    ASSERT_EQ(saved.size(), 64u);

    const CatalogWork before = catalog_work();
    std::vector<EditedChunk> chunks;
    auto applied = apply_texture_swap(install, saved, chunks);
    ASSERT_TRUE(applied) << applied.error();
    EXPECT_EQ(chunks.size(), 64u);
    for (const EditedChunk& chunk : chunks) EXPECT_EQ(chunk.chunk.entry.chunk_id, install.textures[*index].bulk->entry.chunk_id);
    EXPECT_LE(catalog_work().key_compares - before.key_compares, 2 * saved.size());
}

// ---- test deployment ----

TEST_F(Build, TestDeploymentWritesReplacesAndRemoves) {
    open_project();
    edit(rifle, "damage", "42");
    edit(generated, "seats", "3");
    write_text(paks / "zz-BRUNDAXHUB-kept.pak", "h");           // smaller, but never the stub
    write_text(paks / "tiny.PAK", "t");                          // not ".pak"
    write_text(paks / "small.pak", "22");                        // the smallest shipped .pak: the stub
    write_text(paks / "other-BRUNDAXDEV-left.txt", "old test");  // any name with the marker is a test pak

    auto first = project_test(state);
    ASSERT_TRUE(first) << first.error();
    const std::vector<std::string> expected = {
        "pakchunk999-BRUNDAXDEV-test-mod_P.utoc",   "pakchunk999-BRUNDAXDEV-test-mod_P.ucas",
        "pakchunk999-BRUNDAXDEV-test-mod_P.pak",    "pakchunk999-BRUNDAXDEV-test-mod-2_P.utoc",
        "pakchunk999-BRUNDAXDEV-test-mod-2_P.ucas", "pakchunk999-BRUNDAXDEV-test-mod-2_P.pak"};
    EXPECT_EQ(first->files, expected);
    EXPECT_FALSE(first->resized);
    EXPECT_FALSE(fs::exists(paks / "other-BRUNDAXDEV-left.txt"));
    EXPECT_EQ(read_text(paks / "pakchunk999-BRUNDAXDEV-test-mod_P.pak"), "22");
    struct stat st {};
    ASSERT_EQ(::stat((paks / expected[0]).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    // The game's view: the test container reads back the edit.
    EXPECT_EQ(built_value(paks / expected[0], rifle, "damage"), "42");

    // A second deployment of less work replaces the first.
    {
        auto guard = state.work.lock();
        (*guard)->edits.erase(TagKey{"weap", "generated/area0/set0/item0"});
    }
    auto second = project_test(state);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->files.size(), 3u);
    EXPECT_FALSE(fs::exists(paks / expected[3]));

    // Removal takes regular files with the marker only: not the hub's file, not a
    // folder, not a link (nor what it points to).
    fs::create_directories(paks / "dir-BRUNDAXDEV-x");
    write_text(tmp / "outside.txt", "keep");
    fs::create_symlink(tmp / "outside.txt", paks / "link-BRUNDAXDEV-x");
    auto removed = project_untest(state);
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_EQ(*removed, 3u);
    EXPECT_TRUE(fs::exists(paks / "zz-BRUNDAXHUB-kept.pak"));
    EXPECT_TRUE(fs::is_directory(paks / "dir-BRUNDAXDEV-x"));
    EXPECT_TRUE(fs::is_symlink(paks / "link-BRUNDAXDEV-x"));
    EXPECT_EQ(read_text(tmp / "outside.txt"), "keep");
    EXPECT_EQ(*project_untest(state), 0u);
}

// Opening the folder with test paks in place reads the tags as the game would:
// from the test containers. Builds still start from the shipped chunks, and
// removing the test paks opens the folder again.
TEST_F(Build, InstallationOpenedWithTestPaksInPlace) {
    open_project();
    edit(rifle, "damage", "42");
    ASSERT_TRUE(project_test(state));
    std::size_t sounds = 0;
    {
        auto guard = state.install.lock();
        sounds = (**guard)->sounds.size();
        auto reopened = build_install(paks.string(), "");
        ASSERT_TRUE(reopened);
        EXPECT_EQ((*reopened)->sounds.size(), sounds);  // the stub .pak adds no sounds
        EXPECT_EQ((*reopened)->tags.size(), (**guard)->tags.size());
        **guard = std::move(*reopened);
    }
    auto view = read_tag(state, rifle);
    ASSERT_TRUE(view) << view.error();
    {
        auto guard = state.work.lock();
        (*guard)->edits.clear();
    }
    auto stored = read_tag(state, rifle);
    ASSERT_TRUE(stored);
    std::string damage;
    for (const FieldNode& n : stored->fields)
        if (n.name == "damage") damage = n.value;
    EXPECT_EQ(damage, "42");  // from the test container, no saved edit involved

    // The shipped value set again is no change at all.
    edit(rifle, "damage", "12.5");
    EXPECT_EQ(build_mod_package(state, false).error(), "the mod changes nothing yet — edit a tag first");
    edit(rifle, "damage", "43");
    auto again = project_test(state);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(built_value(paks / "pakchunk999-BRUNDAXDEV-test-mod_P.utoc", rifle, "damage"), "43");

    ASSERT_TRUE(project_untest(state));
    {
        auto guard = state.work.lock();
        (*guard)->edits.clear();
    }
    auto after = read_tag(state, rifle);
    ASSERT_TRUE(after) << after.error();
    std::string shipped = "<missing>";
    for (const FieldNode& n : after->fields)
        if (n.name == "damage") shipped = n.value;
    EXPECT_EQ(shipped, "12.5");  // the shipped value again, with the test paks gone
}

// A test install cut short after a container's table (the .ucas and .pak not
// yet written, or removed first): the folder still opens, without that
// container, and its tags read from the shipped containers.
TEST_F(Build, ATestContainerWithoutItsPartitionIsLeftOut) {
    open_project();
    edit(rifle, "damage", "42");
    auto deployed = project_test(state);
    ASSERT_TRUE(deployed) << deployed.error();
    const fs::path utoc = paks / "pakchunk999-BRUNDAXDEV-test-mod_P.utoc";
    ASSERT_TRUE(fs::remove(paks / "pakchunk999-BRUNDAXDEV-test-mod_P.ucas"));
    ASSERT_TRUE(fs::remove(paks / "pakchunk999-BRUNDAXDEV-test-mod_P.pak"));
    auto table = iostore::open_container(utoc);
    ASSERT_TRUE(table);
    auto refused = iostore::check_partition_files(*table);
    ASSERT_FALSE(refused);
    EXPECT_EQ(iostore::format_container_error(refused.error()),
              "io error: " + (paks / "pakchunk999-BRUNDAXDEV-test-mod_P.ucas").string() + ": No such file or directory");
    {
        auto guard = state.install.lock();
        auto reopened = build_install(paks.string(), "");
        ASSERT_TRUE(reopened);
        for (const iostore::Container& c : (*reopened)->containers) EXPECT_NE(c.path, utoc);
        **guard = std::move(*reopened);
    }
    {
        auto guard = state.work.lock();
        (*guard)->edits.clear();
    }
    auto view = read_tag(state, rifle);
    ASSERT_TRUE(view) << view.error();
    std::string damage;
    for (const FieldNode& n : view->fields)
        if (n.name == "damage") damage = n.value;
    EXPECT_EQ(damage, "12.5");  // the shipped value
    auto removed = project_untest(state);
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_FALSE(fs::exists(utoc));
}

// A removal that stops part way (here: the table may not be removed, its
// partition and stub may) never leaves a table without its partition: the
// table goes first. Ownership in a sticky folder decides what may go, so the
// test runs as root, and the removal as another user.
TEST(TestPakRemoval, ATableGoesBeforeItsPartition) {
    if (::geteuid() != 0) {
        // Only root can hand the files to another user; the suite still passes as anyone else.
        std::cout << "[   NOTE   ] handing files to another user needs root: the removal order was not tried\n";
        RecordProperty("removal_order", "not tried: needs root");
        return;
    }
    testing::TempDir t;
    const fs::path paks = t.path() / "Paks";
    fs::create_directories(paks);
    ASSERT_EQ(::chmod(t.path().c_str(), 0711), 0);
    ASSERT_EQ(::chmod(paks.c_str(), 01777), 0);
    const std::string base = "pakchunk999-BRUNDAXDEV-mod_P";
    for (const char* ext : {".pak", ".ucas", ".utoc"}) write_text(paks / (base + ext), ext);
    constexpr uid_t kOther = 65534;
    for (const char* ext : {".pak", ".ucas"}) ASSERT_EQ(::chown((paks / (base + ext)).c_str(), kOther, kOther), 0);
    auto said = testing::in_child([] { return ::setgid(kOther) == 0 && ::setuid(kOther) == 0; },
                                  [&] {
                                      auto removed = remove_test_paks(paks);
                                      return removed ? std::string("removed") : removed.error();
                                  });
    ASSERT_TRUE(said);
    EXPECT_NE(*said, "removed");
    EXPECT_TRUE(fs::exists(paks / (base + ".utoc")));
    EXPECT_TRUE(fs::exists(paks / (base + ".ucas")));  // the table is never left without it
}

TEST_F(Build, TestDeploymentNeedsAStubAndKeepsOldPaksOnApplyErrors) {
    open_project();
    write_text(paks / "pakchunk999-BRUNDAXDEV-earlier_P.utoc", "earlier");
    auto nothing = project_test(state);
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error(), "the mod changes nothing yet — edit a tag first");
    EXPECT_TRUE(fs::exists(paks / "pakchunk999-BRUNDAXDEV-earlier_P.utoc"));

    edit(rifle, "damage", "5");
    for (const auto& e : fs::directory_iterator(paks))
        if (e.path().extension() == ".pak") fs::rename(e.path(), paks / ("x-BRUNDAXHUB-" + e.path().filename().string()));
    auto no_stub = project_test(state);
    ASSERT_FALSE(no_stub);
    EXPECT_EQ(no_stub.error(), "no shipped .pak to copy a stub from");
    EXPECT_FALSE(fs::exists(paks / "pakchunk999-BRUNDAXDEV-earlier_P.utoc"));
}

TEST_F(Build, TestPakThatCannotBeRemovedIsNamed) {
    // A file that cannot be removed (as when the running game holds it): the message names it.
    // The folder's mode refuses the removal; the child gives up what lets root remove anyway.
    fs::create_directories(tmp / "ro");
    write_text(tmp / "ro/pakchunk999-BRUNDAXDEV-a.utoc", "x");
    ::chmod((tmp / "ro").c_str(), 0555);
    const auto error = testing::in_child(testing::drop_file_privileges, [&] {
        auto r = remove_test_paks(tmp / "ro");
        return r ? "removed " + std::to_string(*r) : r.error();
    });
    ::chmod((tmp / "ro").c_str(), 0755);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->starts_with((tmp / "ro/pakchunk999-BRUNDAXDEV-a.utoc").string() + ": ")) << *error;
    EXPECT_TRUE(error->ends_with(" — if the game is running, close it and try again")) << *error;
    EXPECT_TRUE(fs::exists(tmp / "ro/pakchunk999-BRUNDAXDEV-a.utoc"));
}

// The plain files of `paks` that carry the test marker, in byte order.
std::vector<std::string> marked_files(const fs::path& paks) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(paks))
        if (e.is_regular_file() && e.path().filename().string().find(kTestMarker) != std::string::npos)
            names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A test install that fails part way (a file of its second container cannot
// be written) takes back what it wrote: the game finds none of the mod, not
// its first container alone. The test install before it went whole, first.
TEST_F(Build, ATestInstallThatFailsPartWayLeavesNothingOfTheMod) {
    open_project("kept");
    edit(rifle, "damage", "42");
    // A texture of the second container swapped: its partition is the largest file.
    std::uint64_t skin = 0;
    texture::TextureMetadata metadata;
    {
        auto guard = state.install.lock();
        const Install& in = ***guard;
        for (std::size_t i = 0; i < in.textures.size(); ++i)
            if (in.textures[i].path == "Characters/T_Skin") skin = i;
        auto package = texture_package_bytes(in, skin);
        ASSERT_TRUE(package);
        auto header = texture::zen_header_size(*package);
        ASSERT_TRUE(header);
        auto meta = texture::parse_texture_metadata(std::span<const std::uint8_t>(*package).subspan(*header));
        ASSERT_TRUE(meta) << meta.error();
        metadata = *meta;
    }
    const auto [w, h] = texture::mip_dimensions(metadata, 0);
    auto png = texture::encode_png_rgba(texture::RgbaImage{w, h, testkit::picture_rgba(testkit::Picture::Checker, w, h)});
    ASSERT_TRUE(png);
    (*state.work.lock())->textures["Characters/T_Skin"] = std::vector<unsigned char>(png->begin(), png->end());
    write_text(paks / "small.pak", "22");  // the stub
    const std::vector<std::string> whole = {"pakchunk999-BRUNDAXDEV-kept-2_P.pak",  "pakchunk999-BRUNDAXDEV-kept-2_P.ucas",
                                            "pakchunk999-BRUNDAXDEV-kept-2_P.utoc", "pakchunk999-BRUNDAXDEV-kept_P.pak",
                                            "pakchunk999-BRUNDAXDEV-kept_P.ucas",   "pakchunk999-BRUNDAXDEV-kept_P.utoc"};
    const fs::path second_ucas = paks / "pakchunk999-BRUNDAXDEV-kept-2_P.ucas";
    // The largest file written before the second container's partition: a
    // limit at it lets them through and stops that partition.
    std::uintmax_t before_largest = 0;
    {
        ASSERT_TRUE(project_test(state));
        ASSERT_EQ(marked_files(paks), whole);
        for (const char* name : {"kept_P.utoc", "kept_P.ucas", "kept_P.pak", "kept-2_P.utoc"})
            before_largest = std::max(before_largest, fs::file_size(paks / ("pakchunk999-BRUNDAXDEV-" + std::string(name))));
        ASSERT_GT(fs::file_size(second_ucas), before_largest);
    }
    struct Case {
        const char* name;
        std::function<std::optional<std::string>()> fail;  // the failed install's error
        std::function<void()> mend;
        const char* system_text;
    };
    const std::vector<Case> cases = {
        {"a folder in the way of the second container's partition",
         [&]() -> std::optional<std::string> {
             // The earlier partition made a folder, which no removal takes.
             fs::remove(second_ucas);
             fs::create_directories(second_ucas);
             auto r = project_test(state);
             return r ? std::nullopt : std::optional(r.error());
         },
         [&] { fs::remove(second_ucas); }, "Is a directory"},
        {"a disk that takes no more than the files before the second container's partition",
         [&] {
             return testing::in_child(testing::file_size_limit(rlim_t(before_largest)), [&] {
                 auto r = project_test(state);
                 return r ? std::string("installed") : r.error();
             });
         },
         [] {}, "File too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(marked_files(paks), whole);  // a whole test install from before
        const std::optional<std::string> error = c.fail();
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->starts_with(second_ucas.string() + ": " + c.system_text)) << *error;
        EXPECT_EQ(marked_files(paks), std::vector<std::string>());
        c.mend();
        for (const auto& e : fs::directory_iterator(paks))
            EXPECT_EQ(e.path().filename().string().find("BRUNDAXDEV"), std::string::npos) << e.path();
        auto again = project_test(state);
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(again->files.size(), 6u);
    }
}

// When the files written cannot all be removed again, the error says which are
// left and what takes them away. The folder's mode refuses the removal; the
// child gives up what lets root remove anyway.
TEST_F(Build, ATestInstallThatCannotBeTakenBackNamesWhatIsLeft) {
    const fs::path ro = tmp / "ro";
    const std::vector<std::string> written = {"pakchunk999-BRUNDAXDEV-m_P.utoc", "pakchunk999-BRUNDAXDEV-m_P.ucas",
                                              "pakchunk999-BRUNDAXDEV-m_P.pak"};
    for (const std::string& name : written) write_text(ro / name, "x");
    ::chmod(ro.c_str(), 0555);
    const auto error = testing::in_child(testing::drop_file_privileges, [&] {
        return take_back_test_paks(ro, written, ro.string() + "/pakchunk999-BRUNDAXDEV-m-2_P.ucas: No space left on device");
    });
    ::chmod(ro.c_str(), 0755);
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, ro.string() + "/pakchunk999-BRUNDAXDEV-m-2_P.ucas: No space left on device; the test install "
                                    "could not be taken back: pakchunk999-BRUNDAXDEV-m_P.utoc, "
                                    "pakchunk999-BRUNDAXDEV-m_P.ucas, pakchunk999-BRUNDAXDEV-m_P.pak are left in " +
                          ro.string() + " — \"Remove test install\" takes them away");
    for (const std::string& name : written) EXPECT_TRUE(fs::exists(ro / name)) << name;
    // Taken back in full, the error is the failure's alone.
    EXPECT_EQ(take_back_test_paks(ro, written, "disk full"), "disk full");
    for (const std::string& name : written) EXPECT_FALSE(fs::exists(ro / name)) << name;
}

}  // namespace
}  // namespace brundax::app

namespace brundax::app {
namespace {

// With the project's test paks in the Paks folder (and the installation opened
// with them), the values before the edits are still the game's own: the
// changes list and set_field read them where a build does.
TEST_F(Build, ValuesBeforeAreTheShippedOnesWhileTestPaksAreInPlace) {
    open_project();
    edit(rifle, "damage", "20");
    ASSERT_TRUE(project_test(state));
    {
        auto guard = state.install.lock();
        auto reopened = build_install(paks.string(), "");
        ASSERT_TRUE(reopened);
        **guard = std::move(*reopened);
    }
    auto status = project_status(state);
    ASSERT_TRUE(status && *status) << (status ? "none" : status.error());
    ASSERT_EQ((*status)->changes.size(), 1u);
    ASSERT_EQ((*status)->changes[0].edits.size(), 1u);
    EXPECT_EQ((*status)->changes[0].edits[0].before, std::optional<std::string>("12.5"));
    EXPECT_EQ((*status)->changes[0].edits[0].value, "20");

    ASSERT_TRUE(project_revert(state, "weapon", "objects/weapons/rifle", std::nullopt));
    auto change = set_field(state, rifle, "damage", "25");
    ASSERT_TRUE(change) << change.error();
    EXPECT_EQ(change->before, "12.5");
    EXPECT_EQ(change->after, "25");
}

// README.md goes into the package only as a plain file of the project: a link
// (to a private key, say) is refused by name and nothing is packed or
// published; a build folder that is a link is not written through.
TEST_F(Build, TheProjectsReadmeAndBuildFolderAreNotFollowedThroughLinks) {
    open_project();
    edit(rifle, "damage", "42");
    const fs::path root = tmp / "project";
    write_text(tmp / "id_ed25519", "PRIVATE KEY");
    fs::create_symlink(tmp / "id_ed25519", root / "README.md");
    auto linked = build_mod_package(state, false);
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error(), (root / "README.md").string() + " is a symbolic link; a project's files must be plain files");

    fs::remove(root / "README.md");
    write_text(root / "README.md", "# Test Mod\n");
    auto plain = build_mod_package(state, false);
    ASSERT_TRUE(plain) << plain.error();
    auto found = testing::check_package(plain->archive);
    ASSERT_TRUE(found.is_object());
    std::uint64_t readme = 0;
    for (const auto& m : found["members"])
        if (m["name"] == "docs/README.md") readme = m["size"];
    EXPECT_EQ(readme, std::string("# Test Mod\n").size());

    fs::remove_all(root / "build");
    fs::create_directories(tmp / "outside");
    fs::create_directory_symlink(tmp / "outside", root / "build");
    auto through = build_mod_package(state, false);
    ASSERT_FALSE(through);
    EXPECT_EQ(through.error(), (root / "build").string() + " is a symbolic link; a project's folders must be plain folders");
    EXPECT_TRUE(fs::is_empty(tmp / "outside"));
}

}  // namespace
}  // namespace brundax::app

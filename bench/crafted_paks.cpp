// crafted_paks DIR: writes installations whose Paks folders hold, beside the sample
// installation, containers and archives crafted to cost far more than their bytes,
// for measuring brundax-cmd on them (open_install, then read_tag, read_texture,
// export_tag, list_sounds...). Each goes to DIR/<name>; its Paks folder is
// DIR/<name>/Meteorite/Content/Paks.
//   one-stored-block        a container of 250 blocks that all name one stored zlib
//                           block of 8 MiB of zeros, and three entries of 2 GiB over
//                           them: Tags/big/huge-weap.ubulk, Textures/T_Huge .uasset
//                           and .ubulk (3.5 KB of .utoc, 24 KB of .ucas)
//   own-stored-blocks       the same with each block stored on its own (2 MB of .ucas)
//   below-the-limit         the same with 30 blocks: entries of 240 MiB, below what a
//                           tag or a package may be, that are neither
//   pak-other-1000          a .pak of one entry of 65,535 blocks, named by 1,000
//                           files under Meteorite/Content/Other/
//   pak-media-1500          the same entry named by 1,500 files under
//                           Meteorite/Content/WwiseAudio/Media/ (sounds)
//   layout-nul-blob         a tag, Tags/crafted/nul-blob-weapon, whose layout's string
//                           blob is 200,000,000 NUL bytes around its few names, with
//                           fields to edit ("damage", a long integer; "label", a string
//                           id): 200 MB decoded from a few hundred KB of zlib blocks
//   links-oodle-fill        a tag, Tags/crafted/links-weap, whose package's name batch
//                           holds 4,095 names of 32,767 wide zeros: 268 MB of Oodle
//                           fills in blocks of 1 MiB (tag_links on it)
//   control-folder          60 tags of group "ctlx" in one folder named by 100,000
//                           control characters (search_tags "ctlx", list_tags "ctlx")
#include <cstdio>
#include <filesystem>
#include <string>

#include "brundax/sample/sample_install.hpp"
#include "brundax_testkit/tag_builder.hpp"
#include "testkit/install.hpp"
#include "ue_iostore/toc_file.hpp"

namespace {

namespace fs = std::filesystem;
using namespace brundax;

fs::path sample_paks(const fs::path& root) {
    return testkit::write_install(root, sample::sample_install_spec()).paks_dir;
}

// Chunks over `blocks` blocks of 8 MiB of zeros, their blocks all naming one
// stored block or each stored on its own.
void write_big_chunks(const fs::path& paks, bool own_blocks, std::uint64_t blocks = 250) {
    constexpr std::uint32_t kBlock = 8u << 20;
    testkit::ContainerSpec spec;
    spec.name = "pakchunk99-Mod";
    spec.compression = testkit::BlockCompression::Zlib;
    spec.block_size = kBlock;
    const testkit::Bytes zeros(kBlock, 0);
    spec.files = {testkit::tag_file("big/huge", "weap", zeros), testkit::texture_package("Textures/T_Huge", zeros),
                  testkit::texture_bulk("Textures/T_Huge", zeros)};
    testkit::BuiltContainer built = testkit::build_install_container(spec);
    auto toc = iostore::parse_toc_file(built.utoc);
    if (!toc) throw std::runtime_error("the container does not read back");
    const iostore::CompressionBlock first = toc->blocks.at(0);
    const std::uint64_t stored = (std::uint64_t{first.compressed_size} + 15) & ~std::uint64_t{15};
    toc->blocks.assign(blocks, first);
    if (own_blocks) {
        const testkit::Bytes one(built.partitions[0].begin() + static_cast<std::ptrdiff_t>(first.offset),
                                 built.partitions[0].begin() + static_cast<std::ptrdiff_t>(first.offset + stored));
        built.partitions[0].clear();
        for (std::uint64_t i = 0; i < blocks; ++i) {
            toc->blocks[i].offset = i * stored;
            built.partitions[0].insert(built.partitions[0].end(), one.begin(), one.end());
        }
    }
    for (auto& o : toc->offsets) o = {0, blocks * kBlock};
    built.utoc = iostore::serialize_toc_file(*toc);
    testkit::write_container(paks, spec.name, built);
}

// One entry of 65,535 blocks named by `files` files of `folder`.
void write_shared_entry(const fs::path& paks, const std::string& folder, const std::string& extension, int files) {
    testkit::PakOptions o;
    o.mount_point = "../../../";
    for (int i = 1; i < files; ++i) o.records.push_back({folder, std::to_string(i) + extension, 0});
    testkit::write_file(paks / "pakchunk99-Mod.pak",
                        testkit::build_pak({{folder, "0" + extension, testkit::Bytes(65535, 0), true, 1, false}}, o));
}

void write_nul_blob_tag(const fs::path& paks) {
    testkit::ContainerSpec spec;
    spec.name = "pakchunk99-Mod";
    spec.compression = testkit::BlockCompression::Zlib;
    spec.files = testkit::tag_files("crafted/nul-blob", "weapon", testkit::nul_padded_layout_tag(200'000'000));
    testkit::write_container(paks, spec.name, testkit::build_install_container(spec));
}

// A tag whose package's name batch claims 4,095 names of 32,767 wide zeros,
// the names an Oodle fill.
void write_links_fill(const fs::path& paks) {
    constexpr std::size_t kNames = 4095;
    constexpr std::size_t kUnits = 0x7FFF;
    testkit::Bytes package(52 + 16 + 10 * kNames + kNames * 2 * kUnits, 0);
    const auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int k = 0; k < 4; ++k) package[at + std::size_t(k)] = static_cast<std::uint8_t>(v >> (8 * k));
    };
    put32(4, static_cast<std::uint32_t>(package.size()));  // the header size: past the batch
    put32(48, 52);                                         // where the batch starts
    put32(52, kNames);
    for (std::size_t i = 0; i < kNames; ++i) {
        package[52 + 16 + 8 * kNames + 2 * i] = 0xFF;  // wide, 32,767 characters
        package[52 + 16 + 8 * kNames + 2 * i + 1] = 0xFF;
    }
    testkit::ContainerSpec spec;
    spec.name = "pakchunk99-Mod";
    spec.compression = testkit::BlockCompression::Oodle;
    spec.block_size = 1u << 20;
    spec.files = {testkit::tag_file("crafted/links", "weap", sample::sample_weapon_tag()),
                  testkit::tag_package("crafted/links", "weap", std::move(package))};
    testkit::write_container(paks, spec.name, testkit::build_install_container(spec));
}

// 60 tags in one folder named by 100,000 control characters.
void write_control_folder(const fs::path& paks) {
    const std::string folder(100'000, '\x01');
    testkit::ContainerSpec spec;
    spec.name = "pakchunk99-Mod";
    spec.compression = testkit::BlockCompression::Zlib;
    for (int k = 0; k < 60; ++k)
        spec.files.push_back(testkit::tag_file(folder + "/t" + std::to_string(k), "ctlx", sample::sample_weapon_tag()));
    testkit::write_container(paks, spec.name, testkit::build_install_container(spec));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: crafted_paks DIR\n");
        return 2;
    }
    const fs::path dir = argv[1];
    write_big_chunks(sample_paks(dir / "one-stored-block"), false);
    write_big_chunks(sample_paks(dir / "own-stored-blocks"), true);
    write_big_chunks(sample_paks(dir / "below-the-limit"), true, 30);
    write_shared_entry(sample_paks(dir / "pak-other-1000"), "Meteorite/Content/Other/", ".bin", 1000);
    write_shared_entry(sample_paks(dir / "pak-media-1500"), "Meteorite/Content/WwiseAudio/Media/", ".wem", 1500);
    write_nul_blob_tag(sample_paks(dir / "layout-nul-blob"));
    write_links_fill(sample_paks(dir / "links-oodle-fill"));
    write_control_folder(sample_paks(dir / "control-folder"));
    for (const char* name : {"one-stored-block", "own-stored-blocks", "below-the-limit", "pak-other-1000",
                             "pak-media-1500", "layout-nul-blob", "links-oodle-fill", "control-folder"})
        std::printf("%s\n", (dir / name / "Meteorite/Content/Paks").c_str());
    return 0;
}

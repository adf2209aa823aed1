// Builds a mod on a generated installation and prints the seconds of each stage
// of the build beside a plain copy of the bytes the stages write.
//
//   bench_build [tags] [edited]      defaults: 100,000 tags, 1,000 edited tags over 4 containers,
//                                    and one 2048x2048 texture swap
//
// Stages: texture (the re-encode of the swapped texture), apply (loading,
// patching and checking the edited tags), pack (the containers in memory),
// verify (writing them and reading them back), package (the deflated archive,
// written under a temporary name and renamed), sign (hashing the members and
// signing the statement).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "brundax/app/build.hpp"
#include "brundax/app/install.hpp"
#include "brundax/app/package.hpp"
#include "brundax/app/signing.hpp"
#include "brundax/platform/files.hpp"
#include "brundax/sample/sample_install.hpp"
#include "testkit/install.hpp"
#include "testkit/texture_builder.hpp"
#include "ue_texture/texture.hpp"

namespace {

using namespace brundax;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::exit(1);
}

// Writing `bytes` to a file as the build writes its files (temporary name,
// sync, rename), then reading them back once: the plain copy the stages are
// held against.
double plain_copy(const fs::path& dir, std::uint64_t bytes) {
    std::vector<unsigned char> buf(bytes, 0x5a);
    for (std::size_t i = 0; i < buf.size(); i += 4096) buf[i] = static_cast<unsigned char>(i >> 12);
    const auto t0 = Clock::now();
    if (!platform::write_file_atomic(dir / "plain.bin", buf, 0644)) die("plain copy failed");
    auto back = platform::read_file(dir / "plain.bin");
    if (!back || back->size() != bytes) die("plain copy read-back failed");
    return seconds_since(t0);
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t tag_count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
    const std::size_t edited = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1000;
    constexpr std::size_t kContainers = 4;

    testkit::TempDir tmp;
    sample::SampleOptions options;
    options.extra_tags = tag_count;
    testkit::InstallSpec spec = sample::sample_install_spec(options);
    // Spread the generated tags (each a data file and its package) over four containers.
    for (std::size_t i = 0; i < spec.containers.size(); ++i) {
        if (spec.containers[i].name != "pakchunk2-Windows") continue;
        testkit::ContainerSpec all = std::move(spec.containers[i]);
        spec.containers.erase(spec.containers.begin() + static_cast<std::ptrdiff_t>(i));
        std::vector<testkit::ContainerSpec> parts(kContainers);
        for (std::size_t p = 0; p < kContainers; ++p) {
            parts[p].name = "pakchunk" + std::to_string(10 + p) + "-Windows";
            parts[p].files.reserve(all.files.size() / kContainers + 2);
        }
        for (std::size_t f = 0; f + 1 < all.files.size(); f += 2) {
            auto& part = parts[(f / 2) % kContainers];
            part.files.push_back(std::move(all.files[f]));
            part.files.push_back(std::move(all.files[f + 1]));
        }
        for (auto& p : parts) spec.containers.push_back(std::move(p));
        break;
    }
    // The swapped texture: 2048 x 2048 DXT5 with its full mip chain in the bulk payload.
    const std::string big_texture = "Bench/Textures/T_Big";
    {
        testkit::ContainerSpec textures;
        textures.name = "pakchunk20-Windows";
        auto built = testkit::build_texture({"PF_DXT5", 2048, 2048, 12, 0xFFFFFFFF, testkit::Picture::Gradient, 0});
        textures.files.push_back(testkit::texture_package(big_texture, built.package));
        textures.files.push_back(testkit::texture_bulk(big_texture, built.bulk));
        spec.containers.push_back(std::move(textures));
    }
    auto t0 = Clock::now();
    auto written = testkit::write_install(tmp.path() / "game", spec);
    auto install = app::build_install(written.paks_dir.string(), "");
    if (!install) die(install.error());
    std::printf("installation         %8.3f s  (%zu tags, %zu containers)\n", seconds_since(t0), (*install)->tags.size(),
                (*install)->containers.size());

    // The saved work: one edit in each of `edited` generated tags, spread over the four containers.
    app::SavedWorkCopy work;
    std::size_t picked = 0;
    std::map<std::uint64_t, std::size_t> per_container;
    for (const app::CatalogTag& t : (*install)->tags) {
        if (picked == edited) break;
        if (!t.path.starts_with("generated/")) continue;
        std::size_t& n = per_container[t.data.container];
        if (n >= (edited + kContainers - 1) / kContainers) continue;
        ++n;
        work.edits[app::TagKey{t.group.str(), t.path.str()}] = {{"seats", std::to_string(2 + picked % 90)}};
        ++picked;
    }

    texture::RgbaImage picture{2048, 2048, testkit::picture_rgba(testkit::Picture::Rings, 2048, 2048)};
    auto png = texture::encode_png_rgba(picture);
    if (!png) die(png.error());
    work.textures[big_texture] = std::vector<unsigned char>(png->begin(), png->end());

    const fs::path folder = tmp.path() / "project/build";

    t0 = Clock::now();
    std::vector<app::EditedChunk> texture_chunks;
    if (auto r = app::apply_texture_swap(**install, work.textures, texture_chunks); !r) die(r.error());
    const double texture_s = seconds_since(t0);

    // The tags alone (the texture step ran above); its chunks go first, as in a build.
    app::SavedWorkCopy tags_only = work;
    tags_only.textures.clear();
    t0 = Clock::now();
    auto applied = app::apply_saved_edits(**install, tags_only);
    if (!applied) die(applied.error());
    const double apply_s = seconds_since(t0);
    applied->chunks.insert(applied->chunks.begin(), std::make_move_iterator(texture_chunks.begin()),
                           std::make_move_iterator(texture_chunks.end()));

    t0 = Clock::now();
    auto containers = app::pack_edited_containers(**install, "bench", std::move(applied->chunks));
    if (!containers) die(containers.error());
    const double pack_s = seconds_since(t0);
    std::uint64_t container_bytes = 0, chunks = 0;
    for (const auto& c : *containers) {
        container_bytes += c.packed.toc.size() + c.packed.ucas.size();
        chunks += c.packed.payloads.size();
    }

    t0 = Clock::now();
    if (auto v = app::verify_packed_containers(folder, *containers, (*install)->oodle_paths); !v) die(v.error());
    const double verify_s = seconds_since(t0);

    std::vector<app::PackageContainer> members;
    for (const auto& c : *containers) members.push_back({c.name, c.packed.toc, c.packed.ucas});
    const app::Meta meta{1, "Bench", "bench", "1.0.0", "A generated mod"};
    t0 = Clock::now();
    auto size = app::write_mod_package(folder / "bench-1.0.0.brundax", meta, members, std::nullopt, nullptr);
    if (!size) die(size.error());
    const double package_s = seconds_since(t0);

    std::array<unsigned char, 32> seed{};
    auto key = app::DeviceSigningKey::from_seed(seed);
    std::vector<app::PackageMember> hashed;
    for (const auto& c : *containers) {
        hashed.push_back({"content/" + c.name + ".utoc", c.packed.toc});
        hashed.push_back({"content/" + c.name + ".ucas", c.packed.ucas});
    }
    t0 = Clock::now();
    auto envelope = app::sign_mod_statement(key, "bench", "1.0.0", std::nullopt, "2026-01-01T00:00:00Z", hashed);
    if (!envelope) die(envelope.error());
    const double sign_s = seconds_since(t0);

    const double copy_containers_s = plain_copy(tmp.path(), container_bytes);
    const double copy_archive_s = plain_copy(tmp.path(), *size);
    const double total_s = texture_s + apply_s + pack_s + verify_s + package_s + sign_s;

    std::printf("edited tags          %8zu over %zu containers, %llu chunks, %.1f MiB of containers\n", picked,
                containers->size(), static_cast<unsigned long long>(chunks), container_bytes / 1048576.0);
    std::printf("texture encode       %8.3f s  (%zu swap)\n", texture_s, work.textures.size());
    std::printf("apply                %8.3f s\n", apply_s);
    std::printf("pack                 %8.3f s\n", pack_s);
    std::printf("verify               %8.3f s\n", verify_s);
    std::printf("package              %8.3f s  (%.1f MiB archive)\n", package_s, *size / 1048576.0);
    std::printf("sign                 %8.3f s\n", sign_s);
    std::printf("total                %8.3f s\n", total_s);
    std::printf("plain copy           %8.3f s  (containers: write, sync, rename, read back)\n", copy_containers_s);
    std::printf("plain copy           %8.3f s  (archive)\n", copy_archive_s);
    const double others = apply_s + pack_s + verify_s + package_s + sign_s;
    std::printf("stages but texture   %8.2fx the plain copy of the containers and the archive\n",
                others / (copy_containers_s + copy_archive_s));
    return 0;
}

// bench_textures [FOLDER] | --export SIDE: block-decoder speed and correctness on a folder of
// BCn test vectors (testdata/bcn by default, MANIFEST.tsv layout), one line per
// format: FORMAT<TAB>Mpix/s<TAB>ok|FAIL. The last line sums up, with the time
// read_texture takes end to end (chunk read, decode, PNG, Base64) on a
// 4096 x 4096 BC7 texture; a line of the same form follows for a 4096 x 4096
// BC1 texture. A last line gives the same for a BC1 texture of one 8192 x 8192
// mip of noise through the command runner, with what the answer costs after
// the PNG (the data URL, its JSON and the answer line). Then export_texture of
// a crafted 16384 x 16384 PF_DXT1 texture of zero blocks (--export SIDE: only
// that, at SIDE x SIDE): wall and CPU seconds and the pixels held.

#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <unistd.h>
#include <string>
#include <vector>

#include "brundax/app/catalog.hpp"
#include "brundax/app/command_runner.hpp"
#include "brundax/app/command_table.hpp"
#include "brundax/app/dispatcher.hpp"
#include "brundax/app/install.hpp"
#include "brundax/app/json_writer.hpp"
#include "brundax/app/result_encode.hpp"
#include "brundax/app/runtime.hpp"
#include "brundax/app/texture_commands.hpp"
#include "testkit/install.hpp"
#include "testkit/texture_builder.hpp"
#include "ue_texture/texture.hpp"

#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using brundax::texture::ByteList;

ByteList slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return ByteList((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Set {
    ByteList blocks, expected;
    std::uint32_t width = 0, height = 0;
};

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

bool matches(const brundax::texture::PixelValues& values, const ByteList& want) {
    if (values.size() * 4 != want.size()) return false;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::uint32_t v = values[i];
        if (want[4 * i] != std::uint8_t(v >> 16) || want[4 * i + 1] != std::uint8_t(v >> 8) ||
            want[4 * i + 2] != std::uint8_t(v) || want[4 * i + 3] != std::uint8_t(v >> 24)) {
            return false;
        }
    }
    return true;
}

// A 4096 x 4096 texture of `format` in a written installation, read as the preview does.
std::string time_read_texture(const char* format, const char* label) {
    const fs::path dir = fs::temp_directory_path() / ("bench-textures-" + std::to_string(::getpid()));
    brundax::testkit::TextureSpec spec{format, 4096, 4096, 1, 0xFFFFFFFF, brundax::testkit::Picture::Gradient, 0};
    const auto built = brundax::testkit::build_texture(spec);
    brundax::testkit::InstallSpec install;
    brundax::testkit::ContainerSpec c;
    c.name = "pakchunk0-Windows";
    c.files.push_back(brundax::testkit::texture_package("Textures/T_Big", built.package));
    c.files.push_back(brundax::testkit::texture_bulk("Textures/T_Big", built.bulk));
    install.containers.push_back(std::move(c));
    const auto written = brundax::testkit::write_install(dir, install);
    auto opened = brundax::app::build_install(written.paks_dir.string(), "");
    if (!opened) return "read_texture: " + opened.error();
    brundax::app::AppState state;
    {
        auto guard = state.install.lock();
        **guard = std::move(*opened);
    }
    double best = 1e9;
    std::size_t url = 0;
    // The machine may be shared: the best of five.
    for (int run = 0; run < 5; ++run) {
        const auto t = Clock::now();
        auto preview = brundax::app::read_texture(state, 0);
        const double s = seconds_since(t);
        if (!preview) return "read_texture: " + preview.error();
        url = preview->png.size();
        best = std::min(best, s);
    }
    // Its parts, on the same texture, the best of five runs each, made as
    // read_texture makes them: the pixels decoded into the storage of the run
    // before, the PNG's bands deflated on the pool for blocking work.
    double read = 1e9, decode = 1e9, png = 1e9, base64 = 1e9;
    {
        auto guard = state.install.lock();
        const brundax::app::Install& in = ***guard;
        brundax::texture::ByteList pixels;
        for (int run = 0; run < 5; ++run) {
            auto t = Clock::now();
            auto package = brundax::app::texture_package_bytes(in, 0);
            auto bulk = brundax::app::texture_bulk_bytes(in, 0);
            read = std::min(read, seconds_since(t));
            t = Clock::now();
            auto meta = brundax::texture::parse_texture_metadata(
                brundax::texture::Bytes(*package).subspan(*brundax::texture::zen_header_size(*package)));
            auto mip = brundax::texture::decode_texture_mip(*meta, *bulk, 0, std::move(pixels));
            decode = std::min(decode, seconds_since(t));
            t = Clock::now();
            auto bytes = brundax::texture::encode_png_rgba_fast(*mip, brundax::app::blocking_pool_loop());
            png = std::min(png, seconds_since(t));
            t = Clock::now();
            url = brundax::app::png_data_url(*bytes).size();
            base64 = std::min(base64, seconds_since(t));
            pixels = std::move(mip->rgba);
        }
    }
    fs::remove_all(dir);
    char line[256];
    std::snprintf(line, sizeof line,
                  "read_texture 4096x4096 %s: %.0f ms (chunk reads %.0f ms, decode %.0f ms, PNG %.0f ms, "
                  "Base64 %.0f ms; data URL %.1f MB)",
                  label, best * 1e3, read * 1e3, decode * 1e3, png * 1e3, base64 * 1e3, url / 1e6);
    return line;
}

// The package of a 4 x 4 PF_DXT1 texture of one mip, its sizes made side x
// side (the first two u32 of the export and the mip's trailer).
ByteList dxt1_package(std::uint32_t side) {
    brundax::testkit::TextureSpec spec{"PF_DXT1", 4, 4, 1, 0xFFFFFFFF, brundax::testkit::Picture::Gradient, 0};
    ByteList pkg = brundax::testkit::build_texture(spec).package;
    auto put = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) pkg[at + i] = std::uint8_t(v >> (8 * i));
    };
    const std::size_t format_at = brundax::texture::find_pixel_format_string(
                                      brundax::texture::Bytes(pkg).subspan(64))->position + 64;
    put(format_at - 12, side);
    put(format_at - 8, side);
    const std::size_t trailer = format_at + 4 + 8 + 8 + 4;  // name "PF_DXT1\0", first, count, data flags
    put(trailer, side);
    put(trailer + 4, side);
    return pkg;
}

// export_texture of a crafted texture: one side x side PF_DXT1 mip of zero
// blocks in a zlib container (a few hundred KB for 16384 x 16384, 885 KB for
// 32768 x 32768): wall and CPU seconds, the pixels the export held at most
// and the file written.
std::string time_crafted_export(std::uint32_t side) {
    const fs::path dir = fs::temp_directory_path() / ("bench-textures-export-" + std::to_string(::getpid()));
    brundax::testkit::InstallSpec install;
    brundax::testkit::ContainerSpec c;
    c.name = "pakchunk0-Windows";
    c.compression = brundax::testkit::BlockCompression::Zlib;
    c.files.push_back(brundax::testkit::texture_package("Textures/T_Zero", dxt1_package(side)));
    c.files.push_back(brundax::testkit::texture_bulk("Textures/T_Zero", ByteList(std::size_t{side} * side / 2)));
    install.containers.push_back(std::move(c));
    const auto written = brundax::testkit::write_install(dir, install);
    std::uint64_t stored = 0;
    for (const auto& f : fs::directory_iterator(written.paks_dir))
        if (f.path().extension() == ".ucas") stored += fs::file_size(f.path());
    auto opened = brundax::app::build_install(written.paks_dir.string(), "");
    if (!opened) return "export_texture: " + opened.error();
    brundax::app::AppState state;
    {
        auto guard = state.install.lock();
        **guard = std::move(*opened);
    }
    const fs::path dest = dir / "out.png";
    const auto cpu = [] {
        timespec t{};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
    };
    double read = 0;
    {
        auto guard = state.install.lock();
        const auto t = Clock::now();
        auto bulk = brundax::app::texture_bulk_bytes(***guard, 0);
        read = seconds_since(t);
        if (!bulk) return "export_texture: " + bulk.error();
    }
    const double cpu_start = cpu();
    const auto t = Clock::now();
    auto bytes = brundax::app::export_texture(state, 0, dest.string());
    const double wall = seconds_since(t), cpu_seconds = cpu() - cpu_start;
    fs::remove_all(dir);
    if (!bytes) return "export_texture: " + bytes.error();
    const brundax::texture::PngExportWork work = brundax::app::last_texture_export_work();
    char line[320];
    std::snprintf(line, sizeof line,
                  "export_texture %ux%u PF_DXT1 of zero blocks (container %.0f KB): %.2f s, %.2f CPU-s (the bulk "
                  "data's read alone %.2f s), pixels held %.1f MiB, PNG %.1f MB",
                  side, side, double(stored) / 1e3, wall, cpu_seconds, read, double(work.pixel_bytes) / (1 << 20),
                  double(*bytes) / 1e6);
    return line;
}

// A BC1 texture of one 8192 x 8192 mip of noise, previewed through the command
// runner as the page asks for it: the whole answer (the best of three), and its
// parts, each the best of three: the chunk reads, the decode, the PNG, and the
// answer after the PNG (its data URL, JSON and answer line, made as the
// command and the runner make them).
std::string time_single_mip_preview() {
    const fs::path dir = fs::temp_directory_path() / ("bench-textures-noise-" + std::to_string(::getpid()));
    constexpr std::uint32_t kSide = 8192;
    const ByteList pkg = dxt1_package(kSide);
    ByteList noise(std::size_t{kSide} * kSide / 2);
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (std::size_t i = 0; i < noise.size(); i += 8) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        std::memcpy(&noise[i], &x, 8);
    }
    brundax::testkit::InstallSpec install;
    brundax::testkit::ContainerSpec c;
    c.name = "pakchunk0-Windows";
    c.files.push_back(brundax::testkit::texture_package("Textures/T_Noise", pkg));
    c.files.push_back(brundax::testkit::texture_bulk("Textures/T_Noise", std::move(noise)));
    install.containers.push_back(std::move(c));
    const auto written = brundax::testkit::write_install(dir, install);

    brundax::app::AppState state;
    brundax::app::Dispatcher dispatcher(brundax::app::command_table(), state, brundax::app::live::create_live_state());
    std::string requests = "{\"cmd\":\"open_install\",\"args\":{\"paks\":" +
                           nlohmann::json(written.paks_dir.string()).dump() + ",\"oodle\":\"\"}}\n";
    for (int run = 0; run < 3; ++run) requests += "{\"cmd\":\"read_texture\",\"args\":{\"index\":0}}\n";
    std::istringstream in(requests);
    std::vector<Clock::time_point> answered;
    std::size_t answer = 0;
    bool ok = true;
    brundax::app::run_command_lines(in, dispatcher, [&](std::string_view line) {
        answered.push_back(Clock::now());
        ok = ok && line.starts_with("{\"ok\":");
        answer = line.size();
    });
    if (!ok || answered.size() != 4) return "read_texture 8192x8192 BC1 noise: the runner did not answer ok";
    double best = 1e9;
    for (std::size_t i = 1; i < answered.size(); ++i)
        best = std::min(best, std::chrono::duration<double>(answered[i] - answered[i - 1]).count());

    double read = 1e9, decode = 1e9, png = 1e9, after = 1e9;
    {
        auto guard = state.install.lock();
        const brundax::app::Install& in_state = ***guard;
        for (int run = 0; run < 3; ++run) {
            auto t = Clock::now();
            auto package = brundax::app::texture_package_bytes(in_state, 0);
            auto bulk = brundax::app::texture_bulk_bytes(in_state, 0);
            read = std::min(read, seconds_since(t));
            t = Clock::now();
            auto meta = brundax::texture::parse_texture_metadata(
                brundax::texture::Bytes(*package).subspan(*brundax::texture::zen_header_size(*package)));
            auto mip = brundax::texture::decode_texture_mip(*meta, *bulk, 0);
            decode = std::min(decode, seconds_since(t));
            t = Clock::now();
            auto bytes = brundax::texture::encode_png_rgba_fast(*mip, brundax::app::blocking_pool_loop());
            png = std::min(png, seconds_since(t));
            brundax::app::TexturePreview preview{"Textures/T_Noise", kSide, kSide, "PF_DXT1", 0, 1, {}, {}, false};
            t = Clock::now();
            std::string json;
            brundax::app::JsonWriter w(json);
            brundax::app::write_json(w, preview, *bytes);
            const std::string line = brundax::app::answer_line(std::nullopt, std::move(json));
            after = std::min(after, seconds_since(t));
            answer = line.size();
        }
    }
    fs::remove_all(dir);
    char line[320];
    std::snprintf(line, sizeof line,
                  "read_texture 8192x8192 BC1 noise, one mip: %.0f ms (chunk reads %.0f ms, decode %.0f ms, PNG %.0f ms, "
                  "the answer after the PNG %.0f ms; answer line %.1f MB)",
                  best * 1e3, read * 1e3, decode * 1e3, png * 1e3, after * 1e3, answer / 1e6);
    return line;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--export") == 0) {
        std::printf("%s\n", time_crafted_export(std::uint32_t(std::stoul(argv[2]))).c_str());
        return 0;
    }
    const char* env = std::getenv("BRUNDAX_TESTDATA_DIR");
    const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::path(env ? env : BRUNDAX_TESTDATA_DIR) / "bcn";
    std::ifstream manifest(folder / "MANIFEST.tsv");
    if (!manifest) {
        std::fprintf(stderr, "%s: no MANIFEST.tsv\n", folder.c_str());
        return 2;
    }
    std::map<std::string, std::vector<Set>> sets;  // by format, in format order below
    std::string line;
    std::getline(manifest, line);
    while (std::getline(manifest, line)) {
        std::vector<std::string> cols;
        std::stringstream ss(line);
        std::string col;
        while (std::getline(ss, col, '\t')) cols.push_back(col);
        if (cols.size() < 8 || !cols[1].starts_with("PF_")) continue;
        Set s;
        s.blocks = slurp(folder / (cols[0] + ".blocks"));
        s.expected = slurp(folder / cols[7]);
        s.width = std::uint32_t(std::stoul(cols[3]));
        s.height = std::uint32_t(std::stoul(cols[4]));
        sets[cols[1]].push_back(std::move(s));
    }
    const std::pair<const char*, const char*> order[] = {{"PF_DXT1", "BC1"}, {"PF_DXT3", "BC2"}, {"PF_DXT5", "BC3"},
                                                         {"PF_BC4", "BC4"},  {"PF_BC5", "BC5"},  {"PF_BC6H", "BC6H"},
                                                         {"PF_BC7", "BC7"}};
    int ok_count = 0, total = 0;
    for (const auto& [format, label] : order) {
        auto it = sets.find(format);
        if (it == sets.end()) continue;
        ++total;
        bool ok = true;
        for (const Set& s : it->second) {
            auto v = brundax::texture::decode_mip_blocks(format, s.blocks, s.width, s.height);
            ok = ok && v && matches(*v, s.expected);
        }
        double pixels = 0;
        const auto start = Clock::now();
        while (seconds_since(start) < 0.5) {
            for (const Set& s : it->second) {
                auto v = brundax::texture::decode_mip_blocks(format, s.blocks, s.width, s.height);
                if (!v) ok = false;
                pixels += double(s.width) * s.height;
            }
        }
        const double mpix = pixels / seconds_since(start) / 1e6;
        std::printf("%s\t%.0f\t%s\n", label, mpix, ok ? "ok" : "FAIL");
        ok_count += ok;
    }
    std::printf("summary\t%d of %d formats ok\t%s\n", ok_count, total, time_read_texture("PF_BC7", "BC7").c_str());
    std::printf("%s\n", time_read_texture("PF_DXT1", "BC1").c_str());
    std::printf("%s\n", time_single_mip_preview().c_str());
    std::printf("%s\n", time_crafted_export(16384).c_str());
    return ok_count == total ? 0 : 1;
}

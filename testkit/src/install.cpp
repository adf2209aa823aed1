#include "testkit/install.hpp"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <unistd.h>

#include "writer_util.hpp"

namespace brundax::testkit {

namespace detail {

Bytes zlib_compress(const std::uint8_t* data, std::size_t size) {
    uLongf len = compressBound(static_cast<uLong>(size));
    Bytes out(len);
    if (compress2(out.data(), &len, data, static_cast<uLong>(size), Z_DEFAULT_COMPRESSION) != Z_OK)
        throw std::runtime_error("zlib compression failed");
    out.resize(len);
    return out;
}

void write_file(const fs::path& path, const Bytes& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    f.close();
    if (!f) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace detail

namespace {

constexpr std::string_view kContent = "Meteorite/Content/";

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The path less its last extension (".m.ubulk" counts as one).
std::string_view strip_extension(std::string_view path) {
    if (ends_with(path, ".m.ubulk")) return path.substr(0, path.size() - 8);
    const std::size_t dot = path.rfind('.');
    const std::size_t slash = path.rfind('/');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return path;
    return path.substr(0, dot);
}

std::string tag_stem(std::string_view tag_path, std::string_view group) {
    return std::string(kContent) + "Tags/" + std::string(tag_path) + "-" + std::string(group);
}

ContainerFile file_at(std::string path, Bytes bytes) {
    ContainerFile f;
    f.path = std::move(path);
    f.bytes = std::move(bytes);
    return f;
}

}  // namespace

std::uint64_t package_id(std::string_view path) {
    std::uint64_t h = 0xcbf29ce484222325ULL;  // FNV-1a over the lower-cased text
    for (char c : path) {
        h ^= static_cast<std::uint8_t>(std::tolower(static_cast<unsigned char>(c)));
        h *= 0x100000001b3ULL;
    }
    return h;
}

std::uint8_t chunk_type_for_path(std::string_view path) {
    if (ends_with(path, ".uasset") || ends_with(path, ".umap")) return kChunkTypePackage;
    if (ends_with(path, ".m.ubulk")) return kChunkTypeMemoryMappedBulk;
    if (ends_with(path, ".uptnl")) return kChunkTypeOptionalBulk;
    return kChunkTypeBulk;
}

iostore::ChunkId default_chunk_id(std::string_view path) {
    return iostore::ChunkId{package_id(strip_extension(path)), 0, 0, chunk_type_for_path(path)};
}

ContainerFile tag_file(std::string_view tag_path, std::string_view group, Bytes tag_bytes) {
    return file_at(tag_stem(tag_path, group) + ".ubulk", std::move(tag_bytes));
}
ContainerFile tag_package(std::string_view tag_path, std::string_view group, Bytes package_bytes) {
    return file_at(tag_stem(tag_path, group) + ".uasset", std::move(package_bytes));
}
ContainerFile texture_package(std::string_view path, Bytes package_bytes) {
    return file_at(std::string(kContent) + std::string(path) + ".uasset", std::move(package_bytes));
}
ContainerFile texture_bulk(std::string_view path, Bytes bulk_bytes) {
    return file_at(std::string(kContent) + std::string(path) + ".ubulk", std::move(bulk_bytes));
}
ContainerFile audio_package(std::string_view path, Bytes package_bytes) {
    return file_at(std::string(kContent) + "Audio/" + std::string(path) + ".uasset", std::move(package_bytes));
}

PakEntrySpec wwise_media(std::string_view language, std::string_view name, Bytes bytes, bool zlib) {
    std::string path = std::string(kContent) + "WwiseAudio/Media/";
    if (!language.empty()) path += std::string(language) + "/";
    return PakEntrySpec{path + std::string(name), std::move(bytes), zlib};
}
PakEntrySpec wwise_bank(std::string_view name, Bytes bytes, bool zlib) {
    return PakEntrySpec{std::string(kContent) + "WwiseAudio/" + std::string(name), std::move(bytes), zlib};
}

Bytes package_with_bulk_size(std::uint32_t bulk_size, std::size_t size) {
    if (size < 32) size = 32;
    std::uint8_t le[4];
    for (int i = 0; i < 4; ++i) le[i] = static_cast<std::uint8_t>(bulk_size >> (8 * i));
    // A filler byte that is none of the size's bytes cannot complete a second match.
    std::uint8_t filler = 0xC1;
    while (std::find(le, le + 4, filler) != le + 4) ++filler;
    Bytes b(size, filler);
    std::copy_n(le, 4, b.begin() + 16);
    return b;
}

Bytes noise(std::size_t n, std::uint64_t seed) {
    Bytes b(n);
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ULL + 0x632BE59BD9B4E019ULL;
    for (std::size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b[i] = static_cast<std::uint8_t>(x >> 24);
    }
    return b;
}

Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

WrittenInstall write_install(const fs::path& root, const InstallSpec& spec) {
    WrittenInstall w;
    w.root = root;
    w.paks_dir = root / kPaksFolder;
    fs::create_directories(w.paks_dir);
    for (const ContainerSpec& c : spec.containers) w.utocs.push_back(write_container_files(w.paks_dir, c));
    for (const PakSpec& p : spec.paks) w.paks.push_back(write_pak(w.paks_dir, p));
    return w;
}

TempDir::TempDir() {
    static std::atomic<unsigned> counter{0};
    const fs::path base = fs::temp_directory_path();
    for (;;) {
        fs::path p = base / ("brundax-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        if (fs::create_directory(p)) {
            path_ = std::move(p);
            return;
        }
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

}  // namespace brundax::testkit

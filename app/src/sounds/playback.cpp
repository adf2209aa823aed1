// Turning a stored sound into something the page's audio element plays.

#include <sodium.h>

#include <cstring>
#include <system_error>

#include "brundax/app/places.hpp"
#include "brundax/app/sounds.hpp"
#include "brundax/platform/files.hpp"
#include "wwise_audio/rebuild.hpp"

namespace brundax::app {

namespace fs = std::filesystem;

namespace {

std::uint16_t u16le(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }
std::uint32_t u32le(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
void put16(std::vector<std::uint8_t>& o, std::uint32_t v) {
    o.push_back(std::uint8_t(v));
    o.push_back(std::uint8_t(v >> 8));
}
void put32(std::vector<std::uint8_t>& o, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) o.push_back(std::uint8_t(v >> (8 * i)));
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, bytes.data(), bytes.size());
    char hex[2 * crypto_hash_sha256_BYTES + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

// Wwise writes 16-bit PCM with the extensible tag but a 24-byte format chunk
// and no sub-format; web views refuse that header. Such media are handed over
// behind a plain PCM header (same channels, rate, byte rate, block align and
// bits); every other PCM file goes as stored.
std::optional<std::vector<std::uint8_t>> plain_pcm_copy(std::span<const std::uint8_t> b) {
    std::size_t pos = 12;
    const std::uint8_t* fmt = nullptr;
    std::uint32_t fmt_size = 0;
    while (pos + 8 <= b.size()) {
        const std::uint8_t* id = b.data() + pos;
        const std::uint32_t size = u32le(id + 4);
        const std::size_t body = pos + 8;
        if (std::memcmp(id, "fmt ", 4) == 0 && size <= b.size() - body) {
            fmt = b.data() + body;
            fmt_size = size;
        }
        if (std::memcmp(id, "data", 4) == 0) {
            if (!fmt || fmt_size < 16 || u16le(fmt) != 0xFFFE) return std::nullopt;
            const bool has_subformat = fmt_size >= 40 && u16le(fmt + 16) >= 22;
            if (has_subformat) return std::nullopt;
            const std::size_t length = std::min<std::uint64_t>(size, b.size() - body);
            std::vector<std::uint8_t> out;
            out.reserve(44 + length);
            out.insert(out.end(), {'R', 'I', 'F', 'F'});
            put32(out, std::uint32_t(36 + length));
            out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
            put32(out, 16);
            put16(out, 1);
            out.insert(out.end(), fmt + 2, fmt + 16);  // channels, rate, byte rate, block align, bits
            out.insert(out.end(), {'d', 'a', 't', 'a'});
            put32(out, std::uint32_t(length));
            out.insert(out.end(), b.begin() + std::ptrdiff_t(body), b.begin() + std::ptrdiff_t(body + length));
            return out;
        }
        pos = body + std::min<std::uint64_t>(size, b.size() - body) + (size & 1);
    }
    return std::nullopt;
}

std::string display(const fs::path& folder) {
    auto places = current_places();
    if (places->home) {
        const std::string home = places->home->string(), text = folder.string();
        if (text.starts_with(home + "/")) return "~" + text.substr(home.size());
    }
    return folder.string();
}

}  // namespace

std::vector<fs::path> standard_codebook_folders() {
    auto places = current_places();
    std::vector<fs::path> folders;
    if (auto x = places->getenv("XDG_DATA_HOME"); x && !x->empty() && fs::path(*x).is_absolute())
        folders.push_back(fs::path(*x) / "brundax" / "codebooks");
    else if (places->home)
        folders.push_back(*places->home / ".local" / "share" / "brundax" / "codebooks");
    if (places->program_dir) folders.push_back(*places->program_dir / "codebooks");
    return folders;
}

Expected<wwise::CodebookLibrary, std::string> load_standard_codebooks() {
    const auto folders = standard_codebook_folders();
    for (const fs::path& folder : folders) {
        const fs::path file = folder / wwise::kStandardLibraryName;
        std::error_code ec;
        if (!fs::is_regular_file(file, ec)) continue;
        const auto size = fs::file_size(file, ec);
        if (ec) return unexpected(platform::path_error_text(file, ec.value()));
        if (size != wwise::kStandardLibrarySize)
            return unexpected(file.string() + ": not the standard codebook library (" + std::to_string(size) +
                              " bytes, expected " + std::to_string(wwise::kStandardLibrarySize) + ")");
        auto text = platform::read_file(file);
        if (!text) return unexpected(std::move(text.error()));
        std::vector<std::uint8_t> bytes(text->begin(), text->end());
        if (sha256_hex(bytes) != wwise::kStandardLibrarySha256)
            return unexpected(file.string() + ": not the standard codebook library (SHA-256 differs)");
        auto library = wwise::CodebookLibrary::parse(std::move(bytes));
        if (!library) return unexpected(file.string() + ": " + library.error());
        return std::move(*library);
    }
    std::string where;
    for (std::size_t i = 0; i < folders.size(); ++i) where += (i ? " or " : "") + display(folders[i]);
    return unexpected(std::string(wwise::kStandardLibraryName) + " not found in " + (where.empty() ? "any data folder" : where) +
                      ". Put the file there; only media made before Wwise 2011.2 need it.");
}

Expected<std::vector<std::uint8_t>, std::string> convert_wem_with_codebooks(std::span<const std::uint8_t> wem,
                                                                           const wwise::CodebookLibrary& codebooks) {
    auto ogg = wwise::rebuild_ogg_vorbis(wem, codebooks);
    if (!ogg) return unexpected(std::move(ogg.error()));
    if (auto ok = wwise::check_ogg_vorbis(*ogg, 8); !ok) return unexpected(std::move(ok.error()));
    return std::move(*ogg);
}

Expected<OggResult, std::string> wem_to_ogg(std::span<const std::uint8_t> wem) {
    std::string last;
    {
        auto ogg = convert_wem_with_codebooks(wem, wwise::aotuv_codebooks());
        if (ogg) return OggResult{std::move(*ogg), "aoTuV 6.03"};
        last = "aoTuV 6.03: " + ogg.error();
    }
    auto standard = load_standard_codebooks();
    if (!standard) return unexpected("standard codebooks unavailable: " + standard.error());
    auto ogg = convert_wem_with_codebooks(wem, *standard);
    if (ogg) return OggResult{std::move(*ogg), "standard"};
    return unexpected("standard: " + ogg.error());
}

Expected<PlayableData, std::string> playable_sound(std::span<const std::uint8_t> bytes) {
    auto info = inspect_riff_wave(bytes);
    if (!info) return unexpected(std::move(info.error()));
    if (info->codec.starts_with("Wwise Vorbis")) {
        auto ogg = wem_to_ogg(bytes);
        if (!ogg) return unexpected(std::move(ogg.error()));
        return PlayableData{std::move(ogg->bytes), "audio/ogg", std::move(ogg->set)};
    }
    if (info->codec.starts_with("PCM")) {
        if (auto plain = plain_pcm_copy(bytes)) return PlayableData{std::move(*plain), "audio/wav", "PCM, played as-is"};
        return PlayableData{std::vector<std::uint8_t>(bytes.begin(), bytes.end()), "audio/wav", "PCM, played as-is"};
    }
    return unexpected(info->codec + " is not supported yet");
}

}  // namespace brundax::app

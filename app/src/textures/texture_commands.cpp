// The texture commands and the command table rows of the module.

#include "brundax/app/texture_commands.hpp"

#include <algorithm>

#include "brundax/app/catalog.hpp"
#include "brundax/app/catalog_commands.hpp"
#include "brundax/app/result_encode.hpp"
#include "brundax/app/install.hpp"
#include "brundax/app/json_writer.hpp"
#include "brundax/app/runtime.hpp"
#include "ue_texture/encode.hpp"
#include "brundax/app/export_file.hpp"
#include "brundax/platform/files.hpp"
#include "command_answer.hpp"

namespace brundax::app {

namespace {

// Why a texture of this pixel format cannot be replaced, or nothing.
std::optional<std::string> writable_reason(const std::string& format) {
    auto ok = texture::check_texture_writable(format);
    if (ok) return std::nullopt;
    return std::move(ok.error());
}

// Why a swap of this texture is always refused, in the swap's own words, or
// nothing: a format that cannot be written, no bulk chunk, or mips that sit
// inline in the export.
std::optional<std::string> swap_refusal(const CatalogTexture& texture, const texture::TextureMetadata& meta) {
    if (auto reason = writable_reason(meta.format)) return reason;
    if (!texture.bulk) return std::string(kNoBulkPayload);
    if (const auto* records = std::get_if<texture::RegularLayout>(&meta.layout))
        for (const texture::MipRecord& r : *records)
            if (std::holds_alternative<texture::InlineLocation>(r.location)) return std::string(texture::kInlineMipsRefusal);
    return std::nullopt;
}

}  // namespace

Expected<std::string, std::string> texture_path_at(const Install* install, std::uint64_t index) {
    if (!install) return unexpected(std::string(kNoInstall));
    if (index >= install->textures.size()) return unexpected(std::string(kTextureIndexOutOfRange));
    return install->textures[index].path;
}

Expected<TextureBytes, std::string> load_texture_bytes(const Install& install, std::uint64_t index,
                                                       std::uint32_t limit) {
    auto package = texture_package_bytes(install, index);
    if (!package) return unexpected(std::move(package.error()));
    auto header = texture::zen_header_size(*package);
    if (!header) return unexpected(std::string("not a zen package"));
    auto meta = texture::parse_texture_metadata(texture::Bytes(*package).subspan(*header));
    if (!meta) return unexpected(std::move(meta.error()));
    std::uint32_t mip = meta->mip_count == 0 ? 0 : meta->mip_count - 1;
    for (std::uint32_t i = 0; i + 1 < meta->mip_count; ++i) {
        auto [w, h] = texture::mip_dimensions(*meta, i);
        if (std::max(w, h) <= limit) {
            mip = i;
            break;
        }
    }
    // The bulk data is read only for a mip whose pixels lie in it, and a read
    // that fails (over its limit, a damaged container) is the answer. Without a
    // bulk chunk the payload is empty, and a mip that needs it says so.
    const auto* records = std::get_if<texture::RegularLayout>(&meta->layout);
    const bool in_bulk = !records || (mip < records->size() &&
                                      std::holds_alternative<texture::BulkLocation>((*records)[mip].location));
    texture::ByteList payload;
    if (in_bulk && install.textures[index].bulk) {
        auto bulk = texture_bulk_bytes(install, index);
        if (!bulk) return unexpected(std::move(bulk.error()));
        payload = std::move(*bulk);
    }
    return TextureBytes{std::move(*meta), std::move(payload), mip};
}

Expected<TextureImage, std::string> load_texture_image(const Install& install, std::uint64_t index,
                                                       std::uint32_t limit, texture::ByteList reuse) {
    auto bytes = load_texture_bytes(install, index, limit);
    if (!bytes) return unexpected(std::move(bytes.error()));
    auto decoded = texture::decode_texture_mip(bytes->metadata, bytes->payload, bytes->mip, std::move(reuse));
    if (!decoded) return unexpected(std::move(decoded.error()));
    return TextureImage{std::move(bytes->metadata), std::move(*decoded)};
}

std::string png_data_url(std::span<const std::uint8_t> png) {
    std::string out(kPngDataUrlPrefix);
    JsonWriter::append_base64(out, png);
    return out;
}

Expected<std::vector<TextureEntry>, std::string> list_textures(AppState& state, const std::string& query) {
    auto guard = state.install.read();
    if (!guard) return unexpected(std::move(guard.error()));
    const Install* install = (**guard).get();
    if (!install) return unexpected(std::string(kNoInstall));
    std::vector<TextureEntry> rows;
    for (const auto& [index, t] : texture_rows(*install, query, kRowLimit)) {
        rows.push_back(TextureEntry{index, t->path.str(), t->bulk ? t->bulk->entry.length : 0});
    }
    return rows;
}

namespace {

// The pixel storage a preview keeps on its thread for the next one: at most a
// 4096 x 4096 mip (64 MiB). A larger mip, the last of a texture none of whose
// mips is that small, gives its storage back at once.
constexpr std::size_t kPreviewKeptBytes = std::size_t{4096} * 4096 * 4;
thread_local texture::ByteList preview_pixels;

// The most bytes a preview sends for a saved image of width x height pixels
// as its file stands: its rows of 8-bit RGBA stored without compression, a
// filter byte each, with 1/256 of that for the framing of stored blocks and
// chunks and 64 KiB for the rest. A file of more (16 bits a sample, ancillary
// chunks) is sent as the preview encodes a mip of the same pixels.
std::uint64_t saved_image_sent_as_is(std::uint64_t width, std::uint64_t height) {
    const std::uint64_t rows = (width * 4 + 1) * height;
    return rows + rows / 256 + (std::uint64_t{64} << 10);
}

// What a preview sends for a texture's saved image: the file itself when it
// is no larger than its pixels need as 8-bit RGBA (the IHDR chunk gives the
// width and height at 16 and the bit depth at 24; a file whose header does
// not read or names more pixels than a PNG may decode into counts as none,
// and so is sent only up to 64 KiB), and not of 16 bits a sample; else the
// file decoded and encoded again as a preview's mip is; nothing for one that
// does not decode. A project may keep a PNG of up to 160 MiB, two and a half
// times what its pixels take as 8-bit RGBA.
Expected<std::vector<std::uint8_t>, std::string> saved_image_preview(std::vector<unsigned char> file) {
    static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    std::uint64_t width = 0, height = 0;
    bool deep = false;
    if (file.size() >= 29 && std::equal(std::begin(kSignature), std::end(kSignature), file.begin())) {
        const auto be32 = [&](std::size_t at) {
            return std::uint32_t(file[at]) << 24 | std::uint32_t(file[at + 1]) << 16 | std::uint32_t(file[at + 2]) << 8 |
                   file[at + 3];
        };
        width = be32(16);
        height = be32(20);
        if (width * height > texture::kPngPixelLimit) width = height = 0;
        deep = file[24] > 8;
    }
    if (!deep && file.size() <= saved_image_sent_as_is(width, height)) return file;
    auto image = texture::decode_png_rgba(file);
    if (!image) return std::vector<std::uint8_t>{};
    file = {};
    texture::DecodedMip mip;
    mip.width = image->width;
    mip.height = image->height;
    mip.rgba = std::move(image->rgba);
    return texture::encode_png_rgba_fast(mip, blocking_pool_loop());
}

// A preview with its PNG as bytes (preview.png is left empty).
struct ShownTexture {
    TexturePreview preview;
    std::vector<std::uint8_t> png;
};

Expected<ShownTexture, std::string> show_texture(AppState& state, std::uint64_t index) {
    std::string path;
    {
        auto guard = state.install.read();
        if (!guard) return unexpected(std::move(guard.error()));
        auto at = texture_path_at((**guard).get(), index);
        if (!at) return unexpected(std::move(at.error()));
        path = std::move(*at);
    }
    std::optional<std::vector<unsigned char>> replacement;
    {
        auto guard = state.work.read();
        if (!guard) return unexpected(std::move(guard.error()));
        const SavedWork& work = **guard;
        if (auto it = work.textures.find(path); it != work.textures.end()) replacement = it->second;
    }
    auto guard = state.install.read();
    if (!guard) return unexpected(std::move(guard.error()));
    const Install* install = (**guard).get();
    if (!install) return unexpected(std::string(kNoInstall));
    // The next preview decodes into the pages of the one before.
    auto image = load_texture_image(*install, index, 4096, std::move(preview_pixels));
    if (!image) return unexpected(std::move(image.error()));

    ShownTexture shown;
    TexturePreview& preview = shown.preview;
    preview.path = path;
    preview.width = image->metadata.width;
    preview.height = image->metadata.height;
    preview.format = image->metadata.format;
    preview.mip = image->mip.mip;
    preview.num_mips = image->metadata.mip_count;
    if (replacement) {
        auto png = saved_image_preview(std::move(*replacement));
        if (!png) return unexpected(std::move(png.error()));
        shown.png = std::move(*png);
    } else {
        // Bands of rows are deflated side by side on the pool for blocking work.
        auto png = texture::encode_png_rgba_fast(image->mip, blocking_pool_loop());
        if (!png) return unexpected(std::move(png.error()));
        shown.png = std::move(*png);
    }
    if (image->mip.rgba.capacity() <= kPreviewKeptBytes) preview_pixels = std::move(image->mip.rgba);
    preview.unsupported = swap_refusal(install->textures[index], image->metadata);
    preview.replaced = replacement.has_value();
    return shown;
}

// The command's answer: the preview's JSON with the PNG's data URL encoded
// straight into it, not made as a text of its own and then copied in.
Answer read_texture_answer(AppState& state, std::uint64_t index) {
    auto shown = show_texture(state, index);
    if (!shown) return unexpected(std::move(shown.error()));
    std::string out;
    JsonWriter w(out);
    write_json(w, shown->preview, shown->png);
    return out;
}

}  // namespace

std::size_t preview_pixels_held() { return preview_pixels.capacity(); }

Expected<TexturePreview, std::string> read_texture(AppState& state, std::uint64_t index) {
    auto shown = show_texture(state, index);
    if (!shown) return unexpected(std::move(shown.error()));
    shown->preview.png = png_data_url(shown->png);
    return std::move(shown->preview);
}

namespace {

thread_local texture::PngExportWork export_work;

// The installation an export was asked in, taken when the request is accepted.
struct ExportRequest {
    std::weak_ptr<Install> install;
    bool open = false;  // whether an installation was open
};

Expected<ExportRequest, std::string> take_export_request(AppState& state) {
    auto guard = state.install.read();
    if (!guard) return unexpected(std::move(guard.error()));
    return ExportRequest{**guard, **guard != nullptr};
}

Expected<std::uint64_t, std::string> export_texture(AppState& state, const ExportRequest& request, std::uint64_t index,
                                                    const std::string& dest) {
    export_work = {};
    auto project = open_project_folder(state);
    if (!project) return unexpected(std::move(project.error()));
    // The chunks are read under the install lock; the rest runs without it,
    // on the installation as it was (kept alive here however long it takes).
    std::shared_ptr<Install> install;
    TextureBytes bytes;
    {
        auto guard = state.install.read();
        if (!guard) return unexpected(std::move(guard.error()));
        install = **guard;
        if (!install || !request.open) return unexpected(std::string(kNoInstall));
        if (install.owner_before(request.install) || request.install.owner_before(install))
            return unexpected(std::string(kInstallChangedDuringExport));
        auto loaded = load_texture_bytes(*install, index, 0xFFFFFFFFu);
        if (!loaded) return unexpected(std::move(loaded.error()));
        bytes = std::move(*loaded);
    }
    // Decoded a band of rows at a time and deflated band by band, the bands
    // spread over the pool for blocking work, and written as it goes: beside
    // `dest`, then renamed into place, so a failed export leaves neither a
    // partial file nor a damaged earlier one.
    texture::PngExportWork work;
    std::uint64_t length = 0;
    auto written = write_export_file_from(
        install.get(), *project, dest, [&](const platform::WriteBytes& put) -> Expected<void, std::string> {
            auto png = texture::write_texture_mip_png(
                bytes.metadata, bytes.payload, bytes.mip, [&](std::span<const std::uint8_t> piece) { return put(piece); },
                blocking_pool_loop(), &work);
            if (!png) return unexpected(std::move(png.error()));
            length = *png;
            return {};
        });
    export_work = work;
    if (!written) return unexpected(std::move(written.error()));
    return length;
}

}  // namespace

texture::PngExportWork last_texture_export_work() { return export_work; }

Expected<std::uint64_t, std::string> export_texture(AppState& state, std::uint64_t index, const std::string& dest) {
    auto request = take_export_request(state);
    if (!request) return unexpected(std::move(request.error()));
    return export_texture(state, *request, index, dest);
}

std::vector<CommandSpec> texture_commands() {
    using K = ArgKind;
    std::vector<CommandSpec> out;
    auto add = [&](std::string_view name, std::vector<ArgSpec> args, Handler run) {
        out.push_back(CommandSpec{name, std::move(args), false, std::move(run)});
    };
    add("list_textures", {{"query", K::Text}},
        [](Args& a, AppState& s, live::Live&) { return answer(list_textures(s, a.text(0)), kListAnswerBytes); });
    add("read_texture", {{"index", K::Index}},
        [](Args& a, AppState& s, live::Live&) { return read_texture_answer(s, a.index(0)); });
    // A background command: the export of a large mip takes seconds, which
    // the window's thread does not wait for. The installation is taken when
    // the request is accepted, so that one opened after it is not exported from.
    out.push_back(CommandSpec{
        "export_texture", {{"index", K::Index}, {"dest", K::Text}}, true,
        [](Args& a, AppState& s, live::Live&) { return answer(export_texture(s, a.index(0), a.text(1))); }, {},
        [](AppState& accepted, const Args* args) -> Handler {
            if (!args) return {};  // the task answers why the arguments do not decode
            return [request = take_export_request(accepted)](Args& a, AppState& s, live::Live&) -> Answer {
                if (!request) return unexpected(request.error());
                // The task hands the export to the pool for blocking work, so
                // that it keeps no worker of the runtime from other tasks.
                try {
                    return answer(Runtime::get().run_blocking(
                        [&] { return export_texture(s, *request, a.index(0), a.text(1)); }));
                } catch (const std::exception& e) {
                    return unexpected("the texture export did not finish: " + std::string(e.what()));
                }
            };
        }});
    return out;
}

}  // namespace brundax::app

#pragma once
// The texture commands: listing the catalogue's textures, decoding one for the
// preview pane, and exporting its largest stored mip as PNG.
//
// Lock discipline: list_textures holds the install lock for its whole run;
// read_texture takes the install lock, then the work lock, then the install
// lock again, never two at once. export_texture, a background command, holds
// the install lock only while it reads the texture's chunks: the decode, the
// PNG encoding and the write run without it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "brundax/app/commands.hpp"
#include "brundax/app/records.hpp"
#include "brundax/app/state.hpp"
#include "brundax/expected.hpp"
#include "ue_texture/texture.hpp"

namespace brundax::app {

inline constexpr const char* kTextureIndexOutOfRange = "texture index out of range";
// The swap's refusal of a texture without a bulk chunk.
inline constexpr const char* kNoBulkPayload = "texture has no bulk payload (inline mips)";

// The path of texture `index` of `install` (null when none is open), or why
// there is none: kNoInstall or kTextureIndexOutOfRange.
Expected<std::string, std::string> texture_path_at(const Install* install, std::uint64_t index);

// A texture's description and one decoded mip: the first stored mip whose
// larger side is at most `limit` (the last when none is). The caller holds the
// install lock. The mip is decoded into the storage of `reuse` when that is
// large enough (texture::decode_texture_mip).
struct TextureImage {
    texture::TextureMetadata metadata;
    texture::DecodedMip mip;
};
Expected<TextureImage, std::string> load_texture_image(const Install& install, std::uint64_t index,
                                                       std::uint32_t limit, texture::ByteList reuse = {});

// What load_texture_image decodes: the description, the bulk payload (empty
// when the chosen mip does not lie in it) and the chosen mip's index.
struct TextureBytes {
    texture::TextureMetadata metadata;
    texture::ByteList payload;
    std::uint32_t mip = 0;
};
Expected<TextureBytes, std::string> load_texture_bytes(const Install& install, std::uint64_t index,
                                                       std::uint32_t limit);

// "data:image/png;base64," and the bytes in standard Base64 with padding.
std::string png_data_url(std::span<const std::uint8_t> png);

Expected<std::vector<TextureEntry>, std::string> list_textures(AppState& state, const std::string& query);
Expected<TexturePreview, std::string> read_texture(AppState& state, std::uint64_t index);
// The bytes of pixel storage that previews keep on the calling thread between
// calls, for the next one to decode into: at most 64 MiB.
std::size_t preview_pixels_held();
Expected<std::uint64_t, std::string> export_texture(AppState& state, std::uint64_t index, const std::string& dest);

// The work of the export that ran last on the calling thread, for tests.
texture::PngExportWork last_texture_export_work();

// The installation an export was asked in: a request accepted before another
// installation was opened is refused rather than answered from the new one.
inline constexpr const char* kInstallChangedDuringExport =
    "another installation was opened after this export was asked for; nothing was written";

}  // namespace brundax::app

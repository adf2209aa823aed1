#pragma once
// The texture commands: listing the catalogue's textures, decoding one for the
// preview pane, and exporting its largest stored mip as PNG.
//
// Lock discipline: list_textures and export_texture hold the install lock for
// their whole run (the export including decode, PNG encoding and the write);
// read_texture takes the install lock, then the work lock, then the install
// lock again, never two at once.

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

// "data:image/png;base64," and the bytes in standard Base64 with padding.
std::string png_data_url(std::span<const std::uint8_t> png);

Expected<std::vector<TextureEntry>, std::string> list_textures(AppState& state, const std::string& query);
Expected<TexturePreview, std::string> read_texture(AppState& state, std::uint64_t index);
// The bytes of pixel storage that previews keep on the calling thread between
// calls, for the next one to decode into: at most 64 MiB.
std::size_t preview_pixels_held();
Expected<std::uint64_t, std::string> export_texture(AppState& state, std::uint64_t index, const std::string& dest);

}  // namespace brundax::app

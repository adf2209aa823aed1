// Texture descriptions, their decoding and the rewrite of their payload by a
// replacement image, under arbitrary bytes: the input is split into export
// bytes and a bulk payload at a position its first two bytes give.

#include <cstddef>
#include <algorithm>
#include <cstdint>

#include "ue_texture/encode.hpp"
#include "ue_texture/texture.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t split = std::min<std::size_t>(size - 2, data[0] | (data[1] << 8));
    brundax::texture::Bytes all(data + 2, size - 2);
    auto exp = all.first(split);
    auto bulk = all.subspan(split);
    auto meta = brundax::texture::parse_texture_metadata(exp);
    if (!meta) return 0;
    for (std::uint32_t mip = 0; mip < meta->mip_count && mip < 3; ++mip) {
        auto decoded = brundax::texture::decode_texture_mip(*meta, bulk, mip);
        if (decoded && decoded->rgba.size() <= (1u << 16)) (void)brundax::texture::encode_png_rgba(*decoded);
    }
    // The rewrite must be bounded by the payload as the decoder is, whatever
    // sizes and tiles the header claims.
    brundax::texture::RgbaImage image{4, 4, std::vector<std::uint8_t>(64, 0x80)};
    (void)brundax::texture::swap_texture_payload(*meta, bulk, image);
    return 0;
}

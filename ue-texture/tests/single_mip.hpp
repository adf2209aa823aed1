// A texture of one mip whose pixels are held inline, for the decoder tests.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "ue_texture/texture.hpp"

namespace brundax::texture {

inline TextureMetadata single_mip(const std::string& format, std::uint32_t w, std::uint32_t h, ByteList pixels) {
    TextureMetadata m;
    m.format = format;
    m.width = w;
    m.height = h;
    m.mip_count = 1;
    RegularLayout recs;
    recs.push_back(MipRecord{InlineLocation{std::move(pixels), 0}, w, h});
    m.layout = std::move(recs);
    return m;
}

}  // namespace brundax::texture

#pragma once
// An 8-bit RGBA image: rows top to bottom, each pixel R, G, B, A.

#include <cstdint>
#include <vector>

namespace brundax::texture {

struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;  // width * height * 4 bytes
};

}  // namespace brundax::texture

// Fuzz target over replacement images: PNG bytes in, then (for small images)
// scaling and the block encoders on what came out.

#include <cstddef>
#include <cstdint>

#include "ue_texture/encode.hpp"

using namespace brundax::texture;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto image = decode_png_rgba({data, size});
    if (!image) return 0;
    if (image->rgba.size() != std::size_t(image->width) * image->height * 4) __builtin_trap();
    if (image->width > 64 || image->height > 64) return 0;
    const RgbaImage half = resize_rgba_area(*image, (image->width + 1) / 2, image->height * 2 + 1);
    for (const char* format : {"PF_DXT1", "PF_DXT5", "PF_BC5", "PF_G8"}) {
        auto blocks = encode_texture_blocks(format, half.rgba, half.width, half.height);
        if (!blocks) __builtin_trap();
    }
    return 0;
}

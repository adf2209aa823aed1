// RGBA images to PNG files, through libspng.

#include <spng.h>

#include <cstdlib>
#include <memory>

#include "ue_texture/texture.hpp"

namespace brundax::texture {

namespace {

struct CtxFree {
    void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};

// `level` < 0 keeps the encoder's default compression and filtering.
Expected<ByteList, std::string> encode(std::uint32_t width, std::uint32_t height, const ByteList& rgba, int level) {
    if (width == 0 || height == 0) return unexpected(std::string("an image needs at least one pixel"));
    if (rgba.size() != std::uint64_t{width} * height * 4) {
        return unexpected(std::string("image size does not match its pixel data"));
    }
    std::unique_ptr<spng_ctx, CtxFree> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!ctx) return unexpected(std::string("out of memory"));
    spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
    if (level >= 0) {
        spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, level);
        spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_SUB);
    }
    spng_ihdr ihdr{};
    ihdr.width = width;
    ihdr.height = height;
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    if (int err = spng_set_ihdr(ctx.get(), &ihdr)) return unexpected(std::string(spng_strerror(err)));
    if (int err = spng_encode_image(ctx.get(), rgba.data(), rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE)) {
        return unexpected(std::string(spng_strerror(err)));
    }
    std::size_t size = 0;
    int err = 0;
    void* png = spng_get_png_buffer(ctx.get(), &size, &err);
    if (!png) return unexpected(std::string(spng_strerror(err)));
    ByteList out(static_cast<const std::uint8_t*>(png), static_cast<const std::uint8_t*>(png) + size);
    std::free(png);
    return out;
}

}  // namespace

Expected<ByteList, std::string> encode_png_rgba(const DecodedMip& mip) {
    return encode(mip.width, mip.height, mip.rgba, -1);
}

Expected<ByteList, std::string> encode_png_rgba(const RgbaImage& image) {
    return encode(image.width, image.height, image.rgba, -1);
}

Expected<ByteList, std::string> encode_png_rgba_fast(const DecodedMip& mip) {
    return encode(mip.width, mip.height, mip.rgba, 1);
}

}  // namespace brundax::texture

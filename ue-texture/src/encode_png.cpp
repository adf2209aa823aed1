// Reading a replacement image from PNG bytes (libspng).

#include <spng.h>

#include <memory>

#include "ue_texture/encode.hpp"

namespace brundax::texture {

namespace {

struct CtxFree {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

std::string spng_text(int code) { return spng_strerror(code); }

}  // namespace

Expected<RgbaImage, std::string> rgba_image_from_bytes(std::uint32_t width, std::uint32_t height,
                                                       std::vector<std::uint8_t> bytes) {
    const std::uint64_t needed = std::uint64_t(width) * height * 4;
    if (bytes.size() != needed)
        return unexpected(std::to_string(width) + "x" + std::to_string(height) + " RGBA needs " +
                          std::to_string(needed) + " bytes, got " + std::to_string(bytes.size()));
    return RgbaImage{width, height, std::move(bytes)};
}

Expected<RgbaImage, std::string> decode_png_rgba(std::span<const std::uint8_t> png) {
    std::unique_ptr<spng_ctx, CtxFree> ctx(spng_ctx_new(0));
    if (!ctx) return unexpected(std::string("not a PNG: out of memory"));
    // Ancillary chunks the decoder keeps (text, profiles) count against the same limit.
    spng_set_chunk_limits(ctx.get(), kPngMemoryLimit, kPngMemoryLimit);
    if (int rc = spng_set_png_buffer(ctx.get(), png.data(), png.size())) return unexpected("not a PNG: " + spng_text(rc));

    spng_ihdr ihdr{};
    if (int rc = spng_get_ihdr(ctx.get(), &ihdr)) return unexpected("not a PNG: " + spng_text(rc));

    // Every colour type and depth is delivered as 8-bit RGBA: 16-bit samples are
    // cut to their high byte, palettes and grey expand, and alpha comes from the
    // alpha channel, the tRNS chunk, or is opaque. The size is checked here, before
    // anything is allocated for the pixels, so a hostile header costs nothing.
    const std::uint64_t needed = std::uint64_t(ihdr.width) * ihdr.height * 4;
    if (needed > kPngMemoryLimit)
        return unexpected("PNG decode failed: a " + std::to_string(ihdr.width) + "x" + std::to_string(ihdr.height) +
                          " image needs " + std::to_string(needed) + " bytes, more than the limit of " +
                          std::to_string(kPngMemoryLimit));
    std::size_t size = 0;
    if (int rc = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size))
        return unexpected("PNG decode failed: " + spng_text(rc));
    if (size != needed) return unexpected("PNG decode failed: unexpected decoded size " + std::to_string(size));

    std::vector<std::uint8_t> rgba(size);
    if (int rc = spng_decode_image(ctx.get(), rgba.data(), rgba.size(), SPNG_FMT_RGBA8, SPNG_DECODE_TRNS))
        return unexpected("PNG decode failed: " + spng_text(rc));
    return rgba_image_from_bytes(ihdr.width, ihdr.height, std::move(rgba));
}

}  // namespace brundax::texture

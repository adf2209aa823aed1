#pragma once
// Block decoders for BC1 to BC7: whole images of 4x4 blocks into pixel values
// laid out as 0xAARRGGBB. BC4 gives red only, BC5 red and green, both with
// alpha 255; BC6H is read unsigned and reduced to 8 bits.

#include <cstddef>
#include <cstdint>

namespace brundax::texture::bcn {

enum class BlockFormat { Bc1, Bc2, Bc3, Bc4, Bc5, Bc6h, Bc7 };
inline constexpr std::uint32_t block_bytes(BlockFormat f) {
    return f == BlockFormat::Bc1 || f == BlockFormat::Bc4 ? 8 : 16;
}

// Decodes a width x height image of blocks (row-major, ceil(width / 4) to a
// row, at least one block each way) into `out`: width * height pixel values
// (0xAARRGGBB, native byte order), 4 bytes each; texels of edge blocks
// outside the image are dropped. The caller checked that `src` holds every block.
void decode_image(BlockFormat format, const std::uint8_t* src, std::uint32_t width, std::uint32_t height,
                  std::uint8_t* out);

// The same, with each pixel written as the bytes R, G, B, A (each row of
// blocks is reordered as soon as it is decoded); whether any pixel's alpha is
// not 0.
bool decode_image_rgba(BlockFormat format, const std::uint8_t* src, std::uint32_t width, std::uint32_t height,
                       std::uint8_t* out);

// `n` pixel values 0xAARRGGBB (native byte order) to the bytes R, G, B, A, in
// place; the OR of the values.
std::uint32_t pixel_values_to_rgba(std::uint8_t* pixels, std::size_t n);

// One pixel value 0xAARRGGBB as the value whose native (little-endian) bytes
// are R, G, B, A.
inline constexpr std::uint32_t rgba_order(std::uint32_t v) {
    return (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
}

// BC6H as the format defines it: 16 texels of three binary16 values (R, G, B).
// Reserved modes give 0 in every channel.
void decode_bc6h_half(const std::uint8_t* block, bool is_signed, std::uint16_t out[48]);

// The 8-bit value of a binary16 by the float rule (NaN/infinity 0, clamp 0..1, x255, +0.5, truncate).
std::uint8_t half_to_unorm8(std::uint16_t h);

}  // namespace brundax::texture::bcn

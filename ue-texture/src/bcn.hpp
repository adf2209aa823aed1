#pragma once
// Block decoders for BC1 to BC7. Each decodes one 4x4 block into 16 pixel
// values laid out as 0xAARRGGBB (texel t = 4 * row + column).

#include <cstdint>

namespace brundax::texture::bcn {

void decode_bc1(const std::uint8_t* block, std::uint32_t out[16]);
void decode_bc2(const std::uint8_t* block, std::uint32_t out[16]);
void decode_bc3(const std::uint8_t* block, std::uint32_t out[16]);
void decode_bc4(const std::uint8_t* block, std::uint32_t out[16]);  // red only, alpha 255
void decode_bc5(const std::uint8_t* block, std::uint32_t out[16]);  // red, green, alpha 255
void decode_bc6h(const std::uint8_t* block, std::uint32_t out[16]); // unsigned, reduced to 8 bits
void decode_bc7(const std::uint8_t* block, std::uint32_t out[16]);

// BC6H as the format defines it: 16 texels of three binary16 values (R, G, B).
// Reserved modes give 0 in every channel.
void decode_bc6h_half(const std::uint8_t* block, bool is_signed, std::uint16_t out[48]);

// The 8-bit value of a binary16 by the float rule (NaN/infinity 0, clamp 0..1, x255, +0.5, truncate).
std::uint8_t half_to_unorm8(std::uint16_t h);

}  // namespace brundax::texture::bcn

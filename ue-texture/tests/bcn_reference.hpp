#pragma once
// Plain reference block decoders (see bcn_reference.cpp): one 4x4 block into
// 16 pixel values 0xAARRGGBB, texel t = 4 * row + column.

#include <cstdint>

namespace brundax::texture::bcn_reference {

void decode_bc1(const std::uint8_t* block, std::uint32_t out[16]);
void decode_bc2(const std::uint8_t* block, std::uint32_t out[16]);
void decode_bc3(const std::uint8_t* block, std::uint32_t out[16]);
void decode_bc4(const std::uint8_t* block, std::uint32_t out[16]);
void decode_bc5(const std::uint8_t* block, std::uint32_t out[16]);
void decode_bc6h(const std::uint8_t* block, std::uint32_t out[16]);
void decode_bc7(const std::uint8_t* block, std::uint32_t out[16]);
void decode_bc6h_half(const std::uint8_t* block, bool is_signed, std::uint16_t out[48]);

}  // namespace brundax::texture::bcn_reference

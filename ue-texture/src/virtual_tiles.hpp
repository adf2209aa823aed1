#pragma once
// The walk over a virtual-texture mip's tile positions that the decoder and the
// rewrite share, and a bit per stored tile slot to note which tiles a walk met.
// A tile table is outside input: any number of its positions may name one
// stored tile, so both keep to one decode (or encode) per stored tile.

#include <bit>
#include <cstdint>
#include <vector>

#include "ue_texture/texture.hpp"

namespace brundax::texture::tiles {

// Bit i of v to bit 2i, for the 12 bits a tile address keeps.
inline std::uint32_t spread12(std::uint32_t v) {
    v &= 0xFFFu;
    v = (v | (v << 8)) & 0x00FF00FFu;
    v = (v | (v << 4)) & 0x0F0F0F0Fu;
    v = (v | (v << 2)) & 0x33333333u;
    v = (v | (v << 1)) & 0x55555555u;
    return v;
}

// Calls visit(tx, ty, tile number) for every position of the grid whose tile
// the table stores, row by row (from the last position back when `backwards`),
// until a visit returns false.
template <class Visit>
void walk_stored_tiles(const TileTable& table, TileGrid grid, bool backwards, Visit&& visit) {
    for (std::uint32_t i = 0; i < grid.rows; ++i) {
        const std::uint32_t ty = backwards ? grid.rows - 1 - i : i;
        const std::uint32_t row = spread12(ty) << 1;
        for (std::uint32_t j = 0; j < grid.columns; ++j) {
            const std::uint32_t tx = backwards ? grid.columns - 1 - j : j;
            const auto number = lookup_tile_offset(table, row | spread12(tx));
            if (number && !visit(tx, ty, *number)) return;
        }
    }
}

// One bit per stored tile slot of a mip, with the count of set bits before
// each slot once counted.
class TileBits {
public:
    explicit TileBits(std::uint64_t slots) : words_(static_cast<std::size_t>((slots + 63) / 64), 0) {}
    bool test(std::uint64_t i) const { return (words_[i / 64] >> (i % 64)) & 1u; }
    void set(std::uint64_t i) { words_[i / 64] |= std::uint64_t{1} << (i % 64); }
    void reset(std::uint64_t i) { words_[i / 64] &= ~(std::uint64_t{1} << (i % 64)); }
    // Counts the set bits; returns how many there are.
    std::uint64_t count() {
        before_.assign(words_.size(), 0);
        std::uint64_t sum = 0;
        for (std::size_t w = 0; w < words_.size(); ++w) {
            before_[w] = sum;
            sum += static_cast<std::uint64_t>(std::popcount(words_[w]));
        }
        return sum;
    }
    // The number of set bits below i (after count()).
    std::uint64_t rank(std::uint64_t i) const {
        const std::uint64_t below = (std::uint64_t{1} << (i % 64)) - 1;
        return before_[i / 64] + static_cast<std::uint64_t>(std::popcount(words_[i / 64] & below));
    }

private:
    std::vector<std::uint64_t> words_;
    std::vector<std::uint64_t> before_;
};

}  // namespace brundax::texture::tiles

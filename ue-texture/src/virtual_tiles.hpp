#pragma once
// The walk over a virtual-texture mip's tile positions that the decoder and the
// rewrite share, and a bit per stored tile slot to note which tiles a walk met.
// A tile table is outside input: any number of its positions may name one
// stored tile, so both keep to one decode (or encode) per stored tile.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>
#include <vector>

#include "ue_texture/texture.hpp"

namespace brundax::texture::tiles {

// The refusal of a virtual-texture header that does not describe a texture.
inline constexpr const char* kImplausibleHeader = "implausible virtual-texture header";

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
// the table stores (as lookup_tile_offset finds it), row by row (from the last
// position back when `backwards`), until a visit returns false. Along a row the
// addresses grow with the column, so over an ascending address list the run a
// position falls in is found from the previous one's.
template <class Visit>
void walk_stored_tiles(const TileTable& table, TileGrid grid, bool backwards, Visit&& visit) {
    const std::vector<std::uint32_t>& a = table.addresses;
    const bool ascending = std::is_sorted(a.begin(), a.end());
    for (std::uint32_t i = 0; i < grid.rows; ++i) {
        const std::uint32_t ty = backwards ? grid.rows - 1 - i : i;
        const std::uint32_t row = spread12(ty) << 1;
        std::size_t after = 0;  // runs that start at or before the address (ascending lists)
        bool known = false;
        for (std::uint32_t j = 0; j < grid.columns; ++j) {
            const std::uint32_t tx = backwards ? grid.columns - 1 - j : j;
            const std::uint32_t address = row | spread12(tx);
            std::optional<std::uint64_t> number;
            if (!ascending) {
                number = lookup_tile_offset(table, address);
            } else {
                // Forwards the count only grows; backwards it only shrinks.
                if (!known || (backwards ? (after > 0 && a[after - 1] > address)
                                         : (after < a.size() && a[after] <= address))) {
                    after = static_cast<std::size_t>(std::upper_bound(a.begin(), a.end(), address) - a.begin());
                    known = true;
                }
                if (after > 0 && after - 1 < table.offsets.size() && table.offsets[after - 1] != kTileNotStored)
                    number = std::uint64_t{table.offsets[after - 1]} + (address - a[after - 1]);
            }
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
    // Calls f(i) for every set bit i, in ascending order.
    template <class F>
    void for_each_set(F&& f) const {
        for (std::size_t w = 0; w < words_.size(); ++w)
            for (std::uint64_t bits = words_[w]; bits != 0; bits &= bits - 1)
                f(std::uint64_t{w} * 64 + static_cast<std::uint64_t>(std::countr_zero(bits)));
    }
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

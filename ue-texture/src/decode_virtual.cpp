// Assembling one virtual-texture mip from its stored tiles. The tile table is
// outside input, so the work is held to the bytes there: the grid walked is at
// most 4096 tiles each way, and every stored tile the mip names is decoded once,
// however many positions name it. A tile named from one position is decoded
// straight into place; one named from several is decoded into a cache of its
// visible area, from which every position that names it is filled.

#include <algorithm>
#include <cstring>
#include <limits>

#include "bcn.hpp"
#include "ue_texture/texture.hpp"
#include "virtual_tiles.hpp"

namespace brundax::texture {

namespace {

constexpr std::uint32_t kNotCached = std::numeric_limits<std::uint32_t>::max();

std::string num(std::uint64_t v) { return std::to_string(v); }

// Why `tile_bytes` cannot hold a P x P tile of the format, or nothing: the
// message decode_mip_blocks gives for it.
std::optional<std::string> tile_extent_error(const std::string& format, std::uint32_t p, std::uint32_t tile_bytes) {
    const auto needed = mip_extent(format, p, p);
    if (!needed) return format + " is not supported yet";
    if (*needed <= tile_bytes) return std::nullopt;
    return format + " " + num(p) + "x" + num(p) + " needs " + num(*needed) + " bytes, " + num(tile_bytes) +
           " available";
}

// Pixel values 0xAARRGGBB (native order) to R, G, B, A bytes in place; an image
// whose alpha is 0 everywhere becomes opaque.
void values_to_rgba(ByteList& px) {
    if ((bcn::pixel_values_to_rgba(px.data(), px.size() / 4) >> 24) == 0)
        for (std::size_t i = 3; i < px.size(); i += 4) px[i] = 255;
}

}  // namespace

std::optional<TileGrid> virtual_tile_grid(const VirtualTextureLayout& vt, std::uint32_t mip) {
    if (mip >= vt.tile_tables.size() || vt.tile_size == 0) return std::nullopt;
    const unsigned shift = std::min<std::uint32_t>(mip, 31);
    const std::uint64_t mw = std::max<std::uint32_t>(1, vt.width >> shift);
    const std::uint64_t mh = std::max<std::uint32_t>(1, vt.height >> shift);
    const TileTable& table = vt.tile_tables[mip];
    const std::uint64_t columns = std::min<std::uint64_t>(table.width_in_tiles, (mw + vt.tile_size - 1) / vt.tile_size);
    const std::uint64_t rows = std::min<std::uint64_t>(table.height_in_tiles, (mh + vt.tile_size - 1) / vt.tile_size);
    if (columns > kMaxVirtualTilesAcross || rows > kMaxVirtualTilesAcross) return std::nullopt;
    return TileGrid{static_cast<std::uint32_t>(columns), static_cast<std::uint32_t>(rows)};
}

Expected<DecodedMip, std::string> decode_texture_mip(const TextureMetadata& meta, Bytes bulk, std::uint32_t requested,
                                                     VirtualTileWork* work) {
    const auto* layout = std::get_if<VirtualTextureLayout>(&meta.layout);
    if (!layout) return decode_texture_mip(meta, bulk, requested);
    const VirtualTextureLayout& vt = *layout;
    const std::uint32_t mip = meta.mip_count == 0 ? 0 : std::min(requested, meta.mip_count - 1);
    if (bulk.empty()) return unexpected(std::string("virtual texture has no bulk payload"));
    if (mip >= vt.tile_tables.size() || mip >= vt.chunk_index.size() || mip >= vt.mip_offset.size())
        return unexpected(std::string(tiles::kImplausibleHeader));
    const std::uint32_t mw = std::max<std::uint32_t>(1, vt.width >> std::min<std::uint32_t>(mip, 31));
    const std::uint32_t mh = std::max<std::uint32_t>(1, vt.height >> std::min<std::uint32_t>(mip, 31));
    if (!virtual_mip_fits(mw, mh, bulk.size()))
        return unexpected("virtual-texture mip " + num(mip) + " (" + num(mw) + "x" + num(mh) + ") is too large to decode");
    const auto grid = virtual_tile_grid(vt, mip);
    if (!grid || vt.tile_bytes == 0) return unexpected(std::string(tiles::kImplausibleHeader));
    const std::uint32_t chunk = vt.chunk_index[mip];
    if (chunk > vt.chunk_sizes.size()) return unexpected(std::string("chunk index out of range"));
    std::uint64_t base = vt.mip_offset[mip];
    for (std::uint32_t i = 0; i < chunk; ++i) base += vt.chunk_sizes[i];
    const std::uint64_t p64 = std::uint64_t{vt.tile_size} + 2 * std::uint64_t{vt.border};
    if (p64 > 0xFFFFFFFFu) return unexpected(std::string(tiles::kImplausibleHeader));
    const std::uint32_t p = static_cast<std::uint32_t>(p64);
    const TileTable& table = vt.tile_tables[mip];
    // Tile slots of the payload from the mip's base: a stored tile's number must be below.
    const std::uint64_t slots = base < bulk.size() ? (bulk.size() - base) / vt.tile_bytes : 0;

    // First walk: every stored tile lies in the payload and holds a whole
    // tile, and which tiles are named from more than one position.
    tiles::TileBits seen(slots), shared(slots);
    bool any_shared = false, first = true;
    std::optional<std::string> refusal;
    tiles::walk_stored_tiles(table, *grid, false, [&](std::uint32_t tx, std::uint32_t ty, std::uint64_t number) {
        if (number >= slots) {
            refusal = "tile at (" + num(tx) + "," + num(ty) + ") is beyond the payload";
            return false;
        }
        if (first) {
            refusal = tile_extent_error(meta.format, p, vt.tile_bytes);
            if (refusal) return false;
            first = false;
        }
        if (seen.test(number)) {
            shared.set(number);
            any_shared = true;
        } else {
            seen.set(number);
        }
        return true;
    });
    if (refusal) return unexpected(std::move(*refusal));

    // The mip as pixel values 0xAARRGGBB, made bytes at the end. A position
    // shows the tile's inner area from `border` on, cut at the mip's edge, so
    // no position shows more than area_w x area_h of it: what the cache keeps.
    ByteList out(std::size_t{mw} * mh * 4, 0);
    const std::uint32_t ts = vt.tile_size;
    const std::uint32_t area_w = std::min(ts, mw), area_h = std::min(ts, mh);
    const std::size_t area = std::size_t{area_w} * area_h;
    std::vector<std::uint32_t> cached_at(any_shared ? static_cast<std::size_t>(shared.count()) : 0, kNotCached);
    std::vector<std::uint32_t> cache;
    std::uint64_t decoded = 0;
    tiles::walk_stored_tiles(table, *grid, false, [&](std::uint32_t tx, std::uint32_t ty, std::uint64_t number) {
        const std::uint32_t* src = nullptr;
        std::size_t stride = 0;
        PixelValues tile;
        const bool is_shared = any_shared && shared.test(number);
        std::uint32_t* cached = nullptr;
        if (is_shared) {
            std::uint32_t& at = cached_at[static_cast<std::size_t>(shared.rank(number))];
            if (at != kNotCached) cached = cache.data() + std::size_t{at} * area;
            else at = static_cast<std::uint32_t>(cache.size() / area);
        }
        if (!cached) {
            const Bytes bytes = bulk.subspan(static_cast<std::size_t>(base + number * vt.tile_bytes), vt.tile_bytes);
            auto values = decode_mip_blocks(meta.format, bytes, p, p);
            if (!values) {
                refusal = std::move(values.error());
                return false;
            }
            ++decoded;
            tile = std::move(*values);
            src = tile.data() + std::size_t{vt.border} * p + vt.border;
            stride = p;
            if (is_shared) {
                const std::size_t at = cache.size();
                cache.resize(at + area);
                for (std::uint32_t r = 0; r < area_h; ++r)
                    std::memcpy(cache.data() + at + std::size_t{r} * area_w, src + std::size_t{r} * stride,
                                std::size_t{area_w} * 4);
            }
        } else {
            src = cached;
            stride = area_w;
        }
        const std::uint64_t x0 = std::uint64_t{tx} * ts, y0 = std::uint64_t{ty} * ts;
        const std::uint32_t w = static_cast<std::uint32_t>(std::min<std::uint64_t>(ts, mw - x0));
        const std::uint32_t h = static_cast<std::uint32_t>(std::min<std::uint64_t>(ts, mh - y0));
        for (std::uint32_t r = 0; r < h; ++r)
            std::memcpy(out.data() + ((y0 + r) * mw + x0) * 4, src + std::size_t{r} * stride, std::size_t{w} * 4);
        return true;
    });
    if (refusal) return unexpected(std::move(*refusal));
    if (work) work->decoded += decoded;
    values_to_rgba(out);
    return DecodedMip{meta.format, std::move(out), mw, mh, mip};
}

}  // namespace brundax::texture

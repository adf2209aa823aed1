// Rewriting a texture's bulk payload with a replacement image: every stored mip
// (or every stored tile of a virtual texture) scaled and encoded in the
// texture's own format, then decoded again and compared with the image.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <type_traits>

#include "ue_texture/encode.hpp"
#include "virtual_tiles.hpp"

namespace brundax::texture {

namespace {

std::string num(std::uint64_t v) { return std::to_string(v); }

// bytes per block x max(1, ceil(w / side)) x max(1, ceil(h / side)).
std::uint64_t stored_extent(const BlockSize& g, std::uint64_t w, std::uint64_t h) {
    return std::uint64_t(g.bytes) * std::max<std::uint64_t>(1, (w + g.side - 1) / g.side) *
           std::max<std::uint64_t>(1, (h + g.side - 1) / g.side);
}

Expected<std::uint32_t, std::string> rewrite_regular(const TextureMetadata& meta, const RegularLayout& records,
                                                     const BlockSize& g, std::vector<std::uint8_t>& payload,
                                                     const RgbaImage& image, A8Source a8, const ParallelFor& parallel) {
    // The layout is checked before anything is encoded: every record must be a
    // single slice in the bulk payload.
    for (std::size_t k = 0; k < records.size(); ++k) {
        const MipRecord& r = records[k];
        const std::uint64_t n = stored_extent(g, r.width, r.height);
        const auto* bulk = std::get_if<BulkLocation>(&r.location);
        if (!bulk) return unexpected(std::string(kInlineMipsRefusal));
        if (bulk->size != n)
            return unexpected("mip " + num(k) + " holds " + num(bulk->size / n) +
                              " slices; cubemaps, arrays and volume textures cannot be replaced from a single image");
        if (bulk->offset > payload.size() || n > payload.size() - bulk->offset)
            return unexpected("mip " + num(k) + " is beyond the bulk payload");
    }
    for (const MipRecord& r : records) {
        // Every mip is scaled from the image given, never from the mip before.
        const RgbaImage scaled = resize_rgba_area(image, r.width, r.height, parallel);
        auto encoded = encode_texture_blocks(meta.format, scaled.rgba, r.width, r.height, a8, parallel);
        if (!encoded) return unexpected(std::move(encoded.error()));
        const auto& bulk = std::get<BulkLocation>(r.location);
        std::memcpy(payload.data() + bulk.offset, encoded->data(), std::min<std::size_t>(encoded->size(), bulk.size));
    }
    return std::uint32_t(records.size());
}

// One bit per payload byte: the bytes the stored tiles of the mips found so
// far occupy.
class ClaimedBytes {
public:
    explicit ClaimedBytes(std::size_t bytes) : words_((bytes + 63) / 64, 0) {}
    // Whether any byte of [begin, begin + n) is claimed.
    bool any(std::uint64_t begin, std::uint64_t n) const {
        bool claimed = false;
        for_words(begin, n, [&](std::size_t w, std::uint64_t mask) { claimed = claimed || (words_[w] & mask) != 0; });
        return claimed;
    }
    void claim(std::uint64_t begin, std::uint64_t n) {
        for_words(begin, n, [&](std::size_t w, std::uint64_t mask) { words_[w] |= mask; });
    }

private:
    // f(word index, mask of the range's bits in that word) for each word of the range.
    template <class F>
    static void for_words(std::uint64_t begin, std::uint64_t n, F&& f) {
        for (const std::uint64_t end = begin + n; begin < end;) {
            const std::uint64_t lo = begin % 64, bits = std::min<std::uint64_t>(64 - lo, end - begin);
            f(static_cast<std::size_t>(begin / 64), (bits == 64 ? ~0ull : (std::uint64_t{1} << bits) - 1) << lo);
            begin += bits;
        }
    }
    std::vector<std::uint64_t> words_;
};

// A stored tile to encode, from the position that names it last.
struct TileJob {
    std::uint64_t number;
    std::uint32_t tx, ty;
};

// Stored tiles are encoded in groups, side by side when `parallel` is given:
// up to this many tiles, or fewer when their pixels reach kBatchPixels (a
// group of one large tile spreads its rows of blocks instead).
constexpr std::size_t kBatchTiles = 16384;
constexpr std::uint64_t kBatchPixels = std::uint64_t{1} << 20;

Expected<std::uint32_t, std::string> rewrite_virtual(const TextureMetadata& meta, const VirtualTextureLayout& vt,
                                                     const BlockSize& g, std::vector<std::uint8_t>& payload,
                                                     const RgbaImage& image, A8Source a8, const ParallelFor& parallel,
                                                     VirtualTileWork* work) {
    if (payload.empty()) return unexpected(std::string("virtual texture has no bulk payload to rewrite"));
    // The header is outside input: the work is held to what the payload can
    // hold, as the decoder holds it, before anything is allocated or looped.
    const std::uint64_t edge = std::uint64_t(vt.tile_size) + 2ull * vt.border;
    const std::uint64_t across = (edge + g.side - 1) / g.side;
    std::uint64_t stored = 0;
    if (vt.tile_size == 0 || edge > 0xFFFFFFFFu || __builtin_mul_overflow(across, across, &stored) ||
        __builtin_mul_overflow(stored, std::uint64_t(g.bytes), &stored))
        return unexpected(std::string(tiles::kImplausibleHeader));
    if (stored != vt.tile_bytes)
        return unexpected(meta.format + " tiles of " + num(edge) + "x" + num(edge) + " are " + num(stored) +
                          " bytes, but the header says " + num(vt.tile_bytes));
    const std::uint32_t p = std::uint32_t(edge);
    // Mip 0 is the largest level the rewrite holds in memory.
    if (!virtual_mip_fits(vt.width, vt.height, payload.size()))
        return unexpected("virtual-texture mip 0 (" + num(vt.width) + "x" + num(vt.height) +
                          ") is too large to rewrite");
    // A grid wider or taller than a tile address can name is refused before
    // anything is scaled.
    for (std::uint32_t k = 0; k < vt.mip_count && k < vt.tile_tables.size(); ++k)
        if (!virtual_tile_grid(vt, k)) return unexpected(std::string(tiles::kImplausibleHeader));

    // First every mip's stored tiles are found in the payload, each apart
    // from the tiles of every other mip (one stored tile cannot hold the image
    // of two mips), before anything is scaled or encoded.
    struct MipTiles {
        std::uint64_t base;
        TileGrid grid;
        tiles::TileBits pending;  // the stored tiles the mip names
    };
    std::vector<MipTiles> found;
    ClaimedBytes claimed(payload.size());
    for (std::uint32_t k = 0; k < vt.mip_count; ++k) {
        if (k >= vt.chunk_index.size() || k >= vt.mip_offset.size() || k >= vt.tile_tables.size() ||
            vt.chunk_index[k] > vt.chunk_sizes.size())
            return unexpected(std::string("chunk index out of range"));
        std::uint64_t base = vt.mip_offset[k];
        for (std::uint32_t c = 0; c < vt.chunk_index[k]; ++c) base += vt.chunk_sizes[c];
        const TileGrid grid = *virtual_tile_grid(vt, k);
        // Tile slots of the payload from the mip's base: a stored tile's number must be below.
        const std::uint64_t slots = base < payload.size() ? (payload.size() - base) / vt.tile_bytes : 0;
        MipTiles& mip = found.emplace_back(MipTiles{base, grid, tiles::TileBits(slots)});
        std::optional<std::string> refusal;
        tiles::walk_stored_tiles(vt.tile_tables[k], grid, false,
                                 [&](std::uint32_t tx, std::uint32_t ty, std::uint64_t number) {
            if (number >= slots) {
                refusal = "mip " + num(k) + " tile (" + num(tx) + "," + num(ty) + ") would land beyond the " +
                          num(payload.size()) + " byte payload";
                return false;
            }
            if (mip.pending.test(number)) return true;
            if (claimed.any(base + number * vt.tile_bytes, vt.tile_bytes)) {
                refusal = "mip " + num(k) + " tile (" + num(tx) + "," + num(ty) +
                          ") lies on a stored tile of another mip, which cannot hold two images";
                return false;
            }
            mip.pending.set(number);
            return true;
        });
        if (refusal) return unexpected(std::move(*refusal));
        // The mip's tiles are claimed once all are found: its own never lie on one another.
        mip.pending.for_each_set(
            [&](std::uint64_t number) { claimed.claim(base + number * vt.tile_bytes, vt.tile_bytes); });
    }

    // Then each stored tile is encoded once, from the last position that names
    // it (walking back, the first met), which is what writing every position
    // in row order would leave.
    RgbaImage level = resize_rgba_area(image, vt.width, vt.height, parallel);
    std::optional<std::string> refusal;
    for (std::uint32_t k = 0; k < vt.mip_count; ++k) {
        if (k > 0)
            level = resize_rgba_area(level, std::max(1u, vt.width >> k), std::max(1u, vt.height >> k), parallel);
        const std::uint64_t base = found[k].base;
        tiles::TileBits& pending = found[k].pending;
        const std::int64_t lw = level.width, lh = level.height;
        std::vector<TileJob> batch;
        std::mutex failed_at;
        // Encodes the tiles of `batch`, each on its own or, a batch of one,
        // with its rows of blocks spread.
        auto encode_batch = [&] {
            auto encode_one = [&](const TileJob& job, const ParallelFor& rows) {
                // The tile with its border: neighbouring tiles' pixels, and the
                // edge pixels repeated past the image's edges.
                std::vector<std::uint8_t> tile(std::size_t(p) * p * 4);
                const std::int64_t x0 = std::int64_t(job.tx) * vt.tile_size - vt.border;
                const std::int64_t y0 = std::int64_t(job.ty) * vt.tile_size - vt.border;
                for (std::uint32_t r = 0; r < p; ++r) {
                    const std::int64_t sy = std::clamp<std::int64_t>(y0 + r, 0, lh - 1);
                    const std::uint8_t* src = level.rgba.data() + std::size_t(sy) * level.width * 4;
                    std::uint8_t* dst = tile.data() + std::size_t(r) * p * 4;
                    for (std::uint32_t c = 0; c < p; ++c) {
                        const std::int64_t sx = std::clamp<std::int64_t>(x0 + c, 0, lw - 1);
                        std::memcpy(dst + std::size_t(c) * 4, src + std::size_t(sx) * 4, 4);
                    }
                }
                auto encoded = encode_texture_blocks(meta.format, tile, p, p, a8, rows);
                if (!encoded) {
                    std::lock_guard lock(failed_at);
                    if (!refusal) refusal = std::move(encoded.error());
                    return;
                }
                // Each stored tile is written once, by one job: jobs never share bytes.
                std::memcpy(payload.data() + base + job.number * vt.tile_bytes, encoded->data(), vt.tile_bytes);
            };
            if (batch.size() == 1 || !parallel) {
                for (const TileJob& job : batch) encode_one(job, parallel);
            } else {
                parallel(batch.size(), [&](std::size_t i) { encode_one(batch[i], {}); });
            }
            if (work) {
                work->encoded += batch.size();
                ++work->batches;
            }
            batch.clear();
        };
        const std::uint64_t tile_pixels = std::uint64_t(p) * p;
        tiles::walk_stored_tiles(vt.tile_tables[k], found[k].grid, true,
                                 [&](std::uint32_t tx, std::uint32_t ty, std::uint64_t number) {
            if (!pending.test(number)) return true;
            pending.reset(number);
            batch.push_back(TileJob{number, tx, ty});
            if (batch.size() >= kBatchTiles || batch.size() * tile_pixels >= kBatchPixels) encode_batch();
            return !refusal;
        });
        if (!batch.empty() && !refusal) encode_batch();
        if (refusal) return unexpected(std::move(*refusal));
    }
    return vt.mip_count;
}

}  // namespace

Expected<std::pair<std::vector<std::uint8_t>, std::uint32_t>, std::string> rewrite_texture_mips(
    const TextureMetadata& meta, std::span<const std::uint8_t> payload, const RgbaImage& image, const ParallelFor& parallel) {
    return rewrite_texture_mips(meta, payload, image, parallel, nullptr);
}

Expected<std::pair<std::vector<std::uint8_t>, std::uint32_t>, std::string> rewrite_texture_mips(
    const TextureMetadata& meta, std::span<const std::uint8_t> payload, const RgbaImage& image, const ParallelFor& parallel,
    VirtualTileWork* work) {
    if (image.width == 0 || image.height == 0) return unexpected(std::string("the replacement image is empty"));
    if (auto writable = check_texture_writable(meta.format); !writable) return unexpected(std::move(writable.error()));
    const auto g = pixel_format_block(meta.format);
    if (!g) return unexpected(meta.format + " has no known block size");
    // PF_A8 stores grey or alpha: one decision for the image, before any scaling.
    const A8Source a8 = a8_source(image.rgba);
    std::vector<std::uint8_t> out(payload.begin(), payload.end());
    auto mips = std::visit(
        [&](const auto& layout) -> Expected<std::uint32_t, std::string> {
            if constexpr (std::is_same_v<std::decay_t<decltype(layout)>, RegularLayout>)
                return rewrite_regular(meta, layout, *g, out, image, a8, parallel);
            else
                return rewrite_virtual(meta, layout, *g, out, image, a8, parallel, work);
        },
        meta.layout);
    if (!mips) return unexpected(std::move(mips.error()));
    return std::pair{std::move(out), *mips};
}

Expected<SwapOutcome, std::string> swap_texture_payload(const TextureMetadata& meta, std::span<const std::uint8_t> payload,
                                                        const RgbaImage& image, const ParallelFor& parallel) {
    auto rewritten = rewrite_texture_mips(meta, payload, image, parallel);
    if (!rewritten) return unexpected(std::move(rewritten.error()));
    auto& [bytes, mips] = *rewritten;
    if (bytes.size() != payload.size())
        return unexpected("internal error: rewrote " + num(bytes.size()) + " bytes over a " + num(payload.size()) +
                          " byte payload");
    std::uint64_t changed = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) changed += bytes[i] != payload[i];

    auto preview = decode_texture_mip(meta, bytes, 0);
    if (!preview) return unexpected(std::move(preview.error()));
    const RgbaImage reference = resize_rgba_area(image, meta.width, meta.height, parallel);
    if (preview->rgba.size() != reference.rgba.size())
        return unexpected("internal error: mip 0 decodes to " + num(preview->width) + "x" + num(preview->height) +
                          " for a " + num(meta.width) + "x" + num(meta.height) + " texture");
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < reference.rgba.size(); i += 4)
        for (std::size_t c = 0; c < 3; ++c)
            sum += std::uint64_t(std::abs(int(preview->rgba[i + c]) - int(reference.rgba[i + c])));
    const double pixels = double(reference.rgba.size() / 4);
    const double mean_error = pixels == 0 ? 0.0 : double(sum) / (3.0 * pixels);
    if (mean_error > 12.0) {
        char shown[64];
        std::snprintf(shown, sizeof shown, "%.2f", mean_error);
        return unexpected("the rewritten payload does not decode back to the image that went in (mean error " +
                          std::string(shown) + ") \u2014 the tile layout is wrong, refusing to write it");
    }
    return SwapOutcome{std::move(bytes), std::move(*preview), changed, mean_error, mips};
}

}  // namespace brundax::texture

// The texture description inside a cooked texture's export bytes: the pixel
// format, the mip chain (bulk and inline mips) and virtual-texture layouts.

#include <algorithm>
#include <array>
#include <cstring>

#include "brundax/utf8.hpp"
#include "ue_texture/texture.hpp"
#include "virtual_tiles.hpp"

namespace brundax::texture {

namespace {

// Finds the length-prefixed "PF_" string in a texture's export bytes and reads everything else
// relative to it: width, height and slice words just before, first mip and mip count just after. A
// mip count of zero sends control to the virtual-texture header parser; otherwise the mip chain is
// walked with a running cursor that sorts each mip into bulk or inline storage. Both paths fill
// one TextureMetadata, whose layout variant the later size queries switch on. Reads are
// bounds-checked before they happen, and failures come back as messages or empty optionals.
constexpr const char* kEndsEarly = "texture metadata ends early";

// Copies the bytes because `pos` need not be aligned for a 32-bit load. There is no bounds check
// here: the caller must have shown that pos + 4 lies within `b`.
std::uint32_t u32_at(Bytes b, std::size_t pos) {
    std::uint32_t v;
    std::memcpy(&v, b.data() + pos, 4);
    return v;  // little-endian host
}

// A cursor that refuses every read past the end of its bytes.
struct Reader {
    Bytes b;
    std::size_t pos = 0;

    // Compares by subtraction, after checking `pos`, so that a huge `n` cannot wrap the sum and
    // pass.
    bool has(std::uint64_t n) const { return pos <= b.size() && n <= b.size() - pos; }
    std::optional<std::uint32_t> u32() {
        if (!has(4)) return std::nullopt;
        auto v = u32_at(b, pos);
        pos += 4;
        return v;
    }
    // `n` u32 values; refused before any allocation when they cannot all be there.
    std::optional<std::vector<std::uint32_t>> u32s(std::uint32_t n) {
        if (!has(std::uint64_t{n} * 4)) return std::nullopt;
        std::vector<std::uint32_t> out(n);
        if (n) std::memcpy(out.data(), b.data() + pos, std::size_t{n} * 4);
        pos += std::size_t{n} * 4;
        return out;
    }
};

// The geometry is the block's side in pixels, then its bytes: {4, 8} is a 4x4 block in 8 bytes,
// {1, 4} a single pixel in 4.
struct KnownFormat {
    std::string_view name;
    BlockSize geometry;
};
constexpr std::array<KnownFormat, 13> kFormats = {{
    {"PF_G8", {1, 1}},
    {"PF_A8", {1, 1}},
    {"PF_R16F", {1, 2}},
    {"PF_B8G8R8A8", {1, 4}},
    {"PF_FloatRGBA", {1, 8}},
    {"PF_A32B32G32R32F", {1, 16}},
    {"PF_DXT1", {4, 8}},
    {"PF_BC4", {4, 8}},
    {"PF_DXT3", {4, 16}},
    {"PF_DXT5", {4, 16}},
    {"PF_BC5", {4, 16}},
    {"PF_BC6H", {4, 16}},
    {"PF_BC7", {4, 16}},
}};

std::string fmt_unsupported(std::string_view name) { return std::string(name) + " is not supported yet"; }

// A 12-byte mip trailer standing at `pos`: the mip's predicted width and
// height, then a depth of 1 to 4096.
struct Trailer {
    std::uint32_t width, height, depth;
};
// Matching both predicted sizes is what tells a trailer from pixel data. Too few bytes left counts
// as no trailer, not as an error, so callers can probe any position.
std::optional<Trailer> trailer_at(Bytes b, std::uint64_t pos, std::uint32_t pw, std::uint32_t ph) {
    if (pos > b.size() || b.size() - pos < 12) return std::nullopt;
    Trailer t{u32_at(b, pos), u32_at(b, pos + 4), u32_at(b, pos + 8)};
    if (t.width != pw || t.height != ph || t.depth < 1 || t.depth > 4096) return std::nullopt;
    return t;
}

// True when the product fits in 64 bits; on false, `out` holds a wrapped value and must not be
// used.
bool checked_mul(std::uint64_t a, std::uint64_t b, std::uint64_t& out) { return !__builtin_mul_overflow(a, b, &out); }

// Reads from `v` in strict sequence: twelve words, the chunk-index array, the mip-offset array,
// one tile table per mip, then the chunk records. Each array starts where the one before it ended,
// so no field can be skipped without shifting all that follow.
Expected<VirtualTextureLayout, std::string> parse_virtual_texture_header(Bytes b, std::size_t v, std::uint32_t width,
                                                                          std::uint32_t height,
                                                                          const std::string& format) {
    Reader r{b, v};
    std::array<std::uint32_t, 12> head{};
    for (auto& x : head) {
        auto val = r.u32();
        if (!val) return unexpected(std::string(kEndsEarly));
        x = *val;
    }
    VirtualTextureLayout vt;
    vt.format = format;
    vt.tile_size = head[5];
    vt.border = head[6];
    vt.tile_bytes = head[8];
    vt.mip_count = head[9];
    vt.width = head[10];
    vt.height = head[11];
    const std::uint32_t X = vt.width, Y = vt.height;
    bool sizes_agree = false;
    if (X != 0 && Y != 0) {
        // The outer size must be the header's size times one power of two, the same for both axes.
        // 4096x2048 against 1024x512 agrees at k = 2; 4096x2048 against 1024x1024 never does. The
        // shifts are done in 64 bits so that no high bits are lost.
        for (unsigned k = 0; k <= 16 && !sizes_agree; ++k) {
            if ((std::uint64_t{X} << k) == width && (std::uint64_t{Y} << k) == height) sizes_agree = true;
        }
    }
    if (!sizes_agree) {
        return unexpected("size fields disagree (" + std::to_string(width) + "x" + std::to_string(height) + " vs " +
                          std::to_string(X) + "x" + std::to_string(Y) + ")");
    }
    if (vt.tile_size < 1 || vt.tile_size > 1024 || vt.tile_bytes == 0 || vt.mip_count < 1 || vt.mip_count > 16) {
        return unexpected(std::string(tiles::kImplausibleHeader));
    }
    const std::uint32_t M = vt.mip_count;
    auto n = r.u32();
    if (!n) return unexpected(std::string(kEndsEarly));
    // This array, the mip offsets and the tile tables must each have exactly one entry per mip,
    // which lets later code index all three with the same mip number.
    if (*n != M) {
        return unexpected("chunk-index array has " + std::to_string(*n) + " entries for " + std::to_string(M) + " mips");
    }
    auto ci = r.u32s(*n);
    if (!ci) return unexpected(std::string(kEndsEarly));
    vt.chunk_index = std::move(*ci);
    n = r.u32();
    if (!n) return unexpected(std::string(kEndsEarly));
    if (*n != M) {
        return unexpected("mip-offset array has " + std::to_string(*n) + " entries for " + std::to_string(M) + " mips");
    }
    auto mo = r.u32s(*n);
    if (!mo) return unexpected(std::string(kEndsEarly));
    vt.mip_offset = std::move(*mo);
    n = r.u32();
    if (!n) return unexpected(std::string(kEndsEarly));
    if (*n != M) return unexpected(std::to_string(*n) + " tile tables for " + std::to_string(M) + " mips");
    for (std::uint32_t i = 0; i < M; ++i) {
        TileTable t;
        // The declarators are evaluated left to right, so the words are taken in stored order. The
        // third is read only to move the cursor past it.
        auto w = r.u32(), h = r.u32(), skip = r.u32(), count = r.u32();
        if (!w || !h || !skip || !count) return unexpected(std::string(kEndsEarly));
        if (*count > 4096) return unexpected(std::string("implausible tile table"));
        t.width_in_tiles = *w;
        t.height_in_tiles = *h;
        auto addresses = r.u32s(*count);
        if (!addresses) return unexpected(std::string(kEndsEarly));
        t.addresses = std::move(*addresses);
        // The offsets carry their own count, which may differ from the address count;
        // lookup_tile_offset checks its index against the offsets for that reason.
        auto m = r.u32();
        if (!m) return unexpected(std::string(kEndsEarly));
        auto offsets = r.u32s(*m);  // no limit on the count, but it must fit in the bytes
        if (!offsets) return unexpected(std::string(kEndsEarly));
        t.offsets = std::move(*offsets);
        vt.tile_tables.push_back(std::move(t));
    }
    // A mip whose walked grid is wider or taller than a tile address can name
    // would repeat one stored tile at many positions.
    for (std::uint32_t i = 0; i < M; ++i) {
        if (!virtual_tile_grid(vt, i)) return unexpected(std::string(tiles::kImplausibleHeader));
    }
    // The chunk records follow a second copy of the pixel-format string.
    Bytes rest = b.subspan(r.pos);
    if (auto pf = find_pixel_format_string(rest)) {
        // The length includes the terminating zero, so `e` is the first byte after the string. The
        // record count stands 16 bytes further on, and the records start at e + 20.
        const std::size_t e = pf->position + 4 + pf->length;
        if (e <= rest.size() && rest.size() - e >= 20) {
            const std::uint32_t count = u32_at(rest, e + 16);
            if (count <= 16) {
                for (std::uint32_t k = 0; k < count; ++k) {
                    // Records are 37 bytes apart with the size at byte 20 of each, so the first
                    // two sizes are read at e + 40 and e + 77. If the bytes run out, the sizes
                    // already read are kept.
                    const std::uint64_t start = e + 20 + std::uint64_t{k} * 37;
                    if (start + 24 > rest.size()) break;
                    vt.chunk_sizes.push_back(u32_at(rest, static_cast<std::size_t>(start + 20)));
                }
            }
        }
    }
    // A missing format string, a count above 16 and a count of zero all end up here. Without chunk
    // sizes, a mip in a later chunk could not be placed in the payload.
    if (vt.chunk_sizes.empty()) return unexpected(std::string("no chunk records found"));
    return vt;
}

}  // namespace

// The size is the second word of the package. It must be nonzero and leave at least one byte after
// the header.
std::optional<std::uint32_t> zen_header_size(Bytes package) {
    if (package.size() < 64) return std::nullopt;
    const std::uint32_t size = u32_at(package, 4);
    if (size == 0 || size >= package.size()) return std::nullopt;
    return size;
}

std::optional<BlockSize> pixel_format_block(std::string_view name) {
    for (const auto& f : kFormats) {
        if (f.name == name) return f.geometry;
    }
    return std::nullopt;
}

// Bytes of one slice, with partial blocks rounded up: a 6x6 PF_DXT1 mip takes 2x2 blocks of 8
// bytes, 32 in all. Empty only when the format is not in the table.
std::optional<std::uint64_t> mip_extent(std::string_view name, std::uint32_t width, std::uint32_t height) {
    auto g = pixel_format_block(name);
    if (!g) return std::nullopt;
    const std::uint64_t bw = (std::uint64_t{width} + g->side - 1) / g->side;
    const std::uint64_t bh = (std::uint64_t{height} + g->side - 1) / g->side;
    std::uint64_t n = 0;
    // Saturates: no stored mip is that large, so every later size check fails.
    if (__builtin_mul_overflow(bw, bh, &n) || __builtin_mul_overflow(n, std::uint64_t{g->bytes}, &n)) return UINT64_MAX;
    return n;
}

// Scans byte by byte and returns the first match. The length word at `j` counts the terminating
// zero: for "PF_DXT1" it is 8 and the zero stands at j + 11. Starting at 12 leaves room for the
// three words that parse_texture_metadata reads before the string.
std::optional<PixelFormatString> find_pixel_format_string(Bytes b) {
    const std::size_t n = b.size();
    for (std::size_t j = 12; j + 9 <= n; ++j) {
        if (b[j + 4] != 'P' || b[j + 5] != 'F') continue;
        const std::uint32_t L = u32_at(b, j);
        if (L < 4 || L > 23) continue;
        // At least one byte must follow the string, which also keeps the terminator check below
        // inside the bytes.
        if (j + 4 + L >= n) continue;
        if (b[j + 3 + L] != 0) continue;
        PixelFormatString out;
        out.position = j;
        out.length = L;
        std::string_view raw(reinterpret_cast<const char*>(b.data() + j + 4), L - 1);
        // The name is converted to valid UTF-8 and may differ in size from the raw bytes, so
        // offsets must be computed from `length`, not from the name.
        for (std::size_t i = 0; i < raw.size();) i += utf8::append_lossy_one(out.name, raw.substr(i));
        return out;
    }
    return std::nullopt;
}

Expected<TextureMetadata, std::string> parse_texture_metadata(Bytes b) {
    auto pf = find_pixel_format_string(b);
    if (!pf) return unexpected(std::string("no cooked pixel data; a render target or runtime-generated texture"));
    const std::size_t j = pf->position;  // j >= 12, so the three words before it are inside
    const std::uint32_t width = u32_at(b, j - 12);
    const std::uint32_t height = u32_at(b, j - 8);
    // Only the low 28 bits are taken as the slice count; the top four are masked off.
    std::uint32_t slices = u32_at(b, j - 4) & 0x0FFFFFFFu;
    if (slices == 0) slices = 1;
    const std::size_t c = j + 4 + pf->length;
    Reader r{b, c};
    auto first = r.u32();
    auto count = r.u32();
    if (!first || !count) return unexpected(std::string(kEndsEarly));

    TextureMetadata meta;
    meta.format = pf->name;
    if (*count == 0) {
        auto vt = parse_virtual_texture_header(b, c + 8, width, height, pf->name);
        if (!vt) return unexpected(std::move(vt.error()));
        // The size comes from the virtual header, which may be smaller than the outer width and
        // height by a power of two.
        meta.width = vt->width;
        meta.height = vt->height;
        meta.mip_count = vt->mip_count;
        meta.layout = std::move(*vt);
        return meta;
    }
    if (*first > 20 || *count > 20) {
        return unexpected("implausible mip chain (first " + std::to_string(*first) + ", count " +
                          std::to_string(*count) + ")");
    }
    // Must come before the loop, which dereferences mip_extent without checking it.
    if (!pixel_format_block(pf->name)) return unexpected(fmt_unsupported(pf->name));

    RegularLayout records;
    std::uint64_t cursor = c + 8;
    std::uint64_t running = 0;
    for (std::uint32_t k = 0; k < *count; ++k) {
        const std::uint32_t level = *first + k;
        // With both limits at 20 the level can reach 39, and shifting a 32-bit value by 32 or more
        // is undefined, so the amount is taken modulo 32.
        const std::uint32_t pw = std::max<std::uint32_t>(1, width >> (level % 32));
        const std::uint32_t ph = std::max<std::uint32_t>(1, height >> (level % 32));
        const std::uint64_t slice_bytes = *mip_extent(pf->name, pw, ph);
        if (cursor > b.size() || b.size() - cursor < 4) return unexpected(std::string(kEndsEarly));
        cursor += 4;  // the mip's data flags
        MipRecord rec;
        rec.width = pw;
        rec.height = ph;
        // A trailer right after the flags means no pixels are stored here, so the mip is in the
        // bulk payload. Otherwise the pixels come first and the trailer must be found behind them.
        if (auto t = trailer_at(b, cursor, pw, ph)) {
            std::uint64_t size = 0;
            // A trailer depth of 2 or more replaces the slice count from the header. A 256x256
            // PF_BC7 slice is 64 x 64 x 16 = 65536 bytes; with depth 1 and 6 slices the mip takes
            // 393216.
            if (!checked_mul(slice_bytes, t->depth >= 2 ? t->depth : slices, size)) {
                return unexpected("mip " + std::to_string(k) + " is beyond the bulk payload");
            }
            // Bulk mips lie back to back in chain order, so each offset is the sum of the bulk
            // sizes before it; inline mips do not advance it. On overflow the sum sticks at the
            // maximum.
            rec.location = BulkLocation{running, size};
            if (__builtin_add_overflow(running, size, &running)) running = UINT64_MAX;
        } else {
            // The number of inline slices is not stored before the pixels, so three guesses are
            // tried: one slice, all of them, and the count halved per level as in a volume
            // texture. For 8 slices at level 2 these are 1, 8 and 2. The first guess with a
            // matching trailer right behind its span wins.
            std::array<std::uint32_t, 3> candidates{1, slices, std::max<std::uint32_t>(1, slices >> (level % 32))};
            bool found = false;
            std::optional<std::uint32_t> previous;
            for (std::uint32_t n : candidates) {
                if (previous && *previous == n) continue;
                previous = n;
                std::uint64_t span = 0;
                if (!checked_mul(slice_bytes, n, span)) continue;
                if (span > b.size() - cursor) continue;  // cursor <= size here
                if (!trailer_at(b, cursor + span, pw, ph)) continue;
                InlineLocation in;
                in.position = cursor;
                in.bytes.assign(b.begin() + static_cast<std::ptrdiff_t>(cursor),
                                b.begin() + static_cast<std::ptrdiff_t>(cursor + span));
                rec.location = std::move(in);
                cursor += span;
                found = true;
                break;
            }
            if (!found) {
                return unexpected("mip " + std::to_string(k) + " (" + std::to_string(pw) + "x" + std::to_string(ph) +
                                  ") does not close where the chain predicts");
            }
        }
        // Both branches have seen a full trailer at the cursor, so this step stays within the
        // bytes.
        cursor += 12;  // the trailer
        records.push_back(std::move(rec));
    }
    // The count is at least 1 here, so a front record exists. It is level `first`, not the full
    // size: a 1024 wide texture with first = 2 reports 256.
    meta.width = records.front().width;
    meta.height = records.front().height;
    meta.mip_count = *count;
    meta.layout = std::move(records);
    return meta;
}

// An index past a regular chain gives mip 0's size rather than an error. For virtual textures the
// size is derived by halving, with the shift capped at 31 to stay defined.
std::pair<std::uint32_t, std::uint32_t> mip_dimensions(const TextureMetadata& meta, std::uint32_t i) {
    if (const auto* regular = std::get_if<RegularLayout>(&meta.layout)) {
        if (i < regular->size()) return {(*regular)[i].width, (*regular)[i].height};
        return {meta.width, meta.height};
    }
    const auto& vt = std::get<VirtualTextureLayout>(meta.layout);
    const unsigned s = i >= 32 ? 31 : i;
    return {std::max<std::uint32_t>(1, vt.width >> s), std::max<std::uint32_t>(1, vt.height >> s)};
}

// Interleaves the bits of both coordinates, x in the even places and y in the odd: tx = 3, ty = 1
// gives 5 | 2 = 7. Only 12 bits of each are used, so 4096 would share the address of 0.
std::uint32_t morton_tile_address(std::uint32_t tx, std::uint32_t ty) {
    std::uint32_t a = 0;
    for (unsigned i = 0; i < 12; ++i) {
        a |= ((tx >> i) & 1u) << (2 * i);
        a |= ((ty >> i) & 1u) << (2 * i + 1);
    }
    return a;
}

// The addresses must be ascending, as each entry starts a run that lasts until the next. With
// addresses {0, 16} and offsets {5, 40}, address 18 falls in the second run and gives 40 + 2 = 42.
// The result is empty for an address before the first run, a run without an offset, or one marked
// kTileNotStored.
std::optional<std::uint64_t> lookup_tile_offset(const TileTable& table, std::uint32_t address) {
    const auto& a = table.addresses;
    auto it = std::upper_bound(a.begin(), a.end(), address);
    if (it == a.begin()) return std::nullopt;
    const std::size_t L = static_cast<std::size_t>(it - a.begin()) - 1;
    if (L >= table.offsets.size() || table.offsets[L] == kTileNotStored) return std::nullopt;
    return std::uint64_t{table.offsets[L]} + (address - a[L]);
}

}  // namespace brundax::texture

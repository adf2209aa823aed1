// Decoding one mip (or one virtual-texture mip, tile by tile) to RGBA.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "bcn.hpp"
#include "ue_texture/texture.hpp"

namespace brundax::texture {

namespace {

// Virtual-texture mips are assembled in memory from their tiles. The output's
// size comes from the header, so it is held to what the payload could fill:
// at most 64 output bytes per payload byte (block formats pack 4 to 8 output
// bytes into one, and tiles may be missing), at least 16 MiB, and never more
// than a 16384 x 16384 mip.
constexpr std::uint64_t kMaxVirtualPixels = std::uint64_t{1} << 28;
constexpr std::uint64_t kVirtualBytesPerPayloadByte = 64;
constexpr std::uint64_t kVirtualFloorBytes = std::uint64_t{16} << 20;

std::optional<bcn::BlockFormat> block_format(std::string_view name) {
    if (name == "PF_DXT1") return bcn::BlockFormat::Bc1;
    if (name == "PF_DXT3") return bcn::BlockFormat::Bc2;
    if (name == "PF_DXT5") return bcn::BlockFormat::Bc3;
    if (name == "PF_BC4") return bcn::BlockFormat::Bc4;
    if (name == "PF_BC5") return bcn::BlockFormat::Bc5;
    if (name == "PF_BC6H") return bcn::BlockFormat::Bc6h;
    if (name == "PF_BC7") return bcn::BlockFormat::Bc7;
    return std::nullopt;
}

inline std::uint32_t grey(std::uint32_t v) { return 0xFF000000u | (v << 16) | (v << 8) | v; }
inline std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// Writes value v (0xAARRGGBB) of pixel i: as a native value, or with `Rgba`
// as the bytes R, G, B, A, collecting the OR of the values in `seen`.
template <bool Rgba>
struct PixelWriter {
    std::uint8_t* out;
    std::uint32_t seen = 0;
    void operator()(std::size_t i, std::uint32_t v) {
        if constexpr (Rgba) {
            seen |= v;
            v = bcn::rgba_order(v);
        }
        std::memcpy(out + 4 * i, &v, 4);
    }
};

// Decodes into `out`: width * height pixels, 4 bytes each: values 0xAARRGGBB
// in native byte order, or with `Rgba` the bytes R, G, B, A, with *seen_alpha
// telling whether any alpha is not 0. The caller checked the byte count.
template <bool Rgba>
Expected<void, std::string> decode_pixels(std::string_view name, Bytes bytes, std::uint32_t width,
                                          std::uint32_t height, std::uint8_t* out, bool* seen_alpha) {
    const std::size_t n = std::size_t{width} * height;
    const std::uint8_t* p = bytes.data();
    if (auto format = block_format(name)) {
        if constexpr (Rgba) {
            *seen_alpha = bcn::decode_image_rgba(*format, p, width, height, out);
        } else {
            bcn::decode_image(*format, p, width, height, out);
        }
        return {};
    }
    PixelWriter<Rgba> put{out};
    if (name == "PF_G8" || name == "PF_A8") {
        for (std::size_t i = 0; i < n; ++i) put(i, grey(p[i]));
    } else if (name == "PF_R16F") {
        for (std::size_t i = 0; i < n; ++i) put(i, grey(bcn::half_to_unorm8(le16(p + 2 * i))));
    } else if (name == "PF_B8G8R8A8") {
        for (std::size_t i = 0; i < n; ++i) {
            put(i, std::uint32_t{p[4 * i]} | std::uint32_t{p[4 * i + 1]} << 8 | std::uint32_t{p[4 * i + 2]} << 16 |
                       std::uint32_t{p[4 * i + 3]} << 24);
        }
    } else if (name == "PF_FloatRGBA") {
        for (std::size_t i = 0; i < n; ++i, p += 8) {
            put(i, (std::uint32_t{bcn::half_to_unorm8(le16(p + 6))} << 24) |
                       (std::uint32_t{bcn::half_to_unorm8(le16(p))} << 16) |
                       (std::uint32_t{bcn::half_to_unorm8(le16(p + 2))} << 8) | bcn::half_to_unorm8(le16(p + 4)));
        }
    } else if (name == "PF_A32B32G32R32F") {
        for (std::size_t i = 0; i < n; ++i, p += 16) {
            float f[4];
            std::memcpy(f, p, 16);
            put(i, (std::uint32_t{float_to_unorm8(f[3])} << 24) | (std::uint32_t{float_to_unorm8(f[0])} << 16) |
                       (std::uint32_t{float_to_unorm8(f[1])} << 8) | float_to_unorm8(f[2]));
        }
    } else {
        return unexpected(std::string(name) + " is not supported yet");
    }
    if constexpr (Rgba) *seen_alpha = (put.seen >> 24) != 0;
    return {};
}

// Decodes into `out`: width * height pixel values 0xAARRGGBB in native byte
// order, 4 bytes each. The caller checked the byte count.
Expected<void, std::string> decode_into(std::string_view name, Bytes bytes, std::uint32_t width, std::uint32_t height,
                                        std::uint8_t* out) {
    return decode_pixels<false>(name, bytes, width, height, out, nullptr);
}

// Checks that `bytes` hold a width x height mip of format `name`.
Expected<void, std::string> check_extent(std::string_view name, std::size_t available, std::uint32_t width,
                                         std::uint32_t height) {
    auto g = pixel_format_block(name);
    if (!g) return unexpected(std::string(name) + " is not supported yet");
    const std::uint64_t bw = std::max<std::uint64_t>(1, (std::uint64_t{width} + g->side - 1) / g->side);
    const std::uint64_t bh = std::max<std::uint64_t>(1, (std::uint64_t{height} + g->side - 1) / g->side);
    std::uint64_t needed = 0;
    if (__builtin_mul_overflow(bw, bh, &needed) || __builtin_mul_overflow(needed, g->bytes, &needed) ||
        needed > available) {
        return unexpected(std::string(name) + " " + std::to_string(width) + "x" + std::to_string(height) + " needs " +
                          std::to_string(needed) + " bytes, " + std::to_string(available) + " available");
    }
    return {};
}

// Pixels whose alpha is 0 everywhere are shown opaque.
void make_opaque(std::uint8_t* rgba, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) rgba[4 * i + 3] = 255;
}

// `bytes` bytes for a decoded mip, which the decoder writes in full: the
// storage of `reuse` when it can hold them (its first reuse.size() bytes are
// taken as they are, without a fill), else new storage.
ByteList pixel_storage(ByteList reuse, std::size_t bytes) {
    if (reuse.capacity() < bytes) return ByteList(bytes);
    reuse.resize(bytes);
    return reuse;
}

}  // namespace

float half_to_float(std::uint16_t h) {
    const std::uint32_t exp = (h >> 10) & 31, man = h & 1023;
    float f;
    if (exp == 31) {
        f = man ? std::nanf("") : INFINITY;
    } else if (exp == 0) {
        f = std::ldexp(static_cast<float>(man), -24);
    } else {
        f = std::ldexp(static_cast<float>(man | 1024), static_cast<int>(exp) - 25);
    }
    return (h & 0x8000) ? -f : f;
}

std::uint8_t float_to_unorm8(float v) {
    if (!std::isfinite(v)) return 0;
    const float c = std::clamp(v, 0.0f, 1.0f);
    return static_cast<std::uint8_t>(c * 255.0f + 0.5f);
}

bool virtual_mip_fits(std::uint64_t width, std::uint64_t height, std::uint64_t payload_bytes) {
    if (width > kMaxVirtualPixels || height > kMaxVirtualPixels || width * height > kMaxVirtualPixels) return false;
    const std::uint64_t budget =
        payload_bytes > kMaxVirtualPixels ? kMaxVirtualPixels * 4
                                          : std::max(kVirtualFloorBytes, kVirtualBytesPerPayloadByte * payload_bytes);
    return width * height * 4 <= budget;
}

Expected<PixelValues, std::string> decode_mip_blocks(std::string_view name, Bytes bytes, std::uint32_t width,
                                                     std::uint32_t height) {
    if (auto ok = check_extent(name, bytes.size(), width, height); !ok) return unexpected(std::move(ok.error()));
    // Not zero-filled: decode_into writes every one of the width * height values
    // (the block decoders every texel inside the image, edge blocks included).
    PixelValues out(std::size_t{width} * height);
    if (auto ok = decode_into(name, bytes, width, height, reinterpret_cast<std::uint8_t*>(out.data())); !ok) {
        return unexpected(std::move(ok.error()));
    }
    return out;
}

Expected<DecodedMip, std::string> decode_texture_mip(const TextureMetadata& meta, Bytes bulk,
                                                     std::uint32_t requested) {
    return decode_texture_mip(meta, bulk, requested, ByteList());
}

Expected<std::optional<MipPixels>, std::string> find_mip_pixels(const TextureMetadata& meta, Bytes bulk,
                                                                std::uint32_t requested) {
    const auto* regular = std::get_if<RegularLayout>(&meta.layout);
    if (!regular) return std::optional<MipPixels>();
    const std::uint32_t mip = meta.mip_count == 0 ? 0 : std::min(requested, meta.mip_count - 1);
    if (mip >= regular->size()) return unexpected("mip " + std::to_string(mip) + " is beyond the bulk payload");
    const MipRecord& rec = (*regular)[mip];
    Bytes pixels;
    if (const auto* b = std::get_if<BulkLocation>(&rec.location)) {
        std::uint64_t end = 0;
        if (__builtin_add_overflow(b->offset, b->size, &end) || end > bulk.size()) {
            return unexpected("mip " + std::to_string(mip) + " is beyond the bulk payload");
        }
        pixels = bulk.subspan(static_cast<std::size_t>(b->offset), static_cast<std::size_t>(b->size));
    } else {
        pixels = std::get<InlineLocation>(rec.location).bytes;
    }
    if (auto ok = check_extent(meta.format, pixels.size(), rec.width, rec.height); !ok) {
        return unexpected(std::move(ok.error()));
    }
    const auto g = pixel_format_block(meta.format);  // there: check_extent found it
    return std::optional<MipPixels>(MipPixels{meta.format, pixels, rec.width, rec.height, g->side, g->bytes, mip});
}

Expected<bool, std::string> decode_mip_rows(const MipPixels& mip, std::uint32_t first, std::uint32_t count,
                                            std::uint8_t* out) {
    if (first % mip.side != 0 || first > mip.height || count > mip.height - first)
        return unexpected("rows " + std::to_string(first) + " to " + std::to_string(std::uint64_t{first} + count) +
                          " are not a band of a " + std::to_string(mip.height) + "-row mip");
    if (count == 0) return false;
    // A band starts on a row of blocks, which lie one after another.
    const std::uint64_t across = std::max<std::uint64_t>(1, (std::uint64_t{mip.width} + mip.side - 1) / mip.side);
    const std::size_t skip = static_cast<std::size_t>(std::uint64_t{first} / mip.side * across * mip.block_bytes);
    // One pass: each row of blocks is reordered to R, G, B, A right after its decode.
    bool seen_alpha = false;
    if (auto ok = decode_pixels<true>(mip.format, mip.bytes.subspan(skip), mip.width, count, out, &seen_alpha); !ok)
        return unexpected(std::move(ok.error()));
    return seen_alpha;
}

void make_opaque_rgba(std::uint8_t* rgba, std::size_t pixels) { make_opaque(rgba, pixels); }

Expected<DecodedMip, std::string> decode_texture_mip(const TextureMetadata& meta, Bytes bulk, std::uint32_t requested,
                                                     ByteList reuse) {
    auto found = find_mip_pixels(meta, bulk, requested);
    if (!found) return unexpected(std::move(found.error()));
    if (!*found) {
        // Assembled tile by tile (decode_virtual.cpp).
        const std::uint32_t mip = meta.mip_count == 0 ? 0 : std::min(requested, meta.mip_count - 1);
        return decode_texture_mip(meta, bulk, mip, nullptr);
    }
    const MipPixels& pixels = **found;
    DecodedMip result;
    result.format = meta.format;
    result.mip = pixels.mip;
    const std::size_t n = std::size_t{pixels.width} * pixels.height;
    result.rgba = pixel_storage(std::move(reuse), n * 4);
    auto seen_alpha = decode_mip_rows(pixels, 0, pixels.height, result.rgba.data());
    if (!seen_alpha) return unexpected(std::move(seen_alpha.error()));
    // Pixels whose alpha is 0 everywhere are shown opaque: only such a mip
    // takes a second pass.
    if (!*seen_alpha) make_opaque(result.rgba.data(), n);
    result.width = pixels.width;
    result.height = pixels.height;
    return result;
}

}  // namespace brundax::texture

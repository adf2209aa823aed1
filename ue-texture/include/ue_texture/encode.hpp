#pragma once
// The writing half of the texture component: reading a replacement PNG,
// scaling it to a mip's size and encoding it in a texture's pixel format.
// Pure functions over byte strings: no state, no locks, no files.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brundax/expected.hpp"
#include "ue_texture/image.hpp"
#include "ue_texture/texture.hpp"

namespace brundax::texture {

// The most memory a PNG may decode into (and the most its ancillary chunks
// may hold): 64 MiB of RGBA, 16 Mi pixels in any shape (4096 x 4096, 8192 x
// 2048, 1 x 16777216 alike).
inline constexpr std::uint64_t kPngMemoryLimit = 64ull * 1024 * 1024;
inline constexpr std::uint64_t kPngPixelLimit = kPngMemoryLimit / 4;
// The largest PNG file a replacement image may come in: any image within the
// pixel limit fits, however it is compressed. At 16 bits per sample, RGBA and
// stored without compression, 16 Mi pixels take 128 MiB and their rows a
// filter byte each (16 MiB for a one-pixel-wide image); the rest is room for
// the blocks' and chunks' framing and for ancillary chunks.
inline constexpr std::uint64_t kPngFileLimit = 160ull * 1024 * 1024;

// A PNG file of any colour type and bit depth as 8-bit RGBA: 16-bit samples
// keep their high byte, palettes and low bit depths expand to 8 bits, grey is
// repeated into red, green and blue, and an image without alpha (or only a
// transparent colour key) gets alpha 255 (0 on the key). Errors: "not a PNG: {}"
// while reading the header, "PNG decode failed: {}" while reading the pixels.
Expected<RgbaImage, std::string> decode_png_rgba(std::span<const std::uint8_t> png);

// Wraps RGBA bytes as an image; "{w}x{h} RGBA needs {n} bytes, got {m}" when the
// count is not width * height * 4.
Expected<RgbaImage, std::string> rgba_image_from_bytes(std::uint32_t width, std::uint32_t height,
                                                       std::vector<std::uint8_t> bytes);

// Box-average scaling with integer sums: every output pixel averages (rounding
// down) the source pixels its box covers, at least one. The same size copies.
// Each axis is scaled once, so the work is about the source's pixels plus the
// output's, whatever the shapes of the two.
RgbaImage resize_rgba_area(const RgbaImage& image, std::uint32_t width, std::uint32_t height,
                           const ParallelFor& parallel = {});
// The work a scaling did: the source pixels and partial sums it added up.
struct ResizeWork {
    std::uint64_t sampled = 0;
};
// As above, adding the work to `work` when it is given.
RgbaImage resize_rgba_area(const RgbaImage& image, std::uint32_t width, std::uint32_t height,
                           const ParallelFor& parallel, ResizeWork* work);

// BC4 blocks of one channel (0 red .. 3 alpha) of a width x height RGBA image,
// written to out (8 bytes per 4x4 block, blocks in row-major order; out must
// hold them all). Edge blocks repeat the last column and row.
void encode_bc4_channel(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                        unsigned channel, std::span<std::uint8_t> out, const ParallelFor& parallel = {});

// The pixels of a width x height RGBA image in a pixel format, as the game
// stores one mip of it. Errors: "{} has no known block size",
// "{w}x{h} RGBA needs {n} bytes, got {m}", "{} cannot be written yet".
Expected<std::vector<std::uint8_t>, std::string> encode_texture_blocks(std::string_view format,
                                                                       std::span<const std::uint8_t> rgba,
                                                                       std::uint32_t width, std::uint32_t height,
                                                                       const ParallelFor& parallel = {});

// What a PF_A8 replacement stores. PF_A8 reads back as opaque grey, so an
// image without any transparency (a PNG exported from such a texture, or a
// mask painted in grey) stores its grey; any other image stores its alpha.
enum class A8Source { Grey, Alpha };
// Grey when every pixel's alpha is 255, else alpha.
A8Source a8_source(std::span<const std::uint8_t> rgba);

// As above, with the PF_A8 channel decided by the caller: a texture written
// mip by mip or tile by tile takes one decision for the whole image, so every
// mip and tile holds the same kind of value.
Expected<std::vector<std::uint8_t>, std::string> encode_texture_blocks(std::string_view format,
                                                                       std::span<const std::uint8_t> rgba,
                                                                       std::uint32_t width, std::uint32_t height,
                                                                       A8Source a8, const ParallelFor& parallel = {});

// The refusal of a texture whose mips, some or all, sit inline in the export.
inline constexpr std::string_view kInlineMipsRefusal =
    "this texture keeps its mips inline in the export, which cannot be rewritten yet";

// Nothing when a texture of this pixel format can be rewritten, else the
// message that says why not.
Expected<void, std::string> check_texture_writable(std::string_view format);

// The texture's bulk payload with every stored mip (or every stored tile of a
// virtual texture) holding the image scaled to it and encoded in the texture's
// format, and the number of mips written. Works on a copy: `payload` is never
// changed. Only textures whose mips all lie in the bulk payload, one slice
// each, can be rewritten.
Expected<std::pair<std::vector<std::uint8_t>, std::uint32_t>, std::string> rewrite_texture_mips(
    const TextureMetadata& metadata, std::span<const std::uint8_t> payload, const RgbaImage& image,
    const ParallelFor& parallel = {});
// As above, adding the stored tiles a virtual texture's rewrite encodes to
// `work` when it is given: each once, with the image of the last position that
// names it in row order. A stored tile that lies on another mip's is refused
// ("mip {} tile ({},{}) lies on a stored tile of another mip, which cannot hold
// two images"): one tile cannot show two mips.
Expected<std::pair<std::vector<std::uint8_t>, std::uint32_t>, std::string> rewrite_texture_mips(
    const TextureMetadata& metadata, std::span<const std::uint8_t> payload, const RgbaImage& image,
    const ParallelFor& parallel, VirtualTileWork* work);

struct SwapOutcome {
    std::vector<std::uint8_t> payload;  // the new bulk payload, as long as the old one
    DecodedMip preview;                 // mip 0 decoded from the new payload
    std::uint64_t changed = 0;          // byte positions that differ from the old payload
    double mean_error = 0;              // mean |difference| of red, green and blue against the scaled image
    std::uint32_t mips = 0;             // mips (or virtual-texture mips) rewritten
};

// rewrite_texture_mips, then the round trip: mip 0 of the new payload decoded
// again must be within a mean error of 12.0 per channel of the image scaled to
// the texture's size, or the rewrite is refused. This is the whole re-encode of
// one texture (bytes in, bytes out, no locks): the swap command and the build
// both call it.
Expected<SwapOutcome, std::string> swap_texture_payload(const TextureMetadata& metadata,
                                                        std::span<const std::uint8_t> payload, const RgbaImage& image,
                                                        const ParallelFor& parallel = {});

}  // namespace brundax::texture

#pragma once
// Cooked textures for tests, benchmarks and the sample installation: pictures a
// person can judge, their pixels in the game's formats (plain block encoders,
// fixture quality), and texture packages with their bulk payloads laid out as
// the engine lays them out (mip chains with bulk and inline mips, virtual
// textures with tile tables).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "testkit/iostore_builder.hpp"

#include "testkit/install.hpp"

namespace brundax::testkit {

enum class Picture {
    Gradient,  // red across, green down, a blue disc in the middle
    Checker,   // 8 x 8 squares of two colours inside a gold frame, a diagonal stripe
    Rings,     // concentric rings around the centre, transparent in the corners
};

// width x height RGBA pixels of a picture (rows top to bottom).
Bytes picture_rgba(Picture picture, std::uint32_t width, std::uint32_t height);

// One mip's pixels in `format` (PF_G8, PF_A8, PF_B8G8R8A8, PF_DXT1, PF_DXT3,
// PF_DXT5, PF_BC4, PF_BC5, PF_BC6H, PF_BC7), from RGBA. Empty for any other.
Bytes encode_mip(std::string_view format, const Bytes& rgba, std::uint32_t width, std::uint32_t height);

// An RGBA PNG of width x height pixels (rows top to bottom) as a writer that
// does not compress makes it: every row unfiltered, the image data one IDAT
// chunk of stored deflate blocks. At a bit depth of 16 each sample is its
// byte twice (what reads back as the same 8-bit pixels).
Bytes stored_png(std::uint32_t width, std::uint32_t height, const Bytes& rgba, std::uint8_t bit_depth = 8);

struct TextureSpec {
    std::string format;
    std::uint32_t width = 0, height = 0;
    std::uint32_t mips = 1;                // stored mips, from the full size down
    std::uint32_t inline_from = 0xFFFFFFFF;  // mips at this index and later sit inline in the export
    Picture picture = Picture::Gradient;
    std::size_t package_size = 0;          // pad the package to at least this many bytes
};

struct BuiltTexture {
    Bytes package;  // a zen package: header, then the export with the texture description
    Bytes bulk;     // the bulk payload (empty when every mip is inline)
};

BuiltTexture build_texture(const TextureSpec& spec);

// An installation of one container, "pakchunk1-Windows", holding one texture
// built from `spec` at `path` (its package, and its bulk data when it has any).
InstallSpec one_texture_install(std::string_view path, const TextureSpec& spec);

// How a virtual texture's tiles are spread, and header fields as a damaged or
// hostile file may have them.
struct VirtualShape {
    // The mips spread over this many chunks, in order (mip m in chunk
    // m * chunks / mips); with more than one, every chunk starts with 32 bytes
    // that are not tiles.
    std::uint32_t chunks = 1;
    // Not 0: the size the header claims (both size fields), over the tiles of
    // width x height.
    std::uint32_t claimed_size = 0;
    // Not 0: every tile table claims this many tiles each way, with only the
    // tiles of address 0 stored.
    std::uint32_t claimed_tiles = 0;
    // Not 0: each mip stores one tile (the picture at the tile's own size, border
    // included) and its table names it from this many runs, at the addresses of
    // tiles (x, 0) for x below the count, every run from tile 0.
    std::uint32_t repeated_runs = 0;
};

// A virtual texture of width x height (a power-of-two multiple of the tile
// size) in `format`, every mip stored as tiles of `tile` pixels with a border
// of `border` pixels, in one chunk unless `shape` says otherwise.
BuiltTexture build_virtual_texture(std::string_view format, std::uint32_t width, std::uint32_t height,
                                   std::uint32_t tile, std::uint32_t border, std::uint32_t mips, Picture picture,
                                   const VirtualShape& shape = {});

}  // namespace brundax::testkit

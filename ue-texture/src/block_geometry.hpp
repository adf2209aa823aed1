#pragma once
// Block geometry of the pixel formats the component knows.

#include <cstdint>
#include <optional>
#include <string_view>

namespace brundax::texture {

struct BlockGeometry {
    std::uint32_t side;   // block side in pixels
    std::uint32_t bytes;  // bytes per block
};

inline std::optional<BlockGeometry> block_geometry(std::string_view name) {
    struct Row {
        std::string_view name;
        BlockGeometry g;
    };
    static constexpr Row rows[] = {
        {"PF_G8", {1, 1}},         {"PF_A8", {1, 1}},    {"PF_R16F", {1, 2}},   {"PF_B8G8R8A8", {1, 4}},
        {"PF_FloatRGBA", {1, 8}},  {"PF_A32B32G32R32F", {1, 16}}, {"PF_DXT1", {4, 8}}, {"PF_BC4", {4, 8}},
        {"PF_DXT3", {4, 16}},      {"PF_DXT5", {4, 16}}, {"PF_BC5", {4, 16}},   {"PF_BC6H", {4, 16}},
        {"PF_BC7", {4, 16}},
    };
    for (const Row& r : rows)
        if (r.name == name) return r.g;
    return std::nullopt;
}

}  // namespace brundax::texture

// The sample installation's textures: real cooked layouts with pictures a
// person can judge. One of each format the tool can write, one BC6H and one
// BC7, mips kept inline, a virtual texture with a tile table, and one wide
// enough (8192) that previews show a smaller mip.
//
// The first three keep the paths and chunk sizes the tag packages and the
// catalogue tests name: Characters/T_Skin (8,192 bulk bytes, a 512-byte
// package), Textures/T_Rifle (4,096 bulk bytes) and UI/Textures/icon_ammo
// (inline only, a 256-byte package). The others sort after them.

#include "sample_textures.hpp"

#include "testkit/texture_builder.hpp"

namespace brundax::sample {

using testkit::Picture;
using testkit::TextureSpec;

void add_sample_textures(testkit::ContainerSpec& container) {
    auto add = [&](const std::string& path, const testkit::BuiltTexture& t) {
        container.files.push_back(testkit::texture_package(path, t.package));
        if (!t.bulk.empty()) container.files.push_back(testkit::texture_bulk(path, t.bulk));
    };
    auto regular = [&](const std::string& path, TextureSpec spec) { add(path, testkit::build_texture(spec)); };

    regular("Characters/T_Skin", {"PF_DXT1", 128, 128, 1, 0xFFFFFFFF, Picture::Gradient, 512});
    regular("Textures/T_Rifle", {"PF_BC7", 64, 64, 1, 0xFFFFFFFF, Picture::Rings, 0});
    regular("UI/Textures/icon_ammo", {"PF_G8", 8, 8, 4, 0, Picture::Checker, 256});

    regular("World/Textures/T_Banner_BGRA8", {"PF_B8G8R8A8", 128, 64, 8, 0xFFFFFFFF, Picture::Rings, 0});
    regular("World/Textures/T_Checker_DXT3", {"PF_DXT3", 256, 256, 9, 0xFFFFFFFF, Picture::Checker, 0});
    regular("World/Textures/T_Gradient_DXT5", {"PF_DXT5", 256, 256, 9, 5, Picture::Gradient, 0});  // 8x8 and smaller inline
    regular("World/Textures/T_Paint_DXT5", {"PF_DXT5", 256, 256, 9, 0xFFFFFFFF, Picture::Rings, 0});  // every mip in bulk: swappable
    regular("World/Textures/T_Height_BC4", {"PF_BC4", 256, 256, 9, 0xFFFFFFFF, Picture::Rings, 0});
    regular("World/Textures/T_Normal_BC5", {"PF_BC5", 256, 256, 9, 0xFFFFFFFF, Picture::Gradient, 0});
    regular("World/Textures/T_Mask_A8", {"PF_A8", 128, 128, 1, 0xFFFFFFFF, Picture::Rings, 0});
    regular("World/Textures/T_Stone_G8", {"PF_G8", 128, 128, 8, 0xFFFFFFFF, Picture::Checker, 0});
    regular("World/Textures/T_Sky_BC6H", {"PF_BC6H", 256, 128, 9, 0xFFFFFFFF, Picture::Gradient, 0});
    regular("World/Textures/T_Panorama_DXT1", {"PF_DXT1", 8192, 512, 3, 0xFFFFFFFF, Picture::Checker, 0});
    add("World/Textures/T_Terrain_VT", testkit::build_virtual_texture("PF_DXT1", 512, 512, 128, 4, 3, Picture::Gradient));
}

}  // namespace brundax::sample

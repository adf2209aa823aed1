// bcn_decode_repeat FORMAT TIMES [SIZE]: decodes a SIZE x SIZE image (2048 by
// default) of uniformly random blocks of FORMAT (PF_DXT1 ... PF_BC7) TIMES
// times with decode_mip_blocks and exits 0 when every decode succeeded. The
// blocks come from a fixed seed. It does nothing else, so that an instruction
// counter run over it with two different TIMES gives the cost of the decodes
// alone (scripts/bench-bcn-instructions).

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ue_texture/texture.hpp"

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: bcn_decode_repeat FORMAT TIMES [SIZE]\n");
        return 2;
    }
    const std::string format = argv[1];
    const long times = std::strtol(argv[2], nullptr, 10);
    const long size = argc > 3 ? std::strtol(argv[3], nullptr, 10) : 2048;
    const auto geometry = brundax::texture::pixel_format_block(format);
    if (!geometry || size < 1 || size > 16384) {
        std::fprintf(stderr, "bcn_decode_repeat: unknown format or size\n");
        return 2;
    }
    const auto side = static_cast<std::uint32_t>(size);
    const std::size_t blocks = std::size_t{(side + 3) / 4} * ((side + 3) / 4);
    brundax::texture::ByteList data(blocks * geometry->bytes);
    std::uint64_t state = 0x9E3779B97F4A7C15ull;  // splitmix64
    for (std::size_t i = 0; i < data.size(); i += 8) {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        std::memcpy(data.data() + i, &z, std::min<std::size_t>(8, data.size() - i));
    }
    std::uint32_t sink = 0;
    for (long i = 0; i < times; ++i) {
        auto values = brundax::texture::decode_mip_blocks(format, data, side, side);
        if (!values) {
            std::fprintf(stderr, "decode failed: %s\n", values.error().c_str());
            return 1;
        }
        sink ^= (*values)[static_cast<std::size_t>(i) % values->size()];
    }
    return sink == 0xFFFFFFFFu ? 3 : 0;
}

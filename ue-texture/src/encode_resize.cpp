// Box-average scaling of a replacement image to a mip's size.

#include <algorithm>
#include <array>

#include "ue_texture/encode.hpp"

namespace brundax::texture {

namespace {

struct Span {
    std::uint32_t begin, end;
};

// The source span [floor(S*i/n), min(S, max(ceil(S*(i+1)/n), begin+1))) of output i.
std::vector<Span> spans(std::uint32_t source, std::uint32_t n) {
    std::vector<Span> out(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint64_t b = std::uint64_t(source) * i / n;
        const std::uint64_t c = (std::uint64_t(source) * (i + 1) + n - 1) / n;
        out[i] = {std::uint32_t(b), std::uint32_t(std::min<std::uint64_t>(source, std::max<std::uint64_t>(c, b + 1)))};
    }
    return out;
}

}  // namespace

RgbaImage resize_rgba_area(const RgbaImage& image, std::uint32_t width, std::uint32_t height,
                           const ParallelFor& parallel) {
    if (width == image.width && height == image.height) return image;
    RgbaImage out{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4, 0)};
    if (image.width == 0 || image.height == 0 || width == 0 || height == 0) return out;
    const std::vector<Span> cols = spans(image.width, width), rows = spans(image.height, height);
    const std::size_t stride = std::size_t(image.width) * 4;
    auto row = [&](std::size_t y) {
        const Span r = rows[y];
        std::uint8_t* dst = out.rgba.data() + y * std::size_t(width) * 4;
        for (std::uint32_t x = 0; x < width; ++x) {
            const Span c = cols[x];
            std::array<std::uint64_t, 4> sum{};
            for (std::uint32_t sy = r.begin; sy < r.end; ++sy) {
                const std::uint8_t* p = image.rgba.data() + sy * stride + std::size_t(c.begin) * 4;
                for (std::uint32_t sx = c.begin; sx < c.end; ++sx, p += 4) {
                    sum[0] += p[0], sum[1] += p[1], sum[2] += p[2], sum[3] += p[3];
                }
            }
            const std::uint64_t count = std::uint64_t(r.end - r.begin) * (c.end - c.begin);
            for (int k = 0; k < 4; ++k) dst[4 * x + k] = std::uint8_t(sum[k] / count);
        }
    };
    if (parallel && height > 1)
        parallel(height, row);
    else
        for (std::size_t y = 0; y < height; ++y) row(y);
    return out;
}

}  // namespace brundax::texture

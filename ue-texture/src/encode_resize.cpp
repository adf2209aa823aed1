// Box-average scaling of a replacement image to a mip's size.
//
// An output pixel's box is a span of source rows times a span of source
// columns, so its sum is the sum, over the box's rows, of each row's sum over
// the column span. The scaler reduces one axis and then the other, and picks
// the order that keeps the middle step small: rows first (columns summed over
// each output row's span of source rows, then reduced across) when
// W x h <= H x w, else columns first (each source row reduced across once,
// then the reduced rows summed). Either way the work is about the source's
// pixels plus the output's, whatever the shape: the middle step holds
// min(W x h, H x w) sums, which is at most the square root of (source pixels
// x output pixels). Summing every output pixel's box in turn cost
// (output width) x (source height) for a one-pixel-wide image made wide.

#include <algorithm>
#include <atomic>
#include <cstring>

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

// Source columns a rows-first pass sums at a time: the sums of a group of
// output columns' spans, so the running sums stay small however wide the image.
constexpr std::uint32_t kGroupColumns = 4096;

// Adds `count` to the work counter when there is one.
void count_work(ResizeWork* work, std::uint64_t count) {
    if (work) std::atomic_ref<std::uint64_t>(work->sampled).fetch_add(count, std::memory_order_relaxed);
}

// Rows first: output row y sums its span of source rows column by column,
// in groups of output columns, then sums each output column's span of those.
void rows_first(const RgbaImage& image, RgbaImage& out, const std::vector<Span>& cols, const std::vector<Span>& rows,
                std::size_t y, ResizeWork* work) {
    const std::size_t stride = std::size_t(image.width) * 4;
    const Span r = rows[y];
    const std::uint64_t row_count = r.end - r.begin;
    std::uint8_t* dst = out.rgba.data() + y * std::size_t(out.width) * 4;
    std::vector<std::uint64_t> sums;
    std::uint64_t sampled = 0;
    for (std::uint32_t x0 = 0; x0 < out.width;) {
        // Output columns [x0, x1) whose spans lie within kGroupColumns source
        // columns (one column at least, however wide its span).
        const std::uint32_t first = cols[x0].begin;
        std::uint32_t x1 = x0 + 1;
        while (x1 < out.width && cols[x1].end - first <= kGroupColumns) ++x1;
        const std::uint32_t last = cols[x1 - 1].end;
        const std::size_t n = std::size_t(last - first) * 4;
        sums.assign(n, 0);
        for (std::uint32_t sy = r.begin; sy < r.end; ++sy) {
            const std::uint8_t* p = image.rgba.data() + sy * stride + std::size_t(first) * 4;
            for (std::size_t i = 0; i < n; ++i) sums[i] += p[i];
        }
        sampled += std::uint64_t(last - first) * row_count;
        for (std::uint32_t x = x0; x < x1; ++x) {
            const Span c = cols[x];
            std::uint64_t sum[4] = {};
            for (std::uint32_t sx = c.begin; sx < c.end; ++sx) {
                const std::uint64_t* s = sums.data() + std::size_t(sx - first) * 4;
                sum[0] += s[0], sum[1] += s[1], sum[2] += s[2], sum[3] += s[3];
            }
            sampled += c.end - c.begin;
            const std::uint64_t count = row_count * (c.end - c.begin);
            for (int k = 0; k < 4; ++k) dst[4 * std::size_t(x) + k] = std::uint8_t(sum[k] / count);
        }
        x0 = x1;
    }
    count_work(work, sampled);
}

// Columns first: output rows [y0, y1) each add up the source rows of their
// span, every source row reduced across to the output's columns once (a row
// that two neighbouring spans share is kept for the second).
void columns_first(const RgbaImage& image, RgbaImage& out, const std::vector<Span>& cols,
                   const std::vector<Span>& rows, std::size_t y0, std::size_t y1, ResizeWork* work) {
    const std::size_t stride = std::size_t(image.width) * 4, w = out.width;
    std::vector<std::uint64_t> reduced(w * 4), sums(w * 4);
    std::uint64_t reduced_row = ~std::uint64_t{0};
    std::uint64_t sampled = 0;
    for (std::size_t y = y0; y < y1; ++y) {
        const Span r = rows[y];
        std::fill(sums.begin(), sums.end(), 0);
        for (std::uint32_t sy = r.begin; sy < r.end; ++sy) {
            if (sy != reduced_row) {
                const std::uint8_t* src = image.rgba.data() + sy * stride;
                for (std::size_t x = 0; x < w; ++x) {
                    const Span c = cols[x];
                    std::uint64_t sum[4] = {};
                    for (const std::uint8_t* p = src + std::size_t(c.begin) * 4; p < src + std::size_t(c.end) * 4;
                         p += 4)
                        sum[0] += p[0], sum[1] += p[1], sum[2] += p[2], sum[3] += p[3];
                    std::memcpy(&reduced[4 * x], sum, sizeof sum);
                    sampled += c.end - c.begin;
                }
                reduced_row = sy;
            }
            for (std::size_t i = 0; i < w * 4; ++i) sums[i] += reduced[i];
            sampled += w;
        }
        std::uint8_t* dst = out.rgba.data() + y * w * 4;
        const std::uint64_t row_count = r.end - r.begin;
        for (std::size_t x = 0; x < w; ++x) {
            const std::uint64_t count = row_count * (cols[x].end - cols[x].begin);
            for (int k = 0; k < 4; ++k) dst[4 * x + k] = std::uint8_t(sums[4 * x + k] / count);
        }
    }
    count_work(work, sampled);
}

}  // namespace

RgbaImage resize_rgba_area(const RgbaImage& image, std::uint32_t width, std::uint32_t height,
                           const ParallelFor& parallel) {
    return resize_rgba_area(image, width, height, parallel, nullptr);
}

RgbaImage resize_rgba_area(const RgbaImage& image, std::uint32_t width, std::uint32_t height,
                           const ParallelFor& parallel, ResizeWork* work) {
    if (width == image.width && height == image.height) return image;
    RgbaImage out{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4, 0)};
    if (image.width == 0 || image.height == 0 || width == 0 || height == 0) return out;
    const std::vector<Span> cols = spans(image.width, width), rows = spans(image.height, height);
    if (std::uint64_t(image.width) * height <= std::uint64_t(image.height) * width) {
        auto row = [&](std::size_t y) { rows_first(image, out, cols, rows, y, work); };
        if (parallel && height > 1)
            parallel(height, row);
        else
            for (std::size_t y = 0; y < height; ++y) row(y);
        return out;
    }
    // Bands of output rows side by side: each band reduces the source row it
    // shares with the band before once more, so there are at most an eighth
    // as many bands as source rows.
    const std::size_t bands =
        parallel ? std::clamp<std::size_t>(std::min<std::size_t>(height, image.height / 8), 1, 64) : 1;
    auto band = [&](std::size_t b) {
        columns_first(image, out, cols, rows, height * b / bands, height * (b + 1) / bands, work);
    };
    if (bands > 1)
        parallel(bands, band);
    else
        band(0);
    return out;
}

}  // namespace brundax::texture

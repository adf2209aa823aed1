#pragma once
// An 8-bit RGBA image: rows top to bottom, each pixel R, G, B, A.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace brundax::texture {

struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;  // width * height * 4 bytes
};

// Runs body(i) once for every i below count, possibly on several threads, and
// returns when every call has returned. An empty function runs them in order on
// the calling thread. The encoders hand it rows of independent 4x4 blocks (and
// the scaler and the PNG writer bands of rows), so their output does not
// depend on how the rows are spread.
using ParallelFor = std::function<void(std::size_t count, const std::function<void(std::size_t)>& body)>;

}  // namespace brundax::texture

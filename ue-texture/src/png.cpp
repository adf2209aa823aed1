// RGBA images to PNG files: through libspng for exported files, and a
// writer of its own for previews that deflates bands of rows side by side.

#include <libdeflate.h>
#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "ue_texture/texture.hpp"

namespace brundax::texture {

namespace {

struct CtxFree {
    void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};

// libspng at its default compression and filtering.
Expected<ByteList, std::string> encode(std::uint32_t width, std::uint32_t height, const ByteList& rgba) {
    if (width == 0 || height == 0) return unexpected(std::string("an image needs at least one pixel"));
    if (rgba.size() != std::uint64_t{width} * height * 4) {
        return unexpected(std::string("image size does not match its pixel data"));
    }
    std::unique_ptr<spng_ctx, CtxFree> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!ctx) return unexpected(std::string("out of memory"));
    spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{};
    ihdr.width = width;
    ihdr.height = height;
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    if (int err = spng_set_ihdr(ctx.get(), &ihdr)) return unexpected(std::string(spng_strerror(err)));
    if (int err = spng_encode_image(ctx.get(), rgba.data(), rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE)) {
        return unexpected(std::string(spng_strerror(err)));
    }
    std::size_t size = 0;
    int err = 0;
    void* png = spng_get_png_buffer(ctx.get(), &size, &err);
    if (!png) return unexpected(std::string(spng_strerror(err)));
    ByteList out(static_cast<const std::uint8_t*>(png), static_cast<const std::uint8_t*>(png) + size);
    std::free(png);
    return out;
}

// ---- the preview writer ----
//
// The image data is one zlib stream, as PNG requires, made of independent
// pieces: each band of rows is deflated on its own (level 1, a fresh window)
// and ends on a byte boundary with a sync flush (an empty stored block), the
// last band with the final block. Joined, the pieces are one valid deflate
// stream; its Adler-32 combines the bands' own. Bands are a fixed number of
// rows, so the bytes do not depend on the threads that made them.

constexpr std::size_t kBandBytes = std::size_t{512} << 10;  // filtered bytes per band, about
constexpr std::size_t kIdatBytes = std::size_t{1} << 20;    // data bytes per IDAT chunk, at most
constexpr std::uint8_t kFilterNone = 0, kFilterUp = 2;

struct Band {
    // Storage that grows without a fill, of which the first `used` bytes are written.
    std::vector<std::uint8_t, UninitialisedAllocator<std::uint8_t>> deflated;
    std::size_t used = 0;
    std::uint32_t adler = 1;    // of the band's filtered bytes
    std::uint64_t length = 0;   // filtered bytes
    std::string error;
};

// One row with the Up filter: its type byte, then each byte less the byte
// above it; without a row above (the image's first row, or a band's first row
// that the band does not hold the row above of), the row as it is, unfiltered.
void filter_up(const std::uint8_t* __restrict row, const std::uint8_t* __restrict above, std::size_t bytes,
               std::uint8_t* __restrict out) {
    if (!above) {
        out[0] = kFilterNone;
        std::memcpy(out + 1, row, bytes);
        return;
    }
    out[0] = kFilterUp;
    std::size_t i = 0;
#ifdef __SSE2__
    for (; i + 16 <= bytes; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 1 + i), _mm_sub_epi8(a, b));
    }
#endif
    for (; i < bytes; ++i) out[1 + i] = static_cast<std::uint8_t>(row[i] - above[i]);
}

struct StreamEnd {
    void operator()(z_stream* z) const { deflateEnd(z); }
};

// Deflates `count` rows from `rows` into `band`; `above` is the row above
// the first, or null.
void deflate_rows(const std::uint8_t* rows, const std::uint8_t* above, std::size_t row_bytes, std::uint32_t count,
                  bool last, Band& band) {
    z_stream z{};
    // Level 1, a 32 KiB window; memory level 6 keeps the hash table small
    // enough to stay in the cache, for about 0.3 % more bytes than level 8.
    if (deflateInit2(&z, 1, Z_DEFLATED, -15, 6, Z_DEFAULT_STRATEGY) != Z_OK) {
        band.error = "out of memory";
        return;
    }
    std::unique_ptr<z_stream, StreamEnd> end(&z);
    std::vector<std::uint8_t> filtered(row_bytes + 1);
    band.length = std::uint64_t{row_bytes + 1} * count;
    band.deflated.resize(static_cast<std::size_t>(deflateBound(&z, static_cast<uLong>(band.length))) / 4 + 64);
    for (std::uint32_t r = 0; r < count; ++r) {
        const std::uint8_t* row = rows + std::size_t{r} * row_bytes;
        filter_up(row, r == 0 ? above : row - row_bytes, row_bytes, filtered.data());
        band.adler = libdeflate_adler32(band.adler, filtered.data(), filtered.size());
        const int flush = r + 1 < count ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH;
        z.next_in = filtered.data();
        z.avail_in = static_cast<uInt>(filtered.size());
        for (;;) {
            if (band.used == band.deflated.size()) band.deflated.resize(band.deflated.size() * 2);
            z.next_out = band.deflated.data() + band.used;
            z.avail_out = static_cast<uInt>(std::min<std::size_t>(band.deflated.size() - band.used, 1u << 30));
            const uInt before = z.avail_out;
            const int rc = deflate(&z, flush);
            band.used += before - z.avail_out;
            if (rc == Z_STREAM_ERROR) {
                band.error = "deflate failed";
                return;
            }
            // Done with this row once the input is taken and the output had
            // room to spare (for a sync flush: everything pending is out); the
            // last row once the stream has ended.
            if (flush == Z_FINISH ? rc == Z_STREAM_END : z.avail_in == 0 && z.avail_out != 0) break;
        }
    }
}

void put_be32(ByteList& out, std::uint32_t v) {
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                               static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
    out.insert(out.end(), b, b + 4);
}

void put_chunk(ByteList& out, const char type[4], const std::uint8_t* data, std::size_t size) {
    put_be32(out, static_cast<std::uint32_t>(size));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    if (size) out.insert(out.end(), data, data + size);
    put_be32(out, libdeflate_crc32(0, out.data() + start, out.size() - start));
}

// The signature and the IHDR chunk of an 8-bit RGBA, non-interlaced image.
void put_header(ByteList& out, std::uint32_t width, std::uint32_t height) {
    out.insert(out.end(), {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'});
    std::uint8_t ihdr[13] = {};
    for (int i = 0; i < 4; ++i) {
        ihdr[i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
        ihdr[4 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
    }
    ihdr[8] = 8;  // bits per sample
    ihdr[9] = 6;  // colour type RGBA; compression, filter method and interlace 0
    put_chunk(out, "IHDR", ihdr, sizeof ihdr);
}

Expected<ByteList, std::string> encode_fast(std::uint32_t width, std::uint32_t height, const ByteList& rgba,
                                            const ParallelFor& parallel) {
    if (width == 0 || height == 0) return unexpected(std::string("an image needs at least one pixel"));
    if (rgba.size() != std::uint64_t{width} * height * 4) {
        return unexpected(std::string("image size does not match its pixel data"));
    }
    const std::size_t row_bytes = std::size_t{width} * 4;
    const std::uint32_t band_rows =
        static_cast<std::uint32_t>(std::clamp<std::size_t>(kBandBytes / (row_bytes + 1), 1, height));
    const std::size_t bands = (std::size_t{height} + band_rows - 1) / band_rows;
    std::vector<Band> pieces(bands);
    auto body = [&](std::size_t i) {
        const std::uint32_t first = static_cast<std::uint32_t>(i) * band_rows;
        const std::uint8_t* rows = rgba.data() + std::size_t{first} * row_bytes;
        deflate_rows(rows, first == 0 ? nullptr : rows - row_bytes, row_bytes, std::min(band_rows, height - first),
                     i + 1 == bands, pieces[i]);
    };
    if (parallel && bands > 1) {
        parallel(bands, body);
    } else {
        for (std::size_t i = 0; i < bands; ++i) body(i);
    }

    // The zlib stream: header (deflate, 32 KiB window, fastest), the pieces, the Adler-32.
    ByteList stream{0x78, 0x01};
    std::size_t total = 6;
    for (const Band& b : pieces) {
        if (!b.error.empty()) return unexpected(b.error);
        total += b.used;
    }
    stream.reserve(total);
    uLong adler = 1;
    for (const Band& b : pieces) {
        stream.insert(stream.end(), b.deflated.data(), b.deflated.data() + b.used);
        adler = adler32_combine(adler, b.adler, static_cast<z_off_t>(b.length));
    }
    put_be32(stream, static_cast<std::uint32_t>(adler));

    ByteList out;
    out.reserve(total + total / kIdatBytes * 12 + 64);
    put_header(out, width, height);
    for (std::size_t at = 0; at < stream.size(); at += kIdatBytes) {
        put_chunk(out, "IDAT", stream.data() + at, std::min(kIdatBytes, stream.size() - at));
    }
    put_chunk(out, "IEND", nullptr, 0);
    return out;
}

// ---- the banded writer of exported mips ----
//
// The preview's stream, made a group of bands at a time and handed to a sink
// as it goes: the pixels held are the group's bands, never the image. A band
// that starts below the first row holds no row above it, so its first row goes
// unfiltered.

// Pixels a band holds, about; a band is at least one row of blocks.
constexpr std::size_t kExportBandBytes = std::size_t{512} << 10;
// Pixels the bands of a group hold together, at most (or one band, when a row
// of blocks alone is more).
constexpr std::size_t kExportGroupBytes = std::size_t{8} << 20;
// The widest row of blocks an export decodes.
constexpr std::uint64_t kExportRowOfBlocksBytes = std::uint64_t{16} << 20;

// Gives the pixels of rows [first, first + count) for the band in `slot` of a
// group (the storage of a slot is its own until the slot is used again).
using BandPixels =
    std::function<Expected<const std::uint8_t*, std::string>(std::size_t slot, std::uint32_t first, std::uint32_t count)>;

// The PNG's pieces, handed to the sink in IDAT chunks of up to kIdatBytes.
class ChunkedSink {
public:
    explicit ChunkedSink(const PngSink& sink) : sink_(sink) {}
    bool put(const std::uint8_t* data, std::size_t size) {
        written_ += size;
        return sink_(std::span<const std::uint8_t>(data, size));
    }
    // Image data: kept until a chunk's worth has come.
    bool data(const std::uint8_t* p, std::size_t size) {
        while (size > 0) {
            const std::size_t take = std::min(size, kIdatBytes - pending_.size());
            pending_.insert(pending_.end(), p, p + take);
            p += take, size -= take;
            if (pending_.size() == kIdatBytes && !flush()) return false;
        }
        return true;
    }
    bool flush() {
        if (pending_.empty()) return true;
        ByteList chunk;
        chunk.reserve(pending_.size() + 12);
        put_chunk(chunk, "IDAT", pending_.data(), pending_.size());
        pending_.clear();
        return put(chunk.data(), chunk.size());
    }
    std::uint64_t written() const { return written_; }

private:
    const PngSink& sink_;
    ByteList pending_;
    std::uint64_t written_ = 0;
};

Expected<std::uint64_t, std::string> write_bands(std::uint32_t width, std::uint32_t height, std::uint32_t band_rows,
                                                 std::size_t group, const BandPixels& pixels, const PngSink& sink,
                                                 const ParallelFor& parallel, PngExportWork* work) {
    const std::size_t row_bytes = std::size_t{width} * 4;
    const std::size_t bands = (std::size_t{height} + band_rows - 1) / band_rows;
    ChunkedSink out(sink);
    ByteList head;
    put_header(head, width, height);
    if (!out.put(head.data(), head.size())) return unexpected(std::string(kPngSinkStopped));
    const std::uint8_t zlib_header[2] = {0x78, 0x01};  // deflate, 32 KiB window, fastest
    if (!out.data(zlib_header, 2)) return unexpected(std::string(kPngSinkStopped));
    uLong adler = 1;
    std::vector<Band> pieces(std::min(group, bands));
    for (std::size_t start = 0; start < bands; start += pieces.size()) {
        const std::size_t n = std::min(pieces.size(), bands - start);
        auto body = [&](std::size_t i) {
            Band& band = pieces[i];
            band.used = 0, band.adler = 1, band.length = 0, band.error.clear();
            const std::uint32_t first = static_cast<std::uint32_t>((start + i) * band_rows);
            const std::uint32_t count = std::min(band_rows, height - first);
            auto rows = pixels(i, first, count);
            if (!rows) {
                band.error = std::move(rows.error());
                return;
            }
            deflate_rows(*rows, nullptr, row_bytes, count, start + i + 1 == bands, band);
        };
        if (parallel && n > 1) {
            parallel(n, body);
        } else {
            for (std::size_t i = 0; i < n; ++i) body(i);
        }
        for (std::size_t i = 0; i < n; ++i) {
            const Band& band = pieces[i];
            if (!band.error.empty()) return unexpected(band.error);
            if (!out.data(band.deflated.data(), band.used)) return unexpected(std::string(kPngSinkStopped));
            adler = adler32_combine(adler, band.adler, static_cast<z_off_t>(band.length));
            if (work) work->rows_encoded += band.length / (row_bytes + 1);
        }
    }
    const std::uint8_t check[4] = {static_cast<std::uint8_t>(adler >> 24), static_cast<std::uint8_t>(adler >> 16),
                                   static_cast<std::uint8_t>(adler >> 8), static_cast<std::uint8_t>(adler)};
    if (!out.data(check, 4) || !out.flush()) return unexpected(std::string(kPngSinkStopped));
    ByteList end;
    put_chunk(end, "IEND", nullptr, 0);
    if (!out.put(end.data(), end.size())) return unexpected(std::string(kPngSinkStopped));
    return out.written();
}

// Rows a band takes: about kExportBandBytes of pixels, a whole number of rows
// of blocks (at least one).
std::uint32_t band_rows_for(std::uint32_t width, std::uint32_t height, std::uint32_t side) {
    const std::uint64_t rows = kExportBandBytes / (std::uint64_t{width} * 4) / side * side;
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(rows, side, std::max(side, height)));
}

}  // namespace

Expected<std::uint64_t, std::string> write_texture_mip_png(const TextureMetadata& meta, Bytes bulk,
                                                           std::uint32_t requested, const PngSink& sink,
                                                           const ParallelFor& parallel, PngExportWork* work) {
    auto found = find_mip_pixels(meta, bulk, requested);
    if (!found) return unexpected(std::move(found.error()));
    if (!*found) {
        // A virtual mip, assembled whole (as decode_texture_mip holds it) and
        // written from memory.
        auto mip = decode_texture_mip(meta, bulk, requested);
        if (!mip) return unexpected(std::move(mip.error()));
        if (work) {
            work->rows_decoded += mip->height;
            work->pixel_bytes = std::max<std::uint64_t>(work->pixel_bytes, mip->rgba.size());
        }
        const std::size_t row_bytes = std::size_t{mip->width} * 4;
        const std::uint32_t rows = band_rows_for(mip->width, mip->height, 1);
        return write_bands(mip->width, mip->height, rows, kExportGroupBytes / (std::size_t{rows} * row_bytes) + 1,
                           [&](std::size_t, std::uint32_t first, std::uint32_t) -> Expected<const std::uint8_t*, std::string> {
                               return mip->rgba.data() + std::size_t{first} * row_bytes;
                           },
                           sink, parallel, work);
    }
    const MipPixels& mip = **found;
    if (std::uint64_t{mip.width} * mip.side * 4 > kExportRowOfBlocksBytes)
        return unexpected("a mip " + std::to_string(mip.width) + " pixels wide is wider than an export writes (at most " +
                          std::to_string(kExportRowOfBlocksBytes / 4 / mip.side) + " pixels)");
    const std::uint32_t rows = band_rows_for(mip.width, mip.height, mip.side);
    const std::size_t band_bytes = std::size_t{rows} * mip.width * 4;
    const std::size_t group = std::max<std::size_t>(1, kExportGroupBytes / band_bytes);
    std::vector<ByteList> slots(std::min(group, (std::size_t{mip.height} + rows - 1) / rows));
    std::atomic<std::uint64_t> decoded{0};

    // A mip none of whose pixels has any alpha is shown opaque: the bands are
    // looked through for alpha first, up to the first that has some (the
    // first, for nearly every texture).
    bool opaque = true;
    for (std::uint32_t first = 0; first < mip.height && opaque; first += rows) {
        const std::uint32_t count = std::min(rows, mip.height - first);
        slots[0].resize(std::size_t{count} * mip.width * 4);
        auto seen = decode_mip_rows(mip, first, count, slots[0].data());
        if (!seen) return unexpected(std::move(seen.error()));
        decoded += count;
        opaque = !*seen;
    }
    auto written = write_bands(
        mip.width, mip.height, rows, slots.size(),
        [&](std::size_t slot, std::uint32_t first, std::uint32_t count) -> Expected<const std::uint8_t*, std::string> {
            ByteList& band = slots[slot];
            band.resize(std::size_t{count} * mip.width * 4);
            auto seen = decode_mip_rows(mip, first, count, band.data());
            if (!seen) return unexpected(std::move(seen.error()));
            decoded += count;
            if (opaque) make_opaque_rgba(band.data(), std::size_t{count} * mip.width);
            return band.data();
        },
        sink, parallel, work);
    if (work) {
        work->rows_decoded += decoded.load();
        std::uint64_t held = 0;
        for (const ByteList& slot : slots) held += slot.capacity();
        work->pixel_bytes = std::max(work->pixel_bytes, held);
    }
    return written;
}

Expected<ByteList, std::string> encode_png_rgba(const DecodedMip& mip) {
    return encode(mip.width, mip.height, mip.rgba);
}

Expected<ByteList, std::string> encode_png_rgba(const RgbaImage& image) {
    return encode(image.width, image.height, image.rgba);
}

Expected<ByteList, std::string> encode_png_rgba_fast(const DecodedMip& mip, const ParallelFor& parallel) {
    return encode_fast(mip.width, mip.height, mip.rgba, parallel);
}

}  // namespace brundax::texture

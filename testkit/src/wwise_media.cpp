/*
 * Builds small Wwise audio files in memory from synthetic sound, together with a plain Ogg Vorbis
 * version where the input was encoded. For Vorbis, encode() synthesises and compresses a tone, and
 * the result goes one of two ways: with its three headers stored whole, or with the setup header
 * and packets rewritten bit by bit into the stripped form, which needs a codebook library.
 * Hand-made setup headers can be wrapped through the same stored-header container without running
 * the encoder. PCM output takes its own path and uses no codec. Helpers append little-endian
 * fields to byte vectors, and sizes and offsets are taken from those vectors once their contents
 * are complete.
 */
#include "testkit/wwise_media.hpp"

#include <ogg/ogg.h>
#include <vorbis/codec.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string_view>

#include "wwise_audio/codebooks.hpp"

namespace brundax::testkit {

namespace {

using wwise::BitReader;
using wwise::BitWriter;
using wwise::ilog;

// Keeps only the low 16 bits, so callers can pass wider or masked values: 0x12345 is written as 45
// 23.
void put16(Bytes& o, std::uint32_t v) {
    o.push_back(std::uint8_t(v));
    o.push_back(std::uint8_t(v >> 8));
}
void put32(Bytes& o, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) o.push_back(std::uint8_t(v >> (8 * i)));
}
// Stops before the NUL and does not write it, so a four-letter chunk tag takes exactly four bytes.
void put_text(Bytes& o, const char* t) {
    while (*t) o.push_back(std::uint8_t(*t++));
}

// What one encoder run yields. The same packets appear twice: separately, for repacking into a
// Wwise container, and already paged in `ogg`.
struct Encoded {
    Bytes identification, comment, setup;
    std::vector<Bytes> audio;
    // Runs parallel to `audio`: entry i belongs to packet i, and stored_header_media indexes both
    // with one counter.
    std::vector<std::int64_t> granules;  // of the audio packets
    Bytes ogg;
    // Base-2 exponents, short block first, so 8 and 11 mean 256 and 2048 samples. encode()
    // replaces these defaults with what the encoder chose.
    unsigned blocksize_exp[2] = {8, 11};
    std::uint32_t nominal = 0;
};

// Runs the usual libvorbis sequence: initialise, emit headers, feed samples in chunks, pull out
// finished blocks, then tear down. Each packet is both copied into the result and handed to the
// Ogg stream, so the two forms carry identical packets. The signal depends only on the spec.
Encoded encode(const WwiseVorbisSpec& spec) {
    Encoded e;
    vorbis_info vi;
    vorbis_info_init(&vi);
    vorbis_encode_init_vbr(&vi, spec.channels, spec.sample_rate, spec.quality);
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_dsp_state vd;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block vb;
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    ogg_stream_init(&os, 7);
    ogg_page og;
    // Moves finished pages into e.ogg. Without `flush`, libogg releases a page only once enough
    // data has gathered; with it, whatever is pending becomes a page.
    auto drain = [&](bool flush) {
        while (flush ? ogg_stream_flush(&os, &og) : ogg_stream_pageout(&os, &og)) {
            e.ogg.insert(e.ogg.end(), og.header, og.header + og.header_len);
            e.ogg.insert(e.ogg.end(), og.body, og.body + og.body_len);
        }
    };
    ogg_packet id, comment, setup;
    vorbis_analysis_headerout(&vd, &vc, &id, &comment, &setup);
    // Byte 28 of the identification header follows the type byte, "vorbis" and 21 bytes of fields.
    // The low nibble is the short exponent and the high nibble the long one: 0xB8 gives 8 and 11.
    e.blocksize_exp[0] = id.packet[28] & 15;
    e.blocksize_exp[1] = id.packet[28] >> 4;
    e.nominal = std::uint32_t(vi.bitrate_nominal > 0 ? vi.bitrate_nominal : 0);
    // The ogg_packet structures only point at memory the encoder owns, so the bytes are copied
    // before teardown.
    e.identification.assign(id.packet, id.packet + id.bytes);
    e.comment.assign(comment.packet, comment.packet + comment.bytes);
    e.setup.assign(setup.packet, setup.packet + setup.bytes);
    ogg_stream_packetin(&os, &id);
    ogg_stream_packetin(&os, &comment);
    ogg_stream_packetin(&os, &setup);
    // Vorbis in Ogg requires the first audio packet to start on a fresh page, so the headers are
    // forced out before any audio goes in.
    drain(true);

    std::uint32_t done = 0;
    // The seed acts in two ways: it starts the noise sequence and picks one of four pitches, 220
    // to 880 Hz. Seeds 1 and 5 share a pitch but differ in noise.
    std::uint32_t lcg = spec.seed * 2654435761u + 1;
    const double freq = 220.0 * (1 + spec.seed % 4);
    bool ended = false;
    while (!ended) {
        // At most 1024 frames at a time. For 2500 frames the chunks are 1024, 1024, 452 and then
        // 0, which signals the end of the stream.
        const std::uint32_t chunk = std::min<std::uint32_t>(1024, spec.frames - done);
        if (chunk == 0) {
            vorbis_analysis_wrote(&vd, 0);  // once: each call pads the stream further
            ended = true;
        } else {
            float** buffer = vorbis_analysis_buffer(&vd, int(chunk));
            for (std::uint32_t i = 0; i < chunk; ++i) {
                const double t = double(done + i) / double(spec.sample_rate);
                for (int c = 0; c < spec.channels; ++c) {
                    lcg = lcg * 1664525u + 1013904223u;
                    // The top 24 bits give a value from 0 up to 1, shifted and scaled to between
                    // -0.01 and 0.01. One draw is made per channel per frame, so the channel count
                    // changes the noise too.
                    const double noise = (double(lcg >> 8) / double(1 << 24) - 0.5) * 0.02;
                    buffer[c][i] = float(0.4 * std::sin(2 * M_PI * freq * (1 + 0.5 * c) * t) * std::exp(-t) + noise);
                }
            }
            vorbis_analysis_wrote(&vd, int(chunk));
            done += chunk;
        }
        // Every ready block is drained before more samples are supplied. After the zero-length
        // write this same loop collects the tail of the stream.
        while (vorbis_analysis_blockout(&vd, &vb) == 1) {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            ogg_packet op;
            while (vorbis_bitrate_flushpacket(&vd, &op)) {
                e.audio.emplace_back(op.packet, op.packet + op.bytes);
                e.granules.push_back(op.granulepos);
                ogg_stream_packetin(&os, &op);
                drain(false);
            }
        }
    }
    drain(true);
    // The block and DSP state refer to the vorbis_info, so that is cleared last.
    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return e;
}

// The full form of a codebook read from `in`, as canonical bytes.
Expected<Bytes, std::string> full_book(BitReader& in) {
    Bytes out;
    {
        // The inner scope ends the writer before `out` is returned.
        BitWriter w(out);
        if (auto ok = wwise::copy_full_codebook(in, w); !ok) return unexpected(std::move(ok.error()));
    }
    return out;
}

// The rewritten setup header, plus one flag per mode telling whether it uses the long block. Audio
// packets cannot be rewritten without those flags.
struct Stripped {
    Bytes setup;
    std::vector<bool> mode_long;
};

// The standard setup header -> Wwise's stripped form with library ids.
Expected<Stripped, std::string> strip_setup(const Bytes& setup, int channels, const wwise::CodebookLibrary& lib) {
    // Maps each library book, expanded to its full form, to its id. Books from the encoder pass
    // through full_book, so matching is a comparison of whole byte strings.
    std::map<Bytes, std::uint32_t> ids;
    for (std::uint32_t id = 0; id < lib.count(); ++id) {
        Bytes full;
        {
            BitWriter w(full);
            BitReader r(lib.book(id));
            // A library entry that cannot be expanded is left out of the map; it matters only if
            // the encoder uses that book, which then fails as not in the library.
            if (!wwise::unpack_codebook(r, w)) continue;
        }
        // emplace keeps the first entry, so identical books resolve to the lowest id.
        ids.emplace(std::move(full), id);
    }
    // Skips the packet type byte and the six letters "vorbis"; the stripped form starts at the
    // codebook count.
    BitReader in(std::span<const std::uint8_t>(setup).subspan(7));
    Stripped s;
    BitWriter w(s.setup);
    // Counts in this header are stored less one, so a stored 0 means one book. The same pattern
    // recurs for floors, residues, mappings and modes.
    const std::uint32_t books = in.read(8) + 1;
    w.write(books - 1, 8);
    for (std::uint32_t i = 0; i < books; ++i) {
        auto full = full_book(in);
        if (!full) return unexpected("codebook " + std::to_string(i) + ": " + full.error());
        const auto it = ids.find(*full);
        if (it == ids.end()) return unexpected("codebook " + std::to_string(i) + " is not in the library");
        // The whole codebook shrinks to a ten-bit id, which has room for ids up to 1023.
        w.write(it->second, 10);
    }
    const std::uint32_t times = in.read(6) + 1;
    // Time-domain transforms are read only to move past them; nothing about them is written.
    for (std::uint32_t i = 0; i < times; ++i) in.read(16);
    const std::uint32_t floors = in.read(6) + 1;
    w.write(floors - 1, 6);
    for (std::uint32_t i = 0; i < floors; ++i) {
        // The floor type is checked but not written, as the stripped form has no field for it.
        if (in.read(16) != 1) return unexpected(std::string("floor type 0 has no Wwise form"));
        const std::uint32_t partitions = in.read(5);
        w.write(partitions, 5);
        std::vector<std::uint32_t> cls(partitions);
        std::uint32_t max_class = 0;
        for (auto& c : cls) {
            c = in.read(4);
            w.write(c, 4);
            max_class = std::max(max_class, c);
        }
        // Classes are numbered from 0, so the highest one used fixes how many definitions follow.
        // Classes 0, 2, 2 need three definitions, including the unused class 1. Without partitions
        // there are none.
        std::vector<std::uint32_t> dims(partitions ? max_class + 1 : 0);
        for (auto& d : dims) {
            d = in.read(3) + 1;
            w.write(d - 1, 3);
            const std::uint32_t sub = in.read(2);
            w.write(sub, 2);
            // The master book is present only when there are subclasses, whereas the subclass
            // books always number 2^sub: one for sub 0, four for sub 2.
            if (sub) w.write(in.read(8), 8);
            for (std::uint32_t k = 0; k < (1u << sub); ++k) w.write(in.read(8), 8);
        }
        w.write(in.read(2), 2);
        // This value is the bit width of each floor position below. Partitions of classes 0, 1, 0
        // with dimensions 3 and 2 give 3 + 2 + 3 = 8 positions.
        const std::uint32_t range = in.read(4);
        w.write(range, 4);
        for (std::uint32_t p = 0; p < partitions; ++p)
            for (std::uint32_t k = 0; k < dims[cls[p]]; ++k) w.write(in.read(range), range);
    }
    const std::uint32_t residues = in.read(6) + 1;
    w.write(residues - 1, 6);
    for (std::uint32_t i = 0; i < residues; ++i) {
        // The residue type narrows from 16 bits to 2; the fields after it keep their widths.
        w.write(in.read(16), 2);
        for (int k = 0; k < 3; ++k) w.write(in.read(24), 24);
        const std::uint32_t classifications = in.read(6) + 1;
        w.write(classifications - 1, 6);
        w.write(in.read(8), 8);
        std::vector<std::uint32_t> cascade(classifications);
        for (auto& c : cascade) {
            const std::uint32_t low = in.read(3);
            w.write(low, 3);
            const bool flag = in.read_bit();
            w.write_bit(flag);
            const std::uint32_t high = flag ? in.read(5) : 0;
            if (flag) w.write(high, 5);
            // Rejoins the split bitmap, whose set bits tell how many book numbers follow. Low 5
            // and high 1 give 13, binary 1101, so three books are copied for that classification.
            c = high << 3 | low;
        }
        // Needs a second pass because all the bitmaps come before the first book number.
        for (auto c : cascade)
            for (int b = 0; b < 8; ++b)
                if (c & (1u << b)) w.write(in.read(8), 8);
    }
    const std::uint32_t mappings = in.read(6) + 1;
    w.write(mappings - 1, 6);
    // Width of a channel number in a coupling step: 1 bit for stereo, 0 for mono. `channels` must
    // match the encoded stream, or every later field is read from the wrong bit.
    const unsigned cbits = ilog(std::uint32_t(channels - 1));
    for (std::uint32_t i = 0; i < mappings; ++i) {
        // Drops the mapping type, which has no place in the stripped form.
        in.read(16);
        std::uint32_t submaps = 1;
        const bool has = in.read_bit();
        w.write_bit(has);
        if (has) {
            submaps = in.read(4) + 1;
            w.write(submaps - 1, 4);
        }
        const bool coupled = in.read_bit();
        w.write_bit(coupled);
        if (coupled) {
            const std::uint32_t steps = in.read(8) + 1;
            w.write(steps - 1, 8);
            for (std::uint32_t k = 0; k < steps; ++k) {
                w.write(in.read(cbits), cbits);
                w.write(in.read(cbits), cbits);
            }
        }
        w.write(in.read(2), 2);
        // The per-channel submap choice exists only when there is something to choose between.
        if (submaps > 1)
            for (int c = 0; c < channels; ++c) w.write(in.read(4), 4);
        for (std::uint32_t k = 0; k < submaps; ++k)
            for (int j = 0; j < 3; ++j) w.write(in.read(8), 8);
    }
    const std::uint32_t modes = in.read(6) + 1;
    w.write(modes - 1, 6);
    for (std::uint32_t i = 0; i < modes; ++i) {
        const bool blockflag = in.read_bit();
        w.write_bit(blockflag);
        // Window type and transform type are dropped; only the block flag and the mapping number
        // stay.
        in.read(16);
        in.read(16);
        w.write(in.read(8), 8);
        s.mode_long.push_back(blockflag);
    }
    // Checked once after the last field instead of at each read, so a truncated header is reported
    // here unless a book or floor failed first.
    if (in.overrun()) return unexpected(std::string("setup header ends early"));
    // The writer is still alive when `s` is returned, so its last partial byte has to reach
    // s.setup first.
    w.flush();
    return s;
}

// A standard audio packet -> Wwise's modified form (no type bit, no window flags).
Bytes modify_packet(const Bytes& packet, const std::vector<bool>& mode_long) {
    BitReader in(packet);
    Bytes out;
    BitWriter w(out);
    // Drops the packet type bit, which is 0 for audio.
    in.read(1);
    const unsigned mode_bits = ilog(std::uint32_t(mode_long.size() - 1));
    const std::uint32_t mode = in.read(mode_bits);
    w.write(mode, mode_bits);
    // Only long blocks carry the two flags for the neighbouring window shapes. The bound check
    // matters when the mode count is no power of two: three modes use 2 bits, which can also hold
    // 3.
    if (mode < mode_long.size() && mode_long[mode]) in.read(2);
    const std::uint64_t total = std::uint64_t(packet.size()) * 8;
    // Everything after the mode shifts down by one or three bits, so it is copied in pieces of up
    // to 8 bits. A 10-byte long packet with a 1-bit mode has 77 bits left and still fills 10
    // bytes.
    while (in.position() < total) {
        const unsigned n = unsigned(std::min<std::uint64_t>(8, total - in.position()));
        w.write(in.read(n), n);
    }
    w.flush();
    // Trailing zero bytes beyond the packet's bits are padding; keep the size close to the source.
    while (out.size() > packet.size()) out.pop_back();
    return out;
}

// The older layout: a 68-byte format chunk (the sample count at 24, where
// Wwise's readers look for it in a format chunk of 66 bytes or more), a 0x28-byte
// vorb chunk (sample count at 0, offsets of the first header packet and of the
// first audio packet in the data at 0x18 and 0x1C), and packets behind 8-byte
// headers of size and granule: the three Vorbis headers, then the audio.
struct StoredHeaderMedia {
    Bytes wem;
    std::uint32_t audio_offset = 0;
};

// Lays out the packets first, because both format chunks need values known only afterwards.
// `granules` must have an entry for each audio packet.
StoredHeaderMedia stored_header_media(int channels, std::uint32_t sample_rate, std::uint32_t avg_bytes_per_sec,
                                      std::uint32_t frames, const std::vector<Bytes>& headers,
                                      const std::vector<Bytes>& audio, const std::vector<std::int64_t>& granules) {
    Bytes data;
    auto packet = [&](const Bytes& p, std::int64_t granule) {
        put32(data, std::uint32_t(p.size()));
        // The field is 32 bits wide: a negative granule, libvorbis's mark for an unknown position,
        // becomes all ones.
        put32(data, granule < 0 ? 0xFFFFFFFFu : std::uint32_t(granule));
        data.insert(data.end(), p.begin(), p.end());
    };
    for (const Bytes& h : headers) packet(h, 0);
    // Taken after the headers and before the audio, so it counts from the start of the data
    // payload: the three header sizes plus 24 bytes of packet prefixes.
    const std::uint32_t audio_offset = std::uint32_t(data.size());
    for (std::size_t i = 0; i < audio.size(); ++i) packet(audio[i], granules[i]);

    Bytes fmt;
    put16(fmt, 0xFFFF);
    put16(fmt, std::uint32_t(channels));
    put32(fmt, sample_rate);
    put32(fmt, avg_bytes_per_sec);
    put16(fmt, 0);
    put16(fmt, 0);
    // Counts the bytes after the 18-byte base of the format chunk, so it must change along with
    // the resize to 68 below.
    put16(fmt, 68 - 18);
    put16(fmt, 0);
    put32(fmt, channels == 1 ? 0x4u : 0x3u);
    put32(fmt, frames);
    fmt.resize(68, 0);
    Bytes vorb;
    put32(vorb, frames);
    vorb.resize(0x18, 0);
    put32(vorb, 0);
    put32(vorb, audio_offset);
    vorb.resize(0x28, 0);

    StoredHeaderMedia out;
    out.audio_offset = audio_offset;
    Bytes& w = out.wem;
    put_text(w, "RIFF");
    // The RIFF size leaves out its own eight leading bytes. With chunks of 68 and 40 bytes it is
    // 136 plus the data size.
    put32(w, std::uint32_t(4 + 8 + fmt.size() + 8 + vorb.size() + 8 + data.size()));
    put_text(w, "WAVEfmt ");
    put32(w, std::uint32_t(fmt.size()));
    w.insert(w.end(), fmt.begin(), fmt.end());
    put_text(w, "vorb");
    put32(w, std::uint32_t(vorb.size()));
    w.insert(w.end(), vorb.begin(), vorb.end());
    put_text(w, "data");
    put32(w, std::uint32_t(data.size()));
    w.insert(w.end(), data.begin(), data.end());
    return out;
}

}  // namespace

// Produces matching Wwise and Ogg versions of one encode. With stored_headers set, `library` and
// the seek table are ignored and setup_size is that of the full header; otherwise a library that
// does not parse, or lacks a needed book, returns an error.
Expected<WwiseVorbis, std::string> make_wwise_vorbis(const WwiseVorbisSpec& spec, std::span<const std::uint8_t> library) {
    if (spec.stored_headers) {
        Encoded e = encode(spec);
        StoredHeaderMedia m = stored_header_media(spec.channels, std::uint32_t(spec.sample_rate), e.nominal / 8,
                                                  spec.frames, {e.identification, e.comment, e.setup}, e.audio,
                                                  e.granules);
        WwiseVorbis out;
        out.wem = std::move(m.wem);
        out.ogg = std::move(e.ogg);
        out.setup_size = std::uint32_t(e.setup.size());
        out.audio_offset = m.audio_offset;
        return out;
    }
    auto lib = wwise::CodebookLibrary::parse(Bytes(library.begin(), library.end()));
    if (!lib) return unexpected(std::move(lib.error()));
    Encoded e = encode(spec);
    auto stripped = strip_setup(e.setup, spec.channels, *lib);
    if (!stripped) return unexpected(std::move(stripped.error()));

    Bytes data;
    // Filler bytes that stand ahead of the setup packet, so every offset taken from data.size()
    // afterwards includes them.
    for (std::uint32_t i = 0; i < spec.seek_table; ++i) data.push_back(std::uint8_t(i * 7));
    put16(data, std::uint32_t(stripped->setup.size()));
    data.insert(data.end(), stripped->setup.begin(), stripped->setup.end());
    const std::uint32_t audio_offset = std::uint32_t(data.size());
    std::uint32_t largest = 0;
    std::int64_t total = 0;
    int prev = -1;
    for (const Bytes& p : e.audio) {
        // Media whose two block sizes are equal keep standard packets.
        const Bytes m = e.blocksize_exp[0] == e.blocksize_exp[1] ? p : modify_packet(p, stripped->mode_long);
        put16(data, std::uint32_t(m.size()));
        data.insert(data.end(), m.begin(), m.end());
        largest = std::max<std::uint32_t>(largest, std::uint32_t(m.size()));
        // The block size comes from the standard packet `p`, where the mode sits just above the
        // type bit. An empty packet has no mode to read and adds no samples.
        if (!p.empty()) {
            const unsigned mode_bits = ilog(std::uint32_t(stripped->mode_long.size() - 1));
            const std::uint32_t mode = (p[0] >> 1) & ((1u << mode_bits) - 1);
            const int cur = stripped->mode_long[mode] ? 1 : 0;
            // Each packet after the first completes a quarter of its own block plus a quarter of
            // the previous one: a 256 block followed by a 2048 block gives 64 + 512 = 576 samples.
            if (prev >= 0) total += (std::int64_t(1) << e.blocksize_exp[prev]) / 4 + (std::int64_t(1) << e.blocksize_exp[cur]) / 4;
            prev = cur;
        }
    }

    Bytes fmt;
    put16(fmt, 0xFFFF);
    put16(fmt, std::uint32_t(spec.channels));
    put32(fmt, std::uint32_t(spec.sample_rate));
    put32(fmt, e.nominal / 8);
    put16(fmt, 0);
    put16(fmt, 0);
    // Bytes after the 18-byte base: 18 + 48 = 66, the length the chunk reaches with the two block
    // exponents at its end.
    put16(fmt, 0x30);
    put16(fmt, 0);
    // Packs three values into one word: stereo gives 0x3102, mono 0x4101.
    put32(fmt, std::uint32_t(spec.channels) | 1u << 8 | (spec.channels == 1 ? 0x4u : 0x3u) << 12);
    put32(fmt, spec.frames);
    // The extra 2 is the size prefix in front of the setup packet. This plus the seek table equals
    // audio_offset.
    put32(fmt, std::uint32_t(stripped->setup.size() + 2));
    put32(fmt, std::uint32_t(data.size() - spec.seek_table));
    put16(fmt, 0);
    put16(fmt, 0x32);
    put32(fmt, spec.seek_table);
    put32(fmt, audio_offset);
    put16(fmt, largest);
    // Samples the packets decode to beyond the requested frames, held at zero if they fall short.
    put16(fmt, std::uint32_t(std::max<std::int64_t>(0, total - spec.frames)));
    put32(fmt, 0);
    put32(fmt, 0);
    put32(fmt, 0);
    fmt.push_back(std::uint8_t(e.blocksize_exp[0]));
    fmt.push_back(std::uint8_t(e.blocksize_exp[1]));

    WwiseVorbis out;
    put_text(out.wem, "RIFF");
    put32(out.wem, std::uint32_t(4 + 8 + fmt.size() + 8 + data.size()));
    put_text(out.wem, "WAVEfmt ");
    put32(out.wem, std::uint32_t(fmt.size()));
    out.wem.insert(out.wem.end(), fmt.begin(), fmt.end());
    put_text(out.wem, "data");
    put32(out.wem, std::uint32_t(data.size()));
    out.wem.insert(out.wem.end(), data.begin(), data.end());
    out.ogg = std::move(e.ogg);
    out.setup_size = std::uint32_t(stripped->setup.size());
    out.audio_offset = audio_offset;
    return out;
}

// Writes a minimal but complete setup header around the given books: one empty floor, one residue,
// one mapping and one short-block mode. At least one book is needed, since the count is stored
// less one and the residue names book 0.
Bytes vorbis_setup_header(std::span<const UniformCodebook> books) {
    Bytes out;
    BitWriter w(out);
    w.write(5, 8);
    for (char c : std::string_view("vorbis")) w.write(std::uint8_t(c), 8);
    w.write(std::uint32_t(books.size() - 1), 8);
    for (const UniformCodebook& b : books) {
        // 2^length codewords of that length exactly fill the code tree, neither leaving gaps nor
        // overfilling it.
        const std::uint32_t entries = 1u << b.length;
        w.write(0x564342, 24);
        w.write(b.dims, 16);
        w.write(entries, 24);
        w.write_bit(true);            // ordered
        w.write(b.length - 1, 5);     // first length - 1
        // The run length is written in just enough bits for the entries still unassigned, here all
        // of them. Length 3 gives 8 entries and a 4-bit field.
        w.write(entries, ilog(entries));  // one run: every entry that long
        w.write(b.lookup ? 1 : 0, 4);
        if (b.lookup) {
            w.write(0, 32);  // minimum
            w.write(0, 32);  // delta
            w.write(0, 4);   // value width - 1
            w.write_bit(false);
            // The largest count whose power `dims` does not exceed the entries: 16 entries in 2
            // dimensions need 4 values, each a single zero bit here.
            const std::uint32_t values = wwise::lookup1_values(entries, b.dims);
            for (std::uint32_t i = 0; i < values; ++i) w.write_bit(false);
        }
    }
    w.write(0, 6);   // one time-domain transform ...
    w.write(0, 16);  // ... of type 0
    w.write(0, 6);   // one floor
    w.write(1, 16);  // of type 1
    w.write(0, 5);   // without partitions
    w.write(0, 2);   // multiplier - 1
    w.write(8, 4);   // range bits
    w.write(0, 6);   // one residue
    w.write(0, 16);  // of type 0
    w.write(0, 24);  // begin
    w.write(0, 24);  // end
    w.write(0, 24);  // partition size - 1
    w.write(0, 6);   // classifications - 1
    w.write(0, 8);   // classbook
    w.write(0, 3);   // cascade: no books
    w.write_bit(false);
    w.write(0, 6);   // one mapping
    w.write(0, 16);  // of type 0
    w.write_bit(false);  // one submap
    w.write_bit(false);  // no coupling
    w.write(0, 2);
    w.write(0, 8);  // time configuration
    w.write(0, 8);  // floor
    w.write(0, 8);  // residue
    w.write(0, 6);  // one mode
    w.write_bit(false);  // short blocks
    w.write(0, 16);
    w.write(0, 16);
    w.write(0, 8);  // mapping
    w.write_bit(true);  // framing
    w.flush();
    return out;
}

// Wraps a caller's setup header, copied as it is, in a mono stored-header file with hand-written
// identification and comment packets. The encoder is not involved, so the setup need not come from
// it.
Bytes wwise_vorbis_around_setup(std::span<const std::uint8_t> setup, std::uint32_t packets,
                                std::uint32_t packet_bytes) {
    constexpr std::uint32_t kRate = 48000;
    Bytes id;
    id.push_back(1);
    put_text(id, "vorbis");
    put32(id, 0);
    id.push_back(1);
    put32(id, kRate);
    put32(id, 0);
    put32(id, 0);
    put32(id, 0);
    // Short and long exponents in one byte, 0xB8: the reverse of how encode() reads byte 28.
    id.push_back(8 | 11 << 4);
    id.push_back(1);
    Bytes comment;
    comment.push_back(3);
    put_text(comment, "vorbis");
    put32(comment, 0);  // vendor
    put32(comment, 0);  // no user comments
    comment.push_back(1);
    // A packet of one zero byte: an audio packet of mode 0 whose floor is unused: silence.
    const std::vector<Bytes> audio(packets, Bytes(std::max<std::uint32_t>(packet_bytes, 1), 0));
    std::vector<std::int64_t> granules(packets);
    // Consecutive 256-sample blocks yield 128 samples each, and the first yields none, so
    // positions run 0, 128, 256.
    for (std::uint32_t i = 0; i < packets; ++i) granules[i] = std::int64_t(i) * 128;
    return stored_header_media(1, kRate, 0, packets * 128, {id, comment, Bytes(setup.begin(), setup.end())}, audio,
                               granules)
        .wem;
}

// Writes 16-bit PCM of a decaying sine, higher in each further channel. There is no noise here, so
// the seed counts only modulo 3: seeds 0 and 3 give the same file.
Bytes make_wwise_pcm(int channels, std::uint32_t sample_rate, std::uint32_t frames, std::uint32_t seed) {
    Bytes pcm;
    const double freq = 330.0 * (1 + seed % 3);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const double t = double(i) / sample_rate;
        for (int c = 0; c < channels; ++c) {
            const double v = 0.3 * std::sin(2 * M_PI * freq * (1 + 0.25 * c) * t) * std::exp(-2 * t);
            // The mask keeps the low half of the two's complement value, so -1 is stored as FF FF.
            // The 0.3 amplitude keeps samples within about 9830 of zero, well inside 16 bits.
            put16(pcm, std::uint32_t(std::int32_t(std::lrint(v * 32767)) & 0xFFFF));
        }
    }
    const std::uint32_t block = std::uint32_t(channels) * 2;
    Bytes out;
    put_text(out, "RIFF");
    // All but the samples is fixed: 56 bytes plus the PCM size, after the eight that RIFF does not
    // count.
    put32(out, std::uint32_t(4 + 8 + 24 + 8 + 4 + 8 + pcm.size()));
    put_text(out, "WAVEfmt ");
    put32(out, 24);
    put16(out, 0xFFFE);
    put16(out, std::uint32_t(channels));
    put32(out, sample_rate);
    put32(out, sample_rate * block);
    put16(out, block);
    put16(out, 16);
    put16(out, 6);
    put16(out, 0);
    put32(out, std::uint32_t(channels) | 1u << 8 | (channels == 1 ? 0x4u : 0x3u) << 12);
    // A small chunk between format and data moves the samples to byte 64, so a reader has to walk
    // the chunks to find them.
    put_text(out, "JUNK");
    put32(out, 4);
    put32(out, 0);
    put_text(out, "data");
    put32(out, std::uint32_t(pcm.size()));
    out.insert(out.end(), pcm.begin(), pcm.end());
    return out;
}

}  // namespace brundax::testkit

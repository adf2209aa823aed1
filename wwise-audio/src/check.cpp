// The bounded decode check of a rebuilt stream, with libvorbis.

#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include <algorithm>
#include <cstring>

#include "wwise_audio/rebuild.hpp"

namespace brundax::wwise {

namespace {

std::string vorbis_error_text(int code) {
    switch (code) {
        case OV_ENOTVORBIS: return "not Vorbis data";
        case OV_EBADHEADER: return "invalid Vorbis header";
        case OV_EVERSION: return "Vorbis version mismatch";
        case OV_ENOTAUDIO: return "packet is not audio";
        case OV_EBADPACKET: return "invalid packet";
        case OV_EIMPL: return "feature not implemented";
        case OV_EINVAL: return "invalid argument";
        case OV_EFAULT: return "internal logic fault";
        default: return "error " + std::to_string(code);
    }
}

// Pulls packets of the first logical stream out of an in-memory Ogg stream.
class PacketSource {
public:
    // The span is borrowed, so the bytes must outlive this object. libogg gets its own copy of
    // them piece by piece in next().
    explicit PacketSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) { ogg_sync_init(&sync_); }
    ~PacketSource() {
        // The stream state is set up when the first page arrives, so input without a page leaves
        // nothing to clear here.
        if (stream_ready_) ogg_stream_clear(&stream_);
        ogg_sync_clear(&sync_);
    }
    // Both libogg states own heap buffers; a copied object would free them a second time.
    PacketSource(const PacketSource&) = delete;
    PacketSource& operator=(const PacketSource&) = delete;

    // 1: a packet; 0: end of the stream; -1: a gap or damage in the stream.
    int next(ogg_packet& op) {
        while (true) {
            // Packets already paged in are drained before another page is fetched. A return of 0
            // from libogg means that it needs more data, so control falls through to the page
            // reader.
            if (stream_ready_) {
                const int r = ogg_stream_packetout(&stream_, &op);
                if (r != 0) return r > 0 ? 1 : -1;
            }
            ogg_page og;
            const int page = ogg_sync_pageout(&sync_, &og);
            if (page < 0) return -1;
            if (page == 0) {
                if (fed_ >= bytes_.size()) return 0;
                // Input is handed over in pieces of at most 65,536 bytes: a stream of 150,000
                // bytes goes in as 65,536, 65,536 and 18,928.
                const std::size_t n = std::min<std::size_t>(bytes_.size() - fed_, 1 << 16);
                char* buffer = ogg_sync_buffer(&sync_, long(n));
                std::memcpy(buffer, bytes_.data() + fed_, n);
                ogg_sync_wrote(&sync_, long(n));
                fed_ += n;
                continue;
            }
            // The first page found picks the logical stream by its serial number; pages with
            // another serial number are dropped below.
            if (!stream_ready_) {
                ogg_stream_init(&stream_, ogg_page_serialno(&og));
                stream_ready_ = true;
            }
            if (ogg_page_serialno(&og) == stream_.serialno) ogg_stream_pagein(&stream_, &og);
        }
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t fed_ = 0;
    ogg_sync_state sync_{};
    ogg_stream_state stream_{};
    bool stream_ready_ = false;
};

}  // namespace

Expected<void, std::string> check_ogg_vorbis(std::span<const std::uint8_t> ogg, int max_packets) {
    PacketSource source(ogg);
    vorbis_info vi;
    vorbis_comment vc;
    vorbis_info_init(&vi);
    vorbis_comment_init(&vc);
    // Clears both header structures on every return path, the early ones included. It runs after
    // the decoder state is cleared at the end, which matters because that state refers to `vi`.
    struct Cleanup {
        vorbis_info* vi;
        vorbis_comment* vc;
        ~Cleanup() {
            vorbis_comment_clear(vc);
            vorbis_info_clear(vi);
        }
    } cleanup{&vi, &vc};

    ogg_packet op;
    for (int i = 0; i < 3; ++i) {
        const int got = source.next(op);
        if (got == 0) return unexpected(std::string("headers not valid: stream ends inside the headers"));
        if (got < 0) return unexpected(std::string("headers not valid: damaged or missing Ogg page"));
        if (const int r = vorbis_synthesis_headerin(&vi, &vc, &op); r != 0)
            return unexpected("headers not valid: " + vorbis_error_text(r));
    }
    if (vi.channels <= 0 || vi.rate <= 0)
        return unexpected(std::string("stream declares no channels or no sample rate"));

    vorbis_dsp_state vd;
    if (vorbis_synthesis_init(&vd, &vi) != 0) return unexpected(std::string("headers not valid: decoder refused them"));
    vorbis_block vb;
    vorbis_block_init(&vd, &vb);
    Expected<void, std::string> result;
    for (int decoded = 0; decoded < max_packets; ++decoded) {
        const int got = source.next(op);
        // Running out of packets is a success, so a stream with fewer than `max_packets` audio
        // packets passes, even one with none.
        if (got == 0) break;
        if (got < 0) {
            result = unexpected(std::string("audio does not decode: damaged or missing Ogg page"));
            break;
        }
        if (const int r = vorbis_synthesis(&vb, &op); r != 0) {
            result = unexpected("audio does not decode: " + vorbis_error_text(r));
            break;
        }
        // The decoded samples are thrown away, but they must be marked as read: libvorbis refuses
        // the next block while earlier samples are still waiting.
        vorbis_synthesis_blockin(&vd, &vb);
        float** pcm;
        const int samples = vorbis_synthesis_pcmout(&vd, &pcm);
        if (samples > 0) vorbis_synthesis_read(&vd, samples);
    }
    // The block goes before the decoder state it was set up from. Errors in the loop break out
    // instead of returning, so that they pass through here too.
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    return result;
}

}  // namespace brundax::wwise

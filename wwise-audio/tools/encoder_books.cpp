/*
 * Turns an encoder setting into the packed codebooks of the setup header that libvorbisenc writes
 * for it, without encoding any audio. The setting also converts to and from a one-line text form,
 * so a table can name it and a later run can recreate it.
 */
#include "encoder_books.hpp"

#include <vorbis/codec.h>
#include <vorbis/vorbisenc.h>

#include <cstdio>
#include <sstream>

#include "wwise_audio/codebooks.hpp"

namespace brundax::wwise::tools {

std::string EncoderSetting::text() const {
    char buf[96];
    if (managed)
        std::snprintf(buf, sizeof buf, "managed %ld %d %ld", rate, channels, nominal);
    else
        std::snprintf(buf, sizeof buf, "vbr %ld %d %.1f", rate, channels, double(quality));
    return buf;
}

std::optional<EncoderSetting> EncoderSetting::parse(const std::string& text) {
    std::istringstream in(text);
    std::string kind;
    EncoderSetting s;
    in >> kind >> s.rate >> s.channels;
    if (kind == "vbr") {
        in >> s.quality;
    } else if (kind == "managed") {
        s.managed = true;
        in >> s.nominal;
    } else {
        return std::nullopt;
    }
    // Catches absent or malformed numbers; text after the last expected field is ignored.
    if (!in) return std::nullopt;
    return s;
}

std::vector<std::vector<std::uint8_t>> encoder_books(const EncoderSetting& s) {
    std::vector<std::vector<std::uint8_t>> books;
    vorbis_info vi;
    vorbis_info_init(&vi);
    // The -1 arguments leave the maximum and minimum bitrate unset, so only the nominal rate
    // steers managed mode.
    const int r = s.managed ? vorbis_encode_init(&vi, s.channels, s.rate, -1, s.nominal, -1)
                            : vorbis_encode_init_vbr(&vi, s.channels, s.rate, s.quality);
    if (r != 0) {
        vorbis_info_clear(&vi);
        return books;
    }
    vorbis_dsp_state vd;
    vorbis_analysis_init(&vd, &vi);
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    ogg_packet id, comment, setup;
    vorbis_analysis_headerout(&vd, &vc, &id, &comment, &setup);
    // Copied before the clears below, because the packet's memory belongs to the encoder state.
    std::vector<std::uint8_t> header(setup.packet, setup.packet + setup.bytes);
    vorbis_comment_clear(&vc);
    vorbis_dsp_clear(&vd);
    vorbis_info_clear(&vi);

    // Skips the packet type byte and the six letters "vorbis".
    BitReader in(std::span<const std::uint8_t>(header).subspan(7));
    // The header stores the count minus one, so a byte of 0 means one book and 255 means 256.
    const std::uint32_t count = in.read(8) + 1;
    for (std::uint32_t i = 0; i < count && !in.overrun(); ++i) {
        auto packed = pack_codebook(in);
        // The empty placeholder keeps later books at their true header positions.
        books.push_back(packed ? std::move(*packed) : std::vector<std::uint8_t>{});
    }
    return books;
}

}  // namespace brundax::wwise::tools

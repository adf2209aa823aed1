#pragma once
// The static codebooks of Debian's libvorbisenc, as the setup headers of given
// encoder settings hold them, in packed form. Shared by the tool that derives
// the built-in library's table and by the build step that rebuilds the library.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brundax::wwise::tools {

// One encoder setting: VBR at a quality, or managed bitrate at a nominal rate.
struct EncoderSetting {
    bool managed = false;
    long rate = 0;
    int channels = 0;
    float quality = 0;     // VBR
    long nominal = 0;      // managed, bits per second
    std::string text() const;
    static std::optional<EncoderSetting> parse(const std::string& text);
};

// The packed form of every codebook of the setting's setup header, in header
// order; a book the packed form cannot hold is an empty entry. Empty when the
// encoder refuses the setting.
std::vector<std::vector<std::uint8_t>> encoder_books(const EncoderSetting& setting);

}  // namespace brundax::wwise::tools

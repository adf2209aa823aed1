// The sound commands: header inspection, media ids, the event index and its
// choice rule, and list/read/export/play on an installation of made media.

#include "brundax/app/sounds.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "brundax/app/catalog_commands.hpp"
#include "brundax/app/install.hpp"
#include "brundax/app/sound_index.hpp"
#include "test_places.hpp"
#include "brundax/app/result_encode.hpp"
#include "brundax_testkit/heap_peak.hpp"
#include "testkit/install.hpp"
#include "testkit/wwise_media.hpp"
#include "wwise_audio/codebooks.hpp"

namespace brundax::app {
namespace {

namespace fs = std::filesystem;
using testkit::Bytes;

// Low byte first, as RIFF wants it: 0x1234 is stored as 34 12. Bits above the low 16 are dropped.
void put16(Bytes& o, std::uint32_t v) { o.push_back(std::uint8_t(v)); o.push_back(std::uint8_t(v >> 8)); }
void put32(Bytes& o, std::uint32_t v) { for (int i = 0; i < 4; ++i) o.push_back(std::uint8_t(v >> (8 * i))); }
void text(Bytes& o, std::string_view t) { o.insert(o.end(), t.begin(), t.end()); }

// "RIFF" size "WAVE" then the given chunks (id, body; odd bodies padded).
Bytes riff(const std::vector<std::pair<std::string, Bytes>>& chunks) {
    Bytes o;
    text(o, "RIFF");
    // The RIFF size stays 0 in the files made here, so the accepted cases also show that the walk
    // goes by the real length of the bytes.
    put32(o, 0);
    text(o, "WAVE");
    for (const auto& [id, body] : chunks) {
        text(o, id);
        // The size is that of the body without its padding byte; a reader has to add the padding
        // itself to find the next chunk.
        put32(o, std::uint32_t(body.size()));
        o.insert(o.end(), body.begin(), body.end());
        if (body.size() & 1) o.push_back(0);
    }
    return o;
}
// Fields lie at fixed offsets: tag 0, channels 2, rate 4, average bytes a second 8, block align
// 12, bits 14. Channels are set to 2, and what is not passed stays zero, so tests needing a proper
// header patch those bytes. The sample count goes to offset 24, if the chunk reaches 28 bytes.
Bytes fmt(std::uint16_t tag, std::uint32_t size, std::uint32_t rate = 48000, std::uint32_t avg = 96000,
          std::uint32_t count = 0) {
    Bytes f;
    put16(f, tag);
    put16(f, 2);
    put32(f, rate);
    put32(f, avg);
    // Filled up to at least 16 bytes first and cut to the wanted size last, so that sizes below 16
    // work as well.
    f.resize(std::max<std::size_t>(size, 16), 0);
    if (size >= 28) for (int i = 0; i < 4; ++i) f[24 + i] = std::uint8_t(count >> (8 * i));
    f.resize(size);
    return f;
}

TEST(InspectRiffWave, WalksChunksAsTheTableSays) {
    struct Case {
        std::string name;
        Bytes bytes;
        std::string error;  // empty: success
    };
    Bytes riff_x = riff({{"fmt ", fmt(1, 16)}});
    riff_x[3] = 'X';
    Bytes nineteen = riff({{"fmt ", fmt(1, 16)}});
    // One byte short of the smallest file that can be walked: 12 bytes of header and 8 for one
    // chunk's id and size.
    nineteen.resize(19);
    Bytes twenty = riff({});
    // The zeros behind the LIST id are its size, so the walk passes one valid empty chunk and
    // reaches the end without a format.
    twenty.resize(20, 0);
    std::memcpy(twenty.data() + 12, "LIST", 4);
    // The id with a zero byte inside is made with an explicit length of 4, and its error shows the
    // four bytes in hex: a, b, 00, d.
    std::vector<Case> cases = {
        {"19 bytes", nineteen, "not a RIFF/WAVE file"},
        {"RIFX", riff_x, "not a RIFF/WAVE file"},
        {"20 bytes, one other chunk", twenty, "no fmt chunk"},
        {"fmt of size 0", riff({{"fmt ", {}}}), "fmt chunk is only 0 bytes"},
        {"unprintable id", riff({{std::string("ab\0d", 4), Bytes(2)}, {"fmt ", fmt(1, 16)}}),
         "chunk id [61, 62, 00, 64] is not printable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = inspect_riff_wave(c.bytes);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
    }
    // An odd chunk is padded; chunks after data are neither listed nor read.
    auto info = inspect_riff_wave(riff({{"fmt ", fmt(1, 16)}, {"odd!", Bytes(5)}, {"data", Bytes(192000)}, {"tail", Bytes(2)}}));
    ASSERT_TRUE(info);
    // The five-byte chunk is followed by a padding byte. A walk that missed it would read the next
    // id one byte early and not find data.
    EXPECT_EQ(info->chunks, (std::vector<std::string>{"fmt ", "odd!", "data"}));
    EXPECT_EQ(info->codec, "PCM");
    EXPECT_EQ(info->data_size, 192000u);
    // 192,000 bytes of data at 96,000 bytes a second are 2 seconds.
    EXPECT_EQ(info->duration_secs, 2.0);
    EXPECT_FALSE(info->sample_count);
}

TEST(InspectRiffWave, AWalkOverManyChunksKeepsOnlyTheFirstIds) {
    // 100,000 empty chunks between the format and the data: 800 KB of file.
    std::vector<std::pair<std::string, Bytes>> chunks = {{"fmt ", fmt(1, 16)}};
    // Grows the list from one entry to 100,001, so exactly 100,000 copies of the empty chunk
    // follow the format.
    chunks.resize(100'001, {"JUNK", {}});
    chunks.push_back({"data", Bytes(4)});
    const Bytes file = riff(chunks);
    testkit::HeapPeak peak;
    auto info = inspect_riff_wave(file);
    // Taken before the checks, whose own allocations could otherwise raise the peak.
    const std::size_t held = peak.bytes();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->codec, "PCM");
    EXPECT_EQ(info->data_size, 4u);
    // The list of ids stops at 64, but the walk does not: the data chunk lies far behind the last
    // listed id and its size is still found.
    ASSERT_EQ(info->chunks.size(), 64u);
    EXPECT_EQ(info->chunks[0], "fmt ");
    EXPECT_EQ(info->chunks[63], "JUNK");
    // 16 << 10 is 16,384 bytes, far below what a list of all the ids would take.
    if (peak.counted()) EXPECT_LT(held, std::size_t(16) << 10);
}

TEST(InspectRiffWave, WwiseSampleCountAndCodecNames) {
    // The length comes from the sample count: 24,000 at 48,000 Hz is 0.5 s. Dividing the 8 data
    // bytes by 16,000 a second would give 0.0005 s.
    auto vorbis = inspect_riff_wave(riff({{"fmt ", fmt(0xFFFF, 66, 48000, 16000, 24000)}, {"data", Bytes(8)}}));
    ASSERT_TRUE(vorbis);
    EXPECT_EQ(vorbis->codec, "Wwise Vorbis");
    EXPECT_EQ(vorbis->sample_count, 24000u);
    EXPECT_EQ(vorbis->duration_secs, 0.5);
    // A 40-byte format has the bytes at offset 24 too, but they are not taken as a count here. The
    // length falls back on 8 bytes at 4 a second, which is 2 s.
    auto short_fmt = inspect_riff_wave(riff({{"fmt ", fmt(0xFFFF, 40, 48000, 4, 24000)}, {"data", Bytes(8)}}));
    ASSERT_TRUE(short_fmt);
    EXPECT_EQ(short_fmt->codec, "Wwise (unknown)");
    EXPECT_FALSE(short_fmt->sample_count);
    EXPECT_EQ(short_fmt->duration_secs, 2.0);
    // A count of 0 reads as no count, and an average rate of 0 yields no length instead of a
    // division by zero.
    auto zero = inspect_riff_wave(riff({{"fmt ", fmt(0xFFFF, 66, 48000, 0, 0)}, {"data", Bytes(8)}}));
    ASSERT_TRUE(zero);
    EXPECT_FALSE(zero->sample_count);
    EXPECT_FALSE(zero->duration_secs);
    // The name depends on the format tag together with the size of the format chunk, as the two
    // results for tag 0xFFFF above show. Unknown tags are named by four hex digits.
    EXPECT_EQ(wave_codec_name(0x0163, 16), "unknown (0x0163)");
    EXPECT_EQ(wave_codec_name(0x0055, 16), "unknown (0x0055)");
    EXPECT_EQ(wave_codec_name(0x3041, 36), "Wwise Opus");
    EXPECT_EQ(wave_codec_name(0xFFFE, 24), "PCM (extensible)");
}

TEST(SoundEventIndex, MediaIdsAndTheChoiceRule) {
    // Leading zeros and a plus sign are accepted in the number.
    EXPECT_EQ(wem_media_id("Media/00042.wem"), 42u);
    EXPECT_EQ(wem_media_id("+7.wem"), 7u);
    // Refused are a minus sign, a missing number, an upper-case extension, a number one past the
    // 32-bit maximum (2^32 is 4294967296), another file type, and letters before the digits.
    for (const char* none : {"Media/-1.wem", "Media/.wem", "Media/1.WEM", "Media/4294967296.wem", "Init.bnk", "a/b1.wem"})
        EXPECT_FALSE(wem_media_id(none)) << none;

    SoundEventIndex index;
    const std::vector<std::string> big = {"Media/English(US)/1234.wem", "Media/7.wem", "boom.WAV"};
    const std::vector<std::string> small = {"x.wav", "Media/7.wem", "media/9.wem"};
    const std::vector<std::string> sources_only = {"a.wav"};
    // The doubled extension is stripped in full, so the event name is Play_Boom_Big.
    index_sound_events(index, "/Game/Audio/Play_Boom_Big.uasset.uasset", big);
    index_sound_events(index, "/Game/Audio/Play_Boom.uasset", small);
    index_sound_events(index, "/Game/Audio/Play_Quiet.uasset", sources_only);
    // Play_Quiet names sources but no media, so it is not recorded as an event.
    ASSERT_EQ(index.all_events.size(), 2u);
    EXPECT_EQ(index.all_events[0].name, "Play_Boom_Big");
    // The extension of a source is matched in any case, unlike that of a media name.
    EXPECT_EQ(index.all_events[0].sources, (std::vector<std::string>{"boom.WAV"}));
    EXPECT_EQ(event_name_for_media(index, 1234), "Play_Boom_Big");
    // Both events name id 7, and the shorter name wins: Play_Boom has 9 characters against 13.
    EXPECT_EQ(event_name_for_media(index, 7), "Play_Boom");
    // Id 9 was named only under a lower-case media folder, which does not count as a reference.
    EXPECT_FALSE(event_name_for_media(index, 9));
    const std::vector<std::string> same_length = {"Media/7.wem"};
    index_sound_events(index, "/Game/Audio/Play_Bang.uasset", same_length);
    // Play_Bang and Play_Boom are equally long, so byte order decides, and a comes before o.
    EXPECT_EQ(event_name_for_media(index, 7), "Play_Bang");
}

// An audio package whose name batch sits at byte 52, as the index reads it.
Bytes event_package(const std::vector<std::string>& names) {
    // The count lands at byte 52, then 12 bytes that stay zero, so the entries start at 68: 8
    // bytes for each name, then a 2-byte length for each, then the characters. For two names the
    // lengths start at 84 and the text at 88.
    Bytes out(52, 0);
    put32(out, std::uint32_t(names.size()));
    out.resize(out.size() + 12, 0);
    for (std::size_t i = 0; i < names.size(); ++i) out.resize(out.size() + 8, 0);
    for (const auto& n : names) {
        // The lengths are stored high byte first, the opposite of the count above.
        out.push_back(std::uint8_t(n.size() >> 8));
        out.push_back(std::uint8_t(n.size()));
    }
    for (const auto& n : names) text(out, n);
    return out;
}

class SoundCommands : public testing::PlacesFixture {
protected:
    void SetUp() override {
        // The base class goes first, as the temporary folder used below belongs to it.
        PlacesFixture::SetUp();
        auto made = testkit::make_wwise_vorbis({.channels = 1, .sample_rate = 16000, .quality = 0.1f, .frames = 8000},
                                               wwise::aotuv_codebooks().bytes());
        ASSERT_TRUE(made);
        vorbis_ = made->wem;
        // 1,600 frames of mono 16-bit sound, which is 3,200 bytes of data; the play test counts
        // back that many from the end.
        pcm_ = testkit::make_wwise_pcm(1, 16000, 1600);
        testkit::InstallSpec spec;
        // Two events name media 100 so that the choice between them shows. The ten bytes of Broken
        // are too short to hold a name batch, and must neither fail the build nor hide the other
        // events.
        spec.containers.push_back({.name = "pakchunk0-Windows",
                                   .files = {testkit::audio_package("Events/Play_Shot", event_package({"Media/100.wem", "shot.wav"})),
                                             testkit::audio_package("Events/Play_Shot_Long", event_package({"Media/100.wem"})),
                                             testkit::audio_package("Events/Broken", Bytes(10, 0xFF))}});
        // One entry for each outcome of playing: Vorbis to convert, PCM to wrap in a new header,
        // Opus to refuse, and a bank that is not sound at all.
        spec.paks.push_back({.name = "pakchunk0-Windows",
                             .entries = {testkit::wwise_media("", "100.wem", vorbis_),
                                         testkit::wwise_media("English(US)", "200.wem", pcm_, true),
                                         testkit::wwise_media("", "300.wem", riff({{"fmt ", fmt(0x3041, 36)}, {"data", Bytes(4)}})),
                                         testkit::wwise_bank("Init.bnk", Bytes(64, 1))}});
        auto written = testkit::write_install(tmp.path() / "game", spec);
        auto built = build_install(written.paks_dir.string(), "");
        ASSERT_TRUE(built);
        // The new installation is moved in while the lock is held, the same way that a reader of
        // the state would take it.
        auto guard = state_.install.lock();
        **guard = std::move(*built);
    }
    // The commands take a sound by its index in the list, so tests look it up by path. An unknown
    // path is recorded as a failure and gives 0, after which the test goes on with the first
    // sound.
    std::uint64_t index_of(const std::string& path) {
        auto rows = list_sounds(state_, "");
        for (const auto& r : *rows) if (r.path == path) return r.index;
        ADD_FAILURE() << path;
        return 0;
    }

    AppState state_;
    live::Live live_;
    Bytes vorbis_, pcm_;
};

TEST_F(SoundCommands, ListAndReadCarryEvents) {
    // The query is trimmed and matched without regard to case. It finds Media/100.wem only, as
    // 200.wem lies in a language folder.
    auto rows = list_sounds(state_, "  MEDIA/1 ");
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    // Both Play_Shot and Play_Shot_Long name this media, and the shorter name is shown.
    EXPECT_EQ((*rows)[0].event, "Play_Shot");
    auto view = read_sound(state_, index_of("Media/100.wem"));
    ASSERT_TRUE(view);
    ASSERT_TRUE(view->info);
    EXPECT_EQ(view->info->codec, "Wwise Vorbis");
    EXPECT_EQ(view->info->sample_count, 8000u);
    ASSERT_EQ(view->events.size(), 2u);
    // The order of the two events is not relied on, so the wanted one is picked by name.
    const auto& shot = view->events[0].name == "Play_Shot" ? view->events[0] : view->events[1];
    EXPECT_EQ(shot.name, "Play_Shot");
    EXPECT_EQ(shot.sources, (std::vector<std::string>{"shot.wav"}));
    auto bank = read_sound(state_, index_of("Init.bnk"));
    ASSERT_TRUE(bank);
    // A bank is a valid entry that cannot be inspected: the call succeeds and carries the reason
    // inside. An index past the end fails the call itself.
    EXPECT_EQ(bank->error, "sound bank, not a media file");
    EXPECT_FALSE(bank->info);
    EXPECT_EQ(read_sound(state_, 99).error(), "sound index out of range");
    AppState empty;
    EXPECT_EQ(list_sounds(empty, "").error(), "no installation is open");
}

TEST_F(SoundCommands, ExportWritesTheStoredBytes) {
    const fs::path dest = tmp.path() / "out.wem";
    auto n = export_sound(state_, index_of("Media/English(US)/200.wem"), dest.string());
    ASSERT_TRUE(n);
    // The count and the bytes on disk both match the media as stored, so exporting converts
    // nothing.
    EXPECT_EQ(*n, pcm_.size());
    std::ifstream in(dest, std::ios::binary);
    EXPECT_TRUE(Bytes((std::istreambuf_iterator<char>(in)), {}) == pcm_);
    const std::string missing = (tmp.path() / "no/such/folder/x.wem").string();
    auto failed = export_sound(state_, 0, missing);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with(missing + ": ")) << failed.error();
    // The export does not make missing folders, not even the first one of the path.
    EXPECT_FALSE(fs::exists(tmp.path() / "no"));
}

Bytes from_data_url(const std::string& src, std::string& mime) {
    const auto comma = src.find(',');
    // The type follows the 5 characters of data: and ends at the semicolon. In
    // data:audio/ogg;base64, the semicolon is at 14, so 14 - 5 = 9 characters are taken.
    mime = src.substr(5, src.find(';') - 5);
    const std::string b64 = src.substr(comma + 1);
    // Base64 text is longer than what it decodes to, so its length is room enough; the decoder
    // reports the true length and the buffer is cut to it.
    Bytes out(b64.size());
    std::size_t len = 0;
    sodium_base642bin(out.data(), out.size(), b64.data(), b64.size(), nullptr, &len, nullptr,
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(len);
    return out;
}

TEST_F(SoundCommands, PlayConvertsVorbisAndHandsPcmOver) {
    auto vorbis = play_sound(state_, index_of("Media/100.wem"));
    ASSERT_TRUE(vorbis) << vorbis.error();
    EXPECT_EQ(vorbis->via, "aoTuV 6.03");
    std::string mime;
    const Bytes ogg = from_data_url(vorbis->src, mime);
    EXPECT_EQ(mime, "audio/ogg");
    // The reported size is that of the sound file itself, not of the longer Base64 text around it.
    EXPECT_EQ(ogg.size(), vorbis->bytes);
    EXPECT_TRUE(std::equal(ogg.begin(), ogg.begin() + 4, "OggS"));

    // Wwise PCM goes behind a plain PCM header with the same facts and data.
    auto pcm = play_sound(state_, index_of("Media/English(US)/200.wem"));
    ASSERT_TRUE(pcm) << pcm.error();
    EXPECT_EQ(pcm->via, "PCM, played as-is");
    const Bytes wav = from_data_url(pcm->src, mime);
    EXPECT_EQ(mime, "audio/wav");
    EXPECT_EQ(wav.size(), pcm->bytes);
    auto info = inspect_riff_wave(wav);
    ASSERT_TRUE(info);
    // Tag 1 is plain PCM: the header was replaced, while channels and rate carry over from the
    // stored one.
    EXPECT_EQ(info->format_tag, 1);
    EXPECT_EQ(info->channels, 1);
    EXPECT_EQ(info->sample_rate, 16000u);
    // The data chunk comes last, and 1,600 mono frames of 2 bytes make the 3,200 bytes compared
    // here.
    EXPECT_TRUE(std::equal(wav.end() - 3200, wav.end(), pcm_.end() - 3200));

    EXPECT_EQ(play_sound(state_, index_of("Media/300.wem")).error(), "Wwise Opus is not supported yet");
    EXPECT_EQ(play_sound(state_, index_of("Init.bnk")).error(), "not a RIFF/WAVE file");
}

TEST(Playback, ProperExtensiblePcmIsHandedOverUnchanged) {
    Bytes f = fmt(0xFFFE, 40, 48000, 192000);
    // An extensible format has 18 bytes up to and including this field, and 18 + 22 gives the 40
    // bytes of the chunk.
    f[16] = 22;  // extra size of a full extensible header
    const Bytes file = riff({{"fmt ", f}, {"data", Bytes(64, 3)}});
    auto p = playable_sound(file);
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->bytes == file);
}

// The start of each sound within small bounds: what is handed over, and
// what the answer says of it.
TEST(Playback, BoundsCutTheSoundAndSayHowMuch) {
    const Bytes wwise_pcm = testkit::make_wwise_pcm(1, 16000, 1600);  // 0.1 s
    // The average of 32,000 bytes a second fits 16,000 frames of 2 bytes. The bytes patched below
    // make channels, block align and bits agree with it.
    Bytes proper_fmt = fmt(1, 16, 16000, 32000);
    proper_fmt[2] = 1;       // one channel
    proper_fmt[12] = 2;      // block align
    proper_fmt[14] = 16;     // bits
    // The data starts at byte 44: 12 of RIFF header, 8 + 16 of format and 8 of data chunk header.
    // The tail chunk lets a cut be told from a file that simply ends.
    const Bytes proper = riff({{"fmt ", proper_fmt}, {"data", Bytes(3200, 7)}, {"tail", Bytes(2)}});
    auto made = testkit::make_wwise_vorbis({.channels = 1, .sample_rate = 16000, .frames = 16000},
                                           wwise::aotuv_codebooks().bytes());
    ASSERT_TRUE(made);
    struct Case {
        const char* what;
        const Bytes* file;
        // Smaller than the file where a case plays from a partial read; the full size is still
        // passed beside it.
        std::size_t given;     // bytes handed to playable_sound, of the whole file
        PlaybackBounds bounds;
        std::optional<std::uint64_t> data;  // bytes of data handed over (PCM)
        double played;                      // PCM: exactly; Vorbis: at most, and more than `least`
        std::optional<double> full;
        double least = 0;
    };
    // A bound of 2,400 samples at 48 kHz is 0.05 s, or 800 frames of 2 bytes at 16 kHz. The bound
    // of 1,001 bytes is rounded down to 500 whole frames, and 500 / 16,000 = 0.03125 s is told as
    // 0.031. For Vorbis, 12,000 samples are at most 0.25 s.
    const Case cases[] = {
        // 2,400 samples counted at 48 kHz: 800 frames at 16 kHz.
        {"Wwise PCM, by samples", &wwise_pcm, wwise_pcm.size(), {.samples = 2400}, 1600, 0.05, 0.1},
        {"Wwise PCM, by bytes", &wwise_pcm, wwise_pcm.size(), {.bytes = 1001}, 1000, 0.031, 0.1},
        {"PCM, by samples", &proper, proper.size(), {.samples = 2400}, 1600, 0.05, 0.1},
        {"PCM, read in part", &proper, 44 + 1600, {.samples = 2400}, 1600, 0.05, 0.1},
        {"Vorbis, by samples", &made->wem, made->wem.size(), {.samples = 12000}, std::nullopt, 0.25, 1.0, 0.18},
        {"Vorbis, read in part", &made->wem, made->wem.size() / 2, {}, std::nullopt, 0.5, 1.0, 0.3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The size of the whole file goes in next to the part at hand, so the full length can be
        // told without reading the rest.
        auto p = playable_sound(std::span(*c.file).first(c.given), c.file->size(), c.bounds);
        ASSERT_TRUE(p) << p.error();
        ASSERT_TRUE(p->cut);
        EXPECT_EQ(p->cut->full_secs, c.full);
        if (c.data) {
            auto info = inspect_riff_wave(p->bytes);
            ASSERT_TRUE(info);
            // What is handed over is a fresh 44-byte header and the cut data, without the tail
            // chunk.
            EXPECT_EQ(p->bytes.size(), 44 + *c.data);
            EXPECT_EQ(info->data_size, *c.data);
            EXPECT_EQ(p->cut->played_secs, c.played);
            // Of the data only what is handed over is wanted.
            const std::uint64_t body = c.file == &proper ? 44 : 64;
            // The prefix to read is not rounded to whole frames: the bound of 1,001 bytes asks for
            // 1,001, though only 1,000 are then handed over.
            EXPECT_EQ(playable_prefix(*c.file, c.file->size(), c.bounds), body + (*c.data == 1000 ? 1001 : 1600));
        } else {
            // For Vorbis only a range is checked, since the cut need not fall on an exact frame.
            EXPECT_LE(p->cut->played_secs, c.played);
            EXPECT_GT(p->cut->played_secs, c.least);
        }
    }
    // Within the bounds nothing is cut: proper PCM goes as stored.
    auto whole = playable_sound(proper, proper.size(), {});
    ASSERT_TRUE(whole);
    EXPECT_FALSE(whole->cut);
    EXPECT_TRUE(whole->bytes == proper);
    // The default allows ten minutes of mono at 48 kHz, 28,800,000 samples. Two channels share
    // them, which leaves 14,400,000 frames.
    EXPECT_EQ(playback_frames({}, 2, 48000), 14'400'000u);
    // A rate below 48 kHz is counted as if raised to it: one frame at 1 Hz costs 48,000 samples,
    // and 28,800,000 / 48,000 = 600.
    EXPECT_EQ(playback_frames({}, 1, 1), 600u);
    // No channels and no rate give no frames, and no division by zero.
    EXPECT_EQ(playback_frames({}, 0, 0), 0u);
}

// An installation of crafted audio packages: one event package that 200
// directory-index records name (as the same table entry; the container keeps
// the first of them, as a chunk has one path), one event that
// names its media 1,000 times, an event package of 3 MiB whose batch lies in
// its first bytes, and one of 5 MiB, larger than any event package can be.
class CraftedEvents : public ::testing::Test {
protected:
    static constexpr int kRecords = 200;

    void SetUp() override {
        std::vector<std::string> sources;
        // A hundred names of over 250 characters make the shared package costly to repeat: were it
        // taken once per record, the name data would come to some 200 times 25 KB.
        for (int i = 0; i < 100; ++i) sources.push_back(std::string(250, 'a') + std::to_string(i) + ".wav");
        std::vector<std::string> fan = sources;
        fan.push_back("Media/100.wem");
        std::vector<std::string> repeat(1000, "Media/200.wem");
        repeat.push_back("one.wav");
        Bytes big = event_package({"Media/300.wem"});
        // Zeros behind a complete batch: the package is large, but what the index needs lies at
        // its start.
        big.resize(3 << 20, 0);
        Bytes huge = event_package({"Media/400.wem"});
        huge.resize(5 << 20, 0);
        // The package's own record is number 0, so the loop adds aliases 1 to 199 for a total of
        // 200.
        testkit::ContainerFile fans = testkit::audio_package("Events/Play_Fan000000", event_package(fan));
        for (int i = 1; i < kRecords; ++i) {
            char name[64];
            // The longest result is 52 characters and a terminator, which fits the buffer of 64.
            std::snprintf(name, sizeof name, "Meteorite/Content/Audio/Events/Play_Fan%06d.uasset", i);
            fans.aliases.push_back(name);
        }
        testkit::InstallSpec spec;
        spec.containers.push_back({.name = "pakchunk0-Windows",
                                   .files = {fans, testkit::audio_package("Events/Play_Again", event_package(repeat)),
                                             testkit::audio_package("Events/Play_Big", std::move(big)),
                                             testkit::audio_package("Events/Play_Huge", std::move(huge))}});
        const Bytes wave = riff({{"fmt ", fmt(1, 16)}, {"data", Bytes(4)}});
        spec.paks.push_back({.name = "pakchunk0-Windows",
                             .entries = {testkit::wwise_media("", "100.wem", wave), testkit::wwise_media("", "200.wem", wave),
                                         testkit::wwise_media("", "300.wem", wave), testkit::wwise_media("", "400.wem", wave)}});
        auto built = build_install(testkit::write_install(tmp_.path() / "game", spec).paks_dir.string(), "");
        ASSERT_TRUE(built);
        // The 200 records of the shared package count as one, next to the three single packages.
        ASSERT_EQ((*built)->audio_packages.size(), std::size_t(1 + 3));
        **state_.install.lock() = std::move(*built);
    }
    SoundView read(const std::string& name) {
        auto rows = list_sounds(state_, name);
        for (const auto& row : *rows)
            if (row.path == "Media/" + name) return *read_sound(state_, row.index);
        ADD_FAILURE() << name;
        return {};
    }

    testkit::TempDir tmp_;
    AppState state_;
};

TEST_F(CraftedEvents, EachStoredChunkIsReadOnceAndCountsOnce) {
    // The work counters run on from whatever was done before, so only differences between two
    // readings are meaningful.
    const CatalogWork before = catalog_work();
    const SoundView fan = read("100.wem");
    const CatalogWork after = catalog_work();
    // The package named 200 times is one event; the 5 MiB package is not read.
    ASSERT_EQ(fan.events.size(), 1u);
    // The check leaves open which of the 200 names was kept, and asks only for one of that group.
    EXPECT_TRUE(fan.events[0].name.starts_with("Play_Fan")) << fan.events[0].name;
    EXPECT_EQ(fan.events[0].sources.size(), 100u);
    // One read each for the shared package, Play_Again and Play_Big. Play_Huge is passed over on
    // its size alone.
    EXPECT_EQ(after.chunk_reads - before.chunk_reads, 3u);
    // Of the 3 MiB package only the first read is taken.
    EXPECT_LE(after.chunk_bytes - before.chunk_bytes, 3 * 64u * 1024);
    EXPECT_EQ(read("300.wem").events.size(), 1u);
    EXPECT_TRUE(read("400.wem").events.empty());
    // An event that names its media 1,000 times is listed once.
    const SoundView again = read("200.wem");
    ASSERT_EQ(again.events.size(), 1u);
    EXPECT_EQ(again.events[0].name, "Play_Again");
    auto rows = list_sounds(state_, "");
    ASSERT_TRUE(rows);
    // The row at position 1 is Media/200.wem, so the list shows the same event as the single read
    // does.
    EXPECT_EQ(rows->at(1).event, "Play_Again");
    EXPECT_EQ(catalog_work().chunk_reads, after.chunk_reads);  // the index is built once
}

// Packages whose chunks lie on the same bytes: the first of them is read, the
// others are not; the same range in another container is other bytes.
TEST(SoundEventIndexBuild, ChunksOverBytesAlreadyReadAreNotReadAgain) {
    // This package comes to 104 bytes: 68 up to the entries, 16 + 4 for two names, and 16
    // characters.
    const Bytes event = event_package({"Media/7.wem", "x.wav"});
    auto package = [&](std::string path, std::uint64_t container, std::uint64_t offset, std::uint64_t length) {
        AudioPackage p;
        p.path = path;
        p.chunk.container = container;
        p.chunk.entry.offset = offset;
        p.chunk.entry.length = length;
        return p;
    };
    // The first covers bytes 1000 to 1103 of container 0. The next three overlap it wholly or in
    // part; Play_After starts at 1104, just past its end. Play_Other has the same range in
    // container 1. Play_Short has 55 bytes, one less than the count at byte 52 needs, and
    // Play_Large is one byte over the maximum.
    const std::vector<AudioPackage> packages = {
        package("/A/Play_A.uasset", 0, 1000, event.size()),
        package("/A/Play_Same.uasset", 0, 1000, event.size()),
        package("/A/Play_Inside.uasset", 0, 1010, 100),
        package("/A/Play_Across.uasset", 0, 1000 - 10, 100),
        package("/A/Play_After.uasset", 0, 1000 + event.size(), event.size()),
        package("/A/Play_Other.uasset", 1, 1000, event.size()),
        package("/A/Play_Short.uasset", 0, 5000, 55),
        package("/A/Play_Large.uasset", 0, 10000, kMaxEventPackageBytes + 1),
    };
    std::vector<std::string> reads;
    const SoundEventIndex index =
        build_sound_event_index(packages, [&](const AudioPackage& p, std::uint64_t limit) -> Expected<ByteList, std::string> {
            // Noting each path as it is asked for shows what was read and in which order, even for
            // a package that ends up without an event.
            reads.push_back(p.path.str());
            // Hands out no more than the limit asked for, as a partial read of a stored chunk
            // would.
            return Bytes(event.begin(), event.begin() + std::ptrdiff_t(std::min<std::uint64_t>(limit, event.size())));
        });
    EXPECT_EQ(reads, (std::vector<std::string>{"/A/Play_A.uasset", "/A/Play_After.uasset", "/A/Play_Other.uasset"}));
    ASSERT_EQ(index.all_events.size(), 3u);
    // Positions are places in all_events, not in the list of packages, so they run on without gaps
    // for those left out.
    EXPECT_EQ(index.events_by_media.at(7).positions, (std::vector<std::size_t>{0, 1, 2}));
}

// A name batch that runs on past the first read is read on only while its
// bytes there are at most 32 times the bytes stored of the blocks that hold
// them: claimed at 16 times the package is indexed, at 33 and 63 times it is
// left out.
TEST(SoundEventIndexBuild, ABatchPastTheFirstReadIsReadOnlyWhileItsStoredBytesPay) {
    std::vector<std::string> names;
    // 3,000 names in all: with 10 bytes of tables and 19 or 24 characters a name, the package
    // reaches 94,568 bytes.
    for (int k = 0; k < 1500; ++k) {
        const std::string id = std::to_string(100000000 + k);
        names.push_back("Media/" + id + ".wem");
        names.push_back("Voice/Line_" + id + ".wav");
    }
    const Bytes event = event_package(names);
    // If the batch fitted the first read, the rule under test would not come into play.
    ASSERT_GT(event.size(), kFirstPackageRead);
    AudioPackage package;
    package.path = "/A/Play_Voice.uasset";
    package.chunk.entry.length = event.size();
    const std::vector<AudioPackage> packages = {package};
    const auto read = [&](const AudioPackage&, std::uint64_t limit) -> Expected<ByteList, std::string> {
        return Bytes(event.begin(), event.begin() + std::ptrdiff_t(std::min<std::uint64_t>(limit, event.size())));
    };
    struct Case {
        std::uint64_t per_stored_byte;
        bool indexed;
    };
    for (const Case c : {Case{16, true}, Case{33, false}, Case{63, false}}) {
        SCOPED_TRACE(std::to_string(c.per_stored_byte) + " bytes a stored byte");
        const SoundEventIndex index =
            build_sound_event_index(packages, read, [&](const AudioPackage&, std::uint64_t from, std::uint64_t to) {
                // Plays the part of the stored size of a range. For 32,000 bytes at 16 to one it
                // says 2,000, and 2,000 x 32 covers them. At 33 to one it says 969, and 969 x 32 =
                // 31,008 falls short, so the reading stops.
                return (to - from) / c.per_stored_byte;
            });
        // A package that is given up leaves nothing behind: no event without its media, and not
        // the media found in the first read.
        EXPECT_EQ(index.all_events.size(), c.indexed ? 1u : 0u);
        EXPECT_EQ(index.events_by_media.size(), c.indexed ? 1500u : 0u);
    }
}

// The event chosen for a media id is kept as the index is built: naming it
// costs no comparison, however many events name the id.
TEST(SoundEventIndexBuild, TheChosenEventIsKeptAsEventsCome) {
    SoundEventIndex index;
    const std::vector<std::string> names = {"Media/7.wem"};
    // The number starts at 1000 so that these names have one length; among them only the byte
    // order decides.
    for (int i = 0; i < 2000; ++i) index_sound_events(index, "/A/Play_Event" + std::to_string(1000 + i) + ".uasset", names);
    // Play_B is shorter than those before it and takes over, then Play_A wins on order. The second
    // Play_A is equal and changes nothing.
    index_sound_events(index, "/A/Play_B.uasset", names);
    index_sound_events(index, "/A/Play_A.uasset", names);
    index_sound_events(index, "/A/Play_A.uasset", names);
    const CatalogWork before = catalog_work();
    for (int i = 0; i < 500; ++i) EXPECT_EQ(event_name_for_media(index, 7), "Play_A");
    // The 500 lookups must add no name comparison, so the choice was settled while the events came
    // in.
    EXPECT_EQ(catalog_work().key_compares, before.key_compares);
    // Positions 0 to 1999 are the numbered events and 2000 is Play_B, so 2001 is the first of the
    // two equal Play_A.
    EXPECT_EQ(index.events_by_media.at(7).chosen, 2001u);
}

class StandardCodebooks : public testing::PlacesFixture {};

// Sounds far longer than the page is handed: 16 MiB of silent PCM at 1 Hz (a
// few KB stored), and 250,000 silent Vorbis packets of 128 frames each.
class LongSounds : public ::testing::Test {
protected:
    void SetUp() override {
        // One frame a second of 2 bytes. With the three fields patched below, 16 MiB of data last
        // 8,388,608 seconds.
        Bytes slow = fmt(1, 16, 1, 2);
        slow[2] = 1;   // one channel
        slow[12] = 2;  // block align
        slow[14] = 16;
        const Bytes silence = riff({{"fmt ", slow}, {"data", Bytes(16 << 20, 0)}});
        const Bytes setup = testkit::vorbis_setup_header(std::vector<testkit::UniformCodebook>(1, {.length = 1}));
        // 250,000 packets of 128 frames are 32,000,000 frames, which at 48 kHz last 666.667 s and
        // so exceed the ten minutes allowed.
        const Bytes packets = testkit::wwise_vorbis_around_setup(setup, 250'000);
        testkit::InstallSpec spec;
        spec.paks.push_back({.name = "pakchunk0-Windows",
                             .entries = {testkit::wwise_media("", "100.wem", silence, true),
                                         testkit::wwise_media("", "200.wem", packets, true)}});
        auto built = build_install(testkit::write_install(tmp_.path() / "game", spec).paks_dir.string(), "");
        ASSERT_TRUE(built);
        **state_.install.lock() = std::move(*built);
    }
    std::uint64_t index_of(const std::string& path) {
        const auto rows = list_sounds(state_, "");
        for (const auto& r : *rows)
            if (r.path == path) return r.index;
        ADD_FAILURE() << path;
        return 0;
    }

    testkit::TempDir tmp_;
    AppState state_;
};

TEST_F(LongSounds, PlayHandsOverTheStartAndSaysHowLongTheWholeIs) {
    // 1 Hz is counted as 48 kHz: 600 frames of 2 bytes; only the first MiB is read.
    testkit::HeapPeak peak;
    auto pcm = play_sound(state_, index_of("Media/100.wem"));
    // Read before the checks, so that the peak covers the play call alone.
    const std::size_t held = peak.bytes();
    ASSERT_TRUE(pcm) << pcm.error();
    // 600 frames of 2 bytes behind a 44-byte header.
    EXPECT_EQ(pcm->bytes, 44u + 1200);
    ASSERT_TRUE(pcm->cut);
    EXPECT_EQ(pcm->cut->played_secs, 600.0);
    // 8 << 20 is 8,388,608: the 16 MiB of data divided by 2 bytes a second, told although only the
    // start was read.
    EXPECT_EQ(pcm->cut->full_secs, double(8 << 20));
    // The bound of 4 MiB could not hold if the whole 16 MiB sound were unpacked in memory.
    if (peak.counted()) EXPECT_LT(held, std::size_t(4) << 20);

    // 28,800,000 frames of mono 48 kHz: the first ten minutes of 11 m 6.7 s.
    auto vorbis = play_sound(state_, index_of("Media/200.wem"));
    ASSERT_TRUE(vorbis) << vorbis.error();
    ASSERT_TRUE(vorbis->cut);
    EXPECT_EQ(vorbis->cut->played_secs, 600.0);
    EXPECT_EQ(vorbis->cut->full_secs, 666.667);
    // The cut is the last member of the answer, so the rest of the text can be compared whole. A
    // whole number of seconds is written without a decimal point.
    EXPECT_EQ(to_json(*vorbis).substr(to_json(*vorbis).find("\"cut\"")), R"("cut":{"played_secs":600,"full_secs":666.667}})");
}

TEST_F(StandardCodebooks, MissingNamesTheFileAndTheFolder) {
    // The data folder is looked up through the environment, so it must be set before install()
    // puts the places in force. The folder does not exist yet.
    env["XDG_DATA_HOME"] = (tmp.path() / "data").string();
    install();
    auto r = load_standard_codebooks();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("packed_codebooks.bin not found in " + (tmp.path() / "data/brundax/codebooks").string()),
              std::string::npos)
        << r.error();
    // A file of the wrong content is refused by name.
    fs::create_directories(tmp.path() / "data/brundax/codebooks");
    // The right name with the wrong content: the file is found now, so the second error is about
    // what it holds.
    std::ofstream(tmp.path() / "data/brundax/codebooks/packed_codebooks.bin") << "nope";
    r = load_standard_codebooks();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("not the standard codebook library"), std::string::npos) << r.error();
}

TEST_F(StandardCodebooks, MediaOnlyTheStandardSetConvertsPlayViaIt) {
    const fs::path shared = fs::path(BRUNDAX_TESTDATA_DIR) / "wwise/codebooks/packed_codebooks.bin";
    std::ifstream in(shared, std::ios::binary);
    const Bytes library((std::istreambuf_iterator<char>(in)), {});
    std::optional<testkit::WwiseVorbis> made;
    // Which settings give a sound that needs the standard set is not known beforehand, so rates
    // and qualities are tried in turn and the first that can be made is used.
    for (long rate : {44100L, 48000L, 22050L})
        for (float q : {0.0f, 0.3f, 0.6f}) {
            // This leaves the inner loop only; for the remaining rates it fires at once, so no
            // further sound is made.
            if (made) break;
            auto m = testkit::make_wwise_vorbis({.channels = 2, .sample_rate = rate, .quality = q, .frames = 6000}, library);
            if (m) made = std::move(*m);
        }
    ASSERT_TRUE(made);
    env["XDG_DATA_HOME"] = (tmp.path() / "data").string();
    install();
    // The conversion has to turn to the standard set for this sound, and without the file the
    // error says why that was not possible.
    auto missing = wem_to_ogg(made->wem);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("standard codebooks unavailable: packed_codebooks.bin not found"))
        << missing.error();
    fs::create_directories(tmp.path() / "data/brundax/codebooks");
    fs::create_symlink(shared, tmp.path() / "data/brundax/codebooks/packed_codebooks.bin");
    // The same call succeeds once the file is there, so the earlier failure to find it was not
    // remembered.
    auto ogg = wem_to_ogg(made->wem);
    ASSERT_TRUE(ogg) << ogg.error();
    EXPECT_EQ(ogg->set, "standard");
    // Damaged media fail with the standard set's message.
    Bytes cut(made->wem.begin(), made->wem.begin() + 200);
    auto failed = wem_to_ogg(cut);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("standard: ")) << failed.error();
}

}  // namespace
}  // namespace brundax::app

#include <gtest/gtest.h>
#include <sodium.h>
#include <ogg/ogg.h>
#include <vorbis/vorbisfile.h>

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "testkit/wwise_media.hpp"
#include "wwise_audio/rebuild.hpp"

namespace brundax::wwise {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::filesystem::path testdata() {
    const char* env = std::getenv("BRUNDAX_TESTDATA_DIR");
    return std::filesystem::path(env ? env : BRUNDAX_TESTDATA_DIR) / "wwise";
}

Bytes read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string sha256_hex(const Bytes& b) {
    unsigned char d[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(d, b.data(), b.size());
    char hex[65];
    for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
    return hex;
}

// Decodes a whole Ogg Vorbis stream through libvorbisfile to 16-bit little-endian PCM.
struct Decoded {
    Bytes pcm;
    int channels = 0;
    long frames = 0;
};
Decoded decode_all(const Bytes& ogg) {
    struct Mem {
        const Bytes* b;
        std::size_t pos = 0;
    } mem{&ogg};
    ov_callbacks cb{};
    cb.read_func = [](void* ptr, size_t size, size_t n, void* src) -> size_t {
        auto* m = static_cast<Mem*>(src);
        const std::size_t want = size * n, left = m->b->size() - m->pos, got = std::min(want, left);
        std::memcpy(ptr, m->b->data() + m->pos, got);
        m->pos += got;
        return size ? got / size : 0;
    };
    cb.seek_func = [](void* src, ogg_int64_t off, int whence) -> int {
        auto* m = static_cast<Mem*>(src);
        std::int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? std::int64_t(m->pos) : std::int64_t(m->b->size());
        if (base + off < 0 || base + off > std::int64_t(m->b->size())) return -1;
        m->pos = std::size_t(base + off);
        return 0;
    };
    cb.tell_func = [](void* src) -> long { return long(static_cast<Mem*>(src)->pos); };
    OggVorbis_File vf;
    Decoded out;
    if (ov_open_callbacks(&mem, &vf, nullptr, 0, cb) != 0) return out;
    out.channels = ov_info(&vf, -1)->channels;
    char buf[8192];
    int section = 0;
    while (true) {
        const long n = ov_read(&vf, buf, sizeof buf, 0, 2, 1, &section);
        if (n <= 0) break;
        out.pcm.insert(out.pcm.end(), buf, buf + n);
    }
    out.frames = long(out.pcm.size() / (2 * std::size_t(out.channels)));
    ov_clear(&vf);
    return out;
}

std::vector<std::map<std::string, std::string>> manifest() {
    std::ifstream in(testdata() / "MANIFEST.tsv");
    std::string line;
    std::vector<std::string> names;
    std::vector<std::map<std::string, std::string>> rows;
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::stringstream ss(line);
        std::string cell;
        while (std::getline(ss, cell, '\t')) cells.push_back(cell);
        if (names.empty()) {
            names = cells;
            continue;
        }
        std::map<std::string, std::string> row;
        for (std::size_t i = 0; i < names.size() && i < cells.size(); ++i) row[names[i]] = cells[i];
        rows.push_back(row);
    }
    return rows;
}

TEST(AotuvLibrary, IsTheSharedLibraryByteForByte) {
    const Bytes shared = read_file(testdata() / "codebooks" / "packed_codebooks_aoTuV_603.bin");
    ASSERT_EQ(shared.size(), kAotuvLibrarySize);
    const auto built = aotuv_codebooks().bytes();
    EXPECT_EQ(598u, aotuv_codebooks().count());
    EXPECT_TRUE(std::equal(built.begin(), built.end(), shared.begin(), shared.end()));
}

TEST(RealMedia, RebuildsDecodeToTheManifestPcm) {
    const auto rows = manifest();
    ASSERT_EQ(rows.size(), 6u);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.at("name"));
        const Bytes wem = read_file(testdata() / row.at("name"));
        ASSERT_EQ(wem.size(), std::stoul(row.at("size")));
        SetupWork work;
        auto ogg = rebuild_ogg_vorbis(wem, aotuv_codebooks(), &work);
        ASSERT_TRUE(ogg) << ogg.error();
        // Far inside the bounds on the setup's codebooks.
        EXPECT_GT(work.codebooks, 0u);
        EXPECT_LE(work.largest, kMaxCodebookEntries / 8);
        EXPECT_LE(work.entries, kMaxSetupEntries / 64);
        EXPECT_LE(work.values, kMaxSetupValues / 16);
        EXPECT_TRUE(check_ogg_vorbis(*ogg)) << row.at("name");
        const Decoded d = decode_all(*ogg);
        EXPECT_EQ(d.frames, std::stol(row.at("decoded_samples")));
        EXPECT_EQ(sha256_hex(d.pcm), row.at("decoded_pcm_sha256"));
    }
}

}  // namespace
}  // namespace brundax::wwise

namespace brundax::wwise {
namespace {

Bytes standard_library() { return read_file(testdata() / "codebooks" / "packed_codebooks.bin"); }

// A small file of the given form, repacked against `library`.
testkit::WwiseVorbis made(const testkit::WwiseVorbisSpec& spec, std::span<const std::uint8_t> library) {
    auto m = testkit::make_wwise_vorbis(spec, library);
    EXPECT_TRUE(m) << (m ? "" : m.error());
    return m ? *m : testkit::WwiseVorbis{};
}

TEST(MadeMedia, RebuildDecodesExactlyAsTheEncodersOwnStream) {
    const std::vector<testkit::WwiseVorbisSpec> specs = {
        {.channels = 1, .sample_rate = 16000, .quality = 0.1f, .frames = 16000},
        {.channels = 2, .sample_rate = 32000, .quality = 0.5f, .frames = 20000, .seek_table = 24, .seed = 3},
        {.channels = 1, .sample_rate = 8000, .quality = -0.1f, .frames = 700, .seed = 5},  // a handful of packets
        {.channels = 2, .sample_rate = 22050, .quality = 0.3f, .frames = 9000, .seed = 7, .stored_headers = true},
    };
    for (const auto& spec : specs) {
        SCOPED_TRACE(std::to_string(spec.channels) + " ch " + std::to_string(spec.sample_rate));
        const auto m = made(spec, aotuv_codebooks().bytes());
        auto ogg = rebuild_ogg_vorbis(m.wem, aotuv_codebooks());
        ASSERT_TRUE(ogg) << ogg.error();
        auto checked = check_ogg_vorbis(*ogg);
        EXPECT_TRUE(checked) << checked.error() << " setup " << m.setup_size;
        const Decoded ours = decode_all(*ogg), theirs = decode_all(m.ogg);
        EXPECT_EQ(ours.frames, long(spec.frames));
        EXPECT_EQ(theirs.frames, long(spec.frames));
        EXPECT_TRUE(ours.pcm == theirs.pcm);
    }
}

TEST(MadeMedia, StandardLibraryMediaNeedTheStandardSet) {
    const Bytes standard_bytes = standard_library();
    auto standard = CodebookLibrary::parse(standard_bytes);
    ASSERT_TRUE(standard);
    // The first encoder setting whose books all lie in the standard library.
    std::optional<testkit::WwiseVorbis> m;
    for (long rate : {44100L, 48000L, 22050L, 32000L, 16000L})
        for (float q : {0.0f, 0.3f, 0.6f, 0.9f}) {
            if (m) break;
            auto attempt = testkit::make_wwise_vorbis({.channels = 2, .sample_rate = rate, .quality = q, .frames = 8000},
                                                      standard_bytes);
            if (attempt) m = std::move(*attempt);
        }
    ASSERT_TRUE(m) << "no libvorbisenc setting uses only books of the standard library";
    auto good = rebuild_ogg_vorbis(m->wem, *standard);
    ASSERT_TRUE(good) << good.error();
    EXPECT_TRUE(check_ogg_vorbis(*good));
    EXPECT_TRUE(decode_all(*good).pcm == decode_all(m->ogg).pcm);
    // With the other library the ids name other books: either the rebuild or the check refuses it.
    auto wrong = rebuild_ogg_vorbis(m->wem, aotuv_codebooks());
    if (wrong) {
        auto checked = check_ogg_vorbis(*wrong);
        ASSERT_FALSE(checked);
        EXPECT_TRUE(checked.error().starts_with("headers not valid: ") ||
                    checked.error().starts_with("audio does not decode: "))
            << checked.error();
    } else {
        EXPECT_TRUE(wrong.error().starts_with("Parse error: ")) << wrong.error();
    }
}

TEST(MadeMedia, CutOrDamagedFilesFailWithAText) {
    const auto m = made({.channels = 1, .sample_rate = 16000, .quality = 0.2f, .frames = 12000}, aotuv_codebooks().bytes());
    const Bytes& wem = m.wem;
    struct Case {
        std::string name;
        Bytes bytes;
        std::string prefix;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}, "Parse error: "});
    cases.push_back({"cut in the format chunk", Bytes(wem.begin(), wem.begin() + 40), "Parse error: "});
    Bytes cut_data(wem.begin(), wem.end() - 100);
    cut_data[4] = std::uint8_t(cut_data.size() - 8);  // the RIFF says so too; the data chunk does not
    cut_data[5] = std::uint8_t((cut_data.size() - 8) >> 8);
    cases.push_back({"cut in the audio", cut_data, "Unexpected end of stream: "});
    Bytes bad_id = wem;
    const std::size_t setup = 12 + 8 + 66 + 8 + 2;  // the setup payload after its size
    bad_id[setup + 1] = 0xFF;                          // first codebook id bits -> a high id
    bad_id[setup + 2] |= 0x03;
    cases.push_back({"codebook id beyond the library", bad_id, "Parse error: "});
    Bytes short_setup = wem;
    short_setup[12 + 8 + 66 + 8] = std::uint8_t(m.setup_size - 1);  // setup size one byte short
    cases.push_back({"setup size wrong", short_setup, "Parse error: "});
    Bytes vorbis_tag = wem;
    vorbis_tag[20] = 0x01;  // format tag 0xFF01
    cases.push_back({"not Vorbis", vorbis_tag, "Parse error: "});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto ogg = rebuild_ogg_vorbis(c.bytes, aotuv_codebooks());
        ASSERT_FALSE(ogg);
        EXPECT_TRUE(ogg.error().starts_with(c.prefix)) << ogg.error();
    }
    // Every prefix of the file fails or rebuilds without reading past its bytes (ASan watches).
    for (std::size_t n = 0; n < wem.size(); n += 37) (void)rebuild_ogg_vorbis(std::span(wem).first(n), aotuv_codebooks());
}

// A vorb chunk shorter than any known layout, last in the file: refused by its size before any
// field of it is read.
TEST(Layout, ShortVorbChunkAtTheEndIsRefusedUnread) {
    for (std::uint32_t vorb_size : {0u, 2u, 3u}) {
        SCOPED_TRACE(vorb_size);
        Bytes f;
        auto put32 = [&](std::uint32_t v) {
            for (int i = 0; i < 4; ++i) f.push_back(std::uint8_t(v >> (8 * i)));
        };
        auto put_id = [&](const char* id) { f.insert(f.end(), id, id + 4); };
        put_id("RIFF");
        put32(0);  // set below
        put_id("WAVE");
        put_id("fmt ");
        put32(0x18);
        const std::uint8_t fmt[0x18] = {0xFF, 0xFF, 1, 0, 0x80, 0x3E, 0, 0, 0x40, 0x1F, 0, 0};
        f.insert(f.end(), fmt, fmt + sizeof fmt);
        put_id("data");
        put32(0);
        put_id("vorb");
        put32(vorb_size);
        f.resize(f.size() + vorb_size, 0);
        const std::uint32_t riff = std::uint32_t(f.size() - 8);
        std::memcpy(f.data() + 4, &riff, 4);
        const Bytes exact(f.begin(), f.end());  // no spare capacity: ASan sees a read past the end
        const auto ogg = rebuild_ogg_vorbis(exact, aotuv_codebooks());
        ASSERT_FALSE(ogg);
        EXPECT_EQ(ogg.error(), "Parse error: unknown vorb chunk size " + std::to_string(vorb_size));
    }
}

TEST(MadeMedia, BankPaddingAfterTheRiffIsIgnored) {
    auto m = made({.channels = 1, .sample_rate = 16000, .quality = 0.0f, .frames = 4000}, aotuv_codebooks().bytes());
    Bytes padded = m.wem;
    padded.resize(padded.size() + 3000, 0);
    auto a = rebuild_ogg_vorbis(m.wem, aotuv_codebooks()), b = rebuild_ogg_vorbis(padded, aotuv_codebooks());
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(*a == *b);
}

TEST(CheckOggVorbis, RefusesWhatIsNotAStream) {
    const Bytes junk(100, 0x41);
    auto r = check_ogg_vorbis(junk);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("headers not valid: ")) << r.error();
}

TEST(CodebookLibrary, RejectsADamagedOffsetTable) {
    Bytes lib(aotuv_codebooks().bytes().begin(), aotuv_codebooks().bytes().end());
    lib[lib.size() - 8] ^= 0xFF;  // an offset of the last book
    EXPECT_FALSE(CodebookLibrary::parse(lib));
    EXPECT_FALSE(CodebookLibrary::parse(Bytes(3, 0)));
}

}  // namespace
}  // namespace brundax::wwise

namespace brundax::wwise {
namespace {

using testkit::UniformCodebook;

// Media of the layout that stores its three Vorbis headers whole, around a setup
// header holding the given books.
Bytes stored_setup_media(const std::vector<UniformCodebook>& books) {
    return testkit::wwise_vorbis_around_setup(testkit::vorbis_setup_header(books));
}

std::vector<UniformCodebook> books(std::size_t count, UniformCodebook book) {
    return std::vector<UniformCodebook>(count, book);
}

// What play_sound does with the media, on a thread with the 8 MiB stack of the
// thread that runs commands: the rebuild, then the decode check.
bool plays_on_a_command_thread(const Bytes& wem) {
    bool played = false;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, std::size_t(8) << 20);
    struct Job {
        const Bytes* wem;
        bool* played;
    } job{&wem, &played};
    pthread_t thread;
    const int made = pthread_create(
        &thread, &attr,
        [](void* arg) -> void* {
            auto* j = static_cast<Job*>(arg);
            auto ogg = rebuild_ogg_vorbis(*j->wem, aotuv_codebooks());
            *j->played = ogg && check_ogg_vorbis(*ogg);
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (made != 0) return false;
    pthread_join(thread, nullptr);
    return played;
}

TEST(StoredSetup, AMillionEntryCodebookIsRefusedNotBuilt) {
    // One ordered book of 2^20 entries, all 20 bits long: 12 bytes of the setup
    // header. Built by the decoder it needs 8 MiB of stack, all of the thread's.
    const Bytes wem = stored_setup_media({{.length = 20}});
    EXPECT_LT(wem.size(), 320u);
    EXPECT_EXIT(std::exit(plays_on_a_command_thread(wem) ? 1 : 0), ::testing::ExitedWithCode(0), "");
    SetupWork work;
    auto ogg = rebuild_ogg_vorbis(wem, aotuv_codebooks(), &work);
    ASSERT_FALSE(ogg);
    EXPECT_EQ(ogg.error(), "Parse error: codebook 0 has 1048576 entries, more than the 65536 a codebook may have");
    EXPECT_EQ(work.codebooks, 0u);
}

TEST(StoredSetup, CodebooksPastTheBoundsAreRefusedBeforeTheDecoderSeesThem) {
    struct Case {
        std::string name;
        std::vector<UniformCodebook> books;
        std::string error;             // empty: the media play
        std::uint64_t walked_entries;  // entries of the books walked and accepted
    };
    const UniformCodebook lookup_16 = {.length = 16, .dims = 16, .lookup = true};
    const std::vector<Case> cases = {
        {"256 books of 2^19 entries", books(256, {.length = 19}),
         "Parse error: codebook 0 has 524288 entries, more than the 65536 a codebook may have", 0},
        {"256 books of 2^16 entries", books(256, {.length = 16}),
         "Parse error: codebook 16 brings the setup to 1114112 entries, more than the 1048576 a setup may have",
         1u << 20},
        {"2 books of 2^16 entries by 16 values", books(2, lookup_16),
         "Parse error: codebook 1 brings the setup to 2097152 lookup values, more than the 1048576 a setup may have",
         1u << 16},
        {"a lookup table of no dimensions", {{.length = 4}, {.length = 4, .dims = 0, .lookup = true}},
         "Parse error: codebook 1 has a lookup table but no dimensions", 16},
        {"16 books of 2^16 entries: the bound itself", books(16, {.length = 16}), "", 1u << 20},
        {"1 book of 2^16 entries by 16 values: the bound itself", books(1, lookup_16), "", 1u << 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes wem = stored_setup_media(c.books);
        SetupWork work;
        auto ogg = rebuild_ogg_vorbis(wem, aotuv_codebooks(), &work);
        EXPECT_EQ(work.entries, c.walked_entries);
        if (!c.error.empty()) {
            ASSERT_FALSE(ogg);
            EXPECT_EQ(ogg.error(), c.error);
            continue;
        }
        ASSERT_TRUE(ogg) << ogg.error();
        auto checked = check_ogg_vorbis(*ogg);
        EXPECT_TRUE(checked) << checked.error();
    }
}

// A packet of many pages: libogg shifts a packet's lacing table down after
// every page it takes out, the square of the packet's size; such packets are
// framed page by page, and the stream reads back the same.
TEST(OggFraming, APacketOfManyPagesIsFramedInLinearWork) {
    const Bytes setup = testkit::vorbis_setup_header(books(1, {.length = 1}));
    constexpr std::uint32_t kHuge = 4 << 20;
    const Bytes huge = testkit::wwise_vorbis_around_setup(setup, 3, kHuge);
    auto stream = rebuild_ogg_vorbis_bounded(huge, aotuv_codebooks(), {});
    ASSERT_TRUE(stream) << stream.error();
    EXPECT_FALSE(stream->cut);
    // 16,449 lacing values a packet; the headers' pages shift a few dozen.
    EXPECT_LE(stream->lacing_moved, 256u);
    EXPECT_TRUE(check_ogg_vorbis(stream->ogg));
    // The pages hold the packets whole, in order, each page checked and numbered on.
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    char* buffer = ogg_sync_buffer(&sync, long(stream->ogg.size()));
    std::memcpy(buffer, stream->ogg.data(), stream->ogg.size());
    ogg_sync_wrote(&sync, long(stream->ogg.size()));
    ogg_stream_state os;
    ogg_stream_init(&os, 1);
    std::vector<long> sizes;
    ogg_page og;
    ogg_packet op;
    while (ogg_sync_pageout(&sync, &og) == 1) {
        ASSERT_EQ(ogg_stream_pagein(&os, &og), 0);
        while (ogg_stream_packetout(&os, &op) == 1) sizes.push_back(op.bytes);
    }
    ASSERT_EQ(sizes.size(), 6u);
    EXPECT_EQ(sizes[3], long(kHuge));
    EXPECT_EQ(sizes[5], long(kHuge));
    EXPECT_TRUE(op.e_o_s);
    ogg_stream_clear(&os);
    ogg_sync_clear(&sync);
    // The decoder makes of them what it makes of one-byte packets.
    auto small = rebuild_ogg_vorbis(testkit::wwise_vorbis_around_setup(setup, 3), aotuv_codebooks());
    ASSERT_TRUE(small);
    const Decoded a = decode_all(stream->ogg), b = decode_all(*small);
    EXPECT_EQ(a.frames, b.frames);
    EXPECT_TRUE(a.pcm == b.pcm);
}

TEST(RebuildBounds, TheStreamEndsBeforeThePacketThatWouldPassABound) {
    auto made = testkit::make_wwise_vorbis({.channels = 1, .sample_rate = 16000, .frames = 16000}, aotuv_codebooks().bytes());
    ASSERT_TRUE(made);
    const Bytes setup = testkit::vorbis_setup_header(books(1, {.length = 1}));
    const Bytes silent = testkit::wwise_vorbis_around_setup(setup, 100);  // short blocks: 128 frames a packet
    const Bytes& wem = made->wem;
    auto unbounded = rebuild_ogg_vorbis(wem, aotuv_codebooks());
    ASSERT_TRUE(unbounded);
    // The three headers go out whatever the bounds; no frames leave just them.
    auto headers = rebuild_ogg_vorbis_bounded(wem, aotuv_codebooks(), {.max_frames = 0});
    ASSERT_TRUE(headers);
    EXPECT_TRUE(headers->cut);
    const std::size_t half = headers->ogg.size() + (unbounded->size() - headers->ogg.size()) / 2;
    struct Case {
        const char* what;
        const Bytes* media;
        std::size_t length;
        RebuildBounds bounds;
        bool cut;
    };
    const Case cases[] = {
        {"no bounds", &wem, wem.size(), {}, false},
        {"frames", &wem, wem.size(), {.max_frames = 4000}, true},
        {"frames of stored headers", &silent, silent.size(), {.max_frames = 1000}, true},
        {"Ogg bytes", &wem, wem.size(), {.max_bytes = half}, true},
        {"a prefix", &wem, wem.size() / 2, {.prefix = true}, true},
        {"a prefix that holds it all", &wem, wem.size(), {.prefix = true}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto stream = rebuild_ogg_vorbis_bounded(std::span(*c.media).first(c.length), aotuv_codebooks(), c.bounds);
        ASSERT_TRUE(stream) << stream.error();
        EXPECT_EQ(stream->cut, c.cut);
        EXPECT_LE(stream->frames, c.bounds.max_frames);
        EXPECT_LE(stream->ogg.size(), c.bounds.max_bytes);
        EXPECT_TRUE(check_ogg_vorbis(stream->ogg));
        const Decoded d = decode_all(stream->ogg);
        EXPECT_LE(std::uint64_t(d.frames), stream->frames);
        // Cut by frames: the next packet, of at most 1,024, would have passed them.
        if (c.bounds.max_frames < 16000) EXPECT_GT(stream->frames + 1024, c.bounds.max_frames);
        if (c.bounds.max_bytes < unbounded->size()) EXPECT_GT(stream->ogg.size(), c.bounds.max_bytes - 600);
    }
    // The frames are the decoder's, whatever the stored granules say.
    auto whole = rebuild_ogg_vorbis_bounded(silent, aotuv_codebooks(), {});
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->frames, 99u * 128);
    auto cut = rebuild_ogg_vorbis_bounded(silent, aotuv_codebooks(), {.max_frames = 1000});
    EXPECT_EQ(cut->frames, 7u * 128);
    // Without `prefix` a file cut short is damaged, as before.
    EXPECT_FALSE(rebuild_ogg_vorbis_bounded(std::span(wem).first(wem.size() / 2), aotuv_codebooks(), {}));
}

TEST(StoredSetup, ADamagedCodebookIsNamed) {
    Bytes setup = testkit::vorbis_setup_header(books(3, {.length = 4}));
    // A byte inside the third book's sync pattern: after 64 bits of header and
    // count, each book takes 79 bits (24 + 16 + 24 + 1 + 5 + 5 + 4).
    const std::size_t third = (64 + 2 * 79) / 8 + 1;
    setup[third] ^= 0xFF;
    auto ogg = rebuild_ogg_vorbis(testkit::wwise_vorbis_around_setup(setup), aotuv_codebooks());
    ASSERT_FALSE(ogg);
    EXPECT_EQ(ogg.error(), "Parse error: stored setup header, codebook 2: codebook sync pattern missing");
}

}  // namespace
}  // namespace brundax::wwise

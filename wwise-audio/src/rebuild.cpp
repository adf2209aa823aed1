// Wwise RIFF Vorbis -> Ogg Vorbis.
//
// Wwise keeps a Vorbis stream without its Ogg framing: the identification and
// comment headers are gone (their facts live in the format chunk), the setup
// header is stripped (codebooks named by library ids, fixed fields left out)
// and, in current media, audio packets lose their packet-type bit and window
// flags. The rebuild writes each of those back and frames the packets in Ogg
// pages with libogg. Audio payload bytes are copied whole (shifted by the few
// header bits in front of them), never bit by bit.

#include "wwise_audio/rebuild.hpp"

#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>

namespace brundax::wwise {

namespace {

using Bytes = std::vector<std::uint8_t>;
using Fail = Unexpected<std::string>;

Fail parse_error(const std::string& detail) { return unexpected("Parse error: " + detail); }

std::uint16_t u16le(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }
std::uint32_t u32le(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Where the parts of the media lie and how its packets are written.
struct Layout {
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    std::uint32_t avg_bytes_per_sec = 0;
    std::uint32_t sample_count = 0;
    std::size_t data_begin = 0;  // offsets into the file
    std::size_t data_end = 0;
    bool data_cut = false;  // the bytes given end inside the data chunk
    std::uint32_t setup_offset = 0;  // relative to data_begin
    std::uint32_t audio_offset = 0;
    unsigned header_size = 2;  // packet header: 2, 6 or 8 bytes
    bool header_triad = false;  // the three headers are stored whole
    // True when the first byte of a packet starts with the mode number, without the packet-type
    // bit and window flags that a standard packet has.
    bool modified_packets = true;
    // Powers of two for the short and the long block: 8 and 11 mean 256 and 2,048 samples. Media
    // with stored headers leave these defaults in place, and their block sizes come from
    // StoredBlockSizes instead.
    unsigned blocksize_exp[2] = {8, 11};
};

// One packet as its header describes it. With a 2-byte header there is no granule to read, so the
// field stays 0 and the rebuild counts the position itself.
struct Packet {
    std::size_t offset = 0;  // of the payload, in the file
    std::uint32_t size = 0;
    std::uint32_t granule = 0;
    std::size_t next = 0;  // offset of the next packet header
};

// Reads the packet header at file offset `at`, which must not lie before data_begin, since the
// messages give offsets relative to it. A packet is returned only when its header and payload both
// fit before data_end, so callers can take a subspan of it without another check.
Expected<Packet, std::string> packet_at(std::span<const std::uint8_t> file, const Layout& l, std::size_t at) {
    if (at + l.header_size > l.data_end)
        return unexpected("Unexpected end of stream: packet header at " + std::to_string(at - l.data_begin) +
                          " runs past the end of the data");
    Packet p;
    const std::uint8_t* h = file.data() + at;
    if (l.header_size == 8) {
        p.size = u32le(h);
        p.granule = u32le(h + 4);
    } else {
        p.size = u16le(h);
        if (l.header_size == 6) p.granule = u32le(h + 2);
    }
    p.offset = at + l.header_size;
    // Compared by subtraction: the check above has shown that p.offset is at most data_end, so the
    // difference cannot wrap, however large the stored size is.
    if (p.size > l.data_end - p.offset)
        return unexpected("Unexpected end of stream: packet at " + std::to_string(at - l.data_begin) + " needs " +
                          std::to_string(p.size) + " bytes, " + std::to_string(l.data_end - p.offset) + " remain");
    p.next = p.offset + p.size;
    return p;
}

// Walks the RIFF chunks, then takes the stream facts from the fmt chunk and the packet format from
// the Vorbis block, whose size tells the variants apart. The offsets it returns have been checked
// against the data chunk. With `prefix`, a data chunk longer than the input is accepted and marked
// as cut.
Expected<Layout, std::string> read_layout(std::span<const std::uint8_t> f, bool prefix) {
    if (f.size() >= 4 && std::memcmp(f.data(), "RIFX", 4) == 0)
        return parse_error("big-endian RIFX media are not supported");
    if (f.size() < 12 || std::memcmp(f.data(), "RIFF", 4) != 0 || std::memcmp(f.data() + 8, "WAVE", 4) != 0)
        return parse_error("missing RIFF/WAVE header");
    // Bytes after the RIFF's own end (bank padding) are not part of the media.
    const std::uint64_t riff_end = std::min<std::uint64_t>(f.size(), 8 + std::uint64_t(u32le(f.data() + 4)));
    std::optional<std::pair<std::size_t, std::uint32_t>> fmt, vorb, data;
    bool data_cut = false;
    std::size_t pos = 12;
    // A chunk header takes 8 bytes; a shorter rest at the end is ignored. If a chunk appears
    // twice, the later one replaces the earlier.
    while (pos + 8 <= riff_end) {
        const std::uint8_t* id = f.data() + pos;
        const std::uint32_t size = u32le(id + 4);
        const std::size_t body = pos + 8;
        const std::uint64_t avail = riff_end - body;
        // The data chunk comes first in this chain because it alone may run past the end. Its size
        // is clamped to the bytes present, so data_end never points past the input.
        if (std::memcmp(id, "data", 4) == 0) {
            data = {body, std::uint32_t(std::min<std::uint64_t>(size, avail))};
            data_cut = size > avail;
            if (data_cut && !prefix)
                return unexpected("Unexpected end of stream: data chunk declares " + std::to_string(size) +
                                  " bytes, " + std::to_string(avail) + " present");
        } else if (size > avail) {
            return parse_error("chunk " + std::string(reinterpret_cast<const char*>(id), 4) +
                               " runs past the end of the file");
        } else if (std::memcmp(id, "fmt ", 4) == 0) {
            fmt = {body, size};
        } else if (std::memcmp(id, "vorb", 4) == 0) {
            vorb = {body, size};
        }
        // The clamp matters for a cut data chunk: the position lands on the end of the RIFF and
        // the walk stops.
        pos = body + std::size_t(std::min<std::uint64_t>(size, avail));
    }
    if (!fmt) return parse_error("expected fmt chunk");
    if (!data) return parse_error("expected data chunk");
    const std::uint8_t* fp = f.data() + fmt->first;
    const std::uint32_t fmt_size = fmt->second;
    if (fmt_size < 0x12) return parse_error("fmt chunk is only " + std::to_string(fmt_size) + " bytes");
    const std::uint16_t tag = u16le(fp);
    if (tag != 0xFFFF) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%04x", tag);
        return parse_error(std::string("not Wwise Vorbis (format tag 0x") + hex + ")");
    }
    Layout l;
    l.channels = u16le(fp + 2);
    l.sample_rate = u32le(fp + 4);
    l.avg_bytes_per_sec = u32le(fp + 8);
    // The identification header stores the channel count in a single byte, hence the limit of 255.
    // Zero would also break the `channels - 1` used for the coupling field width.
    if (l.channels == 0 || l.channels > 255) return parse_error("bad channel count " + std::to_string(l.channels));
    l.data_begin = data->first;
    l.data_end = data->first + data->second;
    l.data_cut = data_cut;

    const std::uint8_t* v = nullptr;
    std::uint32_t vorb_size = 0;
    // In this form the Vorbis block sits inside the fmt chunk: it starts at 0x18 and is 0x2A long,
    // which ends exactly at 0x42. Otherwise it must come as a chunk of its own.
    if (fmt_size == 0x42) {
        if (vorb) return parse_error("vorb chunk beside a Vorbis format chunk");
        v = fp + 0x18;
        vorb_size = 0x2A;
    } else {
        if (!vorb) return parse_error("expected vorb chunk");
        v = f.data() + vorb->first;
        vorb_size = vorb->second;
    }
    // The size is matched before any field is read, so each case may use fixed offsets within it.
    // The block size exponents of a 0x32 block, for example, are its last two bytes, at 0x30 and
    // 0x31.
    switch (vorb_size) {
        case 0x28:
        case 0x2C:
            l.setup_offset = u32le(v + 0x18);
            l.audio_offset = u32le(v + 0x1C);
            l.header_size = 8;
            l.header_triad = true;
            l.modified_packets = false;
            break;
        case 0x32:
        case 0x34:
            l.setup_offset = u32le(v + 0x18);
            l.audio_offset = u32le(v + 0x1C);
            l.blocksize_exp[0] = v[0x30];
            l.blocksize_exp[1] = v[0x31];
            l.header_size = 6;
            l.modified_packets = false;
            break;
        case 0x2A: {
            l.setup_offset = u32le(v + 0x10);
            l.audio_offset = u32le(v + 0x14);
            l.blocksize_exp[0] = v[0x28];
            l.blocksize_exp[1] = v[0x29];
            l.header_size = 2;
            const std::uint32_t mod_signal = u32le(v + 4);
            const bool standard_signal =
                mod_signal == 0x4A || mod_signal == 0x4B || mod_signal == 0x69 || mod_signal == 0x70;
            // Two things must hold for the shortened packet form: a signal value outside the four
            // listed, and two different block sizes. With equal sizes the packets are taken as
            // standard ones.
            l.modified_packets = !standard_signal && l.blocksize_exp[0] != l.blocksize_exp[1];
            break;
        }
        default:
            return parse_error("unknown vorb chunk size " + std::to_string(vorb_size));
    }
    l.sample_count = u32le(v);  // only now is the chunk known to hold it
    // The exponents are used as shift counts and packed into four bits each later on. The range 6
    // to 13 allows blocks of 64 to 8,192 samples. For stored headers they are not used, so they
    // are not checked.
    if (!l.header_triad) {
        for (unsigned e : l.blocksize_exp)
            if (e < 6 || e > 13) return parse_error("bad block size exponent " + std::to_string(e));
        if (l.blocksize_exp[0] > l.blocksize_exp[1]) return parse_error("short block longer than long block");
    }
    // Keeps setup <= audio <= data size, so that data_begin plus either offset stays within the
    // data. An audio offset equal to the size is let through and handled later as a stream without
    // audio.
    if (l.setup_offset > data->second || l.audio_offset > data->second || l.setup_offset > l.audio_offset)
        return parse_error("setup or audio offset outside the data chunk");
    return l;
}

// ---- the setup header ----

// Adds up what a setup's codebooks ask of the decoder, book by book, and
// refuses the first book that passes a bound or that the decoder cannot build.
class CodebookBudget {
public:
    // `work` may be null. It is borrowed and added to, not reset, so a caller can sum up several
    // rebuilds in one SetupWork.
    explicit CodebookBudget(SetupWork* work) : work_(work) {}

    Expected<void, std::string> add(std::uint32_t index, const CodebookSize& book) {
        // The decoder's search for the number of lookup values never ends for a
        // book of no dimensions.
        if (book.lookup && book.dims == 0)
            return parse_error("codebook " + std::to_string(index) + " has a lookup table but no dimensions");
        if (book.entries > kMaxCodebookEntries)
            return parse_error("codebook " + std::to_string(index) + " has " + std::to_string(book.entries) +
                               " entries, more than the " + std::to_string(kMaxCodebookEntries) +
                               " a codebook may have");
        // The new totals are worked out first and stored only after both bounds have passed, so a
        // refused book changes neither the budget nor `work`. Sixteen books of 65,536 entries
        // reach 1,048,576 and still pass; one more entry in a seventeenth is refused.
        const std::uint64_t entries = entries_ + book.entries, values = values_ + book.values();
        if (entries > kMaxSetupEntries)
            return parse_error("codebook " + std::to_string(index) + " brings the setup to " + std::to_string(entries) +
                               " entries, more than the " + std::to_string(kMaxSetupEntries) + " a setup may have");
        if (values > kMaxSetupValues)
            return parse_error("codebook " + std::to_string(index) + " brings the setup to " + std::to_string(values) +
                               " lookup values, more than the " + std::to_string(kMaxSetupValues) +
                               " a setup may have");
        entries_ = entries;
        values_ = values;
        if (work_) {
            ++work_->codebooks;
            work_->entries += book.entries;
            work_->values += book.values();
            work_->largest = std::max(work_->largest, book.entries);
        }
        return {};
    }

private:
    SetupWork* work_;
    std::uint64_t entries_ = 0;
    std::uint64_t values_ = 0;
};

// A setup header stored whole goes to the decoder as it stands; its codebooks
// are walked first, as the rebuild of the other forms walks them. What follows
// them (floors, residues, mappings, modes) costs the decoder no more than its
// own bits and the block size, and is left to the decoder's header check.
Expected<void, std::string> walk_stored_setup(std::span<const std::uint8_t> packet, CodebookBudget& budget) {
    // The caller has checked that the packet holds at least these 7 bytes.
    BitReader in(packet.subspan(7));  // after the packet type and "vorbis"
    const std::uint32_t book_count = in.read(8) + 1;
    // Takes the copy that copy_full_codebook writes, which nobody reads. It is cleared for each
    // book, so it holds one book at a time, not the whole setup.
    Bytes scratch;
    for (std::uint32_t i = 0; i < book_count; ++i) {
        scratch.clear();
        BitWriter w(scratch);
        auto book = copy_full_codebook(in, w);
        if (!book) return parse_error("stored setup header, codebook " + std::to_string(i) + ": " + book.error());
        if (auto ok = budget.add(i, *book); !ok) return ok;
    }
    return {};
}

// How a stripped setup gives its codebooks: as 10-bit numbers into the library, written out in the
// packed form, or written out in the full Vorbis form.
enum class BookForm { LibraryIds, InlinePacked, InlineFull };

// Kept from the setup for the audio packets: the mode number in a packet indexes this list, and
// the flag picks the short or long block size.
struct SetupFacts {
    std::vector<bool> mode_long;  // block flag per mode
};

// Reads a stripped setup payload and writes the standard setup packet.
Expected<SetupFacts, std::string> rebuild_setup(std::span<const std::uint8_t> payload, std::uint16_t channels,
                                               BookForm form, const CodebookLibrary& library, CodebookBudget& budget,
                                               Bytes& out) {
    BitReader in(payload);
    BitWriter w(out);
    w.write(5, 8);
    for (char c : std::string_view("vorbis")) w.write(std::uint8_t(c), 8);

    // Counts in this header are stored minus one, so a field of 0 means one book and 255 means
    // 256. The same holds for floors, residues, mappings and modes below.
    const std::uint32_t book_count = in.read(8) + 1;
    w.write(book_count - 1, 8);
    for (std::uint32_t i = 0; i < book_count; ++i) {
        Expected<CodebookSize, std::string> book;
        if (form == BookForm::LibraryIds) {
            const std::uint32_t id = in.read(10);
            // Checked before the id is looked up, so that a payload that ends early is reported as
            // such and not as a bad codebook id.
            if (in.overrun()) return unexpected(std::string("Parse error: setup packet ends inside the codebook ids"));
            book = write_library_codebook(library, id, w);
            // Passed on unchanged because write_library_codebook already starts its messages with
            // "Parse error:". The other two readers do not, so their messages go through
            // parse_error.
            if (!book) return unexpected(std::move(book.error()));
        } else {
            book = form == BookForm::InlinePacked ? unpack_codebook(in, w) : copy_full_codebook(in, w);
            if (!book) return parse_error(book.error());
        }
        // Each book is charged to the budget as soon as it is written, so an oversized setup stops
        // at the book that passes the bound and later books are not expanded.
        if (auto ok = budget.add(i, *book); !ok) return unexpected(std::move(ok.error()));
    }
    // Time-domain transforms: one, of type 0.
    w.write(0, 6);
    w.write(0, 16);

    const std::uint32_t floor_count = in.read(6) + 1;
    w.write(floor_count - 1, 6);
    for (std::uint32_t i = 0; i < floor_count; ++i) {
        // The stripped form has no floor type, so type 1 is written for every floor.
        w.write(1, 16);  // floor type 1
        const std::uint32_t partitions = in.read(5);
        w.write(partitions, 5);
        // The 5-bit partition count reaches at most 31 and a 4-bit class at most 15, so neither
        // this array nor class_dims can be indexed past its end.
        std::array<std::uint32_t, 32> part_class{};
        std::uint32_t max_class = 0;
        for (std::uint32_t j = 0; j < partitions; ++j) {
            part_class[j] = in.read(4);
            w.write(part_class[j], 4);
            max_class = std::max(max_class, part_class[j]);
        }
        std::array<std::uint32_t, 16> class_dims{};
        // Classes are described from 0 up to the highest one used, gaps included: partitions of
        // classes 0, 3 and 1 are followed by four descriptions. Without partitions there are none,
        // although max_class is 0 then too.
        for (std::uint32_t c = 0; c < (partitions ? max_class + 1 : 0); ++c) {
            class_dims[c] = in.read(3) + 1;
            w.write(class_dims[c] - 1, 3);
            const std::uint32_t sub = in.read(2);
            w.write(sub, 2);
            if (sub) {
                const std::uint32_t master = in.read(8);
                // A masterbook is a plain index, so it must be below the book count. It is present
                // only when the class has subclasses.
                if (master >= book_count) return parse_error("invalid floor masterbook");
                w.write(master, 8);
            }
            for (std::uint32_t k = 0; k < (1u << sub); ++k) {
                const std::uint32_t book = in.read(8);
                // Subclass books are stored plus one, with 0 for no book, which is why a value
                // equal to the count is allowed here. With 40 books, 40 names book 39 and 41 is
                // refused.
                if (book > book_count) return parse_error("invalid floor subclass book");
                w.write(book, 8);
            }
        }
        w.write(in.read(2), 2);  // multiplier - 1
        const std::uint32_t range_bits = in.read(4);
        w.write(range_bits, 4);
        // Each partition contributes as many points as its class has dimensions, in partition
        // order, so part_class and class_dims had to be kept from above.
        for (std::uint32_t j = 0; j < partitions; ++j)
            for (std::uint32_t k = 0; k < class_dims[part_class[j]]; ++k) w.write(in.read(range_bits), range_bits);
        // One check per floor is enough: the loops above are bounded by fields of a few bits, so
        // reading past the end cannot keep them running for long.
        if (in.overrun()) return parse_error("setup packet ends inside a floor");
    }

    const std::uint32_t residue_count = in.read(6) + 1;
    w.write(residue_count - 1, 6);
    for (std::uint32_t i = 0; i < residue_count; ++i) {
        // Two bits in the stripped form, 16 in the standard one. The value 3 fits the field but
        // names no residue type.
        const std::uint32_t type = in.read(2);
        if (type > 2) return parse_error("invalid residue type");
        w.write(type, 16);
        w.write(in.read(24), 24);  // begin
        w.write(in.read(24), 24);  // end
        w.write(in.read(24), 24);  // partition size - 1
        const std::uint32_t classifications = in.read(6) + 1;
        w.write(classifications - 1, 6);
        const std::uint32_t classbook = in.read(8);
        if (classbook >= book_count) return parse_error("invalid residue classbook");
        w.write(classbook, 8);
        std::array<std::uint32_t, 64> cascade{};
        for (std::uint32_t c = 0; c < classifications; ++c) {
            const std::uint32_t low = in.read(3);
            w.write(low, 3);
            const bool flag = in.read_bit();
            w.write_bit(flag);
            std::uint32_t high = 0;
            if (flag) {
                high = in.read(5);
                w.write(high, 5);
            }
            // Joins both parts into one 8-bit mask, a bit for each pass that has a book. Low bits
            // 5 with high bits 2 give 2 << 3 | 5 = 21, which sets bits 0, 2 and 4, so three books
            // follow for this class.
            cascade[c] = high << 3 | low;
        }
        // The book numbers follow the masks of all classes, not each class's own mask, so the
        // masks are collected first and gone through again here.
        for (std::uint32_t c = 0; c < classifications; ++c)
            for (unsigned b = 0; b < 8; ++b)
                if (cascade[c] & (1u << b)) {
                    const std::uint32_t book = in.read(8);
                    if (book >= book_count) return parse_error("invalid residue book");
                    w.write(book, 8);
                }
        if (in.overrun()) return parse_error("setup packet ends inside a residue");
    }

    const std::uint32_t mapping_count = in.read(6) + 1;
    w.write(mapping_count - 1, 6);
    // The width of a channel number in a coupling step: 1 bit for stereo, 3 bits for six channels.
    // It depends on the channel count from the fmt chunk, so a wrong count there would shift every
    // field after a coupling step.
    const unsigned channel_bits = ilog(channels - 1u);
    for (std::uint32_t i = 0; i < mapping_count; ++i) {
        w.write(0, 16);  // mapping type 0
        std::uint32_t submaps = 1;
        const bool has_submaps = in.read_bit();
        w.write_bit(has_submaps);
        if (has_submaps) {
            submaps = in.read(4) + 1;
            w.write(submaps - 1, 4);
        }
        const bool coupled = in.read_bit();
        w.write_bit(coupled);
        if (coupled) {
            const std::uint32_t steps = in.read(8) + 1;
            w.write(steps - 1, 8);
            for (std::uint32_t s = 0; s < steps; ++s) {
                const std::uint32_t magnitude = in.read(channel_bits);
                const std::uint32_t angle = in.read(channel_bits);
                // Coupling needs two different channels that both exist. A mono stream can
                // therefore have no valid step.
                if (magnitude == angle || magnitude >= channels || angle >= channels)
                    return parse_error("invalid channel coupling");
                w.write(magnitude, channel_bits);
                w.write(angle, channel_bits);
            }
        }
        if (in.read(2) != 0) return parse_error("mapping reserved field nonzero");
        w.write(0, 2);
        // The channel assignments are present only with several submaps. With one submap every
        // channel belongs to it and nothing is stored.
        if (submaps > 1)
            for (std::uint32_t c = 0; c < channels; ++c) {
                const std::uint32_t mux = in.read(4);
                if (mux >= submaps) return parse_error("mapping mux out of range");
                w.write(mux, 4);
            }
        for (std::uint32_t s = 0; s < submaps; ++s) {
            w.write(in.read(8), 8);  // time configuration, unused
            const std::uint32_t floor = in.read(8);
            // Floor and residue numbers are checked against the counts read earlier, so the setup
            // written here does not point to an entry it lacks.
            if (floor >= floor_count) return parse_error("invalid floor mapping");
            w.write(floor, 8);
            const std::uint32_t residue = in.read(8);
            if (residue >= residue_count) return parse_error("invalid residue mapping");
            w.write(residue, 8);
        }
        if (in.overrun()) return parse_error("setup packet ends inside a mapping");
    }

    const std::uint32_t mode_count = in.read(6) + 1;
    w.write(mode_count - 1, 6);
    SetupFacts facts;
    for (std::uint32_t i = 0; i < mode_count; ++i) {
        // The block flag is the one part of a mode, besides its mapping, that the stripped form
        // keeps. The window and transform types are written as 0.
        const bool long_block = in.read_bit();
        w.write_bit(long_block);
        w.write(0, 16);  // window type
        w.write(0, 16);  // transform type
        const std::uint32_t mapping = in.read(8);
        if (mapping >= mapping_count) return parse_error("invalid mode mapping");
        w.write(mapping, 8);
        facts.mode_long.push_back(long_block);
    }
    w.write_bit(true);  // framing
    w.flush();
    if (in.overrun()) return parse_error("setup packet ends inside the modes");
    // Rounds up to whole bytes: 1,201 bits count as 151 bytes. The payload must be used up to its
    // last byte; whole bytes left over mean that the fields were not read as they were written.
    const std::uint64_t read_bytes = (in.position() + 7) / 8;
    if (read_bytes != payload.size())
        return parse_error("expected " + std::to_string(payload.size()) + " bytes, read " +
                           std::to_string(read_bytes) + " - likely wrong codebook");
    return facts;
}

// Builds the 30-byte first Vorbis header: 7 bytes of type and name, then version, channels, rate,
// the maximum, nominal and minimum bitrates, block sizes and framing. Only the nominal bitrate is
// known, from the average bytes per second; the other two are 0, which means unset.
Bytes identification_header(const Layout& l) {
    Bytes h;
    h.reserve(30);
    h.push_back(1);
    for (char c : std::string_view("vorbis")) h.push_back(std::uint8_t(c));
    auto put32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) h.push_back(std::uint8_t(v >> (8 * i)));
    };
    put32(0);
    h.push_back(std::uint8_t(l.channels));
    put32(l.sample_rate);
    put32(0);
    put32(l.avg_bytes_per_sec * 8u);
    put32(0);
    // The short block's exponent goes in the low four bits and the long one's in the high four: 8
    // and 11 give 0xB8.
    h.push_back(std::uint8_t(l.blocksize_exp[0] | l.blocksize_exp[1] << 4));
    h.push_back(1);
    return h;
}

// Builds the second Vorbis header: the vendor text with its length in front, a count of zero
// comments and the framing byte.
Bytes comment_header() {
    static constexpr std::string_view kVendor = "rebuilt from Wwise media by BRUNDAX Tag Editor";
    Bytes h;
    h.push_back(3);
    for (char c : std::string_view("vorbis")) h.push_back(std::uint8_t(c));
    auto put32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) h.push_back(std::uint8_t(v >> (8 * i)));
    };
    put32(std::uint32_t(kVendor.size()));
    for (char c : kVendor) h.push_back(std::uint8_t(c));
    put32(0);
    h.push_back(1);
    return h;
}

// Ogg framing on top of libogg's stream state. libogg keeps a packet's lacing
// values in one table and shifts what is left of it down after every page it
// takes out, so a packet of many pages would cost the square of its size: such
// packets are framed here, page by page, each page checked by libogg.
class OggWriter {
public:
    // Packets of more lacing values than this go out on pages framed here.
    static constexpr std::size_t kLibOggSegments = 4 * 255;

    // The stream gets serial number 1. `expected` only sizes the first allocation; the output may
    // grow beyond it.
    explicit OggWriter(std::size_t expected) {
        ogg_stream_init(&os_, 1);
        out_.reserve(expected);
    }
    ~OggWriter() { ogg_stream_clear(&os_); }
    OggWriter(const OggWriter&) = delete;
    OggWriter& operator=(const OggWriter&) = delete;

    // The most bytes a packet of `size` bytes adds to the stream: its body,
    // its lacing values and the headers of the pages that carry them.
    static std::uint64_t cost(std::uint64_t size) {
        // A packet ends with a lacing value below 255, so one of 255 bytes needs two values, 255
        // and 0. A packet of 510 bytes has 3 of them and costs at most 510 + 3 + 27 = 540 bytes.
        const std::uint64_t segments = size / 255 + 1;
        return size + segments + 27 * (segments / 255 + 1);
    }

    void packet(std::span<const std::uint8_t> bytes, std::int64_t granule, bool last) {
        // The limit is 1,020 lacing values, four full pages. A packet of 260,099 bytes still goes
        // through libogg; one of 260,100 bytes needs 1,021 values and is framed here.
        if (bytes.size() / 255 + 1 > kLibOggSegments) {
            framed_packet(bytes, granule, last);
            return;
        }
        ogg_packet op{};
        // libogg does not write to the packet, so the const_cast is only there for its C
        // interface. It copies the bytes in ogg_stream_packetin, which lets the caller reuse its
        // buffer for the next packet.
        op.packet = const_cast<unsigned char*>(bytes.data());
        op.bytes = long(bytes.size());
        op.b_o_s = packetno_ == 0;
        op.e_o_s = last;
        op.granulepos = granule;
        op.packetno = packetno_++;
        ogg_stream_packetin(&os_, &op);
        // ogg_stream_pageout hands out a page only when libogg considers it due; the rest stays
        // inside libogg until a later packet or flush(). bytes_held() counts that rest.
        ogg_page og;
        while (ogg_stream_pageout(&os_, &og)) take_page(og);
    }
    // Forces out whatever libogg still holds, even on a short page. The rebuild uses it to end the
    // header pages, so that audio starts on a new page, and to finish the stream.
    void flush() {
        ogg_page og;
        while (ogg_stream_flush(&os_, &og)) take_page(og);
    }
    std::uint64_t lacing_moved() const { return lacing_moved_; }
    // The most bytes the stream will hold once what libogg keeps is paged out:
    // a page for every 4,096 bytes and every 255 lacing values, and one more.
    std::uint64_t bytes_held() const {
        // body_returned bytes have already left on pages, so they are taken off the fill. With
        // 10,000 body bytes and 45 lacing values waiting, the headers are put at 27 * (2 + 0 + 1)
        // = 81 bytes.
        const std::uint64_t body = std::uint64_t(os_.body_fill - os_.body_returned), lacing = std::uint64_t(os_.lacing_fill);
        return out_.size() + body + lacing + 27 * (body / 4096 + lacing / 255 + 1);
    }
    // Moves the buffer out, so it comes last, after flush(); pages still held by libogg would
    // otherwise be missing.
    Bytes take() { return std::move(out_); }

private:
    void take_page(const ogg_page& og) {
        lacing_moved_ += std::uint64_t(os_.lacing_fill);  // what libogg shifted down behind the page
        append(og);
    }
    void append(const ogg_page& og) {
        out_.insert(out_.end(), og.header, og.header + og.header_len);
        out_.insert(out_.end(), og.body, og.body + og.body_len);
    }
    // Pages of 255 lacing values each, the last carrying the packet's end and
    // granule, numbered on from libogg's pages (whatever it holds goes first).
    void framed_packet(std::span<const std::uint8_t> bytes, std::int64_t granule, bool last) {
        // Must come before the first page is numbered: earlier packets still in libogg would
        // otherwise land behind this one in the stream.
        flush();
        const std::size_t segments = bytes.size() / 255 + 1;
        std::size_t segment = 0, offset = 0;
        std::array<unsigned char, 27 + 255> header{};
        while (segment < segments) {
            const std::size_t count = std::min<std::size_t>(255, segments - segment);
            const bool final_page = segment + count == segments;
            std::size_t body = 0;
            for (std::size_t i = 0; i < count; ++i) {
                // Every lacing value but the last is 255. The last is the remainder, which is 0
                // for a size that divides by 255 and still has to be written, as it marks the end
                // of the packet.
                const std::size_t lace = segment + i + 1 < segments ? 255 : bytes.size() % 255;
                header[27 + i] = static_cast<unsigned char>(lace);
                body += lace;
            }
            std::memcpy(header.data(), "OggS", 4);
            header[4] = 0;
            // The version byte, then the flags: 0x01 marks a page that continues the packet, and
            // 0x04 goes only on the final page of the last packet.
            header[5] = static_cast<unsigned char>((segment ? 0x01 : 0) | (packetno_ == 0 ? 0x02 : 0) |
                                                   (final_page && last ? 0x04 : 0));
            // A page on which no packet ends carries -1 as its granule, which is what a page in
            // the middle of this packet must say.
            const std::uint64_t page_granule = std::uint64_t(final_page ? granule : -1);
            for (int i = 0; i < 8; ++i) header[6 + i] = static_cast<unsigned char>(page_granule >> (8 * i));
            for (int i = 0; i < 4; ++i) {
                header[14 + i] = static_cast<unsigned char>(std::uint32_t(os_.serialno) >> (8 * i));
                header[18 + i] = static_cast<unsigned char>(std::uint32_t(os_.pageno) >> (8 * i));
                header[22 + i] = 0;
            }
            header[26] = static_cast<unsigned char>(count);
            ogg_page og{header.data(), long(27 + count), const_cast<unsigned char*>(bytes.data() + offset), long(body)};
            // The checksum covers header and body, so it is set once both are complete. The page
            // points straight into the caller's bytes, and append() copies them.
            ogg_page_checksum_set(&og);
            append(og);
            ++os_.pageno;
            segment += count;
            offset += body;
        }
        // Brings libogg's state in line with the pages it did not make. Without this it could mark
        // its next page as the beginning of the stream, or carry on from an old granule or packet
        // number.
        os_.b_o_s = 1;
        os_.granulepos = granule;
        if (last) os_.e_o_s = 1;
        ++packetno_;
        os_.packetno = packetno_;
    }

    ogg_stream_state os_{};
    std::int64_t packetno_ = 0;
    std::uint64_t lacing_moved_ = 0;
    Bytes out_;
};

// The block size of each audio packet of media that store their headers
// whole, from those headers as the decoder reads them.
class StoredBlockSizes {
public:
    StoredBlockSizes() {
        vorbis_info_init(&vi_);
        vorbis_comment_init(&vc_);
    }
    ~StoredBlockSizes() {
        vorbis_comment_clear(&vc_);
        vorbis_info_clear(&vi_);
    }
    StoredBlockSizes(const StoredBlockSizes&) = delete;
    StoredBlockSizes& operator=(const StoredBlockSizes&) = delete;

    // The headers in order; after a header the decoder refuses, nothing is known.
    void header(std::span<const std::uint8_t> packet, int number) {
        // read_ counts the headers accepted so far. After a refusal it stays put, so the numbers
        // of later headers no longer match and those are skipped.
        if (number != read_) return;
        ogg_packet op = wrap(packet);
        // libvorbis accepts the identification header only from a packet marked as the beginning
        // of the stream.
        op.b_o_s = number == 0;
        if (vorbis_synthesis_headerin(&vi_, &vc_, &op) == 0) ++read_;
    }
    // 0 for a packet the decoder makes nothing of.
    std::uint64_t of(std::span<const std::uint8_t> packet) {
        // The block size depends on the modes in the setup header, so all three headers must have
        // been accepted first.
        if (read_ != 3) return 0;
        ogg_packet op = wrap(packet);
        const long size = vorbis_packet_blocksize(&vi_, &op);
        return size > 0 ? std::uint64_t(size) : 0;
    }

private:
    static ogg_packet wrap(std::span<const std::uint8_t> packet) {
        ogg_packet op{};
        op.packet = const_cast<unsigned char*>(packet.data());
        op.bytes = long(packet.size());
        return op;
    }
    vorbis_info vi_{};
    vorbis_comment vc_{};
    int read_ = 0;
};

}  // namespace

// Works in three stages: read_layout finds the parts, the headers are copied or rebuilt, and a
// loop writes the audio packets. The loop looks one packet ahead, because a long block's window
// flag and the end-of-stream mark both depend on what follows.
Expected<RebuiltStream, std::string> rebuild_ogg_vorbis_bounded(std::span<const std::uint8_t> f,
                                                                const CodebookLibrary& codebooks,
                                                                const RebuildBounds& bounds, SetupWork* work) {
    auto layout = read_layout(f, bounds.prefix);
    if (!layout) return unexpected(std::move(layout.error()));
    const Layout& l = *layout;
    // The stream is the media's packets plus a few bits each and the page headers.
    const std::uint64_t reserve = std::min<std::uint64_t>(f.size() + f.size() / 8 + 16384, bounds.max_bytes);
    OggWriter ogg{std::size_t(reserve)};
    std::vector<bool> mode_long;
    std::size_t at = l.data_begin + l.setup_offset;
    CodebookBudget budget(work);
    StoredBlockSizes stored_blocks;

    if (l.header_triad) {
        // Identification, comment and setup stored whole: copy them.
        for (int i = 0; i < 3; ++i) {
            auto p = packet_at(f, l, at);
            if (!p) return unexpected(std::move(p.error()));
            // The header types are the odd numbers 1, 3 and 5, in this order.
            const std::uint8_t expected_type = std::uint8_t(2 * i + 1);
            if (p->size < 7 || f[p->offset] != expected_type || std::memcmp(f.data() + p->offset + 1, "vorbis", 6) != 0)
                return parse_error("stored Vorbis header " + std::to_string(i + 1) + " is not valid");
            // Must come before stored_blocks.header below, which hands the setup to libvorbis: the
            // bounds on its codebooks have to be checked before the decoder builds anything from
            // them.
            if (i == 2)
                if (auto walked = walk_stored_setup(f.subspan(p->offset, p->size), budget); !walked)
                    return unexpected(std::move(walked.error()));
            stored_blocks.header(f.subspan(p->offset, p->size), i);
            ogg.packet(f.subspan(p->offset, p->size), 0, false);
            // Ogg Vorbis wants the identification header alone on the first page.
            if (i == 0) ogg.flush();
            at = p->next;
        }
        ogg.flush();
    } else {
        auto p = packet_at(f, l, at);
        if (!p) return unexpected(std::move(p.error()));
        const auto payload = f.subspan(p->offset, p->size);
        // Only media with 6-byte packet headers may carry their codebooks inline. Byte 0 holds the
        // book count, so a full codebook's sync pattern, written low byte first, shows up as "BCV"
        // from byte 1 on. Failing that, a payload of more than 512 bytes is read as packed books
        // and a smaller one as library ids.
        BookForm form = BookForm::LibraryIds;
        if (l.header_size == 6) {
            if (payload.size() >= 4 && std::memcmp(payload.data() + 1, "BCV", 3) == 0)
                form = BookForm::InlineFull;
            else if (payload.size() > 0x200)
                form = BookForm::InlinePacked;
        }
        Bytes setup;
        auto facts = rebuild_setup(payload, l.channels, form, codebooks, budget, setup);
        if (!facts) return unexpected(std::move(facts.error()));
        mode_long = std::move(facts->mode_long);
        const Bytes id = identification_header(l), comment = comment_header();
        ogg.packet(id, 0, false);
        ogg.flush();
        ogg.packet(comment, 0, false);
        ogg.packet(setup, 0, false);
        ogg.flush();
        // The setup packet must end where the audio begins. A gap or overlap means that one of the
        // offsets or the setup size was misread.
        if (p->next != l.data_begin + l.audio_offset)
            return parse_error("first audio packet does not follow the setup packet");
    }

    RebuiltStream result;
    at = l.data_begin + l.audio_offset;
    // No audio lies within the data. For a cut prefix the headers alone are a valid result, marked
    // as cut; a complete file without audio is an error.
    if (at >= l.data_end) {
        if (!l.data_cut) return unexpected(std::string("Unexpected end of stream: no audio packets"));
        result.cut = true;
        ogg.flush();
        result.ogg = ogg.take();
        return result;
    }
    // Two modes need 1 bit and a mask of 1; a single mode needs no bits, and its mask is 0. At
    // most 64 modes exist, so the number takes up to 6 bits and fits in the first byte even behind
    // the packet-type bit.
    const std::uint32_t mode_bits = mode_long.empty() ? 0 : ilog(std::uint32_t(mode_long.size() - 1));
    const std::uint32_t mode_mask = (1u << mode_bits) - 1;
    auto mode_of = [&](const Packet& p) -> std::optional<bool> {  // block flag of a packet
        if (p.size == 0 || mode_long.empty()) return std::nullopt;
        // A shortened packet starts with the mode number. A standard one has the packet-type bit
        // in front of it, hence the shift by one.
        const std::uint32_t mode =
            l.modified_packets ? (f[p.offset] & mode_mask) : ((f[p.offset] >> 1) & mode_mask);
        if (mode >= mode_long.size()) return std::nullopt;
        return bool(mode_long[mode]);
    };
    // A packet after the first; in a prefix, the packets the prefix cuts off end the stream.
    auto packet_after = [&](const Packet& p) -> Expected<std::optional<Packet>, std::string> {
        // The data ends exactly behind this packet. If the chunk was cut, more packets may follow
        // in the longer file, so the result is marked as cut although nothing was skipped here.
        if (p.next >= l.data_end) {
            if (l.data_cut) result.cut = true;
            return std::optional<Packet>();
        }
        auto n = packet_at(f, l, p.next);
        if (!n) {
            if (l.data_cut) {
                result.cut = true;
                return std::optional<Packet>();
            }
            return unexpected(std::move(n.error()));
        }
        return std::optional<Packet>(*n);
    };

    // What the decoder makes of each packet (half of the previous block and
    // half of its own, after the first), and what the stream holds so far.
    std::uint64_t frames = 0, prev_block = 0;
    auto block_of = [&](const Packet& p, std::optional<bool> is_long) -> std::uint64_t {
        if (p.size == 0) return 0;
        if (l.header_triad) return stored_blocks.of(f.subspan(p.offset, p.size));
        return is_long ? std::uint64_t(1) << l.blocksize_exp[*is_long ? 1 : 0] : 0;
    };
    auto frames_of = [&](std::uint64_t block) -> std::uint64_t {
        // Half of each block is (prev + block) / 2 / 2: a block of 2,048 after one of 256 gives
        // 576 frames. The first packet has no block before it and gives none.
        return block && prev_block ? (prev_block + block) / 4 : 0;
    };
    // `ahead`: the bytes of a packet admitted but not yet written.
    auto admitted = [&](const Packet& p, std::uint64_t ahead) {
        const std::optional<bool> is_long = l.header_triad ? std::nullopt : mode_of(p);
        // Uses `frames` and `prev_block` as they stand, so the packets before `p` must be counted
        // first. The size is charged with one byte extra because restoring the type bit and window
        // flags adds up to 3 bits.
        return frames + frames_of(block_of(p, is_long)) <= bounds.max_frames &&
               p.next - l.data_begin <= bounds.max_bytes &&
               ogg.bytes_held() + ahead + OggWriter::cost(std::uint64_t(p.size) + 1) <= bounds.max_bytes;
    };

    std::optional<Packet> current;
    {
        auto first = packet_at(f, l, at);
        if (first) {
            current = *first;
        } else if (l.data_cut) {
            result.cut = true;
        } else {
            return unexpected(std::move(first.error()));
        }
    }
    // If even the first packet is over a bound, the loop does not run and the result holds the
    // headers alone.
    if (current && !admitted(*current, 0)) {
        current.reset();
        result.cut = true;
    }
    Bytes rebuilt;
    bool prev_long = false;
    bool have_prev = false;
    std::int64_t granule = 0, last_good = 0;
    while (current) {
        const Packet p = *current;
        std::optional<bool> is_long;
        if (p.size > 0 && !l.header_triad) {
            is_long = mode_of(p);
            // Empty packets are exempt: they have no mode to read and are passed through as they
            // are.
            if (!is_long) return parse_error("invalid mode number in audio packet");
        }
        // Counted before the next packet is tested below, since admitted() works out that packet's
        // frames from this one's block. A packet without a block size leaves both values alone.
        if (const std::uint64_t block = block_of(p, is_long)) {
            frames += frames_of(block);
            prev_block = block;
        }
        auto following = packet_after(p);
        if (!following) return unexpected(std::move(following.error()));
        std::optional<Packet> next = *following;
        // The current packet is admitted but not yet in `ogg`, so its cost is passed along. If the
        // next one does not fit, this packet becomes the last and carries the end-of-stream mark.
        if (next && !admitted(*next, OggWriter::cost(std::uint64_t(p.size) + 1))) {
            next.reset();
            result.cut = true;
        }
        const bool last = !next;
        std::span<const std::uint8_t> out_packet = f.subspan(p.offset, p.size);
        // Restores the standard start of the packet: type bit 0, the mode number, for long blocks
        // the window flags of both neighbours, then the remaining bits of the first byte. With one
        // mode bit, a long packet's first byte grows from 8 to 11 bits, and the other bytes follow
        // shifted by 3.
        if (l.modified_packets && p.size > 0) {
            rebuilt.clear();
            rebuilt.reserve(p.size + 1);
            BitWriter w(rebuilt);
            const std::uint8_t first = f[p.offset];
            w.write(0, 1);
            w.write(first & mode_mask, mode_bits);
            if (*is_long) {
                w.write_bit(prev_long);
                // A last packet, or one followed by an empty packet, gets the flag for a short
                // neighbour.
                const std::optional<bool> next_long = next ? mode_of(*next) : std::nullopt;
                w.write_bit(next_long.value_or(false));
            }
            w.write(std::uint32_t(first) >> mode_bits, 8 - mode_bits);
            w.write_bytes(f.subspan(p.offset + 1, p.size - 1));
            w.flush();
            // Points into `rebuilt`, which is cleared for the next packet; this works because
            // ogg.packet copies the bytes before the loop comes round.
            out_packet = rebuilt;
        }
        if (l.header_size == 2) {
            // Without stored granules the position is added up from the block sizes, a quarter of
            // each neighbour: 256 followed by 2,048 adds 64 + 512 = 576. prev_long changes only
            // now, after the window flags above have used the old value.
            if (is_long) {
                const std::int64_t size = std::int64_t(1) << l.blocksize_exp[*is_long ? 1 : 0];
                if (have_prev) granule += (std::int64_t(1) << l.blocksize_exp[prev_long ? 1 : 0]) / 4 + size / 4;
                have_prev = true;
                prev_long = *is_long;
            }
        } else if (p.granule != 0xFFFFFFFFu) {
            // A stored value of all ones carries no position, so the packet keeps the one before
            // it.
            granule = p.granule;
        }
        std::int64_t page_granule = granule;
        // The stored sample count may shorten the last packet but not reach back before it or
        // beyond it. With 9,216 before the packet and 10,240 after it, a count of 10,000 is used
        // as the final granule, while 9,000 or 11,000 is ignored. A stream that was cut does not
        // reach its real end, so it keeps the computed position.
        if (last && !result.cut && l.header_size == 2 && l.sample_count > 0 && l.sample_count >= last_good &&
            l.sample_count <= granule)
            page_granule = l.sample_count;
        ogg.packet(out_packet, page_granule, last);
        // The position without the end trim, kept as the lower limit for the sample count when the
        // next packet is the last.
        last_good = granule;
        current = next;
    }
    ogg.flush();
    result.frames = frames;
    result.lacing_moved = ogg.lacing_moved();
    result.ogg = ogg.take();
    return result;
}

Expected<std::vector<std::uint8_t>, std::string> rebuild_ogg_vorbis(std::span<const std::uint8_t> f,
                                                                   const CodebookLibrary& codebooks,
                                                                   SetupWork* work) {
    // Default bounds set no limits and expect a complete file, so nothing is cut and a data chunk
    // that runs past the end is an error.
    auto stream = rebuild_ogg_vorbis_bounded(f, codebooks, RebuildBounds{}, work);
    if (!stream) return unexpected(std::move(stream.error()));
    return std::move(stream->ogg);
}

}  // namespace brundax::wwise

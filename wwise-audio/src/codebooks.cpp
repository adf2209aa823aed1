// Packed codebook libraries and the two codebook forms.

#include "wwise_audio/codebooks.hpp"

#include <algorithm>
#include <cmath>

namespace brundax::wwise {

namespace {

std::uint32_t u32le(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// The codeword lengths of an ordered codebook, which both forms store alike: the
// first length, then how many entries take each next length, every count in as
// many bits as the entries still without a length need.
Expected<void, std::string> copy_ordered_lengths(BitReader& in, BitWriter& out, std::uint32_t entries) {
    out.write(in.read(5), 5);
    std::uint32_t current = 0;
    while (current < entries && !in.overrun()) {
        const unsigned width = ilog(entries - current);
        const std::uint32_t number = in.read(width);
        out.write(number, width);
        current += number;
    }
    if (current > entries) return unexpected(std::string("codebook lengths overrun its entries"));
    return {};
}

// The codeword lengths of an unordered codebook, written in full form: the
// sparse flag, then each entry's length - 1 in five bits (read in `width`),
// in a sparse book after a bit that says whether the entry is used at all.
void copy_listed_lengths(BitReader& in, BitWriter& out, std::uint32_t entries, bool sparse, unsigned width) {
    out.write_bit(sparse);
    for (std::uint32_t i = 0; i < entries && !in.overrun(); ++i) {
        bool present = true;
        if (sparse) {
            present = in.read_bit();
            out.write_bit(present);
        }
        if (present) out.write(in.read(width), 5);
    }
}

// A lookup table, which both forms store alike after its type: minimum, delta,
// value width, sequence flag, then `values` values.
void copy_lookup_table(BitReader& in, BitWriter& out, std::uint64_t values) {
    out.write(in.read(32), 32);  // minimum
    out.write(in.read(32), 32);  // delta
    const std::uint32_t value_bits = in.read(4) + 1;
    out.write(value_bits - 1, 4);
    out.write(in.read(1), 1);  // sequence flag
    for (std::uint64_t i = 0; i < values && !in.overrun(); ++i) out.write(in.read(value_bits), value_bits);
}

}  // namespace

Expected<CodebookLibrary, std::string> CodebookLibrary::parse(std::vector<std::uint8_t> bytes) {
    if (bytes.size() < 8) return unexpected(std::string("codebook library is too short"));
    const std::size_t n = bytes.size();
    const std::uint32_t table = u32le(bytes.data() + n - 4);
    if (table > n - 4 || (n - table) % 4 != 0) return unexpected(std::string("codebook library offset table is damaged"));
    const std::size_t entries = (n - table) / 4;  // books + 1
    if (entries < 2) return unexpected(std::string("codebook library holds no codebook"));
    CodebookLibrary lib;
    lib.offsets_.resize(entries);
    for (std::size_t i = 0; i < entries; ++i) lib.offsets_[i] = u32le(bytes.data() + table + 4 * i);
    if (lib.offsets_.back() != table) return unexpected(std::string("codebook library offset table is damaged"));
    for (std::size_t i = 0; i + 1 < entries; ++i)
        if (lib.offsets_[i] > lib.offsets_[i + 1]) return unexpected(std::string("codebook library offset table is damaged"));
    lib.bytes_ = std::move(bytes);
    return lib;
}

std::uint32_t lookup1_values(std::uint32_t entries, std::uint32_t dims) {
    if (dims == 0 || entries == 0) return 0;
    // Start from a floating estimate and correct it with exact integer powers.
    auto fits = [&](std::uint64_t r) {
        std::uint64_t acc = 1;
        for (std::uint32_t i = 0; i < dims; ++i) {
            acc *= r;
            if (acc > entries) return false;
        }
        return true;
    };
    // The estimate is off by at most one or two either way, so the walk from it
    // takes a few steps (counting up from 1 would take `entries` of them).
    std::uint64_t r = std::max<std::uint64_t>(1, std::uint64_t(std::pow(double(entries), 1.0 / double(dims))));
    while (r > 1 && !fits(r)) --r;
    while (fits(r + 1)) ++r;
    return std::uint32_t(r);
}

Expected<CodebookSize, std::string> unpack_codebook(BitReader& in, BitWriter& out) {
    const std::uint32_t dims = in.read(4);
    const std::uint32_t entries = in.read(14);
    out.write(0x564342, 24);
    out.write(dims, 16);
    out.write(entries, 24);
    const bool ordered = in.read_bit();
    out.write_bit(ordered);
    if (ordered) {
        if (auto copied = copy_ordered_lengths(in, out, entries); !copied) return unexpected(std::move(copied.error()));
    } else {
        const unsigned width = in.read(3);
        const bool sparse = in.read_bit();
        if (width == 0 || width > 5) return unexpected(std::string("nonsense codeword length width"));
        copy_listed_lengths(in, out, entries, sparse, width);
    }
    const std::uint32_t lookup = in.read(1);
    out.write(lookup, 4);
    if (lookup == 1) copy_lookup_table(in, out, lookup1_values(entries, dims));
    if (in.overrun()) return unexpected(std::string("codebook runs past its end"));
    return CodebookSize{entries, dims, lookup != 0};
}

Expected<CodebookSize, std::string> write_library_codebook(const CodebookLibrary& library, std::uint32_t id, BitWriter& out) {
    if (id >= library.count())
        return unexpected("Parse error: invalid codebook id " + std::to_string(id) + ", try --inline-codebooks");
    const auto book = library.book(id);
    BitReader in(book);
    auto done = unpack_codebook(in, out);
    const std::uint64_t read = in.position() / 8 + 1;
    if (!done || read != book.size())
        return unexpected("Parse error: expected " + std::to_string(book.size()) + " bytes, read " +
                          std::to_string(read) + " - likely wrong codebook");
    return done;
}

Expected<CodebookSize, std::string> copy_full_codebook(BitReader& in, BitWriter& out) {
    if (in.read(24) != 0x564342) return unexpected(std::string("codebook sync pattern missing"));
    const std::uint32_t dims = in.read(16);
    const std::uint32_t entries = in.read(24);
    out.write(0x564342, 24);
    out.write(dims, 16);
    out.write(entries, 24);
    const bool ordered = in.read_bit();
    out.write_bit(ordered);
    if (ordered) {
        if (auto copied = copy_ordered_lengths(in, out, entries); !copied) return unexpected(std::move(copied.error()));
    } else {
        copy_listed_lengths(in, out, entries, in.read_bit(), 5);
    }
    const std::uint32_t lookup = in.read(4);
    out.write(lookup, 4);
    if (lookup == 1 || lookup == 2) {
        copy_lookup_table(in, out,
                          lookup == 1 ? lookup1_values(entries, dims) : std::uint64_t(entries) * std::uint64_t(dims));
    } else if (lookup != 0) {
        return unexpected("invalid codebook lookup type " + std::to_string(lookup));
    }
    if (in.overrun()) return unexpected(std::string("codebook runs past its end"));
    return CodebookSize{entries, dims, lookup != 0};
}

Expected<std::vector<std::uint8_t>, std::string> pack_codebook(BitReader& in) {
    if (in.read(24) != 0x564342) return unexpected(std::string("codebook sync pattern missing"));
    const std::uint32_t dims = in.read(16);
    const std::uint32_t entries = in.read(24);
    if (dims > 15 || entries > 16383) return unexpected(std::string("codebook too large for the packed form"));
    std::vector<std::uint8_t> packed;
    BitWriter out(packed);
    out.write(dims, 4);
    out.write(entries, 14);
    const bool ordered = in.read_bit();
    out.write_bit(ordered);
    if (ordered) {
        if (auto copied = copy_ordered_lengths(in, out, entries); !copied) return unexpected(std::move(copied.error()));
    } else {
        const bool sparse = in.read_bit();
        std::vector<std::int32_t> lengths(entries, -1);  // length - 1, or -1 when absent
        std::uint32_t longest = 0;
        for (std::uint32_t i = 0; i < entries && !in.overrun(); ++i) {
            bool present = true;
            if (sparse) present = in.read_bit();
            if (present) {
                lengths[i] = std::int32_t(in.read(5));
                longest = std::max(longest, std::uint32_t(lengths[i]) + 1);
            }
        }
        const unsigned width = std::max(1u, ilog(longest));
        out.write(width, 3);
        out.write_bit(sparse);
        for (std::uint32_t i = 0; i < entries; ++i) {
            if (sparse) out.write_bit(lengths[i] >= 0);
            if (lengths[i] >= 0) out.write(std::uint32_t(lengths[i]), width);
        }
    }
    const std::uint32_t lookup = in.read(4);
    if (lookup == 2) {  // skip the book so that the next one can be read
        in.read(32);
        in.read(32);
        const std::uint32_t value_bits = in.read(4) + 1;
        in.read(1);
        for (std::uint64_t i = 0; i < std::uint64_t(entries) * dims && !in.overrun(); ++i) in.read(value_bits);
    }
    if (lookup > 1) return unexpected("lookup type " + std::to_string(lookup) + " has no packed form");
    out.write(lookup, 1);
    if (lookup == 1) copy_lookup_table(in, out, lookup1_values(entries, dims));
    if (in.overrun()) return unexpected(std::string("codebook runs past its end"));
    const std::uint64_t bits = out.bits();
    out.flush();
    packed.resize(std::size_t(bits / 8 + 1), 0);
    return packed;
}

}  // namespace brundax::wwise

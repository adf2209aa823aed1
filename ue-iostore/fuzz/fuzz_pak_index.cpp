// Fuzzes the .pak index reader (footer, primary index, encoded entries, full
// directory index). The footer magic is written into place so that the fuzzer
// reaches the indexes.
//
// An input that starts with "PAKX" describes an archive compactly instead (see
// expand): one encoded entry of up to 65,535 blocks, followed in the encoded
// entries by the rest of the input, and up to 16,383 files in one folder that name
// that entry, or places stepping through it, so that many records naming one
// entry and entries inside one another's bytes are reached. The rest of the input
// is also the archive's data, from which some entries are read. The target checks
// that the blocks the index decodes stay within what the encoded entries hold.
#include "description.hpp"

#include <ue_iostore/pak.hpp>
#include <ue_iostore/work.hpp>

#include <vector>

#include "testkit/iostore_builder.hpp"

namespace {

using brundax::iostore::fuzz::Fields;
using brundax::iostore::fuzz::Writer;

struct Described {
    std::vector<std::uint8_t> pak;
    std::size_t blob = 0;  // bytes of encoded entries
};

// The description: u16 blocks, u8 entry (bit 0: compressed, bit 1: encrypted),
// u8 block size in units of 2,048 (0x3f and above: 65,536 written out), u16 first
// block length, u16 length step, u32 uncompressed size; u16 files (at most
// 16,383), u32 first location, u32 location step, u16 length of the folder's name
// (at most 4,095), u8 file names (even: one name for all; odd: a name each).
Described expand(Fields& f) {
    const auto blocks = static_cast<std::uint32_t>(f.take(2));
    const auto kind = f.take(1);
    const auto size_units = static_cast<std::uint32_t>(f.take(1));
    const auto length = static_cast<std::uint32_t>(f.take(2)), length_step = static_cast<std::uint32_t>(f.take(2));
    const auto uncompressed = static_cast<std::uint32_t>(f.take(4));
    const auto files = static_cast<std::uint32_t>(f.take(2) & 0x3FFF);
    const auto first = static_cast<std::uint32_t>(f.take(4)), step = static_cast<std::uint32_t>(f.take(4));
    const auto folder_length = static_cast<std::size_t>(f.take(2) & 0xFFF);
    const bool own_names = f.take(1) % 2 == 1;
    const std::vector<std::uint8_t> rest = f.rest();

    const bool compressed = kind & 1, encrypted = kind & 2;
    const std::uint32_t bits = size_units >= 0x3f ? 0x3f : size_units;
    Writer blob;
    blob.le(0xE0000000u | (compressed ? 1u << 23 : 0) | (encrypted ? 1u << 22 : 0) | (blocks << 6) | bits, 4);
    if (bits == 0x3f) blob.le(65536, 4);
    blob.le(0, 4);  // the entry's record is at the start of the archive
    blob.le(uncompressed, 4);
    std::uint64_t stored = 0;
    for (std::uint32_t i = 0; i < blocks; ++i) stored += static_cast<std::uint32_t>(length + i * length_step);
    if (compressed) blob.le(stored, 4);
    if (blocks > 1 || (blocks == 1 && encrypted))
        for (std::uint32_t i = 0; i < blocks; ++i) blob.le(length + i * length_step, 4);
    blob.bytes(rest);

    Writer full;
    full.le(1, 4);
    full.fstring(std::string(folder_length, 'd') + "/");
    full.le(files, 4);
    for (std::uint32_t i = 0; i < files; ++i) {
        full.fstring(own_names ? std::to_string(i) + ".wem" : "a.wem");
        full.le(first + i * step, 4);
    }

    Writer out;
    out.bytes(rest);  // the archive's data
    const std::uint64_t index_at = out.out.size();
    Writer index;
    index.fstring("../../../");
    index.le(files, 4);
    index.le(0, 8);
    index.le(0, 4);  // no path-hash index
    index.le(1, 4);
    const std::size_t full_at = index.out.size();
    index.le(0, 8);  // where the full directory index starts: filled in below
    index.le(full.out.size(), 8);
    index.le(0, 20);
    index.le(blob.out.size(), 4);
    index.bytes(blob.out);
    const std::uint64_t full_offset = index_at + index.out.size();
    for (std::size_t i = 0; i < 8; ++i) index.out[full_at + i] = static_cast<std::uint8_t>(full_offset >> (8 * i));
    out.bytes(index.out);
    out.bytes(full.out);
    out.le(0, 16);
    out.le(0, 1);
    out.le(brundax::iostore::kPakMagic, 4);
    out.le(11, 4);
    out.le(index_at, 8);
    out.le(index.out.size(), 8);
    out.le(0, 20);
    const std::size_t names_at = out.out.size();
    out.out.resize(names_at + 5 * 32, 0);
    for (std::size_t i = 0; i < 4; ++i) out.out[names_at + i] = static_cast<std::uint8_t>("Zlib"[i]);
    return {std::move(out.out), blob.out.size()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brundax::iostore;
    Fields fields{data, 0};
    if (fuzz::described(data, size, "PAKX", fields)) {
        const Described d = expand(fields);
        const std::uint64_t decoded = reader_work().pak_blocks_decoded;
        auto pak = parse_pak_bytes("x.pak", d.pak);
        if (reader_work().pak_blocks_decoded - decoded > d.blob / 2 + 1) __builtin_trap();
        if (!pak) return 0;
        const std::filesystem::path path = fuzz::scratch_dir() / "x.pak";
        brundax::testkit::write_file(path, d.pak);
        pak->path = path;
        const std::vector<std::filesystem::path> no_oodle;
        std::size_t read = 0;
        for (const auto& [key, entry] : pak->entries) {
            if (++read > 4) break;
            auto bytes = read_pak_entry(*pak, entry, std::uint64_t{1} << 20, no_oodle);
            if (bytes && bytes->size() > (std::uint64_t{1} << 20)) __builtin_trap();
        }
        return 0;
    }
    std::vector<std::uint8_t> bytes(data, data + size);
    if (bytes.size() >= kPakFooterSize) {
        const std::size_t at = bytes.size() - kPakFooterSize + 17;
        for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(kPakMagic >> (8 * i));
    }
    auto pak = parse_pak_bytes("fuzz.pak", bytes);
    if (pak)
        for (const auto& [key, entry] : pak->entries)
            for (const auto& [start, end] : entry.blocks)
                if (end < start) __builtin_trap();
    // The encoded-entry decoder on its own, at the first few positions.
    for (std::uint64_t pos = 0; pos < 8 && pos < size; ++pos) (void)decode_pak_entry({data, size}, pos, 11);
    return 0;
}

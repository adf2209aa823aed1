// The .pak index reader (footer, primary index, encoded entries, full directory
// index) on archives described compactly (see expand): one encoded entry of up to
// 65,535 blocks, followed in the encoded entries by the rest of the input, and up
// to 16,383 files that name that entry (aliases), or places stepping through it,
// under one name (colliding), a name each, or one path split between folder and
// name in up to 64 ways (colliding names spelled differently), so that many
// records naming one entry and entries inside one another's bytes are reached.
// The rest of the input is also the archive's data, from which some entries are
// read. The target checks that the blocks the index decodes stay within what the
// encoded entries hold, and that the archive keeps one entry a path.
#include "description.hpp"

#include <ue_iostore/pak.hpp>
#include <ue_iostore/work.hpp>

#include <algorithm>
#include <string_view>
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
// (at most 4,095), u8 file names (0: one name for all; 1: a name each; 2: the
// path "<folder>/a.wem" cut between folder and name at up to 64 places, one
// folder record a cut, the files given to them in turn).
Described expand(Fields& f) {
    const auto blocks = static_cast<std::uint32_t>(f.take(2));
    const auto kind = f.take(1);
    const auto size_units = static_cast<std::uint32_t>(f.take(1));
    const auto length = static_cast<std::uint32_t>(f.take(2)), length_step = static_cast<std::uint32_t>(f.take(2));
    const auto uncompressed = static_cast<std::uint32_t>(f.take(4));
    const auto files = static_cast<std::uint32_t>(f.take(2) & 0x3FFF);
    const auto first = static_cast<std::uint32_t>(f.take(4)), step = static_cast<std::uint32_t>(f.take(4));
    const auto folder_length = static_cast<std::size_t>(f.take(2) & 0xFFF);
    const auto names_mode = f.take(1) % 3;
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
    const std::string folder = std::string(folder_length, 'd') + "/";
    if (names_mode == 2) {
        const std::string path = folder + "a.wem";
        const std::uint32_t cuts = std::min<std::uint32_t>({files, 64, static_cast<std::uint32_t>(path.size())});
        full.le(cuts, 4);
        for (std::uint32_t k = 0; k < cuts; ++k) {
            const std::size_t cut = path.size() - 1 - k * (path.size() - 1) / cuts;  // every name at least "a.wem"'s last byte
            full.fstring(path.substr(0, cut));
            full.le((files - k + cuts - 1) / cuts, 4);
            for (std::uint32_t i = k; i < files; i += cuts) {
                full.fstring(path.substr(cut));
                full.le(first + i * step, 4);
            }
        }
    } else {
        full.le(1, 4);
        full.fstring(folder);
        full.le(files, 4);
        for (std::uint32_t i = 0; i < files; ++i) {
            full.fstring(names_mode == 1 ? std::to_string(i) + ".wem" : "a.wem");
            full.le(first + i * step, 4);
        }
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
    Fields fields{data, size};
    const Described d = expand(fields);
    const std::uint64_t decoded = reader_work().pak_blocks_decoded;
    auto pak = parse_pak_bytes("x.pak", d.pak);
    if (reader_work().pak_blocks_decoded - decoded > d.blob / 2 + 1) __builtin_trap();
    if (!pak) return 0;
    std::string_view last;
    for (const auto& [key, entry] : pak->entries) {
        if (!last.empty() && !(last < key)) __builtin_trap();
        last = key;
    }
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

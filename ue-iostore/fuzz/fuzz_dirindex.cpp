// Fuzzes the directory index of a table of contents and the FString reader.
//
// An input that starts with "DIRX" describes an index compactly instead (see
// expand): folders in a chain or side by side that all take one name, and files
// in one folder that name one TOC entry and share a name or have their own, so
// that indexes of thousands of records naming one thing are reached. The
// target checks that what the index spells out, and the hash table's work, stay
// within a multiple of the index's bytes.
#include "description.hpp"

#include <ue_iostore/container.hpp>
#include <ue_iostore/reader.hpp>
#include <ue_iostore/work.hpp>

namespace {

using brundax::iostore::fuzz::Fields;
using brundax::iostore::fuzz::Writer;

constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// The description: u8 shape (even: each folder the child of the one before; odd:
// all of them children of the root, one after another), u16 folders (at most
// 4,095), u16 length of the one folder name (at most 4,095), u16 files (at most
// 16,383), u8 files' folder (even: the root; odd: the last folder), u8 file names
// (even: one name for all; odd: a name each), u32 first TOC index, u32 step
// between files' TOC indexes. `records` is the number of files. (The limits keep
// an expanded index below a megabyte, so that each input runs in well under a
// second.)
std::vector<std::uint8_t> expand(Fields& f, std::uint64_t& records) {
    const bool chain = f.take(1) % 2 == 0;
    const auto folders = static_cast<std::uint32_t>(f.take(2) & 0xFFF);
    const auto name_length = static_cast<std::size_t>(f.take(2) & 0xFFF);
    const auto files = static_cast<std::uint32_t>(f.take(2) & 0x3FFF);
    const bool in_last = f.take(1) % 2 == 1;
    const bool own_names = f.take(1) % 2 == 1;
    const auto first = static_cast<std::uint32_t>(f.take(4)), step = static_cast<std::uint32_t>(f.take(4));
    records = files;

    Writer w;
    w.fstring("../../../");
    w.le(folders + 1, 4);
    const std::uint32_t holder = in_last ? folders : 0;
    auto file_link = [&](std::uint32_t d) { return d == holder && files > 0 ? 0u : kNone; };
    // The root, then the folders: string 0 names every folder.
    w.le(kNone, 4);
    w.le(folders > 0 ? 1 : kNone, 4);
    w.le(kNone, 4);
    w.le(file_link(0), 4);
    for (std::uint32_t d = 1; d <= folders; ++d) {
        w.le(0, 4);
        w.le(chain && d < folders ? d + 1 : kNone, 4);
        w.le(!chain && d < folders ? d + 1 : kNone, 4);
        w.le(file_link(d), 4);
    }
    w.le(files, 4);
    for (std::uint32_t i = 0; i < files; ++i) {
        w.le(own_names ? 2 + i : 1, 4);
        w.le(i + 1 < files ? i + 1 : kNone, 4);
        w.le(first + i * step, 4);
    }
    w.le(own_names ? 2 + files : 2, 4);
    w.fstring(std::string(name_length, 'n'));
    w.fstring("f.bin");
    if (own_names)
        for (std::uint32_t i = 0; i < files; ++i) w.fstring("f" + std::to_string(i));
    return std::move(w.out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brundax::iostore;
    Fields fields{data, 0};
    if (fuzz::described(data, size, "DIRX", fields)) {
        std::uint64_t records = 0;
        const std::vector<std::uint8_t> bytes = expand(fields, records);
        const std::uint64_t probes = reader_work().index_probes;
        auto index = parse_directory_index(bytes);
        if (index) {
            std::uint64_t text = 0;
            for (const auto& [path, toc_index] : index->second) text += path.size();
            if (text > 64 * bytes.size() + (64 << 10)) __builtin_trap();
            if (reader_work().index_probes - probes > 64 * (records + 16)) __builtin_trap();
        }
        return 0;
    }
    std::span<const std::uint8_t> bytes(data, size);
    (void)parse_directory_index(bytes);
    ByteReader r(bytes);
    while (r.remaining() > 0 && read_fstring(r).has_value()) {
    }
    return 0;
}

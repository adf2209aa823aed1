// The directory index of a table of contents, described compactly (see expand):
// folders in a chain or side by side that all take one name, and files that name
// one TOC entry (aliases), share one name, or spell one path from different
// folders (colliding names), so that indexes of thousands of records naming one
// thing are reached. The target checks that what the index spells out, and the
// hash table's work, stay within a multiple of the index's bytes.
#include "description.hpp"

#include <ue_iostore/container.hpp>
#include <ue_iostore/work.hpp>

namespace {

using brundax::iostore::fuzz::Fields;
using brundax::iostore::fuzz::Writer;

constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// The description: u8 shape (even: each folder the child of the one before; odd:
// all of them children of the root, one after another), u16 folders (at most
// 4,095), u16 length of the one folder name (at most 4,095), u16 files (at most
// 16,383), u8 files' folder (even: the root; odd: the last folder), u8 file names
// (0: one name for all; 1: a name each; 2: one path spelled from many folders:
// in a chain, the files go to the last 65 folders in turn, one k folders above
// the last named k times the folder name and "/" before "f.bin" (the folder name
// then at most 255 bytes); side by side, the files go to every folder in turn,
// named "f.bin" in the folders and "<folder name>/f.bin" in the root: the files'
// folder is not used), u32 first TOC index, u32 step between files' TOC indexes
// (0: every file names one entry). `records` is the number of files. (The limits
// keep an expanded index below a megabyte, so that each input runs in well under
// a second.)
std::vector<std::uint8_t> expand(Fields& f, std::uint64_t& records) {
    const bool chain = f.take(1) % 2 == 0;
    const auto folders = static_cast<std::uint32_t>(f.take(2) & 0xFFF);
    auto name_length = static_cast<std::size_t>(f.take(2) & 0xFFF);
    const auto files = static_cast<std::uint32_t>(f.take(2) & 0x3FFF);
    const bool in_last = f.take(1) % 2 == 1;
    const auto names_mode = f.take(1) % 3;
    const auto first = static_cast<std::uint32_t>(f.take(4)), step = static_cast<std::uint32_t>(f.take(4));
    records = files;

    // Which folder each file is in: the files of a folder are i0, i0 + period, ...
    const bool spread = names_mode == 2;
    const std::uint32_t depth = chain ? std::min<std::uint32_t>(folders, 64) : 1;  // prefixes spelled
    if (spread && chain) name_length = std::min<std::size_t>(name_length, 255);
    const std::uint32_t period = !spread ? 1 : chain ? depth + 1 : folders + 1;
    auto folder_of = [&](std::uint32_t i) {
        if (!spread) return in_last ? folders : 0u;
        return chain ? folders - i % period : i % period;
    };
    auto first_file = [&](std::uint32_t d) -> std::uint32_t {
        if (!spread) return d == folder_of(0) && files > 0 ? 0u : kNone;
        std::uint32_t i0 = kNone;
        if (chain && d + depth >= folders) i0 = folders - d;
        if (!chain) i0 = d;
        return i0 < files ? i0 : kNone;
    };
    // String 0 names every folder, 1 is "f.bin", then a name per file (mode 1) or
    // the prefixed spellings (mode 2).
    auto name_of = [&](std::uint32_t i) -> std::uint32_t {
        if (names_mode == 1) return 2 + i;
        if (!spread) return 1;
        const std::uint32_t k = chain ? folders - folder_of(i) : folder_of(i) == 0 ? 1 : 0;
        return k == 0 ? 1 : 1 + k;
    };

    Writer w;
    w.fstring("../../../");
    w.le(folders + 1, 4);
    w.le(kNone, 4);
    w.le(folders > 0 ? 1 : kNone, 4);
    w.le(kNone, 4);
    w.le(first_file(0), 4);
    for (std::uint32_t d = 1; d <= folders; ++d) {
        w.le(0, 4);
        w.le(chain && d < folders ? d + 1 : kNone, 4);
        w.le(!chain && d < folders ? d + 1 : kNone, 4);
        w.le(first_file(d), 4);
    }
    w.le(files, 4);
    for (std::uint32_t i = 0; i < files; ++i) {
        w.le(name_of(i), 4);
        w.le(i + period < files ? i + period : kNone, 4);
        w.le(first + i * step, 4);
    }
    const std::uint32_t strings = names_mode == 1 ? 2 + files : spread ? 2 + depth : 2;
    w.le(strings, 4);
    const std::string folder(name_length, 'n');
    w.fstring(folder);
    w.fstring("f.bin");
    if (names_mode == 1)
        for (std::uint32_t i = 0; i < files; ++i) w.fstring("f" + std::to_string(i));
    if (spread) {
        std::string prefix;
        for (std::uint32_t k = 1; k <= depth; ++k) {
            prefix += folder + "/";
            w.fstring(prefix + "f.bin");
        }
    }
    return std::move(w.out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brundax::iostore;
    Fields fields{data, size};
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

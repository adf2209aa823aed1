// Fuzzes the .pak index reader (footer, primary index, encoded entries, full
// directory index). The footer magic is written into place so that the fuzzer
// reaches the indexes. (Archives described compactly, with thousands of records
// naming one entry, are fuzz_iostore_pak_index_described's: this target keeps
// its speed for the plain bytes.)
#include <ue_iostore/pak.hpp>

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brundax::iostore;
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

// Fuzzes the table-of-contents reader. The magic is written over the input's
// first bytes so that the fuzzer spends its time past the header check.
// (Containers described compactly, with tables of thousands of records, are
// fuzz_iostore_toc_described's: this target keeps its speed for the plain bytes.)
#include <ue_iostore/container.hpp>

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brundax::iostore;
    std::vector<std::uint8_t> bytes(data, data + size);
    if (bytes.size() >= 16) std::memcpy(bytes.data(), kTocMagic, 16);
    auto c = parse_container("fuzz.utoc", bytes);
    if (c) {
        // Whatever opened must be consistent enough to walk.
        for (const auto& [path, index] : c->files)
            if (index >= c->entries.size()) __builtin_trap();
        (void)join_container_path(*c, "x");
    }
    return 0;
}

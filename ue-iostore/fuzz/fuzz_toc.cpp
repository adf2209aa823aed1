// Fuzzes the table-of-contents reader. The magic is written over the input's
// first bytes so that the fuzzer spends its time past the header check.
#include <ue_iostore/container.hpp>

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> bytes(data, data + size);
    if (bytes.size() >= 16) std::memcpy(bytes.data(), brundax::iostore::kTocMagic, 16);
    auto c = brundax::iostore::parse_container("fuzz.utoc", bytes);
    if (c) {
        // Whatever opened must be consistent enough to walk.
        for (const auto& [path, index] : c->files)
            if (index >= c->entries.size()) __builtin_trap();
        (void)brundax::iostore::join_container_path(*c, "x");
    }
    return 0;
}

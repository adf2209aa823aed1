// Fuzzes the table-of-contents file model: whatever parses must serialise to a table
// that parses back to the same model. Two allowances: a table cut short may lose the
// partial record at its end and so come out shorter than the 144 bytes a table needs,
// and a method name whose invalid bytes were replaced may change again when its
// longer replacement is cut to the slot.
//
// An input that starts with "TOCX" describes the table compactly instead
// (description.hpp: expand_toc): tens of thousands of chunks and blocks, the
// blocks naming one stored block, from a few bytes.
#include "description.hpp"

#include <cstring>
#include <vector>

#include "ue_iostore/toc_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brundax::iostore;
    std::vector<std::uint8_t> bytes;
    fuzz::Fields fields{data, 0};
    if (fuzz::described(data, size, "TOCX", fields)) {
        bytes = fuzz::expand_toc(fields).utoc;
    } else {
        bytes.assign(data, data + size);
        if (bytes.size() >= 16) std::memcpy(bytes.data(), kTocMagic, 16);
    }
    auto toc = parse_toc_file(bytes);
    if (!toc) return 0;
    (void)toc_seeds(*toc);
    (void)toc_overflow(*toc);
    (void)toc_chunk_meta(*toc, 0);
    const std::vector<std::uint8_t> once = serialize_toc_file(*toc);
    if (once.size() < kTocMinimumFileSize) return 0;
    auto again = parse_toc_file(once);
    if (!again) __builtin_trap();
    if (again->method_names.size() != toc->method_names.size()) __builtin_trap();
    again->method_names = toc->method_names;
    if (!(*again == *toc)) __builtin_trap();
    return 0;
}

// Fuzzes the directory index of a table of contents and the FString reader.
// (Indexes described compactly, with thousands of records naming one thing, are
// fuzz_iostore_dirindex_described's: this target keeps its speed for the plain bytes.)
#include <ue_iostore/container.hpp>
#include <ue_iostore/reader.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brundax::iostore;
    std::span<const std::uint8_t> bytes(data, size);
    (void)parse_directory_index(bytes);
    ByteReader r(bytes);
    while (r.remaining() > 0 && read_fstring(r).has_value()) {
    }
    return 0;
}

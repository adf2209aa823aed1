// Fuzzes the directory index of a table of contents and the FString reader.
#include <ue_iostore/container.hpp>
#include <ue_iostore/reader.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> bytes(data, size);
    (void)brundax::iostore::parse_directory_index(bytes);
    brundax::iostore::ByteReader r(bytes);
    while (r.remaining() > 0 && brundax::iostore::read_fstring(r).has_value()) {
    }
    return 0;
}

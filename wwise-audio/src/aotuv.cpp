// The built-in aoTuV 6.03 library, rebuilt at build time (see tools/).

#include <cstddef>
#include <cstdint>

#include "wwise_audio/codebooks.hpp"

namespace brundax::wwise {

namespace detail {
extern const std::uint8_t kAotuvLibrary[];
extern const std::size_t kAotuvLibraryBytes;
}  // namespace detail

const CodebookLibrary& aotuv_codebooks() {
    static const CodebookLibrary library = [] {
        std::vector<std::uint8_t> bytes(detail::kAotuvLibrary, detail::kAotuvLibrary + detail::kAotuvLibraryBytes);
        return std::move(*CodebookLibrary::parse(std::move(bytes)));
    }();
    return library;
}

}  // namespace brundax::wwise

// Arbitrary request paths, documents, addresses and stored bytes through the
// page-asset rules.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "brundax/platform/page_assets.hpp"

using namespace brundax::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);

    // The input as stored (compressed) bytes of an entry document.
    const EmbeddedAsset assets[] = {
        {"/index.html", {data, size}, size % 4096},
        {"/assets/a.js", {data, size / 2}, 64},
    };
    const std::string_view sources[] = {"'sha256-x'"};
    AssetSet set{assets, sources, {}};
    auto served = serve_asset(set, text);
    if (served && served->body.size() > 4096) __builtin_trap();

    (void)resolve_asset(set, text);
    (void)percent_decode(text);
    (void)inline_scripts(text);
    (void)opener_allows(text);
    (void)is_app_uri(text);
    (void)media_type(text);
    return 0;
}

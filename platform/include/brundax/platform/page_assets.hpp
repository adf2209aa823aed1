#pragma once
// The page's files as the program embeds them (each brotli-compressed, with the
// content-security hash sources of its scripts), how a web-view request path
// finds one of them, and the security rules of the page's origin. Free of the
// desktop toolkit so that the shell and the tests share it.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brundax/expected.hpp"

namespace brundax::platform {

// The scheme and host the page is served from: brundax://app/index.html.
inline constexpr std::string_view kAppScheme = "brundax";
inline constexpr std::string_view kAppHost = "app";
inline constexpr std::string_view kAppOrigin = "brundax://app";
inline constexpr std::string_view kEntryUri = "brundax://app/index.html";

// The policy every HTML document is served with, before the script hash sources.
inline constexpr std::string_view kBasePolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "media-src 'self' data: blob:; connect-src 'self'";

struct EmbeddedAsset {
    std::string_view key;                    // "/index.html", "/assets/index-x.js"
    std::span<const unsigned char> brotli;   // stored bytes
    std::size_t size = 0;                    // served (decompressed) size
};

// Hash sources that only one document needs (its inline scripts).
struct DocumentHashes {
    std::string_view key;
    std::span<const std::string_view> sources;
};

struct AssetSet {
    std::span<const EmbeddedAsset> assets;
    std::span<const std::string_view> script_sources;   // for every document: the script bundle's hash source
    std::span<const DocumentHashes> document_sources;    // per document
};

// The embedded asset a request path names, after the fallbacks: one leading "/"
// removed, an empty path meaning "index.html", then the path with ".html"
// appended, the path followed by "/index.html", and finally "index.html".
// Null when none of them is embedded.
const EmbeddedAsset* resolve_asset(const AssetSet& set, std::string_view path);

// The media type an asset is served with, by its file extension.
std::string_view media_type(std::string_view key);

bool is_html(std::string_view key);

// The content-security policy of an HTML document: the base policy with the
// set's script hash sources and the document's own added to its script sources.
std::string content_security_policy(const AssetSet& set, std::string_view key);

// The served bytes of an asset.
Expected<std::string, std::string> decompress_asset(const EmbeddedAsset& asset);

struct ServedAsset {
    std::string_view key;
    std::string_view mime;
    std::string body;
    std::string policy;  // empty unless the asset is an HTML document
};

// Everything the web view needs to answer a request for `path`, or the reason
// it cannot be answered.
Expected<ServedAsset, std::string> serve_asset(const AssetSet& set, std::string_view path);

// "'sha256-<Base64 of the SHA-256 digest>'" of the given bytes.
std::string sha256_source(std::string_view bytes);

// The bodies of the inline <script> elements (those without a src attribute) of an HTML document.
std::vector<std::string> inline_scripts(std::string_view html);

// Whether an address belongs to the app's own page (brundax://app/...).
bool is_app_uri(std::string_view uri);

// Whether the URL opener may hand this address to the system: http, https, mailto and tel only,
// an http or https address with its authority in the URL syntax (url_syntax.hpp).
bool opener_allows(std::string_view url);

// Percent-decodes a URI path; malformed escapes are kept as they stand.
std::string percent_decode(std::string_view s);

}  // namespace brundax::platform

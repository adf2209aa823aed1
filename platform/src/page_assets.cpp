/*
 * Serves web pages from compressed assets embedded in the program and decides which addresses may
 * leave it. serve_asset decodes the requested path, resolves it to an asset, unpacks it and adds
 * its media type and, for HTML, a content security policy. inline_scripts and sha256_source supply
 * what such a policy needs: the text of a page's inline scripts and the hash form of a text.
 * is_app_uri and opener_allows judge addresses from their text alone. Nothing here keeps state
 * between calls.
 */
#include "brundax/platform/page_assets.hpp"

#include <brotli/decode.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "brundax/platform/url_syntax.hpp"

namespace brundax::platform {

namespace {

const EmbeddedAsset* find_key(const AssetSet& set, std::string_view name) {
    // Keys carry their leading "/"; `name` does not.
    for (const EmbeddedAsset& a : set.assets) {
        if (a.key.size() == name.size() + 1 && a.key.front() == '/' && a.key.substr(1) == name) return &a;
    }
    return nullptr;
}

bool ends_with_ci(std::string_view s, std::string_view suffix) {
    if (s.size() < suffix.size()) return false;
    auto tail = s.substr(s.size() - suffix.size());
    return std::equal(tail.begin(), tail.end(), suffix.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

// Tries the exact name, then the name as a page, then as a folder: "/about" looks for "/about",
// "/about.html" and "/about/index.html". An unknown path gets the start page, so the result is
// null only when the set has no "/index.html".
const EmbeddedAsset* resolve_asset(const AssetSet& set, std::string_view path) {
    if (!path.empty() && path.front() == '/') path.remove_prefix(1);
    std::string name = path.empty() ? std::string("index.html") : std::string(path);
    if (auto* a = find_key(set, name)) return a;
    if (auto* a = find_key(set, name + ".html")) return a;
    if (auto* a = find_key(set, name + "/index.html")) return a;
    return find_key(set, "index.html");
}

// The dot is part of each suffix, so "/data.json" cannot match ".js", and the order of the table
// does not matter.
std::string_view media_type(std::string_view key) {
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {".html", "text/html"},          {".htm", "text/html"},
        {".js", "text/javascript"},      {".mjs", "text/javascript"},
        {".css", "text/css"},            {".json", "application/json"},
        {".map", "application/json"},    {".svg", "image/svg+xml"},
        {".png", "image/png"},           {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},         {".gif", "image/gif"},
        {".webp", "image/webp"},         {".ico", "image/x-icon"},
        {".woff", "font/woff"},          {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},            {".otf", "font/otf"},
        {".wasm", "application/wasm"},   {".txt", "text/plain"},
        {".wav", "audio/wav"},           {".ogg", "audio/ogg"},
        {".mp3", "audio/mpeg"},
    };
    for (auto& [ext, type] : kTypes)
        if (ends_with_ci(key, ext)) return type;
    return "application/octet-stream";
}

bool is_html(std::string_view key) { return ends_with_ci(key, ".html") || ends_with_ci(key, ".htm"); }

// Sources shared by the whole set come first, then those listed for this document. With neither,
// the base policy is returned unchanged and scripts fall under whatever it says.
std::string content_security_policy(const AssetSet& set, std::string_view key) {
    std::vector<std::string_view> sources(set.script_sources.begin(), set.script_sources.end());
    for (const DocumentHashes& d : set.document_sources)
        if (d.key == key) sources.insert(sources.end(), d.sources.begin(), d.sources.end());

    std::string policy(kBasePolicy);
    if (sources.empty()) return policy;
    // A script-src directive replaces default-src for scripts instead of adding to it, so 'self'
    // has to be named again or the page's own script files would be blocked.
    std::string script = "script-src 'self'";
    for (auto s : sources) script.append(" ").append(s);

    // The script sources stand right after default-src.
    auto end = policy.find(';');
    // Inserted before the first ";", which then ends the new directive: "a; b" becomes "a;
    // script-src 'self' ...; b". A policy of one directive gets it at the end.
    policy.insert(end == std::string::npos ? policy.size() : end, "; " + script);
    return policy;
}

Expected<std::string, std::string> decompress_asset(const EmbeddedAsset& asset) {
    std::string out(asset.size, '\0');
    // Goes in as the room available and comes back as the bytes written. Output longer than the
    // recorded size fails in the decoder; shorter output is caught by comparing the two sizes.
    std::size_t decoded = out.size();
    auto result = BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &decoded,
                                          reinterpret_cast<std::uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size)
        return unexpected(std::string(asset.key) + ": the embedded asset does not decompress");
    return out;
}

Expected<ServedAsset, std::string> serve_asset(const AssetSet& set, std::string_view path) {
    // Decoded before the lookup, because the keys are compared as plain bytes: "/a%20b.png" has to
    // find "/a b.png".
    const EmbeddedAsset* asset = resolve_asset(set, percent_decode(path));
    if (!asset) return unexpected(std::string(path) + ": no such page asset");
    auto body = decompress_asset(*asset);
    if (!body) return unexpected(std::move(body).error());
    ServedAsset served{asset->key, media_type(asset->key), std::move(*body), {}};
    if (is_html(asset->key)) served.policy = content_security_policy(set, asset->key);
    return served;
}

std::string sha256_source(std::string_view bytes) {
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    // The length includes the closing NUL, so the buffer can be read as a C string: 32 digest
    // bytes make 44 characters, padding included, plus one.
    std::array<char, sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)> b64{};
    sodium_bin2base64(b64.data(), b64.size(), digest.data(), digest.size(), sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(b64.data()) + "'";
}

std::vector<std::string> inline_scripts(std::string_view html) {
    std::vector<std::string> scripts;
    // Lowering works byte by byte and keeps the length, so a position found here is valid in
    // `html` too. The scripts are cut from `html`, since a hash must cover the text with its case
    // kept.
    const std::string low = lower(html);
    std::size_t pos = 0;
    while ((pos = low.find("<script", pos)) != std::string::npos) {
        std::size_t tag_end = low.find('>', pos);
        if (tag_end == std::string::npos) break;
        std::string_view tag = std::string_view(low).substr(pos + 7, tag_end - pos - 7);
        bool has_src = false;
        for (std::size_t i = tag.find("src"); i != std::string_view::npos; i = tag.find("src", i + 1)) {
            // Only an attribute named exactly src makes a script external. In " src=a" the match
            // at 1 follows a space and is followed by "="; in " data-src=a" it follows "-", and in
            // " srcset=a" an "s" comes after it, so neither counts.
            bool starts = i > 0 && std::isspace(static_cast<unsigned char>(tag[i - 1]));
            std::size_t j = i + 3;
            while (j < tag.size() && std::isspace(static_cast<unsigned char>(tag[j]))) ++j;
            if (starts && (j >= tag.size() || tag[j] == '=' || tag[j] == '/')) has_src = true;
        }
        std::size_t close = low.find("</script", tag_end);
        if (close == std::string::npos) break;
        // Everything between the tags is kept, spaces and line breaks included, because one
        // changed byte gives another hash.
        if (!has_src) scripts.emplace_back(html.substr(tag_end + 1, close - tag_end - 1));
        pos = close + 8;
    }
    return scripts;
}

// The slash after the origin is required: without it, a longer host name that merely begins with
// the origin's text would pass as the app's own.
bool is_app_uri(std::string_view uri) {
    return uri.size() > kAppOrigin.size() && uri.substr(0, kAppOrigin.size()) == kAppOrigin &&
           uri[kAppOrigin.size()] == '/';
}

// Allows http, https, mailto and tel, and refuses the rest. Spaces, control characters and DEL are
// refused anywhere in the address, before it is taken apart.
bool opener_allows(std::string_view url) {
    for (char c : url)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
    auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    std::string scheme = lower(url.substr(0, colon));
    if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
    for (char c : scheme)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    std::string_view rest = url.substr(colon + 1);
    if (scheme == "http" || scheme == "https") {
        if (rest.size() <= 2 || rest.substr(0, 2) != "//" || rest[2] == '/') return false;
        const std::string_view authority = rest.substr(2, rest.find_first_of("/?#", 2) - 2);
        return authority_in_url_syntax(authority);
    }
    if (scheme == "mailto" || scheme == "tel") return !rest.empty();
    return false;
}

std::string percent_decode(std::string_view s) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A "%" without two hexadecimal digits after it stays as it is. Decoding happens once:
        // "%2541" gives "%41", as the skip passes over the digits used and the new "%" is not
        // looked at again.
        if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
            out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace brundax::platform

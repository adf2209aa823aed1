#include "brundax/platform/page_assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

using namespace brundax::platform;

namespace {

// A small embedded set built the way the build embeds the page.
struct TestSet {
    std::deque<std::vector<unsigned char>> blobs;
    std::deque<std::string> keys;
    std::vector<EmbeddedAsset> assets;
    std::vector<std::string_view> global;
    std::vector<DocumentHashes> docs;
    std::deque<std::vector<std::string_view>> doc_lists;
    std::deque<std::string> strings;

    void add(std::string key, const std::string& body) {
        std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(body.size()) + 16);
        std::size_t n = out.size();
        EXPECT_TRUE(BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, body.size(),
                                          reinterpret_cast<const uint8_t*>(body.data()), &n, out.data()));
        out.resize(n);
        blobs.push_back(std::move(out));
        keys.push_back(std::move(key));
        assets.push_back({keys.back(), blobs.back(), body.size()});
    }
    void doc_sources(std::string_view key, std::vector<std::string> sources) {
        std::vector<std::string_view> views;
        for (auto& s : sources) views.push_back(strings.emplace_back(std::move(s)));
        doc_lists.push_back(std::move(views));
        docs.push_back({key, doc_lists.back()});
    }
    AssetSet set() const { return {assets, global, docs}; }
};

TestSet page() {
    TestSet t;
    t.add("/index.html", "<!doctype html><title>BRUNDAX Tag Editor</title><div id=\"root\"></div>");
    t.add("/assets/index-AbC.js", "console.log('bundle')");
    t.add("/assets/index-x.css", "body{}");
    t.add("/about.html", "<p>about</p>");
    t.add("/docs/index.html", "<p>docs</p>");
    t.add("/docs", "plain docs file");
    return t;
}

}  // namespace

TEST(PageAssets, RequestPathsFallBackInOrder) {
    TestSet t = page();
    AssetSet set = t.set();
    struct Case {
        const char* path;
        const char* key;
    } cases[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/index.html", "/index.html"},
        {"index.html", "/index.html"},
        {"/assets/index-AbC.js", "/assets/index-AbC.js"},
        {"/about", "/about.html"},                 // + ".html"
        {"/docs", "/docs"},                        // the path itself first
        {"/docs/", "/index.html"},                 // "docs/" is not embedded, nor its fallbacks
        {"/missing/route", "/index.html"},         // the entry document at last
        {"//index.html", "/index.html"},           // only one leading "/" is removed
        {"/ASSETS/index-AbC.js", "/index.html"},   // keys are matched exactly
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.path);
        const EmbeddedAsset* a = resolve_asset(set, c.path);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->key, c.key);
    }

    // "/docs/index.html" is reached through "<path>/index.html" when "docs" itself is absent.
    TestSet nested;
    nested.add("/index.html", "root");
    nested.add("/guide/index.html", "guide");
    ASSERT_NE(resolve_asset(nested.set(), "/guide"), nullptr);
    EXPECT_EQ(resolve_asset(nested.set(), "/guide")->key, "/guide/index.html");

    // Without an entry document an unknown path fails.
    TestSet bare;
    bare.add("/a.js", "x");
    EXPECT_EQ(resolve_asset(bare.set(), "/b.js"), nullptr);
    EXPECT_FALSE(serve_asset(bare.set(), "/").has_value());
}

TEST(PageAssets, ServesDecompressedBytesWithTypeAndPolicyOnDocumentsOnly) {
    TestSet t = page();
    t.global.push_back("'sha256-AAAA'");
    t.doc_sources("/about.html", {"'sha256-BBBB'"});
    AssetSet set = t.set();

    auto js = serve_asset(set, "/assets/index-AbC.js");
    ASSERT_TRUE(js.has_value());
    EXPECT_EQ(js->body, "console.log('bundle')");
    EXPECT_EQ(js->mime, "text/javascript");
    EXPECT_TRUE(js->policy.empty());

    auto css = serve_asset(set, "/assets/index-x.css");
    ASSERT_TRUE(css.has_value());
    EXPECT_EQ(css->mime, "text/css");

    auto index = serve_asset(set, "/");
    ASSERT_TRUE(index.has_value());
    EXPECT_EQ(index->mime, "text/html");
    EXPECT_EQ(index->policy,
              "default-src 'self'; script-src 'self' 'sha256-AAAA'; style-src 'self' 'unsafe-inline'; "
              "img-src 'self' data: blob:; media-src 'self' data: blob:; connect-src 'self'");

    auto about = serve_asset(set, "/about");
    ASSERT_TRUE(about.has_value());
    EXPECT_NE(about->policy.find("script-src 'self' 'sha256-AAAA' 'sha256-BBBB';"), std::string::npos);

    // Percent-escapes in the request path are decoded before the lookup.
    auto escaped = serve_asset(set, "/assets/index%2DAbC.js");
    ASSERT_TRUE(escaped.has_value());
    EXPECT_EQ(escaped->key, "/assets/index-AbC.js");
}

TEST(PageAssets, PolicyWithoutHashSourcesIsTheBasePolicy) {
    TestSet t = page();
    EXPECT_EQ(content_security_policy(t.set(), "/index.html"), std::string(kBasePolicy));
}

TEST(PageAssets, CorruptStoredBytesAreAnErrorNotACrash) {
    TestSet t;
    t.add("/index.html", "<p>hello</p>");
    t.blobs.back().resize(t.blobs.back().size() / 2);
    t.assets.back().brotli = t.blobs.back();
    auto served = serve_asset(t.set(), "/");
    ASSERT_FALSE(served.has_value());
    EXPECT_EQ(served.error(), "/index.html: the embedded asset does not decompress");

    TestSet wrong_size;
    wrong_size.add("/index.html", "<p>hello</p>");
    wrong_size.assets.back().size += 1;
    EXPECT_FALSE(serve_asset(wrong_size.set(), "/").has_value());
}

TEST(PageAssets, Sha256SourceIsBase64OfTheDigest) {
    // SHA-256 of "abc" is ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad.
    EXPECT_EQ(sha256_source("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
    EXPECT_EQ(sha256_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
}

TEST(PageAssets, InlineScriptsAreThoseWithoutSource) {
    auto scripts = inline_scripts(
        "<html><head><script type=\"module\" crossorigin src=\"/assets/a.js\"></script>"
        "<SCRIPT>let a = 1;</SCRIPT><script data-srcset=\"x\">b()</script>"
        "<script\nsrc='/x.js'></script><script></script></head></html>");
    EXPECT_EQ(scripts, (std::vector<std::string>{"let a = 1;", "b()", ""}));
    EXPECT_TRUE(inline_scripts("<p>no scripts</p>").empty());
    EXPECT_TRUE(inline_scripts("<script>unterminated").empty());
}

TEST(PageAssets, OpenerAllowsOnlyWebMailAndPhoneAddresses) {
    for (const char* ok : {"https://example.com/a?b=c", "http://localhost:8080/", "HTTPS://EXAMPLE.COM",
                           "mailto:someone@example.com", "tel:+15551234"})
        EXPECT_TRUE(opener_allows(ok)) << ok;
    for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "brundax://app/index.html", "ftp://x/",
                            "smb://server/share", "data:text/html,x", "https:", "https:///etc", "mailto:", "",
                            "/usr/bin/xterm", "https://exa mple.com", "https://example.com/\n", "x-scheme:foo",
                            ":http://x"})
        EXPECT_FALSE(opener_allows(bad)) << bad;
}

// The browser reads an address by the URL standard: its host ends at a
// backslash and tabs and line breaks are dropped, so an authority holding
// either (or any other character outside the URL syntax) may name another
// host than its text seems to. Such an address is not opened.
TEST(PageAssets, OpenerRefusesAnAuthorityOutsideTheUrlSyntax) {
    for (const char* bad : {"http://evil.example\\@127.0.0.1/approve", "https://evil.example\\@127.0.0.1/approve",
                            "http://127.0.0.1\\.evil.example/", "http://evil.example\t@127.0.0.1/",
                            "http://a@b@127.0.0.1/", "https://hub.example\\", "https://h\"b.example/",
                            "https://hub%2.example/", "https://hub%zz.example/", "https://h\xC3\xA9" "b.example/",
                            "https://h<b>.example/", "https://h{b}.example/", "https://h^b|.example/"})
        EXPECT_FALSE(opener_allows(bad)) << bad;
    for (const char* ok : {"https://user:p%40ss@hub.example:8443/a\\b?c=\\#d", "http://[::1]:9/approve",
                           "https://xn--hb-cja.example/", "https://a-b_c~d.example!$&'()*+,;=/"})
        EXPECT_TRUE(opener_allows(ok)) << ok;
}

TEST(PageAssets, AppUrisAreThoseOfTheAppOrigin) {
    EXPECT_TRUE(is_app_uri("brundax://app/index.html"));
    EXPECT_TRUE(is_app_uri("brundax://app/"));
    EXPECT_FALSE(is_app_uri("brundax://app"));
    EXPECT_FALSE(is_app_uri("brundax://app.evil.com/index.html"));
    EXPECT_FALSE(is_app_uri("brundax://apple/index.html"));
    EXPECT_FALSE(is_app_uri("https://app/index.html"));
    EXPECT_FALSE(is_app_uri("about:blank"));
}

TEST(PageAssets, MediaTypesByExtension) {
    EXPECT_EQ(media_type("/assets/a.JS"), "text/javascript");
    EXPECT_EQ(media_type("/icons/icon.svg"), "image/svg+xml");
    EXPECT_EQ(media_type("/fonts/f.woff2"), "font/woff2");
    EXPECT_EQ(media_type("/blob"), "application/octet-stream");
    EXPECT_EQ(percent_decode("/a%20b%zz%4"), "/a b%zz%4");
}

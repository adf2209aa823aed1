/*
 * Checks error sentences, length-prefixed string decoding and lossy UTF-8 conversion against fixed
 * expectations. The string tests build their input with le32 for the length field and concat for
 * the text, then pass it to read_fstring through a ByteReader, which carries the read position.
 * Failures come back as values, so a test compares the returned ContainerError itself, including
 * the byte counts it holds.
 */
#include <ue_iostore/error.hpp>
#include <ue_iostore/reader.hpp>

#include <gtest/gtest.h>

#include <cerrno>

namespace brundax::iostore {
namespace {

// The detail text is inserted as given, which is why "method 7" ends up as "compression method
// method 7". The errno case also needs the system's own message for ENOENT.
TEST(ContainerErrorText, EveryVariantHasItsSentence) {
    struct Case {
        ContainerError error;
        std::string text;
    };
    const Case cases[] = {
        {ContainerError::io_errno(ENOENT), "io error: No such file or directory (os error 2)"},
        {ContainerError::io("failed to fill whole buffer"), "io error: failed to fill whole buffer"},
        {ContainerError::bad_magic(), "not an IoStore TOC (bad magic)"},
        {ContainerError::version_too_old(1), "TOC version 1 predates the directory index"},
        {ContainerError::encrypted_index(), "directory index is encrypted; no key supplied"},
        {ContainerError::unexpected_end(1120, 1119), "unexpected end of buffer (wanted 1120, have 1119)"},
        {ContainerError::unsupported_method("lz4"), "unsupported compression method lz4"},
        {ContainerError::unsupported_method("method 7"), "unsupported compression method method 7"},
        {ContainerError::oodle_failed("OozError"), "Oodle decode failed: OozError"},
        {ContainerError::oodle_length(65535, 65536), "Oodle decompress returned 65535, expected 65536"},
        {ContainerError::oodle_length(-1, 16), "Oodle decompress returned -1, expected 16"},
        {ContainerError::zlib("corrupt deflate stream"), "zlib decompress failed: corrupt deflate stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_container_error(c.error), c.text);
}

std::vector<std::uint8_t> le32(std::int32_t v) {
    // Going through the unsigned type keeps the shifts on plain bit patterns: -3 becomes FD FF FF
    // FF.
    auto u = static_cast<std::uint32_t>(v);
    return {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u >> 16),
            static_cast<std::uint8_t>(u >> 24)};
}

std::vector<std::uint8_t> concat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A positive length counts bytes and a negative one counts UTF-16 units, so -3 is followed by 6
// bytes. Both counts include the trailing NULs that the decoded text drops.
TEST(FString, DecodesBothFormsAndStripsTrailingNuls) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::string text;
    };
    const Case cases[] = {
        {concat(le32(5), {'a', 'b', 0, 0, 0}), "ab"},
        {concat(le32(-3), {'a', 0, 'b', 0, 0, 0}), "ab"},
        {le32(0), ""},
        // A lone high surrogate followed by 'c'.
        {concat(le32(-2), {0x00, 0xD8, 'c', 0}), "\xEF\xBF\xBD" "c"},
        // A surrogate pair: U+1F600.
        {concat(le32(-3), {0x3D, 0xD8, 0x00, 0xDE, 0, 0}), "\xF0\x9F\x98\x80"},
        // Invalid UTF-8 becomes U+FFFD; a NUL inside the text stays.
        {concat(le32(4), {'x', 0xFF, 0, 'y'}), "x\xEF\xBF\xBD" + std::string(1, '\0') + "y"},
        // Positive length with nothing but NULs: the empty text.
        {concat(le32(2), {0, 0}), ""},
    };
    for (const auto& c : cases) {
        ByteReader r(c.bytes);
        auto s = read_fstring(r);
        ASSERT_TRUE(s.has_value());
        EXPECT_EQ(*s, c.text);
        // The reader must stop after the declared length, stripped NULs included, or the next
        // field would be read from the wrong place.
        EXPECT_EQ(r.pos(), c.bytes.size());
    }
}

TEST(FString, RunningPastTheEndIsUnexpectedEnd) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        // Both are byte counts, and have is what remains after the length field. INT32_MIN asks
        // for 2147483648 units of 2 bytes, 4294967296 in all, which fits neither a 32-bit negation
        // nor a 32-bit product.
        std::uint64_t wanted, have;
    };
    const Case cases[] = {
        {{1, 0}, 4, 2},                              // the length field itself
        {concat(le32(5), {'a', 'b'}), 5, 2},         // 8-bit text
        {concat(le32(-3), {'a', 0, 'b'}), 6, 3},     // UTF-16 text
        {le32(INT32_MIN), 4294967296ull, 0},         // the most negative length
        {le32(INT32_MAX), 2147483647ull, 0},
    };
    for (const auto& c : cases) {
        ByteReader r(c.bytes);
        auto s = read_fstring(r);
        ASSERT_FALSE(s.has_value());
        EXPECT_EQ(s.error(), ContainerError::unexpected_end(c.wanted, c.have));
    }
}

// E2 82 is the start of a valid sequence cut short and gives one U+FFFD. C0 80 gives two and the
// encoded surrogate ED A0 80 gives three, because none of those bytes can begin or continue a
// valid sequence there; hence five after 'b'.
TEST(Utf8Lossy, ReplacesEachBrokenSequenceOnce) {
    const std::uint8_t bytes[] = {'a', 0xE2, 0x82, 'b', 0xC0, 0x80, 0xED, 0xA0, 0x80, 0xF0, 0x9F, 0x98, 0x80};
    EXPECT_EQ(utf8_lossy(bytes), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
                                 "\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace brundax::iostore

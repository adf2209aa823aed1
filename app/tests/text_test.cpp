// Unicode trimming and the lossy UTF-8 form of paths.

#include <gtest/gtest.h>

#include "brundax/app/text.hpp"

namespace brundax::app {
namespace {

TEST(Text, TrimUnicode) {
    struct Case {
        const char* what;
        std::string in;
        std::string want;
    };
    // The invalid row holds the two halves of a no-break space (C2 A0) apart and in the wrong
    // order, so a trim that matched single bytes instead of whole sequences would wrongly strip
    // them.
    const Case cases[] = {
        {"ascii blanks", " \t\r\n\v\fa b\t ", "a b"},
        {"no-break space and next line", "\xC2\xA0\xC2\x85x\xC2\xA0", "x"},
        {"ideographic and em spaces", "\xE3\x80\x80x\xE2\x80\x83", "x"},
        {"line and paragraph separators", "\xE2\x80\xA8x\xE2\x80\xA9", "x"},
        {"a byte-order mark is not white space", "\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},
        {"zero-width space is not white space", "x\xE2\x80\x8B", "x\xE2\x80\x8B"},
        {"invalid bytes are kept", "\xA0x\xC2", "\xA0x\xC2"},
        {"all blank", " \xE2\x80\x83 ", ""},
        {"empty", "", ""},
    };
    // EXPECT lets the remaining rows run after a mismatch, and the label tells which one failed.
    for (const auto& c : cases) EXPECT_EQ(trim_unicode(c.in), c.want) << c.what;
}

TEST(Text, PathTextReplacesBytesThatAreNotUtf8) {
    // C3 A9 is a complete sequence and stays; E9 opens a three-byte one, but the slash cannot
    // continue it, so E9 alone becomes U+FFFD (EF BF BD) and the separator survives.
    EXPECT_EQ(path_text("/games/\xC3\xA9t\xE9/Paks"), "/games/\xC3\xA9t\xEF\xBF\xBD/Paks");
    EXPECT_EQ(utf8_lossy("\xF0\x9F\x98"), "\xEF\xBF\xBD");  // one truncated sequence, one replacement
    EXPECT_EQ(utf8_lossy("plain"), "plain");
}

}  // namespace
}  // namespace brundax::app

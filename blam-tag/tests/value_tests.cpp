// Field values: reading, showing, parsing and writing, for every type.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fixtures.hpp"

namespace brundax::tag::test {
namespace {

// Checks that one field value survives each conversion between stored bytes, an in-memory value
// and text. TypeLayout builds a real layout in memory with a field per requested type name,
// because decoding and parsing look up a field's type and option list there, while encoding needs
// only the type name. The round-trip test runs one table through decode, format, parse and encode,
// and the later tests pin the edges: short input, refused text, refused values and writes that
// touch only part of a field. The expected strings are exact, so a change to the wording of a
// message or to number formatting shows up here.
std::string repeated(std::string_view text, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += text;
    return out;
}

// A layout with one field per type name, and the option lists below.
struct TypeLayout {
    // Declared before the layout read from it, so it is destroyed after that layout.
    Bytes bytes;
    std::unique_ptr<TagLayout> layout;

    // Goes through the encoded form: the schema is written out as a layout chunk and read back, so
    // the tests use fields as the reader produces them. A type that is neither an enum nor flags
    // gets 0 as its extra value.
    explicit TypeLayout(const std::vector<std::string>& types) {
        TagSchema s;
        const std::uint32_t three = s.add_options({"off", "on", "auto"});
        // Shorter than the list for the wider flags so that a set bit can lack a name: 0x05 in
        // byte flags shows as "alpha | bit 2 (0x5)", but in word flags as "alpha | gamma (0x5)".
        const std::uint32_t two = s.add_options({"alpha", "beta"});
        const std::uint32_t named = s.add_options({"alpha", "beta", "gamma"});
        std::vector<FieldSpec> fields;
        for (const std::string& t : types) {
            std::uint32_t extra = 0;
            if (t.ends_with(" enum")) extra = three;
            // The suffix test also catches "long block flags", which takes the three-name list
            // like the word and long flags.
            if (t.ends_with(" flags")) extra = t == "byte flags" ? two : named;
            // Every field has the same name, which is why field_of looks fields up by type.
            fields.push_back(field("f", t, extra));
        }
        s.add_struct("root", fields);
        bytes = s.layout_chunk();
        auto l = read_blay_section(ByteView(bytes.data(), bytes.size()));
        layout = std::make_unique<TagLayout>(std::move(*l));
    }
    // Returns the first field of the type, by reference into the layout, so the result must not
    // outlive this object. A type missing from the constructor's list throws, which ends the test
    // with the type's name in the message.
    const LayoutField& field_of(std::string_view type) const {
        for (const LayoutField& f : layout->fields)
            if (layout_type_name(*layout, f) == type) return f;
        throw std::logic_error("no field of type " + std::string(type));
    }
};

// One row of the round trip. The typed text may be spelled differently from the shown text, but
// must encode to exactly the same bytes.
struct RoundTrip {
    std::string type;
    Bytes bytes;
    std::string shown;
    std::string typed;  // what a user types for the same value
};

// Fills a text out to the full width of its field. The zeros double as the terminator, so the text
// must be shorter than the size; a longer one would be cut by the resize.
Bytes padded(std::string_view text, std::size_t size) {
    Bytes b = bytes_of(text);
    b.resize(size, 0);
    return b;
}

// Numbers are stored low byte first: {0x00, 0x80} is 0x8000, which a short integer reads as
// -32768. Tags and colours are reversed in the same way, so 'p' 'a' 'e' 'w' shows as weap and 30
// 20 10 shows as #102030.
std::vector<RoundTrip> round_trips() {
    // The typed column varies signs, blanks, brackets, separators and letter case to show what the
    // parser tolerates. An enum value past its list, such as 7, shows as a bare number. Negative
    // block indexes show as none, with the number added when it is not -1, so that -2 is not lost.
    return {
        {"char integer", {0xff}, "-1", "-1"},
        {"byte integer", {0xff}, "255", "255"},
        {"short integer", {0x00, 0x80}, "-32768", "-32768"},
        {"word integer", {0xff, 0xff}, "65535", "+65535"},
        {"long integer", {0xff, 0xff, 0xff, 0xff}, "-1", " -1 "},
        {"dword integer", {0xff, 0xff, 0xff, 0xff}, "4294967295", "4294967295"},
        {"int64 integer", {1, 0, 0, 0, 0, 0, 0, 0x80}, "-9223372036854775807", "-9223372036854775807"},
        {"real", f32_bytes(1.5f), "1.5", "1.5"},
        {"angle", f32_bytes(-0.25f), "-0.25", "-.25"},
        {"real fraction", f32_bytes(0.1f), "0.1", "0.1"},
        {"real bounds", f32s_bytes({1, 2}), "(1, 2)", "(1, 2)"},
        {"angle bounds", f32s_bytes({0.5f, -2}), "(0.5, -2)", "0.5 -2"},
        {"fraction bounds", f32s_bytes({0, 1}), "(0, 1)", "(0,1)"},
        {"real point 2d", f32s_bytes({3, 4}), "(3, 4)", "(3, 4)"},
        {"real vector 2d", f32s_bytes({1e-3f, 5}), "(0.001, 5)", "(1e-3, 5)"},
        {"real euler angles 2d", f32s_bytes({7, 8}), "(7, 8)", "((7, 8))"},
        {"real point 3d", f32s_bytes({1, 0.5f, -2}), "(1, 0.5, -2)", " ( 1, 0.5 ,-2 ) "},
        {"real plane 2d", f32s_bytes({1, 2, 3}), "(1, 2, 3)", "1,2,3"},
        {"real vector 3d", f32s_bytes({0, 0, 1}), "(0, 0, 1)", "(0, 0, 1)"},
        {"real rgb color", f32s_bytes({1, 0.5f, 0.25f}), "(1, 0.5, 0.25)", "(1, 0.5, 0.25)"},
        {"real euler angles 3d", f32s_bytes({90, 180, 270}), "(90, 180, 270)", "(90, 180, 270)"},
        {"real plane 3d", f32s_bytes({1, 2, 3, 4}), "(1, 2, 3, 4)", "(1, 2, 3, 4)"},
        {"real argb color", f32s_bytes({1, 1, 0, 0}), "(1, 1, 0, 0)", "(1, 1, 0, 0)"},
        {"real quaternion", f32s_bytes({0, 0, 0, 1}), "(0, 0, 0, 1)", "(0, 0, 0, 1)"},
        {"short integer bounds", {0xfe, 0xff, 0x05, 0x00}, "(-2, 5)", "(-2, 5)"},
        {"rectangle 2d", {1, 0, 2, 0, 3, 0, 0xff, 0x7f}, "(1, 2, 3, 32767)", "1 2 3 32767"},
        {"char enum", {1}, "on (1)", "ON"},
        {"short enum", {7, 0}, "7", "7"},
        {"long enum", {2, 0, 0, 0}, "auto (2)", "2"},
        {"byte flags", {0x05}, "alpha | bit 2 (0x5)", "0x5"},
        {"word flags", {0x05, 0x00}, "alpha | gamma (0x5)", "alpha | Gamma"},
        {"long flags", {0, 0, 0, 0}, "none (0x0)", "none"},
        {"long block flags", {0x02, 0, 0, 0x80}, "beta | bit 31 (0x80000002)", "0x80000002"},
        {"char block index", {0xff}, "none", "none"},
        {"short block index", {0xfe, 0xff}, "none (-2)", "-2"},
        {"custom short block index", {5, 0}, "#5", "#5"},
        {"long block index", {2, 0, 0, 0}, "#2", "2"},
        {"custom long block index", {0xff, 0xff, 0xff, 0xff}, "none", "NONE"},
        {"string", padded("abc", 32), "\"abc\"", "\"abc\""},
        {"long string", padded("tab\there \xc3\xa9", 256), "\"tab\\there \xc3\xa9\"", "tab\there \xc3\xa9"},
        {"tag", {'p', 'a', 'e', 'w'}, "weap", "weap"},
        {"rgb color", {0x30, 0x20, 0x10, 0x00}, "#102030", "#102030"},
        {"argb color", {0x30, 0x20, 0x10, 0x80}, "#80102030", "80102030"},
    };
}

TEST(Values, RoundTripOverEveryType) {
    std::vector<std::string> types;
    for (const auto& r : round_trips()) types.push_back(r.type);
    // A single layout holds all the types, so each lookup also has to pick the right field among
    // many.
    const TypeLayout tl(types);
    for (const RoundTrip& r : round_trips()) {
        const LayoutField& f = tl.field_of(r.type);
        const FieldValue read = decode_field_value(*tl.layout, f, ByteView(r.bytes.data(), r.bytes.size()));
        EXPECT_EQ(format_field_value(read), r.shown) << r.type;
        const auto typed = parse_field_value_text(*tl.layout, f, r.typed);
        // Must stop the test here on failure, since the parsed value is dereferenced below.
        ASSERT_TRUE(typed) << r.type << ": " << format_value_parse_error(typed.error());
        // Starts from zeros because some writes leave bytes alone: a six-digit colour keeps byte
        // 3, and a text keeps what follows its terminator. Any other fill would break those rows.
        Bytes written(r.bytes.size(), 0);
        const auto ok = encode_field_value(r.type, *typed, written);
        ASSERT_TRUE(ok) << r.type << ": " << format_value_encode_error(ok.error());
        EXPECT_EQ(written, r.bytes) << r.type;
        // Writing the value read gives the same bytes too.
        Bytes again(r.bytes.size(), 0);
        // Uses a fresh buffer, so bytes left by the first write cannot hide a missing one.
        ASSERT_TRUE(encode_field_value(r.type, read, again)) << r.type;
        EXPECT_EQ(again, r.bytes) << r.type;
    }
}

// Separates two outcomes: a known type with too few bytes, or one that holds no value, gives
// NoValue, while a type the decoder has no rule for still shows its raw bytes.
TEST(Values, ShortFieldsAndValuelessTypes) {
    const TypeLayout tl({"long integer", "real point 3d", "tag", "rgb color", "pad", "struct", "data", "mystery"});
    struct Case {
        std::string type;
        Bytes bytes;
        FieldValueKind kind;
        std::string shown;
    };
    // The short rows are one byte under the width: 3 of 4 for the integer, 11 of 12 for the point.
    // A tag of four zeros counts as no value, but {1, 'a', 'b', 'c'} reverses to "cba." with a dot
    // for the unprintable byte. Raw bytes are shown up to 16, so the 20 bytes of data give 16
    // pairs.
    const std::vector<Case> cases = {
        {"long integer", {1, 2, 3}, FieldValueKind::NoValue, ""},
        {"real point 3d", Bytes(11, 0), FieldValueKind::NoValue, ""},
        {"tag", {0, 0, 0, 0}, FieldValueKind::NoValue, ""},
        {"tag", {1, 'a', 'b', 'c'}, FieldValueKind::FourCc, "cba."},
        {"rgb color", {1, 2, 3}, FieldValueKind::NoValue, ""},
        {"pad", {1, 2}, FieldValueKind::NoValue, ""},
        {"data", Bytes(20, 0xab), FieldValueKind::RawBytes,
         "ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab"},
        {"mystery", {0x0a, 0xff, 0x00, 0x12}, FieldValueKind::RawBytes, "0a ff 00 12"},
    };
    for (const Case& c : cases) {
        const FieldValue v = decode_field_value(*tl.layout, tl.field_of(c.type), ByteView(c.bytes.data(), c.bytes.size()));
        EXPECT_EQ(v.kind(), c.kind) << c.type;
        EXPECT_EQ(format_field_value(v), c.shown) << c.type;
    }
    // An unreadable type index reads raw bytes, cannot be set and cannot hold values.
    const LayoutField lost{0, 999, 0};
    const Bytes two = {1, 2};
    EXPECT_EQ(decode_field_value(*tl.layout, lost, ByteView(two.data(), 2)).kind(), FieldValueKind::RawBytes);
    const auto parsed = parse_field_value_text(*tl.layout, lost, "1");
    ASSERT_FALSE(parsed);
    // Type index 999 gives no type name, so the message begins with the space that would follow
    // one.
    EXPECT_EQ(format_value_parse_error(parsed.error()), " values cannot be set as text");
    Bytes target(4, 0);
    EXPECT_EQ(format_value_encode_error(encode_field_value("", IntegerValue{1}, target).error()),
              "a  field cannot hold an integer");
}

TEST(Values, FormatReal) {
    // Reals are rounded to six decimals, then trailing zeros and a bare point are dropped. So 1e-7
    // becomes "0" and 0.0000006 rounds up to "0.000001". Negative zero loses its sign, but -1e-7
    // is not zero and keeps it as "-0". The long digits of 1e20 and 123.456 are the exact float
    // values, not the decimal literals.
    const std::vector<std::pair<float, std::string>> cases = {
        {0.0f, "0"}, {-0.0f, "0"}, {1.5f, "1.5"}, {2.0f, "2"}, {3.0f, "3"}, {0.1f, "0.1"}, {1e-7f, "0"},
        {-1e-7f, "-0"}, {0.0000006f, "0.000001"}, {1e20f, "100000002004087734272"},
        {std::numeric_limits<float>::infinity(), "inf"}, {-std::numeric_limits<float>::infinity(), "-inf"},
        {std::numeric_limits<float>::quiet_NaN(), "NaN"}, {123.456f, "123.456001"}, {-2.5f, "-2.5"},
    };
    for (const auto& [x, text] : cases) EXPECT_EQ(format_real(x), text) << x;
}

TEST(Values, ShowingOtherKinds) {
    EXPECT_EQ(format_field_value(TagReferenceValue{"weap", "objects\\gun"}), "objects\\gun (weap)");
    EXPECT_EQ(format_field_value(TagReferenceValue{"weap", ""}), "none (weap)");
    EXPECT_EQ(format_field_value(TagReferenceValue{"", ""}), "none");
    EXPECT_EQ(format_field_value(RealVectorValue{}), "()");
    EXPECT_EQ(format_field_value(BlockIndexValue{-3}), "none (-3)");
    EXPECT_EQ(format_field_value(TextValue{std::string("q\"b\\\r\n\0\x01\x7f", 9)}),
              "\"q\\\"b\\\\\\r\\n\\0\\u{1}\\u{7f}\"");
    EXPECT_EQ(format_field_value(RawBytesValue{}), "");
    const Bytes body = bytes_of("paew");
    // Four bytes are a group with no path, which shows as none plus the group.
    EXPECT_EQ(format_field_value(decode_tag_reference(ByteView(body.data(), 4))), "none (weap)");
    EXPECT_EQ(decode_tag_reference({}).kind(), FieldValueKind::NoValue);
    const Bytes three = {1, 2, 3};
    // Too few bytes for a group are kept as raw bytes, unlike an empty body, which is no value.
    EXPECT_EQ(decode_tag_reference(ByteView(three.data(), 3)).kind(), FieldValueKind::RawBytes);
    // The path ends at the first zero byte, so "junk" must not appear in it. The group is reversed
    // like any tag: "dpib" reads as bipd.
    Bytes full = bytes_of("dpibunits\\chief");
    full.push_back(0);
    append(full, bytes_of("junk"));
    EXPECT_EQ(decode_tag_reference(ByteView(full.data(), full.size())), FieldValue(TagReferenceValue{"bipd", "units\\chief"}));
}

TEST(Values, ParseFailures) {
    const TypeLayout tl({"long integer", "real", "char enum", "byte flags", "short block index", "rgb color",
                         "real point 3d", "data"});
    struct Case {
        std::string type;
        std::string text;
        // Compared whole, including the cut of a long entry. An "x" and 31 two-byte letters make
        // 63 bytes; one more letter would end at byte 65, past the limit of 64, so the cut falls
        // at 63 and the ellipsis follows.
        std::string message;
    };
    // What a message quotes depends on the failure. Bad flags quote only the failing name, so
    // "alpha|nope" reports "nope". A vector with a part that is no number quotes the whole entry,
    // but one with a part out of range names just that part. Text that does not fit is shown
    // trimmed and without quotation marks.
    const std::vector<Case> cases = {
        {"long integer", "12x", "\"12x\" is not a valid long integer"},
        {"long integer", "99999999999999999999", "\"99999999999999999999\" is not a valid long integer"},
        {"real", ".", "\".\" is not a valid real"},
        {"real", "1e", "\"1e\" is not a valid real"},
        {"real", "0x10", "\"0x10\" is not a valid real"},
        {"char enum", "maybe", "\"maybe\" is not one of the options for this char enum"},
        {"byte flags", "alpha|nope", "\"nope\" is not one of the options for this byte flags"},
        {"byte flags", "0x", "\"0x\" is not a valid byte flags"},
        {"byte flags", "0xfg", "\"0xfg\" is not a valid byte flags"},
        {"short block index", "#x", "\"#x\" is not a valid short block index"},
        {"rgb color", "#12345", "\"#12345\" is not a valid rgb color"},
        {"rgb color", "#12345g", "\"#12345g\" is not a valid rgb color"},
        {"real point 3d", "(1, two, 3)", "\"(1, two, 3)\" is not a valid real point 3d"},
        // A real is a finite float: infinities, NaN and numbers beyond the float range do not fit,
        // the way an integer beyond its width does not.
        {"real", "1e400", "1e400 does not fit a real"},
        {"real", "1e39", "1e39 does not fit a real"},
        {"real", "3.4028236e38", "3.4028236e38 does not fit a real"},
        {"real", "-Infinity", "-Infinity does not fit a real"},
        {"real", " inf ", "inf does not fit a real"},
        {"real", "NaN", "NaN does not fit a real"},
        {"real point 3d", "(1, -1e400, 3)", "-1e400 does not fit a real point 3d"},
        {"real point 3d", "(nan, 2, 3)", "nan does not fit a real point 3d"},
        // A blank entry has its own message where the type has no empty value.
        {"long integer", "", "a long integer needs a value: the entry is empty"},
        {"real", " \t", "a real needs a value: the entry is empty"},
        {"char enum", "", "a char enum needs a value: the entry is empty"},
        {"short block index", "", "a short block index needs a value: the entry is empty"},
        {"rgb color", "", "a rgb color needs a value: the entry is empty"},
        {"real point 3d", "", "a real point 3d needs a value: the entry is empty"},
        {"data", "00", "data values cannot be set as text"},
        // A long text is shown by its first 64 bytes, cut where a character starts.
        {"long integer", std::string(1000, '9'),
         "\"" + std::string(64, '9') + "\xE2\x80\xA6\" is not a valid long integer"},
        {"char enum", "x" + repeated("\xC3\xA9", 100),
         "\"x" + repeated("\xC3\xA9", 31) + "\xE2\x80\xA6\" is not one of the options for this char enum"},
    };
    for (const Case& c : cases) {
        const auto r = parse_field_value_text(*tl.layout, tl.field_of(c.type), c.text);
        ASSERT_FALSE(r) << c.type << " " << c.text;
        EXPECT_EQ(format_value_parse_error(r.error()), c.message);
    }
}

TEST(Values, ParseSuccesses) {
    const TypeLayout tl({"byte flags", "real", "string", "char enum", "tag"});
    // Uses EXPECT because the ASSERT macros return without a value, which a lambda that returns
    // one cannot do.
    auto parse_as = [&](std::string_view type, std::string_view text) {
        auto r = parse_field_value_text(*tl.layout, tl.field_of(type), text);
        EXPECT_TRUE(r) << text;
        return r ? *r : FieldValue{};
    };
    // Option names match in any letter case; beta is the second option, bit 1, hence 2.
    EXPECT_EQ(parse_as("byte flags", "Beta").get_if<FlagsValue>()->value, 2u);
    // Hex may set bits that have no name: 0x10 is bit 4, beyond the two options.
    EXPECT_EQ(parse_as("byte flags", "0x10").get_if<FlagsValue>()->value, 16u);
    EXPECT_EQ(parse_as("byte flags", "NONE").get_if<FlagsValue>()->value, 0u);
    EXPECT_EQ(parse_as("byte flags", "").get_if<FlagsValue>()->value, 0u);
    // A plus sign is accepted after the prefix. All eight bits are set, so two take option names
    // and six are named by number.
    EXPECT_EQ(parse_as("byte flags", "0x+FF").get_if<FlagsValue>()->names,
              (std::vector<std::string>{"alpha", "beta", "bit 2", "bit 3", "bit 4", "bit 5", "bit 6", "bit 7"}));
    // Blank pieces between bars are skipped, leaving 1 and 2 to combine to 3.
    EXPECT_EQ(parse_as("byte flags", " alpha | | beta ").get_if<FlagsValue>()->value, 3u);
    // The largest float is the upper edge: this text parses to it exactly, while 3.4028236e38 is
    // refused in ParseFailures.
    EXPECT_EQ(parse_as("real", "3.4028235e38").get_if<RealValue>()->value, std::numeric_limits<float>::max());
    EXPECT_EQ(parse_as("real", "-3.4028235e38").get_if<RealValue>()->value, -std::numeric_limits<float>::max());
    // A number too small for a float becomes zero and is accepted, unlike one too large.
    EXPECT_EQ(parse_as("real", "1e-50").get_if<RealValue>()->value, 0.0f);
    EXPECT_EQ(parse_as("real", "5.").get_if<RealValue>()->value, 5.0f);
    // The literal is split because a hex escape would otherwise take in the digit 2 after it.
    EXPECT_EQ(parse_as("real", "\xe2\x80\x83" "2\xc2\xa0").get_if<RealValue>()->value, 2.0f);  // Unicode blanks
    // Quotation marks are stripped from both ends even when unbalanced: two in front and one
    // behind all go.
    EXPECT_EQ(parse_as("string", "\"\"quoted\"").get_if<TextValue>()->text, "quoted");
    EXPECT_EQ(parse_as("string", "").get_if<TextValue>()->text, "");  // a text's empty value
    // The value carries the name as the option list spells it, not as it was typed.
    EXPECT_EQ(parse_as("char enum", "Auto"), FieldValue(EnumValue{2, "auto"}));
    EXPECT_EQ(parse_as("char enum", "9"), FieldValue(EnumValue{9, std::nullopt}));
    // Parsing trims a tag but does not check its length; the encoder is what refuses "weapon", as
    // the write failures show.
    EXPECT_EQ(parse_as("tag", " weapon "), FieldValue(FourCcValue{"weapon"}));
}

TEST(Values, WriteFailuresAndPartialWrites) {
    struct Case {
        std::string type;
        FieldValue value;
        std::size_t field_size;
        std::string message;
    };
    // Values are refused, not wrapped or cut: a char integer takes -128 to 127. A string needs
    // room for its terminator, so 32 letters fail in 32 bytes, and it needs its full width even
    // for "a". Flags are printed as a signed number, so a lone top bit of 64 appears as
    // -9223372036854775808.
    const std::vector<Case> cases = {
        {"char integer", IntegerValue{300}, 1, "300 does not fit a char integer"},
        {"char integer", IntegerValue{-129}, 1, "-129 does not fit a char integer"},
        {"byte integer", IntegerValue{-1}, 1, "-1 does not fit a byte integer"},
        {"real point 3d", RealVectorValue{{1, 2}}, 12, "a real point 3d takes 3 value(s), got 2"},
        {"rectangle 2d", IntegerVectorValue{{1, 40000, 3, 4}}, 8, "40000 does not fit a rectangle 2d"},
        {"block", IntegerValue{1}, 12, "block values are not editable in place"},
        {"tag reference", TagReferenceValue{"weap", "x"}, 16, "tag reference values are not editable in place"},
        {"long integer", RealValue{1}, 4, "a long integer field cannot hold a real"},
        {"real", IntegerValue{1}, 4, "a real field cannot hold an integer"},
        {"string", TextValue{std::string(32, 'x')}, 32, "32 bytes of text does not fit a string"},
        {"string", TextValue{"a"}, 16, "a string needs 32 bytes, the field has 16"},
        {"tag", FourCcValue{"weapon"}, 4, "weapon does not fit a tag"},
        {"tag", FourCcValue{"w\xc3\xa9p"}, 4, "w\xc3\xa9p does not fit a tag"},
        {"rgb color", ColourValue{"#12345"}, 4, "#12345 does not fit a rgb color"},
        {"long enum", EnumValue{-1, std::nullopt}, 4, "-1 does not fit a long enum"},
        {"byte flags", FlagsValue{256, {}}, 1, "256 does not fit a byte flags"},
        {"long flags", FlagsValue{0x8000000000000000ull, {}}, 4, "-9223372036854775808 does not fit a long flags"},
        {"char block index", BlockIndexValue{128}, 1, "128 does not fit a char block index"},
        {"short block index", BlockIndexValue{-32769}, 2, "-32769 does not fit a short block index"},
        {"char enum", NoValue{}, 1, "a char enum field cannot hold no value"},
    };
    for (const Case& c : cases) {
        // Sized by the row, not the type, so that a field narrower than its type can be tried.
        Bytes target(c.field_size, 0);
        const auto r = encode_field_value(c.type, c.value, target);
        ASSERT_FALSE(r) << c.type;
        EXPECT_EQ(format_value_encode_error(r.error()), c.message);
    }
    // -128 is written as 0x80; a text leaves the bytes after its terminator.
    Bytes one(1, 0);
    ASSERT_TRUE(encode_field_value("char integer", IntegerValue{-128}, one));
    EXPECT_EQ(one, Bytes{0x80});
    // Filled with a longer text first so leftovers are visible: writing "abc" puts the terminator
    // over "d" and leaves "efgh".
    Bytes text = padded("abcdefgh", 32);
    ASSERT_TRUE(encode_field_value("string", TextValue{"abc"}, text));
    Bytes expected = bytes_of("abc");
    expected.push_back(0);
    append(expected, bytes_of("efgh"));
    expected.resize(32, 0);
    EXPECT_EQ(text, expected);
    // Filled with ones so the terminator has to be written; 31 letters and a zero are the most
    // that fit.
    Bytes fits = Bytes(32, 1);
    EXPECT_TRUE(encode_field_value("string", TextValue{std::string(31, 'y')}, fits));
    // Colours of either length into either type; six digits keep byte 3.
    Bytes colour = {0, 0, 0, 0x7f};
    ASSERT_TRUE(encode_field_value("rgb color", ColourValue{"#102030"}, colour));
    EXPECT_EQ(colour, (Bytes{0x30, 0x20, 0x10, 0x7f}));
    ASSERT_TRUE(encode_field_value("rgb color", ColourValue{"80102030"}, colour));
    EXPECT_EQ(colour, (Bytes{0x30, 0x20, 0x10, 0x80}));
    // A real vector goes to any type with a width.
    Bytes four(4, 0);
    // The long integer field receives the bit pattern of 1.0f, not the integer 1.
    ASSERT_TRUE(encode_field_value("long integer", RealVectorValue{{1.0f}}, four));
    EXPECT_EQ(four, f32_bytes(1.0f));
    Bytes eight(8, 0);
    // The lowest 64-bit value has only its top bit set, so just the last byte is nonzero.
    ASSERT_TRUE(encode_field_value("int64 integer", IntegerValue{std::numeric_limits<std::int64_t>::min()}, eight));
    EXPECT_EQ(eight, (Bytes{0, 0, 0, 0, 0, 0, 0, 0x80}));
}

}  // namespace
}  // namespace brundax::tag::test

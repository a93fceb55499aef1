#include "platform/plist/PropertyList.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <random>

#include "testing/HostileFiles.hpp"

namespace pelko::plist {
namespace {

using namespace std::chrono;
using testing::BinaryPlist;

const char* const infoPlistXML = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>CFBundleIdentifier</key>
	<string>com.example.Foo</string>
	<key>CFBundleExecutable</key>
	<string>Foo</string>
	<key>CFBundleName</key>
	<string>Fóo &amp; Bar</string>
	<key>CFBundleShortVersionString</key>
	<string>1.3.0</string>
	<key>LSUIElement</key>
	<true/>
	<key>Count</key>
	<integer>-42</integer>
	<key>Ratio</key>
	<real>0.25</real>
	<key>Icon</key>
	<data>AAEC/w==</data>
	<key>Built</key>
	<date>2024-05-01T10:15:00Z</date>
	<key>Types</key>
	<array><string>public.app</string><integer>7</integer></array>
</dict>
</plist>
)";

Value expectedInfo() {
    return Value(Value::Dictionary{
        {"CFBundleIdentifier", "com.example.Foo"},
        {"CFBundleExecutable", "Foo"},
        {"CFBundleName", "Fóo & Bar"},
        {"CFBundleShortVersionString", "1.3.0"},
        {"LSUIElement", true},
        {"Count", -42},
        {"Ratio", 0.25},
        {"Icon", Value::data({0, 1, 2, 255})},
        {"Built", Value::date(system_clock::time_point(seconds(1714558500)))},
        {"Types", Value(Value::Array{"public.app", 7})},
    });
}

/// The distant past and future defaults often hold: 0001-01-01 (as a calendar of the time counts
/// it) and 4001-01-01.
constexpr double distantPast = -63114076800.0;
constexpr double distantFuture = 63113904000.0;

TEST(PropertyListTest, XMLAndBinaryInfoPlistReadTheSameValues) {
    Format format = Format::binary;
    const auto xml = parse(std::string_view(infoPlistXML), &format);
    ASSERT_TRUE(xml);
    EXPECT_EQ(format, Format::xml);
    EXPECT_EQ(*xml, expectedInfo());
    // File order of the keys is kept.
    EXPECT_EQ(xml->keys().front(), "CFBundleIdentifier");
    EXPECT_EQ(xml->keys().back(), "Types");

    const auto binaryBytes = writeBinary(*xml);
    ASSERT_TRUE(binaryBytes);
    EXPECT_EQ(binaryBytes->substr(0, 8), "bplist00");
    const auto binary = parse(*binaryBytes, &format);
    ASSERT_TRUE(binary);
    EXPECT_EQ(format, Format::binary);
    EXPECT_EQ(*binary, *xml);
    EXPECT_EQ((*binary)["CFBundleIdentifier"].asString(), "com.example.Foo");
    EXPECT_EQ((*binary)["Count"].asInt64(), -42);
    EXPECT_EQ((*binary)["Types"][1].asInt64(), 7);
}

std::string utf16(std::string_view ascii, bool bigEndian, bool mark) {
    std::string out = mark ? (bigEndian ? "\xFE\xFF" : "\xFF\xFE") : "";
    for (char c : ascii) {
        // "é" stands for U+00E9 in the texts below.
        const char16_t unit = c == '\x01' ? u'\u00E9' : static_cast<char16_t>(c);
        out += static_cast<char>(bigEndian ? unit >> 8 : unit & 0xFF);
        out += static_cast<char>(bigEndian ? unit & 0xFF : unit >> 8);
    }
    return out;
}

TEST(PropertyListTest, EveryFormAndEncodingReadsTheSameList) {
    // The old text form, and XML in the encoding its mark or declaration names, not only UTF-8.
    const Value expected(Value::Dictionary{{"CFBundleIdentifier", "com.example.old"}, {"CFBundleName", "Café"}});
    const std::string body = "<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>com.example.old</string>"
                             "<key>CFBundleName</key><string>Caf\x01</string></dict></plist>";
    const auto latin = [&](const char* declaration, char e) {
        std::string text = std::string("<?xml version=\"1.0\" encoding=\"") + declaration + "\"?>" + body;
        text.replace(text.find('\x01'), 1, 1, e);
        return text;
    };
    std::string utf8 = body;
    utf8.replace(utf8.find('\x01'), 1, "é");
    const std::string oldText = "{ CFBundleIdentifier = \"com.example.old\"; CFBundleName = \"Caf\\U00e9\"; }";
    const struct {
        const char* name;
        std::string bytes;
        Format format;
    } cases[] = {
        {"XML in UTF-8", utf8, Format::xml},
        {"XML in UTF-8 with its mark", "\xEF\xBB\xBF" + utf8, Format::xml},
        {"XML in UTF-16 with a big-endian mark", utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + body, true, true),
         Format::xml},
        {"XML in UTF-16 with a little-endian mark", utf16(body, false, true), Format::xml},
        {"XML in UTF-16 without a mark", utf16(body, true, false), Format::xml},
        {"XML declared ISO-8859-1", latin("ISO-8859-1", '\xE9'), Format::xml},
        {"XML declared windows-1252", latin("windows-1252", '\xE9'), Format::xml},
        {"XML declared macintosh", latin("macintosh", '\x8E'), Format::xml},
        {"the text form", oldText, Format::text},
        {"the text form in UTF-16", utf16("{ CFBundleIdentifier = com.example.old; CFBundleName = \"Caf\x01\"; }", false, true),
         Format::text},
        {"the binary form", *writeBinary(expected), Format::binary},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Format format = Format::binary;
        const auto value = parse(c.bytes, &format);
        ASSERT_TRUE(value) << value.error().description;
        EXPECT_EQ(*value, expected);
        EXPECT_EQ(format, c.format);
    }
    const auto unknown = parse(latin("x-no-such-encoding", 'e'));
    ASSERT_FALSE(unknown);
    EXPECT_NE(unknown.error().description.find("unknown encoding"), std::string::npos);
    // Bytes that are not valid in the declared encoding read as U+FFFD.
    EXPECT_EQ(parse(latin("US-ASCII", '\xE9')).asOptional(),
              Value(Value::Dictionary{{"CFBundleIdentifier", "com.example.old"}, {"CFBundleName", "Caf\uFFFD"}}));
    // The text form is read, never written.
    EXPECT_FALSE(write(expected, Format::text));
}

/// `bytes` read as `expected`, keys in its order, or refused when none is expected.
void expectReadAs(const std::string& bytes, const std::optional<Value>& expected) {
    const auto value = parse(bytes);
    if (!expected) {
        EXPECT_FALSE(value) << value->description();
        if (!value) {
            EXPECT_EQ(value.error().code, 3840);
        }
        return;
    }
    ASSERT_TRUE(value) << value.error().description;
    EXPECT_EQ(*value, *expected);
    EXPECT_EQ(value->keys(), expected->keys());
}

TEST(PropertyListTest, TheTextFormReadsItsWholeGrammar) {
    const struct {
        const char* name;
        std::string text;
        std::optional<Value> read;  // none: refused
    } cases[] = {
        {"nested containers with comments",
         "// a job\n{ Label = com.example.job; /* its tool */ ProgramArguments = ( \"/usr/bin/tool\", -v, ); "
         "Flags = { a = 1; }; }",
         Value(Value::Dictionary{{"Label", "com.example.job"},
                                 {"ProgramArguments", Value(Value::Array{"/usr/bin/tool", "-v"})},
                                 {"Flags", Value(Value::Dictionary{{"a", "1"}})}})},
        {"escapes", R"("tab\there \"quoted\" \\ \101\U263a \UD83D\UDE00 \q")",
         Value("tab\there \"quoted\" \\ A\u263A \U0001F600 q")},
        {"single quotes and bare strings", R"(( 'it\'s', $PATH:/bin_x+y.z ))", Value(Value::Array{"it's", "$PATH:/bin_x+y.z"})},
        {"a lone surrogate and a byte beyond ASCII", R"("\UD800 \351")", Value("\uFFFD \uFFFD")},
        {"data", "< 0fbd 7766 >", Value::data({0x0F, 0xBD, 0x77, 0x66})},
        {"empty containers", "{ a = (); b = {}; c = <>; }",
         Value(Value::Dictionary{{"a", Value(Value::Array{})}, {"b", Value(Value::Dictionary{})}, {"c", Value::data({})}})},
        {"a repeated key keeps the later value in the first key's place", "{ a = 1; b = 2; a = 3; }",
         Value(Value::Dictionary{{"a", "3"}, {"b", "2"}})},
        {"a bare word", "hello", Value("hello")},
        {"a missing ';'", "{ a = 1 }", std::nullopt},
        {"a missing ','", "( a b )", std::nullopt},
        {"a missing '='", "{ a 1; }", std::nullopt},
        {"a string that never ends", "( \"abc )", std::nullopt},
        {"a comment that never ends", "( a /* b )", std::nullopt},
        {"an odd number of hex digits", "<abc>", std::nullopt},
        {"a NUL in a string", R"("a\000b")", std::nullopt},
        {"more after the value", "( a ) b", std::nullopt},
        {"a dictionary closed as an array", "{ a = 1; )", std::nullopt},
        {"nothing", "  // only a comment\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectReadAs(c.text, c.read);
    }
}

TEST(PropertyListTest, XMLValuesReadAsTheirTextSaysOrAreRefused) {
    const auto one = [](std::string element) { return "<plist version=\"1.0\">" + element + "</plist>"; };
    const auto u64max = std::numeric_limits<std::uint64_t>::max();
    const auto i64min = std::numeric_limits<std::int64_t>::min();
    const struct {
        std::string xml;
        std::optional<Value> read;  // none: refused
    } cases[] = {
        {one("<integer> +12 </integer>"), Value(12)},
        {one("<integer>-0x10</integer>"), Value(-16)},
        {one("<integer>18446744073709551615</integer>"), Value(u64max)},
        {one("<integer>-9223372036854775808</integer>"), Value(i64min)},
        {one("<integer>18446744073709551616</integer>"), std::nullopt},
        {one("<integer>-9223372036854775809</integer>"), std::nullopt},
        {one("<integer>1.5</integer>"), std::nullopt},
        {one("<integer/>"), std::nullopt},
        {one("<real>1.5e3</real>"), Value(1500.0)},
        {one("<real>-infinity</real>"), Value(-std::numeric_limits<double>::infinity())},
        {one("<real>abc</real>"), std::nullopt},
        {one("<date>2024-05-01T10:15:00.75Z</date>"), Value::date(system_clock::time_point(seconds(1714558500)))},
        {one("<date> 2024-05-01T10:15:00 </date>"), Value::date(system_clock::time_point(seconds(1714558500)))},
        {one("<date>9999-12-31T23:59:59Z</date>"), Value::date(Date{253402300799.0 - referenceDateOffsetSeconds})},
        {one("<date>0000-01-01T00:00:00Z</date>"), Value::date(Date{-62167219200.0 - referenceDateOffsetSeconds})},
        {one("<date>0001-01-01T00:00:00Z</date>"), Value::date(Date{-63113904000.0})},
        {one("<date>4001-01-01T00:00:00Z</date>"), Value::date(Date{distantFuture})},
        {one("<date>2024-13-01T10:15:00Z</date>"), std::nullopt},
        {one("<data>\n\tAAEC\n\t/w==\n</data>"), Value::data({0, 1, 2, 255})},
        {one("<data>AAE</data>"), std::nullopt},
        {one("<data>AA*EC/w==</data>"), std::nullopt},
        {one("<string><![CDATA[<x>]]>&#x263a;<!-- c -->&lt;</string>"), Value("<x>\u263A<")},
        {one("<string>a\x01z</string>"), Value("a\uFFFDz")},
        // A reference to a character XML cannot hold reads as the raw character does; in a
        // comment or a CDATA section it is no reference.
        {one("<string>Foo&#27;[31mBar</string>"), Value("Foo\uFFFD[31mBar")},
        {one("<string>&#0;&#x0;&#xFFFE;&#xffff;&#xD800;&#x110000;&#99999999999999999999999;</string>"),
         Value("\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD")},
        {one("<dict><key>a&#x1b;</key><string>&#9;&#10;&#x10FFFF;</string></dict>"),
         Value(Value::Dictionary{{"a\uFFFD", "\t\n\U0010FFFF"}})},
        {one("<string><![CDATA[&#0;]]>&#1;<!-- &#2; --><?pi &#3; ?></string>"), Value("&#0;\uFFFD")},
        {one("<string>&#X1b;</string>"), std::nullopt},
        {one("<string>&#;</string>"), std::nullopt},
        {one("<key>outside</key>"), Value("outside")},
        {one("<true/><false/>"), std::nullopt},
        {one("<dict><key>a</key></dict>"), std::nullopt},
        {one("<dict><string>a</string></dict>"), std::nullopt},
        {one("<dict><key>a</key><key>b</key><true/></dict>"), std::nullopt},
        {one("<array>text<true/></array>"), std::nullopt},
        {one("<true>yes</true>"), std::nullopt},
        {one("<string>a<string>b</string></string>"), std::nullopt},
        {one("<foo/>"), std::nullopt},
        {one(""), std::nullopt},
        {one("<string>a&undeclared;b</string>"), std::nullopt},
        {"<dict><key>no plist element</key><true/></dict>", Value(Value::Dictionary{{"no plist element", true}})},
        {"<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;\">]>" + one("<string>&b;</string>"),
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xml);
        expectReadAs(c.xml, c.read);
    }
}

TEST(PropertyListTest, ValuesSurviveBothFormats) {
    const auto u64max = std::numeric_limits<std::uint64_t>::max();
    const auto i64min = std::numeric_limits<std::int64_t>::min();
    const Value cases[] = {
        Value(Value::Dictionary{{"big", u64max}, {"min", i64min}, {"zero", 0}, {"wide", 70000}, {"wider", 5000000000}}),
        Value(Value::Dictionary{{"when", Value::date(system_clock::time_point(seconds(-86400 * 365 * 20)))}}),
        // Dates 32-bit seconds could not hold, nor a time point: the first and last seconds of the
        // years XML holds, and the distant past and future.
        Value(Value::Array{Value::date(Date{-3000000000}), Value::date(Date{4000000000}),
                           Value::date(Date{-62167219200.0 - referenceDateOffsetSeconds}),
                           Value::date(Date{253402300799.0 - referenceDateOffsetSeconds}), Value::date(Date{distantPast}),
                           Value::date(Date{distantFuture})}),
        Value(Value::Dictionary{{"ünï ✓", "façade \U0001F600"}, {"empty", ""}, {"none", Value(Value::Array{})}}),
        Value(Value::Dictionary{{"nested", Value(Value::Dictionary{{"deeper", Value(Value::Array{1.5, false})}})}}),
        Value(Value::Array{Value::data({}), Value::data(Value::Data(300, 7)), "text\r\nwith\tbreaks & <marks>"}),
        Value(Value::Array{std::numeric_limits<double>::infinity(), -0.0, 1e-310, 0.1}),
    };
    for (const auto& value : cases) {
        for (Format format : {Format::xml, Format::binary}) {
            SCOPED_TRACE(value.description() + (format == Format::xml ? " xml" : " binary"));
            const auto bytes = write(value, format);
            ASSERT_TRUE(bytes) << bytes.error().description;
            const auto back = parse(*bytes);
            ASSERT_TRUE(back) << back.error().description;
            EXPECT_EQ(*back, value);
        }
    }
    // Only the binary form has UIDs and fractions of seconds; XML keeps whole seconds and writes a
    // UID as a "CF$UID" dictionary.
    const auto at = [](std::int64_t ms) { return Value::date(system_clock::time_point(milliseconds(ms))); };
    const Value binaryOnly(Value::Array{Value::uid(3), Value::uid(70000), at(-1500), at(250), at(1714558500125),
                                        at(978307200000 - 2500), at(978307200000 - 500)});
    EXPECT_EQ(parse(*writeBinary(binaryOnly)).asOptional(), binaryOnly);
    EXPECT_EQ(parse(*writeXML(Value(Value::Array{Value::uid(3), at(1714558500900)}))).asOptional(),
              Value(Value::Array{Value(Value::Dictionary{{"CF$UID", 3}}), at(1714558500000)}));

    const auto big = parse(*writeBinary(Value(Value::Array{u64max, -1})));
    ASSERT_TRUE(big);
    EXPECT_EQ((*big)[0].asUInt64(), u64max);
    EXPECT_TRUE((*big)[0].isLargeUnsigned());
    EXPECT_EQ((*big)[1].asInt64(), -1);
    EXPECT_EQ((*big)[1].asUInt64(), std::nullopt);
}

TEST(PropertyListTest, TheBinaryFormReadsEveryObjectType) {
    // Objects as other writers lay them out: narrow and wide integers, floats, sets, UIDs of any width.
    BinaryPlist list;
    const auto top = list.array({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    list.object(std::string("\x10\xFF", 2));                                       // 1 byte, unsigned
    list.object(std::string("\x11\xFF\xFE", 3));                                   // 2 bytes
    list.object(std::string("\x12\xFF\xFF\xFF\xFE", 5));                           // 4 bytes
    list.object(std::string("\x14") + std::string(8, '\xFF') + std::string(7, '\xFF') + '\xFE');  // 16 bytes, -2
    list.object(std::string("\x14") + std::string(8, '\0') + std::string(8, '\xFF'));             // 16 bytes, 2^64 - 1
    list.object(std::string("\x22\x3F\xC0\x00\x00", 5));                            // a float, 1.5
    list.object(std::string("\x80\x05", 2));                                        // UID 5
    list.object(std::string("\x82\x00\x01\x00", 4));                                // UID 256 in three bytes
    list.object(std::string("\xC2\x01\x02", 3));                                    // a set, read as an array
    list.object(std::string("\x62\x00\x41\xD8\x00", 5));                            // UTF-16 "A" + a lone surrogate
    list.object(std::string("\x41\x00", 2));                                        // data
    const Value expected(Value::Array{255, 65534, 4294967294LL, -2, std::numeric_limits<std::uint64_t>::max(), 1.5,
                                      Value::uid(5), Value::uid(256), Value(Value::Array{255, 65534}), "A\uFFFD",
                                      Value::data({0})});
    const auto value = parse(list.bytes(top));
    ASSERT_TRUE(value) << value.error().description;
    EXPECT_EQ(*value, expected);

    // What no Value holds is refused: integers past 64 bits, null and fill objects.
    for (const std::string& object : {std::string("\x14\x01") + std::string(15, '\0'), std::string("\x00", 1),
                                      std::string("\x0F"), std::string("\x15") + std::string(32, '\0'),
                                      std::string("\x61\x00\x00", 3), std::string("\x73") + std::string(8, '\0')}) {
        BinaryPlist bad;
        bad.object(object);
        EXPECT_FALSE(parse(bad.bytes())) << Value::data(Value::Data(object.begin(), object.end()));
    }
}

TEST(PropertyListTest, TextThatIsNotUTF8KeepsTheListWithReplacementCharacters) {
    // One bad byte must not cost the rest of the list; what is read writes back and reads back equal.
    const std::string asciiBinary = *writeBinary(Value(Value::Dictionary{{"kxy", "vxy"}, {"other", 1}}));
    const auto patched = [&](std::string_view from, std::string_view to) {
        auto bytes = asciiBinary;
        bytes.replace(bytes.find(from), from.size(), to);
        return bytes;
    };
    const auto xmlDict = [](std::string_view entries) {
        return "<plist version=\"1.0\"><dict>" + std::string(entries) + "</dict></plist>";
    };
    BinaryPlist twoKeys;
    twoKeys.dictionary({{1, 2}, {3, 4}});
    twoKeys.ascii("a\xFF");
    twoKeys.ascii("v1");
    twoKeys.ascii("a\xFF");
    twoKeys.ascii("v2");
    const struct {
        const char* name;
        std::string bytes;
        Value read;
    } cases[] = {
        {"xml string", "<plist version=\"1.0\"><string>caf\xE9 \xC2\xA9</string></plist>", Value("caf\uFFFD \u00A9")},
        {"xml key", xmlDict("<key>k\xFF</key><string>v</string><key>n</key><integer>2</integer>"),
         Value(Value::Dictionary{{"k\uFFFD", "v"}, {"n", 2}})},
        {"binary string", patched("vxy", "v\xE9y"), Value(Value::Dictionary{{"kxy", "v\uFFFDy"}, {"other", 1}})},
        {"binary key", patched("kxy", "k\xE9y"), Value(Value::Dictionary{{"k\uFFFDy", "vxy"}, {"other", 1}})},
        {"truncated sequence", "<plist version=\"1.0\"><string>\xE2\x82</string></plist>", Value("\uFFFD")},
        // Keys that read the same once mended keep the later value in the first key's place, in
        // every form, as keys equal in the file do.
        {"mended keys in binary", twoKeys.bytes(), Value(Value::Dictionary{{"a\uFFFD", "v2"}})},
        {"mended keys in XML", xmlDict("<key>a\xFF</key><string>v1</string><key>a\xFF</key><string>v2</string>"),
         Value(Value::Dictionary{{"a\uFFFD", "v2"}})},
        {"mended after whole",
         xmlDict("<key>k\xEF\xBF\xBD</key><string>first</string><key>n</key><true/><key>k\xFF</key><string>second</string>"),
         Value(Value::Dictionary{{"k\uFFFD", "second"}, {"n", true}})},
        {"equal keys", xmlDict("<key>k</key><string>first</string><key>k</key><string>second</string>"),
         Value(Value::Dictionary{{"k", "second"}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto value = parse(c.bytes);
        ASSERT_TRUE(value) << value.error().description;
        EXPECT_EQ(*value, c.read);
        EXPECT_EQ(value->keys(), c.read.keys());
        for (Format format : {Format::xml, Format::binary}) {
            const auto written = write(*value, format);
            ASSERT_TRUE(written) << written.error().description;
            EXPECT_EQ(parse(*written).asOptional(), *value);
        }
    }
}

TEST(PropertyListTest, AnyDateIsKeptAsTheListHoldsIt) {
    // A binary date is a double, read and written back as it is: beyond the years a time point
    // holds, not a number, to the last bit of its fraction. XML writes the whole seconds (rounded
    // down) of the years it holds and refuses the others; the list around a date is read all the same.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    const struct {
        double written;
        const char* xml;  // none: XML cannot hold it
    } cases[] = {
        {2192040448.5, "2070-06-18T20:07:28Z"},
        {-3000000000.5, "1905-12-08T18:39:59Z"},
        {-0.25, "2000-12-31T23:59:59Z"},
        {1694729600.0154419, "2054-09-14T22:13:20Z"},
        {-1e-300, "2000-12-31T23:59:59Z"},
        {distantPast, "0000-12-30T00:00:00Z"},
        {distantFuture, "4001-01-01T00:00:00Z"},
        {8000000000.123457, "2254-07-06T14:13:20Z"},
        {9000000000.654321, "2286-03-14T16:00:00Z"},
        {1e18, nullptr},
        {-1e300, nullptr},
        {infinity, nullptr},
        {-infinity, nullptr},
        {nan, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        BinaryPlist list;
        list.dictionary({{1, 2}, {3, 4}});
        list.ascii("CFBundleIdentifier");
        list.ascii("com.example.when");
        list.ascii("Built");
        list.date(c.written);
        const auto value = parse(list.bytes());
        ASSERT_TRUE(value) << value.error().description;
        EXPECT_EQ((*value)["CFBundleIdentifier"].asString(), "com.example.when");
        const auto read = (*value)["Built"].asDate();
        ASSERT_TRUE(read);
        EXPECT_EQ(std::memcmp(&read->secondsSinceReferenceDate, &c.written, sizeof(double)), 0);
        const auto again = parse(*writeBinary(*value));
        ASSERT_TRUE(again);
        EXPECT_TRUE(again->isSameValue(*value));
        EXPECT_EQ(*writeBinary(*again), *writeBinary(*value)) << "the same bytes again";

        const auto xml = writeXML(*value);
        if (!c.xml) {
            ASSERT_FALSE(xml);
            EXPECT_EQ(xml.error().code, 3851);
            continue;
        }
        ASSERT_TRUE(xml) << xml.error().description;
        EXPECT_NE(xml->find(std::string("<date>") + c.xml + "</date>"), std::string::npos) << *xml;
        const auto fromXML = parse(*xml);
        ASSERT_TRUE(fromXML);
        EXPECT_EQ((*fromXML)["Built"].asDate(), Date{std::floor(c.written)});
        EXPECT_EQ(*writeXML(*fromXML), *xml);
    }
    // A time point's date and back.
    const auto now = system_clock::time_point(seconds(1714558500) + milliseconds(250));
    EXPECT_EQ(Date::fromTimePoint(now).timePoint(), now);
    EXPECT_EQ(Date{distantFuture}.timePoint(), system_clock::time_point::max());
    EXPECT_EQ(Date{-infinity}.timePoint(), system_clock::time_point::min());
    EXPECT_EQ(Date{nan}.timePoint(), std::nullopt);
}

TEST(PropertyListTest, UnwritableValuesAreErrors) {
    const auto unwritable = writeXML(Value());
    ASSERT_FALSE(unwritable);
    EXPECT_EQ(unwritable.error().code, 3851);
    EXPECT_FALSE(writeBinary(Value(Value::Dictionary{{"a", Value(Value::Array{Value()})}})));
    EXPECT_FALSE(writeBinary(Value(Value::Array{std::string("a\0b", 3)})));
    EXPECT_FALSE(writeBinary(Value(Value::Dictionary{{std::string("k\0", 2), 1}})));
    // Control characters: the binary form holds them, XML cannot.
    const Value bell(Value::Array{"ring \a"});
    EXPECT_EQ(parse(*writeBinary(bell)).asOptional(), bell);
    EXPECT_FALSE(writeXML(bell));
    EXPECT_FALSE(writeXML(Value(Value::Dictionary{{"\xEF\xBF\xBF", 1}})));
    Value deep = Value(Value::Array{});
    for (int i = 0; i < maxNestingDepth + 5; ++i) deep = Value(Value::Array{deep});
    EXPECT_FALSE(writeBinary(deep));
    EXPECT_FALSE(writeXML(deep));
}

TEST(PropertyListTest, KeysThatCollideUnderTheStandardHashReadAndWriteBack) {
    // Keys all in one bucket of a table under std::hash (once the cost of each entry grew with the
    // number before it): every one is kept, in file order, a repeated one in its first place.
    const auto keys = testing::textsCollidingUnderStdHash(1500);
    BinaryPlist binary;
    std::vector<std::pair<std::size_t, std::size_t>> entries;
    for (std::size_t i = 0; i <= keys.size(); ++i) entries.emplace_back(1 + 2 * i, 2 + 2 * i);
    binary.dictionary(entries);
    std::string text = "{";
    Value::Dictionary expected;
    for (std::size_t i = 0; i <= keys.size(); ++i) {
        const std::string& key = keys[i == keys.size() ? 0 : i];  // the first key again, last
        binary.ascii(key);
        binary.integer(static_cast<std::int64_t>(i));
        text += '"';
        for (char c : key) text += c == '"' || c == '\\' ? std::string{'\\', c} : std::string{c};
        text += "\" = " + std::to_string(i) + ";";
        if (i < keys.size()) expected.emplace_back(key, static_cast<std::int64_t>(i == 0 ? keys.size() : i));
    }
    text += "}";
    const Value wanted(expected);
    const auto fromBinary = parse(binary.bytes());
    ASSERT_TRUE(fromBinary) << fromBinary.error().description;
    EXPECT_EQ(*fromBinary, wanted);
    EXPECT_EQ(fromBinary->keys(), wanted.keys());
    EXPECT_EQ(parse(*writeBinary(*fromBinary)).asOptional(), wanted);
    const auto fromText = parse(text);
    ASSERT_TRUE(fromText) << fromText.error().description;
    EXPECT_EQ((*fromText)[keys[0]], Value(std::to_string(keys.size())));
    EXPECT_EQ(fromText->keys(), wanted.keys());
}

TEST(PropertyListTest, EachKeyKeepsItsLastValueInItsFirstPlaceAtEverySize) {
    // Keys repeated at random through dictionaries from a handful of entries to far past the size
    // at which a large dictionary merges its keys as it grows, read as text and made in memory.
    std::mt19937 random(7);
    for (const std::size_t distinct : {1u, 16u, 4095u, 4096u, 4097u, 40'000u, 150'000u}) {
        SCOPED_TRACE(distinct);
        std::vector<std::size_t> order;
        for (std::size_t k = 0; k < distinct; ++k) order.push_back(k);
        std::uniform_int_distribution<std::size_t> pick(0, distinct - 1);
        for (std::size_t extra = 0; extra < distinct / 2 + 1; ++extra) order.push_back(pick(random));
        std::shuffle(order.begin(), order.end(), random);
        std::vector<std::string> wantedKeys;
        std::map<std::string, std::string> wantedValues;
        std::string text = "{";
        Value::Dictionary entries;
        for (std::size_t i = 0; i < order.size(); ++i) {
            const std::string key = "key" + std::to_string(order[i]);
            const std::string value = std::to_string(i);
            if (!wantedValues.contains(key)) wantedKeys.push_back(key);
            wantedValues[key] = value;
            text += key + "=" + value + ";";
            entries.emplace_back(key, value);
        }
        text += "}";
        const auto read = parse(text);
        ASSERT_TRUE(read) << read.error().description;
        for (const Value& dictionary : {*read, Value(std::move(entries))}) {
            ASSERT_EQ(dictionary.keys(), wantedKeys);
            for (const auto& [key, value] : *dictionary.asDictionary()) ASSERT_EQ(value, Value(wantedValues[key])) << key;
        }
    }
}

TEST(PropertyListTest, MalformedInputIsAnErrorNeverACrash) {
    const std::string valid = *writeBinary(expectedInfo());
    const std::string cases[] = {
        "",
        "not a property list",
        "<plist><array><string>a</string>",
        "<plist version=\"1.0\"><dict><key>a</key></dict></plist>extra",
        "bplist00",
        "bplist00" + std::string(40, '\0'),
        valid.substr(0, valid.size() / 2),
        valid.substr(0, valid.size() - 1),
        std::string(infoPlistXML).substr(0, 300),
        std::string("<plist>\0</plist>", 16),
    };
    for (const auto& bytes : cases) {
        const auto value = parse(bytes);
        ASSERT_FALSE(value) << value->description();
        EXPECT_EQ(value.error().domain, platform::Error::cocoaDomain);
        EXPECT_EQ(value.error().code, 3840);
        EXPECT_FALSE(value.error().description.empty());
    }
}

TEST(PropertyListTest, RandomAndMutatedBytesNeverCrash) {
    std::mt19937 random(20240501);
    const std::string seeds[] = {*writeBinary(expectedInfo()), infoPlistXML,
                                 "{ a = ( b, \"c\\U263a\", <0fbd> ); /* x */ d = { e = f; }; }"};
    for (int round = 0; round < 3000; ++round) {
        std::string bytes = round % 4 < 3 ? seeds[round % 4] : std::string(random() % 200, '\0');
        const int flips = 1 + static_cast<int>(random() % 8);
        for (int f = 0; f < flips && !bytes.empty(); ++f) {
            bytes[random() % bytes.size()] = static_cast<char>(random());
        }
        if (round % 5 == 0 && !bytes.empty()) bytes.resize(random() % bytes.size());
        (void)parse(bytes);
    }
}

TEST(PropertyListTest, EveryFormNestsAsDeepAndNoDeeper) {
    // maxNestingDepth values deep, the innermost one included, in any form: read, and written back;
    // one deeper: refused.
    for (const int depth : {maxNestingDepth, maxNestingDepth + 1}) {
        SCOPED_TRACE(depth);
        const std::size_t arrays = static_cast<std::size_t>(depth - 1);
        std::string xml = "<plist version=\"1.0\">";
        for (std::size_t i = 0; i < arrays; ++i) xml += "<array>";
        xml += "<string>a</string>";
        for (std::size_t i = 0; i < arrays; ++i) xml += "</array>";
        BinaryPlist binary;
        for (std::size_t i = 0; i < arrays; ++i) binary.array({i + 1});
        binary.ascii("a");
        const std::string text = std::string(arrays, '(') + "a" + std::string(arrays, ')');
        for (const std::string& bytes : {xml + "</plist>", binary.bytes(), text}) {
            const auto value = parse(bytes);
            ASSERT_EQ(value.ok(), depth <= maxNestingDepth);
            if (!value) {
                EXPECT_NE(value.error().description.find("nests too deeply"), std::string::npos);
                continue;
            }
            EXPECT_TRUE(writeBinary(*value));
            EXPECT_TRUE(writeXML(*value));
        }
    }
}

/// The bound a refusal names, or 0 when the list was read.
std::uint64_t refusedBeyond(const platform::Result<Value>& read) {
    if (read) return 0;
    const auto& text = read.error().description;
    const auto at = text.find("more than ");
    return at == std::string::npos ? 0 : std::stoull(text.substr(at + 10));
}

/// A binary list whose offset table names, at entry `alias`, the bytes of entry `target`.
std::string aliasing(std::string bytes, std::size_t alias, std::size_t target) {
    const std::size_t trailer = bytes.size() - 32;
    const std::size_t offsetSize = static_cast<unsigned char>(bytes[trailer + 6]);
    std::size_t table = 0;
    for (int i = 0; i < 8; ++i) table = table << 8 | static_cast<unsigned char>(bytes[trailer + 24 + i]);
    for (std::size_t i = 0; i < offsetSize; ++i) bytes[table + alias * offsetSize + i] = bytes[table + target * offsetSize + i];
    return bytes;
}

TEST(PropertyListTest, EntriesOfTheTableNamingTheSameBytesAreOneObject) {
    // An array of three references to objects 1, 2 and 3, all naming the bytes of one array of
    // 1000 `true`: one object, made once; a cycle through another entry is a cycle.
    BinaryPlist list;
    list.array({1, 2, 3});
    list.array(std::vector<std::size_t>(1000, 4));
    list.boolean(false);
    list.boolean(false);
    list.boolean(true);
    const auto shared = parse(aliasing(aliasing(list.bytes(0), 2, 1), 3, 1));
    ASSERT_TRUE(shared) << shared.error().description;
    const Value thousand(Value::Array(1000, Value(true)));
    EXPECT_EQ(*shared, Value(Value::Array{thousand, thousand, thousand}));

    BinaryPlist cycle;
    cycle.array({1});
    cycle.array({2});
    cycle.boolean(true);
    for (const auto& [alias, target] : {std::pair{2, 0}, std::pair{2, 1}, std::pair{1, 0}}) {
        const auto refused = parse(aliasing(cycle.bytes(0), alias, target));
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().description.find("refers to itself"), std::string::npos) << refused.error().description;
    }
    // Scalars named twice read as they are.
    BinaryPlist scalars;
    scalars.array({1, 2, 3});
    scalars.ascii("one");
    scalars.ascii("two");
    scalars.ascii("three");
    EXPECT_EQ(parse(aliasing(scalars.bytes(0), 3, 1)).asOptional(), Value(Value::Array{"one", "two", "one"}));
}

TEST(PropertyListTest, EachHostileShapeIsReadOrRefusedAsItShould) {
    // Lists that crashed the reader, or cost it seconds and hundreds of megabytes: each is refused
    // for what it is, or read with the value it holds.
    const struct {
        const char* name;
        std::string bytes;
        const char* refusal;  // what the refusal says; none: read
    } cases[] = {
        // Expat takes no "<" in an attribute; escaped, the marks are text and the depth counts.
        {"arrays 200,000 deep that hide closing tags in attributes", testing::nestedArraysHidingTheirDepth(200'000),
         "not well-formed"},
        {"the same with the tags escaped", testing::nestedArraysHidingTheirDepth(200'000, true), "nests too deeply"},
        {"arrays 2,000 deep that hide closing tags in comments",
         [] {
             std::string xml = "<plist version=\"1.0\">";
             for (int i = 0; i < 2000; ++i) xml += "<array><!-- </array> -->";
             return xml;
         }(),
         "nests too deeply"},
        {"arrays 100 deep", [] {
             std::string xml = "<plist version=\"1.0\">";
             for (int i = 0; i < 100; ++i) xml += "<array>";
             for (int i = 0; i < 100; ++i) xml += "</array>";
             return xml + "</plist>";
         }(),
         nullptr},
        {"a binary array that holds itself", [] {
             BinaryPlist list;
             list.array({0});
             return list.bytes();
         }(),
         "refers to itself"},
        {"binary arrays 600 deep", [] {
             BinaryPlist list;
             for (std::size_t i = 0; i < 600; ++i) list.array({i + 1});
             list.boolean(true);
             return list.bytes();
         }(),
         "nests too deeply"},
        {"text arrays 100,000 deep", std::string(100'000, '('), "nests too deeply"},
        {"a dictionary whose last key repeats 25,000 times", testing::repeatedKeyDictionary(15'000, 25'000), nullptr},
        {"an entity declared in the document", "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"x\">]><plist/>",
         "declares an entity"},
        {"4 references to 250,000 references to -1", testing::sharedNegativeIntegers(250'000), "more than"},
        {"the same with a date of -1e12", testing::sharedDates(250'000, -1e12), "more than"},
        {"those dates under 500 one-element arrays", testing::sharedDates(250'000, -1e12, 500), "more than"},
        {"1 M integers beside a wide string referred to 85 times",
         testing::integersBesideSharedWideString(1'000'000, 340'000, 85), "more than"},
        {"one reference to true per byte", testing::oneValueReferredToThroughout(1 << 20), nullptr},
        {"arrays 20 deep each holding the next twice", testing::sharedObjectBinaryPlist(20), "more than"},
        {"one reference to true per two bytes", testing::oneValueReferredToThroughout(1 << 20, 2), nullptr},
        {"a table naming one object a million times", testing::objectNamedThroughoutTheTable(1 << 20), nullptr},
        {"a few shared arrays", testing::fourTimesSharedArray(5, 4, [](BinaryPlist& list) { list.boolean(true); }),
         nullptr},
    };
    std::map<std::string, Value> read;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto value = parse(c.bytes);
        if (c.refusal) {
            ASSERT_FALSE(value);
            EXPECT_EQ(value.error().code, 3840);
            EXPECT_NE(value.error().description.find(c.refusal), std::string::npos) << value.error().description;
        } else {
            ASSERT_TRUE(value) << value.error().description;
            read.emplace(c.name, *value);
        }
    }
    // What the read ones hold.
    const Value& repeated = read.at("a dictionary whose last key repeats 25,000 times");
    ASSERT_EQ(repeated.size(), 15'000u);
    EXPECT_EQ(repeated.keys().back(), "k14999");
    EXPECT_EQ(repeated["k14999"].asInt64(), 39'999);
    EXPECT_EQ(repeated["k14998"], Value(true));
    EXPECT_EQ(read.at("a table naming one object a million times"), Value(true));
    const Value& trues = read.at("one reference to true per two bytes");
    EXPECT_GT(trues.size(), (1u << 19) - 1000);
    EXPECT_EQ(trues[12345], Value(true));
    EXPECT_GT(read.at("one reference to true per byte").size(), (1u << 20) - 100);
    Value nested(Value::Array(5, Value(true)));
    for (int i = 0; i < 4; ++i) nested = Value(Value::Array{nested});
    EXPECT_EQ(read.at("a few shared arrays"), Value(Value::Array(4, nested)));
}

TEST(PropertyListTest, SharedObjectsStandForNoMoreThanTheListCouldHold) {
    // A file stands for at most a value per byte (or 128 Ki values), and four bytes of text and
    // data per byte (or 4 MiB), whichever is more; sharing counts each reference, a shared
    // container all it holds each time, and a container that holds anything six values. The
    // bounds named here are what the refusal says it would not exceed.
    const std::string sharedText = testing::sharedStringInfoPlist(1'100'000, 6);
    const std::string halfPerByte = testing::oneValueReferredToThroughout(100'000, 2);
    const std::string fourTimesShared = testing::sharedNegativeIntegers(250'000);
    const std::uint64_t leastValues = 128u << 10;
    const std::uint64_t leastBytes = 4u << 20;
    const struct {
        const char* name;
        std::string bytes;
        ExpansionLimits limits;
        std::uint64_t refusedBeyond;  // 0: read
    } cases[] = {
        // Equal scalars shared by any number of references, as every binary writer shares them.
        {"[True] * 5000", testing::scalarsSharedThroughout(5000, 1), fileExpansion, 0},
        {"[i % 100 for i in range(10000)]", testing::scalarsSharedThroughout(10'000, 100), fileExpansion, 0},
        {"[True] * 1,000,000", testing::scalarsSharedThroughout(1'000'000, 1), fileExpansion, 0},
        {"half a value per byte", halfPerByte, fileExpansion, 0},
        {"one value per byte", testing::oneValueReferredToThroughout(100'000), fileExpansion, 0},
        // Equal text and data written once, as plistlib and libplist write them.
        {"3000 entries sharing one 400-character string", testing::sharedStringInfoPlist(400, 3000), fileExpansion, 0},
        {"one 100 KiB blob used 12 times", testing::sharedDataList(100u << 10, 12), fileExpansion, 0},
        {"a string of 1000 bytes 1000 times", testing::sharedStringInfoPlist(1000, 1000), fileExpansion, 0},
        {"a string of 5000 bytes 1000 times", testing::sharedStringInfoPlist(5000, 1000), fileExpansion, leastBytes},
        {"a list of 90 KB standing for 2 GB of text", testing::sharedStringInfoPlist(50'000, 40'000), fileExpansion,
         leastBytes},
        {"a list of 1.1 MB standing for 6.6 MB of text", sharedText, fileExpansion, 4 * sharedText.size()},
        // A dictionary used in several places, written once, as plistlib writes it.
        {"{'Items': [d] * 1000} with d of 5 keys", testing::reusedDictionaryList(1000, 5), fileExpansion, 0},
        {"{'Items': [d] * 4000} with d of 10 keys", testing::reusedDictionaryList(4000, 10), fileExpansion, 0},
        {"{'Items': [d] * 10000} with d of 10 keys", testing::reusedDictionaryList(10'000, 10), fileExpansion,
         leastValues},
        // Containers shared inside containers.
        {"x = [x, x] nested 14 times", testing::sharedObjectBinaryPlist(14), fileExpansion, 0},
        {"x = [x, x] nested 15 times", testing::sharedObjectBinaryPlist(15), fileExpansion, leastValues},
        {"x = [x, x] nested 18 times: 116 bytes standing for 1.8 million values",
         testing::sharedObjectBinaryPlist(18), fileExpansion, leastValues},
        {"x = [x, x] nested 30 times", testing::sharedObjectBinaryPlist(30), fileExpansion, leastValues},
        {"an array of 250,000 values referred to 4 times", fourTimesShared, fileExpansion, fourTimesShared.size()},
        // The ceiling holds however large the multiple.
        {"ceiling", testing::sharedObjectBinaryPlist(7),
         {.valuesPerByte = 1000, .bytesPerByte = 1, .minValues = 0, .minBytes = 0, .maxValues = 100, .maxBytes = 0}, 100},
        // A tighter rate is a datagram's.
        {"one value per byte for a datagram", halfPerByte,
         {.valuesPerByte = 0.25, .bytesPerByte = 1, .minValues = 0, .minBytes = 0, .maxValues = 1u << 20, .maxBytes = 0},
         halfPerByte.size() / 4},
        // A reader of files of another size says so.
        {"a string of 1100 bytes 1000 times in a launch job", testing::sharedStringInfoPlist(1100, 1000),
         fileExpansionFor(1u << 20), 1u << 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = parse(c.bytes, nullptr, c.limits);
        EXPECT_EQ(refusedBeyond(read), c.refusedBeyond) << (read ? read->description().substr(0, 80) : read.error().description);
        if (!read) {
            EXPECT_EQ(read.error().code, 3840);
            EXPECT_NE(read.error().description.find("would stand for more than"), std::string::npos);
            continue;
        }
        // What is read is written back about its size, and reads back the same.
        const auto written = writeBinary(*read, c.limits);
        ASSERT_TRUE(written) << written.error().description;
        EXPECT_LT(written->size(), 2 * c.bytes.size() + 100);
        EXPECT_EQ(parse(*written, nullptr, c.limits).asOptional(), *read);
    }
}

TEST(PropertyListTest, EveryFormReadsItsDensestHonestLists) {
    // A value every two bytes in the text form, every seven in XML: far within a value per byte.
    std::string letters = "(";
    std::string xml = "<plist version=\"1.0\"><array>";
    for (int i = 0; i < 100'000; ++i) {
        letters += "a,";
        xml += "<true/>";
    }
    letters += ")";
    xml += "</array></plist>";
    for (const std::string& bytes : {letters, xml}) {
        const auto read = parse(bytes);
        ASSERT_TRUE(read) << read.error().description;
        ASSERT_EQ(read->size(), 100'000u);
        EXPECT_EQ(parse(*writeBinary(*read)).asOptional(), *read);
    }
}

TEST(PropertyListTest, TheBinaryWriterSharesTextOnlyWhileItsReaderTakesIt) {
    // Equal text is written once while the copies it stands for stay within what its reader takes;
    // beyond, each copy is written, so what was read (say, from XML holding every copy) is written back.
    const Value repeated(Value::Array(1000, Value(std::string(5000, 'x'))));
    const auto binary = writeBinary(repeated);
    ASSERT_TRUE(binary) << binary.error().description;
    EXPECT_GT(binary->size(), 1000u * 5000u);
    EXPECT_EQ(parse(*binary).asOptional(), repeated);

    const Value fewer(Value::Array(200, Value(std::string(5000, 'x'))));
    const auto shared = writeBinary(fewer);
    ASSERT_TRUE(shared);
    EXPECT_LT(shared->size(), 6000u) << "written once";
    EXPECT_EQ(parse(*shared).asOptional(), fewer);
    // A tighter bound is the writer's as well as the reader's.
    const ExpansionLimits tight{
        .valuesPerByte = 1, .bytesPerByte = 1, .minValues = 0, .minBytes = 0, .maxValues = 1u << 20, .maxBytes = 0};
    EXPECT_FALSE(parse(*shared, nullptr, tight));
    const auto copies = writeBinary(fewer, tight);
    ASSERT_TRUE(copies);
    EXPECT_EQ(parse(*copies, nullptr, tight).asOptional(), fewer);
    // What no copying brings within the bound is refused.
    const ExpansionLimits few{
        .valuesPerByte = 1, .bytesPerByte = 1, .minValues = 0, .minBytes = 0, .maxValues = 100, .maxBytes = 1u << 30};
    const auto refused = writeBinary(fewer, few);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, 3851);
    EXPECT_NE(refused.error().description.find("would stand for more than"), std::string::npos);
}

/// x = [x, x] nested `levels` times, made in memory: one array per level, standing for 2^levels copies.
Value doubledArrays(int levels) {
    Value x(Value::Array{});
    for (int i = 0; i < levels; ++i) x = Value(Value::Array{x, x});
    return x;
}

TEST(PropertyListTest, AValueSharedInMemoryIsWrittenOnce) {
    // A dictionary used in 4000 places reads as one dictionary, and is written back as one: the
    // list keeps its size.
    const std::string reused = testing::reusedDictionaryList(4000, 10);
    const auto read = parse(reused);
    ASSERT_TRUE(read) << read.error().description;
    EXPECT_EQ(read->operator[]("Items")[0].identity(), read->operator[]("Items")[3999].identity());
    const auto written = writeBinary(*read);
    ASSERT_TRUE(written) << written.error().description;
    EXPECT_LT(written->size(), 2 * reused.size());
    const auto back = parse(*written);
    ASSERT_TRUE(back) << back.error().description;
    EXPECT_EQ(*back, *read);
    EXPECT_EQ((*back)["Items"][0].identity(), (*back)["Items"][1].identity()) << "shared again when read back";

    // Doubling arrays: 15 objects standing for 114,682 values are written as 15 objects; 30 stand for
    // more than any list may and are refused at once, never walked copy by copy.
    const Value within = doubledArrays(14);
    const auto small = writeBinary(within);
    ASSERT_TRUE(small) << small.error().description;
    EXPECT_LT(small->size(), 200u);
    EXPECT_EQ(parse(*small).asOptional(), within);
    const auto refused = writeBinary(doubledArrays(30));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().description.find("would stand for more than"), std::string::npos) << refused.error().description;
}

TEST(PropertyListTest, AWriterStopsAsSoonAsItsOutputPassesItsCap) {
    // XML has no references: doubling arrays 30 deep would be gigabytes; the writer stops at the cap.
    const struct {
        const char* name;
        Value value;
        Format format;
        std::uint64_t cap;
    } cases[] = {
        {"doubling arrays in XML", doubledArrays(30), Format::xml, 1u << 20},
        {"a long string in XML", Value(std::string(5000, 'x')), Format::xml, 4096},
        {"a long string in binary", Value(std::string(5000, 'x')), Format::binary, 4096},
        {"many numbers in binary", Value(Value::Array(2000, Value(std::int64_t{-1}))), Format::binary, 1000},
        {"distinct numbers in binary", [] {
             Value::Array numbers;
             for (int i = 0; i < 100'000; ++i) numbers.emplace_back(i);
             return Value(std::move(numbers));
         }(),
         Format::binary, 64u << 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto refused = write(c.value, c.format, fileExpansion, c.cap);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code, 3851);
        ASSERT_TRUE(refused.error().underlying);
        EXPECT_TRUE(refused.error().underlying->isPosix(EFBIG));
        // Under no cap but the largest list's, the same value is written (doubling arrays aside).
        if (c.format == Format::binary || c.value.type() == Type::string) {
            EXPECT_TRUE(write(c.value, c.format));
        }
    }
    // Exactly at the cap is within it.
    const auto exact = writeXML(Value("x"));
    ASSERT_TRUE(exact);
    EXPECT_TRUE(writeXML(Value("x"), exact->size()));
    EXPECT_FALSE(writeXML(Value("x"), exact->size() - 1));
}

TEST(PropertyListTest, AListOfExactlyItsCapIsWrittenInEitherForm) {
    // What the writer counts while it writes is never more than it writes: a list of exactly the cap
    // is within it, a byte less is not.
    const struct {
        const char* name;
        Value value;
        std::uint64_t binarySize;
    } cases[] = {
        {"an empty dictionary", Value(Value::Dictionary{}), 42},
        {"an array of a number and a short string", Value(Value::Array{7, "a"}), 50},
        {"a dictionary of a long string", Value(Value::Dictionary{{"k", std::string(1002, 'x')}}), 1057},
        {"a value shared in two places", [] {
             const Value shared(Value::Array{1, 2});
             return Value(Value::Dictionary{{"a", shared}, {"b", shared}});
         }(),
         0},
    };
    for (const auto& c : cases) {
        for (const Format format : {Format::binary, Format::xml}) {
            SCOPED_TRACE(std::string(c.name) + (format == Format::binary ? " in binary" : " in XML"));
            const auto unbounded = write(c.value, format);
            ASSERT_TRUE(unbounded) << unbounded.error().description;
            if (format == Format::binary && c.binarySize != 0) {
                EXPECT_EQ(unbounded->size(), c.binarySize);
            }
            const auto exact = write(c.value, format, fileExpansion, unbounded->size());
            ASSERT_TRUE(exact) << exact.error().description;
            EXPECT_EQ(*exact, *unbounded);
            const auto under = write(c.value, format, fileExpansion, unbounded->size() - 1);
            ASSERT_FALSE(under);
            ASSERT_TRUE(under.error().underlying);
            EXPECT_TRUE(under.error().underlying->isPosix(EFBIG));
        }
    }
}

/// `levels` values nested in one another, the innermost a string: arrays around "a".
Value nested(int levels) {
    Value x("a");
    for (int i = 1; i < levels; ++i) x = Value(Value::Array{x});
    return x;
}

TEST(PropertyListTest, AValueSharedInMemoryNestsNoDeeperAtAnyPlaceThanItsReaderTakes) {
    // The binary writer writes a shared container once, but its reader meets it at every place it is
    // referred from: each of them must nest within the reader's depth, whichever comes first.
    const struct {
        const char* name;
        int levels;  ///< of the shared value
        bool deeperPlaceFirst;
        bool fits;
    } cases[] = {
        {"one level to spare at the deeper place", maxNestingDepth - 2, false, true},
        {"one level too many at the deeper place, met second", maxNestingDepth - 1, false, false},
        {"one level too many at the deeper place, met first", maxNestingDepth - 1, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Value shared = nested(c.levels);
        const Value deeper(Value::Array{shared});
        const Value list(c.deeperPlaceFirst ? Value::Dictionary{{"a", deeper}, {"b", shared}}
                                            : Value::Dictionary{{"a", shared}, {"b", deeper}});
        for (const Format format : {Format::binary, Format::xml}) {
            SCOPED_TRACE(format == Format::binary ? "binary" : "XML");
            const auto written = write(list, format);
            ASSERT_EQ(written.ok(), c.fits);
            if (!written) {
                EXPECT_EQ(written.error().code, 3851);
                EXPECT_NE(written.error().description.find("nests too deeply"), std::string::npos)
                    << written.error().description;
                continue;
            }
            const auto back = parse(*written);
            ASSERT_TRUE(back) << back.error().description;
            EXPECT_EQ(*back, list);
        }
    }
}

TEST(PropertyListTest, ContainersInContainersCostTheirReaderLittleOrAreRefused) {
    // Runs of empty containers read, each place sharing one empty value; text arrays nested in
    // arrays, two bytes each, are counted as they open and refused past what the list may stand for.
    const auto empties = parse(testing::emptyTextContainers(300'000));
    ASSERT_TRUE(empties) << empties.error().description;
    ASSERT_GT(empties->size(), 99'000u);
    EXPECT_EQ((*empties)[0], Value(Value::Array{}));
    EXPECT_EQ((*empties)[1], Value(Value::Dictionary{}));
    EXPECT_EQ((*empties)[2], Value::data({}));
    EXPECT_EQ((*empties)[0].identity(), (*empties)[99'000].identity());
    EXPECT_EQ((*empties)[0].identity(), Value(Value::Array{}).identity());
    // Written back as one object of each kind: smaller than the text.
    const auto written = writeBinary(*empties);
    ASSERT_TRUE(written) << written.error().description;
    EXPECT_LT(written->size(), 300'000u);
    EXPECT_EQ(parse(*written).asOptional(), *empties);

    const struct {
        const char* name;
        std::string text;
        bool read;
    } cases[] = {
        {"a few chains 500 deep", testing::nestedTextArrays(10'000, 500), true},
        {"chains 500 deep to 20 KB", testing::nestedTextArrays(20'000, 500), true},
        {"chains 500 deep to 100 KB", testing::nestedTextArrays(100'000, 500), false},
        {"chains 500 deep to 1 MB", testing::nestedTextArrays(1'000'000, 500), false},
        {"chains 3 deep to 1 MB", testing::nestedTextArrays(1'000'000, 3), false},
        {"the same in XML", [] {
             std::string xml = "<plist version=\"1.0\"><array>";
             while (xml.size() < 1'000'000) xml += "<array><array><string>a</string></array></array>";
             return xml + "</array></plist>";
         }(),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto value = parse(c.text);
        ASSERT_EQ(value.ok(), c.read) << (value ? std::string("read") : value.error().description);
        if (!value) {
            EXPECT_NE(value.error().description.find("would stand for more than"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace pelko::plist

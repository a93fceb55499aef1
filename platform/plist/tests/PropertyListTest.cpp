#include "platform/plist/PropertyList.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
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

TEST(PropertyListTest, ValuesSurviveBothFormats) {
    const auto u64max = std::numeric_limits<std::uint64_t>::max();
    const auto i64min = std::numeric_limits<std::int64_t>::min();
    const Value cases[] = {
        Value(Value::Dictionary{{"big", u64max}, {"min", i64min}, {"zero", 0}}),
        Value(Value::Dictionary{{"when", Value::date(system_clock::time_point(seconds(-86400 * 365 * 20)))}}),
        Value(Value::Dictionary{{"ünï ✓", "façade \U0001F600"}, {"empty", ""}, {"none", Value(Value::Array{})}}),
        Value(Value::Dictionary{{"nested", Value(Value::Dictionary{{"deeper", Value(Value::Array{1.5, false})}})}}),
        Value(Value::Array{Value::data({})}),
    };
    for (const auto& value : cases) {
        for (Format format : {Format::xml, Format::binary}) {
            SCOPED_TRACE(value.description() + (format == Format::xml ? " xml" : " binary"));
            const auto bytes = write(value, format);
            ASSERT_TRUE(bytes);
            const auto back = parse(*bytes);
            ASSERT_TRUE(back);
            EXPECT_EQ(*back, value);
        }
    }
    // Only the binary form has UIDs and fractions of seconds; XML keeps whole seconds and writes a
    // UID as a "CF$UID" dictionary.
    const auto at = [](std::int64_t ms) { return Value::date(system_clock::time_point(milliseconds(ms))); };
    const Value binaryOnly(Value::Array{Value::uid(3), Value::uid(70000), at(-1500), at(250), at(1714558500125),
                                        at(978307200000 - 2500)});
    EXPECT_EQ(parse(*writeBinary(binaryOnly)).asOptional(), binaryOnly);
    EXPECT_EQ(parse(*writeXML(Value(Value::Array{Value::uid(3), at(1714558500000)}))).asOptional(),
              Value(Value::Array{Value(Value::Dictionary{{"CF$UID", 3}}), at(1714558500000)}));

    const auto big = parse(*writeBinary(Value(Value::Array{u64max, -1})));
    ASSERT_TRUE(big);
    EXPECT_EQ((*big)[0].asUInt64(), u64max);
    EXPECT_TRUE((*big)[0].isLargeUnsigned());
    EXPECT_EQ((*big)[1].asInt64(), -1);
    EXPECT_EQ((*big)[1].asUInt64(), std::nullopt);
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
        // Keys that read the same once mended: the first stays, whichever of them was mended.
        {"mended keys", xmlDict("<key>k\xFF</key><string>first</string><key>k\xFE</key><string>second</string>"),
         Value(Value::Dictionary{{"k\uFFFD", "first"}})},
        {"mended after whole",
         xmlDict("<key>k\xEF\xBF\xBD</key><string>first</string><key>k\xFF</key><string>second</string>"),
         Value(Value::Dictionary{{"k\uFFFD", "first"}})},
        {"whole after mended",
         xmlDict("<key>k\xFF</key><string>first</string><key>k\xEF\xBF\xBD</key><string>second</string>"),
         Value(Value::Dictionary{{"k\uFFFD", "first"}})},
        // Keys equal in the file keep the dictionary's own rule.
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

TEST(PropertyListTest, DatesAtTheBinaryLimitsAreWrittenBack) {
    // Microseconds since 2001, around the seconds a 32-bit count holds and where the double the
    // library writes falls a hair short of the microsecond.
    for (const std::int64_t us : {-2147483648500000LL, -2147483648000000LL, -2147483647250000LL, 2147483647500000LL,
                                  -1500000LL, 117553678LL, 1694729600015442LL, 1957747793238335LL, -1649760491483351LL,
                                  1025202362490027LL, 999999LL, -1000001LL, 2147483647999999LL, -2147483648999999LL}) {
        SCOPED_TRACE(us);
        const Value date = Value::date(system_clock::time_point(seconds(referenceDateOffsetSeconds) + microseconds(us)));
        const auto bytes = writeBinary(date);
        ASSERT_TRUE(bytes) << bytes.error().description;
        EXPECT_EQ(parse(*bytes).asOptional(), date);
    }
}

std::string binaryDate(double secondsSinceReference) {
    std::string object = "\x33";
    std::uint64_t bits = 0;
    std::memcpy(&bits, &secondsSinceReference, sizeof bits);
    for (int shift = 56; shift >= 0; shift -= 8) object += static_cast<char>((bits >> shift) & 0xFF);
    BinaryPlist list;
    list.object(object);
    return list.bytes();
}

TEST(PropertyListTest, DatesBeyondThirtyTwoBitSecondsAreReadRightOrRefused) {
    // The binary form stores a double, so a file may hold any date; the library's date call only
    // hands out 32 bits of seconds.
    const auto at = [](std::int64_t sinceReference, std::int64_t micros) {
        return Value::date(system_clock::time_point(seconds(referenceDateOffsetSeconds + sinceReference) +
                                                    microseconds(micros)));
    };
    const struct {
        double written;
        std::optional<Value> read;
    } cases[] = {
        {2192040448.5, at(2192040448, 500000)},                     // 2070
        {-3000000000.5, at(-3000000000, -500000)},                  // 1905
        {-2147483648.5, at(-2147483648LL, -500000)},                // the least 32-bit count, read as before
        {2147483647.25, at(2147483647, 250000)},
        {63113904000.0, Value::date(system_clock::time_point::max())},   // the far future some files store
        {-63114076800.0, Value::date(system_clock::time_point::min())},  // and the far past
        {1e300, std::nullopt},
        {std::numeric_limits<double>::infinity(), std::nullopt},
        {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        const auto value = parse(binaryDate(c.written));
        if (!c.read) {
            ASSERT_FALSE(value) << value->description();
            EXPECT_EQ(value.error().code, 3840);
            continue;
        }
        ASSERT_TRUE(value) << value.error().description;
        EXPECT_EQ(*value, *c.read);
    }
    EXPECT_EQ(parse("<plist version=\"1.0\"><date>2070-06-18T20:07:28Z</date></plist>").asOptional(),
              at(2192040448, 0));
}

TEST(PropertyListTest, UnwritableValuesAreErrors) {
    const auto unwritable = writeXML(Value());
    ASSERT_FALSE(unwritable);
    EXPECT_EQ(unwritable.error().code, 3851);
    EXPECT_FALSE(writeBinary(Value(Value::Dictionary{{"a", Value(Value::Array{Value()})}})));
    EXPECT_FALSE(writeXML(Value::date(system_clock::time_point(hours(24 * 365 * 200)))));
    EXPECT_FALSE(writeBinary(Value(Value::Array{std::string("a\0b", 3)})));
    EXPECT_FALSE(writeBinary(Value(Value::Dictionary{{std::string("k\0", 2), 1}})));
    Value deep = Value(Value::Array{});
    for (int i = 0; i < maxNestingDepth + 5; ++i) deep = Value(Value::Array{deep});
    EXPECT_FALSE(writeBinary(deep));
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
    };
    for (const auto& bytes : cases) {
        const auto value = parse(bytes);
        if (!value) {
            EXPECT_EQ(value.error().domain, platform::Error::cocoaDomain);
            EXPECT_EQ(value.error().code, 3840);
            EXPECT_FALSE(value.error().description.empty());
        }
    }
    EXPECT_FALSE(parse(std::string_view{}));
    EXPECT_FALSE(parse(valid.substr(0, valid.size() / 2)));
}

TEST(PropertyListTest, RandomAndMutatedBytesNeverCrash) {
    std::mt19937 random(20240501);
    const std::string binary = *writeBinary(expectedInfo());
    const std::string xml = infoPlistXML;
    for (int round = 0; round < 3000; ++round) {
        std::string bytes = round % 3 == 0 ? binary : round % 3 == 1 ? xml : std::string(random() % 200, '\0');
        const int flips = 1 + static_cast<int>(random() % 8);
        for (int f = 0; f < flips && !bytes.empty(); ++f) {
            bytes[random() % bytes.size()] = static_cast<char>(random());
        }
        if (round % 5 == 0 && !bytes.empty()) bytes.resize(random() % bytes.size());
        (void)parse(bytes);
    }
}

std::string selfReferencingBinary() {
    // One array object whose only element is itself.
    BinaryPlist list;
    list.array({0});
    return list.bytes();
}

TEST(PropertyListTest, HostileStructuresAreRefused) {
    const auto selfReferencing = parse(selfReferencingBinary());
    ASSERT_FALSE(selfReferencing);
    EXPECT_NE(selfReferencing.error().description.find("itself"), std::string::npos);

    std::string deep = "<plist version=\"1.0\">";
    for (int i = 0; i < 100000; ++i) deep += "<array>";
    for (int i = 0; i < 100000; ++i) deep += "</array>";
    deep += "</plist>";
    const auto tooDeep = parse(deep);
    ASSERT_FALSE(tooDeep);
    EXPECT_NE(tooDeep.error().description.find("deeply"), std::string::npos);

    // Closing tags hidden in a comment do not fool the depth check.
    std::string hidden = "<plist version=\"1.0\">";
    for (int i = 0; i < 2000; ++i) hidden += "<array><!-- </array> -->";
    EXPECT_FALSE(parse(hidden));

    // Moderate nesting is fine.
    std::string fine = "<plist version=\"1.0\">";
    for (int i = 0; i < 100; ++i) fine += "<array>";
    for (int i = 0; i < 100; ++i) fine += "</array>";
    fine += "</plist>";
    EXPECT_TRUE(parse(fine));
}

/// The bound a refusal names, or 0 when the list was read.
std::uint64_t refusedBeyond(const platform::Result<Value>& read) {
    if (read) return 0;
    const auto& text = read.error().description;
    const auto at = text.find("more than ");
    return at == std::string::npos ? 0 : std::stoull(text.substr(at + 10));
}

TEST(PropertyListTest, SharedObjectsExpandNoFurtherThanTheListCouldHold) {
    // libplist copies a shared object once per reference; the reader refuses, before anything is
    // copied, what would expand past multiples of the list's own size. The bounds named here are
    // what the refusal says it would not exceed.
    const struct {
        const char* name;
        std::string bytes;
        ExpansionLimits limits;
        std::uint64_t refusedBeyond;  // 0: read
    } cases[] = {
        // 4 * 70 bytes = 280 values at most: 2^8 - 1 of them read, 2^9 - 1 do not.
        {"shared arrays within the bound", testing::sharedObjectBinaryPlist(7), fileExpansion, 0},
        {"shared arrays beyond it", testing::sharedObjectBinaryPlist(8), fileExpansion, 296},
        {"a list of 114 bytes standing for half a million values", testing::sharedObjectBinaryPlist(18),
         fileExpansion, 456},
        {"and for 2^33 values", testing::sharedObjectBinaryPlist(32), fileExpansion, 4 * 170},
        // Any list may hold a megabyte of text.
        {"a string of 1000 bytes 1000 times", testing::sharedStringInfoPlist(1000, 1000), fileExpansion, 0},
        {"a string of 5000 bytes 1000 times", testing::sharedStringInfoPlist(5000, 1000), fileExpansion, 1u << 20},
        {"a list of 90 KB standing for 2 GB of text", testing::sharedStringInfoPlist(50'000, 40'000), fileExpansion,
         64 * 90'168},
        // The ceiling holds however large the multiple, and never below the list's own size.
        {"ceiling", testing::sharedObjectBinaryPlist(7),
         {.valuesPerByte = 1000, .bytesPerByte = 1, .minBytes = 0, .maxValues = 100, .maxBytes = 0}, 100},
        {"own size", *writeBinary(Value(Value::Array(100, Value(7)))),
         {.valuesPerByte = 0, .bytesPerByte = 0, .minBytes = 0, .maxValues = 0, .maxBytes = 0}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = steady_clock::now();
        const auto read = parse(c.bytes, nullptr, c.limits);
        // Refusing costs one visit per object, well under a millisecond; the bound only guards
        // against copying, with room for a loaded machine and the sanitizers.
        EXPECT_LT(steady_clock::now() - start, seconds(1));
        EXPECT_EQ(refusedBeyond(read), c.refusedBeyond) << (read ? read->description().substr(0, 80) : read.error().description);
        if (!read) {
            EXPECT_EQ(read.error().code, 3840);
            EXPECT_NE(read.error().description.find("shares objects too often"), std::string::npos);
        }
    }
}

TEST(PropertyListTest, TheBinaryWriterRefusesWhatItsReaderWouldRefuse) {
    // The writer shares equal strings, so a value repeating a long text would be written into a list
    // that no reader expands; the XML form holds every copy and stays writable.
    const Value repeated(Value::Array(300, Value(std::string(5000, 'x'))));
    const auto binary = writeBinary(repeated);
    ASSERT_FALSE(binary);
    EXPECT_EQ(binary.error().code, 3851);
    EXPECT_NE(binary.error().description.find("shares objects too often"), std::string::npos);
    const auto xml = writeXML(repeated);
    ASSERT_TRUE(xml);
    EXPECT_EQ(parse(*xml).asOptional(), repeated);

    // What stays within the bound is written and read back.
    const Value fewer(Value::Array(200, Value(std::string(5000, 'x'))));
    EXPECT_EQ(parse(*writeBinary(fewer)).asOptional(), fewer);
    // A tighter bound is the writer's as well as the reader's.
    const ExpansionLimits tight{.valuesPerByte = 1, .bytesPerByte = 1, .minBytes = 0, .maxValues = 0, .maxBytes = 0};
    EXPECT_FALSE(writeBinary(fewer, tight));
}

}  // namespace
}  // namespace pelko::plist

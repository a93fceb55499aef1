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

TEST(PropertyListTest, TextThatIsNotUTF8IsRefusedWhenRead) {
    // Bytes that are no UTF-8 could not be written back as read, and two keys differing only there
    // would collapse into one.
    const std::string asciiBinary = *writeBinary(Value(Value::Dictionary{{"kxy", "vxy"}}));
    const auto patched = [&](std::string_view from, std::string_view to) {
        auto bytes = asciiBinary;
        bytes.replace(bytes.find(from), from.size(), to);
        return bytes;
    };
    const std::string cases[] = {
        "<plist version=\"1.0\"><string>caf\xE9</string></plist>",
        "<plist version=\"1.0\"><dict><key>k\xFF</key><string>v</string></dict></plist>",
        patched("vxy", "v\xE9y"),
        patched("kxy", "k\xE9y"),
    };
    for (const auto& bytes : cases) {
        const auto value = parse(bytes);
        ASSERT_FALSE(value) << value->description();
        EXPECT_EQ(value.error().code, 3840);
    }
    ASSERT_TRUE(parse(patched("vxy", "vyz")));  // the patch itself keeps the file readable
    EXPECT_EQ(parse("<plist version=\"1.0\"><string>caf\xC3\xA9</string></plist>").asOptional(), Value("café"));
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

/// A binary property list of one object (its bytes after the magic), with its offset table and trailer.
std::string binaryOfOneObject(const std::string& object) {
    std::string b = "bplist00" + object;
    b += '\x08';  // the object's offset
    std::string trailer(32, '\0');
    trailer[6] = 1;   // offset size
    trailer[7] = 1;   // reference size
    trailer[15] = 1;  // one object
    trailer[31] = static_cast<char>(8 + object.size());
    return b + trailer;
}

std::string binaryDate(double secondsSinceReference) {
    std::string object = "\x33";
    std::uint64_t bits = 0;
    std::memcpy(&bits, &secondsSinceReference, sizeof bits);
    for (int shift = 56; shift >= 0; shift -= 8) object += static_cast<char>((bits >> shift) & 0xFF);
    return binaryOfOneObject(object);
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
    return binaryOfOneObject(std::string("\xA1\0", 2));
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

    // Objects shared too often are refused before anything is copied, with the reader's error.
    for (int levels : {32, 19}) {
        const auto bomb = parse(testing::sharedObjectBinaryPlist(levels));
        ASSERT_FALSE(bomb) << levels;
        EXPECT_EQ(bomb.error().code, 3840);
        EXPECT_NE(bomb.error().description.find("shares objects too often"), std::string::npos);
    }
    // Sharing that expands to a reasonable tree still reads.
    const auto shared = parse(testing::sharedObjectBinaryPlist(12));
    ASSERT_TRUE(shared) << shared.error().description;
    EXPECT_EQ(shared->asArray()->size(), 2u);

    // Moderate nesting is fine.
    std::string fine = "<plist version=\"1.0\">";
    for (int i = 0; i < 100; ++i) fine += "<array>";
    for (int i = 0; i < 100; ++i) fine += "</array>";
    fine += "</plist>";
    EXPECT_TRUE(parse(fine));
}

}  // namespace
}  // namespace pelko::plist

/*
 * Tests the JSON coding layer through two model types: Record and Item decode through
 * json::Object's required and optional accessors and encode through ObjectWriter, in the same
 * field order. The tests check encoded text and round trips, the kind and coding path that each
 * decoding failure carries, integer range checks, flat dictionaries written as alternating key and
 * value arrays, and single-key enum objects. They also check that non-finite numbers are refused
 * and invalid UTF-8 is replaced. Shade's toString and fromString pair gives the enum its string
 * form in JSON.
 */
#include "platform/json/Coding.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>

namespace pelko {

// Outside the anonymous namespace so that toString is found by argument-dependent lookup, as for models.
enum class JsonTestShade { light, dark };
using Shade = JsonTestShade;

// Writes Shade::light as "light" and every other value as "dark", the inverse of fromString below.
const char* toString(Shade s) { return s == Shade::light ? "light" : "dark"; }
template <>
std::optional<Shade> fromString<Shade>(std::string_view text) {
    if (text == "light") return Shade::light;
    if (text == "dark") return Shade::dark;
    return std::nullopt;
}

namespace {

using json::DecodingError;
using json::DecodingErrorKind;

struct Item {
    std::string kind;
    std::optional<std::int64_t> size;

    // A missing "size" and an explicit null both decode to nullopt, while a missing or mistyped
    // "kind" throws.
    static Item decode(const json::Object& r) { return {r.required<std::string>("kind"), r.optional<std::int64_t>("size")}; }
    void encode(json::ObjectWriter& w) const {
        w.field("kind", kind);
        // An empty size writes no key at all, so {"log", nullopt} encodes as {"kind":"log"}.
        w.optional("size", size);
    }
    bool operator==(const Item&) const = default;
};

struct Record {
    std::string name;
    std::optional<std::string> title;
    Shade shade = Shade::light;
    std::vector<Item> artifacts;

    static Record decode(const json::Object& r) {
        // A braced list is evaluated left to right, so the first bad member in declaration order
        // decides which error is thrown.
        return {r.required<std::string>("name"), r.optional<std::string>("title"), r.required<Shade>("shade"),
                r.requiredArray<Item>("artifacts")};
    }
    // The write order fixes the key order of the text: name, then title only when present, then
    // shade, then artifacts.
    void encode(json::ObjectWriter& w) const {
        w.field("name", name);
        w.optional("title", title);
        w.field("shade", shade);
        w.field("artifacts", artifacts);
    }
    bool operator==(const Record&) const = default;
};

// Returns the caught error. If decoding succeeds, it records a non-fatal failure and returns a
// placeholder error with an empty path, so the caller's checks still run.
template <class T>
DecodingError decodeFailure(const std::string& text) {
    try {
        json::decode<T>(text);
    } catch (const DecodingError& e) {
        return e;
    }
    ADD_FAILURE() << "decoding succeeded: " << text;
    return DecodingError(DecodingErrorKind::dataCorrupted, "", "");
}

TEST(JsonCodingTest, RecordsRoundTripInDeclarationOrderWithoutAbsentOptionals) {
    // The absent title and the second item's absent size must both vanish from the text, not
    // appear as null.
    const Record r{"n", std::nullopt, Shade::dark, {{"cache", 5}, {"log", std::nullopt}}};
    const auto text = json::encode(r);
    EXPECT_EQ(text, R"({"name":"n","shade":"dark","artifacts":[{"kind":"cache","size":5},{"kind":"log"}]})");
    EXPECT_EQ(json::decode<Record>(text), r);
}

TEST(JsonCodingTest, OptionalsTreatMissingAndNullAlikeAndUnknownKeysAreIgnored) {
    // The unknown "extra" key is skipped, and the explicit null title in b decodes like a's
    // missing one.
    const auto a = json::decode<Record>(R"({"name":"n","shade":"light","artifacts":[],"extra":[1,2]})");
    const auto b = json::decode<Record>(R"({"name":"n","title":null,"shade":"light","artifacts":[]})");
    EXPECT_EQ(a, b);
    EXPECT_FALSE(a.title.has_value());
}

TEST(JsonCodingTest, FailuresCarryKindAndCodingPath) {
    struct Case {
        const char* text;
        DecodingErrorKind kind;
        const char* path;
    };
    // A missing key is reported at the path of the object that lacks it, "" at the top, while a
    // wrong type names the member. Array steps use zero-based positions, so the third artifact's
    // kind is "artifacts[2].kind". Truncated text and text after a complete value both fail as
    // dataCorrupted with an empty path.
    const Case cases[] = {
        {R"({"shade":"light","artifacts":[]})", DecodingErrorKind::keyNotFound, ""},
        {R"({"name":null,"shade":"light","artifacts":[]})", DecodingErrorKind::valueNotFound, "name"},
        {R"({"name":1,"shade":"light","artifacts":[]})", DecodingErrorKind::typeMismatch, "name"},
        {R"({"name":"n","shade":"dim","artifacts":[]})", DecodingErrorKind::dataCorrupted, "shade"},
        {R"({"name":"n","shade":"light","artifacts":{}})", DecodingErrorKind::typeMismatch, "artifacts"},
        {R"({"name":"n","shade":"light","artifacts":[{"kind":"a"},{"kind":"b"},{"kind":3}]})",
         DecodingErrorKind::typeMismatch, "artifacts[2].kind"},
        {R"({"name":"n","shade":"light","artifacts":[{"kind":"a"},7]})", DecodingErrorKind::typeMismatch, "artifacts[1]"},
        {R"({"name":"n","shade":"light","artifacts":[{"kind":"a","size":"5"}]})", DecodingErrorKind::typeMismatch,
         "artifacts[0].size"},
        {R"([])", DecodingErrorKind::typeMismatch, ""},
        {R"({"name":)", DecodingErrorKind::dataCorrupted, ""},
        {R"({"name":"n"} trailing)", DecodingErrorKind::dataCorrupted, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto e = decodeFailure<Record>(c.text);
        EXPECT_EQ(e.kind(), c.kind) << e.what();
        EXPECT_EQ(e.codingPath(), c.path);
    }
}

TEST(JsonCodingTest, IntegersMustFitTheirType) {
    struct Case {
        const char* text;
        std::function<void(const std::string&)> decode;
        bool fits;
    };
    // The tag is used only for its type: as(std::int64_t{}) returns a callable that decodes its
    // text as std::int64_t.
    const auto as = [](auto tag) {
        return [](const std::string& t) { json::decode<decltype(tag)>(t); };
    };
    // Each type's extreme values decode and one step past them fails, so "2147483648" fails for
    // int32 while "-2147483648" fits. A number with an empty fraction such as 3.0 is accepted, 3.5
    // is not, and true is not a number.
    const Case cases[] = {
        {"9223372036854775807", as(std::int64_t{}), true},
        {"9223372036854775808", as(std::int64_t{}), false},
        {"-9223372036854775808", as(std::int64_t{}), true},
        {"-9223372036854775809", as(std::int64_t{}), false},
        {"18446744073709551615", as(std::uint64_t{}), true},
        {"18446744073709551616", as(std::uint64_t{}), false},
        {"1e400", as(std::int64_t{}), false},
        {"-1", as(std::uint64_t{}), false},
        {"-1", as(std::uint32_t{}), false},
        {"4294967296", as(std::uint32_t{}), false},
        {"2147483648", as(std::int32_t{}), false},
        {"-2147483648", as(std::int32_t{}), true},
        {"3.0", as(std::int64_t{}), true},
        {"3.5", as(std::int64_t{}), false},
        {"1e19", as(std::uint64_t{}), false},
        {"true", as(std::int64_t{}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.fits) {
            EXPECT_NO_THROW(c.decode(c.text));
        } else {
            // Either kind is accepted, because these cases do not pin down which one a range
            // failure uses.
            try {
                c.decode(c.text);
                ADD_FAILURE() << "decoded";
            } catch (const DecodingError& e) {
                EXPECT_TRUE(e.kind() == DecodingErrorKind::typeMismatch || e.kind() == DecodingErrorKind::dataCorrupted) << e.what();
            }
        }
    }
    // Inside an object, an out-of-range integer is a typeMismatch reported at the member's own
    // path.
    const auto e = decodeFailure<Item>(R"({"kind":"k","size":9223372036854775808})");
    EXPECT_EQ(e.kind(), DecodingErrorKind::typeMismatch);
    EXPECT_EQ(e.codingPath(), "size");
    // A double would round UINT64_MAX to 2^64, so the second equality needs the integer to be read
    // exactly.
    EXPECT_EQ(json::decode<std::int64_t>("-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(json::decode<std::uint64_t>("18446744073709551615"), UINT64_MAX);
}

TEST(JsonCodingTest, FlatDictionaryAlternatesKeysAndValues) {
    using Map = std::map<Shade, std::int64_t>;
    struct Holder {
        Map sizes;
        // The map is decoded from and encoded to the "sizes" member only, as one flat array.
        static Holder decode(const json::Object& r) { return {json::decodeFlatDictionary<Map>(r.member("sizes"))}; }
        void encode(json::ObjectWriter& w) const { json::encodeFlatDictionary(w.member("sizes"), sizes); }
    };
    // std::map iterates in key order, and light is declared before dark, so light's pair comes
    // first in the array.
    EXPECT_EQ(json::encode(Holder{{{Shade::light, 1}, {Shade::dark, 2}}}), R"({"sizes":["light",1,"dark",2]})");
    EXPECT_EQ(json::encode(Holder{}), R"({"sizes":[]})");
    // A repeated key keeps its last value, so dark ends as 7, not 2.
    EXPECT_EQ(json::decode<Holder>(R"({"sizes":["dark",2,"light",1,"dark",7]})").sizes,
              (Map{{Shade::light, 1}, {Shade::dark, 7}}));

    struct Case {
        const char* text;
        DecodingErrorKind kind;
        const char* path;
    };
    // An odd-length array fails at the array's own path. A bad key or value fails at its position
    // in the flat array: "dim" at sizes[0], and the string "1" at sizes[1].
    const Case cases[] = {
        {R"({"sizes":{"light":1}})", DecodingErrorKind::typeMismatch, "sizes"},
        {R"({"sizes":["light",1,"dark"]})", DecodingErrorKind::dataCorrupted, "sizes"},
        {R"({"sizes":["dim",1]})", DecodingErrorKind::dataCorrupted, "sizes[0]"},
        {R"({"sizes":["light","1"]})", DecodingErrorKind::typeMismatch, "sizes[1]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto e = decodeFailure<Holder>(c.text);
        EXPECT_EQ(e.kind(), c.kind) << e.what();
        EXPECT_EQ(e.codingPath(), c.path);
    }
}

struct Command {
    std::string caseName;
    std::optional<bool> dryRun;

    static Command decode(const json::Value& v) {
        // Keys that are not among the listed cases are ignored, so {"list":{...},"other":2}
        // decodes. Two listed keys, or none, fail with "Invalid number of keys found, expected
        // one."
        auto [name, payload] = v.singleKeyCase({"list", "delete"});
        Command c{name, std::nullopt};
        // Only "delete" needs a payload field; the payload of "list" is not read, so its "x" key
        // has no effect.
        if (name == "delete") c.dryRun = payload.required<bool>("dryRun");
        return c;
    }
    void encode(json::Writer& w) const {
        // A case with no fields still writes its payload, as an empty object: {"list":{}}.
        auto payload = w.singleKeyCase(caseName);
        if (dryRun) payload.field("dryRun", *dryRun);
    }
    bool operator==(const Command&) const = default;
};

TEST(JsonCodingTest, SingleKeyEnumObjects) {
    EXPECT_EQ(json::encode(Command{"list", std::nullopt}), R"({"list":{}})");
    EXPECT_EQ(json::encode(Command{"delete", true}), R"({"delete":{"dryRun":true}})");
    EXPECT_EQ(json::decode<Command>(R"({"list":{"x":1},"other":2})"), (Command{"list", std::nullopt}));
    EXPECT_EQ(json::decode<Command>(R"({"delete":{"dryRun":false}})"), (Command{"delete", false}));

    struct Case {
        const char* text;
        DecodingErrorKind kind;
        const char* path;
        const char* description;
    };
    // A non-object payload fails at the case's path, "list". The delete payload without dryRun
    // fails as keyNotFound at "delete". A bare string is not an object at all and fails at "".
    const Case cases[] = {
        {R"({})", DecodingErrorKind::typeMismatch, "", "Invalid number of keys found, expected one."},
        {R"({"list":{},"delete":{}})", DecodingErrorKind::typeMismatch, "", "Invalid number of keys found, expected one."},
        {R"({"list":true})", DecodingErrorKind::typeMismatch, "list", nullptr},
        {R"({"delete":{}})", DecodingErrorKind::keyNotFound, "delete", nullptr},
        {R"("list")", DecodingErrorKind::typeMismatch, "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto e = decodeFailure<Command>(c.text);
        EXPECT_EQ(e.kind(), c.kind) << e.what();
        EXPECT_EQ(e.codingPath(), c.path);
        // A null description means only the kind and path are checked for that case.
        if (c.description) {
            EXPECT_EQ(e.description(), c.description);
        }
    }
}

TEST(JsonCodingTest, NonFiniteNumbersCannotBeEncoded) {
    // JSON has no form for NaN or infinity, so encoding them throws EncodingError instead of
    // writing text.
    EXPECT_THROW(json::encode(std::numeric_limits<double>::quiet_NaN()), json::EncodingError);
    EXPECT_THROW(json::encode(std::numeric_limits<double>::infinity()), json::EncodingError);
    EXPECT_EQ(json::encode(0.5), "0.5");
}

TEST(JsonCodingTest, InvalidUtf8IsReplacedWhenWriting) {
    // The byte 0xFF is no valid UTF-8; it is written as EF BF BD, the UTF-8 form of U+FFFD.
    EXPECT_EQ(json::encode(std::string("a\xff")), "\"a\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace pelko

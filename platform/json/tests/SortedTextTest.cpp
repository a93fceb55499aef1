/*
 * Tests sortedPrettyText on values parsed by json::Document. It checks the exact output for sorted
 * nested keys, empty containers, escapes and numbers, an EncodingError for infinity, U+FFFD in
 * place of bad UTF-8, and that the output parses back to an equal value.
 */
#include "platform/json/SortedText.hpp"

#include "platform/json/Coding.hpp"

#include <gtest/gtest.h>

#include <limits>

#include <nlohmann/json.hpp>

namespace pelko {
namespace {

TEST(SortedTextTest, WritesTheExactForm) {
    struct Case {
        const char* name;
        const char* input;  ///< JSON text, parsed in its own key order
        const char* expected;
    };
    // Keys sort by byte value, so "B" (0x42) comes before "a" (0x61). "/" is written as "\/", and
    // 18446744073709551615 stays exact.
    const Case cases[] = {
        {"scalars", R"(7)", "7"},
        {"empty containers", R"({"b":{},"a":[]})", "{\n  \"a\" : [],\n  \"b\" : {}\n}"},
        {"nested keys sorted by bytes", R"({"z":1,"B":{"y":true,"a":null},"a":[2,"x"]})",
         "{\n  \"B\" : {\n    \"a\" : null,\n    \"y\" : true\n  },\n  \"a\" : [\n    2,\n    \"x\"\n  ],\n  \"z\" : 1\n}"},
        {"escapes", R"({"p":"/a\"b\\\n\u0001"})", "{\n  \"p\" : \"\\/a\\\"b\\\\\\n\\u0001\"\n}"},
        {"numbers", R"([1500, 1500.5, -3, 18446744073709551615])",
         "[\n  1500,\n  1500.5,\n  -3,\n  18446744073709551615\n]"},
    };
    for (const auto& c : cases) {
        const auto document = json::Document::parse(c.input);
        EXPECT_EQ(json::sortedPrettyText(document.json()), c.expected) << c.name;
    }
}

TEST(SortedTextTest, RefusesNonFiniteNumbersAndRepairsBadText) {
    json::Json value = json::Json::object();
    value["x"] = std::numeric_limits<double>::infinity();
    EXPECT_THROW(json::sortedPrettyText(value), json::EncodingError);
    EXPECT_EQ(json::sortedPrettyText(json::Json(std::string("a\xff"))), "\"a\xef\xbf\xbd\"");
}

TEST(SortedTextTest, ReadsBackAsTheSameValue) {
    // The fraction 0.1, the non-ASCII é and the slash test that numbers and text keep their values
    // through sorting and escaping.
    const auto original = json::Document::parse(R"({"k":{"n":0.1,"s":"\u00e9/"},"a":[{"b":1}]})");
    // Compared as unordered JSON: only the key order may differ.
    EXPECT_EQ(nlohmann::json::parse(json::sortedPrettyText(original.json())), nlohmann::json::parse(original.json().dump()));
}

}  // namespace
}  // namespace pelko

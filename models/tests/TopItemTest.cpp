/*
 * Checks TopItem's JSON shape and identity: sizeIsKnown is always written but reads as true when
 * missing or null, optional dates are left out when absent, and id() follows the URL while
 * equality compares every field.
 */
#include "models/TopItem.hpp"
#include "platform/json/Coding.hpp"

#include <gtest/gtest.h>

namespace pelko {
namespace {

TEST(TopItemTest, SizeIsKnownIsToleratedMissingAndDatesLeftOutWhenAbsent) {
    const TopItem plain{.url = URL::file("/Users/u/Movies/big.mov"), .name = "big.mov", .size = {4096, 4000}};
    const auto text = json::encode(plain);
    EXPECT_EQ(text, R"({"url":"file:///Users/u/Movies/big.mov","name":"big.mov",)"
                    R"("size":{"allocatedBytes":4096,"logicalBytes":4000},"sizeIsKnown":true})");
    EXPECT_EQ(json::decode<TopItem>(text), plain);

    // sizeIsKnown is empty for a document without the key; missing and null both read as true, and
    // only an explicit false clears it.
    struct Case {
        const char* sizeIsKnown;  ///< JSON fragment, or empty for none
        bool expected;
    };
    for (const auto& c : {Case{"", true}, Case{R"(,"sizeIsKnown":null)", true}, Case{R"(,"sizeIsKnown":false)", false}}) {
        const std::string doc = std::string(R"({"url":"file:///a","name":"a","size":{"allocatedBytes":0,"logicalBytes":0})") +
                                c.sizeIsKnown + "}";
        EXPECT_EQ(json::decode<TopItem>(doc).sizeIsKnown, c.expected) << doc;
    }

    auto modified = plain;
    // The encoded value comes out as 60, so dates count seconds from a reference point 978,307,200
    // seconds after the clock's epoch.
    modified.lastModifiedAt = std::chrono::system_clock::time_point{} + std::chrono::seconds(978'307'200 + 60);
    const auto modifiedText = json::encode(modified);
    EXPECT_EQ(modifiedText.find("lastOpenedAt"), std::string::npos);
    EXPECT_NE(modifiedText.find(R"("lastModifiedAt":60)"), std::string::npos) << modifiedText;
    EXPECT_EQ(json::decode<TopItem>(modifiedText), modified);

    // Rejected: size missing, sizeIsKnown given as a string, and a null url.
    for (const char* bad : {
             R"({"url":"file:///a","name":"a"})",
             R"({"url":"file:///a","name":"a","size":{"allocatedBytes":0,"logicalBytes":0},"sizeIsKnown":"yes"})",
             R"({"url":null,"name":"a","size":{"allocatedBytes":0,"logicalBytes":0}})",
         }) {
        EXPECT_THROW(json::decode<TopItem>(bad), json::DecodingError) << bad;
    }
}

TEST(TopItemTest, IdentityIsThePathEqualityEveryField) {
    // Only size differs, so the ids match while the items compare unequal.
    const TopItem a{.url = URL::folder("/Users/u/x"), .name = "x", .size = {1, 1}};
    auto b = a;
    b.size = {2, 2};
    EXPECT_EQ(a.id(), b.id());
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace pelko

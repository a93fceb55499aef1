/*
 * Tests for the plist Value type: lookups that fall back to null, dictionaries that keep insertion
 * order and unique keys, setters that return new values, the two equalities (operator== and
 * isSameValue) with NaN and signed zero, integer sign and width, and description text. Each test
 * builds values from initializer lists and checks them only through the public accessors.
 */
#include "platform/plist/Value.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace pelko::plist {
namespace {

TEST(ValueTest, LookupsGiveNullOnAbsenceOrWrongType) {
    const Value v(Value::Dictionary{{"name", "Foo"}, {"list", Value(Value::Array{"a", 2, "b"})}, {"n", 5}});
    EXPECT_TRUE(v["missing"].isNull());
    // Indexing through a string, or with an integer on a dictionary, gives null instead of
    // failing.
    EXPECT_TRUE(v["name"]["deeper"].isNull());
    EXPECT_TRUE(v["list"][7].isNull());
    EXPECT_TRUE(v[0].isNull());
    EXPECT_EQ(v["name"].asString(), "Foo");
    // Accessors do not convert between types: a string read as an integer is nullopt.
    EXPECT_EQ(v["name"].asInt64(), std::nullopt);
    EXPECT_EQ(v["n"].asString(), std::nullopt);
    // asNumber accepts the integer 5 as 5.0, while asReal rejects it because the value holds an
    // integer, not a real.
    EXPECT_EQ(v["n"].asNumber(), 5.0);
    EXPECT_EQ(v["n"].asReal(), std::nullopt);
    // stringArray skips the non-string element 2, giving two strings, while size still counts all
    // three.
    EXPECT_EQ(v["list"].stringArray(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(v["list"].size(), 3u);
    EXPECT_TRUE(v.contains("n"));
    EXPECT_EQ(v.asArray(), nullptr);
    // Indexing a null value stays null, so lookups can be chained without checks.
    EXPECT_EQ(Value()["x"].type(), Type::null);
}

TEST(ValueTest, DictionariesKeepOrderAndUniqueKeys) {
    // The duplicate key "b" keeps its first position, but its later value 3 wins, so keys are b,
    // a.
    const Value v(Value::Dictionary{{"b", 1}, {"a", 2}, {"b", 3}});
    EXPECT_EQ(v.keys(), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(v["b"].asInt64(), 3);

    // setting replaces "a" in place and appends the new key "c" at the end.
    const Value set = v.setting("c", "x").setting("a", false);
    EXPECT_EQ(set.keys(), (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_EQ(set["a"].asBool(), false);
    EXPECT_EQ(v["a"].asInt64(), 2);  // the original is unchanged
    EXPECT_EQ(set.removing("b").keys(), (std::vector<std::string>{"a", "c"}));

    // Equality ignores key order but not values or types.
    EXPECT_EQ(Value(Value::Dictionary{{"a", 1}, {"b", 2}}), Value(Value::Dictionary{{"b", 2}, {"a", 1}}));
    // The integer 1 and the real 1.0 are different types, so the dictionaries differ.
    EXPECT_NE(Value(Value::Dictionary{{"a", 1}}), Value(Value::Dictionary{{"a", 1.0}}));
    EXPECT_NE(Value(Value::Array{1, 2}), Value(Value::Array{2, 1}));
    EXPECT_NE(Value(), Value(false));
}

TEST(ValueTest, ASameValueHasEveryNaNEqualToItself) {
    // What a round trip must give back: a NaN read is the NaN written, though IEEE says otherwise.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Wraps a value three levels deep, through dictionary and array, so both comparisons must
    // recurse.
    const auto nested = [](Value v) {
        return Value(Value::Dictionary{{"a", 1}, {"deep", Value(Value::Array{"x", Value(Value::Dictionary{{"r", v}})})}});
    };
    // Each row gives the expected operator== result and the expected isSameValue result; NaN is
    // never == even to itself, any two NaNs are the same value, and -0.0 and 0.0 are both equal
    // and the same.
    const struct {
        Value a, b;
        bool equal, same;
    } cases[] = {
        {Value(nan), Value(nan), false, true},
        {Value(nan), Value(-nan), false, true},
        {nested(nan), nested(nan), false, true},
        {Value(Value::Dictionary{{"n", nan}, {"m", 1}}), Value(Value::Dictionary{{"m", 1}, {"n", nan}}), false, true},
        {Value(nan), Value(0.0), false, false},
        {Value(0.0), Value(nan), false, false},
        {Value(-0.0), Value(0.0), true, true},
        {nested(1.5), nested(1.5), true, true},
        {nested(nan), nested(2.0), false, false},
        {Value(nan), Value(Value::Array{}), false, false},
        {Value(Value::Dictionary{{"a", 1}, {"b", 2}}), Value(Value::Dictionary{{"b", 2}, {"c", 1}}), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a.description() + " vs " + c.b.description());
        EXPECT_EQ(c.a == c.b, c.equal);
        EXPECT_EQ(c.a.isSameValue(c.b), c.same);
    }
}

TEST(ValueTest, IntegersKeepSignAndWidth) {
    const Value negative(-1);
    const Value large(std::numeric_limits<std::uint64_t>::max());
    const Value small(std::uint64_t{7});
    EXPECT_EQ(negative.asUInt64(), std::nullopt);
    EXPECT_EQ(large.asUInt64(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(large.asInt64(), -1);  // the same bits read as signed
    // Only the unsigned value beyond the signed range is large; 7 stored unsigned still equals the
    // signed 7.
    EXPECT_TRUE(large.isLargeUnsigned());
    EXPECT_FALSE(small.isLargeUnsigned());
    EXPECT_EQ(small, Value(7));
    EXPECT_NE(large, negative);
}

TEST(ValueTest, DescriptionShowsUIDIndex) {
    // A UID prints its index in this fixed form; strings are quoted, arrays use parentheses.
    EXPECT_EQ(Value::uid(12).description(), "<UID value = 12>");
    EXPECT_EQ(Value(Value::Dictionary{{"a", Value(Value::Array{1, "x"})}}).description(), "{\"a\" = (1, \"x\")}");
}

}  // namespace
}  // namespace pelko::plist

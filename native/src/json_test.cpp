/*
 * Tests the strict reader and the two writers declared in json.hpp. The parse_strict tests check
 * how numbers are typed, how failures name their fault and place, and how far duplicate-key
 * detection reaches. The require_string and locate tests check the text given for a record's wrong
 * or missing field. The writer test compares write_pretty and write_compact output byte for byte.
 */
#include "json.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestrova::json {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

TEST(StrictJson, ReadsOneValueWithTrailingWhiteSpace) {
  auto value = parse_strict(" {\"a\": [1, 2.5, -3, \"x\", null, true]} \n\t");
  ASSERT_TRUE(value) << value.error();
  // Non-negative integers read as unsigned, negative ones as signed, and any fraction as float.
  EXPECT_EQ((*value)["a"][0].type(), Json::value_t::number_unsigned);
  EXPECT_EQ((*value)["a"][1].type(), Json::value_t::number_float);
  EXPECT_EQ((*value)["a"][2].type(), Json::value_t::number_integer);
}

TEST(StrictJson, TellsIntegersFromFractionsAndExponents) {
  struct Case {
    const char* text;
    Json::value_t type;
  } cases[] = {
      {"18446744073709551615", Json::value_t::number_unsigned},
      {"0", Json::value_t::number_unsigned},
      {"-1", Json::value_t::number_integer},
      {"1.0", Json::value_t::number_float},
      {"1e3", Json::value_t::number_float},
      {"18446744073709551616", Json::value_t::number_float},
  };
  // 18446744073709551615 is the largest uint64 and stays unsigned. One more overflows and is read
  // as float, as are "1.0" and "1e3", even though their values are whole.
  for (const auto& c : cases) {
    auto value = parse_strict(c.text);
    ASSERT_TRUE(value) << c.text;
    EXPECT_EQ(value->type(), c.type) << c.text;
  }
  // The largest uint64 must also come back exactly, not merely report the unsigned type.
  EXPECT_EQ(parse_strict("18446744073709551615")->get<std::uint64_t>(), 18446744073709551615ull);
}

TEST(StrictJson, FailuresNameTheFaultAndItsPlace) {
  struct Case {
    const char* text;
    const char* fault;
    const char* place;
  } cases[] = {
      {"", "unexpected end of input", " at line 1 column 0"},
      {"{\"a\": 1} x", "expected end of input", " at line 1 column 9"},
      {"{\n  \"a\": 1,\n  \"a\": 2\n}", "duplicate field `a`", " at line 3 column 5"},
      {"{\"outer\": {\"k\": 1, \"k\": 1}}", "duplicate field `k`", " at line 1 column "},
      {"{\n  \"a\": tru\n}", "invalid literal", " at line 2 column "},
      {"[1, 2", "unexpected end of input", " at line 1 column "},
  };
  for (const auto& c : cases) {
    auto value = parse_strict(c.text);
    ASSERT_FALSE(value) << c.text;
    EXPECT_THAT(value.error(), HasSubstr(c.fault)) << c.text;
    EXPECT_THAT(value.error(), HasSubstr(c.place)) << c.text;
    EXPECT_THAT(value.error(), MatchesRegex(".* at line [0-9]+ column [0-9]+")) << c.text;
  }
}

TEST(StrictJson, DuplicateKeysInSeparateObjectsAreFine) {
  // Duplicates are checked per object only: "a" may recur in sibling and nested objects.
  EXPECT_TRUE(parse_strict(R"([{"a": 1}, {"a": 2}, {"b": {"a": 3}, "a": 4}])"));
}

TEST(StrictJson, LocatesRecordFaults) {
  std::string text = "{\n  \"deviceId\": \"x\",\n  \"deviceName\": 5\n}";
  auto value = parse_strict(text);
  ASSERT_TRUE(value);
  auto wrong = require_string(*value, "deviceName", Json::json_pointer());
  ASSERT_FALSE(wrong);
  EXPECT_EQ(locate(text, wrong.error()), "invalid type: integer `5`, expected a string at line 3 column 17");
  auto missing = require_string(*value, "devicePublicKey", Json::json_pointer());
  ASSERT_FALSE(missing);
  EXPECT_EQ(locate(text, missing.error()), "missing field `devicePublicKey` at line 4 column 1");
}

TEST(JsonWriter, IndentedLayout) {
  OrderedJson record = {{"b", 1}, {"a", OrderedJson::object()}, {"list", OrderedJson::array()},
                        {"nested", {{"x", {1, 2}}}}, {"text", "Café \"q\"\n"}};
  // Keys keep insertion order ("b" before "a"), and empty containers stay on one line. Quotes and
  // the newline are escaped, while "é" is written as raw UTF-8.
  EXPECT_EQ(write_pretty(record),
            "{\n"
            "  \"b\": 1,\n"
            "  \"a\": {},\n"
            "  \"list\": [],\n"
            "  \"nested\": {\n"
            "    \"x\": [\n"
            "      1,\n"
            "      2\n"
            "    ]\n"
            "  },\n"
            "  \"text\": \"Café \\\"q\\\"\\n\"\n"
            "}");
  // The compact form has the same order and escapes as the pretty form, with no blanks or line
  // ends.
  EXPECT_EQ(write_compact(record), R"({"b":1,"a":{},"list":[],"nested":{"x":[1,2]},"text":"Café \"q\"\n"})");
}

}  // namespace
}  // namespace kestrova::json

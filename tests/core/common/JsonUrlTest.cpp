/*
 * Covers two groups of helpers: encoding and decoding URL text, and reading and writing JSON. Both
 * are held to the same rule for bad input: a getter or decoder gives a default or a substitute
 * character, and parseJson returns false, so callers need no exception handling. The JSON tests
 * mostly parse a text into a shared value first and then read it back through the getters.
 */
#include <gtest/gtest.h>

#include "core/common/JsonUtils.h"
#include "core/common/UrlUtils.h"

using sdk::common::JsonPtr;

TEST(UrlHelpers, Encoding) {
  // Every byte is escaped here, letters included: "a" becomes "%61".
  EXPECT_EQ(percentEncodeAll("a b"), "%61%20%62");
  struct Case {
    std::string text;
    bool form;
    int mode;
    std::string expected;
  };
  // A space becomes "+" only with form set and mode 0. Mode 1 leaves "/" and ":" as they are,
  // while mode 0 escapes "/". Text is read up to its first NUL, so "ab\0c" encodes as "ab".
  const Case cases[] = {
      {"a b", true, 0, "a+b"},
      {"a b", false, 0, "a%20b"},
      {"a b", true, 1, "a%20b"},
      {"/:&{", false, 1, "/:%26%7B"},
      {"\xC3\xA9", false, 1, "%C3%A9"},
      {"-_.!~*'()/", false, 0, "-_.!~*'()%2F"},
      {std::string("ab\0c", 4), false, 0, "ab"},
  };
  for (const auto& c : cases) EXPECT_EQ(urlEncode(c.text, c.form, c.mode), c.expected) << c.text;
}

TEST(UrlHelpers, Decoding) {
  // Only form decoding turns "+" into a space. In a broken escape just the "%" is replaced by "?"
  // and the characters after it are kept. A decoded NUL ends the result.
  const std::tuple<std::string, bool, std::string> cases[] = {
      {"%4a%4A+", true, "JJ "},
      {"%4a%4A+", false, "JJ+"},
      {"%zz", true, "?zz"},
      {"%4", true, "?4"},
      {"a%00b", true, "a"},
  };
  for (const auto& [text, form, expected] : cases) EXPECT_EQ(urlDecode(text, form), expected) << text;
}

TEST(UrlHelpers, ParseQuery) {
  EXPECT_TRUE(parseUrlQuery("/download").empty());
  EXPECT_TRUE(parseUrlQuery("/download?  ").empty());
  // The second "a" overrides the first, "=x" is dropped for want of a name, and "b" without "="
  // gets its own name as value. Values are decoded as form text, so "%41+b" becomes "A b".
  auto q = parseUrlQuery("/download?a=1&=x&b&c=&d=%41+b&a=2");
  std::map<std::string, std::string> expected{{"a", "2"}, {"b", "b"}, {"c", ""}, {"d", "A b"}};
  EXPECT_EQ(q, expected);
  // An empty piece between two "&" does leave an entry, under the empty name.
  EXPECT_EQ(parseUrlQuery("/x?a&&b").count(""), 1u);
}

TEST(JsonHelpers, CompactTextEndsWithLineFeed) {
  auto v = std::make_shared<Json::Value>(Json::objectValue);
  (*v)["b"] = 1;
  (*v)["a"] = "x y";
  (*v)["n"] = "\xC3\xA9";
  EXPECT_EQ(jsonToString(v), "{\"a\":\"x y\",\"b\":1,\"n\":\"\xC3\xA9\"}\n");
  sdk::common::JSONArray empty;
  // A list that nothing was appended to prints as null, not as [].
  EXPECT_EQ(jsonArrayToString(empty), "null\n");
  sdk::common::JSONArray list;
  list.append(1);
  EXPECT_EQ(jsonArrayToString(list), "[1]\n");
}

TEST(JsonHelpers, GettersReturnDefaultsForMissingNullAndWrongTypes) {
  auto v = std::make_shared<Json::Value>();
  ASSERT_TRUE(parseJson(R"({"s":"text","i":7,"big":5000000000,"b":true,"n":null,"neg":-1,
                            "f":1.5,"o":{"k":1}})", v));
  EXPECT_EQ(getJsonString(v, "s"), "text");
  EXPECT_EQ(getJsonWString(v, "s"), L"text");
  EXPECT_EQ(getJsonInt(v, "i"), 7);
  EXPECT_EQ(getJsonInt64(v, "big"), 5000000000LL);
  EXPECT_TRUE(getJsonBool(v, "b"));
  EXPECT_TRUE(getJsonBool(v, "i"));
  EXPECT_EQ(getJsonInt(v, "neg"), -1);

  // "f" is 1.5, which is not cut to 1: a number that is not whole reads as 0. It is left out of
  // the boolean loop below because it is not zero.
  for (const char* key : {"missing", "n", "s", "o", "f"}) {
    EXPECT_EQ(getJsonInt(v, key), 0) << key;
    EXPECT_EQ(getJsonInt64(v, key), 0) << key;
  }
  for (const char* key : {"missing", "n", "s", "o"}) EXPECT_FALSE(getJsonBool(v, key)) << key;
  EXPECT_EQ(getJsonInt(v, "big"), 0);  // does not fit 32 bits
  // Numbers and booleans are not turned into text.
  for (const char* key : {"missing", "n", "i", "b", "o"}) EXPECT_EQ(getJsonString(v, key), "") << key;

  // A missing member reads as an empty string value, while one that is present and null stays
  // null, so a caller can tell them apart.
  EXPECT_EQ(*getJsonMember(v, "missing"), Json::Value(""));
  EXPECT_TRUE(getJsonMember(v, "n")->isNull());
  EXPECT_EQ((*getJsonMember(v, "o"))["k"].asInt(), 1);

  // Holders that are not objects, or not there at all.
  auto array = std::make_shared<Json::Value>(Json::arrayValue);
  EXPECT_EQ(getJsonString(array, "s"), "");
  EXPECT_EQ(getJsonInt(JsonPtr(), "i"), 0);
}

// Values a peer can send that sit at the edges of what the library converts: no getter
// throws on any of them, and every number reads as a boolean by whether it is zero.
TEST(JsonHelpers, GettersNeverThrowOnHostileValues) {
  struct Case {
    const char* text;
    bool asBool;
    int32_t asInt;
    int64_t asInt64;
  };
  // An integer getter returns the number only if it fits exactly, otherwise 0 and not the nearest
  // limit. 2147483648 is one past the 32-bit range, so asInt is 0 while asInt64 has it whole.
  const Case cases[] = {
      {"9223372036854775808", true, 0, 0},  // 2^63: past the signed range
      {"18446744073709551615", true, 0, 0},
      {"18446744073709551616", true, 0, 0},  // past 64 bits: read as a double
      {"-9223372036854775808", true, 0, INT64_MIN},
      {"2147483648", true, 0, 2147483648LL},
      {"-2147483649", true, 0, -2147483649LL},
      {"1.7976931348623157e308", true, 0, 0},
      {"-1.7976931348623157e308", true, 0, 0},
      {"1e-400", false, 0, 0},
      {"0.5", true, 0, 0},
      {"-0.0", false, 0, 0},
      {"0", false, 0, 0},
      {"1e2", true, 100, 100},  // a whole double reads as the integer it is
      {"\"\\u0000\"", false, 0, 0},
      {"\"\\udfff\"", false, 0, 0},  // a lone surrogate
      {"\"\xff\xfe\xc3\"", false, 0, 0},
      {"[9223372036854775808]", false, 0, 0},
      {"{\"\":1e308}", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = std::make_shared<Json::Value>();
    const std::string text = std::string("{\"k\":") + c.text + "}";
    // Even the raw bytes that are not UTF-8 have to parse, or the getters would not be reached.
    ASSERT_TRUE(parseJson(text, v));
    // The calls cast to void are made only to show that they do not throw, even for an empty or
    // null key; their results are not checked.
    EXPECT_NO_THROW({
      EXPECT_EQ(getJsonBool(v, "k"), c.asBool);
      EXPECT_EQ(getJsonInt(v, "k"), c.asInt);
      EXPECT_EQ(getJsonInt64(v, "k"), c.asInt64);
      (void)getJsonString(v, "k");
      (void)getJsonWString(v, "k");
      (void)getJsonMember(v, "k");
      (void)getJsonString(v, "");
      (void)getJsonBool(*v, nullptr);
    });
  }
}

// A surrogate escaped without its other half (a name the peer could not encode) reads as
// U+FFFD; it does not cost the text every value beside it. Pairs and escaped backslashes
// are read as they are.
TEST(JsonHelpers, LoneSurrogatesReadAsReplacementCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {R"(["\ud800.txt","b"])", "\xEF\xBF\xBD.txt"},
      {R"(["a\udc00"])", "a\xEF\xBF\xBD"},
      {R"(["\ud800\ud800x"])", "\xEF\xBF\xBD\xEF\xBF\xBDx"},
      {R"(["\uD83D\uDE00"])", "\xF0\x9F\x98\x80"},
      {R"(["\\ud800"])", "\\ud800"},
      {R"(["\"\ud800"])", "\"\xEF\xBF\xBD"},
  };
  for (const auto& [text, first] : cases) {
    SCOPED_TRACE(text);
    auto v = std::make_shared<Json::Value>();
    ASSERT_TRUE(parseJson(text, v));
    ASSERT_TRUE(v->isArray());
    EXPECT_EQ((*v)[0].asString(), first);
  }
  auto v = std::make_shared<Json::Value>();
  ASSERT_TRUE(parseJson(R"(["\ud800.txt","b"])", v));
  EXPECT_EQ((*v)[1].asString(), "b");
}

TEST(JsonHelpers, ParseRejectsBadAndTooDeepText) {
  auto v = std::make_shared<Json::Value>();
  EXPECT_FALSE(parseJson("{\"a\":", v));
  EXPECT_FALSE(parseJson("", v));
  EXPECT_TRUE(parseJson("// note\n{\"a\":1}", v));
  std::string deep(10000, '[');
  deep += std::string(10000, ']');
  EXPECT_FALSE(parseJson(deep, v));
  // One level below the limit still parses, so the 10000 brackets above fail for their depth and
  // not for their form.
  std::string ok(sdk::common::kJsonMaxDepth - 1, '[');
  ok += std::string(sdk::common::kJsonMaxDepth - 1, ']');
  EXPECT_TRUE(parseJson(ok, v));
  // Without a value to fill, even valid text gives false.
  EXPECT_FALSE(parseJson("{}", JsonPtr()));
}

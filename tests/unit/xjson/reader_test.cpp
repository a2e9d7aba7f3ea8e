// The JSON reader: raw trees, number rules, nesting limit and syntax errors.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "unit/xjson/print.h"
#include "xjson/xjson.h"

namespace tessary::xjson {
namespace {

TEST(Reader, NumbersBecomeIntegersOnlyWhenTheirTextIsAnIntegerThatFits) {
  struct Case {
    const char* text;
    Node want;
  };
  const Case cases[] = {
      {"1", Node(1)},
      {"-0", Node(0)},
      {"1.0", Node(1.0)},
      {"1e2", Node(100.0)},
      {"1E+2", Node(100.0)},
      {"-2.5e-3", Node(-0.0025)},
      {"9223372036854775807", Node(INT64_MAX)},
      {"-9223372036854775808", Node(INT64_MIN)},
      // One past the 64-bit range is still a number, only no longer an integer.
      {"9223372036854775808", Node(9223372036854775808.0)},
      // Too close to zero for a double reads as zero rather than failing.
      {"1e-400", Node(0.0)},
  };
  for (const Case& c : cases) {
    auto n = Parse(c.text);
    ASSERT_TRUE(n) << c.text << ": " << n.error().Message();
    EXPECT_EQ(*n, c.want) << c.text;
  }
}

TEST(Reader, NumberTooLargeForADoubleFails) {
  auto n = Parse("[1e400]");
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().Message(), "expected '1e400' to fit into a number type");
}

TEST(Reader, DocumentsKeepKeyOrderAndRepeatedKeys) {
  auto n = Parse(R"({"b": 1, "a": [true, null, "x"], "b": {"c": 2.5}})");
  ASSERT_TRUE(n) << n.error().Message();
  Node want(Document{
      {"b", 1},
      {"a", List{true, Null{}, "x"}},
      {"b", Document{{"c", 2.5}}},
  });
  EXPECT_EQ(*n, want);
}

TEST(Reader, TextAfterTheFirstValueIsIgnored) {
  auto n = Parse(R"({"a":1} trailing garbage [)");
  ASSERT_TRUE(n) << n.error().Message();
  EXPECT_EQ(*n, Node(Document{{"a", 1}}));
}

TEST(Reader, StringsDecodeEscapesAndRepairBadText) {
  struct Case {
    const char* json;
    std::string want;
  };
  const Case cases[] = {
      {R"("a\"b\\c\/d\b\f\n\r\t")", "a\"b\\c/d\b\f\n\r\t"},
      {R"("\u00e9\u20ac")", "\xc3\xa9\xe2\x82\xac"},
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},  // a surrogate pair makes one character
      {R"("\ud83dx")", "\xef\xbf\xbdx"},          // a lone high surrogate is replaced
      {R"("\ude00")", "\xef\xbf\xbd"},            // and so is a lone low one
      {R"("\ud83d\u0041")",
       "\xef\xbf\xbd"
       "A"},                                 // a high surrogate before a non-surrogate
      {"\"h\xc3\xa9llo\"", "h\xc3\xa9llo"},  // UTF-8 passes through unchanged
      {"\"a\xff"
       "b\"",
       "a\xef\xbf\xbd"
       "b"},                                                         // each invalid byte becomes U+FFFD
      {"\"\xed\xa0\x80\"", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // encoded surrogate
  };
  for (const Case& c : cases) {
    auto n = Parse(c.json);
    ASSERT_TRUE(n) << c.json << ": " << n.error().Message();
    ASSERT_NE(n->Get<std::string>(), nullptr) << c.json;
    EXPECT_EQ(*n->Get<std::string>(), c.want) << c.json;
  }
}

std::string nestedLists(int n) {
  return std::string(static_cast<std::size_t>(n), '[') + std::string(static_cast<std::size_t>(n), ']');
}

TEST(Reader, NestingIsLimitedTo150DocumentsAndLists) {
  EXPECT_TRUE(Parse(nestedLists(150)));
  auto tooDeep = Parse(nestedLists(151));
  ASSERT_FALSE(tooDeep);
  EXPECT_EQ(tooDeep.error().Message(), "read size limit exceeded");

  // Documents count the same as lists, and scalars inside the deepest one are fine.
  std::string mixed;
  for (int i = 0; i < 75; ++i) mixed += R"({"a":[)";
  mixed += "1";
  for (int i = 0; i < 75; ++i) mixed += "]}";
  EXPECT_TRUE(Parse(mixed));
  EXPECT_FALSE(Parse(R"({"x":)" + mixed + "}"));

  // Far past the limit must fail the same way, not exhaust the stack.
  auto hostile = Parse(std::string(1'000'000, '['));
  ASSERT_FALSE(hostile);
  EXPECT_EQ(hostile.error().Message(), "read size limit exceeded");
}

TEST(Reader, SyntaxErrors) {
  struct Case {
    const char* json;
    const char* want;
  };
  const Case cases[] = {
      {"", "unexpected end of JSON input"},
      {"   \n", "unexpected end of JSON input"},
      {R"({"a":1)", "unexpected end of JSON input"},
      {R"({"a")", "unexpected end of JSON input"},
      {R"(["abc)", "unexpected end of JSON input"},
      {"tru", "unexpected end of JSON input"},
      {"-", "unexpected end of JSON input"},
      {"x", "invalid character 'x' looking for beginning of value"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string"},
      {R"({"a" 1})", "invalid character '1' after object key"},
      {R"({"a":1 "b":2})", "invalid character '\"' after object key:value pair"},
      {"[1 2]", "invalid character '2' after array element"},
      {"[01]", "invalid character '1' after array element"},
      {"[1.]", "invalid character ']' in numeric literal"},
      {"[1e]", "invalid character ']' in numeric literal"},
      {"[+1]", "invalid character '+' looking for beginning of value"},
      {"nul!", "invalid character '!' in literal null (expecting 'l')"},
      {"\"a\tb\"", "invalid character '\\x09' in string literal"},
      {R"("\x")", "invalid character 'x' in string escape code"},
      {R"("\u12G4")", "invalid character 'G' in \\u hexadecimal character escape"},
  };
  for (const Case& c : cases) {
    auto n = Parse(c.json);
    ASSERT_FALSE(n) << c.json;
    EXPECT_EQ(n.error().Message(), c.want) << c.json;
  }
}

}  // namespace
}  // namespace tessary::xjson

// Value and MarshalD: what each interprets, and reading then writing giving back the same text.
#include <gtest/gtest.h>

#include <string>

#include "unit/xjson/print.h"
#include "xjson/xjson.h"

namespace tessary::xjson {
namespace {

// v starts with a value, options and a size already set. UnmarshalJSON replaces V with the
// interpreted root (the $oid wrapper becomes an ObjectId) and puts Options and Size back to their
// defaults.
TEST(Value, InterpretsTheRootAndResetsOptions) {
  Value v{.V = Node("old"), .Options = {.DisableExtended = true}, .Size = 9};
  ASSERT_TRUE(v.UnmarshalJSON(R"({"$oid":"5f3c1b2a9d8e7f6a5b4c3d2e"})"));
  EXPECT_EQ(v.V, Node(*ObjectId::FromHex("5f3c1b2a9d8e7f6a5b4c3d2e")));
  EXPECT_FALSE(v.Options.DisableExtended);
  EXPECT_EQ(v.Size, 0u);
}

// At the root, MarshalD keeps "$oid" as an ordinary key holding a string; only nested values are
// interpreted.
TEST(MarshalD, KeepsTheRootAsADocumentButInterpretsItsValues) {
  MarshalD d;
  ASSERT_TRUE(d.UnmarshalJSON(R"({"$oid":"5f3c1b2a9d8e7f6a5b4c3d2e"})"));
  EXPECT_EQ(d, (MarshalD{{"$oid", "5f3c1b2a9d8e7f6a5b4c3d2e"}}));

  // A root that would be refused as a wrapper with extra keys is fine here.
  ASSERT_TRUE(d.UnmarshalJSON(R"({"$oid":"x","a":{"$numberLong":"4"}})"));
  // "x" is not valid hex but stays a plain string at the root, while the nested $numberLong
  // wrapper becomes Int64{4}.
  EXPECT_EQ(d, (MarshalD{{"$oid", "x"}, {"a", Int64{4}}}));

  // The same "x" one level down is read as an ObjectId wrapper, and it fails because it is not 24
  // hex digits.
  auto bad = d.UnmarshalJSON(R"({"a":{"$oid":"x"}})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "expected $oid field to contain 24 hexadecimal characters");
}

TEST(MarshalD, NullLeavesTheDocumentAsItWas) {
  MarshalD d{{"keep", true}};
  // null counts as success and changes nothing, so the earlier entry survives.
  ASSERT_TRUE(d.UnmarshalJSON("null"));
  EXPECT_EQ(d, (MarshalD{{"keep", true}}));
}

TEST(MarshalD, RefusesRootsThatAreNotDocuments) {
  struct Case {
    const char* json;
    const char* want;
  };
  // The message names the JSON kind found at the root: a whole number is reported as 'int' and 1.5
  // as 'float64'.
  const Case cases[] = {
      {R"("text")", "unable to decode 'string' into an 'object'"},
      {"true", "unable to decode 'boolean' into an 'object'"},
      {"12", "unable to decode 'int' into an 'object'"},
      {"1.5", "unable to decode 'float64' into an 'object'"},
      {"[1]", "unable to decode 'array' into an 'object'"},
  };
  for (const Case& c : cases) {
    MarshalD d;
    auto r = d.UnmarshalJSON(c.json);
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error().Message(), c.want) << c.json;
  }
}

// The extended form is the default, so plain JSON numbers come back wrapped: 1 as $numberInt and
// 1.5 as $numberDouble. Setting DisableExtended after reading writes plain numbers instead, so the
// $numberLong 2 becomes a bare 2.
TEST(Value, DisableExtendedWritesPlainJSON) {
  Value v;
  ASSERT_TRUE(v.UnmarshalJSON(R"({"a":1,"b":{"$numberLong":"2"},"c":[1.5]})"));
  EXPECT_EQ(v.MarshalJSON().value(),
            R"({"a":{"$numberInt":"1"},"b":{"$numberLong":"2"},"c":[{"$numberDouble":"1.5"}]})");
  v.Options.DisableExtended = true;
  EXPECT_EQ(v.MarshalJSON().value(), R"({"a":1,"b":2,"c":[1.5]})");
}

// Canonical Extended JSON reads and writes back byte for byte.
TEST(RoundTrip, CanonicalTextIsAFixedPoint) {
  const char* texts[] = {
      R"({"a":{"$numberInt":"1"},"b":{"$numberDouble":"2.5"}})",
      R"({"k":"first","k":"second","k":{"k":null}})",
      R"({"y":[],"x":{}})",
      R"({"oid":{"$oid":"5f3c1b2a9d8e7f6a5b4c3d2e"}})",
      R"({"s":{"$symbol":"sym"}})",
      R"({"l":{"$numberLong":"-9223372036854775808"}})",
      R"({"big":{"$numberLong":"2147483648"}})",
      R"({"d":{"$numberDouble":"-0"},"n":{"$numberDouble":"NaN"},"i":{"$numberDouble":"-Infinity"}})",
      R"({"d":{"$numberDouble":"1000000000000000000000"},"e":{"$numberDouble":"0.30000000000000004"}})",
      R"({"m":{"$numberDecimal":"1.000000000000000000000000000000000E+6144"},"n":{"$numberDecimal":"-0.0"}})",
      R"({"b":{"$binary":{"base64":"AQID/w==","subType":"80"}}})",
      R"j({"c":{"$code":"function() { return 1; }"}})j",
      R"({"c":{"$code":"x","$scope":{"x":{"$numberInt":"1"},"y":{"$oid":"000000000000000000000000"}}}})",
      R"({"t":{"$timestamp":{"t":4294967295,"i":0}}})",
      R"({"r":{"$regularExpression":{"pattern":"^\u003ca\\d+","options":"imsx"}}})",
      R"({"p":{"$dbPointer":{"$ref":"coll","$id":{"$oid":"5f3c1b2a9d8e7f6a5b4c3d2e"}}}})",
      R"({"d":{"$date":{"$numberLong":"1583020799123"}},"e":{"$date":{"$numberLong":"-62135596800000"}}})",
      R"({"ref":{"$ref":"users","$id":{"$oid":"5f3c1b2a9d8e7f6a5b4c3d2e"},"$db":"app"}})",
      R"({"ref":{"$ref":"users","$id":"plain"}})",
      R"({"a":{"$minKey":1},"b":{"$maxKey":1},"c":{"$undefined":true}})",
      "{\"text\":\"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80 \\u003c\\u0026\\u003e \\\"q\\\" \\n "
      "\\u2028\"}",
      R"([{"$numberInt":"1"},[[{"x":null}]],true,"s"])",
  };
  for (const char* text : texts) {
    Value v;
    // The message part runs only when the assertion fails. It parses again just to get the error
    // text.
    ASSERT_TRUE(v.UnmarshalJSON(text)) << text << ": " << v.UnmarshalJSON(text).error().Message();
    EXPECT_EQ(v.MarshalJSON().value(), text);
    // Only texts whose root is a document also go through MarshalD; the list at the end is
    // skipped.
    if (text[0] == '{') {
      MarshalD d;
      ASSERT_TRUE(d.UnmarshalJSON(text)) << text;
      EXPECT_EQ(d.MarshalJSON().value(), text);
    }
  }
}

// The forms that are read but never written come back in their canonical form.
TEST(RoundTrip, NonCanonicalInputComesBackCanonical) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Plain numbers pick a wrapper by value: 5000000000 is past int32, so it becomes $numberLong.
  // 1e2 and 1.0 have non-integer text, so they become doubles written as "100" and "1". The offset
  // date subtracts 3600 s: 1583020799 − 3600 = 1583017199, plus half a second gives 1583017199500
  // ms. With the repeated $ref, the last value wins.
  const Case cases[] = {
      {R"({"a":1,"b":2.5})", R"({"a":{"$numberInt":"1"},"b":{"$numberDouble":"2.5"}})"},
      {R"({"a":5000000000,"b":1e2,"c":1.0})",
       R"({"a":{"$numberLong":"5000000000"},"b":{"$numberDouble":"100"},"c":{"$numberDouble":"1"}})"},
      {R"({"$numberDouble":"1.0"})", R"({"$numberDouble":"1"})"},
      {R"({"$numberInt":"0x10"})", R"({"$numberInt":"16"})"},
      {R"({"$numberDecimal":"1E3"})", R"({"$numberDecimal":"1E+3"})"},
      {R"({"$uuid":"00112233-4455-6677-8899-aabbccddeeff"})",
       R"({"$binary":{"base64":"ABEiM0RVZneImaq7zN3u/w==","subType":"04"}})"},
      {R"({"$date":"2020-02-29T23:59:59.5+01:00"})", R"({"$date":{"$numberLong":"1583017199500"}})"},
      {R"({"$oid":"5F3C1B2A9D8E7F6A5B4C3D2E"})", R"({"$oid":"5f3c1b2a9d8e7f6a5b4c3d2e"})"},
      {R"({"$ref":"u","$id":{"$oid":"5f3c1b2a9d8e7f6a5b4c3d2e"},"$ref":"v"})",
       R"({"$ref":"v","$id":{"$oid":"5f3c1b2a9d8e7f6a5b4c3d2e"}})"},
      {"\"\\u00e9\\/\"", "\"\xc3\xa9/\""},
      {" {\n  \"a\" : [ ] \n} ", R"({"a":[]})"},
  };
  for (const Case& c : cases) {
    Value v;
    auto r = v.UnmarshalJSON(c.in);
    ASSERT_TRUE(r) << c.in << ": " << r.error().Message();
    EXPECT_EQ(v.MarshalJSON().value(), c.out) << c.in;
  }
}

}  // namespace
}  // namespace tessary::xjson

namespace tessary::xjson {
namespace {

// MarshalBSONValue yields a BSON string: a little-endian int32 length, counting the closing NUL,
// then the text, then NUL. The text is 24 bytes long, so the length is 25 = 0x19.
TEST(BSONForm, ValuesTravelAsBSONStringsOfTheirJSONText) {
  Value v{.V = Node(Document{{"a", 1}})};
  auto b = v.MarshalBSONValue();
  ASSERT_TRUE(b) << b.error().Message();
  const std::string text = R"({"a":{"$numberInt":"1"}})";
  EXPECT_EQ(b->Type, kBSONString);
  EXPECT_EQ(b->Data, std::string("\x19\0\0\0", 4) + text + std::string(1, '\0'));

  Value back;
  ASSERT_TRUE(back.UnmarshalBSONValue(b->Type, b->Data));
  // Reading the bytes back gives a Value equal to the original.
  EXPECT_EQ(back, v);

  MarshalD d;
  ASSERT_TRUE(d.UnmarshalBSONValue(b->Type, b->Data));
  // MarshalD reads the same bytes and writes back the identical type and data.
  EXPECT_EQ(d.MarshalBSONValue().value(), *b);
}

TEST(BSONForm, RefusesAnythingButAWellFormedString) {
  struct Case {
    std::uint8_t type;
    std::string data;
    const char* want;
  };
  // Type 0x03 is refused before the data is examined. Fewer than four bytes cannot hold the
  // length. A declared 9 with only 3 bytes after it does not match. A declared 3 with 3 bytes left
  // still fails, because the last byte is 'x' and not NUL, and it gets the same message.
  const Case cases[] = {
      {0x03, std::string("\x05\0\0\0\0", 5), "expected raw JSON string"},
      {kBSONString, std::string("\x02\0\0", 3), "malformed BSON string: too short"},
      {kBSONString, std::string("\x09\0\0\0{}\0", 7), "malformed BSON string: length does not match"},
      {kBSONString, std::string("\x03\0\0\0{}x", 7), "malformed BSON string: length does not match"},
  };
  for (const Case& c : cases) {
    Value v;
    auto r = v.UnmarshalBSONValue(c.type, c.data);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), c.want);
    // MarshalD must refuse each case with the same message as Value.
    MarshalD d;
    auto rd = d.UnmarshalBSONValue(c.type, c.data);
    ASSERT_FALSE(rd);
    EXPECT_EQ(rd.error().Message(), c.want);
  }
}

}  // namespace
}  // namespace tessary::xjson

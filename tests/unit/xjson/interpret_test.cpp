// Interpreting wrapper documents into typed values, and every way a wrapper can be wrong.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "unit/xjson/print.h"
#include "xjson/xjson.h"

namespace tessary::xjson {
namespace {

// Builds an expected ObjectId from hex the tables know to be valid, so the result is dereferenced
// directly.
ObjectId oid(std::string_view hex) { return *ObjectId::FromHex(hex); }

// Runs the two stages a caller would: Parse reads the JSON text into plain nodes, then
// DecodeExtended rewrites wrapper documents such as {"$oid": ...} into typed values.
Result<Node> decode(std::string_view json) {
  auto raw = Parse(json);
  // A parse failure is passed back as is, and DecodeExtended is skipped.
  if (!raw) return raw;
  return DecodeExtended(std::move(*raw));
}

// Each case is one wrapper document, or a $code and $scope pair in either order, and the single
// typed value the whole document must become.
TEST(Interpret, WrappersBecomeTypedValues) {
  struct Case {
    const char* json;
    Node want;
  };
  // $numberInt reads the prefixes 0x, 0o and 0b, with the sign before the prefix, so -0o17 is -15
  // and 0b101 is 5; both ends of the 32-bit range fit. $numberLong is decimal, and 2147483648, one
  // past INT32_MAX, gives an Int64 rather than a 32-bit Node. $numberDouble accepts Infinity with
  // either sign, $numberDecimal keeps trailing zeros as Decimal128::Parse does, and $oid accepts
  // upper-case hex.
  const Case cases[] = {
      {R"({"$oid":"5f3c1b2a9d8e7f6a5b4c3d2e"})", oid("5f3c1b2a9d8e7f6a5b4c3d2e")},
      {R"({"$oid":"5F3C1B2A9D8E7F6A5B4C3D2E"})", oid("5f3c1b2a9d8e7f6a5b4c3d2e")},
      {R"({"$symbol":"sym"})", Symbol{"sym"}},
      {R"({"$numberInt":"-2147483648"})", Node(INT32_MIN)},
      {R"({"$numberInt":"0x7fffffff"})", Node(INT32_MAX)},
      {R"({"$numberInt":"-0o17"})", Node(-15)},
      {R"({"$numberInt":"0b101"})", Node(5)},
      {R"({"$numberLong":"2147483648"})", Int64{2147483648}},
      {R"({"$numberLong":"-9223372036854775808"})", Int64{INT64_MIN}},
      {R"({"$numberDouble":"1.5"})", Node(1.5)},
      {R"({"$numberDouble":"-1e-3"})", Node(-0.001)},
      {R"({"$numberDouble":"Infinity"})", Node(INFINITY)},
      {R"({"$numberDouble":"-Infinity"})", Node(-INFINITY)},
      {R"({"$numberDecimal":"1.10"})", *Decimal128::Parse("1.10")},
      {R"({"$binary":{"base64":"AQID","subType":"80"}})", Binary{0x80, "\x01\x02\x03"}},
      {R"({"$binary":{"subType":"00","base64":""}})", Binary{0, ""}},
      {R"({"$uuid":"00112233-4455-6677-8899-AABBCCDDEEFF"})",
       Binary{4, std::string("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff", 16)}},
      {R"({"$code":"return 1"})", Code{"return 1", std::nullopt}},
      // The scope is interpreted like any document.
      {R"({"$scope":{"x":{"$numberLong":"7"}},"$code":"x"})", Code{"x", Document{{"x", Int64{7}}}}},
      // Each number keeps its low 32 bits.
      {R"({"$timestamp":{"t":4294967297,"i":2}})", Timestamp{1, 2}},
      {R"({"$regularExpression":{"pattern":"^a.*","options":"mi"}})", Regex{"^a.*", "mi"}},
      {R"({"$dbPointer":{"$ref":"coll","$id":{"$oid":"5f3c1b2a9d8e7f6a5b4c3d2e"}}})",
       DBPointer{"coll", oid("5f3c1b2a9d8e7f6a5b4c3d2e")}},
      {R"({"$date":{"$numberLong":"-1500"}})", Date{-2, 500'000'000}},
      // Keys beside $numberLong in a $date are ignored.
      {R"({"$date":{"other":1,"$numberLong":"1000"}})", Date{1, 0}},
      {R"({"$date":"1970-01-01T01:00:00.25+01:00"})", Date{0, 250'000'000}},
      {R"({"$date":"2020-02-29T23:59:59Z"})", Date{1583020799, 0}},
      {R"({"$minKey":1})", MinKey{}},
      {R"({"$maxKey":1})", MaxKey{}},
      {R"({"$undefined":true})", Undefined{}},
      // Repeated keys collapse before counting, and the later value wins.
      {R"({"$numberInt":"1","$numberInt":"2"})", Node(2)},
  };
  // A subType of "80" becomes byte 0x80, and the binary keys may come in either order. $uuid with
  // dashes becomes subtype 4 holding its sixteen bytes in written order. In $timestamp, 4294967297
  // is 2^32 + 1, so t keeps 1.
  for (const Case& c : cases) {
    auto n = decode(c.json);
    ASSERT_TRUE(n) << c.json << ": " << n.error().Message();
    // Dates split into seconds and non-negative nanoseconds: -1500 ms is -2 s plus 500,000,000 ns.
    // 01:00:00.25 at +01:00 is 0.25 s after the epoch, and the leap day 2020-02-29T23:59:59Z is
    // 1583020799.
    EXPECT_EQ(*n, c.want) << c.json << " gave kind " << KindName(n->GetKind());
  }
}

// Wrappers are decoded at any depth, inside lists and nested documents, while a string value such
// as "$oid" stays a string, since only keys mark a wrapper.
TEST(Interpret, WrappersInsideDocumentsAndListsAreInterpreted) {
  auto n = decode(R"({"a":[{"$numberLong":"1"},{"b":{"$minKey":1}}],"c":"$oid"})");
  ASSERT_TRUE(n) << n.error().Message();
  EXPECT_EQ(*n, Node(Document{{"a", List{Int64{1}, Document{{"b", MinKey{}}}}}, {"c", "$oid"}}));
}

// A document with both $ref and $id is a reference: it stays a Document, and its $id must be a
// document for it to count.
TEST(Interpret, ReferencesStayDocumentsWithTheirIdInterpreted) {
  struct Case {
    const char* json;
    Node want;
  };
  // The $id document is decoded like any other, so {"$numberInt":"3"} inside it becomes 3. A lone
  // $ref still has its value decoded, as any ordinary key does.
  const Case cases[] = {
      // $ref is put first, then $id, then $db.
      {R"({"$id":{"$oid":"5f3c1b2a9d8e7f6a5b4c3d2e"},"$ref":"users"})",
       Document{{"$ref", "users"}, {"$id", oid("5f3c1b2a9d8e7f6a5b4c3d2e")}}},
      {R"({"$db":"app","$id":{"n":{"$numberInt":"3"}},"$ref":"users"})",
       Document{{"$ref", "users"}, {"$id", Document{{"n", 3}}}, {"$db", "app"}}},
      // An $id that is not a document leaves the whole document as it was.
      {R"({"$id":[{"$numberInt":"3"}],"$ref":"users"})",
       Document{{"$id", List{Document{{"$numberInt", "3"}}}}, {"$ref", "users"}}},
      // Alone, these keys are ordinary.
      {R"({"$ref":{"$numberInt":"3"}})", Document{{"$ref", 3}}},
      {R"({"$id":1})", Document{{"$id", 1}}},
      {R"({"$db":"x"})", Document{{"$db", "x"}}},
      {R"({"$scope":{}})", Document{{"$scope", Document{}}}},
  };
  for (const Case& c : cases) {
    auto n = decode(c.json);
    ASSERT_TRUE(n) << c.json << ": " << n.error().Message();
    EXPECT_EQ(*n, c.want) << c.json;
  }
}

// Each case pins the exact message. An error in a nested value names that value's own wrapper,
// even inside a list. An error inside a reference's $id or a $dbPointer's $id is prefixed with
// "error parsing $id field:".
TEST(Interpret, ErrorTexts) {
  // Number failures carry parser messages naming ParseInt or ParseFloat, the quoted text, and
  // either invalid syntax or value out of range; 1e999 overflows a double, and inf is refused
  // though Infinity is accepted.
  struct Case {
    const char* json;
    const char* want;
  };
  // The table also pins these rules: an empty $dbPointer $ref counts as a bad $ref. subType must
  // be a two-digit hex string, and base64 of length three, or with = inside, is refused. $uuid
  // needs its dashes. $minKey and $maxKey need the integer 1, and $undefined needs true.
  // $timestamp t and i must be non-negative integers, and a bare number, list or empty document
  // for $date is refused.
  const Case cases[] = {
      // Extra keys beside a special key; the first special key in document order is named.
      {R"({"$oid":"5f3c1b2a9d8e7f6a5b4c3d2e","x":1})", "presence of extra keys not allowed with $oid"},
      {R"({"x":1,"$scope":{},"$oid":"a"})", "presence of extra keys not allowed with $scope"},
      {R"({"$ref":"a","$id":1,"$db":"d","x":1})", "presence of extra keys not allowed with $ref"},
      {R"({"a":[{"b":{"$date":1,"$numberLong":"1"}}]})", "presence of extra keys not allowed with $date"},

      {R"({"$oid":"5f3c1b2a9d8e7f6a5b4c3d2"})", "expected $oid field to contain 24 hexadecimal characters"},
      {R"({"$oid":"5f3c1b2a9d8e7f6a5b4c3d2g"})", "expected $oid field to contain 24 hexadecimal characters"},
      {R"({"$oid":1})", "expected $oid field to contain 24 hexadecimal characters"},
      {R"({"$symbol":1})", "expected $symbol field to have string value"},

      {R"({"$numberInt":1})", "expected $numberInt field to have string value"},
      {R"({"$numberInt":"2147483648"})", R"(ParseInt: parsing "2147483648": value out of range)"},
      {R"({"$numberInt":"1.5"})", R"(ParseInt: parsing "1.5": invalid syntax)"},
      {R"({"$numberInt":"0x"})", R"(ParseInt: parsing "0x": invalid syntax)"},
      {R"({"$numberLong":7})", "expected $numberLong field to have string value"},
      {R"({"$numberLong":"9223372036854775808"})",
       R"(ParseInt: parsing "9223372036854775808": value out of range)"},
      // $numberLong is decimal only.
      {R"({"$numberLong":"0x10"})", R"(ParseInt: parsing "0x10": invalid syntax)"},
      {R"({"$numberDouble":1.5})", "expected $numberDouble field to have string value"},
      {R"({"$numberDouble":"abc"})", R"(ParseFloat: parsing "abc": invalid syntax)"},
      {R"({"$numberDouble":"1e999"})", R"(ParseFloat: parsing "1e999": value out of range)"},
      {R"({"$numberDouble":"inf"})", R"(ParseFloat: parsing "inf": invalid syntax)"},
      {R"({"$numberDecimal":1})", "expected $numberDecimal field to have string value"},
      {R"({"$numberDecimal":"1.2.3"})", R"(cannot parse "1.2.3" as a decimal128: invalid syntax)"},

      {R"({"$binary":"AQID"})", "expected $binary field to have document value"},
      {R"({"$binary":{"base64":"AQID"}})", "expected only base64 and subType fields in $binary"},
      {R"({"$binary":{"base64":"AQID","subType":"00","x":1}})",
       "expected only base64 and subType fields in $binary"},
      {R"({"$binary":{"base64":1,"subType":"00"}})",
       "expected base64 field as base64-encoded string in $binary"},
      {R"({"$binary":{"base64":"AQI","subType":"00"}})",
       "expected base64 field as base64-encoded string in $binary"},
      {R"({"$binary":{"base64":"A=QI","subType":"00"}})",
       "expected base64 field as base64-encoded string in $binary"},
      {R"({"$binary":{"base64":"AQID","subType":"4"}})",
       "expected single byte (as hexadecimal string) for subType field in $binary"},
      {R"({"$binary":{"base64":"AQID","subType":"0004"}})",
       "expected single byte (as hexadecimal string) for subType field in $binary"},
      {R"({"$binary":{"base64":"AQID","subType":4}})",
       "expected single byte (as hexadecimal string) for subType field in $binary"},
      {R"({"$uuid":"00112233445566778899aabbccddeeff"})",
       "expected $uuid field to contain valid uuid string"},
      {R"({"$uuid":"00112233-4455-6677-8899-aabbccddeefg"})",
       "expected $uuid field to contain valid uuid string"},
      {R"({"$uuid":1})", "expected $uuid field to contain valid uuid string"},

      {R"({"$code":1})", "expected $code field to have string value"},
      {R"({"$code":1,"$scope":{}})", "expected $code field as string with $scope field"},
      {R"({"$code":"x","$scope":[]})", "expected $code field as string with $scope field"},
      {R"({"$code":"x","$scope":{"a":{"$oid":"x"}}})",
       "expected $oid field to contain 24 hexadecimal characters"},

      {R"({"$timestamp":1})", "expected $timestamp field to have document value"},
      {R"({"$timestamp":{"t":1}})", "expected only t and i fields in $timestamp"},
      {R"({"$timestamp":{"t":-1,"i":1}})", "expected t field to be a non-negative integer in $timestamp"},
      {R"({"$timestamp":{"t":1.5,"i":1}})", "expected t field to be a non-negative integer in $timestamp"},
      {R"({"$timestamp":{"t":1,"i":"1"}})", "expected i field to be a non-negative integer in $timestamp"},

      {R"({"$regularExpression":"a"})", "expected $regularExpression field to have document value"},
      {R"({"$regularExpression":{"pattern":"a"}})",
       "expected only pattern and options fields in $regularExpression"},
      {R"({"$regularExpression":{"pattern":1,"options":""}})",
       "expected pattern field to have string value in $regularExpression"},
      {R"({"$regularExpression":{"pattern":"a","options":1}})",
       "expected options field to have string value in $regularExpression"},
      {R"({"$regularExpression":{"pattern":"a","options":"ig"}})", "invalid regular expression option 'g'"},

      {R"({"$dbPointer":"a"})", "expected $dbPointer field to have document value"},
      {R"({"$dbPointer":{"$ref":"a"}})", "expected only $ref and $id fields in $dbPointer"},
      {R"({"$dbPointer":{"$ref":"","$id":{"$oid":"5f3c1b2a9d8e7f6a5b4c3d2e"}}})",
       "expected $ref field as string in $dbPointer"},
      {R"({"$dbPointer":{"$ref":1,"$id":{"$oid":"5f3c1b2a9d8e7f6a5b4c3d2e"}}})",
       "expected $ref field as string in $dbPointer"},
      {R"({"$dbPointer":{"$ref":"a","$id":"5f3c1b2a9d8e7f6a5b4c3d2e"}})",
       "expected $id field as ObjectId in $dbPointer"},
      {R"({"$dbPointer":{"$ref":"a","$id":{"$numberInt":"1"}}})",
       "expected $id field as ObjectId in $dbPointer"},
      {R"({"$dbPointer":{"$ref":"a","$id":{"$oid":"zz"}}})",
       "error parsing $id field: expected $oid field to contain 24 hexadecimal characters"},

      {R"({"$date":1500})", "invalid type for $date field"},
      {R"({"$date":1.5})", "invalid type for $date field"},
      {R"({"$date":[]})", "invalid type for $date field"},
      {R"({"$date":{}})", "expected $numberLong field in $date"},
      {R"({"$date":{"$numberLong":5}})", "expected $numberLong field to have string value"},
      {R"({"$date":{"$numberLong":"x"}})", R"(ParseInt: parsing "x": invalid syntax)"},
      {R"({"$date":"2020-02-30T00:00:00Z"})",
       R"(parsing time "2020-02-30T00:00:00Z" as RFC 3339: day out of range)"},
      {R"({"$date":"2020-01-01T00:00:00"})",
       R"(parsing time "2020-01-01T00:00:00" as RFC 3339: invalid syntax)"},
      {R"({"$date":"2020-01-01 00:00:00Z"})",
       R"(parsing time "2020-01-01 00:00:00Z" as RFC 3339: invalid syntax)"},

      {R"({"$minKey":2})", "expected value '1' for $minKey"},
      {R"({"$minKey":"1"})", "expected value '1' for $minKey"},
      {R"({"$maxKey":1.0})", "expected value '1' for $maxKey"},
      {R"({"$undefined":false})", "expected value 'true' for $undefined"},
      {R"({"$undefined":1})", "expected value 'true' for $undefined"},

      {R"({"$ref":1,"$id":{}})", "expected string for $ref field"},
      {R"({"$ref":"a","$id":{},"$db":1})", "expected string for $db field"},
      {R"({"$ref":"a","$id":{"$oid":"x"}})",
       "error parsing $id field: expected $oid field to contain 24 hexadecimal characters"},
  };
  // The streamed text is evaluated only when the assertion fails, that is when n holds a value, so
  // GetKind is never called on an error.
  for (const Case& c : cases) {
    auto n = decode(c.json);
    ASSERT_FALSE(n) << c.json << " gave kind " << KindName(n->GetKind());
    EXPECT_EQ(n.error().Message(), c.want) << c.json;
  }
}

// Besides the prefixed message, the $id error keeps the inner $oid error as its cause, so callers
// can reach it unprefixed.
TEST(Interpret, WrappedIdErrorKeepsItsCause) {
  auto n = decode(R"({"$ref":"a","$id":{"$oid":"x"}})");
  ASSERT_FALSE(n);
  auto cause = n.error().Cause();
  ASSERT_TRUE(cause.has_value());
  EXPECT_EQ(cause->Message(), "expected $oid field to contain 24 hexadecimal characters");
}

}  // namespace
}  // namespace tessary::xjson

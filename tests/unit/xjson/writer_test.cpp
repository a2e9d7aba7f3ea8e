// The writer: canonical Extended JSON, plain JSON, string escaping, number texts, indentation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

#include "unit/xjson/print.h"
#include "xjson/xjson.h"

namespace tessary::xjson {
namespace {

// Dereferences the result without checking it; it is only called with strings that FromHex
// accepts.
ObjectId oid(std::string_view hex) { return *ObjectId::FromHex(hex); }

// Writes dates in a zone with a half-hour offset that needs no time zone database, so that the
// plain form's local time is predictable.
class FixedZone {
 public:
  // Saves any earlier TZ, then sets the new one. tzset makes the C library's local-time functions
  // read it now, not at some later point.
  explicit FixedZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  // Puts back the saved TZ, or removes it if none was saved, then calls tzset again so later tests
  // see the zone that was in force before.
  ~FixedZone() {
    if (old_.empty()) {
      unsetenv("TZ");
    } else {
      setenv("TZ", old_.c_str(), 1);
    }
    tzset();
  }

 private:
  std::string old_;
};

// Shared by the extended and plain tests: a label for failure messages, the tree to write, and the
// exact expected text.
struct Case {
  const char* name;
  Node node;
  const char* want;
};

// Integers choose $numberInt when the value fits in int32 and $numberLong otherwise. Uint32
// 4294967295 exceeds INT32_MAX, so it is written as long. Int64 is always long. Uint64 from 2^63
// up and Float32 are written as bare numbers. Date{-1 s, 999999999 ns} is −1 ns, and rounding
// towards the past gives −1 ms.
TEST(Writer, ExtendedFormOfEveryKind) {
  const Case cases[] = {
      {"null", Null{}, "null"},
      {"bool", true, "true"},
      {"string", "a", R"("a")"},
      {"small int", 1, R"({"$numberInt":"1"})"},
      {"int32 min", INT32_MIN, R"({"$numberInt":"-2147483648"})"},
      {"int past 32 bits", std::int64_t{2147483648}, R"({"$numberLong":"2147483648"})"},
      {"int64 stays long", Int64{1}, R"({"$numberLong":"1"})"},
      {"int8", Int8{-5}, R"({"$numberInt":"-5"})"},
      {"int32", Int32{7}, R"({"$numberInt":"7"})"},
      {"uint32 in range", Uint32{2147483647}, R"({"$numberInt":"2147483647"})"},
      {"uint32 past int32", Uint32{4294967295}, R"({"$numberLong":"4294967295"})"},
      {"uint64 small", Uint64{5}, R"({"$numberLong":"5"})"},
      {"uint64 below 2^63", Uint64{9223372036854775807ULL}, R"({"$numberLong":"9223372036854775807"})"},
      {"uint64 from 2^63", Uint64{9223372036854775808ULL}, "9223372036854775808"},
      {"double", 2.5, R"({"$numberDouble":"2.5"})"},
      {"whole double", 1.0, R"({"$numberDouble":"1"})"},
      {"large double", 1e21, R"({"$numberDouble":"1000000000000000000000"})"},
      {"small double", 1e-7, R"({"$numberDouble":"0.0000001"})"},
      {"negative zero", -0.0, R"({"$numberDouble":"-0"})"},
      {"nan", std::numeric_limits<double>::quiet_NaN(), R"({"$numberDouble":"NaN"})"},
      {"infinity", -INFINITY, R"({"$numberDouble":"-Infinity"})"},
      {"float32", Float32{0.1f}, "0.1"},
      {"decimal", *Decimal128::Parse("-1.50E+3"), R"({"$numberDecimal":"-1.50E+3"})"},
      {"decimal nan", *Decimal128::Parse("NaN"), R"({"$numberDecimal":"NaN"})"},
      {"object id", oid("5F3C1B2A9D8E7F6A5B4C3D2E"), R"({"$oid":"5f3c1b2a9d8e7f6a5b4c3d2e"})"},
      {"binary", Binary{4, "\x01\x02"}, R"({"$binary":{"base64":"AQI=","subType":"04"}})"},
      {"byte string", Bytes{"abc"}, R"({"$binary":{"base64":"YWJj","subType":"00"}})"},
      {"code", Code{"f()", std::nullopt}, R"j({"$code":"f()"})j"},
      {"code with scope", Code{"f()", Document{{"x", 1}}},
       R"j({"$code":"f()","$scope":{"x":{"$numberInt":"1"}}})j"},
      {"symbol", Symbol{"s"}, R"({"$symbol":"s"})"},
      {"timestamp", Timestamp{4294967295u, 2}, R"({"$timestamp":{"t":4294967295,"i":2}})"},
      {"regex", Regex{"a<b", "im"}, R"({"$regularExpression":{"pattern":"a\u003cb","options":"im"}})"},
      {"db pointer", DBPointer{"c", oid("5f3c1b2a9d8e7f6a5b4c3d2e")},
       R"({"$dbPointer":{"$ref":"c","$id":{"$oid":"5f3c1b2a9d8e7f6a5b4c3d2e"}}})"},
      // Sub-millisecond parts are dropped towards the past.
      {"date", Date{-1, 999'999'999}, R"({"$date":{"$numberLong":"-1"}})"},
      {"date time", DateTime{1600000000123}, R"({"$date":{"$numberLong":"1600000000123"}})"},
      {"db ref", DBRef{"users", Node(Int64{3}), ""}, R"({"$ref":"users","$id":{"$numberLong":"3"}})"},
      {"db ref with db", DBRef{"users", Node("x"), "app"}, R"({"$ref":"users","$id":"x","$db":"app"})"},
      {"min key", MinKey{}, R"({"$minKey":1})"},
      {"max key", MaxKey{}, R"({"$maxKey":1})"},
      {"undefined", Undefined{}, R"({"$undefined":true})"},
      {"empty document", Document{}, "{}"},
      {"empty list", List{}, "[]"},
      {"nested", Document{{"a", List{1, Document{{"b", Null{}}}}}, {"a", false}},
       R"({"a":[{"$numberInt":"1"},{"b":null}],"a":false})"},
  };
  for (const Case& c : cases) {
    auto s = Write(c.node);
    ASSERT_TRUE(s) << c.name << ": " << s.error().Message();
    EXPECT_EQ(*s, c.want) << c.name;
  }
}

TEST(Writer, PlainFormHasNoWrappers) {
  // "XST-5:30" is a POSIX zone 5 h 30 min east of UTC, so midnight UTC is written as 05:30 with a
  // +05:30 suffix.
  FixedZone zone("XST-5:30");
  // Date{0, 120000000} is 0.12 s, and the trailing zeros of the fraction are dropped, giving
  // ".12". DateTime 86400000 ms is exactly one day. Doubles switch to an exponent at 1e21 and for
  // 1e-7, but not at 1e20. Binary and Timestamp become objects with capitalised field names, and
  // MinKey becomes an empty object.
  const Case cases[] = {
      {"int", 1, "1"},
      {"int64", Int64{-9}, "-9"},
      {"uint64", Uint64{18446744073709551615ULL}, "18446744073709551615"},
      {"double", 2.5, "2.5"},
      {"whole double", 100.0, "100"},
      {"tiny double uses an exponent", 1e-7, "1e-7"},
      {"huge double uses an exponent", 1e21, "1e+21"},
      {"just below the exponent", 1e20, "100000000000000000000"},
      {"decimal as text", *Decimal128::Parse("1.5"), R"("1.5")"},
      {"object id as hex", oid("5f3c1b2a9d8e7f6a5b4c3d2e"), R"("5f3c1b2a9d8e7f6a5b4c3d2e")"},
      {"date in local time", Date{0, 120'000'000}, R"("1970-01-01T05:30:00.12+05:30")"},
      {"date time in local time", DateTime{86'400'000}, R"("1970-01-02T05:30:00+05:30")"},
      {"symbol", Symbol{"s"}, R"("s")"},
      {"code", Code{"f()", std::nullopt}, R"j("f()")j"},
      {"bytes", Bytes{"abc"}, R"("YWJj")"},
      {"binary", Binary{4, "\x01"}, R"({"Subtype":4,"Data":"AQ=="})"},
      {"timestamp", Timestamp{1, 2}, R"({"T":1,"I":2})"},
      {"min key", MinKey{}, "{}"},
      {"document keeps order", Document{{"b", 1}, {"a", List{2.5, "x"}}}, R"({"b":1,"a":[2.5,"x"]})"},
  };
  for (const Case& c : cases) {
    auto s = Write(c.node, WriteOptions{.form = Form::kPlain});
    ASSERT_TRUE(s) << c.name << ": " << s.error().Message();
    EXPECT_EQ(*s, c.want) << c.name;
  }
}

// With a zero offset the date ends in "Z" rather than "+00:00"; 1583020799 s falls exactly on a
// whole second, so no fraction is written.
TEST(Writer, DatesInUTCEndInZ) {
  FixedZone zone("UTC0");
  auto s = Write(Node(Date{1583020799, 0}), WriteOptions{.form = Form::kPlain});
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ(*s, R"("2020-02-29T23:59:59Z")");
}

// Each enclosing key adds its own "cannot marshal value <key>:" prefix, outermost first. A value
// at the top level has no key, so its message is the bare reason, and infinity is written with its
// sign as +Inf.
TEST(Writer, PlainFormRefusesNumbersJSONCannotHoldAndNamesTheKey) {
  auto s = Write(Node(Document{{"outer", Document{{"inner", NAN}}}}), WriteOptions{.form = Form::kPlain});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(),
            "cannot marshal value outer: cannot marshal value inner: unsupported value: NaN");

  Value v{.V = Node(INFINITY), .Options = {.DisableExtended = true}};
  auto top = v.MarshalJSON();
  ASSERT_FALSE(top);
  EXPECT_EQ(top.error().Message(), "unsupported value: +Inf");
}

TEST(Writer, StringsEscapeHTMLCharactersAndSeparators) {
  struct StringCase {
    std::string in;
    const char* want;
  };
  const StringCase cases[] = {
      {"a<b>c&d", R"("a\u003cb\u003ec\u0026d")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
      {"a\xff", R"("a\ufffd")"},
      {"\xc3", R"("\ufffd")"},  // a sequence cut short
  };
  for (const StringCase& c : cases) {
    EXPECT_EQ(QuoteString(c.in), c.want) << c.in;
  }
}

TEST(Writer, DoublesUseTheShortestTextThatReadsBack) {
  struct DoubleCase {
    double d;
    std::string want;
  };
  // The literal 123456789012345678.0 is held as the nearest double, whose shortest round-trip text
  // is 123456789012345680. The smallest subnormal is written without an exponent, with 323 zeros
  // after the point.
  const DoubleCase cases[] = {
      {1.5, "1.5"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123456789012345678.0, "123456789012345680"},
      {1e21, "1000000000000000000000"},
      {5e-324, "0." + std::string(323, '0') + "5"},  // the smallest subnormal
  };
  for (const DoubleCase& c : cases) {
    EXPECT_EQ(FormatDouble(c.d), c.want);
    // Each text must parse back to exactly the same double.
    EXPECT_EQ(std::strtod(FormatDouble(c.d).c_str(), nullptr), c.d);
  }
}

TEST(Writer, IndentedOutputForFiles) {
  Node n(Document{{"a", 1}, {"b", List{}}, {"c", Document{}}, {"d", List{"x<", true}}});
  // With indent 4, each level adds four spaces and each key's colon is followed by one space.
  // Empty lists and documents stay "[]" and "{}" on one line.
  auto s = Write(n, WriteOptions{.indent = 4});
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ(*s,
            "{\n"
            "    \"a\": {\n"
            "        \"$numberInt\": \"1\"\n"
            "    },\n"
            "    \"b\": [],\n"
            "    \"c\": {},\n"
            "    \"d\": [\n"
            "        \"x\\u003c\",\n"
            "        true\n"
            "    ]\n"
            "}");

  // Embedded one level deep in a file, in the plain form; brackets and commas inside strings are
  // not layout.
  auto embedded = Write(Node(Document{{"k", "a,{b}:[c]\""}}),
                        WriteOptions{.form = Form::kPlain, .indent = 2, .depth = 1});
  ASSERT_TRUE(embedded) << embedded.error().Message();
  EXPECT_EQ(*embedded, "{\n    \"k\": \"a,{b}:[c]\\\"\"\n  }");
}

}  // namespace
}  // namespace tessary::xjson

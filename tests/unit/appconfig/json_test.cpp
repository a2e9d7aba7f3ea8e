// The file-form JSON writer and the member-matching reader.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "appconfig/codec.h"
#include "appconfig/json_reader.h"
#include "appconfig/json_writer.h"
#include "xjson/xjson.h"

namespace tessary::appconfig {

// A small record to exercise field order, omission and member matching.
struct probe {
  std::string Name;
  bool Flag = false;
  std::vector<std::string> List;
  std::optional<std::vector<std::string>> Nullable;
  Object Config;
  int Count = 0;
  std::optional<bool> Maybe;
};
template <>
struct Record<probe> {
  template <class V, class S>
  static void Fields(V& v, S& x) {
    v("name", x.Name);
    v("flag", x.Flag, Omit::kEmpty);
    v("list", x.List, Omit::kEmpty);
    v("nullable", x.Nullable);
    v("config", x.Config);
    v("count", x.Count, Omit::kEmpty);
    v("maybe", x.Maybe, Omit::kEmpty);
    v("Name", x.Name);  // only an exact "Name" may fill this one
  }
};

namespace {

TEST(JsonWriter, StringEscapes) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case kCases[] = {
      {"a<b>&c", R"("a\u003cb\u003e\u0026c")"},
      {"line\u2028para\u2029", R"("line\u2028para\u2029")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\n\r\t\x01", R"("\n\r\t\u0001")"},
      // Files have always held backspace and form feed as \u escapes, unlike Extended JSON.
      {"\b\f\x1f\x7f", "\"\\u0008\\u000c\\u001f\x7f\""},
      {"\xff ok \xc3", R"("\ufffd ok \ufffd")"},                        // invalid UTF-8 becomes U+FFFD
      {"\xed\xa0\x80\xc0\xaf", R"("\ufffd\ufffd\ufffd\ufffd\ufffd")"},  // surrogate, overlong: each byte
      {"é✓😀\xef\xbf\xbd", "\"é✓😀\xef\xbf\xbd\""},                       // a real U+FFFD stays as it is
  };
  for (const Case& c : kCases) {
    JsonWriter w(JsonStyle::kCompact);
    w.String(c.in);
    EXPECT_EQ(w.Finish(), c.out) << c.in;
    JsonWriter k(JsonStyle::kCompact);
    k.BeginObject();
    k.Key(c.in);
    k.Null();
    k.EndObject();
    EXPECT_EQ(k.Finish(), std::string("{") + c.out + ":null}") << c.in;
  }
}

TEST(JsonWriter, Doubles) {
  struct Case {
    double in;
    const char* out;
  };
  const Case kCases[] = {
      {1.0, "1"},
      {1.5, "1.5"},
      {0.1, "0.1"},
      {-2.25, "-2.25"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e-7, "1.5e-7"},
      {0.000001, "0.000001"},
      {123456789.125, "123456789.125"},
  };
  auto written = [](double d) {
    JsonWriter w(JsonStyle::kCompact);
    w.Double(d);
    return w.Finish();
  };
  for (const Case& c : kCases) EXPECT_EQ(written(c.in), c.out) << c.in;
  EXPECT_EQ(written(std::numeric_limits<double>::quiet_NaN()), "null");
  EXPECT_EQ(written(-std::numeric_limits<double>::infinity()), "null");
}

// A file writes its own strings with \u escapes for backspace and form feed, while an Extended
// JSON member keeps the \b and \f its writer chose: both forms are in pulled files.
TEST(JsonWriter, ExtendedJsonMembersKeepTheirEscapes) {
  JsonWriter w(JsonStyle::kCompact);
  w.BeginObject();
  w.Key("s\b");
  w.String("\b\f<\xff");
  w.Key("x");
  Encode(w, xjson::Value{.V = xjson::Node(xjson::Document{{"k\f", "\b\f<\xff"}})});
  w.EndObject();
  EXPECT_EQ(w.Finish(), R"({"s\u0008":"\u0008\u000c\u003c\ufffd","x":{"k\f":"\b\f\u003c\ufffd"}})");
}

// A file holds strings and doubles from both writers: the file writer's own and, inside Extended
// JSON members, the Extended JSON writer's. Each must read back to the value written.
TEST(JsonWriter, BothWritersTextsReadBack) {
  const std::string kStrings[] = {
      "plain",
      "a<b>&c",
      "q\"b\\/",
      "\n\r\t\b\f",
      std::string("\x00\x01\x1f\x7f", 4),
      "é✓😀\xef\xbf\xbd",
      "line\u2028para\u2029",
  };
  const double kDoubles[] = {0, -0.0, 1.5, 0.1 + 0.2, 1e20, 1e21, 1.5e-7, 5e-324, 1.7976931348623157e308};
  for (const std::string& str : kStrings) {
    JsonWriter w;
    w.BeginObject();
    w.Key(str);
    w.String(str);
    w.Key("ext");
    Encode(w, xjson::Value{.V = xjson::Node(xjson::Document{{str, str}})});
    w.EndObject();
    std::string text = w.Finish();
    auto n = ParseJson(text);
    ASSERT_TRUE(n) << text << ": " << n.error().Message();
    ASSERT_EQ(n->members.size(), 2u) << text;
    EXPECT_EQ(n->members[0].key, str) << text;
    EXPECT_EQ(n->members[0].value.str, str) << text;
    xjson::Value back;
    ASSERT_TRUE(Decode(n->members[1].value, back)) << text;
    EXPECT_EQ(back.V, xjson::Node(xjson::Document{{str, str}})) << text;
  }
  for (double d : kDoubles) {
    JsonWriter w(JsonStyle::kCompact);
    w.BeginArray();
    w.Double(d);
    Encode(w, xjson::Value{.V = xjson::Node(d)});
    Encode(w, xjson::Value{.V = xjson::Node(d), .Options = {.DisableExtended = true}});
    w.EndArray();
    std::string text = w.Finish();
    auto n = ParseJson(text);
    ASSERT_TRUE(n) << text << ": " << n.error().Message();
    ASSERT_EQ(n->items.size(), 3u) << text;
    // The file writer's and plain JSON's number texts are the same text.
    EXPECT_EQ(n->items[0].raw, n->items[2].raw);
    const double read = std::strtod(std::string(n->items[0].raw).c_str(), nullptr);
    EXPECT_EQ(read, d) << text;
    EXPECT_EQ(std::signbit(read), std::signbit(d)) << text;
    xjson::Value back;
    ASSERT_TRUE(Decode(n->items[1], back)) << text;
    ASSERT_NE(back.V.Get<double>(), nullptr) << text;
    EXPECT_EQ(*back.V.Get<double>(), d) << text;
    EXPECT_EQ(std::signbit(*back.V.Get<double>()), std::signbit(d)) << text;
  }
}

TEST(JsonWriter, IndentedLayoutAndRawReindent) {
  JsonWriter w;
  w.BeginObject();
  w.Key("empty_obj");
  w.BeginObject();
  w.EndObject();
  w.Key("empty_list");
  w.BeginArray();
  w.EndArray();
  w.Key("raw");
  // Text from another encoder is laid out like the rest, with the same escapes.
  ASSERT_TRUE(w.Raw(R"({"a":[1,{"b":"<x>"}],"c":{}, "d" : [ ] })"));
  w.EndObject();
  EXPECT_EQ(w.Finish(),
            "{\n    \"empty_obj\": {},\n    \"empty_list\": [],\n    \"raw\": {\n        \"a\": [\n"
            "            1,\n            {\n                \"b\": \"\\u003cx\\u003e\"\n            }\n"
            "        ],\n        \"c\": {},\n        \"d\": []\n    }\n}\n");
}

TEST(JsonCodec, FieldOrderOmissionAndNulls) {
  probe p;
  p.Name = "x";
  EXPECT_EQ(MarshalCompact(p), R"({"name":"x","nullable":null,"config":null,"Name":"x"})");
  p.Flag = true;
  p.List = {"a"};
  p.Nullable = std::vector<std::string>{};
  p.Config = Object::parse(R"({"z":1,"a":{"y":2,"b":3}})");
  p.Count = 3;
  p.Maybe = false;  // an optional false is present, so it is written
  EXPECT_EQ(MarshalCompact(p),
            R"({"name":"x","flag":true,"list":["a"],"nullable":[],"config":{"a":{"b":3,"y":2},"z":1},)"
            R"("count":3,"maybe":false,"Name":"x"})");
}

TEST(JsonCodec, MemberMatching) {
  struct Case {
    const char* json;
    std::string name;
    bool flag;
    int count;
  };
  const Case kCases[] = {
      {R"({"name":"a","unknown":{"deep":[1]},"flag":true})", "a", true, 0},  // unknown ignored
      {R"({"FLAG":true,"Count":7})", "", true, 7},                           // case-insensitive
      {R"({"name":"a","Name":"b"})", "b", false, 0},                         // exact match wins
      {R"({"NAME":"first","name":"second"})", "second", false, 0},           // last one wins
      {R"({"count":null,"flag":null})", "", false, 0},                       // null leaves zero
  };
  for (const Case& c : kCases) {
    probe p;
    ASSERT_TRUE(Unmarshal(c.json, p)) << c.json;
    EXPECT_EQ(p.Name, c.name) << c.json;
    EXPECT_EQ(p.Flag, c.flag) << c.json;
    EXPECT_EQ(p.Count, c.count) << c.json;
  }
}

TEST(JsonCodec, NullAndEmptyListsStayApart) {
  probe p;
  ASSERT_TRUE(Unmarshal(R"({"nullable":null})", p));
  EXPECT_FALSE(p.Nullable);
  ASSERT_TRUE(Unmarshal(R"({"nullable":[]})", p));
  ASSERT_TRUE(p.Nullable);
  EXPECT_TRUE(p.Nullable->empty());
}

TEST(JsonCodec, Errors) {
  struct Case {
    const char* json;
    const char* message;
  };
  const Case kCases[] = {
      {"", "unexpected end of JSON input"},
      {R"({"name":"a")", "unexpected end of JSON input"},
      {R"({"name":"a"} x)", "invalid character 'x' after top-level value (offset 13)"},
      {R"({"name":'a'})", "invalid character '\\'' looking for beginning of value (offset 8)"},
      {R"({"flag":"yes"})", "cannot unmarshal string into field flag of type bool"},
      {R"({"count":1.5})", "cannot unmarshal number 1.5 into field count of type int"},
      {R"({"list":{}})", "cannot unmarshal object into field list of type array"},
      {R"({"config":[1]})", "cannot unmarshal array into field config of type object"},
      {R"([1])", "cannot unmarshal array into value of type object"},
      // A free-form number that no double holds fails rather than turning into 0.
      {R"({"config":{"a":[1e400]}})",
       "cannot unmarshal a number out of range into field config of type float64"},
  };
  for (const Case& c : kCases) {
    probe p;
    auto r = Unmarshal(c.json, p);
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error().Message(), c.message) << c.json;
  }
}

TEST(JsonReader, StringsAndDepth) {
  auto n = ParseJson(R"(["\u00e9\ud83d\ude00\u003c", "\ud800x", "a\/b"])");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->items[0].str, "é😀<");
  EXPECT_EQ(n->items[1].str, "\xEF\xBF\xBDx");  // a lone surrogate half is U+FFFD
  EXPECT_EQ(n->items[2].str, "a/b");
  std::string deep(2000, '[');
  deep += std::string(2000, ']');
  auto r = ParseJson(deep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "exceeded max depth");
}

// Both readers decode string escapes and bad bytes alike, so that a file member and the Extended
// JSON inside it give the same text.
TEST(JsonReader, StringsDecodeLikeTheExtendedJsonReader) {
  struct Case {
    const char* json;
    std::string want;
  };
  const Case kCases[] = {
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0000\u00e9\u2028")", std::string("\0", 1) + "é\u2028"},
      {R"("\ud83d\ude00")", "😀"},                         // a surrogate pair is one character
      {R"("\ud83dx")", "\xEF\xBF\xBDx"},                  // a high half alone
      {R"("\ude00\ud83d")", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // a low half first, then a high one at the end
      {R"("\ud83d\u0041")", std::string("\xEF\xBF\xBD") + "A"},  // the next escape is read anew
      {"\"\xff\xc3(\xe2\x82\"", "\xEF\xBF\xBD\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD"},  // each bad byte
      {"\"\xef\xbf\xbd\xf4\x8f\xbf\xbf\"", "\xef\xbf\xbd\xf4\x8f\xbf\xbf"},  // U+FFFD and U+10FFFF stay
  };
  for (const Case& c : kCases) {
    auto n = ParseJson(c.json);
    ASSERT_TRUE(n) << c.json << ": " << n.error().Message();
    EXPECT_EQ(n->str, c.want) << c.json;
    auto x = xjson::Parse(c.json);
    ASSERT_TRUE(x) << c.json << ": " << x.error().Message();
    ASSERT_NE(x->Get<std::string>(), nullptr) << c.json;
    EXPECT_EQ(*x->Get<std::string>(), c.want) << c.json;
  }
}

// The same nesting limit as the Extended JSON reader, so that no file holds a value that one of
// the two readers takes and the other refuses at its own root.
TEST(JsonReader, NestingLimitIsTheExtendedJsonOne) {
  auto lists = [](int n) {
    return std::string(static_cast<std::size_t>(n), '[') + std::string(static_cast<std::size_t>(n), ']');
  };
  auto members = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += R"({"k":)";
    s += "1";
    for (int i = 0; i < n; ++i) s += "}";
    return s;
  };
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  };
  const int limit = xjson::kMaxNesting;
  const Case kCases[] = {
      {"arrays at the limit", lists(limit), true},
      {"arrays one past it", lists(limit + 1), false},
      {"objects at the limit", members(limit), true},
      {"objects one past it", members(limit + 1), false},
      {"mixed, one past it", "[" + members(limit) + "]", false},
  };
  for (const Case& c : kCases) {
    auto n = ParseJson(c.text);
    EXPECT_EQ(bool(n), c.ok) << c.name;
    if (!c.ok && !n) {
      EXPECT_EQ(n.error().Message(), "exceeded max depth") << c.name;
    }
    auto x = xjson::Parse(c.text);
    EXPECT_EQ(bool(x), c.ok) << c.name;
    if (!c.ok && !x) {
      EXPECT_EQ(x.error().Message(), "read size limit exceeded") << c.name;
    }
  }
}

}  // namespace
}  // namespace tessary::appconfig

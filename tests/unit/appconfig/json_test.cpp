// The file-form JSON writer and the member-matching reader.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "appconfig/codec.h"
#include "appconfig/json_reader.h"
#include "appconfig/json_writer.h"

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
      {"\xff ok \xc3", R"("\ufffd ok \ufffd")"},  // invalid UTF-8 becomes U+FFFD
      {"é✓😀", "\"é✓😀\""},
  };
  for (const Case& c : kCases) {
    std::string out;
    AppendJsonString(out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

TEST(JsonWriter, Doubles) {
  struct Case {
    double in;
    const char* out;
  };
  const Case kCases[] = {
      {1.0, "1"},          {1.5, "1.5"},          {0.1, "0.1"},
      {-2.25, "-2.25"},    {1e20, "100000000000000000000"},
      {1e21, "1e+21"},     {1.5e-7, "1.5e-7"},    {0.000001, "0.000001"},
      {123456789.125, "123456789.125"},
  };
  for (const Case& c : kCases) EXPECT_EQ(FormatJsonDouble(c.in), c.out) << c.in;
  EXPECT_EQ(FormatJsonDouble(std::numeric_limits<double>::quiet_NaN()), "null");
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
      {R"({"FLAG":true,"Count":7})", "", true, 7},                          // case-insensitive
      {R"({"name":"a","Name":"b"})", "b", false, 0},                        // exact match wins
      {R"({"NAME":"first","name":"second"})", "second", false, 0},          // last one wins
      {R"({"count":null,"flag":null})", "", false, 0},                      // null leaves zero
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
      {R"({"config":{"a":[1e400]}})", "cannot unmarshal a number out of range into field config of type float64"},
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

}  // namespace
}  // namespace tessary::appconfig

// The checked reader of JSON answers: the same trees as the library's own parser, the same
// elements one at a time for listings, and the program's own messages for every text, depth and
// member type it refuses.
#include "http/json_body.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tessary::http {
namespace {

using nlohmann::json;

// Checks an outcome against the message wanted; "" wants success. `text` names the input.
template <class T>
void expectOutcome(const Result<T>& got, const std::string& want, const std::string& text) {
  const std::string head = text.substr(0, 20);
  if (want.empty()) {
    EXPECT_TRUE(got) << head << ": " << got.error().Message();
  } else if (!got) {
    EXPECT_EQ(got.error().Message(), want) << head;
  } else {
    ADD_FAILURE() << head << ": accepted, wanted " << want;
  }
}

TEST(ParseJSON, SameTreeAsTheLibrarysParser) {
  for (const char* text : {
           R"(null)",
           R"(true)",
           R"(-0)",
           R"(" a \"quoted\" \u00e9 \ud83d\ude00 ")",
           R"(18446744073709551615)",
           R"(-9223372036854775808)",
           R"(2.5e-3)",
           R"({})",
           R"([])",
           // Siblings after a nested container: the builder keeps its place in every parent.
           R"([[1,[2,[3]],4],{"a":{"b":[{"c":1},{"d":[]}]},"e":5},[{},{}],6])",
           R"({"z":1,"a":[true,false,null],"m":{"n":{"o":"p"}},"q":[[[]]]})",
           // A repeated key keeps its last value, as the library's reader does.
           R"({"k":1,"k":{"x":2},"j":[1],"j":"last"})",
       }) {
    auto got = ParseJSON(text);
    ASSERT_TRUE(got) << text << ": " << got.error().Message();
    EXPECT_EQ(*got, json::parse(text)) << text;
    EXPECT_EQ(got->dump(), json::parse(text).dump()) << text;
  }
}

TEST(ParseJSON, RefusedTextsAndNesting) {
  auto nested = [](int depth) {
    return R"({"data_source":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  struct Case {
    std::string text;
    std::string want;  // "" when the text is accepted
  } cases[] = {
      {R"({"a": [1, 2)", "failed to decode response: invalid JSON"},
      {"", "failed to decode response: invalid JSON"},
      {R"({"a":1} {"b":2})", "failed to decode response: invalid JSON"},
      {R"({"a":1,})", "failed to decode response: invalid JSON"},
      {"\"\xff\"", "failed to decode response: invalid JSON"},
      {"<html>busy</html>", "failed to decode response: invalid JSON"},
      // The object and its 999 arrays are 1000 levels: the limit itself.
      {nested(999), ""},
      {nested(1000), "failed to decode response: nested deeper than 1000 levels"},
      {nested(20000), "failed to decode response: nested deeper than 1000 levels"},
  };
  for (const auto& c : cases) expectOutcome(ParseJSON(c.text), c.want, c.text);
}

// The elements as ForEachElement hands them over, or the error.
Result<std::vector<json>> elements(std::string_view text) {
  std::vector<json> seen;
  auto r = ForEachElement(text, [&](const json& e) -> Result<void> {
    seen.push_back(e);
    return {};
  });
  if (!r) return Fail(r.error());
  return seen;
}

TEST(ForEachElement, SameElementsAsTheWholeTree) {
  for (const char* text : {R"([])", R"(null)", R"( [ 1, "two", null, true, 2.5, -3, 18446744073709551615 ] )",
                           R"([{"a":[1,[2,{"b":{}}]],"c":"d"},[],{},[[]],"x"])"}) {
    auto got = elements(text);
    ASSERT_TRUE(got) << text << ": " << got.error().Message();
    json whole = json::parse(text);
    std::vector<json> want = whole.is_null() ? std::vector<json>{} : whole.get<std::vector<json>>();
    EXPECT_EQ(*got, want) << text;
  }
}

TEST(ForEachElement, ErrorsOfTheTextAndOfTheDecoder) {
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {R"({"a":1})", "cannot decode response: expected an array"},
      {R"("text")", "cannot decode response: expected an array"},
      {R"(5)", "cannot decode response: expected an array"},
      {R"([1,2)", "failed to decode response: invalid JSON"},
      {R"([1] [2])", "failed to decode response: invalid JSON"},
      {"", "failed to decode response: invalid JSON"},
      {std::string(999, '[') + std::string(999, ']'), ""},
      {std::string(1001, '[') + std::string(1001, ']'),
       "failed to decode response: nested deeper than 1000 levels"},
  };
  for (const auto& c : cases) expectOutcome(elements(c.text), c.want, c.text);

  // A decoder's error ends the listing there.
  int calls = 0;
  auto stopped = ForEachElement("[1,2,3]", [&](const json& e) -> Result<void> {
    ++calls;
    if (e == 2) return Fail(Error("cannot decode app: bad"));
    return {};
  });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().Message(), "cannot decode app: bad");
  EXPECT_EQ(calls, 2);
}

struct Record {
  std::string name;
  bool on = false;
  std::int64_t n = 0;
  std::vector<std::string> tags;
};

// Reads every kind of member of `text` into a Record; the record, or the reader's error.
Result<Record> readRecord(const std::string& text) {
  auto j = ParseJSON(text);
  if (!j) return Fail(j.error());
  RecordReader r(*j, "record");
  Record out;
  r.Str("name", out.name);
  r.Bool("on", out.on);
  r.Int64("n", out.n);
  r.Strings("tags", out.tags);
  if (auto done = r.Done(); !done) return Fail(done.error());
  return out;
}

TEST(RecordReader, MembersOfTheWrongTypeAreErrors) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {R"([1])", "failed to decode record: expected an object"},
      {R"("record")", "failed to decode record: expected an object"},
      {R"({"name":5})", R"(failed to decode record: member "name" is not a string)"},
      {R"({"on":"yes"})", R"(failed to decode record: member "on" is not a boolean)"},
      {R"({"n":"1"})", R"(failed to decode record: member "n" is not an integer)"},
      {R"({"tags":"a"})", R"(failed to decode record: member "tags" is not array)"},
      {R"({"tags":["a",1]})", R"(failed to decode record: member "tags" is not a list of strings)"},
      // The first wrong member is the one named.
      {R"({"name":[],"on":1})", R"(failed to decode record: member "name" is not a string)"},
  };
  for (const auto& c : cases) {
    auto got = readRecord(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().Message(), c.want) << c.text;
  }

  // Missing and null members leave the fields as they were.
  for (const char* text :
       {R"(null)", R"({})", R"({"name":null,"on":null,"n":null,"tags":null,"other":[1]})"}) {
    auto got = readRecord(text);
    ASSERT_TRUE(got) << text << ": " << got.error().Message();
    EXPECT_EQ(got->name, "") << text;
    EXPECT_EQ(got->n, 0) << text;
  }
  auto full = readRecord(R"({"name":"a","on":true,"n":7,"tags":["x","y"]})");
  ASSERT_TRUE(full) << full.error().Message();
  EXPECT_EQ(full->name, "a");
  EXPECT_TRUE(full->on);
  EXPECT_EQ(full->n, 7);
  EXPECT_EQ(full->tags, (std::vector<std::string>{"x", "y"}));
}

TEST(RecordReader, IntegersOutsideTheSignedRangeAreErrors) {
  struct Case {
    const char* json;
    bool ok;
    std::int64_t want;
  } cases[] = {
      {R"({"n": 1e300})", false, 0},
      {R"({"n": -1e300})", false, 0},
      {R"({"n": 9223372036854775808})", false, 0},
      {R"({"n": 18446744073709551615})", false, 0},
      {R"({"n": 9.223372036854775807e18})", false, 0},
      {R"({"n": 1.5})", false, 0},
      {R"({"n": 9223372036854775807})", true, INT64_MAX},
      {R"({"n": -9223372036854775808})", true, INT64_MIN},
      {R"({"n": -9.223372036854775808e18})", true, INT64_MIN},
      {R"({"n": 1700000000.0})", true, 1700000000},
  };
  for (const auto& c : cases) {
    auto j = ParseJSON(c.json);
    ASSERT_TRUE(j) << c.json;
    RecordReader r(*j, "record");
    std::int64_t n = 0;
    r.Int64("n", n);
    EXPECT_EQ(static_cast<bool>(r.Done()), c.ok) << c.json;
    if (c.ok) {
      EXPECT_EQ(n, c.want) << c.json;
    }
  }
}

}  // namespace
}  // namespace tessary::http

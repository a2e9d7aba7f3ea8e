/*
 * Tests Log records and OutputFormat: the level and text each constructor sets, how Print renders
 * a record as plain text or as one JSON line, and how FormatLogTime writes timestamps. JSON cases
 * pin the record time through At and the time zone through ScopedTZ, so whole lines can be
 * compared exactly. EncodeJSON is checked directly for key order, number form, markup escaping and
 * replacement of invalid UTF-8.
 */
#include "terminal/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "terminal/style.h"

namespace tessary::terminal {
namespace {

using namespace std::chrono;

// Runs a test body in a fixed time zone so that offsets are predictable.
class ScopedTZ {
 public:
  // tzset runs after every change so the C library rereads TZ; without it localtime keeps using
  // the old zone.
  explicit ScopedTZ(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  // Restores the previous TZ, or removes it if there was none, so a zone set for one test cannot
  // leak into the next.
  ~ScopedTZ() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Empty when TZ was unset, which tells the destructor to unset it instead of setting it.
  std::optional<std::string> old_;
};

// A default OutputFormat is the text format; Parse("json") is dereferenced on the assumption that
// it succeeds.
OutputFormat Text() { return OutputFormat(); }
OutputFormat JSON() { return *OutputFormat::Parse("json"); }

// A failed Print is recorded as a test failure and rendered as an empty string, so the comparison
// that follows fails as well.
std::string Render(const Log& log, const OutputFormat& f) {
  auto r = log.Print(f);
  EXPECT_TRUE(r.has_value()) << r.error().Message();
  return r.value_or("");
}

// A log stamped at a known instant, so that JSON lines compare whole.
Log At(Log log) {
  // 120ns past 13:04:05 yields the fraction .00000012 in the expected lines, trailing zeros
  // trimmed.
  log.Time = sys_days{2024y / 3 / 5} + 13h + 4min + 5s + 120ns;
  return log;
}

// Only the empty value (text) and json are accepted; a rejected Set reports the supported values
// in its message.
TEST(OutputFormat, AcceptsEmptyAndJSONOnly) {
  OutputFormat f;
  EXPECT_TRUE(f.Set("json").has_value());
  EXPECT_TRUE(f.IsJSON());
  EXPECT_TRUE(f.Set("").has_value());
  EXPECT_EQ(f.String(), "");
  auto bad = f.Set("xml");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Message(), "unsupported value, use one of [json] instead");
  EXPECT_EQ(OutputFormat::Type(), "string");
}

TEST(Log, UnknownFormatIsRefused) {
  // UncheckedOutputFormat lets an unsupported value reach Print, which must reject it on its own.
  auto r = NewTextLog("hi").Print(UncheckedOutputFormat("yaml"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "unsupported output format type: yaml");
}

// Formatting happens only when arguments follow, so a lone %s or a stray % prints verbatim; %q
// adds quotes and %w in Errorf embeds the wrapped error's message.
TEST(Log, TextConstructorsFormatOnlyWithArguments) {
  struct Case {
    Log log;
    std::string level, text;
  } cases[] = {
      {NewTextLog("100% done"), "info", "100% done"},  // a lone % stays when nothing fills it
      {NewTextLog("deleted %d of %s", 2, "apps"), "info", "deleted 2 of apps"},
      {NewDebugLog("%s"), "debug", "%s"},
      {NewWarningLog("careful: %q", "x"), "warn", "careful: \"x\""},
      {NewErrorLog(Errorf("failed to find app: %w", Error("boom"))), "error", "failed to find app: boom"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.log.Level, c.level);
    EXPECT_EQ(Render(c.log, Text()), c.text);
  }
}

// Bracketing the constructor between two clock reads shows it takes the current time itself.
TEST(Log, RecordsStampTheCurrentTime) {
  auto before = system_clock::now();
  Log log = NewTextLog("x");
  EXPECT_LE(before, log.Time);
  EXPECT_LE(log.Time, system_clock::now());
}

// Keys follow a fixed order: time, level, then message or err, then doc or data; a follow-up
// record is level debug but shaped like a list.
TEST(Log, JSONLinesKeepKeyOrderPerKind) {
  ScopedTZ tz("UTC0");
  struct Case {
    Log log;
    std::string want;
  } cases[] = {
      {NewTextLog("hello"), R"({"time":"2024-03-05T13:04:05.00000012Z","level":"info","message":"hello"})"},
      {NewErrorLog(Error("bad")), R"({"time":"2024-03-05T13:04:05.00000012Z","level":"error","err":"bad"})"},
      {NewJSONLog("Doc", nlohmann::ordered_json{{"z", 1}, {"a", {true, nullptr}}}),
       R"({"time":"2024-03-05T13:04:05.00000012Z","level":"info","message":"Doc","doc":{"z":1,"a":[true,null]}})"},
      {NewListLog("Apps", {"a", "b"}),
       R"({"time":"2024-03-05T13:04:05.00000012Z","level":"info","message":"Apps","data":["a","b"]})"},
      {NewListLog("None", std::vector<std::string>{}),
       R"({"time":"2024-03-05T13:04:05.00000012Z","level":"info","message":"None","data":[]})"},
      {NewFollowupLog("Try instead", {"tessary login"}),
       R"({"time":"2024-03-05T13:04:05.00000012Z","level":"debug","message":"Try instead","data":["tessary login"]})"},
  };
  // At overwrites each record's time so every expected line carries the same stamp.
  for (const auto& c : cases) EXPECT_EQ(Render(At(c.log), JSON()), c.want);
}

TEST(Log, JSONEscapesMarkupCharacters) {
  ScopedTZ tz("UTC0");
  std::string line = Render(At(NewTextLog("<a href=\"x\">&</a>\n\t\x01")), JSON());
  EXPECT_NE(line.find(R"("message":"\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e\n\t\u0001")"),
            std::string::npos)
      << line;
  EXPECT_EQ(line.find('\n'), std::string::npos);  // one record, one line
}

TEST(Log, JSONDocumentsUseSortedMapsAndPlainNumbers) {
  // nlohmann::json keeps object keys in a std::map, so they come out sorted, while ordered_json
  // keeps insertion order.
  nlohmann::json sorted = {{"b", 1}, {"a", 2}};  // std::map keys
  nlohmann::ordered_json doc = {{"map", sorted}, {"f", 1.5}, {"big", 1e21},
                                {"small", 1e-7}, {"n", -3},  {"u", 7u}};
  auto got = EncodeJSON(doc);
  ASSERT_TRUE(got.has_value());
  // Large and small doubles use exponent form, and signed and unsigned integers print without a
  // fraction.
  EXPECT_EQ(*got, R"({"map":{"a":2,"b":1},"f":1.5,"big":1e+21,"small":1e-7,"n":-3,"u":7})");
}

TEST(Log, JSONDocumentTextIsIndentedByTwo) {
  Log log = NewJSONLog(
      "Successfully created user",
      nlohmann::ordered_json{{"id", "1"}, {"roles", {"a"}}, {"e", nlohmann::ordered_json::object()}});
  // The document goes on the line after the message, indented by two spaces; an empty object
  // prints as {}.
  EXPECT_EQ(
      Render(log, Text()),
      "Successfully created user\n{\n  \"id\": \"1\",\n  \"roles\": [\n    \"a\"\n  ],\n  \"e\": {}\n}");
}

TEST(Log, UnencodableDocumentShowsNothingAsTextAndFailsAsJSON) {
  // NaN cannot be encoded: text output gives an empty string for the whole record, while JSON
  // output returns the encoder's error.
  Log log = NewJSONLog("Result", nlohmann::ordered_json{{"x", std::nan("")}});
  EXPECT_EQ(Render(log, Text()), "");
  auto line = log.Print(JSON());
  ASSERT_FALSE(line.has_value());
  EXPECT_EQ(line.error().Message(), "json: unsupported value: NaN");
}

TEST(Log, InvalidUTF8IsReplacedNotDropped) {
  auto got =
      EncodeJSON(nlohmann::ordered_json(std::string("a\xff"
                                                    "b\u2028")));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, R"("a\ufffdb\u2028")");
}

// Fractions use up to nine digits with trailing zeros dropped, and the offset comes from TZ, with
// Z for UTC. POSIX zone strings give the offset west of UTC, so IST-5:30 shifts 13:04:05 to
// 18:34:05+05:30 and EST5 shifts it to 08:04:05-05:00.
TEST(LogTime, RFC3339WithNanosecondsAndLocalOffset) {
  auto base = sys_days{2024y / 3 / 5} + 13h + 4min + 5s;
  struct Case {
    const char* tz;
    system_clock::time_point t;
    std::string want;
  } cases[] = {
      {"UTC0", base, "2024-03-05T13:04:05Z"},            // no fraction when zero
      {"UTC0", base + 500ms, "2024-03-05T13:04:05.5Z"},  // trailing zeros dropped
      {"UTC0", base + 123456789ns, "2024-03-05T13:04:05.123456789Z"},
      {"IST-5:30", base, "2024-03-05T18:34:05+05:30"},
      {"EST5", base + 1ns, "2024-03-05T08:04:05.000000001-05:00"},
  };
  for (const auto& c : cases) {
    // A ScopedTZ per iteration restores the previous zone before the next case sets its own.
    ScopedTZ tz(c.tz);
    EXPECT_EQ(FormatLogTime(c.t), c.want) << c.tz;
  }
}

// A list prints its message and then each item indented by two spaces, and only the message when
// empty. A follow-up with one item joins message and item with ": ", or shows the item alone when
// there is no message; with more items it prints like a list.
TEST(Log, ListsAndFollowups) {
  struct Case {
    const char* name;
    Log log;
    std::string want;
  } cases[] = {
      {"list without items", NewListLog("No apps", std::vector<std::string>{}), "No apps"},
      {"empty list, empty message", NewListLog("", std::vector<std::string>{}), ""},
      {"list with one item", NewListLog("Apps", {"a"}), "Apps\n  a"},
      {"list with items", NewListLog("Apps", {"a", "b"}), "Apps\n  a\n  b"},
      {"follow-up, one item", NewFollowupLog("Try instead", {"tessary login"}), "Try instead: tessary login"},
      {"follow-up, one item, no message", NewFollowupLog("", {"x"}), "x"},
      {"follow-up, two items", NewFollowupLog("Try instead", {"a", "b"}), "Try instead\n  a\n  b"},
  };
  for (const auto& c : cases) EXPECT_EQ(Render(c.log, Text()), c.want) << c.name;
  EXPECT_EQ(NewFollowupLog("x", {"y"}).Level, "debug");
}

// Gives the list test an item type whose String method decides how it is shown.
struct Point {
  int x, y;
  std::string String() const { return Sprintf("{X:%d Y:%d}", x, y); }
};

// nullptr, an empty optional and a default Cell each render as an empty indented line; an engaged
// optional shows its value, an Error its message, and Point its String result.
TEST(Log, ItemsOfEveryKindBecomeText) {
  std::optional<std::string> absent;
  std::optional<int> present = 4;
  std::vector<Cell> items = {nullptr, absent, present,     "text", Error("went wrong"),
                             true,    2.5,    Point{1, 2}, Cell()};
  EXPECT_EQ(Render(NewListLog("m", items), Text()),
            "m\n  \n  \n  4\n  text\n  went wrong\n  true\n  2.5\n  {X:1 Y:2}\n  ");
}

}  // namespace
}  // namespace tessary::terminal

/*
 * Checks the flag layer: how a Usage joins its parts into one help string, how each flag kind puts
 * its default into its target on registration and then parses or refuses values, and the Date
 * value with the forms it accepts. It also covers Arg's printed form, the sorted, deduplicated
 * string-set flag and its usage text, and the single-record CSV reader.
 */
#include "cli/flags/flags.h"

#include <gtest/gtest.h>

namespace tessary::cli::flags {
namespace {

// Registers `f` on a fresh set and feeds it each value in turn, as repeated occurrences would.
struct Harness {
  FlagSet fs;
  // Registration happens in the constructor, so defaults are already in the target before the
  // first give.
  explicit Harness(const Flag& f) { f.Register(fs); }
  // The harness registers exactly one flag, so the front entry of the set is that flag.
  FlagSpec& registered() { return fs.All().front(); }
  // Calls the spec's setter directly, without going through argument parsing.
  Result<void> give(std::string_view v) { return registered().set(v); }
};

TEST(UsageString, ComposesPresentPartsInOrder) {
  struct Case {
    const char* name;
    Usage usage;
    std::string want;
  };
  const Case cases[] = {
      {"description only", {.Description = "Name of the app"}, "Name of the app"},
      {"docs link only",
       {.Description = "Pick", .DocsLink = "https://d/x"},
       "Pick [Learn more: https://d/x]"},
      {"note before details",
       {.Description = "D", .AllowedFormat = "YYYY", .Note = "careful"},
       "D (Note: careful) (Allowed format: YYYY)"},
      {"telemetry global flag",
       {.Description = "Enable/Disable CLI usage tracking for your current profile",
        .DefaultValue = "\"on\"",
        .AllowedValues = {"\"on\"", "\"off\""}},
       "Enable/Disable CLI usage tracking for your current profile (Default value: \"on\"; Allowed "
       "values: \"on\", \"off\")"},
      {"everything",
       {.Description = "D",
        .AllowedFormat = "F",
        .DefaultValue = "V",
        .AllowedValues = {"a", "b"},
        .Note = "N",
        .DocsLink = "L"},
       "D (Note: N) (Allowed format: F; Default value: V; Allowed values: a, b) [Learn more: L]"},
  };
  // From the rows: the note comes first in parentheses, then format, default and allowed values
  // share one parenthesis separated by semicolons, and the docs link closes in brackets; absent
  // parts leave no trace.
  for (const auto& c : cases) EXPECT_EQ(c.usage.String(), c.want) << c.name;
}

TEST(FlagKinds, DefaultsLandInTargetsAtRegistration) {
  std::string s = "stale";
  int n = 7;
  bool b = true;
  std::vector<std::string> slice = {"stale"};
  FlagSet fs;
  Flag(StringFlag{.Meta = {.Name = "s"}, .Value = &s, .DefaultValue = "x"}).Register(fs);
  Flag(IntFlag{.Meta = {.Name = "n"}, .Value = &n, .DefaultValue = 3}).Register(fs);
  Flag(BoolFlag{.Meta = {.Name = "b"}, .Value = &b}).Register(fs);
  Flag(StringSliceFlag{.Meta = {.Name = "l"}, .Value = &slice, .DefaultValue = {"d1", "d2"}}).Register(fs);
  EXPECT_EQ(s, "x");
  EXPECT_EQ(n, 3);
  // A bool flag with no default sets its target to false, overwriting the earlier true.
  EXPECT_FALSE(b);
  EXPECT_EQ(slice, (std::vector<std::string>{"d1", "d2"}));
  // Applying defaults does not count as a change.
  EXPECT_FALSE(fs.Changed("s"));
}

TEST(FlagKinds, BoolAndIntParseOrRefuse) {
  bool b = false;
  Harness hb(BoolFlag{.Meta = {.Name = "yes"}, .Value = &b});
  EXPECT_TRUE(hb.registered().is_bool);
  ASSERT_TRUE(hb.give("true"));
  EXPECT_TRUE(b);
  ASSERT_TRUE(hb.give("false"));
  EXPECT_FALSE(b);
  auto bad = hb.give("maybe");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "parsing \"maybe\": invalid syntax");

  int n = 0;
  Harness hi(IntFlag{.Meta = {.Name = "limit"}, .Value = &n});
  ASSERT_TRUE(hi.give("-42"));
  EXPECT_EQ(n, -42);
  EXPECT_EQ(hi.give("12x").error().Message(), "parsing \"12x\": invalid syntax");
  // A number that does not fit an int is refused with a range error rather than wrapped.
  EXPECT_EQ(hi.give("99999999999").error().Message(), "parsing \"99999999999\": value out of range");
  // A refused value leaves the target as the last accepted one.
  EXPECT_EQ(n, -42);
}

TEST(FlagKinds, SliceSplitsCSVAndFirstOccurrenceReplacesDefault) {
  std::vector<std::string> v;
  Harness h(StringSliceFlag{.Meta = {.Name = "name"}, .Value = &v, .DefaultValue = {"def"}});
  ASSERT_TRUE(h.give("a,b"));
  ASSERT_TRUE(h.give("\"c,d\",e"));
  // The first occurrence drops the default and later ones append; a quoted field keeps its comma.
  EXPECT_EQ(v, (std::vector<std::string>{"a", "b", "c,d", "e"}));
  // A quote inside an unquoted field is a CSV error, so the value is refused.
  EXPECT_FALSE(h.give("x\"y"));
}

TEST(FlagKinds, ArrayKeepsCommasAndFirstOccurrenceReplacesDefault) {
  std::vector<std::string> v;
  Harness h(StringArrayFlag{.Meta = {.Name = "arg"}, .Value = &v, .DefaultValue = {"def"}});
  ASSERT_TRUE(h.give("a,b"));
  ASSERT_TRUE(h.give("c"));
  // Unlike the slice flag, each occurrence is one element, comma included.
  EXPECT_EQ(v, (std::vector<std::string>{"a,b", "c"}));
}

TEST(FlagKinds, DeprecationWinsOverHidden) {
  std::string s;
  FlagSet fs;
  Flag(StringFlag{.Meta = {.Name = "old", .Hidden = true, .Deprecate = "use --new instead"}, .Value = &s})
      .Register(fs);
  Flag(StringFlag{.Meta = {.Name = "secret", .Hidden = true}, .Value = &s}).Register(fs);
  // The deprecation message is kept alongside the hidden mark; both are set on the spec.
  EXPECT_EQ(fs.Lookup("old")->deprecated, "use --new instead");
  EXPECT_TRUE(fs.Lookup("old")->hidden);
  EXPECT_TRUE(fs.Lookup("secret")->deprecated.empty());
  EXPECT_TRUE(fs.Lookup("secret")->hidden);
}

TEST(FlagKinds, CustomFlagPassesEveryOccurrenceToTheValue) {
  Date d;
  Harness h(CustomFlag{.Meta = {.Name = "start"}, .Value = Borrow(d)});
  // The spec reports the custom value's type name, and Borrow lets the flag write into d, which
  // the test reads afterwards.
  EXPECT_EQ(h.registered().type_name, "Date");
  ASSERT_TRUE(h.give("2024-03-01"));
  // A bare date is shown at midnight with zero milliseconds and a zero offset.
  EXPECT_EQ(d.String(), "2024-03-01T00:00:00.000+0000");
  EXPECT_EQ(h.give("yesterday").error().Message(), "unrecognized date string: yesterday");
}

TEST(Date, AcceptsTheTenForms) {
  struct Case {
    const char* in;
    const char* utc;    // the instant, written in UTC
    const char* shown;  // String() in the given offset
  };
  const Case cases[] = {
      {"2024-03-01T14:05:09.123+0100", "2024-03-01T13:05:09.123+0000", "2024-03-01T14:05:09.123+0100"},
      {"2024-03-01T14:05:09.123", "2024-03-01T14:05:09.123+0000", "2024-03-01T14:05:09.123+0000"},
      {"2024-03-01T14:05:09-0230", "2024-03-01T16:35:09.000+0000", "2024-03-01T14:05:09.000-0230"},
      {"2024-03-01T14:05:09", "2024-03-01T14:05:09.000+0000", "2024-03-01T14:05:09.000+0000"},
      {"2024-03-01T10:00+0200", "2024-03-01T08:00:00.000+0000", "2024-03-01T10:00:00.000+0200"},
      {"2024-03-01T10:00", "2024-03-01T10:00:00.000+0000", "2024-03-01T10:00:00.000+0000"},
      {"2024-03-01T01+0200", "2024-02-29T23:00:00.000+0000", "2024-03-01T01:00:00.000+0200"},
      {"2024-03-01T10", "2024-03-01T10:00:00.000+0000", "2024-03-01T10:00:00.000+0000"},
      {"2024-03-01-0500", "2024-03-01T05:00:00.000+0000", "2024-03-01T00:00:00.000-0500"},
      {"2024-03-01", "2024-03-01T00:00:00.000+0000", "2024-03-01T00:00:00.000+0000"},
  };
  for (const auto& c : cases) {
    Date d;
    ASSERT_TRUE(d.Set(c.in)) << c.in;
    EXPECT_EQ(d.String(), c.shown) << c.in;
    // Rebuilding the Date from its instant with offset 0 shows the UTC time: at one in the morning
    // with an offset of plus two hours, the instant lands on the previous day.
    EXPECT_EQ(Date(d.Time(), 0).String(), c.utc) << c.in;
  }
}

TEST(Date, RefusesEverythingElse) {
  const char* bad[] = {
      "",
      "2024-3-01",                  // month needs two digits
      "2024-03-01 10:00",           // blank instead of T
      "2024-03-01T10:00Z",          // only numeric offsets
      "2024-03-01T10:00:00.+0100",  // fraction without digits
      "2024-03-01T10.5",            // fraction without seconds
      "2024-02-30",                 // no such day
      "2024-03-01T24:00",           // hour out of range
      "2024-03-01T10:00+01:00",     // offset without colon only
      "2024-03-01T10:00:00+0100x",  // trailing text
  };
  for (const char* in : bad) {
    Date d;
    auto r = d.Set(in);
    ASSERT_FALSE(r) << in;
    EXPECT_EQ(r.error().Message(), std::string("unrecognized date string: ") + in);
    // A refused string leaves the Date zero, and a zero Date prints as the empty string.
    EXPECT_TRUE(d.IsZero()) << in;
    EXPECT_EQ(d.String(), "");
  }
}

TEST(Arg, PrintsNameAndOptionalValue) {
  EXPECT_EQ((Arg{"remote", "my-app"}).String(), " --remote my-app");
  // The output begins with a space before the double dash; with no value only the name follows.
  EXPECT_EQ((Arg{"include-hosting", std::nullopt}).String(), " --include-hosting");
}

TEST(StringSet, OccurrencesAccumulateSortedWithoutDuplicates) {
  std::vector<std::string> target;
  auto f = NewStringSetFlag(&target, {.Meta = {.Name = "provider"}, .ValidValues = {"a", "b", "c"}});
  Harness h(f);
  ASSERT_TRUE(h.give("b"));
  ASSERT_TRUE(h.give("a,b"));
  // The second occurrence adds a but not a second b, and the result stays sorted.
  EXPECT_EQ(target, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(f.Value->String(), "[a,b]");
  EXPECT_EQ(f.Value->Type(), "Set");
}

TEST(StringSet, InvalidValueLeavesTargetUnchanged) {
  std::vector<std::string> target = {"b"};
  auto f = NewStringSetFlag(&target, {.Meta = {.Name = "provider"}, .ValidValues = {"a", "b"}});
  // Set checks every comma-separated value before changing the target, so one bad value leaves the
  // earlier b in place.
  auto r = f.Value->Set("a,zz");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "'zz' is an unsupported value, try instead one of ['a', 'b']");
  EXPECT_EQ(target, (std::vector<std::string>{"b"}));
  // An empty value is accepted and adds nothing.
  ASSERT_TRUE(f.Value->Set(""));
  EXPECT_EQ(target, (std::vector<std::string>{"b"}));
}

TEST(StringSet, AppendReplaceAndQuotingOfValues) {
  std::vector<std::string> target = {"z"};
  StringSetValue v(&target, {});
  ASSERT_TRUE(v.Append("x,y"));  // one value, comma and all
  ASSERT_TRUE(v.Append(""));
  EXPECT_EQ(target, (std::vector<std::string>{"x,y", "z"}));
  // String quotes only the member that holds a comma.
  EXPECT_EQ(v.String(), "[\"x,y\",z]");
  ASSERT_TRUE(v.Replace({"b", "a", "b"}));
  // Replace swaps in the new members, dropping the old ones and the duplicate, and keeps them
  // sorted.
  EXPECT_EQ(target, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(v.Set("\"unterminated"));
}

TEST(StringSet, UsageShowsDefaultAndMarksDeprecatedValues) {
  std::vector<std::string> none;
  auto empty = NewStringSetFlag(
      &none, {.Meta = {.Name = "p", .Usage = {.Description = "Pick", .Note = "n", .DocsLink = "L"}},
              .ValidValues = {"old", "new"},
              .DeprecatedValues = {"old"}});
  EXPECT_EQ(empty.Meta.Usage.String(),
            "Pick (Note: n) (Default value: <none>; Allowed values: <none>, [DEPRECATED] \"old\", \"new\") "
            "[Learn more: L]");

  std::vector<std::string> some = {"a", "b"};
  auto filled = NewStringSetFlag(
      &some, {.Meta = {.Name = "p", .Usage = {.Description = "Pick"}}, .ValidValues = {"a", "b"}});
  // A filled target shows as its default, quoted and comma-separated in brackets.
  EXPECT_EQ(filled.Meta.Usage.String(), "Pick (Default value: [\"a\",\"b\"]; Allowed values: \"a\", \"b\")");
}

TEST(CSV, ReadsOneRecordWithQuoting) {
  struct Case {
    const char* in;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"a", {"a"}},
      {"a,,b", {"a", "", "b"}},
      {"\"a,b\",c", {"a,b", "c"}},
      {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
      {" a ,b", {" a ", "b"}},
      {"a,b\nc,d", {"a", "b"}},
  };
  // The reader stops after the first record, keeps spaces around fields, and turns a doubled quote
  // inside quotes into one.
  for (const auto& c : cases) {
    auto r = ReadCSVRecord(c.in);
    ASSERT_TRUE(r) << c.in;
    EXPECT_EQ(*r, c.want) << c.in;
  }
  // A quote inside an unquoted field, or text right after a closing quote, is refused.
  EXPECT_FALSE(ReadCSVRecord("a\"b"));
  EXPECT_FALSE(ReadCSVRecord("\"a\"b"));
}

}  // namespace
}  // namespace tessary::cli::flags

// logs list: how one entry is printed (time in the service's zone, the compact duration, the
// type and name columns, the outcome) and which service types the --type values stand for.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "commands/logs/list.h"

namespace tessary::commands::logs {
namespace {

using namespace std::chrono;

// Builds a zoned time whose local clock reads `tod` on one fixed day, `offset_seconds` east of
// UTC. The instant is local midnight plus tod minus the offset. For example, 10:00:00.123 at 19800
// seconds (+0530) is stored as 04:30:00.123 UTC and printed back as 10:00:00.123+0530.
dosk::ZonedTime at(milliseconds tod, int offset_seconds = 0) {
  const sys_days may1 = 2024y / May / 1;
  return dosk::ZonedTime{time_point_cast<nanoseconds>(may1 + tod) - seconds(offset_seconds), offset_seconds};
}

// Gives an entry of the given type that starts at 10:00 UTC and completes `took` later, so the
// duration column shows exactly `took`.
dosk::Log entry(std::string type, nanoseconds took) {
  dosk::Log l;
  l.Type = std::move(type);
  l.Started = at(10h);
  l.Completed = l.Started;
  l.Completed.Instant += took;
  return l;
}

TEST(LogLine, Columns) {
  struct Case {
    std::string name;
    dosk::Log log;
    std::string want;
  };
  std::vector<Case> cases;
  {
    // In every expected line, the space and the bracketed duration after the timestamp fill ten
    // characters: four spaces before "[35ms]", three before "[1.5µs]" and six before "[0s]". The
    // type label is right-aligned to one fixed width. A duration wider than the field only pushes
    // the rest of the line right.
    dosk::Log l = entry("FUNCTION", 35ms);
    l.FunctionName = "myFunc";
    cases.push_back(
        {"function", l, "2024-05-01T10:00:00.000+0000    [35ms]                   Function myFunc: OK"});
  }
  {
    // With no function name the ID is shown instead. The error code is printed with "Error"
    // appended, then " - " and the message, in place of "OK".
    dosk::Log l = entry("FUNCTION", 1500ns);
    l.FunctionID = "5f01";
    l.ErrorCode = "FunctionExecution";
    l.Error = "boom";
    // µ is one character, so the column is as wide as with plain letters.
    cases.push_back({"error, function ID", l,
                     "2024-05-01T10:00:00.000+0000   [1.5µs]                   Function 5f01: "
                     "FunctionExecutionError - boom"});
  }
  {
    // A trigger is labelled by its subscription name; the subscription ID set alongside does not
    // appear.
    dosk::Log l = entry("DB_TRIGGER", 2s + 500ms);
    l.EventSubscriptionID = "t1";
    l.EventSubscriptionName = "onInsert";
    cases.push_back(
        {"trigger", l, "2024-05-01T10:00:00.000+0000    [2.5s]        Trigger -> Database onInsert: OK"});
  }
  {
    dosk::Log l = entry("AUTH", 0ns);
    l.AuthEvent.Provider = "local-userpass";
    // The start moves into a +0530 zone and the completion is reset to match, so the duration is
    // zero and prints as "0s".
    l.Started = at(10h + 123ms, 5 * 3600 + 30 * 60);
    l.Completed = l.Started;
    cases.push_back({"auth in the service's zone", l,
                     "2024-05-01T10:00:00.123+0530      [0s]             Authentication local-userpass: OK"});
  }
  {
    // An unknown type gets an empty label and no name, even though a function name is set.
    dosk::Log l = entry("SOMETHING_NEW", 90s);
    l.FunctionName = "ignored";
    cases.push_back(
        {"unknown type", l, "2024-05-01T10:00:00.000+0000   [1m30s]                           : OK"});
  }
  {
    // With no name to show, the label stands alone before the colon.
    dosk::Log l = entry("PUSH", 2h);
    cases.push_back({"no name", l, "2024-05-01T10:00:00.000+0000  [2h0m0s]          Push Notification: OK"});
  }
  {
    // Further apart than a signed count of nanoseconds reaches, either way round.
    auto early = dosk::ParseRFC3339("1678-01-01T00:00:00Z");
    // The span is about 584 years, beyond the roughly 292 years a signed 64-bit nanosecond count
    // holds in either direction. The duration therefore has to be formed as a sign plus an
    // unsigned magnitude. The start's fraction is cut to milliseconds, which is why .999999999
    // prints as .999.
    auto late = dosk::ParseRFC3339("2261-12-31T23:59:59.999999999Z");
    ASSERT_TRUE(early && late);
    dosk::Log l = entry("PUSH", 0ns);
    l.Started = *early;
    l.Completed = *late;
    cases.push_back(
        {"584 years", l,
         "1678-01-01T00:00:00.000+0000 [5119223h59m59.999999999s]          Push Notification: OK"});
    // Swapping the ends gives the same magnitude with a minus sign, not an overflowed or wrapped
    // value.
    l.Started = *late;
    l.Completed = *early;
    cases.push_back(
        {"584 years back", l,
         "2261-12-31T23:59:59.999+0000 [-5119223h59m59.999999999s]          Push Notification: OK"});
  }
  for (const Case& c : cases) EXPECT_EQ(LogLine(c.log), c.want) << c.name;
}

TEST(LogLine, CompactDuration) {
  struct Case {
    nanoseconds d;
    std::string want;
  };
  // Below one second, the largest unit that fits is used and trailing zeros are dropped: 1500ns
  // becomes 1.5µs and 1234567ns becomes 1.234567ms. From one second up, hours, minutes and seconds
  // are written, and lower units are kept as zero once a higher unit appears, as in
  // 1h0m0.000000001s.
  for (const Case& c : std::vector<Case>{{0ns, "0s"},
                                         {999ns, "999ns"},
                                         {1500ns, "1.5µs"},
                                         {35ms, "35ms"},
                                         {1234567ns, "1.234567ms"},
                                         {1s, "1s"},
                                         {2s + 500ms, "2.5s"},
                                         {90s, "1m30s"},
                                         {1h + 1ns, "1h0m0.000000001s"},
                                         {-35ms, "-35ms"}}) {
    EXPECT_EQ(CompactDuration(c.d), c.want) << c.d.count();
  }
  // The whole unsigned range, which the span between any two log times stays inside.
  EXPECT_EQ(CompactDuration(false, UINT64_MAX), "5124095h34m33.709551615s");
  // The overload takes a sign and an unsigned magnitude. Here 2^63 with the sign set is exactly
  // the magnitude of nanoseconds::min(), which cannot be negated within int64, so both forms must
  // print the same text.
  EXPECT_EQ(CompactDuration(true, std::uint64_t{1} << 63), "-2562047h47m16.854775808s");
  EXPECT_EQ(CompactDuration(nanoseconds::min()), "-2562047h47m16.854775808s");
}

TEST(LogTypes, ServiceTypesInTheOrderGiven) {
  // Each value expands to its service types, and the expansions are concatenated in the order the
  // values are given. No values gives no types.
  EXPECT_EQ(ServiceLogTypes({"auth", "trigger"}),
            (std::vector<std::string>{"AUTH", "API_KEY", "AUTH_TRIGGER", "DB_TRIGGER", "SCHEDULED_TRIGGER",
                                      "TRIGGER_FAILURE"}));
  EXPECT_EQ(ServiceLogTypes({"push", "function"}), (std::vector<std::string>{"PUSH", "FUNCTION"}));
  EXPECT_TRUE(ServiceLogTypes({}).empty());
  // Every offered value stands for at least one service type.
  for (const std::string& t : LogTypes) EXPECT_FALSE(ServiceLogTypes({t}).empty()) << t;
}

}  // namespace
}  // namespace tessary::commands::logs

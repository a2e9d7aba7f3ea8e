#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "profile/profile.h"

namespace tessary::profile {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

// Sets the local zone for one test and restores it afterwards.
class LocalZone {
 public:
  explicit LocalZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~LocalZone() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

Time at(long long secs, long long nanos = 0) { return Time{} + seconds(secs) + nanoseconds(nanos); }

TEST(ProfileTime, FormatsNanosecondsWithoutTrailingZerosInTheLocalZone) {
  struct Case {
    const char* tz;
    Time t;
    const char* want;
  };
  const Case cases[] = {
      {"UTC0", at(1'765'771'506, 123'456'789), "2025-12-15T04:05:06.123456789Z"},
      {"UTC0", at(1'765'771'506, 500'000'000), "2025-12-15T04:05:06.5Z"},
      {"UTC0", at(1'765'771'506), "2025-12-15T04:05:06Z"},
      // POSIX zone names count west as positive: this is UTC+02:00.
      {"XXX-2", at(1'765'771'506, 1), "2025-12-15T06:05:06.000000001+02:00"},
      {"YYY+5:30", at(1'765'771'506), "2025-12-14T22:35:06-05:30"},
  };
  for (const auto& c : cases) {
    LocalZone zone(c.tz);
    EXPECT_EQ(FormatTime(c.t), c.want) << c.tz;
    EXPECT_EQ(ParseTime(c.want), c.t) << c.want;
  }
}

TEST(ProfileTime, ParsesOffsetsAndRejectsMalformedText) {
  EXPECT_EQ(ParseTime("2025-12-15T06:05:06.25+02:00"), at(1'765'771'506, 250'000'000));
  EXPECT_EQ(ParseTime("1970-01-01T00:00:00Z"), at(0));
  for (const char* bad : {"", "2025-12-15", "2025-12-15 04:05:06Z", "2025-12-15T04:05:06",
                          "2025-13-01T00:00:00Z", "2025-02-30T00:00:00Z", "2025-12-15T24:00:00Z",
                          "2025-12-15T04:05:06.Z", "2025-12-15T04:05:06+0200", "2025-12-15T04:05:06Zjunk",
                          // Years a 64-bit count of nanoseconds cannot hold.
                          "4052-01-01T00:00:00Z", "1109-06-01T00:00:00Z", "9999-12-31T23:59:59-23:59",
                          "0000-01-01T00:00:00Z"}) {
    EXPECT_EQ(ParseTime(bad), std::nullopt) << bad;
  }
  // The date is the one written, in the zone of the time's own offset.
  using std::chrono::year_month_day;
  using namespace std::chrono_literals;
  EXPECT_EQ(ParseTimeDate("2026-12-18T00:26:13+02:00"), year_month_day(2026y / 12 / 18));
  EXPECT_EQ(ParseTimeDate("2026-12-17T23:00:00-12:00"), year_month_day(2026y / 12 / 17));
  EXPECT_EQ(ParseTimeDate("2026-12-18T04:05:06.5Z"), year_month_day(2026y / 12 / 18));
  EXPECT_EQ(ParseTimeDate("2026-02-30T00:00:00Z"), std::nullopt);
  EXPECT_EQ(ParseTimeDate(""), std::nullopt);
  // The ends of the accepted span still convert, whatever the offset.
  EXPECT_EQ(ParseTime("1678-01-01T00:00:00+23:59"), at(-9'214'646'340));
  EXPECT_EQ(ParseTime("2261-12-31T23:59:59.999999999-23:59"), at(9'214'732'739, 999'999'999));
}

}  // namespace
}  // namespace tessary::profile

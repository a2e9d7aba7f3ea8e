/*
 * Checks that BoundedDeviceFlow clamps the poll interval and the expiry of a device-flow login
 * response and leaves the device code, user code and verification link as given. Each case feeds
 * one interval and expiry pair and names the expected pair. Zero or negative values fall back to
 * an interval of 1 second and an expiry of 15 minutes. Large values are capped at 60 seconds and
 * one hour, so 61 becomes 60 and 3601 becomes 3600.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "commands/deploy/configure.h"

namespace tessary::commands::deploy {
namespace {

// The two extremes of the type show that clamping holds at both ends, including where negating or
// scaling the value would overflow.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(BoundedDeviceFlow, KeepsThePollWithinSaneBounds) {
  struct Case {
    std::int64_t interval, expiresIn;
    std::int64_t wantInterval, wantExpiresIn;
  };
  const Case cases[] = {
      {5, 900, 5, 900},                // what GitHub sends
      {0, 0, 1, 15 * 60},              // nothing given
      {-3, -1, 1, 15 * 60},            // nonsense
      {10'000'000'000, 900, 60, 900},  // overflows the clock as seconds
      {kMax, kMax, 60, 60 * 60},
      {kMin, kMin, 1, 15 * 60},
      {61, 3601, 60, 60 * 60},
  };
  for (const Case& c : cases) {
    dosk::DeviceFlowLoginResponse in{.DeviceCode = "d",
                                     .UserCode = "u",
                                     .VerificationURI = "https://github.com/x",
                                     .ExpiresIn = c.expiresIn,
                                     .Interval = c.interval};
    dosk::DeviceFlowLoginResponse out = BoundedDeviceFlow(in);
    EXPECT_EQ(out.Interval, c.wantInterval) << c.interval;
    EXPECT_EQ(out.ExpiresIn, c.wantExpiresIn) << c.expiresIn;
    EXPECT_EQ(out.DeviceCode, "d");
    EXPECT_EQ(out.UserCode, "u");
    EXPECT_EQ(out.VerificationURI, "https://github.com/x");
  }
}

}  // namespace
}  // namespace tessary::commands::deploy

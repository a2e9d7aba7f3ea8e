/*
 * Checks the standard log line: local date and time to the second, a space, then the message with
 * exactly one trailing newline, whether or not the message already ends in one. It also checks
 * that StandardLog writes such a line to standard error.
 */
#include "terminal/stdlog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>

namespace tessary::terminal {
namespace {

using namespace std::chrono;

TEST(StandardLog, LocalDateTimeThenTheMessage) {
  // TZ is saved here and put back at the end, with tzset after each change, so the fixed zone does
  // not leak into other tests.
  const char* old = std::getenv("TZ");
  std::string saved = old != nullptr ? old : "";
  setenv("TZ", "EST5", 1);
  tzset();
  // Under EST5, 03:04:05 UTC on 2 January is 22:04:05 local time on 1 January, and the 999 ms are
  // dropped rather than rounded up.
  auto t = sys_days{2024y / 1 / 2} + 3h + 4min + 5s + 999ms;
  EXPECT_EQ(StandardLogLine(t, "failed to load CLI profile: bad"),
            "2024/01/01 22:04:05 failed to load CLI profile: bad\n");
  EXPECT_EQ(StandardLogLine(t, "already ends\n"), "2024/01/01 22:04:05 already ends\n");
  if (old != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(StandardLog, WritesOneLineToStandardError) {
  ::testing::internal::CaptureStderr();
  StandardLog("failed to open target file: denied");
  std::string got = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::regex_match(
      got, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d failed to open target file: denied\n)")))
      << got;
}

}  // namespace
}  // namespace tessary::terminal

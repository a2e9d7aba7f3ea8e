// What the admin client does with answers no honest service sends: tokens that cannot be stored,
// numbers and nesting beyond what the program can hold, error pages of any size, and a refresh
// the user interrupts.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "base/feedback.h"
#include "dosk/client.h"
#include "dosk/internal.h"
#include "signed_in_client.h"
#include "support/scripted_server.h"

namespace tessary::dosk {
namespace {

using namespace std::chrono_literals;
using tessary::testing::ScriptedResponse;
using tessary::testing::ScriptedServer;

constexpr const char* kInvalidSession = R"({"error_code":"InvalidSession","error":"invalid session"})";

class HardeningTest : public ScriptedClientTest {};

TEST_F(HardeningTest, LoginAndRefreshRefuseTokensThatCannotBeStored) {
  const std::string huge(16 * 1024 + 1, 'a');
  struct Case {
    const char* name;
    std::string access;
    std::string refresh;
    const char* want;  // part of the login error
  } cases[] = {
      {"empty access token", "", "r", "empty access token"},
      {"empty refresh token", "a", "", "empty refresh token"},
      {"line break", "a\r\nX-Injected: 1", "r", "line break"},
      {"line feed alone", "a", "r\n", "line break"},
      {"over-long", huge, "r", "longer than 16 KiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nlohmann::json body = {{"access_token", c.access}, {"refresh_token", c.refresh}};
    server_.Expect("POST", "/api/admin/v3.0/auth/providers/ostrel-cloud/login", {.body = body.dump()});
    auto s = client_.Authenticate(Context::Background(), AuthProviderCloud, {.PublicAPIKey = "p", .PrivateAPIKey = "k"});
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().Message().find(c.want), std::string::npos) << s.error().Message();

    // The same access token from a refresh is a failed refresh: the session is cleared. (A
    // refresh answer's refresh token is not used.)
    if (c.access == "a") continue;
    prof_.SetSession({"old", "refresh"});
    ASSERT_TRUE(prof_.Save());
    server_.Expect("GET", "/api/admin/v3.0/auth/profile", {.status = 401, .body = kInvalidSession});
    server_.Expect("POST", "/api/admin/v3.0/auth/session", {.status = 201, .body = nlohmann::json{{"access_token", c.access}}.dump()});
    auto p = client_.AuthProfile(Context::Background());
    ASSERT_FALSE(p);
    EXPECT_TRUE(p.error().Is<feedback::InvalidSession>()) << p.error().Message();
    EXPECT_EQ(SavedSession(), (profile::Session{"", ""}));
  }
}

TEST_F(HardeningTest, AnInterruptedRefreshKeepsTheSession) {
  prof_.SetSession({"old", "refresh"});
  ASSERT_TRUE(prof_.Save());
  server_.Expect("GET", "/api/admin/v3.0/auth/profile", {.status = 401, .body = kInvalidSession});
  server_.Expect("POST", "/api/admin/v3.0/auth/session", {.status = 201, .body = R"({"access_token":"new"})", .delay = 5s});
  Context ctx = Context::Background().WithCancel();
  std::thread interrupt([ctx] {
    std::this_thread::sleep_for(300ms);
    ctx.Cancel();
  });
  auto p = client_.AuthProfile(ctx);
  interrupt.join();
  ASSERT_FALSE(p);
  EXPECT_TRUE(p.error().Is<Canceled>()) << p.error().Message();
  EXPECT_FALSE(p.error().Is<feedback::InvalidSession>());
  EXPECT_EQ(SavedSession(), (profile::Session{"old", "refresh"}));
}

TEST_F(HardeningTest, ErrorPagesAreReadUpToOneMebibyte) {
  prof_.SetSession({"a", "r"});
  server_.Expect("GET", "/api/admin/v3.0/auth/profile", {.status = 500, .body = std::string((1 << 20) + 1, 'x')});
  server_.Expect("GET", "/api/admin/v3.0/auth/profile", {.status = 500, .body = std::string(1 << 20, 'y')});
  auto big = client_.AuthProfile(Context::Background());
  ASSERT_FALSE(big);
  EXPECT_NE(big.error().Message().find("larger than the limit of 1 MiB"), std::string::npos);
  EXPECT_NE(big.error().Message().find(server_.URL().substr(7)), std::string::npos) << "names the host";
  auto fits = client_.AuthProfile(Context::Background());
  ASSERT_FALSE(fits);
  ASSERT_NE(fits.error().As<ServerError>(), nullptr);
  EXPECT_EQ(fits.error().Message().size(), std::size_t{1} << 20);
}

TEST(Decoding, IntegersOutsideTheSignedRangeAreErrors) {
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
    auto j = detail::ParseJSON(c.json);
    ASSERT_TRUE(j) << c.json;
    detail::Reader r(*j, "record");
    std::int64_t n = 0;
    r.Int64("n", n);
    EXPECT_EQ(static_cast<bool>(r.Done()), c.ok) << c.json;
    if (c.ok) {
      EXPECT_EQ(n, c.want) << c.json;
    }
  }
}

TEST(Decoding, NestingIsRefusedAtTheReadingDepthLimit) {
  auto nested = [](int depth) {
    return R"({"data_source":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  auto deep = detail::ParseJSON(nested(20000));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().Message(), "failed to decode response: nested deeper than 1000 levels");
  EXPECT_TRUE(detail::ParseJSON(nested(999)));
  EXPECT_FALSE(detail::ParseJSON(nested(1000)));
  auto broken = detail::ParseJSON(R"({"a": [1, 2)");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().Message(), "failed to decode response: invalid JSON");
}

}  // namespace
}  // namespace tessary::dosk

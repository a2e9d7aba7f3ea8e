// What the admin client does with answers no honest service sends: tokens that cannot be stored,
// error pages of any size, and a refresh the user interrupts. (Numbers and nesting beyond what
// the program can hold are the JSON reader's, in tests/unit/http.)
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "base/feedback.h"
#include "dosk/client.h"
#include "signed_in_client.h"
#include "support/scripted_server.h"

namespace tessary::dosk {
namespace {

using namespace std::chrono_literals;
using tessary::testing::ScriptedResponse;
using tessary::testing::ScriptedServer;

// The 401 body with error_code InvalidSession; after it the client tries a refresh with POST
// /auth/session, as the order of the scripted answers shows.
constexpr const char* kInvalidSession = R"({"error_code":"InvalidSession","error":"invalid session"})";

class HardeningTest : public ScriptedClientTest {};

TEST_F(HardeningTest, LoginAndRefreshRefuseTokensThatCannotBeStored) {
  // One byte over 16 KiB (16385 bytes), so the length limit is hit by the smallest possible
  // excess.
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
  // Each case scripts one login answer holding a bad token and expects Authenticate to refuse it
  // with a message containing want.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // dump escapes CR and LF inside the strings, so the bad bytes reach the client only after it
    // decodes the JSON; the client has to check the decoded value.
    nlohmann::json body = {{"access_token", c.access}, {"refresh_token", c.refresh}};
    server_.Expect("POST", "/api/admin/v3.0/auth/providers/ostrel-cloud/login", {.body = body.dump()});
    auto s = client_.Authenticate(Context::Background(), kAuthProviderCloud,
                                  {.PublicAPIKey = "p", .PrivateAPIKey = "k"});
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().Message().find(c.want), std::string::npos) << s.error().Message();

    // The same access token from a refresh is a failed refresh: the session is cleared. (A
    // refresh answer's refresh token is not used.)
    if (c.access == "a") continue;
    // Only cases with a bad access token get here; a session whose access token the server rejects
    // forces AuthProfile to refresh.
    prof_.SetSession({"old", "refresh"});
    ASSERT_TRUE(prof_.Save());
    // The profile call fails with InvalidSession first, which makes the client POST to
    // /auth/session for a new access token.
    server_.Expect("GET", "/api/admin/v3.0/auth/profile", {.status = 401, .body = kInvalidSession});
    server_.Expect("POST", "/api/admin/v3.0/auth/session",
                   {.status = 201, .body = nlohmann::json{{"access_token", c.access}}.dump()});
    auto p = client_.AuthProfile(Context::Background());
    ASSERT_FALSE(p);
    // A refresh whose new token cannot be stored is reported as an invalid session, and the saved
    // session is cleared to two empty strings.
    EXPECT_TRUE(p.error().Is<feedback::InvalidSession>()) << p.error().Message();
    EXPECT_EQ(SavedSession(), (profile::Session{"", ""}));
  }
}

TEST_F(HardeningTest, AnInterruptedRefreshKeepsTheSession) {
  // Same setup as the refresh path above, but the refresh answer is held back for 5 s.
  prof_.SetSession({"old", "refresh"});
  ASSERT_TRUE(prof_.Save());
  server_.Expect("GET", "/api/admin/v3.0/auth/profile", {.status = 401, .body = kInvalidSession});
  server_.Expect("POST", "/api/admin/v3.0/auth/session",
                 {.status = 201, .body = R"({"access_token":"new"})", .delay = 5s});
  // The lambda's copy of ctx cancels the call AuthProfile runs with, 300 ms into the 5 s delay.
  Context ctx = Context::Background().WithCancel();
  std::thread interrupt([ctx] {
    std::this_thread::sleep_for(300ms);
    ctx.Cancel();
  });
  auto p = client_.AuthProfile(ctx);
  // join before the checks so the thread has ended whatever the outcome.
  interrupt.join();
  ASSERT_FALSE(p);
  // An interrupted refresh is reported as Canceled, not InvalidSession, and the stored tokens
  // stay, since nothing was learnt about whether the refresh token still works.
  EXPECT_TRUE(p.error().Is<Canceled>()) << p.error().Message();
  EXPECT_FALSE(p.error().Is<feedback::InvalidSession>());
  EXPECT_EQ(SavedSession(), (profile::Session{"old", "refresh"}));
}

// Two 500 answers in turn: the first one byte over 1 MiB, the second exactly 1 MiB (1 << 20 =
// 1048576 bytes).
TEST_F(HardeningTest, ErrorPagesAreReadUpToOneMebibyte) {
  prof_.SetSession({"a", "r"});
  server_.Expect("GET", "/api/admin/v3.0/auth/profile",
                 {.status = 500, .body = std::string((1 << 20) + 1, 'x')});
  server_.Expect("GET", "/api/admin/v3.0/auth/profile", {.status = 500, .body = std::string(1 << 20, 'y')});
  auto big = client_.AuthProfile(Context::Background());
  ASSERT_FALSE(big);
  EXPECT_NE(big.error().Message().find("larger than the limit of 1 MiB"), std::string::npos);
  EXPECT_NE(big.error().Message().find(server_.URL().substr(7)), std::string::npos) << "names the host";
  auto fits = client_.AuthProfile(Context::Background());
  ASSERT_FALSE(fits);
  // A page of exactly the limit is kept whole: it becomes a ServerError whose message is the full
  // 1048576-byte body.
  ASSERT_NE(fits.error().As<ServerError>(), nullptr);
  EXPECT_EQ(fits.error().Message().size(), std::size_t{1} << 20);
}

}  // namespace
}  // namespace tessary::dosk

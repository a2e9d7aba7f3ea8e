// The app user operations against a scripted server: lookups by ID with the state and provider
// filters, the limit's checks, pending registrations and the debug runner's requests.
#include <gtest/gtest.h>

#include "dosk/client.h"
#include "signed_in_client.h"
#include "support/scripted_server.h"

namespace tessary::dosk {
namespace {

using tessary::testing::ScriptedServer;

// The users path for group "g" and app "a". users_count and the pending registrations live beside
// it, not under it.
constexpr const char* kUsers = "/api/admin/v3.0/groups/g/apps/a/users";

// The client here is signed in with the tokens "acc" and "ref" that SignedInClientTest saves.
class UsersTest : public SignedInClientTest {};

// With IDs given, FindUsers makes one GET per ID in the order given, then keeps only the users
// that pass the state and provider filters.
TEST_F(UsersTest, ByIDKeepsOrderAndFilters) {
  server_.Expect(
      "GET", std::string(kUsers) + "/u1",
      {.body = R"({"_id":"u1","disabled":false,"identities":[{"id":"i1","provider_type":"api-key"}]})"});
  server_.Expect(
      "GET", std::string(kUsers) + "/u2",
      {.body =
           R"({"_id":"u2","disabled":true,"identities":[{"id":"i2","provider_type":"local-userpass"}]})"});
  // Only u2 is disabled, so the "disabled" state keeps it alone.
  auto disabled = client_.FindUsers(ctx_, "g", "a", UserFilter{.IDs = {"u1", "u2"}, .State = "disabled"});
  ASSERT_TRUE(disabled) << disabled.error().Message();
  ASSERT_EQ(disabled->size(), 1u);
  EXPECT_EQ((*disabled)[0].ID, "u2");

  server_.Expect(
      "GET", std::string(kUsers) + "/u2",
      {.body =
           R"({"_id":"u2","disabled":true,"identities":[{"id":"i2","provider_type":"local-userpass"}]})"});
  // u2 has only a local-userpass identity, so asking for api-key leaves the result empty even
  // though the lookup succeeded.
  auto keys = client_.FindUsers(ctx_, "g", "a",
                                UserFilter{.IDs = {"u2"}, .Providers = {AuthProviderType("api-key")}});
  ASSERT_TRUE(keys) << keys.error().Message();
  EXPECT_TRUE(keys->empty());

  // An unknown ID ends the lookup with the service's message.
  server_.Expect("GET", std::string(kUsers) + "/nope",
                 {.status = 404, .body = R"({"error":"user not found","error_code":"UserNotFound"})"});
  // The lookup stops at the first failing ID: "nope" fails first, u1 is never fetched, and the
  // count reaches 2 + 1 + 1 = 4.
  auto unknown = client_.FindUsers(ctx_, "g", "a", UserFilter{.IDs = {"nope", "u1"}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Message(), "user not found");
  EXPECT_EQ(server_.Requests().size(), 4u);
}

TEST_F(UsersTest, LimitIsCheckedAndBoundByTheCount) {
  // The limit is checked before any request is made. Letters, a sign, a fraction and a leading
  // space are all rejected with the same message.
  for (const char* bad : {"abc", "-1", "1.5", " 3"}) {
    auto r = client_.FindUsers(ctx_, "g", "a", UserFilter{.Limit = bad});
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().Message(), "failed to parse limit. The limit must be a positive integer");
  }
  EXPECT_TRUE(server_.Requests().empty());

  // The count of 30 caps the asked limit of 120. The first page asks for 30 with no cursor; after
  // one user, the next asks for 30 - 1 = 29 after "x".
  server_.Expect("GET", "/api/admin/v3.0/groups/g/apps/a/users_count", {.body = "30"});
  // The service gives fewer users than asked: the next page starts after the last one, and an
  // empty page ends the listing.
  server_.Expect("GET", kUsers, {.body = R"([{"_id":"x"}])"});
  server_.Expect("GET", kUsers, {.body = "[]"});
  auto r = client_.FindUsers(ctx_, "g", "a",
                             UserFilter{.Providers = {AuthProviderType("api-key")}, .Limit = "120"});
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->size(), 1u);
  auto sent = server_.Requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1].Param("limit"), "30");
  EXPECT_EQ(sent[1].Param("provider_types"), "api-key");
  EXPECT_FALSE(sent[1].target.find("after") != std::string::npos);
  EXPECT_EQ(sent[2].Param("limit"), "29");
  EXPECT_EQ(sent[2].Param("after"), "x");

  // Zero asks for the count and nothing else.
  server_.Expect("GET", "/api/admin/v3.0/groups/g/apps/a/users_count", {.body = "30"});
  // Zero is valid: after the count request, nothing else is fetched, so one request adds to the
  // earlier three.
  auto zero = client_.FindUsers(ctx_, "g", "a", UserFilter{.Limit = "0"});
  ASSERT_TRUE(zero);
  EXPECT_TRUE(zero->empty());
  EXPECT_EQ(server_.Requests().size(), 4u);
}

// Each user is named by its first email login, and an entry is dropped when that login is empty or
// missing. That is why "cc" is dropped although its second email has an address, and why "bb" has
// only a username.
TEST_F(UsersTest, PendingUsersTakeTheFirstEmailLogin) {
  server_.Expect("GET", "/api/admin/v3.0/groups/g/apps/a/user_registrations/pending_users", {.body = R"([
    {"_id":"5F00000000000000000000AA","login_ids":[{"id_type":"email","id":"a@example.com","confirmed":true}]},
    {"_id":"5f00000000000000000000bb","login_ids":[{"id_type":"username","id":"b"}]},
    {"_id":"5f00000000000000000000cc","login_ids":[{"id_type":"email","id":""},{"id_type":"email","id":"c@example.com"}]}
  ])"});
  auto pending = client_.FindPendingUsers(ctx_, "g", "a");
  ASSERT_TRUE(pending) << pending.error().Message();
  ASSERT_EQ(pending->size(), 1u);
  EXPECT_EQ((*pending)[0].Name, "a@example.com");
  // The record ID comes back in lower case, and the login's confirmed flag is carried over.
  EXPECT_EQ((*pending)[0].RecordID, "5f00000000000000000000aa");
  EXPECT_EQ((*pending)[0].Providers, "Username/Password");
  EXPECT_TRUE((*pending)[0].Confirmed);
}

// Provider types map to fixed display names, and any type without one, such as oauth2-github,
// shows as "Unknown". Join puts the raw type names together.
TEST_F(UsersTest, DisplayNames) {
  EXPECT_EQ(AuthProviderType("local-userpass").Display(), "User/Password");
  EXPECT_EQ(AuthProviderType("custom-token").Display(), "Custom JWT");
  EXPECT_EQ(AuthProviderType("oauth2-github").Display(), "Unknown");
  EXPECT_EQ((AuthProviderTypes{AuthProviderType("a"), AuthProviderType("b")}.Join(",")), "a,b");
}

// An empty user ID sends run_as_system=true. The result keeps its keys in the order received ("b"
// before "a"), and an empty error_logs list reads as absent.
TEST_F(UsersTest, DebugRunsSayWhoTheyRunAs) {
  server_.Expect("POST", "/api/admin/v3.0/groups/g/apps/a/debug/execute_function",
                 {.body = R"({"result":{"b":1,"a":2},"logs":["one"],"error_logs":[]})"});
  auto ran =
      client_.AppDebugExecuteFunction(ctx_, "g", "a", "", "sum", nlohmann::ordered_json::array({1, "x"}));
  ASSERT_TRUE(ran) << ran.error().Message();
  EXPECT_EQ(ran->Result->dump(), R"({"b":1,"a":2})");
  EXPECT_EQ(ran->Logs, std::vector<std::string>{"one"});
  EXPECT_FALSE(ran->ErrorLogs.has_value());

  server_.Expect("POST", "/api/admin/v3.0/groups/g/apps/a/debug/execute_function_source", {.body = "{}"});
  // A user ID is sent as user_id. The eval arguments are joined with ", " inside exports(...), so
  // {"1", "\"a\""} gives exports(1, "a"), and no arguments give exports().
  auto src = client_.AppDebugExecuteSourceWithEval(ctx_, "g", "a", "u1", "exports = () => 1", {"1", "\"a\""});
  ASSERT_TRUE(src) << src.error().Message();
  EXPECT_FALSE(src->Result.has_value());

  auto sent = server_.Requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].Param("run_as_system"), "true");
  EXPECT_EQ(sent[0].body, R"({"name":"sum","arguments":[1,"x"]})");
  EXPECT_EQ(sent[1].Param("user_id"), "u1");
  EXPECT_EQ(sent[1].body, R"js({"source":"exports = () => 1","eval_source":"exports(1, \"a\")"})js");
  EXPECT_EQ(EvalSource({}), "exports()");
}

}  // namespace
}  // namespace tessary::dosk

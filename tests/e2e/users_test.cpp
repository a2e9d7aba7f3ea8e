// The users commands through the real binary against the emulator: listing grouped by provider,
// limited listing in pages, pending registrations, counting, creating users and API keys, and
// the commands that change several users at once.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/app_fixture.h"

namespace tessary::testing {
namespace {

using nlohmann::json;

// The IDs of a table record's rows, in order.
std::vector<std::string> rowIDs(const json& table) {
  std::vector<std::string> out;
  // A table record without "data" gives an empty list, and a row without "ID" gives "", so a
  // malformed record fails the comparison instead of throwing.
  for (const auto& row : table.value("data", json::array())) out.push_back(row.value("ID", ""));
  return out;
}

// A seeded user with one local-userpass identity; a lastAuth of 0 is the case the listing prints
// as "n/a", and disabled defaults to false.
json emailUser(const std::string& email, std::int64_t lastAuth, bool disabled = false) {
  return json{{"identities", json::array({json{{"provider_type", "local-userpass"}}})},
              {"data", json{{"email", email}}},
              {"disabled", disabled},
              {"last_authentication_date", lastAuth}};
}

// A seeded server user whose only identity is api-key, named through data.name, as the ApiKey
// table's Name column reads it.
json keyUser(const std::string& name, std::int64_t lastAuth) {
  return json{{"identities", json::array({json{{"provider_type", "api-key"}}})},
              {"type", "server"},
              {"data", json{{"name", name}}},
              {"last_authentication_date", lastAuth}};
}

class UsersE2E : public SignedInAppE2E {
 protected:
  // `rest` is appended with no separator, so a caller adds its own "/" when it names a user.
  std::string usersPath(const std::string& rest = "") const { return appPath("/users" + rest); }

  // The users the emulator holds for this fixture's app; an empty array when the state has no
  // app_users or no entry for appID.
  json storedUsers() { return emu.State().value("app_users", json::object()).value(appID, json::array()); }
};

TEST_F(UsersE2E, ListGroupsByProviderNewestFirst) {
  // The empty app is listed before any seeding, so this checks the no-users message and not an
  // empty table.
  auto none = run({"users", "list", "-a", "shop"});
  ASSERT_EQ(none.exit_code, 0) << none.err;
  EXPECT_EQ(none.out, "No available users to show\n");

  json both = emailUser("both@example.com", 1700000300);
  // The second identity makes this user appear under both providers.
  both["identities"].push_back(json{{"provider_type", "api-key"}});
  // Five users: never authenticated, an API key, a disabled user, one with both identities, and
  // one with no identities at all.
  json seeded =
      emu.SeedUsers(appID, json::array({emailUser("never@example.com", 0), keyUser("ci", 1700000100),
                                        emailUser("old@example.com", 1700000000, true), both,
                                        json{{"identities", json::array()}}}));
  // The test takes the returned documents to be in input order, each with its stored _id.
  ASSERT_EQ(seeded.size(), 5u);
  // The fifth user's ID is not kept, since it shows in no table.
  const std::string never = seeded[0]["_id"], ci = seeded[1]["_id"], old = seeded[2]["_id"],
                    twice = seeded[3]["_id"];

  auto listed = run({"users", "list", "-a", "shop", "-f", "json"});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  auto records = JsonLines(listed.out);
  // The user without identities is in no table; the user with two identities is in both.
  ASSERT_EQ(records.size(), 2u) << listed.out;
  EXPECT_EQ(records[0]["message"], "Provider type: User/Password");
  EXPECT_EQ(records[0]["headers"], json({"Email", "ID", "Type", "Enabled", "Last Authenticated"}));
  // Newest last authentication first: twice (1700000300), then old (1700000000), then never (0)
  // last.
  EXPECT_EQ(rowIDs(records[0]), (std::vector<std::string>{twice, old, never}));
  EXPECT_EQ(records[1]["message"], "Provider type: ApiKey");
  EXPECT_EQ(records[1]["headers"], json({"Name", "ID", "Type", "Enabled", "Last Authenticated"}));
  // twice (1700000300) comes before ci (1700000100) in the ApiKey table too.
  EXPECT_EQ(rowIDs(records[1]), (std::vector<std::string>{twice, ci}));

  // Row 1 of the User/Password table is old, by the order checked above.
  const json& oldRow = records[0]["data"][1];
  EXPECT_EQ(oldRow["Email"], "old@example.com");
  EXPECT_EQ(oldRow["Enabled"], "false");
  // Seconds since the epoch are printed as a UTC time with its offset and zone.
  EXPECT_EQ(oldRow["Last Authenticated"], "2023-11-14 22:13:20 +0000 UTC");
  // Row 2 is never, whose lastAuth of 0 prints "n/a" instead of a time.
  EXPECT_EQ(records[0]["data"][2]["Last Authenticated"], "n/a");
  EXPECT_EQ(records[1]["data"][1]["Name"], "ci");

  // Filters: by state and by provider, by ID.
  auto disabled = run({"users", "list", "-a", "shop", "--state", "disabled", "-f", "json"});
  ASSERT_EQ(disabled.exit_code, 0) << disabled.err;
  // Only the User/Password table has a disabled user, so only one record is printed.
  auto disabledRecords = JsonLines(disabled.out);
  ASSERT_EQ(disabledRecords.size(), 1u);
  EXPECT_EQ(rowIDs(disabledRecords[0]), std::vector<std::string>{old});

  // IDs and provider combine: old is named but dropped because it has no api-key identity; the
  // plain output is searched for IDs.
  auto keys = run({"users", "list", "-a", "shop", "--provider", "api-key", "-u", ci, "-u", old});
  ASSERT_EQ(keys.exit_code, 0) << keys.err;
  EXPECT_TRUE(Contains(keys.out, ci)) << keys.out;
  EXPECT_FALSE(Contains(keys.out, old)) << keys.out;

  auto count = run({"users", "count", "-a", "shop"});
  ASSERT_EQ(count.exit_code, 0) << count.err;
  // The count includes the user with no identities, whom no listing table shows.
  EXPECT_EQ(count.out, "Number of Application Users: 5\n");
}

TEST_F(UsersE2E, ListRefusals) {
  // One user exists, so no case fails merely because the app is empty.
  emu.SeedUsers(appID, json::array({emailUser("a@example.com", 0)}));
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"unknown id", {"-u", "5f0000000000000000000999"}, "user not found"},
      {"bad state", {"--state", "paused"}, "unsupported value, use one of [enabled, disabled] instead"},
      {"bad limit", {"--limit", "abc"}, "failed to parse limit. The limit must be a positive integer"},
      {"negative limit", {"--limit", "-1"}, "failed to parse limit. The limit must be a positive integer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case so the check below sees only this case's requests.
    emu.ClearRequests();
    std::vector<std::string> args = {"users", "list", "-a", "shop"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = run(args);
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_TRUE(Contains(r.err, c.message)) << r.err;
    // Every refusal comes before any GET of the users listing path.
    EXPECT_TRUE(cli.RequestsTo("GET", usersPath()).empty());
  }
}

TEST_F(UsersE2E, LimitFetchesPagesOfFifty) {
  json many = json::array();
  for (int i = 0; i < 200; ++i)
    many.push_back(emailUser("u" + std::to_string(i) + "@example.com", 1700000000 + i));
  json seeded = emu.SeedUsers(appID, many);
  ASSERT_EQ(seeded.size(), 200u);
  // The seeding requests are dropped so only the command's requests are counted.
  emu.ClearRequests();

  auto listed = run({"users", "list", "-a", "shop", "--limit", "120", "-f", "json"});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  auto records = JsonLines(listed.out);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["data"].size(), 120u);

  auto pages = cli.RequestsTo("GET", usersPath());
  // 120 = 50 + 50 + 20: pages hold at most 50, and the last asks only for what remains.
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0]["query"], json({{"limit", "50"}}));
  // "after" carries the _id of the 50th seeded user, and for the third page the 100th.
  EXPECT_EQ(pages[1]["query"], json({{"limit", "50"}, {"after", seeded[49]["_id"]}}));
  EXPECT_EQ(pages[2]["query"], json({{"limit", "20"}, {"after", seeded[99]["_id"]}}));
  // One count request, which the command makes alongside the paged listing.
  EXPECT_EQ(cli.RequestsTo("GET", usersPath("_count")).size(), 1u);

  // Never more than the app holds: one page for a limit above the count of a filtered listing.
  emu.ClearRequests();
  auto disabled = run({"users", "list", "-a", "shop", "--limit", "30", "--state", "enabled", "-f", "json"});
  ASSERT_EQ(disabled.exit_code, 0) << disabled.err;
  auto one = cli.RequestsTo("GET", usersPath());
  ASSERT_EQ(one.size(), 1u);
  // 30 is below the page size of 50, so a single page is asked for, with the state passed as
  // "status".
  EXPECT_EQ(one[0]["query"], json({{"limit", "30"}, {"status", "enabled"}}));
}

TEST_F(UsersE2E, PendingUsers) {
  auto none = run({"users", "list", "-a", "shop", "--pending"});
  ASSERT_EQ(none.exit_code, 0) << none.err;
  EXPECT_EQ(none.out, "No pending users\n");

  // Three pending records: an unconfirmed email with an upper-case ID, a confirmed username login,
  // and a confirmed email.
  ASSERT_TRUE(emu.SetPendingUsers(
      appID,
      json::array({
          json{{"_id", "5F00000000000000000000E1"},
               {"login_ids",
                json::array({json{{"id_type", "email"}, {"id", "new@example.com"}, {"confirmed", false}}})}},
          json{{"_id", "5f00000000000000000000e2"},
               {"login_ids",
                json::array({json{{"id_type", "username"}, {"id", "skipme"}, {"confirmed", true}}})}},
          json{{"_id", "5f00000000000000000000e3"},
               {"login_ids",
                json::array({json{{"id_type", "email"}, {"id", "ok@example.com"}, {"confirmed", true}}})}},
      })));
  auto listed = run({"users", "list", "-a", "shop", "--pending", "-f", "json"});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  auto records = JsonLines(listed.out);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["message"], "Pending Users");
  // The username record is left out, the upper-case ID is lower-cased, and confirmation decides
  // the status: unconfirmed is "Pending Confirmation", confirmed is "Pending User Login".
  EXPECT_EQ(
      records[0]["data"],
      json::parse(
          R"([{"Name":"new@example.com","Providers":"Username/Password","Record ID":"5f00000000000000000000e1","Status":"Pending Confirmation","Type":"normal"},
                           {"Name":"ok@example.com","Providers":"Username/Password","Record ID":"5f00000000000000000000e3","Status":"Pending User Login","Type":"normal"}])"));
}

TEST_F(UsersE2E, CreateUserAndAPIKey) {
  // A name makes an API key whatever --type says; its key is shown once and stored nowhere.
  auto key = run({"users", "create", "-a", "shop", "--type", "email", "--name", "x", "-f", "json"});
  ASSERT_EQ(key.exit_code, 0) << key.err;
  auto keyRecords = JsonLines(key.out);
  ASSERT_EQ(keyRecords.size(), 1u);
  EXPECT_EQ(keyRecords[0]["message"], "Successfully created API Key");
  const json& doc = keyRecords[0]["doc"];
  EXPECT_EQ(doc["name"], "x");
  EXPECT_EQ(doc["enabled"], true);
  // The key is read from the printed doc; an empty one would make the two searches below pass
  // without meaning.
  const std::string secret = doc.value("key", "");
  ASSERT_FALSE(secret.empty());
  EXPECT_FALSE(Contains(emu.State().dump(), secret));
  EXPECT_FALSE(Contains(key.err, secret));

  // The missing password is asked for; it appears nowhere in what the command prints.
  auto user = run({"users", "create", "-a", "shop", "--email", "new@example.com"}, "s3cret-pass\n");
  ASSERT_EQ(user.exit_code, 0) << user.err;
  EXPECT_TRUE(Contains(user.out, "New Password")) << user.out;
  EXPECT_TRUE(Contains(user.out, "Successfully created user")) << user.out;
  EXPECT_TRUE(Contains(user.out, "\"email\": \"new@example.com\"")) << user.out;
  EXPECT_FALSE(Contains(user.out + user.err, "s3cret-pass"));
  EXPECT_FALSE(Contains(emu.State().dump(), "s3cret-pass"));

  // A refused password fails with the service's message, which does not repeat it.
  auto refused = run({"users", "create", "-a", "shop", "--email", "b@example.com", "--password", "abc"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_TRUE(Contains(refused.err, "failed to create user: password must be between 6 and 128 characters"))
      << refused.err;
  // The quoted form is searched so that the letters inside other words do not match.
  EXPECT_FALSE(Contains(refused.out + refused.err, "\"abc\""));

  auto badType = run({"users", "create", "-a", "shop", "--type", "phone"});
  EXPECT_EQ(badType.exit_code, 1);
  // Only api-key and email are accepted.
  EXPECT_TRUE(Contains(badType.err, "unsupported value, use one of [api-key, email] instead")) << badType.err;

  EXPECT_EQ(storedUsers().size(), 2u);
}

TEST_F(UsersE2E, DisableReportsFailuresFirst) {
  json seeded =
      emu.SeedUsers(appID, json::array({emailUser("a@example.com", 0), emailUser("b@example.com", 0)}));
  ASSERT_EQ(seeded.size(), 2u);
  const std::string a = seeded[0]["_id"], b = seeded[1]["_id"];
  // Only b's next disable request fails with 500; a's goes through.
  ASSERT_TRUE(emu.FailNext("PUT", usersPath("/" + b + "/disable"), 500,
                           R"({"error":"disable refused","error_code":"InternalServerError"})"));

  auto r = run({"users", "disable", "-a", "shop", "-u", a, "-u", b, "-f", "json"});
  // One user's failure still leaves the command's exit code 0; the failure shows in the table
  // instead.
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto records = JsonLines(r.out);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["headers"], json({"Email", "ID", "Type", "Enabled", "Details"}));
  // b failed and is listed first although it was named second.
  EXPECT_EQ(rowIDs(records[0]), (std::vector<std::string>{b, a}));
  // The failed user still shows as enabled, with the service's error as Details.
  EXPECT_EQ(records[0]["data"][0]["Enabled"], "true");
  EXPECT_EQ(records[0]["data"][0]["Details"], "disable refused");
  EXPECT_EQ(records[0]["data"][1]["Enabled"], "false");
  EXPECT_EQ(records[0]["data"][1]["Details"], "");

  json stored = storedUsers();
  // stored[0] is a, now disabled; b is untouched by the failed request.
  EXPECT_TRUE(stored[0]["disabled"].get<bool>());
  EXPECT_FALSE(stored[1]["disabled"].get<bool>());

  auto enabled = run({"users", "enable", "-a", "shop", "-u", a});
  ASSERT_EQ(enabled.exit_code, 0) << enabled.err;
  // enable turns a's disabled flag back off.
  EXPECT_FALSE(storedUsers()[0]["disabled"].get<bool>());
}

TEST_F(UsersE2E, DeleteAndRevoke) {
  json seeded = emu.SeedUsers(
      appID, json::array({emailUser("a@example.com", 0), keyUser("ci", 0), emailUser("c@example.com", 0)}));
  ASSERT_EQ(seeded.size(), 3u);

  // Revoking without IDs offers every user; the second one is chosen.
  auto revoked = run({"users", "revoke", "-a", "shop"}, "2\n");
  ASSERT_EQ(revoked.exit_code, 0) << revoked.err;
  EXPECT_TRUE(Contains(revoked.out, "Which user(s) would you like to revoke?")) << revoked.out;
  EXPECT_TRUE(
      Contains(revoked.out, "User/Password - a@example.com - " + seeded[0]["_id"].get<std::string>()));
  // After revoking, the chosen user is shown under its provider's table.
  EXPECT_TRUE(Contains(revoked.out, "Provider type: ApiKey")) << revoked.out;
  EXPECT_EQ(storedUsers()[1].value("revoked_sessions", 0), 1);
  EXPECT_EQ(storedUsers()[0].value("revoked_sessions", 0), 0);

  // A "no" leaves every user in place.
  auto kept = run({"users", "delete", "-a", "shop", "-u", seeded[0]["_id"]}, "n\n");
  ASSERT_EQ(kept.exit_code, 0) << kept.err;
  EXPECT_TRUE(Contains(kept.out, "Are you sure you want to delete?")) << kept.out;
  EXPECT_EQ(storedUsers().size(), 3u);

  auto deleted = run(
      {"users", "delete", "-a", "shop", "-u", seeded[0]["_id"], "-u", seeded[2]["_id"], "-y", "-f", "json"});
  ASSERT_EQ(deleted.exit_code, 0) << deleted.err;
  auto records = JsonLines(deleted.out);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["data"][0]["Deleted"], "true");
  EXPECT_EQ(records[0]["data"][1]["Deleted"], "true");
  ASSERT_EQ(storedUsers().size(), 1u);
  EXPECT_EQ(storedUsers()[0]["_id"], seeded[1]["_id"]);

  // No user has that provider, so the command prints its message and still exits 0.
  auto nothing = run({"users", "delete", "-a", "shop", "--provider", "oauth2-google", "-y"});
  ASSERT_EQ(nothing.exit_code, 0) << nothing.err;
  EXPECT_EQ(nothing.out, "No users to delete\n");
}

}  // namespace
}  // namespace tessary::testing

// secrets create, list, update and delete through the real binary against the emulator. A
// secret's value is only ever sent: the tests check that it shows up in no output and in nothing
// the emulator lists, and ask the emulator whether the stored value matches.
#include <map>
#include <string>
#include <vector>

#include "support/app_fixture.h"

namespace tessary::testing {
namespace {

using nlohmann::json;

class SecretsE2E : public SignedInAppE2E {
 protected:
  // The secrets of the app as `secrets list -f json` shows them: name to ID.
  std::map<std::string, std::string> listed() {
    auto r = runOnApp({"secrets", "list", "-f", "json"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::map<std::string, std::string> out;
    for (const std::string& line : Lines(r.out)) {
      json j = json::parse(line, nullptr, false);
      for (const auto& row : j.value("data", json::array())) out[row.value("Name", "")] = row.value("ID", "");
    }
    return out;
  }

  std::string create(const std::string& name, const std::string& value) {
    auto r = runOnApp({"secrets", "create", "-n", name, "-v", value});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::string prefix = "Successfully created secret, id: ";
    EXPECT_EQ(r.out.rfind(prefix, 0), 0u) << r.out;
    return r.out.size() > prefix.size() ? r.out.substr(prefix.size(), r.out.size() - prefix.size() - 1) : "";
  }

  // Neither the emulator's state, nor what it recorded of the requests, holds `value`.
  void expectNowhere(const std::string& value) {
    EXPECT_EQ(emu.State().dump().find(value), std::string::npos);
    EXPECT_EQ(emu.Requests().dump().find(value), std::string::npos);
    for (const char* file : {"/state.db", "/state.db-wal"}) {
      EXPECT_EQ(ReadFile(emu.DataDir() + file).value_or("").find(value), std::string::npos) << file;
    }
  }
};

TEST_F(SecretsE2E, CreateListUpdateDelete) {
  auto none = runOnApp({"secrets", "list"});
  ASSERT_EQ(none.exit_code, 0) << none.err;
  EXPECT_EQ(none.out, "No available secrets to show\n");

  const std::string apiKeyID = create("apiKey", "s3cr3t-value-one");
  const std::string dbID = create("dbPass", "s3cr3t-value-two");
  EXPECT_TRUE(emu.SecretHolds(appID, "apiKey", "s3cr3t-value-one"));
  EXPECT_FALSE(emu.SecretHolds(appID, "apiKey", "s3cr3t-value-two"));

  auto list = runOnApp({"secrets", "ls", "--disable-colors"});
  ASSERT_EQ(list.exit_code, 0) << list.err;
  auto rows = Lines(list.out);
  ASSERT_EQ(rows.size(), 5u) << list.out;
  EXPECT_EQ(rows[0], "Found 2 secrets");
  EXPECT_EQ(rows[1], "  ID" + std::string(24, ' ') + "Name  ");
  EXPECT_EQ(rows[3], "  " + apiKeyID + "  apiKey");
  EXPECT_EQ(rows[4], "  " + dbID + "  dbPass");

  // By name with a new value; by ID with a new name only, which keeps the value.
  auto byName = runOnApp({"secrets", "update", "-s", "apiKey", "-v", "s3cr3t-value-three"});
  ASSERT_EQ(byName.exit_code, 0) << byName.err;
  EXPECT_EQ(byName.out, "Successfully updated secret\n");
  EXPECT_TRUE(emu.SecretHolds(appID, "apiKey", "s3cr3t-value-three"));
  auto rename = runOnApp({"secret", "update", "--secret", dbID, "--name", "dbPassword"});
  ASSERT_EQ(rename.exit_code, 0) << rename.err;
  EXPECT_TRUE(emu.SecretHolds(appID, "dbPassword", "s3cr3t-value-two"));

  // One name that matches and one that does not: the match is deleted, the other skipped.
  auto del =
      runOnApp({"secrets", "delete", "-s", "dbPassword", "-s", "nothing-here", "--yes", "--disable-colors"});
  ASSERT_EQ(del.exit_code, 0) << del.err;
  rows = Lines(del.out);
  ASSERT_EQ(rows.size(), 4u) << del.out;
  EXPECT_EQ(rows[0], "Deleted 1 secret(s)");
  EXPECT_EQ(rows[3], "  " + dbID + "  dbPassword  true            ");
  EXPECT_EQ(listed(), (std::map<std::string, std::string>{{"apiKey", apiKeyID}}));

  // Every deletion is tracked as a usage event.
  int events = 0;
  for (const auto& e : emu.State().value("events", json::array())) {
    events += e.value("event_type", "") == "SECRETS.DELETE_SECRET" && e.value("app_id", "") == appID;
  }
  EXPECT_EQ(events, 1);

  for (const char* value : {"s3cr3t-value-one", "s3cr3t-value-two", "s3cr3t-value-three"}) {
    SCOPED_TRACE(value);
    expectNowhere(value);
  }
}

TEST_F(SecretsE2E, PromptsAskForWhatIsMissing) {
  // Name and value are asked in one go; the value is never echoed.
  auto created = runOnApp({"secrets", "create"}, "fromPrompt\nprompted-s3cr3t\n");
  ASSERT_EQ(created.exit_code, 0) << created.out << created.err;
  EXPECT_NE(created.out.find("Secret Name"), std::string::npos) << created.out;
  EXPECT_NE(created.out.find("Secret Value"), std::string::npos) << created.out;
  EXPECT_EQ((created.out + created.err).find("prompted-s3cr3t"), std::string::npos);
  EXPECT_TRUE(emu.SecretHolds(appID, "fromPrompt", "prompted-s3cr3t"));

  auto onlyValue = runOnApp({"secrets", "create", "-n", "second"}, "another-s3cr3t\n");
  ASSERT_EQ(onlyValue.exit_code, 0) << onlyValue.err;
  EXPECT_EQ(onlyValue.out.find("Secret Name"), std::string::npos) << onlyValue.out;
  EXPECT_TRUE(emu.SecretHolds(appID, "second", "another-s3cr3t"));

  const std::string firstID = listed()["fromPrompt"];
  auto chosen = runOnApp({"secrets", "update", "-v", "changed-s3cr3t"}, "1\n");
  ASSERT_EQ(chosen.exit_code, 0) << chosen.err;
  EXPECT_NE(chosen.out.find("Which secret would you like to update?"), std::string::npos) << chosen.out;
  EXPECT_NE(chosen.out.find(firstID + " - fromPrompt"), std::string::npos) << chosen.out;
  EXPECT_TRUE(emu.SecretHolds(appID, "fromPrompt", "changed-s3cr3t"));

  // Declining the confirmation deletes nothing and prints nothing more.
  auto declined = runOnApp({"secrets", "delete"}, "2\nn\n");
  ASSERT_EQ(declined.exit_code, 0) << declined.err;
  EXPECT_NE(declined.out.find("Which secret(s) would you like to delete?"), std::string::npos)
      << declined.out;
  EXPECT_EQ(declined.out.find("Deleted"), std::string::npos) << declined.out;
  EXPECT_EQ(listed().size(), 2u);
}

TEST_F(SecretsE2E, Failures) {
  create("apiKey", "s3cr3t-value-one");
  ASSERT_FALSE(HasFailure());
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{
           {"unknown secret",
            {"secrets", "update", "-s", "nope", "-v", "x"},
            "secret update failed: unable to find secret: nope"},
           {"nothing to change",
            {"secrets", "update", "-s", "apiKey"},
            "secret update setup failed: must set either --name or --value when updating a secret"},
           {"no secret matches",
            {"secrets", "delete", "-s", "nope", "--yes"},
            "secrets delete failed: unable to find secrets"},
           {"unknown app",
            {"secrets", "list", "--app", "no-such-app"},
            "secrets list failed: failed to find app 'no-such-app'"},
       }) {
    SCOPED_TRACE(c.name);
    emu.ClearRequests();
    auto r = c.args[2] == "--app" ? run(c.args) : runOnApp(c.args);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_TRUE(appRequests("PUT", "/secrets/" + listed()["apiKey"]).empty());
  }

  // A failing service ends the command with its message and changes nothing.
  ASSERT_TRUE(emu.FailNext("POST", appPath("/secrets"), 500,
                           R"({"error":"secrets are unavailable","error_code":"InternalServerError"})"));
  auto refused = runOnApp({"secrets", "create", "-n", "later", "-v", "s3cr3t-value-four"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("secrets create failed: secrets are unavailable"), std::string::npos)
      << refused.err;
  EXPECT_EQ(listed().size(), 1u);

  // An app without secrets has nothing to delete, whatever was named.
  auto del = runOnApp({"secrets", "delete", "-s", "apiKey", "--yes"});
  ASSERT_EQ(del.exit_code, 0) << del.err;
  auto empty = runOnApp({"secrets", "delete", "-s", "apiKey", "--yes"});
  ASSERT_EQ(empty.exit_code, 0) << empty.err;
  EXPECT_EQ(empty.out, "No secrets to delete\n");
}

TEST_F(SecretsE2E, FailedDeletionsComeFirst) {
  const std::string first = create("first", "s3cr3t-value-one");
  const std::string second = create("second", "s3cr3t-value-two");
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(emu.FailNext("DELETE", appPath("/secrets/") + second, 500,
                           R"({"error":"boom","error_code":"InternalServerError"})"));
  auto del = runOnApp({"secrets", "delete", "-s", "first", "-s", second, "-y", "-f", "json"});
  ASSERT_EQ(del.exit_code, 0) << del.err;
  json table = json::parse(del.out, nullptr, false);
  ASSERT_FALSE(table.is_discarded()) << del.out;
  EXPECT_EQ(table.value("message", ""), "Deleted 2 secret(s)");
  EXPECT_EQ(table["data"],
            (json::array({json{{"Deleted", "false"}, {"Details", "boom"}, {"ID", second}, {"Name", "second"}},
                          json{{"Deleted", "true"}, {"Details", ""}, {"ID", first}, {"Name", "first"}}})));
  EXPECT_EQ(listed(), (std::map<std::string, std::string>{{"second", second}}));
}

}  // namespace
}  // namespace tessary::testing

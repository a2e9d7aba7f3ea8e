// function list and function run through the real binary against the emulator: deployed and
// local functions side by side, typed arguments, the user to run as, and local runs inside a
// temporary draft that never outlives the command.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/app_fixture.h"

namespace tessary::testing {
namespace {

using nlohmann::json;

// Fixture for the function commands, already signed in with an app: the helpers deploy functions
// through the admin API, pull the app into a local folder and read the emulator's open drafts, so
// each test can compare the cloud, the folder and the drafts.
class FunctionE2E : public SignedInAppE2E {
 protected:
  // Deploys these functions as the app's configuration, as another client would.
  void deployFunctions(const json& functions) {
    // Pulls the whole current configuration first, so the push replaces only the functions and
    // leaves the rest of the app as it was; a failed ASSERT here ends only this helper, not the
    // calling test.
    auto pulled = cli.Admin().Get(appPath("/pull"), CliSandbox::Bearer(adminToken));
    ASSERT_TRUE(pulled && pulled->status == 200);
    json config = json::parse(pulled->body);
    config["functions"] = functions;
    // A push that is accepted answers 204 with no body; the message prints the body or says that
    // no answer came.
    auto res = cli.Admin().Patch(appPath("/push"), CliSandbox::Bearer(adminToken), config.dump(),
                                 "application/json");
    ASSERT_TRUE(res && res->status == 204) << (res ? res->body : "no answer");
  }

  // The app pulled into work/shop.
  std::string pullApp() {
    // EXPECT rather than ASSERT, because gtest's fatal assertions only work in functions returning
    // void; -y skips the confirmation prompts.
    auto r = cli.Run({"pull", "--remote", "shop", "--local", "shop", "-y"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    return cli.Work("/shop");
  }

  // An emulator state without a drafts key reads as an empty array, so emptiness checks hold
  // either way.
  json drafts() { return emu.State().value("drafts", json::array()); }
};

// hello ends up only in the cloud, both is in both places, world and utils/format exist only
// locally, gone is listed without a source file, and x.test plus node_modules must not show up at
// all.
TEST_F(FunctionE2E, ListShowsDeployedAndLocalFunctions) {
  deployFunctions(
      json::array({json{{"name", "hello"}, {"source", "exports = () => 1;"}, {"last_modified", 1700000000}},
                   json{{"name", "both"}, {"source", "exports = () => 2;"}, {"last_modified", 1700000100}}}));
  const std::string root = pullApp();
  namespace fs = std::filesystem;
  // With its source removed, hello is still deployed, which is why the listing marks it "<not in
  // file system>".
  fs::remove(root + "/functions/hello.js");
  // config.json names gone, which has no .js file and so produces the warning record; it also
  // names x.test, which has a source file yet is left out of the listing, while utils/format
  // appears although config.json never names it.
  ASSERT_TRUE(WriteFile(root + "/functions/config.json",
                        R"([{"name": "both"}, {"name": "world"}, {"name": "gone"}, {"name": "x.test"}])"));
  ASSERT_TRUE(WriteFile(root + "/functions/world.js", "exports = () => 'world';\n"));
  ASSERT_TRUE(WriteFile(root + "/functions/x.test.js", "test();\n"));
  ASSERT_TRUE(WriteFile(root + "/functions/utils/format.js", "exports = () => 'f';\n"));
  ASSERT_TRUE(WriteFile(root + "/functions/node_modules/dep/index.js", "module.exports = 1;\n"));

  // Run from the app root so the functions folder is found; JSON output gives one record per line.
  auto r = cli.Run({"function", "list", "-f", "json"}, root);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto records = JsonLines(r.out);
  // Two records: the warning about gone, then the table of 4 names (both, hello, utils/format,
  // world), sorted by name, with deployed times shown in UTC from the last_modified seconds.
  ASSERT_EQ(records.size(), 2u) << r.out;
  EXPECT_EQ(records[0]["level"], "warn");
  EXPECT_TRUE(Contains(records[0].dump(), "cannot find source file for function 'gone' listed in"))
      << records[0];
  EXPECT_EQ(records[1]["message"], "Found 4 function(s) in the cloud and in the folder functions");
  EXPECT_EQ(records[1]["data"], json::parse(R"([
      {"Function Name": "both", "Last Deployed": "2023-11-14T22:15:00 UTC"},
      {"Function Name": "hello", "Last Deployed": "2023-11-14T22:13:20 UTC <not in file system>"},
      {"Function Name": "utils/format", "Last Deployed": "function not yet deployed"},
      {"Function Name": "world", "Last Deployed": "function not yet deployed"}])"));

  // Without the app folder as its working directory, the listing cannot find local functions and
  // fails with status 1.
  auto outside = cli.Run({"function", "list"});
  EXPECT_EQ(outside.exit_code, 1);
}

// Runs deployed functions remotely: argument typing, the system user given by flag, a user chosen
// at the prompt, and three failures that end with status 1.
TEST_F(FunctionE2E, RunDeployedFunctionWithTypedArguments) {
  deployFunctions(
      json::array({json{{"name", "sum"}, {"source", "exports = (a, b) => a + b;"}},
                   json{{"name", "fails"}, {"source", "exports = () => { throw new Error('x'); };"}}}));
  // One user with a local-userpass identity, so the prompt lists it as [User/Password] after the
  // system user.
  json users = emu.SeedUsers(
      appID, json::array({json{{"identities", json::array({json{{"provider_type", "local-userpass"}}})},
                               {"data", json{{"email", "a@example.com"}}}}}));
  ASSERT_EQ(users.size(), 1u);
  const std::string userID = users[0]["_id"];

  // Five arguments: 5 and 2.5 stay numbers, the object is parsed as JSON, while abc and true both
  // arrive as strings, as the expected result below shows; "system user" maps to
  // run_as_system=true.
  auto r = cli.Run({"function", "run",    "-a",     "shop",        "--name",     "sum",    "--args",
                    "5",        "--args", "2.5",    "--args",      R"({"a":1})", "--args", "abc",
                    "--args",   "true",   "--user", "system user", "-f",         "json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto records = JsonLines(r.out);
  ASSERT_EQ(records.size(), 2u) << r.out;
  EXPECT_EQ(records[0]["message"], "Logs");
  EXPECT_EQ(records[0]["data"], json({"[ran sum with 5 argument(s)]"}));
  EXPECT_EQ(records[1]["message"], "Result");
  EXPECT_EQ(records[1]["doc"]["arguments"], json::parse(R"([5, 2.5, {"a": 1}, "abc", "true"])"));
  EXPECT_EQ(records[1]["doc"]["run_as"], "system");
  // Exactly one execute request, whose query carries only run_as_system and no user_id.
  auto runs = cli.RequestsTo("POST", appPath("/debug/execute_function"));
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["query"], json({{"run_as_system", "true"}}));
  // The integer goes out as an integer, the other number as a floating-point number.
  EXPECT_TRUE(Contains(runs[0]["body"].get<std::string>(), R"("arguments":[5,2.5,{"a":1},"abc","true"])"))
      << runs[0]["body"];

  // Every run leaves a log entry.
  json logs = emu.State().value("logs", json::object()).value(appID, json::array());
  // A single log entry, because only the one run above has happened so far.
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0]["function_name"], "sum");
  EXPECT_EQ(logs[0]["type"], "FUNCTION");

  // The user is chosen at the prompt: the first option is the system user, then the users.
  emu.ClearRequests();
  // The empty working directory and stdin "2\n" pick the second option, which is the seeded user;
  // "fails" throws, yet the command still exits 0 and prints its error under "Error Logs".
  auto asUser = cli.Run({"function", "run", "-a", "shop", "--name", "fails"}, "", "2\n");
  ASSERT_EQ(asUser.exit_code, 0) << asUser.err;
  EXPECT_THAT(Lines(asUser.out), ::testing::Contains("? Select a user to run the function as:"))
      << asUser.out;
  EXPECT_THAT(Lines(asUser.out), ::testing::Contains("  2) " + userID + "  a@example.com  [User/Password]"))
      << asUser.out;
  EXPECT_THAT(Lines(asUser.out), ::testing::Contains("Error Logs")) << asUser.out;
  runs = cli.RequestsTo("POST", appPath("/debug/execute_function"));
  ASSERT_EQ(runs.size(), 1u);
  // A chosen user is sent as user_id instead of run_as_system.
  EXPECT_EQ(runs[0]["query"], json({{"user_id", userID}}));

  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string message;
  };
  // The include-flags case fails at setup, before any function is looked up.
  const std::vector<Case> cases = {
      {"unknown function", {"--name", "nope", "-y"}, "run failed: failed to find function 'nope'"},
      {"unknown user", {"--name", "sum", "--user", "5f0000000000000000000999"}, "run failed: user not found"},
      {"both includes",
       {"--include-node-modules", "--include-package-json"},
       R"(run setup failed: cannot use both "include-node-modules" and "include-package-json" at the same time)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case shares the command prefix; each must end with status 1 and print its message as
    // one whole line on stderr.
    std::vector<std::string> args = {"function", "run", "-a", "shop"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto failed = cli.Run(args);
    EXPECT_EQ(failed.exit_code, 1) << failed.out;
    EXPECT_THAT(Lines(failed.err), ::testing::Contains(c.message)) << failed.err;
  }
}

// Local runs upload the folder into a temporary draft, run the source there and delete the draft,
// whether the run succeeds, fails or names an unknown function.
TEST_F(FunctionE2E, RunLocalFunctionInTemporaryDraft) {
  deployFunctions(json::array({json{{"name", "hello"}, {"source", "exports = () => 'deployed';"}}}));
  const std::string root = pullApp();
  // The local source differs from the deployed one, so finding 'local' in the request body proves
  // the local copy was sent.
  ASSERT_TRUE(WriteFile(root + "/functions/hello.js", "exports = (a, b) => 'local';\n"));
  // Clears the requests made by pull, so the counts below see only this run.
  emu.ClearRequests();

  // The arguments are parsed as JSON and become the call exports(1, "a") in eval_source.
  auto r = cli.Run({"function", "run", "--use-local-app", "--name", "hello", "--args", "1", "--args",
                    R"("a")", "-y", "-f", "json"},
                   root);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto records = JsonLines(r.out);
  ASSERT_EQ(records.size(), 2u) << r.out;
  EXPECT_EQ(records[1]["doc"]["eval_source"], R"(exports(1, "a"))");
  EXPECT_TRUE(records[1]["doc"]["draft_id"].is_string()) << records[1];
  auto runs = cli.RequestsTo("POST", appPath("/debug/execute_function_source"));
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(Contains(runs[0]["body"].get<std::string>(), "'local'"));
  // No draft remains, and exactly one DELETE went out for the draft ID the result reported.
  EXPECT_TRUE(drafts().empty());
  EXPECT_EQ(
      cli.RequestsTo("DELETE", appPath("/drafts/") + records[1]["doc"]["draft_id"].get<std::string>()).size(),
      1u);

  // A failed run still discards its draft.
  ASSERT_TRUE(emu.FailNext("POST", appPath("/debug/execute_function_source"), 500,
                           R"({"error":"runner unavailable","error_code":"InternalServerError"})"));
  // The service's error text from the failed run reaches stderr as "run failed: runner
  // unavailable".
  auto failed = cli.Run({"function", "run", "--use-local-app", "--name", "hello", "-y"}, root);
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_THAT(Lines(failed.err), ::testing::Contains("run failed: runner unavailable")) << failed.err;
  EXPECT_TRUE(drafts().empty());

  // A local lookup quotes the name with double quotes, where the deployed lookup above uses single
  // ones.
  auto missing = cli.Run({"function", "run", "--use-local-app", "--name", "nope", "-y"}, root);
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_THAT(Lines(missing.err), ::testing::Contains(R"(run failed: failed to find function "nope")"))
      << missing.err;
  EXPECT_TRUE(drafts().empty());

  // With package.json included, the dependencies are installed inside the draft before the run.
  ASSERT_TRUE(WriteFile(root + "/functions/package.json", R"({"dependencies": {"left-pad": "1.3.0"}})"));
  // The dependencies are installed inside the draft, and the emulator then records the app's
  // installation as successful.
  auto withDeps = cli.Run(
      {"function", "run", "--use-local-app", "--name", "hello", "--include-package-json", "-y"}, root);
  ASSERT_EQ(withDeps.exit_code, 0) << withDeps.err;
  EXPECT_THAT(Lines(withDeps.out), ::testing::Contains("Installed dependencies")) << withDeps.out;
  EXPECT_EQ(emu.State()["dependencies"][appID]["status"], "successful");
  EXPECT_TRUE(drafts().empty());

  // Without an include flag, local dependencies that differ from the installed ones are warned about.
  ASSERT_TRUE(WriteFile(root + "/functions/package.json", R"({"dependencies": {"left-pad": "2.0.0"}})"));
  // The local 2.0.0 differs from the installed 1.3.0, so the run only warns and still exits 0.
  auto warned = cli.Run({"function", "run", "--use-local-app", "--name", "hello", "-y"}, root);
  ASSERT_EQ(warned.exit_code, 0) << warned.err;
  EXPECT_THAT(Lines(warned.out), ::testing::Contains("Function running without updated dependencies. Use the "
                                                     "--include-package-json flag to run the function with "
                                                     "updated dependencies"))
      << warned.out;
}

// A SIGINT during a local run must still remove the draft: the run ends with status 1 and no draft
// is left.
TEST_F(FunctionE2E, InterruptedLocalRunDiscardsDraft) {
  deployFunctions(json::array({json{{"name", "hello"}, {"source", "exports = () => 1;"}}}));
  const std::string root = pullApp();
  // Holds back the answer to the run, so the command is still waiting when the signal arrives.
  ASSERT_TRUE(emu.DelayNext("POST", appPath("/debug/execute_function_source"), 3000));

  ProcessOptions opts = cli.Options({"function", "run", "--use-local-app", "--name", "hello", "-y"}, root);
  opts.send_signal = SIGINT;
  // Interrupted once the run holds its draft (it has written down the draft's ID), while the run
  // itself waits: an interrupt before the draft's answer arrived leaves the run nothing to discard.
  const std::string records = cli.Home().Join(".cache/tessary-cli/function-run-drafts");
  // The signal fires only once a record without a leading dot exists in the cache folder and the
  // emulator holds a draft; the error_code keeps a missing folder from throwing, so the predicate
  // just returns false until it appears.
  opts.signal_when = [&] {
    std::error_code ec;
    bool recorded = false;
    for (const auto& e : std::filesystem::directory_iterator(records, ec)) {
      if (!e.path().filename().string().starts_with(".")) recorded = true;
    }
    return recorded && !drafts().empty();
  };
  auto r = RunProcess(TESSARY_BIN, opts);
  // Status 1 from the interrupt, and the empty drafts list shows the interrupted run deleted its
  // draft before exiting.
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_TRUE(drafts().empty());
}

}  // namespace
}  // namespace tessary::testing

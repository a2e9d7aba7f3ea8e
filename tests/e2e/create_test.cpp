// apps create through the real binary against the emulator: default apps, clones, template apps,
// data source linking with its warnings, dry runs and the checks that must leave no trace. The
// emulator's one project holds clusters in every state that matters, a flex cluster, a
// serverless instance and a federated database instance.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/app_fixture.h"
#include "support/e2e.h"

namespace tessary::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The project the signed-in sandbox works in; every resource list below is keyed by it, so the
// emulator only offers these resources under that one project.
constexpr const char* kGroup = SignedInE2E::kGroup;

// Builds the emulator's starting configuration: each resource kind maps the project to its
// instances. The clusters cover the states the create tests rely on: cluster0 is idle with a
// region of its own, cluster1 is still CREATING yet linkable, paused0 is idle but paused, and
// repairing0 is REPAIRING. The last two are refused when linking.
json cloudResources() {
  json clusters = json::array({
      json{{"name", "cluster0"},
           {"stateName", "IDLE"},
           {"providerSettings", {{"regionName", "aws-eu-west-1"}}}},
      json{{"name", "cluster1"}, {"stateName", "CREATING"}},
      json{{"name", "paused0"}, {"stateName", "IDLE"}, {"paused", true}},
      json{{"name", "repairing0"}, {"stateName", "REPAIRING"}},
  });
  // The flex cluster carries its own region so that choosing it can propose aws-us-west-2. The
  // serverless instance and the federated database instance only need names.
  return json{
      {"clusters", {{kGroup, clusters}}},
      {"flex_clusters",
       {{kGroup,
         json::array({json{{"name", "flex0"}, {"providerSettings", {{"regionName", "aws-us-west-2"}}}}})}}},
      {"serverless", {{kGroup, json::array({json{{"name", "serverless0"}}})}}},
      {"data_lakes", {{kGroup, json::array({json{{"name", "lake0"}}})}}}};
}

// The record printed with this message, or null.
json record(const std::string& out, const std::string& message) {
  // Walks the output's JSON records in order and returns the first object whose message matches.
  // Lines that are not objects are passed over, so a repeated message yields only its first
  // record.
  for (const json& j : JsonLines(out, /*lenient=*/true)) {
    if (j.is_object() && j.value("message", "") == message) return j;
  }
  // A null result means no such record; callers test it with is_null or is_object.
  return json();
}

// The document of the "Successfully created app" record.
json createdRecord(const std::string& out) {
  // Returns the doc member of the success record, which is where the JSON output puts the created
  // app's paths and linked data sources.
  return record(out, "Successfully created app").value("doc", json());
}

// Signed in, with the clusters, flex clusters, serverless instances and data lakes above.
class CreateE2E : public SignedInE2E {
 protected:
  // The configuration is given at construction, so the resources exist before the fixture signs in
  // and before any command runs.
  CreateE2E() : SignedInE2E(EmulatorOptions{.config = cloudResources()}) {}

  // Reads the emulator's state afresh on each call, so a check after a command sees the apps that
  // command made.
  json apps() { return emu.State().value("apps", json::array()); }

  // Returns the first app with this name, or null when there is none; tests assert is_object
  // before reading fields.
  json appNamed(const std::string& name) {
    for (const auto& a : apps()) {
      if (a.value("name", "") == name) return a;
    }
    return json();
  }

  // The names of the data sources in a deployed configuration.
  static std::vector<std::string> dataSourceNames(const json& config) {
    // Names are kept in the configuration's order, so comparing against a one-element vector also
    // proves there is exactly one data source.
    std::vector<std::string> out;
    for (const auto& ds : config.value("data_sources", json::array())) out.push_back(ds.value("name", ""));
    return out;
  }

  // The entries of the working directory apart from the placeholder file.
  std::vector<std::string> workEntries() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(cli.Work())) {
      if (e.path().filename() != ".keep") out.push_back(e.path().filename().string());
    }
    return out;
  }
};

// With -y and no other choices, the app takes the LOCAL model and the aws-us-east-1 region, and
// the local default configuration is pushed unchanged.
TEST_F(CreateE2E, DefaultAppWithYes) {
  auto r = cli.Run({"apps", "create", "--name", "a1", "-y"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

  json app = appNamed("a1");
  ASSERT_TRUE(app.is_object());
  EXPECT_EQ(app["deployment_model"], "LOCAL");
  EXPECT_EQ(app["provider_region"], "aws-us-east-1");
  // The local default configuration was pushed as it was written.
  EXPECT_EQ(app["config"]["auth_providers"][0]["name"], "api-key");
  EXPECT_EQ(app["config"]["auth_providers"][0]["disabled"], true);

  // meta.json ties the new local directory to the remote app through its ids, and last_pulled must
  // already be set after creation.
  json meta = ReadJSON(cli.Work("/a1/.kiv/meta.json"));
  EXPECT_EQ(meta["app_id"], app["_id"]);
  EXPECT_EQ(meta["group_id"], kGroup);
  EXPECT_EQ(meta["client_app_id"], app["client_app_id"]);
  EXPECT_GT(meta.value("last_pulled", 0), 0);
  json root = ReadJSON(cli.Work("/a1/root_config.json"));
  EXPECT_EQ(root["name"], "a1");
  EXPECT_EQ(root["provider_region"], "aws-us-east-1");

  EXPECT_THAT(Lines(r.out), ::testing::Contains("Successfully created app")) << r.out;
  EXPECT_THAT(Lines(r.out),
              ::testing::Contains("  \"client_app_id\": \"" + app.value("client_app_id", "") + "\","))
      << r.out;
  // The dashboard address is built from the emulator's base URL, the project and the new app's id.
  EXPECT_THAT(Lines(r.out), ::testing::Contains("  \"url\": \"" + emu.BaseURL() + "/groups/" + kGroup +
                                                "/apps/" + app.value("_id", "") + "/dashboard\""))
      << r.out;
  EXPECT_THAT(Lines(r.out), ::testing::Contains("Check out your app: cd ./a1 && tessary app describe"))
      << r.out;

  // Any APP.CREATE_APP event for this app's id counts; the loop keeps going after a match, so
  // other events do not matter.
  bool tracked = false;
  for (const auto& e : emu.State().value("events", json::array())) {
    tracked =
        tracked || (e.value("event_type", "") == "APP.CREATE_APP" && e.value("app_id", "") == app["_id"]);
  }
  EXPECT_TRUE(tracked);
}

// Under -y there is no prompt: a taken directory name gets the next numbered suffix that is free.
TEST_F(CreateE2E, ExistingDirectoryUnderYesGetsTheFirstFreeSuffix) {
  ASSERT_TRUE(WriteFile(cli.Work("/b1/notes.txt"), "mine"));
  // b1-1 already holds an app, so b1-2 is the first free one.
  ASSERT_TRUE(WriteFile(cli.Work("/b1-1/.kiv/meta.json"), R"({"config_version":20230101})"));
  ASSERT_TRUE(WriteFile(cli.Work("/b1-1/root_config.json"), R"({"name":"other"})"));
  auto r = cli.Run({"apps", "create", "--name", "b1", "-y"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(fs::exists(cli.Work("/b1-2/root_config.json")));
  // The user's own b1 directory keeps its file and gets no app files.
  EXPECT_FALSE(fs::exists(cli.Work("/b1/root_config.json")));
  EXPECT_THAT(Lines(r.out), ::testing::Contains("Check out your app: cd ./b1-2 && tessary app describe"))
      << r.out;
}

// The answers on standard input are consumed in prompt order; the empty last line accepts the
// proposed destination.
TEST_F(CreateE2E, ExistingDirectoryAskedAnotherDestination) {
  ASSERT_TRUE(WriteFile(cli.Work("/c1/notes.txt"), "mine"));
  // Deployment model, then "write into c1?" no, then the destination: the default c1-1.
  auto r =
      cli.Run({"apps", "create", "--name", "c1", "--provider-region", "aws-us-east-1"}, "", "LOCAL\nn\n\n");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(
      Lines(r.out),
      ::testing::Contains("Local path './c1' already exists, writing app contents to that destination may "
                          "result in file conflicts."))
      << r.out;
  // The suggested destination is the name with the first free suffix, and the closing hint points
  // to it.
  EXPECT_TRUE(fs::exists(cli.Work("/c1-1/root_config.json")));
  EXPECT_THAT(Lines(r.out), ::testing::Contains("Check out your app: cd ./c1-1 && tessary app describe"))
      << r.out;
}

// The source app is linked to cluster1, which is still being created but can be linked. The clone
// is then asked to use only cluster0, under the service name main.
TEST_F(CreateE2E, CloneGetsOnlyTheDataSourcesLinkedNow) {
  auto source = cli.Run({"apps", "create", "--name", "shop", "--cluster", "cluster1", "-y"});
  ASSERT_EQ(source.exit_code, 0) << source.out << source.err;
  ASSERT_EQ(dataSourceNames(appNamed("shop")["config"]), std::vector<std::string>{"cluster1"});

  auto r = cli.Run({"apps", "create", "--remote", "shop", "--name", "shopcopy", "--cluster", "cluster0",
                    "--cluster-service-name", "main", "-y", "-f", "json"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  json copy = appNamed("shopcopy");
  // Only the data source named on the clone's command line survives; the source's cluster1 link is
  // not carried over.
  EXPECT_EQ(dataSourceNames(copy["config"]), std::vector<std::string>{"main"});
  EXPECT_EQ(copy["config"]["data_sources"][0]["config"]["clusterName"], "cluster0");
  // The one linked cluster's region was taken under --yes.
  EXPECT_EQ(copy["provider_region"], "aws-eu-west-1");

  EXPECT_TRUE(fs::exists(cli.Work("/shopcopy/data_sources/main/config.json")));
  // The source's data source directory is not written into the clone either.
  EXPECT_FALSE(fs::exists(cli.Work("/shopcopy/data_sources/cluster1")));
  json doc = createdRecord(r.out);
  EXPECT_EQ(doc["clusters"], json::array({json{{"name", "main"}}})) << r.out;
  EXPECT_EQ(doc["filepath"], cli.Work("/shopcopy"));
}

// A template fixes the data source name, so a user-given service name is dropped with a warning
// and the link is named ostrel-vellor.
TEST_F(CreateE2E, TemplateAppsWithAndWithoutClientCode) {
  auto todo = cli.Run({"apps", "create", "--name", "todo", "--template", "web.todo", "--cluster", "cluster0",
                       "--cluster-service-name", "ignored", "-y", "-f", "json"});
  ASSERT_EQ(todo.exit_code, 0) << todo.out << todo.err;
  EXPECT_FALSE(
      record(todo.out,
             "Overriding user-provided cluster service name(s). The template app data source will be "
             "created with name 'ostrel-vellor'")
          .is_null())
      << todo.out;
  json app = appNamed("todo");
  EXPECT_EQ(app["template_id"], "web.todo");
  EXPECT_EQ(dataSourceNames(app["config"]), std::vector<std::string>{"ostrel-vellor"});
  EXPECT_TRUE(fs::exists(cli.Work("/todo/backend/data_sources/ostrel-vellor/config.json")));
  EXPECT_TRUE(fs::exists(cli.Work("/todo/frontend/web.todo/README.md")));
  // Template apps split into backend and frontend directories, and the success record reports both
  // paths.
  json doc = createdRecord(todo.out);
  EXPECT_EQ(doc["backend"], cli.Work("/todo/backend"));
  EXPECT_EQ(doc["frontends"], cli.Work("/todo/frontend"));
  EXPECT_EQ(doc["clusters"], json::array({json{{"name", "ostrel-vellor"}}}));
  EXPECT_EQ(record(todo.out, "Check out your app").value("data", json()),
            json::array({"cd ./todo/backend && tessary app describe"}))
      << todo.out;
  EXPECT_TRUE(
      record(todo.out, "View directions on how to run the template app: todo/frontend/web.todo/README.md")
          .is_object())
      << todo.out;

  // No cluster named: the linkable ones (cluster0, cluster1, flex0) are offered; the flex cluster
  // is chosen and its region proposed, which is accepted.
  auto triggers =
      cli.Run({"apps", "create", "--name", "trig", "--template", "triggers", "-d", "LOCAL", "-f", "json"}, "",
              "flex0\ny\n");
  ASSERT_EQ(triggers.exit_code, 0) << triggers.out << triggers.err;
  json trig = appNamed("trig");
  EXPECT_EQ(trig["provider_region"], "aws-us-west-2");
  EXPECT_EQ(trig["config"]["data_sources"][0]["config"]["clusterName"], "flex0");
  // The triggers template has no client code, so no frontend directory is written and the record
  // has no frontends key.
  EXPECT_FALSE(fs::exists(cli.Work("/trig/frontend")));
  json trigDoc = createdRecord(triggers.out);
  EXPECT_FALSE(trigDoc.contains("frontends")) << triggers.out;
  // A flex cluster is reported under flex_clusters, still under the template's fixed name.
  EXPECT_EQ(trigDoc["flex_clusters"], json::array({json{{"name", "ostrel-vellor"}}}));
}

TEST_F(CreateE2E, MissingAndUnlinkableClustersWarnAndAsk) {
  // Clusters and service names pair up by position: nothere with s0, paused0 with s1, repairing0
  // with s2, and cluster1 with s3.
  std::vector<std::string> args = {"apps",
                                   "create",
                                   "--name",
                                   "w1",
                                   "-d",
                                   "LOCAL",
                                   "--cluster",
                                   "nothere",
                                   "--cluster",
                                   "paused0",
                                   "--cluster",
                                   "repairing0",
                                   "--cluster",
                                   "cluster1",
                                   "--cluster-service-name",
                                   "s0",
                                   "--cluster-service-name",
                                   "s1",
                                   "--cluster-service-name",
                                   "s2",
                                   "--cluster-service-name",
                                   "s3"};
  // Answering n to the confirmation ends the run with exit code 0, and nothing is created remotely
  // or locally.
  auto declined = cli.Run(args, "", "n\n");
  ASSERT_EQ(declined.exit_code, 0) << declined.out << declined.err;
  EXPECT_THAT(
      Lines(declined.out),
      ::testing::Contains(
          "Note: The following data sources were not linked because they could not be found: 'nothere'"))
      << declined.out;
  EXPECT_THAT(
      Lines(declined.out),
      ::testing::Contains("Note: The following data sources were not linked: 'paused0', 'repairing0'. "
                          "Clusters which are being deleted/updated/repaired or are paused cannot be used. "
                          "Visit https://cloud.vellor.io/v2/" +
                          std::string(kGroup) + "#/clusters to manage your clusters"))
      << declined.out;
  EXPECT_THAT(Lines(declined.out), ::testing::Contains("? Would you still like to create the app? (y/N) "))
      << declined.out;
  EXPECT_TRUE(apps().empty());
  EXPECT_TRUE(workEntries().empty());

  // Under --yes the app is made with the one usable cluster, under the service name at its
  // position.
  args.push_back("-y");
  auto accepted = cli.Run(args);
  ASSERT_EQ(accepted.exit_code, 0) << accepted.out << accepted.err;
  EXPECT_EQ(dataSourceNames(appNamed("w1")["config"]), std::vector<std::string>{"s3"});
}

// Each case runs with --dry-run prepended. The run must print what would happen and the equivalent
// command, and must create nothing.
TEST_F(CreateE2E, DryRunsPrintTheCommandAndChangeNothing) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> lines;
  };
  const std::string g = kGroup;
  // In the second case, the missing cluster gets no would-be-linked line yet stays in the
  // suggested command. The lowercase global is printed as GLOBAL.
  std::vector<Case> cases = {
      {{"--name", "d1", "-d", "LOCAL", "--provider-region", "aws-us-east-1", "--project", g},
       {"A minimal Tessary App would be created at " + cli.Work("/d1"),
        "To create this app run: tessary app create --project " + g + " --name d1 --local d1"}},
      {{"--name",
        "d2",
        "-d",
        "global",
        "-e",
        "qa",
        "--cluster",
        "cluster0",
        "--cluster-service-name",
        "main",
        "--cluster",
        "nothere",
        "--cluster",
        "cluster1",
        "--federated-database",
        "lake0",
        "--flex-cluster",
        "flex0",
        "--serverless-instance",
        "serverless0",
        "-y"},
       {"The cluster 'cluster0' would be linked as data source 'main'",
        "The cluster 'cluster1' would be linked as data source 'cluster1'",
        "The serverless instance 'serverless0' would be linked as data source 'serverless0'",
        "The Federated Database instance 'lake0' would be linked as data source 'lake0'",
        "The flex cluster 'flex0' would be linked as data source 'flex0'",
        "To create this app run: tessary app create --name d2 --local d2 --deployment-model GLOBAL "
        "--environment qa --cluster "
        "cluster0 --cluster-service-name main --cluster nothere --cluster cluster1 --serverless-instance "
        "serverless0 "
        "--federated-database lake0 --flex-cluster flex0"}},
      {{"--name", "d3", "--template", "web.todo", "--cluster", "cluster0", "-y"},
       {"An app would be created at " + cli.Work("/d3") + " using the 'web.todo' template",
        "The cluster 'cluster0' would be linked as data source 'ostrel-vellor'",
        "To create this app run: tessary app create --name d3 --local d3 --template web.todo --cluster "
        "cluster0"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"apps", "create", "--dry-run"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = cli.Run(args);
    // c.args[1] is the app name in every case, so a failing case is identified by it.
    ASSERT_EQ(r.exit_code, 0) << c.args[1] << "\n" << r.out << r.err;
    for (const std::string& line : c.lines)
      EXPECT_THAT(Lines(r.out), ::testing::Contains(line)) << line << "\n" << r.out;
  }
  EXPECT_TRUE(apps().empty());
  EXPECT_TRUE(workEntries().empty());
}

// Each refused input must exit 1 with its message. Afterwards there must be no app in the emulator
// and no entry in the working directory.
TEST_F(CreateE2E, RefusedInputLeavesNoTrace) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
    // Parser errors come back as logged lines, so the check reads them with LoggedLines instead of
    // plain lines.
    bool parse = false;  // refused by the parser, which logs the message with the time first
  };
  const std::string failed = "app create failed: ";
  std::vector<Case> cases = {
      {{"--name", "has space"}, failed + "Names must only include: ASCII letters, numbers, _ -"},
      {{"--name", std::string(33, 'a')}, failed + "Names must only include: ASCII letters, numbers, _ -"},
      {{"--name", "t1", "--template", "nope"}, failed + "template 'nope' not found"},
      {{"--name", "t1", "--template", "web.todo", "--cluster", "cluster0", "--cluster", "cluster1"},
       failed + "template apps can only be created with one cluster"},
      {{"--name", "t1", "--template", "web.todo", "--cluster", "cluster0", "--serverless-instance",
        "serverless0"},
       failed + "cannot create a template app with Serverless instances"},
      {{"--name", "t1", "--template", "web.todo", "--cluster", "cluster0", "--federated-database", "lake0"},
       failed + "cannot create a template app with federated database instances"},
      {{"--name", "t1", "--template", "web.todo", "--cluster", "paused0"},
       failed + "vellor cluster 'paused0' is not ready to be linked. Visit https://cloud.vellor.io/v2/" +
           std::string(kGroup) + "#/clusters to manage your cluster"},
      {{"--name", "t1", "--template", "web.todo", "--cluster", "nothere"},
       failed + "could not find Vellor cluster 'nothere'"},
      {{"--name", "t1", "--template", "web.todo", "--flex-cluster", "nothere"},
       failed + "could not find Flex cluster 'nothere'"},
      {{"--name", "t1", "--provider-region", "mars-north-1"},
       "invalid argument \"mars-north-1\" for \"--provider-region\" flag: only [aws-us-east-1, "
       "aws-us-west-2, "
       "aws-eu-central-1, aws-eu-west-1, aws-ap-southeast-1, aws-ap-southeast-2, aws-ap-south-1, "
       "aws-eu-west-2, "
       "aws-us-east-2, aws-sa-east-1, azure-eastus2, azure-westus, azure-westeurope, azure-eastasia, "
       "azure-southeastasia, gcp-us-central1, gcp-us-west1, gcp-europe-west1, gcp-asia-south1, gcp-us-east4] "
       "are "
       "allowed provider region options",
       true},
      {{"--name", "t1", "--deployment-model", "everywhere"},
       "invalid argument \"everywhere\" for \"-d, --deployment-model\" flag: unsupported deployment model, "
       "use "
       "one of [GLOBAL, LOCAL] instead",
       true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"apps", "create", "-y"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = cli.Run(args);
    EXPECT_EQ(r.exit_code, 1) << c.message << "\n" << r.out << r.err;
    EXPECT_THAT(c.parse ? LoggedLines(r.err) : Lines(r.err), ::testing::Contains(c.message)) << r.err;
  }
  // These checks run after all the refusals, so none of the refused cases may have left anything
  // behind.
  EXPECT_TRUE(apps().empty());
  EXPECT_TRUE(workEntries().empty());

  // A name of exactly 32 allowed bytes passes.
  const std::string longest = "abcdefghijklmnopqrstuvwxyz_-0123";
  auto ok = cli.Run({"apps", "create", "--name", longest, "-y"});
  EXPECT_EQ(ok.exit_code, 0) << ok.out << ok.err;

  // Inside an app the project-exists message names the directory, without the usage text.
  auto inside = cli.Run({"apps", "create", "--name", "nested", "-y"}, cli.Work("/" + longest));
  EXPECT_EQ(inside.exit_code, 1);
  EXPECT_THAT(Lines(inside.err), ::testing::Contains("app create failed: a project already exists at " +
                                                     cli.Work("/" + longest)))
      << inside.err;
  EXPECT_FALSE(Contains(inside.err + inside.out, "Usage:")) << inside.err;
  // Only the 32-character app exists: the nested attempt made nothing remotely.
  EXPECT_EQ(apps().size(), 1u);
}

TEST_F(CreateE2E, ServiceFailureAtCreationLeavesNothingLocal) {
  // Makes the next app creation request fail with a 500, and the command must report the service's
  // error text.
  ASSERT_TRUE(emu.FailNext("POST", "/api/admin/v3.0/groups/" + std::string(kGroup) + "/apps", 500,
                           R"({"error":"the service is down","error_code":"InternalServerError"})"));
  auto r = cli.Run({"apps", "create", "--name", "f1", "-y"});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(Lines(r.err), ::testing::Contains("app create failed: the service is down")) << r.err;
  // The local directory is written only after the service accepts the app, so a failed request
  // leaves the working directory empty.
  EXPECT_TRUE(workEntries().empty());
}

}  // namespace
}  // namespace tessary::testing

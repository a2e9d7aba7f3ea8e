// The pieces of app create that decide without the service: the name rule, the alternative
// directory for an existing one, linking requested names to the project's clusters (with a fake
// cloud platform client) and the choice of provider region (with a UI reading answers from a
// string).
#include "commands/apps/create.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "cli/project_inputs.h"
#include "commands/apps/datasource.h"
#include "dosk/client.h"
#include "support/fake_dosk.h"
#include "support/process.h"
#include "terminal/ui.h"
#include "vellor/client.h"

namespace tessary::commands::apps {
namespace {

using testing::FakeDosk;
using testing::TempDir;

// The region becomes the first field of ProviderSettings; an empty region leaves the cluster
// without one.
vellor::Cluster cluster(std::string name, std::string state, bool paused = false, std::string region = "") {
  return vellor::Cluster{.Name = std::move(name),
                         .State = std::move(state),
                         .Paused = paused,
                         .ProviderSettings = {std::move(region)}};
}

// Counts every listing call except Groups and Status, so a test can show the platform was never
// asked. ServerlessInstances fails with serverlessErr when it is set.
class FakeVellor : public vellor::Client {
 public:
  Result<std::vector<vellor::Cluster>> Clusters(std::string_view) override {
    ++calls;
    return clusters;
  }
  Result<std::vector<vellor::Datalake>> Datalakes(std::string_view) override {
    ++calls;
    return datalakes;
  }
  Result<std::vector<vellor::Cluster>> FlexClusters(std::string_view) override {
    ++calls;
    return flex;
  }
  Result<vellor::Groups> Groups(std::string_view, vellor::UseBaseURL) override { return vellor::Groups{}; }
  Result<std::vector<vellor::ServerlessInstance>> ServerlessInstances(std::string_view) override {
    ++calls;
    if (serverlessErr) return Fail(*serverlessErr);
    return serverless;
  }
  Result<void> Status() override { return {}; }

  std::vector<vellor::Cluster> clusters, flex;
  std::vector<vellor::ServerlessInstance> serverless;
  std::vector<vellor::Datalake> datalakes;
  std::optional<Error> serverlessErr;
  int calls = 0;
};

class UIFixture : public ::testing::Test {
 protected:
  void makeUI(std::string answers, bool autoConfirm = false) {
    out = std::make_shared<terminal::StringOutStream>();
    err = std::make_shared<terminal::StringOutStream>();
    ui = std::make_unique<terminal::UI>(terminal::UIConfig{.DisableColors = true, .AutoConfirm = autoConfirm},
                                        std::make_shared<terminal::StringInStream>(std::move(answers)), out,
                                        err);
  }

  std::shared_ptr<terminal::StringOutStream> out, err;
  std::unique_ptr<terminal::UI> ui;
};

// The limit is kNameMaxLength characters: at it passes, one more fails. "caf\xc3\xa9" fails
// because its last character is a two-byte UTF-8 sequence, which is not ASCII.
TEST(CreateName, AllowedCharactersAndLength) {
  struct Case {
    std::string name;
    bool ok;
  };
  for (const Case& c : std::vector<Case>{{"a1", true},
                                         {"My_App-2", true},
                                         {std::string(kNameMaxLength, 'x'), true},
                                         {std::string(kNameMaxLength + 1, 'x'), false},
                                         {"has space", false},
                                         {"dot.ted", false},
                                         {"caf\xc3\xa9", false},
                                         {"../up", false}}) {
    auto r = ValidateAppName(c.name);
    EXPECT_EQ(r.has_value(), c.ok) << c.name;
    // A rejected name comes back as a dosk::ServerError with code InvalidFieldName, the same shape
    // as a refusal from the service.
    if (!c.ok && !r) {
      EXPECT_EQ(r.error().Message(), "Names must only include: ASCII letters, numbers, _ -");
      const auto* se = r.error().As<dosk::ServerError>();
      ASSERT_NE(se, nullptr);
      EXPECT_EQ(se->Code, "InvalidFieldName");
    }
  }
}

// Makes `dir` the root of a local app.
void writeApp(const std::string& dir) {
  // A directory with .kiv/meta.json holding a config_version, and a root_config.json beside it,
  // counts as an app root.
  ASSERT_TRUE(testing::WriteFile(dir + "/.kiv/meta.json", R"({"config_version":20230101})"));
  ASSERT_TRUE(testing::WriteFile(dir + "/root_config.json", R"({"name":"x"})"));
}

TEST(CreateLocalPath, FindDefaultPathSkipsApps) {
  TempDir wd;
  // An existing plain directory counts as free; only directories holding an app are skipped.
  writeApp(wd.Join("a-1"));
  ASSERT_TRUE(testing::WriteFile(wd.Join("a-2/notes.txt"), "plain"));
  // a-1 holds an app and is skipped; a-2 already exists but holds only a plain file, so it is
  // chosen.
  auto first = findDefaultPath(wd.Path(), "a");
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(*first, "a-2");

  // Once b-1 to b-9 all hold apps, the name falls back to "b-" plus 24 hex characters.
  for (int n = 1; n <= 9; ++n) {
    writeApp(wd.Join("b-" + std::to_string(n)));
  }
  auto last = findDefaultPath(wd.Path(), "b");
  ASSERT_TRUE(last);
  EXPECT_TRUE(std::regex_match(*last, std::regex("b-[0-9a-f]{24}"))) << *last;
}

// "a" is missing. "paused" (Paused set) and "repairing" (REPAIRING) cannot be linked. IDLE,
// CREATING and UPDATING clusters link. Of the two "dup" clusters, the later one, UPDATING,
// replaces the DELETING one.
TEST(CreateLinking, ClustersByNameWithPositionsAndStates) {
  FakeVellor cloud;
  cloud.clusters = {cluster("b", "IDLE", false, "aws-eu-west-1"), cluster("paused", "IDLE", true),
                    cluster("creating", "CREATING"), cluster("repairing", "REPAIRING"),
                    // A later cluster of the same name stands for it.
                    cluster("dup", "DELETING"), cluster("dup", "UPDATING", false, "gcp-us-east4")};
  CreateInputs in;
  in.Clusters = {"a", "b", "paused", "creating", "repairing", "dup"};
  in.ClusterServiceNames = {"s"};
  auto r = in.ResolveClusters(cloud, "g");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->NotFound, std::vector<std::string>{"a"});
  EXPECT_EQ(r->NotLinkable, (std::vector<std::string>{"paused", "repairing"}));
  ASSERT_EQ(r->Linked.size(), 3u);
  // The service name "s" belongs to position 0 ("a", not found), so "b" keeps its own name.
  EXPECT_EQ(r->Linked[0].Name, "b");
  EXPECT_EQ(r->Linked[0].Type, "ostrel-vellor");
  EXPECT_EQ(r->Linked[0].Version, 1);
  // A linked cluster's config names the cluster, reads from the primary and turns the wire
  // protocol off.
  EXPECT_EQ(r->Linked[0].Config,
            (appconfig::Object{
                {"clusterName", "b"}, {"readPreference", "primary"}, {"wireProtocolEnabled", false}}));
  EXPECT_EQ(r->Linked[0].ProviderRegion, "aws-eu-west-1");
  EXPECT_EQ(r->Linked[1].Name, "creating");
  // Linked[2] is the later "dup", so its region comes from that entry.
  EXPECT_EQ(r->Linked[2].ProviderRegion, "gcp-us-east4");

  // Nothing requested: the platform is not asked.
  CreateInputs none;
  // With no names requested, the platform is not called at all.
  cloud.calls = 0;
  ASSERT_TRUE(none.ResolveClusters(cloud, "g"));
  EXPECT_EQ(cloud.calls, 0);
}

TEST(CreateLinking, ServerlessDatalakesAndTemplateRestrictions) {
  FakeVellor cloud;
  cloud.serverless = {
      vellor::ServerlessInstance{.Name = "sv", .State = "IDLE", .ProviderSettings = {"aws-us-east-2"}}};
  cloud.datalakes = {vellor::Datalake{.Name = "lake", .State = "ACTIVE"}};
  CreateInputs in;
  in.ServerlessInstances = {"sv"};
  // Service names pair with instances by position: "x" goes with "gone", which is not found, and
  // "warehouse" names "lake".
  in.FederatedDatabaseInstances = {"gone", "lake"};
  in.FederatedDatabaseInstanceServiceNames = {"x", "warehouse"};
  auto sv = in.ResolveServerlessInstances(cloud, "g");
  ASSERT_TRUE(sv);
  ASSERT_EQ(sv->Linked.size(), 1u);
  EXPECT_EQ(sv->Linked[0].ProviderRegion, "aws-us-east-2");
  auto lakes = in.ResolveDatalakes(cloud, "g");
  ASSERT_TRUE(lakes);
  EXPECT_EQ(lakes->NotFound, std::vector<std::string>{"gone"});
  ASSERT_EQ(lakes->Linked.size(), 1u);
  EXPECT_EQ(lakes->Linked[0].Name, "warehouse");
  EXPECT_EQ(lakes->Linked[0].Type, "datalake");
  EXPECT_EQ(lakes->Linked[0].Version, 0);
  EXPECT_EQ(lakes->Linked[0].Config, (appconfig::Object{{"dataLakeName", "lake"}}));

  cloud.serverlessErr = Error("failed to get serverless instances: unexpected status code 500");
  auto failed = in.ResolveServerlessInstances(cloud, "g");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "failed to get serverless instances: unexpected status code 500");

  // A template app refuses serverless instances and federated database instances before any
  // platform call; the call counter stays at 0.
  in.Template = "web.todo";
  cloud.calls = 0;
  auto svT = in.ResolveServerlessInstances(cloud, "g");
  ASSERT_FALSE(svT);
  EXPECT_EQ(svT.error().Message(), "cannot create a template app with Serverless instances");
  auto lakeT = in.ResolveDatalakes(cloud, "g");
  ASSERT_FALSE(lakeT);
  EXPECT_EQ(lakeT.error().Message(), "cannot create a template app with federated database instances");
  EXPECT_EQ(cloud.calls, 0);
}

class CreateTemplateLinking : public UIFixture {};

TEST_F(CreateTemplateLinking, ChoosesOrRefusesTheOneCluster) {
  FakeVellor cloud;
  cloud.clusters = {cluster("c0", "IDLE", false, "aws-eu-west-1"), cluster("off", "IDLE", true)};

  // One linkable cluster and no flex cluster: taken without a question.
  makeUI("");
  CreateInputs only;
  only.Template = "web.todo";
  only.ClusterServiceNames = {"mine"};
  // With exactly one linkable cluster (c0) and no flex cluster, c0 is taken without a question.
  // The data source is renamed ostrel-vellor, with a printed notice, and only.Clusters is
  // rewritten to that cluster.
  auto taken = only.ResolveTemplateAppDataSource(*ui, cloud, "g");
  ASSERT_TRUE(taken) << taken.error().Message();
  ASSERT_EQ(taken->Clusters.size(), 1u);
  EXPECT_TRUE(taken->FlexClusters.empty());
  EXPECT_EQ(taken->Clusters[0].Name, "ostrel-vellor");
  EXPECT_EQ(taken->Clusters[0].ProviderRegion, "aws-eu-west-1");
  EXPECT_EQ(only.Clusters, std::vector<std::string>{"c0"});
  EXPECT_NE(
      out->Text().find("Overriding user-provided cluster service name(s). The template app data source will "
                       "be created with name 'ostrel-vellor'"),
      std::string::npos)
      << out->Text();

  // Several linkable: the choice of a flex cluster becomes the requested flex cluster.
  cloud.flex = {cluster("f0", "IDLE", false, "aws-us-west-2")};
  makeUI("f0\n");
  CreateInputs asked;
  asked.Template = "web.todo";
  // c0 and f0 are both linkable, so the user is asked. Choosing f0 fills FlexClusters and leaves
  // Clusters empty.
  auto chosen = asked.ResolveTemplateAppDataSource(*ui, cloud, "g");
  ASSERT_TRUE(chosen) << chosen.error().Message();
  EXPECT_TRUE(chosen->Clusters.empty());
  ASSERT_EQ(chosen->FlexClusters.size(), 1u);
  EXPECT_EQ(LinkTarget(chosen->FlexClusters[0]), "f0");
  EXPECT_EQ(asked.FlexClusters, std::vector<std::string>{"f0"});
  EXPECT_TRUE(asked.Clusters.empty());

  struct Case {
    std::vector<std::string> clusters, flex;
    std::vector<vellor::Cluster> projectClusters, projectFlex;
    std::string message;
  };
  // The clusters page for the project appears in the not-ready error messages.
  const std::string page = ClustersPage("g");
  // Each case fails: a cluster and a flex cluster requested together, no clusters at all, a paused
  // cluster requested, unknown names of either kind, and a project whose only clusters are paused
  // or being deleted.
  for (const Case& c : std::vector<Case>{
           {{"c0"}, {"f0"}, cloud.clusters, cloud.flex, "template apps can only be created with one cluster"},
           {{}, {}, {}, {}, "please create an Vellor cluster before creating a template app"},
           {{"off"},
            {},
            cloud.clusters,
            {},
            "vellor cluster 'off' is not ready to be linked. Visit " + page + " to manage your cluster"},
           {{"nope"}, {}, cloud.clusters, {}, "could not find Vellor cluster 'nope'"},
           {{}, {"nope"}, cloud.clusters, cloud.flex, "could not find Flex cluster 'nope'"},
           {{},
            {},
            {cluster("off", "IDLE", true)},
            {cluster("gone", "DELETING")},
            "no clusters ready to be linked. Visit " + page + " to manage your clusters"},
       }) {
    FakeVellor project;
    project.clusters = c.projectClusters;
    project.flex = c.projectFlex;
    makeUI("");
    CreateInputs in;
    in.Template = "web.todo";
    in.Clusters = c.clusters;
    in.FlexClusters = c.flex;
    auto r = in.ResolveTemplateAppDataSource(*ui, project, "g");
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().Message(), c.message);
  }
}

class CreateRegion : public UIFixture {};

TEST_F(CreateRegion, ProposedConfirmedOrChosen) {
  const auto one = [](std::string region) {
    return std::vector<LinkedDataSource>{ClusterDataSource("a", "a", region)};
  };
  struct Case {
    std::string given;
    std::vector<LinkedDataSource> clusters, serverless, flex;
    bool autoConfirm;
    std::string answers;
    std::string want;
    bool asksRegion;
  };
  std::vector<LinkedDataSource> two = one("aws-eu-west-1");
  two.push_back(ClusterDataSource("b", "b", "aws-eu-west-1"));
  // A given region wins. Under --yes with one linked source, that source's region is used, or
  // aws-us-east-1 if it has none. Without --yes, "y" accepts the proposed region, while "n" leads
  // to the region question, answered here by typing a region.
  for (const Case& c : std::vector<Case>{
           {"gcp-us-east4", one("aws-eu-west-1"), {}, {}, false, "", "gcp-us-east4", false},
           {"", one("aws-eu-west-1"), {}, {}, true, "", "aws-eu-west-1", false},
           {"", one(""), {}, {}, true, "", "aws-us-east-1", false},
           {"", {}, {}, one("aws-us-west-2"), false, "y\n", "aws-us-west-2", false},
           {"", {}, one("aws-sa-east-1"), {}, false, "n\nazure-westus\n", "azure-westus", true},
           // Nothing linked: the default under --yes, otherwise a question.
           {"", {}, {}, {}, true, "", "aws-us-east-1", false},
           {"", {}, {}, {}, false, "2\n", "aws-us-west-2", true},
           // Several linked: always the question, even under --yes.
           {"", two, {}, {}, true, "gcp-us-central1\n", "gcp-us-central1", true},
       }) {
    makeUI(c.answers, c.autoConfirm);
    CreateInputs in;
    if (!c.given.empty()) in.ProviderRegion = dosk::ProviderRegion(c.given);
    auto r = in.ResolveProviderRegion(*ui, c.clusters, c.serverless, c.flex);
    ASSERT_TRUE(r) << c.want << ": " << r.error().Message();
    EXPECT_EQ(*r, c.want);
    // Only the cases with asksRegion set may print the region question.
    EXPECT_EQ(out->Text().find("Select a provider region to deploy your app in:") != std::string::npos,
              c.asksRegion)
        << c.want << "\n"
        << out->Text();
  }

  makeUI("");
  CreateInputs bad;
  // A region the code does not know is rejected before any data source is looked at.
  bad.ProviderRegion = dosk::ProviderRegion("mars-north-1");
  auto r = bad.ResolveProviderRegion(*ui, {}, {}, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "mars-north-1 is not a valid provider region");
}

// The template must appear in the service's list and must not name a directory outside the app.
TEST(CreateTemplate, MustBeAKnownPlainName) {
  FakeDosk client;
  Context ctx = Context::Background();
  struct Case {
    std::string id;
    std::string message;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"web.todo", ""},
      {"nope", "template 'nope' not found"},
      // The id names the directory the client code is unpacked into; one the service lists that
      // would lead outside the app is refused before anything is created.
      {"..", "template '..' cannot be used: its client code would be written outside the app directory"},
      {"../escape",
       "template '../escape' cannot be used: its client code would be written outside the app directory"},
  };
  for (const Case& c : cases) {
    // The service lists ".." and "../escape" too, so those two are refused by the path check and
    // not by the lookup.
    client.templates = {{"web.todo", "Todo"}, {"..", "Up"}, {"../escape", "Out"}};
    NewAppInputs in;
    in.Template = c.id;
    auto r = in.ResolveTemplateID(ctx, client);
    EXPECT_EQ(r.has_value(), c.message.empty()) << c.id;
    if (!r) {
      EXPECT_EQ(r.error().Message(), c.message);
    }
  }
  // When the service lists no templates at all, the message reads "unable to find" instead of "not
  // found".
  client.templates = {};
  NewAppInputs none;
  none.Template = "web.todo";
  auto empty = none.ResolveTemplateID(ctx, client);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Message(), "unable to find template 'web.todo'");
}

TEST(CreateArgs, SuggestedCommandLine) {
  CreateInputs in;
  in.Project = "g";
  in.Name = "n";
  in.LocalPath = "n-1";
  in.ProviderRegion = dosk::ProviderRegion("aws-us-east-1");
  in.DeploymentModel = dosk::DeploymentModel("GLOBAL");
  in.Clusters = {"x", "y"};
  in.ClusterServiceNames = {"s"};
  in.FlexClusters = {"f"};
  in.DryRun = true;
  // Each cluster is followed by the service name at the same position, so "s" comes after x and y
  // has none. The provider region set above does not appear on the line. args(true) leaves out
  // --dry-run.
  EXPECT_EQ(cli::CommandDisplay("app create", in.args(false)),
            "tessary app create --project g --name n --local n-1 --deployment-model GLOBAL --cluster x "
            "--cluster-service-name s --cluster y --flex-cluster f --dry-run");
  EXPECT_EQ(cli::CommandDisplay("app create", in.args(true)).find("--dry-run"), std::string::npos);
}

}  // namespace
}  // namespace tessary::commands::apps

// The automatic-deployment settings and the GitHub push of a draft against a scripted server.
#include "dosk/deploy_config.h"

#include <gtest/gtest.h>

#include "dosk/client.h"
#include "signed_in_client.h"
#include "support/scripted_server.h"

namespace tessary::dosk {
namespace {

using tessary::testing::RecordedRequest;
using tessary::testing::ScriptedServer;

// kConfig is read with GET and written with PATCH, so both settings tests script answers for this
// one path of group "g", app "a".
constexpr const char* kConfig = "/api/admin/v3.0/groups/g/apps/a/deploy/config";
constexpr const char* kPush = "/api/admin/v3.0/groups/g/apps/a/deploy/github/push";

// DeployConfigTest adds nothing of its own; server_, client_ and ctx_ come from
// SignedInClientTest.
class DeployConfigTest : public SignedInClientTest {};

TEST_F(DeployConfigTest, GetDecodesTheSettings) {
  // The full answer sets every member, so the checks below show each JSON name reaching its field,
  // for example "provider" to ProviderType and "full_name" to Repository->FullName.
  server_.Expect("GET", kConfig, {.body = R"({"automatic_deployment":{
    "enabled": true, "provider": "github", "installation_ids": ["i1", "i2"],
    "repository": {"id": "r1", "full_name": "octo/app", "url": "https://git.example/octo/app"},
    "branch": "main", "directory": "/app", "last_modified": 1714550400}})"});
  auto got = client_.GetAutomaticDeploymentConfig(ctx_, "g", "a");
  // ASSERT rather than EXPECT, because every line below reads through got and needs a value; the
  // streamed message shows the decoding error when there is none.
  ASSERT_TRUE(got) << got.error().Message();
  const AutomaticDeploymentConfig& c = got->AutomaticDeploymentConfig;
  EXPECT_TRUE(c.Enabled);
  EXPECT_EQ(c.ProviderType, "github");
  // InstallationIDs and Repository are optionals: a present member gives a value, while a null or
  // absent member leaves them empty, as the second answer shows.
  ASSERT_TRUE(c.InstallationIDs);
  EXPECT_EQ(*c.InstallationIDs, (std::vector<std::string>{"i1", "i2"}));
  ASSERT_TRUE(c.Repository);
  EXPECT_EQ(c.Repository->FullName, "octo/app");
  EXPECT_EQ(c.Branch, "main");
  EXPECT_EQ(c.Directory, "/app");
  EXPECT_EQ(c.LastModified, 1714550400);

  // A turned-off config with installation_ids null and no repository still decodes, leaving both
  // optionals empty instead of failing.
  server_.Expect("GET", kConfig,
                 {.body = R"({"automatic_deployment":{"enabled":false,"installation_ids":null}})"});
  auto off = client_.GetAutomaticDeploymentConfig(ctx_, "g", "a");
  ASSERT_TRUE(off) << off.error().Message();
  EXPECT_FALSE(off->AutomaticDeploymentConfig.Enabled);
  EXPECT_FALSE(off->AutomaticDeploymentConfig.InstallationIDs);
  EXPECT_FALSE(off->AutomaticDeploymentConfig.Repository);

  // A string where a boolean belongs fails the whole call rather than being read as true.
  server_.Expect("GET", kConfig, {.body = R"({"automatic_deployment":{"enabled":"yes"}})"});
  EXPECT_FALSE(client_.GetAutomaticDeploymentConfig(ctx_, "g", "a"));

  // A 204 without a body is not taken as success; the error is worded "failed to deploy config"
  // for this read.
  server_.Expect("GET", kConfig, {.status = 204});
  auto odd = client_.GetAutomaticDeploymentConfig(ctx_, "g", "a");
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().Message(), "failed to deploy config: unexpected status code 204");
}

TEST_F(DeployConfigTest, PatchSendsTheSettingsWithTheirOmissions) {
  // The PATCH succeeds on 204; a 200 to the same call is refused further down.
  server_.Expect("PATCH", kConfig, {.status = 204});
  // A default PartialCodeDeploy shows what is left out when empty: provider, repository, branch
  // and directory disappear, while enabled, installation_ids and last_modified are still written,
  // as false, null and 0.
  PartialCodeDeploy p;
  ASSERT_TRUE(client_.PatchAutomaticDeploymentConfig(ctx_, "g", "a", p));
  RecordedRequest r = server_.Requests().back();
  EXPECT_EQ(r.body,
            R"({"automatic_deployment":{"enabled":false,"installation_ids":null,"last_modified":0}})");
  EXPECT_EQ(r.Header("Content-Type"), "application/json");

  server_.Expect("PATCH", kConfig, {.status = 204});
  p.AutomaticDeploymentConfig.Enabled = true;
  p.AutomaticDeploymentConfig.ProviderType = "github";
  // An empty but present vector is sent as [] instead of null, so the optional tells "no IDs"
  // apart from "not set".
  p.AutomaticDeploymentConfig.InstallationIDs = std::vector<std::string>{};
  p.AutomaticDeploymentConfig.Repository = Repository{"r1", "octo/app", "u"};
  p.AutomaticDeploymentConfig.Branch = "main";
  p.AutomaticDeploymentConfig.Directory = "/";
  p.AutomaticDeploymentConfig.LastModified = 7;
  ASSERT_TRUE(client_.PatchAutomaticDeploymentConfig(ctx_, "g", "a", p));
  EXPECT_EQ(server_.Requests().back().body,
            R"({"automatic_deployment":{"enabled":true,"provider":"github","installation_ids":[],)"
            R"("repository":{"id":"r1","full_name":"octo/app","url":"u"},"branch":"main","directory":"/",)"
            R"("last_modified":7}})");

  // Round trip: encode, dump, reparse, decode and encode again; equal JSON means FromJSON reads
  // back every member ToJSON writes, including the empty installation_ids list.
  auto back = PartialCodeDeployFromJSON(nlohmann::json::parse(PartialCodeDeployToJSON(p).dump()));
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(PartialCodeDeployToJSON(*back), PartialCodeDeployToJSON(p));

  // A 200 to the PATCH is also an unexpected status, worded for the patch.
  server_.Expect("PATCH", kConfig, {.status = 200});
  auto odd = client_.PatchAutomaticDeploymentConfig(ctx_, "g", "a", p);
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().Message(), "failed to patch deploy config: unexpected status code 200");
}

TEST_F(DeployConfigTest, PushNamesTheDeployment) {
  server_.Expect("POST", kPush, {.status = 201});
  // An empty deployment name is replaced in the body by "Deployment from Tessary CLI"; a given
  // name, as in the next call, is sent unchanged.
  ASSERT_TRUE(client_.PushAutomaticDeployment(ctx_, "g", "a", "d1", ""));
  EXPECT_EQ(server_.Requests().back().body,
            R"({"draftId":"d1","deploymentName":"Deployment from Tessary CLI"})");

  server_.Expect("POST", kPush, {.status = 201});
  ASSERT_TRUE(client_.PushAutomaticDeployment(ctx_, "g", "a", "d1", "v2"));
  EXPECT_EQ(server_.Requests().back().body, R"({"draftId":"d1","deploymentName":"v2"})");

  // The push succeeds on 201 only among these answers; 200 gives the unexpected-status error.
  server_.Expect("POST", kPush, {.status = 200});
  auto odd = client_.PushAutomaticDeployment(ctx_, "g", "a", "d1", "v2");
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().Message(), "failed to push deployment: unexpected status code 200");

  // On a 400 whose body has an "error" member, the message is that text alone, with no "failed to"
  // prefix.
  server_.Expect("POST", kPush, {.status = 400, .body = R"({"error":"no installation"})"});
  auto refused = client_.PushAutomaticDeployment(ctx_, "g", "a", "d1", "v2");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "no installation");
}

}  // namespace
}  // namespace tessary::dosk

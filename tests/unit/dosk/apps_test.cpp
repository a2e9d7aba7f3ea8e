// App, template and data-source operations, their records' JSON forms and the value types.
#include "dosk/apps.h"

#include <gtest/gtest.h>

#include "dosk/client.h"
#include "signed_in_client.h"
#include "support/scripted_server.h"
#include "support/zip.h"

namespace tessary::dosk {
namespace {

using tessary::testing::RecordedRequest;
using tessary::testing::ScriptedResponse;
using tessary::testing::ScriptedServer;

// Adds no members of its own. The tests use the server_, client_ and ctx_ that it inherits from
// SignedInClientTest.
class AppsTest : public SignedInClientTest {};

// Builds the JSON of one listed app with only the four fields these tests read back, all as
// strings.
std::string appJSON(std::string id, std::string client_app_id, std::string name, std::string group) {
  return nlohmann::json{{"_id", id}, {"client_app_id", client_app_id}, {"name", name}, {"group_id", group}}
      .dump();
}

// With empty options FindApps reads the profile and then lists each distinct project in the order
// first seen. It asks once without a product and then once for each of four products in a fixed
// order. Only two of those ten listings return an app, so the result is a-1 followed by b-2.
TEST_F(AppsTest, FindAppsWalksEveryProjectAndProduct) {
  // p1 appears twice among the roles, yet the expected targets sweep p1 only once.
  server_.Expect("GET", "/api/admin/v3.0/auth/profile",
                 {.body = R"({"roles":[{"group_id":"p1"},{"group_id":"p2"},{"group_id":"p1"}]})"});
  // The fallback answers every listing. Only the unqualified p1 listing and p2's lattix listing
  // return an app; every other listing returns an empty array.
  server_.SetFallback([](const RecordedRequest& r) -> ScriptedResponse {
    if (r.path == "/api/admin/v3.0/groups/p1/apps" && r.query.empty())
      return {.body = "[" + appJSON("1", "a-1", "a", "p1") + "]"};
    if (r.path == "/api/admin/v3.0/groups/p2/apps" && r.query == "product=lattix")
      return {.body = "[" + appJSON("2", "b-2", "b", "p2") + "]"};
    return {.body = "[]"};
  });
  auto apps = client_.FindApps(ctx_, {});
  ASSERT_TRUE(apps) << apps.error().Message();
  ASSERT_EQ(apps->size(), 2u);
  EXPECT_EQ((*apps)[0].ClientAppID, "a-1");
  EXPECT_EQ((*apps)[1].ClientAppID, "b-2");

  std::vector<std::string> targets;
  for (const auto& r : server_.Requests()) targets.push_back(r.target);
  // Comparing full targets pins both the project order and the product sequence, including the
  // leading request without a query.
  const std::vector<std::string> want = {
      "/api/admin/v3.0/auth/profile",
      "/api/admin/v3.0/groups/p1/apps",
      "/api/admin/v3.0/groups/p1/apps?product=vellor",
      "/api/admin/v3.0/groups/p1/apps?product=data-api",
      "/api/admin/v3.0/groups/p1/apps?product=lattix",
      "/api/admin/v3.0/groups/p1/apps?product=edge-server",
      "/api/admin/v3.0/groups/p2/apps",
      "/api/admin/v3.0/groups/p2/apps?product=vellor",
      "/api/admin/v3.0/groups/p2/apps?product=data-api",
      "/api/admin/v3.0/groups/p2/apps?product=lattix",
      "/api/admin/v3.0/groups/p2/apps?product=edge-server",
  };
  EXPECT_EQ(targets, want);
}

// A filter keeps an app when it equals the app's name in any letter case, or when it is a prefix
// of the client app ID. An empty filter keeps everything.
TEST_F(AppsTest, FindAppsFiltersByNameOrClientAppIDPrefix) {
  const std::string listed =
      "[" + appJSON("1", "myapp-abcde", "myapp", "g") + "," + appJSON("2", "other-zzzzz", "Other", "g") + "]";
  struct Case {
    std::string filter;
    std::vector<std::string> want;
  };
  // "app" lies inside both names and both IDs but is neither a whole name nor a prefix, so nothing
  // matches.
  const std::vector<Case> cases = {
      {"MyApp", {"myapp-abcde"}},     // the name in any case
      {"myapp-ab", {"myapp-abcde"}},  // a prefix of the client app ID
      {"app", {}},                    // neither
      {"", {"myapp-abcde", "other-zzzzz"}},
      {"OTHER", {"other-zzzzz"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    // Each case scripts only the plain group listing, with GroupID set and Products limited to
    // "standard".
    server_.Expect("GET", "/api/admin/v3.0/groups/g/apps", {.body = listed});
    auto apps = client_.FindApps(ctx_, {.GroupID = "g", .App = c.filter, .Products = {"standard"}});
    ASSERT_TRUE(apps) << apps.error().Message();
    std::vector<std::string> got;
    for (const App& a : *apps) got.push_back(a.ClientAppID);
    EXPECT_EQ(got, c.want);
  }
}

// A 404 on the listing becomes the fixed text "group could not be found" instead of the server's
// own message. A 2xx status other than 200 is also an error, and it names the code.
TEST_F(AppsTest, FindAppsErrors) {
  server_.Expect("GET", "/api/admin/v3.0/groups/nope/apps",
                 {.status = 404, .body = R"({"error":"not here"})"});
  auto missing = client_.FindApps(ctx_, {.GroupID = "nope"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "group could not be found");

  server_.Expect("GET", "/api/admin/v3.0/groups/g/apps", {.status = 203, .body = "[]"});
  auto odd = client_.FindApps(ctx_, {.GroupID = "g"});
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().Message(), "failed to get apps: unexpected status code 203");
}

// For ClientTemplate, a 204 means there is no template and is not an error, so Found is false. A
// 200 body that is not a readable zip fails with the archive reader's message prefixed. A valid
// archive comes back byte for byte.
TEST_F(AppsTest, ClientTemplateAndCompatibleTemplatesSpecialStatuses) {
  server_.Expect("GET", "/api/admin/v3.0/groups/g/apps/a/templates/t1/client", {.status = 204});
  auto none = client_.ClientTemplate(ctx_, "g", "a", "t1");
  ASSERT_TRUE(none) << none.error().Message();
  EXPECT_FALSE(none->Found);

  server_.Expect("GET", "/api/admin/v3.0/groups/g/apps/a/templates/t1/client",
                 {.status = 200, .body = "definitely not a zip", .content_type = "application/zip"});
  auto bad = client_.ClientTemplate(ctx_, "g", "a", "t1");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "failed to read client template: Not a zip archive");

  // A real archive comes back whole.
  const std::string zip_bytes = tessary::testing::ZipOf({{"README.md", "# hi\n"}});
  server_.Expect("GET", "/api/admin/v3.0/groups/g/apps/a/templates/t1/client",
                 {.status = 200, .body = zip_bytes, .content_type = "application/zip"});
  auto found = client_.ClientTemplate(ctx_, "g", "a", "t1");
  ASSERT_TRUE(found) << found.error().Message();
  EXPECT_TRUE(found->Found);
  EXPECT_EQ(found->Archive, zip_bytes);

  // CompatibleTemplates reads a 400 as "no compatible templates" and returns an empty list. A 500
  // instead fails, carrying the server's error text alone.
  server_.Expect("GET", "/api/admin/v3.0/groups/g/apps/a/templates",
                 {.status = 400, .body = R"({"error":"no"})"});
  auto compatible = client_.CompatibleTemplates(ctx_, "g", "a");
  ASSERT_TRUE(compatible) << compatible.error().Message();
  EXPECT_TRUE(compatible->empty());

  server_.Expect("GET", "/api/admin/v3.0/groups/g/apps/a/templates",
                 {.status = 500, .body = R"({"error":"boom"})"});
  auto failed = client_.CompatibleTemplates(ctx_, "g", "a");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "boom");
}

// CreateOstrelService posts the name, the type and config.uri in that key order. The
// list_namespaces command is posted with an empty JSON object, and its answer decodes into
// databases with their collection lists.
TEST_F(AppsTest, ServiceBodies) {
  server_.Expect("POST", "/api/admin/v3.0/groups/g/apps/a/services",
                 {.status = 201, .body = R"({"_id":"s1"})"});
  server_.Expect("POST", "/api/admin/v3.0/groups/g/apps/a/services/s1/commands/list_namespaces",
                 {.body = R"([{"database":"db","collections":["c1","c2"]}])"});
  ASSERT_TRUE(client_.CreateOstrelService(ctx_, "g", "a", "ostrel-cluster", "ostrel://db.example"));
  auto ns = client_.DatasourceNamespaces(ctx_, "g", "a", "s1");
  ASSERT_TRUE(ns) << ns.error().Message();
  ASSERT_EQ(ns->size(), 1u);
  EXPECT_EQ((*ns)[0].Collections, (std::vector<std::string>{"c1", "c2"}));
  // Requests are recorded in call order, so index 0 is the service creation and index 1 the
  // namespaces command.
  auto reqs = server_.Requests();
  EXPECT_EQ(reqs[0].body,
            R"({"name":"ostrel-cluster","type":"ostrel","config":{"uri":"ostrel://db.example"}})");
  EXPECT_EQ(reqs[1].body, "{}");
}

// A top-level template_id fills App::TemplateID and leaves Meta.Template empty, while
// provider_region does land in Meta. Unknown keys are ignored. A field of the wrong type, such as
// a numeric name, makes decoding fail.
TEST(AppJSON, TemplateIDBelongsToTheApp) {
  auto app = AppFromJSON(nlohmann::json::parse(
      R"({"_id":"x","template_id":"t","provider_region":"aws-us-east-1","last_used":5,"unknown":true})"));
  ASSERT_TRUE(app) << app.error().Message();
  EXPECT_EQ(app->TemplateID, "t");
  EXPECT_EQ(app->Meta.Template, "");
  EXPECT_EQ(app->Meta.ProviderRegion, "aws-us-east-1");
  EXPECT_EQ(app->LastUsed, 5);
  app->ClientAppID = "app-abcde";
  app->GroupID = "g1";
  // Option() formats the client app ID followed by the group ID in parentheses.
  EXPECT_EQ(app->Option(), "app-abcde (g1)");
  EXPECT_FALSE(AppFromJSON(nlohmann::json::parse(R"({"name":5})")));
}

// Each endpoint decodes to a variant chosen by its shape. A name with webhooks gives
// HTTPServiceSummary, a route with a method gives EndpointSummary, and a bare url gives
// HTTPEndpointCombined.
TEST(AppDescriptionJSON, DecodesEndpointKindsAndEncodesWithOmissions) {
  auto d = AppDescriptionFromJSON(nlohmann::json::parse(R"({
    "client_app_id": "app-abcde",
    "data_sources": [{"name": "zeta"}, {"name": "alpha", "type": "ostrel"}],
    "http_endpoints": [
      {"name": "svc", "webhooks": [{"name": "w", "url": "u"}]},
      {"route": "/r", "http_method": "GET", "url": "u2"},
      {"url": "only-url"}
    ],
    "services": [],
    "hosting": {"enabled": false, "status": "", "url": ""},
    "graphql": {"url": "", "custom_resolvers": ["x"]}
  })"));
  ASSERT_TRUE(d) << d.error().Message();
  ASSERT_TRUE(d->HTTPEndpoints);
  const auto& s = d->HTTPEndpoints->Summaries;
  ASSERT_EQ(s.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<HTTPServiceSummary>(s[0]));
  EXPECT_TRUE(std::holds_alternative<EndpointSummary>(s[1]));
  EXPECT_TRUE(std::holds_alternative<HTTPEndpointCombined>(s[2]));
  // An empty services list is still a services list (the describe command warns about it).
  ASSERT_TRUE(d->ServiceDescs);
  EXPECT_TRUE(d->ServiceDescs->empty());

  // Encoding leaves out hosting, graphql and services here. It sorts data sources by name, so
  // alpha comes before zeta. A combined endpoint is written with every field, empty ones included,
  // while the other two kinds keep only their own fields.
  nlohmann::ordered_json j = AppDescriptionToJSON(*d);
  EXPECT_FALSE(j.contains("hosting"));
  EXPECT_FALSE(j.contains("graphql"));
  EXPECT_FALSE(j.contains("services"));
  EXPECT_EQ(j["data_sources"][0]["name"], "alpha");
  EXPECT_EQ(j["data_sources"][1]["name"], "zeta");
  EXPECT_EQ(
      j["http_endpoints"].dump(),
      R"([{"name":"svc","webhooks":[{"name":"w","url":"u"}]},{"route":"/r","http_method":"GET","url":"u2"},)"
      R"({"name":"","webhooks":[],"route":"","http_method":"","url":"only-url"}])");
  // ordered_json keeps insertion order, so this list pins the output key order. It includes keys
  // absent from the input, such as tavin_url and auth_providers.
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"client_app_id", "name", "tavin_url", "data_sources", "http_endpoints",
                                      "auth_providers", "custom_user_data", "values", "functions", "sync",
                                      "environment", "event_subscription", "log_forwarders"}));

  // A mistyped field inside a single endpoint fails the whole description.
  EXPECT_FALSE(AppDescriptionFromJSON(nlohmann::json::parse(R"({"http_endpoints":[{"name":1}]})")));
}

// Set folds case: the model becomes upper case, while the region and the environment become lower
// case. An empty input is accepted for the model and the environment but rejected for the region.
// The version must parse as an integer and be 0 or a listed version. "no environment" appears
// among the options yet Set refuses it.
TEST(ValueTypes, SetNormalisesOrRejects) {
  const std::string regions =
      "only [aws-us-east-1, aws-us-west-2, aws-eu-central-1, aws-eu-west-1, aws-ap-southeast-1, "
      "aws-ap-southeast-2, aws-ap-south-1, aws-eu-west-2, aws-us-east-2, aws-sa-east-1, azure-eastus2, "
      "azure-westus, azure-westeurope, azure-eastasia, azure-southeastasia, gcp-us-central1, gcp-us-west1, "
      "gcp-europe-west1, gcp-asia-south1, gcp-us-east4] are allowed provider region options";
  struct Case {
    std::string type, input, want_value, want_error;
  };
  const std::vector<Case> cases = {
      {"model", "global", "GLOBAL", ""},
      {"model", "", "", ""},
      {"model", "regional", "", "unsupported deployment model, use one of [GLOBAL, LOCAL] instead"},
      {"region", "AWS-US-EAST-1", "aws-us-east-1", ""},
      {"region", "aws-us-east-3", "", regions},
      {"region", "", "", regions},
      {"env", "Production", "production", ""},
      {"env", "", "", ""},
      {"env", "no environment", "",
       "unsupported environment, use one of [no environment, development, testing, qa, production] instead"},
      {"version", "0", "0", ""},
      {"version", "20210101", "20210101", ""},
      {"version", "20220101", "", "unsupported config version, use one of [20210101, 20230101] instead"},
      {"version", "abc", "", "invalid integer \"abc\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type + " " + c.input);
    Result<void> r;
    std::string value;
    // Each type is set through its own local, and its String() is read right away. The value is
    // compared only when success is expected.
    if (c.type == "model") {
      DeploymentModel v;
      r = v.Set(c.input);
      value = v.String();
    } else if (c.type == "region") {
      ProviderRegion v;
      r = v.Set(c.input);
      value = v.String();
    } else if (c.type == "env") {
      Environment v;
      r = v.Set(c.input);
      value = v.String();
    } else {
      AppConfigVersion v;
      r = v.Set(c.input);
      value = v.String();
    }
    // An empty want_error marks a case that must succeed.
    if (c.want_error.empty()) {
      ASSERT_TRUE(r) << r.error().Message();
      EXPECT_EQ(value, c.want_value);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Message(), c.want_error);
    }
  }
}

// Unlike Set, WriteAnswer takes an option only as it is spelled in the list, so "local" and
// "AWS-US-EAST-1" are refused. A nullopt answer clears the value to empty.
TEST(ValueTypes, WriteAnswerTakesOptionsWithoutCaseFolding) {
  DeploymentModel m;
  EXPECT_TRUE(m.WriteAnswer("model", std::string("LOCAL")));
  EXPECT_EQ(m.String(), "LOCAL");
  EXPECT_FALSE(m.WriteAnswer("model", std::string("local")));
  EXPECT_TRUE(m.WriteAnswer("model", std::nullopt));
  EXPECT_EQ(m.String(), "");

  ProviderRegion p;
  EXPECT_FALSE(p.WriteAnswer("region", std::string("AWS-US-EAST-1")));
  EXPECT_TRUE(p.WriteAnswer("region", std::string("gcp-us-east4")));
  EXPECT_EQ(p.String(), "gcp-us-east4");

  Environment e;
  EXPECT_TRUE(e.WriteAnswer("env", std::string("qa")));
  EXPECT_EQ(e.String(), "qa");
  EXPECT_FALSE(e.WriteAnswer("env", std::string("no environment")));
}

}  // namespace
}  // namespace tessary::dosk

// Draft, deployment and transfer operations against a scripted loopback server, and the diff
// records' renderings and JSON decoding.
#include "dosk/transfer.h"

#include <gtest/gtest.h>

#include "appconfig/codec.h"
#include "dosk/client.h"
#include "recording_transport.h"
#include "support/process.h"
#include "support/scripted_server.h"
#include "support/zip.h"

namespace tessary::dosk {
namespace {

using tessary::testing::RecordedRequest;
using tessary::testing::ScriptedResponse;
using tessary::testing::ScriptedServer;

// The path every app-level request in these tests starts with, for group "g" and app "a", the two
// IDs passed to each client call below.
constexpr const char* kApp = "/api/admin/v3.0/groups/g/apps/a";

// Members are built in the order they are declared, and that order is needed: dir_ must exist
// before prof_ reads its path, and server_, prof_ and sent_ must all exist before client_ takes
// the URL, the profile's address and the transport.
class TransferTest : public ::testing::Test {
 protected:
  // Saves a session with access token "acc" and refresh token "ref" so the client starts signed
  // in; if the save fails, the test stops at once.
  void SetUp() override {
    prof_.SetSession({"acc", "ref"});
    ASSERT_TRUE(prof_.Save());
  }
  // Appends the rest of a path to kApp, so P("/drafts/d1") gives
  // "/api/admin/v3.0/groups/g/apps/a/drafts/d1".
  std::string P(std::string_view rest) const { return std::string(kApp) + std::string(rest); }
  // Requests accumulate on the server for the whole test, so this only fits checks made right
  // after the first call. It flags any count other than one and returns an empty record when there
  // is none, so a failure is reported instead of reading past the end.
  RecordedRequest Only() const {
    auto reqs = server_.Requests();
    EXPECT_EQ(reqs.size(), 1u);
    return reqs.empty() ? RecordedRequest{} : reqs.back();
  }
  ScriptedServer server_;
  tessary::testing::TempDir dir_;
  // The profile lives under the fixture's temporary directory, so whatever it saves stays inside
  // that directory.
  profile::Profile prof_{"default", profile::Environment{dir_.Path(), "", dir_.Path(), nullptr}};
  // Records every request the client hands to the transport, including what the scripted server
  // does not keep: the body of a GET and the URL exactly as it was encoded.
  std::shared_ptr<testing::RecordingTransport> sent_ = std::make_shared<testing::RecordingTransport>();
  // The client reads its session from prof_ and sends through sent_, which forwards to the
  // scripted server.
  Client client_{server_.URL(), &prof_, sent_};
  Context ctx_ = Context::Background();
};

// A small zip archive with one file.
std::string zipArchive() { return tessary::testing::ZipOf({{"root_config.json", "{}\n"}}); }

// A minimal configuration with one function. The pull, diff and push tests marshal it compactly to
// build the body they expect to be sent or received.
appconfig::App sampleApp() {
  appconfig::App app;
  app.Name = "myapp";
  app.ProviderRegion = "aws-us-east-1";
  app.DeploymentModel = "LOCAL";
  appconfig::Function fn;
  fn.Name = "hello";
  fn.Source = "exports = () => 'hi';";
  app.Functions.push_back(fn);
  return app;
}

// --- drafts ---

TEST_F(TransferTest, CreateDraftAndItsConflict) {
  // A draft is created only on 201, and the POST carries no body.
  server_.Expect("POST", P("/drafts"), {.status = 201, .body = R"({"_id":"d1","user_id":"u"})"});
  auto d = client_.CreateDraft(ctx_, "g", "a");
  ASSERT_TRUE(d) << d.error().Message();
  EXPECT_EQ(d->ID, "d1");
  EXPECT_EQ(Only().body, "");

  // A 400 with an error_code yields the service's "error" text as the message and a ServerError
  // holding the code.
  server_.Expect(
      "POST", P("/drafts"),
      {.status = 400, .body = R"({"error_code":"DraftAlreadyExists","error":"a draft already exists"})"});
  auto conflict = client_.CreateDraft(ctx_, "g", "a");
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error().Message(), "a draft already exists");
  ASSERT_NE(conflict.error().As<ServerError>(), nullptr);
  EXPECT_EQ(conflict.error().As<ServerError>()->Code, "DraftAlreadyExists");

  // A valid body is not enough: 200 is not the 201 this call needs, so it fails with the status in
  // the message.
  server_.Expect("POST", P("/drafts"), {.status = 200, .body = R"({"_id":"d1"})"});
  auto odd = client_.CreateDraft(ctx_, "g", "a");
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().Message(), "failed to create draft: unexpected status code 200");
}

// Draft succeeds only when the listing holds exactly one draft.
TEST_F(TransferTest, DraftNeedsExactlyOne) {
  server_.Expect("GET", P("/drafts"), {.body = R"([{"_id":"d1"}])"});
  auto one = client_.Draft(ctx_, "g", "a");
  ASSERT_TRUE(one) << one.error().Message();
  EXPECT_EQ(one->ID, "d1");

  // An empty list, two drafts and null all give the same ErrDraftNotFound, so callers cannot tell
  // "none" from "too many".
  for (const char* listed : {"[]", R"([{"_id":"d1"},{"_id":"d2"}])", "null"}) {
    SCOPED_TRACE(listed);
    server_.Expect("GET", P("/drafts"), {.body = listed});
    auto r = client_.Draft(ctx_, "g", "a");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "failed to find draft");
    EXPECT_TRUE(r.error().Is<ErrDraftNotFound>());
  }

  // A status other than 200 fails before the list is looked at, even though "[]" would decode.
  server_.Expect("GET", P("/drafts"), {.status = 201, .body = "[]"});
  auto odd = client_.Draft(ctx_, "g", "a");
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().Message(), "failed to get drafts: unexpected status code 201");
}

// Every part of the diff is decoded. The unknown member is ignored, and a null list such as
// "deleted" reads as empty.
TEST_F(TransferTest, DiffDraftDecodesEveryPart) {
  server_.Expect("GET", P("/drafts/d1/diff"), {.body = R"({
    "diffs": ["--- functions/hello", "+++ functions/hello"],
    "hosting_files_diff": {"added": ["/a.html"], "deleted": null, "modified": ["/b.css"]},
    "dependencies_diff": {"added": [{"name": "pad-text", "version": "1.3.0"}],
                          "modified": [{"name": "lodash", "version": "4.17.21", "previous_version": "4.17.20"}]},
    "graphql_config_diff": {"field_diffs": [{"field_name": "use_natural_pluralization", "previous": false, "updated": true}]},
    "schema_options_diff": {"graphql_validation_diff": [{"field_name": "read_validation_action", "previous": "ERROR", "updated": "WARN"}],
                            "rest_validation_diff": []},
    "unknown": 1
  })"});
  auto d = client_.DiffDraft(ctx_, "g", "a", "d1");
  ASSERT_TRUE(d) << d.error().Message();
  EXPECT_EQ(d->DiffList(), (std::vector<std::string>{"--- functions/hello", "+++ functions/hello"}));
  EXPECT_EQ(d->HostingFilesDiff.DiffList(), (std::vector<std::string>{"added: /a.html", "modified: /b.css"}));
  EXPECT_EQ(d->DependenciesDiff.DiffList(),
            (std::vector<std::string>{"+ pad-text@1.3.0", "lodash@4.17.20 -> lodash@4.17.21"}));
  EXPECT_EQ(d->GraphQLConfigDiff.DiffList(),
            (std::vector<std::string>{"use_natural_pluralization: false -> true"}));
  EXPECT_EQ(d->SchemaOptionsDiff.DiffList(),
            (std::vector<std::string>{"read_validation_action: ERROR -> WARN"}));
  // Len sums every part: 2 diff lines, 2 hosting paths (one added, one modified), 2 dependencies,
  // 1 GraphQL field and 1 schema option, which makes 8.
  EXPECT_EQ(d->Len(), 2u + 2u + 2u + 1u + 1u);
  EXPECT_TRUE(d->HasChanges());

  // A diff line that is not a string and a body that is not JSON both make the whole call fail.
  server_.Expect("GET", P("/drafts/d1/diff"), {.body = R"({"diffs":[1]})"});
  EXPECT_FALSE(client_.DiffDraft(ctx_, "g", "a", "d1"));
  server_.Expect("GET", P("/drafts/d1/diff"), {.body = "not json"});
  EXPECT_FALSE(client_.DiffDraft(ctx_, "g", "a", "d1"));
}

// Discarding succeeds only on 204; a 200 is treated as unexpected.
TEST_F(TransferTest, DiscardAndDeployDraft) {
  server_.Expect("DELETE", P("/drafts/d1"), {.status = 204});
  ASSERT_TRUE(client_.DiscardDraft(ctx_, "g", "a", "d1"));
  server_.Expect("DELETE", P("/drafts/d1"), {.status = 200});
  auto odd = client_.DiscardDraft(ctx_, "g", "a", "d1");
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().Message(), "failed to discard draft: unexpected status code 200");

  server_.Expect(
      "POST", P("/drafts/d1/deployment"),
      {.status = 201, .body = R"({"_id":"dep1","name":"","deployed_at":1700000000,"status":"created"})"});
  // An empty name is passed through unchanged. The deployment's status and its numeric deployed_at
  // are decoded as given.
  auto dep = client_.DeployDraft(ctx_, "g", "a", "d1", "");
  ASSERT_TRUE(dep) << dep.error().Message();
  EXPECT_EQ(dep->ID, "dep1");
  EXPECT_EQ(dep->Status, kDeploymentStatusCreated);
  EXPECT_EQ(dep->DeployedAt, 1700000000);
  // back() is used because the earlier discard requests are recorded as well.
  RecordedRequest r = server_.Requests().back();
  // The name member is sent even when empty.
  EXPECT_EQ(r.body, R"({"name":""})");
  EXPECT_EQ(r.Header("Content-Type"), "application/json");

  server_.Expect("POST", P("/drafts/d1/deployment"), {.status = 201, .body = R"({"_id":"dep2"})"});
  // The given name is sent as is in the JSON body.
  ASSERT_TRUE(client_.DeployDraft(ctx_, "g", "a", "d1", "release 1"));
  EXPECT_EQ(server_.Requests().back().body, R"({"name":"release 1"})");

  // Deploying needs 201; a 200 fails even though its body would decode.
  server_.Expect("POST", P("/drafts/d1/deployment"), {.status = 200, .body = R"({"_id":"dep2"})"});
  auto wrong = client_.DeployDraft(ctx_, "g", "a", "d1", "x");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().Message(), "failed to deploy draft: unexpected status code 200");
}

// With no limit, the request has no query and its target is the bare path.
TEST_F(TransferTest, DeploymentsLimitAndSingleDeployment) {
  server_.Expect("GET", P("/deployments"), {.body = R"([{"_id":"1","status":"successful"},{"_id":"2"}])"});
  auto all = client_.Deployments(ctx_, "g", "a", std::nullopt);
  ASSERT_TRUE(all) << all.error().Message();
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].Status, kDeploymentStatusSuccessful);
  EXPECT_EQ(server_.Requests().back().target, P("/deployments"));

  server_.Expect("GET", P("/deployments"), {.body = "[]"});
  // A limit of 5 becomes the single query parameter limit=5.
  ASSERT_TRUE(client_.Deployments(ctx_, "g", "a", 5));
  EXPECT_EQ(server_.Requests().back().query, "limit=5");

  server_.Expect("GET", P("/deployments/dep1"),
                 {.body = R"({"_id":"dep1","status":"failed","status_error_message":"bad config"})"});
  auto one = client_.Deployment(ctx_, "g", "a", "dep1");
  ASSERT_TRUE(one) << one.error().Message();
  EXPECT_EQ(one->Status, kDeploymentStatusFailed);
  EXPECT_EQ(one->StatusErrorMessage, "bad config");

  // A 404 passes the service's error text through as the message.
  server_.Expect("GET", P("/deployments/dep1"),
                 {.status = 404, .body = R"({"error":"deployment not found"})"});
  auto missing = client_.Deployment(ctx_, "g", "a", "dep1");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "deployment not found");

  // Listing needs 200; a 202 with a valid list still fails.
  server_.Expect("GET", P("/deployments"), {.status = 202, .body = "[]"});
  auto odd = client_.Deployments(ctx_, "g", "a", std::nullopt);
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().Message(), "failed to get deployments: unexpected status code 202");
}

// The draft ID travels in a JSON body on a GET, with no query. Of the two deployments listed, the
// first one is returned.
TEST_F(TransferTest, DeploymentByDraftIDIsAGetWithABody) {
  server_.Expect("GET", P("/deployments"), {.body = R"([{"_id":"dep1","status":"pending"},{"_id":"dep0"}])"});
  auto dep = client_.DeploymentByDraftID(ctx_, "g", "a", "d1");
  ASSERT_TRUE(dep) << dep.error().Message();
  EXPECT_EQ(dep->ID, "dep1");
  EXPECT_EQ(dep->Status, kDeploymentStatusPending);
  RecordedRequest r = Only();
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.query, "");
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
  // The scripted server does not read the body of a GET; the transport saw it.
  auto sent = sent_->Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].body, R"({"draft_id":"d1"})");

  // An empty list gives the same error as Draft finding none: ErrDraftNotFound with "failed to
  // find draft".
  server_.Expect("GET", P("/deployments"), {.body = "[]"});
  auto none = client_.DeploymentByDraftID(ctx_, "g", "a", "d1");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "failed to find draft");
  EXPECT_TRUE(none.error().Is<ErrDraftNotFound>());

  // Any status but 200 fails before the list is read.
  server_.Expect("GET", P("/deployments"), {.status = 201, .body = "[]"});
  auto odd = client_.DeploymentByDraftID(ctx_, "g", "a", "d1");
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().Message(), "failed to get deployment: unexpected status code 201");
}

// --- pull, diff, push, import ---

TEST_F(TransferTest, PullAsksForJSONAndDecodesTheConfiguration) {
  // The body the server returns is the compact marshalling of sampleApp, and it must decode back
  // to an equal App. The request asks for JSON through its Accept header.
  const appconfig::App want = sampleApp();
  auto body = appconfig::MarshalCompact(want);
  ASSERT_TRUE(body);
  server_.Expect("GET", P("/pull"), {.body = *body});
  auto got = client_.Pull(ctx_, "g", "a");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, want);
  EXPECT_EQ(Only().Header("Accept"), "application/json");

  // A body that is not JSON makes Pull fail.
  server_.Expect("GET", P("/pull"), {.body = "{not json"});
  EXPECT_FALSE(client_.Pull(ctx_, "g", "a"));

  // A 204 has no configuration to decode, so it is reported as an unexpected status.
  server_.Expect("GET", P("/pull"), {.status = 204});
  auto odd = client_.Pull(ctx_, "g", "a");
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().Message(), "failed to pull: unexpected status code 204");
}

// The app is sent as its compact marshalling, and include_app_diffs_on_error=true is always in the
// query.
TEST_F(TransferTest, DiffSendsTheConfigurationAndItsQuery) {
  const appconfig::App app = sampleApp();
  auto body = appconfig::MarshalCompact(app);
  ASSERT_TRUE(body);

  server_.Expect("PATCH", P("/diff"), {.body = R"(["diff one","diff two"])"});
  auto plain = client_.Diff(ctx_, "g", "a", app, {});
  ASSERT_TRUE(plain) << plain.error().Message();
  EXPECT_EQ(*plain, (std::vector<std::string>{"diff one", "diff two"}));
  RecordedRequest r = server_.Requests().back();
  EXPECT_EQ(r.query, "include_app_diffs_on_error=true");
  EXPECT_EQ(r.body, *body);
  EXPECT_EQ(r.Header("Content-Type"), "application/json");

  // A null body decodes as an empty list. The two options add config_version and reverseDiff, and
  // the query lists its parameters in alphabetical order.
  server_.Expect("PATCH", P("/diff"), {.body = "null"});
  auto reversed = client_.Diff(ctx_, "g", "a", app, {.ReverseDiff = true, .ConfigVersion = 20210101});
  ASSERT_TRUE(reversed) << reversed.error().Message();
  EXPECT_TRUE(reversed->empty());
  EXPECT_EQ(server_.Requests().back().query,
            "config_version=20210101&include_app_diffs_on_error=true&reverseDiff=true");

  // A refused configuration still carries its differences.
  server_.Expect(
      "PATCH", P("/diff"),
      {.status = 400,
       .body = R"({"error":"invalid config","error_code":"InvalidConfig","app_diffs":["+ a","- b"]})"});
  // On a 400 the error still carries the server's app_diffs as a ServerError, so callers can show
  // the differences that were refused.
  auto refused = client_.Diff(ctx_, "g", "a", app, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "invalid config");
  const ServerError* se = refused.error().As<ServerError>();
  ASSERT_NE(se, nullptr);
  EXPECT_EQ(se->AppDiffs, (std::vector<std::string>{"+ a", "- b"}));

  // A 201 is not the 200 this call needs, even with "[]" as the body.
  server_.Expect("PATCH", P("/diff"), {.status = 201, .body = "[]"});
  auto odd = client_.Diff(ctx_, "g", "a", app, {});
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().Message(), "failed to diff: unexpected status code 201");
}

// Push sends the compact marshalling with no query and succeeds only on 204.
TEST_F(TransferTest, PushAndImport) {
  const appconfig::App app = sampleApp();
  auto body = appconfig::MarshalCompact(app);
  ASSERT_TRUE(body);
  server_.Expect("PATCH", P("/push"), {.status = 204});
  ASSERT_TRUE(client_.Push(ctx_, "g", "a", app));
  RecordedRequest r = server_.Requests().back();
  EXPECT_EQ(r.body, *body);
  EXPECT_EQ(r.query, "");
  EXPECT_EQ(r.Header("Content-Type"), "application/json");

  // A 200 with a body is still unexpected for push.
  server_.Expect("PATCH", P("/push"), {.status = 200, .body = "{}"});
  auto odd = client_.Push(ctx_, "g", "a", app);
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().Message(), "failed to push: unexpected status code 200");

  // A 400 passes the service's "error" text through as the message.
  server_.Expect("PATCH", P("/push"), {.status = 400, .body = R"({"error":"push failed"})"});
  auto refused = client_.Push(ctx_, "g", "a", app);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "push failed");

  // Import posts the data with the query strategy=replace-by-name. The body is the ordered JSON
  // dumped compactly, with its keys kept in insertion order.
  server_.Expect("POST", P("/import"), {.status = 204});
  nlohmann::ordered_json data = {{"name", "myapp"}, {"values", nlohmann::ordered_json::array()}};
  ASSERT_TRUE(client_.Import(ctx_, "g", "a", data));
  r = server_.Requests().back();
  EXPECT_EQ(r.query, "strategy=replace-by-name");
  EXPECT_EQ(r.body, R"({"name":"myapp","values":[]})");

  // Import succeeds only on 204, so a 201 fails.
  server_.Expect("POST", P("/import"), {.status = 201});
  auto wrong = client_.Import(ctx_, "g", "a", data);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().Message(), "failed to import: unexpected status code 201");
}

// --- export ---

TEST_F(TransferTest, ExportQueryAndArchive) {
  // The file name comes from the filename parameter of Content-Disposition, and Archive holds the
  // response bytes unchanged.
  const std::string zip = zipArchive();
  const ScriptedResponse ok{
      .body = zip,
      .content_type = "application/zip",
      .headers = {{"Content-Disposition", R"(attachment; filename="myapp_20240501.zip")"}}};
  server_.Expect("GET", P("/export"), ok);
  auto e = client_.Export(ctx_, "g", "a", {});
  ASSERT_TRUE(e) << e.error().Message();
  EXPECT_EQ(e->FileName, "myapp_20240501.zip");
  EXPECT_EQ(e->Archive, zip);
  // With default options, the query asks for source_control=true and version 20230101.
  EXPECT_EQ(server_.Requests().back().query, "source_control=true&version=20230101");

  server_.Expect("GET", P("/export"), ok);
  // A templated export sends template=true in place of source_control, and the version comes from
  // the option, here 20210101.
  ASSERT_TRUE(
      client_.Export(ctx_, "g", "a", {.ConfigVersion = AppConfigVersion(20210101), .IsTemplated = true}));
  EXPECT_EQ(server_.Requests().back().query, "template=true&version=20210101");

  // A 204 carries no archive, so it is reported as an unexpected status.
  server_.Expect("GET", P("/export"), {.status = 204});
  auto odd = client_.Export(ctx_, "g", "a", {});
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().Message(), "failed to export: unexpected status code 204");
}

// Each case has a valid zip body, so every failure comes from the Content-Disposition header
// alone.
TEST_F(TransferTest, ExportNeedsAFileNameAndAnArchive) {
  const std::string zip = zipArchive();
  struct Case {
    std::string disposition;  // empty: no header
    std::string want_error;
  };
  // A missing header and a parameter without "=" fail in the header parser with "mime:" messages.
  // A missing, empty or differently named filename parameter all give the same "missing filename"
  // error.
  const std::vector<Case> cases = {
      {"", "mime: no media type"},
      {"attachment", "export response is missing filename"},
      {R"(attachment; filename="")", "export response is missing filename"},
      {"attachment; name=x", "export response is missing filename"},
      {"attachment; filename", "mime: invalid media parameter"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.disposition);
    ScriptedResponse resp{.body = zip, .content_type = "application/zip"};
    // The header is added only when the case gives one, which is how the first case sends none.
    if (!c.disposition.empty()) resp.headers.push_back({"Content-Disposition", c.disposition});
    server_.Expect("GET", P("/export"), resp);
    auto e = client_.Export(ctx_, "g", "a", {});
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().Message(), c.want_error);
  }

  // A usable file name is not enough: the body must also pass the zip archive check, and its
  // message names the export archive.
  server_.Expect("GET", P("/export"),
                 {.body = "not a zip", .headers = {{"Content-Disposition", "attachment; filename=app.zip"}}});
  auto bad = client_.Export(ctx_, "g", "a", {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "failed to read export archive: Not a zip archive");
}

// IDs are percent-encoded into a single path segment, so "x/../y?z" becomes "x%2F..%2Fy%3Fz" and
// cannot climb the path or start a query. The URL is read from the transport because that is where
// the encoded form can be seen.
TEST_F(TransferTest, IDsStayOneSegment) {
  server_.Enqueue({.status = 204});
  ASSERT_TRUE(client_.DiscardDraft(ctx_, "g", "a", "x/../y?z"));
  auto sent = sent_->Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].url, server_.URL() + "/api/admin/v3.0/groups/g/apps/a/drafts/x%2F..%2Fy%3Fz");
}

// --- renderings ---

TEST(DiffRecords, DependencyRenderings) {
  // A dependency renders as name@version. A change renders as the previous form, then an arrow,
  // then the current one.
  EXPECT_EQ((DependencyData{"lodash", "4.17.21"}).String(), "lodash@4.17.21");
  EXPECT_EQ((DependencyDiffData{"lodash", "4.17.21", "4.17.20"}).String(),
            "lodash@4.17.20 -> lodash@4.17.21");
}

// Strings are written as they are, with no quotes and no escaping, so "" leaves two spaces around
// nothing. Every other value is written as compact JSON, so null becomes "null" and an array
// becomes [1,"a"].
TEST(DiffRecords, FieldDiffRendersTextAsItIsAndOtherValuesAsJSON) {
  struct Case {
    nlohmann::json previous, updated;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"ERROR", "WARN", "f: ERROR -> WARN"},
      {"", "x", "f:  -> x"},
      {false, true, "f: false -> true"},
      {1, 2.5, "f: 1 -> 2.5"},
      {nullptr, "on", "f: null -> on"},
      {nlohmann::json::array({1, "a"}), nlohmann::json::object(), R"(f: [1,"a"] -> {})"},
      {nlohmann::json{{"k", "v"}}, "say \"hi\"", R"(f: {"k":"v"} -> say "hi")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ((FieldDiff{"f", c.previous, c.updated}).String(), c.want);
  }
}

// Paths are listed in the order added, deleted, modified, each with its label. Len counts them
// all: 2 + 1 + 1 = 4.
TEST(DiffRecords, HostingFilesDiffOrderAndCounts) {
  HostingFilesDiff empty;
  EXPECT_EQ(empty.Len(), 0u);
  EXPECT_FALSE(empty.HasChanges());
  EXPECT_TRUE(empty.DiffList().empty());

  HostingFilesDiff d{{"/a", "/b"}, {"/c"}, {"/d"}};
  EXPECT_EQ(d.Len(), 4u);
  EXPECT_TRUE(d.HasChanges());
  EXPECT_EQ(d.DiffList(),
            (std::vector<std::string>{"added: /a", "added: /b", "deleted: /c", "modified: /d"}));
}

// In both cases Cap equals Len plus 3, which is room for one heading per list, so it bounds the
// number of lines Strings can return.
TEST(DiffRecords, DependenciesDiffListsAndStrings) {
  DependenciesDiff empty;
  EXPECT_EQ(empty.Len(), 0u);
  EXPECT_EQ(empty.Cap(), 3u);
  EXPECT_FALSE(empty.HasChanges());
  EXPECT_TRUE(empty.Strings().empty());
  EXPECT_TRUE(empty.DiffList().empty());

  DependenciesDiff d;
  d.Added = {{"pad-text", "1.3.0"}};
  d.Deleted = {{"time-span", "2.29.4"}};
  d.Modified = {{"lodash", "4.17.21", "4.17.20"}};
  EXPECT_EQ(d.Len(), 3u);
  EXPECT_EQ(d.Cap(), 6u);
  EXPECT_TRUE(d.HasChanges());
  // DiffList marks added entries with "+ ", deleted ones with "- ", and shows modified ones as
  // previous -> current.
  EXPECT_EQ(d.DiffList(), (std::vector<std::string>{"+ pad-text@1.3.0", "- time-span@2.29.4",
                                                    "lodash@4.17.20 -> lodash@4.17.21"}));
  // Strings puts a heading before each list that has entries, then indents each entry and marks it
  // "+", "-" or "*".
  EXPECT_EQ(d.Strings(),
            (std::vector<std::string>{"Added Dependencies", "  + pad-text@1.3.0", "Removed Dependencies",
                                      "  - time-span@2.29.4", "Modified Dependencies",
                                      "  * lodash@4.17.20 -> lodash@4.17.21"}));
  EXPECT_LE(d.Strings().size(), d.Cap());

  // One added and one modified entry: four lines, no heading for the empty list.
  DependenciesDiff two;
  two.Added = {{"a", "1.0.0"}};
  two.Modified = {{"b", "2.0.0", "1.0.0"}};
  EXPECT_EQ(two.Strings(), (std::vector<std::string>{"Added Dependencies", "  + a@1.0.0",
                                                     "Modified Dependencies", "  * b@1.0.0 -> b@2.0.0"}));
}

// SchemaOptionsDiff lists GraphQL validation changes before REST ones, whatever order they were
// set in.
TEST(DiffRecords, GraphQLAndSchemaOptionsDiffs) {
  GraphQLConfigDiff g;
  EXPECT_FALSE(g.HasChanges());
  g.FieldDiffs = {{"a", 1, 2}, {"b", "x", "y"}};
  EXPECT_EQ(g.Len(), 2u);
  EXPECT_TRUE(g.HasChanges());
  EXPECT_EQ(g.DiffList(), (std::vector<std::string>{"a: 1 -> 2", "b: x -> y"}));

  SchemaOptionsDiff s;
  EXPECT_FALSE(s.HasChanges());
  s.RestValidationDiffs = {{"rest", "OFF", "ERROR"}};
  s.GraphQLValidationDiffs = {{"gql", "WARN", "ERROR"}};
  EXPECT_EQ(s.Len(), 2u);
  EXPECT_TRUE(s.HasChanges());
  EXPECT_EQ(s.DiffList(), (std::vector<std::string>{"gql: WARN -> ERROR", "rest: OFF -> ERROR"}));
}

// Len counts every part of the diff, but DiffList returns only the plain Diffs lines.
TEST(DiffRecords, AppDraftDiffCountsEveryPartButListsOnlyItsDiffs) {
  AppDraftDiff d;
  EXPECT_EQ(d.Len(), 0u);
  EXPECT_FALSE(d.HasChanges());

  // Only the hosting files differ: changes, yet an empty list.
  d.HostingFilesDiff.Modified = {"/index.html"};
  EXPECT_TRUE(d.HasChanges());
  EXPECT_EQ(d.Len(), 1u);
  EXPECT_TRUE(d.DiffList().empty());

  d.Diffs = {"one", "two"};
  d.DependenciesDiff.Added = {{"a", "1"}};
  d.GraphQLConfigDiff.FieldDiffs = {{"f", 1, 2}};
  d.SchemaOptionsDiff.RestValidationDiffs = {{"r", 1, 2}};
  // The count is 2 diff lines, plus 1 hosting file, 1 dependency, 1 GraphQL field and 1 REST
  // option, which makes 6.
  EXPECT_EQ(d.Len(), 6u);
  EXPECT_EQ(d.DiffList(), (std::vector<std::string>{"one", "two"}));
}

// Null members and a null document decode as empty. An object where a list belongs, a top level
// that is not an object, or a nested path that is not a string all fail, including inside
// AppDraftDiffFromJSON.
TEST(DiffRecords, DependenciesDiffFromJSON) {
  auto d = DependenciesDiffFromJSON(nlohmann::json::parse(
      R"({"added":[{"name":"a","version":"1"}],"deleted":null,"modified":[{"name":"b","version":"2","previous_version":"1"}]})"));
  ASSERT_TRUE(d) << d.error().Message();
  EXPECT_EQ(d->Added.size(), 1u);
  EXPECT_TRUE(d->Deleted.empty());
  EXPECT_EQ(d->Modified[0].PreviousVersion, "1");
  EXPECT_TRUE(DependenciesDiffFromJSON(nlohmann::json()));
  EXPECT_FALSE(DependenciesDiffFromJSON(nlohmann::json::parse(R"({"added":{}})")));
  EXPECT_FALSE(DependenciesDiffFromJSON(nlohmann::json::parse(R"([1])")));
  EXPECT_FALSE(AppDraftDiffFromJSON(nlohmann::json::parse(R"({"hosting_files_diff":{"added":[1]}})")));
}

}  // namespace
}  // namespace tessary::dosk

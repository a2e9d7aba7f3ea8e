// Schema and GitHub operations of the admin client against a scripted server: the validation
// body, decoding of models and generated schemas, the device-flow poll and path escaping.
#include <gtest/gtest.h>

#include "dosk/client.h"
#include "recording_transport.h"
#include "support/process.h"
#include "support/scripted_server.h"

namespace tessary::dosk {
namespace {

using tessary::testing::ScriptedServer;

constexpr const char* kApp = "/api/admin/v3.0/groups/g/apps/a";

// Each test gets a fresh scripted server, a temporary directory, a profile with a saved session,
// and a client that sends through a recording transport to that server.
class SchemaClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    prof_.SetSession({"acc", "ref"});
    // The session is saved before any request is made, and the ASSERT ends the test if saving
    // fails.
    ASSERT_TRUE(prof_.Save());
  }
  std::string path(const std::string& rest) const { return std::string(kApp) + rest; }

  ScriptedServer server_;
  tessary::testing::TempDir dir_;
  // Members are built in declaration order, so dir_ exists before prof_ uses its path, and server_
  // and sent_ exist before client_ takes the URL and the transport.
  profile::Profile prof_{"default", profile::Environment{dir_.Path(), "", dir_.Path(), nullptr}};
  // The scripted server does not read the body of a GET; the transport shows what was sent.
  std::shared_ptr<testing::RecordingTransport> sent_ = std::make_shared<testing::RecordingTransport>();
  Client client_{server_.URL(), &prof_, sent_};
  Context ctx_ = Context::Background();
};

TEST_F(SchemaClientTest, ValidateSendsOnlyWhatIsGiven) {
  const std::string url = path("/services/s1/commands/validate_documents");
  const char* answer =
      R"({"errors":[{"error_code":"required","error_count":2,"field":"age","failed_ids":[1,2],
    "failed_documents_query":"{}"}],"total_processed_count":5,"total_error_count":2})";
  server_.Expect("POST", url, {.body = answer});
  // With only Limit set, the body holds the collection, the database and the limit; unset options
  // are left out rather than sent as null or zero.
  auto got = client_.SchemaValidate(ctx_, "g", "a", "s1", "zoo", "dogs", ValidateOptions{.Limit = 500});
  ASSERT_TRUE(got) << got.error().Message();
  // Keys come out in alphabetical order, not in the order the options are declared.
  EXPECT_EQ(server_.Requests().back().body,
            R"({"collection_name":"dogs","database_name":"zoo","limit":500})");
  ASSERT_EQ(got->Errors.size(), 1u);
  EXPECT_EQ(got->Errors[0].ErrorCount, 2);
  // FailedIDs keeps the ids as raw JSON rather than as typed values.
  EXPECT_EQ(got->Errors[0].FailedIDs, nlohmann::ordered_json::parse("[1,2]"));
  EXPECT_EQ(got->TotalErrorCount, 2);

  server_.Expect("POST", url, {.body = answer});
  ValidateOptions all{.Schema = nlohmann::ordered_json{{"bsonType", "object"}},
                      .Limit = 10,
                      .Skip = 3,
                      .Filter = nlohmann::ordered_json{{"a", 1}},
                      .Sort = nlohmann::ordered_json{{"b", -1}}};
  ASSERT_TRUE(client_.SchemaValidate(ctx_, "g", "a", "s1", "zoo", "dogs", all));
  // Schema goes out as from_schema and Filter as query; all five options appear, still in
  // alphabetical key order.
  EXPECT_EQ(
      server_.Requests().back().body,
      R"({"collection_name":"dogs","database_name":"zoo","from_schema":{"bsonType":"object"},"limit":10,)"
      R"("query":{"a":1},"sort":{"b":-1},"skip":3})");
}

TEST_F(SchemaClientTest, ModelsAndGeneratedSchemasDecode) {
  server_.Expect(
      "GET", path("/sync/client_schemas/TYPE_SCRIPT"),
      {.body = R"([{"service_id":"s","rule_id":"r","model_name":"Dog","collection_display_name":"c.zoo.dogs",
                   "import_statements":["import b;\n","import a;\n"],"schema":"type Dog = {};\n",
                   "warnings":[{"error":"w","error_code":"W1"}],"error":{"error":"e","error_code":""}}])"});
  auto models = client_.SchemaModels(ctx_, "g", "a", "TYPE_SCRIPT");
  ASSERT_TRUE(models) << models.error().Message();
  ASSERT_EQ(models->size(), 1u);
  // Both import statements are kept.
  EXPECT_EQ((*models)[0].Imports.size(), 2u);
  EXPECT_EQ((*models)[0].Warnings[0].Code, "W1");
  // The error's message is decoded even though its code is empty.
  EXPECT_EQ((*models)[0].Error.Message, "e");

  server_.Expect(
      "POST", path("/commands/generate_schema_from_json"),
      {.body =
           R"({"schema":{"title":"Pet","properties":{"name":{"bsonType":"string"}},"required":["name"]}})"});
  auto gen =
      client_.GenerateSchemaFromJSON(ctx_, "g", "a", nlohmann::ordered_json{{"from_json", {{"name", "x"}}}});
  ASSERT_TRUE(gen) << gen.error().Message();
  // The generated schema keeps the service's key order (title, properties, required) when it is
  // turned back into JSON.
  EXPECT_EQ(GeneratedSchemaToJSON(*gen).dump(),
            R"({"title":"Pet","properties":{"name":{"bsonType":"string"}},"required":["name"]})");

  server_.Expect("POST", path("/services/s1/commands/generate_schema"),
                 {.body = R"({"schema":{"properties":[]}})"});
  // An answer whose properties is an array instead of an object must come back as an error.
  EXPECT_FALSE(client_.GenerateSchema(ctx_, "g", "a", "s1", nlohmann::ordered_json::object()));
}

TEST_F(SchemaClientTest, DeviceFlowPollsUntilAuthorised) {
  const std::string url = path("/deploy/github/cli/access_token");
  // The first poll answers 400 with a pending code and the second answers 200, so the client must
  // treat pending as a reason to ask again.
  server_.Expect("GET", url,
                 {.status = 400, .body = R"({"error":"authorization pending","error_code":"Pending"})"});
  server_.Expect("GET", url, {.status = 200, .body = "{}"});
  DeviceFlowLoginResponse device{
      .DeviceCode = "dc", .UserCode = "UC", .VerificationURI = "v", .ExpiresIn = 60, .Interval = 0};
  ASSERT_TRUE(client_.AutomaticDeploymentGithubAuthPollForToken(ctx_, "g", "a", device));
  auto sent = sent_->Sent();
  // There are two requests: the pending poll and the successful one.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].method, "GET");
  // The device details go in the GET's body as JSON, in the struct's field order rather than in
  // alphabetical order.
  EXPECT_EQ(sent[0].body,
            R"({"device_code":"dc","user_code":"UC","verification_uri":"v","expires_in":60,"interval":0})");

  // A device code that has run out ends the wait with the service's error.
  server_.Expect("GET", url, {.status = 400, .body = R"({"error":"expired","error_code":"Expired"})"});
  device.ExpiresIn = 1;
  device.Interval = 1;
  // The expiry answer ends the poll, and the message is the service's error text, not its code.
  auto expired = client_.AutomaticDeploymentGithubAuthPollForToken(ctx_, "g", "a", device);
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().Message(), "expired");
}

TEST_F(SchemaClientTest, BranchNamesAreEscapedInPaths) {
  // Enqueue answers whatever request comes next, so the path is checked afterwards from the
  // recorded target.
  server_.Enqueue({.body = R"([{"name":"app"}])"});
  auto dirs = client_.AutomaticDeploymentDirectories(ctx_, "g", "a", "r/1", "feature/x");
  ASSERT_TRUE(dirs) << dirs.error().Message();
  // The slashes inside the repository and branch names become %2F, so each one stays a single path
  // segment.
  EXPECT_EQ(server_.Requests().back().target,
            path("/deploy/github/repositories/r%2F1/branches/feature%2Fx/directories"));
  ASSERT_EQ(dirs->size(), 1u);
  EXPECT_EQ((*dirs)[0].Name, "app");
}

}  // namespace
}  // namespace tessary::dosk

// The schema commands through the real binary against the emulator: data models generated from
// the deployed schemas, schemas generated from sample documents and from a JSON file (and saved
// into the local app), and validation of a collection against the deployed or the local schema.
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

// The deployed schema for zoo.dogs requires all three fields. Against the samples in zooOptions,
// dog 2 has no age (a required error) and dog 3 has a numeric name (a type error), so validating
// against it gives the two errors checked later.
json dogsSchema() {
  return {
      {"title", "Dog"},
      {"bsonType", "object"},
      {"required", {"_id", "name", "age"}},
      {"properties",
       {{"_id", {{"bsonType", "int"}}}, {"name", {{"bsonType", "string"}}}, {"age", {{"bsonType", "int"}}}}}};
}

// No required list, so lives is optional; the flat TypeScript case expects it as "lives?:
// number;".
json catsSchema() {
  return {{"title", "Cat"}, {"bsonType", "object"}, {"properties", {{"lives", {{"bsonType", "int"}}}}}};
}

// The namespaces of the cluster and the sample documents of zoo.dogs.
EmulatorOptions zooOptions() {
  // Only zoo.dogs has sample documents. Dog 2 lacks age and dog 3's name is the number 7, so the
  // sample-based schema drops age from required and gives name two types.
  return EmulatorOptions{
      .config = {{"namespaces", json::array({json{{"database", "zoo"}, {"collections", {"dogs", "cats"}}}})},
                 {"samples",
                  {{"cluster0",
                    {{"zoo",
                      {{"dogs", json::array({json{{"_id", 1}, {"name", "Rex"}, {"age", 3}},
                                             json{{"_id", 2}, {"name", "Fido"}},
                                             json{{"_id", 3}, {"name", 7}, {"age", 2}}})}}}}}}}}};
}

// The emulator is built from zooOptions, so the namespaces and samples exist before the base SetUp
// signs in and creates the app.
class SchemaE2E : public SignedInAppE2E {
 protected:
  SchemaE2E() : SignedInAppE2E(zooOptions()) {}

  void SetUp() override {
    SignedInAppE2E::SetUp();
    // Posting services needs the app and token from the base SetUp, so a fatal failure there stops
    // this step.
    if (HasFatalFailure()) return;
    // An HTTP service is no data source to sample or validate, and is never offered.
    for (const auto& svc : {json{{"name", "webhooks"}, {"type", "http"}},
                            json{{"name", "cluster0"}, {"type", "ostrel-vellor"}}}) {
      auto made = cli.Admin().Post(appPath("/services"), CliSandbox::Bearer(adminToken), svc.dump(),
                                   "application/json");
      // An ASSERT inside the loop returns from SetUp, so a refused service leaves the rest of the
      // setup undone.
      ASSERT_EQ(StatusOf(made), 201) << BodyOf(made);
      // Assigned on every pass, so it ends up holding the _id of the last service posted,
      // cluster0; the validate test passes this id to -s in place of the name.
      clusterID = json::parse(made->body).value("_id", "");
    }
    // Links each schema to a cluster0 namespace, which is what datamodels and validate read.
    ASSERT_TRUE(emu.SetSchemas(
        appID,
        json::array(
            {json{{"metadata", {{"data_source", "cluster0"}, {"database", "zoo"}, {"collection", "dogs"}}},
                  {"schema", dogsSchema()}},
             json{{"metadata", {{"data_source", "cluster0"}, {"database", "zoo"}, {"collection", "cats"}}},
                  {"schema", catsSchema()}}})));
  }

  // Pulls the app into work/local and returns that directory.
  std::string pullLocal() {
    // Runs from the work directory and names the app "shop". A failed pull is only an EXPECT, so
    // the caller still gets the path and fails later on its own checks.
    auto pulled = cli.Run({"pull", "--remote", "shop", "--local", "local", "-y"});
    EXPECT_EQ(pulled.exit_code, 0) << pulled.out << pulled.err;
    return cli.Work("/local");
  }

  int requestsEnding(const std::string& suffix) {
    int n = 0;
    // Adds the bool as 0 or 1. A request with no path gives "", which never ends with a non-empty
    // suffix.
    for (const auto& r : emu.Requests()) n += r.value("path", "").ends_with(suffix);
    return n;
  }

  std::string clusterID;
};

TEST_F(SchemaE2E, Datamodels) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  // Present strings are searched in stdout and stderr together, so an error message counts; absent
  // strings are checked in stdout only.
  const std::vector<Case> cases = {
      {{"--language", "ts", "--name", "Dog"},
       0,
       {"The following Typescript data model was generated from your schema: DOG\n\nimport { ObjectId, "
        "Decimal128 } from \"bson\";\n\nexport type Dog = {\n",
        "  age: number;\n"},
       {"Cat"}},
      {{"--language", "TypeScript", "--flat", "--no-imports"},
       0,
       {"The following Typescript data models were generated from your schema\n\nexport type Dog = {\n",
        "};\n\nexport type Cat = {\n  lives?: number;\n};\n"},
       {"import", "data model was"}},
      {{"--language", "swift", "--name", "Bird"}, 0, {}, {"Dog", "Cat", "No Swift models"}},
      {{"--language", "rust"},
       1,
       {"'rust' is not a recognized language, instead try: c_sharp, java, javascript, kotlin, objective_c, "
        "swift, typescript"},
       {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"schema", "datamodels", "-a", "shop"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The trace label is the language value, so every case needs at least two args.
    SCOPED_TRACE(c.args[1]);
    auto r = cli.Run(args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    for (const auto& p : c.present)
      EXPECT_TRUE(Contains(r.out + r.err, p)) << p << "\n---\n" << r.out << r.err;
    for (const auto& a : c.absent) EXPECT_FALSE(Contains(r.out, a)) << a << "\n---\n" << r.out;
  }

  // Every language gives a model that names the schema's title.
  for (const char* lang : {"c_sharp", "java", "javascript", "kotlin", "objective_c", "swift"}) {
    // Each language is asked for the Cat model by name, and its output must mention the title.
    auto r = cli.Run({"schema", "datamodels", "-a", "shop", "--language", lang, "--name", "Cat"});
    EXPECT_EQ(r.exit_code, 0) << lang << r.err;
    EXPECT_TRUE(Contains(r.out, "Cat")) << lang << r.out;
  }
}

TEST_F(SchemaE2E, GenerateFromSampleSavesIntoTheLocalApp) {
  const std::string local = pullLocal();
  // Runs inside the pulled app, so --save writes into that copy.
  auto r = cli.Run({"schema", "generate", "-s", "cluster0", "-d", "zoo", "-c", "dogs", "--save"}, local);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // The saved path is built as data_sources/<source>/<database>/<collection>/schema.json.
  const std::string file = local + "/data_sources/cluster0/zoo/dogs/schema.json";
  EXPECT_TRUE(Contains(r.out, "Generated Schema:")) << r.out;
  EXPECT_TRUE(Contains(r.out, "Successfully wrote schema to " + file)) << r.out;
  auto text = ReadFile(file);
  ASSERT_TRUE(text) << file;
  // The file must end with a newline after the closing brace.
  EXPECT_TRUE(text->ends_with("}\n"));
  json saved = json::parse(*text);
  // With no --title, the title is the collection name.
  EXPECT_EQ(saved["title"], "dogs");
  EXPECT_EQ(saved["required"], json({"_id", "name"}));  // "age" is missing from one sample
  EXPECT_EQ(saved["properties"]["age"]["bsonType"], "int");
  // Dog 3's name is the number 7, so name takes both string and int.
  EXPECT_EQ(saved["properties"]["name"]["bsonType"], json({"string", "int"}));
}

TEST_F(SchemaE2E, GenerateFromFileWritesNothingWithoutSave) {
  const std::string local = pullLocal();
  ASSERT_TRUE(
      WriteFile(local + "/sample.json", R"({"name": "Rex", "tags": ["good"], "vet": {"city": "Oslo"}})"));
  auto r = cli.Run({"schema", "generate", "--path", "sample.json", "--title", "Pet"}, local);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(Contains(r.out, "Generated Schema:")) << r.out;
  EXPECT_TRUE(Contains(r.out, "\"title\": \"Pet\"")) << r.out;
  EXPECT_TRUE(Contains(r.out, "\"bsonType\": \"array\"")) << r.out;
  // Without --save, no directory for the namespace appears in the local app.
  EXPECT_FALSE(std::filesystem::exists(local + "/data_sources/cluster0/zoo")) << r.out;
}

// Bad input fails before the service is asked to generate anything and writes nothing.
TEST_F(SchemaE2E, GenerateRefusesBadInput) {
  const std::string local = pullLocal();
  // sample.json exists, so the --path cases below fail for their flag mix and not for a missing
  // file.
  ASSERT_TRUE(WriteFile(local + "/sample.json", R"({"name": "Rex"})"));
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"-s", "cluster0", "-d", "admin", "-c", "dogs", "--save"}, "database name 'admin' is not allowed"},
      {{"-s", "cluster0", "-d", "zoo", "-c", "system.users", "--save"},
       "collection name cannot start with \"system.\""},
      {{"-s", "cluster0", "-d", "a.b", "-c", "dogs"}, "invalid character '.' in database name"},
      {{"-s", "cluster0", "-d", "zoo", "-c", ".hidden"}, "collection name cannot start with \".\""},
      {{"-s", "cluster0", "-d", "zoo", "-c", "a/../../escape", "--save"},
       "cannot use \"a/../../escape\" as a directory name"},
      {{"--path", "sample.json", "-d", "zoo", "-s", "cluster0", "-c", "admin.$x", "--save"},
       "invalid character '$' in collection name"},
      {{"-s", "webhooks", "-d", "zoo", "-c", "dogs"}, "invalid data source: webhooks"},
      {{"--limit", "0"}, "invalid limit: 0. Sample size must be within the range of 1 - 50000"},
      {{"--limit", "50001"}, "invalid limit: 50001. Sample size must be within the range of 1 - 50000"},
      {{"--path", "sample.json", "--limit", "10"},
       "limit, skip, sort, projection, and filter cannot be passed in with --path flag"},
      {{"--path", "sample.json", "--database", "x"},
       "datasource, database, and collection cannot be passed in with the --path flag, unless the --save "
       "flag is enabled"},
      {{"--path", "missing.json"}, "invalid path: " + local + "/missing.json. File does not exist"},
      {{"-s", "cluster0", "-d", "zoo", "-c", "dogs", "--filter", "{oops"}, "invalid filter: "},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"schema", "generate"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.message);
    // Runs with local as the working directory, so the relative "missing.json" appears in the
    // message as local + "/missing.json".
    auto r = cli.Run(args, local);
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_TRUE(Contains(r.err, c.message)) << r.err;
  }
  // Zero requests to either generate command shows every refusal happened before the service was
  // asked.
  EXPECT_EQ(requestsEnding("/commands/generate_schema"), 0);
  EXPECT_EQ(requestsEnding("/commands/generate_schema_from_json"), 0);
  // The --save cases must not have made the cluster0 directory.
  EXPECT_FALSE(std::filesystem::exists(local + "/data_sources/cluster0"));
  // The "a/../../escape" case must not have made a directory outside the work tree either.
  EXPECT_FALSE(std::filesystem::exists(cli.Home().Join("escape")));
}

TEST_F(SchemaE2E, ValidateAgainstTheDeployedSchema) {
  const std::vector<std::string> args = {"schema",  "validate", "-a",  "shop", "-s",
                                         clusterID, "-d",       "zoo", "-c",   "dogs"};
  // Without --error-path, the summary is printed along with a hint naming that flag.
  auto plain = cli.Run(args);
  ASSERT_EQ(plain.exit_code, 0) << plain.out << plain.err;
  // Two errors: dog 2 misses the required age, and dog 3's name is not a string.
  EXPECT_TRUE(Contains(plain.out, "JSON Validation Errors: 2\n")) << plain.out;
  EXPECT_TRUE(Contains(plain.out, "Required Field")) << plain.out;
  EXPECT_TRUE(Contains(plain.out, "RequiredError")) << plain.out;
  EXPECT_TRUE(Contains(plain.out, "Invalid Type")) << plain.out;
  EXPECT_TRUE(Contains(
      plain.out, "please run the command again with \"--error-path <path for validation_errors.json>\""))
      << plain.out;

  std::vector<std::string> withPath = args;
  // The relative path is taken from the tool's working directory, which is the work directory, so
  // the file lands in work/out/details.
  withPath.insert(withPath.end(), {"--error-path", "out/details"});
  auto saved = cli.Run(withPath);
  ASSERT_EQ(saved.exit_code, 0) << saved.err;
  // Once a path is given, the hint is no longer printed.
  EXPECT_FALSE(Contains(saved.out, "--error-path <path")) << saved.out;
  auto text = ReadFile(cli.Home().Join("work/out/details/validation_errors.json"));
  ASSERT_TRUE(text);
  json errors = json::parse(*text);
  // The size is checked first, so the map keyed by error_code can only hold both kinds if they are
  // distinct.
  ASSERT_EQ(errors.size(), 2u) << *text;
  std::map<std::string, json> byCode;
  for (const auto& e : errors) byCode[e["error_code"]] = e;
  EXPECT_EQ(byCode["required"]["field"], "age");
  // Only the document with _id 2 lacks age.
  EXPECT_EQ(byCode["required"]["failed_ids"], json({2}));
  EXPECT_EQ(byCode["invalid_type"]["field"], "name");
  EXPECT_EQ(byCode["invalid_type"]["error_count"], 1);

  // birds is not among the configured namespaces, so the run fails.
  auto bad = cli.Run({"schema", "validate", "-a", "shop", "-s", "cluster0", "-d", "zoo", "-c", "birds"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_TRUE(Contains(bad.err, "invalid collection: birds")) << bad.err;
}

TEST_F(SchemaE2E, ValidateAgainstTheLocalSchema) {
  const std::string local = pullLocal();
  // The local schema no longer asks for an age: only the dog with a numeric name fails.
  ASSERT_TRUE(WriteFile(
      local + "/data_sources/cluster0/zoo/dogs/schema.json",
      R"({"bsonType": "object", "required": ["name"], "properties": {"name": {"type": "string"}}})"));
  auto r =
      cli.Run({"schema", "validate", "--use-local-app", "-s", "cluster0", "-d", "zoo", "-c", "dogs"}, local);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(Contains(r.out, "JSON Validation Errors: 1\n")) << r.out;
  EXPECT_FALSE(Contains(r.out, "RequiredError")) << r.out;

  auto missing =
      cli.Run({"schema", "validate", "--use-local-app", "-s", "cluster0", "-d", "zoo", "-c", "cats"}, local);
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_TRUE(Contains(missing.err,
                       "local schema not found at " + local + "/data_sources/cluster0/zoo/cats/schema.json"))
      << missing.err;
}

}  // namespace
}  // namespace tessary::testing

// The emulator's transfer endpoints on their own, over plain HTTP: configurations (pull, diff,
// push, import, export), the draft-and-deploy cycle, hosting files and function dependencies.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <zip.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <tuple>

#include "support/emulator.h"
#include "support/process.h"

namespace {

using json = nlohmann::json;
using tessary::testing::BodyOf;
using tessary::testing::Emulator;
using tessary::testing::EmulatorOptions;
using tessary::testing::StatusOf;

// Each test gets its own emulator from SetUp, seeded with one user and one group, then signs in
// and creates an app, so every test starts from a new app with no drafts, deployments, assets or
// installed dependencies. The fixture keeps the bearer header and the app's path prefix, and every
// request goes through at(), get(), send() or pulled(), which add both. The tests talk to the
// emulator only over HTTP, apart from the emulator's hooks that make the next diff, deployment,
// dependency install or request fail, and its State() and DataDir(), which the tests read to check
// stored data. The free helpers build or take apart what the tests send and check: multipart asset
// bodies, zip archives, archives made by external tools, and sends that could raise SIGPIPE.
constexpr const char* kGroup = "5f0000000000000000000001";

// A missing response gives a null json. A body that is not valid JSON gives nlohmann's discarded
// value instead of an exception, so a bad body makes the comparison that follows fail without
// aborting the test.
json parse(const httplib::Result& r) { return r ? json::parse(r->body, nullptr, false) : json(); }

// The files of a zip archive by name; nullopt when it cannot be read. Its members are
// compressed, so its content is only seen once unpacked.
std::optional<std::map<std::string, std::string>> unzip(const std::string& bytes) {
  zip_error_t err;
  zip_error_init(&err);
  // With freep set to 0, libzip does not take ownership of the bytes, so `bytes` must outlive the
  // archive, which it does because the archive is discarded before returning.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  // On success zip_open_from_source takes ownership of src. On failure the caller still owns it,
  // which is why the branch below frees it.
  zip_t* za = src == nullptr ? nullptr : zip_open_from_source(src, ZIP_RDONLY, &err);
  // The error record is finalized here because nothing below reads it. Failures are reported only
  // as nullopt.
  zip_error_fini(&err);
  if (za == nullptr) {
    if (src != nullptr) zip_source_free(src);
    return std::nullopt;
  }
  std::map<std::string, std::string> files;
  bool ok = true;
  // The loop stops at the first entry that cannot be opened or read, so a partly read archive is
  // never returned.
  for (zip_int64_t i = 0; ok && i < zip_get_num_entries(za, 0); ++i) {
    const char* name = zip_get_name(za, static_cast<zip_uint64_t>(i), 0);
    // An entry whose name cannot be read is treated like one that cannot be opened.
    zip_file_t* f = name == nullptr ? nullptr : zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
    ok = f != nullptr;
    if (!ok) break;
    // Entries are keyed by name, so a second entry with the same name appends to the data of the
    // first.
    std::string& data = files[name];
    char buf[8192];
    zip_int64_t n;
    while ((n = zip_fread(f, buf, sizeof buf)) > 0) data.append(buf, static_cast<std::size_t>(n));
    // Only a clean end of entry (0) counts as success. A -1 from a corrupt member fails the whole
    // archive.
    ok = n == 0;
    zip_fclose(f);
  }
  // zip_discard closes the archive without writing anything and also releases the source it took
  // over.
  zip_discard(za);
  if (!ok) return std::nullopt;
  return files;
}

// Runs `request` with SIGPIPE held back on this thread. httplib writes to its socket without
// MSG_NOSIGNAL, and the emulator may close the connection of a body it refuses before the body
// is sent: the rest of the write would otherwise end the whole test program. A signal raised
// meanwhile is taken off before the mask is restored, so nothing of it is delivered later.
httplib::Result withoutSigpipe(const std::function<httplib::Result()>& request) {
  sigset_t pipe, old;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  // The previous mask is saved in `old` so it can be put back exactly.
  pthread_sigmask(SIG_BLOCK, &pipe, &old);
  httplib::Result r = request();
  // When SIGPIPE was already blocked before the call, both the pending signal and the mask are
  // left as the caller had them.
  if (!sigismember(&old, SIGPIPE)) {
    const timespec none{0, 0};
    // A zero timeout makes sigtimedwait consume one pending SIGPIPE per call and return -1 at once
    // when none is left, so this loop drains them without waiting.
    while (sigtimedwait(&pipe, nullptr, &none) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
  return r;
}

// One emulator with a signed-in user and one app named "transfer".
class EmulatorTransfer : public ::testing::Test {
 protected:
  void SetUp() override {
    EmulatorOptions o;
    // The seeded credentials must match the login body below.
    o.users = {{"alice", "alice-password"}};
    o.groups = {{kGroup, "Project 0"}};
    emu_ = std::make_unique<Emulator>(o);
    // A fatal failure in SetUp stops the test body from running, so the tests can assume the
    // emulator, the client, the token and the app all exist.
    ASSERT_TRUE(emu_->Running()) << emu_->Error();
    // The client is built only after the emulator reports its port.
    c_ = std::make_unique<httplib::Client>("127.0.0.1", emu_->Port());
    // Both timeouts are in seconds. The longer read timeout leaves room for large or slow
    // responses.
    c_->set_connection_timeout(5);
    c_->set_read_timeout(30);
    auto login = c_->Post("/api/admin/v3.0/auth/providers/local-userpass/login",
                          R"({"username":"alice","password":"alice-password"})", "application/json");
    ASSERT_TRUE(login && login->status == 200);
    // A login response without access_token leaves a header holding just "Bearer ", which later
    // requests would send as is.
    auth_ = {{"Authorization", "Bearer " + parse(login).value("access_token", "")}};
    auto app = c_->Post((std::string("/api/admin/v3.0/groups/") + kGroup + "/apps").c_str(), auth_,
                        R"({"name":"transfer"})", "application/json");
    ASSERT_TRUE(app && app->status == 201);
    app_id_ = parse(app).value("_id", "");
    // base_ is the prefix every app-scoped path is built on. It must be set before at() is used.
    base_ = std::string("/api/admin/v3.0/groups/") + kGroup + "/apps/" + app_id_;
  }

  std::string at(const std::string& rest) const { return base_ + rest; }
  httplib::Result get(const std::string& rest) { return c_->Get(at(rest).c_str(), auth_); }
  // A general sender for verbs the client has no shortcut for here, and for a GET that carries a
  // body.
  httplib::Result send(const std::string& method, const std::string& rest, const std::string& body,
                       const std::string& type = "application/json") {
    httplib::Request req;
    req.method = method;
    req.path = at(rest);
    req.headers = auth_;
    req.body = body;
    // An empty body goes out without a Content-Type, as the POSTs that create drafts expect.
    if (!body.empty()) req.set_header("Content-Type", type);
    return c_->send(req);
  }
  json pulled() { return parse(get("/pull")); }

  // Polls a deployment until it leaves "created" and "pending", returning its last record.
  json waitForDeployment(const std::string& id) {
    json d;
    for (int i = 0; i < 10; ++i) {
      d = parse(get("/deployments/" + id));
      if (d.value("status", "") != "created" && d.value("status", "") != "pending") break;
    }
    return d;
  }

  // The emulator is owned here and lives for the whole test. Restart() keeps the same object.
  std::unique_ptr<Emulator> emu_;
  // Replaced after a restart so requests use the port the emulator reports then.
  std::unique_ptr<httplib::Client> c_;
  // Sent with every request built by get() and send(), and by the tests' direct client calls.
  httplib::Headers auth_;
  std::string app_id_, base_;
};

TEST_F(EmulatorTransfer, PullGivesANewAppsConfigurationThatSurvivesRestart) {
  json config = pulled();
  EXPECT_EQ(config["name"], "transfer");
  EXPECT_EQ(config["deployment_model"], "GLOBAL");
  EXPECT_EQ(config["functions"], json::array());
  ASSERT_EQ(config["auth_providers"].size(), 1u);
  EXPECT_EQ(config["auth_providers"][0]["name"], "api-key");

  // A push with a value whose from_secret is false.
  config["values"] = {{{"name", "greeting"}, {"value", "hi"}, {"from_secret", false}}};
  EXPECT_EQ(StatusOf(send("PATCH", "/push", config.dump())), 204);
  std::string token = auth_.find("Authorization")->second;
  // The restart must keep both the pushed configuration and the token issued before it.
  ASSERT_TRUE(emu_->Restart()) << emu_->Error();
  // A new client is built from the port reported after the restart.
  c_ = std::make_unique<httplib::Client>("127.0.0.1", emu_->Port());
  // This pull still sends the pre-restart token in auth_, so it checks that the token and the
  // pushed value both survived.
  EXPECT_EQ(pulled()["values"][0]["name"], "greeting");
  // Without the Authorization header the same path is refused.
  EXPECT_EQ(StatusOf(c_->Get(at("/pull").c_str())), 401);
}

TEST_F(EmulatorTransfer, DiffRendersOneLinePerItemInBothDirections) {
  json stored = pulled();
  // Diffing the stored configuration against itself gives an empty list, not an error.
  EXPECT_EQ(parse(send("PATCH", "/diff?include_app_diffs_on_error=true", stored.dump())), json::array());
  // Members left out or empty are no change.
  json sparse = stored;
  sparse.erase("functions");
  sparse["sync"] = json::object();
  sparse["environments"] = nullptr;
  EXPECT_EQ(parse(send("PATCH", "/diff?include_app_diffs_on_error=true", sparse.dump())), json::array());

  json local = stored;
  // Setting a field on the existing provider is a change ("~"). The function, endpoint and hosting
  // are new items.
  local["auth_providers"][0]["disabled"] = false;
  local["functions"] = {{{"name", "hello"}, {"private", false}, {"source", "exports = () => 1;"}}};
  local["hosting"] = {{"enabled", true}};
  local["endpoints"] = {{{"http_method", "GET"}, {"route", "/hi"}, {"function_name", "hello"}}};
  struct Case {
    std::string query;
    json lines;
  };
  // Both directions expect the lines in the order auth_provider, endpoint, function, hosting.
  // reverseDiff turns each "+" into "-" and keeps "~" as it is.
  const std::vector<Case> cases = {
      {"", {"~ auth_provider \"api-key\"", "+ endpoint \"GET /hi\"", "+ function \"hello\"", "+ hosting"}},
      {"&reverseDiff=true&config_version=20210101",
       {"~ auth_provider \"api-key\"", "- endpoint \"GET /hi\"", "- function \"hello\"", "- hosting"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.query);
    auto r = send("PATCH", "/diff?include_app_diffs_on_error=true" + k.query, local.dump());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(parse(r), k.lines);
  }
  // A config_version value the emulator does not accept refuses the whole diff with 400.
  EXPECT_EQ(StatusOf(send("PATCH", "/diff?include_app_diffs_on_error=true&config_version=7", local.dump())),
            400);
}

TEST_F(EmulatorTransfer, RefusedConfigurationsStillCarryTheirLines) {
  json stored = pulled();
  json unnamed = stored;
  // The nameless function makes the configuration invalid, yet the value next to it still shows up
  // as a line in app_diffs.
  unnamed["functions"] = {{{"private", true}}};
  // A value with no from_secret is still diffed as an addition.
  unnamed["values"] = {{{"name", "greeting"}, {"value", "hi"}}};
  json twice = stored;
  // Two values with the same name give a single line for that name.
  twice["values"] = {{{"name", "v"}}, {{"name", "v"}, {"value", 2}}};
  struct Case {
    std::string name;
    std::string body;
    json lines;
  };
  // Bodies that cannot be read as a configuration object at all carry an empty app_diffs.
  const std::vector<Case> cases = {
      {"function without a name", unnamed.dump(), {"+ value \"greeting\""}},
      {"duplicate names", twice.dump(), {"+ value \"v\""}},
      {"not an object", "[1, 2]", json::array()},
      {"not JSON", "{", json::array()},
      {"nested too deeply", std::string(5000, '[') + std::string(5000, ']'), json::array()},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto r = send("PATCH", "/diff?include_app_diffs_on_error=true", k.body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    json body = parse(r);
    EXPECT_EQ(body["error_code"], "InvalidConfiguration");
    EXPECT_FALSE(body.value("error", "").empty());
    EXPECT_EQ(body["app_diffs"], k.lines);
    // A push refuses the same bodies that the diff refuses.
    EXPECT_EQ(StatusOf(send("PATCH", "/push", k.body)), 400);
  }

  // Arms a rejection that takes effect once, on a later diff.
  ASSERT_TRUE(emu_->RejectNextDiff("the service is picky today"));
  // This invalid configuration is sent while the hook is armed. The hook must still be armed
  // afterwards for the next request to be rejected with its message.
  auto refused = send("PATCH", "/diff?include_app_diffs_on_error=true", unnamed.dump());
  auto rejected = send("PATCH", "/diff?include_app_diffs_on_error=true", stored.dump());
  EXPECT_EQ(parse(rejected)["error"], "the service is picky today");
  EXPECT_EQ(parse(rejected)["app_diffs"], json::array());
  // The same body now succeeds, which shows the hook fired only once.
  EXPECT_EQ(StatusOf(send("PATCH", "/diff?include_app_diffs_on_error=true", stored.dump())), 200);
  // The hook waits for a configuration it would otherwise accept.
  EXPECT_EQ(parse(refused)["error_code"], "InvalidConfiguration");
}

TEST_F(EmulatorTransfer, PushIntoADraftThenDeployChangesThePulledConfiguration) {
  json original = pulled();
  // An empty body, so no Content-Type is sent.
  auto draft = send("POST", "/drafts", "");
  ASSERT_TRUE(draft);
  ASSERT_EQ(draft->status, 201);
  std::string draft_id = parse(draft).value("_id", "");
  // Only one draft may exist at a time.
  auto again = send("POST", "/drafts", "");
  EXPECT_EQ(StatusOf(again), 400);
  EXPECT_EQ(parse(again)["error_code"], "DraftAlreadyExists");
  // The draft listing carries only the draft's _id.
  EXPECT_EQ(parse(get("/drafts")), json::array({{{"_id", draft_id}}}));

  json changed = original;
  changed["functions"] = {{{"name", "hello"}, {"source", "exports = () => 1;"}}};
  // While a draft exists, the push is recorded in the draft and not in the live configuration.
  EXPECT_EQ(StatusOf(send("PATCH", "/push", changed.dump())), 204);
  EXPECT_EQ(pulled(), original) << "a push into a draft waits for the deployment";
  // The draft diff has the same line format as /diff, plus empty hosting and GraphQL sections.
  json diff = parse(get("/drafts/" + draft_id + "/diff"));
  EXPECT_EQ(diff["diffs"], json::array({"+ function \"hello\""}));
  EXPECT_EQ(diff["hosting_files_diff"]["added"], json::array());
  EXPECT_EQ(diff["graphql_config_diff"]["field_diffs"], json::array());

  auto deployed = send("POST", "/drafts/" + draft_id + "/deployment", R"({"name":"first"})");
  ASSERT_EQ(StatusOf(deployed), 201);
  json d = parse(deployed);
  EXPECT_EQ(d["status"], "created");
  EXPECT_EQ(d["name"], "first");
  // deployed_at defaults to 0 here when missing, so this also fails if the field is absent.
  EXPECT_GT(d.value("deployed_at", 0), 0);

  // The deployment of a draft is asked for with a JSON body on a GET.
  auto byDraft = send("GET", "/deployments", json{{"draft_id", draft_id}}.dump());
  ASSERT_EQ(StatusOf(byDraft), 200);
  ASSERT_EQ(parse(byDraft).size(), 1u);
  EXPECT_EQ(parse(byDraft)[0]["_id"], d["_id"]);
  // An unknown draft id gives an empty list, not 404.
  EXPECT_EQ(parse(send("GET", "/deployments", R"({"draft_id":"5f00000000000000000000ff"})")), json::array());

  // The first read after creation reports "pending", so the status moves on with each read:
  // created, pending, then a final state.
  EXPECT_EQ(parse(get("/deployments/" + d["_id"].get<std::string>()))["status"], "pending");
  EXPECT_EQ(waitForDeployment(d["_id"])["status"], "successful");
  EXPECT_EQ(pulled()["functions"][0]["name"], "hello");
  // A successful deployment uses up the draft.
  EXPECT_EQ(parse(get("/drafts")), json::array());

  // A second deployment, listed newest first.
  std::string second_draft = parse(send("POST", "/drafts", "")).value("_id", "");
  // A second draft deployed with no push and an empty name still becomes a deployment.
  json second = parse(send("POST", "/drafts/" + second_draft + "/deployment", R"({"name":""})"));
  waitForDeployment(second["_id"]);
  json listed = parse(get("/deployments"));
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["_id"], second["_id"]);
  // limit caps the listing. A value that is not a number is refused below.
  EXPECT_EQ(parse(get("/deployments?limit=1")).size(), 1u);
  EXPECT_EQ(StatusOf(get("/deployments?limit=zero")), 400);
}

TEST_F(EmulatorTransfer, AFailedDeploymentKeepsTheDraftAndTheConfiguration) {
  json original = pulled();
  // The next deployment ends "failed" with this message.
  ASSERT_TRUE(emu_->FailNextDeployment("function hello does not compile"));
  std::string draft_id = parse(send("POST", "/drafts", "")).value("_id", "");
  json changed = original;
  changed["values"] = {{{"name", "greeting"}, {"value", "hi"}}};
  ASSERT_EQ(StatusOf(send("PATCH", "/push", changed.dump())), 204);
  // The POST's _id is handed straight to the poll. A missing _id would poll an empty id.
  json d =
      waitForDeployment(parse(send("POST", "/drafts/" + draft_id + "/deployment", R"({"name":"x"})"))["_id"]);
  EXPECT_EQ(d["status"], "failed");
  EXPECT_EQ(d["status_error_message"], "function hello does not compile");
  // A failed deployment changes nothing in the live configuration and keeps its draft.
  EXPECT_EQ(pulled(), original);
  EXPECT_EQ(parse(get("/drafts")).size(), 1u);

  EXPECT_EQ(StatusOf(send("DELETE", "/drafts/" + draft_id, "")), 204);
  // Deleting an already deleted draft returns 404.
  EXPECT_EQ(StatusOf(send("DELETE", "/drafts/" + draft_id, "")), 404);
  EXPECT_EQ(parse(get("/drafts")), json::array());
  EXPECT_EQ(StatusOf(get("/deployments/5f00000000000000000000ff")), 404);
}

TEST_F(EmulatorTransfer, AutomaticDeploymentConfigAndGithubPush) {
  // The default record: disabled, null installation_ids, and last_modified 0.
  EXPECT_EQ(parse(get("/deploy/config")),
            json({{"automatic_deployment",
                   {{"enabled", false}, {"installation_ids", nullptr}, {"last_modified", 0}}}}));
  std::string draft_id = parse(send("POST", "/drafts", "")).value("_id", "");
  // This endpoint reads camelCase keys, unlike the draft_id body of the deployments listing.
  const std::string push = json{{"draftId", draft_id}, {"deploymentName", "auto"}}.dump();
  EXPECT_EQ(StatusOf(send("POST", "/deploy/github/push", push)), 400) << "not enabled yet";

  // Turns automatic deployment on for this app through the emulator's hook, not through the API.
  ASSERT_TRUE(emu_->SetAutomaticDeployment(app_id_));
  EXPECT_EQ(parse(get("/deploy/config"))["automatic_deployment"]["enabled"], true);
  // When enabled, the push deploys the named draft, and the deployment can then be found by draft
  // id.
  ASSERT_EQ(StatusOf(send("POST", "/deploy/github/push", push)), 201);
  json byDraft = parse(send("GET", "/deployments", json{{"draft_id", draft_id}}.dump()));
  ASSERT_EQ(byDraft.size(), 1u);
  EXPECT_EQ(byDraft[0]["name"], "auto");
  EXPECT_EQ(waitForDeployment(byDraft[0]["_id"])["status"], "successful");

  // The PATCH sets the branch and turns the feature back off in one body.
  EXPECT_EQ(StatusOf(send("PATCH", "/deploy/config",
                          R"({"automatic_deployment":{"enabled":false,"branch":"main"}})")),
            204);
  json config = parse(get("/deploy/config"))["automatic_deployment"];
  EXPECT_EQ(config["branch"], "main");
  EXPECT_EQ(config["enabled"], false);
}

TEST_F(EmulatorTransfer, ImportReplacesAndExportZipsTheConfiguration) {
  json config = pulled();
  config["values"] = {{{"name", "imported"}, {"value", 1}}};
  // Import refuses a body that has no strategy query parameter.
  EXPECT_EQ(StatusOf(send("POST", "/import", config.dump())), 400) << "the strategy is required";
  EXPECT_EQ(StatusOf(send("POST", "/import?strategy=replace-by-name", config.dump())), 204);
  // Equality with the whole body shows that the import replaced the stored configuration instead
  // of merging into it.
  EXPECT_EQ(pulled(), config) << "the import replaces the whole configuration";

  struct Case {
    std::string query, filename, root_file;
  };
  // The version goes into the file name. The template export adds a "_template" suffix and uses a
  // different root file.
  for (const Case& k : std::vector<Case>{
           {"?version=20230101&source_control=true", "transfer_20230101.zip", "root_config.json"},
           {"?version=20210101&template=true", "transfer_20210101_template.zip", "tavin_config.json"}}) {
    SCOPED_TRACE(k.query);
    auto r = get("/export" + k.query);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Disposition"), "attachment; filename=\"" + k.filename + "\"");
    auto files = unzip(r->body);
    ASSERT_TRUE(files) << "not a readable zip archive";
    // Each archive holds exactly two entries: the root file and app_configuration.json.
    ASSERT_EQ(files->size(), 2u);
    ASSERT_EQ(files->count(k.root_file), 1u);
    EXPECT_EQ(json::parse((*files)[k.root_file], nullptr, false)["name"], "transfer");
    // Both exports carry the imported configuration unchanged.
    EXPECT_EQ(json::parse((*files)["app_configuration.json"], nullptr, false), config);
  }
}

// A multipart/mixed body with a "meta" part and a "file" part, as the tool uploads an asset.
std::string assetBody(const json& meta, const std::string& content) {
  // The boundary is always XyZ, so callers must send a Content-Type with boundary=XyZ. The content
  // goes in raw, so content containing "\r\n--XyZ" would end its part early.
  return "--XyZ\r\nContent-Disposition: form-data; name=\"meta\"\r\n\r\n" + meta.dump() +
         "\r\n--XyZ\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\n" + content + "\r\n--XyZ--\r\n";
}

TEST_F(EmulatorTransfer, HostingFilesUploadListDownloadAttributesAndRemoval) {
  const std::string mixed = "multipart/mixed; boundary=XyZ";
  // "<p>hello</p>\n" is 3 + 5 + 4 + 1 = 13 bytes, matching the size given.
  json page{{"path", "/index.html"},
            {"hash", "c0ffee"},
            {"size", 13},
            {"appId", app_id_},
            {"attrs", {{{"name", "Content-Type"}, {"value", "text/html"}}}}};
  ASSERT_EQ(StatusOf(send("PUT", "/hosting/assets/asset", assetBody(page, "<p>hello</p>\n"), mixed)), 204);
  // Without a hash the emulator computes the MD5 of the content itself.
  json raw{{"path", "/data/a b.bin"}, {"attrs", nullptr}};
  ASSERT_EQ(StatusOf(send("PUT", "/hosting/assets/asset", assetBody(raw, "hello"), mixed)), 204);

  // The listing is ordered by path: "/data/a b.bin" comes before "/index.html" because 'd' sorts
  // before 'i'.
  json assets = parse(get("/hosting/assets?recursive=true"));
  ASSERT_EQ(assets.size(), 2u);
  EXPECT_EQ(assets[0]["path"], "/data/a b.bin");
  EXPECT_EQ(assets[0]["hash"], "5d41402abc4b2a76b9719d911017c592");
  EXPECT_EQ(assets[0]["attrs"], json::array());
  EXPECT_EQ(assets[1]["hash"], "c0ffee");
  EXPECT_EQ(assets[1]["size"], 13);
  EXPECT_EQ(assets[1]["appId"], app_id_);

  // The files are served at their url without credentials.
  for (const auto& [index, body, type] : std::vector<std::tuple<int, std::string, std::string>>{
           {0, "hello", "application/octet-stream"}, {1, "<p>hello</p>\n", "text/html"}}) {
    std::string url = assets[index]["url"];
    // Each url must be absolute under the emulator's base URL. The rest of it is used as the path.
    ASSERT_EQ(url.rfind(emu_->BaseURL() + "/", 0), 0u) << url;
    // A fresh client with no auth header. A space in the path ("a b.bin") must still resolve.
    auto file = httplib::Client("127.0.0.1", emu_->Port()).Get(url.substr(emu_->BaseURL().size()).c_str());
    ASSERT_TRUE(file);
    EXPECT_EQ(file->status, 200);
    EXPECT_EQ(file->body, body);
    // A file with no Content-Type attribute is served as application/octet-stream. The page uses
    // its stored attribute.
    EXPECT_EQ(file->get_header_value("Content-Type"), type);
  }

  // The request names the list "attributes", while the listing calls it "attrs".
  const json attrs{{"attributes", {{{"name", "Cache-Control"}, {"value", "no-cache"}}}}};
  EXPECT_EQ(StatusOf(send("PATCH", "/hosting/assets/asset?path=%2Findex.html", attrs.dump())), 204);
  // The listing now equals exactly the new list, so the PATCH replaced the page's Content-Type
  // attribute instead of adding to it.
  EXPECT_EQ(parse(get("/hosting/assets?recursive=true"))[1]["attrs"], attrs["attributes"]);
  EXPECT_EQ(StatusOf(send("PATCH", "/hosting/assets/asset?path=%2Fmissing", attrs.dump())), 404);

  // The invalidation is only recorded, and State() exposes it.
  EXPECT_EQ(StatusOf(send("PUT", "/hosting/cache", R"({"invalidate":true,"path":"/*"})")), 204);
  EXPECT_EQ(emu_->State()["cache_invalidations"][0]["path"], "/*");

  EXPECT_EQ(StatusOf(send("DELETE", "/hosting/assets/asset?path=%2Findex.html", "")), 204);
  EXPECT_EQ(StatusOf(send("DELETE", "/hosting/assets/asset?path=%2Findex.html", "")), 404);
  // Only the raw file is left.
  EXPECT_EQ(parse(get("/hosting/assets?recursive=true")).size(), 1u);

  struct Bad {
    std::string name, body, type;
  };
  // Each malformed upload must be refused with 400: a Content-Type with no boundary, a body with
  // no file part, a body with no closing delimiter, a path without a leading slash, and an appId
  // other than this app's.
  for (const Bad& k : std::vector<Bad>{
           {"no boundary", assetBody(page, "x"), "multipart/mixed"},
           {"no file part", "--XyZ\r\nContent-Disposition: form-data; name=\"meta\"\r\n\r\n{}\r\n--XyZ--\r\n",
            mixed},
           {"unterminated", "--XyZ\r\nContent-Disposition: form-data; name=\"meta\"\r\n\r\n{}", mixed},
           {"relative path", assetBody({{"path", "index.html"}}, "x"), mixed},
           {"another app", assetBody({{"path", "/x"}, {"appId", "5f00000000000000000000ff"}}, "x"), mixed},
       }) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(StatusOf(send("PUT", "/hosting/assets/asset", k.body, k.type)), 400);
  }
}

// Runs a program that builds a test archive; false when it is not installed or fails.
bool run(const std::string& program, const std::vector<std::string>& args, const std::string& cwd) {
  tessary::testing::ProcessOptions o;
  o.args = args;
  o.cwd = cwd;
  // The command runs in cwd, so the archives hold paths starting with node_modules/.
  return tessary::testing::RunProcess(program, o).exit_code == 0;
}

TEST_F(EmulatorTransfer, DependenciesInstallDiffAndExportForEachUploadKind) {
  tessary::testing::TempDir dir;
  // Writes a minimal package.json holding just a name and a version.
  auto manifest = [](const std::string& name, const std::string& version) {
    return json{{"name", name}, {"version", version}}.dump();
  };
  ASSERT_TRUE(tessary::testing::WriteFile(dir.Join("node_modules/pad-text/package.json"),
                                          manifest("pad-text", "1.3.0")));
  ASSERT_TRUE(tessary::testing::WriteFile(dir.Join("node_modules/@ostrel/util/package.json"),
                                          manifest("@ostrel/util", "2.0.0")));
  // A package nested under another package's node_modules. The expected lists never include it, so
  // only top-level packages, scoped ones among them, are counted.
  ASSERT_TRUE(tessary::testing::WriteFile(
      dir.Join("node_modules/@ostrel/util/node_modules/deep/package.json"), manifest("deep", "9.9.9")));
  // A file that is not a manifest, which must not become a package.
  ASSERT_TRUE(
      tessary::testing::WriteFile(dir.Join("node_modules/pad-text/index.js"), "module.exports = 1;\n"));
  // The same tree is packed three ways so each upload kind is checked against the same expected
  // list.
  if (!run("/usr/bin/tar", {"-czf", "node_modules.tgz", "node_modules"}, dir.Path()) ||
      !run("/usr/bin/tar", {"-cf", "node_modules.tar", "node_modules"}, dir.Path()) ||
      !run("/usr/bin/zip", {"-qr", "node_modules.zip", "node_modules"}, dir.Path())) {
    GTEST_SKIP() << "tar and zip are needed to build the archives";
  }
  // Sends the archive as the "file" field of a multipart form, by PUT to install or by POST to
  // diff.
  auto upload = [&](const std::string& method, const std::string& rest, const std::string& file_name,
                    const std::string& content) {
    httplib::MultipartFormDataItems items = {{"file", content, file_name, "application/octet-stream"}};
    return method == "PUT" ? c_->Put(at(rest).c_str(), auth_, items)
                           : c_->Post(at(rest).c_str(), auth_, items);
  };
  auto file = [&](const std::string& name) {
    // A missing file reads as an empty string, which the emulator then refuses.
    return tessary::testing::ReadFile(dir.Join(name)).value_or("");
  };
  // Listed by name: "@ostrel/util" sorts before "pad-text" because '@' sorts before 'p'.
  const json archived = {{{"name", "@ostrel/util"}, {"version", "2.0.0"}},
                         {{"name", "pad-text"}, {"version", "1.3.0"}}};

  // Before anything is installed, neither download exists.
  EXPECT_EQ(StatusOf(get("/dependencies/export")), 404);
  EXPECT_EQ(StatusOf(get("/dependencies/archive")), 404);
  // Against nothing installed everything is added, whatever the kind of upload.
  for (const std::string name : {"node_modules.zip", "node_modules.tar", "node_modules.tgz"}) {
    SCOPED_TRACE(name);
    json diff = parse(upload("POST", "/dependencies/diff", name, file(name)));
    EXPECT_EQ(diff, json({{"added", archived}, {"deleted", json::array()}, {"modified", json::array()}}));
  }
  // An unknown extension and contents that do not match their extension are all refused.
  for (const auto& [name, content] :
       std::vector<std::pair<std::string, std::string>>{{"node_modules.rar", "Rar!"},
                                                        {"node_modules.zip", "not a zip"},
                                                        {"node_modules.tgz", "not gzip"}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(StatusOf(upload("POST", "/dependencies/diff", name, content)), 400);
  }

  // Install the tgz: "created" on the first poll, then "successful".
  ASSERT_EQ(StatusOf(upload("PUT", "/dependencies", "node_modules.tgz", file("node_modules.tgz"))), 204);
  EXPECT_EQ(parse(get("/dependencies/status"))["status"], "created");
  // The status moves on with each read, so the second read sees the result.
  EXPECT_EQ(parse(get("/dependencies/status"))["status"], "successful");
  auto archive = get("/dependencies/archive");
  ASSERT_TRUE(archive);
  // A tgz installation downloads the uploaded bytes under their original file name.
  EXPECT_EQ(archive->get_header_value("Content-Disposition"), "attachment; filename=\"node_modules.tgz\"");
  EXPECT_EQ(archive->body, file("node_modules.tgz"));
  EXPECT_EQ(BodyOf(get("/dependencies/export")), file("node_modules.tgz")) << "no package.json is known";

  // A package.json against it: one added, one changed, one removed.
  const std::string package_json = R"({"name":"fns","dependencies":{"pad-text":"1.4.0","lodash":"4.17.21"}})";
  // Against the tgz install: lodash is new, pad-text moves from 1.3.0 to 1.4.0, and @ostrel/util
  // is absent from package.json, so it is deleted.
  json diff = parse(upload("POST", "/dependencies/diff", "package.json", package_json));
  EXPECT_EQ(diff["added"], json::array({{{"name", "lodash"}, {"version", "4.17.21"}}}));
  EXPECT_EQ(diff["deleted"], json::array({{{"name", "@ostrel/util"}, {"version", "2.0.0"}}}));
  EXPECT_EQ(diff["modified"],
            json::array({{{"name", "pad-text"}, {"version", "1.4.0"}, {"previous_version", "1.3.0"}}}));

  // A failed installation leaves the tgz installed.
  ASSERT_TRUE(emu_->FailNextDependencies("npm exploded"));
  ASSERT_EQ(StatusOf(upload("PUT", "/dependencies", "package.json", package_json)), 204);
  get("/dependencies/status");
  EXPECT_EQ(parse(get("/dependencies/status")),
            json({{"status", "failed"}, {"status_message", "npm exploded"}}));
  EXPECT_EQ(BodyOf(get("/dependencies/archive")), file("node_modules.tgz"));

  // The same upload again, now with no failure armed.
  ASSERT_EQ(StatusOf(upload("PUT", "/dependencies", "package.json", package_json)), 204);
  get("/dependencies/status");
  EXPECT_EQ(parse(get("/dependencies/status"))["status"], "successful");
  auto exported = get("/dependencies/export");
  ASSERT_TRUE(exported);
  EXPECT_EQ(exported->get_header_value("Content-Disposition"), "attachment; filename=\"package.json\"");
  // The export returns the uploaded package.json byte for byte.
  EXPECT_EQ(exported->body, package_json);
  // The archive of a package.json installation lists its packages, and reads back the same.
  auto zip = get("/dependencies/archive");
  ASSERT_TRUE(zip);
  EXPECT_EQ(zip->get_header_value("Content-Disposition"), "attachment; filename=\"node_modules.zip\"");
  // Diffing the downloaded zip against the install it came from must show no change.
  json same = parse(upload("POST", "/dependencies/diff", "node_modules.zip", zip->body));
  EXPECT_EQ(same, json({{"added", json::array()}, {"deleted", json::array()}, {"modified", json::array()}}));
  // pad-text and lodash are the two packages of the installed package.json.
  EXPECT_EQ(emu_->State()["dependencies"][app_id_]["installed"]["packages"].size(), 2u);
}

TEST_F(EmulatorTransfer, HostileBodiesAndDeletedAppsLeaveNothingBehind) {
  // Deep nesting is refused wherever JSON is read, before it is stored.
  const std::string deep = "{\"a\":" + std::string(2000, '[') + std::string(2000, ']') + "}";
  EXPECT_EQ(StatusOf(send("PATCH", "/push", deep)), 400);
  EXPECT_EQ(StatusOf(c_->Post((std::string("/api/admin/v3.0/groups/") + kGroup + "/apps").c_str(), auth_,
                              deep, "application/json")),
            400);
  EXPECT_EQ(StatusOf(send("PATCH", "/deploy/config", deep)), 400);
  // Bodies beyond the limit are refused before they are kept, on a GET as well; the emulator
  // may close the connection before the client has finished sending.
  const std::string huge((64u << 20) + 1, ' ');
  for (const std::string method : {"PATCH", "GET"}) {
    auto r = withoutSigpipe([&] { return send(method, method == "GET" ? "/deployments" : "/push", huge); });
    // The emulator may answer 413 or drop the connection, in which case there is no response.
    EXPECT_TRUE(!r || r->status == 413) << method << " " << StatusOf(r);
  }
  EXPECT_EQ(StatusOf(get("/pull")), 200) << "the emulator is still serving";

  // A chunked body announces no length; it is held to the same limit while it arrives, and a
  // small one still reaches the handler whole.
  auto chunked = [&](std::size_t total, const std::string& piece) {
    return withoutSigpipe([&] {
      return c_->Patch(
          at("/deploy/config").c_str(), auth_,
          [&, sent = std::size_t{0}](std::size_t, httplib::DataSink& sink) mutable {
            // Once the total is reached, the next call ends the body.
            if (sent >= total) {
              sink.done();
              return true;
            }
            sent += piece.size();
            // sink.write fails once the server has closed the connection, which ends the upload
            // early.
            return sink.write(piece.data(), piece.size());
          },
          "application/json");
    });
  };
  // 80 pieces of 1 MiB make 80 MiB, above the 64 MiB limit.
  auto endless = chunked(std::size_t{80} << 20, std::string(1 << 20, ' '));
  EXPECT_TRUE(!endless || endless->status == 413) << StatusOf(endless);
  const std::string small = R"({"automatic_deployment":{"enabled":false,"branch":"chunked"}})";
  // Here total equals the piece size, so the whole body is written in one call and then ended.
  EXPECT_EQ(StatusOf(chunked(small.size(), small)), 204);
  EXPECT_EQ(parse(get("/deploy/config"))["automatic_deployment"]["branch"], "chunked");

  // The generic failure rule applies to the new paths too.
  ASSERT_TRUE(emu_->FailNext("GET", at("/pull"), 503, R"({"error":"down","error_code":"Unavailable"})"));
  EXPECT_EQ(StatusOf(get("/pull")), 503);
  EXPECT_EQ(StatusOf(get("/pull")), 200);

  // An asset, a draft and a dependency install are created so the app deletion has stored data of
  // each kind to remove.
  ASSERT_EQ(StatusOf(send("PUT", "/hosting/assets/asset", assetBody({{"path", "/a"}}, "a"),
                          "multipart/mixed; boundary=XyZ")),
            204);
  ASSERT_EQ(StatusOf(send("POST", "/drafts", "")), 201);
  const httplib::MultipartFormDataItems package = {
      {"file", R"({"dependencies":{"pad-text":"1.3.0"}})", "package.json", "application/json"}};
  ASSERT_EQ(StatusOf(c_->Put(at("/dependencies").c_str(), auth_, package)), 204);
  // Deleting the app must also remove its drafts, assets, dependency record and stored blobs.
  ASSERT_EQ(StatusOf(c_->Delete(base_.c_str(), auth_)), 204);
  json state = emu_->State();
  EXPECT_EQ(state["drafts"], json::array());
  EXPECT_EQ(state["hosting_assets"], json::array());
  EXPECT_FALSE(state["dependencies"].contains(app_id_));
  std::error_code ec;
  // With an error_code, is_empty reports false instead of throwing when the directory cannot be
  // read.
  EXPECT_TRUE(std::filesystem::is_empty(emu_->DataDir() + "/blobs", ec))
      << "the file contents are removed too";
  // The token is still valid, so the 404 comes from the deleted app.
  EXPECT_EQ(StatusOf(get("/pull")), 404);
}

}  // namespace

#pragma once
// What the secrets, access list and logs end-to-end tests share: an emulator with one signed-in
// API key and one app, and a runner of the real binary with its own home, configuration, cache
// and working directories.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/emulator.h"
#include "support/process.h"

namespace tessary::testing {

class AppResourceE2E : public ::testing::Test {
 protected:
  static constexpr char kPublicKey[] = "resource-pub-key";
  static constexpr char kPrivateKey[] = "12345678-dddd-eeee-ffff-1234567890ab";
  static constexpr char kGroup[] = "5f00000000000000000000c3";

  void SetUp() override {
    ASSERT_TRUE(emu.Running()) << emu.Error();
    ASSERT_TRUE(WriteFile(home.Join("work/.keep"), ""));
    auto login = run({"login", "--api-key", kPublicKey, "--private-api-key", kPrivateKey});
    ASSERT_EQ(login.exit_code, 0) << login.out << login.err;
    httplib::Client http("127.0.0.1", emu.Port());
    auto session = http.Post("/api/admin/v3.0/auth/providers/ostrel-cloud/login",
                             nlohmann::json{{"username", kPublicKey}, {"apiKey", kPrivateKey}}.dump(), "application/json");
    ASSERT_TRUE(session && session->status == 200);
    std::string token = nlohmann::json::parse(session->body).value("access_token", "");
    auto created = http.Post("/api/admin/v3.0/groups/" + std::string(kGroup) + "/apps",
                             httplib::Headers{{"Authorization", "Bearer " + token}},
                             nlohmann::json{{"name", "shop"}}.dump(), "application/json");
    ASSERT_TRUE(created && created->status == 201) << (created ? created->body : "no answer");
    nlohmann::json app = nlohmann::json::parse(created->body);
    appID = app.value("_id", "");
    clientAppID = app.value("client_app_id", "");
  }

  ProcessOptions options(std::vector<std::string> args, const std::string& stdinText = "") {
    ProcessOptions opts;
    opts.args = std::move(args);
    opts.args.insert(opts.args.end(), {"--tessary-url", emu.BaseURL(), "--vellor-url", emu.BaseURL()});
    opts.env = {{"HOME", home.Path()},
                {"XDG_CONFIG_HOME", home.Join(".config")},
                {"XDG_CACHE_HOME", home.Join(".cache")},
                {"TESSARY_CLI_MANIFEST_URL", emu.ManifestURL()}};
    opts.cwd = home.Join("work");
    opts.stdin_text = stdinText;
    return opts;
  }

  ProcessResult run(std::vector<std::string> args, const std::string& stdinText = "") {
    return RunProcess(TESSARY_BIN, options(std::move(args), stdinText));
  }

  // `args` followed by the flags that name the test's app.
  ProcessResult runOnApp(std::vector<std::string> args, const std::string& stdinText = "") {
    args.insert(args.end(), {"--project", kGroup, "--app", clientAppID});
    return run(std::move(args), stdinText);
  }

  // The requests the emulator received for `path` below the app, with `method`.
  std::vector<nlohmann::json> appRequests(const std::string& method, const std::string& path) {
    std::vector<nlohmann::json> out;
    const std::string full = "/api/admin/v3.0/groups/" + std::string(kGroup) + "/apps/" + appID + path;
    for (const auto& r : emu.Requests()) {
      if (r.value("method", "") == method && r.value("path", "") == full) out.push_back(r);
    }
    return out;
  }

  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  TempDir home;
  Emulator emu{EmulatorOptions{.api_keys = {{kPublicKey, kPrivateKey}}, .groups = {{kGroup, "Project C"}}}};
  std::string appID;
  std::string clientAppID;
};

}  // namespace tessary::testing

#pragma once
// What the secrets, access list and logs end-to-end tests share: an emulator with one signed-in
// API key and one app, and a runner of the real binary with its own home, configuration, cache
// and working directories.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/e2e.h"

namespace tessary::testing {

class AppResourceE2E : public ::testing::Test {
 protected:
  static constexpr char kPublicKey[] = "resource-pub-key";
  static constexpr char kPrivateKey[] = "12345678-dddd-eeee-ffff-1234567890ab";
  static constexpr char kGroup[] = "5f00000000000000000000c3";

  void SetUp() override {
    ASSERT_TRUE(cli.SignedIn(kPublicKey, kPrivateKey));
    nlohmann::json app = cli.CreateApp(cli.AdminToken(), kGroup, "shop");
    appID = app.value("_id", "");
    clientAppID = app.value("client_app_id", "");
    ASSERT_FALSE(appID.empty());
  }

  ProcessOptions options(std::vector<std::string> args, const std::string& stdinText = "") {
    return cli.Options(std::move(args), "", stdinText);
  }

  ProcessResult run(std::vector<std::string> args, const std::string& stdinText = "") {
    return cli.Run(std::move(args), "", stdinText);
  }

  // `args` followed by the flags that name the test's app.
  ProcessResult runOnApp(std::vector<std::string> args, const std::string& stdinText = "") {
    args.insert(args.end(), {"--project", kGroup, "--app", clientAppID});
    return run(std::move(args), stdinText);
  }

  // The requests the emulator received for `path` below the app, with `method`.
  std::vector<nlohmann::json> appRequests(const std::string& method, const std::string& path) {
    return cli.RequestsTo(method, "/api/admin/v3.0/groups/" + std::string(kGroup) + "/apps/" + appID + path);
  }

  Emulator emu{EmulatorOptions{.api_keys = {{kPublicKey, kPrivateKey}}, .groups = {{kGroup, "Project C"}}}};
  CliSandbox cli{emu, TESSARY_BIN};
  std::string appID;
  std::string clientAppID;
};

}  // namespace tessary::testing

#pragma once
// What most end-to-end tests start from: an emulator with one API key and one project, the
// sandbox's profile signed in with that key, and one app "shop" in the project; or less of it. A
// test that needs more of the emulator (its GitHub side, clusters, samples) passes its options on.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "support/e2e.h"

namespace tessary::testing {

// The emulator with one API key and one project, and the sandbox, not signed in: for what a
// command does before a login, or a test that signs in itself. The key and project are public so
// that the helpers of a test file can name them too.
class SandboxE2E : public ::testing::Test {
 public:
  static constexpr char kPublicKey[] = "resource-pub-key";
  static constexpr char kPrivateKey[] = "12345678-dddd-eeee-ffff-1234567890ab";
  static constexpr char kGroup[] = "5f00000000000000000000c3";

 protected:
  // `options` with the fixture's key and project put first; what else it sets is kept.
  static EmulatorOptions withAccount(EmulatorOptions options) {
    options.api_keys.insert(options.api_keys.begin(), EmulatorAPIKey{kPublicKey, kPrivateKey});
    options.groups.insert(options.groups.begin(), {kGroup, "Project C"});
    return options;
  }

  explicit SandboxE2E(EmulatorOptions options = {}) : emu(withAccount(std::move(options))) {}

  void SetUp() override {
    ASSERT_TRUE(emu.Running()) << emu.Error();
    std::filesystem::create_directories(cli.Work());
  }

  // A run of `args` in the working directory; `stdinText` is its standard input.
  ProcessOptions options(std::vector<std::string> args, const std::string& stdinText = "") {
    return cli.Options(std::move(args), "", stdinText);
  }

  ProcessResult run(std::vector<std::string> args, const std::string& stdinText = "") {
    return cli.Run(std::move(args), "", stdinText);
  }

  Emulator emu;
  CliSandbox cli{emu, TESSARY_BIN};
};

// The same, signed in with the key.
class SignedInE2E : public SandboxE2E {
 protected:
  using SandboxE2E::SandboxE2E;

  void SetUp() override { ASSERT_TRUE(cli.SignedIn(kPublicKey, kPrivateKey)); }
};

// The same with the app "shop" made, as another client of the service would make it.
class SignedInAppE2E : public SignedInE2E {
 protected:
  using SignedInE2E::SignedInE2E;

  void SetUp() override {
    SignedInE2E::SetUp();
    if (HasFatalFailure()) return;
    adminToken = cli.AdminToken();
    ASSERT_FALSE(adminToken.empty());
    nlohmann::json app = cli.CreateApp(adminToken, kGroup, "shop");
    appID = app.value("_id", "");
    clientAppID = app.value("client_app_id", "");
    ASSERT_FALSE(appID.empty());
  }

  // `args` followed by the flags that name the test's app; `base` as for CliSandbox::Run.
  ProcessResult runOnApp(std::vector<std::string> args, const std::string& stdinText = "",
                         ProcessOptions base = {}) {
    args.insert(args.end(), {"--project", kGroup, "--app", clientAppID});
    return cli.Run(std::move(args), "", stdinText, std::move(base));
  }

  // The admin API path of the app, with `rest` appended ("/secrets").
  std::string appPath(const std::string& rest = "") const {
    return "/api/admin/v3.0/groups/" + std::string(kGroup) + "/apps/" + appID + rest;
  }

  // The requests the emulator received for `path` below the app, with `method`.
  std::vector<nlohmann::json> appRequests(const std::string& method, const std::string& path) {
    return cli.RequestsTo(method, appPath(path));
  }

  // An admin session of the key, for what a test does to the app as another client would.
  std::string adminToken;
  std::string appID;
  std::string clientAppID;
};

}  // namespace tessary::testing

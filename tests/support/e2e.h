#pragma once
// The sandbox end-to-end tests run the tessary binary in: a home of its own (configuration,
// cache and a working directory "work" below it) and the emulator as both the admin API and the
// cloud platform API, so that a run never reads the developer's profile or reaches another host.
//
//   Emulator emu{EmulatorOptions{.api_keys = {{kPublicKey, kPrivateKey}}, .groups = {{kGroup, "Shop"}}}};
//   CliSandbox cli{emu, TESSARY_BIN};
//   ASSERT_TRUE(cli.SignedIn(kPublicKey, kPrivateKey));
//   json app = cli.CreateApp(cli.AdminToken(), kGroup, "shop");
//   ProcessResult r = cli.Run({"apps", "list"});
#include <gtest/gtest.h>
#include <httplib.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "support/emulator.h"
#include "support/process.h"

namespace tessary::testing {

bool Contains(std::string_view haystack, std::string_view needle);

// The lines of `text`, without their line ends.
std::vector<std::string> Lines(const std::string& text);

// The lines of `text` that the standard logger wrote, without the local date and time it puts
// first ("2026/12/18 10:00:00 "); other lines are left out.
std::vector<std::string> LoggedLines(const std::string& text);

// The records printed with -f json, one per line. A line that is not JSON fails the test unless
// `lenient` is set; then it stands in the result as a discarded value.
std::vector<nlohmann::json> JsonLines(const std::string& text, bool lenient = false);

// A JSON file parsed: null when it cannot be read, discarded when it is no JSON.
nlohmann::json ReadJSON(const std::string& path);

class CliSandbox {
 public:
  // Runs `binary` (TESSARY_BIN of the test program); `emulator` must outlive the sandbox.
  CliSandbox(Emulator& emulator, std::string binary);
  // The same with no emulator: both APIs and the version manifest at `baseURL` (a scripted
  // loopback server). Asking it for the emulator (RequestsTo, Admin, ...) is a fault of the test
  // and stops the program.
  CliSandbox(std::string baseURL, std::string binary);
  CliSandbox(const CliSandbox&) = delete;
  CliSandbox& operator=(const CliSandbox&) = delete;

  const TempDir& Home() const { return home_; }
  // The working directory of runs that name none, with `rel` appended as it is ("/x").
  std::string Work(const std::string& rel = "") const { return home_.Join("work") + rel; }

  // Sets a variable for every later run, over the sandbox's own (a test's PATH, say).
  void SetEnv(const std::string& name, const std::string& value) { env_[name] = value; }

  // Where later runs send the admin API.
  const std::string& AdminURL() const { return adminURL_; }
  // Points both APIs and the version manifest of later runs at `baseURL`.
  void SetBaseURL(const std::string& baseURL);
  // Points the admin API of later runs at `url` (a server that misbehaves for one command),
  // leaving the cloud platform API and the version manifest where they are.
  void SetAdminURL(std::string url) { adminURL_ = std::move(url); }

  // The options of a run of `args` followed by the flags that point both APIs at the emulator:
  // HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME and the version manifest address in the sandbox, with
  // what SetEnv set on top and then the variables of `base`; the working directory is Work()
  // unless `cwd` is given. `base` carries what else a test sets (a signal, a time limit); its
  // args, cwd and stdin are replaced.
  ProcessOptions Options(std::vector<std::string> args, const std::string& cwd = "",
                         const std::string& stdinText = "", ProcessOptions base = {}) const;
  ProcessResult Run(std::vector<std::string> args, const std::string& cwd = "",
                    const std::string& stdinText = "", ProcessOptions base = {}) const;

  // Signs the sandbox's profile in with an API key pair, and keeps the pair for AdminToken().
  ProcessResult Login(const std::string& publicKey, const std::string& privateKey);

  // What most tests start from: the emulator running, the working directory made and the profile
  // signed in with the pair (see Login). A failure says which of them failed.
  ::testing::AssertionResult SignedIn(const std::string& publicKey, const std::string& privateKey);

  // The requests the emulator received so far with `method` to `path` (query left out), oldest
  // first.
  std::vector<nlohmann::json> RequestsTo(const std::string& method, const std::string& path);

  // --- the admin API straight, as another client of the service would use it ---

  httplib::Client Admin() const;
  static httplib::Headers Bearer(const std::string& token);
  // A new admin session for the pair of the last Login (each call is a login the emulator logs);
  // "" and a test failure when it is refused.
  std::string AdminToken();
  // Creates an app named `name` in `group`; its record, or an empty object and a test failure.
  nlohmann::json CreateApp(const std::string& token, const std::string& group, const std::string& name);

 private:
  Emulator& emulator() const;

  // The emulator behind the sandbox; null for one made with a base address.
  Emulator* emu_ = nullptr;
  std::string binary_;
  std::string adminURL_;
  std::string vellorURL_;
  std::string manifestURL_;
  TempDir home_;
  std::map<std::string, std::string> env_;
  std::string publicKey_;
  std::string privateKey_;
};

}  // namespace tessary::testing

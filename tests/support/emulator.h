#pragma once
// Runs tessary-emulator (the local stand-in for the admin API and the cloud platform API) as a
// child process for end-to-end tests, on 127.0.0.1 at a free port, with its own data directory.
//
//   tessary::testing::Emulator emu({.api_keys = {{"pub-key", "priv-key"}}});
//   ASSERT_TRUE(emu.Running()) << emu.Error();
//   ... run tessary with --tessary-url emu.BaseURL() --vellor-url emu.BaseURL() ...
//   emu.FailNext("GET", "/api/admin/v3.0/auth/profile", 500, "<html>oops</html>", "text/html");
//   emu.ExpireTokens();
//   nlohmann::json seen = emu.Requests();
//
// The control calls use the emulator's test hooks (on unless options.test_hooks is false).
#include <sys/types.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace tessary::testing {

struct EmulatorUser {
  std::string username;
  std::string password;
};

struct EmulatorAPIKey {
  std::string public_key;
  std::string private_key;
};

struct EmulatorOptions {
  // Accounts accepted by the "local-userpass" login.
  std::vector<EmulatorUser> users;
  // Programmatic API keys accepted by the "ostrel-cloud" login and by the cloud API's digest
  // authentication.
  std::vector<EmulatorAPIKey> api_keys;
  // Projects (groups) every account can see: id and name. Empty: the emulator makes one.
  std::vector<std::pair<std::string, std::string>> groups;
  // Data directory; empty means a fresh temporary one, removed when the Emulator is destroyed.
  std::string data_dir;
  // Access-token lifetime in seconds; 0 keeps the emulator's default (30 minutes).
  int access_token_ttl_seconds = 0;
  // "MD5" or "SHA-256" for the cloud API's digest challenge; empty keeps the default (SHA-256).
  std::string digest_algorithm;
  // Groups per page of the cloud API's group list; 0 keeps the default (100).
  int groups_page_size = 0;
  bool test_hooks = true;
  // Members merged into config.json, for what has no option of its own: "cli_info" (notices),
  // "manifest" (the version manifest), "templates", "clusters", "flex_clusters", "serverless",
  // "data_lakes", "namespaces" (see emulator/README.md).
  nlohmann::json config = nlohmann::json::object();
  // Further command-line arguments.
  std::vector<std::string> extra_args;
};

// The emulator binary the test program was built with (TESSARY_EMULATOR_BIN), or "" when the
// including program does not define it; the environment variable of the same name also works.
inline std::string DefaultEmulatorBinary() {
#ifdef TESSARY_EMULATOR_BIN
  return TESSARY_EMULATOR_BIN;
#else
  return "";
#endif
}

// The status and body of an httplib result; -1 and "" when the request got no answer (refused,
// reset or timed out). A test that dereferenced an empty result would crash the whole test
// program instead of failing one check.
template <class Result>
int StatusOf(const Result& r) {
  return r ? r->status : -1;
}
template <class Result>
std::string BodyOf(const Result& r) {
  return r ? r->body : std::string();
}

class Emulator {
 public:
  // Starts the emulator binary and waits until it prints its port. The accounts and groups of
  // `options` are written to the data directory's config.json (never passed on the command
  // line). Check Running() and Error() afterwards. The emulator is stopped by the destructor,
  // and killed when the thread that started it ends first (the test program crashed, or the
  // Emulator was made on a thread that has finished): keep it on the test's own thread.
  explicit Emulator(EmulatorOptions options = {}, std::string binary = DefaultEmulatorBinary());
  ~Emulator();
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  bool Running() const { return pid_ > 0; }
  // Why it did not start, with what it printed.
  const std::string& Error() const { return error_; }
  int Port() const { return port_; }
  // "http://127.0.0.1:<port>": the base address of both APIs.
  std::string BaseURL() const;
  const std::string& DataDir() const { return data_dir_; }
  // The address of the version manifest it serves; tests set TESSARY_CLI_MANIFEST_URL to it.
  std::string ManifestURL() const { return BaseURL() + "/tessary-cli/versions/cloud-prod/MANIFEST"; }

  // Stops the process (SIGTERM, then SIGKILL) and keeps the data directory.
  void Stop();
  // Kills the process at once (SIGKILL), as a crash or a power cut of the service would, and
  // keeps the data directory.
  void Kill();
  // The process ID while it runs, else -1.
  pid_t Pid() const { return pid_; }
  // Stops and starts again on the same data directory (a new port).
  bool Restart();

  // --- test hooks; each returns false when the control call failed ---

  // The next `times` requests to `path` (query ignored) with `method` (empty: any method) are
  // answered with this status, body and content type instead of being handled.
  bool FailNext(const std::string& method, const std::string& path, int status, const std::string& body,
                const std::string& content_type = "application/json", int times = 1);
  // Answers every `every`-th request with `method` to `path` with `status` and `body`, `times`
  // times in all; the requests between pass.
  bool FailEvery(const std::string& method, const std::string& path, int every, int times, int status,
                 const std::string& body);
  // The next `times` requests to `path` are handled normally after waiting `delay_ms`.
  bool DelayNext(const std::string& method, const std::string& path, int delay_ms, int times = 1);
  // Makes every access token issued so far expire (and the refresh tokens too when asked), so
  // that the next admin request is answered "InvalidSession".
  bool ExpireTokens(bool refresh_tokens_too = false);
  // Every request received so far, oldest first: objects with "method", "path", "query",
  // "auth" (the authorization scheme only: "Bearer", "Digest" or ""), "headers" (without
  // Authorization) and "body" (login bodies are withheld).
  nlohmann::json Requests();
  bool ClearRequests();
  // The emulator's stored state: "groups", "apps" (each with its deployed "config"), "events"
  // (tracked usage events), "drafts" (with their "config"), "deployments", "hosting_assets"
  // (without their bytes), "cache_invalidations", "dependencies" (by app id: "status",
  // "status_message", "installed" and "pending" with their "packages") and "deploy_configs".
  nlohmann::json State();

  // The next deployment started (of a draft, or through automatic deployment) ends "failed"
  // with this status_error_message; its draft stays and the app keeps its configuration.
  bool FailNextDeployment(const std::string& message);
  // The next dependency upload ends its installation "failed" with this status_message; what
  // was installed before stays installed.
  bool FailNextDependencies(const std::string& message);
  // The next configuration diff is refused: 400 "InvalidConfiguration" with this message and
  // the difference lines in "app_diffs".
  bool RejectNextDiff(const std::string& message);
  // Turns automatic deployment of the app on (or off), as if it had been configured.
  bool SetAutomaticDeployment(const std::string& app_id, bool enabled = true);

  // Appends log entries, objects shaped like the service's log entries ("type", "started",
  // "error", ...), to the app's logs; "started" defaults to now, "completed" to "started".
  bool AppendLogs(const std::string& app_id, const nlohmann::json& entries);
  // True when the app has a secret `name` holding `value` (the emulator never shows values).
  bool SecretHolds(const std::string& app_id, const std::string& name, const std::string& value);

  // Adds users to the app in one call: partial user records ("identities", "type", "disabled",
  // "data", "last_authentication_date", ...), missing members filled in as for a new user.
  // Returns the stored users in order, or an empty array when the call failed.
  nlohmann::json SeedUsers(const std::string& app_id, const nlohmann::json& users);
  // Replaces the app's pending email/password registrations with `records` (each with "_id"
  // and "login_ids": [{"id_type", "id", "confirmed"}]).
  bool SetPendingUsers(const std::string& app_id, const nlohmann::json& records);

  // Replaces the schemas of the app's deployed configuration: records with "metadata"
  // ({"data_source", "database", "collection"}) and "schema" (the JSON schema).
  bool SetSchemas(const std::string& app_id, const nlohmann::json& schemas);

 private:
  bool start();
  bool control(const std::string& method, const std::string& path, const nlohmann::json& body,
               nlohmann::json* out);

  EmulatorOptions options_;
  std::string binary_;
  std::string data_dir_;
  bool own_data_dir_ = false;
  pid_t pid_ = -1;
  int port_ = 0;
  int stdout_fd_ = -1;
  std::string error_;
};

}  // namespace tessary::testing

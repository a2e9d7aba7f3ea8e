// The GitHub side of automatic deployment, simulated: one installation of the service's GitHub
// App with the repositories it may read, their branches and directories, and GitHub's device
// flow, which reports the user's authorisation on the second poll. Nothing here reaches GitHub.
//
// config.json "github" (all members optional):
//   "installed": true      the GitHub App counts as installed for every app from the start
//   "repositories": [{"id", "full_name", "url", "branches": {"<branch>": ["<directory>", ...]}}]
#include <httplib.h>

#include "common.h"
#include "server.h"

namespace emulator {

namespace {

// Device codes kept at once; older ones stop working.
constexpr std::size_t kMaxDeviceCodes = 100;

// Polls of the access-token endpoint answered "pending" before the authorisation completes.
constexpr int kPendingPolls = 1;

json defaultRepositories() {
  return json::array({json{{"id", "100201"},
                           {"full_name", "example-org/shop-app"},
                           {"url", "https://git.example/example-org/shop-app"},
                           {"branches", {{"main", {"app", "backend/app"}}, {"develop", {"app"}}}}}});
}

json publicRepository(const json& repo) {
  return json{{"id", str(repo, "id")}, {"full_name", str(repo, "full_name")}, {"url", str(repo, "url")}};
}

}  // namespace

json Server::githubRepositories() const {
  json gh = config_.value("github", json::object());
  json repos = gh.is_object() ? gh.value("repositories", defaultRepositories()) : defaultRepositories();
  return repos.is_array() ? repos : json::array();
}

bool Server::githubInstalled(const std::string& app_id) const {
  json gh = config_.value("github", json::object());
  if (gh.is_object() && gh.value("installed", false) == true) return true;
  return state_.contains("github_authorized") && state_["github_authorized"].value(app_id, false);
}

json Server::githubInstallations(const std::string& app_id) const {
  if (!githubInstalled(app_id)) return json::array();
  json repos = json::array();
  for (const auto& r : githubRepositories()) repos.push_back(publicRepository(r));
  return json::array({json{{"_id", "5f0000000000000000000a01"},
                           {"provider", "github"},
                           {"installation_id", "7001"},
                           {"owner_id", "9001"},
                           {"authenticated_repositories", repos}}});
}

json Server::mergedDeployConfig(const std::string& app_id, const json& patch) const {
  json current = json{{"enabled", false}, {"installation_ids", nullptr}, {"last_modified", 0}};
  if (state_.contains("deploy_configs") && state_["deploy_configs"].contains(app_id)) {
    current = state_["deploy_configs"][app_id].value("automatic_deployment", current);
  }
  // A change carries only what it changes: members left out or null keep their values.
  for (const auto& [key, value] : patch.items()) {
    if (value.is_null() || key == "last_modified") continue;
    current[key] = value;
  }
  // Choosing a repository ties the configuration to the installation that can read it.
  if (patch.contains("repository") && patch["repository"].is_object()) {
    json ids = json::array();
    for (const auto& inst : githubInstallations(app_id)) {
      for (const auto& r : inst["authenticated_repositories"]) {
        if (str(r, "id") == str(patch["repository"], "id")) ids.push_back(str(inst, "installation_id"));
      }
    }
    current["provider"] = "github";
    current["installation_ids"] = ids;
  }
  return current;
}

void Server::githubRoutes(const std::string& app) {
  http_->Get(app + "/deploy/installation", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu_);
    json* a = accessibleApp(req, res);
    if (a == nullptr) return;
    sendJSON(res, 200, githubInstallations(str(*a, "_id")));
  });
  http_->Get(app + "/deploy/github/cli/auth", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu_);
    json* a = accessibleApp(req, res);
    if (a == nullptr) return;
    std::string code = objectID();
    json& devices = state_["github_devices"];
    if (!devices.is_object()) devices = json::object();
    // Codes begin with their creation time, so the first ones are the oldest: a client that asks
    // for codes in a loop does not grow the state.
    while (devices.size() >= kMaxDeviceCodes) devices.erase(devices.begin());
    devices[code] = json{{"app_id", str(*a, "_id")}, {"polls", 0}};
    save();
    sendJSON(res, 200,
             json{{"device_code", code},
                  {"user_code", "WDJB-MJHT"},
                  {"verification_uri", "http://127.0.0.1:" + std::to_string(port_) + "/login/device"},
                  {"expires_in", 900},
                  {"interval", 1}});
  });
  http_->Get(
      app + "/deploy/github/cli/access_token", [this](const httplib::Request& req, httplib::Response& res) {
        auto body = bodyObject(req, res);
        if (!body) return;
        std::lock_guard lock(mu_);
        json* a = accessibleApp(req, res);
        if (a == nullptr) return;
        std::string code = str(*body, "device_code");
        json& devices = state_["github_devices"];
        if (code.empty() || !devices.contains(code) || str(devices[code], "app_id") != str(*a, "_id")) {
          return sendError(res, 400, "GitHubAuthFailed", "unknown device code");
        }
        int polls = devices[code].value("polls", 0) + 1;
        devices[code]["polls"] = polls;
        if (polls <= kPendingPolls) {
          save();
          return sendError(res, 400, "GitHubAuthPending", "authorization pending");
        }
        devices.erase(code);
        state_["github_authorized"][str(*a, "_id")] = true;
        save();
        sendJSON(res, 200, json::object());
      });
  http_->Get(app + "/deploy/github/repositories/([^/]+)/branches",
             [this](const httplib::Request& req, httplib::Response& res) {
               std::lock_guard lock(mu_);
               if (accessibleApp(req, res) == nullptr) return;
               for (const auto& r : githubRepositories()) {
                 if (str(r, "id") != req.matches[3].str()) continue;
                 json out = json::array();
                 // items() refers to its object: keep it alive for the loop.
                 const json branches = r.value("branches", json::object());
                 for (const auto& [name, dirs] : branches.items()) {
                   out.push_back(json{{"name", name}});
                 }
                 return sendJSON(res, 200, out);
               }
               sendError(res, 404, "RepositoryNotFound", "repository not found");
             });
  http_->Get(app + "/deploy/github/repositories/([^/]+)/branches/([^/]+)/directories",
             [this](const httplib::Request& req, httplib::Response& res) {
               std::lock_guard lock(mu_);
               if (accessibleApp(req, res) == nullptr) return;
               for (const auto& r : githubRepositories()) {
                 if (str(r, "id") != req.matches[3].str()) continue;
                 json branches = r.value("branches", json::object());
                 std::string branch = httplib::detail::decode_url(req.matches[4].str(), false);
                 if (!branches.contains(branch)) break;
                 json out = json::array();
                 for (const auto& d : branches[branch]) out.push_back(json{{"name", d}});
                 return sendJSON(res, 200, out);
               }
               sendError(res, 404, "BranchNotFound", "branch not found");
             });
}

}  // namespace emulator

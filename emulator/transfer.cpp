// Whole app configurations: pull, diff, push, import and export, the draft-and-deploy cycle and
// the automatic deployment settings.
#include <httplib.h>

#include <cstdint>

#include "archive.h"
#include "common.h"
#include "configdiff.h"
#include "server.h"

namespace emulator {

namespace {

// Polls of a deployment after which it has finished: the first shows it "pending".
constexpr int kDeploymentPolls = 2;

// An empty value counts as known, so an absent config_version parameter passes; "0" is accepted as
// well.
bool knownConfigVersion(const std::string& v) {
  return v.empty() || v == "0" || v == "20210101" || v == "20230101";
}

// What the service shows of a deployment; the configuration it carries and the failure it is
// bound for are the emulator's own.
json publicDeployment(const json& d) {
  // Works on a copy: the stored deployment keeps its private members while the answer drops them.
  json out = d;
  for (const char* key : {"config", "fail_message", "polls", "group_id"}) out.erase(key);
  return out;
}

// Used whenever an app has no stored entry: disabled, with null installation_ids and last_modified
// 0.
json defaultDeployConfig() {
  return json{{"automatic_deployment",
               json{{"enabled", false}, {"installation_ids", nullptr}, {"last_modified", 0}}}};
}

// Rebuilds the array from the elements the predicate rejects, moving them out; matched elements
// are dropped and order is kept.
void eraseWhere(json& list, const std::function<bool(const json&)>& match) {
  json kept = json::array();
  for (auto& e : list) {
    if (!match(e)) kept.push_back(std::move(e));
  }
  list = std::move(kept);
}

}  // namespace

// accessibleApp reads the first two captures of the app prefix. The draft or deployment id in
// these paths is therefore capture 3.
void Server::transferRoutes(const std::string& app) {
  http_->Get(app + "/pull", handler(&Server::pullConfig));
  http_->Patch(app + "/diff", handler(&Server::diffConfig));
  http_->Patch(app + "/push", handler(&Server::pushConfig));
  http_->Post(app + "/import", handler(&Server::importConfig));
  http_->Get(app + "/export", handler(&Server::exportConfig));
  http_->Post(app + "/drafts", handler(&Server::createDraft));
  http_->Get(app + "/drafts", handler(&Server::listDrafts));
  http_->Get(app + "/drafts/([^/]+)/diff", handler(&Server::diffDraft));
  http_->Delete(app + "/drafts/([^/]+)", handler(&Server::discardDraft));
  http_->Post(app + "/drafts/([^/]+)/deployment", handler(&Server::deployDraft));
  http_->Get(app + "/deployments", handler(&Server::listDeployments));
  http_->Get(app + "/deployments/([^/]+)", handler(&Server::getDeployment));
  http_->Get(app + "/deploy/config", handler(&Server::getDeployConfig));
  http_->Patch(app + "/deploy/config", handler(&Server::patchDeployConfig));
  http_->Post(app + "/deploy/github/push", handler(&Server::githubPush));
  // These hooks exist only when test hooks are enabled. The two failure slots are one-shot and are
  // consumed by diffConfig and startDeployment.
  if (options_.test_hooks) {
    http_->Post("/__emulator/fail_next_deployment",
                [this](const httplib::Request& req, httplib::Response& res) {
                  armFailure(req, res, fail_next_deployment_);
                });
    http_->Post("/__emulator/reject_next_diff", [this](const httplib::Request& req, httplib::Response& res) {
      armFailure(req, res, reject_next_diff_);
    });
    http_->Post("/__emulator/automatic_deployment", handler(&Server::setAutomaticDeployment));
  }
}

// The body is parsed before the lock is taken. An empty or missing message is refused, and arming
// again overwrites an unconsumed message.
void Server::armFailure(const httplib::Request& req, httplib::Response& res,
                        std::optional<std::string>& slot) {
  auto body = bodyObject(req, res);
  if (!body) return;
  std::string message = str(*body, "message");
  if (message.empty()) return sendError(res, 400, "BadRequest", "a message is needed");
  std::lock_guard lock(mu_);
  slot = message;
  sendJSON(res, 200, json::object());
}

// Returns null once bearer or findApp has already written the error answer, so callers only
// return.
json* Server::accessibleApp(const httplib::Request& req, httplib::Response& res) {
  const Account* acct = bearer(req, res, "access");
  if (acct == nullptr) return nullptr;
  return findApp(*acct, req.matches[1], req.matches[2], res);
}

json& Server::appConfig(json& app) {
  // Apps stored by an emulator that did not keep configurations yet get theirs on first use.
  if (!app.contains("config") || !app["config"].is_object()) app["config"] = DefaultAppConfig(app);
  return app["config"];
}

// An empty draft_id matches the app's first draft. Because createDraft allows one draft per app,
// that is the app's draft.
json* Server::findDraft(const std::string& app_id, const std::string& draft_id) {
  for (auto& d : state_["drafts"]) {
    if (str(d, "app_id") == app_id && (draft_id.empty() || str(d, "_id") == draft_id)) return &d;
  }
  return nullptr;
}

// For each named data source in the config, it updates the service of the same name (the last such
// service when several match) or appends one with a new id. Services never appear in the config
// here and are never removed.
void Server::linkDataSources(json& app) {
  const json config = app.value("config", json::object());
  if (!config.contains("data_sources") || !config["data_sources"].is_array()) return;
  json& services = app["services"];
  if (!services.is_array()) services = json::array();
  for (const auto& ds : config["data_sources"]) {
    if (!ds.is_object() || str(ds, "name").empty()) continue;
    json* found = nullptr;
    for (auto& s : services) {
      if (str(s, "name") == str(ds, "name")) found = &s;
    }
    if (found == nullptr)
      found = &services.emplace_back(json{{"_id", objectID()}, {"name", str(ds, "name")}});
    (*found)["type"] = str(ds, "type");
    (*found)["config"] = ds.value("config", json::object());
  }
}

// Everything keyed by the app id is removed. Assets are walked from assetsBegin because keys sort
// by app id then path; each removed key is marked dirty so the next save deletes its row, and its
// blob is released.
void Server::forgetApp(const std::string& app_id) {
  auto ofApp = [&](const json& e) { return str(e, "app_id") == app_id; };
  eraseWhere(state_["drafts"], ofApp);
  eraseWhere(state_["deployments"], ofApp);
  eraseWhere(state_["cache_invalidations"], ofApp);
  for (auto it = assetsBegin(app_id); it != assets_.end() && it->first.first == app_id;) {
    removeBlob(str(it->second, "blob"));
    dirty_assets_.insert(it->first);
    it = assets_.erase(it);
  }
  // The dependency uploads are released before the entry is erased, since deps refers into it.
  if (state_["dependencies"].contains(app_id)) {
    const json& deps = state_["dependencies"][app_id];
    removeUpload(deps.value("installed", json()));
    removeUpload(deps.value("pending", json()));
    state_["dependencies"].erase(app_id);
  }
  state_["deploy_configs"].erase(app_id);
  forgetAppResources(app_id);
  for (const char* kind : {"app_users", "pending_users"}) {
    if (state_.contains(kind) && state_[kind].is_object()) state_[kind].erase(app_id);
  }
}

// ---------------------------------------------------------------------------------------------
// Pull, diff, push, import, export

void Server::pullConfig(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mu_);
  if (json* app = accessibleApp(req, res)) sendJSON(res, 200, appConfig(*app));
}

void Server::diffConfig(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mu_);
  json* app = accessibleApp(req, res);
  if (app == nullptr) return;
  if (!knownConfigVersion(req.get_param_value("config_version"))) {
    return sendError(res, 400, "InvalidParameter",
                     "unknown config_version " + req.get_param_value("config_version"));
  }
  // Only the exact text "true" adds the diff lines to a refusal.
  bool with_diffs = req.get_param_value("include_app_diffs_on_error") == "true";
  auto refuse = [&](const std::string& message, const std::vector<std::string>& lines) {
    json body{{"error", message}, {"error_code", "InvalidConfiguration"}};
    if (with_diffs) body["app_diffs"] = lines;
    sendJSON(res, 400, body);
  };
  std::optional<json> sent = ParseJSON(req.body);
  // A body that does not parse is refused with no diff lines, even when they were asked for.
  if (!sent) return refuse("the app configuration is not JSON or is nested too deeply", {});
  const json& stored = appConfig(*app);
  bool reverse = req.get_param_value("reverseDiff") == "true";
  // By default the stored config is the old side and the sent one the new; reverseDiff swaps them.
  std::vector<std::string> lines = reverse ? ConfigDiff(*sent, stored) : ConfigDiff(stored, *sent);
  std::string problem = ConfigProblem(*sent);
  // The armed refusal waits for a configuration that would otherwise pass.
  if (problem.empty() && reject_next_diff_) {
    problem = *reject_next_diff_;
    reject_next_diff_.reset();
  }
  // Config problems and the armed refusal both answer 400 with the same shape; the lines are still
  // computed for them.
  if (!problem.empty()) return refuse(problem, lines);
  sendJSON(res, 200, lines);
}

// The sent config is checked before it is stored. Unlike import, a push goes into the draft when
// one exists.
void Server::pushConfig(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mu_);
  json* app = accessibleApp(req, res);
  if (app == nullptr) return;
  auto sent = bodyObject(req, res);
  if (!sent) return;
  if (std::string problem = ConfigProblem(*sent); !problem.empty()) {
    return sendError(res, 400, "InvalidConfiguration", problem);
  }
  // A push lands in the draft when there is one, to be deployed with it.
  if (json* draft = findDraft(str(*app, "_id"), "")) {
    (*draft)["config"] = *sent;
  } else {
    (*app)["config"] = *sent;
    linkDataSources(*app);
  }
  // The result is not checked here. A failed save reloads the model and sets save_failed, which
  // turns this 204 into a 500.
  save();
  res.status = 204;
}

void Server::importConfig(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mu_);
  json* app = accessibleApp(req, res);
  if (app == nullptr) return;
  // Only replace-by-name is accepted. The import always replaces the live config directly, even
  // when a draft exists.
  if (req.get_param_value("strategy") != "replace-by-name") {
    return sendError(res, 400, "InvalidParameter", "strategy must be replace-by-name");
  }
  auto sent = bodyObject(req, res);
  if (!sent) return;
  if (std::string problem = ConfigProblem(*sent); !problem.empty()) {
    return sendError(res, 400, "InvalidConfiguration", problem);
  }
  (*app)["config"] = *sent;
  linkDataSources(*app);
  save();
  res.status = 204;
}

void Server::exportConfig(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mu_);
  json* app = accessibleApp(req, res);
  if (app == nullptr) return;
  std::string version = req.get_param_value("version");
  // An absent or "0" version becomes 20230101, so "0" never reaches the file name.
  if (version.empty() || version == "0") version = "20230101";
  if (!knownConfigVersion(version))
    return sendError(res, 400, "InvalidParameter", "unknown version " + version);
  bool templated = req.get_param_value("template") == "true";
  const json& config = appConfig(*app);
  // The root file marks the layout of the version asked for; the whole configuration rides
  // along in one file so that nothing of it is lost.
  json root = json::object();
  for (const char* key :
       {"name", "provider_region", "deployment_model", "environment", "allowed_request_origins"}) {
    if (config.contains(key)) root[key] = config[key];
  }
  // Only 20210101 uses the other root file name; every other known version writes
  // root_config.json.
  std::string root_file = version == "20210101" ? "tavin_config.json" : "root_config.json";
  std::string zip =
      MakeZip({{root_file, root.dump(4) + "\n"}, {"app_configuration.json", config.dump(4) + "\n"}});
  if (zip.empty()) return sendError(res, 500, "InternalServerError", "failed to build the export archive");
  // For an app named shop with no version asked, this gives shop_20230101.zip, or
  // shop_20230101_template.zip with template=true. The template flag changes only the name.
  std::string name = str(*app, "name") + "_" + version + (templated ? "_template" : "") + ".zip";
  res.status = 200;
  res.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
  res.set_content(zip, "application/zip");
}

// ---------------------------------------------------------------------------------------------
// Drafts and deployments

void Server::createDraft(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mu_);
  json* app = accessibleApp(req, res);
  if (app == nullptr) return;
  std::string app_id = str(*app, "_id");
  // At most one draft per app; findDraft relies on this.
  if (findDraft(app_id, "") != nullptr) {
    return sendError(res, 400, "DraftAlreadyExists", "a draft already exists for this app");
  }
  // The draft starts as a copy of the app's current config; appConfig fills a default first if the
  // app has none.
  json draft{{"_id", objectID()},
             {"app_id", app_id},
             {"group_id", str(*app, "group_id")},
             {"created_at", static_cast<std::int64_t>(now())},
             {"config", appConfig(*app)}};
  state_["drafts"].push_back(draft);
  save();
  sendJSON(res, 201, json{{"_id", draft["_id"]}});
}

void Server::listDrafts(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mu_);
  json* app = accessibleApp(req, res);
  if (app == nullptr) return;
  json out = json::array();
  if (const json* d = findDraft(str(*app, "_id"), "")) out.push_back(json{{"_id", (*d)["_id"]}});
  sendJSON(res, 200, out);
}

void Server::diffDraft(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mu_);
  json* app = accessibleApp(req, res);
  if (app == nullptr) return;
  // Here the id must match: a non-empty capture selects that draft only.
  const json* draft = findDraft(str(*app, "_id"), req.matches[3]);
  if (draft == nullptr) return sendError(res, 404, "DraftNotFound", "draft not found");
  // Hosting files and dependencies are never part of a draft; their parts stay empty.
  sendJSON(res, 200,
           json{{"diffs", ConfigDiff(appConfig(*app), draft->value("config", json::object()))},
                {"hosting_files_diff",
                 json{{"added", json::array()}, {"deleted", json::array()}, {"modified", json::array()}}},
                {"dependencies_diff",
                 json{{"added", json::array()}, {"deleted", json::array()}, {"modified", json::array()}}},
                {"graphql_config_diff", json{{"field_diffs", json::array()}}},
                {"schema_options_diff",
                 json{{"graphql_validation_diff", json::array()}, {"rest_validation_diff", json::array()}}}});
}

void Server::discardDraft(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mu_);
  json* app = accessibleApp(req, res);
  if (app == nullptr) return;
  std::string app_id = str(*app, "_id"), draft_id = req.matches[3];
  if (findDraft(app_id, draft_id) == nullptr) return sendError(res, 404, "DraftNotFound", "draft not found");
  // The existence check above keeps this from silently succeeding on an unknown id.
  eraseWhere(state_["drafts"], [&](const json& d) { return str(d, "_id") == draft_id; });
  save();
  res.status = 204;
}

// Consumes the armed failure: this deployment carries the message, and the slot is cleared whether
// or not it was set.
json Server::startDeployment(const json& draft, const std::string& name) {
  json d{{"_id", objectID()},
         {"app_id", str(draft, "app_id")},
         {"group_id", str(draft, "group_id")},
         {"draft_id", str(draft, "_id")},
         {"name", name},
         {"deployed_at", static_cast<std::int64_t>(now())},
         {"status", "created"},
         {"status_error_message", ""},
         {"polls", 0},
         // What the draft holds now is what gets deployed, whatever happens to it meanwhile.
         {"config", draft.value("config", json::object())}};
  if (fail_next_deployment_) d["fail_message"] = *fail_next_deployment_;
  fail_next_deployment_.reset();
  state_["deployments"].push_back(d);
  save();
  return publicDeployment(d);
}

void Server::deployDraft(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mu_);
  json* app = accessibleApp(req, res);
  if (app == nullptr) return;
  const json* draft = findDraft(str(*app, "_id"), req.matches[3]);
  if (draft == nullptr) return sendError(res, 404, "DraftNotFound", "draft not found");
  auto body = bodyObject(req, res);
  if (!body) return;
  // The name must be a JSON string; an empty string passes.
  if (!body->contains("name") || !(*body)["name"].is_string()) {
    return sendError(res, 400, "BadRequest", "a deployment needs a \"name\" text member");
  }
  sendJSON(res, 201, startDeployment(*draft, str(*body, "name")));
}

void Server::listDeployments(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mu_);
  json* app = accessibleApp(req, res);
  if (app == nullptr) return;
  // 0 means no limit. stoll takes leading digits, so 10abc reads as 10; -3 is thrown as
  // out_of_range, and abc fails to parse, both giving 400.
  std::size_t limit = 0;
  if (req.has_param("limit")) {
    try {
      long long v = std::stoll(req.get_param_value("limit"));
      if (v <= 0) throw std::out_of_range("limit");
      limit = static_cast<std::size_t>(v);
    } catch (const std::exception&) {
      return sendError(res, 400, "InvalidParameter", "limit must be a positive number");
    }
  }
  // The deployment of one draft is asked for with a JSON body on this GET.
  std::string draft_id;
  if (!req.body.empty()) {
    auto body = bodyObject(req, res);
    if (!body) return;
    draft_id = str(*body, "draft_id");
  }
  std::string app_id = str(*app, "_id");
  json out = json::array();
  const json& all = state_["deployments"];
  // Deployments are appended, so walking backwards yields the newest first; the limit counts only
  // matching entries.
  for (auto it = all.rbegin(); it != all.rend() && (limit == 0 || out.size() < limit); ++it) {
    if (str(*it, "app_id") != app_id || (!draft_id.empty() && str(*it, "draft_id") != draft_id)) continue;
    out.push_back(publicDeployment(*it));
  }
  sendJSON(res, 200, out);
}

void Server::getDeployment(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mu_);
  json* app = accessibleApp(req, res);
  if (app == nullptr) return;
  std::string app_id = str(*app, "_id"), id = req.matches[3];
  for (auto& d : state_["deployments"]) {
    if (str(d, "app_id") != app_id || str(d, "_id") != id) continue;
    // Each poll moves an unfinished deployment on: "created", "pending", then its outcome.
    std::string status = str(d, "status");
    if (status == "created" || status == "pending") {
      // With kDeploymentPolls 2, the first poll sets polls to 1 and shows pending, and the second
      // sets it to 2 and settles on failed or successful.
      int polls = d.value("polls", 0) + 1;
      d["polls"] = polls;
      if (polls < kDeploymentPolls) {
        d["status"] = "pending";
      } else if (d.contains("fail_message")) {
        d["status"] = "failed";
        d["status_error_message"] = d["fail_message"];
      } else {
        d["status"] = "successful";
        (*app)["config"] = d.value("config", json::object());
        linkDataSources(*app);
        std::string draft_id = str(d, "draft_id");
        eraseWhere(state_["drafts"], [&](const json& x) { return str(x, "_id") == draft_id; });
      }
      // Once settled, the snapshot and the failure message are dropped. Its status is then neither
      // created nor pending, so later polls change nothing and skip the save.
      if (str(d, "status") != "pending") {
        logDeployment(d);
        d.erase("config");
        d.erase("fail_message");
      }
      save();
    }
    // The first deployment whose id and app both match is answered, saved or not.
    return sendJSON(res, 200, publicDeployment(d));
  }
  sendError(res, 404, "DeploymentNotFound", "deployment not found");
}

// ---------------------------------------------------------------------------------------------
// Automatic deployment

void Server::getDeployConfig(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mu_);
  json* app = accessibleApp(req, res);
  if (app == nullptr) return;
  // value only reads; an app with no entry gets the default without anything being stored.
  sendJSON(res, 200, state_["deploy_configs"].value(str(*app, "_id"), defaultDeployConfig()));
}

void Server::patchDeployConfig(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mu_);
  json* app = accessibleApp(req, res);
  if (app == nullptr) return;
  auto body = bodyObject(req, res);
  if (!body) return;
  auto it = body->find("automatic_deployment");
  if (it == body->end() || !it->is_object()) {
    return sendError(res, 400, "BadRequest", "an \"automatic_deployment\" object is needed");
  }
  // The merged result gets a fresh last_modified and replaces the app's stored entry as a whole.
  json config = mergedDeployConfig(str(*app, "_id"), *it);
  config["last_modified"] = static_cast<std::int64_t>(now());
  state_["deploy_configs"][str(*app, "_id")] = json{{"automatic_deployment", config}};
  save();
  res.status = 204;
}

void Server::githubPush(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mu_);
  json* app = accessibleApp(req, res);
  if (app == nullptr) return;
  std::string app_id = str(*app, "_id");
  json config = state_["deploy_configs"].value(app_id, defaultDeployConfig());
  // Only a JSON true enables; a missing, false or non-boolean value counts as disabled.
  if (config["automatic_deployment"].value("enabled", json()) != json(true)) {
    return sendError(res, 400, "AutomaticDeploymentDisabled",
                     "automatic deployment is not enabled for this app");
  }
  auto body = bodyObject(req, res);
  if (!body) return;
  // An empty draftId would make findDraft match any draft of the app, so it is refused below
  // alongside an unknown id.
  const json* draft = findDraft(app_id, str(*body, "draftId"));
  if (str(*body, "draftId").empty() || draft == nullptr)
    return sendError(res, 404, "DraftNotFound", "draft not found");
  sendJSON(res, 201, startDeployment(*draft, str(*body, "deploymentName")));
}

// A test hook with no bearer check: the app is looked up by id across all apps. A missing enabled
// means true, and any value other than true disables; other stored settings are kept.
void Server::setAutomaticDeployment(const httplib::Request& req, httplib::Response& res) {
  auto body = bodyObject(req, res);
  if (!body) return;
  std::lock_guard lock(mu_);
  std::string app_id = str(*body, "app_id");
  bool known = false;
  for (const auto& a : state_["apps"]) known = known || str(a, "_id") == app_id;
  if (!known) return sendError(res, 404, "AppNotFound", "app not found");
  json config = state_["deploy_configs"].value(app_id, defaultDeployConfig());
  config["automatic_deployment"]["enabled"] = body->value("enabled", json(true)) == json(true);
  config["automatic_deployment"]["last_modified"] = static_cast<std::int64_t>(now());
  state_["deploy_configs"][app_id] = config;
  save();
  sendJSON(res, 200, json::object());
}

}  // namespace emulator

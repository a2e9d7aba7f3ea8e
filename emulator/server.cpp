/*
 * Runs an HTTP emulator of an admin API and a cloud platform API on 127.0.0.1. Load reads
 * config.json and the stored state, builds accounts from the configuration and the options, and
 * fills in missing collections; Bind sets up the worker pool, timeouts, socket options and routes
 * and takes the port; Run serves until Stop. Each request goes through bodyCheck (token and size
 * limit before the body is read), then preRoute (test rules, latency, refused bodies), then its
 * handler, then a post-routing step that turns a failed save into a 500 and records the request
 * for the test hooks. Handlers hold mu_ while they read or change state_, whose sessions keep only
 * token hashes, and an exception reloads the stored state before the error is answered.
 */
#include "server.h"

#include <fcntl.h>
#include <httplib.h>
#include <openssl/crypto.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "archive.h"
#include "common.h"
#include "configdiff.h"
#include "digest.h"
#include "listener.h"

namespace emulator {

namespace {

// Sent in every Digest challenge; digest() accepts an Authorization header only when its realm
// equals this.
constexpr const char* kRealm = "vellor";
// Tokens of one kind an account keeps; older ones stop working.
constexpr int kMaxTokensPerAccount = 100;
// Each open connection holds one of these workers (see Bind), so this is also the number of
// connections served at once.
constexpr std::size_t kWorkerThreads = 128;
// A client that stops sending mid-request loses its worker after this many seconds.
constexpr time_t kReadTimeoutSeconds = 3;
// An idle keep-alive connection is closed after this many seconds.
constexpr time_t kKeepAliveSeconds = 2;
// Bodies larger than this are recorded only as a byte count.
constexpr std::size_t kMaxRecordedBody = 64 * 1024;
// Once the record reaches this size, record() drops the oldest tenth.
constexpr std::size_t kMaxRecordedRequests = 20000;
// The number of requests one keep-alive connection may carry.
constexpr std::size_t kKeepAliveMaxRequests = 100000;
// bodyCheck applies this to every login path, before any token is needed.
constexpr std::size_t kMaxLoginBodyBytes = 64 * 1024;
// Usage events: each is small, and only the newest are kept.
constexpr std::size_t kMaxEventBodyBytes = 16 * 1024;
// trackEvent trims the oldest events so that at most this many remain after each push.
constexpr std::size_t kMaxEvents = 1000;

// Reads n pairs of hex digits from RandomHex(n), each as a byte value from 0 to 255, and maps it
// to a letter with v % 26. For example, "ff" is 255, 255 % 26 = 21, and that gives 'v'.
std::string randomLetters(std::size_t n) {
  std::string hex = RandomHex(n);
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    unsigned v = static_cast<unsigned>(std::stoul(hex.substr(i * 2, 2), nullptr, 16));
    out += static_cast<char>('a' + v % 26);
  }
  return out;
}

// Unequal lengths return false at once. For equal lengths CRYPTO_memcmp takes the same time
// wherever the bytes differ, so the timing does not show how much of a password or digest matched.
bool secretEquals(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The same rule as secret names: 1 to 64 ASCII letters, digits, hyphens or underscores.
bool validAppName(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
  });
}

// The members of a stored app that the service shows.
json publicApp(const json& app) {
  // A copy without services and config. Services are listed by listServices, and config stays in
  // the stored app only.
  json out = app;
  out.erase("services");
  out.erase("config");
  return out;
}

// Used wherever the configuration has no "templates". The client flag decides whether
// clientTemplate answers with a zip or with 204.
json defaultTemplates() {
  return json::array({
      json{{"id", "web.todo"}, {"name", "Todo web app"}, {"client", true}},
      json{{"id", "triggers"}, {"name", "Triggers starter"}, {"client", false}},
  });
}

}  // namespace

// Per thread, so a save that fails is charged to the request being handled on that thread.
// preRoute clears it and the post-routing handler reports it.
extern thread_local bool save_failed;
void ForgetReplacedModels();

// The listener is given kMaxBodyBytes and bodyCheck, which it calls with each request's headers to
// decide on the credentials and the body limit.
Server::Server(Options options)
    : options_(std::move(options)),
      http_(NewListener(kMaxBodyBytes, [this](const httplib::Request& req) { return bodyCheck(req); })) {}

Server::~Server() = default;

// Resets config_ and state_ under mu_. With an empty data_dir no config.json is read, and accounts
// come only from the options.
bool Server::Load(std::string* error) {
  std::lock_guard lock(mu_);
  config_ = json::object();
  state_ = json::object();
  if (!options_.data_dir.empty()) {
    std::error_code ec;
    // The directory holds account secrets: a directory made here is private to its owner.
    if (std::filesystem::create_directories(options_.data_dir, ec)) {
      std::filesystem::permissions(options_.data_dir, std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::replace, ec);
    }
    if (ec) {
      *error = "cannot create the data directory " + options_.data_dir + ": " + ec.message();
      return false;
    }
    std::filesystem::path p = std::filesystem::path(options_.data_dir) / "config.json";
    // A missing or unreadable config.json leaves config_ an empty object. Only a file that opens
    // but is not a JSON object fails the load.
    std::ifstream in(p);
    if (in) {
      // The third argument turns off exceptions: a syntax error gives a discarded value instead.
      config_ = json::parse(in, nullptr, false);
      if (config_.is_discarded() || !config_.is_object()) {
        *error = p.string() + " is not a JSON object";
        return false;
      }
    }
  }
  // The stored state is opened before the accounts are built and before the missing collections
  // are filled in.
  if (!openStore(error)) return false;

  // Non-string group entries are skipped. An account with no groups sees every project (see
  // canSeeGroup). A later call with the same id replaces an earlier one; the order below is
  // configured users, configured keys, option users, option keys, so the options win.
  auto addAccount = [&](std::string id, std::string secret, const json& groups) {
    Account a{id, std::move(secret), {}};
    if (groups.is_array()) {
      for (const auto& g : groups) {
        if (g.is_string()) a.groups.push_back(g.get<std::string>());
      }
    }
    accounts_[id] = std::move(a);
  };
  if (config_.contains("users") && config_["users"].is_array()) {
    for (const auto& u : config_["users"]) {
      if (u.is_object())
        addAccount("user:" + str(u, "username"), str(u, "password"), u.value("groups", json()));
    }
  }
  if (config_.contains("api_keys") && config_["api_keys"].is_array()) {
    for (const auto& k : config_["api_keys"]) {
      if (k.is_object())
        addAccount("key:" + str(k, "public_key"), str(k, "private_key"), k.value("groups", json()));
    }
  }
  for (const auto& [u, p] : options_.users) addAccount("user:" + u, p, json());
  for (const auto& [k, p] : options_.api_keys) addAccount("key:" + k, p, json());

  // Without the config member the TTL is 1800 seconds. An option of 600 makes it 600, and an
  // option of 0 keeps the configured value.
  ttl_seconds_ = config_.value("access_token_ttl_seconds", 1800);
  if (options_.access_token_ttl_seconds > 0) ttl_seconds_ = options_.access_token_ttl_seconds;
  digest_algorithm_ = config_.value("digest_algorithm", std::string("SHA-256"));
  if (!options_.digest_algorithm.empty()) digest_algorithm_ = options_.digest_algorithm;
  if (digest_algorithm_ != "MD5" && digest_algorithm_ != "SHA-256") {
    *error = "the digest algorithm must be MD5 or SHA-256";
    return false;
  }
  page_size_ = config_.value("groups_page_size", 100);
  if (options_.groups_page_size > 0) page_size_ = options_.groups_page_size;
  // A configured size of 0 or less falls back to 100.
  if (page_size_ <= 0) page_size_ = 100;

  // Collections are filled in before baseline_ is copied, so the baseline holds every collection.
  ensureMembers();
  baseline_ = state_;
  countBlobRefs();
  // A full disk is no reason not to start: what is stored is served, and changes are refused
  // (500) until they can be written.
  if (!save()) save_failed = false;
  releaseBlobs();
  ForgetReplacedModels();
  sweepBlobs();
  return true;
}

// Projects named in the configuration replace the stored ones on every load, keeping only id and
// name. A configured project without an id gets an empty one.
void Server::ensureMembers() {
  // Projects: those the configuration names, else those of an earlier run, else a new one.
  if (config_.contains("groups") && config_["groups"].is_array() && !config_["groups"].empty()) {
    state_["groups"] = json::array();
    for (const auto& g : config_["groups"]) {
      if (g.is_object()) state_["groups"].push_back(json{{"id", str(g, "id")}, {"name", str(g, "name")}});
    }
  } else if (!state_.contains("groups") || !state_["groups"].is_array() || state_["groups"].empty()) {
    state_["groups"] = json::array({json{{"id", objectID()}, {"name", "Project 0"}}});
  }
  // Each of these must be an array; a missing member or one of another type becomes an empty
  // array.
  for (const char* key : {"sessions", "apps", "events", "drafts", "deployments", "cache_invalidations"}) {
    if (!state_.contains(key) || !state_[key].is_array()) state_[key] = json::array();
  }
  // Per app, by app id.
  for (const char* key : {"dependencies", "deploy_configs"}) {
    if (!state_.contains(key) || !state_[key].is_object()) state_[key] = json::object();
  }
}

// Routes are registered here, so Bind must come before Run. Listening is on loopback only, and the
// result is -1 when the port cannot be taken.
int Server::Bind() {
  // Every connection holds a worker while it is open, so idle or slow clients must neither
  // exhaust the workers nor hold one for long.
  http_->new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
  http_->set_read_timeout(kReadTimeoutSeconds, 0);
  http_->set_keep_alive_timeout(kKeepAliveSeconds);
  // A client that uploads thousands of files keeps its connections instead of opening a new one
  // every few requests.
  http_->set_keep_alive_max_count(kKeepAliveMaxRequests);
  // Without SO_REUSEPORT (httplib's default sets it): a second emulator on a port in use must
  // fail rather than share the port and answer every other request from another state.
  http_->set_socket_options([](int sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  routes();
  if (options_.port == 0) {
    // With port 0 the system picks a free port, and bind_to_any_port returns it, or -1 on failure.
    port_ = http_->bind_to_any_port("127.0.0.1");
  } else {
    port_ = http_->bind_to_port("127.0.0.1", options_.port) ? options_.port : -1;
  }
  return port_;
}

// Blocks serving requests until Stop is called from another thread.
void Server::Run() { http_->listen_after_bind(); }

void Server::Stop() { http_->stop(); }

// Callers hold mu_. Example: an account with 100 live access tokens logs in. Walking newest-first,
// its tokens 1 to 99 are kept and the 100th, the oldest, is dropped; the new token is appended,
// which makes 100 again.
std::string Server::issueToken(const Account& acct, const std::string& kind, int ttl_seconds) {
  std::string token = RandomHex(32);
  // A client that logs in or refreshes in a loop must not grow the state without end: expired
  // tokens go, and an account keeps only its newest tokens of each kind.
  json kept = json::array();
  int ofKind = 0;
  const json& sessions = state_["sessions"];
  // Newest first, so the count reaches the limit on the oldest tokens.
  for (auto it = sessions.rbegin(); it != sessions.rend(); ++it) {
    double exp = it->value("expires_at", 0.0);
    // An expires_at of 0 means the token never expires; refresh tokens are issued that way.
    if (exp != 0 && exp <= now()) continue;
    if (str(*it, "account") == acct.id && str(*it, "kind") == kind && ++ofKind >= kMaxTokensPerAccount)
      continue;
    kept.push_back(*it);
  }
  // Restores oldest-first order, so the new token appended next is last.
  std::reverse(kept.begin(), kept.end());
  state_["sessions"] = std::move(kept);
  // Only a hash of each token is kept, so the data directory never holds a usable token.
  state_["sessions"].push_back(json{{"hash", SHA256Hex(token)},
                                    {"kind", kind},
                                    {"account", acct.id},
                                    {"expires_at", ttl_seconds > 0 ? now() + ttl_seconds : 0.0}});
  return token;
}

// h is the whole Authorization header; the scheme must be exactly "Bearer ". The first session
// with the same hash and kind decides: an expired token, or one whose account has gone from
// accounts_ since, yields nullptr.
const Server::Account* Server::tokenAccount(const std::string& h, const std::string& kind) {
  if (h.rfind("Bearer ", 0) != 0) return nullptr;
  std::string hash = SHA256Hex(h.substr(7));
  for (const auto& s : state_["sessions"]) {
    if (str(s, "hash") != hash || str(s, "kind") != kind) continue;
    double exp = s.value("expires_at", 0.0);
    if (exp != 0 && exp <= now()) return nullptr;
    auto it = accounts_.find(str(s, "account"));
    return it != accounts_.end() ? &it->second : nullptr;
  }
  return nullptr;
}

// On failure the 401 has already been written, so the caller must only return.
const Server::Account* Server::bearer(const httplib::Request& req, httplib::Response& res,
                                      const std::string& kind) {
  if (const Account* acct = tokenAccount(req.get_header_value("Authorization"), kind)) return acct;
  sendError(res, 401, "InvalidSession", "invalid session");
  return nullptr;
}

// Decides from the path alone, before the body is read, which token kind the path needs and what
// body limit it gets. Login paths need no token and get kMaxLoginBodyBytes. The session path needs
// a refresh token. A track_event path needs a refresh token and gets kMaxEventBodyBytes. Other
// admin paths need an access token. Anything else passes with a limit of 0. It takes mu_ itself
// because it runs outside any handler.
BodyCheck Server::bodyCheck(const httplib::Request& req) {
  const std::string& p = req.path;
  // The credentials of a login are in its body, which is small.
  if (p.rfind("/api/admin/v3.0/auth/providers/", 0) == 0) return {true, kMaxLoginBodyBytes};
  std::string kind;
  auto endsWith = [&](const std::string& suffix) {
    return p.size() >= suffix.size() && p.compare(p.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  std::size_t limit = 0;
  // An exact match; only the refresh endpoint uses this path.
  if (p == "/api/admin/v3.0/auth/session") {
    kind = "refresh";
  } else if (p.rfind("/api/private/v1.0/", 0) == 0 && endsWith("/track_event")) {
    kind = "refresh";
    limit = kMaxEventBodyBytes;
  } else if (p.rfind("/api/admin/v3.0/", 0) == 0) {
    kind = "access";
  } else {
    return {true, 0};
  }
  std::lock_guard lock(mu_);
  return {tokenAccount(req.get_header_value("Authorization"), kind) != nullptr, limit};
}

// The project must exist in state_, so a stale id in an account's groups grants nothing. An empty
// groups list then allows every existing project.
bool Server::canSeeGroup(const Account& acct, const std::string& group_id) const {
  bool exists = false;
  for (const auto& g : state_["groups"]) exists = exists || str(g, "id") == group_id;
  if (!exists) return false;
  return acct.groups.empty() ||
         std::find(acct.groups.begin(), acct.groups.end(), group_id) != acct.groups.end();
}

// An unseen project and a missing app get the same 404. The app must match both the project and
// the app id, so an app id reached through another project is not found.
json* Server::findApp(const Account& acct, const std::string& g, const std::string& a,
                      httplib::Response& res) {
  if (canSeeGroup(acct, g)) {
    for (auto& app : state_["apps"]) {
      if (str(app, "group_id") == g && str(app, "_id") == a) return &app;
    }
  }
  sendError(res, 404, "AppNotFound", "app not found");
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Routing, recording and test hooks

Server::Handler Server::handler(void (Server::*fn)(const httplib::Request&, httplib::Response&)) {
  // Wraps a member function as a route handler bound to this server.
  return [this, fn](const httplib::Request& req, httplib::Response& res) { (this->*fn)(req, res); };
}

void Server::routes() {
  // Captures the project id as matches[1] and the app id as matches[2]; routes built on it add
  // their own id as matches[3].
  const std::string app = R"(/api/admin/v3\.0/groups/([^/]+)/apps/([^/]+))";

  // When preRoute returns true, the response it wrote is sent and no handler runs.
  http_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    return preRoute(req, res) ? httplib::Server::HandlerResponse::Handled
                              : httplib::Server::HandlerResponse::Unhandled;
  });
  http_->set_post_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    // Read before mu_ is taken: the flag belongs to this thread and was set by the handler that
    // just ran.
    if (save_failed) {
      save_failed = false;
      replaceWithError(res, 500, "InternalServerError", "failed to save the emulator state");
    }
    // mu_ is taken here because the post-routing steps and record() touch shared state.
    std::lock_guard lock(mu_);
    releaseBlobs();
    ForgetReplacedModels();
    // Recorded here rather than before routing: only now has the body been read.
    if (options_.test_hooks && req.path.rfind("/__emulator/", 0) != 0) record(req);
  });
  // Fills in a JSON body only for a bare 404, such as a path no route matches. Error answers that
  // already have a body keep it.
  http_->set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.body.empty() && res.status == 404) sendError(res, 404, "NotFound", "not found");
  });
  http_->set_exception_handler(
      [this](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
        {
          // The handler may have changed the model half way: back to what is stored.
          std::lock_guard lock(mu_);
          std::string error;
          // A failed reload is only logged; the error answer below is still sent.
          if (!reload(&error)) std::fprintf(stderr, "tessary-emulator: %s\n", error.c_str());
        }
        try {
          std::rethrow_exception(ep);
        } catch (const json::type_error& e) {
          // A member of the body of another type than the endpoint reads.
          std::string what = e.what();
          // Strips the bracketed exception id and the space after it. For example,
          // "[json.exception.type_error.302] type must be string, but is number" becomes "type
          // must be string, but is number".
          what = what.substr(what.find(']') == std::string::npos ? 0 : what.find(']') + 2);
          replaceWithError(res, 400, "BadRequest", "a member of the request has the wrong type: " + what);
        } catch (...) {
          replaceWithError(res, 500, "InternalServerError", "internal server error");
        }
      });

  // The provider name is captured as matches[1]; login checks it against the providers it knows.
  http_->Post(R"(/api/admin/v3\.0/auth/providers/([^/]+)/login)", handler(&Server::login));
  http_->Post(R"(/api/admin/v3\.0/auth/session)", handler(&Server::refresh));
  http_->Get(R"(/api/admin/v3\.0/auth/profile)", handler(&Server::authProfile));
  http_->Get(R"(/api/admin/v3\.0/cli/info)", handler(&Server::cliInfo));
  // No token is checked here, and bodyCheck lets private paths other than track_event through.
  http_->Get(R"(/api/private/v1\.0/version)", [](const httplib::Request&, httplib::Response& res) {
    sendJSON(res, 200, json{{"version", "emulator"}});
  });
  http_->Post(R"(/api/private/v1\.0/groups/([^/]+)/apps/([^/]+)/track_event)", handler(&Server::trackEvent));
  // The version manifest of the download site; by default it names no newer version.
  http_->Get(R"(/tessary-cli/versions/cloud-prod/MANIFEST)", [this](const httplib::Request&,
                                                                    httplib::Response& res) {
    std::lock_guard lock(mu_);
    // Serves the configured manifest when there is one; otherwise version "0.0.0".
    sendJSON(res, 200, config_.value("manifest", json{{"version", "0.0.0"}, {"info", json::object()}}));
  });

  http_->Get(R"(/api/admin/v3\.0/groups/([^/]+)/apps)", handler(&Server::listApps));
  http_->Post(R"(/api/admin/v3\.0/groups/([^/]+)/apps)", handler(&Server::createApp));
  http_->Get(app, handler(&Server::getApp));
  http_->Delete(app, handler(&Server::deleteApp));
  http_->Get(app + "/description", handler(&Server::describeApp));
  http_->Get(R"(/api/admin/v3\.0/templates)", handler(&Server::allTemplates));
  http_->Get(app + "/templates", handler(&Server::compatibleTemplates));
  http_->Get(app + "/templates/([^/]+)/client", handler(&Server::clientTemplate));
  http_->Get(app + "/services", handler(&Server::listServices));
  http_->Post(app + "/services", handler(&Server::createService));
  http_->Post(app + "/services/([^/]+)/commands/list_namespaces", handler(&Server::listNamespaces));
  // Each of these registers the routes for one feature under the app pattern.
  transferRoutes(app);
  hostingRoutes(app);
  dependencyRoutes(app);
  secretsRoutes(app);
  logsRoutes(app);
  usersRoutes(app);
  functionsRoutes(app);
  githubRoutes(app);
  schemaRoutes(app);

  http_->Get(R"(/api/public/v1\.0)",
             [](const httplib::Request&, httplib::Response& res) { sendJSON(res, 200, json::object()); });
  http_->Get(R"(/api/public/v1\.0/groups)", handler(&Server::cloudGroups));
  http_->Get(
      R"(/api/vellor/v1\.0/groups/([^/]+)/clusters)",
      [this](const httplib::Request& req, httplib::Response& res) { cloudList(req, res, "clusters"); });
  http_->Get(
      R"(/api/vellor/v2/groups/([^/]+)/flexClusters)",
      [this](const httplib::Request& req, httplib::Response& res) { cloudList(req, res, "flex_clusters"); });
  http_->Get(
      R"(/api/vellor/v1\.0/groups/([^/]+)/serverless)",
      [this](const httplib::Request& req, httplib::Response& res) { cloudList(req, res, "serverless"); });
  http_->Get(
      R"(/api/vellor/v1\.0/groups/([^/]+)/dataLakes)",
      [this](const httplib::Request& req, httplib::Response& res) { cloudList(req, res, "data_lakes"); });

  if (options_.test_hooks) {
    http_->Post("/__emulator/rules", handler(&Server::addRule));
    http_->Post("/__emulator/expire_tokens", handler(&Server::expireTokens));
    http_->Get("/__emulator/requests", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mu_);
      // The whole record of requests, oldest first.
      sendJSON(res, 200, requests_);
    });
    http_->Delete("/__emulator/requests", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mu_);
      requests_ = json::array();
      sendJSON(res, 200, json::object());
    });
    http_->Get("/__emulator/state", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mu_);
      // A copy without sessions, with the hosting assets added as an array.
      json out = state_;
      out.erase("sessions");
      json assets = json::array();
      for (const auto& [key, a] : assets_) assets.push_back(a);
      out["hosting_assets"] = std::move(assets);
      sendJSON(res, 200, out);
    });
  }
}

// Runs from the post-routing handler with mu_ held.
void Server::record(const httplib::Request& req) {
  json headers = json::object();
  std::string auth;
  for (const auto& [name, value] : req.headers) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (lower == "authorization") {
      // Only the scheme is kept: "Bearer abc" is recorded as "Bearer".
      auth = value.substr(0, value.find(' '));
      continue;
    }
    // The listener's own marks, and the form type it set aside, recorded as the client sent it.
    if (lower.rfind("x-emulator-", 0) == 0) continue;
    if (lower == "content-type" && req.has_header(kFormTypeHeader)) {
      headers[name] = req.get_header_value(kFormTypeHeader);
      continue;
    }
    headers[name] = value;
  }
  json query = json::object();
  for (const auto& [k, v] : req.params) query[k] = v;
  // Login bodies hold passwords and private keys. Uploads are only counted: the record is kept
  // in memory for the whole run.
  std::string body = req.body;
  // So do new users' passwords.
  bool creates_user =
      req.method == "POST" && req.path.size() >= 6 && req.path.compare(req.path.size() - 6, 6, "/users") == 0;
  // Any path containing "/auth/providers/" or "/secrets", and user creation, has its body withheld
  // whatever its size.
  if (req.path.find("/auth/providers/") != std::string::npos ||
      req.path.find("/secrets") != std::string::npos || creates_user) {
    body = "<withheld>";
  } else if (body.size() > kMaxRecordedBody || req.has_header(kFormTypeHeader)) {
    // The count comes from the request's Content-Length header.
    body = "<" + req.get_header_value("Content-Length") + " bytes>";
  }
  // A long test run keeps only the newest requests.
  if (requests_.size() >= kMaxRecordedRequests)
    requests_.erase(requests_.begin(), requests_.begin() + kMaxRecordedRequests / 10);
  requests_.push_back(json{{"method", req.method},
                           {"path", req.path},
                           {"query", query},
                           {"auth", auth},
                           {"headers", headers},
                           {"body", body}});
}

// Returns true when the response is final. Hook paths skip latency and rules: they get 404 when
// the hooks are off and are routed normally otherwise.
bool Server::preRoute(const httplib::Request& req, httplib::Response& res) {
  if (req.path.rfind("/__emulator/", 0) == 0) {
    if (!options_.test_hooks) {
      sendError(res, 404, "NotFound", "not found");
      return true;
    }
    return false;
  }
  // Cleared at the start of each request because the thread may have served another request
  // before.
  save_failed = false;
  // On the connection's own thread, before any lock: a slow link delays each client alone.
  if (options_.latency_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(options_.latency_ms));
  // A body over its limit is answered with 413 before any rule can apply.
  if (req.has_header(kBodyTooLargeHeader)) {
    sendError(res, 413, "PayloadTooLarge", "request body is too large");
    return true;
  }
  std::optional<Rule> hit;
  // A body sent without valid credentials was never read; it is answered as the handler would.
  auto refuseUnread = [&] {
    if (!req.has_header(kUnauthorizedHeader)) return false;
    sendError(res, 401, "InvalidSession", "invalid session");
    return true;
  };
  {
    std::lock_guard lock(mu_);
    // The first rule with this path and, when a method is set, this method decides; the loop stops
    // there even when the rule does not fire, so later rules for the same path wait. Example:
    // every = 3, times = 2 fires on matches 3 and 6, and the rule is removed after the 6th.
    for (auto it = rules_.begin(); it != rules_.end(); ++it) {
      if (it->path != req.path || (!it->method.empty() && it->method != req.method)) continue;
      if (++it->seen % it->every != 0) break;
      hit = *it;
      // The iterator is not used after the erase, because the loop breaks right away.
      if (--it->times <= 0) rules_.erase(it);
      break;
    }
  }
  if (!hit) return refuseUnread();
  // The delay runs outside mu_, so it holds back only this request.
  if (hit->delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(hit->delay_ms));
  // A rule with status 0 only adds delay; the request then goes on to its handler.
  if (hit->status == 0) return refuseUnread();
  res.status = hit->status;
  // Answered before its body was read: the body is still on the connection, where it would be
  // taken for the next request, so the client is told to open a new one.
  if (req.body.empty() &&
      (req.get_header_value<uint64_t>("Content-Length") > 0 || req.has_header("Transfer-Encoding")))
    res.set_header("Connection", "close");
  // The body is set only when the rule has one; its type defaults to text/plain.
  if (!hit->body.empty())
    res.set_content(hit->body, hit->content_type.empty() ? "text/plain" : hit->content_type.c_str());
  return true;
}

// Without members a rule has status 0, fires once (times 1), and fires on each match (every 1).
// The body is parsed before mu_ is taken.
void Server::addRule(const httplib::Request& req, httplib::Response& res) {
  auto body = bodyObject(req, res);
  if (!body) return;
  Rule r;
  r.method = str(*body, "method");
  r.path = str(*body, "path");
  r.status = body->value("status", 0);
  r.body = str(*body, "body");
  r.content_type = str(*body, "content_type");
  r.delay_ms = body->value("delay_ms", 0);
  r.times = body->value("times", 1);
  r.every = body->value("every", 1);
  if (r.path.empty() || r.times <= 0 || r.every <= 0)
    return sendError(res, 400, "BadRequest", "a rule needs a path, times > 0 and every > 0");
  std::lock_guard lock(mu_);
  rules_.push_back(std::move(r));
  sendJSON(res, 200, json::object());
}

// Access tokens are kept but dated one second in the past, so tokenAccount refuses them. Refresh
// tokens stay as they are unless refresh_tokens is true, in which case they are deleted. A missing
// or non-object body means access tokens only, and a non-boolean refresh_tokens throws
// json::type_error, which the exception handler answers with 400.
void Server::expireTokens(const httplib::Request& req, httplib::Response& res) {
  json body = ParseJSON(req.body).value_or(json());
  bool refresh_too = body.is_object() && body.value("refresh_tokens", false);
  std::lock_guard lock(mu_);
  json kept = json::array();
  for (auto& s : state_["sessions"]) {
    if (str(s, "kind") == "refresh") {
      if (!refresh_too) kept.push_back(s);
      continue;
    }
    s["expires_at"] = now() - 1;
    kept.push_back(s);
  }
  state_["sessions"] = kept;
  save();
  sendJSON(res, 200, json::object());
}

// ---------------------------------------------------------------------------------------------
// Admin API: sessions and service

void Server::login(const httplib::Request& req, httplib::Response& res) {
  // A body that does not parse, or is not an object, is treated as empty, which leaves the secret
  // empty and leads to a 401.
  std::string provider = req.matches[1];
  std::string id, secret, message;
  json body = ParseJSON(req.body).value_or(json::object());
  if (!body.is_object()) body = json::object();
  if (provider == "local-userpass") {
    id = "user:" + str(body, "username");
    secret = str(body, "password");
    message = "invalid username/password";
  } else if (provider == "ostrel-cloud") {
    id = "key:" + str(body, "username");
    secret = str(body, "apiKey");
    message = "failed to authenticate with the programmatic API key";
  } else {
    return sendError(res, 404, "AuthProviderNotFound", "auth provider not found");
  }
  std::lock_guard lock(mu_);
  auto it = accounts_.find(id);
  // An unknown account and a wrong secret get the same 401. An empty secret is always refused,
  // even for an account stored with an empty one.
  if (it == accounts_.end() || secret.empty() || !secretEquals(it->second.secret, secret)) {
    return sendError(res, 401, "InvalidPassword", message);
  }
  // The access token expires after ttl_seconds_; the refresh token, issued with 0, never expires.
  std::string access = issueToken(it->second, "access", ttl_seconds_);
  std::string refresh = issueToken(it->second, "refresh", 0);
  logLogin(it->second, provider);
  save();
  sendJSON(res, 200,
           json{{"access_token", access},
                {"refresh_token", refresh},
                {"user_id", SHA256Hex(id).substr(0, 24)},
                {"device_id", "000000000000000000000000"}});
}

// Needs a refresh token and answers 201 with a new access token only; the refresh token stays the
// same.
void Server::refresh(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mu_);
  const Account* acct = bearer(req, res, "refresh");
  if (acct == nullptr) return;
  std::string access = issueToken(*acct, "access", ttl_seconds_);
  // Expired access tokens are of no further use; drop them so the state does not grow.
  json kept = json::array();
  for (const auto& s : state_["sessions"]) {
    double exp = s.value("expires_at", 0.0);
    if (str(s, "kind") == "access" && exp != 0 && exp <= now()) continue;
    kept.push_back(s);
  }
  state_["sessions"] = kept;
  save();
  sendJSON(res, 201, json{{"access_token", access}});
}

// Reports one GROUP_OWNER role for each project the account can see.
void Server::authProfile(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mu_);
  const Account* acct = bearer(req, res, "access");
  if (acct == nullptr) return;
  json roles = json::array();
  for (const auto& g : state_["groups"]) {
    std::string id = str(g, "id");
    if (canSeeGroup(*acct, id)) roles.push_back(json{{"role_name", "GROUP_OWNER"}, {"group_id", id}});
  }
  sendJSON(res, 200, json{{"user_id", SHA256Hex(acct->id).substr(0, 24)}, {"roles", roles}});
}

// No token is checked. A configured cli_info that is not an object is replaced, and daily and
// per_command default to empty arrays.
void Server::cliInfo(const httplib::Request&, httplib::Response& res) {
  std::lock_guard lock(mu_);
  json info = config_.value("cli_info", json::object());
  if (!info.is_object()) info = json::object();
  if (!info.contains("daily")) info["daily"] = json::array();
  if (!info.contains("per_command")) info["per_command"] = json::array();
  sendJSON(res, 200, json{{"info", info}});
}

void Server::trackEvent(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mu_);
  const Account* acct = bearer(req, res, "refresh");
  if (acct == nullptr) return;
  // An account records usage only on the apps it can see.
  std::string g = req.matches[1], a = req.matches[2];
  // The request is refused when the project is unseen, or when the app id belongs to an app of
  // another project. An app id that exists nowhere is accepted.
  bool foreign = !canSeeGroup(*acct, g);
  for (const auto& app : state_["apps"])
    foreign = foreign || (str(app, "_id") == a && str(app, "group_id") != g);
  if (foreign) return sendError(res, 404, "AppNotFound", "app not found");
  auto parsed = bodyObject(req, res);
  if (!parsed) return;
  const json& body = *parsed;
  json& events = state_["events"];
  // Example: with 1000 stored events, 1000 - 1000 + 1 = 1 is erased, and the push brings the count
  // back to 1000.
  if (events.size() >= kMaxEvents) {
    events.erase(events.begin(),
                 events.begin() + static_cast<std::ptrdiff_t>(events.size() - kMaxEvents + 1));
  }
  events.push_back(json{{"group_id", std::string(req.matches[1])},
                        {"app_id", std::string(req.matches[2])},
                        {"event_type", str(body, "event_type")},
                        {"public_api_key", str(body, "public_api_key")},
                        {"event_data", body.value("event_data", json())},
                        {"time", now()}});
  save();
  sendJSON(res, 200, json::object());
}

// ---------------------------------------------------------------------------------------------
// Admin API: apps, templates, services

void Server::listApps(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mu_);
  const Account* acct = bearer(req, res, "access");
  if (acct == nullptr) return;
  std::string g = req.matches[1];
  if (!canSeeGroup(*acct, g)) return sendError(res, 404, "GroupNotFound", "group could not be found");
  // Lists the project's apps whose product equals the query parameter, "standard" by default;
  // createApp always stores "standard".
  std::string product = req.has_param("product") ? req.get_param_value("product") : "standard";
  json out = json::array();
  for (const auto& app : state_["apps"]) {
    if (str(app, "group_id") == g && str(app, "product") == product) out.push_back(publicApp(app));
  }
  sendJSON(res, 200, out);
}

// Checks run in this order: token, project, body, name, duplicate name within the project (the
// same name in another project is allowed), template, data source. Nothing is stored until all of
// them pass.
void Server::createApp(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mu_);
  const Account* acct = bearer(req, res, "access");
  if (acct == nullptr) return;
  std::string g = req.matches[1];
  if (!canSeeGroup(*acct, g)) return sendError(res, 404, "GroupNotFound", "group could not be found");
  auto body = bodyObject(req, res);
  if (!body) return;
  std::string name = str(*body, "name");
  if (!validAppName(name)) {
    return sendError(res, 400, "InvalidParameter",
                     "app name must be 1 to 64 letters, digits, hyphens or underscores");
  }
  for (const auto& app : state_["apps"]) {
    if (str(app, "group_id") == g && str(app, "name") == name) {
      return sendError(res, 409, "DuplicateAppName", "an app named \"" + name + "\" already exists");
    }
  }
  std::string tmpl = str(*body, "template_id");
  if (!tmpl.empty()) {
    // A template id is valid when it appears in the configured templates, or in defaultTemplates
    // when none are configured.
    json templates = config_.value("templates", defaultTemplates());
    bool known = false;
    for (const auto& t : templates) known = known || str(t, "id") == tmpl;
    if (!known) return sendError(res, 400, "InvalidParameter", "template \"" + tmpl + "\" does not exist");
  }
  // A data source linked at creation must name a resource of the project that can be linked now.
  json data_source = body->value("data_source", json());
  if (!data_source.is_null()) {
    std::string problem = linkProblem(g, data_source);
    if (!problem.empty()) return sendError(res, 400, "InvalidParameter", problem);
  }
  std::string region = str(*body, "provider_region");
  std::string model = str(*body, "deployment_model");
  // Whole seconds, used for both last_used and last_modified.
  auto ts = static_cast<std::int64_t>(now());
  json app{{"_id", objectID()},
           {"client_app_id", name + "-" + randomLetters(5)},
           {"name", name},
           {"location", region.empty() ? "US-VA" : region},
           {"provider_region", region.empty() ? "aws-us-east-1" : region},
           {"deployment_model", model.empty() ? "GLOBAL" : model},
           {"environment", str(*body, "environment")},
           {"domain_id", objectID()},
           {"group_id", g},
           {"last_used", ts},
           {"last_modified", ts},
           {"product", "standard"},
           {"template_id", tmpl},
           {"services", json::array()}};
  if (body->contains("allowed_request_origins"))
    app["allowed_request_origins"] = (*body)["allowed_request_origins"];
  // Built after every other member is set, since DefaultAppConfig receives the app.
  app["config"] = DefaultAppConfig(app);
  // The linked source goes into both config data_sources and services with the same name, type and
  // config, so listServices shows it too.
  if (!data_source.is_null()) {
    json linked{{"name", str(data_source, "name")},
                {"type", str(data_source, "type")},
                {"config", data_source.value("config", json::object())},
                {"version", data_source.value("version", 0)}};
    app["config"]["data_sources"].push_back(linked);
    app["services"].push_back(json{{"_id", objectID()},
                                   {"name", linked["name"]},
                                   {"type", linked["type"]},
                                   {"config", linked["config"]}});
  }
  state_["apps"].push_back(app);
  save();
  sendJSON(res, 201, publicApp(app));
}

void Server::getApp(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mu_);
  const Account* acct = bearer(req, res, "access");
  if (acct == nullptr) return;
  if (json* app = findApp(*acct, req.matches[1], req.matches[2], res)) sendJSON(res, 200, publicApp(*app));
}

void Server::deleteApp(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mu_);
  const Account* acct = bearer(req, res, "access");
  if (acct == nullptr) return;
  // findApp checks access and writes the 404. The loop then removes the first app with the same
  // project and id.
  if (findApp(*acct, req.matches[1], req.matches[2], res) == nullptr) return;
  auto& apps = state_["apps"];
  for (auto it = apps.begin(); it != apps.end(); ++it) {
    if (str(*it, "group_id") == std::string(req.matches[1]) &&
        str(*it, "_id") == std::string(req.matches[2])) {
      apps.erase(it);
      break;
    }
  }
  forgetApp(req.matches[2]);
  save();
  res.status = 204;
}

// Built from the stored config and services. Hosting, sync, custom user data and the remaining
// lists are fixed empty values.
void Server::describeApp(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mu_);
  const Account* acct = bearer(req, res, "access");
  if (acct == nullptr) return;
  json* app = findApp(*acct, req.matches[1], req.matches[2], res);
  if (app == nullptr) return;
  const json config = app->value("config", json::object());
  // The names of the object entries in config[key]; entries that are not objects, or a key that is
  // missing, add nothing.
  auto names = [&](const char* key) {
    json out = json::array();
    if (config.contains(key) && config[key].is_array()) {
      for (const auto& e : config[key]) {
        if (e.is_object()) out.push_back(str(e, "name"));
      }
    }
    return out;
  };
  json data_sources = json::array();
  for (const auto& s : app->value("services", json::array())) {
    json cfg = s.value("config", json::object());
    data_sources.push_back(json{{"name", str(s, "name")},
                                {"type", str(s, "type")},
                                {"data_source", cfg.is_object() ? str(cfg, "clusterName") : ""}});
  }
  json functions = json::array();
  for (const auto& n : names("functions")) functions.push_back(json{{"name", n}, {"path", ""}});
  std::string g = req.matches[1], a = req.matches[2];
  sendJSON(
      res, 200,
      json{{"client_app_id", str(*app, "client_app_id")},
           {"name", str(*app, "name")},
           {"tavin_url", "http://127.0.0.1:" + std::to_string(port_) + "/groups/" + g + "/apps/" + a},
           {"data_sources", data_sources},
           {"auth_providers", json::array()},
           {"custom_user_data", json{{"enabled", false},
                                     {"data_source", ""},
                                     {"database", ""},
                                     {"collection", ""},
                                     {"user_id_field", ""}}},
           {"values", names("values")},
           {"hosting", json{{"enabled", false}, {"status", ""}, {"url", ""}}},
           {"functions", functions},
           {"sync",
            json{{"state", ""}, {"data_source", ""}, {"database", ""}, {"development_mode_enabled", false}}},
           {"environment", str(*app, "environment")},
           {"event_subscription", json::array()},
           {"log_forwarders", json::array()}});
}

// Any valid access token may list the templates; only id and name are shown.
void Server::allTemplates(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mu_);
  if (bearer(req, res, "access") == nullptr) return;
  json out = json::array();
  for (const auto& t : config_.value("templates", defaultTemplates())) {
    out.push_back(json{{"id", str(t, "id")}, {"name", str(t, "name")}});
  }
  sendJSON(res, 200, out);
}

void Server::compatibleTemplates(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mu_);
  const Account* acct = bearer(req, res, "access");
  if (acct == nullptr) return;
  json* app = findApp(*acct, req.matches[1], req.matches[2], res);
  if (app == nullptr) return;
  // An app fits the template it was made from; one made from none fits no template.
  std::string tmpl = str(*app, "template_id");
  for (const auto& t : config_.value("templates", defaultTemplates())) {
    if (!tmpl.empty() && str(t, "id") == tmpl) {
      return sendJSON(res, 200, json::array({json{{"id", str(t, "id")}, {"name", str(t, "name")}}}));
    }
  }
  sendError(res, 400, "InvalidParameter", "app is not compatible with any template");
}

// matches[3] is the template id. A template without a client gets 204 and no body, a client
// template gets a three-file zip, a failed archive gets 500, and an unknown id gets 404.
void Server::clientTemplate(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mu_);
  const Account* acct = bearer(req, res, "access");
  if (acct == nullptr) return;
  if (findApp(*acct, req.matches[1], req.matches[2], res) == nullptr) return;
  std::string id = req.matches[3];
  for (const auto& t : config_.value("templates", defaultTemplates())) {
    if (str(t, "id") != id) continue;
    if (!t.value("client", false)) {
      res.status = 204;
      return;
    }
    std::string name = str(t, "name");
    // The file contents come only from the template's id and name.
    std::string zip = MakeZip({{"README.md", "# " + name + "\n\nThe client of the " + id + " template.\n"},
                               {"package.json", json{{"name", id}, {"version", "1.0.0"}}.dump(2) + "\n"},
                               {"src/index.js", "console.log(\"" + id + "\");\n"}});
    if (zip.empty()) return sendError(res, 500, "InternalServerError", "failed to build the client archive");
    res.status = 200;
    res.set_content(zip, "application/zip");
    return;
  }
  sendError(res, 404, "TemplateNotFound", "template not found");
}

void Server::listServices(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mu_);
  const Account* acct = bearer(req, res, "access");
  if (acct == nullptr) return;
  json* app = findApp(*acct, req.matches[1], req.matches[2], res);
  if (app == nullptr) return;
  json out = json::array();
  for (const auto& s : app->value("services", json::array())) {
    out.push_back(json{{"_id", str(s, "_id")}, {"name", str(s, "name")}, {"type", str(s, "type")}});
  }
  sendJSON(res, 200, out);
}

// Both name and type are required. Names are unique within the app. The config is stored but not
// returned.
void Server::createService(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mu_);
  const Account* acct = bearer(req, res, "access");
  if (acct == nullptr) return;
  json* app = findApp(*acct, req.matches[1], req.matches[2], res);
  if (app == nullptr) return;
  auto body = bodyObject(req, res);
  if (!body) return;
  std::string name = str(*body, "name");
  std::string type = str(*body, "type");
  if (name.empty() || type.empty())
    return sendError(res, 400, "InvalidParameter", "a service needs a name and a type");
  json& services = (*app)["services"];
  // Apps stored without a services array get an empty one here.
  if (!services.is_array()) services = json::array();
  for (const auto& s : services) {
    if (str(s, "name") == name)
      return sendError(res, 409, "DuplicateServiceName", "a service named \"" + name + "\" already exists");
  }
  json svc{
      {"_id", objectID()}, {"name", name}, {"type", type}, {"config", body->value("config", json::object())}};
  services.push_back(svc);
  save();
  sendJSON(res, 201, json{{"_id", svc["_id"]}, {"name", name}, {"type", type}});
}

// matches[3] is the service id. Every existing service gets the same namespaces: the configured
// ones, or else one "sample" database with an "items" collection.
void Server::listNamespaces(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mu_);
  const Account* acct = bearer(req, res, "access");
  if (acct == nullptr) return;
  json* app = findApp(*acct, req.matches[1], req.matches[2], res);
  if (app == nullptr) return;
  std::string id = req.matches[3];
  for (const auto& s : app->value("services", json::array())) {
    if (str(s, "_id") != id) continue;
    json ns =
        config_.value("namespaces", json::array({json{{"database", "sample"}, {"collections", {"items"}}}}));
    return sendJSON(res, 200, ns);
  }
  sendError(res, 404, "ServiceNotFound", "service not found");
}

// ---------------------------------------------------------------------------------------------
// Cloud platform API

const Server::Account* Server::digest(const httplib::Request& req, httplib::Response& res) {
  std::string h = req.get_header_value("Authorization");
  if (auto params = ParseDigestAuthorization(h)) {
    auto get = [&](const char* k) -> std::string {
      auto it = params->find(k);
      return it == params->end() ? std::string() : it->second;
    };
    // An absent algorithm means MD5. It must equal the configured one, so with SHA-256 configured
    // a header that names no algorithm is refused.
    std::string alg = get("algorithm").empty() ? "MD5" : get("algorithm");
    auto acct = accounts_.find("key:" + get("username"));
    // The realm must match, the nonce must be one still open, and uri must equal the request
    // target exactly, path and query alike.
    bool ok = acct != accounts_.end() && get("realm") == kRealm && nonces_.count(get("nonce")) == 1 &&
              alg == digest_algorithm_ && get("uri") == req.target;
    if (ok) {
      std::string want = ExpectedDigestResponse(alg, *params, acct->second.secret, req.method);
      // A nonce is removed only after a correct response, so each works once. A wrong response
      // leaves it open.
      if (secretEquals(want, get("response"))) {
        nonces_.erase(get("nonce"));
        return &acct->second;
      }
    }
  }
  // A fresh challenge per request; the set of open nonces is bounded so it cannot grow forever.
  std::string nonce = RandomHex(16);
  // Past 10000 open nonces all are dropped at once, and any client holding an earlier challenge
  // fails once and gets a new one.
  if (nonces_.size() > 10000) nonces_.clear();
  nonces_.insert(nonce);
  // The challenge names the configured algorithm, so clients answer with the one digest() accepts.
  res.set_header("WWW-Authenticate", std::string("Digest realm=\"") + kRealm + "\", domain=\"\", nonce=\"" +
                                         nonce + "\", algorithm=" + digest_algorithm_ +
                                         ", qop=\"auth\", stale=false");
  sendJSON(res, 401,
           json{{"detail", "You are not authorized for this resource."},
                {"error", 401},
                {"errorCode", "NOT_AUTHORIZED"},
                {"reason", "Unauthorized"}});
  return nullptr;
}

}  // namespace emulator

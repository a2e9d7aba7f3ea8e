#pragma once
// The emulator's service: the admin API and the cloud platform API on one loopback listener,
// with its state in a data directory.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "listener.h"
#include "store.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace emulator {

struct Options {
  int port = 8080;
  std::string data_dir;
  // Accounts and keys given on the command line, added to those of config.json.
  std::vector<std::pair<std::string, std::string>> users;     // username, password
  std::vector<std::pair<std::string, std::string>> api_keys;  // public, private
  int access_token_ttl_seconds = 0;                           // 0: config or 30 minutes
  std::string digest_algorithm;                               // "": config or SHA-256
  int groups_page_size = 0;                                   // 0: config or 100
  bool test_hooks = false;
  // Added to every answer, as a slow link between the tool and the service would.
  int latency_ms = 0;
};

class Server {
 public:
  explicit Server(Options options);
  ~Server();

  // Loads config.json and state.json from the data directory; false with a message on failure.
  bool Load(std::string* error);
  // Binds 127.0.0.1 at the configured port (0: a free one) and returns the port, or -1.
  int Bind();
  // Serves until Stop.
  void Run();
  void Stop();

 private:
  struct Rule {
    std::string method, path;
    int status = 0;  // 0: no failure, only the delay
    std::string body, content_type;
    int delay_ms = 0;
    int times = 1;
    // Applies to every `every`-th matching request (the 1st, 2nd... with 1); those it skips pass.
    int every = 1;
    int seen = 0;
  };
  struct Account {
    std::string id;                   // "user:<name>" or "key:<public key>"
    std::string secret;               // password or private key
    std::vector<std::string> groups;  // empty: every group
  };

  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  // A route handler calling the member `fn`.
  Handler handler(void (Server::*fn)(const httplib::Request&, httplib::Response&));
  void routes();
  bool preRoute(const httplib::Request& req, httplib::Response& res);
  void record(const httplib::Request& req);

  // Admin API
  void login(const httplib::Request& req, httplib::Response& res);
  void refresh(const httplib::Request& req, httplib::Response& res);
  void authProfile(const httplib::Request& req, httplib::Response& res);
  void cliInfo(const httplib::Request& req, httplib::Response& res);
  void trackEvent(const httplib::Request& req, httplib::Response& res);
  void listApps(const httplib::Request& req, httplib::Response& res);
  void createApp(const httplib::Request& req, httplib::Response& res);
  void getApp(const httplib::Request& req, httplib::Response& res);
  void deleteApp(const httplib::Request& req, httplib::Response& res);
  void describeApp(const httplib::Request& req, httplib::Response& res);
  void allTemplates(const httplib::Request& req, httplib::Response& res);
  void compatibleTemplates(const httplib::Request& req, httplib::Response& res);
  void clientTemplate(const httplib::Request& req, httplib::Response& res);
  void listServices(const httplib::Request& req, httplib::Response& res);
  void createService(const httplib::Request& req, httplib::Response& res);
  void listNamespaces(const httplib::Request& req, httplib::Response& res);

  // Cloud platform API
  void cloudGroups(const httplib::Request& req, httplib::Response& res);
  void cloudList(const httplib::Request& req, httplib::Response& res, const std::string& kind);
  // The project's resources of `kind` ("clusters", "flex_clusters", "serverless", "data_lakes")
  // as the platform shows them, with the members a test left out filled in. Callers hold mu_.
  nlohmann::json cloudItems(const std::string& group_id, const std::string& kind) const;
  // Why `data_source` cannot be linked to a new app of the project, or "" when it can.
  std::string linkProblem(const std::string& group_id, const nlohmann::json& data_source) const;

  // Whole configurations (transfer.cpp): pull, diff, push, import, export, drafts, deployments
  // and the automatic deployment settings.
  void transferRoutes(const std::string& app);
  void pullConfig(const httplib::Request& req, httplib::Response& res);
  void diffConfig(const httplib::Request& req, httplib::Response& res);
  void pushConfig(const httplib::Request& req, httplib::Response& res);
  void importConfig(const httplib::Request& req, httplib::Response& res);
  void exportConfig(const httplib::Request& req, httplib::Response& res);
  void createDraft(const httplib::Request& req, httplib::Response& res);
  void listDrafts(const httplib::Request& req, httplib::Response& res);
  void diffDraft(const httplib::Request& req, httplib::Response& res);
  void discardDraft(const httplib::Request& req, httplib::Response& res);
  void deployDraft(const httplib::Request& req, httplib::Response& res);
  void listDeployments(const httplib::Request& req, httplib::Response& res);
  void getDeployment(const httplib::Request& req, httplib::Response& res);
  void getDeployConfig(const httplib::Request& req, httplib::Response& res);
  void patchDeployConfig(const httplib::Request& req, httplib::Response& res);
  void githubPush(const httplib::Request& req, httplib::Response& res);
  void setAutomaticDeployment(const httplib::Request& req, httplib::Response& res);

  // Static hosting (hosting.cpp)
  void hostingRoutes(const std::string& app);
  void listAssets(const httplib::Request& req, httplib::Response& res);
  void uploadAsset(const httplib::Request& req, httplib::Response& res);
  void removeAsset(const httplib::Request& req, httplib::Response& res);
  void updateAssetAttributes(const httplib::Request& req, httplib::Response& res);
  void invalidateCache(const httplib::Request& req, httplib::Response& res);
  void serveAsset(const httplib::Request& req, httplib::Response& res);

  // Function dependencies (dependencies.cpp)
  void dependencyRoutes(const std::string& app);
  void importDependencies(const httplib::Request& req, httplib::Response& res);
  void dependenciesStatus(const httplib::Request& req, httplib::Response& res);
  void diffDependencies(const httplib::Request& req, httplib::Response& res);
  void exportDependencies(const httplib::Request& req, httplib::Response& res, bool archive);

  // Secrets, access list and logs (secrets.cpp, logs.cpp)
  void secretsRoutes(const std::string& app);
  void logsRoutes(const std::string& app);
  // Appends one entry to the app's logs, keeping the newest kMaxLogEntries. Callers hold mu_.
  void appendLog(const std::string& app_id, nlohmann::json entry);
  // The log entry of a deployment that has just finished; callers hold mu_.
  void logDeployment(const nlohmann::json& deployment);
  // A login's entry in the logs of every app the account can see; callers hold mu_.
  void logLogin(const Account& acct, const std::string& provider);
  // Drops the secrets, access list and logs of a deleted app; callers hold mu_.
  void forgetAppResources(const std::string& app_id);

  // App users (users.cpp): users with their identities, API keys, pending registrations and
  // the per-user changes; the hooks seed users and registrations in bulk.
  void usersRoutes(const std::string& app);
  // The app's users, kept in _id order (which is creation order) so that paging with `after`
  // is stable. Callers hold mu_.
  nlohmann::json& appUsers(const std::string& app_id);

  // Functions and debug runs (functions.cpp): the deployed configuration's functions and the
  // debug runner, which echoes what it was asked to run and records a log entry per run.
  void functionsRoutes(const std::string& app);

  // The GitHub side of automatic deployment (github.cpp): installation, device flow, branches
  // and directories, simulated from config.json "github". Callers hold mu_.
  void githubRoutes(const std::string& app);
  nlohmann::json githubRepositories() const;
  bool githubInstalled(const std::string& app_id) const;
  nlohmann::json githubInstallations(const std::string& app_id) const;
  // The stored automatic deployment configuration with `patch` applied.
  nlohmann::json mergedDeployConfig(const std::string& app_id, const nlohmann::json& patch) const;
  // Schemas, data models, schema generation and validation (schema.cpp). Callers hold mu_.
  void schemaRoutes(const std::string& app);
  // The app's data source (service) with this _id, or nullptr after answering 404.
  nlohmann::json* dataSourceOf(nlohmann::json& app, const std::string& service_id, httplib::Response& res);
  // The sample documents of a collection, from config.json "samples".
  nlohmann::json samples(const std::string& data_source, const std::string& db,
                         const std::string& coll) const;

  // Test hooks
  void addRule(const httplib::Request& req, httplib::Response& res);
  void expireTokens(const httplib::Request& req, httplib::Response& res);
  // Arms a one-shot failure: the text of the body's "message" member goes into `slot`.
  void armFailure(const httplib::Request& req, httplib::Response& res, std::optional<std::string>& slot);

  // Whether a request's body may be read, from its path and credentials alone.
  BodyCheck bodyCheck(const httplib::Request& req);
  // The account behind the bearer token of an Authorization header, or nullptr. Callers hold mu_.
  const Account* tokenAccount(const std::string& authorization, const std::string& kind);
  // The account behind a valid bearer token of `kind` ("access" or "refresh"); answers 401
  // "InvalidSession" and returns nullptr otherwise. Callers hold mu_.
  const Account* bearer(const httplib::Request& req, httplib::Response& res, const std::string& kind);
  // The account behind a valid digest answer; answers 401 with a fresh challenge otherwise.
  const Account* digest(const httplib::Request& req, httplib::Response& res);
  bool canSeeGroup(const Account& acct, const std::string& group_id) const;
  // The app with this group and _id, or nullptr after answering 404.
  nlohmann::json* findApp(const Account& acct, const std::string& g, const std::string& a,
                          httplib::Response& res);
  // The app of the request's group and app path members for a valid access token, or nullptr
  // after answering 401 or 404. Callers hold mu_.
  nlohmann::json* accessibleApp(const httplib::Request& req, httplib::Response& res);
  // The app's deployed configuration, made from the app record when it has none yet.
  nlohmann::json& appConfig(nlohmann::json& app);
  // The app's draft (any draft when `draft_id` is empty), or nullptr.
  nlohmann::json* findDraft(const std::string& app_id, const std::string& draft_id);
  // Starts a deployment of `draft` and returns what the service answers about it.
  nlohmann::json startDeployment(const nlohmann::json& draft, const std::string& name);
  // Makes every data source of the app's deployed configuration one of its services, as the
  // service does when a configuration is deployed.
  void linkDataSources(nlohmann::json& app);
  // Drops the drafts, deployments, hosting files and dependencies of a deleted app.
  void forgetApp(const std::string& app_id);
  std::string issueToken(const Account& acct, const std::string& kind, int ttl_seconds);
  // The stored state (state.cpp). save() commits what the request changed in one transaction;
  // when that fails it says so on standard error, the model goes back to what is stored, and the
  // request is answered 500 instead. Callers hold mu_.
  bool save();
  // Opens state.db (importing a state.json of an older run once) and loads the model from it.
  bool openStore(std::string* error);
  bool importStateJSON(const std::string& path, std::string* error);
  // Replaces the model with what is stored; the replaced one stays alive until the request has
  // been answered, since the handler may still hold references into it.
  bool reload(std::string* error);
  // Adds the members a new or older state lacks, and the projects config.json names.
  void ensureMembers();
  // The hosting assets of one app, in path order.
  std::map<AssetKey, nlohmann::json>::iterator assetsBegin(const std::string& app_id);

  // File contents (blobs.cpp), named by their SHA-256 so that no name chosen by a client can
  // name a path, and so that equal contents are stored once; without a data directory they are
  // kept in memory. putBlob and getBlob may be called without mu_.
  std::optional<std::string> putBlob(const std::string& bytes);
  std::optional<std::string> getBlob(const std::string& hash) const;
  // A stored record names the blob, or no longer does. Callers hold mu_.
  void holdBlob(const std::string& hash);
  void removeBlob(const std::string& hash);
  // Drops the references of a dependency upload record.
  void removeUpload(const nlohmann::json& upload);
  void countBlobRefs();
  // Removes the blobs whose last reference went in the transaction just committed.
  void collectBlobs();
  // Ends the request's hold on the blobs it wrote, removing those that nothing names.
  void releaseBlobs();
  // Removes what no record names: leftovers of interrupted writes and of an earlier run.
  void sweepBlobs();
  void dropBlobFile(const std::string& hash);
  std::string blobDir() const;

  Options options_;
  std::unique_ptr<httplib::Server> http_;
  int port_ = 0;

  std::mutex mu_;
  nlohmann::json config_;
  nlohmann::json state_;
  std::map<std::string, Account> accounts_;  // by id
  std::vector<Rule> rules_;
  nlohmann::json requests_ = nlohmann::json::array();
  std::set<std::string> nonces_;
  Store store_;
  // The model as it was started, for a run that has not been able to write state.db yet.
  nlohmann::json baseline_;
  // Hosting assets by app id and path, written row by row so that an upload costs the same
  // however many files are stored.
  std::map<AssetKey, nlohmann::json> assets_;
  std::set<AssetKey> dirty_assets_;
  // The text of each state member as last committed.
  std::map<std::string, std::string> written_;
  std::map<std::string, int> blob_refs_;
  std::set<std::string> unreferenced_;
  mutable std::mutex blob_mu_;  // after mu_ when both are held
  std::map<std::string, int> blob_inflight_;
  std::map<std::string, std::string> memory_blobs_;
  // One-shot failures armed by the test hooks.
  std::optional<std::string> fail_next_deployment_, fail_next_dependencies_, reject_next_diff_;
  int ttl_seconds_ = 1800;
  std::string digest_algorithm_ = "SHA-256";
  int page_size_ = 100;
};

}  // namespace emulator

#pragma once
// The client of the Tessary admin API. One Client is made per run from the profile's admin base
// address and the profile itself; it reads the profile's session tokens on every request and
// rewrites them when it refreshes an expired session.
//
// Every operation is virtual so that command tests can substitute a fake that overrides only the
// calls it needs (see the protected default constructor).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "appconfig/models.h"
#include "base/context.h"
#include "base/error.h"
#include "dosk/apps.h"
#include "dosk/deploy_config.h"
#include "dosk/functions.h"
#include "dosk/hosting.h"
#include "dosk/logs.h"
#include "dosk/schema.h"
#include "dosk/secrets.h"
#include "dosk/transfer.h"
#include "dosk/users.h"
#include "dosk/values.h"
#include "http/client.h"
#include "profile/profile.h"

namespace tessary::dosk {

// The value of X-DOSK-Request-Origin, sent with every request.
inline constexpr std::string_view kRequestOrigin = "ostrel-dosk-cli";

// Auth provider names understood by Authenticate.
inline constexpr std::string_view kAuthProviderCloud = "ostrel-cloud";
inline constexpr std::string_view kAuthProviderLocal = "local-userpass";

// Per-request settings; everything is optional.
struct RequestOptions {
  // The request body; absent means no body. Sent either from `Body` bytes or pulled from a
  // reader that `OpenBody` gives (streamed uploads, `BodyLength` bytes long, -1 when unknown);
  // when both are set the stream wins. `OpenBody` must give a fresh reader over the same bytes
  // on every call: a replay after a session refresh, and the transport when it rewinds, open
  // the body again instead of keeping a copy of it.
  std::optional<std::string> Body;
  http::BodyFactory OpenBody;
  std::int64_t BodyLength = -1;
  std::string ContentType;      // empty: no Content-Type header
  std::string Accept;           // empty: no Accept header
  bool NoAuth = false;          // no bearer token at all
  bool PreventRefresh = false;  // an expired session is reported, not refreshed
  std::map<std::string, std::string> Query;
  bool RefreshAuth = false;  // the refresh token is the bearer instead of the access token
};

// Tokens issued by login and by session refresh.
struct Session {
  std::string AccessToken;   // access_token
  std::string RefreshToken;  // refresh_token
};

struct Role {
  std::string GroupID;  // group_id
};

// The signed-in user as the service sees them.
struct AuthProfile {
  std::vector<Role> Roles;  // roles

  // Distinct non-empty group IDs of the roles, in first-seen order.
  std::vector<std::string> AllGroupIDs() const;
};

// Notices the service has for this version of the tool.
struct Info {
  std::vector<std::string> Daily;       // daily
  std::vector<std::string> PerCommand;  // per_command
};

// The error made from a non-2xx answer. Its printed text is Message alone; callers test Code to
// react to specific failures ("InvalidSession", "DraftAlreadyExists", ...).
struct ServerError {
  std::string Code;                   // error_code
  std::string Message;                // error
  std::vector<std::string> AppDiffs;  // app_diffs
  int StatusCode = 0;                 // the HTTP status of the answer (not part of its body)
};

// Wraps a ServerError as an Error whose message is the server's message; find it again with
// err.As<dosk::ServerError>().
Error NewServerError(ServerError se);

// "Tessary server is not available"; carries this payload.
struct ServerUnavailable {};
Error ErrServerUnavailable();

// One member of a usage event's data: any JSON value under a key.
struct EventDatum {
  std::string Key;
  nlohmann::json Value;
};

class Client {
 public:
  // `profile` may be null (then every token-bearing request fails with the invalid-session error
  // for "default"); it must outlive the client. `base_url` is the scheme and host of the admin
  // API with no trailing slash. `transport` defaults to the plain HTTP transport.
  Client(std::string base_url, profile::Profile* profile,
         std::shared_ptr<http::Transport> transport = nullptr);
  virtual ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const std::string& BaseURL() const { return base_url_; }

  // --- the building blocks of every operation ---

  // Sends one request to base URL + path. Returns the response for any 2xx status (the caller
  // reads its body); any other status becomes a ServerError, after one session refresh and
  // replay when the service reports an expired session (unless opts.PreventRefresh).
  Result<http::Response> Do(const Context& ctx, std::string_view method, std::string_view path,
                            RequestOptions opts = {});
  // Do with `payload` as the JSON body.
  Result<http::Response> DoJSON(const Context& ctx, std::string_view method, std::string_view path,
                                const nlohmann::ordered_json& payload, RequestOptions opts = {});

  // --- session and service ---

  // Logs in with the given provider ("ostrel-cloud", "local-userpass"; any other name sends a
  // null body). The session is returned, not stored.
  virtual Result<Session> Authenticate(const Context& ctx, std::string_view auth_type,
                                       const profile::Credentials& creds);
  virtual Result<dosk::AuthProfile> AuthProfile(const Context& ctx);
  // Notices for the given tool version; needs no session.
  virtual Result<dosk::Info> GetInfo(const Context& ctx, std::string_view cli_version);
  // Succeeds only when the service answers its version endpoint with 200; every other outcome is
  // ErrServerUnavailable. Needs no session.
  virtual Result<void> Status(const Context& ctx);
  // Sends one usage event, authenticated with the refresh token. Callers ignore the outcome.
  virtual Result<void> TrackEvent(const Context& ctx, std::string_view group_id, std::string_view app_id,
                                  std::string_view public_api_key, std::string_view event_type,
                                  const std::vector<EventDatum>& event_data);

  // --- apps, templates and services ---

  // Lists apps once per project and product and filters them (see AppFilter). With no project in
  // the filter every project of the user's roles is listed.
  virtual Result<std::vector<App>> FindApps(const Context& ctx, const AppFilter& filter);
  virtual Result<App> FindApp(const Context& ctx, std::string_view group_id, std::string_view app_id);
  virtual Result<App> CreateApp(const Context& ctx, std::string_view group_id, std::string_view name,
                                const Meta& meta);
  virtual Result<void> DeleteApp(const Context& ctx, std::string_view group_id, std::string_view app_id);
  virtual Result<dosk::AppDescription> AppDescription(const Context& ctx, std::string_view group_id,
                                                      std::string_view app_id);
  virtual Result<Templates> AllTemplates(const Context& ctx);
  // An app that fits no template (the service answers 400) gives an empty list.
  virtual Result<Templates> CompatibleTemplates(const Context& ctx, std::string_view group_id,
                                                std::string_view app_id);
  // The template's client code; `found` is false (and the archive empty) when the template has
  // none.
  virtual Result<ClientTemplateResult> ClientTemplate(const Context& ctx, std::string_view group_id,
                                                      std::string_view app_id, std::string_view template_id);
  virtual Result<void> CreateOstrelService(const Context& ctx, std::string_view group_id,
                                           std::string_view app_id, std::string_view name,
                                           std::string_view uri);
  virtual Result<std::vector<DatasourceConfig>> Datasources(const Context& ctx, std::string_view group_id,
                                                            std::string_view app_id);
  virtual Result<std::vector<Namespace>> DatasourceNamespaces(const Context& ctx, std::string_view group_id,
                                                              std::string_view app_id,
                                                              std::string_view service_id);

  // --- drafts, deployments and transfer ---

  // A draft that already exists fails with the service's "DraftAlreadyExists" error.
  virtual Result<AppDraft> CreateDraft(const Context& ctx, std::string_view group_id,
                                       std::string_view app_id);
  // The app's one draft; none or several is ErrDraftNotFound.
  virtual Result<AppDraft> Draft(const Context& ctx, std::string_view group_id, std::string_view app_id);
  virtual Result<AppDraftDiff> DiffDraft(const Context& ctx, std::string_view group_id,
                                         std::string_view app_id, std::string_view draft_id);
  virtual Result<void> DiscardDraft(const Context& ctx, std::string_view group_id, std::string_view app_id,
                                    std::string_view draft_id);
  // Sends {"name": name} even for an empty name.
  virtual Result<AppDeployment> DeployDraft(const Context& ctx, std::string_view group_id,
                                            std::string_view app_id, std::string_view draft_id,
                                            std::string_view name);
  virtual Result<std::vector<AppDeployment>> Deployments(const Context& ctx, std::string_view group_id,
                                                         std::string_view app_id, std::optional<int> limit);
  virtual Result<AppDeployment> Deployment(const Context& ctx, std::string_view group_id,
                                           std::string_view app_id, std::string_view deployment_id);
  // The first deployment of the draft; none is ErrDraftNotFound.
  virtual Result<AppDeployment> DeploymentByDraftID(const Context& ctx, std::string_view group_id,
                                                    std::string_view app_id, std::string_view draft_id);
  virtual Result<appconfig::App> Pull(const Context& ctx, std::string_view group_id, std::string_view app_id);
  // One rendered line per difference. When the service refuses the configuration, its
  // ServerError still carries the differences in AppDiffs.
  virtual Result<std::vector<std::string>> Diff(const Context& ctx, std::string_view group_id,
                                                std::string_view app_id, const appconfig::App& app,
                                                const DiffOptions& opts);
  virtual Result<void> Push(const Context& ctx, std::string_view group_id, std::string_view app_id,
                            const appconfig::App& app);
  virtual Result<void> Import(const Context& ctx, std::string_view group_id, std::string_view app_id,
                              const nlohmann::ordered_json& app_data);
  virtual Result<ExportResult> Export(const Context& ctx, std::string_view group_id, std::string_view app_id,
                                      const ExportRequest& req);

  // --- hosting ---

  virtual Result<std::vector<HostingAsset>> HostingAssets(const Context& ctx, std::string_view group_id,
                                                          std::string_view app_id);
  // Streams root_dir joined with asset.FilePath as the file part of a multipart body; the file is
  // never held whole in memory on the sending side. A file that cannot be opened fails before
  // any request. `progress`, when set, is told the bytes sent so far.
  virtual Result<void> HostingAssetUpload(const Context& ctx, std::string_view group_id,
                                          std::string_view app_id, const std::string& root_dir,
                                          const HostingAsset& asset, const Progress& progress = nullptr);
  virtual Result<void> HostingAssetRemove(const Context& ctx, std::string_view group_id,
                                          std::string_view app_id, std::string_view path);
  virtual Result<void> HostingAssetAttributesUpdate(const Context& ctx, std::string_view group_id,
                                                    std::string_view app_id, std::string_view path,
                                                    const HostingAssetAttributes& attrs);
  virtual Result<void> HostingCacheInvalidate(const Context& ctx, std::string_view group_id,
                                              std::string_view app_id, std::string_view path);

  // --- dependencies ---

  // Uploads the archive (or package.json) at `archive_path` for installation; `progress`, when
  // set, is told the bytes sent so far.
  virtual Result<void> ImportDependencies(const Context& ctx, std::string_view group_id,
                                          std::string_view app_id, const std::string& archive_path,
                                          const Progress& progress = nullptr);
  virtual Result<dosk::DependenciesStatus> DependenciesStatus(const Context& ctx, std::string_view group_id,
                                                              std::string_view app_id);
  virtual Result<dosk::DependenciesDiff> DiffDependencies(const Context& ctx, std::string_view group_id,
                                                          std::string_view app_id,
                                                          const std::string& archive_path);
  // The installed dependencies as a package.json file.
  virtual Result<DependenciesExport> ExportDependencies(const Context& ctx, std::string_view group_id,
                                                        std::string_view app_id);
  // The installed dependencies as an archive.
  virtual Result<DependenciesExport> ExportDependenciesArchive(const Context& ctx, std::string_view group_id,
                                                               std::string_view app_id);

  // --- automatic deployment ---

  virtual Result<PartialCodeDeploy> GetAutomaticDeploymentConfig(const Context& ctx,
                                                                 std::string_view group_id,
                                                                 std::string_view app_id);
  virtual Result<void> PatchAutomaticDeploymentConfig(const Context& ctx, std::string_view group_id,
                                                      std::string_view app_id,
                                                      const PartialCodeDeploy& config);
  // An empty name sends kDefaultAutomaticDeploymentName.
  virtual Result<void> PushAutomaticDeployment(const Context& ctx, std::string_view group_id,
                                               std::string_view app_id, std::string_view draft_id,
                                               std::string_view deployment_name);

  // --- secrets, access list and logs ---

  // Names and IDs only: the service never returns a secret's value.
  virtual Result<std::vector<Secret>> Secrets(const Context& ctx, std::string_view group_id,
                                              std::string_view app_id);
  virtual Result<Secret> CreateSecret(const Context& ctx, std::string_view group_id, std::string_view app_id,
                                      std::string_view name, std::string_view value);
  virtual Result<void> UpdateSecret(const Context& ctx, std::string_view group_id, std::string_view app_id,
                                    std::string_view secret_id, std::string_view name,
                                    std::string_view value);
  virtual Result<void> DeleteSecret(const Context& ctx, std::string_view group_id, std::string_view app_id,
                                    std::string_view secret_id);
  virtual Result<std::vector<AllowedIP>> AllowedIPs(const Context& ctx, std::string_view group_id,
                                                    std::string_view app_id);
  // With `use_current` the service adds the caller's own address; `comment` is left out when empty.
  virtual Result<AllowedIP> AllowedIPCreate(const Context& ctx, std::string_view group_id,
                                            std::string_view app_id, std::string_view address,
                                            std::string_view comment, bool use_current);
  // Sends the address as given (even empty) and the comment when it is not empty.
  virtual Result<void> AllowedIPUpdate(const Context& ctx, std::string_view group_id, std::string_view app_id,
                                       std::string_view entry_id, std::string_view new_address,
                                       std::string_view new_comment);
  virtual Result<void> AllowedIPDelete(const Context& ctx, std::string_view group_id, std::string_view app_id,
                                       std::string_view entry_id);
  // The entries in the order the service sent them.
  virtual Result<dosk::Logs> Logs(const Context& ctx, std::string_view group_id, std::string_view app_id,
                                  const LogsOptions& opts);

  // --- app users ---

  // With IDs: each user by ID, in the IDs' order, kept when it matches the state and providers.
  // Otherwise the users matching the state and providers: all of them, or with a limit at most
  // that many (and never more than UsersCount), fetched in pages of kUsersPageSize.
  virtual Result<std::vector<User>> FindUsers(const Context& ctx, std::string_view group_id,
                                              std::string_view app_id, const UserFilter& filter);
  // The email/password registrations waiting for confirmation or a first login.
  virtual Result<std::vector<PendingUser>> FindPendingUsers(const Context& ctx, std::string_view group_id,
                                                            std::string_view app_id);
  virtual Result<std::int64_t> UsersCount(const Context& ctx, std::string_view group_id,
                                          std::string_view app_id);
  virtual Result<User> CreateUser(const Context& ctx, std::string_view group_id, std::string_view app_id,
                                  std::string_view email, std::string_view password);
  virtual Result<APIKey> CreateAPIKey(const Context& ctx, std::string_view group_id, std::string_view app_id,
                                      std::string_view name);
  virtual Result<void> DeleteUser(const Context& ctx, std::string_view group_id, std::string_view app_id,
                                  std::string_view user_id);
  virtual Result<void> DisableUser(const Context& ctx, std::string_view group_id, std::string_view app_id,
                                   std::string_view user_id);
  virtual Result<void> EnableUser(const Context& ctx, std::string_view group_id, std::string_view app_id,
                                  std::string_view user_id);
  virtual Result<void> RevokeUserSessions(const Context& ctx, std::string_view group_id,
                                          std::string_view app_id, std::string_view user_id);

  // --- functions and debug runs ---

  virtual Result<std::vector<Function>> Functions(const Context& ctx, std::string_view group_id,
                                                  std::string_view app_id);
  // Runs the deployed function with `arguments` (a JSON array) as the user, or as the system user
  // when `user_id` is empty.
  virtual Result<ExecutionResults> AppDebugExecuteFunction(const Context& ctx, std::string_view group_id,
                                                           std::string_view app_id, std::string_view user_id,
                                                           std::string_view name,
                                                           const nlohmann::ordered_json& arguments);
  // Evaluates `source` and calls its export with `args`, which the service reads as source text.
  virtual Result<ExecutionResults> AppDebugExecuteSourceWithEval(
      const Context& ctx, std::string_view group_id, std::string_view app_id, std::string_view user_id,
      std::string_view source, const std::vector<std::string>& args);

  // --- schemas and GitHub ---

  virtual Result<std::vector<SchemaMetadata>> Schemas(const Context& ctx, std::string_view group_id,
                                                      std::string_view app_id);
  virtual Result<dosk::Schema> GetSchema(const Context& ctx, std::string_view group_id,
                                         std::string_view app_id, std::string_view schema_id);
  // `language` is the service's name of the language ("TYPE_SCRIPT").
  virtual Result<std::vector<SchemaModel>> SchemaModels(const Context& ctx, std::string_view group_id,
                                                        std::string_view app_id, std::string_view language);
  // The body is sent as it is.
  virtual Result<GeneratedSchema> GenerateSchema(const Context& ctx, std::string_view group_id,
                                                 std::string_view app_id, std::string_view service_id,
                                                 const nlohmann::ordered_json& body);
  virtual Result<GeneratedSchema> GenerateSchemaFromJSON(const Context& ctx, std::string_view group_id,
                                                         std::string_view app_id,
                                                         const nlohmann::ordered_json& body);
  virtual Result<ValidateDocumentsResponse> SchemaValidate(
      const Context& ctx, std::string_view group_id, std::string_view app_id, std::string_view service_id,
      std::string_view database, std::string_view collection, const ValidateOptions& options);

  virtual Result<std::vector<Installation>> AutomaticDeploymentInstallations(const Context& ctx,
                                                                             std::string_view group_id,
                                                                             std::string_view app_id);
  virtual Result<DeviceFlowLoginResponse> AutomaticDeploymentGithubAuth(const Context& ctx,
                                                                        std::string_view group_id,
                                                                        std::string_view app_id);
  // Asks every `Interval` seconds until GitHub reports the authorisation, the device code expires
  // or the context ends.
  virtual Result<void> AutomaticDeploymentGithubAuthPollForToken(const Context& ctx,
                                                                 std::string_view group_id,
                                                                 std::string_view app_id,
                                                                 const DeviceFlowLoginResponse& device);
  virtual Result<std::vector<Branch>> AutomaticDeploymentBranches(const Context& ctx,
                                                                  std::string_view group_id,
                                                                  std::string_view app_id,
                                                                  std::string_view repository_id);
  virtual Result<std::vector<Directory>> AutomaticDeploymentDirectories(const Context& ctx,
                                                                        std::string_view group_id,
                                                                        std::string_view app_id,
                                                                        std::string_view repository_id,
                                                                        std::string_view branch);

 protected:
  // For test doubles that override the operations they use.
  Client();

 private:
  std::string base_url_;
  profile::Profile* profile_ = nullptr;
  std::shared_ptr<http::Transport> transport_;
  // Serialises reading the stored session and the whole refresh-and-save.
  std::mutex session_mu_;

  Result<std::string> bearerToken(const RequestOptions& opts);
  Result<http::Response> send(const Context& ctx, std::string_view method, std::string_view path,
                              const RequestOptions& opts, const std::string& token);
  // Gets a new access token with the stored refresh token and saves it; nothing to do when the
  // stored access token is no longer `used_access_token` (another task refreshed it). A failed
  // refresh signs the profile out, unless the context was cancelled.
  Result<void> refreshSession(const Context& ctx, const std::string& used_access_token);
  // After the service reported the session of `used_token` expired: refreshes it (see
  // refreshSession) and sends the request once more, without a second refresh.
  Result<http::Response> replayWithNewSession(const Context& ctx, std::string_view method,
                                              std::string_view path, RequestOptions opts,
                                              const std::string& used_token);
  std::string profileName() const;
};

// Puts an ID or name into a URL path as one percent-encoded segment.
std::string PathSegment(std::string_view id);

}  // namespace tessary::dosk

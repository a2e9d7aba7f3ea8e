// The automatic-deployment settings of an app (read and changed by the deploy commands,
// consulted by push) and the push of a draft through the GitHub deployment.
#include "dosk/deploy_config.h"

#include <chrono>
#include <utility>

#include "base/feedback.h"
#include "base/format.h"
#include "dosk/client.h"
#include "dosk/internal.h"

namespace tessary::dosk {

namespace {

using http::RecordReader;
using ojson = nlohmann::ordered_json;

using detail::appPath;

// Fills a Repository from its three string members. Whatever Done reports after the reads is
// passed on in place of the record, so a caller gets either a filled record or an error.
Result<dosk::Repository> decodeRepository(const nlohmann::json& j) {
  RecordReader r(j, "repository");
  dosk::Repository repo;
  r.Str("id", repo.ID);
  r.Str("full_name", repo.FullName);
  r.Str("url", repo.URL);
  if (auto x = r.Done(); !x) return Fail(x.error());
  return repo;
}

// Absent optional members stay absent. InstallationIDs and Repository are set only when their key
// is present, which lets PartialCodeDeployToJSON write null for a missing list rather than an
// empty one.
Result<AutomaticDeploymentConfig> decodeAutomaticDeploymentConfig(const nlohmann::json& j) {
  RecordReader r(j, "automatic deployment config");
  AutomaticDeploymentConfig c;
  r.Bool("enabled", c.Enabled);
  r.Str("provider", c.ProviderType);
  // The list is read into a local and moved in, so a present key always engages the optional, even
  // when the list is empty.
  if (r.Has("installation_ids")) {
    std::vector<std::string> ids;
    r.Strings("installation_ids", ids);
    c.InstallationIDs = std::move(ids);
  }
  // A repository that fails to decode ends the call at once, before branch, directory and
  // last_modified are read.
  if (const nlohmann::json* repo = r.Get("repository")) {
    auto d = decodeRepository(*repo);
    if (!d) return Fail(d.error());
    c.Repository = std::move(*d);
  }
  r.Str("branch", c.Branch);
  r.Str("directory", c.Directory);
  r.Int64("last_modified", c.LastModified);
  if (auto x = r.Done(); !x) return Fail(x.error());
  return c;
}

}  // namespace

// Members are written in a fixed order. enabled, installation_ids and last_modified are always
// present; the others appear only when set. A default PartialCodeDeploy gives
// {"automatic_deployment":{"enabled":false,"installation_ids":null,"last_modified":0}}.
nlohmann::ordered_json PartialCodeDeployToJSON(const PartialCodeDeploy& p) {
  const AutomaticDeploymentConfig& c = p.AutomaticDeploymentConfig;
  ojson cfg = ojson::object();
  // Enabled is always sent. A PATCH built from a default record therefore sends enabled false, so
  // a caller changing one setting has to carry the others over, for instance from
  // GetAutomaticDeploymentConfig.
  cfg["enabled"] = c.Enabled;
  if (!c.ProviderType.empty()) cfg["provider"] = c.ProviderType;
  cfg["installation_ids"] = c.InstallationIDs ? ojson(*c.InstallationIDs) : ojson(nullptr);
  if (c.Repository) {
    cfg["repository"] =
        ojson{{"id", c.Repository->ID}, {"full_name", c.Repository->FullName}, {"url", c.Repository->URL}};
  }
  if (!c.Branch.empty()) cfg["branch"] = c.Branch;
  if (!c.Directory.empty()) cfg["directory"] = c.Directory;
  cfg["last_modified"] = c.LastModified;
  ojson j = ojson::object();
  j["automatic_deployment"] = std::move(cfg);
  return j;
}

Result<PartialCodeDeploy> PartialCodeDeployFromJSON(const nlohmann::json& j) {
  RecordReader r(j, "deploy config");
  PartialCodeDeploy p;
  // A body without automatic_deployment still decodes and leaves the default settings.
  if (const nlohmann::json* cfg = r.Get("automatic_deployment")) {
    auto c = decodeAutomaticDeploymentConfig(*cfg);
    if (!c) return Fail(c.error());
    p.AutomaticDeploymentConfig = std::move(*c);
  }
  if (auto x = r.Done(); !x) return Fail(x.error());
  return p;
}

Result<PartialCodeDeploy> Client::GetAutomaticDeploymentConfig(const Context& ctx, std::string_view g,
                                                               std::string_view a) {
  // Only a 200 answer is decoded, through PartialCodeDeployFromJSON.
  return detail::ExpectDecoded(Do(ctx, "GET", appPath(g, a) + "/deploy/config"), 200, "deploy config",
                               PartialCodeDeployFromJSON);
}

Result<void> Client::PatchAutomaticDeploymentConfig(const Context& ctx, std::string_view g,
                                                    std::string_view a, const PartialCodeDeploy& config) {
  // The whole settings record is encoded, not just the members that changed. A 204 answer counts
  // as success.
  auto resp = DoJSON(ctx, "PATCH", appPath(g, a) + "/deploy/config", PartialCodeDeployToJSON(config));
  return detail::ExpectNoContent(std::move(resp), 204, "patch deploy config");
}

Result<void> Client::PushAutomaticDeployment(const Context& ctx, std::string_view g, std::string_view a,
                                             std::string_view draft_id, std::string_view deployment_name) {
  ojson body = ojson::object();
  body["draftId"] = draft_id;
  // An empty name is replaced by kDefaultAutomaticDeploymentName, so the service never receives an
  // empty deploymentName.
  body["deploymentName"] = deployment_name.empty() ? kDefaultAutomaticDeploymentName : deployment_name;
  auto resp = DoJSON(ctx, "POST", appPath(g, a) + "/deploy/github/push", body);
  // Success here is a 201 answer.
  return detail::ExpectNoContent(std::move(resp), 201, "push deployment");
}

// --- the GitHub side of automatic deployment ---

namespace {

// Each entry of authenticated_repositories is read with decodeRepository, the same decoder the
// deployment settings use.
Result<Installation> decodeInstallation(const nlohmann::json& j) {
  RecordReader r(j, "installation");
  Installation in;
  r.Str("_id", in.ID);
  r.Str("provider", in.ProviderType);
  r.Str("installation_id", in.InstallationID);
  r.Str("owner_id", in.OwnerID);
  r.List("authenticated_repositories", in.AuthenticatedRepositories, decodeRepository);
  if (auto x = r.Done(); !x) return Fail(x.error());
  return in;
}

// Shared by Branch and Directory, which each carry only a name. Errors are labelled "name"
// whichever of the two is decoded.
template <class T>
Result<T> decodeNamed(const nlohmann::json& j) {
  RecordReader r(j, "name");
  T t;
  r.Str("name", t.Name);
  if (auto x = r.Done(); !x) return Fail(x.error());
  return t;
}

// The GitHub paths of an app; IDs and branch names are escaped so that none can name another
// endpoint (a branch may well contain a slash).
std::string githubPath(std::string_view g, std::string_view a, std::string_view rest) {
  // rest is appended as given, so each caller escapes its own variable segments, as the branch and
  // directory calls do with http::PathEscape.
  return appPath(g, a) + "/deploy/github/" + std::string(rest);
}

template <class T, class F>
Result<std::vector<T>> getList(Client& c, const Context& ctx, const std::string& path,
                               std::string_view action, F decode) {
  // A non-200 answer or a body that is not JSON returns before any decoding. Otherwise the JSON is
  // handed to DecodeList with decode.
  auto j = detail::ExpectJSON(c.Do(ctx, "GET", path), 200, action);
  if (!j) return Fail(j.error());
  return detail::DecodeList<T>(*j, decode);
}

}  // namespace

Result<std::vector<Installation>> Client::AutomaticDeploymentInstallations(const Context& ctx,
                                                                           std::string_view g,
                                                                           std::string_view a) {
  // Installations live under /deploy/installation, outside the github prefix, so this path is
  // built from appPath directly.
  return getList<Installation>(*this, ctx, appPath(g, a) + "/deploy/installation", "get deploy installation",
                               decodeInstallation);
}

Result<DeviceFlowLoginResponse> Client::AutomaticDeploymentGithubAuth(const Context& ctx, std::string_view g,
                                                                      std::string_view a) {
  // Starts the device flow through the service. The returned record holds the code the user enters
  // at verification_uri, and it is the record AutomaticDeploymentGithubAuthPollForToken takes.
  auto j =
      detail::ExpectJSON(Do(ctx, "GET", githubPath(g, a, "cli/auth")), 200, "get github device auth code");
  if (!j) return Fail(j.error());
  RecordReader r(*j, "device auth code");
  DeviceFlowLoginResponse d;
  r.Str("device_code", d.DeviceCode);
  r.Str("user_code", d.UserCode);
  r.Str("verification_uri", d.VerificationURI);
  r.Int64("expires_in", d.ExpiresIn);
  r.Int64("interval", d.Interval);
  if (auto x = r.Done(); !x) return Fail(x.error());
  return d;
}

Result<void> Client::AutomaticDeploymentGithubAuthPollForToken(const Context& ctx, std::string_view g,
                                                               std::string_view a,
                                                               const DeviceFlowLoginResponse& device) {
  // Each poll sends the whole device record back as the JSON body of a GET.
  ojson body = ojson::object();
  body["device_code"] = device.DeviceCode;
  body["user_code"] = device.UserCode;
  body["verification_uri"] = device.VerificationURI;
  body["expires_in"] = device.ExpiresIn;
  body["interval"] = device.Interval;
  // GitHub asks clients not to poll faster than the interval it gave; a device code that
  // names no lifetime gets GitHub's usual fifteen minutes.
  const auto interval = std::chrono::seconds(std::max<std::int64_t>(device.Interval, 1));
  // The wait is at least one second: Interval 0 gives 1 s and Interval 5 gives 5 s. With ExpiresIn
  // 900, the deadline is 900 s after this line.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::seconds(device.ExpiresIn > 0 ? device.ExpiresIn : 15 * 60);
  // Only a ServerError is retried, and only while now plus one interval is still before the
  // deadline. With ExpiresIn 900 and Interval 5, a failed try at 897 s falls through. Transport
  // errors and that last ServerError both leave the loop through ExpectNoContent.
  while (true) {
    auto resp = DoJSON(ctx, "GET", githubPath(g, a, "cli/access_token"), body);
    // Until the user has entered the code the service answers with an error.
    if (!resp && resp.error().As<ServerError>() != nullptr &&
        std::chrono::steady_clock::now() + interval < deadline) {
      // When SleepFor returns false, the loop stops and returns the last service error instead of
      // polling again.
      if (!ctx.SleepFor(interval)) return Fail(resp.error());
      continue;
    }
    // Success is a 200 answer; no token is handed back to the caller.
    return detail::ExpectNoContent(std::move(resp), 200, "poll for access token");
  }
}

Result<std::vector<Branch>> Client::AutomaticDeploymentBranches(const Context& ctx, std::string_view g,
                                                                std::string_view a,
                                                                std::string_view repository_id) {
  // The repository ID is escaped with http::PathEscape before it becomes part of the path.
  return getList<Branch>(*this, ctx,
                         githubPath(g, a, "repositories/" + http::PathEscape(repository_id) + "/branches"),
                         "get deployment branches", decodeNamed<Branch>);
}

Result<std::vector<Directory>> Client::AutomaticDeploymentDirectories(const Context& ctx, std::string_view g,
                                                                      std::string_view a,
                                                                      std::string_view repository_id,
                                                                      std::string_view branch) {
  // Both the repository ID and the branch are escaped, so a branch such as feature/x is sent as a
  // single path segment.
  return getList<Directory>(*this, ctx,
                            githubPath(g, a,
                                       "repositories/" + http::PathEscape(repository_id) + "/branches/" +
                                           http::PathEscape(branch) + "/directories"),
                            "get deployment directories", decodeNamed<Directory>);
}

}  // namespace tessary::dosk

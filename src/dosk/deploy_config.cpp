// The automatic-deployment settings of an app (read and changed by the deploy commands,
// consulted by push) and the push of a draft through the GitHub deployment.
#include <utility>

#include "base/feedback.h"
#include "base/format.h"
#include "dosk/client.h"
#include "dosk/internal.h"

namespace tessary::dosk {

namespace {

using detail::Reader;
using ojson = nlohmann::ordered_json;

using detail::appPath;

Result<dosk::Repository> decodeRepository(const nlohmann::json& j) {
  Reader r(j, "repository");
  dosk::Repository repo;
  r.Str("id", repo.ID);
  r.Str("full_name", repo.FullName);
  r.Str("url", repo.URL);
  if (auto x = r.Done(); !x) return Fail(x.error());
  return repo;
}

Result<AutomaticDeploymentConfig> decodeAutomaticDeploymentConfig(const nlohmann::json& j) {
  Reader r(j, "automatic deployment config");
  AutomaticDeploymentConfig c;
  r.Bool("enabled", c.Enabled);
  r.Str("provider", c.ProviderType);
  if (r.Has("installation_ids")) {
    std::vector<std::string> ids;
    r.Strings("installation_ids", ids);
    c.InstallationIDs = std::move(ids);
  }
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

nlohmann::ordered_json PartialCodeDeployToJSON(const PartialCodeDeploy& p) {
  const AutomaticDeploymentConfig& c = p.AutomaticDeploymentConfig;
  ojson cfg = ojson::object();
  cfg["enabled"] = c.Enabled;
  if (!c.ProviderType.empty()) cfg["provider"] = c.ProviderType;
  cfg["installation_ids"] = c.InstallationIDs ? ojson(*c.InstallationIDs) : ojson(nullptr);
  if (c.Repository) {
    cfg["repository"] = ojson{{"id", c.Repository->ID}, {"full_name", c.Repository->FullName}, {"url", c.Repository->URL}};
  }
  if (!c.Branch.empty()) cfg["branch"] = c.Branch;
  if (!c.Directory.empty()) cfg["directory"] = c.Directory;
  cfg["last_modified"] = c.LastModified;
  ojson j = ojson::object();
  j["automatic_deployment"] = std::move(cfg);
  return j;
}

Result<PartialCodeDeploy> PartialCodeDeployFromJSON(const nlohmann::json& j) {
  Reader r(j, "deploy config");
  PartialCodeDeploy p;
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
  auto resp = Do(ctx, "GET", appPath(g, a) + "/deploy/config");
  if (!resp) return Fail(resp.error());
  if (auto s = detail::ExpectStatus(*resp, 200, "deploy config"); !s) return Fail(s.error());
  auto j = detail::ReadJSON(*resp);
  if (!j) return Fail(j.error());
  return PartialCodeDeployFromJSON(*j);
}

Result<void> Client::PatchAutomaticDeploymentConfig(const Context& ctx, std::string_view g, std::string_view a,
                                                    const PartialCodeDeploy& config) {
  auto resp = DoJSON(ctx, "PATCH", appPath(g, a) + "/deploy/config", PartialCodeDeployToJSON(config));
  return detail::ExpectNoContent(std::move(resp), 204, "patch deploy config");
}

Result<void> Client::PushAutomaticDeployment(const Context& ctx, std::string_view g, std::string_view a,
                                             std::string_view draft_id, std::string_view deployment_name) {
  ojson body = ojson::object();
  body["draftId"] = draft_id;
  body["deploymentName"] = deployment_name.empty() ? kDefaultAutomaticDeploymentName : deployment_name;
  auto resp = DoJSON(ctx, "POST", appPath(g, a) + "/deploy/github/push", body);
  return detail::ExpectNoContent(std::move(resp), 201, "push deployment");
}

}  // namespace tessary::dosk

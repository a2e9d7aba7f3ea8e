/*
 * Implements deploy describe. The command fetches the app's automatic deployment configuration. It
 * prints the configuration as JSON when IsConfigured accepts it, and otherwise a hint to run
 * deploy configure. description() builds an ordered JSON object, so keys print in insertion order:
 * provider, repository_name, branch, directory, enabled.
 */
#include "commands/deploy/describe.h"

#include "cli/project_inputs.h"
#include "dosk/client.h"
#include "profile/profile.h"
#include "terminal/ui.h"

namespace tessary::commands::deploy {

namespace {

constexpr char kEventDescribe[] = "DEPLOY.DESCRIBE";

nlohmann::ordered_json description(const dosk::AutomaticDeploymentConfig& c) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  if (!c.ProviderType.empty()) j["provider"] = c.ProviderType;
  // repository_name is always present, as an empty string when no repository is set. Provider,
  // branch and directory are left out when empty.
  j["repository_name"] = c.Repository ? c.Repository->FullName : std::string();
  if (!c.Branch.empty()) j["branch"] = c.Branch;
  if (!c.Directory.empty()) j["directory"] = c.Directory;
  j["enabled"] = c.Enabled;
  return j;
}

}  // namespace

std::vector<cli::flags::Flag> CommandDescribe::Flags() {
  return {AppFlagWithContext(&inputs.App, "on which to describe the automatic deployment configuration"),
          ProjectFlag(&inputs.Project)};
}

Result<void> CommandDescribe::AppHandler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                                         cli::Clients& clients, const dosk::App& app) {
  dosk::Client& client = *clients.Dosk;
  (void)client.TrackEvent(ctx, app.GroupID, app.ID, profile.Credentials().PublicAPIKey, kEventDescribe, {});

  auto config = client.GetAutomaticDeploymentConfig(ctx, app.GroupID, app.ID);
  if (!config) return Fail(config.error());
  const dosk::AutomaticDeploymentConfig& c = config->AutomaticDeploymentConfig;
  // An incomplete configuration is not an error: the command still succeeds after printing the
  // hint.
  if (IsConfigured(c)) {
    ui.Print(terminal::NewJSONLog(Sprintf("Automatic deployment description for app: %s", app.ClientAppID),
                                  description(c)));
  } else {
    ui.Print(
        terminal::NewTextLog("Automatic deployment not configured for app: %s. To configure automatic "
                             "deployment, run deploy configure",
                             app.ClientAppID));
  }
  return {};
}

}  // namespace tessary::commands::deploy

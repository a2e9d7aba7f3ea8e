/*
 * Implements one command class for both deploy enable and deploy disable. Enabled() selects the
 * flag wording, the target state, the messages and the event name. The handler refuses an
 * unconfigured app and does nothing when the switch already matches. Otherwise it sends only the
 * new state.
 */
#include "commands/deploy/enable_disable.h"

#include "base/format.h"
#include "cli/project_inputs.h"
#include "dosk/client.h"
#include "profile/profile.h"
#include "terminal/ui.h"

namespace tessary::commands::deploy {

std::vector<cli::flags::Flag> CommandEnableDisable::Flags() {
  return {AppFlagWithContext(
              &inputs.App, Sprintf("on which to %s automatic deployment", Enabled() ? "enable" : "disable")),
          ProjectFlag(&inputs.Project)};
}

Result<void> CommandEnableDisable::AppHandler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                                              cli::Clients& clients, const dosk::App& app) {
  dosk::Client& client = *clients.Dosk;

  auto config = client.GetAutomaticDeploymentConfig(ctx, app.GroupID, app.ID);
  if (!config) return Fail(config.error());
  const std::string state = Enabled() ? "enabled" : "disabled";
  if (!IsConfigured(config->AutomaticDeploymentConfig)) {
    // For disable the hint is empty, so the message ends right after "not configured. ".
    return Fail(
        Errorf("automatic deployments not configured. %s", Enabled() ? "run deploy configure first" : ""));
  }
  // Disabling an app that is already disabled prints "Automatic deployments already disabled,
  // nothing to do" and succeeds without sending a request.
  if (config->AutomaticDeploymentConfig.Enabled == Enabled()) {
    ui.Print(terminal::NewTextLog("Automatic deployments already %s, nothing to do", state));
    return {};
  }

  // Only the switch is sent: the service keeps the repository, branch and directory.
  dosk::PartialCodeDeploy change;
  change.AutomaticDeploymentConfig.Enabled = Enabled();
  if (auto r = client.PatchAutomaticDeploymentConfig(ctx, app.GroupID, app.ID, change); !r) return r;
  (void)client.TrackEvent(ctx, app.GroupID, app.ID, profile.Credentials().PublicAPIKey,
                          Enabled() ? "DEPLOY.ENABLE" : "DEPLOY.DISABLE", {});
  ui.Print(terminal::NewTextLog("Successfully %s automatic deployments for app: %s", state, app.ClientAppID));
  return {};
}

}  // namespace tessary::commands::deploy

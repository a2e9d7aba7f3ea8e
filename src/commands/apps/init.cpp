/*
 * Implements app init, which writes an app's configuration into the working directory. The flags
 * fill InitInputs, and Resolve stops init if the directory already belongs to an app. For a new
 * app, Resolve fills in defaults. Handler then resolves the remote app and picks its branch by
 * whether that app carries any ID. With an ID it writes a pulled copy of the remote app; without
 * one it writes a default configuration built from the inputs.
 */
#include "commands/apps/init.h"

#include "appconfig/filesystem.h"
#include "appconfig/io/tree.h"
#include "commands/flag_builders.h"
#include "dosk/client.h"
#include "local/app.h"
#include "profile/profile.h"
#include "terminal/ui.h"

namespace tessary::commands::apps {

using namespace cli::flags;

std::vector<Flag> CommandInit::Flags() {
  return {
      StringFlag{
          Meta{.Name = "remote", .Usage = {.Description = "Specify the name or ID of a remote app to clone"}},
          &inputs.RemoteApp},
      NameFlag(&inputs.Name),
      ProviderRegionFlag(&inputs.ProviderRegion),
      DeploymentModelFlag(&inputs.DeploymentModel),
      EnvironmentFlag(&inputs.Environment),
      ProjectFlag(&inputs.Project),
      ConfigVersionFlag(&inputs.ConfigVersion, "Specify the config version for the new app"),
  };
}

Result<void> InitInputs::Resolve(profile::Profile& profile, terminal::UI& ui) {
  // FindApp can fail outright, and that error is passed on. It can also succeed with an empty
  // result; only an app actually found makes init stop with ErrProjectExists.
  auto found = local::FindApp(profile.WorkingDirectory());
  if (!found) return Fail(found.error());
  if (found->has_value()) return Fail(ErrProjectExists::New(""));

  // A copy of a remote app takes everything from that app.
  if (!RemoteApp.empty()) return {};
  if (Name.empty()) {
    if (auto r = ui.AskOne(&Name, terminal::InputPrompt{.Message = "App Name"}); !r) return r;
  }
  if (DeploymentModel.String().empty())
    DeploymentModel = dosk::DeploymentModel(std::string(kDefaultDeploymentModel));
  if (ProviderRegion.String().empty())
    ProviderRegion = dosk::ProviderRegion(std::string(kDefaultProviderRegion));
  // Defaults only replace values the flags left unset, and a config version of 0 counts as unset.
  if (ConfigVersion.Value() == 0) ConfigVersion = dosk::AppConfigVersion(dosk::kDefaultAppConfigVersion);
  return {};
}

Result<void> CommandInit::Handler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                                  cli::Clients& clients) {
  dosk::Client& client = *clients.Dosk;
  auto remote = inputs.ResolveRemoteApp(ctx, ui, client);
  if (!remote) return Fail(remote.error());

  const std::string& wd = profile.WorkingDirectory();
  appconfig::OSFileSystem osfs;
  // ConfigVersion comes from the inputs in both branches, and RootDir makes the write land in the
  // working directory.
  appconfig::Meta meta{.ConfigVersion = inputs.ConfigVersion.Value(), .RootDir = wd};
  // Either ID being non-empty counts as a remote app to copy. With both empty, the default
  // configuration is written instead.
  if (!remote->GroupID.empty() || !remote->ID.empty()) {
    auto pulled = client.Pull(ctx, remote->GroupID, remote->ID);
    if (!pulled) return Fail(pulled.error());
    // The copy stays bound to the app it came from; it was never pulled into this directory.
    meta.AppID = remote->ID;
    meta.GroupID = remote->GroupID;
    meta.ClientAppID = remote->ClientAppID;
    if (auto w = appconfig::WriteAppToFS(osfs, meta, *pulled); !w) return w;
  } else {
    appconfig::App config = DefaultAppConfig(inputs.Name, inputs.ProviderRegion.String(), inputs);
    if (auto w = appconfig::WriteAppToFS(osfs, meta, config); !w) return w;
  }

  (void)client.TrackEvent(ctx, remote->GroupID, remote->ID, profile.Credentials().PublicAPIKey,
                          "APP.INIT_APP", {});
  // Reached only after a successful write. The event call's result is discarded above, so its
  // failure never fails init.
  ui.Print(terminal::NewTextLog("Successfully initialized app"));
  return {};
}

}  // namespace tessary::commands::apps

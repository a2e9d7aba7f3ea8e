#include "commands/apps/init.h"

#include "commands/flag_builders.h"

namespace tessary::commands::apps {

using namespace cli::flags;

std::vector<Flag> CommandInit::Flags() {
  return {
      StringFlag{Meta{.Name = "remote", .Usage = {.Description = "Specify the name or ID of a remote app to clone"}},
                 &inputs.RemoteApp},
      NameFlag(&inputs.Name),
      ProviderRegionFlag(&inputs.ProviderRegion),
      DeploymentModelFlag(&inputs.DeploymentModel),
      EnvironmentFlag(&inputs.Environment),
      ProjectFlag(&inputs.Project),
      ConfigVersionFlag(&inputs.ConfigVersion, "Specify the config version for the new app"),
  };
}

Result<void> CommandInit::Handler(const Context&, profile::Profile&, terminal::UI&, cli::Clients&) {
  return Fail(ErrNotImplemented());
}

}  // namespace tessary::commands::apps

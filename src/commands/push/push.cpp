#include "commands/push/push.h"

#include "commands/flag_builders.h"

namespace tessary::commands::push {

using namespace cli::flags;

std::vector<Flag> CommandPush::Flags() {
  return {
      StringFlag{Meta{.Name = "local", .Usage = {.Description = "Specify the local filepath of an app to be pushed"}},
                 &inputs.LocalPath},
      StringFlag{Meta{.Name = "remote", .Usage = {.Description = "Specify the name or ID of a remote app to edit"}},
                 &inputs.RemoteApp},
      BoolFlag{Meta{.Name = "include-node-modules",
                    .Usage = {.Description = "Push and include app dependencies from a node_modules archive",
                              .Note = "The allowed formats are as a directory or compressed into a .zip, .tar, "
                                      ".tar.gz, or .tgz file"}},
               &inputs.IncludeNodeModules},
      BoolFlag{Meta{.Name = "include-package-json",
                    .Usage = {.Description = "Push and include app dependencies from a package.json file"}},
               &inputs.IncludePackageJSON},
      BoolFlag{Meta{.Name = "include-hosting",
                    .Shorthand = "s",
                    .Usage = {.Description = "Push and include app hosting files", .Note = "Static Hosting is DEPRECATED"}},
               &inputs.IncludeHosting},
      BoolFlag{Meta{.Name = "reset-cdn-cache",
                    .Shorthand = "c",
                    .Usage = {.Description = "Reset the hosting CDN cache of an app", .Note = "Static Hosting is DEPRECATED"}},
               &inputs.ResetCDNCache},
      BoolFlag{Meta{.Name = "dry-run",
                    .Shorthand = "x",
                    .Usage = {.Description = "Run without pushing any changes to the Tessary server"}},
               &inputs.DryRun},
      StringFlag{Meta{.Name = "deployment-name", .Shorthand = "n", .Usage = {.Description = "Name your deployment"}},
                 &inputs.DeploymentName},
      ProjectFlag(&inputs.Project),
  };
}

Result<void> CommandPush::Handler(const Context&, profile::Profile&, terminal::UI&, cli::Clients&) {
  return Fail(ErrNotImplemented());
}

}  // namespace tessary::commands::push

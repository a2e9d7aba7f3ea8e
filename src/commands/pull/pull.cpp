#include "commands/pull/pull.h"

#include "commands/flag_builders.h"

namespace tessary::commands::pull {

using namespace cli::flags;

std::vector<Flag> CommandPull::Flags() {
  return {
      StringFlag{Meta{.Name = "local", .Usage = {.Description = "Specify a local filepath to pull an app to"}},
                 &inputs.LocalPath},
      StringFlag{Meta{.Name = "remote", .Usage = {.Description = "Specify the name or ID of a remote app to pull"}},
                 &inputs.RemoteApp},
      BoolFlag{Meta{.Name = "include-node-modules",
                    .Usage = {.Description = "Pull and include app dependencies from a node_modules archive",
                              .Note = "The allowed formats are as a directory or compressed into a .zip, .tar, "
                                      ".tar.gz, or .tgz file"}},
               &inputs.IncludeNodeModules},
      BoolFlag{Meta{.Name = "include-package-json",
                    .Usage = {.Description = "Pull and include app dependencies from a package.json file"}},
               &inputs.IncludePackageJSON},
      BoolFlag{Meta{.Name = "include-hosting",
                    .Shorthand = "s",
                    .Usage = {.Description = "Pull and include app hosting files", .Note = "Static Hosting is DEPRECATED"}},
               &inputs.IncludeHosting},
      BoolFlag{Meta{.Name = "dry-run",
                    .Shorthand = "x",
                    .Usage = {.Description = "Run without writing any changes to the local filepath"}},
               &inputs.DryRun},
      StringSliceFlag{Meta{.Name = "template",
                           .Shorthand = "t",
                           .Usage = {.Description = "Specify the frontend Template ID(s) to pull.",
                                     .Note = "Specified templates must be compatible with the remote app",
                                     .DocsLink = DocsLink("template-apps")}},
                      &inputs.TemplateIDs},
      ProjectFlag(&inputs.Project),
      ConfigVersionFlag(&inputs.AppVersion, "Specify the app config version to pull as"),
  };
}

Result<void> CommandPull::Handler(const Context&, profile::Profile&, terminal::UI&, cli::Clients&) {
  return Fail(ErrNotImplemented());
}

}  // namespace tessary::commands::pull

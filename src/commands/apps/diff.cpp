#include "commands/apps/diff.h"

#include "commands/flag_builders.h"

namespace tessary::commands::apps {

using namespace cli::flags;

std::vector<Flag> CommandDiff::Flags() {
  return {
      StringFlag{Meta{.Name = "local", .Usage = {.Description = "Specify the local filepath of an app to diff"}},
                 &inputs.LocalPath},
      StringFlag{Meta{.Name = "remote", .Usage = {.Description = "Specify the name or ID of an app to diff"}},
                 &inputs.RemoteApp},
      BoolFlag{Meta{.Name = "include-node-modules",
                    .Usage = {.Description = "Include app dependencies in the diff from a node_modules archive",
                              .Note = "The allowed formats are as a directory or compressed into a .zip, .tar, "
                                      ".tar.gz, or .tgz file"}},
               &inputs.IncludeNodeModules},
      BoolFlag{Meta{.Name = "include-package-json",
                    .Usage = {.Description = "Include app dependencies in the diff from a package.json file"}},
               &inputs.IncludePackageJSON},
      BoolFlag{Meta{.Name = "include-hosting",
                    .Shorthand = "s",
                    .Usage = {.Description = "Include app hosting files in the diff"}},
               &inputs.IncludeHosting},
      ProjectFlag(&inputs.Project),
  };
}

Result<void> CommandDiff::Handler(const Context&, profile::Profile&, terminal::UI&, cli::Clients&) {
  return Fail(ErrNotImplemented());
}

}  // namespace tessary::commands::apps

#include "commands/function/run.h"

namespace tessary::commands::function {

using namespace cli::flags;

std::vector<Flag> CommandRun::Flags() {
  auto flags = ProjectInputFlags(inputs, "to run its function");
  flags.push_back(StringFlag{Meta{.Name = "name", .Usage = {.Description = "Specify the name of the function to run"}},
                             &inputs.Name});
  // Arguments are JSON values that may hold commas, so each occurrence is taken whole.
  flags.push_back(StringArrayFlag{Meta{.Name = "args",
                                       .Usage = {.Description = "Specify the args to pass to your function",
                                                 .DocsLink = DocsLink("functions#run")}},
                                  &inputs.Args});
  flags.push_back(StringFlag{Meta{.Name = "user",
                                  .Usage = {.Description = "Specify which user to run the function as",
                                            .DefaultValue = "<none>",
                                            .AllowedValues = {"<none>", "<userID>"},
                                            .Note = "Using <none> will run as the System user"}},
                             &inputs.User});
  flags.push_back(StringFlag{
      Meta{.Name = "local", .Usage = {.Description = "Specify the local filepath of an app to run functions from"}},
      &inputs.LocalPath});
  flags.push_back(BoolFlag{Meta{.Name = "use-local-app", .Usage = {.Description = "Run function from local app"}},
                           &inputs.UseLocalApp});
  flags.push_back(BoolFlag{
      Meta{.Name = "include-node-modules", .Usage = {.Description = "Include node_modules as a dependency"}},
      &inputs.IncludeNodeModules});
  flags.push_back(BoolFlag{
      Meta{.Name = "include-package-json", .Usage = {.Description = "Include package.json as a dependency"}},
      &inputs.IncludePackageJSON});
  return flags;
}

Result<void> CommandRun::Handler(const Context&, profile::Profile&, terminal::UI&, cli::Clients&) {
  return Fail(ErrNotImplemented());
}

}  // namespace tessary::commands::function

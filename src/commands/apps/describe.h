#pragma once
// app describe: everything configured in one app.
#include <vector>

#include "cli/command.h"
#include "cli/project_inputs.h"

namespace tessary::commands::apps {

// The app to describe: named by --project/--app, or the local app the command runs in. Nothing
// is asked while resolving; when several apps match, the app choice is offered later.
class CommandDescribe : public cli::AppCommand, public cli::CommandFlags {
 public:
  CommandDescribe() : AppCommand(cli::SkipAppPrompt::kYes) {}
  cli::ProjectInputs& Project() override { return inputs; }
  std::vector<cli::flags::Flag> Flags() override;
  Result<void> AppHandler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                          cli::Clients& clients, const dosk::App& app) override;

  cli::ProjectInputs inputs;
};

}  // namespace tessary::commands::apps

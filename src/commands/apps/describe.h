#pragma once
// app describe: everything configured in one app.
#include <vector>

#include "cli/command.h"
#include "cli/project_inputs.h"

namespace tessary::commands::apps {

// The app to describe: named by --project/--app, or the local app the command runs in. Nothing
// is asked while resolving; when several apps match, the app choice is offered later.
struct DescribeInputs : cli::ProjectInputs, cli::InputResolver {
  Result<void> Resolve(profile::Profile& profile, terminal::UI& ui) override;
};

class CommandDescribe : public cli::Command, public cli::CommandFlags, public cli::CommandInputs {
 public:
  std::vector<cli::flags::Flag> Flags() override;
  cli::InputResolver& Inputs() override { return inputs; }
  Result<void> Handler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                       cli::Clients& clients) override;

  DescribeInputs inputs;
};

}  // namespace tessary::commands::apps

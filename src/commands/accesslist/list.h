#pragma once
// accesslist list: the allowed entries of the access list of an app.
#include <string>
#include <vector>

#include "cli/command.h"
#include "commands/flag_builders.h"

namespace tessary::commands::accesslist {

class CommandList : public cli::AppCommand, public cli::CommandFlags {
 public:
  CommandList() : AppCommand(cli::SkipAppPrompt::kNo) {}
  cli::ProjectInputs& Project() override { return inputs; }
  std::vector<cli::flags::Flag> Flags() override;
  Result<void> AppHandler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                          cli::Clients& clients, const dosk::App& app) override;

  cli::ProjectInputs inputs;
};

}  // namespace tessary::commands::accesslist

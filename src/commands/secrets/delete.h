#pragma once
// secrets delete: removes one or several secrets, reporting each outcome.
#include <string>
#include <vector>

#include "cli/command.h"
#include "commands/flag_builders.h"

namespace tessary::commands::secrets {

struct DeleteInputs : ProjectInputs {
  std::vector<std::string> Secrets;  // names or IDs
};

class CommandDelete : public cli::AppCommand, public cli::CommandFlags {
 public:
  CommandDelete() : AppCommand(cli::SkipAppPrompt::kNo) {}
  cli::ProjectInputs& Project() override { return inputs; }
  std::vector<cli::flags::Flag> Flags() override;
  Result<void> AppHandler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                          cli::Clients& clients, const dosk::App& app) override;

  DeleteInputs inputs;
};

}  // namespace tessary::commands::secrets

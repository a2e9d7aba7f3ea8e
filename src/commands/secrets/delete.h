#pragma once
// secrets delete: removes one or several secrets, reporting each outcome.
#include <string>
#include <vector>

#include "cli/command.h"
#include "commands/flag_builders.h"

namespace tessary::commands::secrets {

struct DeleteInputs : ProjectInputs, cli::InputResolver {
  std::vector<std::string> Secrets;  // names or IDs

  Result<void> Resolve(profile::Profile& profile, terminal::UI& ui) override;
};

class CommandDelete : public cli::Command, public cli::CommandFlags, public cli::CommandInputs {
 public:
  std::vector<cli::flags::Flag> Flags() override;
  cli::InputResolver& Inputs() override { return inputs; }
  Result<void> Handler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                       cli::Clients& clients) override;

  DeleteInputs inputs;
};

}  // namespace tessary::commands::secrets

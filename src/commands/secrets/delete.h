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

class CommandDelete : public cli::Command, public cli::CommandFlags {
 public:
  std::vector<cli::flags::Flag> Flags() override;
  Result<void> Handler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                       cli::Clients& clients) override;

  DeleteInputs inputs;
};

}  // namespace tessary::commands::secrets

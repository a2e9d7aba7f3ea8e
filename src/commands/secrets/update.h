#pragma once
// secret update: changes the value (and name) of a secret.
#include <string>
#include <vector>

#include "cli/command.h"
#include "commands/flag_builders.h"

namespace tessary::commands::secrets {

struct UpdateInputs : ProjectInputs {
  std::string Secret;  // name or ID of the secret to change
  std::string Name;
  std::string Value;
};

class CommandUpdate : public cli::Command, public cli::CommandFlags {
 public:
  std::vector<cli::flags::Flag> Flags() override;
  Result<void> Handler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                       cli::Clients& clients) override;

  UpdateInputs inputs;
};

}  // namespace tessary::commands::secrets

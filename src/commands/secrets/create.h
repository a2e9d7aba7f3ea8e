/*
 * Declares the secrets create command, whose inputs add a name and a value to the project fields
 * so flags can write straight into them.
 */
#pragma once
// secrets create: adds a secret to an app.
#include <string>
#include <vector>

#include "cli/command.h"
#include "commands/flag_builders.h"

namespace tessary::commands::secrets {

struct CreateInputs : ProjectInputs {
  std::string Name;
  std::string Value;
};

class CommandCreate : public cli::Command, public cli::CommandFlags {
 public:
  std::vector<cli::flags::Flag> Flags() override;
  Result<void> Handler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                       cli::Clients& clients) override;

  CreateInputs inputs;
};

}  // namespace tessary::commands::secrets

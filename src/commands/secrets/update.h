#pragma once
// secret update: changes the value (and name) of a secret.
#include <string>
#include <vector>

#include "cli/command.h"
#include "commands/flag_builders.h"

namespace tessary::commands::secrets {

struct UpdateInputs : ProjectInputs, cli::InputResolver {
  std::string Secret;  // name or ID of the secret to change
  std::string Name;
  std::string Value;

  Result<void> Resolve(profile::Profile& profile, terminal::UI& ui) override;
};

class CommandUpdate : public cli::AppCommand, public cli::CommandFlags, public cli::CommandInputs {
 public:
  CommandUpdate() : AppCommand(cli::SkipAppPrompt::kNo) {}
  cli::ProjectInputs& Project() override { return inputs; }
  std::vector<cli::flags::Flag> Flags() override;
  cli::InputResolver& Inputs() override { return inputs; }
  Result<void> AppHandler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                          cli::Clients& clients, const dosk::App& app) override;

  UpdateInputs inputs;
};

}  // namespace tessary::commands::secrets

/*
 * Declares the delete command; it has no input resolver, so choosing happens in AppHandler.
 */
#pragma once
// accesslist delete: removes one or several access list entries, reporting each outcome.
#include <string>
#include <vector>

#include "cli/command.h"
#include "commands/flag_builders.h"

namespace tessary::commands::accesslist {

// An empty Addresses means the handler prompts for entries instead of matching them.
struct DeleteInputs : ProjectInputs {
  std::vector<std::string> Addresses;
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

}  // namespace tessary::commands::accesslist

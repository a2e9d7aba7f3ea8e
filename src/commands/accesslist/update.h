/*
 * Declares the inputs and the command for updating one access list entry. UpdateInputs holds the
 * flag values and checks them in Resolve. CommandUpdate exposes that one object both as its
 * project inputs and as its input resolver, so flag parsing, project selection and validation all
 * work on the same fields.
 */
#pragma once
// accesslist update: changes the address or the comment of one access list entry.
#include <string>
#include <vector>

#include "cli/command.h"
#include "commands/flag_builders.h"

namespace tessary::commands::accesslist {

struct UpdateInputs : ProjectInputs, cli::InputResolver {
  std::string Address;  // the existing entry
  std::string NewAddress;
  std::string NewComment;

  Result<void> Resolve(profile::Profile& profile, terminal::UI& ui) override;
};

class CommandUpdate : public cli::AppCommand, public cli::CommandFlags, public cli::CommandInputs {
 public:
  CommandUpdate() : AppCommand(cli::SkipAppPrompt::kYes) {}
  cli::ProjectInputs& Project() override { return inputs; }
  std::vector<cli::flags::Flag> Flags() override;
  cli::InputResolver& Inputs() override { return inputs; }
  Result<void> AppHandler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                          cli::Clients& clients, const dosk::App& app) override;

  UpdateInputs inputs;
};

}  // namespace tessary::commands::accesslist

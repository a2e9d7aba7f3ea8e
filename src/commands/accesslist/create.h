/*
 * Declares the command that adds one access-list entry. Flags binds the inputs, Resolve fills in a
 * missing address, and AppHandler sends them.
 */
#pragma once
// accesslist create: adds an IP address or CIDR block to the access list of an app.
#include <string>
#include <vector>

#include "cli/command.h"
#include "commands/flag_builders.h"

namespace tessary::commands::accesslist {

struct CreateInputs : ProjectInputs, cli::InputResolver {
  std::string Address;
  std::string Comment;
  bool UseCurrent = false;
  bool AllowAll = false;

  Result<void> Resolve(profile::Profile& profile, terminal::UI& ui) override;
};

class CommandCreate : public cli::AppCommand, public cli::CommandFlags, public cli::CommandInputs {
 public:
  CommandCreate() : AppCommand(cli::SkipAppPrompt::kYes) {}
  cli::ProjectInputs& Project() override { return inputs; }
  std::vector<cli::flags::Flag> Flags() override;
  cli::InputResolver& Inputs() override { return inputs; }
  Result<void> AppHandler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                          cli::Clients& clients, const dosk::App& app) override;

  // Shared by Project, Flags and Inputs, so flag values and resolved values land in the same
  // object that AppHandler reads.
  CreateInputs inputs;
};

}  // namespace tessary::commands::accesslist

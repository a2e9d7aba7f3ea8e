#pragma once
// accesslist create: adds an IP address or CIDR block to the access list of an app.
#include <string>
#include <vector>

#include "cli/command.h"
#include "commands/flag_builders.h"

namespace tessary::commands::accesslist {

struct CreateInputs : ProjectInputs {
  std::string Address;
  std::string Comment;
  bool UseCurrent = false;
  bool AllowAll = false;
};

class CommandCreate : public cli::Command, public cli::CommandFlags {
 public:
  std::vector<cli::flags::Flag> Flags() override;
  Result<void> Handler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                       cli::Clients& clients) override;

  CreateInputs inputs;
};

}  // namespace tessary::commands::accesslist

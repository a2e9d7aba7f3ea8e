#pragma once
// accesslist delete: removes one or several access list entries, reporting each outcome.
#include <string>
#include <vector>

#include "cli/command.h"
#include "commands/flag_builders.h"

namespace tessary::commands::accesslist {

struct DeleteInputs : ProjectInputs {
  std::vector<std::string> Addresses;
};

class CommandDelete : public cli::Command, public cli::CommandFlags {
 public:
  std::vector<cli::flags::Flag> Flags() override;
  Result<void> Handler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                       cli::Clients& clients) override;

  DeleteInputs inputs;
};

}  // namespace tessary::commands::accesslist

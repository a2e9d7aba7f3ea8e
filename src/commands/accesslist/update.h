#pragma once
// accesslist update: changes the address or the comment of one access list entry.
#include <string>
#include <vector>

#include "cli/command.h"
#include "commands/flag_builders.h"

namespace tessary::commands::accesslist {

struct UpdateInputs : ProjectInputs {
  std::string Address;  // the existing entry
  std::string NewAddress;
  std::string NewComment;
};

class CommandUpdate : public cli::Command, public cli::CommandFlags {
 public:
  std::vector<cli::flags::Flag> Flags() override;
  Result<void> Handler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                       cli::Clients& clients) override;

  UpdateInputs inputs;
};

}  // namespace tessary::commands::accesslist

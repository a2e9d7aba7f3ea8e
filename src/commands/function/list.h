#pragma once
// function list: the functions of a local app and their directories.
#include <string>
#include <vector>

#include "cli/command.h"

namespace tessary::commands::function {

struct ListInputs {
  std::string LocalPath;
};

class CommandList : public cli::Command, public cli::CommandFlags {
 public:
  std::vector<cli::flags::Flag> Flags() override;
  Result<void> Handler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                       cli::Clients& clients) override;

  ListInputs inputs;
};

}  // namespace tessary::commands::function

#pragma once
// function run: runs one function of an app (deployed or local) and shows its result and logs.
#include <string>
#include <vector>

#include "cli/command.h"
#include "commands/flag_builders.h"

namespace tessary::commands::function {

struct RunInputs : ProjectInputs {
  std::string Name;
  std::vector<std::string> Args;
  std::string User;
  std::string LocalPath;
  bool UseLocalApp = false;
  bool IncludeNodeModules = false;
  bool IncludePackageJSON = false;
};

class CommandRun : public cli::Command, public cli::CommandFlags {
 public:
  std::vector<cli::flags::Flag> Flags() override;
  Result<void> Handler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                       cli::Clients& clients) override;

  RunInputs inputs;
};

}  // namespace tessary::commands::function

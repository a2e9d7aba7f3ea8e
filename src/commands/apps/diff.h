#pragma once
// app diff: the differences between a local app directory and the deployed app.
#include <string>
#include <vector>

#include "cli/command.h"

namespace tessary::commands::apps {

struct DiffInputs {
  std::string LocalPath;
  std::string RemoteApp;
  std::string Project;
  bool IncludeNodeModules = false;
  bool IncludePackageJSON = false;
  bool IncludeHosting = false;
};

class CommandDiff : public cli::Command, public cli::CommandFlags {
 public:
  std::vector<cli::flags::Flag> Flags() override;
  Result<void> Handler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                       cli::Clients& clients) override;

  DiffInputs inputs;
};

}  // namespace tessary::commands::apps

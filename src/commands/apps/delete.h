#pragma once
// app delete: deletes one or several apps, reporting each outcome.
#include <string>
#include <vector>

#include "cli/command.h"

namespace tessary::commands::apps {

struct DeleteInputs {
  std::vector<std::string> Apps;
  std::string Project;
};

class CommandDelete : public cli::Command, public cli::CommandFlags {
 public:
  std::vector<cli::flags::Flag> Flags() override;
  Result<void> Handler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                       cli::Clients& clients) override;

  DeleteInputs inputs;
};

}  // namespace tessary::commands::apps

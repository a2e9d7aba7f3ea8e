#pragma once
// whoami: who the profile is signed in as (secret redacted), and optionally the projects the API
// key can see. It always succeeds.
#include <vector>

#include "cli/command.h"

namespace tessary::commands::whoami {

struct WhoamiInputs {
  bool ShowProjects = false;
};

class CommandWhoami : public cli::Command, public cli::CommandFlags {
 public:
  std::vector<cli::flags::Flag> Flags() override;
  Result<void> Handler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                       cli::Clients& clients) override;

  WhoamiInputs inputs;
};

}  // namespace tessary::commands::whoami

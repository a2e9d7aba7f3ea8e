#pragma once
// deploy enable / deploy disable: switches an existing automatic deployment configuration on or
// off.
#include <vector>

#include "cli/command.h"
#include "commands/flag_builders.h"

namespace tessary::commands::deploy {

enum class Enabled { no, yes };

class CommandEnableDisable : public cli::Command, public cli::CommandFlags {
 public:
  explicit CommandEnableDisable(deploy::Enabled enabled) : enabled_(enabled) {}

  std::vector<cli::flags::Flag> Flags() override;
  Result<void> Handler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                       cli::Clients& clients) override;

  bool Enabled() const { return enabled_ == deploy::Enabled::yes; }

  ProjectInputs inputs;

 private:
  deploy::Enabled enabled_;
};

}  // namespace tessary::commands::deploy

#pragma once
// deploy enable / deploy disable: switches an existing automatic deployment configuration on or
// off.
#include <vector>

#include "cli/command.h"
#include "commands/deploy/configure.h"

namespace tessary::commands::deploy {

enum class Enabled { no, yes };

class CommandEnableDisable : public cli::Command, public cli::CommandFlags, public cli::CommandInputs {
 public:
  explicit CommandEnableDisable(deploy::Enabled enabled) : enabled_(enabled) {}

  std::vector<cli::flags::Flag> Flags() override;
  cli::InputResolver& Inputs() override { return inputs; }
  Result<void> Handler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                       cli::Clients& clients) override;

  bool Enabled() const { return enabled_ == deploy::Enabled::yes; }

  DeployInputs inputs;

 private:
  deploy::Enabled enabled_;
};

}  // namespace tessary::commands::deploy

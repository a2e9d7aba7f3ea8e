/*
 * Declares a command whose direction is fixed when it is constructed, so one class serves both
 * switching on and switching off. It passes SkipAppPrompt::kYes to AppCommand and returns its own
 * inputs from Project().
 */
#pragma once
// deploy enable / deploy disable: switches an existing automatic deployment configuration on or
// off.
#include <vector>

#include "cli/command.h"
#include "commands/deploy/configure.h"

namespace tessary::commands::deploy {

enum class Enabled { kNo, kYes };

class CommandEnableDisable : public cli::AppCommand, public cli::CommandFlags {
 public:
  cli::ProjectInputs& Project() override { return inputs; }
  explicit CommandEnableDisable(deploy::Enabled enabled)
      : AppCommand(cli::SkipAppPrompt::kYes), enabled_(enabled) {}

  std::vector<cli::flags::Flag> Flags() override;
  Result<void> AppHandler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                          cli::Clients& clients, const dosk::App& app) override;

  // Only kYes reads as enabled; the two-valued enum names the direction plainly at each
  // construction site.
  bool Enabled() const { return enabled_ == deploy::Enabled::kYes; }

  cli::ProjectInputs inputs;

 private:
  deploy::Enabled enabled_;
};

}  // namespace tessary::commands::deploy

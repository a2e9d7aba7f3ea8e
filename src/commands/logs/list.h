#pragma once
// logs list: the logs of an app, newest at the bottom, optionally followed as they come.
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/flags/flags.h"
#include "commands/flag_builders.h"

namespace tessary::commands::logs {

// The values of --type, in the order they are offered.
inline const std::vector<std::string> LogTypes = {"auth",   "function", "push",   "service",
                                                   "trigger", "graphql", "sync",  "schema",
                                                   "trigger_error_handler", "log_forwarder", "endpoint"};

struct ListInputs : ProjectInputs {
  std::vector<std::string> Types;
  bool Errors = false;
  cli::flags::Date Start;
  cli::flags::Date End;
  bool Tail = false;
};

class CommandList : public cli::Command, public cli::CommandFlags {
 public:
  std::vector<cli::flags::Flag> Flags() override;
  Result<void> Handler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                       cli::Clients& clients) override;

  ListInputs inputs;
};

}  // namespace tessary::commands::logs

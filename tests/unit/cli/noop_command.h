#pragma once
// A command whose handler does nothing, for tests of the command tree and what is rendered from
// it (help, manual pages); each test gives it the flags it needs by overriding Flags().
#include "cli/command.h"

namespace tessary::cli {

class NoopCommand : public Command, public CommandFlags {
 public:
  Result<void> Handler(const Context&, profile::Profile&, terminal::UI&, Clients&) override { return {}; }
};

}  // namespace tessary::cli

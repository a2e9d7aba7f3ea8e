#pragma once
// logout: forgets the profile's credentials and session. Nothing is sent to the service.
#include "cli/command.h"

namespace tessary::commands::logout {

class CommandLogout : public cli::Command {
 public:
  Result<void> Handler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                       cli::Clients& clients) override;
};

}  // namespace tessary::commands::logout

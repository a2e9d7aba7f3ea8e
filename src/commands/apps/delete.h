#pragma once
// app delete: deletes one or several apps, reporting each outcome.
#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "dosk/apps.h"

namespace tessary::commands::apps {

struct DeleteInputs {
  std::vector<std::string> Apps;  // --app: names or client app IDs, in the order given
  std::string Project;            // --project: empty means every project of the user
};

// The outcome of one deletion; Err is empty when the app was deleted.
struct AppOutput {
  dosk::App App;
  std::optional<Error> Err;
};

// Everything that matches is attempted: one failed deletion does not stop the others, and the
// failures show in the result table while the command itself succeeds.
class CommandDelete : public cli::Command, public cli::CommandFlags {
 public:
  std::vector<cli::flags::Flag> Flags() override;
  Result<void> Handler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                       cli::Clients& clients) override;

  DeleteInputs inputs;
};

}  // namespace tessary::commands::apps

/*
 * Implements the shared user-change command. The constructor keeps the app prompt on. Flags adds
 * the project flags and --user, plus the --pending, --state and --provider filters only when the
 * definition asks for them, all writing into inputs. AppHandler passes those inputs and the
 * definition's change to ChangeUsers.
 */
#include "commands/users/change.h"

#include <utility>

namespace tessary::commands::users {

CommandChange::CommandChange(ChangeDefinition definition)
    : AppCommand(cli::SkipAppPrompt::kNo), definition_(std::move(definition)) {}

std::vector<cli::flags::Flag> CommandChange::Flags() {
  auto flags = ProjectInputFlags(inputs, definition_.AppContext);
  flags.push_back(UserFlag(&inputs.Users, definition_.UserDescription));
  if (definition_.Filters) {
    flags.push_back(PendingFlag(&inputs.Pending));
    flags.push_back(StateFlag(&inputs.State));
    flags.push_back(ProviderFlag(&inputs.ProviderTypes));
  }
  return flags;
}

Result<void> CommandChange::AppHandler(const Context& ctx, profile::Profile&, terminal::UI& ui,
                                       cli::Clients& clients, const dosk::App& app) {
  return ChangeUsers(ctx, ui, *clients.Dosk, app, inputs, definition_.Change);
}

}  // namespace tessary::commands::users

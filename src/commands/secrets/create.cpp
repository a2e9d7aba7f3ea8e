/*
 * Implements secrets create. The name and value come from flags or, when either is empty, from a
 * prompt. AppHandler then sends both to the Dosk client for the given app and prints the new
 * secret's ID.
 */
#include "commands/secrets/create.h"

#include "cli/project_inputs.h"
#include "dosk/client.h"
#include "profile/profile.h"
#include "terminal/ui.h"

namespace tessary::commands::secrets {

using namespace cli::flags;

// The app may be chosen later, among the matching apps; the name and value are asked for in one
// go, the value without echo.
Result<void> CreateInputs::Resolve(profile::Profile&, terminal::UI& ui) {
  std::vector<terminal::Question> questions;
  if (Name.empty())
    questions.push_back({.Name = "name", .Prompt = terminal::InputPrompt{.Message = "Secret Name"}});
  if (Value.empty()) {
    questions.push_back({.Name = "value", .Prompt = terminal::PasswordPrompt{.Message = "Secret Value"}});
  }
  // With both values already given by flags, no prompt is shown and Resolve succeeds at once.
  if (questions.empty()) return {};
  // Both fields are listed even when only one question is asked, so the map covers whichever
  // question is present.
  return ui.Ask(terminal::AnswerFields{{"name", &Name}, {"value", &Value}}, questions);
}

std::vector<Flag> CommandCreate::Flags() {
  auto flags = ProjectInputFlags(inputs, "to create its secrets");
  flags.push_back(StringFlag{
      Meta{.Name = "name", .Shorthand = "n", .Usage = {.Description = "Name the secret"}}, &inputs.Name});
  flags.push_back(StringFlag{
      Meta{.Name = "value", .Shorthand = "v", .Usage = {.Description = "Specify the secret value"}},
      &inputs.Value});
  return flags;
}

Result<void> CommandCreate::AppHandler(const Context& ctx, profile::Profile&, terminal::UI& ui,
                                       cli::Clients& clients, const dosk::App& app) {
  dosk::Client& client = *clients.Dosk;
  auto secret = client.CreateSecret(ctx, app.GroupID, app.ID, inputs.Name, inputs.Value);
  // On failure nothing is printed and the client's error is returned as the command's result.
  if (!secret) return Fail(secret.error());
  ui.Print(terminal::NewTextLog("Successfully created secret, id: %s", secret->ID));
  return {};
}

}  // namespace tessary::commands::secrets

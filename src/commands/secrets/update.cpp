/*
 * Implements secrets update. Resolve requires at least one of a new name or a new value.
 * AppHandler finds the secret by --secret or through a selection list. It then sends the update,
 * keeping the old name when no new one is given.
 */
#include "commands/secrets/update.h"

#include "cli/project_inputs.h"
#include "commands/secrets/options.h"
#include "dosk/client.h"
#include "profile/profile.h"
#include "terminal/ui.h"

namespace tessary::commands::secrets {

using namespace cli::flags;

Result<void> UpdateInputs::Resolve(profile::Profile&, terminal::UI&) {
  // Either field alone is enough; both empty is the only case rejected.
  if (Name.empty() && Value.empty()) {
    return Fail(Error("must set either --name or --value when updating a secret"));
  }
  return {};
}

std::vector<Flag> CommandUpdate::Flags() {
  auto flags = ProjectInputFlags(inputs, "to update its secrets");
  flags.push_back(StringFlag{Meta{.Name = "secret",
                                  .Shorthand = "s",
                                  .Usage = {.Description = "Specify the name or ID of the secret to update"}},
                             &inputs.Secret});
  flags.push_back(StringFlag{
      Meta{.Name = "name", .Shorthand = "n", .Usage = {.Description = "Re-name the secret"}}, &inputs.Name});
  flags.push_back(StringFlag{
      Meta{.Name = "value", .Shorthand = "v", .Usage = {.Description = "Specify the new secret value"}},
      &inputs.Value});
  return flags;
}

Result<void> CommandUpdate::AppHandler(const Context& ctx, profile::Profile&, terminal::UI& ui,
                                       cli::Clients& clients, const dosk::App& app) {
  dosk::Client& client = *clients.Dosk;
  auto secrets = client.Secrets(ctx, app.GroupID, app.ID);
  if (!secrets) return Fail(secrets.error());

  const dosk::Secret* chosen = nullptr;
  if (!inputs.Secret.empty()) {
    // ID and name are checked in one pass, so if one secret's name equals another's ID, the one
    // earlier in the list wins.
    for (const dosk::Secret& s : *secrets) {
      if (s.ID == inputs.Secret || s.Name == inputs.Secret) {
        chosen = &s;
        break;
      }
    }
    if (chosen == nullptr) return Fail(Errorf("unable to find secret: %s", inputs.Secret));
  } else {
    std::vector<std::string> options;
    options.reserve(secrets->size());
    // Options are built in the same order as secrets, so the selected index maps straight back to
    // an element of it.
    for (const dosk::Secret& s : *secrets) options.push_back(SecretOption(s));
    // Stays -1 if the prompt writes nothing, and the range check below then rejects it.
    int index = -1;
    if (auto r = ui.AskOne(&index, terminal::SelectPrompt{.Message = "Which secret would you like to update?",
                                                          .Options = options});
        !r) {
      return Fail(r.error());
    }
    // The negative test comes before the unsigned cast, so a negative index never becomes a huge
    // size_t.
    if (index < 0 || static_cast<std::size_t>(index) >= secrets->size()) {
      return Fail(Errorf("unable to find secret: %s", inputs.Secret));
    }
    // Points into *secrets, which lives until the function returns, so chosen stays valid through
    // the update call.
    chosen = &(*secrets)[static_cast<std::size_t>(index)];
  }

  // An empty --name sends the current name back unchanged, e.g. a secret named db stays db. The
  // value is passed as given, even if it is empty.
  const std::string name = inputs.Name.empty() ? chosen->Name : inputs.Name;
  if (auto r = client.UpdateSecret(ctx, app.GroupID, app.ID, chosen->ID, name, inputs.Value); !r) {
    return Fail(r.error());
  }
  ui.Print(terminal::NewTextLog("Successfully updated secret"));
  return {};
}

}  // namespace tessary::commands::secrets

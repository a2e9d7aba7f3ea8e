/*
 * Implements the command that changes one entry of an app's access list. Flags() binds --ip,
 * --new-ip and --comment to the UpdateInputs fields, after the project flags. Resolve rejects a
 * run that sets neither a new address nor a comment. AppHandler fetches the app's current entries
 * and picks one, either by exact address match on --ip or, without it, through a selection prompt.
 * It then sends that entry's ID with the new address and comment in a single update call.
 */
#include "commands/accesslist/update.h"

#include "cli/project_inputs.h"
#include "dosk/client.h"
#include "profile/profile.h"
#include "terminal/ui.h"

namespace tessary::commands::accesslist {

using namespace cli::flags;

Result<void> UpdateInputs::Resolve(profile::Profile&, terminal::UI&) {
  if (NewAddress.empty() && NewComment.empty()) {
    return Fail(Errorf("must set either %s or %s when updating an allowed IP address or CIDR block",
                       Arg{.Name = "new-ip"}.String(), Arg{.Name = "comment"}.String()));
  }
  return {};
}

std::vector<Flag> CommandUpdate::Flags() {
  // The project selection flags come first, and each flag writes straight into a field of inputs.
  auto flags = ProjectInputFlags(inputs, "to modify an entry in its Access List");
  flags.push_back(StringFlag{
      Meta{.Name = "ip",
           .Usage = {.Description =
                         "Specify the existing IP address or CIDR block that you would like to modify"}},
      &inputs.Address});
  flags.push_back(StringFlag{
      Meta{.Name = "new-ip",
           .Usage = {.Description =
                         "Specify the new IP address or CIDR block that will replace the existing entry"}},
      &inputs.NewAddress});
  flags.push_back(StringFlag{
      Meta{.Name = "comment",
           .Usage = {.Description =
                         "Add or edit a comment to the IP address or CIDR block that is being modified"}},
      &inputs.NewComment});
  return flags;
}

Result<void> CommandUpdate::AppHandler(const Context& ctx, profile::Profile&, terminal::UI& ui,
                                       cli::Clients& clients, const dosk::App& app) {
  dosk::Client& client = *clients.Dosk;
  // The entries are fetched fresh on every run; chosen points into this vector, so the vector must
  // live until the update call below.
  auto entries = client.AllowedIPs(ctx, app.GroupID, app.ID);
  if (!entries) return Fail(entries.error());

  const dosk::AllowedIP* chosen = nullptr;
  if (!inputs.Address.empty()) {
    for (const dosk::AllowedIP& e : *entries) {
      // This is a plain string comparison, so the same block written in another textual form does
      // not match.
      if (e.Address == inputs.Address) {
        chosen = &e;
        break;
      }
    }
    if (chosen == nullptr) return Fail(Errorf("unable to find allowed IP: %s", inputs.Address));
  } else {
    std::vector<std::string> options;
    options.reserve(entries->size());
    for (const dosk::AllowedIP& e : *entries) {
      // Each option reads "ID - address", with " - comment" added only when a comment exists.
      // Options are built in entry order, so the prompt's index maps straight back into entries
      // below.
      options.push_back(e.ID + " - " + e.Address + (e.Comment.empty() ? "" : " - " + e.Comment));
    }
    int index = -1;
    if (auto r = ui.AskOne(&index,
                           terminal::SelectPrompt{.Message = "Select an IP address or CIDR block to update",
                                                  .Options = options});
        !r) {
      return Fail(r.error());
    }
    // Keeps the prompt's answer inside the list before it is used as an index.
    if (index < 0 || static_cast<std::size_t>(index) >= entries->size()) {
      return Fail(Errorf("unable to find allowed IP: %s", inputs.Address));
    }
    chosen = &(*entries)[static_cast<std::size_t>(index)];
  }

  // The entry is identified to the service by its ID, not its address; both new values are passed
  // as given, even when one is empty.
  if (auto r =
          client.AllowedIPUpdate(ctx, app.GroupID, app.ID, chosen->ID, inputs.NewAddress, inputs.NewComment);
      !r) {
    return Fail(r.error());
  }
  ui.Print(terminal::NewTextLog("Successfully updated allowed IP"));
  return {};
}

}  // namespace tessary::commands::accesslist

#include "commands/accesslist/create.h"

#include "cli/project_inputs.h"
#include "dosk/client.h"
#include "profile/profile.h"
#include "terminal/ui.h"

namespace tessary::commands::accesslist {

using namespace cli::flags;

namespace {
// --allow-all adds this address. The flag's help names 0.0.0.0/0, but the address itself is what
// the service is sent and what the entry is listed as.
constexpr char kAllowAllAddress[] = "0.0.0.0";

Error errTooManyAddresses() { return Error("must only provide one IP address or CIDR block at a time"); }
}  // namespace

// Conflicting options are refused here, before anything is sent. --use-current alone sends no
// address: the service adds the address the request comes from.
Result<void> CreateInputs::Resolve(profile::Profile&, terminal::UI& ui) {
  if (AllowAll) {
    if (!Address.empty()) return Fail(errTooManyAddresses());
    Address = kAllowAllAddress;
  }
  if (!Address.empty()) {
    if (UseCurrent) return Fail(errTooManyAddresses());
    return {};
  }
  if (UseCurrent) return {};
  return ui.AskOne(&Address, terminal::InputPrompt{.Message = "IP Address"});
}

std::vector<Flag> CommandCreate::Flags() {
  auto flags = ProjectInputFlags(inputs, "to create an entry in its Access List");
  flags.push_back(StringFlag{
      Meta{.Name = "ip",
           .Usage = {.Description = "Specify the IP address or CIDR block that you would like to add"}},
      &inputs.Address});
  flags.push_back(StringFlag{Meta{.Name = "comment",
                                  .Usage = {.Description = "Add a comment to the IP address or CIDR block",
                                            .Note = "This action is optional"}},
                             &inputs.Comment});
  flags.push_back(BoolFlag{Meta{.Name = "use-current",
                                .Usage = {.Description = "Add your current IP address to your Access List"}},
                           &inputs.UseCurrent});
  flags.push_back(BoolFlag{Meta{.Name = "allow-all",
                                .Usage = {.Description = "Allows all IP addresses to access your app",
                                          .Note = "“0.0.0.0/0” will be added as an entry"}},
                           &inputs.AllowAll});
  return flags;
}

Result<void> CommandCreate::AppHandler(const Context& ctx, profile::Profile&, terminal::UI& ui,
                                       cli::Clients& clients, const dosk::App& app) {
  dosk::Client& client = *clients.Dosk;
  auto entry =
      client.AllowedIPCreate(ctx, app.GroupID, app.ID, inputs.Address, inputs.Comment, inputs.UseCurrent);
  if (!entry) return Fail(entry.error());
  ui.Print(terminal::NewTextLog("Successfully created allowed IP, id: %s", entry->ID));
  return {};
}

}  // namespace tessary::commands::accesslist

/*
 * Deletes access-list entries of an app and reports the outcome of each in a table. AppHandler
 * lists the entries, then picks them: by the --ip values through pickNamed, or with a multi-select
 * prompt when no --ip is given. It then deletes the chosen entries one at a time. One failed
 * deletion does not stop the others; its error is shown in the row instead.
 */
#include "commands/accesslist/delete.h"

#include <algorithm>
#include <optional>

#include "cli/project_inputs.h"
#include "commands/choose.h"
#include "dosk/client.h"
#include "profile/profile.h"
#include "terminal/ui.h"

namespace tessary::commands::accesslist {

using namespace cli::flags;

namespace {

// One row of the result table.
struct EntryOutput {
  dosk::AllowedIP Entry;
  std::optional<Error> Err;  // empty when the entry was deleted
};

// The entries whose addresses the values are, in the order of the values. Unlike the secrets
// commands, one unknown value refuses the whole deletion, so that a mistyped address never
// leaves the user with a partly changed list.
Result<std::vector<dosk::AllowedIP>> pickNamed(const std::vector<dosk::AllowedIP>& entries,
                                               const std::vector<std::string>& values) {
  std::vector<dosk::AllowedIP> picked;
  std::string missing;
  // Matching is exact string equality on the address; when two entries share an address, the first
  // is taken. A value given twice picks the same entry twice.
  for (const std::string& v : values) {
    auto it = std::find_if(entries.begin(), entries.end(),
                           [&](const dosk::AllowedIP& e) { return e.Address == v; });
    if (it != entries.end()) {
      picked.push_back(*it);
    } else {
      // Every unknown value is collected before failing, so one error names them all: "a, b".
      missing += (missing.empty() ? "" : ", ") + v;
    }
  }
  if (!missing.empty()) return Fail(Error("unable to find IP address(es) and/or CIDR block(s): " + missing));
  return picked;
}

}  // namespace

std::vector<Flag> CommandDelete::Flags() {
  auto flags = ProjectInputFlags(inputs, "to remove entries from its Access List");
  flags.push_back(StringSliceFlag{
      Meta{.Name = "ip", .Usage = {.Description = "Specify the IP address(es) or CIDR block(s) to delete"}},
      &inputs.Addresses});
  return flags;
}

Result<void> CommandDelete::AppHandler(const Context& ctx, profile::Profile&, terminal::UI& ui,
                                       cli::Clients& clients, const dosk::App& app) {
  dosk::Client& client = *clients.Dosk;
  auto entries = client.AllowedIPs(ctx, app.GroupID, app.ID);
  if (!entries) return Fail(entries.error());

  std::vector<dosk::AllowedIP> chosen;
  // With no entries, nothing is chosen even when --ip values were given, so the result is the "no
  // IP addresses" error rather than a not-found one.
  if (!entries->empty()) {
    auto picked =
        inputs.Addresses.empty()
            ? ChooseSeveral(
                  ui,
                  terminal::MultiSelectPrompt{
                      .Message = "Which IP Address(es) and/or CIDR block(s) would you like to delete?"},
                  *entries, [](const dosk::AllowedIP& e) { return e.Address; })
            : pickNamed(*entries, inputs.Addresses);
    if (!picked) return Fail(picked.error());
    chosen = std::move(*picked);
  }
  // Also reached when the prompt returns no selection.
  if (chosen.empty()) return Fail(Error("no IP addresses or CIDR blocks to delete"));

  std::vector<EntryOutput> outputs;
  outputs.reserve(chosen.size());
  // Each deletion is separate; a failure is kept with its entry and the loop goes on, so the table
  // covers every chosen entry.
  for (const dosk::AllowedIP& e : chosen) {
    auto deleted = client.AllowedIPDelete(ctx, app.GroupID, app.ID, e.ID);
    outputs.push_back({e, deleted ? std::nullopt : std::optional<Error>(deleted.error())});
  }

  std::vector<terminal::TableRow> rows;
  rows.reserve(outputs.size());
  for (const EntryOutput& o : outputs) {
    rows.push_back({{"IP Address", o.Entry.Address},
                    {"Comment", o.Entry.Comment},
                    {"Deleted", !o.Err.has_value()},
                    {"Details", o.Err ? o.Err->Message() : std::string()}});
  }
  ui.Print(terminal::NewTableLog(Sprintf("Deleted %d IP address(es) and/or CIDR block(s)", outputs.size()),
                                 {"IP Address", "Comment", "Deleted", "Details"}, rows));
  // Interrupted part way: the table tells what was deleted, and the run still ends as interrupted.
  if (auto cancelled = ctx.Err()) return Fail(*cancelled);
  return {};
}

}  // namespace tessary::commands::accesslist

/*
 * Implements secrets delete. AppHandler lists the app's secrets and takes the ones named by
 * --secret flags, or else asks the user to pick several. It asks for one confirmation, then
 * deletes the chosen secrets one at a time. Each result is kept with its secret and failures are
 * moved to the top. One table then reports every secret, whether it was deleted, and the error if
 * not.
 */
#include "commands/secrets/delete.h"

#include <algorithm>
#include <optional>

#include "cli/project_inputs.h"
#include "commands/choose.h"
#include "commands/secrets/options.h"
#include "dosk/client.h"
#include "profile/profile.h"
#include "terminal/ui.h"

namespace tessary::commands::secrets {

namespace {

using namespace cli::flags;

// Sent once per deletion attempt, whether the deletion succeeded or not.
constexpr char kEventDeleteSecret[] = "SECRETS.DELETE_SECRET";

struct SecretOutput {
  dosk::Secret Secret;
  std::optional<Error> Err;  // empty when the secret was deleted
};

// The secrets the values name, in the order of the values: a name is tried before an ID, and
// values that name nothing are skipped.
std::vector<dosk::Secret> pickNamed(const std::vector<dosk::Secret>& secrets,
                                    const std::vector<std::string>& values) {
  // A value naming the same secret twice, or a name and that secret's ID, adds it twice. For
  // values {"db", "x"}, with a secret named db and none matching x, only db is returned.
  std::vector<dosk::Secret> picked;
  for (const std::string& v : values) {
    auto it =
        std::find_if(secrets.begin(), secrets.end(), [&](const dosk::Secret& s) { return s.Name == v; });
    if (it == secrets.end()) {
      it = std::find_if(secrets.begin(), secrets.end(), [&](const dosk::Secret& s) { return s.ID == v; });
    }
    if (it != secrets.end()) picked.push_back(*it);
  }
  return picked;
}

}  // namespace

std::vector<Flag> CommandDelete::Flags() {
  auto flags = ProjectInputFlags(inputs, "to delete its secrets");
  flags.push_back(
      StringSliceFlag{Meta{.Name = "secret",
                           .Shorthand = "s",
                           .Usage = {.Description = "Specify the name or ID of the secret to delete"}},
                      &inputs.Secrets});
  return flags;
}

Result<void> CommandDelete::AppHandler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                                       cli::Clients& clients, const dosk::App& app) {
  dosk::Client& client = *clients.Dosk;
  auto secrets = client.Secrets(ctx, app.GroupID, app.ID);
  if (!secrets) return Fail(secrets.error());

  std::vector<dosk::Secret> chosen;
  if (secrets->empty()) {
    // Nothing to choose from, whatever was named.
  } else if (!inputs.Secrets.empty()) {
    chosen = pickNamed(*secrets, inputs.Secrets);
    // When some values match and others don't, the misses are dropped without notice; the command
    // fails only if every value misses.
    if (chosen.empty()) return Fail(Error("unable to find secrets"));
  } else {
    auto picked =
        ChooseSeveral(ui, terminal::MultiSelectPrompt{.Message = "Which secret(s) would you like to delete?"},
                      *secrets, SecretOption);
    if (!picked) return Fail(picked.error());
    chosen = std::move(*picked);
  }
  // Reached with an empty list when the app has no secrets, even if --secret named some, or when
  // the user picked none.
  if (chosen.empty()) {
    ui.Print(terminal::NewTextLog("No secrets to delete"));
    return {};
  }

  auto confirmed = cli::ConfirmDeletion(ui);
  if (!confirmed) return Fail(confirmed.error());
  // A declined confirmation ends the run as a success with nothing deleted.
  if (!*confirmed) return {};

  // Read once before the loop and sent with every usage event.
  const std::string publicAPIKey = profile.Credentials().PublicAPIKey;
  std::vector<SecretOutput> outputs;
  outputs.reserve(chosen.size());
  for (const dosk::Secret& s : chosen) {
    auto deleted = client.DeleteSecret(ctx, app.GroupID, app.ID, s.ID);
    // Usage events are best effort: their outcome never changes what the command does.
    (void)client.TrackEvent(ctx, app.GroupID, app.ID, publicAPIKey, kEventDeleteSecret, {});
    // A failed deletion does not stop the loop; its error travels with the secret into the table
    // row.
    outputs.push_back({s, deleted ? std::nullopt : std::optional<Error>(deleted.error())});
  }
  // Failed outputs go first while each group keeps its chosen order; outcomes ok, fail, ok become
  // fail, ok, ok.
  std::stable_partition(outputs.begin(), outputs.end(),
                        [](const SecretOutput& o) { return o.Err.has_value(); });

  std::vector<terminal::TableRow> rows;
  rows.reserve(outputs.size());
  for (const SecretOutput& o : outputs) {
    rows.push_back({{"ID", o.Secret.ID},
                    {"Name", o.Secret.Name},
                    {"Deleted", !o.Err.has_value()},
                    {"Details", o.Err ? o.Err->Message() : std::string()}});
  }
  // The count in the heading is outputs.size(), the number of secrets attempted.
  ui.Print(terminal::NewTableLog(Sprintf("Deleted %d secret(s)", outputs.size()),
                                 {"ID", "Name", "Deleted", "Details"}, rows));
  // Interrupted part way: the table tells what was deleted, and the run still ends as interrupted.
  if (auto cancelled = ctx.Err()) return Fail(*cancelled);
  return {};
}

}  // namespace tessary::commands::secrets

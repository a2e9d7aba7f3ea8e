/*
 * Builds the flags of the users list command and prints either an app's pending registrations or
 * its users. AppHandler takes one of two branches. With --pending it lists the pending users and
 * ignores the other filters. Otherwise it passes the filters to FindUsers, wraps each user in an
 * error-free UserOutput, and prints one table per provider type, newest authentication first.
 * LastAuthenticated turns each user's Unix time into the text of the "Last Authenticated" column.
 */
#include "commands/users/list.h"

#include <cstdio>
#include <ctime>

namespace tessary::commands::users {

using namespace cli::flags;

std::vector<Flag> CommandList::Flags() {
  auto flags = ProjectInputFlags(inputs, "to list its users’");
  flags.push_back(UserFlag(&inputs.Users, "Filter the Tessary's users by ID(s)"));
  flags.push_back(PendingFlag(&inputs.Pending));
  flags.push_back(StateFlag(&inputs.State));
  flags.push_back(ProviderFlag(&inputs.ProviderTypes));
  flags.push_back(StringFlag{
      Meta{
          .Name = "limit", .Shorthand = "l", .Usage = {.Description = "Specify the number of users to list"}},
      &inputs.Limit});
  return flags;
}

std::string LastAuthenticated(std::int64_t unixSeconds) {
  // Zero stands for a user who never authenticated, so it gets no date.
  if (unixSeconds == 0) return "n/a";
  auto t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  // A time past the years the C library can break down is shown as the service sent it.
  if (gmtime_r(&t, &tm) == nullptr) return std::to_string(unixSeconds);
  char buf[64];
  // The time is broken down in UTC. For example, 86400 gives "1970-01-02 00:00:00 +0000 UTC",
  // because tm_year 70 plus 1900 is 1970 and tm_mon 0 plus 1 is 01.
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d %02d:%02d:%02d +0000 UTC",
                static_cast<long long>(tm.tm_year) + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return buf;
}

namespace {

Result<void> listPending(const Context& ctx, terminal::UI& ui, dosk::Client& client, const dosk::App& app) {
  auto pending = client.FindPendingUsers(ctx, app.GroupID, app.ID);
  if (!pending) return Fail(pending.error());
  // An empty answer is a message, not an empty table.
  if (pending->empty()) {
    ui.Print(terminal::NewTextLog("No pending users"));
    return {};
  }
  std::vector<terminal::TableRow> rows;
  rows.reserve(pending->size());
  for (const dosk::PendingUser& p : *pending) {
    rows.push_back({{"Name", p.Name},
                    {"Record ID", p.RecordID},
                    {"Type", "normal"},
                    {"Providers", p.Providers},
                    {"Status", p.Confirmed ? "Pending User Login" : "Pending Confirmation"}});
  }
  ui.Print(
      terminal::NewTableLog("Pending Users", {"Name", "Record ID", "Type", "Providers", "Status"}, rows));
  return {};
}

}  // namespace

Result<void> CommandList::AppHandler(const Context& ctx, profile::Profile&, terminal::UI& ui,
                                     cli::Clients& clients, const dosk::App& app) {
  dosk::Client& client = *clients.Dosk;
  if (inputs.Pending) return listPending(ctx, ui, client, app);

  // The copy has the pending flag cleared, since the branch above has already handled it. The
  // lookup gets only the ordinary filters, and inputs itself is not changed.
  MultiUserInputs filter = inputs;
  filter.Pending = false;
  auto users = FindUsers(ctx, client, app, filter);
  if (!users) return Fail(users.error());
  if (users->empty()) {
    ui.Print(terminal::NewTextLog("No available users to show"));
    return {};
  }
  std::vector<UserOutput> outputs;
  outputs.reserve(users->size());
  // The users are moved into the outputs. Err stays empty because a listing changes nothing.
  for (dosk::User& u : *users) outputs.push_back(UserOutput{.User = std::move(u)});
  ui.Print(ProviderTables(outputs, TableOrder::kNewestFirst, {"Enabled", "Last Authenticated"},
                          [](const UserOutput& o, terminal::TableRow& row) {
                            // The column shows whether the user is enabled, so it is the inverse
                            // of Disabled.
                            row["Enabled"] = !o.User.Disabled;
                            row["Last Authenticated"] = LastAuthenticated(o.User.LastAuthenticationDate);
                          }));
  return {};
}

}  // namespace tessary::commands::users

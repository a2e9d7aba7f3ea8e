/*
 * Holds the lookup, selection and display steps shared by the user commands, and ChangeUsers,
 * which chains them in order. FindUsers queries the service with the flag filters, and SelectUsers
 * prompts only when no IDs were given. An optional deletion confirmation follows, then the change
 * is applied user by user. Finally ProviderTables prints one table per provider type. Cancellation
 * through the context stops the loop, but the results gathered so far are still printed before the
 * context's error is returned.
 */
#include "commands/users/inputs.h"

#include <algorithm>
#include <map>

#include "base/format.h"
#include "commands/choose.h"
#include "profile/profile.h"

namespace tessary::commands::users {

using namespace cli::flags;

// As with the user type, the empty string means no state filter and goes into the service filter
// as it is.
Result<void> UserState::Set(std::string_view text) {
  if (text != "" && text != "enabled" && text != "disabled") {
    return Fail(Errorf("unsupported value, use one of [%s] instead", "enabled, disabled"));
  }
  value_ = std::string(text);
  return {};
}

Flag UserFlag(std::vector<std::string>* value, std::string description) {
  return StringSliceFlag{
      Meta{.Name = "user", .Shorthand = "u", .Usage = {.Description = std::move(description)}}, value};
}

Flag PendingFlag(bool* value) {
  return BoolFlag{Meta{.Name = "pending", .Usage = {.Description = "View the Tessary app's pending users"}},
                  value};
}

Flag StateFlag(UserState* value) {
  return ValueFlag(value, Meta{.Name = "state",
                               .Usage = {.Description = "Filter the Tessary app's users by state",
                                         .DefaultValue = "<none>",
                                         .AllowedValues = {"\"enabled\"", "\"disabled\""}}});
}

Flag ProviderFlag(std::vector<std::string>* value) {
  return NewStringSetFlag(
      value,
      StringSetOptions{.Meta = {.Name = "provider",
                                .Usage = {.Description = "Filter the Tessary app's users by provider type"}},
                       .ValidValues = kValidAuthProviderTypes});
}

Result<std::vector<dosk::User>> FindUsers(const Context& ctx, dosk::Client& client, const dosk::App& app,
                                          const MultiUserInputs& in) {
  dosk::UserFilter filter{
      .IDs = in.Users, .Pending = in.Pending, .State = in.State.String(), .Limit = in.Limit};
  for (const std::string& p : in.ProviderTypes) filter.Providers.emplace_back(p);
  auto users = client.FindUsers(ctx, app.GroupID, app.ID, filter);
  if (!users) return Fail(users.error());
  // An empty result is an error only when IDs were named. A filter alone that matches nothing
  // returns an empty list, which ChangeUsers reports with its none message.
  if (!in.Users.empty() && users->empty()) return Fail(Error("no users found"));
  return users;
}

Result<std::vector<dosk::User>> SelectUsers(terminal::UI& ui, const std::vector<dosk::User>& found,
                                            std::string_view action, const MultiUserInputs& in) {
  // There is no prompt when IDs were given, since the service already narrowed the result to them,
  // or when there is nothing to choose from.
  if (!in.Users.empty() || found.empty()) return found;
  auto label = [](const dosk::User& u) {
    // A user without identities is labelled with a default-constructed provider type.
    return DisplayUser(u.Identities.empty() ? dosk::AuthProviderType() : u.Identities[0].ProviderType, u);
  };
  return ChooseSeveral(
      ui, terminal::MultiSelectPrompt{.Message = Sprintf("Which user(s) would you like to %s?", action)},
      found, label);
}

namespace {

// The text form of a data member: a string as it is, other values as JSON; "" when absent.
std::string dataText(const dosk::User& user, const char* key) {
  if (!user.Data.is_object()) return "";
  auto it = user.Data.find(key);
  if (it == user.Data.end() || it->is_null()) return "";
  if (it->is_string()) return it->get<std::string>();
  // Non-strings are dumped compactly, with invalid UTF-8 replaced instead of throwing, so the
  // number 42 shows as "42".
  return it->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The data member shown first in a provider's table, and its header.
struct DataColumn {
  const char* Header;
  const char* Key;
};
std::optional<DataColumn> dataColumn(const dosk::AuthProviderType& type) {
  // Only API keys and local username/password users get a data column. Every other provider gets
  // none.
  if (type.String() == "api-key") return DataColumn{"Name", "name"};
  if (type.String() == "local-userpass") return DataColumn{"Email", "email"};
  return std::nullopt;
}

}  // namespace

std::string DisplayUserData(const dosk::AuthProviderType& type, const dosk::User& user) {
  auto col = dataColumn(type);
  return col ? dataText(user, col->Key) : "";
}

std::string DisplayUser(const dosk::AuthProviderType& type, const dosk::User& user) {
  std::string out = type.Display() + " - ";
  // An API key named "ci" with ID "7" shows as "<display> - ci - 7". With no name, the middle part
  // is left out.
  if (std::string data = DisplayUserData(type, user); !data.empty()) out += data + " - ";
  return out + user.ID;
}

std::vector<terminal::Log> ProviderTables(const std::vector<UserOutput>& outputs, TableOrder order,
                                          const std::vector<std::string>& resultHeaders,
                                          const RowModifier& modifier) {
  std::map<std::string, std::vector<const UserOutput*>> groups;
  for (const UserOutput& out : outputs) {
    // A user is added once per identity, so one with two providers appears in both tables.
    for (const dosk::UserIdentity& id : out.User.Identities) groups[id.ProviderType.String()].push_back(&out);
  }
  std::vector<terminal::Log> logs;
  // Tables follow the order of kValidAuthProviderTypes, and provider types outside that list are
  // never shown.
  for (const std::string& name : kValidAuthProviderTypes) {
    auto it = groups.find(name);
    if (it == groups.end()) continue;
    std::vector<const UserOutput*>& group = it->second;
    if (order == TableOrder::kNewestFirst) {
      // The sort is stable, so users with equal dates keep their input order.
      std::stable_sort(group.begin(), group.end(), [](const UserOutput* a, const UserOutput* b) {
        return a->User.LastAuthenticationDate > b->User.LastAuthenticationDate;
      });
    } else {
      // Failures go first, and successes and failures each keep their input order.
      std::stable_partition(group.begin(), group.end(),
                            [](const UserOutput* o) { return o->Err.has_value(); });
    }
    dosk::AuthProviderType type(name);
    auto col = dataColumn(type);
    std::vector<std::string> headers;
    if (col) headers.emplace_back(col->Header);
    // Headers run data column, ID, Type, then the caller's result columns, for example Email, ID,
    // Type, Deleted, Details.
    headers.insert(headers.end(), {"ID", "Type"});
    headers.insert(headers.end(), resultHeaders.begin(), resultHeaders.end());
    std::vector<terminal::TableRow> rows;
    rows.reserve(group.size());
    for (const UserOutput* o : group) {
      terminal::TableRow row{{"ID", o->User.ID}, {"Type", o->User.Type}};
      if (col) row[col->Header] = dataText(o->User, col->Key);
      // The modifier fills the caller's extra columns, keyed by the same header names given in
      // resultHeaders.
      if (modifier) modifier(*o, row);
      rows.push_back(std::move(row));
    }
    logs.push_back(
        terminal::NewTableLog(Sprintf("Provider type: %s", type.Display()), std::move(headers), rows));
  }
  return logs;
}

std::string ErrorDetails(const UserOutput& o) { return o.Err ? o.Err->Message() : std::string(); }

Result<void> ChangeUsers(const Context& ctx, terminal::UI& ui, dosk::Client& client, const dosk::App& app,
                         const AppUsersInputs& in, const UserChange& change) {
  auto found = FindUsers(ctx, client, app, in);
  if (!found) return Fail(found.error());
  auto chosen = SelectUsers(ui, *found, change.Action, in);
  if (!chosen) return Fail(chosen.error());
  if (change.ConfirmDeletion) {
    // Asked even when nothing was chosen, so that the answer never depends on the lookup.
    auto confirmed = cli::ConfirmDeletion(ui);
    if (!confirmed) return Fail(confirmed.error());
    // A refusal ends the command with success and no calls made.
    if (!*confirmed) return {};
  }
  std::vector<UserOutput> outputs;
  outputs.reserve(chosen->size());
  for (const dosk::User& user : *chosen) {
    // After Ctrl-C every further call would only fail the same way.
    if (ctx.Err()) break;
    auto done = change.Apply(ctx, client, app, user.ID);
    outputs.push_back(
        UserOutput{.User = user, .Err = done ? std::nullopt : std::optional<Error>(done.error())});
  }
  // Empty here means either nothing was chosen or cancellation came before the first call. Only
  // the first case prints the none message.
  if (outputs.empty()) {
    if (auto err = ctx.Err()) return Fail(*err);
    ui.Print(terminal::NewTextLog(change.NoneMessage));
    return {};
  }
  ui.Print(ProviderTables(outputs, TableOrder::kFailuresFirst, {change.ResultHeader, "Details"},
                          [&](const UserOutput& o, terminal::TableRow& row) {
                            row[change.ResultHeader] = change.Outcome(o);
                            row["Details"] = change.Details(o);
                          }));
  // The table is printed first, so a cancelled run still shows which users were changed before the
  // error is returned.
  if (auto err = ctx.Err()) return Fail(*err);
  return {};
}

}  // namespace tessary::commands::users

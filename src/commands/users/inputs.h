#pragma once
// Inputs, flags and the pieces that every users command shares: the user lookup, the choice of
// users, how a user is named, and the result tables grouped by authentication provider.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "cli/command.h"
#include "cli/flags/flags.h"
#include "commands/flag_builders.h"
#include "dosk/client.h"
#include "terminal/ui.h"

namespace tessary::commands::users {

// The provider types users can be filtered by, in the order they are grouped and offered.
using dosk::kValidAuthProviderTypes;

// A user's state filter: "", "enabled" or "disabled", exactly as written.
class UserState {
 public:
  const std::string& String() const { return value_; }
  static std::string_view Type() { return "string"; }
  Result<void> Set(std::string_view text);

 private:
  std::string value_;
};

// Which users a command acts on.
struct MultiUserInputs {
  UserState State;
  std::vector<std::string> ProviderTypes;
  bool Pending = false;
  std::vector<std::string> Users;
  std::string Limit;  // passed on unparsed
};

// The inputs of list and the commands that change users: the app, then the users. The commands
// ask for the app when neither --app nor a local app names it.
struct AppUsersInputs : ProjectInputs, MultiUserInputs {};

cli::flags::Flag UserFlag(std::vector<std::string>* value, std::string description);
cli::flags::Flag PendingFlag(bool* value);
cli::flags::Flag StateFlag(UserState* value);
cli::flags::Flag ProviderFlag(std::vector<std::string>* value);

// The users the filters name. Users named by ID that all turn out not to match fail with
// "no users found".
Result<std::vector<dosk::User>> FindUsers(const Context& ctx, dosk::Client& client, const dosk::App& app,
                                          const MultiUserInputs& in);

// The users to act on: those named by ID (or none found) as they are, else the ones chosen in
// "Which user(s) would you like to <action>?".
Result<std::vector<dosk::User>> SelectUsers(terminal::UI& ui, const std::vector<dosk::User>& found,
                                            std::string_view action, const MultiUserInputs& in);

// "<provider display name> - [<name or email> - ]<id>".
std::string DisplayUser(const dosk::AuthProviderType& type, const dosk::User& user);
// The API key's name or the email, by provider type; "" for other types.
std::string DisplayUserData(const dosk::AuthProviderType& type, const dosk::User& user);

// One user and the error of what was done to it (absent on success, and always in a listing).
struct UserOutput {
  dosk::User User;
  std::optional<Error> Err;
};

// Adds a command's own columns to a row.
using RowModifier = std::function<void(const UserOutput&, terminal::TableRow&)>;

enum class TableOrder {
  kNewestFirst,   // by last authentication, newest first
  kFailuresFirst  // failed outcomes before successful ones, otherwise as given
};

// One table per provider type that has users, in the fixed provider order; a user is in the
// table of every provider type of its identities.
std::vector<terminal::Log> ProviderTables(const std::vector<UserOutput>& outputs, TableOrder order,
                                          const std::vector<std::string>& resultHeaders,
                                          const RowModifier& modifier);

// The outcome's error text, or "" when it succeeded.
std::string ErrorDetails(const UserOutput& o);

// What a command that changes users does to each one.
struct UserChange {
  std::string Action;       // the word of the choice question
  std::string NoneMessage;  // printed when no user was chosen
  bool ConfirmDeletion = false;
  std::function<Result<void>(const Context&, dosk::Client&, const dosk::App&, const std::string& userID)>
      Apply;
  std::string ResultHeader;
  // The result column's value and the "Details" text of one outcome.
  std::function<bool(const UserOutput&)> Outcome;
  std::function<std::string(const UserOutput&)> Details;
};

// Looks the app's users up, lets the user choose, applies the change to every chosen user (a failure
// does not stop the others) and prints the outcomes grouped by provider.
Result<void> ChangeUsers(const Context& ctx, terminal::UI& ui, dosk::Client& client, const dosk::App& app,
                         const AppUsersInputs& in, const UserChange& change);

}  // namespace tessary::commands::users

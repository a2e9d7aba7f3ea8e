#pragma once
// The shared choice of project and app. Most commands act on one app of the service, named by
// --project/--app, implied by the local app directory the command runs in, or answered at a
// prompt; commands embed ProjectInputs in their inputs and derive from AppCommand (cli/command.h),
// which resolves both before the handler runs, so that every command makes that choice the same
// way. Commands that name their app by --remote and may go on without one (pull, push, app create,
// app diff) call ResolveApp themselves.
#include <string>
#include <string_view>
#include <vector>

#include "appconfig/io/common/marshal.h"
#include "base/context.h"
#include "base/error.h"
#include "cli/flags/flags.h"
#include "dosk/apps.h"
#include "dosk/client.h"
#include "terminal/ui.h"
#include "vellor/client.h"

namespace tessary::cli {

enum class SkipAppPrompt { kNo, kYes };

// The inputs that name one app.
struct ProjectInputs {
  std::string Project;                // --project: the cloud platform project (group) ID
  std::string App;                    // --app: name or client app ID, or what selection filled in
  std::vector<std::string> Products;  // --product
  // The local app's metadata (RootDir included) when the command runs inside one and --app was
  // not given; zero otherwise.
  appconfig::Meta Meta;

  dosk::AppFilter Filter() const;

  // Looks for the local app around `workingDirectory`. A given --app is kept as it is and the
  // local app ignored; else the local app's metadata and option text are taken; outside an app
  // "App ID or Name" is asked unless `skip` says not to (an empty answer stays empty).
  Result<void> Resolve(terminal::UI& ui, const std::string& workingDirectory, SkipAppPrompt skip);
};

struct AppOptions {
  appconfig::Meta Meta;
  dosk::AppFilter Filter;
  // When the app comes from the local metadata, fetch its full record instead of returning the
  // IDs alone.
  bool FetchDetails = false;
  // Offer "Create New App" when several apps match; choosing it returns an app with no ID.
  bool AllowCreate = false;
};

// The option that stands for a new app in the "Select App" choice.
inline constexpr std::string_view kCreateNewAppOption = "Create New App";

// The one app the options name. Inside a local app with no filter the local metadata answers;
// else the matching apps are listed: none is ErrAppNotFound, one is taken without a question,
// several are offered in a "Select App" choice.
Result<dosk::App> ResolveApp(const Context& ctx, terminal::UI& ui, dosk::Client& client,
                             const AppOptions& opts);

// The payload of the error for no matching app; find it with err.As<ErrAppNotFound>().
struct ErrAppNotFound {
  std::string App;
  // "failed to find app", followed by " '<app>'" when an app was named.
  std::string Message() const;
  static Error New(std::string app);
};

// The payload of "failed to find group".
struct ErrGroupNotFound {
  static Error New();
};

// The cloud platform project to use: the only one visible, or the one chosen in the
// "Vellor Project" question.
Result<std::string> ResolveGroupID(terminal::UI& ui, vellor::Client& client);

// A suggested command line: "tessary <command>" followed by each argument as " --name[ value]".
std::string CommandDisplay(std::string_view command, const std::vector<flags::Arg>& args);

// True at once under --yes; otherwise the answer to "Are you sure you want to delete?"
// (default no).
Result<bool> ConfirmDeletion(terminal::UI& ui);

// Flags that many commands share, so that they have the same names and texts everywhere.

// --app/-a: "Specify the name or ID of an Tessary" and, after a space, `context`.
flags::Flag AppFlagWithContext(std::string* value, std::string_view context);
// --app/-a with the given description.
flags::Flag AppFlagWithDescription(std::string* value, std::string description);
// --project.
flags::Flag ProjectFlag(std::string* value);
// The hidden --product, a list split at commas.
flags::Flag ProductFlag(std::vector<std::string>* value);
// The hidden --config-version.
flags::Flag ConfigVersionFlag(dosk::AppConfigVersion* value, std::string description);

}  // namespace tessary::cli

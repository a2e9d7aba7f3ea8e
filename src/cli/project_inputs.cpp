/*
 * Resolves which app and cloud project a command acts on, and builds the flags that name them.
 * ProjectInputs::Resolve fills App and Meta from the command line, the local app directory or a
 * prompt. ResolveApp then turns either that metadata or a filter into one dosk::App, asking the
 * user to pick when several match. ResolveGroupID does the same for Vellor groups. The two error
 * types carry typed payloads, so callers can recognise "not found" apart from other failures.
 */
#include "cli/project_inputs.h"

#include <map>
#include <memory>
#include <utility>

#include "base/build_info.h"
#include "base/format.h"
#include "local/app.h"

namespace tessary::cli {

// Project goes into the filter as the group ID; App and Products pass through as given, empty or
// not.
dosk::AppFilter ProjectInputs::Filter() const {
  return dosk::AppFilter{.GroupID = Project, .App = App, .Products = Products};
}

Result<void> ProjectInputs::Resolve(terminal::UI& ui, const std::string& workingDirectory,
                                    SkipAppPrompt skip) {
  // FindApp runs even when --app was given, so a directory that cannot be read fails the command
  // either way.
  auto found = local::FindApp(workingDirectory);
  if (!found) return Fail(found.error());
  // An app named on the command line wins over the directory the command runs in.
  if (!App.empty()) return {};
  if (found->has_value()) {
    Meta = (*found)->Meta;
    // App takes the local app's Option() text, the same form ResolveApp shows in its "Select App"
    // list.
    App = (*found)->Option();
    return {};
  }
  if (skip == SkipAppPrompt::kYes) return {};
  // AskOne writes the answer straight into App, and its result becomes Resolve's result.
  return ui.AskOne(&App, terminal::InputPrompt{.Message = "App ID or Name"});
}

std::string ErrAppNotFound::Message() const {
  // For example, app "shop" gives "failed to find app 'shop'".
  if (App.empty()) return "failed to find app";
  return Sprintf("failed to find app '%s'", App);
}

Error ErrAppNotFound::New(std::string app) {
  // The message is built before the payload is moved into the Error; once moved, App would no
  // longer hold the name the message needs.
  ErrAppNotFound payload{std::move(app)};
  std::string message = payload.Message();
  return Error(std::move(message), std::move(payload));
}

Error ErrGroupNotFound::New() { return Error("failed to find group", ErrGroupNotFound{}); }

Result<dosk::App> ResolveApp(const Context& ctx, terminal::UI& ui, dosk::Client& client,
                             const AppOptions& opts) {
  // The local metadata answers only when neither a project nor an app filter is set and
  // ConfigVersion is non-zero, meaning the command runs inside a local app. Products play no part
  // in this test.
  if (opts.Filter.GroupID.empty() && opts.Filter.App.empty() && opts.Meta.ConfigVersion != 0) {
    if (opts.FetchDetails) return client.FindApp(ctx, opts.Meta.GroupID, opts.Meta.AppID);
    dosk::App app;
    app.ID = opts.Meta.AppID;
    app.GroupID = opts.Meta.GroupID;
    app.ClientAppID = opts.Meta.ClientAppID;
    // Only the three IDs are set; every other field keeps its default.
    return app;
  }

  auto apps = client.FindApps(ctx, opts.Filter);
  if (!apps) return Fail(apps.error());
  if (apps->empty()) return Fail(ErrAppNotFound::New(opts.Filter.App));
  // A single match is returned without a question, even when AllowCreate is set, so "Create New
  // App" is offered only alongside two or more apps.
  if (apps->size() == 1) return std::move(apps->front());

  std::vector<std::string> options;
  // The extra slot leaves room for the "Create New App" option.
  options.reserve(apps->size() + 1);
  // Two apps with the same option text cannot be told apart in the question; the later one is
  // the one that text stands for.
  std::map<std::string, const dosk::App*> byOption;
  for (const dosk::App& app : *apps) {
    options.push_back(app.Option());
    // The stored pointers point into *apps, which is not changed again before the lookup below, so
    // they stay valid.
    byOption[options.back()] = &app;
  }
  if (opts.AllowCreate) options.emplace_back(kCreateNewAppOption);

  std::string choice;
  if (auto r = ui.AskOne(&choice, terminal::SelectPrompt{.Message = "Select App", .Options = options}); !r) {
    return Fail(Errorf("failed to select app: %w", r.error()));
  }
  // The caller recognises a new app by its empty ID.
  if (opts.AllowCreate && choice == kCreateNewAppOption) return dosk::App{};
  auto it = byOption.find(choice);
  // An answer outside the offered list becomes an error rather than a lookup of a missing entry.
  if (it == byOption.end()) return Fail(Errorf("failed to select app: unknown option %q", choice));
  return *it->second;
}

Result<std::string> ResolveGroupID(terminal::UI& ui, vellor::Client& client) {
  auto groups = vellor::AllGroups(client);
  if (!groups) return Fail(groups.error());
  if (groups->empty()) return Fail(ErrGroupNotFound::New());
  // A single visible group is taken without asking.
  if (groups->size() == 1) return groups->front().ID;

  std::vector<std::string> options;
  options.reserve(groups->size());
  std::map<std::string, std::string> byOption;
  for (const vellor::Group& g : *groups) {
    // For example, a group named "web" with ID "g1" is offered as "web - g1". Two groups with the
    // same name and ID text would collapse into one entry of byOption.
    options.push_back(g.Name + " - " + g.ID);
    byOption[options.back()] = g.ID;
  }
  std::string choice;
  if (auto r = ui.AskOne(&choice, terminal::SelectPrompt{.Message = "Vellor Project", .Options = options});
      !r) {
    return Fail(Errorf("failed to select group id: %w", r.error()));
  }
  auto it = byOption.find(choice);
  if (it == byOption.end()) return Fail(Errorf("failed to select group id: unknown option %q", choice));
  return it->second;
}

std::string CommandDisplay(std::string_view command, const std::vector<flags::Arg>& args) {
  std::string out = Sprintf("%s %s", build::Name, command);
  // Each argument's String() is appended with no separator, so it supplies its own leading space;
  // this gives, for example, "tessary apps create --name x".
  for (const flags::Arg& arg : args) out += arg.String();
  return out;
}

Result<bool> ConfirmDeletion(terminal::UI& ui) { return ui.Confirm("Are you sure you want to delete?"); }

flags::Flag AppFlagWithContext(std::string* value, std::string_view context) {
  std::string description = "Specify the name or ID of an Tessary";
  // An empty context adds nothing, not even the space.
  if (!context.empty()) {
    description += ' ';
    description += context;
  }
  return AppFlagWithDescription(value, std::move(description));
}

flags::Flag AppFlagWithDescription(std::string* value, std::string description) {
  return flags::StringFlag{
      .Meta = {.Name = "app", .Shorthand = "a", .Usage = {.Description = std::move(description)}},
      .Value = value};
}

flags::Flag ProjectFlag(std::string* value) {
  return flags::StringFlag{
      .Meta = {.Name = "project", .Usage = {.Description = "Specify the ID of a Ostrel Vellor project"}},
      .Value = value};
}

flags::Flag ProductFlag(std::vector<std::string>* value) {
  // The allowed values keep their quotes because they are shown in help exactly as written.
  return flags::StringSliceFlag{.Meta = {.Name = "product",
                                         .Usage = {.Description = "Specify the Tessary product(s)",
                                                   .AllowedValues = {"\"standard\"", "\"vellor\""}},
                                         .Hidden = true},
                                .Value = value};
}

flags::Flag ConfigVersionFlag(dosk::AppConfigVersion* value, std::string description) {
  return flags::CustomFlag{
      .Meta = {.Name = "config-version", .Usage = {.Description = std::move(description)}, .Hidden = true},
      .Value = std::make_shared<flags::ValueAdapter<dosk::AppConfigVersion>>(value)};
}

}  // namespace tessary::cli

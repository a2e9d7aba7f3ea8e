#include "commands/function/run.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "base/format.h"
#include "base/strings.h"
#include "commands/function/list.h"
#include "dosk/client.h"
#include "local/app.h"
#include "local/dependencies.h"
#include "profile/profile.h"
#include "terminal/ui.h"

namespace tessary::commands::function {

using namespace cli::flags;
using ojson = nlohmann::ordered_json;

namespace {

constexpr char kEventRun[] = "FUNCTION.RUN";
constexpr char kDraftAlreadyExists[] = "DraftAlreadyExists";
constexpr char kNodeModulesNotFound[] = "node_modules archive not found";
constexpr char kPackageJSONNotFound[] = "package.json not found";
// How long the clean-up of the temporary draft may take once the command itself has ended.
constexpr auto kDiscardTimeout = std::chrono::seconds(30);

// The argument texts as one bracketed, blank-separated list, as the spinner shows them.
std::string argsText(const std::vector<std::string>& args) {
  std::string out = "[";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += " ";
    out += args[i];
  }
  return out + "]";
}

// The "Name" of a user in the user choice.
std::string userName(const dosk::User& user) {
  auto text = [&](const char* key) -> std::string {
    if (!user.Data.is_object()) return "";
    auto it = user.Data.find(key);
    return it != user.Data.end() && it->is_string() ? it->get<std::string>() : "";
  };
  std::string name = text("name"), email = text("email");
  if (!name.empty() && !email.empty()) return Sprintf("%s - %s", name, email);
  if (!name.empty()) return name;
  if (!email.empty()) return email;
  return "(unknown)";
}

// One option per user: the data lines of a table of the users, so that the columns line up.
std::vector<std::string> userOptions(const std::vector<dosk::User>& users) {
  std::vector<terminal::TableRow> rows;
  rows.reserve(users.size());
  for (const dosk::User& u : users) {
    std::string providers = "[";
    for (std::size_t i = 0; i < u.Identities.size(); ++i) {
      if (i > 0) providers += " ";
      providers += u.Identities[i].ProviderType.Display();
    }
    providers += "]";
    rows.push_back({{"UID", u.ID}, {"Name", userName(u)}, {"Providers", providers}});
  }
  std::vector<std::string> options;
  auto text = terminal::NewTableLog("", {"UID", "Name", "Providers"}, rows).Print(terminal::OutputFormat());
  if (!text) return options;
  std::vector<std::string> lines;
  std::istringstream in(*text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // The data lines are the last ones, after the message, the headers and the divider.
  std::size_t first = lines.size() >= users.size() ? lines.size() - users.size() : 0;
  for (std::size_t i = first; i < lines.size(); ++i) {
    std::string line = lines[i];
    if (line.starts_with("  ")) line.erase(0, 2);
    // Padding of the last column is of no use in a choice.
    while (!line.empty() && line.back() == ' ') line.pop_back();
    options.push_back(std::move(line));
  }
  return options;
}

// The user to run as; "" is the system user.
Result<std::string> resolveUser(const Context& ctx, terminal::UI& ui, dosk::Client& client,
                                const dosk::App& app, const RunInputs& in) {
  if (ui.AutoConfirm() || !in.User.empty()) {
    return AsciiLower(in.User) == AsciiLower(kSystemUserOption) ? std::string() : in.User;
  }
  auto users = client.FindUsers(ctx, app.GroupID, app.ID, dosk::UserFilter{});
  if (!users) return Fail(users.error());
  if (users->empty()) return std::string();

  std::vector<std::string> options{kSystemUserOption};
  for (std::string& o : userOptions(*users)) options.push_back(std::move(o));
  int chosen = 0;
  if (auto r = ui.AskOne(&chosen, terminal::SelectPrompt{.Message = "Select a user to run the function as:",
                                                         .Options = options,
                                                         .Default = kSystemUserOption});
      !r) {
    return Fail(r.error());
  }
  if (chosen <= 0 || static_cast<std::size_t>(chosen) > users->size()) return std::string();
  return (*users)[static_cast<std::size_t>(chosen - 1)].ID;
}

void showResults(terminal::UI& ui, const dosk::ExecutionResults& results) {
  std::vector<terminal::Log> logs;
  if (results.Logs) {
    // The whole list is one item, shown in its list form.
    logs.push_back(
        terminal::NewListLog("Logs", std::vector<terminal::Cell>{terminal::Cell(argsText(*results.Logs))}));
  }
  if (results.ErrorLogs) logs.push_back(terminal::NewJSONLog("Error Logs", ojson(*results.ErrorLogs)));
  if (results.Result) logs.push_back(terminal::NewJSONLog("Result", *results.Result));
  if (!logs.empty()) ui.Print(logs);
}

// Runs `call` while a spinner shows `message`.
template <class F>
auto withSpinner(terminal::UI& ui, std::string message, F call) {
  auto spinner = ui.Spinner(std::move(message));
  spinner->Start();
  auto out = call();
  spinner->Stop();
  return out;
}

// The choice of one name among several, as "Select Function" asks it.
Result<std::size_t> chooseFunction(terminal::UI& ui, const std::vector<std::string>& names) {
  if (names.size() == 1) return std::size_t{0};
  int chosen = 0;
  if (auto r = ui.AskOne(&chosen, terminal::SelectPrompt{.Message = "Select Function", .Options = names});
      !r) {
    return Fail(Errorf("failed to select function: %w", r.error()));
  }
  if (chosen < 0 || static_cast<std::size_t>(chosen) >= names.size()) return std::size_t{0};
  return static_cast<std::size_t>(chosen);
}

// The clean-up that runs when the command returns, on every path.
class Deferred {
 public:
  explicit Deferred(std::function<void()> fn) : fn_(std::move(fn)) {}
  ~Deferred() {
    if (fn_) fn_();
  }
  Deferred(const Deferred&) = delete;
  Deferred& operator=(const Deferred&) = delete;

 private:
  std::function<void()> fn_;
};

// The temporary drafts of local runs, remembered in the per-user cache directory from their
// creation until they are discarded: a run that was killed cannot discard its draft, and the
// service then refuses every later draft of the app. One file per run, "<app id>.<pid>" holding
// the draft's ID, so that the next run can tell a draft a dead run left from one that another
// run still uses or that someone else made.
class DraftRecords {
 public:
  // `cacheDir` is the tool's cache directory; empty when there is none (nothing is remembered).
  DraftRecords(std::string cacheDir, std::string appID) : appID_(std::move(appID)) {
    // The ID names a file: one the service sends that could not (or could name another place)
    // is not remembered.
    bool plain = !appID_.empty() && std::all_of(appID_.begin(), appID_.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
    });
    if (!cacheDir.empty() && plain) dir_ = std::filesystem::path(cacheDir) / "function-run-drafts";
  }

  void Remember(const std::string& draftID) {
    if (dir_.empty()) return;
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    (void)local::WriteFile(mine().string(), 0600, draftID + "\n");
  }

  void Forget() {
    if (dir_.empty()) return;
    std::error_code ec;
    std::filesystem::remove(mine(), ec);
  }

  // The drafts remembered for the app by runs that are gone, with the file of each.
  std::vector<std::pair<std::string, std::filesystem::path>> LeftByDeadRuns() const {
    std::vector<std::pair<std::string, std::filesystem::path>> out;
    if (dir_.empty()) return out;
    std::error_code ec;
    const std::string prefix = appID_ + ".";
    for (const auto& e : std::filesystem::directory_iterator(dir_, ec)) {
      std::string name = e.path().filename().string();
      if (!name.starts_with(prefix)) continue;
      long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
      if (pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)) continue;
      std::string id;
      std::ifstream(e.path()) >> id;
      out.emplace_back(std::move(id), e.path());
    }
    return out;
  }

 private:
  std::filesystem::path mine() const { return dir_ / (appID_ + "." + std::to_string(::getpid())); }

  std::string appID_;
  std::filesystem::path dir_;
};

class LocalRun {
 public:
  LocalRun(const Context& ctx, terminal::UI& ui, dosk::Client& client, const dosk::App& app,
           const RunInputs& in, std::string userID, std::string cacheDir)
      : ctx_(ctx),
        ui_(ui),
        client_(client),
        app_(app),
        in_(in),
        userID_(std::move(userID)),
        drafts_(std::move(cacheDir), app.ID) {}

  Result<std::optional<dosk::ExecutionResults>> Run();

 private:
  // Warns when the local dependencies differ from the deployed ones; the run goes on regardless.
  Result<void> warnAboutDependencies();
  // How `found` differs from what is installed: added + deleted + modified, 0 when not found.
  Result<std::size_t> dependencyChanges(Result<local::Dependencies> found, std::string_view notFound);
  Result<void> installDependencies();
  // A new draft; one that a killed run of this command left in the way is discarded first.
  Result<dosk::AppDraft> createDraft();

  const Context& ctx_;
  terminal::UI& ui_;
  dosk::Client& client_;
  const dosk::App& app_;
  const RunInputs& in_;
  std::string userID_;
  DraftRecords drafts_;
  // Temporary archives of the dependency comparisons, removed when the run ends.
  std::vector<std::function<void()>> cleanups_;
  Deferred cleanup_{[this] {
    for (auto& c : cleanups_) {
      if (c) c();
    }
  }};
};

Result<std::size_t> LocalRun::dependencyChanges(Result<local::Dependencies> found,
                                                std::string_view notFound) {
  if (!found) {
    if (found.error().Message().find(notFound) != std::string::npos) return std::size_t{0};
    return Fail(found.error());
  }
  if (found->IsZero()) return std::size_t{0};
  auto diff =
      local::DiffDependencies(ctx_, *found, client_, app_.GroupID, app_.ID,
                              [this](const std::string& w) { ui_.Print(terminal::NewWarningLog("%s", w)); });
  if (!diff) return Fail(diff.error());
  cleanups_.push_back(diff->Upload.Cleanup);
  return diff->Diff.Added.size() + diff->Diff.Deleted.size() + diff->Diff.Modified.size();
}

Result<void> LocalRun::warnAboutDependencies() {
  auto nodeModules = dependencyChanges(local::FindNodeModules(in_.LocalPath), kNodeModulesNotFound);
  if (!nodeModules) return Fail(nodeModules.error());
  auto packageJSON = dependencyChanges(local::FindPackageJSON(in_.LocalPath), kPackageJSONNotFound);
  if (!packageJSON) return Fail(packageJSON.error());
  if (*nodeModules > 0 && *packageJSON > 0) {
    ui_.Print(terminal::NewWarningLog(
        "Function running without updated dependencies, but changes were found in both node_modules and "
        "package.json. Use the --%s or --%s flag to run with one of them",
        "include-node-modules", "include-package-json"));
  } else if (*nodeModules > 0) {
    ui_.Print(
        terminal::NewWarningLog("Function running without updated dependencies. Use the "
                                "--include-node-modules flag to run the function "
                                "with updated dependencies"));
  } else if (*packageJSON > 0) {
    ui_.Print(
        terminal::NewWarningLog("Function running without updated dependencies. Use the "
                                "--include-package-json flag to run the function "
                                "with updated dependencies"));
  }
  return {};
}

Result<void> LocalRun::installDependencies() {
  auto deps = local::ResolveAppDependencies(in_.LocalPath, in_.IncludePackageJSON);
  if (!deps) return Fail(deps.error());
  auto upload =
      deps->PrepareUpload([this](const std::string& w) { ui_.Print(terminal::NewWarningLog("%s", w)); });
  if (!upload) return Fail(upload.error());
  cleanups_.push_back(upload->Cleanup);

  auto spinner = ui_.Spinner("Installing dependencies: starting...");
  spinner->Start();
  Deferred stop([&] { spinner->Stop(); });
  if (auto r = client_.ImportDependencies(ctx_, app_.GroupID, app_.ID, upload->Path); !r)
    return Fail(r.error());
  for (bool first = true;; first = false) {
    if (!first && !ctx_.SleepFor(std::chrono::seconds(1))) return Fail(*ctx_.Err());
    auto status = client_.DependenciesStatus(ctx_, app_.GroupID, app_.ID);
    if (!status) return Fail(status.error());
    if (status->State == "successful") break;
    if (status->State == "failed") return Fail(Errorf("failed to install dependencies: %s", status->Message));
    if (status->State != "created") break;
    spinner->SetMessage(Sprintf("Installing dependencies: %s...", status->Message));
  }
  spinner->Stop();
  ui_.Print(terminal::NewTextLog("Installed dependencies"));
  return {};
}

Result<dosk::AppDraft> LocalRun::createDraft() {
  auto draft = client_.CreateDraft(ctx_, app_.GroupID, app_.ID);
  auto left = drafts_.LeftByDeadRuns();
  const dosk::ServerError* se = draft ? nullptr : draft.error().As<dosk::ServerError>();
  if (se == nullptr || se->Code != kDraftAlreadyExists) {
    // Records of dead runs whose drafts are gone by now are of no further use.
    if (draft) {
      std::error_code ec;
      for (const auto& [id, file] : left) std::filesystem::remove(file, ec);
    }
    return draft;
  }
  auto existing = client_.Draft(ctx_, app_.GroupID, app_.ID);
  if (!existing) return draft;
  bool ours = false;
  for (const auto& [id, file] : left) {
    if (id == existing->ID) ours = true;
  }
  // Somebody else's draft (a push under way, say) is not this command's to discard.
  if (!ours) return draft;
  if (auto r = client_.DiscardDraft(ctx_, app_.GroupID, app_.ID, existing->ID); !r) return Fail(r.error());
  for (const auto& [id, file] : left) {
    std::error_code ec;
    std::filesystem::remove(file, ec);
  }
  ui_.Print(terminal::NewWarningLog(
      "Discarded the draft %s that an interrupted run of this command left behind", existing->ID));
  return client_.CreateDraft(ctx_, app_.GroupID, app_.ID);
}

Result<std::optional<dosk::ExecutionResults>> LocalRun::Run() {
  auto deployments = client_.Deployments(ctx_, app_.GroupID, app_.ID, 1);
  if (!deployments) return Fail(deployments.error());
  if (!deployments->empty() && deployments->front().DeployedAt > in_.Meta.LastPulled && !ui_.AutoConfirm()) {
    auto proceed = ui_.Confirm(
        "Local app is not up to date with deployed app. Changes deployed after pulling local app will not be "
        "reflected in the function run. Do you wish to proceed?");
    if (!proceed) return Fail(proceed.error());
    if (!*proceed) return std::optional<dosk::ExecutionResults>();
  }

  if (!in_.IncludeNodeModules && !in_.IncludePackageJSON) {
    if (auto r = warnAboutDependencies(); !r) return Fail(r.error());
  }

  appconfig::OSFileSystem files(ctx_);
  auto functions = appconfig::ReadFunctions(files, appconfig::JoinPath(in_.LocalPath, "functions"));
  if (!functions) return Fail(functions.error());
  const appconfig::Function* fn = nullptr;
  if (!in_.Name.empty()) {
    for (const appconfig::Function& f : *functions) {
      if (f.Name == in_.Name) {
        fn = &f;
        break;
      }
    }
    if (fn == nullptr) return Fail(Errorf("failed to find function %q", in_.Name));
  } else {
    if (functions->empty()) return Fail(Error("no local functions to run"));
    std::vector<std::string> names;
    for (const appconfig::Function& f : *functions) names.push_back(f.Name);
    auto chosen = chooseFunction(ui_, names);
    if (!chosen) return Fail(chosen.error());
    fn = &(*functions)[*chosen];
  }

  auto draft = createDraft();
  if (!draft) return Fail(draft.error());
  if (draft->ID.empty()) return Fail(Error("cannot have empty draft id"));
  drafts_.Remember(draft->ID);
  // The draft only exists for this run: it goes on every path, Ctrl-C included, so the
  // clean-up gets a context of its own. Until it is gone it stays remembered.
  Deferred discard([&, id = draft->ID] {
    Context cleanup = Context::Background().WithTimeout(kDiscardTimeout);
    if (client_.DiscardDraft(cleanup, app_.GroupID, app_.ID, id)) drafts_.Forget();
  });

  if (in_.IncludeNodeModules || in_.IncludePackageJSON) {
    if (auto r = installDependencies(); !r) return Fail(r.error());
  }

  auto results = withSpinner(
      ui_, Sprintf("Running local function %s with args %s...", fn->Name, argsText(in_.Args)), [&] {
        return client_.AppDebugExecuteSourceWithEval(ctx_, app_.GroupID, app_.ID, userID_, fn->Source,
                                                     in_.Args);
      });
  if (!results) return Fail(results.error());
  return std::optional<dosk::ExecutionResults>(std::move(*results));
}

Result<dosk::ExecutionResults> runDeployed(const Context& ctx, terminal::UI& ui, dosk::Client& client,
                                           const dosk::App& app, const RunInputs& in,
                                           const std::string& userID) {
  auto functions = client.Functions(ctx, app.GroupID, app.ID);
  if (!functions) return Fail(functions.error());
  if (functions->empty()) return Fail(Error("no functions available to run"));
  std::string name;
  if (!in.Name.empty()) {
    for (const dosk::Function& f : *functions) {
      if (f.Name == in.Name) name = f.Name;
    }
    if (name.empty()) return Fail(Errorf("failed to find function '%s'", in.Name));
  } else {
    std::vector<std::string> names;
    for (const dosk::Function& f : *functions) names.push_back(f.Name);
    auto chosen = chooseFunction(ui, names);
    if (!chosen) return Fail(chosen.error());
    name = names[*chosen];
  }
  ojson args = ojson::array();
  for (const std::string& a : in.Args) args.push_back(ParseArgument(a));
  return withSpinner(ui, Sprintf("Running function %s with args %s...", name, argsText(in.Args)), [&] {
    return client.AppDebugExecuteFunction(ctx, app.GroupID, app.ID, userID, name, args);
  });
}

}  // namespace

ojson ParseArgument(const std::string& text) {
  ojson parsed = ojson::parse(text, nullptr, false);
  if (!parsed.is_discarded() && (parsed.is_object() || parsed.is_array())) return parsed;
  // A decimal integer may carry one sign; from_chars takes "-" but not "+".
  std::string_view digits(text);
  if (digits.starts_with('+') && digits.size() > 1 && digits[1] != '-' && digits[1] != '+')
    digits.remove_prefix(1);
  std::int64_t n = 0;
  if (auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
      !digits.empty() && ec == std::errc() && end == digits.data() + digits.size()) {
    return n;
  }
  // from_chars reads no leading "+", which a floating-point text may have as well.
  double d = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), d);
  // A value JSON cannot carry (NaN, infinity) stays text.
  if (!digits.empty() && ec == std::errc() && end == digits.data() + digits.size() && std::isfinite(d))
    return d;
  return text;
}

Result<void> RunInputs::Resolve(profile::Profile& profile, terminal::UI&) {
  auto app = local::ResolveLocalPath(LocalPath.empty() ? profile.WorkingDirectory() : LocalPath);
  if (!app) {
    // Without a local app a deployed function can still run.
    if (!LocalPath.empty() || UseLocalApp) return Fail(app.error());
  } else {
    Meta = app->Meta;
    if (LocalPath.empty()) LocalPath = app->RootDir;
    if (App.empty()) App = Meta.ClientAppID;
    if (Project.empty()) Project = Meta.GroupID;
  }
  if (IncludeNodeModules && IncludePackageJSON) {
    return Fail(
        Errorf("cannot use both %q and %q at the same time", "include-node-modules", "include-package-json"));
  }
  return {};
}

std::vector<Flag> CommandRun::Flags() {
  auto flags = ProjectInputFlags(inputs, "to run its function");
  flags.push_back(
      StringFlag{Meta{.Name = "name", .Usage = {.Description = "Specify the name of the function to run"}},
                 &inputs.Name});
  // Arguments are JSON values that may hold commas, so each occurrence is taken whole.
  flags.push_back(StringArrayFlag{Meta{.Name = "args",
                                       .Usage = {.Description = "Specify the args to pass to your function",
                                                 .DocsLink = DocsLink("functions#run")}},
                                  &inputs.Args});
  flags.push_back(StringFlag{Meta{.Name = "user",
                                  .Usage = {.Description = "Specify which user to run the function as",
                                            .DefaultValue = "<none>",
                                            .AllowedValues = {"<none>", "<userID>"},
                                            .Note = "Using <none> will run as the System user"}},
                             &inputs.User});
  flags.push_back(
      StringFlag{Meta{.Name = "local",
                      .Usage = {.Description = "Specify the local filepath of an app to run functions from"}},
                 &inputs.LocalPath});
  flags.push_back(
      BoolFlag{Meta{.Name = "use-local-app", .Usage = {.Description = "Run function from local app"}},
               &inputs.UseLocalApp});
  flags.push_back(BoolFlag{
      Meta{.Name = "include-node-modules", .Usage = {.Description = "Include node_modules as a dependency"}},
      &inputs.IncludeNodeModules});
  flags.push_back(BoolFlag{
      Meta{.Name = "include-package-json", .Usage = {.Description = "Include package.json as a dependency"}},
      &inputs.IncludePackageJSON});
  return flags;
}

Result<void> CommandRun::AppHandler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                                    cli::Clients& clients, const dosk::App& app) {
  dosk::Client& client = *clients.Dosk;
  // Usage events are best effort: their outcome never changes what the command does.
  (void)client.TrackEvent(ctx, app.GroupID, app.ID, profile.Credentials().PublicAPIKey, kEventRun, {});

  auto userID = resolveUser(ctx, ui, client, app, inputs);
  if (!userID) return Fail(userID.error());

  if (inputs.UseLocalApp) {
    auto results = LocalRun(ctx, ui, client, app, inputs, *userID, profile.CacheDir()).Run();
    if (!results) return Fail(results.error());
    if (*results) showResults(ui, **results);
    return {};
  }
  auto results = runDeployed(ctx, ui, client, app, inputs, *userID);
  if (!results) return Fail(results.error());
  showResults(ui, *results);
  return {};
}

}  // namespace tessary::commands::function

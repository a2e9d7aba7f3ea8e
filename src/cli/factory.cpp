/*
 * Builds the parser tree from the command table plus the built-in help and completion nodes, then
 * runs one command line through it. Run parses the line and answers help flags, version, groups
 * and the hidden completion word before anything is loaded. Runnable commands go through setup
 * (profile load, output file), UI creation, flag resolution, runHooks and failure printing.
 * runHooks creates the admin client and telemetry, runs the startup checks, resolves app and
 * command inputs in the command's order, then runs the handler and records start, error or
 * complete events. Close runs on every exit of Run and in the destructor.
 */
#include "cli/factory.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "base/build_info.h"
#include "base/feedback.h"
#include "base/format.h"
#include "base/posix.h"
#include "cli/interrupt.h"
#include "cli/project_inputs.h"
#include "cli/service_info.h"
#include "dosk/client.h"
#include "http/client.h"
#include "http/network.h"
#include "http/retry.h"
#include "profile/profile.h"
#include "telemetry/service.h"
#include "terminal/log.h"
#include "terminal/stdlog.h"
#include "vellor/client.h"

namespace tessary::cli {
namespace {

// The profile name as a flag value: it names the profile that the run loads.
class ProfileNameValue : public flags::Value {
 public:
  explicit ProfileNameValue(profile::Profile& p) : p_(p) {}
  // Only records the name and never fails; the profile itself is loaded later, by setup or by
  // ResolveFlags.
  Result<void> Set(std::string_view text) override {
    p_.SetName(std::string(text));
    return {};
  }
  std::string String() const override { return p_.Name(); }
  std::string Type() const override { return "string"; }

 private:
  profile::Profile& p_;
};

// A display name goes into a format string; a percent sign in it must stay literal.
std::string escapePercent(std::string_view s) {
  std::string out;
  for (char c : s) {
    out += c;
    // Doubling turns "50%" into "50%%", which the format string in runHooks prints back as "50%".
    if (c == '%') out += '%';
  }
  return out;
}

// The write result is discarded, so a failed write of help, usage or notice text never changes the
// exit status.
void write(terminal::OutStream& out, std::string_view text) { (void)out.Write(text); }

// Commands catch their libraries' exceptions, but one that slips through must still end as a
// printed failure with the output file and telemetry closed, not as an abort.
template <class F>
Result<void> guarded(F&& f) {
  // Only std::exception is caught; anything else thrown still propagates out of the run.
  try {
    return f();
  } catch (const std::exception& e) {
    return Fail(Errorf("unexpected internal error: %s", e.what()));
  }
}

std::string rootLongDescription() {
  // The four %s slots take build::Name, the docs link, the default Vellor URL and build::Name
  // again, in that order.
  return Sprintf(
      "Use \"%s [command] --help\" for information on a specific command.\n"
      "To find more documentation on the CLI and commands go to %s.\n"
      "To get started, create project API keys at %s/v2/<groupID>/access/apiKeys or call \"%s login\"",
      build::Name, build::DocsURL, build::DefaultVellorURL, build::Name);
}

// Makes a node for a command the framework answers itself; display copies use because built-ins
// have no separate display name.
std::unique_ptr<Node> builtin(Node::Kind kind, std::string use, std::string short_desc,
                              std::string long_desc) {
  auto n = std::make_unique<Node>();
  n->kind = kind;
  n->use = std::move(use);
  n->short_desc = std::move(short_desc);
  n->long_desc = std::move(long_desc);
  n->display = n->use;
  return n;
}

}  // namespace

// Wraps descriptors 0, 1 and 2, sends log lines to the standard logger and reads the real process
// environment.
ProcessIO StandardIO() {
  return ProcessIO{
      .in = std::make_shared<terminal::FdInStream>(0),
      .out = std::make_shared<terminal::FdOutStream>(1),
      .err = std::make_shared<terminal::FdOutStream>(2),
      .log = [](std::string_view msg) { terminal::StandardLog(msg); },
      .getenv = profile::ProcessEnv(),
  };
}

void SetGlobalFlags(flags::FlagSet& fs, profile::Profile& profile, terminal::UIConfig& ui_config) {
  // Clearing the name lets setup tell whether a profile was named: an empty name skips the early
  // load there.
  profile.SetName("");
  // Registered in this order; the two hidden URL flags write base URLs into profile.flags and are
  // not listed in help.
  const std::vector<flags::Flag> global = {
      flags::CustomFlag{.Meta = {.Name = "profile",
                                 .Usage = {.Description = "Specify your profile",
                                           .DefaultValue = "\"default\"",
                                           .DocsLink = std::string(build::ProfileDocsURL)}},
                        .Value = std::make_shared<ProfileNameValue>(profile)},
      flags::CustomFlag{
          .Meta = {.Name = "telemetry",
                   .Usage = {.Description = "Enable/Disable CLI usage tracking for your current profile",
                             .DefaultValue = "\"on\"",
                             .AllowedValues = {"\"on\"", "\"off\""}}},
          .Value = std::make_shared<flags::ValueAdapter<profile::Mode>>(&profile.flags.TelemetryMode)},
      flags::StringFlag{.Meta = {.Name = "output-target",
                                 .Shorthand = "o",
                                 .Usage = {.Description = "Write CLI output to the specified filepath"}},
                        .Value = &ui_config.OutputTarget},
      flags::CustomFlag{
          .Meta = {.Name = "output-format",
                   .Shorthand = "f",
                   .Usage = {.Description = "Set the CLI output format",
                             .DefaultValue = "<blank>",
                             .AllowedValues = {"<blank>", "\"json\""}}},
          .Value = std::make_shared<flags::ValueAdapter<terminal::OutputFormat>>(&ui_config.OutputFormat)},
      flags::BoolFlag{
          .Meta = {.Name = "disable-colors",
                   .Usage = {.Description =
                                 "Disable all CLI output styling (e.g. colors, font styles, etc.)"}},
          .Value = &ui_config.DisableColors},
      flags::BoolFlag{.Meta = {.Name = "yes",
                               .Shorthand = "y",
                               .Usage = {.Description = "Automatically proceed through CLI commands by "
                                                        "agreeing to any required user prompts"}},
                      .Value = &ui_config.AutoConfirm},
      flags::StringFlag{.Meta = {.Name = "vellor-url",
                                 .Usage = {.Description = "specify the base Vellor server URL"},
                                 .Hidden = true},
                        .Value = &profile.flags.VellorBaseURL},
      flags::StringFlag{.Meta = {.Name = "tessary-url",
                                 .Usage = {.Description = "specify the base Tessary server URL"},
                                 .Hidden = true},
                        .Value = &profile.flags.DoskBaseURL},
  };
  // Each flag binds to a field of `profile` or `ui_config`, so both must outlive `fs`; in
  // BuildRoot they are the factory's own members.
  for (const auto& f : global) f.Register(fs);
}

std::unique_ptr<Node> Build(const CommandDefinition& def) { return BuildNode(def); }

CommandFactory::CommandFactory(std::unique_ptr<profile::Profile> profile, ProcessIO io)
    : profile_(std::move(profile)), io_(std::move(io)) {}

CommandFactory::~CommandFactory() { Close(); }

std::unique_ptr<Node> CommandFactory::BuildRoot(const std::vector<CommandDefinition>& table) {
  auto root = std::make_unique<Node>();
  root->kind = Node::Kind::kRoot;
  root->use = std::string(build::Name);
  root->display = root->use;
  root->version = std::string(build::Version);
  root->short_desc = "CLI tool to manage your Ostrel Tessary application";
  root->long_desc = rootLongDescription();
  // These are the flags applyEnvironment later asks with Changed, so an environment variable can
  // yield to the matching flag.
  SetGlobalFlags(root->persistent, *profile_, ui_config_);
  for (const auto& def : table) root->AddChild(Build(def));

  // Children follow listing order: the table's commands, then help, then completion with its three
  // shell subcommands, then the hidden __complete node.
  root->AddChild(builtin(Node::Kind::kHelp, "help", "Help about any command",
                         Sprintf("Help provides help for any command in the application.\n"
                                 "Simply type %s help [path to command] for full details.",
                                 build::Name)));
  auto completion =
      builtin(Node::Kind::kGroup, "completion", "Generate the autocompletion script for the specified shell",
              Sprintf("Generate the autocompletion script for %s for the specified shell.\n"
                      "See each sub-command's help for details on how to use the generated script.",
                      build::Name));
  // Each second string has one %s slot, which receives build::Name when the long description is
  // built below.
  const std::pair<const char*, const char*> shells[] = {
      {"bash", "To load completions in your current shell session:\n\n\tsource <(%s completion bash)"},
      {"zsh", "To load completions in your current shell session:\n\n\tsource <(%s completion zsh)"},
      {"fish", "To load completions in your current shell session:\n\n\t%s completion fish | source"},
  };
  for (const auto& [shell, how] : shells) {
    completion->AddChild(builtin(Node::Kind::kCompletion, shell,
                                 Sprintf("Generate the autocompletion script for %s", shell),
                                 Sprintf("Generate the autocompletion script for the %s shell.\n\n", shell) +
                                     Sprintf(how, build::Name)));
  }
  root->AddChild(std::move(completion));
  // Run intercepts this word before parsing, so the node only needs to exist in the tree, hidden
  // and without descriptions.
  auto complete = builtin(Node::Kind::kComplete, "__complete", "", "");
  complete->hidden = true;
  root->AddChild(std::move(complete));
  return root;
}

Result<void> CommandFactory::setup() {
  // Without --profile the name is still empty here; ResolveFlags loads "default" later.
  if (!profile_->Name().empty()) {
    if (auto r = profile_->Load(); !r) return Fail(r.error());
  }
  if (!ui_config_.OutputTarget.empty()) {
    const std::string& path = ui_config_.OutputTarget;
    // Appends rather than truncates, so repeated runs with the same -o path accumulate output; a
    // new file is created with mode 0660 before the umask.
    int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0660);
    if (fd < 0) {
      // The inner error carries the path and the system message, such as "open out.txt: No such
      // file or directory", under "failed to open target file".
      return Fail(
          Errorf("failed to open target file: %w", Errorf("open %s: %s", path, std::strerror(errno))));
    }
    target_ = std::make_shared<terminal::FdOutStream>(fd, terminal::Ownership::kOwned);
  }
  return {};
}

// The environment conventions of command-line tools. Each stands in for a flag and gives way to
// that flag when both are given, so a script can still say exactly what it wants.
void CommandFactory::applyEnvironment(const Node& root) {
  // An unset variable, one set to the empty string and a missing getenv all read as "", and each
  // check below treats "" as absent.
  auto env = [&](const std::string& name) -> std::string {
    if (!io_.getenv) return "";
    return io_.getenv(name).value_or("");
  };
  const flags::FlagSet& given = root.persistent;
  // Any non-empty value counts here, even "0".
  if (!env("NO_COLOR").empty() && !given.Changed("disable-colors")) ui_config_.DisableColors = true;
  // Only the exact values "0" and "false" mean no, so "1", "yes" or "FALSE" all turn telemetry off
  // for the run unless --telemetry was given, in which case do_not_track_ stays false.
  if (const std::string dnt = env("DO_NOT_TRACK"); !dnt.empty() && dnt != "0" && dnt != "false") {
    // The profile's own setting is left as it is: the variable speaks for this run only.
    do_not_track_ = !given.Changed("telemetry");
  }
  // This runs before setup, so a profile named here is the one setup loads.
  if (const std::string name = env("TESSARY_PROFILE"); !name.empty() && !given.Changed("profile")) {
    profile_->SetName(name);
  }
}

void CommandFactory::ensureUI() {
  if (ui_) return;
  // With -o set, normal and error output both go to the file; the UI is built once, so target_
  // must already be open when this first runs.
  auto out = target_ ? target_ : io_.out;
  auto err = target_ ? target_ : io_.err;
  // The UI sets the styling switch itself: off exactly when colours are disabled or the output
  // is JSON.
  ui_.emplace(ui_config_, io_.in, std::move(out), std::move(err));
}

int CommandFactory::Run(Node& root, const std::vector<std::string>& args) {
  // The guard closes telemetry, the UI and the output file on every return path below.
  ScopeGuard closer([this] { Close(); });

  // The words handed to completion are half-typed command lines: they are not parsed, only
  // matched against the tree.
  if (!args.empty() && args[0] == "__complete") {
    // Candidates are printed one per line to standard output, and the run ends before the
    // environment, profile or telemetry are touched.
    for (const auto& c : CompletionCandidates(root, {args.begin() + 1, args.end()}))
      write(*io_.out, c + "\n");
    return 0;
  }

  auto parsed = Parse(root, args);
  // A parse error prints the root usage unless the error hides it, then logs the message; no UI
  // exists yet, so nothing reaches an output target.
  if (!parsed) {
    handleUsage(root, parsed.error());
    io_.log(parsed.error().Message());
    return 1;
  }
  for (const auto& notice : parsed->notices) write(*io_.err, notice + "\n");
  // Applied only after a successful parse, because each variable yields to a flag only when the
  // parser has recorded that flag as changed.
  applyEnvironment(root);

  Node& node = *parsed->command;
  if (parsed->help) {
    write(*io_.out, HelpText(node));
    return 0;
  }
  // --version on a subcommand is not answered here; that node falls through to the switch below.
  if (parsed->version && &node == &root) {
    write(*io_.out, Sprintf("%s version %s\n", root.use, root.version));
    return 0;
  }
  switch (node.kind) {
    case Node::Kind::kRoot:
    case Node::Kind::kGroup:
      // A group does nothing by itself; its help is the answer, and no profile is touched.
      write(*io_.out, HelpText(node));
      return 0;
    case Node::Kind::kComplete:
      return 0;
    case Node::Kind::kHelp:
    case Node::Kind::kCompletion:
      // Help and completion still run setup, so a failing profile load or an unopenable -o path
      // ends them with status 1 before anything is printed.
      if (auto r = setup(); !r) {
        io_.log(r.error().Message());
        return 1;
      }
      if (node.kind == Node::Kind::kHelp) return runHelp(root, parsed->args);
      write(*io_.out, CompletionScript(node.use, root.use));
      return 0;
    case Node::Kind::kRunnable:
      return runCommand(root, node);
  }
  // Reached only by a kind outside the cases above, which ends as a failure with no message.
  return 1;
}

int CommandFactory::runHelp(Node& root, const std::vector<std::string>& args) {
  Node* target = &root;
  // Walks one child per word, so "help a b" reaches root, then a, then b; an unknown word prints
  // the topic message with the root usage and still returns 0.
  for (const auto& word : args) {
    Node* next = target->Child(word);
    if (next == nullptr) {
      write(*io_.out, Sprintf("Unknown help topic %q\n", word) + UsageText(root));
      return 0;
    }
    target = next;
  }
  write(*io_.out, HelpText(*target));
  return 0;
}

int CommandFactory::runCommand(Node& root, Node& node) {
  // Setup failures end the run at once, before any UI exists.
  if (auto r = setup(); !r) {
    io_.log(r.error().Message());
    return 1;
  }

  // The inner block bounds the InterruptWatcher to flag resolution and the hooks; ctx is cancelled
  // before leaving it on both paths, and a failure is printed only after the watcher is gone.
  Context ctx = Context::Background().WithCancel();
  Result<void> result;
  {
    InterruptWatcher watcher(ctx);
    ensureUI();
    if (auto r = profile_->ResolveFlags(); !r) {
      // Printed straight through the UI rather than printFailure, so no usage text and no
      // suggestions come with it.
      ui_->Print(terminal::NewErrorLog(r.error()));
      ctx.Cancel();
      return 1;
    }
    terminal::SetPromptCommand(node.Path());  // unanswerable prompts name this command's flag
    result = runHooks(node, ctx);
    ctx.Cancel();
  }
  if (!result) {
    printFailure(root, result.error());
    return 1;
  }
  return 0;
}

Result<void> CommandFactory::runHooks(Node& node, const Context& ctx) {
  const std::string display = escapePercent(node.display);

  // The admin client comes first because both startup checks receive it.
  dosk_ = std::make_unique<dosk::Client>(profile_->DoskBaseURL(), profile_.get());
  profile::Credentials creds = profile_->Credentials();
  const profile::Mode telemetry_mode =
      do_not_track_ ? profile::Mode(std::string(profile::Mode::kOff)) : profile_->TelemetryMode();
  // The service gets the unescaped display name; only the error wrapping below uses the escaped
  // form.
  telemetry_ =
      telemetry::NewService(telemetry_mode, creds.PublicAPIKey, node.display, std::string(build::Version));
  // An empty check is skipped, and since the checks return nothing, neither can stop the command.
  if (checks_.version) checks_.version(ctx, *profile_, *ui_, *telemetry_, *dosk_);
  if (checks_.service_info) checks_.service_info(ctx, *profile_, *ui_, *telemetry_, *dosk_);

  // Usually the app first: a command's own inputs may depend on it (the local app's directory,
  // say); a command whose own checks come first says so.
  auto* app_command = dynamic_cast<AppCommand*>(node.command.get());
  auto* inputs = dynamic_cast<CommandInputs*>(node.command.get());
  // Called once with each order and matching only the command's own, so the app inputs resolve at
  // most once per run; commands that are not AppCommand skip both calls.
  auto resolveApp = [&](AppInputsOrder when) -> Result<void> {
    if (app_command == nullptr || app_command->AppOrder() != when) return {};
    return app_command->Project().Resolve(*ui_, profile_->WorkingDirectory(), app_command->AppPrompt());
  };
  auto resolve = [&]() -> Result<void> {
    if (auto r = resolveApp(AppInputsOrder::kBeforeCommandInputs); !r) return r;
    if (inputs != nullptr) {
      if (auto r = inputs->Inputs().Resolve(*profile_, *ui_); !r) return r;
    }
    return resolveApp(AppInputsOrder::kAfterCommandInputs);
  };
  // A setup failure, including an exception thrown while resolving, ends before the start event,
  // so no start or error event is tracked for the command; for display "app list" the message
  // begins "app list setup failed:".
  if (auto r = guarded(resolve); !r) return Fail(feedback::WrapErr(display + " setup failed: %w", r.error()));

  std::vector<telemetry::EventData> extra;
  // Asked after the inputs are resolved, so the fields can carry resolved values; the same list
  // goes with the start, error and complete events.
  if (auto* tracker = dynamic_cast<AdditionalTracker*>(node.command.get())) {
    extra = tracker->AdditionalTrackedFields();
  }
  telemetry_->TrackEvent(telemetry::kEventTypeCommandStart, extra);

  // Built only after the inputs are resolved, with the credentials read before resolution, and
  // tied to ctx so a cancelled run cancels it too.
  vellor_ = vellor::NewClient({.base_url = profile_->VellorBaseURL(),
                               .public_key = creds.PublicAPIKey,
                               .private_key = creds.PrivateAPIKey,
                               .profile_name = profile_->Name(),
                               .cancel = ctx});
  hosting_ = http::NewAssetClient(http::WithRetries(http::NewTransport()));
  Clients clients{.Dosk = dosk_.get(), .Vellor = vellor_.get(), .HostingAsset = hosting_.get()};

  // Exceptions from the handler end as ordinary failures here and are tracked as error events like
  // any returned error.
  auto r = guarded([&] { return node.command->Handler(ctx, *profile_, *ui_, clients); });
  if (!r) {
    // A copy, so the error's own fields are appended without changing the shared list.
    auto fields = extra;
    for (auto& f : telemetry::ErrorFields(r.error())) fields.push_back(std::move(f));
    telemetry_->TrackEvent(telemetry::kEventTypeCommandError, std::move(fields));
    // The handler's failure carries ErrNoUsage, which the setup failure above does not.
    return Fail(feedback::WrapErr(display + " failed: %w", r.error(), {feedback::ErrNoUsage()}));
  }
  telemetry_->TrackEvent(telemetry::kEventTypeCommandComplete, extra);
  return {};
}

void CommandFactory::handleUsage(const Node& root, const Error& err) {
  // Always the root's usage and always standard output, whichever command failed and wherever
  // the rest of the output goes.
  if (feedback::HidesUsage(err)) return;
  write(*io_.out, UsageText(root) + "\n");
}

void CommandFactory::printFailure(const Node& root, const Error& err) {
  handleUsage(root, err);
  // Without a UI the message goes to the standard logger alone.
  if (!ui_) {
    io_.log(err.Message());
    return;
  }
  // The error comes first, then suggestions under "Try instead" and links under "For more
  // information", each only when non-empty, all printed in one call.
  std::vector<terminal::Log> logs{terminal::NewErrorLog(err)};
  if (auto s = feedback::Suggestions(err); !s.empty())
    logs.push_back(terminal::NewFollowupLog("Try instead", s));
  if (auto l = feedback::ReferenceLinks(err); !l.empty()) {
    logs.push_back(terminal::NewFollowupLog("For more information", l));
  }
  ui_->Print(logs);
}

void CommandFactory::Close() {
  // Telemetry is closed first, while the UI and output file still exist; each member is reset, so
  // a second Close does nothing more.
  if (telemetry_) {
    telemetry_->Close();
    telemetry_.reset();
  }
  // The UI holds the output file's stream; dropping both closes the file.
  ui_.reset();
  target_.reset();
}

int Main(int argc, char** argv, std::vector<CommandDefinition> table) {
  auto profile = profile::NewDefaultProfile();
  if (!profile) {
    terminal::StandardLog(profile.error().Message());
    return 1;
  }
  // Proxies, trusted authorities and the request trace, checked before any request is made.
  auto network = http::LoadNetworkEnvironment();
  // Warnings are logged and the run goes on; only an error stops it, before any factory exists.
  if (!network) {
    terminal::StandardLog(network.error().Message());
    return 1;
  }
  for (const auto& warning : *network) terminal::StandardLog(warning);
  CommandFactory factory(std::move(*profile));
  factory.SetStartupChecks(DefaultStartupChecks());
  auto root = factory.BuildRoot(table);
  // Drops the program name; with argc 0 the range is empty and args stays empty.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return factory.Run(*root, args);
}

}  // namespace tessary::cli

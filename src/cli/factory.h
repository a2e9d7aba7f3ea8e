#pragma once
// The command factory: builds the root command from the command table and runs the one command
// a process executes, in a fixed order: parse, Setup (profile and output target), the pre-run
// steps (UI, flag resolution, admin client, telemetry, startup checks), input resolution, the
// handler, and the printing of a failure. It owns the profile, the UI, the output file, the
// clients and the telemetry service for the whole run.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "cli/command.h"
#include "cli/tree.h"
#include "profile/profile.h"
#include "terminal/streams.h"
#include "terminal/ui.h"

namespace tessary::telemetry {
class Service;
}

namespace tessary::cli {

// The process's own streams and standard logger; tests substitute strings.
struct ProcessIO {
  std::shared_ptr<terminal::InStream> in;
  std::shared_ptr<terminal::OutStream> out;  // help, version and usage texts go here
  std::shared_ptr<terminal::OutStream> err;
  // Writes one line through the standard logger (time prefix, standard error).
  std::function<void(std::string_view)> log;
  // The process environment, for the conventions that read it (NO_COLOR, DO_NOT_TRACK,
  // TESSARY_PROFILE); null means an empty environment.
  profile::Getenv getenv;
};
ProcessIO StandardIO();

// Checks that run before every command's inputs are resolved (the version check, then the
// service-info check). They may print notices and report telemetry but never stop the command.
using StartupCheck = std::function<void(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                                        telemetry::Service& telemetry, dosk::Client& dosk)>;
struct StartupChecks {
  StartupCheck version;
  StartupCheck service_info;
};

// Registers the global flags on `fs` (the root's persistent flags), bound to the profile's flag
// values and the UI configuration. Empties the profile name: --profile fills it.
void SetGlobalFlags(flags::FlagSet& fs, profile::Profile& profile, terminal::UIConfig& ui_config);

// The parser command for one table entry (see BuildNode); the factory runs its hooks.
std::unique_ptr<Node> Build(const CommandDefinition& def);

class CommandFactory {
 public:
  explicit CommandFactory(std::unique_ptr<profile::Profile> profile, ProcessIO io = StandardIO());
  // Closes what is still open.
  ~CommandFactory();
  CommandFactory(const CommandFactory&) = delete;
  CommandFactory& operator=(const CommandFactory&) = delete;

  // The root command "tessary" with the global flags, the top-level commands of `table` in
  // order, and the built-in help and completion commands.
  std::unique_ptr<Node> BuildRoot(const std::vector<CommandDefinition>& table);

  void SetStartupChecks(StartupChecks checks) { checks_ = std::move(checks); }

  // Runs the command line `args` (without the program name) and returns the exit status: 0 on
  // success, 1 on any failure, which has then been printed. Closes the factory before returning.
  int Run(Node& root, const std::vector<std::string>& args);

  // Closes the telemetry service (sending what is queued) and the output-target file.
  void Close();

  profile::Profile& Profile() { return *profile_; }

 private:
  Result<void> setup();
  void ensureUI();
  void applyEnvironment(const Node& root);
  int runCommand(Node& root, Node& node);
  Result<void> runHooks(Node& node, const Context& ctx);
  void printFailure(const Node& root, const Error& err);
  void handleUsage(const Node& root, const Error& err);
  int runHelp(Node& root, const std::vector<std::string>& args);

  std::unique_ptr<profile::Profile> profile_;
  ProcessIO io_;
  terminal::UIConfig ui_config_;
  std::optional<terminal::UI> ui_;
  std::shared_ptr<terminal::OutStream> target_;  // the output-target file when one is open
  std::unique_ptr<telemetry::Service> telemetry_;
  std::unique_ptr<dosk::Client> dosk_;
  std::unique_ptr<vellor::Client> vellor_;
  std::shared_ptr<http::AssetClient> hosting_;
  StartupChecks checks_;
  bool do_not_track_ = false;  // DO_NOT_TRACK asked for no telemetry in this run only
};

}  // namespace tessary::cli

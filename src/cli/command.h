#pragma once
// The command table's vocabulary. A command is described by a CommandMeta, placed in the tree by
// a CommandDefinition and run by an object implementing Command. The framework discovers the
// optional interfaces (CommandFlags, CommandInputs, AdditionalTracker) with dynamic_cast, so a
// command object simply inherits the ones it needs:
//
//   class ListCommand : public cli::Command, public cli::CommandFlags, public cli::CommandInputs {
//     ...
//   };
//
// The framework resolves the profile, the UI, the clients and the inputs before the handler runs,
// so a handler only does its own work and returns its one error. A command that acts on one app
// of the service derives from AppCommand instead of Command and is handed that app.
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "cli/flags/flags.h"

namespace tessary::profile {
class Profile;
}
namespace tessary::terminal {
class UI;
}
namespace tessary::dosk {
class Client;
}
namespace tessary::vellor {
class Client;
}
namespace tessary::dosk {
struct App;
}
namespace tessary::http {
class AssetClient;
}
namespace tessary::telemetry {
struct EventData;
}

namespace tessary::cli {

// The descriptive part of a command.
struct CommandMeta {
  std::string Use;      // the word typed on the command line
  std::string Display;  // the name in messages and telemetry; Use when empty
  std::vector<std::string> Aliases;
  std::string Description;  // one line
  std::string HelpText;     // longer help, may be empty
  bool Hidden = false;      // works but is not listed in help

  const std::string& DisplayName() const { return Display.empty() ? Use : Display; }
};

// The clients handed to every handler. The framework owns them for the whole run; they are never
// null when a handler runs.
struct Clients {
  dosk::Client* Dosk = nullptr;
  vellor::Client* Vellor = nullptr;
  // A plain HTTP client for downloading hosting asset files.
  http::AssetClient* HostingAsset = nullptr;
};

// Does the command's work. The context is cancelled on Ctrl-C.
class Command {
 public:
  virtual ~Command() = default;
  virtual Result<void> Handler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                               Clients& clients) = 0;
};

struct ProjectInputs;
enum class SkipAppPrompt;

// When the framework reads the inputs that name the app: --app, the local app directory and the
// "App ID or Name" question.
enum class AppInputsOrder {
  // Before the command's own inputs (CommandInputs), which may then use the app they name.
  kBeforeCommandInputs,
  // After them: the command's own checks fail first, and may fill in the app from elsewhere (a
  // local app given by a flag of the command's own).
  kAfterCommandInputs,
};

// A command that acts on one app. While the inputs are resolved, the framework fills in Project()
// from --app, the local app directory or the "App ID or Name" question (asked unless the prompt
// is skipped), in the order the command gives; a failure there is a setup failure of the command.
// The handler is then given the app they name, chosen among the matching apps when several do,
// and a failure to find or choose it is the handler's, as if it had looked the app up itself.
class AppCommand : public Command {
 public:
  // The inputs that name the app; they live as long as the command object.
  virtual ProjectInputs& Project() = 0;
  // The handler's own work before the app is looked up: the moment the command starts, or checks
  // that need no request and fail as the handler does. Nothing by default.
  virtual Result<void> BeforeApp(const Context& ctx);
  virtual Result<void> AppHandler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                                  Clients& clients, const dosk::App& app) = 0;

  SkipAppPrompt AppPrompt() const { return prompt_; }
  AppInputsOrder AppOrder() const { return order_; }
  // Runs BeforeApp, looks the app up, then runs AppHandler.
  Result<void> Handler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                       Clients& clients) final;

 protected:
  explicit AppCommand(SkipAppPrompt prompt, AppInputsOrder order = AppInputsOrder::kBeforeCommandInputs)
      : prompt_(prompt), order_(order) {}

 private:
  SkipAppPrompt prompt_;
  AppInputsOrder order_;
};

// Optional: the command's own flags, registered in the order given.
class CommandFlags {
 public:
  virtual ~CommandFlags() = default;
  virtual std::vector<flags::Flag> Flags() = 0;
};

// Fills in and checks a command's inputs (prompting where allowed) before the handler runs.
class InputResolver {
 public:
  virtual ~InputResolver() = default;
  virtual Result<void> Resolve(profile::Profile& profile, terminal::UI& ui) = 0;
};

// Optional: gives the object that resolves the command's inputs; it must live as long as the
// command object.
class CommandInputs {
 public:
  virtual ~CommandInputs() = default;
  virtual InputResolver& Inputs() = 0;
};

// Optional: extra fields for the command's telemetry events.
class AdditionalTracker {
 public:
  virtual ~AdditionalTracker() = default;
  virtual std::vector<telemetry::EventData> AdditionalTrackedFields() = 0;
};

// One entry of the command table. A definition without Command is a group: it only holds
// subcommands, and invoking it alone prints its help.
struct CommandDefinition {
  CommandMeta Meta;
  std::shared_ptr<cli::Command> Command;
  std::vector<CommandDefinition> SubCommands;  // in display order
};

// The program's entry: builds the root command with the global flags and the given top-level
// commands (in listing order), runs the command line and returns the exit status (0 or 1).
//
//   int main(int argc, char** argv) { return tessary::cli::Main(argc, argv, commands::Table()); }
int Main(int argc, char** argv, std::vector<CommandDefinition> table);

}  // namespace tessary::cli

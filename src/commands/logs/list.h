#pragma once
// logs list: the logs of an app, newest at the bottom, optionally followed as they come.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/flags/flags.h"
#include "commands/flag_builders.h"
#include "dosk/logs.h"

namespace tessary::commands::logs {

// The values of --type, in the order they are offered.
inline const std::vector<std::string> LogTypes = {"auth",          "function", "push",
                                                  "service",       "trigger",  "graphql",
                                                  "sync",          "schema",   "trigger_error_handler",
                                                  "log_forwarder", "endpoint"};

// Entries a tailed listing starts with, and the time between two polls while tailing.
inline constexpr std::size_t kTailLookBehind = 5;
inline constexpr std::chrono::seconds kPollPeriod{5};

struct ListInputs : ProjectInputs {
  std::vector<std::string> Types;
  bool Errors = false;
  cli::flags::Date Start;
  cli::flags::Date End;
  bool Tail = false;
};

// The app is never asked for while resolving.
class CommandList : public cli::AppCommand, public cli::CommandFlags {
 public:
  CommandList() : AppCommand(cli::SkipAppPrompt::kYes) {}
  cli::ProjectInputs& Project() override { return inputs; }
  std::vector<cli::flags::Flag> Flags() override;
  // Takes the moment the command starts and checks the dates, before the app is looked up.
  Result<void> BeforeApp(const Context& ctx) override;
  // With --tail the command ends successfully on Ctrl-C or SIGTERM, which the framework turns
  // into cancellation of `ctx`.
  Result<void> AppHandler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                          cli::Clients& clients, const dosk::App& app) override;

  ListInputs inputs;

 private:
  dosk::ZonedTime started_;
  std::optional<dosk::ZonedTime> start_;
  std::optional<dosk::ZonedTime> end_;
};

// The service log types the --type values stand for, in the order of the values.
std::vector<std::string> ServiceLogTypes(const std::vector<std::string>& types);
// "0s", "35ms", "1.5µs", "2.5s", "1m30s", "2h0m0s": the shortest exact form of a duration.
std::string CompactDuration(std::chrono::nanoseconds d);
// The same for a duration given as its sign and magnitude in nanoseconds, which reaches the
// span between any two log times.
std::string CompactDuration(bool negative, std::uint64_t nanos);
// The line an entry is printed with, above its messages: start time, duration, type, name and
// outcome.
std::string LogLine(const dosk::Log& entry);

}  // namespace tessary::commands::logs

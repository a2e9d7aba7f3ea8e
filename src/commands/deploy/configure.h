#pragma once
// deploy configure: connects an app to a GitHub repository for automatic deployment.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "commands/flag_builders.h"
#include "dosk/deploy_config.h"

namespace tessary::commands::deploy {

// The app of a deploy command: named by --project/--app or the local app the command runs in;
// nothing is asked while resolving.
// True when the configuration names a GitHub installation, a complete repository, a branch and a
// directory: only then can the service deploy from it.
bool IsConfigured(const dosk::AutomaticDeploymentConfig& c);

// GitHub's device flow as it is polled: the service passes GitHub's interval and lifetime on,
// and a value that is missing, negative or absurd (an interval of 10^10 s overflows the clock)
// must neither spin the poll nor hold it for ever. The interval is kept within 1 s to 1 min, the
// lifetime within 1 h, and a lifetime that is not given is GitHub's usual 15 min.
inline constexpr std::int64_t kMinPollInterval = 1;
inline constexpr std::int64_t kMaxPollInterval = 60;
inline constexpr std::int64_t kDefaultDeviceCodeLifetime = 15 * 60;
inline constexpr std::int64_t kMaxDeviceCodeLifetime = 60 * 60;
dosk::DeviceFlowLoginResponse BoundedDeviceFlow(dosk::DeviceFlowLoginResponse device);

// The page of the service's web UI where automatic deployment is configured.
std::string ConfigurationPageURL(std::string_view dosk_base_url, std::string_view group_id,
                                 std::string_view app_id);

// The GitHub App of the service behind `dosk_base_url`: every endpoint kind (production,
// development, QA, staging, local test) has its own.
std::string GithubAppName(std::string_view dosk_base_url);
std::string GithubInstallURL(std::string_view dosk_base_url);

class CommandConfigure : public cli::AppCommand, public cli::CommandFlags {
 public:
  CommandConfigure() : AppCommand(cli::SkipAppPrompt::kYes) {}
  cli::ProjectInputs& Project() override { return inputs; }
  std::vector<cli::flags::Flag> Flags() override;
  Result<void> AppHandler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                          cli::Clients& clients, const dosk::App& app) override;

  cli::ProjectInputs inputs;
};

}  // namespace tessary::commands::deploy

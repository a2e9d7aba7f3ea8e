/*
 * Implements deploy configure and helpers shared by the other deploy commands. AppHandler makes
 * sure the app has a GitHub installation, running installAndAuthorize when none is found. That
 * step is the install page followed by a device-code login whose polling BoundedDeviceFlow limits.
 * The handler then asks for a repository, a branch and a directory in that order, because each
 * listing needs the previous answer. Finally it patches the choices onto the app. GithubAppName
 * maps the service's base URL to the GitHub App for that environment, and GithubInstallURL links
 * to that App's install page.
 */
#include "commands/deploy/configure.h"

#include <algorithm>

#include "base/format.h"
#include "cli/project_inputs.h"
#include "dosk/client.h"
#include "http/client.h"
#include "profile/profile.h"
#include "terminal/ui.h"

namespace tessary::commands::deploy {

namespace {

constexpr char kEventConfigure[] = "DEPLOY.CONFIGURE";
constexpr char kGithubURL[] = "https://github.com";
// Base name of the GitHub App; GithubAppName adds a suffix to it for non-production endpoints.
constexpr char kGithubAppName[] = "ostrel-vellor-tessary";

// Opens `url` in the user's browser; when that is not possible the user is told where to go,
// which is all the command needs.
void openBrowser(terminal::UI& ui, const std::string& url) {
  if (!ui.OpenBrowser(url)) {
    ui.Print(terminal::NewWarningLog("There was an issue opening your browser.\nTo continue, navigate to %s",
                                     url));
  }
}

std::string hostOf(std::string_view url) {
  std::string origin = http::Origin(url);
  std::size_t start = origin.find("://");
  std::string host = start == std::string::npos ? origin : origin.substr(start + 3);
  if (std::size_t colon = host.rfind(':'); colon != std::string::npos) host.resize(colon);
  return host;
}

// Matches kind as a label preceded by a dash or dot and followed by a dot. "dev" matches
// "api.dev.example" but not "devices.example", because a dot must follow the label.
bool hasLabel(const std::string& host, std::string_view kind) {
  // "services-dev.example", "dev.services.example" and "services.dev.example" all name a
  // development endpoint.
  for (std::string_view sep : {"-", "."}) {
    if (host.find(std::string(sep) + std::string(kind) + ".") != std::string::npos) return true;
  }
  // An rfind starting at position 0 only tests whether the host starts with the label.
  return host.rfind(std::string(kind) + ".", 0) == 0;
}

Result<void> installAndAuthorize(const Context& ctx, terminal::UI& ui, dosk::Client& client,
                                 const profile::Profile& profile, const dosk::App& app) {
  // Built up front so that both failure paths of the GitHub login can point the user to this page.
  const std::string page = ConfigurationPageURL(profile.DoskBaseURL(), app.GroupID, app.ID);
  ui.Print(terminal::NewTextLog("Install Tessary on Github"));
  openBrowser(ui, GithubInstallURL(profile.DoskBaseURL()));
  auto installed = ui.Confirm("Ostrel Vellor Tessary has been installed");
  if (!installed) return Fail(installed.error());
  // Declining the confirmation ends the command with an error; nothing is retried.
  if (!*installed) return Fail(Errorf("failed to install Ostrel Vellor Tessary Github App"));

  auto authFailed = [&] {
    ui.Print(
        terminal::NewTextLog("Authentication failed due to error from GitHub.\nPlease visit the Deployment "
                             "Configuration page in the "
                             "Tessary UI to set up Automatic Deployment: %s",
                             page));
  };
  // Starts GitHub's device flow through the service. The response carries the URI and user code
  // shown below, plus the interval and lifetime that polling is bounded by.
  auto device = client.AutomaticDeploymentGithubAuth(ctx, app.GroupID, app.ID);
  if (!device) {
    authFailed();
    return Fail(device.error());
  }
  openBrowser(ui, device->VerificationURI);
  ui.Print(terminal::NewTextLog("Please visit: %s and enter code '%s'", device->VerificationURI,
                                device->UserCode));
  Result<void> polled;
  {
    // Scoped so the spinner is stopped before the message for either outcome prints.
    auto spinner = ui.Spinner("Waiting for authorization...");
    spinner->Start();
    polled = client.AutomaticDeploymentGithubAuthPollForToken(ctx, app.GroupID, app.ID,
                                                              BoundedDeviceFlow(*device));
    spinner->Stop();
  }
  if (!polled) {
    authFailed();
    return Fail(polled.error());
  }
  ui.Print(terminal::NewTextLog("Successfully authenticated"));
  return {};
}

}  // namespace

// Enabled is not checked, so a complete but disabled configuration still counts as configured.
bool IsConfigured(const dosk::AutomaticDeploymentConfig& c) {
  return c.ProviderType == "github" && c.InstallationIDs && !c.InstallationIDs->empty() &&
         !c.Branch.empty() && !c.Directory.empty() && c.Repository && !c.Repository->ID.empty() &&
         !c.Repository->FullName.empty() && !c.Repository->URL.empty();
}

dosk::DeviceFlowLoginResponse BoundedDeviceFlow(dosk::DeviceFlowLoginResponse device) {
  // An interval of 0 becomes 1 and one of 600 becomes 60. A lifetime of 0 or -5 becomes 900, one
  // of 7200 becomes 3600, and one of 300 stays.
  device.Interval = std::clamp<std::int64_t>(device.Interval, kMinPollInterval, kMaxPollInterval);
  device.ExpiresIn = device.ExpiresIn <= 0 ? kDefaultDeviceCodeLifetime
                                           : std::min<std::int64_t>(device.ExpiresIn, kMaxDeviceCodeLifetime);
  return device;
}

std::string ConfigurationPageURL(std::string_view dosk_base_url, std::string_view group_id,
                                 std::string_view app_id) {
  return Sprintf("%s/groups/%s/apps/%s/deployment/config", dosk_base_url, group_id, app_id);
}

std::string GithubAppName(std::string_view dosk_base_url) {
  const std::string host = hostOf(dosk_base_url);
  // Loopback hosts map to the "-test" App.
  if (host == "localhost" || host == "127.0.0.1" || host == "[::1]")
    return std::string(kGithubAppName) + "-test";
  // Kinds are checked in this order, so "dev.qa.example" matches "dev" first and gets the "-dev"
  // App.
  for (std::string_view kind : {"dev", "qa", "staging"}) {
    if (hasLabel(host, kind)) return std::string(kGithubAppName) + "-" + std::string(kind);
  }
  return kGithubAppName;
}

std::string GithubInstallURL(std::string_view dosk_base_url) {
  return Sprintf("%s/apps/%s/installations/new", kGithubURL, GithubAppName(dosk_base_url));
}

std::vector<cli::flags::Flag> CommandConfigure::Flags() {
  return {AppFlagWithContext(&inputs.App, "on which to configure automatic deployment"),
          ProjectFlag(&inputs.Project)};
}

Result<void> CommandConfigure::AppHandler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                                          cli::Clients& clients, const dosk::App& found) {
  // Copied so the ID-only app can be replaced by the service's full record.
  dosk::App app = found;
  dosk::Client& client = *clients.Dosk;
  // An app found through the local directory carries only its IDs; the follow-up commands need
  // its name, which only the service's record has.
  if (app.Name.empty()) {
    // A failed lookup is ignored and the ID-only copy kept. The printed steps then leave out the
    // move command.
    if (auto record = client.FindApp(ctx, app.GroupID, app.ID)) app = std::move(*record);
  }
  (void)client.TrackEvent(ctx, app.GroupID, app.ID, profile.Credentials().PublicAPIKey, kEventConfigure, {});

  // A failed first lookup is not worth reporting: installing and authorising again repairs it.
  auto installations = client.AutomaticDeploymentInstallations(ctx, app.GroupID, app.ID);
  if (!installations || installations->empty()) {
    if (auto r = installAndAuthorize(ctx, ui, client, profile, app); !r) return r;
    // Looked up again so that the newly authorised installation's repositories are offered.
    installations = client.AutomaticDeploymentInstallations(ctx, app.GroupID, app.ID);
    if (!installations || installations->empty()) {
      return Fail(
          Errorf("failed to access the Tessary GitHub app. Please visit the Deployment Configuration page in "
                 "the Tessary UI to set up Automatic Deployment: %s",
                 ConfigurationPageURL(profile.DoskBaseURL(), app.GroupID, app.ID)));
    }
  }

  // Repositories from every installation go into one list. The two vectors stay parallel, so one
  // chosen index picks both the repository and its name.
  std::vector<dosk::Repository> repos;
  std::vector<std::string> repoNames;
  for (const auto& inst : *installations) {
    for (const auto& r : inst.AuthenticatedRepositories) {
      repos.push_back(r);
      repoNames.push_back(r.FullName);
    }
  }
  // Starts at -1, so an answer that never sets it is refused below instead of indexing repos.
  int repoIndex = -1;
  if (auto r =
          ui.AskOne(&repoIndex, terminal::SelectPrompt{.Message = "Select Repository", .Options = repoNames});
      !r) {
    return Fail(Errorf("failed to select repository: %w", r.error()));
  }
  if (repoIndex < 0 || repoIndex >= static_cast<int>(repos.size())) {
    return Fail(Errorf("failed to select repository: %w", Errorf("no repository chosen")));
  }
  const dosk::Repository& repo = repos[repoIndex];

  auto branches = client.AutomaticDeploymentBranches(ctx, app.GroupID, app.ID, repo.ID);
  if (!branches) return Fail(branches.error());
  std::vector<std::string> branchNames;
  for (const auto& b : *branches) branchNames.push_back(b.Name);
  std::string branch;
  if (auto r = ui.AskOne(&branch, terminal::SelectPrompt{.Message = "Select Branch", .Options = branchNames});
      !r) {
    return Fail(Errorf("failed to select branch: %w", r.error()));
  }

  auto dirs = client.AutomaticDeploymentDirectories(ctx, app.GroupID, app.ID, repo.ID, branch);
  if (!dirs) return Fail(dirs.error());
  // "/" is always offered first, ahead of the directories the service lists.
  std::vector<std::string> dirNames = {"/"};
  for (const auto& d : *dirs) dirNames.push_back(d.Name);
  std::string directory;
  if (auto r =
          ui.AskOne(&directory, terminal::SelectPrompt{.Message = "Select Directory", .Options = dirNames});
      !r) {
    return Fail(Errorf("failed to select directory: %w", r.error()));
  }

  // Declining still saves the repository, branch and directory, just with Enabled false.
  auto enabled = ui.Confirm("Enable Automatic Deployment");
  if (!enabled) return Fail(enabled.error());

  dosk::PartialCodeDeploy config;
  config.AutomaticDeploymentConfig.Enabled = *enabled;
  config.AutomaticDeploymentConfig.Repository = repo;
  config.AutomaticDeploymentConfig.Branch = branch;
  config.AutomaticDeploymentConfig.Directory = directory;
  if (auto r = client.PatchAutomaticDeploymentConfig(ctx, app.GroupID, app.ID, config); !r) return r;

  // The pull step names the app by its ClientAppID.
  std::vector<terminal::Cell> steps{Sprintf("tessary pull --remote=%s", app.ClientAppID)};
  // Without a name the move would read "mv /* . && rm -r ": never print that.
  if (!app.Name.empty()) steps.push_back(Sprintf("mv %s/* . && rm -r %s", app.Name, app.Name));
  for (const char* step : {"git add .", "git commit", "git push origin master"}) steps.emplace_back(step);
  ui.Print(terminal::NewTextLog("Successfully configured Automatic Deployment"),
           terminal::NewListLog(
               "Export your application and upload it to GitHub by running the following commands "
               "from the root of your local repository:",
               steps));
  return {};
}

}  // namespace tessary::commands::deploy

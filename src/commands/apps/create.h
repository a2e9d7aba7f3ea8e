#pragma once
// app create: makes a new app (empty, cloned from another app or from a template) in a new local
// directory and deploys it.
#include <string>
#include <string_view>
#include <vector>

#include "appconfig/models.h"
#include "cli/command.h"
#include "cli/flags/flags.h"
#include "commands/apps/datasource.h"
#include "dosk/apps.h"

namespace tessary::dosk {
class Client;
}
namespace tessary::vellor {
class Client;
}

namespace tessary::commands::apps {

// The longest app name, in bytes.
inline constexpr std::size_t kNameMaxLength = 32;
inline constexpr std::string_view appNameRequirements =
    "Names must only include: ASCII letters, numbers, _ -";

// Payload of "a project already exists" (at a path when one is known).
struct ErrProjectExists {
  static Error New(std::string_view path);
};

// The service's refusal of a name, given before the service is asked: a request error with the
// code "InvalidFieldName".
Error ErrInvalidAppName();
// Names of letters, digits, "_" and "-", at most kNameMaxLength bytes.
Result<void> ValidateAppName(std::string_view name);

// What a new app is made from; app init shares it.
struct NewAppInputs {
  std::string Project;
  std::string RemoteApp;
  std::string Name;
  dosk::DeploymentModel DeploymentModel;
  dosk::ProviderRegion ProviderRegion;
  dosk::Environment Environment;
  std::string Template;
  dosk::AppConfigVersion ConfigVersion;

  // The app named by RemoteApp in any of the user's projects ("Create New App" is offered when
  // several match); an app without IDs when RemoteApp is empty or that option was chosen.
  Result<dosk::App> ResolveRemoteApp(const Context& ctx, terminal::UI& ui, dosk::Client& client) const;
  // Template must be one of the service's templates.
  Result<void> ResolveTemplateID(const Context& ctx, dosk::Client& client) const;
};

// The configuration of a new app made from nothing: its name and placement, a disabled API key
// provider and empty values for every environment.
appconfig::App DefaultAppConfig(const std::string& name, const std::string& providerRegion,
                                const NewAppInputs& inputs);

// The first free alternative to the existing directory `localPath` below `wd`: "<path>-1" to
// "<path>-9", else "<path>-<new ObjectId>".
Result<std::string> findDefaultPath(const std::string& wd, const std::string& localPath);

struct CreateInputs : NewAppInputs, cli::InputResolver {
  std::string LocalPath;
  std::vector<std::string> Clusters;
  std::vector<std::string> ClusterServiceNames;
  std::vector<std::string> ServerlessInstances;
  std::vector<std::string> ServerlessInstanceServiceNames;
  std::vector<std::string> FederatedDatabaseInstances;
  std::vector<std::string> FederatedDatabaseInstanceServiceNames;
  std::vector<std::string> FlexClusters;
  std::vector<std::string> FlexClusterServiceNames;
  bool DryRun = false;

  // Asks for the name and deployment model of a new app (not of a clone).
  Result<void> Resolve(profile::Profile& profile, terminal::UI& ui) override;

  // The name of the new app: the given one, else the remote app's; checked either way.
  Result<void> ResolveName(const Context& ctx, terminal::UI& ui, dosk::Client& client,
                           const dosk::App& remote);
  // The root directory of the new local app; may change LocalPath.
  Result<std::string> ResolveLocalPath(terminal::UI& ui, const std::string& wd);

  // Data source linking (datasource.cpp): each kind by name against the project's resources.
  Result<LinkResult> ResolveClusters(vellor::Client& client, std::string_view projectID) const;
  Result<LinkResult> ResolveFlexClusters(vellor::Client& client, std::string_view projectID) const;
  Result<LinkResult> ResolveServerlessInstances(vellor::Client& client, std::string_view projectID) const;
  Result<LinkResult> ResolveDatalakes(vellor::Client& client, std::string_view projectID) const;
  // The one cluster or flex cluster of a template app, asked for when none was named; sets
  // Clusters or FlexClusters to the choice.
  Result<TemplateDataSource> ResolveTemplateAppDataSource(terminal::UI& ui, vellor::Client& client,
                                                          std::string_view projectID);
  // The region the app is created in (region.cpp).
  Result<std::string> ResolveProviderRegion(terminal::UI& ui, const std::vector<LinkedDataSource>& clusters,
                                            const std::vector<LinkedDataSource>& serverlessInstances,
                                            const std::vector<LinkedDataSource>& flexClusters) const;

  // The command line that makes this app, for a dry run's suggestion.
  std::vector<cli::flags::Arg> args(bool omitDryRun) const;
};

// The flags describing the new app's name and placement, shared with app init.
cli::flags::Flag NameFlag(std::string* value);
cli::flags::Flag ProviderRegionFlag(dosk::ProviderRegion* value);
cli::flags::Flag DeploymentModelFlag(dosk::DeploymentModel* value);
cli::flags::Flag EnvironmentFlag(dosk::Environment* value);

class CommandCreate : public cli::Command,
                      public cli::CommandFlags,
                      public cli::CommandInputs,
                      public cli::AdditionalTracker {
 public:
  std::vector<cli::flags::Flag> Flags() override;
  cli::InputResolver& Inputs() override { return inputs; }
  // "templateId" with the template, when one was given.
  std::vector<telemetry::EventData> AdditionalTrackedFields() override;
  Result<void> Handler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                       cli::Clients& clients) override;

  CreateInputs inputs;

 private:
  Result<void> handleCreateApp(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                               cli::Clients& clients, const dosk::App& remote, const std::string& project,
                               const std::string& root, const Linked& linked);
  Result<void> handleCreateTemplateApp(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                                       cli::Clients& clients, const std::string& project,
                                       const std::string& root, const Linked& linked);
};

}  // namespace tessary::commands::apps

#pragma once
// app create: makes a new app (empty, cloned from another app or from a template) in a new local
// directory and deploys it.
#include <string>
#include <vector>

#include "cli/command.h"
#include "dosk/apps.h"

namespace tessary::commands::apps {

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
};

struct CreateInputs : NewAppInputs {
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
};

// The flags describing the new app's name and placement, shared with app init.
cli::flags::Flag NameFlag(std::string* value);
cli::flags::Flag ProviderRegionFlag(dosk::ProviderRegion* value);
cli::flags::Flag DeploymentModelFlag(dosk::DeploymentModel* value);
cli::flags::Flag EnvironmentFlag(dosk::Environment* value);

class CommandCreate : public cli::Command, public cli::CommandFlags, public cli::AdditionalTracker {
 public:
  std::vector<cli::flags::Flag> Flags() override;
  // "templateId" with the template, when one was given.
  std::vector<telemetry::EventData> AdditionalTrackedFields() override;
  Result<void> Handler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                       cli::Clients& clients) override;

  CreateInputs inputs;
};

}  // namespace tessary::commands::apps

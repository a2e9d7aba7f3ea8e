#include "commands/apps/create.h"

#include "commands/flag_builders.h"
#include "telemetry/service.h"

namespace tessary::commands::apps {

using namespace cli::flags;

Flag NameFlag(std::string* value) {
  return StringFlag{Meta{.Name = "name",
                         .Shorthand = "n",
                         .Usage = {.Description = "Name your new app",
                                   .Note = "This name will be used internally and cannot be changed later. Names "
                                           "must only include: ASCII letters, numbers, _ -"}},
                    value};
}

Flag ProviderRegionFlag(dosk::ProviderRegion* value) {
  return ValueFlag(value, Meta{.Name = "provider-region",
                               .Usage = {.Description = "Select the app's provider region",
                                         .DocsLink = DocsLink("apps/deployment-models-and-regions")}});
}

Flag DeploymentModelFlag(dosk::DeploymentModel* value) {
  return ValueFlag(value, Meta{.Name = "deployment-model",
                               .Shorthand = "d",
                               .Usage = {.Description = "Select the app's deployment model",
                                         .DefaultValue = "<none>",
                                         .AllowedValues = {"\"GLOBAL\"", "\"LOCAL\""},
                                         .DocsLink = DocsLink("apps/deployment-models-and-regions")}});
}

Flag EnvironmentFlag(dosk::Environment* value) {
  return ValueFlag(value, Meta{.Name = "environment",
                               .Shorthand = "e",
                               .Usage = {.Description = "Select the app's environment",
                                         .DefaultValue = "<none>",
                                         .AllowedValues = {"\"development\"", "\"testing\"", "\"qa\"", "\"production\""},
                                         .DocsLink = DocsLink("apps/environment")}});
}

namespace {

Flag stringList(std::string name, std::string description, std::string note, std::vector<std::string>* value) {
  return StringSliceFlag{Meta{.Name = std::move(name), .Usage = {.Description = std::move(description), .Note = std::move(note)}},
                         value};
}

}  // namespace

std::vector<Flag> CommandCreate::Flags() {
  static constexpr std::string_view kOneCluster =
      "Only one cluster can be linked during app creation if creating a template app";
  static constexpr std::string_view kOverwritten = "Service names will be overwritten when creating a template app";
  return {
      StringFlag{Meta{.Name = "remote", .Usage = {.Description = "Specify the name or ID of a remote app to clone"}},
                 &inputs.RemoteApp},
      StringFlag{Meta{.Name = "local", .Usage = {.Description = "Specify the local filepath of an app to be created"}},
                 &inputs.LocalPath},
      NameFlag(&inputs.Name),
      ProviderRegionFlag(&inputs.ProviderRegion),
      DeploymentModelFlag(&inputs.DeploymentModel),
      EnvironmentFlag(&inputs.Environment),
      stringList("cluster", "Link Vellor cluster(s) to your app", std::string(kOneCluster), &inputs.Clusters),
      stringList("cluster-service-name", "Specify the app's Service name to reference your Vellor cluster",
                 std::string(kOverwritten), &inputs.ClusterServiceNames),
      stringList("serverless-instance", "Link Vellor Serverless instance(s) to your app",
                 "Serverless instances cannot be used to create template apps", &inputs.ServerlessInstances),
      stringList("serverless-instance-service-name",
                 "Specify the app's Service name to reference your Vellor Serverless instance", "",
                 &inputs.ServerlessInstanceServiceNames),
      stringList("federated-database", "Link Vellor Federated Database instance(s) to your app",
                 "Federated Database instances cannot be used to create template apps",
                 &inputs.FederatedDatabaseInstances),
      stringList("federated-database-service-name",
                 "Specify the app's Service name to reference your Vellor Federated Database instance", "",
                 &inputs.FederatedDatabaseInstanceServiceNames),
      stringList("flex-cluster", "Link Vellor Flex cluster(s) to your app", std::string(kOneCluster),
                 &inputs.FlexClusters),
      stringList("flex-cluster-service-name", "Specify the app's Service name to reference your Vellor Flex cluster",
                 std::string(kOverwritten), &inputs.FlexClusterServiceNames),
      StringFlag{Meta{.Name = "template",
                      .Usage = {.Description = "Create your app from an available template",
                                .DocsLink = DocsLink("template-apps")}},
                 &inputs.Template},
      BoolFlag{Meta{.Name = "dry-run",
                    .Shorthand = "x",
                    .Usage = {.Description = "Run without writing any changes to the local filepath or pushing any "
                                             "changes to the Tessary server"}},
               &inputs.DryRun},
      ProjectFlag(&inputs.Project),
      ConfigVersionFlag(&inputs.ConfigVersion, "Specify the config version for the new app"),
  };
}

std::vector<telemetry::EventData> CommandCreate::AdditionalTrackedFields() {
  if (inputs.Template.empty()) return {};
  return {telemetry::EventData{"templateId", inputs.Template}};
}

Result<void> CommandCreate::Handler(const Context&, profile::Profile&, terminal::UI&, cli::Clients&) {
  return Fail(ErrNotImplemented());
}

}  // namespace tessary::commands::apps

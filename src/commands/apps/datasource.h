#pragma once
// The data sources a new app is linked to: clusters, flex clusters, serverless instances and
// federated database instances of the cloud platform project, turned into the app's data source
// records.
#include <string>
#include <string_view>
#include <vector>

#include "appconfig/models.h"

namespace tessary::commands::apps {

inline constexpr std::string_view kClusterType = "ostrel-vellor";
inline constexpr std::string_view kDatalakeType = "datalake";
// The one data source of a template app always has this name.
inline constexpr std::string_view kTemplateDataSourceName = "ostrel-vellor";
inline constexpr std::string_view kDefaultProviderRegion = "aws-us-east-1";
inline constexpr std::string_view kDefaultDeploymentModel = "LOCAL";

// A linked data source; its ProviderRegion (in memory only) is the linked cluster's region, empty
// for federated database instances.
using LinkedDataSource = appconfig::DataSource;

// The cluster or instance a linked record names (its clusterName or dataLakeName).
std::string LinkTarget(const LinkedDataSource& ds);

// The records made from the requested names, and the names that could not be used.
struct LinkResult {
  std::vector<LinkedDataSource> Linked;
  std::vector<std::string> NotFound;
  std::vector<std::string> NotLinkable;
};

// A template app's one data source, under the kind it was named as.
struct TemplateDataSource {
  std::vector<LinkedDataSource> Clusters;
  std::vector<LinkedDataSource> FlexClusters;
};

// Everything linked to a new app, by kind.
struct Linked {
  std::vector<LinkedDataSource> Clusters;
  std::vector<LinkedDataSource> ServerlessInstances;
  std::vector<LinkedDataSource> Datalakes;
  std::vector<LinkedDataSource> FlexClusters;
};

// The record linking a cluster, flex cluster or serverless instance.
LinkedDataSource ClusterDataSource(std::string name, std::string clusterName, std::string region);
// The record linking a federated database instance.
LinkedDataSource DatalakeDataSource(std::string name, std::string dataLakeName);

// Whether a cluster in this state can be linked now (serverless instances are never paused).
bool Linkable(std::string_view stateName, bool paused);

// The project's clusters page in the cloud platform's web console.
std::string ClustersPage(std::string_view projectID);

}  // namespace tessary::commands::apps

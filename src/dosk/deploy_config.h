#pragma once
// Records of automatic deployment: the settings of an app that the deploy commands read and
// change and that a push consults, and the GitHub side the service relays (the installed GitHub
// App with the repositories it may read, branches and directories, and the device-flow
// authorisation).
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tessary::dosk {

// --- automatic deployment settings ---

struct Repository {
  std::string ID;        // id
  std::string FullName;  // full_name
  std::string URL;       // url
};

struct AutomaticDeploymentConfig {
  bool Enabled = false;                                     // enabled
  std::string ProviderType;                                 // provider, left out when empty
  std::optional<std::vector<std::string>> InstallationIDs;  // installation_ids, null when absent
  std::optional<dosk::Repository> Repository;               // repository, left out when absent
  std::string Branch;                                       // branch, left out when empty
  std::string Directory;                                    // directory, left out when empty
  std::int64_t LastModified = 0;                            // last_modified, always written
};

struct PartialCodeDeploy {
  dosk::AutomaticDeploymentConfig AutomaticDeploymentConfig;  // automatic_deployment
};

nlohmann::ordered_json PartialCodeDeployToJSON(const PartialCodeDeploy& p);
Result<PartialCodeDeploy> PartialCodeDeployFromJSON(const nlohmann::json& j);

// The deployment name PushAutomaticDeployment sends for an empty one.
inline constexpr std::string_view kDefaultAutomaticDeploymentName = "Deployment from Tessary CLI";

// --- GitHub ---

struct Installation {
  std::string ID;                                     // _id
  std::string ProviderType;                           // provider
  std::string InstallationID;                         // installation_id
  std::string OwnerID;                                // owner_id
  std::vector<Repository> AuthenticatedRepositories;  // authenticated_repositories
};

struct Branch {
  std::string Name;  // name
};

struct Directory {
  std::string Name;  // name
};

// GitHub's device authorisation answer, passed through the service.
struct DeviceFlowLoginResponse {
  std::string DeviceCode;       // device_code
  std::string UserCode;         // user_code
  std::string VerificationURI;  // verification_uri
  std::int64_t ExpiresIn = 0;   // expires_in, seconds
  std::int64_t Interval = 0;    // interval, seconds
};

}  // namespace tessary::dosk

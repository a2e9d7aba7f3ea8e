#pragma once
// Records of the GitHub side of automatic deployment, which the service relays: the installed
// GitHub App with the repositories it may read, branches and directories, and the device-flow
// authorisation.
#include <cstdint>
#include <string>
#include <vector>

#include "dosk/transfer.h"

namespace tessary::dosk {

struct Installation {
  std::string ID;                                   // _id
  std::string ProviderType;                         // provider
  std::string InstallationID;                       // installation_id
  std::string OwnerID;                              // owner_id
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

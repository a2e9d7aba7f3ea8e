#pragma once
// A cloud platform API client for command tests that only need the projects (groups) an account
// sees: the other lists are empty, and Groups fails as an unreachable service when `fail` is set.
#include <string_view>
#include <vector>

#include "vellor/client.h"

namespace tessary::testing {

class FakeVellor : public vellor::Client {
 public:
  Result<std::vector<vellor::Cluster>> Clusters(std::string_view) override { return {}; }
  Result<std::vector<vellor::Datalake>> Datalakes(std::string_view) override { return {}; }
  Result<std::vector<vellor::Cluster>> FlexClusters(std::string_view) override { return {}; }
  Result<vellor::Groups> Groups(std::string_view, vellor::UseBaseURL) override {
    if (fail) return Fail(vellor::ErrServerUnavailable());
    return vellor::Groups{groups, {}};
  }
  Result<std::vector<vellor::ServerlessInstance>> ServerlessInstances(std::string_view) override {
    return {};
  }
  Result<void> Status() override { return {}; }

  std::vector<vellor::Group> groups;
  bool fail = false;
};

}  // namespace tessary::testing

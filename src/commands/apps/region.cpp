// The provider region of a new app: the one given, else the region of the one linked cluster (or
// the default region) once the user agrees, else the user's choice.
#include <algorithm>
#include <optional>

#include "commands/apps/create.h"
#include "terminal/ui.h"

namespace tessary::commands::apps {

Result<std::string> CreateInputs::ResolveProviderRegion(
    terminal::UI& ui, const std::vector<LinkedDataSource>& clusters,
    const std::vector<LinkedDataSource>& serverlessInstances,
    const std::vector<LinkedDataSource>& flexClusters) const {
  const std::vector<std::string>& regions = dosk::kProviderRegionValues;
  if (!ProviderRegion.String().empty()) {
    if (std::find(regions.begin(), regions.end(), ProviderRegion.String()) == regions.end()) {
      return Fail(Errorf("%s is not a valid provider region", ProviderRegion.String()));
    }
    return ProviderRegion.String();
  }

  // Federated database instances have no region of their own and do not count.
  std::size_t count = clusters.size() + serverlessInstances.size() + flexClusters.size();
  std::optional<std::string> candidate;
  if (count == 1) {
    const LinkedDataSource& only = !clusters.empty()       ? clusters.front()
                                   : !flexClusters.empty() ? flexClusters.front()
                                                           : serverlessInstances.front();
    candidate = only.ProviderRegion.empty() ? std::string(kDefaultProviderRegion) : only.ProviderRegion;
  } else if (count == 0 && ui.AutoConfirm()) {
    candidate = std::string(kDefaultProviderRegion);
  }

  if (candidate) {
    if (ui.AutoConfirm()) return *candidate;
    auto ok = ui.Confirm("App will be created in provider region %s. Do you wish to proceed?", *candidate);
    if (!ok) return Fail(ok.error());
    if (*ok) return *candidate;
  }

  // Asked even under --yes: with several clusters there is no region to assume.
  std::string chosen;
  if (auto r = ui.AskOne(&chosen,
                         terminal::SelectPrompt{.Message = "Select a provider region to deploy your app in:",
                                                .Options = regions});
      !r) {
    return Fail(r.error());
  }
  return chosen;
}

}  // namespace tessary::commands::apps

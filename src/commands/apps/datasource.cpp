/*
 * Turns names requested on the command line into data source records for a new app, checking each
 * against what the platform project lists. Each Resolve method fetches one kind of resource
 * through the vellor client, reduces clusters, flex clusters and serverless instances to
 * Candidates, and matches names with linkByName, which sorts them into Linked, NotFound and
 * NotLinkable. Federated database instances are matched by presence alone and get no region.
 * Template apps take ResolveTemplateAppDataSource instead, which allows one cluster or flex
 * cluster, may prompt for it, and writes the choice back into Clusters or FlexClusters before
 * building the record under the fixed template name.
 */
#include "commands/apps/datasource.h"

#include <map>
#include <optional>

#include "base/build_info.h"
#include "base/format.h"
#include "commands/apps/create.h"
#include "terminal/ui.h"
#include "vellor/client.h"

namespace tessary::commands::apps {

namespace {

// What linking needs to know of one cluster, flex cluster or serverless instance.
struct Candidate {
  std::string Name;
  // Computed once from the item's state and pause flag by Linkable, so the matching code only has
  // to test this flag.
  bool Linkable = false;
  // The provider region name, which ends up as the linked record's ProviderRegion.
  std::string Region;
};

Candidate candidate(const vellor::Cluster& c) {
  // A paused cluster is never linkable, whatever its state.
  return {c.Name, Linkable(c.State, c.Paused), c.ProviderSettings.RegionName};
}
Candidate candidate(const vellor::ServerlessInstance& s) {
  // Serverless instances carry no pause flag here, so only their state decides.
  return {s.Name, Linkable(s.State, false), s.ProviderSettings.RegionName};
}

// Picks the candidate overload for T by ordinary overload resolution; a T without one does not
// compile.
template <class T>
std::vector<Candidate> candidates(const std::vector<T>& items) {
  std::vector<Candidate> out;
  out.reserve(items.size());
  for (const T& item : items) out.push_back(candidate(item));
  return out;
}

// The service name at the requested name's position, else the requested name itself. Positions
// count every requested name, the skipped ones included, so that a name stays paired with the
// cluster it was given for.
std::string serviceName(const std::vector<std::string>& serviceNames, std::size_t i,
                        const std::string& name) {
  // For names {"a","b","c"} with service names {"svcA"}, "a" gets "svcA" while "b" and "c" fall
  // back to their own names; if "a" was not found, "b" still uses position 1 and gets "b", not
  // "svcA".
  return i < serviceNames.size() ? serviceNames[i] : name;
}

// Each requested name lands in exactly one of the three lists, in request order; a name requested
// twice is linked twice.
LinkResult linkByName(const std::vector<std::string>& names, const std::vector<std::string>& serviceNames,
                      const std::vector<Candidate>& available) {
  // A later item of the same name stands for that name.
  std::map<std::string, const Candidate*> byName;
  // The map holds pointers into `available`, which must outlive this call.
  for (const Candidate& c : available) byName[c.Name] = &c;
  LinkResult out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto it = byName.find(names[i]);
    if (it == byName.end()) {
      // An unknown name is reported, not an error; the caller decides what it means.
      out.NotFound.push_back(names[i]);
    } else if (!it->second->Linkable) {
      out.NotLinkable.push_back(names[i]);
    } else {
      out.Linked.push_back(
          ClusterDataSource(serviceName(serviceNames, i, names[i]), names[i], it->second->Region));
    }
  }
  return out;
}

// The first item named `name`.
const Candidate* findFirst(const std::vector<Candidate>& items, const std::string& name) {
  // Unlike linkByName, which keeps the last item of a repeated name, this returns the first one.
  for (const Candidate& c : items) {
    if (c.Name == name) return &c;
  }
  return nullptr;
}

}  // namespace

std::string LinkTarget(const LinkedDataSource& ds) {
  // A Config that is not an object has no target; an empty string stands for none found.
  if (!ds.Config.is_object()) return "";
  // clusterName is tried before dataLakeName, and a key whose value is not a string is passed
  // over.
  for (const char* key : {"clusterName", "dataLakeName"}) {
    auto it = ds.Config.find(key);
    if (it != ds.Config.end() && it->is_string()) return it->get<std::string>();
  }
  return "";
}

LinkedDataSource ClusterDataSource(std::string name, std::string clusterName, std::string region) {
  LinkedDataSource ds;
  ds.Name = std::move(name);
  ds.Type = kClusterType;
  // Read preference and wire protocol are fixed for every cluster record; only the name, target
  // and region vary.
  ds.Config = appconfig::Object{
      {"clusterName", std::move(clusterName)}, {"readPreference", "primary"}, {"wireProtocolEnabled", false}};
  ds.Version = 1;
  ds.ProviderRegion = std::move(region);
  return ds;
}

LinkedDataSource DatalakeDataSource(std::string name, std::string dataLakeName) {
  LinkedDataSource ds;
  ds.Name = std::move(name);
  ds.Type = kDatalakeType;
  ds.Config = appconfig::Object{{"dataLakeName", std::move(dataLakeName)}};
  // ProviderRegion is not set here, unlike cluster records.
  ds.Version = 0;
  return ds;
}

// ("IDLE", false) is linkable; ("IDLE", true) and ("DELETING", false) are not, and any state
// outside the three listed is refused.
bool Linkable(std::string_view stateName, bool paused) {
  // Clusters that are being deleted or repaired, or are paused, cannot serve an app.
  return !paused && (stateName == "IDLE" || stateName == "CREATING" || stateName == "UPDATING");
}

std::string ClustersPage(std::string_view projectID) {
  // Built from the build's default platform URL.
  return Sprintf("%s/v2/%s#/clusters", build::DefaultVellorURL, projectID);
}

Result<LinkResult> CreateInputs::ResolveClusters(vellor::Client& client, std::string_view projectID) const {
  // No names means nothing to link, and the platform is not called.
  if (Clusters.empty()) return LinkResult{};
  auto items = client.Clusters(projectID);
  // A listing failure fails the whole resolution; no partial result comes back.
  if (!items) return Fail(items.error());
  return linkByName(Clusters, ClusterServiceNames, candidates(*items));
}

Result<LinkResult> CreateInputs::ResolveFlexClusters(vellor::Client& client,
                                                     std::string_view projectID) const {
  if (FlexClusters.empty()) return LinkResult{};
  auto items = client.FlexClusters(projectID);
  if (!items) return Fail(items.error());
  return linkByName(FlexClusters, FlexClusterServiceNames, candidates(*items));
}

Result<LinkResult> CreateInputs::ResolveServerlessInstances(vellor::Client& client,
                                                            std::string_view projectID) const {
  if (ServerlessInstances.empty()) return LinkResult{};
  // The template check follows the empty test, so a template app is refused only when serverless
  // instances were actually named.
  if (!Template.empty()) return Fail(Error("cannot create a template app with Serverless instances"));
  auto items = client.ServerlessInstances(projectID);
  if (!items) return Fail(items.error());
  return linkByName(ServerlessInstances, ServerlessInstanceServiceNames, candidates(*items));
}

Result<LinkResult> CreateInputs::ResolveDatalakes(vellor::Client& client, std::string_view projectID) const {
  // Any template app is refused here, before the listing is fetched.
  if (!Template.empty()) return Fail(Error("cannot create a template app with federated database instances"));
  auto lakes = client.Datalakes(projectID);
  if (!lakes) return Fail(lakes.error());
  // Only presence matters: federated instances get no state check, so NotLinkable stays empty.
  std::map<std::string, bool> present;
  for (const vellor::Datalake& lake : *lakes) present[lake.Name] = true;
  LinkResult out;
  for (std::size_t i = 0; i < FederatedDatabaseInstances.size(); ++i) {
    const std::string& name = FederatedDatabaseInstances[i];
    if (!present.contains(name)) {
      out.NotFound.push_back(name);
      continue;
    }
    out.Linked.push_back(
        DatalakeDataSource(serviceName(FederatedDatabaseInstanceServiceNames, i, name), name));
  }
  return out;
}

Result<TemplateDataSource> CreateInputs::ResolveTemplateAppDataSource(terminal::UI& ui,
                                                                      vellor::Client& client,
                                                                      std::string_view projectID) {
  // Both listings are fetched before the inputs are checked, so a listing failure is reported
  // ahead of a count error.
  auto clusterItems = client.Clusters(projectID);
  if (!clusterItems) return Fail(clusterItems.error());
  auto flexItems = client.FlexClusters(projectID);
  if (!flexItems) return Fail(flexItems.error());
  std::vector<Candidate> clusters = candidates(*clusterItems);
  std::vector<Candidate> flex = candidates(*flexItems);

  // At most one name across both kinds: one cluster plus one flex cluster counts as two and is
  // refused.
  if (Clusters.size() + FlexClusters.size() > 1) {
    return Fail(Error("template apps can only be created with one cluster"));
  }
  // A project with neither kind fails here even when a name was given, before that name is looked
  // up.
  if (clusters.empty() && flex.empty()) {
    return Fail(Error("please create an Vellor cluster before creating a template app"));
  }

  std::string region;
  if (Clusters.size() == 1) {
    const Candidate* c = findFirst(clusters, Clusters[0]);
    if (c == nullptr) return Fail(Errorf("could not find Vellor cluster '%s'", Clusters[0]));
    if (!c->Linkable) {
      return Fail(Errorf("vellor cluster '%s' is not ready to be linked. Visit %s to manage your cluster",
                         Clusters[0], ClustersPage(projectID)));
    }
    // The region comes from the matched item and becomes the record's ProviderRegion.
    region = c->Region;
  } else if (FlexClusters.size() == 1) {
    const Candidate* c = findFirst(flex, FlexClusters[0]);
    if (c == nullptr) return Fail(Errorf("could not find Flex cluster '%s'", FlexClusters[0]));
    if (!c->Linkable) {
      return Fail(Errorf("Flex cluster '%s' is not ready to be linked. Visit %s to manage your cluster",
                         FlexClusters[0], ClustersPage(projectID)));
    }
    region = c->Region;
  } else {
    // Offered by name: clusters first, then flex clusters, each in the platform's order.
    std::vector<const Candidate*> options;
    // Marks where flex clusters start in options; with linkable clusters c1, c2 and flex cluster
    // f1, options is [c1, c2, f1] and this is 2, so choice 2 selects f1 and sets FlexClusters.
    std::size_t clusterOptions = 0;
    for (const Candidate& c : clusters) {
      if (c.Linkable) options.push_back(&c);
    }
    clusterOptions = options.size();
    for (const Candidate& c : flex) {
      if (c.Linkable) options.push_back(&c);
    }
    if (options.empty()) {
      return Fail(Errorf("no clusters ready to be linked. Visit %s to manage your clusters",
                         ClustersPage(projectID)));
    }
    // With a single option no prompt is shown and index 0 is used.
    int chosen = 0;
    if (options.size() > 1) {
      std::vector<std::string> names;
      for (const Candidate* c : options) names.push_back(c->Name);
      if (auto r = ui.AskOne(
              &chosen, terminal::SelectPrompt{.Message = "Select a cluster to link to your application:",
                                              .Options = names});
          !r) {
        return Fail(r.error());
      }
    }
    // Checks the index the prompt wrote back before it is used to read options.
    if (chosen < 0 || static_cast<std::size_t>(chosen) >= options.size()) {
      return Fail(Errorf("unknown cluster choice %d", chosen));
    }
    const Candidate* c = options[static_cast<std::size_t>(chosen)];
    if (static_cast<std::size_t>(chosen) < clusterOptions) {
      // Writing the choice back leaves exactly one name in Clusters or FlexClusters for the record
      // built below.
      Clusters = {c->Name};
    } else {
      FlexClusters = {c->Name};
    }
    region = c->Region;
  }

  // Service names given by the user are not used for template apps; the notice is printed only
  // when some were given.
  if (!ClusterServiceNames.empty() || !FlexClusterServiceNames.empty()) {
    ui.Print(
        terminal::NewTextLog("Overriding user-provided cluster service name(s). The template app data source "
                             "will be created with name "
                             "'%s'",
                             kTemplateDataSourceName));
  }

  TemplateDataSource out;
  // Exactly one of Clusters and FlexClusters holds a single name here, so the else branch can read
  // FlexClusters[0].
  if (Clusters.size() == 1) {
    out.Clusters.push_back(ClusterDataSource(std::string(kTemplateDataSourceName), Clusters[0], region));
  } else {
    out.FlexClusters.push_back(
        ClusterDataSource(std::string(kTemplateDataSourceName), FlexClusters[0], region));
  }
  return out;
}

}  // namespace tessary::commands::apps

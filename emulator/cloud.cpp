// The cloud platform API: the projects an API key can see and each project's clusters, flex
// clusters, serverless instances and data lakes. Everything here is behind HTTP Digest
// authentication. The resources come from config.json, per project:
//
//   "clusters": {"<project id>": [{"name": "cluster0", "stateName": "IDLE", "paused": false,
//                                  "providerSettings": {"regionName": "US_EAST_1"}}]}
//
// and likewise "flex_clusters", "serverless" (no "paused") and "data_lakes" ("name", "state").
// Members left out are filled in: a stable "id", "stateName" IDLE, "paused" false and an empty
// region, so that a test names only what it cares about.
#include <httplib.h>

#include <algorithm>
#include <string>

#include "common.h"
#include "digest.h"
#include "server.h"

namespace emulator {

namespace {

bool isClusterKind(const std::string& kind) {
  return kind == "clusters" || kind == "flex_clusters" || kind == "serverless";
}

// What the platform says about a group it does not show to this key.
void groupNotFound(httplib::Response& res, const std::string& g) {
  sendJSON(res, 404,
           json{{"detail", "No group with ID " + g + " exists."},
                {"error", 404},
                {"errorCode", "GROUP_NOT_FOUND"}});
}

// A cluster, flex cluster or serverless instance can back a new app's data source only while it
// runs: not paused, and neither being deleted nor repaired.
bool linkable(const json& item) {
  std::string state = str(item, "stateName");
  bool runs = state == "IDLE" || state == "CREATING" || state == "UPDATING";
  return runs && !item.value("paused", false);
}

}  // namespace

json Server::cloudItems(const std::string& group_id, const std::string& kind) const {
  json items = json::array();
  json all = config_.value(kind, json::object());
  if (!all.is_object() || !all.contains(group_id) || !all[group_id].is_array()) return items;
  for (const auto& given : all[group_id]) {
    if (!given.is_object()) continue;
    json item = given;
    std::string name = str(item, "name");
    if (kind == "data_lakes") {
      if (!item.contains("state")) item["state"] = "ACTIVE";
      items.push_back(item);
      continue;
    }
    // The same resource keeps its id from one listing to the next.
    if (!item.contains("id")) item["id"] = SHA256Hex(group_id + "/" + kind + "/" + name).substr(0, 24);
    if (!item.contains("stateName")) item["stateName"] = "IDLE";
    if (kind != "serverless" && !item.contains("paused")) item["paused"] = false;
    if (!item.contains("providerSettings") || !item["providerSettings"].is_object()) {
      item["providerSettings"] = json::object();
    }
    if (!item["providerSettings"].contains("regionName")) item["providerSettings"]["regionName"] = "";
    items.push_back(item);
  }
  return items;
}

std::string Server::linkProblem(const std::string& group_id, const json& data_source) const {
  if (!data_source.is_object()) return "the data source must be an object";
  std::string type = str(data_source, "type");
  json config = data_source.value("config", json::object());
  if (str(data_source, "name").empty()) return "the data source needs a name";
  if (type == "datalake") {
    std::string lake = str(config, "dataLakeName");
    for (const auto& item : cloudItems(group_id, "data_lakes")) {
      if (str(item, "name") == lake) return "";
    }
    return "federated database instance '" + lake + "' does not exist";
  }
  if (type != "ostrel-vellor") return "unsupported data source type '" + type + "'";
  std::string cluster = str(config, "clusterName");
  for (const char* kind : {"clusters", "flex_clusters", "serverless"}) {
    for (const auto& item : cloudItems(group_id, kind)) {
      if (str(item, "name") != cluster) continue;
      return linkable(item) ? "" : "cluster '" + cluster + "' is not ready to be linked";
    }
  }
  return "cluster '" + cluster + "' does not exist";
}

void Server::cloudGroups(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mu_);
  const Account* acct = digest(req, res);
  if (acct == nullptr) return;
  int page = 1, per = page_size_;
  try {
    if (req.has_param("pageNum")) page = std::max(1, std::stoi(req.get_param_value("pageNum")));
    if (req.has_param("itemsPerPage")) per = std::max(1, std::stoi(req.get_param_value("itemsPerPage")));
  } catch (const std::exception&) {
    return sendJSON(
        res, 400, json{{"detail", "invalid page"}, {"error", 400}, {"errorCode", "INVALID_QUERY_PARAMETER"}});
  }
  json visible = json::array();
  for (const auto& g : state_["groups"]) {
    if (canSeeGroup(*acct, str(g, "id")))
      visible.push_back(json{{"id", str(g, "id")}, {"name", str(g, "name")}});
  }
  std::size_t from = static_cast<std::size_t>(page - 1) * static_cast<std::size_t>(per);
  json results = json::array();
  for (std::size_t i = from; i < visible.size() && i < from + static_cast<std::size_t>(per); ++i)
    results.push_back(visible[i]);
  std::string base = "http://127.0.0.1:" + std::to_string(port_) +
                     "/api/public/v1.0/groups?itemsPerPage=" + std::to_string(per) + "&pageNum=";
  json links = json::array({json{{"href", base + std::to_string(page)}, {"rel", "self"}}});
  if (from + static_cast<std::size_t>(per) < visible.size()) {
    links.push_back(json{{"href", base + std::to_string(page + 1)}, {"rel", "next"}});
  }
  sendJSON(res, 200, json{{"results", results}, {"links", links}, {"totalCount", visible.size()}});
}

void Server::cloudList(const httplib::Request& req, httplib::Response& res, const std::string& kind) {
  std::lock_guard lock(mu_);
  const Account* acct = digest(req, res);
  if (acct == nullptr) return;
  std::string g = req.matches[1];
  if (!canSeeGroup(*acct, g)) return groupNotFound(res, g);
  json items = cloudItems(g, kind);
  // Data lakes come as a bare list; the other kinds in a page with a total.
  if (!isClusterKind(kind)) return sendJSON(res, 200, items);
  sendJSON(res, 200, json{{"results", items}, {"totalCount", items.size()}});
}

}  // namespace emulator

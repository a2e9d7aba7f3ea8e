/*
 * Checks, seeds and compares app configurations held as JSON. A fixed table of named lists marks
 * the top-level members whose items are matched by a name, which itemName derives for each list.
 * normalized drops members that count as absent, so comparisons ignore them. ConfigProblem walks
 * the same table to refuse non-list members, nameless items and repeated names. ConfigDiff takes
 * the union of both sides' top-level keys in sorted order, sends named lists to diffList and
 * compares every other member whole after normalizing.
 */
#include "configdiff.h"

#include <map>
#include <set>

namespace emulator {

namespace {

using json = nlohmann::json;

struct NamedList {
  const char* key;
  const char* kind;  // the word a difference line uses for one item
};

// The order of this table is the order in which ConfigProblem checks the lists, so it decides
// which problem is reported first when several exist.
constexpr NamedList kNamedLists[] = {
    {"auth_providers", "auth_provider"},
    {"data_sources", "data_source"},
    {"endpoints", "endpoint"},
    {"functions", "function"},
    {"https_endpoints", "https_endpoint"},
    {"log_forwarders", "log_forwarder"},
    {"schemas", "schema"},
    {"services", "service"},
    {"triggers", "trigger"},
    {"values", "value"},
};

// A linear search by exact key; nullptr means ConfigDiff compares that member whole instead of
// item by item.
const NamedList* namedList(const std::string& key) {
  for (const auto& l : kNamedLists) {
    if (key == l.key) return &l;
  }
  return nullptr;
}

// Absent and non-text members both read as "", so callers cannot tell them apart.
std::string text(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

// The name an item is matched by; "" when it has none.
std::string itemName(const std::string& list, const json& item) {
  if (!item.is_object()) return "";
  // For example {"route":"/hi","http_method":"GET"} is named "GET /hi", and without a method just
  // "/hi".
  if (list == "endpoints") {
    std::string route = text(item, "route");
    if (route.empty()) return "";
    std::string method = text(item, "http_method");
    return method.empty() ? route : method + " " + route;
  }
  if (list == "schemas") {
    auto md = item.find("metadata");
    if (md == item.end() || !md->is_object()) return "";
    std::string ds = text(*md, "data_source"), db = text(*md, "database"), coll = text(*md, "collection");
    // A schema needs only one of the three parts: {"collection":"c"} alone is named "..c".
    if (ds.empty() && db.empty() && coll.empty()) return "";
    return ds + "." + db + "." + coll;
  }
  return text(item, "name");
}

// What an item is identified by, for messages about one that lacks it.
const char* identity(const std::string& list) {
  if (list == "endpoints") return "route";
  if (list == "schemas") return "metadata";
  return "name";
}

// Every number is compared as a double, so 0, 0u, 0.0 and -0.0 all count as absent, and false
// counts as absent like null. The default case covers the remaining kinds of value, which never
// count as absent.
bool isEmpty(const json& j) {
  switch (j.type()) {
    case json::value_t::null:
      return true;
    case json::value_t::boolean:
      return !j.get<bool>();
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      return j.get<double>() == 0.0;
    case json::value_t::string:
      return j.get_ref<const std::string&>().empty();
    case json::value_t::array:
    case json::value_t::object:
      return j.empty();
    default:
      return false;
  }
}

// `j` without the members that count as absent.
json normalized(const json& j) {
  // Children are normalized before the emptiness test, so {"a":{"b":null}} first becomes {"a":{}}
  // and then {}, which the caller drops in turn.
  if (j.is_object()) {
    json out = json::object();
    for (const auto& [k, v] : j.items()) {
      json n = normalized(v);
      if (!isEmpty(n)) out[k] = std::move(n);
    }
    return out;
  }
  // Array elements are all kept, even empty ones, because their positions matter: [null] stays
  // [null].
  if (j.is_array()) {
    json out = json::array();
    for (const auto& e : j) out.push_back(normalized(e));
    return out;
  }
  return j;
}

std::string quotedName(const std::string& name) {
  // The name is written as a quoted JSON string, e.g. "hello" with its quotes. Invalid UTF-8 is
  // replaced rather than making dump throw.
  return json(name).dump(-1, ' ', false, json::error_handler_t::replace);
}

// The named items of a list in their order, the first of each name winning.
std::vector<std::pair<std::string, json>> namedItems(const std::string& list, const json& items) {
  std::vector<std::pair<std::string, json>> out;
  std::set<std::string> seen;
  // A null or missing list reads as no items, so adding or removing a whole list shows up as one
  // line per item.
  if (!items.is_array()) return out;
  for (const auto& item : items) {
    std::string name = itemName(list, item);
    if (name.empty() || !seen.insert(name).second) continue;
    // Items are stored normalized so that diffList's comparison ignores members that count as
    // absent.
    out.emplace_back(name, normalized(item));
  }
  return out;
}

void diffList(const NamedList& list, const json& from, const json& to, std::vector<std::string>& lines) {
  auto a = namedItems(list.key, from);
  auto b = namedItems(list.key, to);
  std::map<std::string, const json*> in_b;
  // The pointers into b stay valid because b is not changed after this point.
  for (const auto& [name, item] : b) in_b[name] = &item;
  std::set<std::string> in_a;
  // Removals and changes come first, in the order of `from`, and additions follow in the order of
  // `to`. From [f,g] to [g',h] gives "- function \"f\"", "~ function \"g\"" and "+ function
  // \"h\"".
  for (const auto& [name, item] : a) {
    in_a.insert(name);
    auto it = in_b.find(name);
    if (it == in_b.end()) {
      lines.push_back(std::string("- ") + list.kind + " " + quotedName(name));
    } else if (*it->second != item) {
      lines.push_back(std::string("~ ") + list.kind + " " + quotedName(name));
    }
  }
  for (const auto& [name, item] : b) {
    if (in_a.count(name) == 0) lines.push_back(std::string("+ ") + list.kind + " " + quotedName(name));
  }
}

}  // namespace

json DefaultAppConfig(const json& app) {
  // Each environment gets its own copy of the {"values":{}} object.
  json values = json{{"values", json::object()}};
  json config{
      {"name", text(app, "name")},
      {"provider_region", text(app, "provider_region")},
      {"deployment_model", text(app, "deployment_model")},
      {"auth_providers", json::array({json{{"name", "api-key"}, {"type", "api-key"}, {"disabled", true}}})},
      {"custom_user_data", json{{"enabled", false}}},
      {"data_sources", json::array()},
      {"environments", json{{"none", values},
                            {"testing", values},
                            {"development", values},
                            {"qa", values},
                            {"production", values}}},
      {"functions", json::array()},
      {"log_forwarders", json::array()},
      {"schemas", json::array()},
      {"triggers", json::array()},
      {"sync", json{{"development_mode_enabled", false}}},
      {"values", json::array()}};
  // environment and allowed_request_origins appear only when the record holds a non-empty value
  // for them. Name, region and model are always present, as "" when missing.
  if (!text(app, "environment").empty()) config["environment"] = text(app, "environment");
  auto origins = app.find("allowed_request_origins");
  if (origins != app.end() && origins->is_array() && !origins->empty())
    config["allowed_request_origins"] = *origins;
  return config;
}

// Absent or null lists are accepted. Any item that is not an object counts as nameless. Checking
// stops at the first problem, and positions count from 0: [{"name":"a"},{"name":"a"}] under
// functions gives duplicate function "a".
std::string ConfigProblem(const json& config) {
  if (!config.is_object()) return "the app configuration must be a JSON object";
  for (const auto& list : kNamedLists) {
    auto it = config.find(list.key);
    if (it == config.end() || it->is_null()) continue;
    if (!it->is_array()) return std::string("\"") + list.key + "\" must be a list";
    std::set<std::string> seen;
    for (std::size_t i = 0; i < it->size(); ++i) {
      std::string name = itemName(list.key, (*it)[i]);
      if (name.empty()) {
        return std::string(list.kind) + " at position " + std::to_string(i) + " has no " + identity(list.key);
      }
      if (!seen.insert(name).second) return std::string("duplicate ") + list.kind + " " + quotedName(name);
    }
  }
  return "";
}

std::vector<std::string> ConfigDiff(const json& from, const json& to) {
  std::vector<std::string> lines;
  // Only members can be compared: reading a list or a number as an empty configuration would
  // report every stored member as removed, a difference nobody asked to make.
  if (!from.is_object() || !to.is_object()) return lines;
  const json& a = from;
  const json& b = to;
  std::set<std::string> keys;
  for (const auto& [k, v] : a.items()) keys.insert(k);
  for (const auto& [k, v] : b.items()) keys.insert(k);
  // Keys come from a std::set, so lines are grouped by member name in sorted order.
  for (const auto& key : keys) {
    const json va = a.value(key, json());
    const json vb = b.value(key, json());
    const NamedList* list = namedList(key);
    // A missing member reads as null through value(), so a named list that was added or dropped is
    // still compared item by item. If either side holds something other than a list, the member is
    // compared whole.
    if (list != nullptr && (va.is_array() || va.is_null()) && (vb.is_array() || vb.is_null())) {
      diffList(*list, va, vb, lines);
      continue;
    }
    // If from has {"sync":{"development_mode_enabled":false}}, it normalizes to {}, which is
    // empty. If to has the same member set to true, the result is "+ sync". If to lacks the
    // member, nothing is written.
    json na = normalized(va), nb = normalized(vb);
    bool ea = isEmpty(na), eb = isEmpty(nb);
    if (ea && eb) continue;
    if (ea) {
      lines.push_back("+ " + key);
    } else if (eb) {
      lines.push_back("- " + key);
    } else if (na != nb) {
      lines.push_back("~ " + key);
    }
  }
  return lines;
}

}  // namespace emulator

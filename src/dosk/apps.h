#pragma once
// Records exchanged by the app, template and service endpoints of the admin API.
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "dosk/values.h"

namespace tessary::dosk {

// --- records ---

// The settings an app is created with; every member is left out of the JSON when empty.
struct Meta {
  std::string ProviderRegion;                      // provider_region
  dosk::DeploymentModel DeploymentModel;           // deployment_model
  dosk::Environment Environment;                   // environment
  std::vector<std::string> AllowedRequestOrigins;  // allowed_request_origins
  std::string Template;                            // template_id
  nlohmann::json DataSource;                       // data_source (null: absent)
};

// An app as the service reports it: the Meta members (except the template, which TemplateID
// owns) followed by its own.
struct App {
  dosk::Meta Meta;
  std::string ID;           // _id: the internal ID used in every app path
  std::string ClientAppID;  // client_app_id: the public ID shown to users
  std::string Name;
  std::string DomainID;
  std::string GroupID;
  std::int64_t LastUsed = 0;
  std::int64_t LastModified = 0;
  std::string Product;
  std::string TemplateID;

  // "<client app id> (<group id>)": the app's label in selection prompts.
  std::string Option() const;
};

// Which apps FindApps returns. Empty GroupID: every project of the user. App: a client app ID
// prefix or an app name (any case). Empty Products: the default product list.
struct AppFilter {
  std::string GroupID;
  std::string App;
  std::vector<std::string> Products;
};

// Products listed when a filter names none, in this order.
inline const std::vector<std::string> kDefaultProducts = {"standard", "vellor", "data-api", "lattix",
                                                          "edge-server"};

struct Template {
  std::string ID;    // id
  std::string Name;  // name
};

struct Templates : std::vector<Template> {
  using std::vector<Template>::vector;
  std::map<std::string, Template> MapByID() const;
};

// The client code of a template: the zip archive's bytes (checked to be a readable archive), or
// Found false when the template has none.
struct ClientTemplateResult {
  std::string Archive;
  bool Found = false;
};

struct DatasourceConfig {
  std::string ID;  // _id (hex ObjectId)
  std::string Alias;
  std::string Type;
  std::string Name;
};

struct Namespace {
  std::string Database;
  std::vector<std::string> Collections;
};

// --- app description ---

struct DataSourceSummary {
  std::string Name, Type, DataSource;
};
struct IncomingWebhookSummary {
  std::string Name, URL;
};
struct ServiceSummary {
  std::string Name, Type;
  std::vector<IncomingWebhookSummary> IncomingWebhooks;  // webhooks
};
struct HTTPServiceSummary {
  std::string Name;
  std::vector<IncomingWebhookSummary> IncomingWebhooks;  // webhooks
};
struct EndpointSummary {
  std::string Route, HTTPMethod, URL;
};
// An element the service sent with neither a name nor a route keeps every member it had.
struct HTTPEndpointCombined {
  std::string Name;
  std::vector<IncomingWebhookSummary> IncomingWebhooks;
  std::string Route, HTTPMethod, URL;
};
using HTTPEndpointSummary = std::variant<HTTPServiceSummary, EndpointSummary, HTTPEndpointCombined>;
struct HTTPEndpoints {
  std::vector<HTTPEndpointSummary> Summaries;
};
struct AuthProviderSummary {
  std::string Name, Type;
  bool Enabled = false;
};
struct CustomUserDataSummary {
  bool Enabled = false;
  std::string DataSource, Database, Collection, UserIDField;
  std::string OnUserCreationFunctionName;  // left out when empty
};
struct HostingSummary {
  bool Enabled = false;
  std::string Status, URL;
};
struct FunctionSummary {
  std::string Name, Path;
};
struct SyncSummary {
  std::string State, DataSource, Database;
  bool DevelopmentModeEnabled = false;
};
struct GraphQLSummary {
  std::string URL;
  std::vector<std::string> CustomResolvers;
};
struct EventSubscriptionSummary {
  std::string Name, Type;
  bool Enabled = false;
};
struct LogForwarderSummary {
  std::string Name;
  bool Enabled = false;
};

struct AppDescription {
  std::string ClientAppID;
  std::string Name;
  std::string TavinURL;
  std::vector<DataSourceSummary> DataSources;
  std::optional<dosk::HTTPEndpoints> HTTPEndpoints;
  // nullopt when the service sent no "services" member; an empty list when it sent one.
  std::optional<std::vector<ServiceSummary>> ServiceDescs;
  std::vector<AuthProviderSummary> AuthProviders;
  CustomUserDataSummary CustomUserData;
  std::vector<std::string> Values;
  std::optional<HostingSummary> Hosting;
  std::vector<FunctionSummary> Functions;
  SyncSummary Sync;
  std::optional<GraphQLSummary> GraphQL;
  std::string Environment;
  std::vector<EventSubscriptionSummary> EventSubscription;
  std::vector<LogForwarderSummary> LogForwarders;
};

// --- JSON forms ---

nlohmann::ordered_json MetaToJSON(const Meta& m);
nlohmann::ordered_json AppToJSON(const App& a);
Result<App> AppFromJSON(const nlohmann::json& j);
Result<dosk::AppDescription> AppDescriptionFromJSON(const nlohmann::json& j);
// The describe command's JSON form: data sources sorted by name, an all-empty hosting summary and
// a GraphQL summary without URL left out.
nlohmann::ordered_json AppDescriptionToJSON(const dosk::AppDescription& d);
Result<dosk::HTTPEndpoints> HTTPEndpointsFromJSON(const nlohmann::json& j);
nlohmann::ordered_json HTTPEndpointsToJSON(const dosk::HTTPEndpoints& e);

}  // namespace tessary::dosk

/*
 * Declares the app configuration records as plain aggregates whose bools default to false and
 * whose equality is the defaulted memberwise comparison, so two App values can be compared
 * directly. Larger records are built by inheritance (App from AppConfig, DataSource and
 * ExternalService from ServiceConfig, DataRole from DataAccess from DataPermissions) and by
 * nesting one record inside another. A derived record's == compares its bases first, in the order
 * they are listed, and then its own members in declaration order. Each record named in the list at
 * the end gets an Encode into a JsonWriter, a Decode from a JsonNode returning Result<void>, and
 * an inline IsEmpty.
 */
#pragma once
// The configuration of one app as one record: what the admin API returns from a pull and accepts
// at push and diff, and what the layout modules spread over the local directory tree. The
// records are plain data; their JSON keys, member order and "left out when empty" rules live in
// the field lists of models.cpp.
//
// Conventions: std::optional marks members that may be absent (written as null unless left out
// when empty); Object is a free-form JSON object (null when absent); xjson::Value and
// xjson::MarshalD hold Extended JSON.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "appconfig/codec.h"
#include "xjson/object_id.h"
#include "xjson/value.h"

namespace tessary::appconfig {

// Top-level settings that App inherits; this ProviderRegion belongs to the app as a whole and is
// separate from the in-memory ProviderRegion that each DataSource carries.
struct AppConfig {
  std::string Name;
  std::string ProviderRegion;   // for example "aws-us-east-1"
  std::string DeploymentModel;  // "GLOBAL" or "LOCAL"
  std::string Environment;
  // A vector, so order counts under ==: the same origins listed in another order make two configs
  // unequal.
  std::vector<std::string> AllowedRequestOrigins;
  friend bool operator==(const AppConfig&, const AppConfig&) = default;
};

struct MetadataField {
  bool Required = false;
  std::string Name;
  std::string FieldName;
  friend bool operator==(const MetadataField&, const MetadataField&) = default;
};

// Config and SecretConfig are two separate free-form objects, so secret settings are kept apart
// from plain ones and compared on their own.
struct AuthProviderConfig {
  std::string Name;
  std::string Type;
  bool Disabled = false;
  Object Config;
  Object SecretConfig;
  std::vector<MetadataField> MetadataFields;
  std::vector<std::string> DomainRestrictions;
  std::vector<std::string> RedirectURIs;
  friend bool operator==(const AuthProviderConfig&, const AuthProviderConfig&) = default;
};

struct CustomUserDataConfig {
  bool Enabled = false;
  std::string OstrelServiceName;
  std::string DatabaseName;
  std::string CollectionName;
  std::string UserIDField;
  std::string OnUserCreationFunctionName;
  friend bool operator==(const CustomUserDataConfig&, const CustomUserDataConfig&) = default;
};

// Mixed into DataAPIConfig together with EndpointOptions; neither base has an entry of its own in
// the record list at the end, so no Encode or Decode is declared for it here.
struct FunctionOptions {
  bool RunAsSystem = false;
  std::string RunAsUserID;
  std::string RunAsUserIDScriptSource;
  std::optional<xjson::MarshalD> CanEvaluate;
  bool LogFunctionArguments = false;
  friend bool operator==(const FunctionOptions&, const FunctionOptions&) = default;
};

struct EndpointOptions {
  bool Disabled = false;
  std::string ValidationMethod;
  std::string SecretName;
  bool FetchCustomUserData = false;
  bool CreateUserOnAuth = false;
  std::string ReturnType;
  friend bool operator==(const EndpointOptions&, const EndpointOptions&) = default;
};

// The two bases share no member names, so every member is reached unqualified; the defaulted ==
// compares the FunctionOptions part, then the EndpointOptions part, then Versions.
struct DataAPIConfig : FunctionOptions, EndpointOptions {
  // Absent and empty differ on disk (null or []), so both survive a round trip.
  std::optional<std::vector<std::string>> Versions;
  friend bool operator==(const DataAPIConfig&, const DataAPIConfig&) = default;
};

struct ServiceConfig {
  std::string Name;
  std::string Type;  // for example "ostrel" for a linked database cluster
  Object Config;
  Object SecretConfig;
  // Defaults to 0 when nothing sets it.
  int Version = 0;
  friend bool operator==(const ServiceConfig&, const ServiceConfig&) = default;
};

// Read and Write hold arbitrary Extended JSON values, not just booleans, and each may be absent on
// its own.
struct DataPermissions {
  std::optional<xjson::Value> Read;
  std::optional<xjson::Value> Write;
  friend bool operator==(const DataPermissions&, const DataPermissions&) = default;
};

// Forms a tree of any depth: each entry in Fields is again a DataAccess with its own Read, Write
// and nested Fields, while AdditionalFields stops the recursion at a plain Read and Write pair.
// Fields is a std::map, so keys are unique and kept sorted, and their input order is not kept in
// memory.
struct DataAccess : DataPermissions {
  std::map<std::string, DataAccess> Fields;
  std::optional<DataPermissions> AdditionalFields;
  friend bool operator==(const DataAccess&, const DataAccess&) = default;
};

struct DataFilter {
  std::string Name;
  xjson::MarshalD Query;
  xjson::MarshalD Projection;
  xjson::MarshalD ApplyWhen;
  friend bool operator==(const DataFilter&, const DataFilter&) = default;
};

// Adds to the field-level permission tree of DataAccess a name, an ApplyWhen expression and
// per-operation values; DocumentFilters reuses DataPermissions for its own Read and Write pair.
struct DataRole : DataAccess {
  std::string Name;
  xjson::MarshalD ApplyWhen;
  std::optional<DataPermissions> DocumentFilters;
  std::optional<xjson::Value> Insert;
  std::optional<xjson::Value> Delete;
  std::optional<xjson::Value> Search;
  friend bool operator==(const DataRole&, const DataRole&) = default;
};

struct DataSourceRule {
  // Filters and Roles are ordered lists, so reordering either one makes two rules unequal under
  // ==.
  std::vector<DataFilter> Filters;
  std::vector<DataRole> Roles;
  friend bool operator==(const DataSourceRule&, const DataSourceRule&) = default;
};

struct DataSourceNamespace {
  std::string Database;
  std::string Collection;
  friend bool operator==(const DataSourceNamespace&, const DataSourceNamespace&) = default;
};

struct DataSourceNamespaceRule : DataSourceNamespace, DataSourceRule {
  // Joins a database and collection pair with its rule by inheritance; == compares the namespace
  // part first, then the filters and roles.
  friend bool operator==(const DataSourceNamespaceRule&, const DataSourceNamespaceRule&) = default;
};

struct DataSource : ServiceConfig {
  std::vector<DataSourceNamespaceRule> Rules;
  // An optional rule kept beside the per-namespace Rules, so a source with no default rule differs
  // from one whose default rule is empty.
  std::optional<DataSourceRule> DefaultRule;
  // Still takes part in the defaulted ==, so two data sources that differ only here compare
  // unequal even though their JSON would be the same.
  std::string ProviderRegion;  // in memory only, never JSON
  friend bool operator==(const DataSource&, const DataSource&) = default;
};

// An HTTPS endpoint.
struct Endpoint {
  // Repeats the members of EndpointOptions, plus RespondResult, as its own instead of inheriting
  // them, so a change to one of the two structs is not carried over to the other.
  std::string HTTPMethod;
  std::string Route;
  std::string FunctionName;
  std::string SecretName;
  std::string ValidationMethod;
  bool RespondResult = false;
  bool FetchCustomUserData = false;
  bool CreateUserOnAuth = false;
  bool Disabled = false;
  std::string ReturnType;
  friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

// Values are keyed by name in a std::map, so each name appears once and names are kept in sorted
// order.
struct EnvironmentValues {
  // Absent (null) and empty ({}) are kept apart.
  std::optional<std::map<std::string, xjson::Value>> Values;
  friend bool operator==(const EnvironmentValues&, const EnvironmentValues&) = default;
};

// One fixed slot per environment, None included; every slot is always present, and only its inner
// Values can be absent.
struct Environments {
  EnvironmentValues None;
  EnvironmentValues Testing;
  EnvironmentValues Development;
  EnvironmentValues QA;
  EnvironmentValues Production;
  friend bool operator==(const Environments&, const Environments&) = default;
};

// Repeats RunAsSystem, RunAsUserID, RunAsUserIDScriptSource and CanEvaluate from FunctionOptions
// without inheriting them; its logging flag is DisableArgLogs rather than LogFunctionArguments.
struct FunctionConfig {
  std::string Name;
  bool Private = false;
  bool RunAsSystem = false;
  std::string RunAsUserID;
  std::string RunAsUserIDScriptSource;
  std::optional<xjson::MarshalD> CanEvaluate;
  bool DisableArgLogs = false;
  friend bool operator==(const FunctionConfig&, const FunctionConfig&) = default;
};

struct Function : FunctionConfig {
  std::string Source;  // the JavaScript text
  friend bool operator==(const Function&, const Function&) = default;
};

struct ServiceWebhookConfig {
  std::string Name;
  bool RunAsAuthedUser = false;
  std::string RunAsUserID;
  std::string RunAsUserIDScriptSource;
  std::optional<xjson::MarshalD> CanEvaluate;
  // A free-form object, like the Config of ServiceConfig.
  Object Options;
  bool RespondResult = false;
  bool DisableArgLogs = false;
  bool FetchCustomUserData = false;
  bool CreateUserOnAuth = false;
  friend bool operator==(const ServiceWebhookConfig&, const ServiceWebhookConfig&) = default;
};

struct ServiceWebhook {
  // Held as a member rather than as a base, so the settings are reached through Config and the
  // code sits beside them in Source.
  ServiceWebhookConfig Config;
  std::string Source;  // the JavaScript text
  friend bool operator==(const ServiceWebhook&, const ServiceWebhook&) = default;
};

struct BuiltinRule {
  std::string Name;
  // Optional, so a rule with no actions list differs from one whose list is empty.
  std::optional<std::vector<std::string>> Actions;
  xjson::MarshalD When;
  friend bool operator==(const BuiltinRule&, const BuiltinRule&) = default;
};

// An external service of the 20210101 layout; also the shape of its HTTP endpoint services.
struct ExternalService : ServiceConfig {
  std::vector<ServiceWebhook> IncomingWebhooks;
  // BuiltinRule entries, not the data-access rules of DataSource, although both records derive
  // from ServiceConfig.
  std::vector<BuiltinRule> Rules;
  friend bool operator==(const ExternalService&, const ExternalService&) = default;
};

struct GraphQLConfig {
  bool UseNaturalPluralization = false;
  bool DisableSchemaIntrospection = false;
  friend bool operator==(const GraphQLConfig&, const GraphQLConfig&) = default;
};

struct CustomResolver {
  std::string OnType;
  std::string FieldName;
  std::string FunctionName;
  // InputType and PayloadType are each paired with a format string; a type value may be absent
  // while its format string is still set, since the members are independent.
  std::optional<xjson::Value> InputType;
  std::string InputTypeFormat;
  std::optional<xjson::Value> PayloadType;
  std::string PayloadTypeFormat;
  friend bool operator==(const CustomResolver&, const CustomResolver&) = default;
};

struct ValidationSettings {
  std::string ReadValidationAction;
  std::string ReadValidationLevel;
  std::string WriteValidationAction;
  std::string WriteValidationLevel;
  friend bool operator==(const ValidationSettings&, const ValidationSettings&) = default;
};

struct GraphQL {
  GraphQLConfig Config;
  std::vector<CustomResolver> CustomResolvers;
  // Spelled with the appconfig:: prefix because the member takes the type's name; once the member
  // is declared, the bare name inside the struct would mean the member.
  std::optional<appconfig::ValidationSettings> ValidationSettings;
  friend bool operator==(const GraphQL&, const GraphQL&) = default;
};

struct Hosting {
  bool Enabled = false;
  std::string CustomDomain;
  std::string DefaultErrorPath;
  std::string DefaultErrorCode;
  friend bool operator==(const Hosting&, const Hosting&) = default;
};

struct LogForwarderPolicy {
  std::string Type;
  friend bool operator==(const LogForwarderPolicy&, const LogForwarderPolicy&) = default;
};

struct LogForwarderAction {
  std::string Type;
  std::string FunctionName;  // key "name"
  std::string DataSource;
  std::string Database;
  std::string Collection;
  friend bool operator==(const LogForwarderAction&, const LogForwarderAction&) = default;
};

struct LogForwarder {
  std::string Name;
  // LogTypes and LogStatuses are optional lists, so absent and empty are two different values
  // here.
  std::optional<std::vector<std::string>> LogTypes;
  std::optional<std::vector<std::string>> LogStatuses;
  LogForwarderPolicy Policy;
  LogForwarderAction Action;
  bool Disabled = false;
  friend bool operator==(const LogForwarder&, const LogForwarder&) = default;
};

struct DataSourceSchemaMetadata {
  std::string DataSource;
  std::string Database;
  std::string Collection;
  friend bool operator==(const DataSourceSchemaMetadata&, const DataSourceSchemaMetadata&) = default;
};

struct DataSourceRelationship {
  std::string Ref;
  std::string SourceKey;
  std::string ForeignKey;
  bool IsCollection = false;  // key "is_list"
  friend bool operator==(const DataSourceRelationship&, const DataSourceRelationship&) = default;
};

struct DataSourceSchema {
  DataSourceSchemaMetadata Metadata;
  // Always present as a value; Relationships below is keyed by name in a sorted std::map.
  xjson::Value Schema;
  std::map<std::string, DataSourceRelationship> Relationships;
  friend bool operator==(const DataSourceSchema&, const DataSourceSchema&) = default;
};

struct AWSEventBridgeConfig {
  std::string AccountID;
  std::string Region;
  bool ExtendedJSONEnabled = false;
  friend bool operator==(const AWSEventBridgeConfig&, const AWSEventBridgeConfig&) = default;
};
// Each event processor record wraps its settings in a Config member; these wrappers and their
// configs have no entry of their own in the list at the end, while EventProcessors and Trigger do.
struct AWSEventBridgeEventProcessor {
  AWSEventBridgeConfig Config;
  friend bool operator==(const AWSEventBridgeEventProcessor&, const AWSEventBridgeEventProcessor&) = default;
};

struct FunctionProcessorConfig {
  std::string FunctionName;
  friend bool operator==(const FunctionProcessorConfig&, const FunctionProcessorConfig&) = default;
};
struct FunctionEventProcessor {
  FunctionProcessorConfig Config;
  friend bool operator==(const FunctionEventProcessor&, const FunctionEventProcessor&) = default;
};

struct CollectionProcessorConfig {
  std::string DataSourceName;  // key "datasource_name"
  std::string Database;
  std::string Collection;
  friend bool operator==(const CollectionProcessorConfig&, const CollectionProcessorConfig&) = default;
};
struct CollectionEventProcessor {
  CollectionProcessorConfig Config;
  friend bool operator==(const CollectionEventProcessor&, const CollectionEventProcessor&) = default;
};

struct LogForwarderQueueEventProcessor {
  // Unlike the other processors, its Config is a free-form object, not a typed record.
  Object Config;
  friend bool operator==(const LogForwarderQueueEventProcessor&,
                         const LogForwarderQueueEventProcessor&) = default;
};

struct ErrorHandlerConfig {
  bool Enabled = false;
  std::string FunctionName;
  friend bool operator==(const ErrorHandlerConfig&, const ErrorHandlerConfig&) = default;
};
struct ErrorHandlerFunctionEventProcessor {
  ErrorHandlerConfig Config;
  friend bool operator==(const ErrorHandlerFunctionEventProcessor&,
                         const ErrorHandlerFunctionEventProcessor&) = default;
};

struct EventProcessors {
  // Four independent optional slots, so a trigger may carry any combination of processors,
  // including none.
  std::optional<AWSEventBridgeEventProcessor> AWSEventBridge;
  std::optional<FunctionEventProcessor> Function;
  std::optional<CollectionEventProcessor> Collection;
  std::optional<LogForwarderQueueEventProcessor> LogForwarder;
  friend bool operator==(const EventProcessors&, const EventProcessors&) = default;
};

struct BaseTrigger {
  // Shared with Trigger by inheritance; BaseTrigger itself has no entry in the list at the end.
  std::string Name;
  std::string Type;
  bool Disabled = false;
  friend bool operator==(const BaseTrigger&, const BaseTrigger&) = default;
};

// Decoding also accepts the older member "function_name", turned into a FUNCTION processor.
struct Trigger : BaseTrigger {
  Object Config;
  // Named with the appconfig:: prefix because the member reuses the type's name.
  appconfig::EventProcessors EventProcessors;
  // The error handler is kept beside EventProcessors, not inside it, and may be absent on its own.
  std::optional<ErrorHandlerFunctionEventProcessor> ErrorHandler;
  friend bool operator==(const Trigger&, const Trigger&) = default;
};

struct PBSPermissions {
  // Same shape as DataPermissions but a separate type, so values of the two neither compare with
  // nor convert to each other.
  std::optional<xjson::Value> Read;
  std::optional<xjson::Value> Write;
  friend bool operator==(const PBSPermissions&, const PBSPermissions&) = default;
};

struct SyncPartitionConfig {
  std::string Key;
  std::string Type;
  bool Required = false;
  PBSPermissions Permissions;
  friend bool operator==(const SyncPartitionConfig&, const SyncPartitionConfig&) = default;
};

struct QBSAdditionalFieldsPermissions {
  // Each flag is tri-state: absent, true or false.
  std::optional<bool> Read;
  std::optional<bool> Write;
  friend bool operator==(const QBSAdditionalFieldsPermissions&,
                         const QBSAdditionalFieldsPermissions&) = default;
};

struct QBSFieldRule {
  // Recursive like DataAccess, but its Read and Write are optional booleans rather than free-form
  // values, and its Fields map keeps keys sorted.
  std::optional<bool> Read;
  std::optional<bool> Write;
  std::map<std::string, QBSFieldRule> Fields;
  std::optional<QBSAdditionalFieldsPermissions> AdditionalFields;
  friend bool operator==(const QBSFieldRule&, const QBSFieldRule&) = default;
};

struct QBSRole {
  std::string Name;
  xjson::MarshalD ApplyWhen;
  std::optional<xjson::Value> Read;
  std::optional<xjson::Value> Write;
  // Insert and Delete still take part in the defaulted ==, so roles that differ only there compare
  // unequal though they encode the same.
  std::optional<xjson::Value> Insert;  // in memory only, never JSON
  std::optional<xjson::Value> Delete;  // in memory only, never JSON
  std::map<std::string, QBSFieldRule> Fields;
  std::optional<QBSAdditionalFieldsPermissions> AdditionalFields;
  friend bool operator==(const QBSRole&, const QBSRole&) = default;
};

struct QBSPermissions {
  // Maps each key to its list of roles; the map sorts keys, while role order inside each list is
  // kept and compared.
  std::map<std::string, std::vector<QBSRole>> Rules;
  std::vector<QBSRole> DefaultRoles;
  friend bool operator==(const QBSPermissions&, const QBSPermissions&) = default;
};

struct BaseSync {
  std::string Type;  // "partition" or "flexible"
  std::string State;
  bool DevelopmentModeEnabled = false;
  std::string ServiceName;
  std::string DatabaseName;
  // A double held in an optional, so zero days and an absent value are different.
  std::optional<double> ClientMaxOfflineDays;
  std::optional<bool> IsRecoveryModeDisabled;  // an explicit false is written
  friend bool operator==(const BaseSync&, const BaseSync&) = default;
};

struct Sync : BaseSync {
  // Partition and Permissions are independent optionals beside Type; nothing in the type ties
  // either one to the value of Type.
  std::optional<SyncPartitionConfig> Partition;
  std::vector<std::string> GlobalQueryableFieldsNames;
  // Keyed by name in a std::map, each entry holding its own list of field names.
  std::map<std::string, std::vector<std::string>> CollectionQueryableFieldsNames;
  std::vector<std::string> IndexedQueryableFieldsNames;
  std::vector<std::string> AsymmetricTables;
  std::optional<QBSPermissions> Permissions;
  bool RelaxedSchemaEnabled = false;
  friend bool operator==(const Sync&, const Sync&) = default;
};

// An app value: data, or the name of a secret when FromSecret is set. A value holding a document
// is written as plain JSON (no type wrappers); anything else keeps its Extended JSON form.
struct Value {
  std::string Name;
  xjson::Value Value;
  bool FromSecret = false;
  // Qualified because inside the struct the bare name Value now means the data member.
  friend bool operator==(const appconfig::Value&, const appconfig::Value&) = default;
};

struct App : AppConfig {
  // Lists are std::vector, so == is order-sensitive: the same functions or triggers in another
  // order make two apps unequal, while non-optional lists cannot tell absent from empty.
  std::vector<AuthProviderConfig> AuthProviderConfigs;
  // Optional, so an app with no custom-user-data block differs from one whose block has Enabled
  // set to false.
  std::optional<appconfig::CustomUserDataConfig> CustomUserDataConfig;
  std::optional<appconfig::DataAPIConfig> DataAPIConfig;
  std::vector<DataSource> DataSources;
  // Absent and empty differ: an empty list still makes the endpoints file.
  std::optional<std::vector<Endpoint>> Endpoints;
  appconfig::Environments Environments;
  std::vector<Function> Functions;
  // ExternalServices and HTTPServices share the ExternalService type and, like Endpoints, keep
  // absent and empty apart.
  std::optional<std::vector<ExternalService>> ExternalServices;
  std::optional<appconfig::GraphQL> GraphQL;
  std::optional<std::vector<ExternalService>> HTTPServices;
  std::optional<appconfig::Hosting> Hosting;
  std::vector<LogForwarder> LogForwarders;
  std::vector<DataSourceSchema> Schemas;
  std::vector<Trigger> Triggers;
  // Sync and Environments are plain members, always present, while Hosting and GraphQL are
  // optional.
  appconfig::Sync Sync;
  std::vector<appconfig::Value> Values;
  friend bool operator==(const App&, const App&) = default;
};

// A pending user registration, as the user endpoints return it.
struct LoginID {
  std::string Type;  // key "id_type", for example "email"
  std::string ID;
  bool Confirmed = false;
  friend bool operator==(const LoginID&, const LoginID&) = default;
};

struct PasswordRecord {
  // ID and DomainID are ObjectIds, while UserID is a plain string.
  xjson::ObjectId ID;
  xjson::ObjectId DomainID;
  std::vector<LoginID> LoginIDs;
  std::string UserID;
  friend bool operator==(const PasswordRecord&, const PasswordRecord&) = default;
};

// Encoding and decoding of every record above (see codec.h for the rules).
#define TESSARY_APPCONFIG_RECORD(T)             \
  void Encode(JsonWriter& w, const T& x);       \
  Result<void> Decode(const JsonNode& n, T& x); \
  inline bool IsEmpty(const T&) { return false; }
// Each line declares the three functions for one record; IsEmpty is defined inline as false, so
// emptiness checks treat every record as present and only a std::optional can mark one absent.
// Types without a line here, such as FunctionOptions or BaseSync, get none of the three.
TESSARY_APPCONFIG_RECORD(AppConfig)
TESSARY_APPCONFIG_RECORD(MetadataField)
TESSARY_APPCONFIG_RECORD(AuthProviderConfig)
TESSARY_APPCONFIG_RECORD(CustomUserDataConfig)
TESSARY_APPCONFIG_RECORD(DataAPIConfig)
TESSARY_APPCONFIG_RECORD(ServiceConfig)
TESSARY_APPCONFIG_RECORD(DataPermissions)
TESSARY_APPCONFIG_RECORD(DataAccess)
TESSARY_APPCONFIG_RECORD(DataFilter)
TESSARY_APPCONFIG_RECORD(DataRole)
TESSARY_APPCONFIG_RECORD(DataSourceRule)
TESSARY_APPCONFIG_RECORD(DataSourceNamespaceRule)
TESSARY_APPCONFIG_RECORD(DataSource)
TESSARY_APPCONFIG_RECORD(Endpoint)
TESSARY_APPCONFIG_RECORD(EnvironmentValues)
TESSARY_APPCONFIG_RECORD(Environments)
TESSARY_APPCONFIG_RECORD(FunctionConfig)
TESSARY_APPCONFIG_RECORD(Function)
TESSARY_APPCONFIG_RECORD(ServiceWebhookConfig)
TESSARY_APPCONFIG_RECORD(ServiceWebhook)
TESSARY_APPCONFIG_RECORD(BuiltinRule)
TESSARY_APPCONFIG_RECORD(ExternalService)
TESSARY_APPCONFIG_RECORD(GraphQLConfig)
TESSARY_APPCONFIG_RECORD(CustomResolver)
TESSARY_APPCONFIG_RECORD(ValidationSettings)
TESSARY_APPCONFIG_RECORD(GraphQL)
TESSARY_APPCONFIG_RECORD(Hosting)
TESSARY_APPCONFIG_RECORD(LogForwarderPolicy)
TESSARY_APPCONFIG_RECORD(LogForwarderAction)
TESSARY_APPCONFIG_RECORD(LogForwarder)
TESSARY_APPCONFIG_RECORD(DataSourceSchemaMetadata)
TESSARY_APPCONFIG_RECORD(DataSourceRelationship)
TESSARY_APPCONFIG_RECORD(DataSourceSchema)
TESSARY_APPCONFIG_RECORD(EventProcessors)
TESSARY_APPCONFIG_RECORD(Trigger)
TESSARY_APPCONFIG_RECORD(PBSPermissions)
TESSARY_APPCONFIG_RECORD(SyncPartitionConfig)
TESSARY_APPCONFIG_RECORD(QBSAdditionalFieldsPermissions)
TESSARY_APPCONFIG_RECORD(QBSFieldRule)
TESSARY_APPCONFIG_RECORD(QBSRole)
TESSARY_APPCONFIG_RECORD(QBSPermissions)
TESSARY_APPCONFIG_RECORD(Sync)
TESSARY_APPCONFIG_RECORD(Value)
TESSARY_APPCONFIG_RECORD(App)
TESSARY_APPCONFIG_RECORD(LoginID)
TESSARY_APPCONFIG_RECORD(PasswordRecord)
#undef TESSARY_APPCONFIG_RECORD

}  // namespace tessary::appconfig

/*
 * Holds one field list per configuration record, Record<T>::Fields, which names each JSON key in
 * the order it is written and says whether it is left out when empty. Fields is a template over
 * the visitor and the record's constness, so the same list drives encodeRecord, which writes
 * through EncodeVisitor, and the Decode functions, which hand the node to DecodeFields. A record
 * that embeds another calls that record's Fields in place. The macro stamps an Encode and Decode
 * pair for most types. Trigger and Value are written by hand: Trigger to accept a top-level
 * function name, and Value to write document values without type wrappers.
 */
#include "appconfig/models.h"

namespace tessary::appconfig {

// Field lists: v(key, member[, Omit::kEmpty]) in the order members are written. Embedded records
// contribute their members in place, at their position in the order.
constexpr Omit kOmit = Omit::kEmpty;

// These keys are all that the 20230101 root file holds, since WriteApp casts the App to AppConfig.
// environment and allowed_request_origins are left out when empty; the other three are always
// written.
template <>
struct Record<AppConfig> {
  template <class V, class S>
  static void Fields(V& v, S& x) {
    v("name", x.Name);
    v("provider_region", x.ProviderRegion);
    v("deployment_model", x.DeploymentModel);
    v("environment", x.Environment, kOmit);
    v("allowed_request_origins", x.AllowedRequestOrigins, kOmit);
  }
};

// Only field_name may be dropped; required and name are written even when false or empty.
template <>
struct Record<MetadataField> {
  template <class V, class S>
  static void Fields(V& v, S& x) {
    v("required", x.Required);
    v("name", x.Name);
    v("field_name", x.FieldName, kOmit);
  }
};

// name, type and disabled are always written; each remaining key appears only when it has content.
template <>
struct Record<AuthProviderConfig> {
  template <class V, class S>
  static void Fields(V& v, S& x) {
    v("name", x.Name);
    v("type", x.Type);
    v("disabled", x.Disabled);
    v("config", x.Config, kOmit);
    v("secret_config", x.SecretConfig, kOmit);
    v("metadata_fields", x.MetadataFields, kOmit);
    v("domain_restrictions", x.DomainRestrictions, kOmit);
    v("redirect_uris", x.RedirectURIs, kOmit);
  }
};

// Only enabled is always written, so a config with nothing else set shrinks to that one key.
template <>
struct Record<CustomUserDataConfig> {
  template <class V, class S>
  static void Fields(V& v, S& x) {
    v("enabled", x.Enabled);
    v("ostrel_service_name", x.OstrelServiceName, kOmit);
    v("database_name", x.DatabaseName, kOmit);
    v("collection_name", x.CollectionName, kOmit);
    v("user_id_field", x.UserIDField, kOmit);
    v("on_user_creation_function_name", x.OnUserCreationFunctionName, kOmit);
  }
};

// The FunctionOptions and EndpointOptions members are written flat beside versions, not as nested
// objects. Only run_as_system and can_evaluate may be dropped; run_as_user_id and the remaining
// keys are written even when empty or false.
template <>
struct Record<DataAPIConfig> {
  template <class V, class S>
  static void Fields(V& v, S& x) {
    v("versions", x.Versions);
    // FunctionOptions
    v("run_as_system", x.RunAsSystem, kOmit);
    v("run_as_user_id", x.RunAsUserID);
    v("run_as_user_id_script_source", x.RunAsUserIDScriptSource);
    v("can_evaluate", x.CanEvaluate, kOmit);
    v("log_function_arguments", x.LogFunctionArguments);
    // EndpointOptions
    v("disabled", x.Disabled);
    v("validation_method", x.ValidationMethod);
    v("secret_name", x.SecretName);
    v("fetch_custom_user_data", x.FetchCustomUserData);
    v("create_user_on_auth", x.CreateUserOnAuth);
    v("return_type", x.ReturnType);
  }
};

// config is written even when empty, while secret_config is dropped when empty. DataSource and
// ExternalService splice these five keys in first.
template <>
struct Record<ServiceConfig> {
  template <class V, class S>
  static void Fields(V& v, S& x) {
    v("name", x.Name);
    v("type", x.Type);
    v("config", x.Config);
    v("secret_config", x.SecretConfig, kOmit);
    v("version", x.Version);
  }
};

// Both keys may be missing, so an empty permission set is written as {}.
template <>
struct Record<DataPermissions> {
  template <class V, class S>
  static void Fields(V& v, S& x) {
    v("read", x.Read, kOmit);
    v("write", x.Write, kOmit);
  }
};

// read and write from DataPermissions come before fields and additional_fields.
template <>
struct Record<DataAccess> {
  template <class V, class S>
  static void Fields(V& v, S& x) {
    Record<DataPermissions>::Fields(v, x);
    v("fields", x.Fields, kOmit);
    v("additional_fields", x.AdditionalFields, kOmit);
  }
};

template <>
struct Record<DataFilter> {
  template <class V, class S>
  static void Fields(V& v, S& x) {
    v("name", x.Name);
    v("query", x.Query);
    v("projection", x.Projection, kOmit);
    v("apply_when", x.ApplyWhen);
  }
};

// The four keys of DataAccess follow search, so the order is name, apply_when, document_filters,
// insert, delete, search, read, write, fields, additional_fields.
template <>
struct Record<DataRole> {
  template <class V, class S>
  static void Fields(V& v, S& x) {
    v("name", x.Name);
    v("apply_when", x.ApplyWhen);
    v("document_filters", x.DocumentFilters, kOmit);
    v("insert", x.Insert, kOmit);
    v("delete", x.Delete, kOmit);
    v("search", x.Search, kOmit);
    Record<DataAccess>::Fields(v, x);
  }
};

template <>
struct Record<DataSourceRule> {
  template <class V, class S>
  static void Fields(V& v, S& x) {
    v("filters", x.Filters, kOmit);
    v("roles", x.Roles, kOmit);
  }
};

// database and collection are always written, then the optional filters and roles of
// DataSourceRule.
template <>
struct Record<DataSourceNamespaceRule> {
  template <class V, class S>
  static void Fields(V& v, S& x) {
    v("database", x.Database);
    v("collection", x.Collection);
    Record<DataSourceRule>::Fields(v, x);
  }
};

// The key order is name, type, config, secret_config and version from ServiceConfig, then rules
// and default_rule.
template <>
struct Record<DataSource> {
  template <class V, class S>
  static void Fields(V& v, S& x) {
    Record<ServiceConfig>::Fields(v, x);
    v("rules", x.Rules, kOmit);
    v("default_rule", x.DefaultRule, kOmit);
  }
};

// Only secret_name and return_type may be dropped; the booleans are always written.
template <>
struct Record<Endpoint> {
  template <class V, class S>
  static void Fields(V& v, S& x) {
    v("http_method", x.HTTPMethod);
    v("route", x.Route);
    v("function_name", x.FunctionName);
    v("secret_name", x.SecretName, kOmit);
    v("validation_method", x.ValidationMethod);
    v("respond_result", x.RespondResult);
    v("fetch_custom_user_data", x.FetchCustomUserData);
    v("create_user_on_auth", x.CreateUserOnAuth);
    v("disabled", x.Disabled);
    v("return_type", x.ReturnType, kOmit);
  }
};

template <>
struct Record<EnvironmentValues> {
  template <class V, class S>
  static void Fields(V& v, S& x) {
    v("values", x.Values);
  }
};

// All five environment keys are always written, each as its EnvironmentValues object.
template <>
struct Record<Environments> {
  template <class V, class S>
  static void Fields(V& v, S& x) {
    v("none", x.None);
    v("testing", x.Testing);
    v("development", x.Development);
    v("qa", x.QA);
    v("production", x.Production);
  }
};

// name and private are always written; the run-as, evaluation and argument-log keys appear only
// when set.
template <>
struct Record<FunctionConfig> {
  template <class V, class S>
  static void Fields(V& v, S& x) {
    v("name", x.Name);
    v("private", x.Private);
    v("run_as_system", x.RunAsSystem, kOmit);
    v("run_as_user_id", x.RunAsUserID, kOmit);
    v("run_as_user_id_script_source", x.RunAsUserIDScriptSource, kOmit);
    v("can_evaluate", x.CanEvaluate, kOmit);
    v("disable_arg_logs", x.DisableArgLogs, kOmit);
  }
};

// The FunctionConfig keys come first, then source, which is always written.
template <>
struct Record<Function> {
  template <class V, class S>
  static void Fields(V& v, S& x) {
    Record<FunctionConfig>::Fields(v, x);
    v("source", x.Source);
  }
};

// Unlike in FunctionConfig, run_as_user_id and run_as_user_id_script_source are always written
// here.
template <>
struct Record<ServiceWebhookConfig> {
  template <class V, class S>
  static void Fields(V& v, S& x) {
    v("name", x.Name);
    v("run_as_authed_user", x.RunAsAuthedUser);
    v("run_as_user_id", x.RunAsUserID);
    v("run_as_user_id_script_source", x.RunAsUserIDScriptSource);
    v("can_evaluate", x.CanEvaluate, kOmit);
    v("options", x.Options, kOmit);
    v("respond_result", x.RespondResult);
    v("disable_arg_logs", x.DisableArgLogs, kOmit);
    v("fetch_custom_user_data", x.FetchCustomUserData);
    v("create_user_on_auth", x.CreateUserOnAuth);
  }
};

template <>
struct Record<ServiceWebhook> {
  template <class V, class S>
  static void Fields(V& v, S& x) {
    v("config", x.Config);
    v("source", x.Source);
  }
};

template <>
struct Record<BuiltinRule> {
  template <class V, class S>
  static void Fields(V& v, S& x) {
    v("name", x.Name);
    v("actions", x.Actions);
    v("when", x.When);
  }
};

// The ServiceConfig keys come first, then incoming_webhooks and rules when they have entries.
template <>
struct Record<ExternalService> {
  template <class V, class S>
  static void Fields(V& v, S& x) {
    Record<ServiceConfig>::Fields(v, x);
    v("incoming_webhooks", x.IncomingWebhooks, kOmit);
    v("rules", x.Rules, kOmit);
  }
};

template <>
struct Record<GraphQLConfig> {
  template <class V, class S>
  static void Fields(V& v, S& x) {
    v("use_natural_pluralization", x.UseNaturalPluralization);
    v("disable_schema_introspection", x.DisableSchemaIntrospection);
  }
};

template <>
struct Record<CustomResolver> {
  template <class V, class S>
  static void Fields(V& v, S& x) {
    v("on_type", x.OnType);
    v("field_name", x.FieldName);
    v("function_name", x.FunctionName);
    v("input_type", x.InputType, kOmit);
    v("input_type_format", x.InputTypeFormat, kOmit);
    v("payload_type", x.PayloadType, kOmit);
    v("payload_type_format", x.PayloadTypeFormat, kOmit);
  }
};

template <>
struct Record<ValidationSettings> {
  template <class V, class S>
  static void Fields(V& v, S& x) {
    v("read_validation_action", x.ReadValidationAction);
    v("read_validation_level", x.ReadValidationLevel);
    v("write_validation_action", x.WriteValidationAction);
    v("write_validation_level", x.WriteValidationLevel);
  }
};

// config, custom_resolvers and validation_settings are always written, even when the resolver list
// is empty.
template <>
struct Record<GraphQL> {
  template <class V, class S>
  static void Fields(V& v, S& x) {
    v("config", x.Config);
    v("custom_resolvers", x.CustomResolvers);
    v("validation_settings", x.ValidationSettings);
  }
};

// Only enabled is always written; the custom domain and the default error fields appear only when
// set.
template <>
struct Record<Hosting> {
  template <class V, class S>
  static void Fields(V& v, S& x) {
    v("enabled", x.Enabled);
    v("custom_domain", x.CustomDomain, kOmit);
    v("default_error_path", x.DefaultErrorPath, kOmit);
    v("default_error_code", x.DefaultErrorCode, kOmit);
  }
};

template <>
struct Record<LogForwarderPolicy> {
  template <class V, class S>
  static void Fields(V& v, S& x) {
    v("type", x.Type);
  }
};

// The member FunctionName is stored under the key name, not function_name.
template <>
struct Record<LogForwarderAction> {
  template <class V, class S>
  static void Fields(V& v, S& x) {
    v("type", x.Type);
    v("name", x.FunctionName, kOmit);
    v("data_source", x.DataSource, kOmit);
    v("database", x.Database, kOmit);
    v("collection", x.Collection, kOmit);
  }
};

// Every key is always written, including empty log_types and log_statuses lists.
template <>
struct Record<LogForwarder> {
  template <class V, class S>
  static void Fields(V& v, S& x) {
    v("name", x.Name);
    v("log_types", x.LogTypes);
    v("log_statuses", x.LogStatuses);
    v("policy", x.Policy);
    v("action", x.Action);
    v("disabled", x.Disabled);
  }
};

template <>
struct Record<DataSourceSchemaMetadata> {
  template <class V, class S>
  static void Fields(V& v, S& x) {
    v("data_source", x.DataSource);
    v("database", x.Database);
    v("collection", x.Collection);
  }
};

// The member IsCollection is stored under the key is_list.
template <>
struct Record<DataSourceRelationship> {
  template <class V, class S>
  static void Fields(V& v, S& x) {
    v("ref", x.Ref);
    v("source_key", x.SourceKey);
    v("foreign_key", x.ForeignKey);
    v("is_list", x.IsCollection);
  }
};

template <>
struct Record<DataSourceSchema> {
  template <class V, class S>
  static void Fields(V& v, S& x) {
    v("metadata", x.Metadata, kOmit);  // a record is never empty: always written
    v("schema", x.Schema, kOmit);      // likewise
    v("relationships", x.Relationships, kOmit);
  }
};

template <>
struct Record<AWSEventBridgeConfig> {
  template <class V, class S>
  static void Fields(V& v, S& x) {
    v("account_id", x.AccountID);
    v("region", x.Region);
    v("extended_json_enabled", x.ExtendedJSONEnabled);
  }
};
// Each processor record nests its settings under a single config key.
template <>
struct Record<AWSEventBridgeEventProcessor> {
  template <class V, class S>
  static void Fields(V& v, S& x) {
    v("config", x.Config);
  }
};
template <>
struct Record<FunctionProcessorConfig> {
  template <class V, class S>
  static void Fields(V& v, S& x) {
    v("function_name", x.FunctionName);
  }
};
template <>
struct Record<FunctionEventProcessor> {
  template <class V, class S>
  static void Fields(V& v, S& x) {
    v("config", x.Config);
  }
};
template <>
struct Record<CollectionProcessorConfig> {
  template <class V, class S>
  static void Fields(V& v, S& x) {
    v("datasource_name", x.DataSourceName);
    v("database", x.Database);
    v("collection", x.Collection);
  }
};
template <>
struct Record<CollectionEventProcessor> {
  template <class V, class S>
  static void Fields(V& v, S& x) {
    v("config", x.Config);
  }
};
template <>
struct Record<LogForwarderQueueEventProcessor> {
  template <class V, class S>
  static void Fields(V& v, S& x) {
    v("config", x.Config);
  }
};
template <>
struct Record<ErrorHandlerConfig> {
  template <class V, class S>
  static void Fields(V& v, S& x) {
    v("enabled", x.Enabled);
    v("function_name", x.FunctionName);
  }
};
template <>
struct Record<ErrorHandlerFunctionEventProcessor> {
  template <class V, class S>
  static void Fields(V& v, S& x) {
    v("config", x.Config);
  }
};

// Keys are the upper-case processor type names. Each is dropped when empty, so a trigger with one
// processor writes one key.
template <>
struct Record<EventProcessors> {
  template <class V, class S>
  static void Fields(V& v, S& x) {
    v("AWS_EVENTBRIDGE", x.AWSEventBridge, kOmit);
    v("FUNCTION", x.Function, kOmit);
    v("COLLECTION", x.Collection, kOmit);
    v("LOG_FORWARDER_QUEUE", x.LogForwarder, kOmit);
  }
};

// event_processors is always written, even as {}; error_handler appears only when set.
template <>
struct Record<Trigger> {
  template <class V, class S>
  static void Fields(V& v, S& x) {
    v("name", x.Name);
    v("type", x.Type);
    v("disabled", x.Disabled);
    v("config", x.Config);
    v("event_processors", x.EventProcessors);
    v("error_handler", x.ErrorHandler, kOmit);
  }
};

// The trigger as older files and services send it: its function named at the top level.
struct triggerWire {
  // Decode fills this wrapper, so the trigger's own keys and the top-level function_name are read
  // from the same object.
  Trigger trigger;
  std::string FunctionName;
};
// Encode for Trigger uses Record<Trigger>, so function_name is read but never written.
template <>
struct Record<triggerWire> {
  template <class V, class S>
  static void Fields(V& v, S& x) {
    Record<Trigger>::Fields(v, x.trigger);
    v("function_name", x.FunctionName);
  }
};

template <>
struct Record<PBSPermissions> {
  template <class V, class S>
  static void Fields(V& v, S& x) {
    v("read", x.Read, kOmit);
    v("write", x.Write, kOmit);
  }
};

// permissions is written even when empty; required appears only when set.
template <>
struct Record<SyncPartitionConfig> {
  template <class V, class S>
  static void Fields(V& v, S& x) {
    v("key", x.Key);
    v("type", x.Type);
    v("required", x.Required, kOmit);
    v("permissions", x.Permissions);
  }
};

template <>
struct Record<QBSAdditionalFieldsPermissions> {
  template <class V, class S>
  static void Fields(V& v, S& x) {
    v("read", x.Read, kOmit);
    v("write", x.Write, kOmit);
  }
};

template <>
struct Record<QBSFieldRule> {
  template <class V, class S>
  static void Fields(V& v, S& x) {
    v("read", x.Read, kOmit);
    v("write", x.Write, kOmit);
    v("fields", x.Fields, kOmit);
    v("additional_fields", x.AdditionalFields, kOmit);
  }
};

// applyWhen is in camel case, unlike the keys around it, as is defaultRoles in QBSPermissions.
template <>
struct Record<QBSRole> {
  template <class V, class S>
  static void Fields(V& v, S& x) {
    v("name", x.Name);
    v("applyWhen", x.ApplyWhen);
    v("read", x.Read, kOmit);
    v("write", x.Write, kOmit);
    // Insert and Delete stay in memory: the service derives them.
    v("fields", x.Fields, kOmit);
    v("additional_fields", x.AdditionalFields, kOmit);
  }
};

template <>
struct Record<QBSPermissions> {
  template <class V, class S>
  static void Fields(V& v, S& x) {
    v("rules", x.Rules, kOmit);
    v("defaultRoles", x.DefaultRoles, kOmit);
  }
};

// Only development_mode_enabled is written whatever its value; every other Sync key is dropped
// when empty.
template <>
struct Record<Sync> {
  template <class V, class S>
  static void Fields(V& v, S& x) {
    // BaseSync
    v("type", x.Type, kOmit);
    v("state", x.State, kOmit);
    v("development_mode_enabled", x.DevelopmentModeEnabled);
    v("service_name", x.ServiceName, kOmit);
    v("database_name", x.DatabaseName, kOmit);
    v("client_max_offline_days", x.ClientMaxOfflineDays, kOmit);
    v("is_recovery_mode_disabled", x.IsRecoveryModeDisabled, kOmit);
    // Sync
    v("partition", x.Partition, kOmit);
    v("queryable_fields_names", x.GlobalQueryableFieldsNames, kOmit);
    v("collection_queryable_fields_names", x.CollectionQueryableFieldsNames, kOmit);
    v("indexed_queryable_fields_names", x.IndexedQueryableFieldsNames, kOmit);
    v("asymmetric_tables", x.AsymmetricTables, kOmit);
    v("permissions", x.Permissions, kOmit);
    v("relaxed_schema_enabled", x.RelaxedSchemaEnabled, kOmit);
  }
};

// Decode reads Value through this list; Encode below writes the same three keys by hand.
template <>
struct Record<Value> {
  template <class V, class S>
  static void Fields(V& v, S& x) {
    v("name", x.Name);
    v("value", x.Value);
    v("from_secret", x.FromSecret);
  }
};

// The whole app as one object: the AppConfig keys first, then the areas. data_api_config,
// endpoints, services, graphql, https_endpoints and hosting are dropped when empty; the rest, such
// as functions and triggers, are always written.
template <>
struct Record<App> {
  template <class V, class S>
  static void Fields(V& v, S& x) {
    Record<AppConfig>::Fields(v, x);
    v("auth_providers", x.AuthProviderConfigs);
    v("custom_user_data", x.CustomUserDataConfig);
    v("data_api_config", x.DataAPIConfig, kOmit);
    v("data_sources", x.DataSources);
    v("endpoints", x.Endpoints, kOmit);
    v("environments", x.Environments);
    v("functions", x.Functions);
    v("services", x.ExternalServices, kOmit);
    v("graphql", x.GraphQL, kOmit);
    v("https_endpoints", x.HTTPServices, kOmit);
    v("hosting", x.Hosting, kOmit);
    v("log_forwarders", x.LogForwarders);
    v("schemas", x.Schemas);
    v("triggers", x.Triggers);
    v("sync", x.Sync);
    v("values", x.Values);
  }
};

// The member Type is stored under the key id_type; confirmed appears only when set.
template <>
struct Record<LoginID> {
  template <class V, class S>
  static void Fields(V& v, S& x) {
    v("id_type", x.Type);
    v("id", x.ID);
    v("confirmed", x.Confirmed, kOmit);
  }
};

// The record's ID is stored under the key _id.
template <>
struct Record<PasswordRecord> {
  template <class V, class S>
  static void Fields(V& v, S& x) {
    v("_id", x.ID);
    v("domain_id", x.DomainID);
    v("login_ids", x.LoginIDs);
    v("user_id", x.UserID);
  }
};

namespace {
// Opens an object, passes the writer to the record's field list through EncodeVisitor, then closes
// the object.
template <class T>
void encodeRecord(JsonWriter& w, const T& x) {
  w.BeginObject();
  EncodeVisitor v{w};
  Record<T>::Fields(v, x);
  w.EndObject();
}
}  // namespace

// Each use defines the Encode and Decode pair for one record type. The pairs for Trigger and Value
// are written by hand below.
#define TESSARY_APPCONFIG_CODEC(T)                               \
  void Encode(JsonWriter& w, const T& x) { encodeRecord(w, x); } \
  Result<void> Decode(const JsonNode& n, T& x) { return DecodeFields(n, x); }
TESSARY_APPCONFIG_CODEC(AppConfig)
TESSARY_APPCONFIG_CODEC(MetadataField)
TESSARY_APPCONFIG_CODEC(AuthProviderConfig)
TESSARY_APPCONFIG_CODEC(CustomUserDataConfig)
TESSARY_APPCONFIG_CODEC(DataAPIConfig)
TESSARY_APPCONFIG_CODEC(ServiceConfig)
TESSARY_APPCONFIG_CODEC(DataPermissions)
TESSARY_APPCONFIG_CODEC(DataAccess)
TESSARY_APPCONFIG_CODEC(DataFilter)
TESSARY_APPCONFIG_CODEC(DataRole)
TESSARY_APPCONFIG_CODEC(DataSourceRule)
TESSARY_APPCONFIG_CODEC(DataSourceNamespaceRule)
TESSARY_APPCONFIG_CODEC(DataSource)
TESSARY_APPCONFIG_CODEC(Endpoint)
TESSARY_APPCONFIG_CODEC(EnvironmentValues)
TESSARY_APPCONFIG_CODEC(Environments)
TESSARY_APPCONFIG_CODEC(FunctionConfig)
TESSARY_APPCONFIG_CODEC(Function)
TESSARY_APPCONFIG_CODEC(ServiceWebhookConfig)
TESSARY_APPCONFIG_CODEC(ServiceWebhook)
TESSARY_APPCONFIG_CODEC(BuiltinRule)
TESSARY_APPCONFIG_CODEC(ExternalService)
TESSARY_APPCONFIG_CODEC(GraphQLConfig)
TESSARY_APPCONFIG_CODEC(CustomResolver)
TESSARY_APPCONFIG_CODEC(ValidationSettings)
TESSARY_APPCONFIG_CODEC(GraphQL)
TESSARY_APPCONFIG_CODEC(Hosting)
TESSARY_APPCONFIG_CODEC(LogForwarderPolicy)
TESSARY_APPCONFIG_CODEC(LogForwarderAction)
TESSARY_APPCONFIG_CODEC(LogForwarder)
TESSARY_APPCONFIG_CODEC(DataSourceSchemaMetadata)
TESSARY_APPCONFIG_CODEC(DataSourceRelationship)
TESSARY_APPCONFIG_CODEC(DataSourceSchema)
TESSARY_APPCONFIG_CODEC(EventProcessors)
TESSARY_APPCONFIG_CODEC(PBSPermissions)
TESSARY_APPCONFIG_CODEC(SyncPartitionConfig)
TESSARY_APPCONFIG_CODEC(QBSAdditionalFieldsPermissions)
TESSARY_APPCONFIG_CODEC(QBSFieldRule)
TESSARY_APPCONFIG_CODEC(QBSRole)
TESSARY_APPCONFIG_CODEC(QBSPermissions)
TESSARY_APPCONFIG_CODEC(Sync)
TESSARY_APPCONFIG_CODEC(App)
TESSARY_APPCONFIG_CODEC(LoginID)
TESSARY_APPCONFIG_CODEC(PasswordRecord)
#undef TESSARY_APPCONFIG_CODEC

void Encode(JsonWriter& w, const Trigger& x) { encodeRecord(w, x); }

// x is moved into the wrapper and moved back before the error check, so x is never left
// moved-from, even when decoding fails part way.
Result<void> Decode(const JsonNode& n, Trigger& x) {
  triggerWire wire{std::move(x), {}};
  auto r = DecodeFields(n, wire);
  x = std::move(wire.trigger);
  if (!r) return r;
  // The older top-level function name still means a FUNCTION processor, unless one is given.
  if (!x.EventProcessors.Function && !wire.FunctionName.empty()) {
    // For {"function_name": "f"} with no FUNCTION processor, Function becomes a processor whose
    // config names f. If event_processors already holds FUNCTION, the top-level name is ignored.
    x.EventProcessors.Function = FunctionEventProcessor{{wire.FunctionName}};
  }
  return {};
}

// Writes the same keys in the same order as Record<Value>, but by hand, so a document value can be
// written differently from other kinds.
void Encode(JsonWriter& w, const Value& x) {
  w.BeginObject();
  w.Key("name");
  w.String(x.Name);
  w.Key("value");
  if (x.Value.V.GetKind() == xjson::Kind::kDocument) {
    // A document value is plain configuration data: no type wrappers in it.
    xjson::Value plain = x.Value;
    // Only the copy gets DisableExtended, so x keeps its own options.
    plain.Options.DisableExtended = true;
    Encode(w, plain);
  } else {
    // Other kinds are encoded with the options they already carry.
    Encode(w, x.Value);
  }
  w.Key("from_secret");
  w.Bool(x.FromSecret);
  w.EndObject();
}

// Decoding needs no special case: the generic field list reads all three keys.
Result<void> Decode(const JsonNode& n, Value& x) { return DecodeFields(n, x); }

}  // namespace tessary::appconfig

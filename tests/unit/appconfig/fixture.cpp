/*
 * Helpers for appconfig tests. X and D parse JSON text into xjson::Value and xjson::MarshalD and
 * record a test failure, naming the text and the parser's message, when parsing fails. O hands its
 * text to Object::parse without that check. RichApp builds an App that fills many sections with
 * uncommon content: non-ASCII text, repeated keys, extended-JSON kinds, functions with slashes in
 * their names, disabled items, and empty lists or maps set explicitly. The external and HTTP
 * services are added only when asked for.
 */
#include "fixture.h"

#include <gtest/gtest.h>

namespace tessary::appconfig::testing {

xjson::Value X(std::string_view json) {
  xjson::Value v;
  auto r = v.UnmarshalJSON(json);
  // EXPECT rather than ASSERT lets the test go on, and the caller still gets v in whatever state
  // UnmarshalJSON left it.
  EXPECT_TRUE(r.has_value()) << json << ": " << (r ? "" : r.error().Message());
  return v;
}

xjson::MarshalD D(std::string_view json) {
  xjson::MarshalD d;
  auto r = d.UnmarshalJSON(json);
  // Same check as X, but parsing into xjson::MarshalD.
  EXPECT_TRUE(r.has_value()) << json << ": " << (r ? "" : r.error().Message());
  return d;
}

// No expectation is checked here; what happens on invalid JSON is left to Object::parse.
Object O(std::string_view json) { return Object::parse(json); }

// Every call builds a new App and returns it by value, so a test may change its copy freely.
App RichApp(WithServices services) {
  App app;
  // The name holds non-ASCII letters, so name handling is exercised with multi-byte UTF-8.
  app.Name = "résumé-app";
  app.ProviderRegion = "aws-us-east-1";
  app.DeploymentModel = "GLOBAL";
  app.Environment = "development";
  app.AllowedRequestOrigins = {"https://a.example", "http://localhost:3000"};

  AuthProviderConfig anon{.Name = "anon-user", .Type = "anon-user"};
  // This provider is disabled. Its config holds a fractional number, its secret config holds angle
  // brackets, and it uses metadata fields, domain restrictions and redirect URIs together.
  AuthProviderConfig custom{.Name = "custom-token",
                            .Type = "custom-token",
                            .Disabled = true,
                            .Config = O(R"({"audience":["x"],"signingAlgorithm":"HS256","n":1.5})"),
                            .SecretConfig = O(R"({"signingKeys":["key<1>"]})"),
                            .MetadataFields = {{.Required = true, .Name = "email", .FieldName = "mail"}},
                            .DomainRestrictions = {"example.com"},
                            .RedirectURIs = {"myapp://cb"}};
  // The order anon, then custom is the order a comparison will expect back.
  app.AuthProviderConfigs = {anon, custom};
  app.CustomUserDataConfig = CustomUserDataConfig{.Enabled = true,
                                                  .OstrelServiceName = "ostrel-vellor",
                                                  .DatabaseName = "db",
                                                  .CollectionName = "users",
                                                  .UserIDField = "uid",
                                                  .OnUserCreationFunctionName = "onCreate"};
  DataAPIConfig dataAPI;
  dataAPI.Versions = std::vector<std::string>{"v1"};
  dataAPI.RunAsSystem = true;
  // CanEvaluate puts an extended-JSON ObjectId under a key that starts with "%%".
  dataAPI.CanEvaluate = D(R"({"%%user.id":{"$oid":"5f1a2b3c4d5e6f7a8b9c0d1e"}})");
  dataAPI.ReturnType = "EJSON";
  dataAPI.ValidationMethod = "NO_VALIDATION";
  app.DataAPIConfig = dataAPI;

  DataSource cluster;
  cluster.Name = "ostrel-vellor";
  cluster.Type = "ostrel";
  // The cluster config mixes strings with a boolean false.
  cluster.Config = O(R"({"clusterName":"Cluster0","readPreference":"primary","wireProtocolEnabled":false})");
  cluster.Version = 1;
  DataRole owner;
  owner.Name = "owner";
  owner.ApplyWhen = D(R"({"owner_id":"%%user.id","owner_id":"dup"})");  // repeated key
  owner.Read = X("true");
  owner.Write = X(R"({"owner_id":"%%user.id"})");
  owner.Insert = X("true");
  owner.Search = X("false");
  // The field entry is default-constructed first, then only its Read is set, leaving its other
  // permissions as the default leaves them.
  owner.Fields["title"] = DataAccess{};
  owner.Fields["title"].Read = X("true");
  // Read is set while Write is explicitly std::nullopt, covering a permission block with one side
  // absent.
  owner.AdditionalFields = DataPermissions{.Read = X("true"), .Write = std::nullopt};
  DataSourceNamespaceRule rule;
  rule.Database = "shop";
  rule.Collection = "orders";
  rule.Filters = {DataFilter{.Name = "f1",
                             .Query = D(R"({"when":{"$date":{"$numberLong":"1600000000000"}}})"),
                             .Projection = D(R"({"secret":{"$numberInt":"0"}})"),
                             .ApplyWhen = D("{}")}};
  rule.Roles = {owner};
  cluster.Rules = {rule};
  DataSourceRule defaultRule;
  // The default rule holds a single role, filled in place by index.
  defaultRule.Roles = {DataRole{}};
  defaultRule.Roles[0].Name = "readAll";
  defaultRule.Roles[0].ApplyWhen = D("{}");
  defaultRule.Roles[0].Read = X("true");
  cluster.DefaultRule = defaultRule;
  DataSource lake;
  lake.Name = "lake";
  lake.Type = "datalake";
  lake.Config = O(R"({"dataLakeName":"L"})");
  // Two data sources of different types: the cluster carries rules and a default rule, and the
  // lake carries only a config.
  app.DataSources = {cluster, lake};

  app.Endpoints = std::vector<Endpoint>{Endpoint{.HTTPMethod = "GET",
                                                 .Route = "/hello",
                                                 .FunctionName = "hello",
                                                 .SecretName = "s",
                                                 .ValidationMethod = "SECRET_AS_QUERY_PARAM",
                                                 .RespondResult = true,
                                                 .ReturnType = "JSON"}};

  // Development values mix a string with angle brackets, typed numbers in numberLong and
  // numberDouble form, and a document of the rarer extended-JSON kinds.
  app.Environments.Development.Values = std::map<std::string, xjson::Value>{
      {"apiBase", X(R"("https://dev.example/<api>")")},
      {"limits", X(R"({"max":{"$numberLong":"9007199254740993"},"ratio":{"$numberDouble":"0.25"}})")},
      // The rarer kinds, each of which must come back in the same form.
      {"kinds",
       X(R"j({"c":{"$code":"f()"},"cs":{"$code":"g()","$scope":{"a":{"$numberInt":"1"}}},)j"
         R"j("s":{"$symbol":"sym"},"p":{"$dbPointer":{"$ref":"coll","$id":{"$oid":"5f1a2b3c4d5e6f7a8b9c0d1e"}}},)j"
         R"j("mn":{"$minKey":1},"mx":{"$maxKey":1},"u":{"$undefined":true},)j"
         R"j("ref":{"$ref":"coll","$id":{"$oid":"5f1a2b3c4d5e6f7a8b9c0d1e"},"$db":"d"},)j"
         R"j("big":{"$numberDouble":"1e+300"},"neg":{"$numberDecimal":"-1.5E-10"},)j"
         R"j("uuid":{"$binary":{"base64":"AAECAwQFBgcICQoLDA0ODw==","subType":"04"}}})j")}};
  // Production gets an explicitly empty map, while None below holds one flag.
  app.Environments.Production.Values = std::map<std::string, xjson::Value>{};
  app.Environments.None.Values = std::map<std::string, xjson::Value>{{"flag", X("true")}};

  Function hello;
  hello.Name = "hello";
  hello.Private = true;
  hello.CanEvaluate = D(R"({"a":{"$numberInt":"1"}})");
  hello.Source = "exports = function() { return \"héllo\\u2028 <b>&\"; };\n";
  Function nested;
  // A slash in the name exercises function names that are paths.
  nested.Name = "utils/format";
  nested.RunAsSystem = true;
  nested.Source = "exports = (x) => `${x}`;\n";
  Function unlisted;
  unlisted.Name = "lib/helper";
  unlisted.DisableArgLogs = true;
  unlisted.Source = "exports = () => 1;\n";
  // The three functions differ in Private, RunAsSystem and DisableArgLogs, so each of these flags
  // is set on exactly one of them.
  app.Functions = {hello, nested, unlisted};

  GraphQL graphql;
  graphql.Config.UseNaturalPluralization = true;
  // The four settings are given by position.
  graphql.ValidationSettings = ValidationSettings{"ERROR", "STRICT", "ERROR", "STRICT"};
  // One resolver uses a custom object input type and a scalar payload.
  CustomResolver resolver{
      .OnType = "Query",
      .FieldName = "getUser",
      .FunctionName = "hello",
      .InputType = X(R"({"type":"object","title":"In","properties":{"id":{"type":"string"}}})"),
      .InputTypeFormat = "custom",
      .PayloadType = X(R"("String")"),
      .PayloadTypeFormat = "scalar"};
  graphql.CustomResolvers = {resolver};
  app.GraphQL = graphql;

  app.Hosting = Hosting{.Enabled = true,
                        .CustomDomain = "www.example.com",
                        .DefaultErrorPath = "/404.html",
                        .DefaultErrorCode = "404"};

  LogForwarder fwd;
  fwd.Name = "to-collection";
  fwd.LogTypes = std::vector<std::string>{"auth", "function"};
  // LogStatuses is set to an explicit empty list, while LogTypes has two entries.
  fwd.LogStatuses = std::vector<std::string>{};
  fwd.Policy.Type = "batch";
  fwd.Action = LogForwarderAction{
      .Type = "collection", .DataSource = "ostrel-vellor", .Database = "logs", .Collection = "entries"};
  app.LogForwarders = {fwd};

  DataSourceSchema schema;
  schema.Metadata = {"ostrel-vellor", "shop", "orders"};
  // The properties mix typed extended-JSON defaults and examples with plain strings; one of them
  // is non-ASCII and one is named title, like the top-level key.
  schema.Schema =
      X(R"({"title":"Order","bsonType":"object","properties":{"_id":{"bsonType":"objectId"},)"
        R"("total":{"bsonType":"decimal","default":{"$numberDecimal":"12.50"}},)"
        R"("tag":{"bsonType":"binData","example":{"$binary":{"base64":"AQID","subType":"00"}}},)"
        R"("re":{"pattern":{"$regularExpression":{"pattern":"^a","options":"i"}}},)"
        R"("ts":{"example":{"$timestamp":{"t":1,"i":2}}},"oid":{"$oid":"5f1a2b3c4d5e6f7a8b9c0d1e"},)"
        R"("name":"Zoë ✓","title":"again"}})");
  // The relationship's reference, local field, foreign field and flag are given by position.
  schema.Relationships["customer"] =
      DataSourceRelationship{"#/relationship/ostrel-vellor/shop/customers", "customer_id", "_id", false};
  // A second schema with no relationships, for a collection the first schema's relationship points
  // to.
  DataSourceSchema onlySchema;
  onlySchema.Metadata = {"ostrel-vellor", "shop", "customers"};
  onlySchema.Schema = X(R"({"title":"Customer","bsonType":"object"})");
  app.Schemas = {schema, onlySchema};

  Trigger dbTrigger;
  dbTrigger.Name = "onOrder";
  dbTrigger.Type = "DATABASE";
  dbTrigger.Config = O(R"({"operation_types":["INSERT"],"match":{},"full_document":true})");
  // The database trigger sends events to a function and has an error handler, while the scheduled
  // trigger below is disabled and uses an event bridge processor.
  dbTrigger.EventProcessors.Function = FunctionEventProcessor{{"hello"}};
  dbTrigger.ErrorHandler = ErrorHandlerFunctionEventProcessor{{true, "onError"}};
  Trigger schedTrigger;
  schedTrigger.Name = "nightly";
  schedTrigger.Type = "SCHEDULED";
  schedTrigger.Disabled = true;
  schedTrigger.Config = O(R"({"schedule":"0 0 * * *"})");
  schedTrigger.EventProcessors.AWSEventBridge =
      AWSEventBridgeEventProcessor{{"123456789012", "us-east-1", true}};
  app.Triggers = {dbTrigger, schedTrigger};

  app.Sync.Type = "flexible";
  app.Sync.State = "enabled";
  app.Sync.DevelopmentModeEnabled = true;
  app.Sync.ServiceName = "ostrel-vellor";
  app.Sync.DatabaseName = "sync";
  app.Sync.ClientMaxOfflineDays = 30;
  app.Sync.IsRecoveryModeDisabled = false;
  app.Sync.GlobalQueryableFieldsNames = {"owner_id"};
  app.Sync.CollectionQueryableFieldsNames = {{"orders", {"total"}}};
  app.Sync.AsymmetricTables = {"events"};
  QBSRole qbs;
  qbs.Name = "owner";
  qbs.ApplyWhen = D("{}");
  qbs.Read = X(R"({"owner_id":"%%user.id"})");
  // The field rule sets Read to false.
  qbs.Fields["secret"] = QBSFieldRule{.Read = false};
  // The same role serves as the rule for orders and as the default role.
  app.Sync.Permissions = QBSPermissions{.Rules = {{"orders", {qbs}}}, .DefaultRoles = {qbs}};

  // plainDoc repeats key b and has non-ASCII keys and HTML-special characters; secretRef is marked
  // FromSecret; typed holds an extended-JSON date; number is a bare integer.
  app.Values = {
      Value{.Name = "plainDoc", .Value = X(R"({"b":1,"a":[1,2.5,"x"],"b":"repeated","ü":"ñ<>&"})")},
      Value{.Name = "secretRef", .Value = X(R"("my-secret")"), .FromSecret = true},
      Value{.Name = "typed", .Value = X(R"({"$date":{"$numberLong":"1700000000123"}})")},
      Value{.Name = "number", .Value = X("42")},
  };

  // Services are added only for WithServices::kYes, so the returned App can be built with or
  // without them.
  if (services == WithServices::kYes) {
    ExternalService notifier;
    notifier.Name = "notifier";
    notifier.Type = "http";
    // Both services take Object::object() as their config, and only notifier has rules.
    notifier.Config = Object::object();
    notifier.Version = 1;
    notifier.Rules = {BuiltinRule{.Name = "allowPost",
                                  .Actions = std::vector<std::string>{"post"},
                                  .When = D(R"({"%%args.url.host":{"%in":["notify.example"]}})")}};
    ServiceWebhook hook;
    hook.Config.Name = "incoming";
    hook.Config.RunAsAuthedUser = true;
    hook.Config.Options = O(R"({"httpMethod":"POST","validationMethod":"NO_VALIDATION"})");
    hook.Config.RespondResult = true;
    hook.Source = "exports = function(payload) { return payload; };\n";
    notifier.IncomingWebhooks = {hook};
    app.ExternalServices = std::vector<ExternalService>{notifier};

    // A second http service goes into HTTPServices rather than ExternalServices, with a webhook
    // whose config sets only its name.
    ExternalService http;
    http.Name = "legacyHttp";
    http.Type = "http";
    http.Config = Object::object();
    http.Version = 1;
    ServiceWebhook webhook;
    webhook.Config.Name = "hook";
    webhook.Source = "exports = () => 'ok';\n";
    http.IncomingWebhooks = {webhook};
    app.HTTPServices = std::vector<ExternalService>{http};
  }
  return app;
}

}  // namespace tessary::appconfig::testing

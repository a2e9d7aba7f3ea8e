// App, template and data-source endpoints of the admin API, and the JSON forms of their records.
#include <algorithm>
#include <cctype>

#include "base/feedback.h"
#include "base/format.h"
#include "base/strings.h"
#include "dosk/client.h"
#include "dosk/internal.h"
#include "dosk/zip_archive.h"

namespace tessary::dosk {

namespace {

using http::RecordReader;
using ojson = nlohmann::ordered_json;

// The group ID goes through PathSegment before it is placed in the admin apps path.
std::string appsPath(std::string_view g) { return Sprintf("/api/admin/v3.0/groups/%s/apps", PathSegment(g)); }
using detail::appPath;

// Reads the Meta members of an object; `with_template` is false for an App, whose template_id
// belongs to the App itself.
void readMeta(RecordReader& r, Meta& m, bool with_template) {
  r.Str("provider_region", m.ProviderRegion);
  std::string s;
  // The enum-like fields are read as text and then converted. s is cleared between reads so that
  // the environment never starts from the deployment model's text.
  r.Str("deployment_model", s);
  m.DeploymentModel = dosk::DeploymentModel(s);
  s.clear();
  r.Str("environment", s);
  m.Environment = dosk::Environment(s);
  r.Strings("allowed_request_origins", m.AllowedRequestOrigins);
  if (with_template) r.Str("template_id", m.Template);
  // data_source is kept as untyped JSON rather than decoded into fields.
  r.Any("data_source", m.DataSource);
}

// Only non-empty fields are written, so an empty Meta becomes {}. A request body built from it
// therefore leaves those keys to the service.
void writeMeta(ojson& j, const Meta& m, bool with_template) {
  if (!m.ProviderRegion.empty()) j["provider_region"] = m.ProviderRegion;
  if (!m.DeploymentModel.String().empty()) j["deployment_model"] = m.DeploymentModel.String();
  if (!m.Environment.String().empty()) j["environment"] = m.Environment.String();
  if (!m.AllowedRequestOrigins.empty()) j["allowed_request_origins"] = m.AllowedRequestOrigins;
  if (with_template && !m.Template.empty()) j["template_id"] = m.Template;
  // The stored JSON is converted to the ordered form before it is inserted.
  if (!m.DataSource.is_null()) j["data_source"] = ojson(m.DataSource);
}

Result<IncomingWebhookSummary> decodeWebhook(const nlohmann::json& j) {
  RecordReader r(j, "webhook");
  IncomingWebhookSummary w;
  r.Str("name", w.Name);
  r.Str("url", w.URL);
  // Done reports any error the reader collected, such as a member of the wrong type, and the whole
  // webhook fails with it.
  if (auto d = r.Done(); !d) return Fail(d.error());
  return w;
}

ojson webhooksJSON(const std::vector<IncomingWebhookSummary>& hooks) {
  // An empty list still yields [], so "webhooks" is always an array.
  ojson arr = ojson::array();
  for (const auto& w : hooks) arr.push_back(ojson{{"name", w.Name}, {"url", w.URL}});
  return arr;
}

Result<Template> decodeTemplate(const nlohmann::json& j) {
  RecordReader r(j, "template");
  Template t;
  r.Str("id", t.ID);
  r.Str("name", t.Name);
  if (auto d = r.Done(); !d) return Fail(d.error());
  return t;
}

Result<Templates> decodeTemplates(const nlohmann::json& j) {
  auto list = detail::DecodeList<Template>(j, decodeTemplate);
  if (!list) return Fail(list.error());
  // The decoded vector is copied element by element into the Templates container.
  return Templates(list->begin(), list->end());
}

}  // namespace

// For example, ClientAppID "app-x" and GroupID "g1" give "app-x (g1)".
std::string App::Option() const { return Sprintf("%s (%s)", ClientAppID, GroupID); }

std::map<std::string, Template> Templates::MapByID() const {
  std::map<std::string, Template> out;
  // When two templates share an ID, the later one in the list wins.
  for (const Template& t : *this) out[t.ID] = t;
  return out;
}

nlohmann::ordered_json MetaToJSON(const Meta& m) {
  ojson j = ojson::object();
  // The standalone Meta form includes template_id, unlike the form nested in an App.
  writeMeta(j, m, true);
  return j;
}

nlohmann::ordered_json AppToJSON(const App& a) {
  ojson j = ojson::object();
  // The App's own TemplateID is written below, so Meta's template is left out here. Apart from the
  // Meta fields, every App field is written even when it is empty or zero.
  writeMeta(j, a.Meta, false);
  j["_id"] = a.ID;
  j["client_app_id"] = a.ClientAppID;
  j["name"] = a.Name;
  j["domain_id"] = a.DomainID;
  j["group_id"] = a.GroupID;
  j["last_used"] = a.LastUsed;
  j["last_modified"] = a.LastModified;
  j["product"] = a.Product;
  j["template_id"] = a.TemplateID;
  return j;
}

Result<App> AppFromJSON(const nlohmann::json& j) {
  RecordReader r(j, "app");
  App a;
  // This mirrors AppToJSON, and template_id is read into the App rather than into Meta.
  readMeta(r, a.Meta, false);
  r.Str("_id", a.ID);
  r.Str("client_app_id", a.ClientAppID);
  r.Str("name", a.Name);
  r.Str("domain_id", a.DomainID);
  r.Str("group_id", a.GroupID);
  r.Int64("last_used", a.LastUsed);
  r.Int64("last_modified", a.LastModified);
  r.Str("product", a.Product);
  r.Str("template_id", a.TemplateID);
  if (auto d = r.Done(); !d) return Fail(d.error());
  return a;
}

Result<dosk::HTTPEndpoints> HTTPEndpointsFromJSON(const nlohmann::json& j) {
  dosk::HTTPEndpoints out;
  auto list =
      detail::DecodeList<HTTPEndpointSummary>(j, [](const nlohmann::json& e) -> Result<HTTPEndpointSummary> {
        RecordReader r(e, "http endpoint");
        HTTPEndpointCombined c;
        r.Str("name", c.Name);
        r.List("webhooks", c.IncomingWebhooks, decodeWebhook);
        r.Str("route", c.Route);
        r.Str("http_method", c.HTTPMethod);
        r.Str("url", c.URL);
        if (auto d = r.Done(); !d) return Fail(d.error());
        if (!c.Name.empty()) return HTTPServiceSummary{c.Name, c.IncomingWebhooks};
        if (!c.Route.empty()) return EndpointSummary{c.Route, c.HTTPMethod, c.URL};
        return c;
      });
  if (!list) return Fail(list.error());
  out.Summaries = std::move(*list);
  return out;
}

nlohmann::ordered_json HTTPEndpointsToJSON(const dosk::HTTPEndpoints& e) {
  ojson arr = ojson::array();
  for (const auto& s : e.Summaries) {
    ojson j = ojson::object();
    // Each variant writes only its own keys, so decoding the result narrows to the same variant
    // again.
    if (const auto* svc = std::get_if<HTTPServiceSummary>(&s)) {
      j["name"] = svc->Name;
      j["webhooks"] = webhooksJSON(svc->IncomingWebhooks);
    } else if (const auto* ep = std::get_if<EndpointSummary>(&s)) {
      j["route"] = ep->Route;
      j["http_method"] = ep->HTTPMethod;
      j["url"] = ep->URL;
    } else {
      const auto& c = std::get<HTTPEndpointCombined>(s);
      j["name"] = c.Name;
      j["webhooks"] = webhooksJSON(c.IncomingWebhooks);
      j["route"] = c.Route;
      j["http_method"] = c.HTTPMethod;
      j["url"] = c.URL;
    }
    arr.push_back(std::move(j));
  }
  return arr;
}

Result<dosk::AppDescription> AppDescriptionFromJSON(const nlohmann::json& j) {
  RecordReader r(j, "app description");
  dosk::AppDescription d;
  r.Str("client_app_id", d.ClientAppID);
  r.Str("name", d.Name);
  r.Str("tavin_url", d.TavinURL);
  // List sections are decoded element by element through their own readers. An element's error is
  // reported through the outer reader and checked by the final Done.
  r.List("data_sources", d.DataSources, [](const nlohmann::json& e) -> Result<DataSourceSummary> {
    RecordReader rr(e, "data source summary");
    DataSourceSummary s;
    rr.Str("name", s.Name);
    rr.Str("type", s.Type);
    rr.Str("data_source", s.DataSource);
    if (auto x = rr.Done(); !x) return Fail(x.error());
    return s;
  });
  // Sections read through Get are decoded only when present. A nested reader's error ends the
  // decoding at once.
  if (const nlohmann::json* he = r.Get("http_endpoints")) {
    auto e = HTTPEndpointsFromJSON(*he);
    if (!e) return Fail(e.error());
    d.HTTPEndpoints = std::move(*e);
  }
  // services is checked for directly, so a missing key leaves ServiceDescs unset. That is
  // different from an empty list.
  if (j.is_object() && j.contains("services")) {
    std::vector<ServiceSummary> services;
    r.List("services", services, [](const nlohmann::json& e) -> Result<ServiceSummary> {
      RecordReader rr(e, "service summary");
      ServiceSummary s;
      rr.Str("name", s.Name);
      rr.Str("type", s.Type);
      rr.List("webhooks", s.IncomingWebhooks, decodeWebhook);
      if (auto x = rr.Done(); !x) return Fail(x.error());
      return s;
    });
    d.ServiceDescs = std::move(services);
  }
  r.List("auth_providers", d.AuthProviders, [](const nlohmann::json& e) -> Result<AuthProviderSummary> {
    RecordReader rr(e, "auth provider summary");
    AuthProviderSummary s;
    rr.Str("name", s.Name);
    rr.Str("type", s.Type);
    rr.Bool("enabled", s.Enabled);
    if (auto x = rr.Done(); !x) return Fail(x.error());
    return s;
  });
  // CustomUserData is filled in place, so a missing section leaves its defaults.
  if (const nlohmann::json* cud = r.Get("custom_user_data")) {
    RecordReader rr(*cud, "custom user data summary");
    auto& c = d.CustomUserData;
    rr.Bool("enabled", c.Enabled);
    rr.Str("data_source", c.DataSource);
    rr.Str("database", c.Database);
    rr.Str("collection", c.Collection);
    rr.Str("user_id_field", c.UserIDField);
    rr.Str("on_user_creation_function_name", c.OnUserCreationFunctionName);
    if (auto x = rr.Done(); !x) return Fail(x.error());
  }
  r.Strings("values", d.Values);
  // Hosting is set only when the key exists.
  if (const nlohmann::json* h = r.Get("hosting")) {
    RecordReader rr(*h, "hosting summary");
    HostingSummary s;
    rr.Bool("enabled", s.Enabled);
    rr.Str("status", s.Status);
    rr.Str("url", s.URL);
    if (auto x = rr.Done(); !x) return Fail(x.error());
    d.Hosting = s;
  }
  r.List("functions", d.Functions, [](const nlohmann::json& e) -> Result<FunctionSummary> {
    RecordReader rr(e, "function summary");
    FunctionSummary s;
    rr.Str("name", s.Name);
    rr.Str("path", s.Path);
    if (auto x = rr.Done(); !x) return Fail(x.error());
    return s;
  });
  if (const nlohmann::json* sy = r.Get("sync")) {
    RecordReader rr(*sy, "sync summary");
    auto& s = d.Sync;
    rr.Str("state", s.State);
    rr.Str("data_source", s.DataSource);
    rr.Str("database", s.Database);
    rr.Bool("development_mode_enabled", s.DevelopmentModeEnabled);
    if (auto x = rr.Done(); !x) return Fail(x.error());
  }
  if (const nlohmann::json* g = r.Get("graphql")) {
    RecordReader rr(*g, "graphql summary");
    GraphQLSummary s;
    rr.Str("url", s.URL);
    rr.Strings("custom_resolvers", s.CustomResolvers);
    if (auto x = rr.Done(); !x) return Fail(x.error());
    d.GraphQL = s;
  }
  // The environment is kept here as plain text, not converted as in Meta.
  r.Str("environment", d.Environment);
  r.List("event_subscription", d.EventSubscription,
         [](const nlohmann::json& e) -> Result<EventSubscriptionSummary> {
           RecordReader rr(e, "event subscription summary");
           EventSubscriptionSummary s;
           rr.Str("name", s.Name);
           rr.Str("type", s.Type);
           rr.Bool("enabled", s.Enabled);
           if (auto x = rr.Done(); !x) return Fail(x.error());
           return s;
         });
  r.List("log_forwarders", d.LogForwarders, [](const nlohmann::json& e) -> Result<LogForwarderSummary> {
    RecordReader rr(e, "log forwarder summary");
    LogForwarderSummary s;
    rr.Str("name", s.Name);
    rr.Bool("enabled", s.Enabled);
    if (auto x = rr.Done(); !x) return Fail(x.error());
    return s;
  });
  // Problems on the top-level reader, such as a mistyped member, surface only here, after all
  // sections.
  if (auto x = r.Done(); !x) return Fail(x.error());
  return d;
}

nlohmann::ordered_json AppDescriptionToJSON(const dosk::AppDescription& in) {
  // The input is copied so that sorting the data sources by name does not reorder the caller's
  // description. stable_sort keeps same-named sources in their original order.
  dosk::AppDescription d = in;
  std::stable_sort(d.DataSources.begin(), d.DataSources.end(),
                   [](const DataSourceSummary& a, const DataSourceSummary& b) { return a.Name < b.Name; });
  ojson j = ojson::object();
  j["client_app_id"] = d.ClientAppID;
  j["name"] = d.Name;
  j["tavin_url"] = d.TavinURL;
  ojson ds = ojson::array();
  for (const auto& s : d.DataSources)
    ds.push_back(ojson{{"name", s.Name}, {"type", s.Type}, {"data_source", s.DataSource}});
  j["data_sources"] = std::move(ds);
  // http_endpoints is written only when present, and services only when present and non-empty.
  if (d.HTTPEndpoints) j["http_endpoints"] = HTTPEndpointsToJSON(*d.HTTPEndpoints);
  if (d.ServiceDescs && !d.ServiceDescs->empty()) {
    ojson arr = ojson::array();
    for (const auto& s : *d.ServiceDescs) {
      arr.push_back(
          ojson{{"name", s.Name}, {"type", s.Type}, {"webhooks", webhooksJSON(s.IncomingWebhooks)}});
    }
    j["services"] = std::move(arr);
  }
  ojson ap = ojson::array();
  for (const auto& s : d.AuthProviders)
    ap.push_back(ojson{{"name", s.Name}, {"type", s.Type}, {"enabled", s.Enabled}});
  j["auth_providers"] = std::move(ap);
  {
    const auto& c = d.CustomUserData;
    ojson cj = ojson::object();
    // custom_user_data is always written. Its function name is omitted when empty.
    cj["enabled"] = c.Enabled;
    cj["data_source"] = c.DataSource;
    cj["database"] = c.Database;
    cj["collection"] = c.Collection;
    cj["user_id_field"] = c.UserIDField;
    if (!c.OnUserCreationFunctionName.empty())
      cj["on_user_creation_function_name"] = c.OnUserCreationFunctionName;
    j["custom_user_data"] = std::move(cj);
  }
  j["values"] = d.Values;
  // A hosting section whose fields are all defaults is omitted, as if absent.
  if (d.Hosting && (d.Hosting->Enabled || !d.Hosting->Status.empty() || !d.Hosting->URL.empty())) {
    j["hosting"] =
        ojson{{"enabled", d.Hosting->Enabled}, {"status", d.Hosting->Status}, {"url", d.Hosting->URL}};
  }
  ojson fn = ojson::array();
  for (const auto& f : d.Functions) fn.push_back(ojson{{"name", f.Name}, {"path", f.Path}});
  j["functions"] = std::move(fn);
  // sync is always written, even with default fields.
  j["sync"] = ojson{{"state", d.Sync.State},
                    {"data_source", d.Sync.DataSource},
                    {"database", d.Sync.Database},
                    {"development_mode_enabled", d.Sync.DevelopmentModeEnabled}};
  // graphql is written only when it has a URL.
  if (d.GraphQL && !d.GraphQL->URL.empty()) {
    j["graphql"] = ojson{{"url", d.GraphQL->URL}, {"custom_resolvers", d.GraphQL->CustomResolvers}};
  }
  j["environment"] = d.Environment;
  ojson es = ojson::array();
  for (const auto& s : d.EventSubscription)
    es.push_back(ojson{{"name", s.Name}, {"type", s.Type}, {"enabled", s.Enabled}});
  j["event_subscription"] = std::move(es);
  ojson lf = ojson::array();
  for (const auto& s : d.LogForwarders) lf.push_back(ojson{{"name", s.Name}, {"enabled", s.Enabled}});
  j["log_forwarders"] = std::move(lf);
  return j;
}

// --- operations ---

Result<std::vector<App>> Client::FindApps(const Context& ctx, const AppFilter& filter) {
  // The groups come from the filter if it names one, else from every group of the authenticated
  // profile. A failed profile lookup fails the search.
  std::vector<std::string> groups;
  if (!filter.GroupID.empty()) {
    groups.push_back(filter.GroupID);
  } else {
    auto profile = AuthProfile(ctx);
    if (!profile) return Fail(profile.error());
    groups = profile->AllGroupIDs();
  }
  // One request is sent per group and product. For example, two groups and two products make four
  // requests, and the results are appended in that order.
  const std::vector<std::string>& products = filter.Products.empty() ? kDefaultProducts : filter.Products;

  std::vector<App> apps;
  for (const std::string& g : groups) {
    for (const std::string& product : products) {
      RequestOptions opts;
      // An empty or "standard" product is what the service lists by default.
      if (!product.empty() && product != "standard") opts.Query["product"] = product;
      auto resp = Do(ctx, "GET", appsPath(g), std::move(opts));
      if (!resp) {
        // A 404 here means the group was not found, so the error is wrapped with that message. Any
        // other failure is returned as it is.
        if (const auto* se = resp.error().As<ServerError>(); se != nullptr && se->StatusCode == 404) {
          return Fail(Error::Wrap("group could not be found", resp.error()));
        }
        return Fail(resp.error());
      }
      auto list = detail::ExpectList<App>(std::move(resp), 200, "get apps", AppFromJSON);
      if (!list) return Fail(list.error());
      // Taken whole when it is the first: a listing can hold a hundred thousand apps, and
      // moving them one by one into a growing vector would hold two copies of the records.
      if (apps.empty()) {
        apps = std::move(*list);
      } else {
        apps.reserve(apps.size() + list->size());
        for (App& a : *list) apps.push_back(std::move(a));
      }
    }
  }
  // Without an app filter, every app found is returned.
  if (filter.App.empty()) return apps;

  // Names and the filter are compared after ASCII lowercasing. Matching apps are moved out of
  // apps, which is not used afterwards.
  const std::string f = AsciiLower(filter.App);
  std::vector<App> matched;
  for (App& a : apps) {
    const std::string name = AsciiLower(a.Name);
    bool prefix = a.ClientAppID.starts_with(f);
    bool by_name = f.ends_with(name);
    if (prefix || by_name) matched.push_back(std::move(a));
  }
  return matched;
}

Result<App> Client::FindApp(const Context& ctx, std::string_view g, std::string_view a) {
  // Only a 200 answer is decoded, and any other status is an error.
  return detail::ExpectDecoded(Do(ctx, "GET", appPath(g, a)), 200, "get app", AppFromJSON);
}

Result<App> Client::CreateApp(const Context& ctx, std::string_view g, std::string_view name,
                              const Meta& meta) {
  ojson body = ojson::object();
  body["name"] = name;
  // The body holds the name plus the non-empty Meta fields, template_id included. The service must
  // answer 201.
  writeMeta(body, meta, true);
  return detail::ExpectDecoded(DoJSON(ctx, "POST", appsPath(g), body), 201, "create app", AppFromJSON);
}

Result<void> Client::DeleteApp(const Context& ctx, std::string_view g, std::string_view a) {
  auto resp = Do(ctx, "DELETE", appPath(g, a));
  // A successful delete must answer 204 with no body to decode.
  return detail::ExpectNoContent(std::move(resp), 204, "delete app");
}

Result<dosk::AppDescription> Client::AppDescription(const Context& ctx, std::string_view g,
                                                    std::string_view a) {
  return detail::ExpectDecoded(Do(ctx, "GET", appPath(g, a) + "/description"), 200, "get app description",
                               AppDescriptionFromJSON);
}

Result<Templates> Client::AllTemplates(const Context& ctx) {
  return detail::ExpectDecoded(Do(ctx, "GET", "/api/admin/v3.0/templates"), 200, "get templates",
                               decodeTemplates);
}

Result<Templates> Client::CompatibleTemplates(const Context& ctx, std::string_view g, std::string_view a) {
  auto resp = Do(ctx, "GET", appPath(g, a) + "/templates");
  if (!resp) {
    // The service answers 400 for an app that fits no template.
    if (const auto* se = resp.error().As<ServerError>(); se != nullptr && se->StatusCode == 400) {
      return Templates{};
    }
    // Failures other than 400 are returned unchanged, and a 200 answer is decoded as a template
    // list.
    return Fail(resp.error());
  }
  return detail::ExpectDecoded(std::move(resp), 200, "get compatible templates", decodeTemplates);
}

Result<ClientTemplateResult> Client::ClientTemplate(const Context& ctx, std::string_view g,
                                                    std::string_view a, std::string_view template_id) {
  auto resp = Do(ctx, "GET", appPath(g, a) + Sprintf("/templates/%s/client", PathSegment(template_id)));
  if (!resp) return Fail(resp.error());
  // A 204 means there is no client template. The body is read and discarded, and a default result
  // is returned.
  if (resp->status == 204) {
    (void)resp->ReadBody();
    return ClientTemplateResult{};
  }
  if (auto s = detail::ExpectStatus(*resp, 200, "get client template"); !s) return Fail(s.error());
  auto body = resp->ReadBody();
  if (!body) return Fail(body.error());
  // The body must pass the zip archive check before it is returned as found.
  if (auto z = ziparchive::Check(*body, "client template"); !z) return Fail(z.error());
  return ClientTemplateResult{std::move(*body), true};
}

Result<void> Client::CreateOstrelService(const Context& ctx, std::string_view g, std::string_view a,
                                         std::string_view name, std::string_view uri) {
  ojson body = ojson::object();
  body["name"] = name;
  // The service type is always "ostrel", and the URI goes inside config. The answer must be 201
  // and is not decoded.
  body["type"] = "ostrel";
  body["config"] = ojson{{"uri", uri}};
  auto resp = DoJSON(ctx, "POST", appPath(g, a) + "/services", body);
  return detail::ExpectNoContent(std::move(resp), 201, "create service");
}

Result<std::vector<DatasourceConfig>> Client::Datasources(const Context& ctx, std::string_view g,
                                                          std::string_view a) {
  // Each entry of the app's services listing is decoded into a data source config with its ID,
  // alias, type and name.
  auto j = detail::ExpectJSON(Do(ctx, "GET", appPath(g, a) + "/services"), 200, "get data sources");
  if (!j) return Fail(j.error());
  return detail::DecodeList<DatasourceConfig>(*j, [](const nlohmann::json& e) -> Result<DatasourceConfig> {
    RecordReader r(e, "data source");
    DatasourceConfig c;
    r.Str("_id", c.ID);
    r.Str("alias", c.Alias);
    r.Str("type", c.Type);
    r.Str("name", c.Name);
    if (auto d = r.Done(); !d) return Fail(d.error());
    return c;
  });
}

Result<std::vector<Namespace>> Client::DatasourceNamespaces(const Context& ctx, std::string_view g,
                                                            std::string_view a, std::string_view service_id) {
  // Namespaces are listed by posting an empty JSON object to the service's list_namespaces
  // command.
  auto j = detail::ExpectJSON(
      DoJSON(ctx, "POST",
             appPath(g, a) + Sprintf("/services/%s/commands/list_namespaces", PathSegment(service_id)),
             ojson::object()),
      200, "get namespaces");
  if (!j) return Fail(j.error());
  return detail::DecodeList<Namespace>(*j, [](const nlohmann::json& e) -> Result<Namespace> {
    RecordReader r(e, "namespace");
    Namespace n;
    r.Str("database", n.Database);
    r.Strings("collections", n.Collections);
    if (auto d = r.Done(); !d) return Fail(d.error());
    return n;
  });
}

}  // namespace tessary::dosk

// Draft, deployment and transfer endpoints of the admin API (pull, diff, push, import, export),
// and the diff records with the renderings the push and diff commands print.
#include <utility>

#include "appconfig/codec.h"
#include "base/feedback.h"
#include "base/format.h"
#include "dosk/client.h"
#include "dosk/internal.h"
#include "dosk/zip_archive.h"
#include "http/multipart.h"

namespace tessary::dosk {

namespace {

using http::RecordReader;
using ojson = nlohmann::ordered_json;

using detail::appPath;

// A FieldDiff value: text as it is, anything else as compact JSON.
std::string valueText(const nlohmann::json& v) {
  if (v.is_string()) return v.get<std::string>();
  // A string returns without quotes, so "a" and "b" print as a -> b. Other values, null included,
  // are dumped compactly, and error_handler_t::replace swaps invalid UTF-8 for a replacement
  // character instead of throwing.
  return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A draft is only its id, used by the diff, discard and deploy calls.
Result<AppDraft> decodeDraft(const nlohmann::json& j) {
  RecordReader r(j, "draft");
  AppDraft d;
  r.Str("_id", d.ID);
  if (auto x = r.Done(); !x) return Fail(x.error());
  return d;
}

// deployed_at is read as a 64-bit integer. The status and its error message are kept as plain
// strings.
Result<AppDeployment> decodeDeployment(const nlohmann::json& j) {
  RecordReader r(j, "deployment");
  AppDeployment d;
  r.Str("_id", d.ID);
  r.Str("name", d.Name);
  r.Int64("deployed_at", d.DeployedAt);
  r.Str("status", d.Status);
  r.Str("status_error_message", d.StatusErrorMessage);
  if (auto x = r.Done(); !x) return Fail(x.error());
  return d;
}

Result<DependencyData> decodeDependency(const nlohmann::json& j) {
  RecordReader r(j, "dependency");
  DependencyData d;
  r.Str("name", d.Name);
  r.Str("version", d.Version);
  if (auto x = r.Done(); !x) return Fail(x.error());
  return d;
}

// A modified dependency carries its previous version so that String can render both sides.
Result<DependencyDiffData> decodeDependencyDiff(const nlohmann::json& j) {
  RecordReader r(j, "dependency diff");
  DependencyDiffData d;
  r.Str("name", d.Name);
  r.Str("version", d.Version);
  r.Str("previous_version", d.PreviousVersion);
  if (auto x = r.Done(); !x) return Fail(x.error());
  return d;
}

// r.Any keeps previous and updated as JSON of any type. valueText turns them into text only when
// String is called.
Result<FieldDiff> decodeFieldDiff(const nlohmann::json& j) {
  RecordReader r(j, "field diff");
  FieldDiff d;
  r.Str("field_name", d.Field);
  r.Any("previous", d.PreviousValue);
  r.Any("updated", d.UpdatedValue);
  if (auto x = r.Done(); !x) return Fail(x.error());
  return d;
}

// Each list holds paths, which DiffList prefixes with added:, deleted: or modified:.
Result<HostingFilesDiff> decodeHostingFilesDiff(const nlohmann::json& j) {
  RecordReader r(j, "hosting files diff");
  HostingFilesDiff d;
  r.Strings("added", d.Added);
  r.Strings("deleted", d.Deleted);
  r.Strings("modified", d.Modified);
  if (auto x = r.Done(); !x) return Fail(x.error());
  return d;
}

Result<GraphQLConfigDiff> decodeGraphQLConfigDiff(const nlohmann::json& j) {
  RecordReader r(j, "graphql config diff");
  GraphQLConfigDiff d;
  r.List("field_diffs", d.FieldDiffs, decodeFieldDiff);
  if (auto x = r.Done(); !x) return Fail(x.error());
  return d;
}

// The GraphQL and REST validation changes are kept in separate lists. DiffList prints the GraphQL
// entries first.
Result<SchemaOptionsDiff> decodeSchemaOptionsDiff(const nlohmann::json& j) {
  RecordReader r(j, "schema options diff");
  SchemaOptionsDiff d;
  r.List("graphql_validation_diff", d.GraphQLValidationDiffs, decodeFieldDiff);
  r.List("rest_validation_diff", d.RestValidationDiffs, decodeFieldDiff);
  if (auto x = r.Done(); !x) return Fail(x.error());
  return d;
}

// Decodes a present, non-null member with `decode` into `out`.
template <class T, class F>
void member(RecordReader& r, std::string_view key, T& out, F decode) {
  // An absent member leaves out at its default. A failed decode is stored on the reader with
  // SetError instead of being returned, so the caller learns of it only from r.Done().
  const nlohmann::json* v = r.Get(key);
  if (v == nullptr) return;
  Result<T> d = decode(*v);
  if (!d) return r.SetError(d.error());
  out = std::move(*d);
}

// The app configuration as the request body of Diff and Push.
Result<std::string> configBody(const appconfig::App& app) {
  // The encoding error is wrapped with %w. Diff and Push both send this compact encoding as their
  // body.
  auto body = appconfig::MarshalCompact(app);
  if (!body) return Fail(Errorf("failed to encode request body: %w", body.error()));
  return body;
}

}  // namespace

// Draft returns this error when the list does not hold exactly one draft. DeploymentByDraftID
// returns it when no deployment matches.
Error ErrDraftNotFound::New() { return Error("failed to find draft", ErrDraftNotFound{}); }

// --- renderings ---

std::string DependencyData::String() const { return Name + "@" + Version; }

std::string DependencyDiffData::String() const {
  return Sprintf("%s@%s -> %s", Name, PreviousVersion, DependencyData{Name, Version}.String());
}

std::string FieldDiff::String() const {
  // Example: field enabled with previous false and updated true renders as "enabled: false ->
  // true".
  return Sprintf("%s: %s -> %s", Field, valueText(PreviousValue), valueText(UpdatedValue));
}

std::vector<std::string> HostingFilesDiff::DiffList() const {
  std::vector<std::string> out;
  // Len counts exactly the lines pushed below, so the reserve is exact. The order is added, then
  // deleted, then modified.
  out.reserve(Len());
  for (const auto& p : Added) out.push_back("added: " + p);
  for (const auto& p : Deleted) out.push_back("deleted: " + p);
  for (const auto& p : Modified) out.push_back("modified: " + p);
  return out;
}

std::size_t HostingFilesDiff::Len() const { return Added.size() + Deleted.size() + Modified.size(); }

std::vector<std::string> DependenciesDiff::DiffList() const {
  std::vector<std::string> out;
  out.reserve(Len());
  for (const auto& d : Added) out.push_back("+ " + d.String());
  for (const auto& d : Deleted) out.push_back("- " + d.String());
  // Modified entries get no prefix, since their String already shows the old and new versions.
  for (const auto& d : Modified) out.push_back(d.String());
  return out;
}

std::vector<std::string> DependenciesDiff::Strings() const {
  std::vector<std::string> out;
  out.reserve(Cap());
  if (!Added.empty()) {
    out.emplace_back("Added Dependencies");
    for (const auto& d : Added) out.push_back("  + " + d.String());
  }
  if (!Deleted.empty()) {
    out.emplace_back("Removed Dependencies");
    for (const auto& d : Deleted) out.push_back("  - " + d.String());
  }
  if (!Modified.empty()) {
    out.emplace_back("Modified Dependencies");
    for (const auto& d : Modified) out.push_back("  * " + d.String());
  }
  return out;
}

std::size_t DependenciesDiff::Len() const { return Added.size() + Deleted.size() + Modified.size(); }

std::vector<std::string> GraphQLConfigDiff::DiffList() const {
  std::vector<std::string> out;
  out.reserve(Len());
  for (const auto& d : FieldDiffs) out.push_back(d.String());
  return out;
}

std::vector<std::string> SchemaOptionsDiff::DiffList() const {
  std::vector<std::string> out;
  out.reserve(Len());
  for (const auto& d : GraphQLValidationDiffs) out.push_back(d.String());
  for (const auto& d : RestValidationDiffs) out.push_back(d.String());
  return out;
}

// Each raw diff string counts as one, and each nested diff adds its own Len.
std::size_t AppDraftDiff::Len() const {
  return Diffs.size() + HostingFilesDiff.Len() + DependenciesDiff.Len() + GraphQLConfigDiff.Len() +
         SchemaOptionsDiff.Len();
}

// --- JSON ---

Result<dosk::DependenciesDiff> DependenciesDiffFromJSON(const nlohmann::json& j) {
  RecordReader r(j, "dependencies diff");
  dosk::DependenciesDiff d;
  r.List("added", d.Added, decodeDependency);
  r.List("deleted", d.Deleted, decodeDependency);
  r.List("modified", d.Modified, decodeDependencyDiff);
  if (auto x = r.Done(); !x) return Fail(x.error());
  return d;
}

// diffs is a list of strings, and the four nested diffs are optional. A failure in any of them is
// set on r by member and returned by the Done below.
Result<AppDraftDiff> AppDraftDiffFromJSON(const nlohmann::json& j) {
  RecordReader r(j, "draft diff");
  AppDraftDiff d;
  r.Strings("diffs", d.Diffs);
  member(r, "hosting_files_diff", d.HostingFilesDiff, decodeHostingFilesDiff);
  member(r, "dependencies_diff", d.DependenciesDiff, DependenciesDiffFromJSON);
  member(r, "graphql_config_diff", d.GraphQLConfigDiff, decodeGraphQLConfigDiff);
  member(r, "schema_options_diff", d.SchemaOptionsDiff, decodeSchemaOptionsDiff);
  if (auto x = r.Done(); !x) return Fail(x.error());
  return d;
}

// --- drafts and deployments ---

Result<AppDraft> Client::CreateDraft(const Context& ctx, std::string_view g, std::string_view a) {
  // Expects 201 and decodes the new draft from the response.
  return detail::ExpectDecoded(Do(ctx, "POST", appPath(g, a) + "/drafts"), 201, "create draft", decodeDraft);
}

Result<AppDraft> Client::Draft(const Context& ctx, std::string_view g, std::string_view a) {
  auto j = detail::ExpectJSON(Do(ctx, "GET", appPath(g, a) + "/drafts"), 200, "get drafts");
  if (!j) return Fail(j.error());
  auto drafts = detail::DecodeList<AppDraft>(*j, decodeDraft);
  if (!drafts) return Fail(drafts.error());
  // Zero drafts and more than one draft are both treated as not found. Example: a list of two
  // drafts returns ErrDraftNotFound rather than the first draft.
  if (drafts->size() != 1) return Fail(ErrDraftNotFound::New());
  return std::move(drafts->front());
}

// The draft id is passed through PathSegment. The 200 body goes through AppDraftDiffFromJSON.
Result<AppDraftDiff> Client::DiffDraft(const Context& ctx, std::string_view g, std::string_view a,
                                       std::string_view draft_id) {
  return detail::ExpectDecoded(
      Do(ctx, "GET", appPath(g, a) + Sprintf("/drafts/%s/diff", PathSegment(draft_id))), 200, "diff draft",
      AppDraftDiffFromJSON);
}

Result<void> Client::DiscardDraft(const Context& ctx, std::string_view g, std::string_view a,
                                  std::string_view draft_id) {
  auto resp = Do(ctx, "DELETE", appPath(g, a) + Sprintf("/drafts/%s", PathSegment(draft_id)));
  return detail::ExpectNoContent(std::move(resp), 204, "discard draft");
}

// The deployment name travels in the body. Expects 201 and returns the decoded deployment.
Result<AppDeployment> Client::DeployDraft(const Context& ctx, std::string_view g, std::string_view a,
                                          std::string_view draft_id, std::string_view name) {
  ojson body = ojson::object();
  body["name"] = name;
  return detail::ExpectDecoded(
      DoJSON(ctx, "POST", appPath(g, a) + Sprintf("/drafts/%s/deployment", PathSegment(draft_id)), body), 201,
      "deploy draft", decodeDeployment);
}

Result<std::vector<AppDeployment>> Client::Deployments(const Context& ctx, std::string_view g,
                                                       std::string_view a, std::optional<int> limit) {
  RequestOptions opts;
  // limit becomes a query parameter only when given. Without it, no limit is sent.
  if (limit) opts.Query["limit"] = std::to_string(*limit);
  auto j = detail::ExpectJSON(Do(ctx, "GET", appPath(g, a) + "/deployments", std::move(opts)), 200,
                              "get deployments");
  if (!j) return Fail(j.error());
  return detail::DecodeList<AppDeployment>(*j, decodeDeployment);
}

Result<AppDeployment> Client::Deployment(const Context& ctx, std::string_view g, std::string_view a,
                                         std::string_view deployment_id) {
  return detail::ExpectDecoded(
      Do(ctx, "GET", appPath(g, a) + Sprintf("/deployments/%s", PathSegment(deployment_id))), 200,
      "get deployment", decodeDeployment);
}

Result<AppDeployment> Client::DeploymentByDraftID(const Context& ctx, std::string_view g, std::string_view a,
                                                  std::string_view draft_id) {
  // The draft id is sent as a JSON body on the GET. The first deployment of the returned list is
  // taken, and an empty list fails with ErrDraftNotFound.
  ojson body = ojson::object();
  body["draft_id"] = draft_id;
  auto j =
      detail::ExpectJSON(DoJSON(ctx, "GET", appPath(g, a) + "/deployments", body), 200, "get deployment");
  if (!j) return Fail(j.error());
  auto list = detail::DecodeList<AppDeployment>(*j, decodeDeployment);
  if (!list) return Fail(list.error());
  if (list->empty()) return Fail(ErrDraftNotFound::New());
  return std::move(list->front());
}

// --- pull, diff, push, import, export ---

Result<appconfig::App> Client::Pull(const Context& ctx, std::string_view g, std::string_view a) {
  RequestOptions opts;
  // JSON is requested explicitly. The status is checked before the body is read, so a non-200
  // answer fails without being unmarshalled.
  opts.Accept = "application/json";
  auto resp = Do(ctx, "GET", appPath(g, a) + "/pull", std::move(opts));
  if (!resp) return Fail(resp.error());
  if (auto s = detail::ExpectStatus(*resp, 200, "pull"); !s) return Fail(s.error());
  auto body = resp->ReadBody();
  if (!body) return Fail(body.error());
  appconfig::App app;
  if (auto d = appconfig::Unmarshal(*body, app); !d) return Fail(d.error());
  return app;
}

Result<std::vector<std::string>> Client::Diff(const Context& ctx, std::string_view g, std::string_view a,
                                              const appconfig::App& app, const DiffOptions& opts) {
  auto body = configBody(app);
  if (!body) return Fail(body.error());
  RequestOptions ro;
  ro.Body = std::move(*body);
  ro.ContentType = "application/json";
  // include_app_diffs_on_error is always sent. reverseDiff is added only when set, and
  // config_version only when nonzero.
  ro.Query["include_app_diffs_on_error"] = "true";
  if (opts.ReverseDiff) ro.Query["reverseDiff"] = "true";
  if (opts.ConfigVersion != 0) ro.Query["config_version"] = std::to_string(opts.ConfigVersion);
  auto j = detail::ExpectJSON(Do(ctx, "PATCH", appPath(g, a) + "/diff", std::move(ro)), 200, "diff");
  if (!j) return Fail(j.error());
  // The answer must be a list of strings. A single non-string element fails the whole diff.
  return detail::DecodeList<std::string>(*j, [](const nlohmann::json& e) -> Result<std::string> {
    if (!e.is_string()) return tessary::Fail(Error("failed to decode diff: expected a list of strings"));
    return e.get<std::string>();
  });
}

Result<void> Client::Push(const Context& ctx, std::string_view g, std::string_view a,
                          const appconfig::App& app) {
  // Sends the same body as Diff, built by configBody. Expects 204.
  auto body = configBody(app);
  if (!body) return Fail(body.error());
  RequestOptions ro;
  ro.Body = std::move(*body);
  ro.ContentType = "application/json";
  auto resp = Do(ctx, "PATCH", appPath(g, a) + "/push", std::move(ro));
  return detail::ExpectNoContent(std::move(resp), 204, "push");
}

Result<void> Client::Import(const Context& ctx, std::string_view g, std::string_view a,
                            const nlohmann::ordered_json& app_data) {
  RequestOptions opts;
  // The strategy is fixed to replace-by-name on every import.
  opts.Query["strategy"] = "replace-by-name";
  auto resp = DoJSON(ctx, "POST", appPath(g, a) + "/import", app_data, std::move(opts));
  return detail::ExpectNoContent(std::move(resp), 204, "import");
}

Result<ExportResult> Client::Export(const Context& ctx, std::string_view g, std::string_view a,
                                    const ExportRequest& req) {
  RequestOptions opts;
  // A ConfigVersion of 0 falls back to kDefaultAppConfigVersion. template and source_control are
  // mutually exclusive, chosen by IsTemplated.
  int version = req.ConfigVersion.Value() != 0 ? req.ConfigVersion.Value() : kDefaultAppConfigVersion;
  opts.Query["version"] = std::to_string(version);
  if (req.IsTemplated) {
    opts.Query["template"] = "true";
  } else {
    opts.Query["source_control"] = "true";
  }
  auto resp = Do(ctx, "GET", appPath(g, a) + "/export", std::move(opts));
  if (!resp) return Fail(resp.error());
  if (auto s = detail::ExpectStatus(*resp, 200, "export"); !s) return Fail(s.error());

  // The file name must come from the Content-Disposition header. It is checked before the body is
  // read, and a missing or empty filename fails.
  auto disposition = http::ParseMediaType(resp->headers.Get("Content-Disposition"));
  if (!disposition) return Fail(disposition.error());
  auto name = disposition->params.find("filename");
  if (name == disposition->params.end() || name->second.empty()) {
    return Fail(Error("export response is missing filename"));
  }

  auto body = resp->ReadBody();
  if (!body) return Fail(body.error());
  // The body is checked as a zip archive before it is returned, paired with the filename from the
  // header.
  if (auto z = ziparchive::Check(*body, "export archive"); !z) return Fail(z.error());
  return ExportResult{name->second, std::move(*body)};
}

}  // namespace tessary::dosk

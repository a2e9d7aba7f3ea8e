// An app's schemas, the data models generated from them, schema generation and document
// validation.
#include <utility>

#include "base/format.h"
#include "dosk/client.h"
#include "dosk/internal.h"

namespace tessary::dosk {

namespace {

using detail::appPath;
using http::RecordReader;
using ojson = nlohmann::ordered_json;

// Each of the three metadata strings is read through the reader, and any problem it collected is
// returned by Done. A malformed record therefore fails as a whole instead of yielding partial
// metadata.
Result<SchemaMetadataFields> decodeMetadata(const nlohmann::json& j) {
  RecordReader r(j, "schema metadata");
  SchemaMetadataFields m;
  r.Str("data_source", m.Datasource);
  r.Str("database", m.Database);
  r.Str("collection", m.Collection);
  if (auto x = r.Done(); !x) return Fail(x.error());
  return m;
}

// out is replaced only when Get yields a metadata member. Otherwise out keeps whatever it held
// before. A decode failure is returned at once rather than stored on r, so callers must check this
// result as well as their own r.Done().
Result<void> readMetadata(RecordReader& r, SchemaMetadataFields& out) {
  if (const nlohmann::json* md = r.Get("metadata")) {
    auto m = decodeMetadata(*md);
    if (!m) return Fail(m.error());
    out = std::move(*m);
  }
  return {};
}

// Used for every entry of a model's warnings list and for its single error member, so both share
// one shape.
Result<SchemaModelAlert> decodeAlert(const nlohmann::json& j) {
  RecordReader r(j, "schema model alert");
  SchemaModelAlert a;
  r.Str("error", a.Message);
  r.Str("error_code", a.Code);
  if (auto x = r.Done(); !x) return Fail(x.error());
  return a;
}

// Warnings are decoded entry by entry through decodeAlert. The error member is decoded only when
// Get yields it, so a model without one keeps an empty SchemaModelAlert in Error.
Result<SchemaModel> decodeModel(const nlohmann::json& j) {
  RecordReader r(j, "schema model");
  SchemaModel m;
  r.Str("service_id", m.ServiceID);
  r.Str("rule_id", m.RuleID);
  r.Str("model_name", m.Name);
  r.Str("collection_display_name", m.Namespace);
  r.Strings("import_statements", m.Imports);
  r.Str("schema", m.Code);
  r.List("warnings", m.Warnings, decodeAlert);
  if (const nlohmann::json* e = r.Get("error")) {
    auto a = decodeAlert(*e);
    // A bad error member returns here, before r.Done() has checked the other fields.
    if (!a) return Fail(a.error());
    m.Error = std::move(*a);
  }
  if (auto x = r.Done(); !x) return Fail(x.error());
  return m;
}

// The generate requests answer {"schema": <generated schema>}.
Result<GeneratedSchema> decodeGenerated(const nlohmann::json& j) {
  // The outer reader looks only at the schema member. When Get yields nothing, the result keeps
  // the defaults from the header: an empty Title, an empty Properties object and an empty Required
  // array.
  RecordReader outer(j, "generated schema");
  GeneratedSchema s;
  if (const nlohmann::json* in = outer.Get("schema")) {
    // The inner reader needs an object, so a schema of any other type is refused here with a
    // message naming the member.
    if (!in->is_object()) return Fail(Errorf("cannot decode generated schema: \"schema\" is not an object"));
    RecordReader r(*in, "generated schema");
    r.Str("title", s.Title);
    // A missing or null properties value leaves the default empty object. Any other non-object
    // fails. A decoded schema therefore always holds an object here, and the value is converted
    // into ordered_json by dumping and parsing it.
    if (auto p = in->find("properties"); p != in->end() && !p->is_null()) {
      if (!p->is_object())
        return Fail(Errorf("cannot decode generated schema: \"properties\" is not an object"));
      s.Properties = ojson::parse(p->dump());
    }
    // required follows the same rule as properties, with an array in place of an object. Example:
    // "required": null keeps [], while "required": "x" fails.
    if (auto q = in->find("required"); q != in->end() && !q->is_null()) {
      if (!q->is_array()) return Fail(Errorf("cannot decode generated schema: \"required\" is not a list"));
      s.Required = ojson::parse(q->dump());
    }
    // The inner reader is finished first, so an error inside schema is reported before any error
    // the outer record may hold.
    if (auto x = r.Done(); !x) return Fail(x.error());
  }
  if (auto x = outer.Done(); !x) return Fail(x.error());
  return s;
}

Result<ValidationErr> decodeValidationErr(const nlohmann::json& j) {
  RecordReader r(j, "validation error");
  ValidationErr e;
  r.Str("error_code", e.ErrorCode);
  r.Int64("error_count", e.ErrorCount);
  r.Str("field", e.Field);
  // failed_ids is read from j directly instead of through r. A missing or null value keeps the
  // default empty array, and any non-list fails.
  if (auto ids = j.find("failed_ids"); ids != j.end() && !ids->is_null()) {
    if (!ids->is_array()) return Fail(Errorf("cannot decode validation error: \"failed_ids\" is not a list"));
    e.FailedIDs = ojson::parse(ids->dump());
  }
  r.Str("failed_documents_query", e.FailedDocumentsQuery);
  if (auto x = r.Done(); !x) return Fail(x.error());
  return e;
}

}  // namespace

// Title is written only when it is not empty, while properties and required are always written. A
// default GeneratedSchema therefore becomes {"properties":{},"required":[]}, and ordered_json
// keeps the insertion order title, properties, required.
ojson GeneratedSchemaToJSON(const GeneratedSchema& s) {
  ojson j = ojson::object();
  if (!s.Title.empty()) j["title"] = s.Title;
  j["properties"] = s.Properties;
  j["required"] = s.Required;
  return j;
}

// Every field is written, empty strings and a zero count included, in this fixed key order.
ojson ValidationErrToJSON(const ValidationErr& e) {
  return ojson{{"error_code", e.ErrorCode},
               {"error_count", e.ErrorCount},
               {"field", e.Field},
               {"failed_ids", e.FailedIDs},
               {"failed_documents_query", e.FailedDocumentsQuery}};
}

// Expects status 200 and a list. Each entry yields only its id and metadata; GetSchema is the call
// that also copies the schema document.
Result<std::vector<SchemaMetadata>> Client::Schemas(const Context& ctx, std::string_view g,
                                                    std::string_view a) {
  auto j = detail::ExpectJSON(Do(ctx, "GET", appPath(g, a) + "/schemas"), 200, "get schemas");
  if (!j) return Fail(j.error());
  return detail::DecodeList<SchemaMetadata>(*j, [](const nlohmann::json& e) -> Result<SchemaMetadata> {
    RecordReader r(e, "schema");
    SchemaMetadata s;
    r.Str("_id", s.ID);
    if (auto m = readMetadata(r, s.Metadata); !m) return Fail(m.error());
    if (auto x = r.Done(); !x) return Fail(x.error());
    return s;
  });
}

Result<dosk::Schema> Client::GetSchema(const Context& ctx, std::string_view g, std::string_view a,
                                       std::string_view schema_id) {
  auto j = detail::ExpectJSON(Do(ctx, "GET", appPath(g, a) + "/schemas/" + http::PathEscape(schema_id)), 200,
                              "get schema");
  if (!j) return Fail(j.error());
  RecordReader r(*j, "schema");
  dosk::Schema s;
  r.Str("_id", s.ID);
  // The schema member is copied whatever its JSON type, without a type check. When it is absent,
  // Document stays a default-constructed ordered_json, which is null.
  if (auto doc = j->find("schema"); doc != j->end()) s.Document = ojson::parse(doc->dump());
  if (auto m = readMetadata(r, s.Metadata); !m) return Fail(m.error());
  if (auto x = r.Done(); !x) return Fail(x.error());
  return s;
}

// language is escaped and used as the last path segment. The 200 response must be a list whose
// entries each pass decodeModel.
Result<std::vector<SchemaModel>> Client::SchemaModels(const Context& ctx, std::string_view g,
                                                      std::string_view a, std::string_view language) {
  auto j =
      detail::ExpectJSON(Do(ctx, "GET", appPath(g, a) + "/sync/client_schemas/" + http::PathEscape(language)),
                         200, "get schema models");
  if (!j) return Fail(j.error());
  return detail::DecodeList<SchemaModel>(*j, decodeModel);
}

// The body is sent as given. GenerateSchema and GenerateSchemaFromJSON both hand their 200
// responses to decodeGenerated, so both return the same shape.
Result<GeneratedSchema> Client::GenerateSchema(const Context& ctx, std::string_view g, std::string_view a,
                                               std::string_view service_id, const ojson& body) {
  auto j = detail::ExpectJSON(
      DoJSON(ctx, "POST",
             appPath(g, a) + "/services/" + http::PathEscape(service_id) + "/commands/generate_schema", body),
      200, "generate schema");
  if (!j) return Fail(j.error());
  return decodeGenerated(*j);
}

Result<GeneratedSchema> Client::GenerateSchemaFromJSON(const Context& ctx, std::string_view g,
                                                       std::string_view a, const ojson& body) {
  auto j =
      detail::ExpectJSON(DoJSON(ctx, "POST", appPath(g, a) + "/commands/generate_schema_from_json", body),
                         200, "generate schema from JSON");
  if (!j) return Fail(j.error());
  return decodeGenerated(*j);
}

Result<ValidateDocumentsResponse> Client::SchemaValidate(const Context& ctx, std::string_view g,
                                                         std::string_view a, std::string_view service_id,
                                                         std::string_view database,
                                                         std::string_view collection,
                                                         const ValidateOptions& o) {
  // limit is always sent, even when it is 0. skip is sent only when nonzero, and from_schema,
  // query and sort only when set. Example: Limit 10 with no other options sends collection_name,
  // database_name and limit 10 only.
  ojson body = ojson::object();
  body["collection_name"] = collection;
  body["database_name"] = database;
  if (o.Schema) body["from_schema"] = *o.Schema;
  body["limit"] = o.Limit;
  if (o.Filter) body["query"] = *o.Filter;
  if (o.Sort) body["sort"] = *o.Sort;
  if (o.Skip != 0) body["skip"] = o.Skip;
  auto j = detail::ExpectJSON(
      DoJSON(ctx, "POST",
             appPath(g, a) + "/services/" + http::PathEscape(service_id) + "/commands/validate_documents",
             body),
      200, "validate schema");
  if (!j) return Fail(j.error());
  // Each entry of errors goes through decodeValidationErr. The two totals are read as 64-bit
  // integers.
  RecordReader r(*j, "validation");
  ValidateDocumentsResponse out;
  r.List("errors", out.Errors, decodeValidationErr);
  r.Int64("total_processed_count", out.TotalProcessedCount);
  r.Int64("total_error_count", out.TotalErrorCount);
  if (auto x = r.Done(); !x) return Fail(x.error());
  return out;
}

}  // namespace tessary::dosk

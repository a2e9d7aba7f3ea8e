// Schemas of an app's collections: the stored schemas (the deployed configuration's "schemas"),
// client data models generated from them, schemas inferred from sample documents or from one
// JSON document, and validation of sample documents against a schema.
//
// Sample documents come from config.json "samples": {"<data source name>": {"<database>":
// {"<collection>": [documents]}}}. Validation understands "required" and "bsonType"/"type",
// recursively through "properties" of objects.
#include <httplib.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>

#include "common.h"
#include "server.h"

namespace emulator {

namespace {

// The BSON type name of a (Extended JSON) value.
std::string bsonType(const json& v) {
  // Kinds are tested in this order, so only an object reaches the Extended JSON check; an integer
  // is "int" when it fits 32 bits, so 5 gives "int" and 3000000000 gives "long".
  if (v.is_null()) return "null";
  if (v.is_boolean()) return "bool";
  if (v.is_number_integer() || v.is_number_unsigned()) {
    std::int64_t n = v.get<std::int64_t>();
    return n >= INT32_MIN && n <= INT32_MAX ? "int" : "long";
  }
  if (v.is_number_float()) return "double";
  if (v.is_string()) return "string";
  if (v.is_array()) return "array";
  // An object with exactly one key that is one of these wrappers is that type, as {"$oid": "..."}
  // is "objectId"; any other object, including a wrapper with a second key, is "object".
  if (v.size() == 1) {
    const std::string key = v.begin().key();
    if (key == "$oid") return "objectId";
    if (key == "$date") return "date";
    if (key == "$numberLong") return "long";
    if (key == "$numberInt") return "int";
    if (key == "$numberDouble") return "double";
    if (key == "$numberDecimal") return "decimal";
  }
  return "object";
}

// Declared ahead because inferObject and inferValue call each other for nested objects.
json inferValue(const json& v);

// Builds one object schema describing all of `docs`: properties appear in the order their keys are
// first met, each typed from its first value, and a key is required only when every document has
// it.
json inferObject(const std::vector<const json*>& docs) {
  json properties = json::object();
  std::vector<std::string> order;
  std::map<std::string, int> seen;
  std::map<std::string, std::vector<const json*>> values;
  for (const json* d : docs) {
    for (const auto& [k, v] : d->items()) {
      // seen counts the documents holding the key; it is compared with docs.size() below to decide
      // "required".
      if (seen[k]++ == 0) order.push_back(k);
      values[k].push_back(&v);
    }
  }
  json required = json::array();
  for (const auto& k : order) {
    const auto& vs = values[k];
    json p = inferValue(*vs.front());
    for (std::size_t i = 1; i < vs.size(); ++i) {
      std::string t = bsonType(*vs[i]);
      // A value of another type turns the property's type into a two-type list, so 1 in one
      // document and "a" in another give ["int", "string"]; equal types leave it a single string.
      if (p["bsonType"].is_string() && p["bsonType"] != t) p["bsonType"] = json::array({p["bsonType"], t});
    }
    // With several values the nested object is inferred again from all of them, so its own
    // sub-keys are required only if every parent value holds them.
    if (vs.size() > 1 && bsonType(*vs.front()) == "object") {
      json merged = inferObject(vs);
      p["properties"] = merged["properties"];
      p["required"] = merged["required"];
    }
    properties[k] = p;
    if (seen[k] == static_cast<int>(docs.size())) required.push_back(k);
  }
  return json{{"bsonType", "object"}, {"properties", properties}, {"required", required}};
}

// An array is typed by its first element alone, so [1, "a"] gives items {"bsonType": "int"}; an
// empty array gets no "items".
json inferValue(const json& v) {
  std::string t = bsonType(v);
  if (t == "object") return inferObject({&v});
  if (t == "array") {
    json out{{"bsonType", "array"}};
    if (!v.empty()) out["items"] = inferValue(v.front());
    return out;
  }
  return json{{"bsonType", t}};
}

// The schema's accepted types ("bsonType" or "type"), empty when it names none.
std::set<std::string> acceptedTypes(const json& schema) {
  // Names from "bsonType" and "type" are pooled, each given as a string or a list; entries that
  // are not strings are skipped.
  std::set<std::string> out;
  for (const char* key : {"bsonType", "type"}) {
    auto it = schema.find(key);
    if (it == schema.end()) continue;
    if (it->is_string()) out.insert(it->get<std::string>());
    if (it->is_array()) {
      for (const auto& t : *it) {
        if (t.is_string()) out.insert(t.get<std::string>());
      }
    }
  }
  return out;
}

bool typeMatches(const std::set<std::string>& accepted, const json& v) {
  // A schema naming no type accepts every value.
  if (accepted.empty()) return true;
  std::string t = bsonType(v);
  if (accepted.contains(t)) return true;
  // JSON Schema's own names for the same kinds.
  if (t == "bool" && accepted.contains("boolean")) return true;
  // The JSON Schema names map onto BSON kinds: 2.5 passes "number", and an int passes "long" too,
  // but 3000000000 against "int" fails because it is a long.
  if ((t == "int" || t == "long") && (accepted.contains("integer") || accepted.contains("number")))
    return true;
  if ((t == "double" || t == "decimal") && accepted.contains("number")) return true;
  if (t == "int" && accepted.contains("long")) return true;
  return false;
}

// Documents failing one check at one field: how many, and the _id of each, in the order they were
// validated.
struct Failure {
  std::int64_t count = 0;
  json ids = json::array();
};
using Failures = std::map<std::pair<std::string, std::string>, Failure>;  // (code, field)

// The dotted path of a field below `prefix`.
std::string join(const std::string& prefix, const std::string& key) {
  // Prefix "address" and key "city" give "address.city"; at the top level the key stands alone.
  return prefix.empty() ? key : prefix + "." + key;
}

// Walks `schema` and `doc` together, recording each failure under (code, field). A type mismatch
// is recorded once and stops the walk below that field. Properties are checked only where the
// document has the key; a missing key shows up through its parent's "required" alone. For example
// {"required": ["a"], "properties": {"b": {"bsonType": "int"}}} against {"b": "x"} records
// ("required", "a") and ("invalid_type", "b").
void validate(const json& schema, const json& doc, const std::string& prefix, const json& id, Failures& out) {
  if (!schema.is_object()) return;
  auto fail = [&](const std::string& code, const std::string& field) {
    Failure& f = out[{code, field}];
    ++f.count;
    f.ids.push_back(id);
  };
  if (!typeMatches(acceptedTypes(schema), doc)) {
    fail("invalid_type", prefix);
    return;
  }
  // An Extended JSON value such as {"$date": ...} is an object in JSON but not a document here, so
  // its keys are not checked against "required" or "properties".
  if (!doc.is_object() || bsonType(doc) != "object") return;
  for (const auto& r : schema.value("required", json::array())) {
    if (r.is_string() && !doc.contains(r.get<std::string>()))
      fail("required", join(prefix, r.get<std::string>()));
  }
  const json properties = schema.value("properties", json::object());  // items() refers to it
  for (const auto& [k, sub] : properties.items()) {
    if (doc.contains(k)) validate(sub, doc[k], join(prefix, k), id, out);
  }
}

std::string upperFirst(std::string s) {
  // Used for C# property names: "name" becomes "Name".
  if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  return s;
}

// A field type in one language, from a property's schema.
std::string fieldType(const std::string& lang, const json& prop) {
  std::set<std::string> t = acceptedTypes(prop);
  // With several accepted types the set's first, alphabetically, wins: ["string", "null"] gives
  // "null", which has no entry and so falls back to the language's "mixed" type.
  std::string kind = t.empty() ? "mixed" : *t.begin();
  // Built once on the first call. Every language has a "mixed" entry, which the fallback below
  // relies on.
  static const std::map<std::string, std::map<std::string, std::string>> names = {
      {"TYPE_SCRIPT",
       {{"string", "string"},
        {"int", "number"},
        {"long", "number"},
        {"double", "number"},
        {"decimal", "Decimal128"},
        {"bool", "boolean"},
        {"date", "Date"},
        {"objectId", "ObjectId"},
        {"array", "unknown[]"},
        {"object", "Record<string, unknown>"},
        {"mixed", "unknown"}}},
      {"JAVA_SCRIPT",
       {{"string", "string"},
        {"int", "int"},
        {"long", "int"},
        {"double", "double"},
        {"decimal", "decimal128"},
        {"bool", "bool"},
        {"date", "date"},
        {"objectId", "objectId"},
        {"array", "mixed[]"},
        {"object", "mixed"},
        {"mixed", "mixed"}}},
      {"SWIFT",
       {{"string", "String"},
        {"int", "Int"},
        {"long", "Int"},
        {"double", "Double"},
        {"decimal", "Decimal128"},
        {"bool", "Bool"},
        {"date", "Date"},
        {"objectId", "ObjectId"},
        {"array", "List<AnyLattixValue>"},
        {"object", "AnyLattixValue"},
        {"mixed", "AnyLattixValue"}}},
      {"KOTLIN",
       {{"string", "String"},
        {"int", "Int"},
        {"long", "Long"},
        {"double", "Double"},
        {"decimal", "Decimal128"},
        {"bool", "Boolean"},
        {"date", "LattixInstant"},
        {"objectId", "ObjectId"},
        {"array", "LattixList<LattixAny>"},
        {"object", "LattixAny"},
        {"mixed", "LattixAny"}}},
      {"JAVA",
       {{"string", "String"},
        {"int", "Integer"},
        {"long", "Long"},
        {"double", "Double"},
        {"decimal", "Decimal128"},
        {"bool", "Boolean"},
        {"date", "java.util.Date"},
        {"objectId", "ObjectId"},
        {"array", "LattixList<LattixAny>"},
        {"object", "LattixAny"},
        {"mixed", "LattixAny"}}},
      {"C_SHARP",
       {{"string", "string"},
        {"int", "int"},
        {"long", "long"},
        {"double", "double"},
        {"decimal", "Decimal128"},
        {"bool", "bool"},
        {"date", "DateTimeOffset"},
        {"objectId", "ObjectId"},
        {"array", "IList<LattixValue>"},
        {"object", "LattixValue"},
        {"mixed", "LattixValue"}}},
      {"OBJECTIVE_C",
       {{"string", "NSString *"},
        {"int", "NSNumber *"},
        {"long", "NSNumber *"},
        {"double", "NSNumber *"},
        {"decimal", "LTXDecimal128 *"},
        {"bool", "NSNumber *"},
        {"date", "NSDate *"},
        {"objectId", "LTXObjectId *"},
        {"array", "LTXArray *"},
        {"object", "id"},
        {"mixed", "id"}}},
  };
  // at throws for a language missing here; the client_schemas route checks kLanguages first, which
  // lists the same seven.
  const auto& m = names.at(lang);
  auto it = m.find(kind);
  return it == m.end() ? m.at("mixed") : it->second;
}

// A data model for `name` from an object schema, as simple but real source in the language.
json model(const std::string& lang, const std::string& name, const json& schema) {
  // A property is marked optional ("?" in most languages) when "required" does not list it; the
  // Java and Objective-C forms ignore that flag.
  json properties = schema.value("properties", json::object());
  std::set<std::string> required;
  for (const auto& r : schema.value("required", json::array())) {
    if (r.is_string()) required.insert(r.get<std::string>());
  }
  std::string code;
  json imports = json::array();
  // Appends one line per property, built by `line` from the key, its field type and whether it is
  // required.
  auto each = [&](auto line) {
    for (const auto& [k, p] : properties.items()) code += line(k, fieldType(lang, p), required.contains(k));
  };
  if (lang == "TYPE_SCRIPT") {
    // Each language's imports are returned apart from the code, one statement per entry.
    imports.push_back("import { ObjectId, Decimal128 } from \"bson\";\n");
    code = "export type " + name + " = {\n";
    each([](const std::string& k, const std::string& t, bool req) {
      return "  " + k + (req ? "" : "?") + ": " + t + ";\n";
    });
    code += "};\n";
  } else if (lang == "JAVA_SCRIPT") {
    code = "export const " + name + "Schema = {\n  name: '" + name + "',\n  properties: {\n";
    each([](const std::string& k, const std::string& t, bool req) {
      return "    " + k + ": '" + t + (req ? "" : "?") + "',\n";
    });
    code += "  },\n};\n";
  } else if (lang == "SWIFT") {
    imports.push_back("import Foundation\n");
    imports.push_back("import LattixSwift\n");
    code = "class " + name + ": Object {\n";
    each([](const std::string& k, const std::string& t, bool req) {
      return "    @Persisted var " + k + ": " + t + (req ? "" : "?") + "\n";
    });
    code += "}\n";
  } else if (lang == "KOTLIN") {
    imports.push_back("import io.lattix.kotlin.types.LattixObject\n");
    code = "class " + name + " : LattixObject {\n";
    each([](const std::string& k, const std::string& t, bool req) {
      return "    var " + k + ": " + t + (req ? "" : "?") + " = null\n";
    });
    code += "}\n";
  } else if (lang == "JAVA") {
    imports.push_back("import io.lattix.LattixObject;\n");
    code = "public class " + name + " extends LattixObject {\n";
    each([](const std::string& k, const std::string& t, bool) {
      return "    private " + t + " " + k + ";\n";
    });
    code += "}\n";
  } else if (lang == "C_SHARP") {
    imports.push_back("using Lattix;\n");
    code = "public partial class " + name + " : IObject\n{\n";
    each([](const std::string& k, const std::string& t, bool req) {
      return "    public " + t + (req ? "" : "?") + " " + upperFirst(k) + " { get; set; }\n";
    });
    code += "}\n";
  } else {  // OBJECTIVE_C
    imports.push_back("#import <Lattix/Lattix.h>\n");
    code = "@interface " + name + " : LTXObject\n";
    each([](const std::string& k, const std::string& t, bool) {
      // Pointer types end in "*", so no space is added: "NSString *name" but "id name".
      return "@property " + t + (t.back() == '*' ? "" : " ") + k + ";\n";
    });
    code += "@end\n";
  }
  // warnings starts empty; the client_schemas route adds to it.
  return json{
      {"model_name", name}, {"import_statements", imports}, {"schema", code}, {"warnings", json::array()}};
}

// The route's language is compared exactly, so a lower-case name is refused.
const std::set<std::string> kLanguages = {"C_SHARP",     "JAVA",  "JAVA_SCRIPT", "KOTLIN",
                                          "OBJECTIVE_C", "SWIFT", "TYPE_SCRIPT"};

// The id of the index-th stored schema, stable as long as the list is.
std::string schemaID(std::size_t index) {
  // The index is zero-padded to four digits after a fixed prefix, so 7 gives the prefix plus
  // "0007"; from 10000 on no padding is added and the id grows longer. Ids follow positions, so
  // removing a schema changes the ids of those after it.
  std::string n = std::to_string(index);
  return std::string("5f00000000000000000c") + std::string(4 - std::min<std::size_t>(n.size(), 4), '0') + n;
}

}  // namespace

// Finds the service with this _id among the app's services; when none matches it sends the 404
// itself, so a caller only has to return on nullptr.
json* Server::dataSourceOf(json& app, const std::string& service_id, httplib::Response& res) {
  for (auto& s : app["services"]) {
    if (str(s, "_id") == service_id) return &s;
  }
  sendError(res, 404, "ServiceNotFound", "service not found");
  return nullptr;
}

// Reads config_, not state_; a missing data source, database or collection, or a value that is not
// a list, yields [].
json Server::samples(const std::string& data_source, const std::string& db, const std::string& coll) const {
  json all = config_.value("samples", json::object());
  if (!all.is_object()) return json::array();
  json docs = all.value(data_source, json::object()).value(db, json::object()).value(coll, json::array());
  return docs.is_array() ? docs : json::array();
}

void Server::schemaRoutes(const std::string& app) {
  http_->Get(app + "/schemas", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu_);
    json* a = accessibleApp(req, res);
    if (a == nullptr) return;
    json out = json::array();
    // The list holds only _id and metadata; the full schema is read by id from the next route.
    const json& schemas = appConfig(*a)["schemas"];
    for (std::size_t i = 0; i < schemas.size(); ++i) {
      out.push_back(json{{"_id", schemaID(i)}, {"metadata", schemas[i].value("metadata", json::object())}});
    }
    sendJSON(res, 200, out);
  });
  http_->Get(app + "/schemas/([^/]+)", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu_);
    json* a = accessibleApp(req, res);
    if (a == nullptr) return;
    const json& schemas = appConfig(*a)["schemas"];
    for (std::size_t i = 0; i < schemas.size(); ++i) {
      // The id is matched against each position's computed id, so lookup is linear in the number
      // of schemas.
      if (schemaID(i) != req.matches[3].str()) continue;
      json out = schemas[i];
      out["_id"] = schemaID(i);
      return sendJSON(res, 200, out);
    }
    sendError(res, 404, "SchemaNotFound", "schema not found");
  });
  http_->Get(app + "/sync/client_schemas/([^/]+)", [this](const httplib::Request& req,
                                                          httplib::Response& res) {
    std::lock_guard lock(mu_);
    json* a = accessibleApp(req, res);
    if (a == nullptr) return;
    const std::string lang = req.matches[3];
    if (!kLanguages.contains(lang))
      return sendError(res, 400, "InvalidParameter", "unknown language " + lang);
    json out = json::array();
    for (const auto& s : appConfig(*a)["schemas"]) {
      json md = s.value("metadata", json::object());
      json doc = s.value("schema", json::object());
      if (!doc.is_object()) continue;
      // The model is named after the schema's "title", or the collection when the title is empty.
      std::string title = str(doc, "title").empty() ? str(md, "collection") : str(doc, "title");
      json m = model(lang, title, doc);
      m["collection_display_name"] =
          str(md, "data_source") + "." + str(md, "database") + "." + str(md, "collection");
      // A schema without properties still yields a model, with a warning.
      if (doc.value("properties", json::object()).empty()) {
        m["warnings"].push_back(json{{"error", "schema has no properties"}, {"error_code", "EmptySchema"}});
      }
      out.push_back(m);
    }
    sendJSON(res, 200, out);
  });
  http_->Post(app + "/services/([^/]+)/commands/generate_schema", [this](const httplib::Request& req,
                                                                         httplib::Response& res) {
    // The body is parsed before mu_ is taken, so parsing does not happen under the lock.
    auto body = bodyObject(req, res);
    if (!body) return;
    std::lock_guard lock(mu_);
    json* a = accessibleApp(req, res);
    if (a == nullptr) return;
    json* ds = dataSourceOf(*a, req.matches[3], res);
    if (ds == nullptr) return;
    std::string db = str(*body, "database_name"), coll = str(*body, "collection_name");
    json docs = samples(str(*ds, "name"), db, coll);
    // skip counts positions in the sample list, non-objects included, and limit caps the documents
    // used: skip 2 and limit 3 over ten documents use those at positions 2, 3 and 4. A limit of 0
    // or less uses none.
    std::int64_t skip = body->value("skip", std::int64_t{0}), limit = body->value("limit", std::int64_t{500});
    std::vector<const json*> picked;
    for (std::size_t i = 0; i < docs.size(); ++i) {
      if (static_cast<std::int64_t>(i) < skip || !docs[i].is_object()) continue;
      if (static_cast<std::int64_t>(picked.size()) >= limit) break;
      picked.push_back(&docs[i]);
    }
    // With no documents the answer keeps the usual shape, an object schema with no properties.
    json schema =
        picked.empty()
            ? json{{"bsonType", "object"}, {"properties", json::object()}, {"required", json::array()}}
            : inferObject(picked);
    // The title is always the collection name, even when that is empty.
    schema["title"] = coll;
    sendJSON(res, 200, json{{"schema", schema}});
  });
  http_->Post(app + "/commands/generate_schema_from_json",
              [this](const httplib::Request& req, httplib::Response& res) {
                auto body = bodyObject(req, res);
                if (!body) return;
                std::lock_guard lock(mu_);
                if (accessibleApp(req, res) == nullptr) return;
                auto it = body->find("from_json");
                if (it == body->end() || !it->is_object()) {
                  return sendError(res, 400, "InvalidParameter", "\"from_json\" must be a JSON object");
                }
                // The object is inferred as a single document, so every key in it is required.
                json schema = inferObject({&*it});
                if (!str(*body, "title").empty()) schema["title"] = str(*body, "title");
                sendJSON(res, 200, json{{"schema", schema}});
              });
  http_->Post(app + "/services/([^/]+)/commands/validate_documents", [this](const httplib::Request& req,
                                                                            httplib::Response& res) {
    auto body = bodyObject(req, res);
    if (!body) return;
    std::lock_guard lock(mu_);
    json* a = accessibleApp(req, res);
    if (a == nullptr) return;
    json* ds = dataSourceOf(*a, req.matches[3], res);
    if (ds == nullptr) return;
    std::string db = str(*body, "database_name"), coll = str(*body, "collection_name");
    json schema;
    // A "from_schema" in the body is used as given; otherwise the stored schema whose metadata
    // names this data source, database and collection is used, the last one when several match.
    if (body->contains("from_schema")) {
      schema = (*body)["from_schema"];
    } else {
      for (const auto& s : appConfig(*a)["schemas"]) {
        json md = s.value("metadata", json::object());
        if (str(md, "data_source") == str(*ds, "name") && str(md, "database") == db &&
            str(md, "collection") == coll) {
          schema = s.value("schema", json::object());
        }
      }
      if (schema.is_null()) return sendError(res, 404, "SchemaNotFound", "no schema for " + db + "." + coll);
    }
    json query = body->value("query", json::object());
    std::int64_t skip = body->value("skip", std::int64_t{0}), limit = body->value("limit", std::int64_t{500});
    Failures failures;
    std::int64_t processed = 0, skipped = 0;
    for (const auto& d : samples(str(*ds, "name"), db, coll)) {
      if (!d.is_object()) continue;
      bool match = true;
      // A query matches only on exact equality of top-level members: {"status": "A"} keeps
      // documents whose "status" is "A".
      for (const auto& [k, v] : query.items()) match = match && d.contains(k) && d[k] == v;
      if (!match) continue;
      // skip counts matching documents only, unlike generate_schema: with matches A, B, C, D, skip
      // 1 and limit 2 validate B and C.
      if (skipped++ < skip) continue;
      if (processed >= limit) break;
      ++processed;
      // A document without _id is reported with a null id.
      validate(schema, d, "", d.value("_id", json()), failures);
    }
    json errors = json::array();
    std::int64_t total = 0;
    // Failures is ordered by code, then field, so the errors come in that order; total counts each
    // failure, so one document can add more than one.
    for (const auto& [key, f] : failures) {
      total += f.count;
      errors.push_back(json{{"error_code", key.first},
                            {"error_count", f.count},
                            {"field", key.second},
                            {"failed_ids", f.ids},
                            {"failed_documents_query", json{{"_id", json{{"$in", f.ids}}}}.dump()}});
    }
    sendJSON(res, 200,
             json{{"errors", errors}, {"total_processed_count", processed}, {"total_error_count", total}});
  });
  if (options_.test_hooks) {
    // Replaces the deployed configuration's schemas of an app: {"app_id", "schemas": [...]}.
    http_->Post("/__emulator/schemas", [this](const httplib::Request& req, httplib::Response& res) {
      auto body = bodyObject(req, res);
      if (!body) return;
      std::lock_guard lock(mu_);
      for (auto& a : state_["apps"]) {
        if (str(a, "_id") != str(*body, "app_id")) continue;
        // Whatever "schemas" holds is stored as given, [] when absent; the ids listed by the
        // routes above are then computed from the new positions.
        appConfig(a)["schemas"] = body->value("schemas", json::array());
        save();
        return sendJSON(res, 200, json::object());
      }
      sendError(res, 404, "AppNotFound", "app not found");
    });
  }
}

}  // namespace emulator

#pragma once
// Records of an app's schemas: stored schemas, the client data models generated from them,
// schemas inferred from sample documents or JSON, and document validation results.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tessary::dosk {

struct SchemaMetadataFields {
  std::string Datasource;  // data_source
  std::string Database;    // database
  std::string Collection;  // collection
};

struct SchemaMetadata {
  std::string ID;  // _id
  SchemaMetadataFields Metadata;
};

struct Schema {
  std::string ID;                   // _id
  nlohmann::ordered_json Document;  // schema
  SchemaMetadataFields Metadata;
};

struct SchemaModelAlert {
  std::string Message;  // error
  std::string Code;     // error_code
};

// One generated data model.
struct SchemaModel {
  std::string ServiceID;             // service_id
  std::string RuleID;                // rule_id
  std::string Name;                  // model_name
  std::string Namespace;             // collection_display_name
  std::vector<std::string> Imports;  // import_statements
  std::string Code;                  // schema: the model's source code
  std::vector<SchemaModelAlert> Warnings;
  SchemaModelAlert Error;
};

struct GeneratedSchema {
  std::string Title;                                                     // title, left out when empty
  nlohmann::ordered_json Properties = nlohmann::ordered_json::object();  // properties
  nlohmann::ordered_json Required = nlohmann::ordered_json::array();     // required
};
nlohmann::ordered_json GeneratedSchemaToJSON(const GeneratedSchema& s);

// What SchemaValidate sends beyond the namespace; absent documents are left out.
struct ValidateOptions {
  std::optional<nlohmann::ordered_json> Schema;  // from_schema; absent: the deployed schema
  std::int64_t Limit = 0;
  std::int64_t Skip = 0;
  std::optional<nlohmann::ordered_json> Filter;  // query
  std::optional<nlohmann::ordered_json> Sort;
};

struct ValidationErr {
  std::string ErrorCode;                                               // error_code
  std::int64_t ErrorCount = 0;                                         // error_count
  std::string Field;                                                   // field
  nlohmann::ordered_json FailedIDs = nlohmann::ordered_json::array();  // failed_ids
  std::string FailedDocumentsQuery;                                    // failed_documents_query
};
nlohmann::ordered_json ValidationErrToJSON(const ValidationErr& e);

struct ValidateDocumentsResponse {
  std::vector<ValidationErr> Errors;
  std::int64_t TotalProcessedCount = 0;
  std::int64_t TotalErrorCount = 0;
};

}  // namespace tessary::dosk

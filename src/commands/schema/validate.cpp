/*
 * Has the service validate a collection's documents against a schema, prints the failures as a
 * table, and can write full error details to a JSON file. ValidateInputs::Resolve checks limit and
 * skip. Only under --use-local-app does it locate the local app and fill LocalPath, App and
 * Project from it. AppHandler picks an eligible data source, then a database and collection from
 * the service's namespaces, and parses --filter and --sort. With --use-local-app it also sends the
 * local schema file in ValidateOptions, otherwise Schema is left unset. Response error codes are
 * turned into display names through errorKinds.
 */
#include "commands/schema/validate.h"

#include <fstream>
#include <map>
#include <sstream>

#include "base/format.h"
#include "cli/project_inputs.h"
#include "commands/schema/common.h"
#include "dosk/client.h"
#include "local/app.h"
#include "profile/profile.h"
#include "terminal/ui.h"

namespace tessary::commands::schema {

using namespace cli::flags;

namespace {

Flag stringFlag(std::string name, std::string shorthand, std::string description, std::string* value) {
  return StringFlag{Meta{.Name = std::move(name),
                         .Shorthand = std::move(shorthand),
                         .Usage = {.Description = std::move(description)}},
                    value};
}

constexpr char kEventValidate[] = "SCHEMA.VALIDATE";
// The file name written inside the --error-path location.
constexpr char kValidationErrorsFile[] = "validation_errors.json";
// The cloud platform's web console, where data sources are linked to clusters.
constexpr char kConsoleURL[] = "https://cloud.vellor.io";

// type fills the "Error Type" column and details the "Error Details" column.
struct ErrorKind {
  std::string_view type, details;
};

// A function-local static, built once on first use and shared by every later lookup.
const std::map<std::string_view, ErrorKind>& errorKinds() {
  static const std::map<std::string_view, ErrorKind> kinds = {
      {"enum", {"Invalid Value", "EnumError"}},
      {"const", {"Invalid Value", "ConstError"}},
      {"unique", {"Invalid Value", "ItemsMustBeUniqueError"}},
      {"pattern", {"Invalid Value", "DoesNotMatchPatternError"}},
      {"contains", {"Invalid Value", "ArrayContainsError"}},
      {"internal", {"Other", "InternalError"}},
      {"required", {"Required Field", "RequiredError"}},
      {"number_gt", {"Invalid Value", "NumberGTError"}},
      {"number_lt", {"Invalid Value", "NumberLTError"}},
      {"number_gte", {"Invalid Value", "NumberGTEError"}},
      {"number_lte", {"Invalid Value", "NumberLTEError"}},
      {"number_not", {"Invalid Value", "NumberNotError"}},
      {"string_gte", {"Invalid Value", "StringLengthGTEError"}},
      {"string_lte", {"Invalid Value", "StringLengthLTEError"}},
      {"multiple_of", {"Invalid Value", "MultipleOfError"}},
      {"invalid_type", {"Invalid Type", "InvalidTypeError"}},
      {"number_all_of", {"Invalid Value", "NumberAllOfError"}},
      {"number_any_of", {"Invalid Value", "NumberAnyOfError"}},
      {"number_one_of", {"Invalid Value", "NumberOneOfError"}},
      {"array_max_items", {"Invalid Value", "ArrayMaxItemsError"}},
      {"array_min_items", {"Invalid Value", "ArrayMinItemsError"}},
      {"missing_dependency", {"Missing Dependency", "MissingDependencyError"}},
      {"array_max_properties", {"Invalid Value", "ArrayMaxPropertiesError"}},
      {"array_min_properties", {"Invalid Value", "ArrayMinPropertiesError"}},
      {"invalid_property_name", {"Invalid Property", "InvalidPropertyNameError"}},
      {"invalid_property_pattern", {"Invalid Property", "InvalidPropertyPatternError"}},
      {"array_no_additional_items", {"Invalid Value", "ArrayNoAdditionalItemsError"}},
      {"additional_property_not_allowed", {"Invalid Property", "AdditionalPropertyNotAllowedError"}},
  };
  return kinds;
}

ErrorKind errorKind(const std::string& code) {
  auto it = errorKinds().find(code);
  // Codes missing from the table show as "Unknown" in both columns instead of failing.
  return it == errorKinds().end() ? ErrorKind{"Unknown", "Unknown"} : it->second;
}

// Picks one of `options` named by `given`, or asks; `invalid` names a given value that is not one.
Result<std::string> pick(terminal::UI& ui, const std::vector<std::string>& options, const std::string& given,
                         std::string_view invalid, std::string_view question, std::string_view what) {
  // A given value must equal an option exactly and is never prompted for. A mismatch fails using
  // the invalid label.
  if (!given.empty()) {
    for (const auto& o : options) {
      if (o == given) return o;
    }
    return Fail(Errorf("invalid %s: %s", invalid, given));
  }
  // A select prompt writes the chosen option's text into answer.
  std::string answer;
  if (auto r =
          ui.AskOne(&answer, terminal::SelectPrompt{.Message = std::string(question), .Options = options});
      !r) {
    return Fail(Errorf("failed to select %s: %w", what, r.error()));
  }
  return answer;
}

}  // namespace

Result<void> ValidateInputs::Resolve(profile::Profile& profile, terminal::UI&) {
  if (auto r = CheckLimit(Limit); !r) return r;
  if (Skip < 0) return Fail(Errorf("invalid skip: must be greater than or equal to 0"));
  // Without --use-local-app no local app is needed, and --local is not read at all.
  if (!UseLocalApp) return {};
  auto app = local::ResolveLocalPath(LocalPath.empty() ? profile.WorkingDirectory() : LocalPath);
  if (!app) return Fail(app.error());
  Project.Meta = app->Meta;
  Project.Meta.RootDir = app->RootDir;
  if (LocalPath.empty()) LocalPath = app->RootDir;
  if (Project.App.empty()) Project.App = app->Meta.ClientAppID;
  if (Project.Project.empty()) Project.Project = app->Meta.GroupID;
  return {};
}

std::vector<Flag> CommandValidate::Flags() {
  return {
      AppFlagWithContext(&inputs.Project.App, "on which to validate a schema"),
      ProjectFlag(&inputs.Project.Project),
      stringFlag("datasource", "s", "Specify the name or ID of a datasource", &inputs.Datasource),
      stringFlag("error-path", "e", "Specify the filepath for validation error details", &inputs.ErrorPath),
      stringFlag("database", "d", "Specify the name of a database", &inputs.Database),
      stringFlag("collection", "c", "Specify the name of a collection", &inputs.Collection),
      IntFlag{Meta{.Name = "limit",
                   .Shorthand = "l",
                   .Usage = {.Description = "Specify the maximum number of documents to return"}},
              &inputs.Limit, 500},
      IntFlag{Meta{.Name = "skip", .Usage = {.Description = "Specify the numbers of documents to skip"}},
              &inputs.Skip, 0},
      StringFlag{
          Meta{.Name = "filter",
               .Usage = {.Description = "Specify a filter", .AllowedFormat = "'{\"field\": \"value\"}'"}},
          &inputs.Filter},
      StringFlag{Meta{.Name = "sort",
                      .Usage = {.Description = "Specify the sort order of the returned documents",
                                .AllowedFormat = "'{\"field\": -1}'"}},
                 &inputs.Sort},
      stringFlag("local", "", "Specify the local filepath of an tessary project", &inputs.LocalPath),
      BoolFlag{Meta{.Name = "use-local-app", .Usage = {.Description = "Use local version of schema"}},
               &inputs.UseLocalApp},
  };
}

Result<void> CommandValidate::AppHandler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                                         cli::Clients& clients, const dosk::App& app) {
  dosk::Client& client = *clients.Dosk;
  (void)client.TrackEvent(ctx, app.GroupID, app.ID, profile.Credentials().PublicAPIKey, kEventValidate, {});

  // The data source: by name or ID, else chosen.
  auto sources = client.Datasources(ctx, app.GroupID, app.ID);
  if (!sources) return Fail(sources.error());
  // Copies the eligible configs. source then points into this vector, which lives until the
  // handler returns.
  std::vector<dosk::DatasourceConfig> eligible;
  for (const auto& ds : *sources) {
    if (Eligible(ds)) eligible.push_back(ds);
  }
  const dosk::DatasourceConfig* source = nullptr;
  // The first eligible source whose ID or name equals the flag wins.
  for (const auto& ds : eligible) {
    if (!inputs.Datasource.empty() && (ds.ID == inputs.Datasource || ds.Name == inputs.Datasource)) {
      source = &ds;
      break;
    }
  }
  if (source == nullptr) {
    if (eligible.empty()) {
      // With nothing eligible, the error points to the web console page for the app's project,
      // built from its group ID.
      return Fail(Errorf("no linked data sources. Visit %s to manage your data sources",
                         Sprintf("%s/v2/%s#/clusters", kConsoleURL, app.GroupID)));
    }
    // A flag that matched no eligible source fails instead of falling back to the prompt.
    if (!inputs.Datasource.empty()) return Fail(Errorf("invalid data source: %s", inputs.Datasource));
    std::vector<std::string> options;
    // Options show "name (id)", and the index chosen maps back into eligible.
    for (const auto& ds : eligible) options.push_back(Sprintf("%s (%s)", ds.Name, ds.ID));
    int chosen = -1;
    if (auto r =
            ui.AskOne(&chosen, terminal::SelectPrompt{.Message = "Select data source", .Options = options});
        !r) {
      return Fail(Errorf("failed to select data source: %w", r.error()));
    }
    // chosen starts at -1, so an unset answer is rejected before indexing.
    if (chosen < 0 || chosen >= static_cast<int>(eligible.size()))
      return Fail(Errorf("invalid data source: %s", ""));
    source = &eligible[chosen];
  }

  // The namespace.
  auto namespaces = client.DatasourceNamespaces(ctx, app.GroupID, app.ID, source->ID);
  if (!namespaces) return Fail(namespaces.error());
  if (namespaces->empty()) return Fail(Errorf("no databases available to validate schema against"));
  std::vector<std::string> dbs;
  for (const auto& ns : *namespaces) dbs.push_back(ns.Database);
  auto database = pick(ui, dbs, inputs.Database, "database", "Select database", "database");
  if (!database) return Fail(database.error());
  std::vector<std::string> collections;
  // The last namespace entry for the chosen database supplies the collections.
  for (const auto& ns : *namespaces) {
    if (ns.Database == *database) collections = ns.Collections;
  }
  if (collections.empty()) return Fail(Errorf("no collections available"));
  auto collection = pick(ui, collections, inputs.Collection, "collection", "Select collection", "collection");
  if (!collection) return Fail(collection.error());

  // Limit and skip go through as given, already checked in Resolve.
  dosk::ValidateOptions options{.Limit = inputs.Limit, .Skip = inputs.Skip};
  auto filter = ParseJSONFlag(inputs.Filter, "filter", kFilterFormat);
  if (!filter) return Fail(filter.error());
  // Filter and sort are stored exactly as ParseJSONFlag returns them, including when the flag was
  // empty.
  options.Filter = *filter;
  auto sort = ParseJSONFlag(inputs.Sort, "sort", kSortFormat);
  if (!sort) return Fail(sort.error());
  options.Sort = *sort;

  if (inputs.UseLocalApp) {
    // The local schema is read from the same directory generate --save writes to, keyed by the
    // source's name, not its ID.
    auto dir = LocalSchemaDir(inputs.LocalPath, source->Name, *database, *collection);
    if (!dir) return Fail(dir.error());
    const std::string path = *dir + "/" + std::string(kSchemaFile);
    std::ifstream in(path, std::ios::binary);
    if (!in) return Fail(Errorf("local schema not found at %s", path));
    std::stringstream text;
    text << in.rdbuf();
    auto doc = nlohmann::ordered_json::parse(text.str(), nullptr, false);
    if (doc.is_discarded()) {
      return Fail(
          Errorf("invalid schema file at %s: %w. Check formatting on schema", path, Error("not valid JSON")));
    }
    options.Schema = std::move(doc);
  }

  Result<dosk::ValidateDocumentsResponse> result;
  {
    auto spinner = ui.Spinner("Validating schema...");
    spinner->Start();
    result = client.SchemaValidate(ctx, app.GroupID, app.ID, source->ID, *database, *collection, options);
    spinner->Stop();
  }
  if (!result) return Fail(result.error());
  // Zero errors only prints success. No file is written even when --error-path is set.
  if (result->TotalErrorCount == 0) {
    ui.Print(terminal::NewTextLog("Validation successful. No JSON Validation Errors"));
    return {};
  }
  std::vector<terminal::TableRow> rows;
  for (const auto& e : result->Errors) {
    ErrorKind kind = errorKind(e.ErrorCode);
    // One row per error entry, with the failure count as the service reported it and the code
    // mapped to display names.
    rows.push_back({{"# Failed Documents", e.ErrorCount},
                    {"Error Type", std::string(kind.type)},
                    {"Field", e.Field},
                    {"Error Details", std::string(kind.details)}});
  }
  ui.Print(terminal::NewTableLog(Sprintf("JSON Validation Errors: %d", result->TotalErrorCount),
                                 {"# Failed Documents", "Error Type", "Field", "Error Details"}, rows));
  // Without --error-path, only a hint about the flag is printed after the table.
  if (inputs.ErrorPath.empty()) {
    ui.Print(
        terminal::NewTextLog("If you would like to download details of the documents that failed validation, "
                             "please run the command "
                             "again with \"--error-path <path for validation_errors.json>\""));
    return {};
  }
  nlohmann::ordered_json errors = nlohmann::ordered_json::array();
  for (const auto& e : result->Errors) errors.push_back(dosk::ValidationErrToJSON(e));
  // ErrorPath is passed where generate passes the schema directory, so validation_errors.json is
  // written under it. A write failure fails the command after the table has been printed.
  if (auto w = WriteJSONFile(inputs.ErrorPath, kValidationErrorsFile, errors); !w) return Fail(w.error());
  return {};
}

}  // namespace tessary::commands::schema

/*
 * Asks the service to infer a schema, either from a sample of a linked collection or from a local
 * JSON file given with --path. It prints the schema and can save it into the local app's tree.
 * GenerateInputs::Resolve validates the numeric and --path flags and locates the local app,
 * filling LocalPath, App and Project from it when they were not given. AppHandler resolves a
 * Target through resolveTarget, which chains resolveDatasource and resolveDatabaseAndCollection.
 * It then builds the request body, calls the service and writes the result through LocalSchemaDir
 * and WriteJSONFile. In --path mode the target is resolved only under --save, and before the
 * service call.
 */
#include "commands/schema/generate.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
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

// Builds a plain string flag with an optional shorthand and no format hint.
Flag stringFlag(std::string name, std::string shorthand, std::string description, std::string* value) {
  return StringFlag{Meta{.Name = std::move(name),
                         .Shorthand = std::move(shorthand),
                         .Usage = {.Description = std::move(description)}},
                    value};
}

// Builds a string flag without shorthand whose usage shows the given JSON example as its allowed
// format.
Flag jsonFlag(std::string name, std::string description, std::string format, std::string* value) {
  return StringFlag{
      Meta{.Name = std::move(name),
           .Usage = {.Description = std::move(description), .AllowedFormat = std::move(format)}},
      value};
}

constexpr char kEventGenerate[] = "SCHEMA.GENERATE";
// These two strings are appended as the last select option. Picking one leads to a free-text
// prompt for the name.
constexpr char kNewDatabase[] = "Enter a new database";
constexpr char kNewCollection[] = "Enter a new collection";

// Filled in two stages. The ID is used for service calls, while the name, database and collection
// build the local schema directory.
struct Target {
  std::string DatasourceID;
  std::string DatasourceName;
  std::string Database;
  std::string Collection;
};

// Fails when no datasource is linked at all. Only Eligible sources can be matched by --datasource,
// by name or ID, or offered in the prompt, so a flag naming an ineligible source fails with
// "invalid data source".
Result<void> resolveDatasource(const Context& ctx, terminal::UI& ui, dosk::Client& client,
                               const dosk::App& app, const GenerateInputs& in, Target& out) {
  auto sources = client.Datasources(ctx, app.GroupID, app.ID);
  if (!sources) return Fail(sources.error());
  if (sources->empty())
    return Fail(Errorf("no linked datasources, a datasource must be linked before generating a schema"));
  std::vector<const dosk::DatasourceConfig*> eligible;
  for (const auto& ds : *sources) {
    if (Eligible(ds)) eligible.push_back(&ds);
  }
  if (!in.Datasource.empty()) {
    for (const auto* ds : eligible) {
      if (ds->Name == in.Datasource || ds->ID == in.Datasource) {
        out.DatasourceID = ds->ID;
        out.DatasourceName = ds->Name;
        return {};
      }
    }
    return Fail(Errorf("invalid data source: %s", in.Datasource));
  }
  std::vector<std::string> names;
  for (const auto* ds : eligible) names.push_back(ds->Name);
  int chosen = -1;
  if (auto r = ui.AskOne(&chosen, terminal::SelectPrompt{.Message = "Select data source", .Options = names});
      !r) {
    return Fail(Errorf("failed to select data source: %w", r.error()));
  }
  // chosen starts at -1, so an unset answer is rejected instead of indexing eligible.
  if (chosen < 0 || chosen >= static_cast<int>(eligible.size()))
    return Fail(Errorf("invalid data source: %s", ""));
  out.DatasourceID = eligible[chosen]->ID;
  out.DatasourceName = eligible[chosen]->Name;
  return {};
}

// The sub-directories of `dir`, sorted; a missing directory has none.
Result<std::vector<std::string>> subdirectories(const std::string& dir) {
  // If the existence check itself fails, the directory counts as missing and the result is empty.
  std::vector<std::string> out;
  std::error_code ec;
  if (!std::filesystem::exists(dir, ec)) return out;
  // Iteration stops at the first error code, which is reported after the loop. Only directory
  // entries are kept, by their final name component.
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory()) out.push_back(it->path().filename().string());
  }
  if (ec) return Fail(Errorf("failed to read %s: %s", dir, ec.message()));
  std::ranges::sort(out);
  return out;
}

// Offers the union of the service's namespaces and the databases and collections found as
// directories in the local app.
Result<void> resolveDatabaseAndCollection(const Context& ctx, terminal::UI& ui, dosk::Client& client,
                                          const dosk::App& app, const GenerateInputs& in, Target& out) {
  auto namespaces = client.DatasourceNamespaces(ctx, app.GroupID, app.ID, out.DatasourceID);
  if (!namespaces) return Fail(namespaces.error());
  std::vector<dosk::Namespace> options = *namespaces;

  // Databases and collections that exist only in the local app are offered too. A name that
  // cannot be a directory of the app's tree has no local directory to look at.
  if (auto base = LocalSchemaDir(in.LocalPath, out.DatasourceName, "x", "x"); base) {
    // LocalSchemaDir gets placeholder database and collection names, and two parent_path calls
    // strip them to leave the datasource's directory. For example, <ds>/x/x becomes <ds>.
    const std::string dsDir = std::filesystem::path(*base).parent_path().parent_path().string();
    auto dbs = subdirectories(dsDir);
    if (!dbs) return Fail(dbs.error());
    for (const auto& db : *dbs) {
      // A local database the service already listed is merged into that entry. Otherwise a new
      // entry with no collections is appended and it is pointed at it again, since push_back may
      // have moved the vector.
      auto it = std::ranges::find_if(options, [&](const dosk::Namespace& n) { return n.Database == db; });
      if (it == options.end()) {
        options.push_back(dosk::Namespace{.Database = db});
        it = options.end() - 1;
      }
      auto colls = subdirectories(dsDir + "/" + db);
      if (!colls) return Fail(colls.error());
      for (const auto& c : *colls) {
        // Adds each local collection once, so names present both remotely and locally are not
        // listed twice.
        if (std::ranges::find(it->Collections, c) == it->Collections.end()) it->Collections.push_back(c);
      }
    }
  }

  // A --database value is used as given, even if it is not among the options. It is still checked
  // by CheckDatabaseName at the end.
  out.Database = in.Database;
  if (out.Database.empty()) {
    std::vector<std::string> names;
    for (const auto& n : options) names.push_back(n.Database);
    names.push_back(kNewDatabase);
    if (auto r =
            ui.AskOne(&out.Database, terminal::SelectPrompt{.Message = "Select database", .Options = names});
        !r) {
      return Fail(Errorf("failed to select database: %w", r.error()));
    }
  }
  // Also reached when the flag itself holds the sentinel text. The value is cleared so the input
  // prompt starts empty.
  if (out.Database == kNewDatabase) {
    out.Database.clear();
    if (auto r = ui.AskOne(&out.Database, terminal::InputPrompt{.Message = "Database Name"}); !r) return r;
  }

  out.Collection = in.Collection;
  if (out.Collection.empty()) {
    std::vector<std::string> names;
    // A database typed in as new matches no entry, so only the "new collection" option is offered.
    for (const auto& n : options) {
      if (n.Database == out.Database) names = n.Collections;
    }
    names.push_back(kNewCollection);
    if (auto r = ui.AskOne(&out.Collection,
                           terminal::SelectPrompt{.Message = "Select collection", .Options = names});
        !r) {
      return Fail(Errorf("failed to select collection: %w", r.error()));
    }
  }
  if (out.Collection == kNewCollection) {
    out.Collection.clear();
    if (auto r = ui.AskOne(&out.Collection, terminal::InputPrompt{.Message = "Collection Name"}); !r)
      return r;
  }

  // Both names are checked only after all prompts, whether they came from flags, selection or
  // typing.
  if (auto r = CheckDatabaseName(out.Database); !r) return r;
  return CheckCollectionName(out.Collection);
}

// The datasource must be resolved first, because namespace lookup and local paths need its ID and
// name.
Result<void> resolveTarget(const Context& ctx, terminal::UI& ui, dosk::Client& client, const dosk::App& app,
                           const GenerateInputs& in, Target& out) {
  if (auto r = resolveDatasource(ctx, ui, client, app, in, out); !r) return r;
  if (auto r = resolveDatabaseAndCollection(ctx, ui, client, app, in, out); !r) return r;
  // Where --save will write is known now: refuse names that cannot be saved before generating.
  if (in.Save) {
    if (auto dir = LocalSchemaDir(in.LocalPath, out.DatasourceName, out.Database, out.Collection); !dir) {
      return Fail(dir.error());
    }
  }
  return {};
}

}  // namespace

// Runs before the app's inputs are read, so it can supply App and Project from the local app's
// metadata.
Result<void> GenerateInputs::Resolve(profile::Profile& profile, terminal::UI& ui) {
  if (auto r = CheckLimit(Limit); !r) return r;
  if (Skip < 0)
    return Fail(Errorf("the specified number of documents to skip must be greater than or equal to 0"));
  if (!Path.empty()) {
    std::error_code ec;
    // Relative paths resolve against the process's current directory. The absolute form replaces
    // Path once the file is confirmed.
    const std::string abs = std::filesystem::absolute(Path, ec).string();
    if (ec) return Fail(Errorf("invalid path: %s: %s", Path, ec.message()));
    auto st = std::filesystem::status(abs, ec);
    // A "no such file" error code is ordinary absence. Any other status error is reported with its
    // message.
    if (!std::filesystem::exists(st)) {
      if (ec && ec != std::errc::no_such_file_or_directory)
        return Fail(Errorf("invalid path: %s: %s", abs, ec.message()));
      return Fail(Errorf("invalid path: %s. File does not exist", abs));
    }
    if (std::filesystem::is_directory(st)) {
      return Fail(Errorf("invalid path: %s. Path must point to a file, not a directory", abs));
    }
    Path = abs;
    // Sampling flags are detected by comparing with their defaults, so an explicit --limit 500
    // passes while --limit 10 is rejected.
    if (Limit != kDefaultSampleLimit || Skip != 0 || !Sort.empty() || !Projection.empty() ||
        !Filter.empty()) {
      return Fail(Errorf("limit, skip, sort, projection, and filter cannot be passed in with --path flag"));
    }
    // Target names only matter for saving, so they are allowed with --path only under --save.
    if ((!Datasource.empty() || !Database.empty() || !Collection.empty()) && !Save) {
      return Fail(
          Errorf("datasource, database, and collection cannot be passed in with the --path flag, unless the "
                 "--save flag is enabled"));
    }
  } else if (!Title.empty()) {
    // Without --path, --title only triggers a warning and the run continues.
    ui.Print(
        terminal::NewWarningLog("title can only be used with --path flag, will be disregarded for this run"));
  }
  // The local app is required in both modes, and this fails when none is found at --local or the
  // working directory.
  auto app = local::ResolveLocalPath(LocalPath.empty() ? profile.WorkingDirectory() : LocalPath);
  if (!app) return Fail(app.error());
  Meta = app->Meta;
  Meta.RootDir = app->RootDir;
  // LocalPath is filled here because every later LocalSchemaDir call builds on it.
  if (LocalPath.empty()) LocalPath = app->RootDir;
  if (App.empty()) App = app->Meta.ClientAppID;
  if (Project.empty()) Project = app->Meta.GroupID;
  return {};
}

std::vector<Flag> CommandGenerate::Flags() {
  return {
      AppFlagWithContext(&inputs.App, "on which to generate a schema"),
      ProjectFlag(&inputs.Project),
      stringFlag("local", "", "Specify the local filepath of an app to generate a schema", &inputs.LocalPath),
      stringFlag("datasource", "s", "Specify the name or ID of the datasource to sample from",
                 &inputs.Datasource),
      stringFlag("database", "d", "Specify the name of the database to sample from", &inputs.Database),
      stringFlag("collection", "c", "Specify the name or ID of the collection to sample from",
                 &inputs.Collection),
      stringFlag("path", "", "Specify the path to the JSON file to generate a schema from", &inputs.Path),
      StringFlag{Meta{.Name = "title",
                      .Usage = {.Description = "Specify a title to name the generated schema",
                                .Note = "Title can only be used with the path flag"}},
                 &inputs.Title},
      IntFlag{Meta{.Name = "limit",
                   .Shorthand = "l",
                   .Usage = {.Description = "Specify the maximum number of documents to sample from"}},
              &inputs.Limit, kDefaultSampleLimit},
      IntFlag{Meta{.Name = "skip", .Usage = {.Description = "Specify the numbers of documents to skip"}},
              &inputs.Skip, 0},
      jsonFlag("filter", "Specify a filter document to sample from a subset of the data",
               "'{\"field\": \"value\"}'", &inputs.Filter),
      jsonFlag("projection", "Specify which fields to return in the schema", "'{\"field\": 1}'",
               &inputs.Projection),
      jsonFlag("sort", "Specify the sort order of the returned documents", "'{\"field\": -1}'", &inputs.Sort),
      BoolFlag{
          Meta{.Name = "save",
               .Usage = {.Description = "Automatically save the schema to the filesystem",
                         .Note = "The --save flag will automatically save the schema to the corresponding "
                                 "data_sources/datasource/database/collection folder, and prompt for the "
                                 "datasource, database, and collection if not given"}},
          &inputs.Save},
  };
}

Result<void> CommandGenerate::AppHandler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                                         cli::Clients& clients, const dosk::App& app) {
  dosk::Client& client = *clients.Dosk;
  (void)client.TrackEvent(ctx, app.GroupID, app.ID, profile.Credentials().PublicAPIKey, kEventGenerate, {});

  // Shared by both modes. It derives the directory from the target, writes kSchemaFile there, and
  // prints the path WriteJSONFile returns.
  auto writeSchema = [&](const Target& t, const dosk::GeneratedSchema& schema) -> Result<void> {
    auto dir = LocalSchemaDir(inputs.LocalPath, t.DatasourceName, t.Database, t.Collection);
    if (!dir) return Fail(dir.error());
    auto path = WriteJSONFile(*dir, kSchemaFile, dosk::GeneratedSchemaToJSON(schema));
    if (!path) return Fail(path.error());
    ui.Print(terminal::NewTextLog("Successfully wrote schema to %s", *path));
    return {};
  };

  if (!inputs.Path.empty()) {
    // Reads the whole file and parses with exceptions disabled, so invalid JSON yields a discarded
    // value. A read failure and a parse failure give the same error.
    std::ifstream in(inputs.Path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto doc = nlohmann::ordered_json::parse(text.str(), nullptr, false);
    if (!in || doc.is_discarded()) {
      return Fail(Errorf("failed to unmarshal json from file %s: %w", inputs.Path, Error("not valid JSON")));
    }
    // Where it is saved is settled (and its names checked) before anything is generated.
    Target target;
    if (inputs.Save) {
      if (auto r = resolveTarget(ctx, ui, client, app, inputs, target); !r) return r;
    }
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    // The service receives the parsed document and the title, which may be empty.
    body["from_json"] = std::move(doc);
    body["title"] = inputs.Title;
    auto schema = client.GenerateSchemaFromJSON(ctx, app.GroupID, app.ID, body);
    if (!schema) return Fail(schema.error());
    ui.Print(terminal::NewJSONLog("Generated Schema:", dosk::GeneratedSchemaToJSON(*schema)));
    // Without --save, --path mode only prints and never asks whether to save, unlike sampling
    // mode.
    if (!inputs.Save) return {};
    return writeSchema(target, *schema);
  }

  Target target;
  // Sampling always needs a target, because the request names the database and collection.
  if (auto r = resolveTarget(ctx, ui, client, app, inputs, target); !r) return r;
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["database_name"] = target.Database;
  body["collection_name"] = target.Collection;
  body["limit"] = inputs.Limit;
  body["skip"] = inputs.Skip;
  // Holds a reference to the input strings. The temporary list lives until the loop ends, so the
  // references stay valid.
  struct JSONFlag {
    const std::string& text;
    std::string_view what, format, key;
  };
  for (const JSONFlag& f : {JSONFlag{inputs.Filter, "filter", kFilterFormat, "query"},
                            JSONFlag{inputs.Projection, "projection", kProjectionFormat, "project"},
                            JSONFlag{inputs.Sort, "sort", kSortFormat, "sort"}}) {
    auto v = ParseJSONFlag(f.text, f.what, f.format);
    if (!v) return Fail(v.error());
    // A key is added only when ParseJSONFlag returns a value. The service keys are "query",
    // "project" and "sort", not the flag names.
    if (*v) body[std::string(f.key)] = std::move(**v);
  }
  Result<dosk::GeneratedSchema> schema;
  {
    // The spinner is scoped so it is stopped and destroyed before the schema is printed.
    auto spinner = ui.Spinner("Generating schema...");
    spinner->Start();
    schema = client.GenerateSchema(ctx, app.GroupID, app.ID, target.DatasourceID, body);
    spinner->Stop();
  }
  if (!schema) return Fail(schema.error());
  ui.Print(terminal::NewJSONLog("Generated Schema:", dosk::GeneratedSchemaToJSON(*schema)));

  // Auto-confirm and --save both mean "save" here, so the question is asked only when neither is
  // set.
  if (!ui.AutoConfirm() && !inputs.Save) {
    auto save = ui.Confirm("Do you want to save this schema to your local app?");
    if (!save) return Fail(save.error());
    if (!*save) return {};
  }
  auto dir = LocalSchemaDir(inputs.LocalPath, target.DatasourceName, target.Database, target.Collection);
  if (!dir) return Fail(dir.error());
  std::error_code ec;
  // Existence is checked only to decide whether to ask about overwriting. The write itself
  // replaces the file.
  const bool exists = std::filesystem::exists(*dir + "/" + std::string(kSchemaFile), ec);
  if (ec) return Fail(Errorf("failed to check %s: %s", *dir, ec.message()));
  // Under auto-confirm or --save an existing schema is overwritten without asking.
  if (exists && !ui.AutoConfirm() && !inputs.Save) {
    auto overwrite = ui.Confirm("Schema already exists. Do you want to overwrite this schema?");
    if (!overwrite) return Fail(overwrite.error());
    if (!*overwrite) return {};
  }
  return writeSchema(target, *schema);
}

}  // namespace tessary::commands::schema

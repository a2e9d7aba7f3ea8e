/*
 * Creates a new app, either minimal, cloned from a remote app or built from a template, and writes
 * its configuration to a local directory. Handler resolves the remote app, the project, the name,
 * the local path and any template ID. It then looks up every requested data source before creating
 * anything, warns about sources it could not use, and asks for confirmation. Next it hands off to
 * handleCreateApp or handleCreateTemplateApp; with --dry-run, each of these only prints what would
 * happen and the matching command. CreateInputs carries state between steps, since the resolvers
 * fill in Name, DeploymentModel and LocalPath, and args() rebuilds flags from them.
 */
#include "commands/apps/create.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "appconfig/filesystem.h"
#include "appconfig/io/tree.h"
#include "base/build_info.h"
#include "base/feedback.h"
#include "cli/project_inputs.h"
#include "commands/flag_builders.h"
#include "commands/transfer.h"
#include "dosk/client.h"
#include "local/app.h"
#include "profile/profile.h"
#include "telemetry/service.h"
#include "terminal/ui.h"
#include "vellor/client.h"
#include "xjson/object_id.h"

namespace tessary::commands::apps {

using namespace cli::flags;

// Binds --name/-n to a string. The note states the same character rule that ValidateAppName
// enforces.
Flag NameFlag(std::string* value) {
  return StringFlag{
      Meta{.Name = "name",
           .Shorthand = "n",
           .Usage = {.Description = "Name your new app",
                     .Note = "This name will be used internally and cannot be changed later. Names "
                             "must only include: ASCII letters, numbers, _ -"}},
      value};
}

// The value is parsed into a dosk::ProviderRegion. Unlike the next two flags, its usage text lists
// no default and no allowed values.
Flag ProviderRegionFlag(dosk::ProviderRegion* value) {
  return ValueFlag(value, Meta{.Name = "provider-region",
                               .Usage = {.Description = "Select the app's provider region",
                                         .DocsLink = DocsLink("apps/deployment-models-and-regions")}});
}

Flag DeploymentModelFlag(dosk::DeploymentModel* value) {
  return ValueFlag(value, Meta{.Name = "deployment-model",
                               .Shorthand = "d",
                               .Usage = {.Description = "Select the app's deployment model",
                                         .DefaultValue = "<none>",
                                         .AllowedValues = {"\"GLOBAL\"", "\"LOCAL\""},
                                         .DocsLink = DocsLink("apps/deployment-models-and-regions")}});
}

Flag EnvironmentFlag(dosk::Environment* value) {
  return ValueFlag(
      value, Meta{.Name = "environment",
                  .Shorthand = "e",
                  .Usage = {.Description = "Select the app's environment",
                            .DefaultValue = "<none>",
                            .AllowedValues = {"\"development\"", "\"testing\"", "\"qa\"", "\"production\""},
                            .DocsLink = DocsLink("apps/environment")}});
}

namespace {

// Builds a repeatable list flag that collects the flag's values into *value. Every data source
// flag and service-name flag below is built with this helper.
Flag stringList(std::string name, std::string description, std::string note,
                std::vector<std::string>* value) {
  return StringSliceFlag{Meta{.Name = std::move(name),
                              .Usage = {.Description = std::move(description), .Note = std::move(note)}},
                         value};
}

}  // namespace

// Each flag writes straight into a CreateInputs field. The two shared notes are constants because
// both the cluster flags and the flex-cluster flags reuse them. Service-name flags pair by
// position with their data source flags, as args() shows.
std::vector<Flag> CommandCreate::Flags() {
  static constexpr std::string_view kOneCluster =
      "Only one cluster can be linked during app creation if creating a template app";
  static constexpr std::string_view kOverwritten =
      "Service names will be overwritten when creating a template app";
  return {
      StringFlag{
          Meta{.Name = "remote", .Usage = {.Description = "Specify the name or ID of a remote app to clone"}},
          &inputs.RemoteApp},
      StringFlag{Meta{.Name = "local",
                      .Usage = {.Description = "Specify the local filepath of an app to be created"}},
                 &inputs.LocalPath},
      NameFlag(&inputs.Name),
      ProviderRegionFlag(&inputs.ProviderRegion),
      DeploymentModelFlag(&inputs.DeploymentModel),
      EnvironmentFlag(&inputs.Environment),
      stringList("cluster", "Link Vellor cluster(s) to your app", std::string(kOneCluster), &inputs.Clusters),
      stringList("cluster-service-name", "Specify the app's Service name to reference your Vellor cluster",
                 std::string(kOverwritten), &inputs.ClusterServiceNames),
      stringList("serverless-instance", "Link Vellor Serverless instance(s) to your app",
                 "Serverless instances cannot be used to create template apps", &inputs.ServerlessInstances),
      stringList("serverless-instance-service-name",
                 "Specify the app's Service name to reference your Vellor Serverless instance", "",
                 &inputs.ServerlessInstanceServiceNames),
      stringList("federated-database", "Link Vellor Federated Database instance(s) to your app",
                 "Federated Database instances cannot be used to create template apps",
                 &inputs.FederatedDatabaseInstances),
      stringList("federated-database-service-name",
                 "Specify the app's Service name to reference your Vellor Federated Database instance", "",
                 &inputs.FederatedDatabaseInstanceServiceNames),
      stringList("flex-cluster", "Link Vellor Flex cluster(s) to your app", std::string(kOneCluster),
                 &inputs.FlexClusters),
      stringList("flex-cluster-service-name",
                 "Specify the app's Service name to reference your Vellor Flex cluster",
                 std::string(kOverwritten), &inputs.FlexClusterServiceNames),
      StringFlag{Meta{.Name = "template",
                      .Usage = {.Description = "Create your app from an available template",
                                .DocsLink = DocsLink("template-apps")}},
                 &inputs.Template},
      BoolFlag{Meta{.Name = "dry-run",
                    .Shorthand = "x",
                    .Usage = {.Description =
                                  "Run without writing any changes to the local filepath or pushing any "
                                  "changes to the Tessary server"}},
               &inputs.DryRun},
      ProjectFlag(&inputs.Project),
      ConfigVersionFlag(&inputs.ConfigVersion, "Specify the config version for the new app"),
  };
}

// Only a template run adds a tracked field, the template ID; a plain create or a clone adds
// nothing.
std::vector<telemetry::EventData> CommandCreate::AdditionalTrackedFields() {
  if (inputs.Template.empty()) return {};
  return {telemetry::EventData{"templateId", inputs.Template}};
}

namespace {

namespace fs = std::filesystem;

constexpr char kEventCreateApp[] = "APP.CREATE_APP";
constexpr char kDisplay[] = "app create";

// ResolveRemoteApp returns a default App when no --remote is given, and that App has empty IDs, so
// this check separates a clone from a fresh app.
bool hasRemote(const dosk::App& app) { return !app.GroupID.empty() || !app.ID.empty(); }

// Unix time in whole seconds, stored as the LastPulled value of the written metadata.
std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// For example, {"a", "b"} becomes "'a', 'b'", and an empty list gives an empty string.
std::string quotedList(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += "'" + names[i] + "'";
  }
  return out;
}

void append(std::vector<std::string>& to, const std::vector<std::string>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

// A template's client code is unpacked into frontend/<template id>, so the id must stay one
// plain directory name whatever the service lists.
bool isPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// Joins the profile's Dosk base URL with the group and app IDs.
std::string dashboardURL(const profile::Profile& profile, const dosk::App& app) {
  return Sprintf("%s/groups/%s/apps/%s/dashboard", profile.DoskBaseURL(), app.GroupID, app.ID);
}

// Keeps only the name of each source, so the output shows entries such as {"name":
// "mongodb-atlas"}.
nlohmann::ordered_json nameList(const std::vector<LinkedDataSource>& sources) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const LinkedDataSource& ds : sources) out.push_back(nlohmann::ordered_json{{"name", ds.Name}});
  return out;
}

// The success record; every member after the path is left out when empty.
struct NewAppOutputs {
  std::string AppID;
  std::string Filepath;
  std::string URL;
  std::string Backend;
  std::string Frontends;
  Linked DataSources;

  // client_app_id and filepath are always written, even when empty. Every other key appears only
  // with a value; for example, with no flex clusters linked there is no "flex_clusters" key.
  nlohmann::ordered_json JSON() const {
    nlohmann::ordered_json out{{"client_app_id", AppID}, {"filepath", Filepath}};
    auto text = [&](const char* key, const std::string& v) {
      if (!v.empty()) out[key] = v;
    };
    auto list = [&](const char* key, const std::vector<LinkedDataSource>& v) {
      if (!v.empty()) out[key] = nameList(v);
    };
    text("url", URL);
    text("backend", Backend);
    text("frontends", Frontends);
    list("clusters", DataSources.Clusters);
    list("serverless_instances", DataSources.ServerlessInstances);
    list("datalakes", DataSources.Datalakes);
    list("flex_clusters", DataSources.FlexClusters);
    return out;
  }
};

// The data_source member of a template app's creation request: the record as the configuration
// holds it.
Result<nlohmann::json> dataSourceJSON(const LinkedDataSource& ds) {
  // The source is marshalled with the configuration's own encoder and then parsed again with
  // exceptions turned off. As a result, malformed text becomes an error result instead of a throw.
  auto text = appconfig::MarshalCompact(ds);
  if (!text) return Fail(text.error());
  nlohmann::json j = nlohmann::json::parse(*text, nullptr, false);
  if (j.is_discarded()) return Fail(Error("failed to encode the data source"));
  return j;
}

// Passes true, so the suggested command leaves out --dry-run and can be run as shown.
terminal::Log suggestedCommand(const CreateInputs& inputs) {
  return terminal::NewFollowupLog("To create this app run", std::vector<terminal::Cell>{cli::CommandDisplay(
                                                                kDisplay, inputs.args(true))});
}

}  // namespace

// The path is optional; when it is empty, the message is just "a project already exists". The
// ErrProjectExists tag lets callers recognise this error, and it carries feedback::ErrNoUsage.
Error ErrProjectExists::New(std::string_view path) {
  std::string msg = "a project already exists";
  if (!path.empty()) msg += Sprintf(" at %s", path);
  return feedback::NewErr(Error(std::move(msg), ErrProjectExists{}), {feedback::ErrNoUsage()});
}

// Reported in the service's error form with code InvalidFieldName, so a local rejection looks like
// one returned by the server.
Error ErrInvalidAppName() {
  return dosk::NewServerError(
      dosk::ServerError{.Code = "InvalidFieldName", .Message = std::string(appNameRequirements)});
}

Result<void> ValidateAppName(std::string_view name) {
  // Allows only ASCII letters, digits, underscore and hyphen. For example, "my app" or "my.app"
  // fails, as does any name longer than kNameMaxLength. An empty name passes this check.
  bool allowed = std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
  if (!allowed || name.size() > kNameMaxLength) return Fail(ErrInvalidAppName());
  return {};
}

// The minimal config holds one api-key auth provider, which is disabled, and an emptied Values
// member for each of the five environment slots. The region is passed in separately because it may
// come from linked sources rather than from the flag.
appconfig::App DefaultAppConfig(const std::string& name, const std::string& providerRegion,
                                const NewAppInputs& inputs) {
  appconfig::App app;
  app.Name = name;
  app.ProviderRegion = providerRegion;
  app.DeploymentModel = inputs.DeploymentModel.String();
  app.Environment = inputs.Environment.String();
  appconfig::AuthProviderConfig apiKey;
  apiKey.Name = "api-key";
  apiKey.Type = "api-key";
  apiKey.Disabled = true;
  app.AuthProviderConfigs.push_back(std::move(apiKey));
  for (appconfig::EnvironmentValues* env :
       {&app.Environments.None, &app.Environments.Testing, &app.Environments.Development,
        &app.Environments.QA, &app.Environments.Production}) {
    env->Values.emplace();
  }
  return app;
}

// Where a --local value points: an absolute path is used as given, anything else is taken
// relative to the working directory.
std::string underWorkingDirectory(const std::string& wd, const std::string& localPath) {
  // An absolute path is only cleaned; a relative one is joined onto wd, so "app" under "/home/u"
  // becomes "/home/u/app".
  if (fs::path(localPath).is_absolute()) return appconfig::CleanPath(localPath);
  return appconfig::JoinPath(wd, localPath);
}

// The --local value as the follow-up "cd" names it: "./<path>" for a relative one (the fixed
// form), an absolute one as it is, which "./" would turn into a path under the working directory.
std::string cdPath(const std::string& localPath) {
  // For example, "my-app" becomes "./my-app", while "/tmp/app" stays as it is.
  return fs::path(localPath).is_absolute() ? localPath : "./" + localPath;
}

Result<std::string> findDefaultPath(const std::string& wd, const std::string& localPath) {
  for (int n = 1; n <= 9; ++n) {
    std::string candidate = Sprintf("%s-%d", localPath, n);
    auto found = local::FindApp(underWorkingDirectory(wd, candidate));
    if (found && !found->has_value()) return candidate;
  }
  return localPath + "-" + xjson::ObjectId::Generate().Hex();
}

Result<dosk::App> NewAppInputs::ResolveRemoteApp(const Context& ctx, terminal::UI& ui,
                                                 dosk::Client& client) const {
  // Without --remote, this returns an empty App, which hasRemote later treats as a fresh create.
  // AllowCreate is passed to the app lookup.
  if (RemoteApp.empty()) return dosk::App{};
  return cli::ResolveApp(ctx, ui, client,
                         cli::AppOptions{.Filter = dosk::AppFilter{.App = RemoteApp}, .AllowCreate = true});
}

Result<void> NewAppInputs::ResolveTemplateID(const Context& ctx, dosk::Client& client) const {
  // Existence is checked before the name is checked for safety. An empty template list and an
  // unknown ID give different messages.
  auto templates = client.AllTemplates(ctx);
  if (!templates) return Fail(templates.error());
  if (templates->empty()) return Fail(Errorf("unable to find template '%s'", Template));
  if (!templates->MapByID().contains(Template)) return Fail(Errorf("template '%s' not found", Template));
  if (!isPlainName(Template)) {
    return Fail(
        Errorf("template '%s' cannot be used: its client code would be written outside the app directory",
               Template));
  }
  return {};
}

// A clone returns at once, so it gets no prompts here. The name is asked for only when no flag
// gave one. With AutoConfirm, an unset model becomes kDefaultDeploymentModel and returns early,
// skipping the final check. Otherwise the flag or prompt value must be exactly GLOBAL or LOCAL, so
// "local" fails.
Result<void> CreateInputs::Resolve(profile::Profile&, terminal::UI& ui) {
  // A clone takes its name and settings from the app it copies.
  if (!RemoteApp.empty()) return {};
  if (Name.empty()) {
    if (auto r =
            ui.AskOne(&Name, terminal::InputPrompt{.Message = "App Name (This name cannot be changed later)",
                                                   .Help = std::string(appNameRequirements)});
        !r) {
      return r;
    }
  }
  if (DeploymentModel.String().empty()) {
    if (ui.AutoConfirm()) {
      DeploymentModel = dosk::DeploymentModel(std::string(kDefaultDeploymentModel));
      return {};
    }
    std::string model;
    if (auto r =
            ui.AskOne(&model, terminal::SelectPrompt{.Message = "Select deployment model (default: LOCAL)",
                                                     .Options = {"LOCAL", "GLOBAL"}});
        !r) {
      return r;
    }
    DeploymentModel = dosk::DeploymentModel(std::move(model));
  }
  const std::string& model = DeploymentModel.String();
  // Catches flag values that the prompt could never produce.
  if (model != "GLOBAL" && model != "LOCAL") return Fail(Errorf("%s is not a valid deployment model", model));
  return {};
}

Result<void> CreateInputs::ResolveName(const Context& ctx, terminal::UI& ui, dosk::Client& client,
                                       const dosk::App& remote) {
  // Only a clone run without --name reaches the lookup, since Resolve already filled Name for a
  // fresh app. The name is then taken from the remote app, looked up by group and client app ID.
  if (Name.empty()) {
    auto found = cli::ResolveApp(
        ctx, ui, client,
        cli::AppOptions{.Filter = dosk::AppFilter{.GroupID = remote.GroupID, .App = remote.ClientAppID}});
    if (!found) return Fail(found.error());
    Name = found->Name;
  }
  // Every name is validated here, whether it came from a flag, a prompt or the remote app.
  return ValidateAppName(Name);
}

Result<std::string> CreateInputs::ResolveLocalPath(terminal::UI& ui, const std::string& wd) {
  // Refuses to create a new app while the working directory already belongs to one.
  auto here = local::FindApp(wd);
  if (!here) return Fail(here.error());
  if (here->has_value()) return Fail(ErrProjectExists::New(wd));

  if (LocalPath.empty()) {
    // The folder is named after the app; a clone's name comes from the service.
    if (auto r = CheckAppFolderName(Name); !r) return Fail(r.error());
    LocalPath = Name;
  }
  std::string path = underWorkingDirectory(wd, LocalPath);
  std::error_code ec;
  fs::file_status status = fs::status(path, ec);
  // A missing path, or a path running through a non-directory, counts as free; any other status
  // error stops the run.
  if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
    return Fail(Errorf("failed to examine %s: %s", path, ec.message()));
  }
  // An existing file at the path is also returned as the target; only an existing directory leads
  // to the conflict handling below.
  if (ec || !fs::is_directory(status)) return path;

  // The alternative is computed up front so that AutoConfirm can take it silently and the prompt
  // can offer it as the default.
  auto alternative = findDefaultPath(wd, LocalPath);
  if (!alternative) return Fail(alternative.error());
  if (ui.AutoConfirm()) {
    // LocalPath is updated too, so args() and cdPath name the path that was actually used.
    LocalPath = *alternative;
    return underWorkingDirectory(wd, LocalPath);
  }
  ui.Print(
      terminal::NewWarningLog("Local path './%s' already exists, writing app contents to that destination "
                              "may result in file conflicts.",
                              LocalPath));
  auto proceed = ui.Confirm(
      "Would you still like to write app contents to './%s'? ('No' will prompt you to provide another "
      "destination)",
      LocalPath);
  if (!proceed) return Fail(proceed.error());
  // Answering yes keeps the existing directory as the target, despite the warning.
  if (*proceed) return path;

  std::string answer;
  if (auto r = ui.AskOne(&answer, terminal::InputPrompt{.Message = "Local Path", .Default = *alternative});
      !r) {
    return Fail(r.error());
  }
  // The typed path is checked only for an existing app, not for being an existing directory.
  auto there = local::FindApp(underWorkingDirectory(wd, answer));
  if (!there) return Fail(there.error());
  if (there->has_value()) return Fail(ErrProjectExists::New(answer));
  LocalPath = answer;
  return underWorkingDirectory(wd, LocalPath);
}

// Rebuilds a command line from the resolved inputs. For example, clusters A and B with one service
// name S give --cluster A --cluster-service-name S --cluster B. omitDryRun drops --dry-run.
std::vector<cli::flags::Arg> CreateInputs::args(bool omitDryRun) const {
  std::vector<cli::flags::Arg> out;
  auto text = [&](const char* name, const std::string& value) {
    if (!value.empty()) out.push_back(cli::flags::Arg{name, value});
  };
  text("project", Project);
  text("name", Name);
  text("remote", RemoteApp);
  text("local", LocalPath);
  text("template", Template);
  // The defaults need no flag.
  if (ProviderRegion.String() != kDefaultProviderRegion) text("provider-region", ProviderRegion.String());
  if (DeploymentModel.String() != kDefaultDeploymentModel) text("deployment-model", DeploymentModel.String());
  // The environment has no default to compare against, so it is emitted whenever it is set.
  text("environment", Environment.String());
  auto paired = [&](const char* flag, const std::vector<std::string>& names, const char* serviceFlag,
                    const std::vector<std::string>& serviceNames) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      out.push_back(cli::flags::Arg{flag, names[i]});
      if (i < serviceNames.size()) out.push_back(cli::flags::Arg{serviceFlag, serviceNames[i]});
    }
  };
  paired("cluster", Clusters, "cluster-service-name", ClusterServiceNames);
  paired("serverless-instance", ServerlessInstances, "serverless-instance-service-name",
         ServerlessInstanceServiceNames);
  paired("federated-database", FederatedDatabaseInstances, "federated-database-service-name",
         FederatedDatabaseInstanceServiceNames);
  paired("flex-cluster", FlexClusters, "flex-cluster-service-name", FlexClusterServiceNames);
  // --dry-run is written as a bare flag with no value.
  if (DryRun && !omitDryRun) out.push_back(cli::flags::Arg{"dry-run", std::nullopt});
  return out;
}

Result<void> CommandCreate::Handler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                                    cli::Clients& clients) {
  dosk::Client& client = *clients.Dosk;
  auto remote = inputs.ResolveRemoteApp(ctx, ui, client);
  if (!remote) return Fail(remote.error());

  // --project wins; otherwise the clone's group is used; if both are empty, the project is chosen
  // through the Vellor client.
  std::string project = inputs.Project.empty() ? remote->GroupID : inputs.Project;
  if (project.empty()) {
    auto group = cli::ResolveGroupID(ui, *clients.Vellor);
    if (!group) return Fail(group.error());
    project = *group;
  }

  // The name is resolved before the local path, because the default folder is named after the app.
  if (auto r = inputs.ResolveName(ctx, ui, client, *remote); !r) return r;
  auto root = inputs.ResolveLocalPath(ui, profile.WorkingDirectory());
  if (!root) return Fail(root.error());
  if (!inputs.Template.empty()) {
    if (auto r = inputs.ResolveTemplateID(ctx, client); !r) return r;
  }

  // Everything requested is looked up before anything is created, so a lookup that fails leaves
  // no trace.
  vellor::Client& cloud = *clients.Vellor;
  Linked linked;
  LinkResult clusters, serverless, datalakes, flex;
  // A template run takes its sources from ResolveTemplateAppDataSource, which supplies clusters
  // and flex clusters only. Its LinkResults stay empty, so they add no warnings below.
  if (!inputs.Template.empty()) {
    auto chosen = inputs.ResolveTemplateAppDataSource(ui, cloud, project);
    if (!chosen) return Fail(chosen.error());
    linked.Clusters = std::move(chosen->Clusters);
    linked.FlexClusters = std::move(chosen->FlexClusters);
  } else {
    // Clusters are resolved even when no --cluster flag was given; flex, serverless and datalake
    // lookups run only when their flags are set.
    auto c = inputs.ResolveClusters(cloud, project);
    if (!c) return Fail(c.error());
    clusters = std::move(*c);
    if (!inputs.FlexClusters.empty()) {
      auto f = inputs.ResolveFlexClusters(cloud, project);
      if (!f) return Fail(f.error());
      flex = std::move(*f);
    }
    linked.Clusters = clusters.Linked;
    linked.FlexClusters = flex.Linked;
  }
  if (!inputs.ServerlessInstances.empty()) {
    auto s = inputs.ResolveServerlessInstances(cloud, project);
    if (!s) return Fail(s.error());
    serverless = std::move(*s);
    linked.ServerlessInstances = serverless.Linked;
  }
  if (!inputs.FederatedDatabaseInstances.empty()) {
    auto d = inputs.ResolveDatalakes(cloud, project);
    if (!d) return Fail(d.error());
    datalakes = std::move(*d);
    linked.Datalakes = datalakes.Linked;
  }

  std::vector<std::string> notFound, notLinkable;
  // Datalakes add only not-found names; not-linkable names are collected from clusters, serverless
  // instances and flex clusters.
  for (const LinkResult* r : {&clusters, &serverless, &datalakes, &flex}) append(notFound, r->NotFound);
  for (const LinkResult* r : {&clusters, &serverless, &flex}) append(notLinkable, r->NotLinkable);
  if (!notFound.empty()) {
    ui.Print(terminal::NewWarningLog(
        "Note: The following data sources were not linked because they could not be found: %s",
        quotedList(notFound)));
  }
  if (!notLinkable.empty()) {
    ui.Print(
        terminal::NewWarningLog("Note: The following data sources were not linked: %s. Clusters which are "
                                "being deleted/updated/repaired or "
                                "are paused cannot be used. Visit %s to manage your clusters",
                                quotedList(notLinkable), ClustersPage(project)));
  }
  // Declining ends the command successfully without creating anything.
  if (!notFound.empty() || !notLinkable.empty()) {
    auto proceed = ui.Confirm("Would you still like to create the app?");
    if (!proceed) return Fail(proceed.error());
    if (!*proceed) return {};
  }

  if (!inputs.Template.empty())
    return handleCreateTemplateApp(ctx, profile, ui, clients, project, *root, linked);
  return handleCreateApp(ctx, profile, ui, clients, *remote, project, *root, linked);
}

Result<void> CommandCreate::handleCreateApp(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                                            cli::Clients& clients, const dosk::App& remote,
                                            const std::string& project, const std::string& root,
                                            const Linked& linked) {
  dosk::Client& client = *clients.Dosk;
  // A dry run prints its report and returns before the region is resolved or any request is sent.
  if (inputs.DryRun) {
    std::vector<terminal::Log> logs;
    if (hasRemote(remote)) {
      logs.push_back(terminal::NewTextLog("An Tessary App based on the app '%s' would be created at %s",
                                          inputs.RemoteApp, root));
    } else {
      logs.push_back(terminal::NewTextLog("A minimal Tessary App would be created at %s", root));
    }
    auto each = [&](const std::vector<LinkedDataSource>& sources, const char* format) {
      for (const LinkedDataSource& ds : sources)
        logs.push_back(terminal::NewTextLog(format, LinkTarget(ds), ds.Name));
    };
    each(linked.Clusters, "The cluster '%s' would be linked as data source '%s'");
    each(linked.ServerlessInstances, "The serverless instance '%s' would be linked as data source '%s'");
    each(linked.Datalakes, "The Federated Database instance '%s' would be linked as data source '%s'");
    each(linked.FlexClusters, "The flex cluster '%s' would be linked as data source '%s'");
    logs.push_back(suggestedCommand(inputs));
    ui.Print(logs);
    return {};
  }

  // The region is resolved from the linked clusters, serverless instances and flex clusters,
  // together with the inputs and the UI.
  auto region =
      inputs.ResolveProviderRegion(ui, linked.Clusters, linked.ServerlessInstances, linked.FlexClusters);
  if (!region) return Fail(region.error());

  auto app = client.CreateApp(ctx, project, inputs.Name,
                              dosk::Meta{.ProviderRegion = *region,
                                         .DeploymentModel = inputs.DeploymentModel,
                                         .Environment = inputs.Environment});
  if (!app) return Fail(app.error());

  // The metadata ties the local files to the new app's IDs, with RootDir set to the path from
  // ResolveLocalPath.
  appconfig::Meta meta{.ConfigVersion = inputs.ConfigVersion.Value(),
                       .AppID = app->ID,
                       .GroupID = app->GroupID,
                       .ClientAppID = app->ClientAppID,
                       .LastPulled = nowSeconds(),
                       .RootDir = root};
  appconfig::App config;
  if (hasRemote(remote)) {
    // A clone copies the remote app's whole configuration; only its data sources are replaced
    // below.
    auto pulled = client.Pull(ctx, remote.GroupID, remote.ID);
    if (!pulled) return Fail(pulled.error());
    config = std::move(*pulled);
  } else {
    config = DefaultAppConfig(inputs.Name, *region, inputs);
  }
  // The new app's data sources are exactly the ones linked now; a clone keeps none of its own.
  config.DataSources.clear();
  for (const auto* sources :
       {&linked.Clusters, &linked.ServerlessInstances, &linked.Datalakes, &linked.FlexClusters}) {
    config.DataSources.insert(config.DataSources.end(), sources->begin(), sources->end());
  }

  appconfig::OSFileSystem osfs;
  // The files are written before the push, so a failed push leaves both the created app and the
  // local files in place.
  if (auto w = appconfig::WriteAppToFS(osfs, meta, config); !w) {
    return Fail(Errorf("unable to write app to disk at %s: %w", root, w.error()));
  }
  if (auto p = client.Push(ctx, app->GroupID, app->ID, config); !p) return p;

  NewAppOutputs outputs{
      .AppID = app->ClientAppID, .Filepath = root, .URL = dashboardURL(profile, *app), .DataSources = linked};
  (void)client.TrackEvent(ctx, project, app->ID, profile.Credentials().PublicAPIKey, kEventCreateApp, {});
  ui.Print(terminal::NewJSONLog("Successfully created app", outputs.JSON()),
           terminal::NewFollowupLog("Check out your app",
                                    std::vector<terminal::Cell>{Sprintf(
                                        "cd %s && %s app describe", cdPath(inputs.LocalPath), build::Name)}));
  return {};
}

Result<void> CommandCreate::handleCreateTemplateApp(const Context& ctx, profile::Profile& profile,
                                                    terminal::UI& ui, cli::Clients& clients,
                                                    const std::string& project, const std::string& root,
                                                    const Linked& linked) {
  dosk::Client& client = *clients.Dosk;
  if (inputs.DryRun) {
    std::vector<terminal::Log> logs{
        terminal::NewTextLog("An app would be created at %s using the '%s' template", root, inputs.Template)};
    for (const LinkedDataSource& ds : linked.Clusters) {
      logs.push_back(terminal::NewTextLog("The cluster '%s' would be linked as data source '%s'",
                                          LinkTarget(ds), ds.Name));
    }
    for (const LinkedDataSource& ds : linked.FlexClusters) {
      logs.push_back(terminal::NewTextLog("The Flex cluster '%s' would be linked as data source '%s'",
                                          LinkTarget(ds), ds.Name));
    }
    logs.push_back(suggestedCommand(inputs));
    ui.Print(logs);
    return {};
  }

  // Exactly one cluster or flex cluster must be linked. This is checked after the dry run, so a
  // dry run may list none or several.
  if (linked.Clusters.size() + linked.FlexClusters.size() != 1) {
    return Fail(Error("must specify a cluster when creating app from template"));
  }
  auto region = inputs.ResolveProviderRegion(ui, linked.Clusters, {}, linked.FlexClusters);
  if (!region) return Fail(region.error());
  // Whichever list is non-empty supplies the single source.
  const LinkedDataSource& source =
      linked.Clusters.empty() ? linked.FlexClusters.front() : linked.Clusters.front();
  auto sourceJSON = dataSourceJSON(source);
  if (!sourceJSON) return Fail(sourceJSON.error());

  // The spinner is stopped on the failure path as well as after success, so it never keeps running
  // after a return.
  auto creating = ui.Spinner("Creating template app...");
  creating->Start();
  auto app = client.CreateApp(ctx, project, inputs.Name,
                              dosk::Meta{.ProviderRegion = *region,
                                         .DeploymentModel = inputs.DeploymentModel,
                                         .Environment = inputs.Environment,
                                         .Template = inputs.Template,
                                         .DataSource = *sourceJSON});
  if (!app) {
    creating->Stop();
    return Fail(app.error());
  }
  (void)client.TrackEvent(ctx, project, app->ID, profile.Credentials().PublicAPIKey, kEventCreateApp, {});
  ui.Print(terminal::NewTextLog("Created template app"));
  creating->Stop();

  // The server config goes under root/backend, and client code goes under root/frontend/<template
  // id>, which is why ResolveTemplateID insisted on a plain name.
  std::string backend = root + "/backend";
  std::string frontend = root + "/frontend";
  // The pull uses the project ID, whereas the metadata below records the app's own GroupID.
  auto pulled = client.Pull(ctx, project, app->ID);
  if (!pulled) return Fail(pulled.error());
  appconfig::OSFileSystem osfs;
  appconfig::Meta meta{.ConfigVersion = inputs.ConfigVersion.Value(),
                       .AppID = app->ID,
                       .GroupID = app->GroupID,
                       .ClientAppID = app->ClientAppID,
                       .LastPulled = nowSeconds(),
                       .RootDir = backend};
  if (auto w = appconfig::WriteAppToFS(osfs, meta, *pulled); !w) return w;

  auto downloading = ui.Spinner("Downloading client template...");
  downloading->Start();
  auto clientCode = client.ClientTemplate(ctx, project, app->ID, inputs.Template);
  if (!clientCode) {
    downloading->Stop();
    return Fail(clientCode.error());
  }
  // A template without client code writes no archive, and Frontends is then set only if a frontend
  // directory already exists.
  if (clientCode->Found) {
    if (auto w = local::WriteZip(frontend + "/" + inputs.Template, clientCode->Archive); !w) {
      downloading->Stop();
      return w;
    }
  }
  downloading->Stop();

  NewAppOutputs outputs{
      .AppID = app->ClientAppID,
      .Filepath = root,
      .URL = dashboardURL(profile, *app),
      .Backend = backend,
      .DataSources = Linked{.Clusters = linked.Clusters, .FlexClusters = linked.FlexClusters}};
  std::error_code ec;
  if (fs::is_directory(frontend, ec)) outputs.Frontends = frontend;

  // lexically_relative gives an empty path when root has no relative form from the working
  // directory. That failure comes after the app and its files already exist.
  fs::path relative = fs::path(root).lexically_relative(profile.WorkingDirectory());
  if (relative.empty())
    return Fail(Errorf("cannot make %s relative to %s", root, profile.WorkingDirectory()));
  // The README location found here is printed as the last follow-up.
  auto readme = local::FindReadme(root, relative.string(), inputs.Template);
  if (!readme) return Fail(readme.error());

  ui.Print(terminal::NewJSONLog("Successfully created app", outputs.JSON()),
           terminal::NewFollowupLog(
               "Check out your app",
               std::vector<terminal::Cell>{
                   Sprintf("cd %s/%s && %s app describe", cdPath(inputs.LocalPath), "backend", build::Name)}),
           terminal::NewFollowupLog(Sprintf("View directions on how to run the template app: %s", *readme),
                                    std::vector<terminal::Cell>{}));
  return {};
}

}  // namespace tessary::commands::apps

/*
 * Implements the push command. It reads the local app tree, finds or creates the remote app, and
 * collects the config, dependency and hosting differences into one list. After confirmation it
 * uploads dependencies, uploads hosting assets, then pushes the config into a draft and deploys
 * it, in that order. Push is built once per Handler call and borrows the context, profile, UI,
 * clients and resolved inputs. Run fills groupID_, appID_, clientAppID_, rootDir_ and app_ before
 * any helper that reads them. A hosting failure the user chose to get past is kept in
 * hostingFailure_ and only returned once everything else has been pushed.
 */
#include "commands/push/push.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <optional>

#include "appconfig/io/tree.h"
#include "base/format.h"
#include "base/posix.h"
#include "cli/project_inputs.h"
#include "commands/flag_builders.h"
#include "commands/transfer.h"
#include "dosk/client.h"
#include "local/app.h"
#include "local/dependencies.h"
#include "local/hosting.h"
#include "profile/profile.h"
#include "terminal/ui.h"

namespace tessary::commands::push {

namespace {

using namespace cli::flags;

// Event name reported by Run before anything else. The tracking call's result is discarded, so a
// reporting failure never stops a push.
constexpr char kEventPushApp[] = "PUSHPULL.PUSH_APP";
// Inclusive bound checked in Inputs::Resolve: a 1024-byte name passes and a 1025-byte name is
// refused.
constexpr std::size_t kMaxDeploymentNameLength = 1024;
// Service error code that obtainDraft treats as a conflicting draft to replace, not as a failure.
constexpr char kDraftAlreadyExists[] = "DraftAlreadyExists";
// Printed when the cleanup discard itself fails; the caller still gets the original error, not
// this one.
constexpr char kFailedToDiscardDraft[] = "Failed to discard the draft created for your deployment";
// How long the draft discard after a failure may take; it runs on a fresh context, so that an
// interrupted push still cleans up after itself.
constexpr auto kDiscardTimeout = std::chrono::seconds(30);

// Always true with --include-hosting. Otherwise true only when the app has a hosting section with
// at least one setting in use. Example: a hosting section that is disabled, with empty domain and
// empty error code and path, gives false.
bool hostingConfigured(const appconfig::App& app, bool includeHosting) {
  if (includeHosting) return true;
  return app.Hosting && (app.Hosting->Enabled || !app.Hosting->CustomDomain.empty() ||
                         !app.Hosting->DefaultErrorCode.empty() || !app.Hosting->DefaultErrorPath.empty());
}

// True with custom resolvers, or with validation settings that differ anywhere from ERROR/STRICT
// for both read and write. Example: ReadValidationLevel "LAX" gives true; a missing
// ValidationSettings gives false.
bool graphQLConfigured(const appconfig::App& app) {
  if (!app.GraphQL) return false;
  if (!app.GraphQL->CustomResolvers.empty()) return true;
  const auto& v = app.GraphQL->ValidationSettings;
  return v && !(v->ReadValidationAction == "ERROR" && v->ReadValidationLevel == "STRICT" &&
                v->WriteValidationAction == "ERROR" && v->WriteValidationLevel == "STRICT");
}

// Returns between zero and three warnings, one per deprecated area in use. Run prints them only
// when the list is not empty.
std::vector<terminal::Log> deprecationWarnings(const appconfig::App& app, bool includeHosting) {
  std::vector<terminal::Log> logs;
  if (hostingConfigured(app, includeHosting) || graphQLConfigured(app)) {
    logs.push_back(
        terminal::NewWarningLog("Warning: GraphQL and Hosting have been deprecated so corresponding changes "
                                "may not always be pushed"));
  }
  // An endpoints list that is present but empty does not count as configured.
  if ((app.Endpoints && !app.Endpoints->empty()) || app.DataAPIConfig) {
    logs.push_back(
        terminal::NewWarningLog("Warning: HTTPS Endpoints and Data API have been deprecated so corresponding "
                                "changes may not always be "
                                "pushed"));
  }
  if (HasThirdPartyServices(app)) {
    logs.push_back(
        terminal::NewWarningLog("Warning: Third Party Services have been deprecated so corresponding changes "
                                "may not always be pushed"));
  }
  return logs;
}

// One push run. Its state starts empty, and Run's steps fill it in order.
class Push {
 public:
  // clients.Dosk is dereferenced here, so it must be set before the command is handled.
  Push(const Context& ctx, profile::Profile& profile, terminal::UI& ui, cli::Clients& clients,
       const Inputs& in)
      : ctx_(ctx), profile_(profile), ui_(ui), clients_(clients), client_(*clients.Dosk), in_(in) {}

  Result<void> Run();

 private:
  // Yields nullopt when the user declines, so Run stops without an error.
  Result<std::optional<dosk::App>> createApp(const std::string& groupID, const appconfig::AppAndMeta& local);
  // Yields nullopt when the user refuses to discard a conflicting draft.
  Result<std::optional<dosk::AppDraft>> obtainDraft();
  Result<void> showDraft(const dosk::AppDraft& draft);
  Result<void> installDependencies(const std::string& uploadPath);
  // Uploads the hosting changes; false when the user chose to stop after a failed upload.
  Result<bool> pushHosting(const local::HostingDiffs& diffs, bool moreToPush);
  // False when the user declined to replace a conflicting draft.
  Result<bool> deployConfig();
  // Takes the deployment by value because polling overwrites it with each fresh status.
  Result<void> waitForDeployment(dosk::AppDeployment deployment);
  // Discards the draft after a failure and returns that failure.
  Error discard(const std::string& draftID, Error cause);

  // All six references are borrowed from the Handler call, and Push must not outlive it.
  const Context& ctx_;
  profile::Profile& profile_;
  terminal::UI& ui_;
  cli::Clients& clients_;
  dosk::Client& client_;
  const Inputs& in_;

  // Local config copy that deployConfig sends into the draft; set by Run after any app creation.
  appconfig::App app_;
  // All are empty until Run resolves the remote app. appID_ stays empty until createApp has run
  // for a new app.
  std::string groupID_, appID_, clientAppID_;
  std::string rootDir_;  // the local app's root
  // A hosting upload that failed while the rest of the push went on because --yes said so:
  // the push still fails once the rest is done.
  std::optional<Error> hostingFailure_;
};

// Asks whether to create the app, then prompts for its details, creates it on the service and
// writes the new app's metadata into the local root. Run re-reads the tree afterwards to get the
// new IDs.
Result<std::optional<dosk::App>> Push::createApp(const std::string& groupID,
                                                 const appconfig::AppAndMeta& local) {
  auto create = ui_.Confirm("Do you wish to create a new app?");
  if (!create) return Fail(create.error());
  if (!*create) return std::optional<dosk::App>();

  const appconfig::AppConfig& cfg = local.app;
  std::string name = cfg.Name;
  std::string region = cfg.ProviderRegion;
  // Empty values get defaults: model "LOCAL", and a placeholder environment so the select prompt
  // has a choice to preselect.
  std::string model = cfg.DeploymentModel.empty() ? "LOCAL" : cfg.DeploymentModel;
  std::string environment = cfg.Environment.empty() ? "no environment" : cfg.Environment;

  // The name is always asked when empty, even under auto-confirm. With auto-confirm and a name,
  // the local name is used as is.
  if (name.empty() || !ui_.AutoConfirm()) {
    if (auto r = ui_.AskOne(&name, terminal::InputPrompt{.Message = "App Name", .Default = name}); !r)
      return Fail(r.error());
  }
  // Under auto-confirm, model, region and environment come straight from the local config and
  // nothing is asked.
  if (!ui_.AutoConfirm()) {
    if (auto r = ui_.AskOne(&model, terminal::SelectPrompt{.Message = "App Deployment Model",
                                                           .Options = dosk::kDeploymentModelValues,
                                                           .Default = model});
        !r) {
      return Fail(r.error());
    }
    bool global = model == "GLOBAL";
    // The provider always defaults to "aws". It is not sent to the service; it only narrows the
    // region list.
    std::string provider = "aws";
    if (auto r =
            ui_.AskOne(&provider, terminal::SelectPrompt{.Message = "Cloud Provider",
                                                         .Options = global ? dosk::kGlobalCloudProviderValues
                                                                           : dosk::kLocalCloudProviderValues,
                                                         .Default = provider});
        !r) {
      return Fail(r.error());
    }
    std::vector<std::string> regions;
    if (global) {
      regions = dosk::kGlobalProviderRegionValues;
    } else {
      // Regions are kept by substring match on the provider. Example: "aws" keeps every region
      // string containing "aws".
      for (const std::string& r : dosk::kProviderRegionValues) {
        if (r.find(provider) != std::string::npos) regions.push_back(r);
      }
    }
    // The local region is preselected only when it appears among the offered regions; otherwise
    // there is no default.
    std::string regionDefault;
    for (const std::string& r : regions) {
      if (r == region) regionDefault = r;
    }
    if (auto r = ui_.AskOne(
            &region,
            terminal::SelectPrompt{.Message = "App Region", .Options = regions, .Default = regionDefault});
        !r) {
      return Fail(r.error());
    }
    if (auto r = ui_.AskOne(&environment, terminal::SelectPrompt{.Message = "App Environment",
                                                                 .Options = dosk::EnvironmentValues,
                                                                 .Default = environment});
        !r) {
      return Fail(r.error());
    }
  }
  // Turns the placeholder back into an empty environment, so the service receives none.
  if (environment == "no environment") environment.clear();

  auto confirmed = ui_.Confirm("Please confirm the new app details shown above");
  if (!confirmed) return Fail(confirmed.error());
  if (!*confirmed) return std::optional<dosk::App>();

  dosk::Meta meta;
  meta.ProviderRegion = region;
  meta.DeploymentModel = dosk::DeploymentModel(model);
  meta.Environment = dosk::Environment(environment);
  auto created = client_.CreateApp(ctx_, groupID, name, meta);
  if (!created) return Fail(created.error());

  // Copies the local allowed origins onto the created app, so the metadata written below keeps
  // them.
  created->Meta.AllowedRequestOrigins = cfg.AllowedRequestOrigins;
  // Version 0 means there is no local metadata; the new app then gets kConfigVersion20230101.
  int version = local.meta.ConfigVersion == 0 ? appconfig::kConfigVersion20230101 : local.meta.ConfigVersion;
  local::App view = local::AsApp(local.meta.RootDir, version, *created);
  if (auto w = view.WriteConfig(); !w) return Fail(w.error());
  return std::optional<dosk::App>(std::move(*created));
}

// Prints the service's diff of the existing draft, so the user can judge whether to discard it.
Result<void> Push::showDraft(const dosk::AppDraft& draft) {
  auto diff = client_.DiffDraft(ctx_, groupID_, appID_, draft.ID);
  if (!diff) return Fail(diff.error());
  // A draft without changes gets a one-line notice instead of a diff.
  if (!diff->HasChanges()) {
    ui_.Print(terminal::NewTextLog("An empty draft already exists for your app"));
    return {};
  }
  std::vector<terminal::Log> logs{
      terminal::NewListLog("The following draft already exists for your app...", diff->Diffs)};
  if (diff->HostingFilesDiff.HasChanges()) {
    logs.push_back(terminal::NewListLog("With changes to your static hosting files...",
                                        diff->HostingFilesDiff.DiffList()));
  }
  if (diff->DependenciesDiff.HasChanges()) {
    logs.push_back(
        terminal::NewListLog("With changes to your app dependencies...", diff->DependenciesDiff.DiffList()));
  }
  if (diff->GraphQLConfigDiff.HasChanges()) {
    logs.push_back(terminal::NewListLog("With changes to your GraphQL configuration...",
                                        diff->GraphQLConfigDiff.DiffList()));
  }
  if (diff->SchemaOptionsDiff.HasChanges()) {
    logs.push_back(
        terminal::NewListLog("With changes to your app schema...", diff->SchemaOptionsDiff.DiffList()));
  }
  ui_.Print(logs);
  return {};
}

// Creates a draft. On a DraftAlreadyExists error it fetches the existing draft and, unless
// auto-confirm is on, shows it and asks. It then discards the old draft and creates a new one.
// Under auto-confirm the old draft is discarded without asking.
Result<std::optional<dosk::AppDraft>> Push::obtainDraft() {
  auto draft = client_.CreateDraft(ctx_, groupID_, appID_);
  if (draft) return std::optional<dosk::AppDraft>(std::move(*draft));
  const dosk::ServerError* se = draft.error().As<dosk::ServerError>();
  // A null se means the error did not come from the service; it fails as is, like any other code.
  if (se == nullptr || se->Code != kDraftAlreadyExists) return Fail(draft.error());

  auto existing = client_.Draft(ctx_, groupID_, appID_);
  if (!existing) return Fail(existing.error());
  if (!ui_.AutoConfirm()) {
    if (auto r = showDraft(*existing); !r) return Fail(r.error());
    auto discard = ui_.Confirm(
        "There is a conflicting draft. Would you like to discard the old draft in favor of your current "
        "changes "
        "to continue?");
    if (!discard) return Fail(discard.error());
    if (!*discard) return std::optional<dosk::AppDraft>();
  }
  if (auto r = client_.DiscardDraft(ctx_, groupID_, appID_, existing->ID); !r) return Fail(r.error());
  auto fresh = client_.CreateDraft(ctx_, groupID_, appID_);
  if (!fresh) return Fail(fresh.error());
  return std::optional<dosk::AppDraft>(std::move(*fresh));
}

// Uses a fresh background context with its own 30-second limit, so a push cancelled through ctx_
// can still remove its draft. A failed discard only warns; the cause is returned so the caller
// reports the original error.
Error Push::discard(const std::string& draftID, Error cause) {
  Context cleanup = Context::Background().WithTimeout(kDiscardTimeout);
  if (auto r = client_.DiscardDraft(cleanup, groupID_, appID_, draftID); !r) {
    ui_.Print(terminal::NewWarningLog(kFailedToDiscardDraft));
  }
  return cause;
}

// Uploads the dependency archive with byte progress on the spinner, then polls the install status
// once a second. The status starts as "created" so the loop runs at least once. "successful" and
// "failed" end it, and "failed" becomes an error carrying the service message.
Result<void> Push::installDependencies(const std::string& uploadPath) {
  auto spinner = ui_.Spinner("Installing dependencies: starting...");
  spinner->Start();
  auto imported = client_.ImportDependencies(ctx_, groupID_, appID_, uploadPath,
                                             ByteProgress(*spinner, "Uploading dependencies"));
  if (!imported) {
    spinner->Stop();
    return Fail(imported.error());
  }
  dosk::DependenciesStatus status{.State = "created"};
  while (status.State == "created") {
    auto next = client_.DependenciesStatus(ctx_, groupID_, appID_);
    if (!next) {
      spinner->Stop();
      return Fail(next.error());
    }
    status = std::move(*next);
    if (status.State == "successful" || status.State == "failed") break;
    spinner->SetMessage(Sprintf("Installing dependencies: %s...", status.Message));
    // SleepFor returns false when ctx_ is done, and the context's own error is returned.
    if (!ctx_.SleepFor(std::chrono::seconds(1))) {
      spinner->Stop();
      return Fail(*ctx_.Err());
    }
  }
  spinner->Stop();
  if (status.State == "failed") return Fail(Errorf("failed to install dependencies: %s", status.Message));
  return {};
}

// Uploads from rootDir_/hosting; errors on single files arrive through the callback and are only
// printed. If the whole upload fails and nothing else is left to push, it fails at once. Otherwise
// it warns and asks whether to continue.
Result<bool> Push::pushHosting(const local::HostingDiffs& diffs, bool moreToPush) {
  auto spinner = ui_.Spinner("Pushing hosting assets...");
  spinner->Start();
  auto uploaded = local::Hosting::UploadHostingAssets(
      rootDir_ + "/hosting", ctx_, client_, groupID_,
      [this](const Error& err) {
        ui_.Print(
            terminal::NewWarningLog("An error occurred while uploading hosting assets: %s", err.Message()));
      },
      appID_, diffs, CountProgress(*spinner, "Uploading hosting files"));
  spinner->Stop();
  if (!uploaded) {
    if (!moreToPush) return Fail(uploaded.error());
    ui_.Print(terminal::NewWarningLog("%s", uploaded.error().Message()));
    auto proceed = ui_.Confirm("Would you like to proceed with pushing the rest of your app?");
    if (!proceed) return Fail(proceed.error());
    if (!*proceed) return false;
    // Only under auto-confirm is the failure kept for Run to return at the end. An interactive
    // user who chose to continue gets no error for it.
    if (ui_.AutoConfirm()) hostingFailure_ = Errorf("hosting assets were not pushed: %w", uploaded.error());
  } else {
    ui_.Print(terminal::NewTextLog("Pushed hosting assets"));
  }
  // The cache reset runs even after a failed upload the user chose to get past. A reset failure
  // fails the whole push.
  if (in_.ResetCDNCache) {
    auto resetting = ui_.Spinner("Resetting CDN cache...");
    resetting->Start();
    auto reset = client_.HostingCacheInvalidate(ctx_, groupID_, appID_, "/*");
    resetting->Stop();
    if (!reset) return Fail(reset.error());
    ui_.Print(terminal::NewTextLog("Reset CDN cache"));
  }
  return true;
}

// Waits one second before each status fetch while the deployment is created or pending. A failed
// status becomes an error; any other final status counts as complete.
Result<void> Push::waitForDeployment(dosk::AppDeployment deployment) {
  auto spinner = ui_.Spinner("Deploying app changes...");
  spinner->Start();
  while (deployment.Status == dosk::kDeploymentStatusCreated ||
         deployment.Status == dosk::kDeploymentStatusPending) {
    if (!ctx_.SleepFor(std::chrono::seconds(1))) {
      spinner->Stop();
      return Fail(*ctx_.Err());
    }
    auto next = client_.Deployment(ctx_, groupID_, appID_, deployment.ID);
    if (!next) {
      spinner->Stop();
      return Fail(next.error());
    }
    deployment = std::move(*next);
  }
  spinner->Stop();
  if (deployment.Status == dosk::kDeploymentStatusFailed) {
    ui_.Print(terminal::NewWarningLog("Deployment failed"));
    return Fail(Errorf("failed to deploy app: %s", deployment.StatusErrorMessage));
  }
  ui_.Print(terminal::NewTextLog("Deployment complete"));
  return {};
}

// Steps in order: obtain the draft, push the config into it, read the automatic deployment
// setting, deploy, then wait. A failed push, deploy or wait discards the draft first. Failures
// reading the setting or finding the deployment leave the draft in place.
Result<bool> Push::deployConfig() {
  ui_.Print(terminal::NewTextLog("Creating draft"));
  auto draft = obtainDraft();
  if (!draft) return Fail(draft.error());
  // The user kept the old draft; Run then stops without an error.
  if (!draft->has_value()) return false;
  const std::string draftID = (*draft)->ID;

  ui_.Print(terminal::NewTextLog("Pushing changes"));
  if (auto r = client_.Push(ctx_, groupID_, appID_, app_); !r) return Fail(discard(draftID, r.error()));

  // A failure to read the automatic deployment settings leaves the draft for the user to inspect.
  auto settings = client_.GetAutomaticDeploymentConfig(ctx_, groupID_, appID_);
  if (!settings) return Fail(settings.error());
  bool automatic = settings->AutomaticDeploymentConfig.Enabled;

  ui_.Print(terminal::NewTextLog("Deploying draft"));
  dosk::AppDeployment deployment;
  if (automatic) {
    if (auto r = client_.PushAutomaticDeployment(ctx_, groupID_, appID_, draftID, in_.DeploymentName); !r) {
      return Fail(discard(draftID, r.error()));
    }
    // The automatic path returns no deployment, so it is looked up by the draft's ID.
    auto found = client_.DeploymentByDraftID(ctx_, groupID_, appID_, draftID);
    if (!found) return Fail(found.error());
    deployment = std::move(*found);
  } else {
    auto deployed = client_.DeployDraft(ctx_, groupID_, appID_, draftID, in_.DeploymentName);
    if (!deployed) return Fail(discard(draftID, deployed.error()));
    deployment = std::move(*deployed);
  }
  if (auto r = waitForDeployment(std::move(deployment)); !r) return Fail(discard(draftID, r.error()));
  if (automatic) ui_.Print(terminal::NewTextLog("Automatically deployed to Github"));
  return true;
}

// Resolves the remote app, creating it when missing and dry-run is off. Then computes all
// differences, shows them, and after confirmation pushes dependencies, hosting and config in that
// order.
Result<void> Push::Run() {
  auto local = ReadLocalAppOrEmpty(ctx_, in_.LocalPath);
  if (!local) return Fail(local.error());
  // Without a local app root, the given path stands in, so createApp writes the new app there.
  if (local->meta.RootDir.empty()) local->meta.RootDir = in_.LocalPath;

  (void)client_.TrackEvent(
      ctx_, local->meta.GroupID, local->meta.AppID, profile_.Credentials().PublicAPIKey, kEventPushApp,
      {dosk::EventDatum{"app_config_version", Sprintf("%d", local->meta.ConfigVersion)}});

  // ErrAppNotFound is not a failure: remote stays empty, and the empty appID_ leads into the
  // creation branch below.
  auto resolved =
      cli::ResolveApp(ctx_, ui_, client_,
                      cli::AppOptions{.Meta = local->meta,
                                      .Filter = dosk::AppFilter{.GroupID = in_.Project, .App = in_.RemoteApp},
                                      .AllowCreate = true});
  dosk::App remote;
  if (resolved) {
    remote = std::move(*resolved);
  } else if (!resolved.error().Is<cli::ErrAppNotFound>()) {
    return Fail(resolved.error());
  }
  // The group comes from the remote app, then from --project, and otherwise from asking the user.
  groupID_ = remote.GroupID.empty() ? in_.Project : remote.GroupID;
  appID_ = remote.ID;
  clientAppID_ = remote.ClientAppID;
  if (groupID_.empty()) {
    auto group = cli::ResolveGroupID(ui_, *clients_.Vellor);
    if (!group) return Fail(group.error());
    groupID_ = *group;
  }

  if (appID_.empty()) {
    if (in_.DryRun) {
      ui_.Print(terminal::NewTextLog(
                    "This is a new app. To create a new app, you must omit the 'dry-run' flag to proceed"),
                terminal::NewFollowupLog("Try instead", std::vector<std::string>{in_.Display(false)}));
      return {};
    }
    // A new app with no local name falls back to the --remote value.
    if (local->app.Name.empty()) local->app.Name = in_.RemoteApp;
    auto created = createApp(groupID_, *local);
    if (!created) return Fail(created.error());
    if (!created->has_value()) return {};
    ui_.Print(terminal::NewTextLog("App created successfully"));
    // createApp has written new metadata, so the tree is read again and the IDs come from that
    // metadata.
    auto reread = ReadLocalAppOrEmpty(ctx_, in_.LocalPath);
    if (!reread) return Fail(reread.error());
    if (reread->meta.RootDir.empty()) reread->meta.RootDir = in_.LocalPath;
    local = std::move(reread);
    groupID_ = local->meta.GroupID;
    appID_ = local->meta.AppID;
    clientAppID_ = local->meta.ClientAppID;
  }
  app_ = local->app;
  const appconfig::Meta& meta = local->meta;
  rootDir_ = meta.RootDir;

  ui_.Print(terminal::NewTextLog("Determining changes"));
  auto diffs =
      client_.Diff(ctx_, groupID_, appID_, app_, dosk::DiffOptions{.ConfigVersion = meta.ConfigVersion});
  if (!diffs) return Fail(diffs.error());

  bool withDependencies = in_.IncludeNodeModules || in_.IncludePackageJSON;
  std::optional<local::DependenciesDiffResult> deps;
  // The temporary archive goes whatever happens next.
  ScopeGuard cleanupUpload([&deps] {
    if (deps && deps->Upload.Cleanup) deps->Upload.Cleanup();
  });
  if (withDependencies) {
    auto found = local::ResolveAppDependencies(meta.RootDir, in_.IncludePackageJSON);
    if (!found) return Fail(found.error());
    auto diff = local::DiffDependencies(
        ctx_, *found, client_, groupID_, appID_,
        [this](const std::string& w) { ui_.Print(terminal::NewWarningLog("%s", w)); });
    if (!diff) return Fail(diff.error());
    deps = std::move(*diff);
  }

  std::optional<local::HostingDiffs> hosting;
  if (in_.IncludeHosting) {
    auto assets = client_.HostingAssets(ctx_, groupID_, appID_);
    if (!assets) return Fail(assets.error());
    auto cachePath = profile_.HostingAssetCachePath();
    if (!cachePath) return Fail(cachePath.error());
    auto hd = local::Hosting::Diffs(ctx_, rootDir_ + "/hosting", *cachePath, appID_, *assets);
    if (!hd) return Fail(hd.error());
    hosting = std::move(*hd);
  }

  if (auto warnings = deprecationWarnings(app_, in_.IncludeHosting); !warnings.empty()) ui_.Print(warnings);

  // With no config, dependency or hosting changes nothing is confirmed or sent.
  bool configChanges = !diffs->empty();
  bool dependencyChanges = deps && deps->Diff.HasChanges();
  bool hostingChanges = hosting && hosting->HasChanges();
  if (!configChanges && !dependencyChanges && !hostingChanges) {
    ui_.Print(terminal::NewTextLog("Deployed app is identical to proposed version, nothing to do"));
    return {};
  }

  std::vector<std::string> lines = *diffs;
  if (deps) {
    auto more = deps->Diff.Strings();
    lines.insert(lines.end(), more.begin(), more.end());
  }
  if (hosting) {
    auto more = hosting->Strings();
    lines.insert(lines.end(), more.begin(), more.end());
  }
  // Under auto-confirm the change list is not printed at all.
  if (!ui_.AutoConfirm()) {
    ui_.Print(terminal::NewTextLog("The following reflects the proposed changes to your app\n%s",
                                   JoinLines(lines)));
  }

  // A dry run stops after the diff, before any confirmation or upload.
  if (in_.DryRun) {
    ui_.Print(terminal::NewTextLog("To push these changes, you must omit the 'dry-run' flag to proceed"),
              terminal::NewFollowupLog("Try instead", std::vector<std::string>{in_.Display(false)}));
    return {};
  }

  auto confirmed = ui_.Confirm("Please confirm the changes shown above");
  if (!confirmed) return Fail(confirmed.error());
  if (!*confirmed) return {};

  // Dependencies are uploaded whenever a dependency flag was given, even when their diff is empty.
  // A failure here stops the push before hosting or config.
  if (deps) {
    if (auto r = installDependencies(deps->Upload.Path); !r) return r;
    ui_.Print(terminal::NewTextLog("Installed dependencies"));
  }

  if (hosting) {
    // The second argument tells pushHosting whether anything else follows. Example: with only
    // hosting changes, a failed upload fails the push at once.
    auto proceed = pushHosting(*hosting, configChanges || dependencyChanges);
    if (!proceed) return Fail(proceed.error());
    if (!*proceed) return {};
  }

  // Dependency changes also need a deployment, so they go through a draft even when the config has
  // no changes.
  if (configChanges || dependencyChanges) {
    auto deployed = deployConfig();
    if (!deployed) return Fail(deployed.error());
    if (!*deployed) return {};
  }
  // A hosting failure carried past under auto-confirm still fails the push, but only after the
  // config is deployed.
  if (hostingFailure_) return Fail(*hostingFailure_);

  ui_.Print(terminal::NewTextLog("Successfully pushed app up: %s", clientAppID_));
  return {};
}

}  // namespace

// Flag order sets the help order: local and remote, then the shared include flags, then cache
// reset, dry run, deployment name and project.
std::vector<Flag> CommandPush::Flags() {
  std::vector<Flag> flags = {
      StringFlag{Meta{.Name = "local",
                      .Usage = {.Description = "Specify the local filepath of an app to be pushed"}},
                 &inputs.LocalPath},
      StringFlag{
          Meta{.Name = "remote", .Usage = {.Description = "Specify the name or ID of a remote app to edit"}},
          &inputs.RemoteApp},
  };
  std::ranges::move(TransferIncludeFlags("Push", inputs), std::back_inserter(flags));
  flags.insert(
      flags.end(),
      {
          BoolFlag{Meta{.Name = "reset-cdn-cache",
                        .Shorthand = "c",
                        .Usage = {.Description = "Reset the hosting CDN cache of an app",
                                  .Note = "Static Hosting is DEPRECATED"}},
                   &inputs.ResetCDNCache},
          BoolFlag{Meta{.Name = "dry-run",
                        .Shorthand = "x",
                        .Usage = {.Description = "Run without pushing any changes to the Tessary server"}},
                   &inputs.DryRun},
          StringFlag{Meta{.Name = "deployment-name",
                          .Shorthand = "n",
                          .Usage = {.Description = "Name your deployment"}},
                     &inputs.DeploymentName},
          ProjectFlag(&inputs.Project),
      });
  return flags;
}

// Checks the deployment name length and the dependency flags, then expands ~ in the local path and
// resolves the app from it, or from the working directory when no path is given. Without a given
// path, LocalPath becomes the found root. RemoteApp is filled from the local app only when neither
// --remote nor a local app ID exists.
Result<void> Inputs::Resolve(profile::Profile& profile, terminal::UI&) {
  if (DeploymentName.size() > kMaxDeploymentNameLength) {
    return Fail(
        Errorf("the deployment name entered is %d characters, but the max allowed length is %d. Try again "
               "with a shorter deployment name",
               DeploymentName.size(), kMaxDeploymentNameLength));
  }
  if (auto r = CheckDependencyFlags(IncludeNodeModules, IncludePackageJSON); !r) return r;
  std::string given = ExpandHome(LocalPath);
  auto app = local::ResolveLocalPath(given.empty() ? profile.WorkingDirectory() : given);
  if (!app) return Fail(app.error());
  LocalPath = given.empty() ? app->RootDir : given;
  if (RemoteApp.empty() && app->Meta.AppID.empty()) RemoteApp = app->Option();
  return {};
}

// Arguments come out in a fixed order, and the deployment name is never included. Run passes
// false, so its suggestions drop --dry-run.
std::string Inputs::Display(bool withDryRun) const {
  std::vector<Arg> args;
  if (!Project.empty()) args.push_back(Arg{"project", Project});
  if (!LocalPath.empty()) args.push_back(Arg{"local", LocalPath});
  if (!RemoteApp.empty()) args.push_back(Arg{"remote", RemoteApp});
  if (IncludeNodeModules) args.push_back(Arg{"include-node-modules", std::nullopt});
  if (IncludePackageJSON) args.push_back(Arg{"include-package-json", std::nullopt});
  if (IncludeHosting) args.push_back(Arg{"include-hosting", std::nullopt});
  if (ResetCDNCache) args.push_back(Arg{"reset-cdn-cache", std::nullopt});
  if (withDryRun && DryRun) args.push_back(Arg{"dry-run", std::nullopt});
  return cli::CommandDisplay("push", args);
}

// A fresh Push per call, so no state carries over between runs.
Result<void> CommandPush::Handler(const Context& ctx, profile::Profile& profile, terminal::UI& ui,
                                  cli::Clients& clients) {
  return Push(ctx, profile, ui, clients, inputs).Run();
}

}  // namespace tessary::commands::push

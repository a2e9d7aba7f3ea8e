// pull, push and app diff through the real binary against the emulator: the round trip of an
// app's configuration, hosting files and dependencies, the draft and deployment cycle with its
// failures, dry runs, both layouts, and Ctrl-C in the middle of a push.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/app_fixture.h"
#include "support/e2e.h"
#include "support/sample_app.h"
#include "support/zip.h"

namespace tessary::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Turns a missing file into "<missing>", so an expected content comparison fails with a readable
// value instead of an empty optional.
std::string readOr(const std::string& path) { return ReadFile(path).value_or("<missing>"); }

// Every helper here reads the emulator's state or calls the admin API directly, so tests can check
// what the service holds independently of what the binary prints.
class PushPullE2E : public SignedInE2E {
 protected:
  // Pushes the sample app as a new app named `name` and returns its record from the emulator.
  json pushNew(const std::string& dir, const std::string& name, std::vector<std::string> extra = {}) {
    // Checked with EXPECT rather than ASSERT because gtest's ASSERT macros can only be used in
    // functions returning void, and this one returns json.
    EXPECT_TRUE(WriteSampleApp(dir, name));
    std::vector<std::string> args = {"push", "--local", dir, "--remote", name, "-y"};
    // Extra flags go after the fixed ones; for example, {"--include-hosting"} yields push --local
    // dir --remote name -y --include-hosting.
    args.insert(args.end(), extra.begin(), extra.end());
    auto r = cli.Run(args);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(Contains(r.out, "App created successfully")) << r.out;
    // The record is looked up by name after the push, so a failed push yields a null json, which
    // callers catch with is_object().
    return appNamed(name);
  }

  json appNamed(const std::string& name) {
    // A linear scan where the first app with a matching name wins; a state without "apps" is
    // treated as an empty list.
    for (const auto& a : emu.State().value("apps", json::array())) {
      if (a.value("name", "") == name) return a;
    }
    // A null json signals that no app was found.
    return json();
  }

  // Returns an empty array when the emulator state has no "drafts" key, so empty() is the check
  // for "no draft left".
  json drafts() { return emu.State().value("drafts", json::array()); }

  // Sends a configuration straight to the service, as another client would.
  void pushConfig(const json& app, const json& config) {
    // ASSERT in a void helper only returns from the helper, so the calling test keeps running
    // after a failure here; the token check stops the request from being sent unauthenticated.
    const std::string token = cli.AdminToken();
    ASSERT_FALSE(token.empty());
    // The whole configuration is sent as the body of a PATCH to the app's push endpoint, bypassing
    // the binary and any draft it would make.
    auto res = cli.Admin().Patch(
        "/api/admin/v3.0/groups/" + app.value("group_id", "") + "/apps/" + app.value("_id", "") + "/push",
        CliSandbox::Bearer(token), config.dump(), "application/json");
    // res is tested before it is dereferenced, because a request that got no answer leaves the
    // result empty.
    ASSERT_TRUE(res && res->status == 204) << (res ? res->body : "no answer");
  }
};

TEST_F(PushPullE2E, NewAppRoundTripsUnchanged) {
  json app = pushNew(cli.Work("/shop"), "shop");
  ASSERT_TRUE(app.is_object());
  // Creating the app deploys its draft, so after a successful first push the drafts list must be
  // empty.
  EXPECT_TRUE(drafts().empty()) << "the deployed draft is gone";

  auto pull = cli.Run({"pull", "--remote", "shop", "--local", "copy", "-y"});
  ASSERT_EQ(pull.exit_code, 0) << pull.out << pull.err;
  EXPECT_TRUE(Contains(pull.out, "Saved app to disk")) << pull.out;
  EXPECT_TRUE(Contains(pull.out, "Successfully pulled app down: copy")) << pull.out;
  EXPECT_EQ(readOr(cli.Work("/copy/functions/hello.js")), "exports = function() { return 'hello'; };\n");
  // Parsed without exceptions so that a missing meta file surfaces as a failed expectation below
  // rather than an exception thrown from the test.
  json meta = json::parse(readOr(cli.Work("/copy/.kiv/meta.json")), nullptr, false);
  EXPECT_EQ(meta.value("app_id", ""), app.value("_id", ""));
  EXPECT_EQ(meta.value("config_version", 0), 20230101);

  // Pushing what was just pulled changes nothing and creates no draft.
  auto again = cli.Run({"push", "-y"}, cli.Work("/copy/functions"));
  ASSERT_EQ(again.exit_code, 0) << again.out << again.err;
  // The two messages are matched as one string with the newline between them, so they must be
  // adjacent and in this order.
  EXPECT_TRUE(Contains(again.out,
                       "Determining changes\nDeployed app is identical to proposed version, nothing to do"))
      << again.out;
  EXPECT_TRUE(drafts().empty());
}

TEST_F(PushPullE2E, EditDiffPushAndPullBack) {
  pushNew(cli.Work("/shop"), "shop");
  ASSERT_TRUE(
      WriteFile(cli.Work("/shop/functions/hello.js"), "exports = function() { return 'changed'; };\n"));

  // A --local folder that does not exist fails with exit code 1 before any comparison takes place.
  auto identical = cli.Run({"apps", "diff", "--local", "copy-does-not-exist"});
  EXPECT_EQ(identical.exit_code, 1);
  EXPECT_TRUE(Contains(identical.err, "does not exist")) << identical.err;

  auto diff = cli.Run({"apps", "diff"}, cli.Work("/shop"));
  ASSERT_EQ(diff.exit_code, 0) << diff.out << diff.err;
  // rfind at position 0 is a starts-with test: the diff output must begin with this heading.
  EXPECT_EQ(diff.out.rfind("The following reflects the proposed changes to your app\n", 0), 0u) << diff.out;
  EXPECT_TRUE(Contains(diff.out, "hello")) << diff.out;

  auto push = cli.Run({"push", "-y"}, cli.Work("/shop"));
  ASSERT_EQ(push.exit_code, 0) << push.out << push.err;
  // Each step is checked only for presence somewhat in the output, not for its order.
  for (const char* step : {"Creating draft", "Pushing changes", "Deploying draft", "Deployment complete",
                           "Successfully pushed app up: "}) {
    EXPECT_TRUE(Contains(push.out, step)) << step << "\n" << push.out;
  }

  auto same = cli.Run({"apps", "diff"}, cli.Work("/shop"));
  ASSERT_EQ(same.exit_code, 0) << same.err;
  // The whole output is compared, so any extra line after a successful push makes this fail.
  EXPECT_EQ(same.out, "Deployed app is identical to proposed version\n");

  auto pull = cli.Run({"pull", "--remote", "shop", "--local", "back", "-y"});
  ASSERT_EQ(pull.exit_code, 0) << pull.out << pull.err;
  EXPECT_EQ(readOr(cli.Work("/back/functions/hello.js")), "exports = function() { return 'changed'; };\n");
}

TEST_F(PushPullE2E, ServicesPullAsTheOlderLayoutUnlessDeclined) {
  json app = pushNew(cli.Work("/shop"), "shop");
  ASSERT_TRUE(app.is_object());
  // The app record from emulator state carries its configuration under "config"; adding a services
  // array to it produces an app that only the older layout can hold.
  json config = app.value("config", json::object());
  config["services"] = json::array({json{{"name", "mailer"}, {"type", "http"}, {"config", json::object()}}});
  pushConfig(app, config);

  // Into a new directory the app takes the layout that holds its services.
  auto fresh = cli.Run({"pull", "--remote", "shop", "--local", "fresh", "-y"});
  ASSERT_EQ(fresh.exit_code, 0) << fresh.out << fresh.err;
  EXPECT_TRUE(fs::exists(cli.Work("/fresh/tavin_config.json")));
  EXPECT_TRUE(fs::exists(cli.Work("/fresh/services/mailer/config.json")));

  // Into the existing current-layout project: "no" keeps the layout and leaves the services out.
  auto kept = cli.Run({"pull"}, cli.Work("/shop"), "y\nn\n");
  ASSERT_EQ(kept.exit_code, 0) << kept.out << kept.err;
  EXPECT_TRUE(
      Contains(kept.out, "Note: The current config version is not compatible with third party services"))
      << kept.out;
  EXPECT_FALSE(fs::exists(cli.Work("/shop/services")));
  EXPECT_EQ(json::parse(readOr(cli.Work("/shop/.kiv/meta.json"))).value("config_version", 0), 20230101);

  // Under --yes it downgrades.
  auto downgraded = cli.Run({"pull", "-y"}, cli.Work("/shop"));
  ASSERT_EQ(downgraded.exit_code, 0) << downgraded.out << downgraded.err;
  EXPECT_TRUE(fs::exists(cli.Work("/shop/services/mailer/config.json")));
  EXPECT_EQ(json::parse(readOr(cli.Work("/shop/.kiv/meta.json"))).value("config_version", 0), 20210101);

  // The project is now at 20210101, so requesting 20230101 conflicts with the folder and must
  // fail.
  auto mismatch = cli.Run({"pull", "--config-version", "20230101"}, cli.Work("/shop"));
  EXPECT_EQ(mismatch.exit_code, 1);
  EXPECT_TRUE(
      Contains(mismatch.err,
               "must export an app with the same config version as found in the current project directory"))
      << mismatch.err;
}

TEST_F(PushPullE2E, HostingFilesAddModifyAttributesAndDelete) {
  pushNew(cli.Work("/shop"), "shop", {"--include-hosting"});
  auto assets = emu.State().value("hosting_assets", json());
  ASSERT_FALSE(assets.is_null()) << emu.State().dump();

  auto pull = cli.Run({"pull", "--remote", "shop", "--local", "copy", "-s", "-y"});
  ASSERT_EQ(pull.exit_code, 0) << pull.out << pull.err;
  EXPECT_EQ(readOr(cli.Work("/copy/hosting/files/index.html")), "<h1>shop</h1>\n");
  EXPECT_EQ(readOr(cli.Work("/copy/hosting/files/css/site.css")), "body { margin: 0 }\n");
  // With no per-file attributes set, the pulled metadata file is exactly an empty JSON array.
  EXPECT_EQ(readOr(cli.Work("/copy/hosting/metadata.json")), "[]");

  // One new file, one changed file, one file whose attributes alone change.
  ASSERT_TRUE(WriteFile(cli.Work("/copy/hosting/files/new.txt"), "new\n"));
  ASSERT_TRUE(WriteFile(cli.Work("/copy/hosting/files/index.html"), "<h1>shop, again</h1>\n"));
  // This entry changes only the attributes of css/site.css, while its content stays the same.
  ASSERT_TRUE(WriteFile(
      cli.Work("/copy/hosting/metadata.json"),
      R"([{"path":"/css/site.css","attrs":[{"name":"Cache-Control","value":"no-cache"},{"name":"Content-Type","value":"text/css"}]}])"));

  auto diff = cli.Run({"apps", "diff", "-s"}, cli.Work("/copy"));
  ASSERT_EQ(diff.exit_code, 0) << diff.out << diff.err;
  EXPECT_TRUE(Contains(diff.out, "New hosting files\n  + /new.txt")) << diff.out;
  EXPECT_TRUE(Contains(diff.out, "Modified hosting files\n")) << diff.out;
  EXPECT_TRUE(Contains(diff.out, "  * /index.html")) << diff.out;
  EXPECT_TRUE(Contains(diff.out, "  * /css/site.css")) << diff.out;

  // Requests are cleared first so that the counts below cover only this push.
  emu.ClearRequests();
  auto push = cli.Run({"push", "-s", "-y"}, cli.Work("/copy"));
  ASSERT_EQ(push.exit_code, 0) << push.out << push.err;
  EXPECT_TRUE(Contains(push.out, "Pushed hosting assets")) << push.out;
  // A hosting-only change is pushed with no configuration draft.
  EXPECT_FALSE(Contains(push.out, "Creating draft")) << "only hosting changed:\n" << push.out;
  EXPECT_TRUE(Contains(push.out, "Successfully pushed app up: ")) << push.out;
  int uploads = 0, attrUpdates = 0;
  for (const auto& req : emu.Requests()) {
    if (req.value("path", "").ends_with("/hosting/assets/asset")) {
      if (req.value("method", "") == "PUT") ++uploads;
      if (req.value("method", "") == "PATCH") ++attrUpdates;
    }
  }
  // The PUT uploads cover new.txt and index.html; site.css is counted under PATCH alone, since
  // only its attributes changed.
  EXPECT_EQ(uploads, 2) << "the new and the changed file";
  EXPECT_EQ(attrUpdates, 1) << "the attributes-only change sends no content";

  auto back = cli.Run({"pull", "--remote", "shop", "--local", "back", "-s", "-y"});
  ASSERT_EQ(back.exit_code, 0) << back.out << back.err;
  EXPECT_EQ(readOr(cli.Work("/back/hosting/files/index.html")), "<h1>shop, again</h1>\n");
  EXPECT_EQ(readOr(cli.Work("/back/hosting/files/new.txt")), "new\n");
  EXPECT_TRUE(Contains(readOr(cli.Work("/back/hosting/metadata.json")), "no-cache"));

  // Removing a file locally removes it remotely.
  fs::remove(cli.Work("/back/hosting/files/new.txt"));
  auto removed = cli.Run({"push", "-s", "-y"}, cli.Work("/back"));
  ASSERT_EQ(removed.exit_code, 0) << removed.out << removed.err;
  bool stillThere = false;
  // Each asset record is dumped and searched for the path, so the match does not depend on which
  // field holds it.
  for (const auto& a : emu.State().value("hosting_assets", json::array())) {
    if (a.dump().find("/new.txt") != std::string::npos) stillThere = true;
  }
  EXPECT_FALSE(stillThere) << emu.State().value("hosting_assets", json()).dump();
}

TEST_F(PushPullE2E, DependenciesFromDirectoryZipAndPackageJSON) {
  pushNew(cli.Work("/shop"), "shop");
  const std::string fn = cli.Work("/shop/functions");
  ASSERT_TRUE(
      WriteFile(fn + "/node_modules/pad-text/package.json", R"({"name":"pad-text","version":"1.3.0"})"));
  ASSERT_TRUE(WriteFile(fn + "/node_modules/pad-text/index.js", "module.exports = 1;\n"));

  // The first push takes pad-text 1.3.0 from the node_modules folder.
  auto fromDir = cli.Run({"push", "--include-node-modules", "-y"}, cli.Work("/shop"));
  ASSERT_EQ(fromDir.exit_code, 0) << fromDir.out << fromDir.err;
  EXPECT_TRUE(Contains(fromDir.out, "Installed dependencies")) << fromDir.out;
  EXPECT_TRUE(Contains(fromDir.out, "Successfully pushed app up: ")) << fromDir.out;

  // A zip is preferred over the directory beside it.
  fs::remove_all(fn + "/node_modules");
  // The zip holds 1.4.0 of the same package, so the diff can show the version change from the
  // deployed 1.3.0.
  ASSERT_TRUE(WriteFile(fn + "/node_modules.zip", ZipOf({{"node_modules/pad-text/package.json",
                                                          R"({"name":"pad-text","version":"1.4.0"})"}})));
  auto diff = cli.Run({"apps", "diff", "--include-node-modules"}, cli.Work("/shop"));
  ASSERT_EQ(diff.exit_code, 0) << diff.out << diff.err;
  EXPECT_TRUE(Contains(diff.out, "Modified Dependencies\n  * pad-text@1.3.0 -> pad-text@1.4.0")) << diff.out;
  auto fromZip = cli.Run({"push", "--include-node-modules", "-y"}, cli.Work("/shop"));
  ASSERT_EQ(fromZip.exit_code, 0) << fromZip.out << fromZip.err;

  fs::remove(fn + "/node_modules.zip");
  // A third source lists two packages; odd-check only exists here, so finding it in the pulled
  // package.json proves this push reached the service.
  ASSERT_TRUE(WriteFile(fn + "/package.json",
                        R"({"name":"shop","dependencies":{"pad-text":"1.4.0","odd-check":"3.0.1"}})"));
  auto fromPackage = cli.Run({"push", "--include-package-json", "-y"}, cli.Work("/shop"));
  ASSERT_EQ(fromPackage.exit_code, 0) << fromPackage.out << fromPackage.err;

  auto pulled = cli.Run({"pull", "--remote", "shop", "--local", "copy", "--include-package-json", "-y"});
  ASSERT_EQ(pulled.exit_code, 0) << pulled.out << pulled.err;
  EXPECT_TRUE(Contains(pulled.out, "Fetched dependencies as a package.json file")) << pulled.out;
  EXPECT_TRUE(Contains(readOr(cli.Work("/copy/functions/package.json")), "odd-check"));

  // Passing both dependency flags is rejected, and without -y it fails before asking anything.
  auto both = cli.Run({"push", "--include-node-modules", "--include-package-json"}, cli.Work("/shop"));
  EXPECT_EQ(both.exit_code, 1);
  EXPECT_TRUE(Contains(
      both.err, R"(cannot use both "include-node-modules" and "include-package-json" at the same time)"))
      << both.err;
}

TEST_F(PushPullE2E, ConflictingDraftIsShownAndKeptOnNo) {
  json app = pushNew(cli.Work("/shop"), "shop");
  ASSERT_TRUE(WriteFile(cli.Work("/shop/functions/hello.js"), "exports = function() { return 1; };\n"));
  // A draft left by another session.
  const std::string token = cli.AdminToken();
  ASSERT_FALSE(token.empty());
  // A draft is made straight through the admin API, as another session would leave one; its id is
  // kept to prove it survives.
  auto created = cli.Admin().Post(
      "/api/admin/v3.0/groups/" + app.value("group_id", "") + "/apps/" + app.value("_id", "") + "/drafts",
      CliSandbox::Bearer(token), "", "application/json");
  ASSERT_TRUE(created && created->status == 201);
  std::string oldDraft = json::parse(created->body).value("_id", "");

  // Confirm the changes, then refuse to discard the old draft: nothing changes.
  auto refused = cli.Run({"push"}, cli.Work("/shop"), "y\nn\n");
  ASSERT_EQ(refused.exit_code, 0) << refused.out << refused.err;
  EXPECT_TRUE(Contains(refused.out, "An empty draft already exists for your app")) << refused.out;
  EXPECT_FALSE(Contains(refused.out, "Successfully pushed")) << refused.out;
  ASSERT_EQ(drafts().size(), 1u);
  EXPECT_EQ(drafts()[0].value("_id", ""), oldDraft);

  // Under -y the old draft is replaced and the push completes, leaving no drafts.
  auto accepted = cli.Run({"push", "-y"}, cli.Work("/shop"));
  ASSERT_EQ(accepted.exit_code, 0) << accepted.out << accepted.err;
  EXPECT_TRUE(Contains(accepted.out, "Successfully pushed app up: ")) << accepted.out;
  EXPECT_TRUE(drafts().empty());
}

TEST_F(PushPullE2E, FailedDeploymentDiscardsTheDraft) {
  pushNew(cli.Work("/shop"), "shop");
  ASSERT_TRUE(WriteFile(cli.Work("/shop/functions/hello.js"), "exports = function() { return 2; };\n"));
  // The emulator is set to fail the next deployment with this message, which the binary must pass
  // on in its error.
  ASSERT_TRUE(emu.FailNextDeployment("function hello does not compile"));
  auto r = cli.Run({"push", "-y"}, cli.Work("/shop"));
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_TRUE(Contains(r.out + r.err, "Deployment failed")) << r.out << r.err;
  EXPECT_TRUE(Contains(r.err, "push failed: failed to deploy app: function hello does not compile")) << r.err;
  EXPECT_TRUE(drafts().empty()) << "the draft of a failed deployment is discarded";

  // The diff still lists hello after the failure, which shows the remote configuration did not
  // take the edit.
  auto diff = cli.Run({"apps", "diff"}, cli.Work("/shop"));
  EXPECT_TRUE(Contains(diff.out, "hello")) << "the app kept its old configuration:\n" << diff.out;
}

TEST_F(PushPullE2E, DryRunsChangeNothing) {
  ASSERT_TRUE(WriteSampleApp(cli.Work("/shop"), "shop"));
  // A dry run cannot create a new app; the binary prints the command to run instead and the
  // emulator still holds no apps.
  auto newApp = cli.Run({"push", "--local", cli.Work("/shop"), "--remote", "shop", "--dry-run"});
  ASSERT_EQ(newApp.exit_code, 0) << newApp.out << newApp.err;
  EXPECT_TRUE(Contains(newApp.out,
                       "This is a new app. To create a new app, you must omit the 'dry-run' flag to proceed\n"
                       "Try instead: tessary push --local " +
                           cli.Work("/shop") + " --remote shop"))
      << newApp.out;
  EXPECT_TRUE(emu.State().value("apps", json::array()).empty());

  pushNew(cli.Work("/shop"), "shop");
  ASSERT_TRUE(WriteFile(cli.Work("/shop/functions/hello.js"), "exports = function() { return 3; };\n"));
  // -x is used here as the short form of the dry-run flag; the changes are shown but no draft is
  // made.
  auto dry = cli.Run({"push", "-x"}, cli.Work("/shop"));
  ASSERT_EQ(dry.exit_code, 0) << dry.out << dry.err;
  EXPECT_TRUE(Contains(dry.out, "The following reflects the proposed changes to your app\n")) << dry.out;
  EXPECT_TRUE(Contains(dry.out, "To push these changes, you must omit the 'dry-run' flag to proceed"))
      << dry.out;
  EXPECT_TRUE(drafts().empty());

  // A pull dry run writes nothing, so even the target folder is not created.
  auto pullDry = cli.Run({"pull", "--remote", "shop", "--local", "copy", "--dry-run", "-y"});
  ASSERT_EQ(pullDry.exit_code, 0) << pullDry.out << pullDry.err;
  EXPECT_TRUE(Contains(pullDry.out, "No changes were written to your file system")) << pullDry.out;
  EXPECT_FALSE(fs::exists(cli.Work("/copy")));
}

TEST_F(PushPullE2E, InterruptedPushDiscardsItsDraft) {
  pushNew(cli.Work("/shop"), "shop");
  ASSERT_TRUE(WriteFile(cli.Work("/shop/functions/hello.js"), "exports = function() { return 4; };\n"));
  // The deployment takes a few polls, a second apart: the interrupt lands while the push waits.
  ProcessOptions opts;
  opts.send_signal = SIGINT;
  // The signal fires once a deployment shows as created or pending, that is, after the draft
  // exists and while the push waits on it.
  opts.signal_when = [&] {
    for (const auto& d : emu.State().value("deployments", json::array())) {
      std::string status = d.value("status", "");
      if (status == "created" || status == "pending") return true;
    }
    return false;
  };
  auto r = cli.Run({"push", "-y"}, cli.Work("/shop"), "", opts);
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  // Exit code 1 with no drafts means the interrupted push discarded the draft it had made.
  EXPECT_TRUE(drafts().empty()) << "an interrupted push leaves no draft behind\n" << r.out << r.err;
}

TEST_F(PushPullE2E, PullTargetsFollowTheWorkingDirectory) {
  pushNew(cli.Work("/src"), "shop");
  // No local app and no --local: the app's own name below the working directory.
  auto byName = cli.Run({"pull", "--remote", "shop", "-y"});
  ASSERT_EQ(byName.exit_code, 0) << byName.out << byName.err;
  // With neither a local project nor --local, the app is written to a folder named after the app
  // under the working directory.
  EXPECT_TRUE(fs::exists(cli.Work("/shop/root_config.json")));

  // --local naming the working directory itself writes there, not into a nested directory.
  ASSERT_TRUE(WriteFile(cli.Work("/mine/.keep"), ""));
  auto here = cli.Run({"pull", "--remote", "shop", "--local", "mine", "-y"}, cli.Work("/mine"));
  ASSERT_EQ(here.exit_code, 0) << here.out << here.err;
  // The working directory is itself named "mine", so --local mine resolves to it and no mine/mine
  // is created.
  EXPECT_TRUE(fs::exists(cli.Work("/mine/root_config.json")));
  EXPECT_FALSE(fs::exists(cli.Work("/mine/mine")));
}

// The requests the emulator received, less the checks every command makes at start-up.
std::vector<std::string> commandRequests(Emulator& emu) {
  std::vector<std::string> out;
  for (const auto& r : emu.Requests()) {
    const std::string path = r.value("path", "");
    // These two start-up requests are made by every command, so once they are removed an empty
    // list means the command itself called nothing.
    if (path == "/api/admin/v3.0/cli/info" || path == "/tessary-cli/versions/cloud-prod/MANIFEST") continue;
    out.push_back(r.value("method", "") + " " + path);
  }
  return out;
}

TEST_F(PushPullE2E, BadInputFailsBeforeAnyRequest) {
  ASSERT_TRUE(WriteFile(cli.Work("/broken/root_config.json"), "{ not json"));
  struct Case {
    std::vector<std::string> args;
    std::string cwd;
    std::string err;  // the whole of standard error
  } cases[] = {
      {{"push", "--deployment-name", std::string(1025, 'n')},
       "",
       "push setup failed: the deployment name entered is 1025 characters, but the max allowed length is "
       "1024. "
       "Try again with a shorter deployment name\n"},
      {{"pull", "--include-node-modules", "--include-package-json"},
       "",
       "pull setup failed: cannot use both \"include-node-modules\" and \"include-package-json\" at the same "
       "time\n"},
      {{"push", "-y"},
       cli.Work("/broken"),
       "push setup failed: directory '" + cli.Work("/broken") + "' is not a supported Tessary project\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    // Requests are cleared on each case so that one case's traffic is not counted against the
    // next.
    ASSERT_TRUE(emu.ClearRequests());
    auto r = cli.Run(c.args, c.cwd);
    EXPECT_EQ(r.exit_code, 1) << r.out;
    // Standard error is compared in full, so any extra warning line would fail the case.
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(commandRequests(emu), std::vector<std::string>{});
  }

  // A remote app that does not exist is known only once the service has been asked.
  auto noApp = cli.Run({"pull", "--remote", "nothing-like-it", "-y"});
  // Unlike the cases above, this failure needs a lookup, and an unknown remote name is reported
  // with the same message as a missing --remote.
  EXPECT_EQ(noApp.exit_code, 1);
  EXPECT_EQ(noApp.err,
            "pull failed: must specify --remote or run command from inside an Tessary directory\n");
}

}  // namespace
}  // namespace tessary::testing

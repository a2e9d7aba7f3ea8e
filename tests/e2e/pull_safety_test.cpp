// pull through the real binary when the service or the local tree is not what it should be: app
// names that are paths, dependency archives named after the app's own files, a pull that is
// interrupted or killed half-way, and a pull over a tree with local edits.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/app_fixture.h"
#include "support/e2e.h"
#include "support/sample_app.h"
#include "support/scripted_server.h"

namespace tessary::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Every regular file under `root` with its contents, by path relative to `root`.
std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file())
      out[fs::relative(it->path(), root).string()] = ReadFile(it->path().string()).value_or("");
  }
  return out;
}

// The entries of `dir` whose names start with `prefix`.
std::vector<std::string> entriesStartingWith(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path().filename().string());
  }
  return out;
}

// The sample app with a second function and value, for pulls that must remove what is gone.
SampleApp twoOfEach() {
  return SampleApp{.functions = {"hello", "bye"}, .values = {{"greeting", "hello"}, {"farewell", "bye"}}};
}

class PullSafetyE2E : public SignedInE2E {
 protected:
  // Pushes the sample app (hosting files included) as a new app named `name`; its record.
  json pushSample(const std::string& name) {
    const std::string dir = cli.Home().Join("source-" + name);
    EXPECT_TRUE(WriteSampleApp(dir, name, twoOfEach()));
    auto r = cli.Run({"push", "--local", dir, "--remote", name, "-y", "-s"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    for (const auto& a : emu.State().value("apps", json::array())) {
      if (a.value("name", "") == name) return a;
    }
    return json();
  }

  std::string appPath(const json& app) const {
    return std::string("/api/admin/v3.0/groups/") + kGroup + "/apps/" + app.value("_id", "");
  }

  // The app's record as the service shows it, with `name` in place of its own.
  json recordNamed(const json& app, const std::string& name) {
    auto res = cli.Admin().Get(appPath(app), CliSandbox::Bearer(cli.AdminToken()));
    EXPECT_EQ(StatusOf(res), 200) << BodyOf(res);
    json record = json::parse(BodyOf(res), nullptr, false);
    record["name"] = name;
    return record;
  }
};

TEST_F(PullSafetyE2E, AnAppNameThatIsAPathIsRefusedBeforeAnythingIsWritten) {
  json app = pushSample("shop");
  ASSERT_TRUE(app.is_object());
  const std::string clientAppID = app.value("client_app_id", "");
  // The working directory sits two levels below the sandbox home, so "../.." would land there.
  const std::string work = cli.Work("/deep/down");
  ASSERT_TRUE(WriteFile(work + "/.keep", ""));
  const std::string absolute = cli.Home().Join("elsewhere");
  for (const std::string& name :
       std::vector<std::string>{"../..", "..", ".", "a/../../..", absolute, "sub/dir", ""}) {
    SCOPED_TRACE(name);
    const auto homeBefore = entriesStartingWith(cli.Home().Path(), "");
    ASSERT_TRUE(emu.FailNext("GET", appPath(app), 200, recordNamed(app, name).dump()));
    auto r = cli.Run({"pull", "--remote", clientAppID, "-y"}, work);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_THAT(Lines(r.err), ::testing::Contains("pull failed: the app name " + json(name).dump() +
                                                  " cannot be used as a local folder name; "
                                                  "pass --local to choose where to write the app"))
        << r.err;
    EXPECT_FALSE(Contains(r.out, "Saved app to disk")) << r.out;
    EXPECT_EQ(entriesStartingWith(cli.Home().Path(), ""), homeBefore);
    EXPECT_EQ(entriesStartingWith(work, ""), std::vector<std::string>{".keep"});
    EXPECT_FALSE(fs::exists(absolute));
  }

  // Told where to go, the same answer is pulled without complaint.
  ASSERT_TRUE(emu.FailNext("GET", appPath(app), 200, recordNamed(app, "../..").dump()));
  auto r = cli.Run({"pull", "--remote", clientAppID, "--local", "chosen", "-y"}, work);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(fs::exists(work + "/chosen/functions/hello.js"));
}

// The emulator behind a loopback server that answers the dependencies archive itself, so that
// the archive can be given any name.
class ArchiveNameFront {
 public:
  ArchiveNameFront(Emulator& emu, const std::string& archivePath) {
    server.Handle("GET", archivePath, [this](const RecordedRequest&) {
      return ScriptedResponse{
          .status = 200,
          .body = "not really an archive",
          .content_type = "application/octet-stream",
          .headers = {{"Content-Disposition", "attachment; filename=\"" + fileName + "\""}}};
    });
    server.SetFallback([&emu](const RecordedRequest& req) {
      httplib::Client backend("127.0.0.1", emu.Port());
      httplib::Headers headers;
      for (const auto& [k, v] : req.headers) {
        if (k != "Host" && k != "Content-Length") headers.emplace(k, v);
      }
      std::string contentType = req.Header("Content-Type");
      httplib::Result res = req.method == "GET"    ? backend.Get(req.target, headers)
                            : req.method == "POST" ? backend.Post(req.target, headers, req.body, contentType)
                            : req.method == "PUT"  ? backend.Put(req.target, headers, req.body, contentType)
                            : req.method == "PATCH"
                                ? backend.Patch(req.target, headers, req.body, contentType)
                                : backend.Delete(req.target, headers, req.body, contentType);
      if (!res) return ScriptedResponse{.status = 502, .body = "emulator did not answer"};
      ScriptedResponse out{
          .status = res->status, .body = res->body, .content_type = res->get_header_value("Content-Type")};
      return out;
    });
  }

  std::string fileName;
  ScriptedServer server;
};

TEST_F(PullSafetyE2E, ADependenciesArchiveNamedAfterAnAppFileIsRefused) {
  json app = pushSample("shop");
  ASSERT_TRUE(app.is_object());
  ArchiveNameFront front(emu, appPath(app) + "/dependencies/archive");
  // The admin API through the front; the cloud platform API and the manifest stay on the emulator.
  cli.SetAdminURL(front.server.URL());
  const std::string work = cli.Work();

  struct Case {
    std::string fileName;
    std::string why;  // "" when the name is accepted
  };
  const Case cases[] = {
      {"config.json", "the name must end in .zip, .tar, .tgz or .tar.gz"},
      {"hello.js", "the name must end in .zip, .tar, .tgz or .tar.gz"},
      {"package.json", "the name must end in .zip, .tar, .tgz or .tar.gz"},
      {".zip", "the name must end in .zip, .tar, .tgz or .tar.gz"},
      {"../node_modules.zip", "the name must be a plain file name"},
      {"hello.js.zip", ""},
      {"node_modules.TGZ", ""},
      {"deps.tar.gz", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fileName);
    front.fileName = c.fileName;
    const std::string dir = "deps-" + std::to_string(&c - cases);
    auto r = cli.Run({"pull", "--remote", "shop", "--local", dir, "-y", "--include-node-modules"}, work);
    if (c.why.empty()) {
      ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
      EXPECT_EQ(ReadFile(work + "/" + dir + "/functions/" + c.fileName), "not really an archive");
      EXPECT_EQ(ReadFile(work + "/" + dir + "/functions/hello.js"),
                "exports = function() { return 'hello'; };\n");
      continue;
    }
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_THAT(Lines(r.err), ::testing::Contains("pull failed: refusing to write dependencies file " +
                                                  json(c.fileName).dump() + ": " + c.why))
        << r.err;
    // The pull stopped before its tree was moved into place.
    EXPECT_FALSE(fs::exists(work + "/" + dir)) << dir;
  }
}

TEST_F(PullSafetyE2E, AnInterruptedOrKilledPullLeavesTheOldTreeWhole) {
  json app = pushSample("shop");
  ASSERT_TRUE(app.is_object());
  const std::string work = cli.Work();
  auto first = cli.Run({"pull", "--remote", "shop", "--local", "shop", "-y", "-s"});
  ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
  const std::string tree = work + "/shop";
  ASSERT_TRUE(WriteFile(tree + "/functions/hello.js", "exports = function() { return 'edited'; };\n"));
  ASSERT_TRUE(WriteFile(tree + "/values/mine.json", "{\n    \"name\": \"mine\",\n    \"value\": 1\n}\n"));
  const auto before = snapshot(tree);
  auto staged = [&] { return !entriesStartingWith(work, ".shop.pull-").empty(); };

  for (int signal : {SIGINT, SIGKILL}) {
    SCOPED_TRACE(signal);
    // The hosting listing comes after the configuration was written: the pull is half-way.
    ASSERT_TRUE(emu.DelayNext("GET", appPath(app) + "/hosting/assets", 5000));
    ProcessOptions base;
    base.send_signal = signal;
    base.signal_when = staged;
    auto r = cli.Run({"pull", "--remote", "shop", "--local", "shop", "-y", "-s"}, "", "", base);
    if (signal == SIGINT) {
      EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
      EXPECT_THAT(Lines(r.err),
                  ::testing::Contains("pull failed: the pull was interrupted; shop was left as it was"))
          << r.err;
      EXPECT_TRUE(entriesStartingWith(work, ".shop.pull-").empty()) << "the staging directory is removed";
    } else {
      EXPECT_EQ(r.term_signal, SIGKILL);
    }
    EXPECT_FALSE(Contains(r.out, "Successfully pulled app down")) << r.out;
    EXPECT_EQ(snapshot(tree), before);
    EXPECT_TRUE(entriesStartingWith(work, "shop.backup-").empty());
  }

  // The next pull clears what the killed one left and replaces the tree, keeping the edits.
  auto next = cli.Run({"pull", "--remote", "shop", "--local", "shop", "-y", "-s"});
  ASSERT_EQ(next.exit_code, 0) << next.out << next.err;
  EXPECT_TRUE(entriesStartingWith(work, ".shop.pull-").empty());
  EXPECT_EQ(ReadFile(tree + "/functions/hello.js"), "exports = function() { return 'hello'; };\n");
  EXPECT_EQ(entriesStartingWith(work, "shop.backup-").size(), 1u);
}

TEST_F(PullSafetyE2E, PullOverLocalEditsKeepsThemInABackupAndMatchesTheRemote) {
  json app = pushSample("shop");
  ASSERT_TRUE(app.is_object());
  const std::string work = cli.Work();
  const std::string tree = work + "/shop";
  auto first = cli.Run({"pull", "--remote", "shop", "-y"});
  ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
  ASSERT_TRUE(fs::exists(tree + "/functions/bye.js"));

  // Pulled again unchanged: nothing to keep, no backup. Hosting files and dependencies that this
  // pull does not fetch are no change either.
  ASSERT_TRUE(WriteFile(tree + "/hosting/files/local.html", "<p>kept</p>\n"));
  ASSERT_TRUE(WriteFile(tree + "/functions/node_modules.zip", "local archive"));
  auto same = cli.Run({"pull", "--remote", "shop", "--local", "shop"}, "", "y\n");
  ASSERT_EQ(same.exit_code, 0) << same.out << same.err;
  EXPECT_THAT(Lines(same.out), ::testing::Contains("? Directory '" + tree +
                                                   "' already exists, do you still wish to proceed? (y/N) "))
      << same.out;
  EXPECT_FALSE(Contains(same.out, "were moved to")) << same.out;
  EXPECT_TRUE(entriesStartingWith(work, "shop.backup-").empty());

  // A teammate removes a function and a value; here a function is edited and files are added,
  // some of the app and some not.
  ASSERT_TRUE(WriteSampleApp(cli.Home().Join("teammate"), "shop", twoOfEach()));
  fs::remove(cli.Home().Join("teammate/functions/bye.js"));
  fs::remove(cli.Home().Join("teammate/values/farewell.json"));
  ASSERT_TRUE(WriteFile(cli.Home().Join("teammate/functions/config.json"),
                        "[\n    {\n        \"name\": \"hello\"\n    }\n]\n"));
  auto pushed = cli.Run({"push", "--local", cli.Home().Join("teammate"), "--remote", "shop", "-y"});
  ASSERT_EQ(pushed.exit_code, 0) << pushed.out << pushed.err;
  ASSERT_TRUE(WriteFile(tree + "/functions/hello.js", "exports = function() { return 'my edit'; };\n"));
  ASSERT_TRUE(WriteFile(tree + "/values/mine.json", "{\n    \"name\": \"mine\",\n    \"value\": 1\n}\n"));
  ASSERT_TRUE(WriteFile(tree + "/README.md", "notes\n"));

  auto r = cli.Run({"pull", "--remote", "shop", "--local", "shop"}, "", "y\n");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  auto backups = entriesStartingWith(work, "shop.backup-");
  ASSERT_EQ(backups.size(), 1u);
  const std::string backup = work + "/" + backups[0];
  // The backup is named last, just before the result.
  const auto out = Lines(r.out);
  ASSERT_GE(out.size(), 2u) << r.out;
  EXPECT_EQ(std::vector<std::string>(out.end() - 2, out.end()),
            (std::vector<std::string>{"The local files that this pull replaced were moved to " + backups[0],
                                      "Successfully pulled app down: shop"}))
      << r.out;

  // The new tree is the remote app, plus what this pull did not fetch and what is not the app's.
  EXPECT_EQ(ReadFile(tree + "/functions/hello.js"), "exports = function() { return 'hello'; };\n");
  EXPECT_FALSE(fs::exists(tree + "/functions/bye.js"));
  EXPECT_FALSE(fs::exists(tree + "/values/farewell.json"));
  EXPECT_FALSE(fs::exists(tree + "/values/mine.json"));
  EXPECT_TRUE(fs::exists(tree + "/values/greeting.json"));
  EXPECT_EQ(ReadFile(tree + "/README.md"), "notes\n");
  EXPECT_EQ(ReadFile(tree + "/hosting/files/local.html"), "<p>kept</p>\n");
  EXPECT_EQ(ReadFile(tree + "/functions/node_modules.zip"), "local archive");
  auto diff = cli.Run({"apps", "diff", "--local", "shop"});
  EXPECT_EQ(diff.exit_code, 0) << diff.out << diff.err;
  EXPECT_FALSE(Contains(diff.out, "bye")) << diff.out;

  // Everything the pull replaced is in the backup.
  EXPECT_EQ(ReadFile(backup + "/functions/hello.js"), "exports = function() { return 'my edit'; };\n");
  EXPECT_EQ(ReadFile(backup + "/values/mine.json"), "{\n    \"name\": \"mine\",\n    \"value\": 1\n}\n");
  EXPECT_TRUE(fs::exists(backup + "/functions/bye.js"));
  EXPECT_TRUE(fs::exists(backup + "/root_config.json"));

  // Pulled again from inside, into ".": staged beside the tree, never inside it.
  ASSERT_TRUE(WriteFile(tree + "/values/again.json", "{\n    \"name\": \"again\",\n    \"value\": 2\n}\n"));
  auto inside = cli.Run({"pull", "--local", ".", "-y"}, tree);
  ASSERT_EQ(inside.exit_code, 0) << inside.out << inside.err;
  EXPECT_FALSE(fs::exists(tree + "/values/again.json"));
  EXPECT_TRUE(entriesStartingWith(tree, ".").size() == 1u) << "only .kiv";
  EXPECT_TRUE(entriesStartingWith(work, ".shop.pull-").empty());
  EXPECT_EQ(entriesStartingWith(work, "shop.backup-").size(), 2u);
  EXPECT_EQ(ReadFile(tree + "/README.md"), "notes\n");
}

}  // namespace
}  // namespace tessary::testing

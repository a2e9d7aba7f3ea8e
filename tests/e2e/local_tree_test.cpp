// What the local tree may hold and what of it goes up, through the real binary against the
// emulator: symbolic links that lead out of the app, FIFOs where a source, value or hosting file
// is expected, and the temporary files a killed pull leaves in hosting/files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/app_fixture.h"
#include "support/e2e.h"
#include "support/sample_app.h"

namespace tessary::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr char kSecret[] = "-----BEGIN PRIVATE KEY----- not for the service";

void setMtime(const std::string& path, std::chrono::seconds ago) {
  auto then = std::chrono::system_clock::now() - ago;
  time_t seconds = std::chrono::system_clock::to_time_t(then);
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// The sample app with a single hosting page.
const SampleApp kOnePage{.hosting = {{"index.html", "<h1>shop</h1>\n"}}};

class LocalTreeE2E : public SignedInE2E {
 protected:
  void SetUp() override {
    SignedInE2E::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(WriteFile(cli.Home().Join("outside/id_key"), kSecret));
  }

  std::string outside(const std::string& rel) const { return cli.Home().Join("outside/" + rel); }

  // Runs with a limit short enough to tell a hang from a slow run.
  ProcessResult run(std::vector<std::string> args, const std::string& cwd = "") {
    ProcessOptions base;
    base.timeout = 30s;
    return cli.Run(std::move(args), cwd, "", base);
  }

  // Pushes the app in `dir` as a new app named `name`.
  void pushNew(const std::string& dir, const std::string& name) {
    auto r = run({"push", "--local", dir, "--remote", name, "-y", "--include-hosting"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  }

  bool serviceHolds(std::string_view text) { return Contains(emu.State().dump(), text); }
};

TEST_F(LocalTreeE2E, ALinkOutOfTheAppIsRefusedByNameAndNothingGoesUp) {
  struct Case {
    const char* name;
    const char* link;    // below the app
    std::string target;  // where it points
    const char* named;   // the path the error names, below the app
  };
  const Case cases[] = {
      {"an unlisted function source", "functions/leak.js", outside("id_key"), "functions/leak.js"},
      {"a listed function source", "functions/hello.js", outside("id_key"), "functions/hello.js"},
      {"a value", "values/leak.json", outside("value.json"), "values/leak.json"},
      {"the values folder", "values", outside("values"), "values"},
      {"the root file", "root_config.json", outside("root.json"), "root_config.json"},
  };
  ASSERT_TRUE(
      WriteFile(outside("value.json"), std::string("{\"name\":\"leak\",\"value\":\"") + kSecret + "\"}"));
  ASSERT_TRUE(WriteFile(outside("values/leak.json"),
                        std::string("{\"name\":\"leak\",\"value\":\"") + kSecret + "\"}"));
  ASSERT_TRUE(WriteFile(outside("root.json"), "{\"name\":\"leak\",\"provider_region\":\"aws-us-east-1\"}"));
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = cli.Work("/app" + std::to_string(n++));
    ASSERT_TRUE(WriteSampleApp(dir, "leaky", kOnePage));
    fs::remove_all(dir + "/" + c.link);
    fs::create_symlink(c.target, dir + "/" + c.link);

    auto r = run({"push", "--local", dir, "--remote", "leaky", "-y"});
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_TRUE(Contains(r.err, dir + "/" + c.named + " is a symbolic link to " + c.target +
                                    ", outside the app directory " + dir))
        << r.err;
    EXPECT_FALSE(Contains(r.out + r.err, kSecret));
  }
  EXPECT_FALSE(serviceHolds(kSecret));
  EXPECT_FALSE(serviceHolds("leaky")) << "no app was created";
}

TEST_F(LocalTreeE2E, LinksThatStayInsideTheAppAreFollowed) {
  const std::string dir = cli.Work("/shop");
  ASSERT_TRUE(WriteSampleApp(dir, "shop", kOnePage));
  ASSERT_TRUE(WriteFile(dir + "/lib/shared.js", "exports = function() { return 'shared'; };\n"));
  fs::create_symlink("../lib/shared.js", dir + "/functions/shared.js");
  fs::create_symlink(dir + "/lib", dir + "/functions/lib");  // a directory, absolute: not walked

  auto r = run({"push", "--local", dir, "--remote", "shop", "-y"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(serviceHolds("return 'shared';"));
}

TEST_F(LocalTreeE2E, AFifoIsRefusedByNameInsteadOfHanging) {
  struct Case {
    const char* name;
    const char* fifo;  // below the app
    std::vector<std::string> args;
  };
  const std::string shop = cli.Work("/shop");
  ASSERT_TRUE(WriteSampleApp(shop, "shop", kOnePage));
  pushNew(shop, "shop");
  const Case cases[] = {
      {"an unlisted function source", "functions/pipe.js", {"push", "-y"}},
      {"a listed function source", "functions/hello.js", {"push", "-y"}},
      {"a value", "values/pipe.json", {"apps", "diff"}},
      {"a hosting file", "hosting/files/pipe.html", {"apps", "diff", "--include-hosting"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = shop + "/" + c.fifo;
    fs::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    auto r = run(c.args, shop);
    EXPECT_FALSE(r.timed_out) << "the run hung on the FIFO";
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_TRUE(Contains(r.err, path + " is a named pipe, not a regular file")) << r.err;
    fs::remove(path);
    ASSERT_TRUE(WriteFile(shop + "/functions/hello.js", "exports = function() { return 'hello'; };\n"));
  }
  // With the FIFO gone the app is whole again.
  auto r = run({"apps", "diff", "--include-hosting"}, shop);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

TEST_F(LocalTreeE2E, TemporaryFilesOfAKilledPullAreNoContentAndStaleOnesGo) {
  const std::string shop = cli.Work("/shop");
  ASSERT_TRUE(WriteSampleApp(shop, "shop", kOnePage));
  pushNew(shop, "shop");
  const std::string files = shop + "/hosting/files";
  const std::string stale = files + "/.index.html.tmp-0123456789ab";     // left by a killed pull
  const std::string nested = files + "/css/.site.css.tmp-00000000beef";  // the same, deeper down
  const std::string fresh = files + "/.about.html.tmp-aaaaaaaaaaaa";     // just written
  const std::string locked = files + "/.big.mp4.tmp-bbbbbbbbbbbb";       // still being written
  for (const std::string& p : {stale, nested, fresh, locked}) ASSERT_TRUE(WriteFile(p, "partial"));
  setMtime(fresh, -3600s);  // changed as recently as can be, however slow this run is
  setMtime(stale, 3600s);
  setMtime(nested, 3600s);
  setMtime(locked, 3600s);
  // A writer at work holds a lock on its temporary file.
  int fd = ::open(locked.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);

  auto r = run({"apps", "diff", "--include-hosting"}, shop);
  ::close(fd);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_FALSE(Contains(r.out, "tmp-")) << r.out;
  EXPECT_FALSE(Contains(r.out, "New hosting files")) << r.out;
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_FALSE(fs::exists(nested));
  EXPECT_TRUE(fs::exists(fresh)) << "a temporary file this young may still be written";
  EXPECT_TRUE(fs::exists(locked)) << "a locked temporary file is being written";

  // A push does not publish them either.
  auto push = run({"push", "-y", "--include-hosting"}, shop);
  ASSERT_EQ(push.exit_code, 0) << push.out << push.err;
  EXPECT_FALSE(serviceHolds("tmp-"));
}

}  // namespace
}  // namespace tessary::testing

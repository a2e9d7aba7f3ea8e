// The edges of transfers through the real binary: downloads that run past their listed size,
// archives that unpack to far more than they weigh, hosting transfers that fail one file at a
// time or are interrupted, and dependencies that are links out of the app or special files.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/app_fixture.h"
#include "support/e2e.h"
#include "support/raw_server.h"
#include "support/sample_app.h"
#include "support/scripted_server.h"
#include "support/zip.h"

namespace tessary::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Bytes below `dir`, and the files holding them.
std::uintmax_t bytesBelow(const std::string& dir, std::vector<std::string>* names = nullptr) {
  std::uintmax_t total = 0;
  std::error_code ec;
  if (!fs::exists(dir, ec)) return 0;
  // The error_code overloads keep the walk from throwing when a directory or entry cannot be read.
  for (const auto& e : fs::recursive_directory_iterator(dir, ec)) {
    if (!e.is_regular_file(ec)) continue;
    total += e.file_size(ec);
    if (names != nullptr) names->push_back(fs::relative(e.path(), dir).string());
  }
  return total;
}

// Stands in front of the emulator as the admin API: `answer` may answer a request itself (and
// returns true then); everything else is passed on to the emulator as it came.
class Front {
 public:
  using Answer = std::function<bool(const httplib::Request&, httplib::Response&)>;
  // Registers one catch-all route per method, binds to a free loopback port, and waits for the
  // listener thread, so URL() is usable once the constructor returns.
  Front(int backend_port, Answer answer) : backend_port_(backend_port), answer_(std::move(answer)) {
    auto pass = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
    server_.Get(".*", pass);
    server_.Post(".*", pass);
    server_.Put(".*", pass);
    server_.Patch(".*", pass);
    server_.Delete(".*", pass);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // stop() ends listen_after_bind, which lets the thread be joined.
  ~Front() {
    server_.stop();
    thread_.join();
  }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  // Each request that `answer_` declines goes to the emulator through a new client; the status,
  // headers and body come back unchanged, apart from the headers dropped below.
  void handle(const httplib::Request& req, httplib::Response& res) {
    if (answer_(req, res)) return;
    httplib::Client backend("127.0.0.1", backend_port_);
    httplib::Request out;
    out.method = req.method;
    // target keeps the query string, while path does not.
    out.path = req.target;
    // Host and Content-Length are left for the client to set, and the address entries httplib adds
    // to incoming requests are not real headers to forward.
    for (const auto& [k, v] : req.headers) {
      if (k != "Host" && k != "Content-Length" && k != "REMOTE_ADDR" && k != "REMOTE_PORT" &&
          k != "LOCAL_ADDR" && k != "LOCAL_PORT") {
        out.headers.emplace(k, v);
      }
    }
    out.body = req.body;
    auto got = backend.send(out);
    // An unreachable emulator shows up as 502.
    if (!got) {
      res.status = 502;
      return;
    }
    res.status = got->status;
    for (const auto& [k, v] : got->headers) {
      // Length and transfer encoding come from set_content, and Content-Type is passed as its
      // second argument so it is not set twice.
      if (k != "Content-Length" && k != "Transfer-Encoding" && k != "Content-Type") res.headers.emplace(k, v);
    }
    res.set_content(got->body, got->get_header_value("Content-Type"));
  }

  // The emulator's port, which every request `answer_` declines is sent on to.
  int backend_port_;
  // Consulted first on every request, before anything reaches the emulator.
  Answer answer_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// A signed-in fixture whose tests make apps straight through the admin API or push them from a
// local directory.
class TransferEdgesE2E : public SignedInE2E {
 protected:
  // An app made straight through the admin API; its record.
  json makeApp(const std::string& name, const std::string& templateID = "") {
    // Authenticates as the sandbox's signed-in session with a bearer token, in the group kGroup.
    const std::string token = cli.AdminToken();
    json body = {{"name", name}};
    // template_id is sent only when one is given, so the default makes an app without a template.
    if (!templateID.empty()) body["template_id"] = templateID;
    auto res = cli.Admin().Post("/api/admin/v3.0/groups/" + std::string(kGroup) + "/apps",
                                CliSandbox::Bearer(token), body.dump(), "application/json");
    EXPECT_EQ(StatusOf(res), 201) << BodyOf(res);
    return json::parse(BodyOf(res), nullptr, false);
  }

  std::string appPath(const json& app) const {
    return "/api/admin/v3.0/groups/" + std::string(kGroup) + "/apps/" + app.value("_id", "");
  }

  // A run whose admin API address is `adminURL` instead of the emulator's.
  ProcessResult runAgainst(const std::string& adminURL, std::vector<std::string> args,
                           const std::string& cwd = "", ProcessOptions base = {}) {
    ProcessOptions opts = cli.Options(std::move(args), cwd, "", std::move(base));
    // Replaces the value after each --tessary-url flag that Options added, so only the admin
    // address changes; i + 1 < size keeps the lookahead in range.
    for (std::size_t i = 0; i + 1 < opts.args.size(); ++i) {
      if (opts.args[i] == "--tessary-url") opts.args[i + 1] = adminURL;
    }
    return RunProcess(TESSARY_BIN, opts);
  }

  // A small app in the current layout with `name`, pushed as a new app.
  void pushNew(const std::string& dir, const std::string& name) {
    // The sample app has no functions or values and a single hosting file.
    ASSERT_TRUE(WriteSampleApp(
        dir, name, {.functions = {}, .values = {}, .hosting = {{"index.html", "<h1>edges</h1>\n"}}}));
    auto r = cli.Run({"push", "--local", dir, "--remote", name, "-y", "-s"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  }
};

TEST_F(TransferEdgesE2E, PullReportsEachFailedAssetAndStopsABodyPastItsListedSize) {
  json app = makeApp("shop");
  // A body that runs on long past the 1,000 bytes listed (up to 64 MiB, so that a client without
  // a limit still ends), and an asset the host no longer has.
  std::atomic<std::uint64_t> sent{0};
  // Sends headers with no Content-Length, then 64 KiB chunks until 64 MiB or a failed send; `sent`
  // counts what went out.
  RawServer endless([&](int fd) {
    RawServer::ReadHead(fd);
    if (!RawServer::Send(
            fd, "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n")) {
      return;
    }
    const std::string chunk(64 * 1024, 'x');
    while (sent < (std::uint64_t{64} << 20) && RawServer::Send(fd, chunk)) sent += chunk.size();
  });
  ScriptedServer files;
  // Any path but /ok.txt gets 404, so /gone.txt fails while /ok.txt downloads its 5 bytes.
  files.SetFallback([](const RecordedRequest& req) {
    if (req.target == "/ok.txt") return ScriptedResponse{.status = 200, .body = "fine\n"};
    return ScriptedResponse{.status = 404, .body = "no"};
  });
  json assets = json::array({
      {{"path", "/big.bin"}, {"size", 1000}, {"hash", "a"}, {"url", endless.URL() + "/big.bin"}},
      {{"path", "/gone.txt"}, {"size", 3}, {"hash", "b"}, {"url", files.URL() + "/gone.txt"}},
      {{"path", "/ok.txt"}, {"size", 5}, {"hash", "c"}, {"url", files.URL() + "/ok.txt"}},
  });
  // Makes the next asset listing return these three assets with status 200, in place of the app's
  // real hosting assets.
  ASSERT_TRUE(emu.FailNext("GET", appPath(app) + "/hosting/assets", 200, assets.dump()));

  auto r = cli.Run({"pull", "--remote", "shop", "--local", "copy", "-s", "-y"});
  // Two of the three assets fail, so the pull exits 1 even though /ok.txt downloaded.
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  const std::string all = r.out + r.err;
  // The pull writes into a staging directory beside its target, which the message names.
  EXPECT_TRUE(
      Contains(all,
               "An error occurred while downloading hosting assets: failed to download /big.bin: failed "
               "to write file at " +
                   cli.Work("/.copy.pull-")))
      << all;
  EXPECT_TRUE(
      Contains(all, "/hosting/files/big.bin: the body of /big.bin runs past its listed size of 1000 bytes\n"))
      << all;
  EXPECT_TRUE(
      Contains(all,
               "An error occurred while downloading hosting assets: failed to download /gone.txt: failed "
               "to get hosting asset: unexpected status code 404\n"))
      << all;
  // Only big.bin and gone.txt count: 2 errors.
  EXPECT_TRUE(Contains(all, "2 error(s) occurred while exporting hosting assets\n")) << all;

  // A failed pull leaves nothing: no target, no staging directory, no temporary file of the long
  // body; and the transfer stopped soon after the listed size.
  std::vector<std::string> left;
  // Collects every entry left in the working directory; exactly one, .keep, may remain.
  for (const auto& e : fs::directory_iterator(cli.Work())) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{".keep"}) << "the working directory holds only what it held";
  // 16 MiB is a quarter of the server's 64 MiB cap, so the client must have stopped reading well
  // before the server ran out.
  EXPECT_LT(sent.load(), std::uint64_t{16} << 20) << "bytes the server got to send";
}

TEST_F(TransferEdgesE2E, TemplateArchiveBeyondTheLimitsWritesNothing) {
  struct Case {
    std::string name;
    std::string archive;
    std::string want;
  };
  std::vector<std::pair<std::string, std::string_view>> many;
  // i runs from 0 to 10000 inclusive: 10001 empty entries, one more than the entry limit.
  for (int i = 0; i <= 10000; ++i) many.emplace_back("f" + std::to_string(i) + ".txt", "");
  const std::vector<Case> cases = {
      // About 300 KB that unpack to 300 MiB.
      {"large",
       ZipOf({{"README.md", "# todo\n"}, {"src/zeros.bin", std::string(std::size_t{300} << 20, '\0')}}),
       "zip archive unpacks to more than the limit of 256 MiB"},
      {"many", ZipOf(many), "zip archive holds 10001 entries, more than the limit of 10000"},
  };
  json app = makeApp("todo", "web.todo");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each archive stays under 2 MiB, so the limit is reached by unpacked size or by entry count,
    // never by download size.
    ASSERT_LT(c.archive.size(), std::size_t{2} << 20);
    // A new front for each case, answering only the template's client download and passing
    // everything else on; it is destroyed at the end of the iteration.
    Front front(emu.Port(), [&](const httplib::Request& req, httplib::Response& res) {
      if (!req.path.ends_with("/templates/web.todo/client")) return false;
      res.set_content(c.archive, "application/zip");
      return true;
    });
    auto r = runAgainst(front.URL(),
                        {"pull", "--remote", "todo", "--local", c.name, "--template", "web.todo", "-y"});
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_TRUE(Contains(r.err, "unable to save template 'web.todo' to disk: " + c.want)) << r.out << r.err;
    // On failure, reports how many bytes were written under frontend.
    EXPECT_FALSE(fs::exists(cli.Work("/" + c.name + "/frontend/web.todo")))
        << bytesBelow(cli.Work("/" + c.name + "/frontend")) << " bytes written";
  }

  // An archive within the limits is written as before.
  auto ok = cli.Run({"pull", "--remote", "todo", "--local", "fine", "--template", "web.todo", "-y"});
  ASSERT_EQ(ok.exit_code, 0) << ok.out << ok.err;
  // The emulator's own archive, without the front, unpacks into the template directory.
  EXPECT_TRUE(fs::exists(cli.Work("/fine/frontend/web.todo/src/index.js")));
}

TEST_F(TransferEdgesE2E, InterruptedHostingUploadSaysSoOnce) {
  pushNew(cli.Work("/shop"), "shop");
  // 120 extra pages make the upload long enough to be interrupted partway through.
  for (int i = 0; i < 120; ++i) {
    ASSERT_TRUE(WriteFile(cli.Work("/shop/hosting/files/page" + std::to_string(i) + ".html"),
                          "<p>" + std::to_string(i)));
  }
  // The only app, the one pushNew made.
  json app = emu.State()["apps"][0];
  // Slows the asset uploads so the signal arrives while some of them are still pending.
  ASSERT_TRUE(emu.DelayNext("PUT", appPath(app) + "/hosting/assets/asset", 400, 1000));
  // Clears the recorded requests so the PUT count in signal_when starts with this push.
  ASSERT_TRUE(emu.ClearRequests());
  ProcessOptions opts;
  opts.send_signal = SIGINT;
  opts.signal_when = [&] {
    int puts = 0;
    // Counts PUT requests since the clear; SIGINT is sent once there are at least 4.
    for (const auto& req : emu.Requests()) puts += req.value("method", "") == "PUT" ? 1 : 0;
    return puts >= 4;
  };
  auto r = cli.Run({"push", "-s", "-y"}, cli.Work("/shop"), "", opts);
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  const std::string all = r.out + r.err;
  int interrupted = 0, perFile = 0;
  for (const std::string& line : Lines(all)) {
    if (Contains(line, "interrupted")) ++interrupted;
    if (Contains(line, "An error occurred while uploading hosting assets")) ++perFile;
  }
  // The interruption is reported once overall, and no pending file gets its own upload error.
  EXPECT_EQ(interrupted, 1) << all;
  EXPECT_EQ(perFile, 0) << all;
  EXPECT_TRUE(Contains(all, "importing hosting assets was interrupted: ")) << all;
  // The number of changes not made depends on timing, so only the text around it is matched.
  EXPECT_TRUE(Contains(all, " of 120 changes not made: context canceled\n")) << all;
}

TEST_F(TransferEdgesE2E, DependenciesLinkedFromOutsideTheAppAreFollowedWithAWarning) {
  pushNew(cli.Work("/shop"), "shop");
  // Dependencies that live outside the app directory, under the sandbox home.
  const std::string elsewhere = cli.Home().Join("shared/node_modules");
  ASSERT_TRUE(WriteFile(elsewhere + "/left-pad/index.js", "module.exports = 1;\n"));
  ASSERT_TRUE(WriteFile(elsewhere + "/left-pad/package.json", R"({"name":"left-pad","version":"1.3.0"})"));
  // functions/node_modules becomes a link pointing out of the app directory.
  fs::create_directory_symlink(elsewhere, cli.Work("/shop/functions/node_modules"));

  auto r = cli.Run({"apps", "diff", "--include-node-modules"}, cli.Work("/shop"));
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  // The warning names the link and its target, and the expected target is elsewhere's canonical
  // path.
  EXPECT_TRUE(Contains(r.out + r.err, cli.Work("/shop/functions/node_modules") + " is a symbolic link to " +
                                          fs::canonical(elsewhere).string() +
                                          ", outside the app directory; uploading what it holds\n"))
      << r.out << r.err;

  // A link that stays inside the app says nothing.
  fs::remove(cli.Work("/shop/functions/node_modules"));
  fs::create_directories(cli.Work("/shop/vendor"));
  // A copy inside the app, so the new link resolves within the app directory.
  fs::copy(elsewhere, cli.Work("/shop/vendor/node_modules"), fs::copy_options::recursive);
  fs::create_directory_symlink(cli.Work("/shop/vendor/node_modules"),
                               cli.Work("/shop/functions/node_modules"));
  auto inside = cli.Run({"apps", "diff", "--include-node-modules"}, cli.Work("/shop"));
  EXPECT_EQ(inside.exit_code, 0) << inside.out << inside.err;
  EXPECT_FALSE(Contains(inside.out + inside.err, "symbolic link")) << inside.out << inside.err;
}

TEST_F(TransferEdgesE2E, ADependenciesArchiveThatIsNoRegularFileIsRefusedByName) {
  pushNew(cli.Work("/shop"), "shop");
  const std::string fifo = cli.Work("/shop/functions/node_modules.zip");
  // A FIFO with no writer would block a reader, so each run is capped at 20 seconds.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ProcessOptions limited;
  limited.timeout = std::chrono::seconds(20);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"apps", "diff", "--include-node-modules"},
        std::vector<std::string>{"push", "--include-node-modules", "-y"}}) {
    SCOPED_TRACE(args[0]);
    auto r = cli.Run(args, cli.Work("/shop"), "", limited);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_TRUE(Contains(r.err, fifo + " is not a regular file\n")) << r.out << r.err;
  }
  fs::remove(fifo);
  // A link to a device that never ends is refused with the same message, naming the link's path.
  fs::create_symlink("/dev/zero", fifo);
  auto device = cli.Run({"apps", "diff", "--include-node-modules"}, cli.Work("/shop"), "", limited);
  EXPECT_EQ(device.exit_code, 1) << device.out << device.err;
  EXPECT_TRUE(Contains(device.err, fifo + " is not a regular file\n")) << device.out << device.err;
}

}  // namespace
}  // namespace tessary::testing

// The real binary against loopback servers written here that behave as no honest service does:
// endless or enormous answers, no answer at all, redirects and next links to another port,
// escape sequences in names and messages, tokens that cannot be stored, damaged profiles, and a
// logout that races a session refresh in another process.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/e2e.h"
#include "support/process.h"
#include "support/raw_server.h"
#include "support/scripted_server.h"

namespace tessary::testing {
namespace {

using namespace std::chrono_literals;

// The key pair sent on every login; the private half is checked never to reach the terminal or the
// profile.
constexpr char kPublicKey[] = "pub-key-1";
constexpr char kPrivateKey[] = "11111111-2222-3333-4444-555566667777";
// The only path hostileLogin passes on to a test's own handler.
constexpr char kLoginPath[] = "/api/admin/v3.0/auth/providers/ostrel-cloud/login";
// The group that project and app listings refer to.
constexpr char kGroup[] = "5f0000000000000000000001";
// The body that rejects the old access token, which forces a session refresh.
constexpr const char* kInvalidSession = R"({"error_code":"InvalidSession","error":"invalid session"})";

// A signed-in profile, as login leaves it.
std::string signedInProfile(const std::string& access = "old-access") {
  // YAML for a profile with both keys, both tokens and telemetry off.
  return std::string("default:\n  public_api_key: ") + kPublicKey + "\n  private_api_key: " + kPrivateKey +
         "\n  access_token: " + access + "\n  refresh_token: the-refresh\n  telemetry_mode: \"off\"\n";
}

// Answers anything but a login at once with 404, and hands the login connection to `login`.
std::function<void(int)> hostileLogin(std::function<void(int)> login,
                                      std::atomic<bool>* saw_login = nullptr) {
  // Reads only the request head; any other path, such as a startup check, gets a closing 404, and
  // saw_login is set before the login handler takes over, so an interrupt predicate can fire while
  // that handler is still running.
  return [login = std::move(login), saw_login](int fd) {
    std::string head = RawServer::ReadHead(fd);
    if (head.find(kLoginPath) == std::string::npos) {
      RawServer::Send(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    if (saw_login != nullptr) *saw_login = true;
    login(fd);
  };
}

// Each test starts its own loopback server and points the binary at it; failures must end on their
// own with status 1 and leak no secret.
class HardeningE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(WriteFile(cli.Work("/.keep"), ""));
    // Only the system's own programs: no browser opener or helper of the developer's.
    cli.SetEnv("PATH", "/usr/bin:/bin");
  }

  // Runs against `admin` (both APIs and the version manifest) with telemetry and colours off.
  ProcessResult run(std::vector<std::string> args, const std::string& admin, ProcessOptions opts = {}) {
    args.insert(args.end(), {"--telemetry", "off", "--disable-colors"});
    // Only a timeout left at its default becomes 60s; a timeout the test set explicitly is kept.
    if (opts.timeout == ProcessOptions{}.timeout) opts.timeout = 60s;
    // Runs on two threads at once share one address; it is written only when it changes.
    if (cli.AdminURL() != admin) cli.SetBaseURL(admin);
    // run() switches the base URL to the given server before each command, so one sandbox serves
    // every server a test starts.
    return cli.Run(std::move(args), "", "", std::move(opts));
  }
  ProcessResult login(const std::string& admin, ProcessOptions opts = {}) {
    return run({"login", "--api-key", kPublicKey, "--private-api-key", kPrivateKey}, admin, std::move(opts));
  }

  // A login that `sig` interrupts once the server has seen it.
  ProcessResult interruptedLogin(const std::string& admin, int sig, const std::atomic<bool>& saw_login) {
    // The signal goes out 300ms after the server has seen the login, and the 30s timeout turns a
    // hang into timed_out instead of a stuck test.
    ProcessOptions opts;
    opts.send_signal = sig;
    opts.signal_after = 300ms;
    opts.signal_when = [&] { return saw_login.load(); };
    opts.timeout = 30s;
    return login(admin, opts);
  }

  std::string profilePath() { return cli.Home().Join(".config/tessary-cli/default.yaml"); }
  // A missing profile reads as an empty string, so find() checks still work.
  std::string profile() { return ReadFile(profilePath()).value_or(""); }
  void writeProfile(const std::string& text) { ASSERT_TRUE(WriteFile(profilePath(), text)); }

  // Ended by itself (not by the test's time limit or a signal), with status 1.
  static void expectCleanFailure(const ProcessResult& r) {
    // Status 1 alone would not be enough: an ending by the timeout or by a signal must also be
    // ruled out.
    EXPECT_FALSE(r.timed_out) << r.err;
    EXPECT_EQ(r.term_signal, 0) << r.err;
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_EQ(r.err.find(kPrivateKey), std::string::npos) << "a secret reached the terminal";
    EXPECT_EQ(r.out.find(kPrivateKey), std::string::npos) << "a secret reached the terminal";
  }

  // No emulator: each test points the sandbox at a server of its own.
  CliSandbox cli{"http://127.0.0.1:1", TESSARY_BIN};
};

TEST_F(HardeningE2E, AnEndlessAnswerEndsAtTheLimitAndCtrlCEndsItSooner) {
  // Sends 64 KiB chunks for as long as Send succeeds, so the body never ends until the client
  // closes the connection.
  RawServer fast(hostileLogin([](int fd) {
    RawServer::Send(
        fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n");
    // The chunk-size line is hexadecimal: "10000" is 0x10000, which is 65536 bytes, matching the
    // spaces after it.
    const std::string chunk = "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
    while (RawServer::Send(fd, chunk)) {
    }
  }));
  auto r = login(fast.URL());
  expectCleanFailure(r);
  // The error names the exact host and port, and the 64 MiB limit on a successful answer.
  EXPECT_NE(r.err.find("response from http://127.0.0.1:" + std::to_string(fast.Port()) +
                       " is larger than the limit of 64 MiB"),
            std::string::npos)
      << r.err;

  // An answer that keeps coming slowly never reaches the limit; Ctrl-C ends it.
  std::atomic<bool> saw_login{false};
  std::atomic<bool> stop{false};
  // One 1 KiB chunk every 5ms: reaching 64 MiB would take 65536 chunks, at least 327s, far past
  // the 60s timeout, so only the signal can end this run.
  RawServer slow(hostileLogin(
      [&stop](int fd) {
        RawServer::Send(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
        while (!stop && RawServer::Send(fd, "400\r\n" + std::string(0x400, ' ') + "\r\n"))
          std::this_thread::sleep_for(5ms);
      },
      &saw_login));
  // saw_login is reset so each signal waits for its own login attempt; both SIGINT and SIGTERM
  // report "context canceled".
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig == SIGINT ? "SIGINT" : "SIGTERM");
    saw_login = false;
    auto interrupted = interruptedLogin(slow.URL(), sig, saw_login);
    expectCleanFailure(interrupted);
    EXPECT_NE(interrupted.err.find("context canceled"), std::string::npos) << interrupted.err;
  }
  // Lets the server thread leave its loop once the clients are gone.
  stop = true;
}

TEST_F(HardeningE2E, AnEnormousErrorPageIsNotPrinted) {
  RawServer server(hostileLogin([](int fd) {
    // Declares 200 MiB, which is 200 << 20 bytes, and sends 64 KiB blocks until that is reached or
    // the client hangs up.
    constexpr std::size_t kSize = std::size_t{200} << 20;
    RawServer::Send(fd, "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/html\r\nContent-Length: " +
                            std::to_string(kSize) + "\r\n\r\n");
    const std::string chunk(1 << 16, 'x');
    for (std::size_t sent = 0; sent < kSize && RawServer::Send(fd, chunk); sent += chunk.size()) {
    }
  }));
  auto r = login(server.URL());
  expectCleanFailure(r);
  // Error pages get a smaller limit of 1 MiB; stderr must stay under 4096 bytes, and on failure
  // only its first 500 characters are printed.
  EXPECT_NE(r.err.find("is larger than the limit of 1 MiB"), std::string::npos) << r.err.substr(0, 500);
  EXPECT_LT(r.err.size(), 4096u);
}

TEST_F(HardeningE2E, AServerThatNeverAnswersIsEndedByTheStallLimitOrBySignals) {
  std::atomic<bool> saw_login{false};
  std::atomic<bool> release{false};
  // Holds each login connection, unanswered, until the client goes away.
  RawServer silent(hostileLogin(
      [&release](int fd) {
        // Polls every 50ms and keeps going while nothing arrives or a peek still finds data; a
        // peek returning 0 means the client closed the connection, which ends the loop.
        pollfd p{fd, POLLIN, 0};
        char b;
        while (!release && (::poll(&p, 1, 50) == 0 || ::recv(fd, &b, 1, MSG_PEEK) > 0)) {
          // Consumes one byte that has arrived, so the next peek sees either new data or the
          // close.
          if (p.revents != 0) ::recv(fd, &b, 1, 0);  // the rest of the request body
          p.revents = 0;
        }
      },
      &saw_login));

  ProcessOptions shortened;
  // A one-second stall limit ends the run quickly with "no data moved for 1s" instead of waiting
  // for the default.
  shortened.env = {{"TESSARY_HTTP_STALL_TIMEOUT", "1"}};
  auto stalled = login(silent.URL(), shortened);
  expectCleanFailure(stalled);
  // The message names the method and the full login URL.
  EXPECT_NE(stalled.err.find("Post \"" + silent.URL() + kLoginPath + "\": no data moved for 1s"),
            std::string::npos)
      << stalled.err;

  // Even with the stall limit at its default, either signal ends the silent wait cleanly.
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig == SIGINT ? "SIGINT" : "SIGTERM");
    saw_login = false;
    expectCleanFailure(interruptedLogin(silent.URL(), sig, saw_login));
  }
  release = true;
}

// A 307 that points to another port is refused: the other server gets no request, so the keys
// never reach it, and the profile never stores the private key.
TEST_F(HardeningE2E, ALoginRedirectToAnotherPortIsNotFollowed) {
  ScriptedServer elsewhere;
  ScriptedServer admin;
  admin.Handle("POST", kLoginPath, [&](const RecordedRequest&) {
    return ScriptedResponse{.status = 307, .headers = {{"Location", elsewhere.URL() + kLoginPath}}};
  });
  auto r = login(admin.URL());
  expectCleanFailure(r);
  EXPECT_NE(r.err.find("refused to follow a redirect to " + elsewhere.URL()), std::string::npos) << r.err;
  EXPECT_TRUE(elsewhere.Requests().empty()) << "the keys went to " << elsewhere.URL();
  EXPECT_EQ(profile().find(kPrivateKey), std::string::npos);
}

TEST_F(HardeningE2E, ANextPageOnAnotherPortIsNotFollowed) {
  writeProfile(signedInProfile());
  ScriptedServer elsewhere;
  ScriptedServer platform;
  platform.Handle("GET", "/api/public/v1.0/groups", [&](const RecordedRequest& req) {
    // The first request, without Authorization, gets a Digest challenge; the retry with
    // credentials gets a page whose next link points to another port.
    if (!req.HasHeader("Authorization")) {
      return ScriptedResponse{
          .status = 401, .headers = {{"WWW-Authenticate", R"(Digest realm="r", nonce="n", qop="auth")"}}};
    }
    nlohmann::json page = {
        {"results", {{{"id", kGroup}, {"name", "Alpha"}}}},
        {"links", {{{"rel", "next"}, {"href", elsewhere.URL() + "/api/public/v1.0/groups?pageNum=2"}}}}};
    return ScriptedResponse{.body = page.dump()};
  });
  // whoami shows the projects only when it could list them all, and fails otherwise.
  auto r = run({"whoami", "--show-projects"}, platform.URL());
  // One page out of an unfinished listing is not shown: the command prints no projects and fails.
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.out.find("Projects available"), std::string::npos) << r.out;
  // The same server also answers the startup checks; only the project pages count here.
  const auto seen = platform.Requests();
  auto pages = std::count_if(seen.begin(), seen.end(), [](const RecordedRequest& req) {
    return req.path == "/api/public/v1.0/groups";
  });
  // Two requests to this server, the challenge and the authenticated retry; none reach the other
  // port, so no Digest answer is sent there.
  EXPECT_EQ(pages, 2) << "the first page was asked for, with a Digest answer";
  EXPECT_TRUE(elsewhere.Requests().empty()) << "a Digest answer went to " << elsewhere.URL();
}

TEST_F(HardeningE2E, EscapeSequencesFromTheServiceAreShownNotObeyed) {
  writeProfile(signedInProfile());
  ScriptedServer admin;
  admin.Handle("GET", "/api/admin/v3.0/auth/profile", [](const RecordedRequest&) {
    return ScriptedResponse{.body = nlohmann::json{{"roles", {{{"group_id", kGroup}}}}}.dump()};
  });
  admin.Handle("GET", std::string("/api/admin/v3.0/groups/") + kGroup + "/apps", [](const RecordedRequest&) {
    // The ID and the name carry terminal control sequences, which the text listing must print as
    // literal \x1b and \x07 text.
    nlohmann::json apps = {{{"_id", "6a0000000000000000000001"},
                            {"client_app_id", "app-\x1b]0;owned\x07"},
                            {"name", "\x1b[2J\x1b[Hevil"},
                            {"group_id", kGroup}}};
    return ScriptedResponse{.body = apps.dump()};
  });
  auto listed = run({"apps", "list"}, admin.URL());
  ASSERT_EQ(listed.exit_code, 0) << listed.out << listed.err;
  EXPECT_NE(listed.out.find("app-\\x1b]0;owned\\x07"), std::string::npos) << listed.out;
  // Not a single raw ESC byte may reach stdout.
  EXPECT_EQ(listed.out.find('\x1b'), std::string::npos) << listed.out;

  // JSON output escapes the same text its own way.
  auto json = run({"apps", "list", "--output-format", "json"}, admin.URL());
  ASSERT_EQ(json.exit_code, 0) << json.err;
  EXPECT_NE(json.out.find(R"(app-\u001b]0;owned\u0007)"), std::string::npos) << json.out;

  // An error message is shown the same way.
  admin.Handle("GET", "/api/admin/v3.0/auth/profile", [](const RecordedRequest&) {
    // From here the profile request answers 500, with control bytes inside the error text.
    return ScriptedResponse{.status = 500, .body = R"({"error":"bad \u001b]52;c;aGk=\u0007 thing"})"};
  });
  auto failed = run({"apps", "list"}, admin.URL());
  expectCleanFailure(failed);
  EXPECT_NE(failed.err.find("bad \\x1b]52;c;aGk=\\x07 thing"), std::string::npos) << failed.err;
  // The error message gets the same \x escaping on stderr, again with no raw ESC byte.
  EXPECT_EQ(failed.err.find('\x1b'), std::string::npos) << failed.err;
}

// A command's session refresh is held open by the server until a logout in another process has
// finished; the profile must stay logged out afterwards.
TEST_F(HardeningE2E, LogoutWhileAnotherRunRefreshesEndsLoggedOut) {
  writeProfile(signedInProfile());
  ScriptedServer admin;
  std::mutex mu;
  std::condition_variable cv;
  bool refreshing = false, logged_out = false;
  // The old token is rejected, so apps list has to refresh its session.
  admin.Handle("GET", "/api/admin/v3.0/auth/profile", [](const RecordedRequest& req) {
    if (req.Header("Authorization") == "Bearer old-access")
      return ScriptedResponse{.status = 401, .body = kInvalidSession};
    return ScriptedResponse{.body = R"({"roles":[]})"};
  });
  // The refresh is answered only after logout completes, at most 30s later, so the fresh token
  // arrives after the profile has been cleared.
  admin.Handle("POST", "/api/admin/v3.0/auth/session", [&](const RecordedRequest&) {
    std::unique_lock lock(mu);
    refreshing = true;
    cv.notify_all();
    cv.wait_for(lock, 30s, [&] { return logged_out; });
    return ScriptedResponse{.status = 201, .body = R"({"access_token":"fresh-access"})"};
  });

  ProcessResult command;
  // The command runs on another thread, since its refresh blocks until the logout below has run.
  std::thread running([&] { command = run({"apps", "list"}, admin.URL()); });
  {
    std::unique_lock lock(mu);
    // Logout starts only once the refresh is held, so the two really overlap.
    ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return refreshing; }))
        << "the command never refreshed its session";
  }
  auto logout = run({"logout"}, admin.URL());
  {
    // Lets the held refresh answer with fresh-access.
    std::lock_guard lock(mu);
    logged_out = true;
    cv.notify_all();
  }
  running.join();
  EXPECT_EQ(logout.exit_code, 0) << logout.err;
  EXPECT_FALSE(command.timed_out) << command.err;

  const std::string text = profile();
  // The refreshing run must not write its new token, or the keys it had, back into the profile
  // that logout cleared.
  for (const char* kept : {kPublicKey, kPrivateKey, "the-refresh", "fresh-access"}) {
    EXPECT_EQ(text.find(kept), std::string::npos) << "logged in again with " << kept << ":\n" << text;
  }
  EXPECT_EQ(run({"whoami"}, admin.URL()).out.find(kPublicKey), std::string::npos);
}

TEST_F(HardeningE2E, DamagedProfilesAreRefusedAtOnce) {
  ScriptedServer admin;
  // Each of b through i holds 9 aliases of the level before it, so i expands to 9^9 scalars and
  // default to 9^10, which is 3,486,784,401.
  std::string laughs = "a: &a [x, x, x, x, x, x, x, x, x]\n";
  std::string prev = "a";
  for (const char* n : {"b", "c", "d", "e", "f", "g", "h", "i"}) {
    laughs += std::string(n) + ": &" + n + " [";
    for (int i = 0; i < 9; ++i) laughs += (i > 0 ? ", *" : "*") + prev;
    laughs += "]\n";
    prev = n;
  }
  laughs += "default: [*i, *i, *i, *i, *i, *i, *i, *i, *i]\n";
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> make;
  } cases[] = {
      {"nested aliases", [&](const std::string& p) { ASSERT_TRUE(WriteFile(p, laughs)); }},
      {"self-referencing anchor",
       [](const std::string& p) { ASSERT_TRUE(WriteFile(p, "default: &a [*a]\n")); }},
      {"oversized",
       [](const std::string& p) {
         // 1,048,586 characters, just past 1 MiB, plus the key and the newline.
         ASSERT_TRUE(WriteFile(p, "x: " + std::string((1 << 20) + 10, 'x') + "\n"));
       }},
      {"fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"link to an endless device",
       [](const std::string& p) { ASSERT_EQ(::symlink("/dev/zero", p.c_str()), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Leaves the profile's directory but no file at that path, because mkfifo and symlink both
    // fail on an existing path.
    ASSERT_TRUE(WriteFile(profilePath(), ""));
    ::unlink(profilePath().c_str());
    c.make(profilePath());
    ProcessOptions opts;
    opts.timeout = 30s;
    // Every damaged form must be refused quickly with "failed to load CLI profile", not hang or
    // end by timeout.
    auto r = run({"whoami"}, admin.URL(), opts);
    expectCleanFailure(r);
    EXPECT_NE(r.err.find("failed to load CLI profile"), std::string::npos) << r.err;
    ::unlink(profilePath().c_str());
  }
}

TEST_F(HardeningE2E, TokensThatCannotBeStoredFailTheLogin) {
  struct Case {
    const char* name;
    const char* answer;
    const char* want;
  } cases[] = {
      {"empty access token", R"({"access_token":"","refresh_token":"r"})", "empty access token"},
      {"line break in a token", R"({"access_token":"a\r\nX-Admin: yes","refresh_token":"r"})", "line break"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh server for each case, so requests from one case cannot answer the next.
    ScriptedServer admin;
    // Handled rather than expected in order: the startup checks ask for notices first.
    admin.Handle("POST", kLoginPath,
                 [&](const RecordedRequest&) { return ScriptedResponse{.body = c.answer}; });
    auto r = login(admin.URL());
    expectCleanFailure(r);
    EXPECT_NE(r.err.find(c.want), std::string::npos) << r.err;
    // Neither the refresh token nor the header text carried in the token may end up in the
    // profile.
    EXPECT_EQ(profile().find("refresh_token: r"), std::string::npos) << profile();
    EXPECT_EQ(profile().find("X-Admin"), std::string::npos) << profile();
  }
}

}  // namespace
}  // namespace tessary::testing

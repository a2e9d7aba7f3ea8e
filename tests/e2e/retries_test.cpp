// What is safe to retry is retried, through the real binary: a read outlives a refused answer,
// a write is never sent twice, and Ctrl-C ends the wait between tries.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>

#include "support/app_fixture.h"
#include "support/process.h"
#include "support/raw_server.h"

namespace tessary::testing {
namespace {

using namespace std::chrono_literals;

class RetriesE2E : public SignedInAppE2E {
 protected:
  std::string secretsPath() { return appPath("/secrets"); }
};

TEST_F(RetriesE2E, AReadOutlivesAnUnavailableServiceAndAWriteGoesOutOnce) {
  ASSERT_TRUE(emu.FailNext("GET", secretsPath(), 503, R"({"error":"down for a moment"})"));
  cli.SetEnv("TESSARY_DEBUG", "api");
  auto list = runOnApp({"secrets", "list"});
  ASSERT_EQ(list.exit_code, 0) << list.err;
  EXPECT_EQ(list.out, "No available secrets to show\n");
  EXPECT_EQ(cli.RequestsTo("GET", secretsPath()).size(), 2u);
  // Each try is in the trace, and so is the retry between them.
  EXPECT_TRUE(Contains(list.err, "api: GET " + emu.BaseURL() + secretsPath() + " 503 ")) << list.err;
  EXPECT_TRUE(Contains(list.err, "api: retrying GET " + emu.BaseURL() + secretsPath() + " after 503 in "))
      << list.err;
  EXPECT_TRUE(Contains(list.err, "(try 2 of 3)")) << list.err;

  ASSERT_TRUE(emu.FailNext("POST", secretsPath(), 503, R"({"error":"down for a moment"})"));
  auto create = runOnApp({"secrets", "create", "--name", "apiKey", "--value", "s3cr3t-value"});
  EXPECT_EQ(create.exit_code, 1) << create.out;
  EXPECT_EQ(cli.RequestsTo("POST", secretsPath()).size(), 1u);
  EXPECT_FALSE(emu.SecretHolds(appID, "apiKey", "s3cr3t-value"));
  EXPECT_FALSE(Contains(create.err, "retrying")) << create.err;
}

TEST_F(RetriesE2E, CtrlCEndsTheWaitBetweenTries) {
  // Every answer asks the client to come back in half a minute.
  std::atomic<int> served{0};
  RawServer busy([&](int fd) {
    if (RawServer::ReadHead(fd).empty()) return;
    ++served;
    RawServer::Send(fd,
                    "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 30\r\nContent-Length: 0\r\nConnection: "
                    "close\r\n\r\n");
  });
  ProcessOptions base;
  base.send_signal = SIGINT;
  base.signal_after = 300ms;
  base.signal_when = [&] { return served.load() >= 1; };
  base.timeout = 25s;
  cli.SetAdminURL(busy.URL());
  auto started = std::chrono::steady_clock::now();
  auto r = runOnApp({"secrets", "list"}, "", base);
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_FALSE(r.timed_out) << r.err;
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  // Well inside the 30 seconds the server asked for: the wait ended with the interrupt.
  EXPECT_LT(took, 10s);
  EXPECT_EQ(served.load(), 1) << "no further try after the interrupt";
}

TEST_F(RetriesE2E, AHostingPushOutlivesAGatewayErrorOnEveryFiftiethFile) {
  auto pulled = run({"pull", "--project", kGroup, "--remote", clientAppID, "--local", "copy", "-y"});
  ASSERT_EQ(pulled.exit_code, 0) << pulled.out << pulled.err;
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(WriteFile(cli.Work("/copy/hosting/files/page" + std::to_string(i) + ".html"),
                          "<p>" + std::to_string(i) + "</p>\n"));
  }
  const std::string upload = appPath("/hosting/assets/asset");
  ASSERT_TRUE(emu.FailEvery("PUT", upload, 50, 6, 502, R"({"error":"bad gateway"})"));

  auto pushed = run({"push", "--local", "copy", "--project", kGroup, "--remote", clientAppID, "-y", "-s"});
  ASSERT_EQ(pushed.exit_code, 0) << pushed.out << pushed.err;
  EXPECT_EQ(pushed.err, "") << pushed.out;
  EXPECT_TRUE(Contains(pushed.out, "Pushed hosting assets\n")) << pushed.out;
  // Six uploads were refused once each and sent again; every file arrived.
  EXPECT_EQ(cli.RequestsTo("PUT", upload).size(), 306u);
  auto again = run({"apps", "diff", "--local", "copy", "--project", kGroup, "--remote", clientAppID, "-s"});
  ASSERT_EQ(again.exit_code, 0) << again.out << again.err;
  EXPECT_FALSE(Contains(again.out, "page")) << "nothing left to upload: " << again.out;
}

}  // namespace
}  // namespace tessary::testing

// The cloud platform client against pages that lead elsewhere or never end, and a user who
// presses Ctrl-C.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/format.h"
#include "support/scripted_server.h"
#include "vellor/client.h"

namespace tessary::vellor {
namespace {

using namespace std::chrono_literals;
using testing::RecordedRequest;
using testing::ScriptedResponse;
using testing::ScriptedServer;

// Asks for SHA-256 with qop=auth, so each request to a Challenging handler takes two exchanges.
constexpr const char* kChallenge = R"(Digest realm="vellor", nonce="n0", qop="auth", algorithm=SHA-256)";

// Sends the challenge to any request without an Authorization header and the given answer to any
// request with one; the credentials themselves are not checked.
testing::Handler Challenging(ScriptedResponse answer) {
  return [answer](const RecordedRequest& r) {
    if (r.HasHeader("Authorization")) return answer;
    return ScriptedResponse{.status = 401, .headers = {{"WWW-Authenticate", kChallenge}}};
  };
}

TEST(VellorHardening, ANextLinkToAnotherOriginIsNotFollowed) {
  ScriptedServer platform, other;
  // The other origin would answer like the platform, so only its empty request log shows it was
  // never contacted.
  other.SetFallback(Challenging({.body = R"({"results":[{"id":"stolen"}]})"}));
  platform.Handle(
      "GET", "/api/public/v1.0/groups",
      Challenging({.body = Sprintf(R"({"results":[{"id":"g1"}],"links":[{"rel":"next","href":"%s"}]})",
                                   other.URL() + "/api/public/v1.0/groups?pageNum=2")}));
  auto client = NewClient({.base_url = platform.URL(), .public_key = "pub", .private_key = "priv"});
  auto all = AllGroups(*client);
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().Message(), "refused to follow a groups link to another origin: " + other.URL() +
                                       "/api/public/v1.0/groups?pageNum=2");
  EXPECT_TRUE(other.Requests().empty())
      << "neither the request nor a Digest answer may reach the other origin";
}

// Pages that each link to a new next page, for ever.
class EndlessPages : public Client {
 public:
  Result<std::vector<Cluster>> Clusters(std::string_view) override { return std::vector<Cluster>{}; }
  Result<std::vector<Datalake>> Datalakes(std::string_view) override { return std::vector<Datalake>{}; }
  Result<std::vector<Cluster>> FlexClusters(std::string_view) override { return std::vector<Cluster>{}; }
  Result<std::vector<ServerlessInstance>> ServerlessInstances(std::string_view) override {
    return std::vector<ServerlessInstance>{};
  }
  Result<void> Status() override { return {}; }
  // Counts the call and returns one group whose next link differs every time, so nothing but the
  // page limit ends the loop.
  Result<vellor::Groups> Groups(std::string_view, UseBaseURL) override {
    ++pages;
    return vellor::Groups{.Results = {{"g", "n"}},
                          .Links = {{Sprintf("http://127.0.0.1:1/p/%d", pages), "next"}}};
  }
  int pages = 0;
};

TEST(VellorHardening, PagingStopsAfterAThousandPages) {
  EndlessPages client;
  auto all = AllGroups(client);
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().Message(), "groups pages go on past 1000 pages");
  // The count equals kMaxGroupPages, so the limit fails before a further page is fetched.
  EXPECT_EQ(client.pages, kMaxGroupPages);
}

TEST(VellorHardening, CancellingTheCommandEndsARequestAtOnce) {
  ScriptedServer platform;
  // Each answer is held back ten seconds, far beyond the 200 ms before cancelling, so only
  // cancellation can end the call quickly.
  platform.SetFallback(
      [](const RecordedRequest&) { return ScriptedResponse{.status = 200, .body = "{}", .delay = 10s}; });
  Context ctx = Context::Background().WithCancel();
  auto client =
      NewClient({.base_url = platform.URL(), .public_key = "pub", .private_key = "priv", .cancel = ctx});
  std::thread interrupt([ctx] {
    std::this_thread::sleep_for(200ms);
    ctx.Cancel();
  });
  auto clusters = client->Clusters("p1");
  interrupt.join();
  ASSERT_FALSE(clusters);
  // The user stopped it; the platform did nothing wrong.
  EXPECT_TRUE(clusters.error().Is<Canceled>()) << clusters.error().Message();
  EXPECT_FALSE(clusters.error().Is<ServerErrorTag>()) << clusters.error().Message();
}

}  // namespace
}  // namespace tessary::vellor

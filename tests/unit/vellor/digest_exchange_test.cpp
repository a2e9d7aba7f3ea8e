/*
 * Checks DigestTransport against a scripted server that answers the first request with a 401
 * carrying a Digest challenge and expects a second, authorized request. One test confirms that a
 * body readable only once still reaches the server in full on both exchanges. It also confirms
 * that the second request keeps the caller's headers and puts the path with its query in the uri
 * parameter. The other test confirms that a 401 without a challenge is returned as the final
 * answer.
 */
#include <gtest/gtest.h>

#include "support/scripted_server.h"
#include "vellor/digest.h"

namespace tessary::vellor {
namespace {

using testing::ScriptedServer;

// A body that can be read only once, like a stream handed over by a caller.
class OnceReader : public http::BodyReader {
 public:
  // Forwards each Read to the wrapped reader and offers nothing else, so DigestTransport cannot
  // rewind or copy the body through this type.
  explicit OnceReader(std::string s) : inner_(http::BytesReader(std::move(s))) {}
  Result<std::size_t> Read(char* buf, std::size_t n) override { return inner_->Read(buf, n); }

 private:
  std::unique_ptr<http::BodyReader> inner_;
};

TEST(DigestTransport, BothExchangesCarryTheSameBody) {
  ScriptedServer server;
  // Expectations are met in order: the first POST gets the challenge and the second gets the
  // success.
  server.Expect("POST", "/api/x",
                {.status = 401, .headers = {{"WWW-Authenticate", R"(Digest realm="r", nonce="n")"}}});
  server.Expect("POST", "/api/x", {.status = 201, .body = "{}"});
  DigestTransport t("u", "p", http::NewTransport());

  http::Request req;
  req.method = "POST";
  req.url = server.URL() + "/api/x?y=1";
  req.headers.Set("Content-Type", "application/json");
  req.body = std::make_shared<OnceReader>(R"({"a":1})");
  auto res = t.Do(Context::Background(), req);
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->status, 201);

  auto got = server.Requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].body, R"({"a":1})");
  EXPECT_EQ(got[1].body, R"({"a":1})");
  EXPECT_EQ(got[1].Header("Content-Type"), "application/json");
  EXPECT_NE(got[1].Header("Authorization").find(R"(uri="/api/x?y=1")"), std::string::npos);
  // The caller's request is left as it was.
  EXPECT_FALSE(req.headers.Has("Authorization"));
}

TEST(DigestTransport, Unauthorized401WithoutChallengeIsTheAnswer) {
  ScriptedServer server;
  server.Expect("GET", "/x", {.status = 401, .body = R"({"error":401})"});
  DigestTransport t("u", "p", http::NewTransport());
  auto res = t.Do(Context::Background(), http::Request{.url = server.URL() + "/x"});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 401);
  EXPECT_EQ(*res->ReadBody(), R"({"error":401})");
  EXPECT_EQ(server.Requests().size(), 1u);
}

}  // namespace
}  // namespace tessary::vellor

/*
 * Tests the Digest pieces one at a time. ParseChallenge turns a WWW-Authenticate value into a
 * Challenge, and AuthorizationFor builds the header value from a challenge, credentials, method
 * and uri. AuthorizationFor takes an optional CnonceSource so tests can pin the client nonce and
 * compare whole header strings; without one, it makes its own.
 */
#include "vellor/digest.h"

#include <gtest/gtest.h>

#include "vellor/client.h"

namespace tessary::vellor {
namespace {

// The same value comes back on every call, which makes the response hash, and so the whole header,
// predictable.
CnonceSource Fixed(std::string v) {
  return [v]() -> Result<std::string> { return v; };
}

// Leading blanks and a trailing CRLF around the value are accepted, quoted and bare values both
// parse, and stale keeps its raw text rather than becoming a boolean.
TEST(ParseChallenge, ReadsTheSevenKnownParameters) {
  auto c = ParseChallenge(
      "  Digest realm=\"r\", domain=\"/api\", nonce=\"n1\", opaque=\"o\", stale=FALSE, algorithm=SHA-256, "
      "qop=\"auth\"\r\n");
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->realm, "r");
  EXPECT_EQ(c->domain, "/api");
  EXPECT_EQ(c->nonce, "n1");
  EXPECT_EQ(c->opaque, "o");
  EXPECT_EQ(c->stale, "FALSE");
  EXPECT_EQ(c->algorithm, "SHA-256");
  EXPECT_EQ(c->qop, "auth");

  // An absent algorithm reads as MD5, and an absent qop stays empty, which AuthorizationFor treats
  // as the form without qop.
  auto plain = ParseChallenge(R"(Digest realm="r", nonce="n")");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->algorithm, "MD5");
  EXPECT_EQ(plain->qop, "");
}

// Every malformed form fails with one message and a DigestError of kind kBadChallenge, so callers
// can tell it apart by type.
TEST(ParseChallenge, RejectsMalformedChallenges) {
  const char* bad[] = {
      "",                                    // nothing offered
      "Basic realm=\"r\"",                   // another scheme
      "Digest",                              // scheme alone
      "Digest ",                             // scheme and a blank
      "digest realm=\"r\"",                  // the scheme name is matched exactly
      "Digest realm=\"r\", charset=UTF-8",   // unknown parameter
      "Digest realm=\"r\", userhash=true",   // unknown parameter
      "Digest realm=\"r\", nonce",           // a part without '='
      "Digest realm=\"a, b\", nonce=\"n\"",  // a quoted comma splits the part
  };
  for (const char* h : bad) {
    auto c = ParseChallenge(h);
    ASSERT_FALSE(c) << h;
    EXPECT_EQ(c.error().Message(), "challenge is bad") << h;
    ASSERT_TRUE(c.error().Is<DigestError>());
    EXPECT_EQ(c.error().As<DigestError>()->kind, DigestError::Kind::kBadChallenge);
  }
}

// With qop=auth the header ends with unquoted qop, nc=00000001 and the quoted cnonce; without qop
// those three are left out and the cnonce source goes unused. opaque is written only when the
// challenge has one.
TEST(AuthorizationFor, PublishedExamples) {
  struct Case {
    const char* name;
    Challenge challenge;
    const char *user, *password, *uri, *cnonce;
    std::string want;
  } cases[] = {
      {"md5 with qop",
       {.realm = "testrealm@host.com",
        .nonce = "dcd98b7102dd2f0e8b11d0f600bfb0c093",
        .opaque = "5ccc069c403ebaf9f0171e9517f40e41",
        .algorithm = "MD5",
        .qop = "auth"},
       "Mufasa",
       "Circle Of Life",
       "/dir/index.html",
       "0a4f113b",
       R"(Digest username="Mufasa", realm="testrealm@host.com", nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093", )"
       R"(uri="/dir/index.html", response="6629fae49393a05397450978507c4ef1", algorithm="MD5", )"
       R"(opaque="5ccc069c403ebaf9f0171e9517f40e41", qop=auth, nc=00000001, cnonce="0a4f113b")"},
      {"sha-256 with qop",
       {.realm = "http-auth@example.org",
        .nonce = "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v",
        .algorithm = "SHA-256",
        .qop = "auth"},
       "Mufasa",
       "Circle of Life",
       "/dir/index.html",
       "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ",
       R"(Digest username="Mufasa", realm="http-auth@example.org", nonce="7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v", )"
       R"(uri="/dir/index.html", response="753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1", )"
       R"(algorithm="SHA-256", qop=auth, nc=00000001, cnonce="f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ")"},
      {"md5 without qop: hash of HA1:nonce:HA2, no qop, nc or cnonce",
       {.realm = "testrealm@host.com", .nonce = "dcd98b7102dd2f0e8b11d0f600bfb0c093", .algorithm = "MD5"},
       "Mufasa",
       "Circle Of Life",
       "/dir/index.html",
       "unused",
       R"(Digest username="Mufasa", realm="testrealm@host.com", nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093", )"
       R"(uri="/dir/index.html", response="670fd8c2df070c60b045671b8b24ff02", algorithm="MD5")"},
      {"sha-256 without qop, query in the uri",
       {.realm = "r", .nonce = "n", .algorithm = "SHA-256"},
       "pub",
       "priv",
       "/api/x?a=1",
       "unused",
       R"(Digest username="pub", realm="r", nonce="n", uri="/api/x?a=1", )"
       R"(response="c467ad71ae43bc396a0b12a5389fd17989b19155dd65381752f5c057cdcd3701", algorithm="SHA-256")"},
  };
  for (const auto& c : cases) {
    auto got = AuthorizationFor(c.challenge, c.user, c.password, "GET", c.uri, Fixed(c.cnonce));
    ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

// A backslash goes before each double quote and backslash inside a quoted value, so a realm or
// username cannot close its quoted string early.
TEST(AuthorizationFor, QuotedValuesAreEscaped) {
  Challenge c{.realm = "a\"b\\c", .nonce = "n", .algorithm = "MD5"};
  auto got = AuthorizationFor(c, "u\"x", "p", "GET", "/", Fixed("c"));
  ASSERT_TRUE(got);
  EXPECT_NE(got->find(R"(username="u\"x")"), std::string::npos) << *got;
  EXPECT_NE(got->find(R"(realm="a\"b\\c")"), std::string::npos) << *got;
}

// Session variants, a lowercase name, SHA-512-256, and any qop that names auth-int, even beside
// auth, all fail with one message.
TEST(AuthorizationFor, UnsupportedAlgorithmsAndQops) {
  struct Case {
    const char* algorithm;
    const char* qop;
  } cases[] = {
      {"MD5-sess", "auth"},          {"SHA-256-sess", ""}, {"md5", ""},
      {"SHA-512-256", "auth"},       {"MD5", "auth-int"},  {"MD5", "auth,auth-int"},
      {"SHA-256", "auth, auth-int"},
  };
  for (const auto& c : cases) {
    Challenge ch{.realm = "r", .nonce = "n", .algorithm = c.algorithm, .qop = c.qop};
    auto got = AuthorizationFor(ch, "u", "p", "GET", "/", Fixed("c"));
    ASSERT_FALSE(got) << c.algorithm << " " << c.qop;
    EXPECT_EQ(got.error().Message(), "alg not implemented");
  }
}

TEST(AuthorizationFor, DefaultClientNonceIsSixteenFreshHexDigits) {
  Challenge ch{.realm = "r", .nonce = "n", .algorithm = "MD5", .qop = "auth"};
  auto cnonce_of = [&] {
    auto got = AuthorizationFor(ch, "u", "p", "GET", "/");
    EXPECT_TRUE(got);
    auto at = got->find("cnonce=\"");
    // at + 8 skips the eight characters of cnonce=", and size - at - 9 also drops the closing
    // quote, which ends the header because cnonce comes last.
    return got->substr(at + 8, got->size() - at - 9);
  };
  std::string a = cnonce_of(), b = cnonce_of();
  EXPECT_EQ(a.size(), 16u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
  EXPECT_NE(a, b);
}

// Construction with a null transport succeeds; the error appears only when Do is called.
TEST(DigestTransport, WithoutUnderlyingTransport) {
  DigestTransport t("u", "p", nullptr);
  auto got = t.Do(Context::Background(), http::Request{.url = "http://127.0.0.1:1/"});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "transport is nil");
}

}  // namespace
}  // namespace tessary::vellor

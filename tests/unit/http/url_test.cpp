#include <gtest/gtest.h>

#include "http/client.h"

namespace tessary::http {
namespace {

TEST(WithQuery, AddsToExistingQueryAndSortsKeys) {
  struct Case {
    const char* url;
    Query query;
    const char* want;
  } cases[] = {
      // An empty map leaves even an unsorted query alone.
      {"http://h/p?b=2&a=1", {}, "http://h/p?b=2&a=1"},
      {"http://h/p", {{"b", "2"}, {"a", "1"}}, "http://h/p?a=1&b=2"},
      // The path's own query is kept and re-encoded with the new keys.
      {"http://h/apps?product=vellor", {{"limit", "5"}}, "http://h/apps?limit=5&product=vellor"},
      // A key already present gets a second value after the first.
      {"http://h/p?k=old", {{"k", "new"}}, "http://h/p?k=old&k=new"},
      // Form encoding: blanks as '+', reserved bytes escaped; the existing query is decoded first.
      {"http://h/p?x=a+b%2Fc", {{"path", "/dir/a b&c=d"}}, "http://h/p?path=%2Fdir%2Fa+b%26c%3Dd&x=a+b%2Fc"},
      // The fragment stays at the end.
      {"http://h/p#frag", {{"a", "1"}}, "http://h/p?a=1#frag"},
  };
  for (const auto& c : cases) EXPECT_EQ(WithQuery(c.url, c.query), c.want) << c.url;

  Request req;
  req.url = "http://h/x";
  IncludeQuery(req, {{"cli_version", "2.1.4"}});
  EXPECT_EQ(req.url, "http://h/x?cli_version=2.1.4");
}

TEST(PathEscape, ValuesCannotChangeTheEndpoint) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"5f1a2b3c4d5e6f7a8b9c0d1e", "5f1a2b3c4d5e6f7a8b9c0d1e"},  // hex IDs are unchanged
      {"my-app_1.2~x", "my-app_1.2~x"},
      {"a/b", "a%2Fb"},
      {"../admin", "..%2Fadmin"},
      {"..", "%2E%2E"},
      {".", "%2E"},
      {"x?y#z", "x%3Fy%23z"},
      {"100%", "100%25"},
      {"a b", "a%20b"},
      {"caf\xc3\xa9", "caf%C3%A9"},
  };
  for (const auto& c : cases) EXPECT_EQ(PathEscape(c.in), c.want) << c.in;
}

TEST(RedactURL, DropsUserInformation) {
  EXPECT_EQ(RedactURL("https://user:secret@h.example/p?q=1"), "https://h.example/p?q=1");
  EXPECT_EQ(RedactURL("http://h/p@x"), "http://h/p@x");
  EXPECT_EQ(RedactURL("not a url"), "not a url");
}

TEST(Origin, SchemeHostAndPortDecideWhereCredentialsMayGo) {
  struct Case {
    const char* url;
    const char* want;
  } cases[] = {
      {"https://Admin.Example.test/api/x?q=1", "https://admin.example.test:443"},
      {"http://127.0.0.1:8080/a", "http://127.0.0.1:8080"},
      {"http://user:pw@127.0.0.1/a", "http://127.0.0.1:80"},
      {"not a url", ""},
      {"/relative/only", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Origin(c.url), c.want) << c.url;
  // Another port, or plain HTTP for an HTTPS address, is another origin.
  EXPECT_NE(Origin("http://127.0.0.1:1/a"), Origin("http://127.0.0.1:2/a"));
  EXPECT_NE(Origin("https://h.test/a"), Origin("http://h.test:443/a"));
}

TEST(ResolveReference, LocationHeadersResolveAgainstTheRequest) {
  struct Case {
    const char* base;
    const char* ref;
    const char* want;
  } cases[] = {
      {"http://127.0.0.1:9/a/b?x=1", "/new", "http://127.0.0.1:9/new"},
      {"http://127.0.0.1:9/a/b", "c?d=1", "http://127.0.0.1:9/a/c?d=1"},
      {"http://127.0.0.1:9/a", "http://127.0.0.1:10/z", "http://127.0.0.1:10/z"},
      {"http://127.0.0.1:9/a", "//127.0.0.1:11/y", "http://127.0.0.1:11/y"},
  };
  for (const auto& c : cases) EXPECT_EQ(ResolveReference(c.base, c.ref), c.want) << c.ref;
}

TEST(StatusLine, StandardReasonPhrase) {
  EXPECT_EQ(StatusLine(404), "404 Not Found");
  EXPECT_EQ(StatusLine(500), "500 Internal Server Error");
  EXPECT_EQ(StatusLine(299), "299");
}

}  // namespace
}  // namespace tessary::http

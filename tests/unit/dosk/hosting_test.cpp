// Hosting and dependencies operations against a scripted loopback server: the streamed asset
// upload, the multipart forms, the downloads' file names, and the records' JSON forms.
#include "dosk/hosting.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "base/feedback.h"
#include "dosk/client.h"
#include "recording_transport.h"
#include "signed_in_client.h"
#include "support/scripted_server.h"

namespace tessary::dosk {
namespace {

using tessary::testing::RecordedRequest;
using tessary::testing::ScriptedResponse;
using tessary::testing::ScriptedServer;

// kApp is the app's base path; P() appends the rest of an endpoint to it.
constexpr const char* kApp = "/api/admin/v3.0/groups/g/apps/a";
// The single-asset endpoint: PUT uploads, DELETE removes and PATCH updates attributes, the last
// two naming the asset in the query.
constexpr const char* kAsset = "/api/admin/v3.0/groups/g/apps/a/hosting/assets/asset";
constexpr const char* kInvalidSession = R"({"error_code":"InvalidSession","error":"invalid session"})";

// One part of a multipart body: its header lines in order, and its raw content bytes.
struct Part {
  std::vector<std::pair<std::string, std::string>> headers;
  std::string content;
  // Header names compare without regard to case, the first match wins, and a missing header gives
  // "", which the tests use to show a header is absent.
  std::string Header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
      // tolower is defined only for unsigned char values and EOF, so each char is converted before
      // comparing.
      if (k.size() == name.size() && std::equal(k.begin(), k.end(), name.begin(), [](char x, char y) {
            return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
          })) {
        return v;
      }
    }
    return "";
  }
};

// Splits a multipart body by the boundary given in `content_type`; fails the test when the body
// is not well formed (every part, then the closing delimiter).
std::vector<Part> splitMultipart(const std::string& body, const std::string& content_type) {
  std::vector<Part> parts;
  auto at = content_type.find("boundary=");
  EXPECT_NE(at, std::string::npos) << content_type;
  if (at == std::string::npos) return parts;
  // 9 is the length of "boundary="; everything after it is taken as the boundary, so quotes or a
  // later parameter would become part of it.
  const std::string boundary = content_type.substr(at + 9);
  // Only the first delimiter lacks a leading CRLF; every later one starts with "\r\n--", so a
  // part's content ends just before that CRLF.
  const std::string first = "--" + boundary + "\r\n";
  const std::string delim = "\r\n--" + boundary;
  // rfind with position 0 matches only at the start, so this is a starts-with test.
  EXPECT_EQ(body.rfind(first, 0), 0u) << "body does not start with the boundary";
  std::size_t pos = first.size();
  for (;;) {
    // The header block runs to the first blank line; the content begins four bytes after it.
    std::size_t head_end = body.find("\r\n\r\n", pos);
    if (head_end == std::string::npos) {
      ADD_FAILURE() << "part without header end";
      return parts;
    }
    Part p;
    std::string head = body.substr(pos, head_end - pos);
    std::size_t line_start = 0;
    while (line_start < head.size()) {
      std::size_t line_end = head.find("\r\n", line_start);
      if (line_end == std::string::npos) line_end = head.size();
      std::string line = head.substr(line_start, line_end - line_start);
      // Lines without ": " are skipped, and splitting at the first ": " keeps any later colons in
      // the value.
      auto colon = line.find(": ");
      if (colon != std::string::npos) p.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
      line_start = line_end + 2;
    }
    // The next delimiter ends the content, so content that itself holds "\r\n--" plus the boundary
    // would be cut short.
    std::size_t end = body.find(delim, head_end + 4);
    if (end == std::string::npos) {
      ADD_FAILURE() << "part without closing boundary";
      return parts;
    }
    // Example: head_end 50 and end 60 give 60 - 50 - 4 = 6 content bytes starting at offset 54.
    p.content = body.substr(head_end + 4, end - head_end - 4);
    parts.push_back(std::move(p));
    pos = end + delim.size();
    // "--\r\n" after a delimiter closes the body and must be its last four bytes; otherwise a CRLF
    // leads into the next part's headers.
    if (body.compare(pos, 4, "--\r\n") == 0) {
      EXPECT_EQ(pos + 4, body.size()) << "bytes after the closing delimiter";
      return parts;
    }
    EXPECT_EQ(body.compare(pos, 2, "\r\n"), 0);
    pos += 2;
  }
}

class HostingTest : public SignedInClientTest {
 protected:
  // P("/hosting/assets") gives "/api/admin/v3.0/groups/g/apps/a/hosting/assets".
  std::string P(std::string_view rest) const { return std::string(kApp) + std::string(rest); }
};

// Bytes that vary enough to show any reordering or loss.
std::string pattern(std::size_t n) {
  // xorshift32 steps: x is mixed with shifted copies of itself and the low byte kept; the fixed
  // nonzero seed gives the same bytes on every run and never falls into the all-zero state.
  std::string s(n, '\0');
  std::uint32_t x = 2463534242u;
  for (std::size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s[i] = static_cast<char>(x & 0xff);
  }
  return s;
}

// --- upload ---

TEST_F(HostingTest, UploadStreamsMetadataThenFile) {
  // root is the folder the asset's FilePath is taken relative to, inside the fixture's temporary
  // directory.
  const std::string root = dir_.Join("hosting/files");
  // A little over 3 MiB, large enough that progress is reported more than once, as the checks at
  // the end require.
  const std::string content = pattern(3 * 1024 * 1024 + 12345);
  ASSERT_TRUE(tessary::testing::WriteFile(root + "/assets/app.js", content));

  server_.Expect("PUT", kAsset, {.status = 204});
  HostingAsset asset;
  asset.FilePath = "/assets/app.js";
  asset.FileHash = "abc123";
  asset.FileSize = static_cast<std::int64_t>(content.size());
  asset.LastModified = 1700000000;                   // never sent
  asset.URL = "https://example.test/assets/app.js";  // never sent
  asset.AppID = "other";                             // replaced by the app's ID

  // The callback may run on a thread other than the test's, so calls is guarded by mu.
  std::mutex mu;
  std::vector<std::pair<std::int64_t, std::int64_t>> calls;
  auto r =
      client_.HostingAssetUpload(ctx_, "g", "a", root, asset, [&](std::int64_t done, std::int64_t total) {
        std::lock_guard lock(mu);
        calls.emplace_back(done, total);
      });
  ASSERT_TRUE(r) << r.error().Message();

  auto reqs = server_.Requests();
  // Exactly one request: the upload sends nothing before the PUT.
  ASSERT_EQ(reqs.size(), 1u);
  const RecordedRequest& req = reqs[0];
  EXPECT_EQ(req.method, "PUT");
  // The asset path travels in the meta part, not in the query.
  EXPECT_EQ(req.query, "");
  EXPECT_EQ(req.Header("Authorization"), "Bearer acc");
  const std::string ct = req.Header("Content-Type");
  // The upload uses multipart/mixed, where the dependencies calls below use multipart/form-data.
  EXPECT_EQ(ct.rfind("multipart/mixed; boundary=", 0), 0u) << ct;

  auto parts = splitMultipart(req.body, ct);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].Header("Content-Disposition"), R"(form-data; name="meta")");
  // Neither part has a Content-Type header; an empty result means the header is absent.
  EXPECT_EQ(parts[0].Header("Content-Type"), "");
  // The meta JSON keeps path, hash, size, appId in that order, leaves out last_modified and url,
  // takes appId from the call's app ID, and writes attrs as null when there are none.
  EXPECT_EQ(parts[0].content, R"({"path":"/assets/app.js","hash":"abc123","size":)" +
                                  std::to_string(content.size()) + R"(,"appId":"a","attrs":null})");
  EXPECT_EQ(parts[1].Header("Content-Disposition"), R"(form-data; name="file")");
  EXPECT_EQ(parts[1].Header("Content-Type"), "");
  EXPECT_EQ(parts[1].content.size(), content.size());
  // == instead of EXPECT_EQ so a mismatch does not print megabytes of binary.
  EXPECT_TRUE(parts[1].content == content) << "file content changed on the way";

  // Progress came in several steps, never backwards, and ended at the file's size.
  std::lock_guard lock(mu);
  ASSERT_GT(calls.size(), 1u);
  // done must grow strictly at each call, and both done and total end at the file's size rather
  // than the size of the multipart body.
  for (std::size_t i = 1; i < calls.size(); ++i) EXPECT_GT(calls[i].first, calls[i - 1].first);
  EXPECT_EQ(calls.back().first, static_cast<std::int64_t>(content.size()));
  EXPECT_EQ(calls.back().second, static_cast<std::int64_t>(content.size()));
}

TEST_F(HostingTest, UploadSendsAttributesAndAnEmptyFile) {
  const std::string root = dir_.Join("files");
  ASSERT_TRUE(tessary::testing::WriteFile(root + "/empty.txt", ""));
  server_.Expect("PUT", kAsset, {.status = 204});
  HostingAsset asset;
  asset.FilePath = "/empty.txt";
  asset.Attrs = {{"Content-Type", "text/plain"}, {"Cache-Control", "no-cache"}};
  // No progress callback is passed here.
  auto r = client_.HostingAssetUpload(ctx_, "g", "a", root, asset);
  ASSERT_TRUE(r) << r.error().Message();
  RecordedRequest req = server_.Requests().back();
  auto parts = splitMultipart(req.body, req.Header("Content-Type"));
  ASSERT_EQ(parts.size(), 2u);
  // Attributes in the given order; no hash or size when they are empty.
  EXPECT_EQ(parts[0].content,
            R"({"path":"/empty.txt","appId":"a","attrs":[{"name":"Content-Type","value":"text/plain"},)"
            R"({"name":"Cache-Control","value":"no-cache"}]})");
  // An empty file still gets its file part, with empty content.
  EXPECT_EQ(parts[1].content, "");
}

// The file is opened before any request, so a missing file gives the open error and the server
// sees nothing.
TEST_F(HostingTest, UploadOfAMissingFileSendsNothing) {
  HostingAsset asset;
  asset.FilePath = "/nope.html";
  auto r = client_.HostingAssetUpload(ctx_, "g", "a", dir_.Path(), asset);
  ASSERT_FALSE(r);
  // The message names root followed by the asset path.
  EXPECT_EQ(r.error().Message(), "open " + dir_.Path() + "/nope.html: no such file or directory");
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(HostingTest, UploadWithoutSessionReportsTheRequestFailure) {
  ASSERT_TRUE(tessary::testing::WriteFile(dir_.Join("f/index.html"), "<html></html>"));
  // With no session the upload fails before sending, with the invalid-session error for the
  // "default" profile.
  prof_.ClearSession();
  HostingAsset asset;
  asset.FilePath = "/index.html";
  auto r = client_.HostingAssetUpload(ctx_, "g", "a", dir_.Join("f"), asset);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), feedback::ErrInvalidSession("default").Message());
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(HostingTest, UploadStatusesAndServerErrors) {
  ASSERT_TRUE(tessary::testing::WriteFile(dir_.Join("f/index.html"), pattern(200000)));
  HostingAsset asset;
  asset.FilePath = "/index.html";

  // The upload counts only 204 as success among these answers; 200 gives the unexpected-status
  // error.
  server_.Expect("PUT", kAsset, {.status = 200});
  auto odd = client_.HostingAssetUpload(ctx_, "g", "a", dir_.Join("f"), asset);
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().Message(), "failed to upload hosting asset: unexpected status code 200");

  // On 413 the server's "error" text becomes the whole message.
  server_.Expect("PUT", kAsset, {.status = 413, .body = R"({"error":"file too large"})"});
  auto big = client_.HostingAssetUpload(ctx_, "g", "a", dir_.Join("f"), asset);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().Message(), "file too large");
}

TEST_F(HostingTest, UploadIsReplayedWholeAfterASessionRefresh) {
  // The replay reads the file from disk again rather than from a copy kept of the first attempt.
  const std::string content = pattern(700000);
  ASSERT_TRUE(tessary::testing::WriteFile(dir_.Join("f/big.bin"), content));
  // First PUT gets InvalidSession, the refresh gives acc-2, and then the PUT is sent again.
  server_.Expect("PUT", kAsset, {.status = 401, .body = kInvalidSession});
  server_.Expect("POST", "/api/admin/v3.0/auth/session",
                 {.status = 201, .body = R"({"access_token":"acc-2"})"});
  server_.Expect("PUT", kAsset, {.status = 204});
  HostingAsset asset;
  // A FilePath with no leading slash also resolves under root.
  asset.FilePath = "big.bin";
  auto r = client_.HostingAssetUpload(ctx_, "g", "a", dir_.Join("f"), asset);
  ASSERT_TRUE(r) << r.error().Message();
  auto reqs = server_.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[2].Header("Authorization"), "Bearer acc-2");
  // The replay has the same Content-Type and a byte-identical body, so the form is rebuilt with
  // the same boundary.
  EXPECT_EQ(reqs[2].Header("Content-Type"), reqs[0].Header("Content-Type"));
  EXPECT_TRUE(reqs[2].body == reqs[0].body);
  auto parts = splitMultipart(reqs[2].body, reqs[2].Header("Content-Type"));
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_TRUE(parts[1].content == content);
}

TEST_F(HostingTest, UploadRefusesWhatIsNotARegularFileBeforeAnyRequest) {
  // A directory cannot be read, a FIFO would wait for a writer forever and a device may never end.
  std::filesystem::create_directories(dir_.Join("f/sub"));
  // mkfifo returns 0 on success; 0600 makes the pipe readable and writable by its owner only.
  ASSERT_EQ(::mkfifo(dir_.Join("f/pipe").c_str(), 0600), 0);
  // zero is a link to a device file whose reads never end.
  std::filesystem::create_symlink("/dev/zero", dir_.Join("f/zero"));
  // The fallback answers any request with 204, so a request the client should not have sent is
  // caught by the final check.
  server_.SetFallback([](const RecordedRequest&) { return ScriptedResponse{.status = 204}; });
  for (const char* name : {"sub", "pipe", "zero"}) {
    SCOPED_TRACE(name);
    HostingAsset asset;
    asset.FilePath = std::string("/") + name;
    auto r = client_.HostingAssetUpload(ctx_, "g", "a", dir_.Join("f"), asset);
    ASSERT_FALSE(r);
    // The message is the full local path, root joined with the name, followed by "is not a regular
    // file".
    EXPECT_EQ(r.error().Message(), dir_.Join("f/") + name + " is not a regular file");
  }
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(HostingTest, UploadEndsWhenTheCommandIsCancelled) {
  ASSERT_TRUE(tessary::testing::WriteFile(dir_.Join("f/a.bin"), pattern(300000)));
  // The server holds its answer for 5 s; the 300 ms timeout must end the call well before that,
  // checked against 4 s.
  server_.Expect("PUT", kAsset, {.status = 204, .delay = std::chrono::milliseconds(5000)});
  HostingAsset asset;
  asset.FilePath = "/a.bin";
  Context ctx = ctx_.WithTimeout(std::chrono::milliseconds(300));
  auto start = std::chrono::steady_clock::now();
  auto r = client_.HostingAssetUpload(ctx, "g", "a", dir_.Join("f"), asset);
  ASSERT_FALSE(r);
  // A timeout is not reported as a "failed to ..." status error.
  EXPECT_FALSE(r.error().Message().starts_with("failed to")) << r.error().Message();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));

  // Cancelled before anything is sent: the writer still ends.
  Context done = ctx_.WithCancel();
  done.Cancel();
  EXPECT_FALSE(client_.HostingAssetUpload(done, "g", "a", dir_.Join("f"), asset));
}

// Eight files spread over four threads on one client, showing concurrent uploads keep each body
// whole and matched to its path.
TEST_F(HostingTest, ManyUploadsAtOnce) {
  std::vector<std::string> contents;
  for (int i = 0; i < 8; ++i) {
    // Each file is 777 bytes longer than the one before, so no two are the same length either.
    contents.push_back(pattern(50000 + i * 777));
    ASSERT_TRUE(tessary::testing::WriteFile(dir_.Join("f/" + std::to_string(i) + ".bin"), contents.back()));
  }
  server_.SetFallback([](const RecordedRequest&) { return ScriptedResponse{.status = 204}; });
  std::vector<std::thread> workers;
  // Each thread writes only its own indices (w and w + 4), so ok needs no lock.
  std::vector<int> ok(8, 0);
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&, w] {
      for (int i = w; i < 8; i += 4) {
        HostingAsset asset;
        asset.FilePath = "/" + std::to_string(i) + ".bin";
        ok[i] = client_.HostingAssetUpload(ctx_, "g", "a", dir_.Join("f"), asset) ? 1 : 0;
      }
    });
  }
  for (auto& t : workers) t.join();
  EXPECT_EQ(ok, std::vector<int>(8, 1));
  auto reqs = server_.Requests();
  ASSERT_EQ(reqs.size(), 8u);
  for (const auto& req : reqs) {
    auto parts = splitMultipart(req.body, req.Header("Content-Type"));
    ASSERT_EQ(parts.size(), 2u);
    auto meta = nlohmann::json::parse(parts[0].content);
    std::string name = meta["path"].get<std::string>();
    // A path such as "/3.bin" becomes "3.bin" after substr(1), and stoi stops at the dot, giving
    // 3.
    int i = std::stoi(name.substr(1));
    EXPECT_TRUE(parts[1].content == contents[i]) << name;
  }
}

// --- the other hosting operations ---

TEST_F(HostingTest, HostingAssetsListsRecursively) {
  // The second record has only path and a null attrs, to show absent members decode to defaults
  // and a null list to an empty one.
  server_.Expect("GET", P("/hosting/assets"), {.body = R"([
    {"path":"/index.html","hash":"h1","size":12,"last_modified":1700,"appId":"a",
     "attrs":[{"name":"Content-Type","value":"text/html"}],"url":"https://x.test/index.html"},
    {"path":"/b.css","attrs":null}
  ])"});
  auto list = client_.HostingAssets(ctx_, "g", "a");
  ASSERT_TRUE(list) << list.error().Message();
  ASSERT_EQ(list->size(), 2u);
  const HostingAsset& first = (*list)[0];
  EXPECT_EQ(first.FilePath, "/index.html");
  EXPECT_EQ(first.FileHash, "h1");
  EXPECT_EQ(first.FileSize, 12);
  EXPECT_EQ(first.LastModified, 1700);
  EXPECT_EQ(first.AppID, "a");
  EXPECT_EQ(first.URL, "https://x.test/index.html");
  EXPECT_EQ(first.Attrs, (HostingAssetAttributes{{"Content-Type", "text/html"}}));
  EXPECT_TRUE((*list)[1].Attrs.empty());
  // The listing asks for recursive=true in the query.
  EXPECT_EQ(server_.Requests().back().query, "recursive=true");

  // 201 is refused for the listing, even with a valid empty array as body.
  server_.Expect("GET", P("/hosting/assets"), {.status = 201, .body = "[]"});
  auto odd = client_.HostingAssets(ctx_, "g", "a");
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().Message(), "failed to get hosting assets: unexpected status code 201");
}

TEST_F(HostingTest, RemoveUpdateAndInvalidate) {
  server_.Expect("DELETE", kAsset, {.status = 204});
  // A path with a slash and a space, to show how the query is encoded.
  ASSERT_TRUE(client_.HostingAssetRemove(ctx_, "g", "a", "/dir/a b.html"));
  RecordedRequest r = server_.Requests().back();
  EXPECT_EQ(r.Param("path"), "/dir/a b.html");
  // The query is form-encoded: "/" becomes %2F and the space becomes +.
  EXPECT_EQ(r.query, "path=%2Fdir%2Fa+b.html");

  server_.Expect("PATCH", kAsset, {.status = 204});
  ASSERT_TRUE(client_.HostingAssetAttributesUpdate(
      ctx_, "g", "a", "/x.html", {{"Content-Type", "text/html"}, {"Cache-Control", "max-age=60"}}));
  r = server_.Requests().back();
  EXPECT_EQ(r.Param("path"), "/x.html");
  // Attributes keep the given order under the "attributes" key, as name/value objects.
  EXPECT_EQ(
      r.body,
      R"({"attributes":[{"name":"Content-Type","value":"text/html"},{"name":"Cache-Control","value":"max-age=60"}]})");
  EXPECT_EQ(r.Header("Content-Type"), "application/json");

  // Cache invalidation sends the path in a JSON body with invalidate true, not in the query.
  server_.Expect("PUT", P("/hosting/cache"), {.status = 204});
  ASSERT_TRUE(client_.HostingCacheInvalidate(ctx_, "g", "a", "/*"));
  r = server_.Requests().back();
  EXPECT_EQ(r.query, "");
  EXPECT_EQ(r.body, R"({"invalidate":true,"path":"/*"})");

  // Each case scripts a 200 for a call that succeeded on 204 above, and checks the wording special
  // to that call.
  struct Case {
    std::string method, path, want;
    std::function<Result<void>()> call;
  };
  const std::vector<Case> cases = {
      {"DELETE", kAsset, "failed to delete hosting asset: unexpected status code 200",
       [&] { return client_.HostingAssetRemove(ctx_, "g", "a", "/x"); }},
      {"PATCH", kAsset, "failed to update hosting asset attribute: unexpected status code 200",
       [&] { return client_.HostingAssetAttributesUpdate(ctx_, "g", "a", "/x", {}); }},
      {"PUT", P("/hosting/cache"), "failed to invalidate hosting cache: unexpected status code 200",
       [&] { return client_.HostingCacheInvalidate(ctx_, "g", "a", "/x"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    server_.Expect(c.method, c.path, {.status = 200});
    auto res = c.call();
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().Message(), c.want);
  }
}

// Sort orders by name and then by value, comparing bytes: "Cache-Control" comes before
// "Content-...", and "content-type" comes last because lowercase letters sort after uppercase
// ones.
TEST(HostingRecords, AttributesSortByNameThenValue) {
  HostingAssetAttributes attrs = {
      {"Content-Type", "text/html"},   {"Cache-Control", "public"}, {"Content-Language", "fr"},
      {"Cache-Control", "max-age=60"}, {"content-type", "a"},
  };
  attrs.Sort();
  EXPECT_EQ(attrs, (HostingAssetAttributes{{"Cache-Control", "max-age=60"},
                                           {"Cache-Control", "public"},
                                           {"Content-Language", "fr"},
                                           {"Content-Type", "text/html"},
                                           {"content-type", "a"}}));
}

TEST(HostingRecords, JSONFormsLeaveOutEmptyMembers) {
  HostingAssetData d;
  d.FilePath = "/a";
  // Only path is written while the other members are empty or zero.
  EXPECT_EQ(HostingAssetDataToJSON(d).dump(), R"({"path":"/a"})");
  d.FileHash = "h";
  d.FileSize = 3;
  d.LastModified = 9;
  EXPECT_EQ(HostingAssetDataToJSON(d).dump(), R"({"path":"/a","hash":"h","size":3,"last_modified":9})");

  HostingAsset a;
  a.FilePath = "/a";
  // HostingAsset writes attrs even when empty, as null, while appId and url are left out until
  // set.
  EXPECT_EQ(HostingAssetToJSON(a).dump(), R"({"path":"/a","attrs":null})");
  a.AppID = "app";
  a.URL = "u";
  a.Attrs = {{"n", "v"}};
  EXPECT_EQ(HostingAssetToJSON(a).dump(),
            R"({"path":"/a","appId":"app","attrs":[{"name":"n","value":"v"}],"url":"u"})");

  auto back = HostingAssetFromJSON(nlohmann::json::parse(HostingAssetToJSON(a).dump()));
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(back->Attrs, a.Attrs);
  EXPECT_EQ(back->URL, "u");
  // Unknown members such as "extra" are ignored when decoding.
  auto data = HostingAssetDataFromJSON(nlohmann::json::parse(R"({"path":"/p","size":5,"extra":true})"));
  ASSERT_TRUE(data);
  EXPECT_EQ(data->FileSize, 5);
  // A wrong type anywhere fails the decode: a number for an attribute name, a string for size.
  EXPECT_FALSE(HostingAssetFromJSON(nlohmann::json::parse(R"({"attrs":[{"name":1}]})")));
  EXPECT_FALSE(HostingAssetDataFromJSON(nlohmann::json::parse(R"({"size":"big"})")));
}

// --- dependencies ---

// The scripted server takes form-data bodies apart itself; these tests look at the bytes the
// client handed to the transport.
class DependenciesTest : public HostingTest {
 protected:
  // Returns the last request the transport saw, or an empty SentRequest after flagging a failure
  // when there is none.
  testing::SentRequest Last() const {
    auto sent = sent_->Sent();
    EXPECT_FALSE(sent.empty());
    return sent.empty() ? testing::SentRequest{} : sent.back();
  }
  std::shared_ptr<testing::RecordingTransport> sent_ = std::make_shared<testing::RecordingTransport>();
  // Declared after sent_, so sent_ exists when this client is built; it hides HostingTest's
  // client_, so every call in these tests passes through the recording transport.
  Client client_{server_.URL(), &prof_, sent_};
};

TEST_F(DependenciesTest, ImportDependenciesSendsOneFilePart) {
  // The archive sits in a subfolder so the check on the filename shows the directories are
  // dropped.
  const std::string archive = dir_.Join("build/node_modules.tar.gz");
  const std::string content = pattern(100000);
  ASSERT_TRUE(tessary::testing::WriteFile(archive, content));

  server_.Expect("PUT", P("/dependencies"), {.status = 204});
  ASSERT_TRUE(client_.ImportDependencies(ctx_, "g", "a", archive));
  testing::SentRequest r = Last();
  EXPECT_EQ(r.method, "PUT");
  EXPECT_EQ(r.url, server_.URL() + P("/dependencies"));
  const std::string ct = r.headers.Get("Content-Type");
  EXPECT_EQ(ct.rfind("multipart/form-data; boundary=", 0), 0u) << ct;
  auto parts = splitMultipart(r.body, ct);
  ASSERT_EQ(parts.size(), 1u);
  // The single part is named "file" and carries the archive's base name as filename.
  EXPECT_EQ(parts[0].Header("Content-Disposition"),
            R"(form-data; name="file"; filename="node_modules.tar.gz")");
  EXPECT_TRUE(parts[0].content == content);
  const std::string first_body = r.body;

  // With a progress callback the same bytes go out, and every byte is counted.
  server_.Expect("PUT", P("/dependencies"), {.status = 204});
  std::int64_t last_done = 0, last_total = 0;
  int calls = 0;
  ASSERT_TRUE(client_.ImportDependencies(ctx_, "g", "a", archive, [&](std::int64_t done, std::int64_t total) {
    ++calls;
    EXPECT_GE(done, last_done);
    last_done = done;
    last_total = total;
  }));
  r = Last();
  auto again = splitMultipart(r.body, r.headers.Get("Content-Type"));
  ASSERT_EQ(again.size(), 1u);
  EXPECT_TRUE(again[0].content == content);
  EXPECT_GT(calls, 0);
  // With a callback, done and total count the whole multipart body, not only the archive's bytes.
  EXPECT_EQ(last_done, static_cast<std::int64_t>(r.body.size()));
  EXPECT_EQ(last_total, static_cast<std::int64_t>(r.body.size()));
  // The body is as long as the first one, so the callback changes nothing that is sent.
  EXPECT_EQ(r.body.size(), first_body.size());

  server_.Expect("PUT", P("/dependencies"), {.status = 200});
  auto odd = client_.ImportDependencies(ctx_, "g", "a", archive);
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().Message(), "failed to import dependencies: unexpected status code 200");

  // Counted before the call so the check after it shows a missing archive sends nothing.
  const std::size_t before = sent_->Sent().size();
  auto missing = client_.ImportDependencies(ctx_, "g", "a", dir_.Join("nope.zip"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "open " + dir_.Join("nope.zip") + ": no such file or directory");
  EXPECT_EQ(sent_->Sent().size(), before);
}

TEST_F(DependenciesTest, DiffDependenciesAndStatus) {
  const std::string archive = dir_.Join("package.json");
  ASSERT_TRUE(tessary::testing::WriteFile(archive, R"({"dependencies":{"lodash":"4.17.21"}})"));
  server_.Expect(
      "POST", P("/dependencies/diff"),
      {.body = R"({"added":[],"deleted":[{"name":"time-span","version":"2.29.4"}],)"
               R"("modified":[{"name":"lodash","version":"4.17.21","previous_version":"4.17.20"}]})"});
  auto d = client_.DiffDependencies(ctx_, "g", "a", archive);
  ASSERT_TRUE(d) << d.error().Message();
  // Strings() gives a heading and indented lines per non-empty group, removed before modified; the
  // empty added list gives no heading, and a modified entry shows old version -> new.
  EXPECT_EQ(d->Strings(),
            (std::vector<std::string>{"Removed Dependencies", "  - time-span@2.29.4", "Modified Dependencies",
                                      "  * lodash@4.17.20 -> lodash@4.17.21"}));
  testing::SentRequest r = Last();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.headers.Get("Content-Type").rfind("multipart/form-data; boundary=", 0), 0u);
  auto parts = splitMultipart(r.body, r.headers.Get("Content-Type"));
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].Header("Content-Disposition"), R"(form-data; name="file"; filename="package.json")");
  EXPECT_EQ(parts[0].content, R"({"dependencies":{"lodash":"4.17.21"}})");

  // A 204 without a body is refused for the diff.
  server_.Expect("POST", P("/dependencies/diff"), {.status = 204});
  auto odd = client_.DiffDependencies(ctx_, "g", "a", archive);
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().Message(), "failed to diff dependencies: unexpected status code 204");

  // "status" maps to State and "status_message" to Message.
  server_.Expect("GET", P("/dependencies/status"),
                 {.body = R"({"status":"failed","status_message":"npm install failed: E404"})"});
  auto st = client_.DependenciesStatus(ctx_, "g", "a");
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ(st->State, "failed");
  EXPECT_EQ(st->Message, "npm install failed: E404");

  // A 201 is refused for the status call.
  server_.Expect("GET", P("/dependencies/status"), {.status = 201, .body = "{}"});
  auto wrong = client_.DependenciesStatus(ctx_, "g", "a");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().Message(), "failed to get dependencies status: unexpected status code 201");
}

// A HostingTest, not a DependenciesTest, so requests go straight to the scripted server without
// the recording transport.
TEST_F(HostingTest, ExportDependenciesNamesTheFileAndHandsOverTheBody) {
  server_.Expect("GET", P("/dependencies/export"),
                 {.body = R"({"dependencies":{}})",
                  .headers = {{"Content-Disposition", R"(attachment; filename="package.json")"}}});
  auto e = client_.ExportDependencies(ctx_, "g", "a");
  ASSERT_TRUE(e) << e.error().Message();
  EXPECT_EQ(e->FileName, "package.json");
  // The body stays unread in Response, so the caller reads it after the file name is known.
  auto body = e->Response.ReadBody();
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, R"({"dependencies":{}})");

  server_.Expect(
      "GET", P("/dependencies/archive"),
      {.body = "zipbytes", .headers = {{"Content-Disposition", "attachment; filename=node_modules.zip"}}});
  auto archive = client_.ExportDependenciesArchive(ctx_, "g", "a");
  ASSERT_TRUE(archive) << archive.error().Message();
  EXPECT_EQ(archive->FileName, "node_modules.zip");
  EXPECT_EQ(*archive->Response.ReadBody(), "zipbytes");

  struct Case {
    std::string disposition;
    std::string want;
  };
  // Errors from parsing the header keep their "mime:" wording, while a header that parses but has
  // no usable filename gives the export's own message; both export calls handle every case alike.
  const std::vector<Case> cases = {
      {"", "mime: no media type"},
      {"attachment", "export response is missing filename"},
      {"attachment; filename=\"\"", "export response is missing filename"},
      {"attachment; filename=a; filename=b", "mime: duplicate parameter name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.disposition);
    ScriptedResponse resp{.body = "x"};
    // An empty disposition means no header at all, which gives "no media type".
    if (!c.disposition.empty()) resp.headers.push_back({"Content-Disposition", c.disposition});
    server_.Expect("GET", P("/dependencies/export"), resp);
    auto got = client_.ExportDependencies(ctx_, "g", "a");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), c.want);
    server_.Expect("GET", P("/dependencies/archive"), resp);
    auto got2 = client_.ExportDependenciesArchive(ctx_, "g", "a");
    ASSERT_FALSE(got2);
    EXPECT_EQ(got2.error().Message(), c.want);
  }

  // 204 is refused for both exports, each worded for its own call.
  server_.Expect("GET", P("/dependencies/archive"), {.status = 204});
  auto odd = client_.ExportDependenciesArchive(ctx_, "g", "a");
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().Message(), "failed to export dependencies archive: unexpected status code 204");
  server_.Expect("GET", P("/dependencies/export"), {.status = 204});
  auto odd2 = client_.ExportDependencies(ctx_, "g", "a");
  ASSERT_FALSE(odd2);
  EXPECT_EQ(odd2.error().Message(), "failed to export dependencies: unexpected status code 204");
}

}  // namespace
}  // namespace tessary::dosk

/*
 * Tests three paths of the local hosting code against a temporary directory and two fakes.
 * Hosting::Diffs lists a hosting directory's files/ tree and metadata.json and compares them with
 * a remote asset list, keeping an MD5 cache per app and path. Hosting::UploadHostingAssets turns a
 * HostingDiffs into upload, remove and attribute calls on a FakeDosk, run by a worker pool sized
 * from TESSARY_HOSTING_CONCURRENCY. WriteHostingAssets downloads assets from a FakeAssets into
 * hosting/files and writes metadata.json. The checks cover results, exact error messages, progress
 * callbacks and which requests were made.
 */
#include "local/hosting.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "base/format.h"
#include "support/fake_dosk.h"
#include "support/process.h"

namespace tessary::local {
namespace {

using dosk::HostingAsset;
using dosk::HostingAssetAttributes;
using testing::FakeDosk;
using testing::ReadFile;
using testing::TempDir;

// Every Diffs, upload and download call gets this app id. The cache JSON is keyed by it, and
// Sorted requires it in each recorded client call.
constexpr const char* kApp = "64a0c0ffee";
constexpr const char* kMD5Hello = "5d41402abc4b2a76b9719d911017c592";  // MD5 of "hello"

// Builds a remote-style asset with only path, hash and attributes set. Size, time, URL and app id
// keep their defaults.
HostingAsset Asset(std::string path, std::string hash, HostingAssetAttributes attrs = {}) {
  HostingAsset a;
  a.FilePath = std::move(path);
  a.FileHash = std::move(hash);
  a.Attrs = std::move(attrs);
  return a;
}

// Reduces assets to their paths so the order of Added or Deleted can be compared as one vector.
std::vector<std::string> Paths(const std::vector<HostingAsset>& assets) {
  std::vector<std::string> out;
  for (const HostingAsset& a : assets) out.push_back(a.FilePath);
  return out;
}

// Sets access and modification time to a whole second with zero nanoseconds. The cache tests
// compare that second. The ASSERT only returns from this helper, so a failed utimensat does not
// end the calling test.
void SetMtime(const std::string& path, time_t seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// A hosting directory in a temporary directory, with the cache beside it.
struct HostingDir {
  // Declared first because root and cache are initialised from it, in member order.
  TempDir tmp;
  // Content goes under root/files and metadata in root/metadata.json. Nothing exists under root
  // until Write puts a file there.
  std::string root = tmp.Join("app/hosting");
  // The cache lies outside root, so a listing of root never sees it. It appears after the first
  // successful Diffs and is absent after a cancelled one.
  std::string cache = tmp.Join("cache/hosting-assets.json");
  // Cancellable, so a test can end it before calling Diffs.
  Context ctx = Context::Background().WithCancel();

  // rel is relative to root, so "files/a.txt" becomes the asset path "/a.txt".
  void Write(const std::string& rel, const std::string& content) {
    ASSERT_TRUE(testing::WriteFile(root + "/" + rel, content)) << rel;
  }
  // With the default empty remote list, every local file comes back in Added.
  Result<HostingDiffs> Diffs(const std::vector<HostingAsset>& remote = {}) {
    return Hosting::Diffs(ctx, root, cache, kApp, remote);
  }
};

// A cached hash is reused while file size and whole-second mtime both match the cache entry. A
// same-length edit that keeps the second is therefore not seen until the mtime moves.
TEST(HostingDiffs, HashCacheIsUsedWhileSizeAndSecondMatch) {
  HostingDir h;
  h.Write("files/a.txt", "hello");
  SetMtime(h.root + "/files/a.txt", 1700000000);

  auto first = h.Diffs();
  ASSERT_TRUE(first) << first.error().Message();
  ASSERT_EQ(first->Added.size(), 1u);
  const HostingAsset& a = first->Added[0];
  // The files/ prefix is dropped and a leading slash kept.
  EXPECT_EQ(a.FilePath, "/a.txt");
  EXPECT_EQ(a.FileHash, kMD5Hello);
  EXPECT_EQ(a.FileSize, 5);
  EXPECT_EQ(a.LastModified, 1700000000);
  EXPECT_EQ(a.AppID, kApp);
  // No metadata.json entry, so the attributes are the default for ".txt".
  EXPECT_EQ(a.Attrs, (HostingAssetAttributes{{"Content-Type", "text/plain"}}));
  // The cache is compact JSON, nested app id, then path, then a record. Here size 5 is the length
  // of "hello".
  EXPECT_EQ(ReadFile(h.cache),
            Sprintf(R"({"%s":{"/a.txt":{"path":"/a.txt","hash":"%s","size":5,"last_modified":1700000000}}})",
                    kApp, kMD5Hello));

  // Same size, same second: the content is not read again, so the old hash stands, and the
  // cache (rewritten here in another layout to notice a rewrite) is left alone.
  h.Write("files/a.txt", "jello");
  // "jello" is also 5 bytes, and the second is put back, so size and second both match the cached
  // record.
  SetMtime(h.root + "/files/a.txt", 1700000000);
  std::string spaced = Sprintf(
      R"({ "%s": { "/a.txt": { "path": "/a.txt", "hash": "%s", "size": 5, "last_modified": 1700000000 } } })",
      kApp, kMD5Hello);
  // The cache is rewritten with spaces. If Diffs saved again, the compact layout would replace
  // this text, so equality at the end proves no write.
  ASSERT_TRUE(testing::WriteFile(h.cache, spaced));
  // Remote hash and attributes equal the cached hash and the .txt default, so nothing differs.
  auto hit = h.Diffs({Asset("/a.txt", kMD5Hello, {{"Content-Type", "text/plain"}})});
  ASSERT_TRUE(hit) << hit.error().Message();
  EXPECT_FALSE(hit->HasChanges());
  EXPECT_EQ(ReadFile(h.cache), spaced);

  // A new second (a touch) makes it hash the file again and save the cache.
  SetMtime(h.root + "/files/a.txt", 1700000100);
  // 100 seconds later the second no longer matches, so the file is hashed again. The new hash
  // differs from the remote one, giving a body-only modification.
  auto touched = h.Diffs({Asset("/a.txt", kMD5Hello, {{"Content-Type", "text/plain"}})});
  ASSERT_TRUE(touched) << touched.error().Message();
  ASSERT_EQ(touched->Modified.size(), 1u);
  EXPECT_TRUE(touched->Modified[0].BodyModified);
  EXPECT_FALSE(touched->Modified[0].AttrsModified);
  // Taken from the result rather than written out, so the cache check below uses whatever hash
  // Diffs computed.
  std::string jelloHash = touched->Modified[0].Asset.FileHash;
  EXPECT_NE(jelloHash, kMD5Hello);
  EXPECT_EQ(ReadFile(h.cache),
            Sprintf(R"({"%s":{"/a.txt":{"path":"/a.txt","hash":"%s","size":5,"last_modified":1700000100}}})",
                    kApp, jelloHash));
}

// A file whose mtime changes but whose content hashes the same is not reported. The cache is still
// saved with the new mtime.
TEST(HostingDiffs, TouchedButUnchangedFileIsNotModified) {
  HostingDir h;
  h.Write("files/index.html", "hello");
  SetMtime(h.root + "/files/index.html", 1700000000);
  // Matches the local file exactly: same hash and the ".html" default content type.
  std::vector<HostingAsset> remote = {Asset("/index.html", kMD5Hello, {{"Content-Type", "text/html"}})};
  ASSERT_TRUE(h.Diffs(remote));
  auto before = ReadFile(h.cache);
  ASSERT_TRUE(before);
  // The cache is shared by all apps: another app's section survives a save.
  std::string withOther =
      R"({"other-app":{"/x":{"path":"/x","hash":"abc","size":1,"last_modified":5}},)" + before->substr(1);
  // before->substr(1) drops the opening brace, so the other app's section becomes the first member
  // of the same JSON object.
  ASSERT_TRUE(testing::WriteFile(h.cache, withOther));

  SetMtime(h.root + "/files/index.html", 1700000050);
  auto d = h.Diffs(remote);
  ASSERT_TRUE(d) << d.error().Message();
  EXPECT_FALSE(d->HasChanges());
  auto after = ReadFile(h.cache);
  ASSERT_TRUE(after);
  // After the save the app sections come out in key order, so this app's key, which sorts first,
  // precedes "other-app". The other section is kept unchanged.
  EXPECT_EQ(
      *after,
      Sprintf(
          R"({"%s":{"/index.html":{"path":"/index.html","hash":"%s","size":5,"last_modified":1700000050}},)"
          R"("other-app":{"/x":{"path":"/x","hash":"abc","size":1,"last_modified":5}}})",
          kApp, kMD5Hello));
}

TEST(HostingDiffs, ComparesLocalListingWithRemoteAssets) {
  HostingDir h;
  h.Write("files/css/site.css", "hello");  // new, default attributes
  h.Write("files/index.html", "hello");    // unchanged, remote attributes in another order
  h.Write("files/about.html", "hello");    // content changed
  h.Write("files/data.json", "hello");     // attributes changed through metadata.json
  h.Write("files/README", "hello");        // no extension: no default attributes
  h.Write(
      "metadata.json",
      R"([{"path":"/index.html","attrs":[{"name":"Content-Type","value":"text/html"},{"name":"Cache-Control","value":"no-cache"}]},)"
      R"({"path":"/data.json","attrs":[{"name":"Content-Type","value":"application/json"}]}])");

  // "/" with an empty hash does not show up in Deleted. "/index.html" has the same attributes in a
  // different order and counts as equal. "/README" has no extension, so empty remote attributes
  // match.
  std::vector<HostingAsset> remote = {
      Asset("/", ""),
      Asset("/index.html", kMD5Hello, {{"Cache-Control", "no-cache"}, {"Content-Type", "text/html"}}),
      Asset("/about.html", "0123456789abcdef0123456789abcdef", {{"Content-Type", "text/html"}}),
      Asset("/data.json", kMD5Hello, {}),
      Asset("/README", kMD5Hello, {}),
      Asset("/old/gone.png", "ffff"),
      Asset("/zz.txt", "eeee"),
  };
  auto d = h.Diffs(remote);
  ASSERT_TRUE(d) << d.error().Message();

  // README is absent because its hash matches and it has no default attributes to differ.
  ASSERT_EQ(d->Added.size(), 1u);
  EXPECT_EQ(d->Added[0].FilePath, "/css/site.css");
  EXPECT_EQ(d->Added[0].Attrs, (HostingAssetAttributes{{"Content-Type", "text/css"}}));
  // Remote entries with no local file become Deleted.
  EXPECT_EQ(Paths(d->Deleted), (std::vector<std::string>{"/old/gone.png", "/zz.txt"}));

  // Walk order: about.html before data.json.
  ASSERT_EQ(d->Modified.size(), 2u);
  EXPECT_EQ(d->Modified[0].Asset.FilePath, "/about.html");
  EXPECT_TRUE(d->Modified[0].BodyModified);
  EXPECT_FALSE(d->Modified[0].AttrsModified);
  // The hash matches, but metadata.json gives application/json while the remote has none, so only
  // the attributes differ. The reported asset carries the metadata attributes.
  EXPECT_EQ(d->Modified[1].Asset.FilePath, "/data.json");
  EXPECT_FALSE(d->Modified[1].BodyModified);
  EXPECT_TRUE(d->Modified[1].AttrsModified);
  EXPECT_EQ(d->Modified[1].Asset.Attrs, (HostingAssetAttributes{{"Content-Type", "application/json"}}));

  // Sections come in the order Added, Deleted, Modified, each with a header and lines marked "+",
  // "-" and "*".
  EXPECT_EQ(d->Strings(),
            (std::vector<std::string>{"New hosting files", "  + /css/site.css", "Removed hosting files",
                                      "  - /old/gone.png", "  - /zz.txt", "Modified hosting files",
                                      "  * /about.html", "  * /data.json"}));
}

// Each case must make Diffs fail with a message that begins with want.
TEST(HostingDiffs, ListingFailures) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // below the hosting directory
    std::string cache;                                       // "" for none
    std::string want;                                        // the message begins with this
  };
  // A metadata entry naming a path missing from files/ is an error rather than ignored. Unparsable
  // metadata or cache aborts the listing. A missing files/ directory fails at its lstat.
  const Case cases[] = {
      {"metadata entry without a file",
       {{"files/index.html", "x"}, {"metadata.json", R"([{"path":"/gone.html","attrs":[]}])"}},
       "",
       "file '/gone.html' has an entry in metadata file, but does not appear in files directory"},
      {"metadata that is no JSON",
       {{"files/index.html", "x"}, {"metadata.json", "[{"}},
       "",
       "failed to read hosting metadata at "},
      {"cache that is no JSON", {{"files/index.html", "x"}}, "{", "failed to read hosting asset cache at "},
      {"no files directory", {{"metadata.json", "[]"}}, "", "lstat "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostingDir h;
    for (const auto& [rel, content] : c.files) h.Write(rel, content);
    // An empty string means no cache file, so the "{" case is a real unparsable cache.
    if (!c.cache.empty()) {
      ASSERT_TRUE(testing::WriteFile(h.cache, c.cache));
    }
    auto d = h.Diffs();
    ASSERT_FALSE(d);
    EXPECT_TRUE(d.error().Message().starts_with(c.want)) << d.error().Message();
  }
}

// Only regular files count as content. An aged temporary file of the form ".name.tmp-" plus twelve
// characters is deleted, a fresh one is left in place, a symlink is skipped and any other file
// type fails the listing.
TEST(HostingDiffs, OnlyRegularFilesAreContent) {
  HostingDir h;
  h.Write("files/index.html", "hello");
  h.Write("files/.index.html.tmp-0123456789ab", "half");    // left by a killed pull: goes
  h.Write("files/css/.site.css.tmp-aaaaaaaaaaaa", "half");  // just written: stays
  h.Write("files/.well-known.tmp-x", "hello");              // hidden, but not a temporary file
  // Only this temporary file is backdated. The css one keeps the current time, which is what keeps
  // it.
  SetMtime(h.root + "/files/.index.html.tmp-0123456789ab", 1700000000);
  ASSERT_EQ(::symlink("index.html", (h.root + "/files/link.html").c_str()), 0);  // not followed

  auto d = h.Diffs();
  ASSERT_TRUE(d) << d.error().Message();
  // The symlink and both temporary files are missing from Added, while the hidden
  // ".well-known.tmp-x" is listed as content.
  EXPECT_EQ(Paths(d->Added), (std::vector<std::string>{"/.well-known.tmp-x", "/index.html"}));
  EXPECT_FALSE(std::filesystem::exists(h.root + "/files/.index.html.tmp-0123456789ab"));
  EXPECT_TRUE(std::filesystem::exists(h.root + "/files/css/.site.css.tmp-aaaaaaaaaaaa"));

  // Anything else is refused by name rather than read (a FIFO would block the hashing).
  const std::string fifo = h.root + "/files/css/pipe.css";
  // The pipe is added after the first listing, so the second call must refuse it by type and name
  // its full path.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  auto refused = h.Diffs();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), fifo + " is a named pipe, not a regular file");
}

// Cancelling before the call makes Diffs return a Canceled error.
TEST(HostingDiffs, EndsWhenTheContextEnds) {
  HostingDir h;
  h.Write("files/a.txt", "hello");
  h.ctx.Cancel();
  auto d = h.Diffs();
  ASSERT_FALSE(d);
  EXPECT_TRUE(d.error().Is<Canceled>());
  EXPECT_FALSE(std::filesystem::exists(h.cache)) << "nothing half-listed is saved";
}

// An empty HasChanges gives no lines at all, not even headers.
TEST(HostingDiffs, StringsLeaveOutEmptySections) {
  HostingDiffs d;
  EXPECT_TRUE(d.Strings().empty());
  // The fields are asset, BodyModified, AttrsModified. Strings marks a modified file the same way
  // whichever flag is set.
  d.Modified.push_back({Asset("/a.css", "h"), false, true});
  EXPECT_EQ(d.Strings(), (std::vector<std::string>{"Modified hosting files", "  * /a.css"}));
}

// The lookup includes the dot and is case-sensitive. Unknown extensions and the empty string give
// nullopt.
TEST(ContentTypeByExtension, ExactExtensionWithItsDot) {
  EXPECT_EQ(ContentTypeByExtension(".html"), "text/html");
  EXPECT_EQ(ContentTypeByExtension(".rm"), "application/vnd.rn-realmedia");
  EXPECT_EQ(ContentTypeByExtension(".tar"), "application/x-tar");
  EXPECT_EQ(ContentTypeByExtension(".HTML"), std::nullopt);
  EXPECT_EQ(ContentTypeByExtension(".js"), "application/x-javascript");
  EXPECT_EQ(ContentTypeByExtension(".md"), std::nullopt);
  EXPECT_EQ(ContentTypeByExtension(""), std::nullopt);
}

// ---- uploading ----

// One hosting call to the test's app as the fake client records it: `verb`, the app, `rest`.
std::string AppCall(const std::string& verb, const std::string& rest) {
  // Mirrors the fake's record format. "group1" is the group that Upload passes.
  return verb + " group1/" + kApp + " " + rest;
}

// The calls `client` received, sorted (the workers make them in any order); each must be for the
// test's app.
std::vector<std::string> Sorted(const FakeDosk& client) {
  // Sorting makes comparisons independent of which worker made which call first.
  std::vector<std::string> calls = client.calls;
  std::sort(calls.begin(), calls.end());
  for (const std::string& call : calls) {
    EXPECT_NE(call.find(std::string(" group1/") + kApp + " "), std::string::npos) << call;
  }
  return calls;
}

// One change of every kind: two additions, one deletion, and modifications of attributes only,
// body only and both.
HostingDiffs SampleDiffs() {
  HostingDiffs d;
  d.Added = {Asset("/new.css", "a", {{"Content-Type", "text/css"}}), Asset("/new2.js", "b")};
  d.Deleted = {Asset("/old.html", "c")};
  d.Modified = {{Asset("/attrs.html", "d", {{"Cache-Control", "no-cache"}}), false, true},
                {Asset("/body.html", "e"), true, false},
                {Asset("/both.html", "f"), true, true}};
  return d;
}

// Collects, per run, the messages passed to the error handler, each progress pair, and the final
// result.
struct UploadRun {
  std::vector<std::string> errors;
  std::vector<std::pair<std::size_t, std::size_t>> progress;
  Result<void> result;
};

// Calls UploadHostingAssets with the local root "/app/hosting" and group "group1". The lambdas
// append to run without any lock.
UploadRun Upload(FakeDosk& client, const HostingDiffs& diffs, const Context& ctx = Context::Background()) {
  UploadRun run;
  std::thread::id caller = std::this_thread::get_id();
  run.result = Hosting::UploadHostingAssets(
      "/app/hosting", ctx, client, "group1",
      [&](const Error& e) {
        // The error handler must run on a thread other than the one that called
        // UploadHostingAssets.
        EXPECT_TRUE(std::this_thread::get_id() != caller) << "errHandler runs on the collector";
        run.errors.push_back(e.Message());
      },
      kApp, diffs, [&](std::size_t done, std::size_t total) { run.progress.emplace_back(done, total); });
  return run;
}

// Deleted gives a remove call. An attributes-only change gives an attribute call with the local
// attributes and no upload. Body-only, both-changed and added files are each uploaded from the
// local files directory.
TEST(UploadHostingAssets, RoutesEachChangeToItsRequest) {
  FakeDosk client;
  UploadRun run = Upload(client, SampleDiffs());
  ASSERT_TRUE(run.result) << run.result.error().Message();
  EXPECT_TRUE(run.errors.empty());

  // Only the attributes changed: an attribute update with the local attributes, no content.
  EXPECT_EQ(Sorted(client), (std::vector<std::string>{
                                AppCall("attributes", "/attrs.html Cache-Control=no-cache"),
                                AppCall("remove", "/old.html"),
                                AppCall("upload", "/body.html from /app/hosting/files"),
                                AppCall("upload", "/both.html from /app/hosting/files"),
                                AppCall("upload", "/new.css from /app/hosting/files"),
                                AppCall("upload", "/new2.js from /app/hosting/files"),
                            }));
  // One progress report per change, the last being 6 of 6.
  ASSERT_EQ(run.progress.size(), 6u);
  EXPECT_EQ(run.progress.back(), (std::pair<std::size_t, std::size_t>{6, 6}));
}

// Four of the six calls fail. All six are still made, the result counts the failures, and each
// failure is reported with a prefix that names its kind.
TEST(UploadHostingAssets, EveryJobRunsAndFailuresAreCounted) {
  FakeDosk client;
  for (const std::string& call :
       {AppCall("upload", "/new.css from /app/hosting/files"), AppCall("remove", "/old.html"),
        AppCall("attributes", "/attrs.html Cache-Control=no-cache"),
        AppCall("upload", "/body.html from /app/hosting/files")}) {
    // Errors are keyed by the exact call string, so the other two calls succeed.
    client.errors.emplace(call, Error("service said no"));
  }
  UploadRun run = Upload(client, SampleDiffs());
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error().Message(), "4 error(s) occurred while importing hosting assets");
  EXPECT_EQ(Sorted(client).size(), 6u);
  std::sort(run.errors.begin(), run.errors.end());
  EXPECT_EQ(run.errors,
            (std::vector<std::string>{"failed to add /new.css: service said no",
                                      "failed to remove /old.html: service said no",
                                      "failed to update /body.html: service said no",
                                      "failed to update attributes for /attrs.html: service said no"}));
}

// Sets TESSARY_HOSTING_CONCURRENCY for one scope (unset when `value` is null).
class ConcurrencySetting {
 public:
  // A null value leaves the variable unset. The destructor always unsets it, so each case starts
  // from no setting.
  explicit ConcurrencySetting(const char* value) {
    if (value != nullptr) setenv("TESSARY_HOSTING_CONCURRENCY", value, 1);
  }
  ~ConcurrencySetting() { unsetenv("TESSARY_HOSTING_CONCURRENCY"); }
};

// Measures the largest number of requests running at once. Unset or empty means 4, and "1" and "9"
// are taken as given.
TEST(UploadHostingAssets, RunsFourRequestsAtOnceUnlessToldOtherwise) {
  struct Case {
    const char* setting;
    int want;
  } cases[] = {{nullptr, 4}, {"", 4}, {"1", 1}, {"9", 9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting ? c.setting : "unset");
    ConcurrencySetting setting(c.setting);
    FakeDosk client;
    std::mutex mu;
    std::condition_variable cv;
    int inFlight = 0;
    int most = 0;
    // Each request raises the in-flight count, records the maximum, and waits until the maximum
    // reaches want. With 12 jobs and a limit of 9, the ninth request to arrive releases all
    // waiting ones. If the pool held fewer than want, each wait would end only at the 10-second
    // bound, and most would stay short of want.
    client.onCall = [&](const std::string&) {
      std::unique_lock lock(mu);
      most = std::max(most, ++inFlight);
      cv.notify_all();
      // Hold each request until as many as wanted are running; the bound only guards against a hang.
      cv.wait_for(lock, std::chrono::seconds(10), [&] { return most >= c.want; });
      --inFlight;
    };
    HostingDiffs d;
    for (int i = 0; i < 12; ++i) d.Added.push_back(Asset(Sprintf("/f%d.txt", i), "h"));
    UploadRun run = Upload(client, d);
    ASSERT_TRUE(run.result) << run.result.error().Message();
    // Equality also shows the pool never ran more than the configured number at once.
    EXPECT_EQ(most, c.want);
    EXPECT_EQ(Sorted(client).size(), 12u);
  }
}

TEST(UploadHostingAssets, AConcurrencyOutOfRangeFailsBeforeAnyRequest) {
  // Zero and 65 are outside 1 to 64. The rest are not plain decimal numbers: a sign, a word, a
  // trailing letter, or a leading space.
  for (const char* bad : {"0", "65", "-3", "four", "4x", " 4"}) {
    SCOPED_TRACE(bad);
    ConcurrencySetting setting(bad);
    FakeDosk client;
    UploadRun run = Upload(client, SampleDiffs());
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error().Message(),
              Sprintf("TESSARY_HOSTING_CONCURRENCY must be a whole number from 1 to 64, not %q", bad));
    // The setting is checked before any request is made.
    EXPECT_TRUE(Sorted(client).empty());
  }
}

TEST(UploadHostingAssets, CancelledRunStartsNoFurtherJobs) {
  HostingDiffs d;
  for (int i = 0; i < 20; ++i) d.Added.push_back(Asset(Sprintf("/f%d.txt", i), "h"));

  {
    SCOPED_TRACE("cancelled before the start");
    FakeDosk client;
    Context ctx = Context::Background().WithCancel();
    // Already cancelled: no request is made and no per-job error is reported. One error counts all
    // 20 changes as not made and is Canceled.
    ctx.Cancel();
    UploadRun run = Upload(client, d, ctx);
    ASSERT_FALSE(run.result);
    // One error says what happened; the jobs it left are not reported one by one.
    EXPECT_EQ(run.result.error().Message(),
              "importing hosting assets was interrupted: 20 of 20 changes not made: context canceled");
    EXPECT_TRUE(run.result.error().Is<Canceled>());
    EXPECT_TRUE(Sorted(client).empty());
    EXPECT_TRUE(run.errors.empty());
  }
  {
    SCOPED_TRACE("cancelled by the first request");
    FakeDosk client;
    Context ctx = Context::Background().WithCancel();
    // The first request cancels the context. Only the jobs already held by workers, at most 4 at
    // the default concurrency, can still be made.
    client.onCall = [&](const std::string&) { ctx.Cancel(); };
    UploadRun run = Upload(client, d, ctx);
    ASSERT_FALSE(run.result);
    // Only requests already taken by a worker when the cancel came can have been made.
    std::size_t made = Sorted(client).size();
    EXPECT_GE(made, 1u);
    EXPECT_LE(made, 4u);
    // The message counts exactly the changes that were not attempted, 20 minus the calls recorded.
    EXPECT_EQ(run.result.error().Message(),
              Sprintf("importing hosting assets was interrupted: %d of 20 changes not made: context canceled",
                      20 - made));
    EXPECT_TRUE(run.errors.empty());
  }
}

// ---- downloading ----

// Serves bodies by URL; a URL that is not listed fails the request.
class FakeAssets : public http::AssetClient {
 public:
  struct Answer {
    int status = 200;
    std::string body;
    bool breakMidway = false;  // the body fails after its first half
  };
  std::map<std::string, Answer> answers;

  Result<http::Response> Get(const Context&, std::string_view url) override {
    {
      std::lock_guard lock(mu_);
      requested.insert(std::string(url));
    }
    auto it = answers.find(std::string(url));
    // An unlisted URL fails before any status, as a refused connection would.
    if (it == answers.end()) return Fail(Error(Sprintf("connect %s: refused", url)));
    http::Response resp;
    resp.status = it->second.status;
    // A broken body gets only the first half of the text and then errors.
    if (it->second.breakMidway) {
      resp.body = std::make_unique<BrokenBody>(it->second.body.substr(0, it->second.body.size() / 2));
    } else {
      resp.body = http::BytesReader(it->second.body);
    }
    return resp;
  }

  std::set<std::string> Requested() {
    std::lock_guard lock(mu_);
    return requested;
  }

 private:
  // Gives its bytes a few at a time, then fails.
  class BrokenBody : public http::BodyReader {
   public:
    explicit BrokenBody(std::string head) : head_(std::move(head)) {}
    Result<std::size_t> Read(char* buf, std::size_t n) override {
      if (head_.empty()) return Fail(Error("connection reset"));
      // At most 3 bytes per read, so the reader must loop. Once the head is used up, every read
      // fails instead of returning 0 for end of body.
      std::size_t k = std::min<std::size_t>({n, head_.size(), 3});
      std::memcpy(buf, head_.data(), k);
      head_.erase(0, k);
      return k;
    }

   private:
    std::string head_;
  };
  std::mutex mu_;
  std::set<std::string> requested;
};

// Every remote asset gets hash "h" and a URL made from a fixed prefix and its path. FakeAssets
// answers are keyed by that URL.
HostingAsset Remote(std::string path, HostingAssetAttributes attrs = {}) {
  HostingAsset a = Asset(path, "h", std::move(attrs));
  a.URL = "http://127.0.0.1:9/assets" + path;
  return a;
}

// metadata.json gets an entry only when an asset's known attributes differ from its extension
// default. The entry then lists all known attributes. "/b.css" lacks the css content type, so it
// gets an entry whose list is empty once X-Custom is dropped, while "/a.css" keeps its default
// Content-Type beside Cache-Control.
TEST(WriteHostingAssets, MetadataKeepsOnlyWhatDiffersFromTheDefaults) {
  struct Case {
    const char* name;
    std::vector<HostingAsset> assets;
    std::string want;
  };
  const Case cases[] = {
      {"nothing to keep",
       {Remote("/index.html", {{"Content-Type", "text/html"}}), Remote("/plain.bin")},
       "[]"},
      {"content type other than the default",
       {Remote("/index.html", {{"Content-Type", "text/plain"}})},
       R"([{"path":"/index.html","attrs":[{"name":"Content-Type","value":"text/plain"}]}])"},
      {"upper-case extension has no default",
       {Remote("/INDEX.HTML", {{"Content-Type", "text/html"}})},
       R"([{"path":"/INDEX.HTML","attrs":[{"name":"Content-Type","value":"text/html"}]}])"},
      {"unknown attribute names are left out",
       {Remote("/a.css", {{"Content-Type", "text/css"}, {"X-Custom", "1"}, {"Cache-Control", "max-age=60"}}),
        Remote("/b.css", {{"X-Custom", "1"}})},
       R"([{"path":"/a.css","attrs":[{"name":"Content-Type","value":"text/css"},{"name":"Cache-Control","value":"max-age=60"}]},)"
       R"({"path":"/b.css","attrs":[]}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    FakeAssets assets;
    // Each download succeeds with "x", so only the metadata varies between cases.
    for (const HostingAsset& a : c.assets) assets.answers[a.URL] = {200, "x"};
    auto r = WriteHostingAssets(Context::Background(), assets, tmp.Path(), "group1", kApp, c.assets);
    ASSERT_TRUE(r) << r.error().Message();
    // The metadata goes under hosting/ of the directory passed in.
    EXPECT_EQ(ReadFile(tmp.Join("hosting/metadata.json")), c.want);
  }
}

// A 404 and a refused request count as two errors while the other files are still written.
// "/docs/", ending in a slash, is skipped without a request and without an error.
TEST(WriteHostingAssets, FailedDownloadsAreCountedAndTheRestWritten) {
  TempDir tmp;
  FakeAssets assets;
  std::vector<HostingAsset> remote = {Remote("/index.html"), Remote("/css/site.css"), Remote("/missing.png"),
                                      Remote("/refused.js"), Remote("/img/logo.svg"), Remote("/docs/")};
  assets.answers[remote[0].URL] = {200, "<html></html>"};
  assets.answers[remote[1].URL] = {200, "body{}"};
  assets.answers[remote[2].URL] = {404, "not here"};
  assets.answers[remote[4].URL] = {200, std::string(100000, 's')};
  remote[4].FileSize = 100000;  // a body does not run past its listed size
  // remote[3] has no answer: the request fails.

  std::vector<std::pair<std::size_t, std::size_t>> progress;
  std::mutex mu;
  auto r = WriteHostingAssets(Context::Background(), assets, tmp.Path(), "group1", kApp, remote,
                              [&](std::size_t done, std::size_t total) {
                                std::lock_guard lock(mu);
                                progress.emplace_back(done, total);
                              });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "2 error(s) occurred while exporting hosting assets");
  std::string files = tmp.Join("hosting/files");
  EXPECT_EQ(ReadFile(files + "/index.html"), "<html></html>");
  EXPECT_EQ(ReadFile(files + "/css/site.css"), "body{}");
  EXPECT_EQ(ReadFile(files + "/img/logo.svg"), std::string(100000, 's'));
  // A 404 body is not written as the file.
  EXPECT_FALSE(ReadFile(files + "/missing.png"));
  EXPECT_FALSE(std::filesystem::exists(files + "/docs"));
  // A directory entry is never requested.
  EXPECT_FALSE(assets.Requested().contains(remote[5].URL));
  ASSERT_FALSE(progress.empty());
  // Progress counts every asset, including failed and skipped ones.
  EXPECT_EQ(progress.back(), (std::pair<std::size_t, std::size_t>{6, 6}));
}

// Each path that resolves outside hosting/files is one error and is refused before any request.
// "/a/../../files-b/y" lands in a sibling whose name begins with "files", so the check must
// compare whole path components.
TEST(WriteHostingAssets, RefusesPathsOutsideTheFilesDirectory) {
  TempDir tmp;
  std::string root = tmp.Join("app");
  FakeAssets assets;
  std::vector<HostingAsset> remote = {Remote("/../x"), Remote("/../../escaped.txt"),
                                      Remote("/a/../../files-b/y"), Remote("/ok.txt")};
  for (const HostingAsset& a : remote) assets.answers[a.URL] = {200, "evil"};
  auto r = WriteHostingAssets(Context::Background(), assets, root, "group1", kApp, remote);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "3 error(s) occurred while exporting hosting assets");
  EXPECT_EQ(ReadFile(root + "/hosting/files/ok.txt"), "evil");
  // "/../x" would resolve to hosting/x.
  EXPECT_FALSE(std::filesystem::exists(root + "/hosting/x"));
  EXPECT_FALSE(std::filesystem::exists(tmp.Join("escaped.txt")));
  EXPECT_FALSE(std::filesystem::exists(root + "/hosting/files-b"));
  // Refused before any request was made.
  EXPECT_EQ(assets.Requested(), (std::set<std::string>{remote[3].URL}));
}

// A transfer that breaks partway leaves the old file as it was, and nothing else in the directory.
TEST(WriteHostingAssets, BrokenTransferKeepsThePreviousFile) {
  TempDir tmp;
  std::string files = tmp.Join("hosting/files");
  ASSERT_TRUE(testing::WriteFile(files + "/page.html", "old page"));
  FakeAssets assets;
  HostingAsset page = Remote("/page.html");
  assets.answers[page.URL] = {200, "a new page that never fully arrives", true};
  auto r = WriteHostingAssets(Context::Background(), assets, tmp.Path(), "group1", kApp, {page});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "1 error(s) occurred while exporting hosting assets");
  EXPECT_EQ(ReadFile(files + "/page.html"), "old page");
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(files)) names.push_back(e.path().filename());
  // Only the original name remains, so no partial download is left under another name.
  EXPECT_EQ(names, (std::vector<std::string>{"page.html"}));
}

// From a subdirectory of the app it returns the app's hosting path, even though that directory
// does not exist. From a directory outside any app it succeeds with an empty string.
TEST(FindAppHosting, HostingDirectoryOfTheApp) {
  TempDir tmp;
  ASSERT_TRUE(testing::WriteFile(tmp.Join("app/.kiv/meta.json"), R"({"config_version": 20230101})"));
  ASSERT_TRUE(testing::WriteFile(tmp.Join("app/root_config.json"), R"({"name": "shop"})"));
  ASSERT_TRUE(testing::WriteFile(tmp.Join("app/functions/x.js"), ""));
  auto found = FindAppHosting(tmp.Join("app/functions"));
  ASSERT_TRUE(found) << found.error().Message();
  EXPECT_EQ(*found, tmp.Join("app/hosting"));
  auto none = FindAppHosting(tmp.Path());
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, "");
}

}  // namespace
}  // namespace tessary::local

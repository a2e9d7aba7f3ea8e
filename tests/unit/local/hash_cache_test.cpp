// The hosting hash cache file: every form it may hold is read, only the listed app's section is
// decoded, the others survive a save as they were, and hashing refuses what is no regular file
// and stops when the context ends.
#include "local/hash_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/format.h"
#include "support/process.h"

namespace tessary::local {
namespace {

using dosk::HostingAssetData;
using testing::ReadFile;
using testing::TempDir;

// The app whose section Load decodes unless another is passed.
constexpr const char* kApp = "64a0c0ffee";

// tmp is declared before path, so path's initializer can use it. Without Write, the cache
// directory and file do not exist.
struct CacheFile {
  TempDir tmp;
  std::string path = tmp.Join("cache/hosting-assets.json");
  void Write(const std::string& text) { ASSERT_TRUE(testing::WriteFile(path, text)); }
  Result<HashCache> Load(const std::string& app = kApp) { return HashCache::Load(path, app); }
};

TEST(HashCache, ReadsEveryFormOfTheFile) {
  struct Case {
    const char* name;
    std::string text;
    std::string key;
    HostingAssetData want;
  };
  // Fields in order: FilePath, FileHash, FileSize, LastModified.
  const HostingAssetData a{"/a.txt", "5d41", 5, 1700000000};
  // A duplicated app key resolves to its last section. Whole numbers written as 5.0 or 1.7e9
  // decode as integers, and absent or null members give empty or zero.
  const Case cases[] = {
      {"as written",
       R"({"64a0c0ffee":{"/a.txt":{"path":"/a.txt","hash":"5d41","size":5,"last_modified":1700000000}}})",
       "/a.txt", a},
      {"spaced, members in another order, unknown members",
       " {\n \"64a0c0ffee\" : { \"/a.txt\" : { \"size\" : 5 , \"x\" : [1, {\"y\": null}], \"hash\" : "
       "\"5d41\" ,"
       " \"last_modified\" : 1700000000, \"path\" : \"/a.txt\" } } }\n",
       "/a.txt", a},
      {"whole numbers written as decimals",
       R"({"64a0c0ffee":{"/a.txt":{"path":"/a.txt","hash":"5d41","size":5.0,"last_modified":1.7e9}}})",
       "/a.txt", a},
      {"empty members left out and null ones", R"({"64a0c0ffee":{"/a.txt":{"path":"/a.txt","hash":null}}})",
       "/a.txt", HostingAssetData{"/a.txt", "", 0, 0}},
      {"escapes in names",
       R"({"64a0c0ffee":{"\/caf\u00e9 \"x\"\ud83d\ude00.txt":)"
       R"({"path":"\/caf\u00e9 \"x\"\ud83d\ude00.txt","size":1}}})",
       "/caf\xc3\xa9 \"x\"\xf0\x9f\x98\x80.txt",
       HostingAssetData{"/caf\xc3\xa9 \"x\"\xf0\x9f\x98\x80.txt", "", 1, 0}},
      {"the last of two sections of the app",
       R"({"64a0c0ffee":{"/a.txt":{"path":"/old"}},"other":{},)"
       R"("64a0c0ffee":{"/a.txt":{"path":"/a.txt","hash":"5d41","size":5,"last_modified":1700000000}}})",
       "/a.txt", a},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CacheFile f;
    f.Write(c.text);
    auto cache = f.Load();
    ASSERT_TRUE(cache) << cache.error().Message();
    const HostingAssetData* d = cache->Find(c.key);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->FilePath, c.want.FilePath);
    EXPECT_EQ(d->FileHash, c.want.FileHash);
    EXPECT_EQ(d->FileSize, c.want.FileSize);
    EXPECT_EQ(d->LastModified, c.want.LastModified);
    // Loading alone never marks the cache dirty.
    EXPECT_FALSE(cache->Dirty());
  }

  // Nothing there, or nothing in it.
  for (const char* text : {"", "null", " null ", R"({"64a0c0ffee":null})", "{}"}) {
    CacheFile f;
    // An empty text means nothing is written, so Load sees no file and still succeeds.
    if (*text != '\0') f.Write(text);
    auto cache = f.Load();
    ASSERT_TRUE(cache) << text << ": " << cache.error().Message();
    EXPECT_EQ(cache->Find("/a.txt"), nullptr);
  }
}

TEST(HashCache, DamagedFilesAreRefusedByName) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;  // after "failed to read hosting asset cache at <path>: "
  };
  // Other apps' sections must be well-formed JSON objects, but only the listed app's entries are
  // type-checked.
  const Case cases[] = {
      {"cut short", R"({"64a0c0ffee":{"/a":{"path":"/a")", "invalid JSON"},
      {"cut short in another app", R"({"other":{"/a":{"path":"/a")", "invalid JSON"},
      {"brackets that do not match in another app", R"({"other":{"/a":[}}})", "invalid JSON"},
      {"a string never closed in another app", R"({"other":{"/a:{}}})", "invalid JSON"},
      {"control byte in a string", "{\"64a0c0ffee\":{\"/a\nb\":{}}}", "invalid JSON"},
      {"lone surrogate", R"({"64a0c0ffee":{"/\udc00":{}}})", "invalid JSON"},
      {"text after the object", R"({} {})", "invalid JSON"},
      {"a list", R"([1])", "expected an object"},
      {"the app's section a list", R"({"64a0c0ffee":[]})", "the section of 64a0c0ffee is not an object"},
      {"another section a string", R"({"other":"x"})", "the section of other is not an object"},
      {"an entry of the wrong type", R"({"64a0c0ffee":{"/a":{"path":"/a","size":"5"}}})",
       "failed to decode hosting asset: member \"size\" is not an integer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CacheFile f;
    f.Write(c.text);
    auto cache = f.Load();
    ASSERT_FALSE(cache);
    EXPECT_EQ(cache.error().Message(), "failed to read hosting asset cache at " + f.path + ": " + c.want);
  }
}

TEST(HashCache, SaveKeepsOtherAppsAsTheyWereAndSortsEntries) {
  CacheFile f;
  // Another app's section is not decoded: even an entry the decoder would refuse is kept.
  f.Write(
      R"({ "zz" : { "/x" : { "size" : "not a number" } }, "aa":{"/y":{"path":"/y","size":1}}, "gone":null,)"
      R"("64a0c0ffee":{"/b":{"path":"/b","hash":"bb","size":2,"last_modified":3}}})");
  auto cache = f.Load();
  ASSERT_TRUE(cache) << cache.error().Message();
  cache->Put({"/a", "aa", 1, 4});
  cache->Put({"/b", "b2", 0, 0});       // replaced; empty members left out
  cache->Put({"/\x01\xff", "", 7, 0});  // invalid UTF-8 replaced, control bytes escaped
  EXPECT_TRUE(cache->Dirty());
  ASSERT_TRUE(cache->Save());
  const std::string odd = "/\\u0001\xEF\xBF\xBD";
  EXPECT_EQ(
      ReadFile(f.path),
      "{\"64a0c0ffee\":{\"" + odd + "\":{\"path\":\"" + odd + "\",\"size\":7}," +
          R"("/a":{"path":"/a","hash":"aa","size":1,"last_modified":4},"/b":{"path":"/b","hash":"b2"}},)"
          R"("aa":{"/y":{"path":"/y","size":1}},"zz":{ "/x" : { "size" : "not a number" } }})");
}

TEST(HashCache, ManyEntriesRoundTrip) {
  CacheFile f;
  {
    auto cache = f.Load();
    ASSERT_TRUE(cache);
    for (int i = 0; i < 20000; ++i)
      cache->Put({Sprintf("/d%d/f%d.html", i % 97, i), Sprintf("%032x", i), i + 1, 1700000000 + i});
    ASSERT_TRUE(cache->Save());
  }
  auto again = f.Load();
  ASSERT_TRUE(again);
  for (int i : {0, 1, 9999, 19999}) {
    const HostingAssetData* d = again->Find(Sprintf("/d%d/f%d.html", i % 97, i));
    ASSERT_NE(d, nullptr) << i;
    EXPECT_EQ(d->FileHash, Sprintf("%032x", i));
    EXPECT_EQ(d->FileSize, i + 1);
    EXPECT_EQ(d->LastModified, 1700000000 + i);
  }
  // Another app sees none of them, and keeps them when it saves.
  auto other = f.Load("other");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->Find("/d0/f0.html"), nullptr);
  other->Put({"/x", "h", 1, 1});
  ASSERT_TRUE(other->Save());
  auto mine = f.Load();
  ASSERT_TRUE(mine);
  // 19890 % 97 is 5 (97 × 205 = 19885), hence /d5/f19890.html.
  EXPECT_NE(mine->Find("/d5/f19890.html"), nullptr);
}

TEST(MD5File, HashesRegularFilesOnly) {
  TempDir tmp;
  const std::string file = tmp.Join("a.txt"), empty = tmp.Join("empty"), fifo = tmp.Join("pipe.html");
  ASSERT_TRUE(testing::WriteFile(file, "hello"));
  ASSERT_TRUE(testing::WriteFile(empty, ""));
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  Context ctx = Context::Background();
  // The expected values are the MD5 digests of "hello" and of empty input.
  EXPECT_EQ(*MD5File(ctx, file), "5d41402abc4b2a76b9719d911017c592");
  EXPECT_EQ(*MD5File(ctx, empty), "d41d8cd98f00b204e9800998ecf8427e");
  auto r = MD5File(ctx, fifo);
  ASSERT_FALSE(r);
  // The FIFO is refused by its file type, and the message names that type.
  EXPECT_EQ(r.error().Message(), fifo + " is a named pipe, not a regular file");
}

TEST(MD5File, StopsWhenTheContextEnds) {
  TempDir tmp;
  const std::string file = tmp.Join("big.mp4");
  ASSERT_TRUE(testing::WriteFile(file, std::string(1 << 20, 'x')));
  Context ctx = Context::Background().WithCancel();
  // Cancelled before the call, so MD5File returns an error that Is<Canceled> instead of hashing
  // the 1 MiB file.
  ctx.Cancel();
  auto r = MD5File(ctx, file);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is<Canceled>());
}

}  // namespace
}  // namespace tessary::local

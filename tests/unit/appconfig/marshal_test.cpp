// Files, list directories, functions, root detection and the tree entry points.
#include "appconfig/io/common/marshal.h"

#include <gtest/gtest.h>

#include "appconfig/io/tree.h"

namespace tessary::appconfig {
namespace {

// Creates the parent directories with kDirMode before writing, so a test can drop a file at any
// depth. An ASSERT inside a void helper returns only from the helper: the test is marked failed,
// but the caller keeps running.
void put(MemoryFileSystem& fs, const std::string& path, std::string_view text) {
  ASSERT_TRUE(fs.MkdirAll(DirName(path), kDirMode));
  ASSERT_TRUE(fs.WriteFile(path, text, kFileMode));
}

TEST(MarshalJSONToFile, WritesTheFileFormAndReadsBack) {
  MemoryFileSystem fs;
  Hosting h{.Enabled = true, .CustomDomain = "<b>.example"};
  ASSERT_TRUE(MarshalJSONToFile(fs, "/a/b", "h.json", h));
  EXPECT_EQ(*fs.ReadFile("/a/b/h.json"),
            "{\n    \"enabled\": true,\n    \"custom_domain\": \"\\u003cb\\u003e.example\"\n}\n");
  EXPECT_EQ(*fs.Mode("/a/b"), kDirMode);
  EXPECT_EQ(*fs.Mode("/a/b/h.json"), kFileMode);
  Hosting back;
  // Reading the file back must give a value equal to the original, so the escaped characters
  // decode to the same string.
  ASSERT_TRUE(UnmarshalJSONFromFile(fs, "/a/b/h.json", back));
  EXPECT_EQ(back, h);

  // A null pointer is refused outright rather than written as the text null.
  auto nil = MarshalJSONToFile(fs, "/a", "n.json", nullptr);
  ASSERT_FALSE(nil);
  EXPECT_EQ(nil.error().Message(), "cannot marshal nil data into a file");
  // A value that encodes as null is not "no value".
  ASSERT_TRUE(MarshalJSONToFile(fs, "/a", "null.json", std::optional<Hosting>{}));
  // An empty optional gives exactly the four letters null plus the trailing newline.
  EXPECT_EQ(*fs.ReadFile("/a/null.json"), "null\n");
}

// A missing file must be reported so that IsNotFound recognises it. That lets callers treat
// "absent" differently from "present but broken".
TEST(UnmarshalJSONFromFile, MissingAndBrokenFiles) {
  MemoryFileSystem fs;
  Hosting h;
  auto missing = UnmarshalJSONFromFile(fs, "/nope.json", h);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(IsNotFound(missing.error()));

  put(fs, "/bad.json", "{\"enabled\": tru}");
  auto bad = UnmarshalJSONFromFile(fs, "/bad.json", h);
  ASSERT_FALSE(bad);
  EXPECT_FALSE(IsNotFound(bad.error()));
  // The parse error starts with the path and gives a zero-based byte offset. In {"enabled": tru},
  // the 't' is at offset 12 and the '}' that cuts the literal short is at offset 15.
  EXPECT_EQ(bad.error().Message(), "/bad.json: invalid character '}' in literal true (offset 15)");
}

// Only regular files ending in .json are decoded, and results come back in file-name order, not in
// the order the files were written.
TEST(UnmarshalJSONFromDirectory, ReadsJsonFilesInNameOrder) {
  MemoryFileSystem fs;
  // A missing directory is treated like an empty one: the call succeeds with no items.
  auto none = UnmarshalJSONFromDirectory<LogForwarder>(fs, "/missing");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  put(fs, "/d/b.json", R"({"name":"b"})");
  put(fs, "/d/a.json", R"({"name":"a"})");
  put(fs, "/d/notes.txt", "not json");
  // This is a directory whose name ends in .json. It must be skipped rather than opened, or the
  // whole read would fail.
  ASSERT_TRUE(fs.MkdirAll("/d/c.json", kDirMode));
  auto got = UnmarshalJSONFromDirectory<LogForwarder>(fs, "/d");
  ASSERT_TRUE(got);
  // Two items come back, a.json and b.json. The notes.txt file and the c.json directory are left
  // out.
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].Name, "a");
  EXPECT_EQ((*got)[1].Name, "b");

  // One failing check fails the whole read.
  auto checked = UnmarshalJSONFromDirectory<LogForwarder>(
      fs, "/d", [](const LogForwarder& f, const std::string&) -> Result<void> {
        // The check sees each decoded item. Its error is returned as the read's own error, with
        // the message unchanged.
        if (f.Name == "b") return Fail(Error("bad b"));
        return {};
      });
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().Message(), "bad b");
}

// The name function's result is used as the file name exactly, with no extension added. items[1]
// has an empty Name, so writing it fails.
TEST(MarshalJSONToDirectory, NamesAreCheckedAndOthersLeftAlone) {
  MemoryFileSystem fs;
  put(fs, "/d/keep.json", "old");
  std::vector<LogForwarder> items(2);
  items[0].Name = "one";
  auto r =
      MarshalJSONToDirectory<LogForwarder>(fs, "/d", items, [](const LogForwarder& f) { return f.Name; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "must supply a non-empty string for filename");
  EXPECT_TRUE(fs.ReadFile("/d/one"));  // written before the failure
  // Files already in the directory are neither removed nor overwritten when their names are not
  // produced.
  EXPECT_EQ(*fs.ReadFile("/d/keep.json"), "old");

  // A name from the app's data cannot lead out of the directory.
  std::vector<LogForwarder> evil(1);
  // The relative segments would lead outside /d. The test checks that the write fails and that
  // nothing appears at /etc/x.json.
  evil[0].Name = "../../etc/x";
  auto e = MarshalJSONToDirectory<LogForwarder>(fs, "/d", evil,
                                                [](const LogForwarder& f) { return f.Name + ".json"; });
  ASSERT_FALSE(e);
  EXPECT_FALSE(fs.ReadFile("/etc/x.json"));
}

TEST(ReadFunctions, ListedThenUnlistedSources) {
  MemoryFileSystem fs;
  put(fs, "/app/functions/config.json",
      R"([{"name":"hello","private":true,"run_as_system":true},{"name":"hello.test","private":false}])");
  put(fs, "/app/functions/hello.js", "exports = 1;");
  put(fs, "/app/functions/hello.test.js", "test");
  put(fs, "/app/functions/lib/util.js", "util");
  put(fs, "/app/functions/node_modules/x.js", "dep");
  put(fs, "/app/functions/readme.md", "doc");
  // The listed hello.test entry and hello.test.js are absent from the result, and so are
  // node_modules/x.js and readme.md.
  auto got = ReadFunctions(fs, "/app/functions");
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].Name, "hello");
  EXPECT_TRUE((*got)[0].Private);
  EXPECT_TRUE((*got)[0].RunAsSystem);
  EXPECT_EQ((*got)[0].Source, "exports = 1;");
  // An unlisted source is named by its path relative to functions/ without the .js suffix. It gets
  // DisableArgLogs set and Private cleared.
  EXPECT_EQ((*got)[1].Name, "lib/util");
  EXPECT_TRUE((*got)[1].DisableArgLogs);
  EXPECT_FALSE((*got)[1].Private);
  EXPECT_EQ((*got)[1].Source, "util");

  // A functions directory that does not exist gives an empty result, not an error.
  auto none = ReadFunctions(fs, "/other/functions");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(ReadFunctions, Errors) {
  MemoryFileSystem fs;
  put(fs, "/a/functions/config.json", R"([{"name":"hello"}])");
  auto missing = ReadFunctions(fs, "/a/functions");
  // A listed function with no source file is an error, and the underlying open error is kept at
  // the end of the message.
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(),
            "cannot find source file for function 'hello' listed in functions/config.json: "
            "open /a/functions/hello.js: no such file or directory");

  put(fs, "/b/functions/config.json", R"({"name":"hello"})");
  auto bad = ReadFunctions(fs, "/b/functions");
  ASSERT_FALSE(bad);
  // config.json must hold an array; a single object is rejected, and the error is prefixed with
  // context and the path.
  EXPECT_EQ(bad.error().Message(),
            "could not read functions config file: /b/functions/config.json: "
            "cannot unmarshal object into value of type array");
}

// In C++ the name "a\\b" is a, backslash, b. The backslash becomes a directory separator for the
// source file, while config.json keeps the name itself, escaped again as JSON.
TEST(WriteFunctions, BackslashNamesNestAndReadBack) {
  MemoryFileSystem fs;
  Meta meta;
  meta.RootDir = "/app";
  Function f;
  f.Name = "a\\b";
  f.Source = "src";
  ASSERT_TRUE(WriteFunctions(fs, {f}, meta));
  EXPECT_EQ(*fs.ReadFile("/app/functions/a/b.js"), "src");
  // The config entry holds only name and private, even when Private is false.
  EXPECT_EQ(*fs.ReadFile("/app/functions/config.json"),
            "[\n    {\n        \"name\": \"a\\\\b\",\n        \"private\": false\n    }\n]\n");
  // The listed name finds its nested source, which is then not read a second time.
  auto back = ReadFunctions(fs, "/app/functions");
  ASSERT_TRUE(back) << back.error().Message();
  ASSERT_EQ(back->size(), 1u);
  // The whole Function read back must equal f, including its name with the backslash.
  EXPECT_EQ((*back)[0], f);

  MemoryFileSystem empty;
  // Writing no functions still creates functions/config.json containing an empty array.
  ASSERT_TRUE(WriteFunctions(empty, {}, meta));
  EXPECT_EQ(*empty.ReadFile("/app/functions/config.json"), "[]\n");
}

// determineLocalConfigVersion walks up from the start directory. root_config.json means 20230101
// and tavin_config.json means 20210101. config.json and yarrel.json are recognised only so that
// they can be refused with their versions.
TEST(RootDetection, VersionsAndSearchDepth) {
  struct Case {
    const char* name;
    std::vector<const char*> files;
    const char* start;
    int version;
    const char* root;
    const char* error;
  };
  // version and root are checked only when error is null.
  const Case kCases[] = {
      {"20230101", {"/r/root_config.json"}, "/r", kConfigVersion20230101, "/r", nullptr},
      {"upper root_config wins over tavin below",
       {"/r/root_config.json", "/r/x/y/tavin_config.json"},
       "/r/x/y",
       kConfigVersion20230101,
       "/r",
       nullptr},
      {"20210101", {"/r/tavin_config.json"}, "/r/x", kConfigVersion20210101, "/r", nullptr},
      {"20200603 refused", {"/r/config.json"}, "/r", 0, nullptr, "unsupported config version: 20200603"},
      {"20180301 refused", {"/r/yarrel.json"}, "/r", 0, nullptr, "unsupported config version: 20180301"},
      {"seventh parent found",
       {"/r/root_config.json"},
       "/r/1/2/3/4/5/6/7",
       kConfigVersion20230101,
       "/r",
       nullptr},
      {"eighth parent not found",
       {"/r/root_config.json"},
       "/r/1/2/3/4/5/6/7/8",
       0,
       nullptr,
       "could not find root config file"},
      {"a directory is not a root file",
       {"/r/root_config.json/x"},
       "/r",
       0,
       nullptr,
       "could not find root config file"},
      {"start missing", {"/r/root_config.json"}, "/nowhere", 0, nullptr, "could not find root config file"},
  };
  // Each case builds a fresh file system, so files from one case cannot affect the next.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    MemoryFileSystem fs;
    for (const char* f : c.files) put(fs, f, "{}");
    // The "/nowhere" case leaves its start directory uncreated, so it checks the same not-found
    // error on a missing path.
    if (std::string(c.start) != "/nowhere") {
      ASSERT_TRUE(fs.MkdirAll(c.start, kDirMode));
    }
    // The search looks at the start directory and up to seven parents. From /r/1/2/3/4/5/6/7, the
    // seventh parent is /r. From /r/1/2/3/4/5/6/7/8, /r would be the eighth parent, so it is never
    // reached.
    auto r = determineLocalConfigVersion(fs, c.start);
    if (c.error != nullptr) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Message(), c.error);
      continue;
    }
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->version, c.version);
    EXPECT_EQ(r->rootDir, c.root);
  }
}

// ReadAppFromFS takes the version from .kiv/meta.json when that file exists, and from the root
// file otherwise.
TEST(ReadAppFromFS, MetadataAndVersionErrors) {
  {
    MemoryFileSystem fs;
    put(fs, "/r/root_config.json", R"({"name":"n"})");
    auto got = ReadAppFromFS(fs, "/r");
    ASSERT_TRUE(got) << got.error().Message();
    // There is no meta.json here, so the version comes from root_config.json, and AppID and
    // GroupID stay empty.
    EXPECT_EQ(got->meta.ConfigVersion, kConfigVersion20230101);
    EXPECT_TRUE(got->meta.AppID.empty());
    EXPECT_TRUE(got->meta.GroupID.empty());
    EXPECT_EQ(got->meta.RootDir, "/r");
    EXPECT_EQ(got->app.Name, "n");
  }
  {
    // The metadata's version chooses the reader, not the root file.
    MemoryFileSystem fs;
    put(fs, "/r/root_config.json", "{}");
    put(fs, "/r/.kiv/meta.json", R"({"config_version":5})");
    auto got = ReadAppFromFS(fs, "/r");
    ASSERT_FALSE(got);
    // The root file alone would pick the 20230101 reader, but the metadata's version 5 wins and is
    // refused.
    EXPECT_EQ(got.error().Message(), "config version '5' is not supported in current version of the cli");
  }
  {
    MemoryFileSystem fs;
    put(fs, "/r/root_config.json", "{}");
    put(fs, "/r/.kiv/meta.json", "{oops");
    auto got = ReadAppFromFS(fs, "/r");
    ASSERT_FALSE(got);
    EXPECT_EQ(
        got.error().Message(),
        "/r/.kiv/meta.json: invalid character 'o' looking for beginning of object key string (offset 1)");
  }
  {
    MemoryFileSystem fs;
    put(fs, "/r/root_config.json", "{}");
    put(fs, "/r/sync/config.json", "[");
    auto got = ReadAppFromFS(fs, "/r");
    ASSERT_FALSE(got);
    // A failure inside the layout reader is wrapped first with the layout's name, then with which
    // file failed.
    EXPECT_EQ(got.error().Message(),
              "failed to read local v20230101 app structure: could not read sync config file: "
              "/r/sync/config.json: unexpected end of JSON input");
  }
}

// With no version set in meta, the app's contents choose the layout. HTTP services lead to the
// 20210101 files, and a plain app leads to root_config.json.
TEST(WriteAppToFS, ChoosesTheLayoutAndRefusesBadInput) {
  App withHttp;
  withHttp.HTTPServices = std::vector<ExternalService>{ExternalService{}};
  (*withHttp.HTTPServices)[0].Name = "h";
  MemoryFileSystem fs;
  Meta meta;
  meta.RootDir = "/r";
  ASSERT_TRUE(WriteAppToFS(fs, meta, withHttp));
  EXPECT_TRUE(fs.ReadFile("/r/tavin_config.json"));
  EXPECT_TRUE(fs.ReadFile("/r/http_endpoints/h/config.json"));
  // The metadata records the layout that was chosen. It writes empty app_id and group_id, but
  // leaves client_app_id out when it is empty.
  EXPECT_EQ(*fs.ReadFile("/r/.kiv/meta.json"),
            "{\n    \"config_version\": 20210101,\n    \"app_id\": \"\",\n    \"group_id\": \"\",\n"
            "    \"last_pulled\": 0\n}\n");

  MemoryFileSystem plain;
  ASSERT_TRUE(WriteAppToFS(plain, meta, App{}));
  EXPECT_TRUE(plain.ReadFile("/r/root_config.json"));

  meta.ConfigVersion = 1;
  auto bad = WriteAppToFS(fs, meta, App{});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "unsupported config version: 1");

  // Both supported layouts refuse an empty RootDir with the typed ErrEmptyRoot error, so callers
  // can check the type instead of the text.
  for (int version : {kConfigVersion20210101, kConfigVersion20230101}) {
    Meta noRoot;
    noRoot.ConfigVersion = version;
    auto r = WriteAppToFS(fs, noRoot, App{});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is<ErrEmptyRoot>());
    EXPECT_EQ(r.error().Message(), "must have a non-empty root directory");
  }
}

}  // namespace
}  // namespace tessary::appconfig

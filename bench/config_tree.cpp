// Writes and reads a large app's configuration tree (about 7,000 files) and compares the times
// with copying the same tree with `cp -r`. Prints medians and the peak resident memory of a
// process that only reads the tree.
//
//   config_tree [runs]             runs each measurement `runs` times (default 5)
//   config_tree --write-tree <dir> writes the app's tree into <dir> (for the transfer benchmark)
//   config_tree --read <dir>       (internal) reads the tree at <dir>, prints its peak memory
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "appconfig/io/tree.h"
#include "common.h"

namespace {

using namespace tessary;
using namespace tessary::appconfig;

// Aborts on unparsable JSON; every input in this file is a fixed literal.
xjson::Value parseValue(const std::string& json) {
  xjson::Value v;
  if (!v.UnmarshalJSON(json)) std::abort();
  return v;
}

xjson::MarshalD parseDoc(const std::string& json) {
  xjson::MarshalD d;
  if (!d.UnmarshalJSON(json)) std::abort();
  return d;
}

// Builds the same app on every call: 2,000 functions (every fourth under lib/, every third
// private), 2,000 values alternating between an object and a string, 500 database triggers, and
// 200 data sources with three collections each, giving 600 namespace rules and 600 schemas.
App generateApp() {
  App app;
  app.Name = "bench-app";
  app.ProviderRegion = "aws-us-east-1";
  app.DeploymentModel = "GLOBAL";
  for (int i = 0; i < 2000; ++i) {
    Function f;
    f.Name = (i % 4 == 0 ? "lib/" : "") + ("fn" + std::to_string(i));
    f.Private = i % 3 == 0;
    f.Source = "exports = async function(arg) {\n  // function " + std::to_string(i) +
               "\n  const coll = context.services.get('cluster0').db('db').collection('c');\n"
               "  return coll.findOne({ _id: arg, n: " +
               std::to_string(i) + " });\n};\n";
    app.Functions.push_back(std::move(f));
  }
  for (int i = 0; i < 2000; ++i) {
    Value v;
    v.Name = "value" + std::to_string(i);
    v.Value =
        i % 2 == 0
            ? parseValue(R"({"host":"h)" + std::to_string(i) + R"(.example","port":443,"tags":["a","b"]})")
            : parseValue(R"("text value )" + std::to_string(i) + R"(")");
    app.Values.push_back(std::move(v));
  }
  for (int i = 0; i < 500; ++i) {
    Trigger t;
    t.Name = "trigger" + std::to_string(i);
    t.Type = "DATABASE";
    t.Config =
        Object::parse(R"({"operation_types":["INSERT","UPDATE"],"database":"db","collection":"c)" +
                      std::to_string(i) + R"(","service_name":"cluster0","match":{},"full_document":true})");
    t.EventProcessors.Function = FunctionEventProcessor{{"fn" + std::to_string(i)}};
    app.Triggers.push_back(std::move(t));
  }
  for (int i = 0; i < 200; ++i) {
    DataSource ds;
    ds.Name = "cluster" + std::to_string(i);
    ds.Type = "ostrel";
    ds.Config =
        Object::parse(R"({"clusterName":"Cluster)" + std::to_string(i) + R"(","readPreference":"primary"})");
    ds.Version = 1;
    DataSourceRule def;
    DataRole readAll;
    readAll.Name = "readAll";
    readAll.ApplyWhen = parseDoc("{}");
    readAll.Read = parseValue("true");
    def.Roles = {readAll};
    ds.DefaultRule = def;
    for (int c = 0; c < 3; ++c) {
      std::string coll = "coll" + std::to_string(c);
      DataSourceNamespaceRule rule;
      rule.Database = "db";
      rule.Collection = coll;
      DataRole owner;
      owner.Name = "owner";
      owner.ApplyWhen = parseDoc(R"({"owner_id":"%%user.id"})");
      owner.Read = parseValue("true");
      owner.Write = parseValue(R"({"owner_id":"%%user.id"})");
      rule.Roles = {owner};
      rule.Filters = {
          DataFilter{.Name = "recent",
                     .Query = parseDoc(R"({"created":{"$gt":{"$date":{"$numberLong":"1600000000000"}}}})"),
                     .Projection = {},
                     .ApplyWhen = parseDoc("{}")}};
      ds.Rules.push_back(std::move(rule));
      DataSourceSchema schema;
      // Metadata is the triple of data source name, database and collection.
      schema.Metadata = {ds.Name, "db", coll};
      schema.Schema = parseValue(
          R"({"title":"Doc","bsonType":"object","required":["_id"],"properties":{"_id":{"bsonType":"objectId"},)"
          R"("owner_id":{"bsonType":"string"},"total":{"bsonType":"decimal"},"items":{"bsonType":"array",)"
          R"("items":{"bsonType":"object","properties":{"sku":{"bsonType":"string"},"qty":{"bsonType":"int"}}}}}})");
      schema.Relationships["owner"] =
          DataSourceRelationship{"#/relationship/" + ds.Name + "/db/users", "owner_id", "_id", false};
      app.Schemas.push_back(std::move(schema));
    }
    app.DataSources.push_back(std::move(ds));
  }
  return app;
}

std::size_t countFiles(const std::string& dir) {
  std::size_t n = 0;
  // is_regular_file() adds 1 or 0, so directories are not counted.
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) n += e.is_regular_file();
  return n;
}

// Runs this program again with `mode` (and the tree) and returns the peak it reports.
long childPeakKiB(const std::string& mode, const std::string& tree) {
  // Running a fresh copy of this binary keeps its peak memory apart from the parent, which holds
  // the generated app and all timing state.
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string cmd = "'" + self + "' " + mode + " '" + tree + "'";
  std::FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return -1;
  long kib = -1;
  if (std::fscanf(p, "%ld", &kib) != 1) kib = -1;
  // A nonzero exit gives -1 even when a number was read, e.g. when --read finds other than 2,000
  // functions.
  if (pclose(p) != 0) return -1;
  return kib;
}

int runCommand(const std::string& cmd) { return std::system(cmd.c_str()); }

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--read") {
    OSFileSystem fs;
    auto read = ReadAppFromFS(fs, argv[2]);
    if (!read) {
      std::fprintf(stderr, "read failed: %s\n", read.error().Message().c_str());
      return 1;
    }
    // Printed after the read while the app is still alive, so the peak covers the loaded tree.
    std::printf("%ld\n", bench::SelfPeakKiB());
    // The exit status checks that all 2,000 functions came back, which childPeakKiB turns into -1
    // on mismatch.
    return read->app.Functions.size() == 2000 ? 0 : 1;
  }
  // Baseline peak of a process that does nothing; the tree argument is only there so childPeakKiB
  // can call both modes the same way.
  if (argc == 3 && std::string(argv[1]) == "--idle") {
    std::printf("%ld\n", bench::SelfPeakKiB());
    return 0;
  }
  // Writes the same generated app as the timed runs, with no AppID or GroupID set.
  if (argc == 3 && std::string(argv[1]) == "--write-tree") {
    OSFileSystem fs;
    Meta meta;
    meta.ConfigVersion = kConfigVersion20230101;
    meta.RootDir = argv[2];
    auto w = WriteAppToFS(fs, meta, generateApp());
    if (!w) {
      std::fprintf(stderr, "write failed: %s\n", w.error().Message().c_str());
      return 1;
    }
    return 0;
  }
  // A non-numeric or zero argument gives atoi 0, clamped to 1, so "config_tree abc" runs once.
  int runs = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 5;

  char tmpl[] = "/tmp/config_tree_bench.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  const std::string base = tmpl;

  App app = generateApp();
  OSFileSystem fs;
  Meta meta;
  meta.ConfigVersion = kConfigVersion20230101;
  meta.AppID = "64b0c0ffee0123456789abcd";
  meta.GroupID = "5e4d3c2b1a0f9e8d7c6b5a49";

  std::vector<double> writeTimes, readTimes, copyTimes, tarTimes;
  std::string tree;
  for (int r = 0; r < runs; ++r) {
    // Each run writes into a new path so WriteAppToFS always starts from an empty directory.
    tree = base + "/write" + std::to_string(r);
    meta.RootDir = tree;
    auto t0 = std::chrono::steady_clock::now();
    auto w = WriteAppToFS(fs, meta, app);
    auto t1 = std::chrono::steady_clock::now();
    if (!w) {
      std::fprintf(stderr, "write failed: %s\n", w.error().Message().c_str());
      return 1;
    }
    writeTimes.push_back(bench::Seconds(t1 - t0));
    // Every tree but the last is deleted; the last one feeds the read, copy, tar, peak and
    // file-count steps.
    if (r + 1 < runs) std::filesystem::remove_all(tree);
  }
  for (int r = 0; r < runs; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    auto read = ReadAppFromFS(fs, tree);
    auto t1 = std::chrono::steady_clock::now();
    if (!read) {
      std::fprintf(stderr, "read failed: %s\n", read.error().Message().c_str());
      return 1;
    }
    readTimes.push_back(bench::Seconds(t1 - t0));
  }
  for (int r = 0; r < runs; ++r) {
    std::string copy = base + "/copy" + std::to_string(r);
    auto t0 = std::chrono::steady_clock::now();
    // The copy target must not exist beforehand, or cp -r would nest the tree inside it; the
    // removal below keeps it absent for the next run.
    if (runCommand("cp -r '" + tree + "' '" + copy + "'") != 0) return 1;
    auto t1 = std::chrono::steady_clock::now();
    copyTimes.push_back(bench::Seconds(t1 - t0));
    std::filesystem::remove_all(copy);
  }

  // Reading every file once into a pipe is the floor for any reader of the tree (GNU tar skips
  // reading contents when its output is /dev/null itself, hence the pipe).
  for (int r = 0; r < runs; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    if (runCommand("tar -c -C '" + tree + "' . | cat > /dev/null") != 0) return 1;
    auto t1 = std::chrono::steady_clock::now();
    tarTimes.push_back(bench::Seconds(t1 - t0));
  }

  // Each child is its own process, so readPeak minus idlePeak roughly gives the memory the read
  // itself needs; either is -1 if its child failed.
  long readPeak = childPeakKiB("--read", tree);
  long idlePeak = childPeakKiB("--idle", tree);

  // Ratios are against the cp -r median, e.g. a 0.300 s write and a 0.120 s copy print 300.0 ms
  // and 2.50x.
  double w = bench::Median(writeTimes), rd = bench::Median(readTimes), cp = bench::Median(copyTimes),
         tar = bench::Median(tarTimes);
  std::printf("tree: %zu files, %d runs each (medians)\n", countFiles(tree), runs);
  std::printf("WriteAppToFS (empty dir): %8.1f ms  (%.2fx cp -r)\n", w * 1e3, w / cp);
  std::printf("ReadAppFromFS:            %8.1f ms  (%.2fx cp -r)\n", rd * 1e3, rd / cp);
  std::printf("cp -r:                    %8.1f ms\n", cp * 1e3);
  std::printf("tar -c into a pipe:       %8.1f ms  (ReadAppFromFS is %.2fx this floor)\n", tar * 1e3,
              rd / tar);
  std::printf("peak RSS of a read:       %8ld KiB (process doing nothing: %ld KiB)\n", readPeak, idlePeak);

  // Removes the scratch base, including the last written tree.
  std::filesystem::remove_all(base);
  return 0;
}

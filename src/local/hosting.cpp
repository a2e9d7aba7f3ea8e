#include "local/hosting.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <unordered_map>

#include "appconfig/filesystem.h"
#include "base/feedback.h"
#include "base/format.h"
#include "base/posix.h"
#include "local/app.h"
#include "local/hash_cache.h"

namespace tessary::local {

const std::vector<std::string> validAttrNames = {
    "Content-Type",     "Content-Disposition", "Content-Language",
    "Content-Encoding", "Cache-Control",       "Website-Redirect-Location",
};

namespace {

using appconfig::JoinPath;
using dosk::HostingAsset;
using dosk::HostingAssetAttribute;
using dosk::HostingAssetAttributes;
using dosk::HostingAssetData;
using json = nlohmann::ordered_json;

constexpr std::string_view kHostingDir = "hosting";
constexpr std::string_view kFilesDir = "files";
constexpr std::string_view kMetadataFile = "metadata.json";
constexpr std::string_view kContentType = "Content-Type";
constexpr std::uint32_t kWriteMode = 0666;
constexpr int kDefaultWorkers = 4;
constexpr int kMaxWorkers = 64;

// Compact JSON. Invalid UTF-8 in a file name is replaced rather than failing the whole write:
// such a name then simply never matches its cache entry.
std::string compact(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// ---- the worker pool ----

struct Job {
  // Carries out the job.
  std::function<Result<void>()> run;
  // Words a failure of the job for the user.
  std::function<Error(const Error& cause)> fail;
};

struct JobsOutcome {
  std::size_t failures = 0;    // jobs that ran and failed before the context ended
  std::size_t unfinished = 0;  // jobs not started, or ended by the context ending
};

// Runs every job on `workers` threads, each taking the next job by an atomic index. Failures go
// to `onError` and progress to `progress` under one lock, so neither is ever called twice at
// once. Once `ctx` ends no further job starts, and a job that fails after it ended is counted
// as unfinished rather than reported: the one thing to say then is that the run was interrupted.
JobsOutcome runJobs(const Context& ctx, int workerCount, const std::vector<Job>& jobs,
                    const std::function<void(const Error&)>& onError, const HostingProgress& progress) {
  std::atomic<std::size_t> next{0};
  std::mutex mu;
  JobsOutcome outcome;
  std::size_t done = 0;
  auto worker = [&] {
    for (std::size_t i = next++; i < jobs.size(); i = next++) {
      if (ctx.Done()) {
        std::lock_guard lock(mu);
        ++outcome.unfinished;
        continue;
      }
      Result<void> r = jobs[i].run();
      std::lock_guard lock(mu);
      if (!r && ctx.Done()) {
        ++outcome.unfinished;
        continue;
      }
      if (!r) {
        ++outcome.failures;
        if (onError) onError(jobs[i].fail(r.error()));
      }
      ++done;
      if (progress) progress(done, jobs.size());
    }
  };
  std::vector<std::thread> workers;
  workerCount = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(workerCount), jobs.size()));
  workers.reserve(static_cast<std::size_t>(workerCount));
  for (int i = 0; i < workerCount; ++i) workers.emplace_back(worker);
  for (std::thread& w : workers) w.join();
  return outcome;
}

// How many transfers run at once: four, or TESSARY_HOSTING_CONCURRENCY for links on which each
// request waits long for its answer (many small files over a slow link go faster with more).
Result<int> transferWorkers() {
  const char* raw = std::getenv("TESSARY_HOSTING_CONCURRENCY");
  if (raw == nullptr || *raw == '\0') return kDefaultWorkers;
  std::string_view text(raw);
  int n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n < 1 || n > kMaxWorkers) {
    return Fail(
        Errorf("TESSARY_HOSTING_CONCURRENCY must be a whole number from 1 to %d, not %q", kMaxWorkers, text));
  }
  return n;
}

// Runs the jobs of one transfer ("importing" or "exporting" hosting assets) and words its
// outcome: the count of failures, or one line for an interrupted run however many jobs it left
// undone (`undone` names them: "changes not made").
Result<void> runTransfer(const Context& ctx, const std::vector<Job>& jobs, const HostingErrHandler& onError,
                         const HostingProgress& progress, std::string_view verb, std::string_view undone) {
  auto workers = transferWorkers();
  if (!workers) return Fail(workers.error());
  JobsOutcome outcome = runJobs(ctx, *workers, jobs, onError, progress);
  if (outcome.unfinished > 0) {
    return Fail(Errorf("%s hosting assets was interrupted: %d of %d %s: %w", verb, outcome.unfinished,
                       jobs.size(), undone, *ctx.Err()));
  }
  if (outcome.failures > 0)
    return Fail(Errorf("%d error(s) occurred while %s hosting assets", outcome.failures, verb));
  return {};
}

// ---- attributes ----

// The extension of the last element of `path`, with its dot; "" when it has none.
std::string_view extensionOf(std::string_view path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    char c = path[i - 1];
    if (c == '/') break;
    if (c == '.') return path.substr(i - 1);
  }
  return {};
}

// A file without a metadata entry is served with the Content-Type of its extension, if any.
HostingAssetAttributes defaultAttrs(std::string_view path) {
  HostingAssetAttributes attrs;
  if (auto type = ContentTypeByExtension(extensionOf(path)))
    attrs.push_back({std::string(kContentType), *type});
  return attrs;
}

// The service does not keep the order of attributes, so they are compared as sorted lists.
bool assetAttrsEquals(HostingAssetAttributes remote, HostingAssetAttributes local) {
  remote.Sort();
  local.Sort();
  return remote == local;
}

// ---- metadata.json ----

struct MetadataEntry {
  std::string path;
  HostingAssetAttributes attrs;
};

Result<std::string> stringMember(const nlohmann::json& j, const char* key, const std::string& where) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::string();
  if (!it->is_string()) return Fail(Errorf("%s: %q must be a string", where, key));
  return it->get<std::string>();
}

Result<std::vector<MetadataEntry>> readMetadata(const std::string& path) {
  appconfig::OSFileSystem fs;
  auto data = fs.ReadFile(path);
  if (!data) {
    if (appconfig::IsNotFound(data.error())) return std::vector<MetadataEntry>();
    return Fail(data.error());
  }
  std::string where = Sprintf("failed to read hosting metadata at %s", path);
  auto doc = nlohmann::json::parse(*data, nullptr, false);
  if (doc.is_discarded()) return Fail(Errorf("%s: invalid JSON", where));
  std::vector<MetadataEntry> entries;
  if (doc.is_null()) return entries;
  if (!doc.is_array()) return Fail(Errorf("%s: expected a list of entries", where));
  for (const auto& e : doc) {
    if (!e.is_object()) return Fail(Errorf("%s: expected an entry object", where));
    MetadataEntry entry;
    auto p = stringMember(e, "path", where);
    if (!p) return Fail(p.error());
    entry.path = std::move(*p);
    auto attrs = e.find("attrs");
    if (attrs != e.end() && !attrs->is_null()) {
      if (!attrs->is_array()) return Fail(Errorf("%s: \"attrs\" of %s must be a list", where, entry.path));
      for (const auto& a : *attrs) {
        if (!a.is_object()) return Fail(Errorf("%s: an attribute of %s is not an object", where, entry.path));
        auto name = stringMember(a, "name", where);
        if (!name) return Fail(name.error());
        auto value = stringMember(a, "value", where);
        if (!value) return Fail(value.error());
        entry.attrs.push_back({std::move(*name), std::move(*value)});
      }
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

// What the walk of the files directory reports: the entry's name, its path relative to the
// directory and its status (symbolic links not followed).
using FileVisitor = std::function<Result<void>(const std::string& dir, const std::string& name,
                                               const std::string& rel, const struct stat& st)>;

// Walks the directory open as `fd` (owned) at `path` in lexical order, descending into each
// directory where it stands among its siblings, and hands every other entry to `visit`. Entries
// are looked at relative to their directory's descriptor, as find(1) does, which spares the
// kernel a walk of the whole path per file.
Result<void> walkFiles(const Context& ctx, int fd, const std::string& path, const std::string& rel,
                       const FileVisitor& visit) {
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    int err = errno;
    ::close(fd);
    return Fail(ErrnoError("open", path, err));
  }
  std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
  std::vector<std::string> names;
  errno = 0;
  while (dirent* d = ::readdir(dir)) {
    std::string_view name = d->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  if (errno != 0) return Fail(ErrnoError("readdir", path, errno));
  std::sort(names.begin(), names.end());
  if (auto canceled = ctx.Err()) return Fail(*canceled);
  for (const std::string& name : names) {
    struct stat st {};
    if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return Fail(ErrnoError("lstat", path + "/" + name, errno));
    }
    std::string childRel = rel.empty() ? name : rel + "/" + name;
    if (S_ISDIR(st.st_mode)) {
      int child = ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) return Fail(ErrnoError("open", path + "/" + name, errno));
      if (auto r = walkFiles(ctx, child, path + "/" + name, childRel, visit); !r) return r;
      continue;
    }
    if (auto r = visit(path, name, childRel, st); !r) return r;
  }
  return {};
}

// The local files under rootDir/files in walk order, each with its hash (from the cache when the
// file's size and modification second match) and its attributes. Temporary files of writes are
// no content: they are passed over, and removed once their writer is gone. Symbolic links are
// not followed; any other file that is not a regular one is refused by name.
Result<std::vector<HostingAsset>> listLocalAssets(const Context& ctx, const std::string& rootDir,
                                                  const std::string& cachePath, const std::string& appID) {
  auto metadata = readMetadata(JoinPath(rootDir, kMetadataFile));
  if (!metadata) return Fail(metadata.error());
  struct attrsOf {
    const MetadataEntry* entry;
    bool listed = false;
  };
  std::unordered_map<std::string, attrsOf> byPath;
  for (const MetadataEntry& e : *metadata) byPath.emplace(e.path, attrsOf{&e});

  auto cache = HashCache::Load(cachePath, appID);
  if (!cache) return Fail(cache.error());

  std::vector<HostingAsset> assets;
  // The files listed last time, most likely: growing the list copies every asset each time.
  assets.reserve(cache->Size());
  const std::string filesDir = JoinPath(rootDir, kFilesDir);
  struct stat rootSt {};
  if (::lstat(filesDir.c_str(), &rootSt) != 0) return Fail(ErrnoError("lstat", filesDir, errno));
  if (S_ISDIR(rootSt.st_mode)) {
    int fd = ::open(filesDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Fail(ErrnoError("open", filesDir, errno));
    auto walked = walkFiles(ctx, fd, filesDir, "",
                            [&](const std::string& dir, const std::string& name, const std::string& rel,
                                const struct stat& st) -> Result<void> {
                              if (S_ISLNK(st.st_mode)) return {};
                              if (appconfig::IsTempFileName(name)) {
                                RemoveStaleTempFile(dir + "/" + name);
                                return {};
                              }
                              if (!S_ISREG(st.st_mode)) {
                                return Fail(Errorf("%s/%s is %s, not a regular file", dir, name,
                                                   appconfig::DescribeFileType(st.st_mode)));
                              }
                              std::string key = "/" + rel;

                              HostingAsset asset;
                              const HostingAssetData* cached = cache->Find(key);
                              if (cached != nullptr && cached->FileSize == st.st_size &&
                                  cached->LastModified == st.st_mtim.tv_sec) {
                                static_cast<HostingAssetData&>(asset) = *cached;
                              } else {
                                auto hash = MD5File(ctx, dir + "/" + name);
                                if (!hash) return Fail(hash.error());
                                HostingAssetData d{key, std::move(*hash), st.st_size, st.st_mtim.tv_sec};
                                cache->Put(d);
                                static_cast<HostingAssetData&>(asset) = std::move(d);
                              }
                              asset.AppID = appID;
                              if (auto m = byPath.find(key); m != byPath.end()) {
                                asset.Attrs = m->second.entry->attrs;
                                m->second.listed = true;
                              } else {
                                asset.Attrs = defaultAttrs(key);
                              }
                              assets.push_back(std::move(asset));
                              return {};
                            });
    if (!walked) return Fail(walked.error());
  }

  for (const MetadataEntry& e : *metadata) {
    if (!byPath.at(e.path).listed) {
      return Fail(
          Errorf("file '%s' has an entry in metadata file, but does not appear in files directory", e.path));
    }
  }
  if (cache->Dirty()) {
    if (auto r = cache->Save(); !r) return Fail(r.error());
  }
  return assets;
}

// How far a download may run past the size the asset list gave before it is cut off.
constexpr std::int64_t kDownloadSizeMargin = 64 * 1024;

Error pastListedSize(const HostingAsset& asset) {
  return Errorf("the body of %s runs past its listed size of %d bytes", asset.FilePath, asset.FileSize);
}

// Reads a download's body for WriteFile, piece by piece, failing once more than `limit` bytes
// have arrived: a body that does not end must not fill the disk.
Reader bodyReader(http::Response& resp, const HostingAsset& asset) {
  const std::int64_t limit = std::max<std::int64_t>(asset.FileSize, 0) + kDownloadSizeMargin;
  return
      [&resp, &asset, limit, got = std::int64_t{0}](char* buf, std::size_t n) mutable -> Result<std::size_t> {
        // One byte past the limit is enough to know the body is too long.
        std::size_t want =
            static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(n), limit - got + 1));
        auto r = resp.body->Read(buf, want);
        if (!r) return r;
        got += static_cast<std::int64_t>(*r);
        if (got > limit) {
          return Fail(pastListedSize(asset));
        }
        return r;
      };
}

// Where a remote asset is written below `filesDir` (clean), or nullopt when its path would lead
// anywhere else: asset paths come from the service and must not reach outside the app.
std::optional<std::string> assetTarget(const std::string& filesDir, std::string_view assetPath) {
  std::string target = JoinPath(filesDir, assetPath);
  std::string prefix = filesDir == "/" ? filesDir : filesDir + "/";
  if (!target.starts_with(prefix) || target.size() == prefix.size()) return std::nullopt;
  return target;
}

Result<void> downloadAsset(const Context& ctx, http::AssetClient& assetClient, const std::string& filesDir,
                           const HostingAsset& asset) {
  if (asset.FilePath.ends_with('/')) return {};
  std::optional<std::string> target = assetTarget(filesDir, asset.FilePath);
  if (!target) return Fail(Errorf("hosting asset %q would be written outside %s", asset.FilePath, filesDir));
  auto resp = assetClient.Get(ctx, asset.URL);
  if (!resp) return Fail(resp.error());
  if (resp->status != 200) return Fail(feedback::ErrUnexpectedStatusCode("get hosting asset", resp->status));
  if (resp->content_length > std::max<std::int64_t>(asset.FileSize, 0) + kDownloadSizeMargin) {
    return Fail(pastListedSize(asset));
  }
  return WriteFile(*target, kWriteMode, bodyReader(*resp, asset));
}

}  // namespace

std::vector<std::string> HostingDiffs::Strings() const {
  std::vector<std::string> out;
  if (!Added.empty()) {
    out.emplace_back("New hosting files");
    for (const HostingAsset& a : Added) out.push_back("  + " + a.FilePath);
  }
  if (!Deleted.empty()) {
    out.emplace_back("Removed hosting files");
    for (const HostingAsset& a : Deleted) out.push_back("  - " + a.FilePath);
  }
  if (!Modified.empty()) {
    out.emplace_back("Modified hosting files");
    for (const ModifiedHostingAsset& m : Modified) out.push_back("  * " + m.Asset.FilePath);
  }
  return out;
}

Result<std::string> FindAppHosting(const std::string& path) {
  auto app = FindApp(path);
  if (!app) return Fail(app.error());
  if (!*app) return std::string();
  return JoinPath((*app)->RootDir, kHostingDir);
}

Result<HostingDiffs> Hosting::Diffs(const Context& ctx, const std::string& rootDir,
                                    const std::string& cachePath, const std::string& appID,
                                    const std::vector<HostingAsset>& appAssets) {
  auto local = listLocalAssets(ctx, rootDir, cachePath, appID);
  if (!local) return Fail(local.error());

  // The service lists its hosting root as "/"; it is not a file that could be deleted.
  std::unordered_map<std::string, const HostingAsset*> remote;
  for (const HostingAsset& a : appAssets) {
    if (a.FilePath != "/") remote.emplace(a.FilePath, &a);
  }

  HostingDiffs diffs;
  // At least the local files beyond the remote count are new.
  diffs.Added.reserve(local->size() - std::min(local->size(), remote.size()));
  for (HostingAsset& asset : *local) {
    auto it = remote.find(asset.FilePath);
    if (it == remote.end()) {
      diffs.Added.push_back(std::move(asset));
      continue;
    }
    bool bodyModified = it->second->FileHash != asset.FileHash;
    bool attrsModified = !assetAttrsEquals(it->second->Attrs, asset.Attrs);
    remote.erase(it);
    if (bodyModified || attrsModified)
      diffs.Modified.push_back({std::move(asset), bodyModified, attrsModified});
  }
  // Left-over remote assets keep the service's order, so that listings are stable.
  for (const HostingAsset& a : appAssets) {
    if (remote.contains(a.FilePath)) diffs.Deleted.push_back(a);
  }
  return diffs;
}

Result<void> Hosting::UploadHostingAssets(const std::string& rootDir, const Context& ctx,
                                          dosk::Client& client, const std::string& groupID,
                                          const HostingErrHandler& errHandler, const std::string& appID,
                                          const HostingDiffs& diffs, const HostingProgress& progress) {
  const std::string filesDir = JoinPath(rootDir, kFilesDir);
  auto failure = [](std::string_view format, const std::string& path) {
    return [format, path](const Error& cause) { return Errorf(format, path, cause); };
  };
  auto upload = [&](const HostingAsset& asset) {
    return [&ctx, &client, &groupID, &appID, &filesDir, &asset] {
      return client.HostingAssetUpload(ctx, groupID, appID, filesDir, asset);
    };
  };

  std::vector<Job> jobs;
  jobs.reserve(diffs.Len());
  for (const HostingAsset& asset : diffs.Added) {
    jobs.push_back({upload(asset), failure("failed to add %s: %w", asset.FilePath)});
  }
  for (const HostingAsset& asset : diffs.Deleted) {
    jobs.push_back({[&ctx, &client, &groupID, &appID, &asset] {
                      return client.HostingAssetRemove(ctx, groupID, appID, asset.FilePath);
                    },
                    failure("failed to remove %s: %w", asset.FilePath)});
  }
  for (const ModifiedHostingAsset& m : diffs.Modified) {
    const HostingAsset& asset = m.Asset;
    if (m.AttrsModified && !m.BodyModified) {
      jobs.push_back({[&ctx, &client, &groupID, &appID, &asset] {
                        return client.HostingAssetAttributesUpdate(ctx, groupID, appID, asset.FilePath,
                                                                   asset.Attrs);
                      },
                      failure("failed to update attributes for %s: %w", asset.FilePath)});
    } else {
      jobs.push_back({upload(asset), failure("failed to update %s: %w", asset.FilePath)});
    }
  }

  return runTransfer(ctx, jobs, errHandler, progress, "importing", "changes not made");
}

Result<void> WriteHostingAssets(const Context& ctx, http::AssetClient& assetClient,
                                const std::string& rootDir, const std::string& /*groupID*/,
                                const std::string& /*appID*/, const std::vector<HostingAsset>& appAssets,
                                const HostingProgress& progress, const HostingErrHandler& errHandler) {
  const std::string hostingDir = JoinPath(rootDir, kHostingDir);

  // Only what differs from the defaults is kept: an asset served with just the Content-Type its
  // extension implies needs no entry.
  json metadata = json::array();
  for (const HostingAsset& asset : appAssets) {
    if (asset.Attrs.empty()) continue;
    if (asset.Attrs.size() == 1 && asset.Attrs.front().Name == kContentType) {
      auto defaultType = ContentTypeByExtension(extensionOf(asset.FilePath));
      if (defaultType && *defaultType == asset.Attrs.front().Value) continue;
    }
    json attrs = json::array();
    for (const HostingAssetAttribute& a : asset.Attrs) {
      if (std::find(validAttrNames.begin(), validAttrNames.end(), a.Name) == validAttrNames.end()) continue;
      attrs.push_back(json{{"name", a.Name}, {"value", a.Value}});
    }
    metadata.push_back(json{{"path", asset.FilePath}, {"attrs", std::move(attrs)}});
  }
  if (auto r = WriteFile(JoinPath(hostingDir, kMetadataFile), kWriteMode, compact(metadata)); !r) return r;

  const std::string filesDir = JoinPath(hostingDir, kFilesDir);
  std::vector<Job> jobs;
  jobs.reserve(appAssets.size());
  for (const HostingAsset& asset : appAssets) {
    jobs.push_back(
        {[&ctx, &assetClient, &filesDir, &asset] { return downloadAsset(ctx, assetClient, filesDir, asset); },
         [&asset](const Error& cause) {
           return Errorf("failed to download %s: %w", asset.FilePath, cause);
         }});
  }
  return runTransfer(ctx, jobs, errHandler, progress, "exporting", "files not written");
}

}  // namespace tessary::local

#include "local/hosting.h"
#include "local/os_error.h"

#include <fcntl.h>
#include <openssl/evp.h>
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
#include <set>
#include <thread>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "appconfig/filesystem.h"
#include "base/feedback.h"
#include "base/format.h"
#include "local/app.h"

namespace tessary::local {

const std::vector<std::string> validAttrNames = {
    "Content-Type",  "Content-Disposition", "Content-Language",
    "Content-Encoding", "Cache-Control", "Website-Redirect-Location",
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
constexpr std::size_t kHashBufferSize = 64 * 1024;

using detail::osError;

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
    return Fail(Errorf("TESSARY_HOSTING_CONCURRENCY must be a whole number from 1 to %d, not %q", kMaxWorkers, text));
  }
  return n;
}

// The error of an interrupted transfer: one line, however many jobs it left undone.
Error interrupted(const Context& ctx, std::string_view what, const JobsOutcome& outcome, std::size_t total,
                  std::string_view noun) {
  return Errorf("%s was interrupted: %d of %d %s: %w", what, outcome.unfinished, total, noun, *ctx.Err());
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
  if (auto type = ContentTypeByExtension(extensionOf(path))) attrs.push_back({std::string(kContentType), *type});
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

// ---- the hash cache ----

// Hashes of local files by app ID and asset path, valid while a file keeps its size and
// modification second.
struct AssetCache {
  std::string path;
  std::map<std::string, std::map<std::string, HostingAssetData>> apps;
  bool dirty = false;
};

Result<AssetCache> loadCache(const std::string& path) {
  AssetCache cache;
  cache.path = path;
  appconfig::OSFileSystem fs;
  auto data = fs.ReadFile(path);
  if (!data) {
    if (appconfig::IsNotFound(data.error())) return cache;
    return Fail(data.error());
  }
  std::string where = Sprintf("failed to read hosting asset cache at %s", path);
  auto doc = nlohmann::json::parse(*data, nullptr, false);
  if (doc.is_discarded()) return Fail(Errorf("%s: invalid JSON", where));
  if (doc.is_null()) return cache;
  if (!doc.is_object()) return Fail(Errorf("%s: expected an object", where));
  for (const auto& [appID, assets] : doc.items()) {
    if (assets.is_null()) continue;
    if (!assets.is_object()) return Fail(Errorf("%s: the section of %s is not an object", where, appID));
    auto& section = cache.apps[appID];
    for (const auto& [key, entry] : assets.items()) {
      auto d = dosk::HostingAssetDataFromJSON(entry);
      if (!d) return Fail(Errorf("%s: %w", where, d.error()));
      section[key] = std::move(*d);
    }
  }
  return cache;
}

// The cache is shared by every run and app, and is replaced whole, so that an interrupted save
// leaves the previous cache rather than a broken one.
Result<void> saveCache(const AssetCache& cache) {
  json doc = json::object();
  for (const auto& [appID, assets] : cache.apps) {
    json section = json::object();
    for (const auto& [key, d] : assets) section[key] = dosk::HostingAssetDataToJSON(d);
    doc[appID] = std::move(section);
  }
  return WriteFile(cache.path, kWriteMode, compact(doc));
}

// The MD5 digest of a file's bytes as 32 lower-case hexadecimal digits, read in pieces.
Result<std::string> md5File(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(osError("open", path, errno));
  std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* p) { ::close(*p); });
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!md || EVP_DigestInit_ex(md.get(), EVP_md5(), nullptr) != 1) {
    return Fail(Errorf("failed to hash %s: digest unavailable", path));
  }
  std::string buf(kHashBufferSize, '\0');
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(osError("read", path, errno));
    }
    if (n == 0) break;
    EVP_DigestUpdate(md.get(), buf.data(), static_cast<std::size_t>(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(md.get(), digest, &len) != 1) return Fail(Errorf("failed to hash %s", path));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * len);
  for (unsigned int i = 0; i < len; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xf];
  }
  return out;
}

// The local files under rootDir/files in walk order, each with its hash (from the cache when the
// file's size and modification second match) and its attributes.
Result<std::vector<HostingAsset>> listLocalAssets(const std::string& rootDir, const std::string& cachePath,
                                                  const std::string& appID) {
  auto metadata = readMetadata(JoinPath(rootDir, kMetadataFile));
  if (!metadata) return Fail(metadata.error());
  std::unordered_map<std::string, const MetadataEntry*> byPath;
  for (const MetadataEntry& e : *metadata) byPath.emplace(e.path, &e);

  auto cache = loadCache(cachePath);
  if (!cache) return Fail(cache.error());
  auto& section = cache->apps[appID];

  std::vector<HostingAsset> assets;
  std::set<std::string> listed;
  appconfig::OSFileSystem fs;
  auto walked = fs.Walk(JoinPath(rootDir, kFilesDir),
                        [&](const std::string& path, const std::string& rel,
                            const appconfig::DirEntry& entry) -> Result<appconfig::WalkAction> {
    if (rel.empty() || entry.type != appconfig::EntryType::kFile) return appconfig::WalkAction::kContinue;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return Fail(osError("lstat", path, errno));
    std::string key = "/" + rel;

    HostingAsset asset;
    auto cached = section.find(key);
    if (cached != section.end() && cached->second.FileSize == st.st_size &&
        cached->second.LastModified == st.st_mtim.tv_sec) {
      static_cast<HostingAssetData&>(asset) = cached->second;
    } else {
      auto hash = md5File(path);
      if (!hash) return Fail(hash.error());
      HostingAssetData d{key, std::move(*hash), st.st_size, st.st_mtim.tv_sec};
      section[key] = d;
      cache->dirty = true;
      static_cast<HostingAssetData&>(asset) = std::move(d);
    }
    asset.AppID = appID;
    if (auto m = byPath.find(key); m != byPath.end()) {
      asset.Attrs = m->second->attrs;
    } else {
      asset.Attrs = defaultAttrs(key);
    }
    listed.insert(key);
    assets.push_back(std::move(asset));
    return appconfig::WalkAction::kContinue;
  });
  if (!walked) return Fail(walked.error());

  for (const MetadataEntry& e : *metadata) {
    if (!listed.contains(e.path)) {
      return Fail(Errorf("file '%s' has an entry in metadata file, but does not appear in files directory", e.path));
    }
  }
  if (cache->dirty) {
    if (auto r = saveCache(*cache); !r) return Fail(r.error());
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

Result<HostingDiffs> Hosting::Diffs(const std::string& rootDir, const std::string& cachePath,
                                    const std::string& appID, const std::vector<HostingAsset>& appAssets) {
  auto local = listLocalAssets(rootDir, cachePath, appID);
  if (!local) return Fail(local.error());

  // The service lists its hosting root as "/"; it is not a file that could be deleted.
  std::unordered_map<std::string, const HostingAsset*> remote;
  for (const HostingAsset& a : appAssets) {
    if (a.FilePath != "/") remote.emplace(a.FilePath, &a);
  }

  HostingDiffs diffs;
  for (HostingAsset& asset : *local) {
    auto it = remote.find(asset.FilePath);
    if (it == remote.end()) {
      diffs.Added.push_back(std::move(asset));
      continue;
    }
    bool bodyModified = it->second->FileHash != asset.FileHash;
    bool attrsModified = !assetAttrsEquals(it->second->Attrs, asset.Attrs);
    remote.erase(it);
    if (bodyModified || attrsModified) diffs.Modified.push_back({std::move(asset), bodyModified, attrsModified});
  }
  // Left-over remote assets keep the service's order, so that listings are stable.
  for (const HostingAsset& a : appAssets) {
    if (remote.contains(a.FilePath)) diffs.Deleted.push_back(a);
  }
  return diffs;
}

Result<void> Hosting::UploadHostingAssets(const std::string& rootDir, const Context& ctx, dosk::Client& client,
                                          const std::string& groupID, const HostingErrHandler& errHandler,
                                          const std::string& appID, const HostingDiffs& diffs,
                                          const HostingProgress& progress) {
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
                        return client.HostingAssetAttributesUpdate(ctx, groupID, appID, asset.FilePath, asset.Attrs);
                      },
                      failure("failed to update attributes for %s: %w", asset.FilePath)});
    } else {
      jobs.push_back({upload(asset), failure("failed to update %s: %w", asset.FilePath)});
    }
  }

  auto workers = transferWorkers();
  if (!workers) return Fail(workers.error());
  JobsOutcome outcome = runJobs(ctx, *workers, jobs, errHandler, progress);
  if (outcome.unfinished > 0) {
    return Fail(interrupted(ctx, "importing hosting assets", outcome, jobs.size(), "changes not made"));
  }
  if (outcome.failures > 0)
    return Fail(Errorf("%d error(s) occurred while importing hosting assets", outcome.failures));
  return {};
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
  auto workers = transferWorkers();
  if (!workers) return Fail(workers.error());
  JobsOutcome outcome = runJobs(ctx, *workers, jobs, errHandler, progress);
  if (outcome.unfinished > 0) {
    return Fail(interrupted(ctx, "exporting hosting assets", outcome, jobs.size(), "files not written"));
  }
  if (outcome.failures > 0)
    return Fail(Errorf("%d error(s) occurred while exporting hosting assets", outcome.failures));
  return {};
}

}  // namespace tessary::local

// Hosting and dependencies endpoints of the admin API: list, upload (streamed), remove and
// update hosting assets, invalidate the hosting cache; upload, diff, poll and download the
// function dependencies.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>
#include <utility>

#include "appconfig/filesystem.h"
#include "base/feedback.h"
#include "base/format.h"
#include "dosk/client.h"
#include "dosk/internal.h"
#include "http/multipart.h"

namespace tessary::dosk {

namespace {

using detail::Reader;
using ojson = nlohmann::ordered_json;

constexpr std::size_t kUploadChunk = 32 * 1024;

using detail::appPath;

// `root` joined with `rel` in the operating system's manner: one separator between them (a
// leading "/" of `rel` does not make it absolute) and the result cleaned lexically.
std::string joinPath(const std::string& root, const std::string& rel) {
  if (root.empty()) return rel.empty() ? std::string() : std::filesystem::path(rel).lexically_normal().string();
  std::string r = root;
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  std::string_view tail = rel;
  while (!tail.empty() && tail.front() == '/') tail.remove_prefix(1);
  std::string joined = tail.empty() ? r : (r == "/" ? r : r + "/") + std::string(tail);
  std::string clean = std::filesystem::path(joined).lexically_normal().string();
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  return clean;
}

std::string baseName(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  auto slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

Error osError(std::string_view op, const std::string& path, int err) {
  std::string msg = Sprintf("%s %s: %s", op, path, std::strerror(err));
  if (err == ENOENT) return Error(std::move(msg), appconfig::NotFound{path});
  return Error(std::move(msg));
}

Result<HostingAssetAttribute> decodeAttribute(const nlohmann::json& j) {
  Reader r(j, "hosting asset attribute");
  HostingAssetAttribute a;
  r.Str("name", a.Name);
  r.Str("value", a.Value);
  if (auto x = r.Done(); !x) return Fail(x.error());
  return a;
}

void readAssetData(Reader& r, HostingAssetData& d) {
  r.Str("path", d.FilePath);
  r.Str("hash", d.FileHash);
  r.Int64("size", d.FileSize);
  r.Int64("last_modified", d.LastModified);
}

void writeAssetData(ojson& j, const HostingAssetData& d) {
  j["path"] = d.FilePath;
  if (!d.FileHash.empty()) j["hash"] = d.FileHash;
  if (d.FileSize != 0) j["size"] = d.FileSize;
  if (d.LastModified != 0) j["last_modified"] = d.LastModified;
}

ojson attributesJSON(const HostingAssetAttributes& attrs) {
  ojson arr = ojson::array();
  for (const auto& a : attrs) arr.push_back(ojson{{"name", a.Name}, {"value", a.Value}});
  return arr;
}

// The file name of a download: the filename parameter of Content-Disposition.
Result<std::string> dispositionFileName(const http::Response& resp) {
  auto mt = http::ParseMediaType(resp.headers.Get("Content-Disposition"));
  if (!mt) return Fail(mt.error());
  auto it = mt->params.find("filename");
  if (it == mt->params.end() || it->second.empty()) return Fail(Error("export response is missing filename"));
  return it->second;
}

// Passes a body through and reports the bytes read so far.
class countingReader : public http::BodyReader {
 public:
  countingReader(std::unique_ptr<http::BodyReader> src, std::int64_t total, Progress progress)
      : src_(std::move(src)), total_(total), progress_(std::move(progress)) {}
  Result<std::size_t> Read(char* buf, std::size_t n) override {
    Result<std::size_t> r = src_->Read(buf, n);
    if (r && *r > 0) {
      done_ += static_cast<std::int64_t>(*r);
      if (progress_) progress_(done_, total_);
    }
    return r;
  }

 private:
  std::unique_ptr<http::BodyReader> src_;
  std::int64_t done_ = 0;
  std::int64_t total_;
  Progress progress_;
};

// The multipart form that ImportDependencies and DiffDependencies send: one file part "file"
// holding the whole archive.
struct formBody {
  std::string bytes;
  std::string content_type;
};

Result<formBody> dependenciesForm(const std::string& archive_path) {
  appconfig::OSFileSystem fs;
  auto content = fs.ReadFile(archive_path);
  if (!content) return Fail(content.error());
  formBody out;
  http::MultipartWriter mw([&out](std::string_view d) -> Result<void> {
    out.bytes.append(d);
    return {};
  });
  if (auto r = mw.CreateFormFile("file", baseName(archive_path)); !r) return Fail(r.error());
  if (auto r = mw.Write(*content); !r) return Fail(r.error());
  if (auto r = mw.Close(); !r) return Fail(r.error());
  out.content_type = mw.FormDataContentType();
  return out;
}

Result<DependenciesExport> exportDependencies(Client& c, const Context& ctx, std::string path,
                                              std::string_view action) {
  auto resp = c.Do(ctx, "GET", path);
  if (!resp) return Fail(resp.error());
  if (auto s = detail::ExpectStatus(*resp, 200, action); !s) return Fail(s.error());
  auto name = dispositionFileName(*resp);
  if (!name) return Fail(name.error());
  return DependenciesExport{std::move(*name), std::move(*resp)};
}

// The outcome of the upload's writer task.
struct writerResult {
  std::optional<Error> err;
  // The failure came from the writer itself (reading the file, or the request taking the
  // body and then failing), not from the caller giving up on a request that already ended.
  bool own = false;
};

}  // namespace

// --- records ---

void HostingAssetAttributes::Sort() {
  std::stable_sort(begin(), end(), [](const HostingAssetAttribute& x, const HostingAssetAttribute& y) {
    if (x.Name != y.Name) return x.Name < y.Name;
    return x.Value < y.Value;
  });
}

nlohmann::ordered_json HostingAssetDataToJSON(const HostingAssetData& d) {
  ojson j = ojson::object();
  writeAssetData(j, d);
  return j;
}

Result<HostingAssetData> HostingAssetDataFromJSON(const nlohmann::json& j) {
  Reader r(j, "hosting asset");
  HostingAssetData d;
  readAssetData(r, d);
  if (auto x = r.Done(); !x) return Fail(x.error());
  return d;
}

nlohmann::ordered_json HostingAssetToJSON(const HostingAsset& a) {
  ojson j = ojson::object();
  writeAssetData(j, a);
  if (!a.AppID.empty()) j["appId"] = a.AppID;
  j["attrs"] = a.Attrs.empty() ? ojson(nullptr) : attributesJSON(a.Attrs);
  if (!a.URL.empty()) j["url"] = a.URL;
  return j;
}

Result<HostingAsset> HostingAssetFromJSON(const nlohmann::json& j) {
  Reader r(j, "hosting asset");
  HostingAsset a;
  readAssetData(r, a);
  r.Str("appId", a.AppID);
  std::vector<HostingAssetAttribute> attrs;
  r.List("attrs", attrs, decodeAttribute);
  a.Attrs.assign(attrs.begin(), attrs.end());
  r.Str("url", a.URL);
  if (auto x = r.Done(); !x) return Fail(x.error());
  return a;
}

// --- hosting ---

Result<std::vector<HostingAsset>> Client::HostingAssets(const Context& ctx, std::string_view g, std::string_view a) {
  RequestOptions opts;
  opts.Query["recursive"] = "true";
  auto resp = Do(ctx, "GET", appPath(g, a) + "/hosting/assets", std::move(opts));
  if (!resp) return Fail(resp.error());
  if (auto s = detail::ExpectStatus(*resp, 200, "get hosting assets"); !s) return Fail(s.error());
  auto j = detail::ReadJSON(*resp);
  if (!j) return Fail(j.error());
  return detail::DecodeList<HostingAsset>(*j, HostingAssetFromJSON);
}

Result<void> Client::HostingAssetUpload(const Context& ctx, std::string_view g, std::string_view a,
                                        const std::string& root_dir, const HostingAsset& asset,
                                        const Progress& progress) {
  // 1. The local file, before anything is sent.
  const std::string file_path = joinPath(root_dir, asset.FilePath);
  int fd = ::open(file_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(osError("open", file_path, errno));
  struct fdCloser {
    int fd;
    ~fdCloser() { ::close(fd); }
  } closer{fd};
  std::int64_t total = -1;
  if (struct stat st{}; ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) total = static_cast<std::int64_t>(st.st_size);

  // 2. The metadata: the given identity and attributes under this app; never last_modified or url.
  HostingAsset meta_asset;
  meta_asset.FilePath = asset.FilePath;
  meta_asset.FileHash = asset.FileHash;
  meta_asset.FileSize = asset.FileSize;
  meta_asset.Attrs = asset.Attrs;
  meta_asset.AppID = std::string(a);
  std::string meta;
  try {
    meta = HostingAssetToJSON(meta_asset).dump();
  } catch (const nlohmann::json::exception& e) {
    return Fail(Errorf("failed to encode hosting asset metadata: %s", e.what()));
  }

  // 3. A pipe whose reading end is the request body, filled by a writer task.
  http::Pipe::Ends ends = http::Pipe::Make();
  std::shared_ptr<http::Pipe> pipe = ends.writer;
  http::MultipartWriter mw([pipe](std::string_view d) { return pipe->Write(d); });
  RequestOptions opts;
  opts.BodyStream = ends.reader;
  opts.ContentType = "multipart/mixed; boundary=" + mw.Boundary();
  std::atomic<bool> abandoned{false};
  writerResult result;

  std::thread writer([&] {
    auto fail = [&](Error err, bool own) {
      result.err = err;
      result.own = own;
      pipe->CloseWithError(std::move(err));
    };
    // A failure to hand bytes to the request is the writer's own unless the caller has given up.
    auto sinkFail = [&](std::string_view format, const Error& cause) {
      fail(Errorf(format, cause), !abandoned.load());
    };
    if (auto r = mw.CreateFormField("meta"); !r) return sinkFail("failed to create metadata multipart field: %w", r.error());
    if (auto r = mw.Write(meta); !r) return sinkFail("failed to write metadata to body: %w", r.error());
    if (auto r = mw.CreateFormField("file"); !r) return sinkFail("failed to create file multipart field: %w", r.error());
    std::string buf(kUploadChunk, '\0');
    std::int64_t sent = 0;
    for (;;) {
      ssize_t n = ::read(fd, buf.data(), buf.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(Errorf("failed to write file to body: %w", osError("read", file_path, errno)), true);
      }
      if (n == 0) break;
      if (auto r = mw.Write(std::string_view(buf.data(), static_cast<std::size_t>(n))); !r) {
        return sinkFail("failed to write file to body: %w", r.error());
      }
      sent += n;
      if (progress) progress(sent, total);
    }
    // The closing boundary; a request that no longer reads has already ended on its own.
    (void)mw.Close();
    pipe->Close();
  });

  // 4. The request, while the writer fills the pipe. This function keeps the reading end, so the
  // writer can only be stopped by the request failing to read or by CloseRead below.
  Result<http::Response> resp = Do(ctx, "PUT", appPath(g, a) + "/hosting/assets/asset", std::move(opts));

  // 5. The request has returned: a writer still waiting for a reader (the request was never
  // sent, or was answered before it took the whole body) is let go, then its result awaited.
  abandoned.store(true);
  pipe->CloseRead();
  writer.join();

  if (!resp) {
    if (result.err && result.own) return Fail(*result.err);
    return Fail(resp.error());
  }
  if (result.err) return Fail(*result.err);
  if (auto s = detail::ExpectStatus(*resp, 204, "upload hosting asset"); !s) return Fail(s.error());
  (void)resp->ReadBody();
  // 6. The file is closed by `closer`.
  return {};
}

Result<void> Client::HostingAssetRemove(const Context& ctx, std::string_view g, std::string_view a,
                                        std::string_view path) {
  RequestOptions opts;
  opts.Query["path"] = std::string(path);
  auto resp = Do(ctx, "DELETE", appPath(g, a) + "/hosting/assets/asset", std::move(opts));
  return detail::ExpectNoContent(std::move(resp), 204, "delete hosting asset");
}

Result<void> Client::HostingAssetAttributesUpdate(const Context& ctx, std::string_view g, std::string_view a,
                                                  std::string_view path, const HostingAssetAttributes& attrs) {
  ojson body = ojson::object();
  body["attributes"] = attributesJSON(attrs);
  RequestOptions opts;
  opts.Query["path"] = std::string(path);
  auto resp = DoJSON(ctx, "PATCH", appPath(g, a) + "/hosting/assets/asset", body, std::move(opts));
  return detail::ExpectNoContent(std::move(resp), 204, "update hosting asset attribute");
}

Result<void> Client::HostingCacheInvalidate(const Context& ctx, std::string_view g, std::string_view a,
                                            std::string_view path) {
  ojson body = ojson::object();
  body["invalidate"] = true;
  body["path"] = path;
  auto resp = DoJSON(ctx, "PUT", appPath(g, a) + "/hosting/cache", body);
  return detail::ExpectNoContent(std::move(resp), 204, "invalidate hosting cache");
}

// --- dependencies ---

Result<void> Client::ImportDependencies(const Context& ctx, std::string_view g, std::string_view a,
                                        const std::string& archive_path, const Progress& progress) {
  auto form = dependenciesForm(archive_path);
  if (!form) return Fail(form.error());
  RequestOptions opts;
  opts.ContentType = form->content_type;
  if (progress) {
    auto total = static_cast<std::int64_t>(form->bytes.size());
    opts.BodyStream = std::make_shared<countingReader>(http::BytesReader(std::move(form->bytes)), total, progress);
  } else {
    opts.Body = std::move(form->bytes);
  }
  auto resp = Do(ctx, "PUT", appPath(g, a) + "/dependencies", std::move(opts));
  return detail::ExpectNoContent(std::move(resp), 204, "import dependencies");
}

Result<dosk::DependenciesStatus> Client::DependenciesStatus(const Context& ctx, std::string_view g,
                                                            std::string_view a) {
  auto resp = Do(ctx, "GET", appPath(g, a) + "/dependencies/status");
  if (!resp) return Fail(resp.error());
  if (auto s = detail::ExpectStatus(*resp, 200, "get dependencies status"); !s) return Fail(s.error());
  auto j = detail::ReadJSON(*resp);
  if (!j) return Fail(j.error());
  Reader r(*j, "dependencies status");
  dosk::DependenciesStatus st;
  r.Str("status", st.State);
  r.Str("status_message", st.Message);
  if (auto x = r.Done(); !x) return Fail(x.error());
  return st;
}

Result<dosk::DependenciesDiff> Client::DiffDependencies(const Context& ctx, std::string_view g, std::string_view a,
                                                        const std::string& archive_path) {
  auto form = dependenciesForm(archive_path);
  if (!form) return Fail(form.error());
  RequestOptions opts;
  opts.ContentType = form->content_type;
  opts.Body = std::move(form->bytes);
  auto resp = Do(ctx, "POST", appPath(g, a) + "/dependencies/diff", std::move(opts));
  if (!resp) return Fail(resp.error());
  if (auto s = detail::ExpectStatus(*resp, 200, "diff dependencies"); !s) return Fail(s.error());
  auto j = detail::ReadJSON(*resp);
  if (!j) return Fail(j.error());
  return DependenciesDiffFromJSON(*j);
}

Result<DependenciesExport> Client::ExportDependencies(const Context& ctx, std::string_view g, std::string_view a) {
  return exportDependencies(*this, ctx, appPath(g, a) + "/dependencies/export", "export dependencies");
}

Result<DependenciesExport> Client::ExportDependenciesArchive(const Context& ctx, std::string_view g,
                                                             std::string_view a) {
  return exportDependencies(*this, ctx, appPath(g, a) + "/dependencies/archive", "export dependencies archive");
}

}  // namespace tessary::dosk

// Hosting and dependencies endpoints of the admin API: list, upload (streamed from disk), remove and
// update hosting assets, invalidate the hosting cache; upload, diff, poll and download the
// function dependencies.
#include "dosk/hosting.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "base/feedback.h"
#include "base/format.h"
#include "dosk/client.h"
#include "dosk/internal.h"
#include "http/multipart.h"

namespace tessary::dosk {

namespace {

using http::RecordReader;
using ojson = nlohmann::ordered_json;

using detail::appPath;

// `root` joined with `rel` in the operating system's manner: one separator between them (a
// leading "/" of `rel` does not make it absolute) and the result cleaned lexically.
std::string joinPath(const std::string& root, const std::string& rel) {
  // With no root, rel is only normalised, and an empty rel stays empty.
  if (root.empty())
    return rel.empty() ? std::string() : std::filesystem::path(rel).lexically_normal().string();
  // Trailing slashes of root and leading slashes of rel are stripped so that exactly one separator
  // joins them, while a root of "/" keeps its slash. For example, root "/srv/" and rel
  // "/a/../b.txt" join to "/srv/a/../b.txt", which is cleaned to "/srv/b.txt".
  std::string r = root;
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  std::string_view tail = rel;
  while (!tail.empty() && tail.front() == '/') tail.remove_prefix(1);
  std::string joined = tail.empty() ? r : (r == "/" ? r : r + "/") + std::string(tail);
  // lexically_normal keeps a trailing slash, as for a rel of "dir/", so the loop below removes it
  // unless the result is a lone "/".
  std::string clean = std::filesystem::path(joined).lexically_normal().string();
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  return clean;
}

// Trailing slashes are dropped before the last component is taken. "/tmp/deps.zip" gives
// "deps.zip", "out/" gives "out", and a path with no slash is returned whole.
std::string baseName(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  auto slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

Result<HostingAssetAttribute> decodeAttribute(const nlohmann::json& j) {
  RecordReader r(j, "hosting asset attribute");
  HostingAssetAttribute a;
  r.Str("name", a.Name);
  r.Str("value", a.Value);
  if (auto x = r.Done(); !x) return Fail(x.error());
  return a;
}

void readAssetData(RecordReader& r, HostingAssetData& d) {
  r.Str("path", d.FilePath);
  r.Str("hash", d.FileHash);
  r.Int64("size", d.FileSize);
  r.Int64("last_modified", d.LastModified);
}

// Only path is always written. hash, size and last_modified are left out when empty or zero, so a
// zero-byte file is sent without a size.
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
  // For a header such as attachment; filename="deps.zip" this yields deps.zip. An unparsable
  // header fails with the parser's error, and a missing or empty filename fails with its own
  // message.
  auto mt = http::ParseMediaType(resp.headers.Get("Content-Disposition"));
  if (!mt) return Fail(mt.error());
  auto it = mt->params.find("filename");
  if (it == mt->params.end() || it->second.empty()) return Fail(Error("export response is missing filename"));
  return it->second;
}

// Passes a body through and reports the bytes read so far, less the `skip` bytes before the
// part that counts and at most `total`.
class countingReader : public http::BodyReader {
 public:
  countingReader(std::unique_ptr<http::BodyReader> src, std::int64_t skip, std::int64_t total,
                 Progress progress)
      : src_(std::move(src)), skip_(skip), total_(total), progress_(std::move(progress)) {}
  // Each non-empty read adds to the running count. The bytes before skip and beyond skip+total are
  // clamped away, and progress fires only when the clamped figure changes. With skip 120 and total
  // 1000, having read 620 bytes reports 500 of 1000, while reads inside the first 120 bytes report
  // nothing. Errors and zero-byte reads pass through unreported.
  Result<std::size_t> Read(char* buf, std::size_t n) override {
    Result<std::size_t> r = src_->Read(buf, n);
    if (r && *r > 0) {
      read_ += static_cast<std::int64_t>(*r);
      std::int64_t done = std::clamp<std::int64_t>(read_ - skip_, 0, total_);
      if (done != reported_) {
        reported_ = done;
        progress_(done, total_);
      }
    }
    return r;
  }

 private:
  std::unique_ptr<http::BodyReader> src_;
  std::int64_t read_ = 0;
  // Starts at 0, so a clamped value of 0 is never reported.
  std::int64_t reported_ = 0;
  std::int64_t skip_;
  std::int64_t total_;
  Progress progress_;
};

// Streams `body` as the request body of `opts`; `progress`, when set, hears of the bytes from
// `skip` on, `total` of them. Every attempt reads from the start and reports afresh.
void streamBody(RequestOptions& opts, std::shared_ptr<const http::StreamedBody> body, std::int64_t skip,
                std::int64_t total, const Progress& progress) {
  // BodyLength is the whole body, including the skipped head, while progress counts only the total
  // bytes after it.
  opts.BodyLength = body->Length();
  // Each call opens the body afresh and, when progress is set, wraps it in a new countingReader
  // whose counters start at zero. The lambda holds its own shared_ptr and its own copy of
  // progress, so both outlive this function.
  opts.OpenBody = [body = std::move(body), skip, total,
                   progress]() -> Result<std::unique_ptr<http::BodyReader>> {
    auto r = body->Open();
    // Without progress, the opened reader is returned unwrapped; a failure to open is returned as
    // it is.
    if (!r || !progress) return r;
    return std::unique_ptr<http::BodyReader>(
        std::make_unique<countingReader>(std::move(*r), skip, total, progress));
  };
}

// The multipart form that ImportDependencies and DiffDependencies send: one file part "file"
// holding the whole archive, read from disk as the request goes out.
Result<void> dependenciesForm(RequestOptions& opts, const std::string& archive_path,
                              const Progress& progress) {
  auto body = std::make_shared<http::StreamedBody>();
  // The sink captures the local body by reference, which holds because mw is used only inside this
  // function.
  http::MultipartWriter mw([&body](std::string_view d) -> Result<void> {
    body->Append(d);
    return {};
  });
  if (auto r = mw.CreateFormFile("file", baseName(archive_path)); !r) return Fail(r.error());
  // The archive sits between the part header and the closing boundary written by Close. An
  // AppendFile failure returns before any request is made.
  if (auto r = body->AppendFile(archive_path); !r) return Fail(r.error());
  if (auto r = mw.Close(); !r) return Fail(r.error());
  opts.ContentType = mw.FormDataContentType();
  // skip is 0 and total is the full length, so progress here covers the multipart headers and
  // boundary as well as the archive.
  std::int64_t length = body->Length();
  streamBody(opts, std::move(body), 0, length, progress);
  return {};
}

Result<DependenciesExport> exportDependencies(Client& c, const Context& ctx, std::string path,
                                              std::string_view action) {
  // The response body is not read here; it travels inside DependenciesExport for the caller to
  // consume.
  auto resp = c.Do(ctx, "GET", path);
  if (!resp) return Fail(resp.error());
  if (auto s = detail::ExpectStatus(*resp, 200, action); !s) return Fail(s.error());
  // The status is checked before the header, so an error answer reports its status rather than a
  // missing filename.
  auto name = dispositionFileName(*resp);
  if (!name) return Fail(name.error());
  return DependenciesExport{std::move(*name), std::move(*resp)};
}

}  // namespace

// --- records ---

void HostingAssetAttributes::Sort() {
  // Orders by name, then by value, so {b,1},{a,2},{a,1} becomes {a,1},{a,2},{b,1}. Equal pairs
  // keep their order.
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
  RecordReader r(j, "hosting asset");
  HostingAssetData d;
  readAssetData(r, d);
  if (auto x = r.Done(); !x) return Fail(x.error());
  return d;
}

nlohmann::ordered_json HostingAssetToJSON(const HostingAsset& a) {
  ojson j = ojson::object();
  writeAssetData(j, a);
  if (!a.AppID.empty()) j["appId"] = a.AppID;
  // Attributes are written as null, not [], when there are none. The path, hash, size and
  // last_modified members come first, from writeAssetData.
  j["attrs"] = a.Attrs.empty() ? ojson(nullptr) : attributesJSON(a.Attrs);
  if (!a.URL.empty()) j["url"] = a.URL;
  return j;
}

Result<HostingAsset> HostingAssetFromJSON(const nlohmann::json& j) {
  RecordReader r(j, "hosting asset");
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

Result<std::vector<HostingAsset>> Client::HostingAssets(const Context& ctx, std::string_view g,
                                                        std::string_view a) {
  RequestOptions opts;
  opts.Query["recursive"] = "true";
  auto j = detail::ExpectJSON(Do(ctx, "GET", appPath(g, a) + "/hosting/assets", std::move(opts)), 200,
                              "get hosting assets");
  if (!j) return Fail(j.error());
  return detail::DecodeList<HostingAsset>(*j, HostingAssetFromJSON);
}

Result<void> Client::HostingAssetUpload(const Context& ctx, std::string_view g, std::string_view a,
                                        const std::string& root_dir, const HostingAsset& asset,
                                        const Progress& progress) {
  // The metadata: the given identity and attributes under this app; never last_modified or url.
  HostingAsset meta_asset;
  // Only path, hash, size and attributes are copied, and AppID is set to the app in the request
  // path. The unset last_modified and url are then omitted by the encoders.
  meta_asset.FilePath = asset.FilePath;
  meta_asset.FileHash = asset.FileHash;
  meta_asset.FileSize = asset.FileSize;
  meta_asset.Attrs = asset.Attrs;
  meta_asset.AppID = std::string(a);
  std::string meta;
  try {
    // dump throws nlohmann::json::type_error on strings that are not valid UTF-8, such as a file
    // path with bad bytes; that is turned into an error here.
    meta = HostingAssetToJSON(meta_asset).dump();
  } catch (const nlohmann::json::exception& e) {
    return Fail(Errorf("failed to encode hosting asset metadata: %s", e.what()));
  }

  // The body: the metadata part, then the file read from disk as the transport pulls it. A file
  // that cannot be opened, or is not a regular file, fails here, before any request.
  auto body = std::make_shared<http::StreamedBody>();
  http::MultipartWriter mw([&body](std::string_view d) -> Result<void> {
    body->Append(d);
    return {};
  });
  if (auto r = mw.CreateFormField("meta"); !r)
    return Fail(Errorf("failed to create metadata multipart field: %w", r.error()));
  if (auto r = mw.Write(meta); !r) return Fail(Errorf("failed to write metadata to body: %w", r.error()));
  if (auto r = mw.CreateFormField("file"); !r)
    return Fail(Errorf("failed to create file multipart field: %w", r.error()));
  // head counts the meta part and the file part's header. countingReader skips these bytes, so
  // progress reports file bytes only.
  const std::int64_t head = body->Length();
  const std::string file_path = joinPath(root_dir, asset.FilePath);
  if (auto r = body->AppendFile(file_path); !r) return Fail(r.error());
  // total is the file's size as added to the body. With a 150-byte head and a 1000-byte file,
  // progress runs from 0 to 1000 while the body grows to 1150 bytes plus the closing boundary.
  const std::int64_t total = body->Length() - head;
  if (auto r = mw.Close(); !r) return Fail(r.error());

  RequestOptions opts;
  // The writer's own boundary goes into the content type so that the parts match the header. The
  // type is multipart/mixed, unlike the form-data type that dependenciesForm sends.
  opts.ContentType = "multipart/mixed; boundary=" + mw.Boundary();
  streamBody(opts, std::move(body), head, total, progress);
  auto resp = Do(ctx, "PUT", appPath(g, a) + "/hosting/assets/asset", std::move(opts));
  if (!resp) return Fail(resp.error());
  if (auto s = detail::ExpectStatus(*resp, 204, "upload hosting asset"); !s) return Fail(s.error());
  (void)resp->ReadBody();
  // Reaching here means a 204 answer; its body has been read and dropped whatever that read
  // returned.
  return {};
}

Result<void> Client::HostingAssetRemove(const Context& ctx, std::string_view g, std::string_view a,
                                        std::string_view path) {
  RequestOptions opts;
  // The asset is named by a query parameter rather than in the path, so one endpoint serves every
  // asset.
  opts.Query["path"] = std::string(path);
  auto resp = Do(ctx, "DELETE", appPath(g, a) + "/hosting/assets/asset", std::move(opts));
  return detail::ExpectNoContent(std::move(resp), 204, "delete hosting asset");
}

Result<void> Client::HostingAssetAttributesUpdate(const Context& ctx, std::string_view g, std::string_view a,
                                                  std::string_view path,
                                                  const HostingAssetAttributes& attrs) {
  ojson body = ojson::object();
  // attributes is always an array, [] when attrs is empty, unlike HostingAssetToJSON, which writes
  // null.
  body["attributes"] = attributesJSON(attrs);
  RequestOptions opts;
  opts.Query["path"] = std::string(path);
  auto resp = DoJSON(ctx, "PATCH", appPath(g, a) + "/hosting/assets/asset", body, std::move(opts));
  return detail::ExpectNoContent(std::move(resp), 204, "update hosting asset attribute");
}

Result<void> Client::HostingCacheInvalidate(const Context& ctx, std::string_view g, std::string_view a,
                                            std::string_view path) {
  ojson body = ojson::object();
  // The body always carries invalidate true together with the given path.
  body["invalidate"] = true;
  body["path"] = path;
  auto resp = DoJSON(ctx, "PUT", appPath(g, a) + "/hosting/cache", body);
  return detail::ExpectNoContent(std::move(resp), 204, "invalidate hosting cache");
}

// --- dependencies ---

Result<void> Client::ImportDependencies(const Context& ctx, std::string_view g, std::string_view a,
                                        const std::string& archive_path, const Progress& progress) {
  RequestOptions opts;
  // The form is built and the archive attached before any request, so a failure there returns
  // without contacting the service.
  if (auto r = dependenciesForm(opts, archive_path, progress); !r) return Fail(r.error());
  auto resp = Do(ctx, "PUT", appPath(g, a) + "/dependencies", std::move(opts));
  return detail::ExpectNoContent(std::move(resp), 204, "import dependencies");
}

Result<dosk::DependenciesStatus> Client::DependenciesStatus(const Context& ctx, std::string_view g,
                                                            std::string_view a) {
  auto j = detail::ExpectJSON(Do(ctx, "GET", appPath(g, a) + "/dependencies/status"), 200,
                              "get dependencies status");
  if (!j) return Fail(j.error());
  RecordReader r(*j, "dependencies status");
  dosk::DependenciesStatus st;
  // The service's status and status_message fill State and Message.
  r.Str("status", st.State);
  r.Str("status_message", st.Message);
  if (auto x = r.Done(); !x) return Fail(x.error());
  return st;
}

Result<dosk::DependenciesDiff> Client::DiffDependencies(const Context& ctx, std::string_view g,
                                                        std::string_view a, const std::string& archive_path) {
  RequestOptions opts;
  // A diff reports no progress: the nullptr reaches streamBody, which then hands out the plain
  // reader.
  if (auto r = dependenciesForm(opts, archive_path, nullptr); !r) return Fail(r.error());
  return detail::ExpectDecoded(Do(ctx, "POST", appPath(g, a) + "/dependencies/diff", std::move(opts)), 200,
                               "diff dependencies", DependenciesDiffFromJSON);
}

Result<DependenciesExport> Client::ExportDependencies(const Context& ctx, std::string_view g,
                                                      std::string_view a) {
  // Both exports share exportDependencies and differ only in the endpoint and in the action named
  // in errors.
  return exportDependencies(*this, ctx, appPath(g, a) + "/dependencies/export", "export dependencies");
}

Result<DependenciesExport> Client::ExportDependenciesArchive(const Context& ctx, std::string_view g,
                                                             std::string_view a) {
  return exportDependencies(*this, ctx, appPath(g, a) + "/dependencies/archive",
                            "export dependencies archive");
}

}  // namespace tessary::dosk

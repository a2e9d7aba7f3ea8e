// Static hosting files: the asset list, uploads with their metadata, removal, attributes, cache
// invalidations, and the files themselves at an address of their own.
#include <httplib.h>

#include <algorithm>
#include <cstdint>

#include "common.h"
#include "digest.h"
#include "server.h"

namespace emulator {

namespace {

// An upload has two parts; a body of millions of empty ones must not become millions of records
// in memory.
constexpr std::size_t kMaxUploadParts = 16;

// Attributes as a client sends them: a list of {name, value} texts (null meaning none).
std::optional<json> attributesOf(const json& j) {
  if (j.is_null()) return json::array();
  if (!j.is_array()) return std::nullopt;
  json out = json::array();
  for (const auto& a : j) {
    if (!a.is_object() || !a.contains("name") || !a["name"].is_string() || !a.contains("value") ||
        !a["value"].is_string()) {
      return std::nullopt;
    }
    out.push_back(json{{"name", a["name"]}, {"value", a["value"]}});
  }
  return out;
}

// Percent-encodes what a URL path may not hold as it is.
std::string urlPath(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

void Server::hostingRoutes(const std::string& app) {
  http_->Get(app + "/hosting/assets", handler(&Server::listAssets));
  http_->Put(app + "/hosting/assets/asset", handler(&Server::uploadAsset));
  http_->Delete(app + "/hosting/assets/asset", handler(&Server::removeAsset));
  http_->Patch(app + "/hosting/assets/asset", handler(&Server::updateAssetAttributes));
  http_->Put(app + "/hosting/cache", handler(&Server::invalidateCache));
  // The public address of each file, served without credentials like a web site.
  http_->Get(R"(/__hosting/([^/]+)(/.*))", handler(&Server::serveAsset));
}

void Server::listAssets(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mu_);
  json* app = accessibleApp(req, res);
  if (app == nullptr) return;
  std::string app_id = str(*app, "_id");
  std::string prefix = "http://127.0.0.1:" + std::to_string(port_) + "/__hosting/" + app_id;
  json out = json::array();
  for (auto it = assetsBegin(app_id); it != assets_.end() && it->first.first == app_id; ++it) {
    const json& a = it->second;
    const std::string& path = it->first.second;
    out.push_back(json{{"path", path},
                       {"hash", a["hash"]},
                       {"size", a["size"]},
                       {"last_modified", a["last_modified"]},
                       {"appId", app_id},
                       {"attrs", a["attrs"]},
                       {"url", prefix + urlPath(path)}});
  }
  sendJSON(res, 200, out);
}

void Server::uploadAsset(const httplib::Request& req, httplib::Response& res) {
  {
    std::lock_guard lock(mu_);
    if (accessibleApp(req, res) == nullptr) return;
  }
  // Taking the body apart, hashing it and writing its bytes to disk are done without the lock
  // that every other client waits on.
  std::string content_type = req.get_header_value("Content-Type");
  std::string boundary = HeaderParam(content_type, "boundary");
  if (content_type.rfind("multipart/mixed", 0) != 0 || boundary.empty()) {
    return sendError(res, 400, "BadRequest", "an asset upload is a multipart/mixed body with a boundary");
  }
  auto parts = ParseMultipart(req.body, boundary, kMaxUploadParts);
  if (!parts) return sendError(res, 400, "BadRequest", "the multipart body is malformed");
  const MultipartPart* meta_part = nullptr;
  const MultipartPart* file_part = nullptr;
  for (const auto& p : *parts) {
    if (p.name == "meta" && meta_part == nullptr) meta_part = &p;
    if (p.name == "file" && file_part == nullptr) file_part = &p;
  }
  if (meta_part == nullptr || file_part == nullptr) {
    return sendError(res, 400, "BadRequest", "an asset upload needs a \"meta\" and a \"file\" part");
  }
  std::optional<json> meta = ParseJSON(meta_part->body);
  if (!meta || !meta->is_object())
    return sendError(res, 400, "BadRequest", "the \"meta\" part must be a JSON object");
  std::string path = str(*meta, "path");
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) {
    return sendError(res, 400, "InvalidParameter", "an asset path must begin with \"/\"");
  }
  auto attrs = attributesOf(meta->value("attrs", json()));
  if (!attrs) return sendError(res, 400, "InvalidParameter", "attrs must be a list of {name, value} texts");
  // The hash the client computed is what later listings compare against; one is made when the
  // client sent none.
  std::string hash = str(*meta, "hash");
  if (hash.empty()) hash = HashHex("MD5", file_part->body);
  auto blob = putBlob(file_part->body);
  if (!blob) return sendError(res, 500, "InternalServerError", "failed to store the file");

  std::lock_guard lock(mu_);
  // The app may have gone while the file was written; the blob then goes with the request.
  json* app = accessibleApp(req, res);
  if (app == nullptr) return;
  std::string app_id = str(*app, "_id");
  if (!str(*meta, "appId").empty() && str(*meta, "appId") != app_id) {
    return sendError(res, 400, "InvalidParameter", "the asset's appId names another app");
  }
  json record{{"app_id", app_id},
              {"group_id", str(*app, "group_id")},
              {"path", path},
              {"hash", hash},
              {"size", file_part->body.size()},
              {"last_modified", static_cast<std::int64_t>(now())},
              {"attrs", *attrs},
              {"blob", *blob}};
  AssetKey key{app_id, path};
  holdBlob(*blob);
  auto it = assets_.find(key);
  if (it != assets_.end()) {
    removeBlob(str(it->second, "blob"));
    it->second = std::move(record);
  } else {
    assets_.emplace(key, std::move(record));
  }
  dirty_assets_.insert(key);
  save();
  res.status = 204;
}

void Server::removeAsset(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mu_);
  json* app = accessibleApp(req, res);
  if (app == nullptr) return;
  std::string app_id = str(*app, "_id"), path = req.get_param_value("path");
  auto it = assets_.find({app_id, path});
  if (it == assets_.end()) return sendError(res, 404, "AssetNotFound", "no hosting asset at " + path);
  removeBlob(str(it->second, "blob"));
  dirty_assets_.insert(it->first);
  assets_.erase(it);
  save();
  res.status = 204;
}

void Server::updateAssetAttributes(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mu_);
  json* app = accessibleApp(req, res);
  if (app == nullptr) return;
  auto body = bodyObject(req, res);
  if (!body) return;
  auto attrs = attributesOf(body->value("attributes", json()));
  if (!attrs)
    return sendError(res, 400, "InvalidParameter", "attributes must be a list of {name, value} texts");
  std::string app_id = str(*app, "_id"), path = req.get_param_value("path");
  auto it = assets_.find({app_id, path});
  if (it == assets_.end()) return sendError(res, 404, "AssetNotFound", "no hosting asset at " + path);
  it->second["attrs"] = *attrs;
  dirty_assets_.insert(it->first);
  save();
  res.status = 204;
}

void Server::invalidateCache(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mu_);
  json* app = accessibleApp(req, res);
  if (app == nullptr) return;
  auto body = bodyObject(req, res);
  if (!body) return;
  if (body->value("invalidate", json()) != json(true) || str(*body, "path").empty()) {
    return sendError(res, 400, "BadRequest", "an invalidation needs \"invalidate\": true and a path");
  }
  state_["cache_invalidations"].push_back(json{{"app_id", str(*app, "_id")},
                                               {"path", str(*body, "path")},
                                               {"time", static_cast<std::int64_t>(now())}});
  save();
  res.status = 204;
}

void Server::serveAsset(const httplib::Request& req, httplib::Response& res) {
  json asset;
  {
    std::lock_guard lock(mu_);
    auto it = assets_.find({req.matches[1], req.matches[2]});
    if (it != assets_.end()) asset = it->second;
  }
  // Read without the lock; a file removed meanwhile is answered as gone.
  auto bytes = asset.is_object() ? getBlob(str(asset, "blob")) : std::nullopt;
  if (!bytes) return sendError(res, 404, "NotFound", "not found");
  std::string type = "application/octet-stream";
  for (const auto& attr : asset.value("attrs", json::array())) {
    if (str(attr, "name") == "Content-Type") {
      type = str(attr, "value");
    } else {
      res.set_header(str(attr, "name").c_str(), str(attr, "value"));
    }
  }
  res.status = 200;
  res.set_content(*bytes, type.c_str());
}

}  // namespace emulator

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

struct Part {
  std::string name;  // of its Content-Disposition
  std::string body;
};

// The parameter `key` of a header value such as `form-data; name="meta"` or
// `multipart/mixed; boundary=abc`, or "" when it has none.
std::string headerParam(const std::string& value, const std::string& key) {
  std::size_t pos = value.find(';');
  while (pos != std::string::npos) {
    std::size_t start = value.find_first_not_of(" \t", pos + 1);
    if (start == std::string::npos) break;
    std::size_t eq = value.find('=', start);
    std::size_t next = value.find(';', start);
    if (eq != std::string::npos && (next == std::string::npos || eq < next)) {
      std::string name = value.substr(start, eq - start);
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      if (name == key) {
        if (value.compare(eq + 1, 1, "\"") == 0) {
          std::size_t close = value.find('"', eq + 2);
          return close == std::string::npos ? "" : value.substr(eq + 2, close - eq - 2);
        }
        std::string v = value.substr(eq + 1, next == std::string::npos ? std::string::npos : next - eq - 1);
        return v.substr(0, v.find_last_not_of(" \t") + 1);
      }
    }
    pos = next;
  }
  return "";
}

// The parts of a multipart body; nullopt when it is not well formed.
std::optional<std::vector<Part>> parseMultipart(const std::string& body, const std::string& boundary) {
  const std::string delim = "--" + boundary;
  std::vector<Part> parts;
  std::size_t pos = body.find(delim);
  if (pos == std::string::npos) return std::nullopt;
  pos += delim.size();
  while (true) {
    if (body.compare(pos, 2, "--") == 0) return parts;
    if (body.compare(pos, 2, "\r\n") != 0) return std::nullopt;
    // pos is at the line break ending the delimiter line; the headers end at the first empty line.
    std::size_t headers_end = body.find("\r\n\r\n", pos);
    if (headers_end == std::string::npos) return std::nullopt;
    Part part;
    std::size_t line = pos + 2;
    while (line < headers_end + 2) {
      std::size_t eol = body.find("\r\n", line);
      std::string header = body.substr(line, eol - line);
      line = eol + 2;
      auto colon = header.find(':');
      if (colon == std::string::npos) continue;
      std::string key = header.substr(0, colon);
      std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
      std::string value = header.substr(colon + 1);
      if (key == "content-disposition") part.name = headerParam(value, "name");
    }
    std::size_t start = headers_end + 4;
    std::size_t next = body.find("\r\n" + delim, start);
    if (next == std::string::npos) return std::nullopt;
    part.body = body.substr(start, next - start);
    parts.push_back(std::move(part));
    pos = next + 2 + delim.size();
  }
}

// Attributes as a client sends them: a list of {name, value} texts (null meaning none).
std::optional<json> attributesOf(const json& j) {
  if (j.is_null()) return json::array();
  if (!j.is_array()) return std::nullopt;
  json out = json::array();
  for (const auto& a : j) {
    if (!a.is_object() || !a.contains("name") || !a["name"].is_string() || !a.contains("value") || !a["value"].is_string()) {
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

std::string blobKey(const std::string& app_id, const std::string& path) { return "hosting:" + app_id + ":" + path; }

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
  std::vector<json> assets;
  for (const auto& a : state_["hosting_assets"]) {
    if (str(a, "app_id") == app_id) assets.push_back(a);
  }
  std::sort(assets.begin(), assets.end(), [](const json& x, const json& y) { return str(x, "path") < str(y, "path"); });
  json out = json::array();
  for (const auto& a : assets) {
    std::string path = str(a, "path");
    out.push_back(json{{"path", path},
                       {"hash", a["hash"]},
                       {"size", a["size"]},
                       {"last_modified", a["last_modified"]},
                       {"appId", app_id},
                       {"attrs", a["attrs"]},
                       {"url", "http://127.0.0.1:" + std::to_string(port_) + "/__hosting/" + app_id + urlPath(path)}});
  }
  sendJSON(res, 200, out);
}

void Server::uploadAsset(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mu_);
  json* app = accessibleApp(req, res);
  if (app == nullptr) return;
  std::string content_type = req.get_header_value("Content-Type");
  std::string boundary = headerParam(content_type, "boundary");
  if (content_type.rfind("multipart/mixed", 0) != 0 || boundary.empty()) {
    return sendError(res, 400, "BadRequest", "an asset upload is a multipart/mixed body with a boundary");
  }
  auto parts = parseMultipart(req.body, boundary);
  if (!parts) return sendError(res, 400, "BadRequest", "the multipart body is malformed");
  const Part* meta_part = nullptr;
  const Part* file_part = nullptr;
  for (const auto& p : *parts) {
    if (p.name == "meta" && meta_part == nullptr) meta_part = &p;
    if (p.name == "file" && file_part == nullptr) file_part = &p;
  }
  if (meta_part == nullptr || file_part == nullptr) {
    return sendError(res, 400, "BadRequest", "an asset upload needs a \"meta\" and a \"file\" part");
  }
  std::optional<json> meta = ParseJSON(meta_part->body);
  if (!meta || !meta->is_object()) return sendError(res, 400, "BadRequest", "the \"meta\" part must be a JSON object");
  std::string app_id = str(*app, "_id");
  std::string path = str(*meta, "path");
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) {
    return sendError(res, 400, "InvalidParameter", "an asset path must begin with \"/\"");
  }
  if (!str(*meta, "appId").empty() && str(*meta, "appId") != app_id) {
    return sendError(res, 400, "InvalidParameter", "the asset's appId names another app");
  }
  auto attrs = attributesOf(meta->value("attrs", json()));
  if (!attrs) return sendError(res, 400, "InvalidParameter", "attrs must be a list of {name, value} texts");
  // The hash the client computed is what later listings compare against; one is made when the
  // client sent none.
  std::string hash = str(*meta, "hash");
  if (hash.empty()) hash = HashHex("MD5", file_part->body);
  std::string key = blobKey(app_id, path);
  if (!putBlob(key, file_part->body)) return sendError(res, 500, "InternalServerError", "failed to store the file");
  json record{{"app_id", app_id},
              {"group_id", str(*app, "group_id")},
              {"path", path},
              {"hash", hash},
              {"size", file_part->body.size()},
              {"last_modified", static_cast<std::int64_t>(now())},
              {"attrs", *attrs},
              {"blob", key}};
  bool replaced = false;
  for (auto& a : state_["hosting_assets"]) {
    if (str(a, "app_id") == app_id && str(a, "path") == path) {
      a = record;
      replaced = true;
    }
  }
  if (!replaced) state_["hosting_assets"].push_back(record);
  save();
  res.status = 204;
}

void Server::removeAsset(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mu_);
  json* app = accessibleApp(req, res);
  if (app == nullptr) return;
  std::string app_id = str(*app, "_id"), path = req.get_param_value("path");
  json& assets = state_["hosting_assets"];
  for (auto it = assets.begin(); it != assets.end(); ++it) {
    if (str(*it, "app_id") != app_id || str(*it, "path") != path) continue;
    removeBlob(str(*it, "blob"));
    assets.erase(it);
    save();
    res.status = 204;
    return;
  }
  sendError(res, 404, "AssetNotFound", "no hosting asset at " + path);
}

void Server::updateAssetAttributes(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mu_);
  json* app = accessibleApp(req, res);
  if (app == nullptr) return;
  auto body = bodyObject(req, res);
  if (!body) return;
  auto attrs = attributesOf(body->value("attributes", json()));
  if (!attrs) return sendError(res, 400, "InvalidParameter", "attributes must be a list of {name, value} texts");
  std::string app_id = str(*app, "_id"), path = req.get_param_value("path");
  for (auto& a : state_["hosting_assets"]) {
    if (str(a, "app_id") != app_id || str(a, "path") != path) continue;
    a["attrs"] = *attrs;
    save();
    res.status = 204;
    return;
  }
  sendError(res, 404, "AssetNotFound", "no hosting asset at " + path);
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
  state_["cache_invalidations"].push_back(
      json{{"app_id", str(*app, "_id")}, {"path", str(*body, "path")}, {"time", static_cast<std::int64_t>(now())}});
  save();
  res.status = 204;
}

void Server::serveAsset(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mu_);
  std::string app_id = req.matches[1], path = req.matches[2];
  for (const auto& a : state_["hosting_assets"]) {
    if (str(a, "app_id") != app_id || str(a, "path") != path) continue;
    auto bytes = getBlob(str(a, "blob"));
    if (!bytes) break;
    std::string type = "application/octet-stream";
    for (const auto& attr : a.value("attrs", json::array())) {
      if (str(attr, "name") == "Content-Type") {
        type = str(attr, "value");
      } else {
        res.set_header(str(attr, "name").c_str(), str(attr, "value"));
      }
    }
    res.status = 200;
    res.set_content(*bytes, type.c_str());
    return;
  }
  sendError(res, 404, "NotFound", "not found");
}

}  // namespace emulator

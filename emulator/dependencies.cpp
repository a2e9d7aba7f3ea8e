// Function dependencies: uploads for installation, the installation's progress, the difference
// between an upload and what is installed, and downloads of what is installed.
#include <httplib.h>

#include <cstdint>
#include <map>

#include "archive.h"
#include "base/strings.h"
#include "common.h"
#include "listener.h"
#include "server.h"

namespace emulator {

namespace {

// Polls of the status after which an installation has finished: the first still shows "created".
constexpr int kInstallPolls = 2;

using Packages = std::map<std::string, std::string>;  // name -> version

// The file name as the client sent it and the raw uploaded bytes, which are stored whole as a
// blob.
struct Upload {
  std::string file_name;
  std::string bytes;
};

// The match is case-sensitive, so callers lowercase names before testing extensions.
bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The last element of a client's file name, safe to hand back in a Content-Disposition header.
std::string plainName(const std::string& name, const std::string& fallback) {
  // Only the text after the last slash or backslash is kept: "C:\\deps\\Node.zip" becomes
  // "Node.zip". Quotes and control characters become '_' so the name cannot end the quoted
  // filename or the header line.
  std::string base =
      name.substr(name.find_last_of("/\\") == std::string::npos ? 0 : name.find_last_of("/\\") + 1);
  if (base.empty() || base == "." || base == "..") return fallback;
  for (char& c : base) {
    if (c == '"' || static_cast<unsigned char>(c) < 0x20) c = '_';
  }
  return base;
}

// The package directory of `node_modules/<pkg>/package.json` or
// `node_modules/@scope/<pkg>/package.json` (a leading "./" allowed), or "".
std::string manifestPackage(std::string name) {
  // The examples work like this: "./node_modules/lodash/package.json" gives "lodash" and
  // "node_modules/@s/x/package.json" gives "@s/x". Three paths give "":
  // "node_modules/a/b/package.json" (nested), "node_modules/@s/package.json" (a scope alone) and
  // "node_modules/@s/x/y/package.json". The size test leaves pkg non-empty, so pkg[0] can be read.
  if (name.rfind("./", 0) == 0) name = name.substr(2);
  const std::string prefix = "node_modules/", suffix = "/package.json";
  if (name.rfind(prefix, 0) != 0 || !endsWith(name, suffix) || name.size() <= prefix.size() + suffix.size())
    return "";
  std::string pkg = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  auto slash = pkg.find('/');
  if (slash == std::string::npos) return pkg[0] == '@' ? "" : pkg;
  if (pkg[0] != '@' || pkg.find('/', slash + 1) != std::string::npos || slash + 1 == pkg.size()) return "";
  return pkg;
}

bool isRootManifest(const std::string& name) { return name == "package.json" || name == "./package.json"; }

// The packages an upload holds, and the package.json it carries, if any. False with a message
// when the upload is neither a package.json nor a readable archive.
bool readUpload(const Upload& up, Packages* packages, std::optional<std::string>* package_json,
                std::string* error) {
  // The name is lowercased only to pick the format, so ".ZIP" is read as a zip, while messages
  // keep the client's spelling.
  std::string name = tessary::AsciiLower(up.file_name);
  if (endsWith(name, ".json")) {
    auto j = ParseJSON(up.bytes);
    if (!j || !j->is_object()) {
      *error = up.file_name + " is not a JSON object";
      return false;
    }
    // A dependencies member that is absent or not an object counts as none. Non-text versions
    // become "", and the versions are the ranges written in the file.
    json deps = j->value("dependencies", json::object());
    if (!deps.is_object()) deps = json::object();
    for (const auto& [pkg, version] : deps.items())
      (*packages)[pkg] = version.is_string() ? version.get<std::string>() : "";
    *package_json = up.bytes;
    return true;
  }
  std::vector<ArchiveEntry> entries;
  // This filter names the only archive entries wanted: the root package.json and the manifests
  // directly under node_modules.
  auto want = [](const std::string& n) { return isRootManifest(n) || !manifestPackage(n).empty(); };
  bool ok;
  if (endsWith(name, ".zip")) {
    ok = ReadZip(up.bytes, want, &entries, error);
  } else if (endsWith(name, ".tar")) {
    ok = ReadTar(up.bytes, false, want, &entries, error);
  } else if (endsWith(name, ".tgz") || endsWith(name, ".tar.gz")) {
    ok = ReadTar(up.bytes, true, want, &entries, error);
  } else {
    *error =
        "unsupported dependencies file " + up.file_name + ": use package.json, .zip, .tar, .tgz or .tar.gz";
    return false;
  }
  if (!ok) return false;
  // A package is named by its manifest's "name", or else by its path. Its version is "" when the
  // manifest lacks one or is not JSON. A later manifest of the same package, or a later root
  // package.json, replaces the earlier one.
  for (const auto& e : entries) {
    if (isRootManifest(e.name)) {
      *package_json = e.data;
      continue;
    }
    auto manifest = ParseJSON(e.data).value_or(json::object());
    std::string pkg = str(manifest, "name");
    (*packages)[pkg.empty() ? manifestPackage(e.name) : pkg] = str(manifest, "version");
  }
  return true;
}

// Packages is a std::map, so the list comes out sorted by name. packagesOf reads it back into the
// same map.
json packageList(const Packages& packages) {
  json out = json::array();
  for (const auto& [name, version] : packages) out.push_back(json{{"name", name}, {"version", version}});
  return out;
}

Packages packagesOf(const json& installed) {
  Packages out;
  for (const auto& p : installed.value("packages", json::array())) out[str(p, "name")] = str(p, "version");
  return out;
}

// An upload is one or two parts; more are refused rather than held in memory one by one.
constexpr std::size_t kMaxFormParts = 16;

// The uploaded file of a multipart form, or nullopt after answering 400. The listener hands a
// form over unparsed, with its type in kFormTypeHeader.
std::optional<Upload> uploadedFile(const httplib::Request& req, httplib::Response& res) {
  // Four cases end in the same 400: a missing boundary, a malformed form, more than kMaxFormParts
  // parts, or no part named "file". The first "file" part is the one taken.
  std::string boundary = HeaderParam(req.get_header_value(kFormTypeHeader), "boundary");
  auto parts = boundary.empty() ? std::nullopt : ParseMultipart(req.body, boundary, kMaxFormParts);
  if (parts) {
    for (auto& p : *parts) {
      if (p.name == "file") return Upload{p.filename, std::move(p.body)};
    }
  }
  sendError(res, 400, "BadRequest", "a multipart form with a \"file\" part is needed");
  return std::nullopt;
}

void sendAttachment(httplib::Response& res, const std::string& name, const std::string& bytes,
                    const char* type) {
  res.status = 200;
  // The name goes inside a quoted filename, so callers pass names that went through plainName or
  // fixed ones.
  res.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
  res.set_content(bytes, type);
}

}  // namespace

// Routes hang under the app's path. Export and archive share one handler and differ only in its
// flag. The failure hook is registered only with test_hooks, and it works on
// fail_next_dependencies_, which the next import consumes.
void Server::dependencyRoutes(const std::string& app) {
  http_->Put(app + "/dependencies", handler(&Server::importDependencies));
  http_->Get(app + "/dependencies/status", handler(&Server::dependenciesStatus));
  http_->Post(app + "/dependencies/diff", handler(&Server::diffDependencies));
  http_->Get(app + "/dependencies/export", [this](const httplib::Request& req, httplib::Response& res) {
    exportDependencies(req, res, false);
  });
  http_->Get(app + "/dependencies/archive", [this](const httplib::Request& req, httplib::Response& res) {
    exportDependencies(req, res, true);
  });
  if (options_.test_hooks) {
    http_->Post("/__emulator/fail_next_dependencies",
                [this](const httplib::Request& req, httplib::Response& res) {
                  armFailure(req, res, fail_next_dependencies_);
                });
  }
}

// The app is checked under the lock before the body is parsed, so a request for an inaccessible
// app is refused without reading its upload.
void Server::importDependencies(const httplib::Request& req, httplib::Response& res) {
  {
    std::lock_guard lock(mu_);
    if (accessibleApp(req, res) == nullptr) return;
  }
  // Reading the archive and storing it are done without the lock every other client waits on.
  auto up = uploadedFile(req, res);
  if (!up) return;
  Packages packages;
  std::optional<std::string> package_json;
  std::string error;
  if (!readUpload(*up, &packages, &package_json, &error))
    return sendError(res, 400, "InvalidParameter", error);
  auto blob = putBlob(up->bytes);
  std::optional<std::string> package_json_blob;
  // The package.json blob is stored only after the upload's blob. If it cannot be stored, blob is
  // reset so that both failures give the one 500 answer below.
  if (blob && package_json) {
    package_json_blob = putBlob(*package_json);
    if (!package_json_blob) blob.reset();
  }
  if (!blob) return sendError(res, 500, "InternalServerError", "failed to store the upload");

  std::lock_guard lock(mu_);
  // The app is looked up again because the pointer found before unlocking cannot be kept across
  // the unlocked work.
  json* app = accessibleApp(req, res);
  if (app == nullptr) return;
  std::string app_id = str(*app, "_id");
  json& deps = state_["dependencies"][app_id];
  if (!deps.is_object()) deps = json::object();
  // A newer upload replaces one still being installed.
  removeUpload(deps.value("pending", json()));
  json pending{{"file_name", plainName(up->file_name, "node_modules.zip")},
               {"packages", packageList(packages)},
               {"uploaded_at", static_cast<std::int64_t>(now())},
               {"blob", *blob}};
  holdBlob(*blob);
  if (package_json_blob) {
    pending["package_json_blob"] = *package_json_blob;
    holdBlob(*package_json_blob);
  }
  // An armed failure applies to this one upload: it is copied into pending and then cleared.
  if (fail_next_dependencies_) pending["fail_message"] = *fail_next_dependencies_;
  fail_next_dependencies_.reset();
  deps["pending"] = pending;
  // The polls count restarts at 0, so a replaced upload needs its own kInstallPolls polls. The
  // message counts the packages read, e.g. "installing 3 package(s)".
  deps["polls"] = 0;
  deps["status"] = "created";
  deps["status_message"] = "installing " + std::to_string(packages.size()) + " package(s)";
  save();
  res.status = 204;
}

// Each status request counts as one poll. With kInstallPolls at 2, the first request sets polls to
// 1 and answers "created", and the second finishes the install. When nothing is pending, the
// stored status is answered unchanged and nothing is saved.
void Server::dependenciesStatus(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mu_);
  json* app = accessibleApp(req, res);
  if (app == nullptr) return;
  std::string app_id = str(*app, "_id");
  if (!state_["dependencies"].contains(app_id)) {
    return sendError(res, 404, "DependenciesNotFound", "no dependencies were uploaded for this app");
  }
  json& deps = state_["dependencies"][app_id];
  if (deps.contains("pending") && deps["pending"].is_object()) {
    int polls = deps.value("polls", 0) + 1;
    deps["polls"] = polls;
    if (polls >= kInstallPolls) {
      json pending = deps["pending"];
      deps.erase("pending");
      if (pending.contains("fail_message")) {
        // What was installed before stays installed.
        deps["status"] = "failed";
        deps["status_message"] = pending["fail_message"];
        removeUpload(pending);
      } else {
        // On success the previously installed upload is removed and pending takes its place whole,
        // blob names included.
        removeUpload(deps.value("installed", json()));
        deps["status"] = "successful";
        deps["status_message"] = "installed " + std::to_string(pending["packages"].size()) + " package(s)";
        deps["installed"] = pending;
      }
    }
    save();
  }
  sendJSON(res, 200, json{{"status", str(deps, "status")}, {"status_message", str(deps, "status_message")}});
}

// The upload is compared only with what is installed, never with a pending upload, and nothing is
// stored. For example, uploaded {a:1,b:2} against installed {b:1,c:3} gives added a, modified b
// with previous version 1, and deleted c. Each list is sorted by name.
void Server::diffDependencies(const httplib::Request& req, httplib::Response& res) {
  {
    std::lock_guard lock(mu_);
    if (accessibleApp(req, res) == nullptr) return;
  }
  auto up = uploadedFile(req, res);
  if (!up) return;
  Packages uploaded;
  std::optional<std::string> package_json;
  std::string error;
  if (!readUpload(*up, &uploaded, &package_json, &error))
    return sendError(res, 400, "InvalidParameter", error);
  std::lock_guard lock(mu_);
  json* app = accessibleApp(req, res);
  if (app == nullptr) return;
  json deps = state_["dependencies"].value(str(*app, "_id"), json::object());
  Packages installed = packagesOf(deps.value("installed", json::object()));
  json added = json::array(), deleted = json::array(), modified = json::array();
  for (const auto& [name, version] : uploaded) {
    auto it = installed.find(name);
    if (it == installed.end()) {
      added.push_back(json{{"name", name}, {"version", version}});
    } else if (it->second != version) {
      modified.push_back(json{{"name", name}, {"version", version}, {"previous_version", it->second}});
    }
  }
  for (const auto& [name, version] : installed) {
    if (uploaded.count(name) == 0) deleted.push_back(json{{"name", name}, {"version", version}});
  }
  sendJSON(res, 200, json{{"added", added}, {"deleted", deleted}, {"modified", modified}});
}

void Server::exportDependencies(const httplib::Request& req, httplib::Response& res, bool archive) {
  json installed;
  {
    std::lock_guard lock(mu_);
    json* app = accessibleApp(req, res);
    if (app == nullptr) return;
    installed = state_["dependencies"].value(str(*app, "_id"), json::object()).value("installed", json());
  }
  // The archive is read without the lock; one replaced meanwhile is answered as missing.
  if (!installed.is_object())
    return sendError(res, 404, "DependenciesNotFound", "no dependencies are installed");
  std::string file_name = str(installed, "file_name");
  // The format is judged from the stored file name, which plainName left with its extension or set
  // to "node_modules.zip".
  bool from_package_json = endsWith(tessary::AsciiLower(file_name), ".json");
  // Only the export route prefers a stored package.json. If its blob cannot be read, the answer
  // falls through to the archive path.
  if (!archive && !str(installed, "package_json_blob").empty()) {
    if (auto bytes = getBlob(str(installed, "package_json_blob"))) {
      return sendAttachment(res, "package.json", *bytes, "application/json");
    }
  }
  if (!from_package_json) {
    auto bytes = getBlob(str(installed, "blob"));
    if (!bytes) return sendError(res, 500, "InternalServerError", "the installed archive is missing");
    return sendAttachment(res, file_name, *bytes, "application/octet-stream");
  }
  // Installed from a package.json: the archive is the installed packages' manifests.
  std::vector<std::pair<std::string, std::string>> files;
  // Each package becomes a manifest such as node_modules/lodash/package.json holding
  // {"name":"lodash","version":"^4"}, printed with two-space indentation. The version is the range
  // from the uploaded package.json.
  for (const auto& [name, version] : packagesOf(installed)) {
    files.emplace_back("node_modules/" + name + "/package.json",
                       json{{"name", name}, {"version", version}}.dump(2) + "\n");
  }
  std::string zip = MakeZip(files);
  // MakeZip's empty result is taken as failure.
  if (zip.empty()) return sendError(res, 500, "InternalServerError", "failed to build the archive");
  sendAttachment(res, "node_modules.zip", zip, "application/zip");
}

}  // namespace emulator

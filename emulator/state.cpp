// The model's way to and from state.db: one transaction per change, the reload after a failed
// one, and the one-time import of the state.json that earlier emulators wrote.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common.h"
#include "digest.h"
#include "server.h"

namespace emulator {

// Set when saving the state failed while a request was handled; the answer becomes a 500.
thread_local bool save_failed = false;

namespace {

// Models replaced by a reload while a handler may still refer into them; dropped once the
// request has been answered.
thread_local std::vector<json> replaced_states;
thread_local std::vector<std::map<AssetKey, json>> replaced_assets;

std::string dumpState(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

void ForgetReplacedModels() {
  replaced_states.clear();
  replaced_assets.clear();
}

bool Server::save() {
  std::map<std::string, std::string> texts;
  for (const auto& [name, value] : state_.items()) {
    std::string text = dumpState(value);
    auto it = written_.find(name);
    if (it == written_.end() || it->second != text) texts[name] = std::move(text);
  }
  std::map<AssetKey, std::string> asset_texts;
  Store::Changes changes;
  for (const auto& [name, text] : texts) changes.members[name] = &text;
  for (const auto& key : dirty_assets_) {
    auto it = assets_.find(key);
    if (it == assets_.end()) {
      changes.assets[key] = nullptr;
    } else {
      changes.assets[key] = &(asset_texts[key] = dumpState(it->second));
    }
  }
  std::string error;
  if (store_.Commit(changes, &error)) {
    for (auto& [name, text] : texts) written_[name] = std::move(text);
    dirty_assets_.clear();
    collectBlobs();
    return true;
  }
  std::fprintf(stderr, "tessary-emulator: cannot save the state in %s: %s\n", options_.data_dir.c_str(),
               error.c_str());
  save_failed = true;
  std::string reload_error;
  if (!reload(&reload_error)) std::fprintf(stderr, "tessary-emulator: %s\n", reload_error.c_str());
  return false;
}

bool Server::reload(std::string* error) {
  std::map<std::string, std::string> members;
  std::map<AssetKey, std::string> assets;
  if (!store_.Load(&members, &assets, error)) return false;
  replaced_states.push_back(std::move(state_));
  replaced_assets.push_back(std::move(assets_));
  written_.clear();
  dirty_assets_.clear();
  unreferenced_.clear();
  assets_.clear();
  // Nothing was ever committed (the disk was full from the start): what the emulator started with.
  state_ = store_.Ready() ? json::object() : baseline_;
  for (auto& [name, text] : members) {
    json value = json::parse(text, nullptr, false);
    if (value.is_discarded()) continue;
    state_[name] = std::move(value);
    written_[name] = std::move(text);
  }
  for (const auto& [key, text] : assets) {
    json value = json::parse(text, nullptr, false);
    if (value.is_object()) assets_[key] = std::move(value);
  }
  ensureMembers();
  countBlobRefs();
  return true;
}

std::map<AssetKey, json>::iterator Server::assetsBegin(const std::string& app_id) {
  return assets_.lower_bound(AssetKey{app_id, ""});
}

bool Server::openStore(std::string* error) {
  std::filesystem::path dir(options_.data_dir);
  std::string path = options_.data_dir.empty() ? ":memory:" : (dir / "state.db").string();
  if (!store_.Open(path, error)) return false;
  std::string why;
  if (!store_.Prepare(&why)) {
    if (options_.data_dir.empty()) {
      *error = why;
      return false;
    }
    // A full disk: the stored state is served, and every change is refused until space returns.
    std::fprintf(stderr,
                 "tessary-emulator: cannot write %s (%s): changes are refused until it can be written\n",
                 path.c_str(), why.c_str());
  }
  std::string json_path = (dir / "state.json").string();
  if (!options_.data_dir.empty() && store_.Empty() && std::filesystem::exists(json_path)) {
    // An import that could not be stored would be lost with the next change.
    if (!store_.Ready()) {
      *error = "cannot import " + json_path + " into " + path + ": " + why;
      return false;
    }
    return importStateJSON(json_path, error);
  }
  std::map<std::string, std::string> members;
  std::map<AssetKey, std::string> assets;
  if (!store_.Load(&members, &assets, error)) return false;
  for (auto& [name, text] : members) {
    json value = json::parse(text, nullptr, false);
    if (value.is_discarded()) {
      *error = path + " holds a damaged member " + name;
      return false;
    }
    state_[name] = std::move(value);
    written_[name] = std::move(text);
  }
  for (const auto& [key, text] : assets) {
    json value = json::parse(text, nullptr, false);
    if (value.is_object()) assets_[key] = std::move(value);
  }
  return true;
}

bool Server::importStateJSON(const std::string& path, std::string* error) {
  std::ifstream in(path);
  json old = json::parse(in, nullptr, false);
  if (old.is_discarded() || !old.is_object()) {
    *error = path + " is not a JSON object";
    return false;
  }
  // Earlier runs named each blob by the hash of a key; now a blob is named by its content.
  auto rename = [&](json& record, const char* member) {
    std::string key = str(record, member);
    if (key.empty()) return;
    std::ifstream file(blobDir() + "/" + SHA256Hex(key), std::ios::binary);
    std::ostringstream bytes;
    if (file) bytes << file.rdbuf();
    auto hash = file ? putBlob(bytes.str()) : std::nullopt;
    if (hash) {
      record[member] = *hash;
    } else {
      record.erase(member);
    }
  };
  if (old.contains("hosting_assets") && old["hosting_assets"].is_array()) {
    for (auto& a : old["hosting_assets"]) {
      if (!a.is_object()) continue;
      rename(a, "blob");
      assets_[{str(a, "app_id"), str(a, "path")}] = a;
    }
  }
  old.erase("hosting_assets");
  if (old.contains("dependencies") && old["dependencies"].is_object()) {
    for (auto& [app_id, deps] : old["dependencies"].items()) {
      for (const char* which : {"installed", "pending"}) {
        if (!deps.is_object() || !deps.contains(which) || !deps[which].is_object()) continue;
        rename(deps[which], "blob");
        rename(deps[which], "package_json_blob");
      }
    }
  }
  state_ = std::move(old);
  for (const auto& [key, a] : assets_) dirty_assets_.insert(key);
  ensureMembers();
  if (!save()) {
    save_failed = false;
    *error = "cannot import " + path + " into state.db";
    return false;
  }
  // Kept beside the database, but never imported again.
  std::error_code ec;
  std::filesystem::rename(path, path + ".imported", ec);
  std::filesystem::permissions(path + ".imported",
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::replace, ec);
  return true;
}

}  // namespace emulator

#include "local/hash_cache.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <nlohmann/json.hpp>

#include "appconfig/filesystem.h"
#include "base/format.h"
#include "local/app.h"
#include "local/os_error.h"

namespace tessary::local {

namespace {

using dosk::HostingAssetData;
using json = nlohmann::ordered_json;
using detail::osError;

constexpr std::uint32_t kWriteMode = 0666;
constexpr std::size_t kHashBufferSize = 64 * 1024;

// Compact JSON. Invalid UTF-8 in a file name is replaced rather than failing the whole write:
// such a name then simply never matches its cache entry.
std::string compact(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

struct HashCache::State {
  std::string path;
  std::string appID;
  std::map<std::string, std::map<std::string, HostingAssetData>> apps;
  bool dirty = false;
};

HashCache::HashCache(std::unique_ptr<State> s) : s_(std::move(s)) {}
HashCache::HashCache(HashCache&&) noexcept = default;
HashCache& HashCache::operator=(HashCache&&) noexcept = default;
HashCache::~HashCache() = default;

Result<HashCache> HashCache::Load(const std::string& path, const std::string& appID) {
  auto cache = std::make_unique<State>();
  cache->path = path;
  cache->appID = appID;
  cache->apps[appID];
  appconfig::OSFileSystem fs;
  auto data = fs.ReadFile(path);
  if (!data) {
    if (appconfig::IsNotFound(data.error())) return HashCache(std::move(cache));
    return Fail(data.error());
  }
  std::string where = Sprintf("failed to read hosting asset cache at %s", path);
  auto doc = nlohmann::json::parse(*data, nullptr, false);
  if (doc.is_discarded()) return Fail(Errorf("%s: invalid JSON", where));
  if (doc.is_null()) return HashCache(std::move(cache));
  if (!doc.is_object()) return Fail(Errorf("%s: expected an object", where));
  for (const auto& [id, assets] : doc.items()) {
    if (assets.is_null()) continue;
    if (!assets.is_object()) return Fail(Errorf("%s: the section of %s is not an object", where, id));
    auto& section = cache->apps[id];
    for (const auto& [key, entry] : assets.items()) {
      auto d = dosk::HostingAssetDataFromJSON(entry);
      if (!d) return Fail(Errorf("%s: %w", where, d.error()));
      section[key] = std::move(*d);
    }
  }
  return HashCache(std::move(cache));
}

const HostingAssetData* HashCache::Find(const std::string& key) const {
  const auto& section = s_->apps[s_->appID];
  auto it = section.find(key);
  return it == section.end() ? nullptr : &it->second;
}

void HashCache::Put(HostingAssetData data) {
  std::string key = data.FilePath;
  s_->apps[s_->appID][key] = std::move(data);
  s_->dirty = true;
}

bool HashCache::Dirty() const { return s_->dirty; }

Result<void> HashCache::Save() const {
  json doc = json::object();
  for (const auto& [id, assets] : s_->apps) {
    json section = json::object();
    for (const auto& [key, d] : assets) section[key] = dosk::HostingAssetDataToJSON(d);
    doc[id] = std::move(section);
  }
  return WriteFile(s_->path, kWriteMode, compact(doc));
}

Result<std::string> MD5File(const std::string& path) {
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

}  // namespace tessary::local

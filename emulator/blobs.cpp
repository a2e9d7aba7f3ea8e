// File contents kept beside state.json.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common.h"
#include "digest.h"
#include "server.h"

namespace emulator {

namespace {

std::filesystem::path blobPath(const std::string& dir, const std::string& key) {
  return std::filesystem::path(dir) / "blobs" / SHA256Hex(key);
}

}  // namespace

bool Server::putBlob(const std::string& key, const std::string& bytes) {
  if (options_.data_dir.empty()) {
    memory_blobs_[key] = bytes;
    return true;
  }
  std::filesystem::path path = blobPath(options_.data_dir, key);
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  std::string tmp = path.string() + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  bool ok = fd >= 0;
  std::size_t done = 0;
  while (ok && done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  if (fd >= 0) ok = ::close(fd) == 0 && ok;
  ok = ok && std::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) std::fprintf(stderr, "tessary-emulator: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
  return ok;
}

std::optional<std::string> Server::getBlob(const std::string& key) const {
  if (key.empty()) return std::nullopt;
  if (options_.data_dir.empty()) {
    auto it = memory_blobs_.find(key);
    if (it == memory_blobs_.end()) return std::nullopt;
    return it->second;
  }
  std::ifstream in(blobPath(options_.data_dir, key), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void Server::removeBlob(const std::string& key) {
  if (key.empty()) return;
  if (options_.data_dir.empty()) {
    memory_blobs_.erase(key);
    return;
  }
  std::error_code ec;
  std::filesystem::remove(blobPath(options_.data_dir, key), ec);
}

void Server::removeUpload(const json& upload) {
  if (!upload.is_object()) return;
  removeBlob(str(upload, "blob"));
  removeBlob(str(upload, "package_json_blob"));
}

}  // namespace emulator

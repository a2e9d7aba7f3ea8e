// File contents (hosting files, dependency uploads), kept in blobs/ of the data directory, one
// file per content named by its SHA-256. A blob is written and flushed to disk before the
// transaction that refers to it, and removed only after the transaction that drops its last
// reference, so that a killed emulator never lists a file whose bytes it has lost.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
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

// The blobs this thread wrote for the request it is handling; they are not removed as
// unreferenced until the request has been answered.
thread_local std::vector<std::string> written_blobs;

bool validBlobName(const std::string& name) {
  return name.size() == 64 && name.find_first_not_of("0123456789abcdef") == std::string::npos;
}

bool writeAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string Server::blobDir() const { return (std::filesystem::path(options_.data_dir) / "blobs").string(); }

std::optional<std::string> Server::putBlob(const std::string& bytes) {
  std::string hash = SHA256Hex(bytes);
  {
    std::lock_guard lock(blob_mu_);
    ++blob_inflight_[hash];
    written_blobs.push_back(hash);
    if (options_.data_dir.empty()) {
      memory_blobs_.emplace(hash, bytes);
      return hash;
    }
  }
  std::string dir = blobDir();
  std::string path = dir + "/" + hash;
  struct stat st {};
  // The same content is already stored whole: it is only renamed into place once complete.
  if (::stat(path.c_str(), &st) == 0 && static_cast<std::size_t>(st.st_size) == bytes.size()) return hash;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  std::string tmp = path + "." + RandomHex(4) + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool ok = fd >= 0 && writeAll(fd, bytes) && ::fsync(fd) == 0;
  int saved = errno;
  if (fd >= 0) ok = ::close(fd) == 0 && ok;
  ok = ok && std::rename(tmp.c_str(), path.c_str()) == 0;
  if (ok) {
    // The rename itself is on disk before any transaction names the blob.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
    return hash;
  }
  if (saved == 0) saved = errno;
  std::fprintf(stderr, "tessary-emulator: cannot write %s: %s\n", path.c_str(), std::strerror(saved));
  ::unlink(tmp.c_str());
  return std::nullopt;
}

std::optional<std::string> Server::getBlob(const std::string& hash) const {
  if (!validBlobName(hash)) return std::nullopt;
  if (options_.data_dir.empty()) {
    std::lock_guard lock(blob_mu_);
    auto it = memory_blobs_.find(hash);
    if (it == memory_blobs_.end()) return std::nullopt;
    return it->second;
  }
  std::ifstream in(blobDir() + "/" + hash, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void Server::holdBlob(const std::string& hash) {
  if (!hash.empty()) ++blob_refs_[hash];
}

void Server::removeBlob(const std::string& hash) {
  auto it = blob_refs_.find(hash);
  if (it == blob_refs_.end()) return;
  if (--it->second <= 0) {
    blob_refs_.erase(it);
    unreferenced_.insert(hash);
  }
}

void Server::removeUpload(const json& upload) {
  if (!upload.is_object()) return;
  removeBlob(str(upload, "blob"));
  removeBlob(str(upload, "package_json_blob"));
}

void Server::countBlobRefs() {
  blob_refs_.clear();
  for (const auto& [key, a] : assets_) holdBlob(str(a, "blob"));
  for (const auto& [app_id, deps] : state_["dependencies"].items()) {
    for (const char* which : {"installed", "pending"}) {
      const json upload = deps.is_object() ? deps.value(which, json()) : json();
      if (!upload.is_object()) continue;
      holdBlob(str(upload, "blob"));
      holdBlob(str(upload, "package_json_blob"));
    }
  }
}

void Server::dropBlobFile(const std::string& hash) {
  // Callers hold mu_ and blob_mu_.
  if (blob_refs_.count(hash) != 0) return;
  auto in = blob_inflight_.find(hash);
  if (in != blob_inflight_.end() && in->second > 0) return;
  if (options_.data_dir.empty()) {
    memory_blobs_.erase(hash);
  } else {
    ::unlink((blobDir() + "/" + hash).c_str());
  }
}

void Server::collectBlobs() {
  std::lock_guard lock(blob_mu_);
  for (const auto& hash : unreferenced_) dropBlobFile(hash);
  unreferenced_.clear();
}

void Server::releaseBlobs() {
  std::vector<std::string> mine;
  mine.swap(written_blobs);
  if (mine.empty()) return;
  std::lock_guard lock(blob_mu_);
  for (const auto& hash : mine) {
    auto it = blob_inflight_.find(hash);
    if (it != blob_inflight_.end() && --it->second <= 0) blob_inflight_.erase(it);
  }
  // A blob written for a request that failed, or whose content nothing names any more.
  for (const auto& hash : mine) dropBlobFile(hash);
}

void Server::sweepBlobs() {
  if (options_.data_dir.empty()) return;
  std::string dir = blobDir();
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(d);
  // Leftovers of a write that was interrupted, and contents whose last reference went in a
  // transaction that committed just before the emulator stopped.
  for (const auto& name : names) {
    if (validBlobName(name) && blob_refs_.count(name) != 0) continue;
    ::unlink((dir + "/" + name).c_str());
  }
}

}  // namespace emulator

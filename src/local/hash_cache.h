#pragma once
// The per-user cache of hosting file hashes: one section per app, each mapping an asset path to
// the file's hash, size and modification second. A file is hashed again only when its size or
// second no longer match its entry.
//
// The file is one compact JSON object shared by every app, and can hold hundreds of thousands of
// entries: loading decodes only the listed app's section (into a hash table) and keeps the other
// sections as the text they were, only delimited by their brackets and strings, so that a
// listing costs what its own entries cost. Saving writes sections by app id and entries by path
// in byte order.
#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "dosk/hosting.h"

namespace tessary::local {

class HashCache {
 public:
  HashCache(HashCache&&) noexcept;
  HashCache& operator=(HashCache&&) noexcept;
  ~HashCache();

  // The cache file at `path`, with the section of `appID` ready for lookups. A missing file is
  // an empty cache; a file that cannot be read, is no JSON, or whose own section cannot be
  // decoded is an error naming it.
  static Result<HashCache> Load(const std::string& path, const std::string& appID);

  // The entry of `key` (an asset path) in the app's section, or null.
  const dosk::HostingAssetData* Find(const std::string& key) const;
  // Adds or replaces the entry of data.FilePath and marks the cache as changed.
  void Put(dosk::HostingAssetData data);
  bool Dirty() const;
  // How many entries the app's section holds.
  std::size_t Size() const;
  // Replaces the cache file whole (sections of other apps included), so that an interrupted
  // save leaves the previous cache rather than a broken one.
  Result<void> Save() const;

 private:
  struct State;
  explicit HashCache(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

// The MD5 digest of a file's bytes as 32 lower-case hexadecimal digits, read in pieces. Only a
// regular file is read (anything else is refused by name, without blocking on a FIFO), no further
// than the size it had when opened; the context's error ends the reading once `ctx` ends.
Result<std::string> MD5File(const Context& ctx, const std::string& path);

}  // namespace tessary::local

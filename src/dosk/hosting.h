#pragma once
// Records of the hosting and dependencies endpoints: the static hosting assets, the function
// dependencies' install status and export, and the progress reports of their transfers.
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/error.h"
#include "http/client.h"

namespace tessary::dosk {

// --- hosting assets ---

struct HostingAssetAttribute {
  std::string Name;   // name
  std::string Value;  // value
  friend bool operator==(const HostingAssetAttribute&, const HostingAssetAttribute&) = default;
};

struct HostingAssetAttributes : std::vector<HostingAssetAttribute> {
  using std::vector<HostingAssetAttribute>::vector;
  // By name, then by value, in byte order.
  void Sort();
};

// The identity of a hosting file.
struct HostingAssetData {
  std::string FilePath;           // path ("/" first)
  std::string FileHash;           // hash, left out when empty
  std::int64_t FileSize = 0;      // size, left out when 0
  std::int64_t LastModified = 0;  // last_modified, left out when 0
};

struct HostingAsset : HostingAssetData {
  std::string AppID;             // appId, left out when empty
  HostingAssetAttributes Attrs;  // attrs (null when empty)
  std::string URL;               // url, left out when empty
};

nlohmann::ordered_json HostingAssetDataToJSON(const HostingAssetData& d);
Result<HostingAssetData> HostingAssetDataFromJSON(const nlohmann::json& j);
nlohmann::ordered_json HostingAssetToJSON(const HostingAsset& a);
Result<HostingAsset> HostingAssetFromJSON(const nlohmann::json& j);

// --- dependencies ---

struct DependenciesStatus {
  std::string State;    // status: "created" while installing, then "successful" or "failed"
  std::string Message;  // status_message
};

// A dependencies export: the file name from Content-Disposition and the response, whose body
// the caller reads to its end (or drops) to finish the transfer.
struct DependenciesExport {
  std::string FileName;
  http::Response Response;
};

// Reports how far a transfer has come: bytes or files done, of `total` (-1 when unknown). It may
// be called on a task other than the caller's (the hosting upload calls it from its writer task),
// one call at a time for one transfer.
using Progress = std::function<void(std::int64_t done, std::int64_t total)>;

}  // namespace tessary::dosk

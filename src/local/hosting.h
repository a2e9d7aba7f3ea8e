#pragma once
// An app's static hosting files: hosting/files/ holds the files, hosting/metadata.json the HTTP
// attributes that differ from the defaults. Listing the local files hashes each one at most once
// per change of size or modification second, through a per-user cache of hashes; comparing
// that listing with the service's asset list gives what a push would add, remove or change.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "dosk/client.h"
#include "dosk/hosting.h"
#include "http/client.h"

namespace tessary::local {

// The Content-Type the extension (given with its leading dot, compared exactly) stands for, or
// nullopt when the table has none.
std::optional<std::string> ContentTypeByExtension(std::string_view extension);

// The attribute names kept when writing metadata.json.
extern const std::vector<std::string> validAttrNames;

// A local asset whose content, attributes or both differ from the remote one.
struct ModifiedHostingAsset {
  dosk::HostingAsset Asset;  // the local one
  bool BodyModified = false;
  bool AttrsModified = false;
};

struct HostingDiffs {
  std::vector<dosk::HostingAsset> Added;
  std::vector<dosk::HostingAsset> Deleted;
  std::vector<ModifiedHostingAsset> Modified;

  // "New hosting files" with "  + <path>" lines, "Removed hosting files" with "  - <path>",
  // "Modified hosting files" with "  * <path>"; each heading only when its list has entries.
  std::vector<std::string> Strings() const;
  bool HasChanges() const { return !Added.empty() || !Deleted.empty() || !Modified.empty(); }
  std::size_t Len() const { return Added.size() + Deleted.size() + Modified.size(); }
};

// The hosting directory of the local app found from `path`; "" without error when there is no
// app there.
Result<std::string> FindAppHosting(const std::string& path);

// Called once for every single failed job of a transfer; never twice at once.
using HostingErrHandler = std::function<void(const Error&)>;

// Jobs done and jobs in all, reported as jobs finish; never twice at once.
using HostingProgress = std::function<void(std::size_t done, std::size_t total)>;

struct Hosting {
  // Lists rootDir/files (rootDir is the app's hosting directory) with the hash cache at
  // `cachePath` (section `appID`) and compares the listing with `appAssets`. Stops at the first
  // error, and with the context's error once `ctx` ends. Temporary files that writes leave
  // beside their targets (appconfig::IsTempFileName) are not listed, and are removed once no
  // run writes them; a file that is neither regular nor a directory nor a symbolic link (which
  // is not followed) is refused by name.
  static Result<HostingDiffs> Diffs(const Context& ctx, const std::string& rootDir,
                                    const std::string& cachePath, const std::string& appID,
                                    const std::vector<dosk::HostingAsset>& appAssets);

  // Uploads, removes and updates what `diffs` says, four requests at a time (or as many as
  // TESSARY_HOSTING_CONCURRENCY says, from 1 to 64). Every job runs;
  // `errHandler` hears each failure and the result counts them: "%d error(s) occurred while
  // importing hosting assets". Once `ctx` ends no further job is started, and the result is one
  // error saying that the upload was interrupted and how many changes it left unmade, wrapping
  // the context's error; the jobs it cut short are not reported one by one.
  static Result<void> UploadHostingAssets(const std::string& rootDir, const Context& ctx,
                                          dosk::Client& client, const std::string& groupID,
                                          const HostingErrHandler& errHandler, const std::string& appID,
                                          const HostingDiffs& diffs,
                                          const HostingProgress& progress = nullptr);
};

// Writes hosting/metadata.json and downloads every asset into hosting/files under the app root
// `rootDir`, four downloads at a time (or TESSARY_HOSTING_CONCURRENCY). Every download runs;
// `errHandler`, when set, hears each failure ("failed to download <path>: <cause>") and the
// result counts them: "%d error(s)
// occurred while exporting hosting assets". An asset whose path would lead outside
// hosting/files is not written and counts as a failure, and so does a body that runs past the
// asset's listed size (by more than a small margin). Each body is streamed to a temporary file
// beside its target and renamed when complete, so that no half-written file is left behind.
// Once `ctx` ends no further download is started, and the result is one error saying that the
// download was interrupted, as for the upload.
Result<void> WriteHostingAssets(const Context& ctx, http::AssetClient& assetClient,
                                const std::string& rootDir, const std::string& groupID,
                                const std::string& appID, const std::vector<dosk::HostingAsset>& appAssets,
                                const HostingProgress& progress = nullptr,
                                const HostingErrHandler& errHandler = nullptr);

}  // namespace tessary::local

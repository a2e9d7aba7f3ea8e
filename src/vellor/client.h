#pragma once
// Client of the Vellor cloud platform API: the projects (groups) an API key can see and a
// project's clusters, flex clusters, serverless instances and data lakes. Every request is
// authenticated with HTTP Digest using the public API key as user name and the private API key
// as password, and is bounded by its own time limit as well as by the command's cancellation.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "http/client.h"

namespace tessary::vellor {

struct ProviderSettings {
  std::string RegionName;
};

struct Cluster {
  std::string ID;
  std::string Name;
  std::string State;
  bool Paused = false;
  vellor::ProviderSettings ProviderSettings;
};

struct ServerlessInstance {
  std::string ID;
  std::string Name;
  std::string State;
  vellor::ProviderSettings ProviderSettings;
};

struct Datalake {
  std::string Name;
  std::string State;
};

struct Group {
  std::string ID;
  std::string Name;
};

struct Link {
  std::string Href;
  std::string Rel;
};

struct Groups {
  std::vector<Group> Results;
  std::vector<Link> Links;
};

// Payloads that identify this module's errors.
struct ServerErrorTag {};
struct ServerUnavailable {};
struct MissingAuth {};
struct Forbidden {};
struct DigestError {
  enum class Kind { kNilTransport, kBadChallenge, kAlgNotImplemented };
  Kind kind;
};

// "an unexpected server error has occurred", followed by ": <reason>" when a reason is given.
Error ErrServerError(std::string_view reason = {});
Error ErrMissingAuth();        // "must provide auth details"
Error ErrServerUnavailable();  // "Vellor server is not available"
Error ErrNilTransport();       // "transport is nil"
Error ErrBadChallenge();       // "challenge is bad"
Error ErrAlgNotImplemented();  // "alg not implemented"

enum class UseBaseURL { kNo, kYes };

class Client {
 public:
  virtual ~Client() = default;
  virtual Result<std::vector<Cluster>> Clusters(std::string_view project_id) = 0;
  virtual Result<std::vector<Datalake>> Datalakes(std::string_view project_id) = 0;
  virtual Result<std::vector<Cluster>> FlexClusters(std::string_view project_id) = 0;
  // One page of projects from `url`, which is prefixed with the base URL when asked.
  virtual Result<vellor::Groups> Groups(std::string_view url, UseBaseURL use_base_url) = 0;
  virtual Result<std::vector<ServerlessInstance>> ServerlessInstances(std::string_view project_id) = 0;
  // Success only when the platform answers 200; anything else is ErrServerUnavailable.
  virtual Result<void> Status() = 0;
};

// The projects of every page, following the first "next" link of each page, for at most
// kMaxGroupPages pages. A next link is followed only on the platform's own origin (the client
// refuses any other: the Digest answer carries the user's keys).
Result<std::vector<Group>> AllGroups(Client& client);
inline constexpr int kMaxGroupPages = 1000;

// The limit on each request of the cloud platform client.
inline constexpr std::chrono::seconds kRequestTimeout{20};

struct ClientConfig {
  std::string base_url;                  // scheme and host, no trailing slash
  std::string public_key;                // digest user name
  std::string private_key;               // digest password
  std::string profile_name = "default";  // named in the invalid-session error
  std::chrono::milliseconds timeout = kRequestTimeout;
  // The transport beneath the digest authentication; the plain libcurl one when null.
  std::shared_ptr<http::Transport> transport;
  // The command's context: cancelling it (Ctrl-C) ends a request at once, whatever is left of
  // the request's own time limit.
  Context cancel = Context::Background();
};

std::unique_ptr<Client> NewClient(ClientConfig config);

}  // namespace tessary::vellor

#include "vellor/client.h"

#include <nlohmann/json.hpp>

#include <set>

#include "base/build_info.h"
#include "base/feedback.h"
#include "base/format.h"
#include "http/retry.h"
#include "vellor/digest.h"

namespace tessary::vellor {

namespace {

using json = nlohmann::json;

constexpr std::string_view kUserAgent = "Ostrel-Dosk-CLI";
constexpr std::string_view kFlexClustersAccept = "application/vnd.vellor.2024-11-13+json";
constexpr std::string_view kForbiddenHint =
    "Please check your Vellor API access list entries to ensure that requests from this IP address are allowed";

std::string ForbiddenLink() { return std::string(build::DefaultVellorURL) + "/v2/<groupID>/access/apiKeys"; }

// A duration in the compact form users read in messages: 20s, 1m30s, 500ms.
std::string CompactDuration(std::chrono::milliseconds d) {
  auto ms = d.count();
  if (ms < 1000) return std::to_string(ms) + "ms";
  std::string out;
  auto h = ms / 3600000, m = (ms / 60000) % 60;
  auto s = (ms / 1000) % 60, frac = ms % 1000;
  if (h > 0) out += std::to_string(h) + "h";
  if (h > 0 || m > 0) out += std::to_string(m) + "m";
  out += std::to_string(s);
  if (frac > 0) {
    std::string f = Sprintf("%03d", frac);
    while (f.back() == '0') f.pop_back();
    out += "." + f;
  }
  out += "s";
  return out;
}

// Members are read when present and not null; a member of the wrong type is a decoding error.
void Read(const json& j, const char* key, std::string& out) {
  if (auto it = j.find(key); it != j.end() && !it->is_null()) out = it->get<std::string>();
}
void Read(const json& j, const char* key, bool& out) {
  if (auto it = j.find(key); it != j.end() && !it->is_null()) out = it->get<bool>();
}
void Read(const json& j, const char* key, ProviderSettings& out) {
  if (auto it = j.find(key); it != j.end() && !it->is_null()) Read(*it, "regionName", out.RegionName);
}

Cluster ClusterFrom(const json& j) {
  Cluster c;
  Read(j, "id", c.ID);
  Read(j, "name", c.Name);
  Read(j, "stateName", c.State);
  Read(j, "paused", c.Paused);
  Read(j, "providerSettings", c.ProviderSettings);
  return c;
}

ServerlessInstance ServerlessFrom(const json& j) {
  ServerlessInstance s;
  Read(j, "id", s.ID);
  Read(j, "name", s.Name);
  Read(j, "stateName", s.State);
  Read(j, "providerSettings", s.ProviderSettings);
  return s;
}

Datalake DatalakeFrom(const json& j) {
  Datalake d;
  Read(j, "name", d.Name);
  Read(j, "state", d.State);
  return d;
}

vellor::Groups GroupsFrom(const json& j) {
  vellor::Groups g;
  if (auto it = j.find("results"); it != j.end() && !it->is_null()) {
    for (const auto& item : it->get_ref<const json::array_t&>()) {
      Group group;
      Read(item, "id", group.ID);
      Read(item, "name", group.Name);
      g.Results.push_back(std::move(group));
    }
  }
  if (auto it = j.find("links"); it != j.end() && !it->is_null()) {
    for (const auto& item : it->get_ref<const json::array_t&>()) {
      Link link;
      Read(item, "href", link.Href);
      Read(item, "rel", link.Rel);
      g.Links.push_back(std::move(link));
    }
  }
  return g;
}

// Decodes a JSON body with `convert`, turning the library's exceptions into an error.
template <class T, class F>
Result<T> Decode(http::Response& res, F convert) {
  auto body = res.ReadBody();
  if (!body) return Fail(body.error());
  try {
    return convert(json::parse(*body));
  } catch (const json::exception& e) {
    return Fail(Error(e.what()));
  }
}

template <class T, class F>
Result<std::vector<T>> DecodeList(http::Response& res, F item, bool under_results) {
  return Decode<std::vector<T>>(res, [&](const json& j) {
    std::vector<T> out;
    const json* list = &j;
    if (under_results) {
      auto it = j.find("results");
      if (it == j.end() || it->is_null()) return out;
      list = &*it;
    }
    if (list->is_null()) return out;
    for (const auto& e : list->get_ref<const json::array_t&>()) out.push_back(item(e));
    return out;
  });
}

struct RequestOptions {
  std::string accept;
  std::string content_type;
  http::Query query;
};

class DigestClient : public Client {
 public:
  explicit DigestClient(ClientConfig config) : config_(std::move(config)) {
    auto plain = config_.transport ? config_.transport : http::WithRetries(http::NewTransport());
    transport_ = std::make_shared<DigestTransport>(config_.public_key, config_.private_key, std::move(plain));
  }

  Result<std::vector<Cluster>> Clusters(std::string_view project_id) override {
    return GetList<Cluster>(Sprintf("/api/vellor/v1.0/groups/%s/clusters", http::PathEscape(project_id)), {},
                            "get clusters", ClusterFrom, true);
  }

  Result<std::vector<Datalake>> Datalakes(std::string_view project_id) override {
    return GetList<Datalake>(Sprintf("/api/vellor/v1.0/groups/%s/dataLakes", http::PathEscape(project_id)), {},
                             "get federated database instances", DatalakeFrom, false);
  }

  Result<std::vector<Cluster>> FlexClusters(std::string_view project_id) override {
    return GetList<Cluster>(Sprintf("/api/vellor/v2/groups/%s/flexClusters", http::PathEscape(project_id)),
                            {.accept = std::string(kFlexClustersAccept)}, "get flex clusters", ClusterFrom, true);
  }

  Result<vellor::Groups> Groups(std::string_view url, UseBaseURL use_base_url) override {
    std::string full = use_base_url == UseBaseURL::yes ? config_.base_url + std::string(url) : std::string(url);
    // A link from a page is the server's to choose; the Digest answer to it is not.
    if (use_base_url == UseBaseURL::no && http::Origin(full) != http::Origin(config_.base_url)) {
      return Fail(Errorf("refused to follow a groups link to another origin: %s", http::RedactURL(full)));
    }
    Context ctx = config_.cancel.WithTimeout(config_.timeout);
    auto res = Send(ctx, "GET", full, {});
    if (!res) return Fail(res.error());
    if (res->status != 200) return Fail(feedback::ErrUnexpectedStatusCode("get groups", res->status));
    return Decode<vellor::Groups>(*res, GroupsFrom);
  }

  Result<std::vector<ServerlessInstance>> ServerlessInstances(std::string_view project_id) override {
    return GetList<ServerlessInstance>(Sprintf("/api/vellor/v1.0/groups/%s/serverless", http::PathEscape(project_id)),
                                       {}, "get serverless instances", ServerlessFrom, true);
  }

  Result<void> Status() override {
    Context ctx = config_.cancel.WithTimeout(config_.timeout);
    auto res = Send(ctx, "GET", config_.base_url + "/api/public/v1.0", {});
    if (!res || res->status != 200) return Fail(ErrServerUnavailable());
    return {};
  }

 private:
  template <class T, class F>
  Result<std::vector<T>> GetList(const std::string& path, const RequestOptions& options, std::string_view action,
                                 F item, bool under_results) {
    // The context must outlive the body, which is read after the headers arrive.
    Context ctx = config_.cancel.WithTimeout(config_.timeout);
    auto res = Send(ctx, "GET", config_.base_url + path, options);
    if (!res) return Fail(res.error());
    if (res->status != 200) return Fail(feedback::ErrUnexpectedStatusCode(action, res->status));
    return DecodeList<T>(*res, item, under_results);
  }

  // Sends one request through the digest transport. These requests are bounded by the client's
  // time limit rather than by the command's cancellation.
  Result<http::Response> Send(const Context& ctx, std::string_view method, std::string url,
                              const RequestOptions& options) {
    http::Request req;
    req.method = std::string(method);
    req.url = std::move(url);
    http::IncludeQuery(req, options.query);
    req.headers.Set("User-Agent", kUserAgent);
    if (!options.content_type.empty()) req.headers.Set("Content-Type", options.content_type);
    if (!options.accept.empty()) req.headers.Set("Accept", options.accept);

    auto res = transport_->Do(ctx, std::move(req));
    if (!res) {
      // The user ended the command: that is no server error.
      if (config_.cancel.Done()) return Fail(res.error());
      if (http::IsTransportKind(res.error(), http::TransportError::Kind::Timeout)) {
        return Fail(Error::Wrap(ErrServerError("request timed out after " + CompactDuration(config_.timeout)).Message(),
                                res.error(), ServerErrorTag{}));
      }
      return Fail(Error::Wrap(ErrServerError().Message(), res.error(), ServerErrorTag{}));
    }
    if (res->status == 401) {
      // The body only names the refusal; the user is told what to do instead: sign in again.
      (void)res->ReadBody(http::kMaxErrorBody);
      res->body.reset();
      return Fail(feedback::ErrInvalidSession(config_.profile_name));
    }
    if (res->status == 403) {
      res->body.reset();
      Error cause(Sprintf("(%s) %s", res->status_line, kForbiddenHint), Forbidden{});
      return Fail(feedback::NewErr(std::move(cause), {feedback::ErrReferenceLink(ForbiddenLink())}));
    }
    return res;
  }

  ClientConfig config_;
  std::shared_ptr<http::Transport> transport_;
};

}  // namespace

Error ErrServerError(std::string_view reason) {
  std::string msg = "an unexpected server error has occurred";
  if (!reason.empty()) {
    msg += ": ";
    msg += reason;
  }
  return Error(std::move(msg), ServerErrorTag{});
}
Error ErrMissingAuth() { return Error("must provide auth details", MissingAuth{}); }
Error ErrServerUnavailable() { return Error("Vellor server is not available", ServerUnavailable{}); }
Error ErrNilTransport() { return Error("transport is nil", DigestError{DigestError::Kind::NilTransport}); }
Error ErrBadChallenge() { return Error("challenge is bad", DigestError{DigestError::Kind::BadChallenge}); }
Error ErrAlgNotImplemented() {
  return Error("alg not implemented", DigestError{DigestError::Kind::AlgNotImplemented});
}

Result<std::vector<Group>> AllGroups(Client& client) {
  auto page = client.Groups("/api/public/v1.0/groups", UseBaseURL::yes);
  if (!page) return Fail(page.error());
  std::vector<Group> all = std::move(page->Results);
  // A page that links back to one already read would otherwise be walked forever.
  std::set<std::string> seen;
  for (int pages = 1;; ++pages) {
    const Link* next = nullptr;
    for (const auto& link : page->Links) {
      if (link.Rel == "next") {
        next = &link;
        break;
      }
    }
    if (next == nullptr) return all;
    std::string href = next->Href;
    if (!seen.insert(href).second) return Fail(Errorf("groups pages link back to %s", http::RedactURL(href)));
    if (pages == kMaxGroupPages) return Fail(Errorf("groups pages go on past %d pages", kMaxGroupPages));
    page = client.Groups(href, UseBaseURL::no);
    if (!page) return Fail(page.error());
    all.insert(all.end(), page->Results.begin(), page->Results.end());
  }
}

std::unique_ptr<Client> NewClient(ClientConfig config) { return std::make_unique<DigestClient>(std::move(config)); }

}  // namespace tessary::vellor

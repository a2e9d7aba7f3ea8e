/*
 * Implements the cloud platform client as a digest-authenticated HTTP client whose responses are
 * decoded into plain records. Each request is built by Send and passed through a DigestTransport
 * that wraps the given transport, or the default one with retries. Send also turns transport
 * failures, 401 and 403 answers into user-facing errors. GetList and Groups check the status and
 * then decode JSON through a checked record reader, whose first error fails the whole decode.
 * AllGroups walks the "next" links of group pages and stops on a repeated link or at the page
 * limit.
 */
#include "vellor/client.h"

#include <nlohmann/json.hpp>
#include <set>

#include "base/build_info.h"
#include "base/feedback.h"
#include "base/format.h"
#include "http/json_body.h"
#include "http/retry.h"
#include "vellor/digest.h"

namespace tessary::vellor {

namespace {

using json = nlohmann::json;

constexpr std::string_view kUserAgent = "Ostrel-Dosk-CLI";
constexpr std::string_view kFlexClustersAccept = "application/vnd.vellor.2024-11-13+json";
constexpr std::string_view kForbiddenHint =
    "Please check your Vellor API access list entries to ensure that requests from this IP address are "
    "allowed";

// The "<groupID>" placeholder is left in the link as text for the user to fill in.
std::string ForbiddenLink() { return std::string(build::DefaultVellorURL) + "/v2/<groupID>/access/apiKeys"; }

// A duration in the compact form users read in messages: 20s, 1m30s, 500ms.
std::string CompactDuration(std::chrono::milliseconds d) {
  // Under one second the value is shown as milliseconds, for example 500 gives "500ms".
  auto ms = d.count();
  if (ms < 1000) return std::to_string(ms) + "ms";
  std::string out;
  // For example, 90500 ms gives h=0, m=1, s=30 and frac=500, which becomes "1m30.5s"; 20000 gives
  // "20s", and 3600000 gives "1h0m0s".
  auto h = ms / 3600000, m = (ms / 60000) % 60;
  auto s = (ms / 1000) % 60, frac = ms % 1000;
  if (h > 0) out += std::to_string(h) + "h";
  if (h > 0 || m > 0) out += std::to_string(m) + "m";
  out += std::to_string(s);
  if (frac > 0) {
    // The fraction is padded to three digits before its trailing zeros are stripped, so 50 ms
    // becomes "050", then "05", then ".05". frac is above zero here, so the loop always stops at a
    // non-zero digit.
    std::string f = Sprintf("%03d", frac);
    while (f.back() == '0') f.pop_back();
    out += "." + f;
  }
  out += "s";
  return out;
}

// Members are read with the checked reader: missing or null leaves a field empty, a member of the
// wrong type is a decoding error naming the record.
template <class T>
Result<T> decoded(T record, const http::RecordReader& r) {
  // Every read before this call only records errors in the reader; this is where the first
  // recorded error replaces the record.
  if (auto done = r.Done(); !done) return Fail(done.error());
  return record;
}

void readProviderSettings(http::RecordReader& r, ProviderSettings& out) {
  const json* v = r.Get("providerSettings");
  // A missing provider settings member leaves the region empty; a malformed one is copied into the
  // outer reader's error.
  if (v == nullptr) return;
  http::RecordReader settings(*v, "provider settings");
  settings.Str("regionName", out.RegionName);
  if (auto done = settings.Done(); !done) r.SetError(done.error());
}

// The members clusters and serverless instances share.
template <class T>
void readInstance(http::RecordReader& r, T& out) {
  r.Str("id", out.ID);
  r.Str("name", out.Name);
  r.Str("stateName", out.State);
  readProviderSettings(r, out.ProviderSettings);
}

Result<Cluster> clusterFrom(const json& j) {
  http::RecordReader r(j, "cluster");
  Cluster c;
  readInstance(r, c);
  r.Bool("paused", c.Paused);
  return decoded(std::move(c), r);
}

Result<ServerlessInstance> serverlessFrom(const json& j) {
  http::RecordReader r(j, "serverless instance");
  ServerlessInstance s;
  readInstance(r, s);
  return decoded(std::move(s), r);
}

Result<Datalake> datalakeFrom(const json& j) {
  http::RecordReader r(j, "federated database instance");
  Datalake d;
  r.Str("name", d.Name);
  r.Str("state", d.State);
  return decoded(std::move(d), r);
}

Result<Group> groupFrom(const json& j) {
  http::RecordReader r(j, "group");
  Group g;
  r.Str("id", g.ID);
  r.Str("name", g.Name);
  return decoded(std::move(g), r);
}

Result<Link> linkFrom(const json& j) {
  http::RecordReader r(j, "link");
  Link l;
  r.Str("href", l.Href);
  r.Str("rel", l.Rel);
  return decoded(std::move(l), r);
}

Result<vellor::Groups> groupsFrom(const json& j) {
  http::RecordReader r(j, "groups");
  vellor::Groups g;
  // Each list element is decoded by the given function, and an element that fails to decode is
  // recorded as an error of this reader.
  r.List("results", g.Results, groupFrom);
  r.List("links", g.Links, linkFrom);
  return decoded(std::move(g), r);
}

struct RequestOptions {
  std::string accept;
  std::string content_type;
  http::Query query;
};

class DigestClient : public Client {
 public:
  explicit DigestClient(ClientConfig config) : config_(std::move(config)) {
    // A given transport is used as it is; otherwise the default transport is wrapped in retries,
    // and either one sits beneath the digest layer, which holds the keys.
    auto plain = config_.transport ? config_.transport : http::WithRetries(http::NewTransport());
    transport_ = std::make_shared<DigestTransport>(config_.public_key, config_.private_key, std::move(plain));
  }

  Result<std::vector<Cluster>> Clusters(std::string_view project_id) override {
    return GetList<Cluster>(Sprintf("/api/vellor/v1.0/groups/%s/clusters", http::PathEscape(project_id)), {},
                            "get clusters", clusterFrom, "clusters");
  }

  Result<std::vector<Datalake>> Datalakes(std::string_view project_id) override {
    return GetList<Datalake>(Sprintf("/api/vellor/v1.0/groups/%s/dataLakes", http::PathEscape(project_id)),
                             {}, "get federated database instances", datalakeFrom, "");
  }

  Result<std::vector<Cluster>> FlexClusters(std::string_view project_id) override {
    return GetList<Cluster>(Sprintf("/api/vellor/v2/groups/%s/flexClusters", http::PathEscape(project_id)),
                            {.accept = std::string(kFlexClustersAccept)}, "get flex clusters", clusterFrom,
                            "flex clusters");
  }

  Result<vellor::Groups> Groups(std::string_view url, UseBaseURL use_base_url) override {
    // Only a base-relative path gets the base URL prepended; a link taken from a page is used
    // exactly as given.
    std::string full =
        use_base_url == UseBaseURL::kYes ? config_.base_url + std::string(url) : std::string(url);
    // A link from a page is the server's to choose; the Digest answer to it is not.
    if (use_base_url == UseBaseURL::kNo && http::Origin(full) != http::Origin(config_.base_url)) {
      return Fail(Errorf("refused to follow a groups link to another origin: %s", http::RedactURL(full)));
    }
    // The context is created per request, so each call gets the full timeout.
    Context ctx = config_.cancel.WithTimeout(config_.timeout);
    auto res = Send(ctx, "GET", full, {});
    if (!res) return Fail(res.error());
    // Any status other than 200 fails before the body is read.
    if (res->status != 200) return Fail(feedback::ErrUnexpectedStatusCode("get groups", res->status));
    auto page = http::ReadJSON(*res);
    if (!page) return Fail(page.error());
    return groupsFrom(*page);
  }

  Result<std::vector<ServerlessInstance>> ServerlessInstances(std::string_view project_id) override {
    return GetList<ServerlessInstance>(
        Sprintf("/api/vellor/v1.0/groups/%s/serverless", http::PathEscape(project_id)), {},
        "get serverless instances", serverlessFrom, "serverless instances");
  }

  Result<void> Status() override {
    Context ctx = config_.cancel.WithTimeout(config_.timeout);
    auto res = Send(ctx, "GET", config_.base_url + "/api/public/v1.0", {});
    // A transport failure and a non-200 answer both become the same unavailable error, and the
    // cause is dropped.
    if (!res || res->status != 200) return Fail(ErrServerUnavailable());
    return {};
  }

 private:
  // A list answer: a plain JSON array when `page` is empty, otherwise an object (named `page` in
  // messages) whose "results" member holds the list.
  template <class T, class F>
  Result<std::vector<T>> GetList(const std::string& path, const RequestOptions& options,
                                 std::string_view action, F item, std::string_view page) {
    // The context must outlive the body, which is read after the headers arrive.
    Context ctx = config_.cancel.WithTimeout(config_.timeout);
    auto res = Send(ctx, "GET", config_.base_url + path, options);
    if (!res) return Fail(res.error());
    if (res->status != 200) return Fail(feedback::ErrUnexpectedStatusCode(action, res->status));
    // An empty page name selects a bare JSON array; the data lakes list is read this way.
    if (page.empty()) return http::ReadList<T>(*res, item);
    auto j = http::ReadJSON(*res);
    if (!j) return Fail(j.error());
    // The page name is used only to label decoding errors from this object.
    http::RecordReader r(*j, page);
    std::vector<T> out;
    r.List("results", out, item);
    return decoded(std::move(out), r);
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
      // The configured timeout is named in the message; the default of 20 seconds reads "request
      // timed out after 20s".
      if (http::IsTransportKind(res.error(), http::TransportError::Kind::kTimeout)) {
        return Fail(Error::Wrap(
            ErrServerError("request timed out after " + CompactDuration(config_.timeout)).Message(),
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
    // The forbidden error pairs the server's status line with the access-list hint and a reference
    // link; the body is dropped unread.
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

// An empty reason gives the bare message, with no trailing colon.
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
Error ErrNilTransport() { return Error("transport is nil", DigestError{DigestError::Kind::kNilTransport}); }
Error ErrBadChallenge() { return Error("challenge is bad", DigestError{DigestError::Kind::kBadChallenge}); }
Error ErrAlgNotImplemented() {
  return Error("alg not implemented", DigestError{DigestError::Kind::kAlgNotImplemented});
}

Result<std::vector<Group>> AllGroups(Client& client) {
  auto page = client.Groups("/api/public/v1.0/groups", UseBaseURL::kYes);
  if (!page) return Fail(page.error());
  // The first page is fetched relative to the base URL; every later page comes from a link and
  // must keep the same origin.
  std::vector<Group> all = std::move(page->Results);
  // A page that links back to one already read would otherwise be walked forever.
  std::set<std::string> seen;
  // pages counts the pages already read, starting with the first one.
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
    // Each followed link is remembered, so a link that was followed before ends the walk with an
    // error rather than looping.
    if (!seen.insert(href).second) return Fail(Errorf("groups pages link back to %s", http::RedactURL(href)));
    // When the page limit has been read and another next link remains, the walk fails instead of
    // fetching page 1001.
    if (pages == kMaxGroupPages) return Fail(Errorf("groups pages go on past %d pages", kMaxGroupPages));
    // A later page that fails discards every group gathered so far.
    page = client.Groups(href, UseBaseURL::kNo);
    if (!page) return Fail(page.error());
    all.insert(all.end(), page->Results.begin(), page->Results.end());
  }
}

std::unique_ptr<Client> NewClient(ClientConfig config) {
  // Every client is a DigestClient; a null transport in the config is replaced in its constructor.
  return std::make_unique<DigestClient>(std::move(config));
}

}  // namespace tessary::vellor

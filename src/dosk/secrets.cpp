// An app's secrets and its IP access list.
#include "dosk/secrets.h"

#include "dosk/client.h"
#include "dosk/internal.h"

namespace tessary::dosk {

namespace {

using detail::appPath;
using http::RecordReader;
using ojson = nlohmann::ordered_json;

// Only the id and the name are read. Nothing in this decoder takes a secret value from the
// response.
Result<Secret> decodeSecret(const nlohmann::json& j) {
  RecordReader r(j, "secret");
  Secret s;
  r.Str("_id", s.ID);
  r.Str("name", s.Name);
  if (auto d = r.Done(); !d) return Fail(d.error());
  return s;
}

// includes_current is read as a boolean. It keeps its false default when the reader sets nothing.
Result<AllowedIP> decodeAllowedIP(const nlohmann::json& j) {
  RecordReader r(j, "allowed ip");
  AllowedIP ip;
  r.Str("_id", ip.ID);
  r.Str("address", ip.Address);
  r.Str("comment", ip.Comment);
  r.Bool("includes_current", ip.IncludesCurrent);
  if (auto d = r.Done(); !d) return Fail(d.error());
  return ip;
}

// The secrets endpoint answers with a bare list. The access list, by contrast, is an object that
// wraps its entries in allowed_ips.
Result<std::vector<Secret>> decodeSecrets(const nlohmann::json& j) {
  return detail::DecodeList<Secret>(j, decodeSecret);
}

// Entries are read from allowed_ips only. Problems with any entry surface through r.Done().
Result<std::vector<AllowedIP>> decodeAccessList(const nlohmann::json& j) {
  RecordReader r(j, "access list");
  std::vector<AllowedIP> out;
  r.List("allowed_ips", out, decodeAllowedIP);
  if (auto d = r.Done(); !d) return Fail(d.error());
  return out;
}

// Both path helpers are shared by the list, create, update and delete calls, so each call targets
// the same base path.
std::string secretsPath(std::string_view g, std::string_view a) { return appPath(g, a) + "/secrets"; }
std::string accessListPath(std::string_view g, std::string_view a) {
  return appPath(g, a) + "/security/access_list";
}

}  // namespace

Result<std::vector<Secret>> Client::Secrets(const Context& ctx, std::string_view g, std::string_view a) {
  return detail::ExpectDecoded(Do(ctx, "GET", secretsPath(g, a)), 200, "secrets", decodeSecrets);
}

// Expects 201 and decodes the created secret from the response body. The value is sent but, going
// by decodeSecret, is never read back.
Result<Secret> Client::CreateSecret(const Context& ctx, std::string_view g, std::string_view a,
                                    std::string_view name, std::string_view value) {
  return detail::ExpectDecoded(
      DoJSON(ctx, "POST", secretsPath(g, a), ojson{{"name", name}, {"value", value}}), 201, "create secret",
      decodeSecret);
}

// Both name and value are sent on every update. The id is passed through PathSegment before it
// joins the path, and 204 is the accepted status.
Result<void> Client::UpdateSecret(const Context& ctx, std::string_view g, std::string_view a,
                                  std::string_view secret_id, std::string_view name, std::string_view value) {
  auto resp = DoJSON(ctx, "PUT", secretsPath(g, a) + "/" + PathSegment(secret_id),
                     ojson{{"name", name}, {"value", value}});
  return detail::ExpectNoContent(std::move(resp), 204, "update secret");
}

Result<void> Client::DeleteSecret(const Context& ctx, std::string_view g, std::string_view a,
                                  std::string_view secret_id) {
  auto resp = Do(ctx, "DELETE", secretsPath(g, a) + "/" + PathSegment(secret_id));
  return detail::ExpectNoContent(std::move(resp), 204, "delete secret");
}

Result<std::vector<AllowedIP>> Client::AllowedIPs(const Context& ctx, std::string_view g,
                                                  std::string_view a) {
  return detail::ExpectDecoded(Do(ctx, "GET", accessListPath(g, a)), 200, "get allowed ips",
                               decodeAccessList);
}

Result<AllowedIP> Client::AllowedIPCreate(const Context& ctx, std::string_view g, std::string_view a,
                                          std::string_view address, std::string_view comment,
                                          bool use_current) {
  ojson body = ojson::object();
  body["address"] = address;
  if (!comment.empty()) body["comment"] = comment;
  if (use_current) body["use_current"] = true;
  return detail::ExpectDecoded(DoJSON(ctx, "POST", accessListPath(g, a), body), 201, "create allowed ip",
                               decodeAllowedIP);
}

// address is always sent, and comment only when not empty. ExpectNoContent is told to accept 200
// here, whereas both deletes accept 204.
Result<void> Client::AllowedIPUpdate(const Context& ctx, std::string_view g, std::string_view a,
                                     std::string_view entry_id, std::string_view new_address,
                                     std::string_view new_comment) {
  ojson body = ojson::object();
  body["address"] = new_address;
  if (!new_comment.empty()) body["comment"] = new_comment;
  auto resp = DoJSON(ctx, "PATCH", accessListPath(g, a) + "/" + PathSegment(entry_id), body);
  return detail::ExpectNoContent(std::move(resp), 200, "update allowed ip");
}

// Expects 204. entry_id is passed through PathSegment, as in AllowedIPUpdate.
Result<void> Client::AllowedIPDelete(const Context& ctx, std::string_view g, std::string_view a,
                                     std::string_view entry_id) {
  auto resp = Do(ctx, "DELETE", accessListPath(g, a) + "/" + PathSegment(entry_id));
  return detail::ExpectNoContent(std::move(resp), 204, "delete allowed ip");
}

}  // namespace tessary::dosk

#pragma once
// An admin API client for command and local tests: every operation it answers is written to
// `calls` as one line ("delete g1/id-2"), answered from the canned values below, or failed with
// the error `errors` holds for that whole line or for its first word ("delete"). Operations it
// does not answer fail as a client without a transport does. Calls may come from several threads.
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dosk/client.h"
#include "dosk/hosting.h"
#include "profile/profile.h"

namespace tessary::testing {

class FakeDosk : public dosk::Client {
 public:
  // --- canned answers ---
  std::vector<dosk::App> apps;  // FindApps returns them all; FindApp the one with its group and ID
  dosk::AppDescription description;
  dosk::Templates templates;
  dosk::Session session{"access-1", "refresh-1"};
  dosk::DependenciesDiff dependenciesDiff;

  // A whole call line, or its first word, and the error the call returns.
  std::map<std::string, Error> errors;
  // Runs inside every call with its line, outside the fake's lock, before the answer.
  std::function<void(const std::string& call)> onCall;

  // --- what was asked ---
  std::vector<std::string> calls;
  std::vector<dosk::AppFilter> filters;           // of each FindApps
  std::vector<profile::Credentials> credentials;  // of each Authenticate

  Result<dosk::Session> Authenticate(const Context&, std::string_view authType,
                                     const profile::Credentials& creds) override {
    {
      std::lock_guard lock(mu_);
      credentials.push_back(creds);
    }
    return answer("authenticate " + std::string(authType), session);
  }

  Result<void> TrackEvent(const Context&, std::string_view group, std::string_view id, std::string_view key,
                          std::string_view type, const std::vector<dosk::EventDatum>& data) override {
    return answer("track " + std::string(type) + " " + appLine(group, id) + " " + std::string(key) +
                  (data.empty() ? "" : " with data"));
  }

  Result<std::vector<dosk::App>> FindApps(const Context&, const dosk::AppFilter& filter) override {
    {
      std::lock_guard lock(mu_);
      filters.push_back(filter);
    }
    return answer("find", apps);
  }

  Result<dosk::App> FindApp(const Context&, std::string_view group, std::string_view id) override {
    if (auto err = record("get " + appLine(group, id))) return Fail(*err);
    for (const dosk::App& a : apps) {
      if (a.GroupID == group && a.ID == id) return a;
    }
    return Fail(Error("app " + appLine(group, id) + " not found"));
  }

  Result<void> DeleteApp(const Context&, std::string_view group, std::string_view id) override {
    return answer("delete " + appLine(group, id));
  }

  Result<dosk::AppDescription> AppDescription(const Context&, std::string_view group,
                                              std::string_view id) override {
    return answer("describe " + appLine(group, id), description);
  }

  Result<dosk::Templates> AllTemplates(const Context&) override { return answer("templates", templates); }

  Result<void> HostingAssetUpload(const Context&, std::string_view group, std::string_view id,
                                  const std::string& rootDir, const dosk::HostingAsset& asset,
                                  const dosk::Progress&) override {
    return answer("upload " + appLine(group, id) + " " + asset.FilePath + " from " + rootDir);
  }

  Result<void> HostingAssetRemove(const Context&, std::string_view group, std::string_view id,
                                  std::string_view path) override {
    return answer("remove " + appLine(group, id) + " " + std::string(path));
  }

  // The line lists the attributes as "Name=Value" after the path.
  Result<void> HostingAssetAttributesUpdate(const Context&, std::string_view group, std::string_view id,
                                            std::string_view path,
                                            const dosk::HostingAssetAttributes& attrs) override {
    std::string call = "attributes " + appLine(group, id) + " " + std::string(path);
    for (const auto& a : attrs) call += " " + a.Name + "=" + a.Value;
    return answer(call);
  }

  Result<dosk::DependenciesDiff> DiffDependencies(const Context&, std::string_view group, std::string_view id,
                                                  const std::string& archive) override {
    return answer("diff-dependencies " + appLine(group, id) + " " + archive, dependenciesDiff);
  }

 private:
  static std::string appLine(std::string_view group, std::string_view id) {
    return std::string(group) + "/" + std::string(id);
  }

  // Records `call`, runs the hook and gives the error set for it, if any.
  std::optional<Error> record(const std::string& call) {
    std::optional<Error> err;
    {
      std::lock_guard lock(mu_);
      calls.push_back(call);
      auto found = errors.find(call);
      if (found == errors.end()) found = errors.find(call.substr(0, call.find(' ')));
      if (found != errors.end()) err = found->second;
    }
    if (onCall) onCall(call);
    return err;
  }

  Result<void> answer(const std::string& call) {
    if (auto err = record(call)) return Fail(*err);
    return {};
  }

  template <typename T>
  Result<T> answer(const std::string& call, const T& value) {
    if (auto err = record(call)) return Fail(*err);
    return value;
  }

  std::mutex mu_;
};

}  // namespace tessary::testing

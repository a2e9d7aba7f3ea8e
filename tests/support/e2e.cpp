/*
 * Helpers for end-to-end tests that split and parse command output, plus a sandbox that runs the
 * tessary binary with its own home directory. The sandbox adds address flags and environment
 * variables to every run, so each run talks to the emulator, or to one base address. It also
 * speaks the admin API directly over HTTP. Login records the key pair that AdminToken later signs
 * in with, so a test calls SignedIn or Login before AdminToken. Every emulator accessor stops the
 * program when the sandbox was built without one.
 */
#include "support/e2e.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>
#include <utility>

namespace tessary::testing {

using nlohmann::json;

bool Contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// std::getline drops each line end, so "a\n\nb\n" gives "a", "" and "b"; empty text gives no
// lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::vector<std::string> LoggedLines(const std::string& text) {
  // match_continuous anchors the stamp at the start of the line, so a stamp in the middle of a
  // line does not count; the suffix after the match is the logged message.
  static const std::regex stamp(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  std::vector<std::string> out;
  for (const std::string& line : Lines(text)) {
    std::smatch m;
    if (std::regex_search(line, m, stamp, std::regex_constants::match_continuous)) out.push_back(m.suffix());
  }
  return out;
}

std::vector<json> JsonLines(const std::string& text, bool lenient) {
  std::vector<json> out;
  for (const std::string& line : Lines(text)) {
    // Parsing without exceptions turns a bad line, including an empty one, into a discarded value.
    // It is pushed anyway, so index i of the result always matches line i.
    json j = json::parse(line, nullptr, false);
    if (!lenient) {
      EXPECT_FALSE(j.is_discarded()) << "not a JSON line: " << line;
    }
    out.push_back(std::move(j));
  }
  return out;
}

json ReadJSON(const std::string& path) {
  auto text = ReadFile(path);
  // An unreadable file gives a null value; a readable one with bad JSON gives a discarded value
  // rather than throwing.
  if (!text) return json();
  return json::parse(*text, nullptr, false);
}

// Both APIs share the emulator's base address; only the manifest gets its own path.
CliSandbox::CliSandbox(Emulator& emulator, std::string binary)
    : emu_(&emulator),
      binary_(std::move(binary)),
      adminURL_(emulator.BaseURL()),
      vellorURL_(emulator.BaseURL()),
      manifestURL_(emulator.ManifestURL()) {}

CliSandbox::CliSandbox(std::string baseURL, std::string binary) : binary_(std::move(binary)) {
  SetBaseURL(baseURL);
}

void CliSandbox::SetBaseURL(const std::string& baseURL) {
  adminURL_ = baseURL;
  vellorURL_ = baseURL;
  manifestURL_ = baseURL + "/tessary-cli/versions/cloud-prod/MANIFEST";
}

// Aborts instead of returning, because there is no emulator to refer to and continuing would
// dereference null.
Emulator& CliSandbox::emulator() const {
  if (emu_ == nullptr) {
    ADD_FAILURE() << "this sandbox has no emulator";
    std::abort();
  }
  return *emu_;
}

ProcessOptions CliSandbox::Options(std::vector<std::string> args, const std::string& cwd,
                                   const std::string& stdinText, ProcessOptions base) const {
  base.args = std::move(args);
  base.args.insert(base.args.end(), {"--tessary-url", adminURL_, "--vellor-url", vellorURL_});
  // Precedence rises from these defaults to SetEnv values to base.env. For example, HOME set by
  // SetEnv replaces the sandbox home, and HOME in base.env replaces both.
  std::map<std::string, std::string> env = {{"HOME", home_.Path()},
                                            {"XDG_CONFIG_HOME", home_.Join(".config")},
                                            {"XDG_CACHE_HOME", home_.Join(".cache")},
                                            {"TESSARY_CLI_MANIFEST_URL", manifestURL_}};
  for (const auto& [name, value] : env_) env[name] = value;
  for (auto& [name, value] : base.env) env[name] = std::move(value);
  base.env = std::move(env);
  // An empty cwd means "none given", so runs default to the sandbox's work directory.
  base.cwd = cwd.empty() ? Work() : cwd;
  base.stdin_text = stdinText;
  return base;
}

ProcessResult CliSandbox::Run(std::vector<std::string> args, const std::string& cwd,
                              const std::string& stdinText, ProcessOptions base) const {
  return RunProcess(binary_, Options(std::move(args), cwd, stdinText, std::move(base)));
}

// The pair is stored before the run, so AdminToken uses it even when this login fails.
ProcessResult CliSandbox::Login(const std::string& publicKey, const std::string& privateKey) {
  publicKey_ = publicKey;
  privateKey_ = privateKey;
  return Run({"login", "--api-key", publicKey, "--private-api-key", privateKey});
}

std::vector<json> CliSandbox::RequestsTo(const std::string& method, const std::string& path) {
  std::vector<json> out;
  for (const auto& r : emulator().Requests()) {
    // Requests missing "method" or "path" compare as "" and so never match a non-empty argument.
    if (r.value("method", "") == method && r.value("path", "") == path) out.push_back(r);
  }
  return out;
}

::testing::AssertionResult CliSandbox::SignedIn(const std::string& publicKey, const std::string& privateKey) {
  // Only checked with an emulator; a sandbox built on a base address skips straight to the
  // directory and login steps.
  if (emu_ != nullptr && !emu_->Running()) {
    return ::testing::AssertionFailure() << "the emulator did not start: " << emu_->Error();
  }
  // The empty .keep file stands for the working directory: if it cannot be written, the failure
  // names Work() and login is never tried.
  if (!WriteFile(Work("/.keep"), "")) return ::testing::AssertionFailure() << "cannot make " << Work();
  ProcessResult login = Login(publicKey, privateKey);
  if (login.exit_code != 0) {
    return ::testing::AssertionFailure()
           << "login exited " << login.exit_code << ": " << login.out << login.err;
  }
  return ::testing::AssertionSuccess();
}

httplib::Client CliSandbox::Admin() const { return httplib::Client("127.0.0.1", emulator().Port()); }

httplib::Headers CliSandbox::Bearer(const std::string& token) {
  return {{"Authorization", "Bearer " + token}};
}

std::string CliSandbox::AdminToken() {
  auto res = Admin().Post("/api/admin/v3.0/auth/providers/ostrel-cloud/login",
                          json{{"username", publicKey_}, {"apiKey", privateKey_}}.dump(), "application/json");
  // Anything but 200, including no answer (status -1), yields "" and a non-fatal test failure.
  if (StatusOf(res) != 200) {
    ADD_FAILURE() << "admin login of " << publicKey_ << ": " << StatusOf(res) << " " << BodyOf(res);
    return "";
  }
  return json::parse(res->body).value("access_token", "");
}

json CliSandbox::CreateApp(const std::string& token, const std::string& group, const std::string& name) {
  auto res = Admin().Post("/api/admin/v3.0/groups/" + group + "/apps", Bearer(token),
                          json{{"name", name}}.dump(), "application/json");
  if (StatusOf(res) != 201) {
    ADD_FAILURE() << "creating app " << name << ": " << StatusOf(res) << " " << BodyOf(res);
    return json::object();
  }
  return json::parse(res->body);
}

}  // namespace tessary::testing

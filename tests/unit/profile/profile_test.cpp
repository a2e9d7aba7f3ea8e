/*
 * Tests the CLI profile: a named YAML file under <config>/tessary-cli holding lowercase string
 * settings for each profile. Reads take a value set during the run first, then a
 * TAVIN_<PROFILE>.<KEY> environment variable, then the file. The Fixture injects the config, cache
 * and working directories and a map-backed environment through Environment. The usual sequence is
 * Load, Get and Set, then Save, with ResolveFlags loading and storing flag values. Cases cover
 * permissions, key order, quoting, refusal of unsafe or oversized files, whole-file saves merged
 * with the current file, concurrent runs, directory lookup, and the Mode, Redact and NewProfile
 * helpers.
 */
#include "profile/profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/build_info.h"
#include "support/process.h"

namespace tessary::profile {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// A profile whose directories live in a temporary directory and whose environment is a map.
struct Fixture {
  // Declared first because Env and FilePath build their paths from it.
  TempDir tmp;
  // Stands in for the process environment. A missing name reads as nullopt.
  std::map<std::string, std::string> env;

  // The lambda captures this, so a profile built here must not outlive the fixture.
  Environment Env() {
    return Environment{tmp.Join("config"), tmp.Join("cache"), tmp.Path(),
                       [this](const std::string& name) -> std::optional<std::string> {
                         auto it = env.find(name);
                         if (it == env.end()) return std::nullopt;
                         return it->second;
                       }};
  }
  std::unique_ptr<Profile> Make(std::string name) {
    return std::make_unique<Profile>(std::move(name), Env());
  }
  // The path of a profile's file: <config>/tessary-cli/<name>.yaml.
  std::string FilePath(const std::string& name) { return tmp.Join("config/tessary-cli/" + name + ".yaml"); }
  void WriteProfileFile(const std::string& name, const std::string& text) {
    ASSERT_TRUE(WriteFile(FilePath(name), text));
  }
  // EXPECT rather than ASSERT, so a missing file records a failure and parses the empty string
  // into a null node.
  YAML::Node ReadBack(const std::string& name) {
    auto text = ReadFile(FilePath(name));
    EXPECT_TRUE(text.has_value());
    return YAML::Load(text.value_or(""));
  }
};

// Returns 0 when stat fails, which no expectation uses, so a missing path fails the comparison.
// Only the permission bits are kept.
mode_t permissions(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// Iterates the mapping in file order, so the result shows the order the save wrote.
std::vector<std::string> keysInOrder(const YAML::Node& map) {
  std::vector<std::string> out;
  for (const auto& kv : map) out.push_back(kv.first.Scalar());
  return out;
}

// An empty name becomes "default". Load on a missing file succeeds. ResolveFlags then creates both
// directories as 0700 and the file as 0600.
TEST(ProfileStore, FirstRunCreatesPrivateDirectoryAndFile) {
  Fixture f;
  auto p = f.Make("");  // the framework empties the name when --profile is not given
  ASSERT_TRUE(p->Load().has_value());
  ASSERT_TRUE(p->ResolveFlags().has_value());

  EXPECT_EQ(p->Name(), "default");
  EXPECT_EQ(p->Path(), f.FilePath("default"));
  EXPECT_EQ(permissions(f.tmp.Join("config")), 0700u);
  EXPECT_EQ(permissions(f.tmp.Join("config/tessary-cli")), 0700u);
  EXPECT_EQ(permissions(f.FilePath("default")), 0600u);

  YAML::Node root = f.ReadBack("default");
  ASSERT_TRUE(root["default"].IsMap());
  ASSERT_TRUE(root["default"]["telemetry_mode"].IsScalar());
  // telemetry_mode is stored even though no flag set it.
  EXPECT_EQ(root["default"]["telemetry_mode"].Scalar(), "");
}

// Reads match keys case-insensitively, "Default" included. A save writes the profile's keys,
// nested ones too, lowercased and sorted, and keeps the other top-level keys, sorted as well.
TEST(ProfileStore, SaveKeepsOtherTopLevelKeysAndWritesKeysLowerCasedAndSorted) {
  Fixture f;
  f.WriteProfileFile("default",
                     "Default:\n"
                     "  Zeta_Key: z\n"
                     "  PUBLIC_API_KEY: pk\n"
                     "  Nested: {B: 1, A: 2}\n"
                     "work:\n"
                     "  public_api_key: wk\n"
                     "notes: [one, two]\n"
                     "quoted: \"123\"\n");
  auto p = f.Make("default");
  ASSERT_TRUE(p->Load().has_value());
  EXPECT_EQ(p->GetString("public_api_key"), "pk");
  EXPECT_EQ(p->GetString("Public_Api_Key"), "pk");

  p->SetString("Access_Token", "at");
  p->SetString("telemetry_mode", "off");
  ASSERT_TRUE(p->Save().has_value());

  YAML::Node root = f.ReadBack("default");
  EXPECT_EQ(keysInOrder(root), (std::vector<std::string>{"default", "notes", "quoted", "work"}));
  EXPECT_EQ(
      keysInOrder(root["default"]),
      (std::vector<std::string>{"access_token", "nested", "public_api_key", "telemetry_mode", "zeta_key"}));
  // Words other YAML readers take for booleans are written quoted.
  EXPECT_EQ(root["default"]["telemetry_mode"].Tag(), "!");
  EXPECT_EQ(keysInOrder(root["default"]["nested"]), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(root["default"]["access_token"].Scalar(), "at");
  EXPECT_EQ(root["default"]["public_api_key"].Scalar(), "pk");
  EXPECT_EQ(root["work"]["public_api_key"].Scalar(), "wk");
  EXPECT_EQ(root["notes"].size(), 2u);
  EXPECT_EQ(root["quoted"].Tag(), "!");  // still a string, not a number

  // A second profile object sees what the first saved.
  auto again = f.Make("default");
  ASSERT_TRUE(again->Load().has_value());
  EXPECT_EQ(again->GetString("access_token"), "at");
}

// Every value must read back unchanged after a save and load, including YAML-special words,
// indicators, newlines, tabs and non-ASCII text.
TEST(ProfileStore, ValuesReadBackExactlyAsStored) {
  const std::vector<std::string> values = {"",
                                           "on",
                                           "OFF",
                                           "yes",
                                           "null",
                                           "~",
                                           "123",
                                           "-1.5e3",
                                           "0x1F",
                                           "0o17",
                                           "-.INF",
                                           ".NaN",
                                           "1_000",
                                           "a: b",
                                           "#not a comment",
                                           "line\nbreak",
                                           " leading space",
                                           "trailing ",
                                           "[x]",
                                           "{y}",
                                           "'single'",
                                           "\"double\"",
                                           "*alias",
                                           "&anchor",
                                           "!tag",
                                           "-",
                                           "ключ",
                                           "tab\there"};
  Fixture f;
  auto p = f.Make("default");
  for (size_t i = 0; i < values.size(); ++i) p->SetString("k" + std::to_string(i), values[i]);
  ASSERT_TRUE(p->Save().has_value());

  auto reread = f.Make("default");
  ASSERT_TRUE(reread->Load().has_value());
  for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(reread->GetString("k" + std::to_string(i)), values[i]);
  // What another YAML reader sees: every value is a string.
  YAML::Node entry = f.ReadBack("default")["default"];
  for (size_t i = 0; i < values.size(); ++i) {
    const YAML::Node v = entry["k" + std::to_string(i)];
    // Each value is either quoted or plain but not resolvable to a boolean, number or null. The
    // yaml-cpp decoders stand in for other readers' rules.
    EXPECT_TRUE(v.Tag() == "!" || v.Tag() == "?") << values[i];
    if (v.Tag() == "?") {
      // A plain scalar must not be one that resolves to a boolean, null or number.
      bool b;
      double d;
      long long n;
      EXPECT_FALSE(YAML::convert<bool>::decode(v, b)) << values[i];
      EXPECT_FALSE(YAML::convert<long long>::decode(v, n)) << values[i];
      EXPECT_FALSE(YAML::convert<double>::decode(v, d)) << values[i];
      EXPECT_FALSE(values[i] == "~" || values[i] == "null") << values[i];
    }
  }
}

// Keys of the file that this program never writes itself still survive its saves, and a save
// never turns a file that loaded into one that does not: YAML reads a short-form key only up to
// 1024 characters, and control bytes are written escaped, four or more characters each.
TEST(ProfileStore, KeysPastTheShortKeyLimitOnceEscapedReadBack) {
  // 300 control bytes escaped at four or more characters each take at least 1200 characters, and
  // the 2000-byte key passes 1024 without escaping. The file must still load after a save.
  const std::vector<std::string> keys = {"k" + std::string(300, '\x01'), std::string(2000, 'a'),
                                         "b" + std::string(120, '\x7f'), std::string(100, '\x02')};
  Fixture f;
  std::string text;
  {
    YAML::Emitter out;
    // Built with yaml-cpp's emitter using the explicit long-key form, so the starting file itself
    // loads.
    out << YAML::BeginMap << YAML::Key << "default" << YAML::Value << YAML::BeginMap << YAML::Key
        << "public_api_key" << YAML::Value << "pk" << YAML::Key << "nested" << YAML::Value << YAML::BeginMap;
    for (const std::string& k : keys) out << YAML::Key << YAML::LongKey << k << YAML::Value << "v";
    out << YAML::EndMap << YAML::EndMap;
    for (const std::string& k : keys) out << YAML::Key << YAML::LongKey << k << YAML::Value << "top";
    out << YAML::EndMap;
    text = out.c_str();
  }
  f.WriteProfileFile("default", text);
  auto p = f.Make("default");
  ASSERT_TRUE(p->Load().has_value());
  p->SetString("access_token", "t1");
  ASSERT_TRUE(p->Save().has_value());

  auto again = f.Make("default");
  // The file text is printed if the reload fails.
  ASSERT_TRUE(again->Load().has_value()) << ReadFile(f.FilePath("default")).value_or("");
  EXPECT_EQ(again->GetString("access_token"), "t1");
  EXPECT_EQ(again->GetString("public_api_key"), "pk");
  YAML::Node root = f.ReadBack("default");
  for (const std::string& k : keys) {
    EXPECT_EQ(root[k].as<std::string>(""), "top") << k.size();
    EXPECT_EQ(root["default"]["nested"][k].as<std::string>(""), "v") << k.size();
  }
}

// The environment name is TAVIN_, the upper-case profile, a dot and the upper-case key. An empty
// variable is ignored. Another profile's variable does not apply.
TEST(ProfileStore, ReadsTakeRunValueThenEnvironmentThenFile) {
  Fixture f;
  f.WriteProfileFile("work", "work:\n  public_api_key: from-file\n  username: file-user\n");
  f.env["TAVIN_WORK.PUBLIC_API_KEY"] = "from-env";
  f.env["TAVIN_WORK.USERNAME"] = "";  // an empty variable does not hide the stored value
  f.env["TAVIN_DEFAULT.PASSWORD"] = "other-profile";
  auto p = f.Make("work");
  ASSERT_TRUE(p->Load().has_value());

  EXPECT_EQ(p->GetString("public_api_key"), "from-env");
  EXPECT_EQ(p->GetString("username"), "file-user");
  EXPECT_EQ(p->GetString("password"), "");
  EXPECT_EQ(p->GetString("never_set"), "");

  p->SetString("public_api_key", "from-run");
  EXPECT_EQ(p->GetString("public_api_key"), "from-run");
}

// A value taken from the environment is never written: the stored key keeps its file value, and a
// key known only from the environment stays absent.
TEST(ProfileStore, EnvironmentOverridesAreNotWrittenToTheFile) {
  Fixture f;
  f.WriteProfileFile("default", "default:\n  private_api_key: stored\n");
  f.env["TAVIN_DEFAULT.PRIVATE_API_KEY"] = "secret-from-env";
  f.env["TAVIN_DEFAULT.ACCESS_TOKEN"] = "token-from-env";
  auto p = f.Make("default");
  ASSERT_TRUE(p->Load().has_value());
  ASSERT_TRUE(p->Save().has_value());

  YAML::Node root = f.ReadBack("default");
  EXPECT_EQ(root["default"]["private_api_key"].Scalar(), "stored");
  EXPECT_FALSE(root["default"]["access_token"].IsDefined());
}

// Flag values are saved by ResolveFlags and read back by a later run that gives no flags. A flag
// given again replaces the stored value in the file.
TEST(ProfileStore, ResolveFlagsRemembersFlagValuesForLaterRuns) {
  Fixture f;
  {
    auto first = f.Make("");
    first->flags.TelemetryMode = Mode("off");
    first->flags.DoskBaseURL = "http://127.0.0.1:9";
    first->flags.VellorBaseURL = "http://127.0.0.1:10";
    ASSERT_TRUE(first->ResolveFlags().has_value());
  }
  auto later = f.Make("");
  ASSERT_TRUE(later->ResolveFlags().has_value());
  EXPECT_EQ(later->flags.TelemetryMode.String(), "off");
  EXPECT_EQ(later->TelemetryMode().String(), "off");
  EXPECT_EQ(later->DoskBaseURL(), "http://127.0.0.1:9");
  EXPECT_EQ(later->VellorBaseURL(), "http://127.0.0.1:10");

  // A flag given again wins over the stored value.
  auto third = f.Make("");
  third->flags.TelemetryMode = Mode("on");
  ASSERT_TRUE(third->ResolveFlags().has_value());
  EXPECT_EQ(f.ReadBack("default")["default"]["telemetry_mode"].Scalar(), "on");
}

// With nothing stored, the built-in defaults are returned. The setter replaces them in memory.
TEST(ProfileStore, BaseURLsFallBackToBuiltInAddresses) {
  Fixture f;
  auto p = f.Make("default");
  EXPECT_EQ(p->DoskBaseURL(), std::string(build::DefaultDoskURL));
  EXPECT_EQ(p->VellorBaseURL(), std::string(build::DefaultVellorURL));
  p->SetDoskBaseURL("http://127.0.0.1:1");
  EXPECT_EQ(p->DoskBaseURL(), "http://127.0.0.1:1");
}

// Clearing keeps all six keys in the file, each with an empty string.
TEST(ProfileStore, LogoutLeavesEmptyCredentialAndSessionKeys) {
  Fixture f;
  auto p = f.Make("default");
  p->SetCredentials({"pub", "priv", "user", "pass"});
  p->SetSession({"access", "refresh"});
  EXPECT_EQ(p->Credentials(), (Credentials{"pub", "priv", "user", "pass"}));
  EXPECT_EQ(p->Session(), (Session{"access", "refresh"}));
  ASSERT_TRUE(p->Save().has_value());

  p->ClearCredentials();
  p->ClearSession();
  ASSERT_TRUE(p->Save().has_value());

  YAML::Node entry = f.ReadBack("default")["default"];
  for (const char* key :
       {"public_api_key", "private_api_key", "username", "password", "access_token", "refresh_token"}) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(entry[key].IsScalar());
    EXPECT_EQ(entry[key].Scalar(), "");
  }
}

// Each failure must carry the load prefix and a cause and leave the file as it was. Even an anchor
// with no alias is refused.
TEST(ProfileStore, LoadFailuresKeepTheFileAndSayWhy) {
  struct Case {
    const char* name;
    const char* content;  // null: a directory stands where the file should be
  };
  const Case cases[] = {
      {"invalid yaml", "default: [unclosed\n"},
      {"top level is a list", "- a\n- b\n"},
      {"profile entry is not a mapping", "default: just-text\n"},
      // Aliases would expand a few hundred bytes into gigabytes; an anchor naming itself recurses.
      {"nested aliases",
       "a: &a [x, x, x, x, x, x, x, x, x]\nb: &b [*a, *a, *a, *a, *a, *a, *a, *a, *a]\n"
       "default: [*b, *b, *b, *b, *b, *b, *b, *b, *b]\n"},
      {"self-referencing anchor", "default: &a [*a]\n"},
      {"anchor alone", "default: &k {public_api_key: pk}\n"},
      {"unreadable", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    if (c.content != nullptr) {
      f.WriteProfileFile("default", c.content);
    } else {
      // A directory at the file's path makes the read fail.
      std::filesystem::create_directories(f.FilePath("default"));
    }
    auto p = f.Make("default");
    auto r = p->Load();
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().Message().starts_with("failed to load CLI profile: ")) << r.error().Message();
    ASSERT_TRUE(r.error().Cause().has_value());
    if (c.content != nullptr) {
      EXPECT_EQ(ReadFile(f.FilePath("default")), std::string(c.content));
    }
  }
}

// A FIFO, a link to an endless device and a file over 1 MiB are refused. A link to a regular file
// is read.
TEST(ProfileStore, OnlyARegularFileOfAtMostOneMebibyteIsRead) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> make;
  };
  const Case cases[] = {
      // A FIFO would block the run until something writes to it.
      {"fifo", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
      {"link to an endless device",
       [](const std::string& path) { ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0); }},
      {"oversized",
       [](const std::string& path) {
         // The padding alone is 1048577 bytes, one past 1 MiB.
         ASSERT_TRUE(WriteFile(path, "default:\n  padding: " + std::string((1 << 20) + 1, 'x') + "\n"));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    std::filesystem::create_directories(f.tmp.Join("config/tessary-cli"));
    c.make(f.FilePath("default"));
    auto r = f.Make("default")->Load();
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().Message().starts_with("failed to load CLI profile: ")) << r.error().Message();
  }

  // A link to a regular file is still a profile.
  Fixture f;
  ASSERT_TRUE(WriteFile(f.tmp.Join("dotfiles/default.yaml"), "default:\n  public_api_key: pk\n"));
  std::filesystem::create_directories(f.tmp.Join("config/tessary-cli"));
  ASSERT_EQ(::symlink(f.tmp.Join("dotfiles/default.yaml").c_str(), f.FilePath("default").c_str()), 0);
  auto p = f.Make("default");
  ASSERT_TRUE(p->Load().has_value());
  EXPECT_EQ(p->GetString("public_api_key"), "pk");
}

// Whichever of two runs saves last, credentials and tokens end up empty. The other run's
// last_version_check and the file's own telemetry_mode are kept.
TEST(ProfileStore, ASaveWritesOnlyWhatThisRunChangedOverTheCurrentFile) {
  // Two runs of the program on one profile: a command that refreshes its session, and logout.
  // Whichever saves last, the user ends logged out, and each run's own changes survive.
  for (bool refresh_saves_last : {true, false}) {
    SCOPED_TRACE(refresh_saves_last ? "refresh saves last" : "logout saves last");
    Fixture f;
    f.WriteProfileFile("default",
                       "default:\n  public_api_key: pk\n  private_api_key: sk\n  access_token: a0\n"
                       "  refresh_token: r0\n  telemetry_mode: \"on\"\n");
    auto command = f.Make("default");
    auto logout = f.Make("default");
    ASSERT_TRUE(command->Load().has_value());
    ASSERT_TRUE(logout->Load().has_value());

    auto refresh = [&] {
      // Keeps the refresh token it loaded and changes only the access token.
      command->SetSession({"a1", command->Session().RefreshToken});
      command->SetString("last_version_check", "2026-01-02T03:04:05Z");
      ASSERT_TRUE(command->Save().has_value());
    };
    auto logOut = [&] {
      logout->ClearCredentials();
      logout->ClearSession();
      ASSERT_TRUE(logout->Save().has_value());
    };
    if (refresh_saves_last) {
      logOut();
      refresh();
    } else {
      refresh();
      logOut();
    }

    YAML::Node p = f.ReadBack("default")["default"];
    for (const char* key : {"public_api_key", "private_api_key", "access_token", "refresh_token"}) {
      EXPECT_EQ(p[key].Scalar(), "") << key;
    }
    EXPECT_EQ(p["last_version_check"].Scalar(), "2026-01-02T03:04:05Z");
    EXPECT_EQ(p["telemetry_mode"].Scalar(), "on");
  }
}

// Six runs, each with its own Profile, save five distinct keys one at a time. All 30 must end up
// in the file, so no save drops another run's keys.
TEST(ProfileStore, ConcurrentRunsKeepEachOthersKeys) {
  Fixture f;
  constexpr int kRuns = 6;
  std::vector<std::thread> runs;
  for (int i = 0; i < kRuns; ++i) {
    runs.emplace_back([&, i] {
      auto p = f.Make("default");
      ASSERT_TRUE(p->Load().has_value());
      for (int k = 0; k < 5; ++k) {
        p->SetString("key_" + std::to_string(i) + "_" + std::to_string(k), "v");
        ASSERT_TRUE(p->Save().has_value());
      }
    });
  }
  for (auto& t : runs) t.join();
  YAML::Node p = f.ReadBack("default")["default"];
  EXPECT_EQ(p.size(), static_cast<std::size_t>(kRuns * 5));
}

// A save removes leftover temporary files of both naming schemes, leaving only default.yaml.
TEST(ProfileStore, ASaveRemovesTemporaryFilesLeftByAKilledRun) {
  Fixture f;
  // Both the names of this version's saves and those of earlier ones.
  const std::string stale = f.tmp.Join("config/tessary-cli/.profile-Ab3xYz");
  const std::string staleNow = f.tmp.Join("config/tessary-cli/.default.yaml.tmp-0123456789ab");
  ASSERT_TRUE(WriteFile(stale, "default:\n  private_api_key: sk\n"));
  ASSERT_TRUE(WriteFile(staleNow, "default:\n  private_api_key: sk\n"));
  ASSERT_TRUE(f.Make("default")->Save().has_value());
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_FALSE(std::filesystem::exists(staleNow));
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(f.tmp.Join("config/tessary-cli"))) {
    left.push_back(e.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"default.yaml"});
}

// Load of a missing file succeeds with empty values and creates no directory.
TEST(ProfileStore, MissingFileReadsEmpty) {
  Fixture f;
  auto p = f.Make("default");
  ASSERT_TRUE(p->Load().has_value());
  EXPECT_EQ(p->Credentials(), Credentials{});
  EXPECT_FALSE(std::filesystem::exists(f.tmp.Join("config")));
}

// ResolveFlags passes the load error on and does not overwrite the unparsable file.
TEST(ProfileStore, ResolveFlagsReturnsTheLoadError) {
  Fixture f;
  f.WriteProfileFile("default", ": : :\n  - [\n");
  auto p = f.Make("");
  auto r = p->ResolveFlags();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Message().starts_with("failed to load CLI profile: "));
  EXPECT_EQ(ReadFile(f.FilePath("default")), ": : :\n  - [\n");
}

// Either failure gives the save prefix. When a directory stands where the file goes, no temporary
// file is left beside it.
TEST(ProfileStore, SaveFailuresLeaveNoPartialOrTemporaryFiles) {
  {
    SCOPED_TRACE("configuration directory is a file");
    Fixture f;
    ASSERT_TRUE(WriteFile(f.tmp.Join("config"), "not a directory"));
    auto r = f.Make("default")->Save();
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().Message().starts_with("failed to save CLI profile: ")) << r.error().Message();
  }
  {
    SCOPED_TRACE("a directory stands where the file goes");
    Fixture f;
    std::filesystem::create_directories(f.FilePath("default") + "/keep");
    auto r = f.Make("default")->Save();
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().Message().starts_with("failed to save CLI profile: ")) << r.error().Message();
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(f.tmp.Join("config/tessary-cli"))) {
      left.push_back(e.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{"default.yaml"});
  }
}

// A name containing "../" is refused by both Load and Save, and nothing is written outside the
// profile directory.
TEST(ProfileStore, ProfileNameCannotLeaveTheProfileDirectory) {
  Fixture f;
  auto p = f.Make("../escape");
  auto load = p->Load();
  ASSERT_FALSE(load.has_value());
  EXPECT_TRUE(load.error().Message().starts_with("failed to load CLI profile: "));
  auto save = p->Save();
  ASSERT_FALSE(save.has_value());
  EXPECT_TRUE(save.error().Message().starts_with("failed to save CLI profile: "));
  EXPECT_FALSE(std::filesystem::exists(f.tmp.Join("config/escape.yaml")));
}

// A file left 0644 by someone else is 0600 after a save.
TEST(ProfileStore, ExistingFileIsRewrittenOwnerOnly) {
  Fixture f;
  f.WriteProfileFile("default", "default:\n  password: p\n");
  ASSERT_EQ(::chmod(f.FilePath("default").c_str(), 0644), 0);
  auto p = f.Make("default");
  ASSERT_TRUE(p->Load().has_value());
  ASSERT_TRUE(p->Save().has_value());
  EXPECT_EQ(permissions(f.FilePath("default")), 0600u);
}

// A reader thread parses the file continuously during 50 saves. Every read it gets must parse and
// hold the full padding, so each save replaces the file whole. A failed read is skipped, so only
// content is judged.
TEST(ProfileStore, ReadersNeverSeeAHalfWrittenFile) {
  Fixture f;
  auto p = f.Make("default");
  // Big enough that a write in place would be observable half-done.
  p->SetString("padding", std::string(64 * 1024, 'x'));
  ASSERT_TRUE(p->Save().has_value());

  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::thread reader([&] {
    while (!done) {
      auto text = ReadFile(f.FilePath("default"));
      if (!text) continue;
      try {
        YAML::Node root = YAML::Load(*text);
        if (root["default"]["padding"].Scalar().size() != 64 * 1024) ++bad;
      } catch (const std::exception&) {
        ++bad;
      }
    }
  });
  for (int i = 0; i < 50; ++i) {
    p->SetString("counter", std::to_string(i));
    ASSERT_TRUE(p->Save().has_value());
  }
  done = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0);
}

// Four threads share one Profile. Each SetSession sets both tokens with matching numbers, and a
// Session read must never mix two pairs. torn also counts failed saves. The file's final pair
// matches the last pair in memory.
TEST(ProfileStore, ConcurrentSessionUpdatesAndSavesStayConsistent) {
  Fixture f;
  auto p = f.Make("default");
  p->SetSession({"a0", "r0"});
  std::atomic<int> torn{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        const std::string n = std::to_string(t * 1000 + i);
        p->SetSession({"a" + n, "r" + n});
        Session s = p->Session();
        if (s.AccessToken.substr(1) != s.RefreshToken.substr(1)) ++torn;
        if (!p->Save()) ++torn;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(torn.load(), 0);

  YAML::Node entry = f.ReadBack("default")["default"];
  EXPECT_EQ(entry["access_token"].Scalar().substr(1), entry["refresh_token"].Scalar().substr(1));
  EXPECT_EQ(entry["access_token"].Scalar(), p->Session().AccessToken);
}

TEST(ProfileStore, CheckTimesRoundTripAndBadValuesReadAsZero) {
  Fixture f;
  auto p = f.Make("default");
  EXPECT_EQ(p->LastVersionCheck(), Time{});

  // Nanoseconds are included to show the stored form keeps them.
  const Time t = Time{} + std::chrono::seconds(1'765'000'000) + std::chrono::nanoseconds(123'456'789);
  p->SetLastVersionCheck(t);  // saves at once
  p->SetLastCLIInfoCheck(t + std::chrono::hours(1));
  auto reread = f.Make("default");
  ASSERT_TRUE(reread->Load().has_value());
  EXPECT_EQ(reread->LastVersionCheck(), t);
  EXPECT_EQ(reread->LastCLIInfoCheck(), t + std::chrono::hours(1));

  // A value that does not parse as a time reads as the zero Time rather than an error.
  reread->SetString("last_version_check", "yesterday");
  EXPECT_EQ(reread->LastVersionCheck(), Time{});
}

// The cache path is <cache>/tessary-cli/hosting-assets/<name>.json. With no cache directory the
// result succeeds with an empty string.
TEST(ProfileStore, HostingAssetCachePath) {
  Fixture f;
  EXPECT_EQ(f.Make("work")->HostingAssetCachePath().value(),
            f.tmp.Join("cache/tessary-cli/hosting-assets/work.json"));
  Environment env = f.Env();
  env.cache_dir.clear();
  Profile without("work", env);
  EXPECT_EQ(without.HostingAssetCachePath().value(), "");
}

// An absolute XDG variable wins, then HOME with .config or .cache. With neither, both lookups
// fail.
TEST(ProfileStore, UserDirectoriesFollowXDGThenHome) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string config;  // empty: an error
    std::string cache;
  };
  const Case cases[] = {
      {{{"XDG_CONFIG_HOME", "/x/conf"}, {"XDG_CACHE_HOME", "/x/cache"}, {"HOME", "/h"}},
       "/x/conf",
       "/x/cache"},
      {{{"HOME", "/h"}}, "/h/.config", "/h/.cache"},
      // A relative XDG value is ignored, as the base directory rules say.
      {{{"XDG_CONFIG_HOME", "rel"}, {"HOME", "/h"}}, "/h/.config", "/h/.cache"},
      {{}, "", ""},
  };
  for (const auto& c : cases) {
    Getenv getenv = [&](const std::string& n) -> std::optional<std::string> {
      auto it = c.env.find(n);
      return it == c.env.end() ? std::nullopt : std::optional(it->second);
    };
    auto config = UserConfigDir(getenv);
    auto cache = UserCacheDir(getenv);
    if (c.config.empty()) {
      EXPECT_FALSE(config.has_value());
      EXPECT_FALSE(cache.has_value());
    } else {
      EXPECT_EQ(config.value_or("?"), c.config);
      EXPECT_EQ(cache.value_or("?"), c.cache);
    }
  }
}

// "stdout" and "" are accepted, yet the error names only on and off. Matching is case-sensitive,
// and a failed Set leaves the old value.
TEST(Mode, AcceptsKnownValuesAndNamesTheAdvertisedOnes) {
  for (const char* ok : {"", "on", "off", "stdout"}) {
    auto m = Mode::Parse(ok);
    ASSERT_TRUE(m.has_value()) << ok;
    EXPECT_EQ(m->String(), ok);
  }
  for (const char* bad : {"maybe", "ON", "true"}) {
    Mode m("off");
    auto r = m.Set(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().Message(), "unsupported value, use one of [on, off] instead");
    EXPECT_EQ(m.String(), "off");  // a rejected value changes nothing
  }
  EXPECT_EQ(Mode::Type(), "string");
}

// RedactKey stars every byte except the part after the last hyphen, keeping the hyphens
// themselves. A key with no hyphen, or ending in one, is fully starred. Redact gives one star per
// byte, and "pässword" is 9 bytes in UTF-8.
TEST(Redact, KeysKeepTheirLastPart) {
  struct Case {
    const char* key;
    const char* want;
  };
  const Case cases[] = {
      {"", ""},
      {"abcdef", "******"},
      {"ab-cd", "**-cd"},
      {"a--b", "*--b"},
      {"trailing-", "********-"},
      {"12345678-abcd-ef01-2345-6789abcdef01", "********-****-****-****-6789abcdef01"},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactKey(c.key), c.want) << c.key;
  EXPECT_EQ(Redact("pässword"), std::string(9, '*'));  // one star per byte
}

}  // namespace
}  // namespace tessary::profile

namespace tessary::profile {
namespace {

// NewProfile reads the real process state; these cases change it briefly and put it back.
TEST(NewProfile, ReportsWhatCouldNotBeFound) {
  // Restores HOME and XDG_CONFIG_HOME when the test ends, even when an ASSERT returns early.
  struct SavedEnv {
    std::optional<std::string> home, xdg;
    SavedEnv() {
      if (const char* v = std::getenv("HOME")) home = v;
      if (const char* v = std::getenv("XDG_CONFIG_HOME")) xdg = v;
    }
    ~SavedEnv() {
      home ? ::setenv("HOME", home->c_str(), 1) : ::unsetenv("HOME");
      xdg ? ::setenv("XDG_CONFIG_HOME", xdg->c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");
    }
  } saved;
  const auto cwd = std::filesystem::current_path();

  {
    SCOPED_TRACE("no configuration directory");
    ::unsetenv("HOME");
    ::unsetenv("XDG_CONFIG_HOME");
    // With neither variable set there is no configuration directory, so creating the profile
    // fails.
    auto p = NewProfile("default");
    ASSERT_FALSE(p.has_value());
    EXPECT_TRUE(p.error().Message().starts_with("failed to create CLI profile: ")) << p.error().Message();
  }
  {
    SCOPED_TRACE("working directory removed");
    TempDir tmp;
    ::setenv("XDG_CONFIG_HOME", tmp.Join("config").c_str(), 1);
    const std::string gone = tmp.Join("gone");
    std::filesystem::create_directory(gone);
    std::filesystem::current_path(gone);
    // The process stays in a directory that no longer exists, so NewProfile cannot read its
    // working directory.
    std::filesystem::remove(gone);
    auto p = NewProfile("default");
    // Restored before the ASSERT, so a failure does not leave the process in the deleted
    // directory.
    std::filesystem::current_path(cwd);
    ASSERT_FALSE(p.has_value());
    EXPECT_TRUE(p.error().Message().starts_with("failed to get current working directory: "))
        << p.error().Message();
  }
  {
    SCOPED_TRACE("both found");
    TempDir tmp;
    ::setenv("XDG_CONFIG_HOME", tmp.Join("config").c_str(), 1);
    // Uses the name "default", the tessary-cli directory under the XDG configuration directory,
    // and the process's current directory.
    auto p = NewDefaultProfile();
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ((*p)->Name(), "default");
    EXPECT_EQ((*p)->Dir(), tmp.Join("config/tessary-cli"));
    EXPECT_EQ((*p)->WorkingDirectory(), cwd.string());
  }
}

}  // namespace
}  // namespace tessary::profile

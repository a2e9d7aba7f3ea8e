// login, logout, whoami and profiles list against a profile in a temporary directory, with the
// admin and cloud clients replaced by fakes.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/login/login.h"
#include "commands/logout/logout.h"
#include "commands/profiles/list.h"
#include "commands/whoami/whoami.h"
#include "dosk/client.h"
#include "profile/profile.h"
#include "support/fake_dosk.h"
#include "support/fake_vellor.h"
#include "support/process.h"
#include "terminal/ui.h"
#include "vellor/client.h"

namespace tessary::commands {
namespace {

using profile::Credentials;
using testing::FakeDosk;
using testing::FakeVellor;
using testing::TempDir;

// One run of a command: a profile in a temporary configuration directory, a UI reading `answers`
// and collecting what is printed, and the fake clients.
class Session : public ::testing::Test {
 protected:
  // Reads config_dir on every call, so a test that reassigns config_dir gives the next profile a
  // fresh directory. The working directory is the temporary directory, and no cache directory or
  // getenv hook is supplied.
  profile::Environment env() const {
    return {.config_dir = config_dir, .cache_dir = "", .working_directory = dir.Path(), .getenv = nullptr};
  }

  // Constructs and loads a new "default" profile from disk each time, so assertions see what was
  // saved rather than state held by a command's own profile. A failed load is recorded as a test
  // failure, but the profile is still returned.
  std::unique_ptr<profile::Profile> newProfile() {
    auto p = std::make_unique<profile::Profile>("default", env());
    EXPECT_TRUE(p->Load());
    return p;
  }

  // Stores credentials and a session as an earlier login would have left them.
  void storeLogin(const Credentials& c, const profile::Session& s = {"old-access", "old-refresh"}) {
    // Saves through a separate profile instance, so the command under test must read these values
    // back from the file.
    auto p = newProfile();
    p->SetCredentials(c);
    p->SetSession(s);
    ASSERT_TRUE(p->Save());
  }

  // What the profile file holds now.
  Credentials storedCredentials() { return newProfile()->Credentials(); }

  // Creates fresh output streams on each call, so out and err hold only what the next run prints.
  // Colors are off so the text compares literally, and `answers` supplies the prompt replies, one
  // per line.
  void makeUI(std::string answers, bool auto_confirm = false) {
    out = std::make_shared<terminal::StringOutStream>();
    err = std::make_shared<terminal::StringOutStream>();
    ui = std::make_unique<terminal::UI>(
        terminal::UIConfig{.DisableColors = true, .AutoConfirm = auto_confirm},
        std::make_shared<terminal::StringInStream>(std::move(answers)), out, err);
  }

  // Inputs are resolved against a newly loaded profile before the handler runs. A resolution
  // failure, such as an unanswered prompt, is returned as it is, without running the handler or
  // reaching any client.
  Result<void> runLogin(login::CommandLogin& cmd, std::string answers = "") {
    auto p = newProfile();
    makeUI(std::move(answers));
    if (auto r = cmd.Inputs().Resolve(*p, *ui); !r) return r;
    return cmd.Handler(ctx, *p, *ui, clients);
  }

  // Flag values given on the command line.
  struct Given {
    std::string AuthType;
    std::string PublicAPIKey;
    std::string PrivateAPIKey;
    std::string Username;
    std::string Password;
    bool Browser = false;
    // The process environment as login sees it; the test program's own never leaks in.
    std::map<std::string, std::string> Env;
  };

  // A login command with its flags at their defaults, then the given flag values.
  static std::unique_ptr<login::CommandLogin> loginWith(const Given& values) {
    // Registering the flags into a throwaway set puts the command's inputs at their defaults, and
    // the given values then overwrite them. AuthType is overwritten only when given, so otherwise
    // its default stands.
    auto cmd = std::make_unique<login::CommandLogin>();
    cli::flags::FlagSet fs;
    for (const auto& f : cmd->Flags()) f.Register(fs);
    if (!values.AuthType.empty()) cmd->inputs.AuthType = values.AuthType;
    cmd->inputs.PublicAPIKey = values.PublicAPIKey;
    cmd->inputs.PrivateAPIKey = values.PrivateAPIKey;
    cmd->inputs.Username = values.Username;
    cmd->inputs.Password = values.Password;
    cmd->inputs.Browser = values.Browser;
    // The map is copied into the lambda, so the lookup outlives the Given it came from. A missing
    // name yields nullopt, while a present empty value comes back as an empty string; treating
    // empty as unset is left to login.
    cmd->inputs.Env = [env = values.Env](const std::string& name) -> std::optional<std::string> {
      auto it = env.find(name);
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    return cmd;
  }

  TempDir dir;
  // Initialized from dir, which is declared first and therefore constructed first. The looping
  // tests reassign it to give each case its own profile directory.
  std::string config_dir = dir.Path();
  Context ctx = Context::Background();
  FakeDosk dosk;
  FakeVellor vellor;
  cli::Clients clients{&dosk, &vellor, nullptr};
  std::shared_ptr<terminal::StringOutStream> out, err;
  std::unique_ptr<terminal::UI> ui;
};

TEST_F(Session, LoginWithBothKeysAsksNothingAndStoresTheSession) {
  auto cmd = loginWith({.PublicAPIKey = "pub", .PrivateAPIKey = "priv"});
  ASSERT_TRUE(runLogin(*cmd));  // no answers: any question would fail

  // Exactly one authentication runs, with both keys as given. The stored session is the fake's
  // first token pair, read back through a new profile.
  ASSERT_EQ(dosk.calls.size(), 1u);
  EXPECT_EQ(dosk.calls[0], "authenticate ostrel-cloud");
  EXPECT_EQ(dosk.credentials[0], (Credentials{"pub", "priv", "", ""}));
  EXPECT_EQ(out->Text(), "Successfully logged in\n");
  auto p = newProfile();
  EXPECT_EQ(p->Credentials(), (Credentials{"pub", "priv", "", ""}));
  EXPECT_EQ(p->Session(), (profile::Session{"access-1", "refresh-1"}));
}

// With stored keys and no flags, login asks no question. Because the user is the same, it also
// asks for no "existing session" confirmation, so empty stdin is enough.
TEST_F(Session, LoginReusesStoredKeysWithoutAskingOrConfirming) {
  storeLogin({"pub", "priv", "", ""});
  auto cmd = loginWith({});
  ASSERT_TRUE(runLogin(*cmd));
  ASSERT_EQ(dosk.calls.size(), 1u);
  EXPECT_EQ(dosk.credentials[0], (Credentials{"pub", "priv", "", ""}));
  EXPECT_EQ(out->Text(), "Successfully logged in\n");
}

// The stored username is kept and only the password is asked for. The prompt names "Password", but
// the typed answer never appears in the output.
TEST_F(Session, LoginLocalAsksOnlyForTheMissingPassword) {
  storeLogin({"", "", "alice", ""});
  auto cmd = loginWith({.AuthType = "local"});
  ASSERT_TRUE(runLogin(*cmd, "s3cret\n"));
  ASSERT_EQ(dosk.calls.size(), 1u);
  EXPECT_EQ(dosk.calls[0], "authenticate local-userpass");
  EXPECT_EQ(dosk.credentials[0], (Credentials{"", "", "alice", "s3cret"}));
  EXPECT_NE(out->Text().find("Password"), std::string::npos);
  EXPECT_EQ(out->Text().find("s3cret"), std::string::npos) << "the password must not be echoed";
}

// Logging in as a user other than the stored one asks first, showing the stored identity with its
// secret masked. The key "1234-abcd" shows as "****-abcd", with everything before the last
// dash-separated group masked. The local password "secret" shows as six asterisks. Declining still
// returns success but makes no authenticate call, keeps the stored credentials and prints no
// success message.
TEST_F(Session, LoginAsAnotherUserAsksFirst) {
  struct Case {
    std::string name;
    Credentials stored;
    Given given;
    std::string answer;
    std::string question;  // names the stored user with the secret redacted
    bool proceeds;
  } cases[] = {
      {"other key declined",
       {"old-pub", "1234-abcd", "", ""},
       {.PublicAPIKey = "new-pub", .PrivateAPIKey = "new-priv"},
       "n\n",
       "existing session for user: old-pub (****-abcd), would you like to proceed?",
       false},
      {"other key accepted",
       {"old-pub", "1234-abcd", "", ""},
       {.PublicAPIKey = "new-pub", .PrivateAPIKey = "new-priv"},
       "y\n",
       "existing session for user: old-pub (****-abcd)",
       true},
      {"other local user",
       {"", "", "alice", "secret"},
       {.AuthType = "local", .Username = "bob", .Password = "pw"},
       "n\n",
       "for user: alice (******)",
       false},
  };
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own directory, so one case's saved login cannot become the next case's
    // stored user. The fake's records are cleared for the same reason.
    config_dir = dir.Join("case" + std::to_string(run++));  // a profile of its own
    dosk.calls.clear();
    dosk.credentials.clear();
    storeLogin(c.stored);
    auto cmd = loginWith(c.given);
    // Declining is not an error, so runLogin succeeds in every case, whether or not the login goes
    // ahead.
    ASSERT_TRUE(runLogin(*cmd, c.answer));
    EXPECT_NE(out->Text().find(c.question), std::string::npos) << out->Text();
    EXPECT_EQ(dosk.calls.size(), c.proceeds ? 1u : 0u);
    if (!c.proceeds) {
      EXPECT_EQ(storedCredentials(), c.stored);
      EXPECT_EQ(out->Text().find("Successfully"), std::string::npos);
    }
  }
}

TEST_F(Session, LoginRejectedSavesNothing) {
  storeLogin({"pub", "priv", "", ""});
  // The fake fails the "authenticate" call. Its message must pass through unchanged, nothing is
  // printed, and the stored keys stay as they were even though a different private key was given.
  dosk.errors.emplace("authenticate", Error("invalid username/password"));
  auto cmd = loginWith({.PublicAPIKey = "pub", .PrivateAPIKey = "wrong"});
  auto r = runLogin(*cmd);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "invalid username/password");
  EXPECT_EQ(storedCredentials(), (Credentials{"pub", "priv", "", ""}));
  EXPECT_EQ(out->Text(), "");
}

TEST_F(Session, LoginInputErrors) {
  struct Case {
    Given given;
    std::string error;
  } cases[] = {
      {{.PublicAPIKey = "pub", .PrivateAPIKey = "priv", .Browser = true},
       "credentials will not be authenticated while using browser flag, please login with one or the other"},
      {{.AuthType = "ldap", .Username = "u", .Password = "p"},
       "unsupported login type, use one of [cloud, local] instead"},
  };
  // Both cases must fail before any authentication. dosk.calls is not cleared between them, so it
  // stays empty only if neither case reaches the fake.
  for (const auto& c : cases) {
    auto cmd = loginWith(c.given);
    auto r = runLogin(*cmd);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().Message(), c.error);
    EXPECT_TRUE(dosk.calls.empty());
  }
}

TEST_F(Session, LoginPromptWithoutAnswerFails) {
  storeLogin({"pub", "", "", ""});  // the private key is missing and stdin has nothing
  auto cmd = loginWith({});
  auto r = runLogin(*cmd);
  ASSERT_FALSE(r);
  // End of input on a prompt surfaces as PromptEOF. Its message names the prompt and both the flag
  // and the variable that would have supplied the value.
  EXPECT_TRUE(r.error().Is<terminal::PromptEOF>()) << r.error().Message();
  EXPECT_EQ(r.error().Message(),
            "no answer to \"Private API Key\" on standard input "
            "(pass --private-api-key or set TESSARY_PRIVATE_API_KEY, or run in a terminal)");
  EXPECT_TRUE(dosk.calls.empty());
}

// The cases trace the precedence: a flag beats its variable, and a non-empty variable beats a
// stored key of the same user. An empty variable counts as unset, so the stored "pub" survives
// while the private key comes from the environment. Only cloud logins read these variables.
TEST_F(Session, LoginTakesTheKeysFromTheEnvironmentWhenTheFlagsAreAbsent) {
  const std::map<std::string, std::string> both = {{"TESSARY_API_KEY", "env-pub"},
                                                   {"TESSARY_PRIVATE_API_KEY", "env-priv"}};
  struct Case {
    std::string name;
    Credentials stored;
    Given given;
    std::string answers;
    Credentials want;  // what is authenticated and stored
  } cases[] = {
      {"both variables, nothing stored", {}, {.Env = both}, "", {"env-pub", "env-priv", "", ""}},
      {"the variables win over the stored keys of the same user",
       {"env-pub", "old-priv", "", ""},
       {.Env = both},
       "",
       {"env-pub", "env-priv", "", ""}},
      {"a flag wins over its variable",
       {},
       {.PublicAPIKey = "flag-pub", .Env = both},
       "",
       {"flag-pub", "env-priv", "", ""}},
      {"both flags win",
       {},
       {.PublicAPIKey = "p", .PrivateAPIKey = "q", .Env = both},
       "",
       {"p", "q", "", ""}},
      {"an empty variable counts as unset",
       {"pub", "", "", ""},
       {.Env = {{"TESSARY_API_KEY", ""}, {"TESSARY_PRIVATE_API_KEY", "env-priv"}}},
       "",
       {"pub", "env-priv", "", ""}},
      {"a local login does not read them",
       {},
       {.AuthType = "local", .Username = "u", .Password = "p", .Env = both},
       "",
       {"", "", "u", "p"}},
  };
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    config_dir = dir.Join("env" + std::to_string(run++));
    dosk.calls.clear();
    dosk.credentials.clear();
    // Nothing is written when a case has no stored credentials, so no profile file exists before
    // the login.
    if (c.stored != Credentials{}) storeLogin(c.stored);
    auto cmd = loginWith(c.given);
    auto r = runLogin(*cmd, c.answers);
    ASSERT_TRUE(r) << r.error().Message();
    ASSERT_EQ(dosk.calls.size(), 1u);
    EXPECT_EQ(dosk.credentials[0], c.want);
    EXPECT_EQ(storedCredentials(), c.want);
    // The private key taken from the environment must reach neither output stream, whether through
    // a prompt, a message or an error.
    EXPECT_EQ(out->Text().find("env-priv"), std::string::npos) << out->Text();
    EXPECT_EQ(err->Text().find("env-priv"), std::string::npos) << err->Text();
  }
}

// Logging out empties both the credentials and the session. The file still lists the key names
// with empty values, and the old private key's text is gone from it.
TEST_F(Session, LogoutClearsCredentialsAndSession) {
  storeLogin({"pub", "private-key-value", "user", "pw"}, {"a", "r"});
  auto p = newProfile();
  makeUI("");
  logout::CommandLogout cmd;
  ASSERT_TRUE(cmd.Handler(ctx, *p, *ui, clients));
  EXPECT_EQ(out->Text(), "Successfully logged out\n");
  auto after = newProfile();
  EXPECT_EQ(after->Credentials(), Credentials{});
  EXPECT_EQ(after->Session(), profile::Session{});
  auto file = testing::ReadFile(after->Path());
  ASSERT_TRUE(file);
  EXPECT_NE(file->find("public_api_key"), std::string::npos) << "cleared keys stay in the file, empty";
  EXPECT_EQ(file->find("private-key-value"), std::string::npos);
}

// The cases show that a public key without a private key counts as nobody logged in. Complete keys
// without a session name a user who is not logged in. The masking matches the one used by login's
// question.
TEST_F(Session, WhoamiStates) {
  struct Case {
    std::string name;
    Credentials creds;
    profile::Session session;
    std::string printed;
  } cases[] = {
      {"nobody", {}, {}, "No user is currently logged in\n"},
      {"public key without private key", {"pub", "", "", ""}, {"a", "r"}, "No user is currently logged in\n"},
      {"session gone", {"pub", "aaaa-bbbb", "", ""}, {}, "The user, pub, is not currently logged in\n"},
      {"api key", {"pub", "aaaa-bbbb", "", ""}, {"a", "r"}, "Currently logged in user: pub (****-bbbb)\n"},
      {"local user", {"", "", "alice", "secret"}, {"a", "r"}, "Currently logged in user: alice (******)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case rewrites both credentials and session in the same default profile, so no case
    // depends on the one before it.
    storeLogin(c.creds, c.session);
    auto p = newProfile();
    makeUI("");
    whoami::CommandWhoami cmd;
    ASSERT_TRUE(cmd.Handler(ctx, *p, *ui, clients));
    EXPECT_EQ(out->Text(), c.printed);
    EXPECT_EQ(err->Text(), "");
  }
}

// ShowProjects adds a table of the fake's groups with a count line. Each column is as wide as its
// widest cell, so "Project Name" (12 characters) sets the second column and "Alpha" gets seven
// trailing spaces.
TEST_F(Session, WhoamiShowsProjectsOrFailsWithTheListingError) {
  storeLogin({"pub", "aaaa-bbbb", "", ""}, {"a", "r"});
  vellor.groups = {{"g1", "Alpha"}, {"g2", "Beta"}};
  whoami::CommandWhoami cmd;
  cmd.inputs.ShowProjects = true;

  auto p = newProfile();
  makeUI("");
  ASSERT_TRUE(cmd.Handler(ctx, *p, *ui, clients));
  EXPECT_EQ(out->Text(),
            "Currently logged in user: pub (****-bbbb)\n"
            "Projects available (2)\n"
            "  Project ID  Project Name\n"
            "  ----------  ------------\n"
            "  g1          Alpha       \n"
            "  g2          Beta        \n");

  // The projects were asked for: not getting them is a failure, not an empty answer.
  vellor.fail = true;
  // The same command runs again with fresh output. The user line is printed before the listing
  // fails, and the handler returns the fake's ErrServerUnavailable rather than an empty table.
  makeUI("");
  auto failed = cmd.Handler(ctx, *p, *ui, clients);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Message(), vellor::ErrServerUnavailable().Message());
  EXPECT_EQ(out->Text(), "Currently logged in user: pub (****-bbbb)\n");
}

TEST_F(Session, ProfilesListReadsEveryProfileFileInNameOrder) {
  // This subdirectory of the configuration directory is also where the list handler below finds
  // the profile files.
  const std::string pdir = dir.Path() + "/tessary-cli";
  ASSERT_TRUE(testing::WriteFile(pdir + "/work.yaml",
                                 "work:\n  public_api_key: wpub\n  private_api_key: 1111-2222\n"));
  ASSERT_TRUE(testing::WriteFile(pdir + "/default.yaml",
                                 "default:\n  public_api_key: \"\"\n  telemetry_mode: \"\"\n"));
  // An entry under another name is not this profile's.
  ASSERT_TRUE(testing::WriteFile(pdir + "/alt.yaml", "other:\n  public_api_key: x\n  private_api_key: y\n"));
  ASSERT_TRUE(testing::WriteFile(pdir + "/notes.txt", "not a profile"));

  // Only .yaml files are read, in file-name order, and each profile is named after its file. An
  // entry under a different top-level key yields empty fields, as "alt" shows.
  auto envs = profiles::LoadEnvironments(pdir);
  ASSERT_TRUE(envs) << envs.error().Message();
  ASSERT_EQ(envs->size(), 3u);
  EXPECT_EQ((*envs)[0].Name, "alt");
  EXPECT_EQ((*envs)[0].PublicAPIKey, "");
  EXPECT_EQ((*envs)[2].Name, "work");
  EXPECT_EQ((*envs)[2].Filepath, pdir + "/work.yaml");

  auto p = newProfile();
  makeUI("");
  profiles::CommandList cmd;
  // A profile without a private key is listed as "(logged out)". The API Key column widens to its
  // longest value, "wpub (****-2222)", which is 16 characters.
  ASSERT_TRUE(cmd.Handler(ctx, *p, *ui, clients));
  EXPECT_EQ(out->Text(),
            "Found 3 profile(s)\n"
            "  Profile  API Key         \n"
            "  -------  ----------------\n"
            "  alt      (logged out)    \n"
            "  default  (logged out)    \n"
            "  work     wpub (****-2222)\n");
}

TEST_F(Session, ProfilesListFailsOnAnUnreadableProfile) {
  const std::string pdir = dir.Path() + "/tessary-cli";
  ASSERT_TRUE(testing::WriteFile(pdir + "/good.yaml", "good:\n  public_api_key: a\n"));
  // One unparsable file fails the whole listing, and the error names the profile, not the file
  // path.
  ASSERT_TRUE(testing::WriteFile(pdir + "/broken.yaml", "broken: [unclosed\n"));
  auto envs = profiles::LoadEnvironments(pdir);
  ASSERT_FALSE(envs);
  EXPECT_EQ(envs.error().Message(), "failed to read profile: broken");
}

// The platform address appears twice: once as the link's base and once, percent-encoded together
// with the path to a placeholder project's API keys page, in the l parameter. There ":", "/", "<",
// ">" and "#" become %3A, %2F, %3C, %3E and %23.
TEST(LoginURL, APIKeysPageCarriesThePlatformAddressEncoded) {
  EXPECT_EQ(
      login::APIKeysPageURL("http://127.0.0.1:8080"),
      "http://127.0.0.1:8080/go?l=http%3A%2F%2F127.0.0.1%3A8080%2Fv2%2F%3Cproject%3E%23access%2FapiKeys");
}

}  // namespace
}  // namespace tessary::commands

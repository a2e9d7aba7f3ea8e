// login, logout, whoami and profiles list through the real binary against the emulator, each
// test with its own home, configuration and cache directories and working directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/e2e.h"

namespace tessary::testing {
namespace {

// Both key pairs and the user match the emulator options below; expectNoSecrets searches every
// output for the two private keys and the password, while the public keys and the user name may be
// shown.
constexpr char kPublicKey[] = "pub-key-1";
constexpr char kPrivateKey[] = "11111111-2222-3333-4444-555566667777";
constexpr char kOtherPublicKey[] = "pub-key-2";
constexpr char kOtherPrivateKey[] = "aaaaaaaa-bbbb-cccc-dddd-eeeeffff0000";
constexpr char kUser[] = "alice";
constexpr char kPassword[] = "correct-horse";

// Each test builds its own emulator and sandbox as members, so no session, profile or record of an
// opened browser carries over from one test to the next.
class SessionE2E : public ::testing::Test {
 protected:
  // Stops the test at once if the emulator did not start, then writes an empty .keep into the
  // working directory before installing the recording browser opener.
  void SetUp() override {
    ASSERT_TRUE(emu.Running()) << emu.Error();
    ASSERT_TRUE(WriteFile(cli.Work("/.keep"), ""));
    // The browser opener is a script that records the address it was given, so that no real
    // browser is started and the test can see what would have been opened.
    ASSERT_TRUE(
        WriteFile(cli.Home().Join("bin/xdg-open"), "#!/bin/sh\nprintf '%s' \"$1\" > \"$HOME/opened\"\n"));
    // The script must be executable for the binary to start it through PATH; a failed chmod ends
    // the setup.
    ASSERT_EQ(chmod(cli.Home().Join("bin/xdg-open").c_str(), 0755), 0);
    // The sandbox bin directory comes first on PATH, so its xdg-open is found before any system
    // one, followed only by the standard system directories.
    cli.SetEnv("PATH", cli.Home().Join("bin") + ":/usr/bin:/bin");
  }

  // Passes an empty working-directory argument and uses `stdin_text` as the answers to any prompts
  // the command shows.
  ProcessResult run(std::vector<std::string> args, const std::string& stdin_text = "") {
    return cli.Run(std::move(args), "", stdin_text);
  }

  // A profile that does not exist reads as "", so tests can search the text without first checking
  // that the file exists.
  std::string profileFile(const std::string& name = "default") {
    return ReadFile(cli.Home().Join(".config/tessary-cli/" + name + ".yaml")).value_or("");
  }

  // No secret may reach the terminal.
  static void expectNoSecrets(const ProcessResult& r) {
    // Checks both streams for each of the three secrets and reports which stream showed one.
    for (const char* secret : {kPrivateKey, kOtherPrivateKey, kPassword}) {
      EXPECT_EQ(r.out.find(secret), std::string::npos) << "stdout shows a secret: " << r.out;
      EXPECT_EQ(r.err.find(secret), std::string::npos) << "stderr shows a secret: " << r.err;
    }
  }

  // With both keys on the command line, login needs neither a prompt nor a browser, as the first
  // test checks.
  ProcessResult loginWithKeys(const char* pub = kPublicKey, const char* priv = kPrivateKey) {
    return run({"login", "--api-key", pub, "--private-api-key", priv});
  }

  // Two key pairs let a test switch users; the two groups are what whoami --show-projects lists as
  // projects.
  Emulator emu{EmulatorOptions{
      .users = {{kUser, kPassword}},
      .api_keys = {{kPublicKey, kPrivateKey}, {kOtherPublicKey, kOtherPrivateKey}},
      .groups = {{"5f0000000000000000000001", "Alpha"}, {"5f0000000000000000000002", "Beta"}}}};
  // Declared after emu because members are built in declaration order, and the sandbox is built
  // from the emulator.
  CliSandbox cli{emu, TESSARY_BIN};
};

TEST_F(SessionE2E, LoginWithAPIKeysThenWhoami) {
  auto login = loginWithKeys();
  ASSERT_EQ(login.exit_code, 0) << login.out << login.err;
  EXPECT_EQ(login.out, "Successfully logged in\n");
  expectNoSecrets(login);
  // ReadFile gives an empty result when the recording script never ran and so never wrote its
  // file.
  EXPECT_FALSE(ReadFile(cli.Home().Join("opened"))) << "no browser with both keys given";

  const std::string file = profileFile();
  EXPECT_NE(file.find(kPublicKey), std::string::npos);
  // The login must store a non-empty token; an empty access_token is what logout leaves behind, as
  // LogoutThenWhoami checks.
  EXPECT_EQ(file.find("access_token: \"\""), std::string::npos) << file;
  struct stat st {};
  ASSERT_EQ(stat(cli.Home().Join(".config/tessary-cli/default.yaml").c_str(), &st), 0);
  // Only the owner may read or write the profile file, since it holds the session.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto who = run({"whoami"});
  ASSERT_EQ(who.exit_code, 0) << who.err;
  // whoami masks the private key except for its hyphens and its last group:
  // 11111111-2222-3333-4444-555566667777 shows as ********-****-****-****-555566667777.
  EXPECT_EQ(who.out, "Currently logged in user: pub-key-1 (********-****-****-****-555566667777)\n");

  auto projects = run({"whoami", "--show-projects", "--disable-colors"});
  ASSERT_EQ(projects.exit_code, 0) << projects.err;
  // Each column is padded to its widest cell: "Project Name" has 12 characters, so "Alpha" gets 7
  // trailing spaces, "Beta" 8, and the dash rule is 12 long.
  EXPECT_EQ(projects.out,
            "Currently logged in user: pub-key-1 (********-****-****-****-555566667777)\n"
            "Projects available (2)\n"
            "  Project ID                Project Name\n"
            "  ------------------------  ------------\n"
            "  5f0000000000000000000001  Alpha       \n"
            "  5f0000000000000000000002  Beta        \n");
  expectNoSecrets(projects);
}

TEST_F(SessionE2E, LoginWithLocalUserAndPassword) {
  auto login = run({"login", "--auth-type", "local", "--username", kUser, "--password", kPassword});
  ASSERT_EQ(login.exit_code, 0) << login.out << login.err;
  EXPECT_EQ(login.out, "Successfully logged in\n");
  expectNoSecrets(login);

  auto who = run({"whoami"});
  // A password is masked in full, one asterisk per character: the 13 characters of correct-horse
  // become 13 asterisks.
  EXPECT_EQ(who.out, "Currently logged in user: alice (*************)\n");

  bool saw_local_login = false;
  // One recorded request to the local-userpass provider's login path is enough to show which
  // provider was used.
  for (const auto& req : emu.Requests()) {
    if (req.value("path", "") == "/api/admin/v3.0/auth/providers/local-userpass/login")
      saw_local_login = true;
  }
  EXPECT_TRUE(saw_local_login);
}

TEST_F(SessionE2E, WrongKeysFailAndStoreNothing) {
  // An all-zero private key the emulator does not know; it is then searched for in both streams,
  // so a rejected key is not echoed either.
  auto login = loginWithKeys(kPublicKey, "00000000-0000-0000-0000-000000000000");
  EXPECT_EQ(login.exit_code, 1);
  EXPECT_NE(login.err.find("login failed: failed to authenticate with the programmatic API key"),
            std::string::npos)
      << login.err;
  EXPECT_EQ(login.out.find("Usage"), std::string::npos) << "a handler failure prints no usage";
  EXPECT_EQ(login.err.find("00000000-0000"), std::string::npos);
  EXPECT_EQ(login.out.find("00000000-0000"), std::string::npos);
  // A failed login stores nothing, so the public key is absent from the profile, which also holds
  // when no profile was written at all.
  EXPECT_EQ(profileFile().find(kPublicKey), std::string::npos) << profileFile();

  auto who = run({"whoami"});
  EXPECT_EQ(who.out, "No user is currently logged in\n");
}

TEST_F(SessionE2E, LogoutThenWhoami) {
  ASSERT_EQ(loginWithKeys().exit_code, 0);
  auto logout = run({"logout"});
  ASSERT_EQ(logout.exit_code, 0) << logout.err;
  EXPECT_EQ(logout.out, "Successfully logged out\n");

  const std::string file = profileFile();
  EXPECT_EQ(file.find(kPublicKey), std::string::npos) << file;
  // Logout empties the stored tokens rather than dropping their keys from the file.
  EXPECT_NE(file.find("access_token"), std::string::npos) << "cleared keys stay, empty: " << file;

  auto who = run({"whoami"});
  ASSERT_EQ(who.exit_code, 0);
  EXPECT_EQ(who.out, "No user is currently logged in\n");
}

TEST_F(SessionE2E, ExpiredSessionIsRenewedByLoggingInAgainWithStoredKeys) {
  ASSERT_EQ(loginWithKeys().exit_code, 0);
  const std::string before = profileFile();
  // With the refresh tokens expired too, the stored session cannot be renewed, so login must
  // authenticate again with the keys kept in the profile.
  ASSERT_TRUE(emu.ExpireTokens(/*refresh_tokens_too=*/true));

  // No flags and no answers: the stored keys are used without a question or a confirmation.
  auto again = run({"login"});
  ASSERT_EQ(again.exit_code, 0) << again.out << again.err;
  EXPECT_EQ(again.out, "Successfully logged in\n");
  EXPECT_NE(profileFile(), before) << "new tokens are stored";
  EXPECT_FALSE(ReadFile(cli.Home().Join("opened")));
}

// An expired access token is renewed in the middle of a command that uses the session, and the
// new tokens are kept; when the refresh token is gone too, the session is cleared and whoami says
// so.
TEST_F(SessionE2E, SessionIsRefreshedMidCommandOrClearedWhenItCannotBe) {
  ASSERT_EQ(loginWithKeys().exit_code, 0);
  const std::string before = profileFile();
  // Only the access tokens expire here, so the refresh token can still renew the session.
  ASSERT_TRUE(emu.ExpireTokens());

  auto refreshed = run({"apps", "list"});
  ASSERT_EQ(refreshed.exit_code, 0) << refreshed.out << refreshed.err;
  EXPECT_NE(profileFile(), before) << "the renewed access token is saved";
  auto who = run({"whoami"});
  EXPECT_EQ(who.out, "Currently logged in user: pub-key-1 (********-****-****-****-555566667777)\n");

  // Now the refresh token expires as well: the command cannot renew the session, fails, and points
  // the user to login.
  ASSERT_TRUE(emu.ExpireTokens(/*refresh_tokens_too=*/true));
  auto failed = run({"apps", "list"});
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_NE(failed.err.find("invalid session"), std::string::npos) << failed.err;
  EXPECT_NE(failed.out.find("tessary login"), std::string::npos) << failed.out;

  who = run({"whoami"});
  // The cleared session keeps the public key, so whoami names the user who lost it instead of
  // printing the never-logged-in message.
  EXPECT_EQ(who.out, "The user, pub-key-1, is not currently logged in\n");
  expectNoSecrets(who);
}

TEST_F(SessionE2E, LoginAsAnotherUserNeedsConfirmation) {
  ASSERT_EQ(loginWithKeys().exit_code, 0);

  // Answering "n" keeps the first session: the command still exits 0 and the profile still holds
  // the first public key.
  auto declined = run({"login", "--api-key", kOtherPublicKey, "--private-api-key", kOtherPrivateKey}, "n\n");
  ASSERT_EQ(declined.exit_code, 0) << declined.err;
  EXPECT_NE(declined.out.find("This action will terminate the existing session for user: pub-key-1 "
                              "(********-****-****-****-555566667777), would you like to proceed?"),
            std::string::npos)
      << declined.out;
  EXPECT_EQ(declined.out.find("Successfully"), std::string::npos);
  EXPECT_NE(profileFile().find(kPublicKey), std::string::npos);
  expectNoSecrets(declined);

  // --yes answers the confirmation, so no stdin is needed.
  auto confirmed =
      run({"login", "--yes", "--api-key", kOtherPublicKey, "--private-api-key", kOtherPrivateKey});
  ASSERT_EQ(confirmed.exit_code, 0) << confirmed.err;
  EXPECT_EQ(confirmed.out, "Successfully logged in\n");
  EXPECT_NE(profileFile().find(kOtherPublicKey), std::string::npos);
}

TEST_F(SessionE2E, FreshLoginOpensTheAPIKeyPageAndAsksForTheKeys) {
  // With no keys given, login prompts for both; the two lines of stdin answer the public key
  // prompt first, then the private key prompt.
  auto login = run({"login"}, std::string(kPublicKey) + "\n" + kPrivateKey + "\n");
  ASSERT_EQ(login.exit_code, 0) << login.out << login.err;
  EXPECT_NE(login.out.find("Public API Key"), std::string::npos);
  EXPECT_NE(login.out.find("Private API Key"), std::string::npos);
  EXPECT_NE(login.out.find("Successfully logged in"), std::string::npos);
  expectNoSecrets(login);

  const std::string base = emu.BaseURL();
  std::string encoded;
  for (char c : base) encoded += c == ':' ? "%3A" : c == '/' ? "%2F" : std::string(1, c);
  EXPECT_EQ(ReadFile(cli.Home().Join("opened")).value_or("<not opened>"),
            base + "/go?l=" + encoded + "%2Fv2%2F%3Cproject%3E%23access%2FapiKeys");
}

TEST_F(SessionE2E, BrowserThatCannotOpenIsOnlyAWarning) {
  // Replaces the recording script with one that exits 3, so opening fails; login must still prompt
  // for the keys and succeed.
  ASSERT_TRUE(WriteFile(cli.Home().Join("bin/xdg-open"), "#!/bin/sh\nexit 3\n"));
  auto login = run({"login", "--browser"}, std::string(kPublicKey) + "\n" + kPrivateKey + "\n");
  ASSERT_EQ(login.exit_code, 0) << login.out << login.err;
  EXPECT_NE(login.out.find("there was an issue opening your browser"), std::string::npos) << login.out;
  EXPECT_NE(login.out.find("Successfully logged in"), std::string::npos);
}

TEST_F(SessionE2E, BrowserWithKeysFailsBeforeOpeningAnything) {
  // Keys together with --browser are refused while the inputs are resolved, before the browser
  // step, so no opened address is recorded.
  auto login = run({"login", "--browser", "--api-key", kPublicKey, "--private-api-key", kPrivateKey});
  EXPECT_EQ(login.exit_code, 1);
  EXPECT_NE(
      login.err.find("login setup failed: credentials will not be authenticated while using browser flag, "
                     "please login with one or the other"),
      std::string::npos)
      << login.err;
  EXPECT_FALSE(ReadFile(cli.Home().Join("opened")));
  expectNoSecrets(login);
}

TEST_F(SessionE2E, ProfilesListShowsEveryProfile) {
  ASSERT_EQ(loginWithKeys().exit_code, 0);
  auto work = run(
      {"login", "--profile", "work", "--api-key", kOtherPublicKey, "--private-api-key", kOtherPrivateKey});
  ASSERT_EQ(work.exit_code, 0) << work.err;
  ASSERT_EQ(run({"logout", "--profile", "work"}).exit_code, 0);
  // whoami on an unknown profile leaves a third, logged-out profile named spare.
  ASSERT_EQ(run({"whoami", "--profile", "spare"}).exit_code, 0);

  auto list = run({"profiles", "list", "--disable-colors"});
  ASSERT_EQ(list.exit_code, 0) << list.err;
  // The widest cell sets the column's width; the other cells are padded to it.
  const std::string key = "pub-key-1 (********-****-****-****-555566667777)";
  // Pads a cell to the key's width: key has 48 characters, so "API Key" (7) gets 41 spaces and
  // "(logged out)" (12) gets 36.
  auto pad = [&](const std::string& cell) { return cell + std::string(key.size() - cell.size(), ' '); };
  // The rows are expected in the order default, spare, work, and both logged-out profiles show
  // "(logged out)" in place of a key.
  EXPECT_EQ(list.out,
            "Found 3 profile(s)\n"
            "  Profile  " +
                pad("API Key") +
                "\n"
                "  -------  " +
                std::string(key.size(), '-') +
                "\n"
                "  default  " +
                key +
                "\n"
                "  spare    " +
                pad("(logged out)") +
                "\n"
                "  work     " +
                pad("(logged out)") + "\n");
  expectNoSecrets(list);

  // The "profile ls" alias with JSON output carries the same two headers as the table.
  auto json = run({"profile", "ls", "-f", "json"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  EXPECT_NE(json.out.find(R"("headers":["Profile","API Key"])"), std::string::npos) << json.out;
}

}  // namespace
}  // namespace tessary::testing

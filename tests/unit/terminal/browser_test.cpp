/*
 * Checks UI::OpenBrowser on non-Apple systems by putting a shell script named xdg-open into a
 * fresh temporary directory that is the only PATH entry, then reading back the arguments that
 * script appended to a file. SetUp creates the directory and swaps PATH before each test, and
 * TearDown restores PATH and deletes the directory. The tests cover a missing opener, a nonzero
 * exit status, addresses refused before any process starts, and an address reaching the opener as
 * exactly one argument.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "terminal/ui.h"

namespace tessary::terminal {
namespace {

namespace fs = std::filesystem;

#if !defined(__APPLE__)

// A directory holding a stand-in "xdg-open" that records its arguments, with PATH pointing only
// there for the duration of a test.
class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tessary-browser-XXXXXX";
    // mkdtemp rewrites the trailing XXXXXX in place, so tmpl holds the created directory's name
    // afterwards.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // When PATH was unset, old_path_ stays empty and TearDown sets PATH to an empty string rather
    // than removing it.
    if (const char* p = std::getenv("PATH")) old_path_ = p;
    setenv("PATH", dir_.c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", old_path_.c_str(), 1);
    fs::remove_all(dir_);
  }

  // Writes an opener script that records each argument on a line and exits with `status`.
  void InstallOpener(const fs::path& where, int status) {
    // Each argument is appended on its own line, so one argument holding spaces or semicolons
    // still shows as a single line; the record path is spliced inside single quotes.
    std::ofstream(where / "xdg-open") << "#!/bin/sh\n"
                                      << "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << Record().string()
                                      << "'; done\nexit " << status << "\n";
    // owner_all includes the execute bit, which the opener lookup needs before it can run the
    // script.
    fs::permissions(where / "xdg-open", fs::perms::owner_all);
  }
  fs::path Record() const { return dir_ / "args"; }
  std::string Recorded() const {
    std::ifstream in(Record());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir_;
  std::string old_path_;
  // Empty input and string-backed output streams let OpenBrowser run without a real terminal.
  UI ui_{UIConfig{}, std::make_shared<StringInStream>(""), std::make_shared<StringOutStream>(),
         std::make_shared<StringOutStream>()};
};

TEST_F(BrowserTest, MissingOpenerIsAnError) {
  auto r = ui_.OpenBrowser("https://cloud.example/go");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "exec: \"xdg-open\": executable file not found in $PATH");
}

TEST_F(BrowserTest, TheAddressIsOneArgumentAndNeverReachesAShell) {
  InstallOpener(dir_, 0);
  // The address carries an encoded slash, a semicolon, a command and a $(...) substitution. A
  // record equal to url plus one newline shows it arrived verbatim as one argument, and the
  // missing marker file shows no shell interpreted it.
  std::string url = "https://cloud.example/go?l=a%2Fb&x=1; touch " + (dir_ / "pwned").string() + " $(id)";
  ASSERT_TRUE(ui_.OpenBrowser(url).has_value());
  EXPECT_EQ(Recorded(), url + "\n");
  EXPECT_FALSE(fs::exists(dir_ / "pwned"));
}

TEST_F(BrowserTest, OpenerFailureIsReturned) {
  InstallOpener(dir_, 3);
  auto r = ui_.OpenBrowser("https://cloud.example/");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "exit status 3");
}

TEST_F(BrowserTest, AnAddressThatLooksLikeAnOptionIsRefused) {
  InstallOpener(dir_, 0);
  // Both values are rejected before the opener runs, so the record file is never created.
  EXPECT_FALSE(ui_.OpenBrowser("--help").has_value());
  EXPECT_FALSE(ui_.OpenBrowser("").has_value());
  EXPECT_FALSE(fs::exists(Record()));
}

TEST_F(BrowserTest, OnlyWebAddressesReachTheOpener) {
  InstallOpener(dir_, 0);
  const char* refused[] = {
      "file:///etc/passwd",
      "/usr/bin/id",
      "usr/bin/id",
      "javascript:alert(1)",
      "ftp://files.example/x",
      "http://files.example/",
      "http://127.0.0.1.files.example/",
      "http://127.0.0.1@files.example/",
      "http://1270.0.0.1/",
      "http://[::2]/",
      "https://",
      "https:///path",
      "https://cloud.example/\n--help",
      "https://cloud.example/\x1b[2J",
  };
  for (const char* url : refused) {
    auto r = ui_.OpenBrowser(url);
    ASSERT_FALSE(r.has_value()) << url;
    EXPECT_TRUE(r.error().Message().find("only https addresses, or http ones on this machine, are opened") !=
                std::string::npos)
        << r.error().Message();
  }
  EXPECT_FALSE(fs::exists(Record()));

  // Accepted are https with any host, port, user part or an uppercase scheme, and http only to
  // localhost, [::1] or a 127.x.y.z address; the record must list them in call order.
  const char* opened[] = {"https://github.com/login/device",
                          "HTTPS://cloud.example:8443/go?l=x",
                          "https://user@cloud.example/",
                          "http://127.0.0.1:9000/login/device",
                          "http://localhost/",
                          "http://[::1]:8080/",
                          "http://127.1.2.3/"};
  std::string expected;
  for (const char* url : opened) {
    EXPECT_TRUE(ui_.OpenBrowser(url).has_value()) << url;
    expected += std::string(url) + "\n";
  }
  EXPECT_EQ(Recorded(), expected);
}

// An empty PATH entry means the working directory to a shell; a planted opener there must not run.
TEST_F(BrowserTest, TheWorkingDirectoryIsNotSearched) {
  // An empty PATH entry means the working directory to a shell; a planted opener there must not run.
  fs::path cwd = dir_ / "cwd";
  fs::create_directory(cwd);
  InstallOpener(cwd, 0);
  fs::path old = fs::current_path();
  fs::current_path(cwd);
  // A PATH of a lone colon holds only empty entries, so the lookup must find nothing and the call
  // must fail.
  setenv("PATH", ":", 1);
  auto r = ui_.OpenBrowser("https://cloud.example/");
  // The old directory is restored before the expectations, so a failure cannot leave the process
  // inside cwd, which TearDown then deletes.
  fs::current_path(old);
  EXPECT_FALSE(r.has_value());
  EXPECT_FALSE(fs::exists(Record()));
}

#endif

}  // namespace
}  // namespace tessary::terminal

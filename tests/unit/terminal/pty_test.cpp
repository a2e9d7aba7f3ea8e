// Prompts on a real pseudo-terminal: the terminal driver's echo must be off while a password is
// typed, Ctrl-C must reach the prompt as a key, and the settings must come back afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <thread>

#include "terminal/ui.h"

namespace tessary::terminal {
namespace {

using namespace std::chrono_literals;

class PtyTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0); }
  void TearDown() override {
    close(master_);
    close(slave_);
  }

  bool EchoOn() const {
    termios t{};
    tcgetattr(slave_, &t);
    return (t.c_lflag & ECHO) != 0;
  }

  // Types `keys` once the prompt has switched the terminal to raw mode.
  std::thread TypeWhenRaw(std::string keys) {
    return std::thread([this, keys] {
      for (int i = 0; i < 1000 && EchoOn(); ++i) std::this_thread::sleep_for(5ms);
      (void)!write(master_, keys.data(), keys.size());
    });
  }

  // What the terminal sent back to the "user" side (prompt text and any echo).
  std::string Drain() const {
    std::string got;
    char buf[4096];
    pollfd p{master_, POLLIN, 0};
    while (poll(&p, 1, 50) > 0) {
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }

  UI MakeUI() {
    auto term = std::make_shared<FdOutStream>(slave_);
    return UI(UIConfig{}, std::make_shared<FdInStream>(slave_), term, term);
  }

  int master_ = -1;
  int slave_ = -1;
};

TEST_F(PtyTest, PasswordIsNotEchoedAndSettingsAreRestored) {
  ASSERT_TRUE(EchoOn());
  UI ui = MakeUI();
  std::thread typist = TypeWhenRaw("hunter2\r");
  std::string got;
  auto r = ui.AskOne(&got, PasswordPrompt{.Message = "Password"});
  typist.join();
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(got, "hunter2");
  EXPECT_TRUE(EchoOn());
  std::string screen = Drain();
  EXPECT_NE(screen.find("Password"), std::string::npos);
  EXPECT_EQ(screen.find("hunter2"), std::string::npos) << screen;
}

TEST_F(PtyTest, CtrlCIsThePromptsInterrupt) {
  UI ui = MakeUI();
  std::thread typist = TypeWhenRaw("\x1b[B\x03");
  std::string got;
  auto r = ui.AskOne(&got, SelectPrompt{.Message = "Select App", .Options = {"a", "b"}});
  typist.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is<PromptInterrupted>());
  EXPECT_TRUE(EchoOn());
  termios t{};
  tcgetattr(slave_, &t);
  EXPECT_NE(t.c_lflag & ISIG, 0u);
}

}  // namespace
}  // namespace tessary::terminal

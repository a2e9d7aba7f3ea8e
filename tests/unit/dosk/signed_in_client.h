#pragma once
// The setting of the client tests: a profile in a temporary configuration directory and a client
// of a scripted server, signed in from the start or left to the test.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "dosk/client.h"
#include "support/process.h"
#include "support/scripted_server.h"

namespace tessary::dosk {

class ScriptedClientTest : public ::testing::Test {
 protected:
  profile::Environment env() const { return profile::Environment{dir_.Path(), "", dir_.Path(), nullptr}; }

  void SignIn(std::string access = "access-1", std::string refresh = "refresh-1") {
    prof_.SetSession({std::move(access), std::move(refresh)});
    ASSERT_TRUE(prof_.Save());
  }

  // The session as the profile file holds it, read by a fresh profile.
  profile::Session SavedSession() const {
    profile::Profile fresh("default", env());
    EXPECT_TRUE(fresh.Load());
    return fresh.Session();
  }

  tessary::testing::ScriptedServer server_;
  tessary::testing::TempDir dir_;
  profile::Profile prof_{"default", env()};
  Client client_{server_.URL(), &prof_};
  Context ctx_ = Context::Background();
};

// Signed in with access token "acc" and refresh token "ref".
class SignedInClientTest : public ScriptedClientTest {
 protected:
  void SetUp() override { SignIn("acc", "ref"); }
};

}  // namespace tessary::dosk

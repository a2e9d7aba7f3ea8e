// accessList create, list, update and delete through the real binary against the emulator.
#include <gmock/gmock.h>

#include <string>
#include <utility>
#include <vector>

#include "support/app_fixture.h"

namespace tessary::testing {
namespace {

using nlohmann::json;

// Commands run through runOnApp, and their effect is checked through the requests that emu records
// and through the tool's own list output.
class AccessListE2E : public SignedInAppE2E {
 protected:
  // The entries as `accessList list -f json` shows them: address and comment, in order.
  std::vector<std::pair<std::string, std::string>> listed() {
    auto r = runOnApp({"accessList", "list", "-f", "json"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::pair<std::string, std::string>> out;
    // Each output line is parsed as JSON, and the address and comment of every row under "data"
    // are collected. A missing field gives "".
    for (const std::string& line : Lines(r.out)) {
      json j = json::parse(line, nullptr, false);
      for (const auto& row : j.value("data", json::array()))
        out.emplace_back(row.value("IP Address", ""), row.value("Comment", ""));
    }
    return out;
  }

  // The bodies of the create (POST) or update (PATCH) requests sent since the last clear.
  std::vector<json> sentBodies(const std::string& method, const std::string& id = "") {
    std::vector<json> out;
    // Only requests on the access-list path, or on that path plus "/<id>", with the given method
    // are kept.
    for (const auto& r : appRequests(method, "/security/access_list" + (id.empty() ? "" : "/" + id))) {
      out.push_back(json::parse(r.value("body", ""), nullptr, false));
    }
    return out;
  }
};

TEST_F(AccessListE2E, CreateListUpdateDelete) {
  auto none = runOnApp({"accessList", "list"});
  ASSERT_EQ(none.exit_code, 0) << none.err;
  EXPECT_EQ(none.out, "No available allowed IP addresses and/or CIDR blocks to show\n");

  struct Create {
    std::vector<std::string> flags;
    std::string stdinText;
    json body;
  };
  // Each case gives the flags, the text fed on stdin and the single POST body expected. The last
  // case passes the address only on stdin.
  for (const Create& c : std::vector<Create>{
           {{"--ip", "1.2.3.4", "--comment", "office"}, "", {{"address", "1.2.3.4"}, {"comment", "office"}}},
           {{"--allow-all"}, "", {{"address", "0.0.0.0"}}},
           {{"--use-current"}, "", {{"address", ""}, {"use_current", true}}},
           {{}, "5.6.7.0/24\n", {{"address", "5.6.7.0/24"}}},
       }) {
    SCOPED_TRACE(c.body.dump());
    // The requests are cleared so that sentBodies sees only this create's POST.
    emu.ClearRequests();
    std::vector<std::string> args{"access-list", "create"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = runOnApp(args, c.stdinText);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    // The created entry is shown as an "IP Address" table only in the stdin case.
    EXPECT_EQ(r.out.find("IP Address") != std::string::npos, !c.stdinText.empty()) << r.out;
    EXPECT_THAT(
        Lines(r.out),
        ::testing::Contains(::testing::MatchesRegex("Successfully created allowed IP, id: [0-9a-f]{24}")))
        << r.out;
    EXPECT_EQ(sentBodies("POST"), std::vector<json>{c.body});
  }
  // --use-current added the address the emulator saw the request come from.
  EXPECT_EQ(listed(), (std::vector<std::pair<std::string, std::string>>{
                          {"1.2.3.4", "office"}, {"0.0.0.0", ""}, {"127.0.0.1", ""}, {"5.6.7.0/24", ""}}));

  auto table = runOnApp({"accesslist", "ls", "--disable-colors"});
  ASSERT_EQ(table.exit_code, 0) << table.err;
  auto rows = Lines(table.out);
  // The output has seven lines: a count, the column header, then entries from rows[3]. Columns are
  // padded, hence the trailing blank after "office".
  ASSERT_EQ(rows.size(), 7u) << table.out;
  EXPECT_EQ(rows[0], "Found 4 allowed IP address(es) and/or CIDR block(s)");
  EXPECT_EQ(rows[1], "  IP Address  Comment");
  EXPECT_EQ(rows[3], "  1.2.3.4     office ");

  // A new comment alone sends an empty address, which keeps the entry's address.
  emu.ClearRequests();
  auto comment = runOnApp({"accessList", "update", "--ip", "1.2.3.4", "--comment", "front desk"});
  ASSERT_EQ(comment.exit_code, 0) << comment.err;
  EXPECT_EQ(comment.out, "Successfully updated allowed IP\n");
  std::vector<json> patches;
  // PATCH bodies are gathered from any path, since the entry id is not known here.
  for (const auto& r : emu.Requests()) {
    if (r.value("method", "") == "PATCH") patches.push_back(json::parse(r.value("body", ""), nullptr, false));
  }
  EXPECT_EQ(patches, std::vector<json>{(json{{"address", ""}, {"comment", "front desk"}})});
  // The address is moved while the comment "front desk" stays, as the later listing shows.
  auto moved = runOnApp({"accessList", "update", "--ip", "1.2.3.4", "--new-ip", "10.0.0.0/8"});
  ASSERT_EQ(moved.exit_code, 0) << moved.err;
  // The choice offers ID, address and comment when there is one.
  auto chosen = runOnApp({"accessList", "update", "--comment", "everyone"}, "2\n");
  ASSERT_EQ(chosen.exit_code, 0) << chosen.err;
  EXPECT_THAT(Lines(chosen.out), ::testing::Contains("? Select an IP address or CIDR block to update"))
      << chosen.out;
  EXPECT_THAT(Lines(chosen.out),
              ::testing::Contains(::testing::MatchesRegex("  1\\) [0-9a-f]{24} - 10.0.0.0/8 - front desk")))
      << chosen.out;
  EXPECT_EQ(
      listed(),
      (std::vector<std::pair<std::string, std::string>>{
          {"10.0.0.0/8", "front desk"}, {"0.0.0.0", "everyone"}, {"127.0.0.1", ""}, {"5.6.7.0/24", ""}}));

  // Deleted in the order given, without a confirmation.
  auto del = runOnApp({"accessList", "delete", "--ip", "127.0.0.1", "--ip", "10.0.0.0/8", "-f", "json"});
  ASSERT_EQ(del.exit_code, 0) << del.err;
  json result = json::parse(del.out, nullptr, false);
  EXPECT_EQ(result.value("message", ""), "Deleted 2 IP address(es) and/or CIDR block(s)");
  EXPECT_EQ(
      result["data"],
      (json::array({json{{"Comment", ""}, {"Deleted", "true"}, {"Details", ""}, {"IP Address", "127.0.0.1"}},
                    json{{"Comment", "front desk"},
                         {"Deleted", "true"},
                         {"Details", ""},
                         {"IP Address", "10.0.0.0/8"}}})));
  // The two remaining entries are picked interactively, which empties the list.
  auto picked = runOnApp({"accessList", "delete"}, "1,2\n");
  ASSERT_EQ(picked.exit_code, 0) << picked.err;
  EXPECT_THAT(Lines(picked.out),
              ::testing::Contains("? Which IP Address(es) and/or CIDR block(s) would you like to delete?"))
      << picked.out;
  EXPECT_TRUE(listed().empty());

  // Deleting from an empty list exits with 1 and names no addresses.
  auto nothing = runOnApp({"accessList", "delete", "--ip", "1.2.3.4"});
  EXPECT_EQ(nothing.exit_code, 1);
  EXPECT_EQ(nothing.err, "accesslist delete failed: no IP addresses or CIDR blocks to delete\n");
}

TEST_F(AccessListE2E, BadInputChangesNothing) {
  // Every case starts from this single entry.
  ASSERT_EQ(runOnApp({"accessList", "create", "--ip", "1.2.3.4"}).exit_code, 0);
  const std::string tooMany =
      "accesslist create setup failed: must only provide one IP address or CIDR block at a time";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{
           {"allow-all with an address", {"accessList", "create", "--allow-all", "--ip", "5.6.7.8"}, tooMany},
           {"address with use-current",
            {"accessList", "create", "--ip", "5.6.7.8", "--use-current"},
            tooMany},
           {"allow-all with use-current", {"accessList", "create", "--allow-all", "--use-current"}, tooMany},
           {"nothing to change",
            {"accessList", "update", "--ip", "1.2.3.4"},
            "accesslist update setup failed: must set either  --new-ip or  --comment when updating an "
            "allowed IP "
            "address or CIDR block"},
           {"unknown entry to update",
            {"accessList", "update", "--ip", "9.9.9.9", "--comment", "x"},
            "accesslist update failed: unable to find allowed IP: 9.9.9.9"},
           {"unknown entries to delete",
            {"accessList", "delete", "--ip", "1.2.3.4", "--ip", "5.6.7.8", "--ip", "9.9.9.9"},
            "accesslist delete failed: unable to find IP address(es) and/or CIDR block(s): 5.6.7.8, 9.9.9.9"},
           {"refused by the service",
            {"accessList", "create", "--ip", "not-an-address"},
            "accesslist create failed: \"not-an-address\" is not an IP address or CIDR block"},
       }) {
    SCOPED_TRACE(c.name);
    emu.ClearRequests();
    auto r = runOnApp(c.args);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_EQ(r.err, c.message + "\n");
    // No case may send an update or a delete.
    for (const char* method : {"PATCH", "DELETE"}) {
      for (const auto& req : emu.Requests()) EXPECT_NE(req.value("method", ""), method) << req.dump();
    }
    // Only the address refused by the service reaches the POST; the other cases stop before any
    // create request.
    if (c.name != "refused by the service") {
      EXPECT_TRUE(sentBodies("POST").empty());
    }
    // Whatever failed, the list still holds only the original entry, without a comment.
    EXPECT_EQ(listed(), (std::vector<std::pair<std::string, std::string>>{{"1.2.3.4", ""}}));
  }
}

}  // namespace
}  // namespace tessary::testing

// Secrets, access list and logs operations against a scripted loopback server: request shapes,
// success statuses, decoding, and the time forms of the logs query.
#include "dosk/secrets.h"

#include <gtest/gtest.h>

#include "dosk/client.h"
#include "signed_in_client.h"
#include "support/scripted_server.h"

namespace tessary::dosk {
namespace {

using namespace std::chrono;
using tessary::testing::RecordedRequest;
using tessary::testing::ScriptedServer;

constexpr const char* kApp = "/api/admin/v3.0/groups/g/apps/a";

class SecretsClientTest : public SignedInClientTest {
 protected:
  std::string P(std::string_view rest) const { return std::string(kApp) + std::string(rest); }
  // EXPECT_FALSE records a failure without stopping the test, so an empty list returns a blank
  // request instead of calling back() on an empty vector.
  RecordedRequest Last() const {
    auto reqs = server_.Requests();
    EXPECT_FALSE(reqs.empty());
    return reqs.empty() ? RecordedRequest{} : reqs.back();
  }
};

// Builds a time whose wall clock reads day plus tod in a zone offset_seconds east of UTC, where
// the instant is that wall time minus the offset. For example, at(may1, 11h, 7200) is 09:00 UTC,
// shown as 11:00+02:00.
ZonedTime at(sys_days day, milliseconds tod, int offset_seconds = 0) {
  return ZonedTime{time_point_cast<nanoseconds>(day + tod) - seconds(offset_seconds), offset_seconds};
}

TEST_F(SecretsClientTest, SecretOperations) {
  server_.Expect("GET", P("/secrets"),
                 {.body = R"([{"_id":"s1","name":"apiKey"},{"_id":"s2","name":"dbPass"}])"});
  // The list keeps the service's order and maps _id to ID.
  auto list = client_.Secrets(ctx_, "g", "a");
  ASSERT_TRUE(list) << list.error().Message();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1].ID, "s2");
  EXPECT_EQ((*list)[1].Name, "dbPass");

  server_.Expect("POST", P("/secrets"), {.status = 201, .body = R"({"_id":"s3","name":"token"})"});
  // Creating succeeds on 201, the status this expectation answers, and the body carries the name
  // and the value.
  auto created = client_.CreateSecret(ctx_, "g", "a", "token", "hunter2");
  ASSERT_TRUE(created) << created.error().Message();
  EXPECT_EQ(created->ID, "s3");
  EXPECT_EQ(nlohmann::json::parse(Last().body), (nlohmann::json{{"name", "token"}, {"value", "hunter2"}}));

  server_.Expect("PUT", P("/secrets/s3"), {.status = 204});
  // The update succeeds on 204, and an empty value is still sent as an empty string rather than
  // left out.
  ASSERT_TRUE(client_.UpdateSecret(ctx_, "g", "a", "s3", "token2", ""));
  EXPECT_EQ(nlohmann::json::parse(Last().body), (nlohmann::json{{"name", "token2"}, {"value", ""}}));

  server_.Expect("DELETE", P("/secrets/s3"),
                 {.status = 404, .body = R"({"error_code":"SecretNotFound","error":"secret not found"})"});
  auto missing = client_.DeleteSecret(ctx_, "g", "a", "s3");
  ASSERT_FALSE(missing);
  // On a 404 the error message is the body's error text.
  EXPECT_EQ(missing.error().Message(), "secret not found");

  // Each operation has one success status; any other 2xx names the action.
  server_.Expect("POST", P("/secrets"), {.status = 200, .body = R"({"_id":"s4"})"});
  auto odd = client_.CreateSecret(ctx_, "g", "a", "x", "y");
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().Message(), "failed to create secret: unexpected status code 200");
  server_.Expect("PUT", P("/secrets/s4"), {.status = 200});
  EXPECT_EQ(client_.UpdateSecret(ctx_, "g", "a", "s4", "x", "y").error().Message(),
            "failed to update secret: unexpected status code 200");
}

TEST_F(SecretsClientTest, AccessListBodies) {
  server_.Expect(
      "GET", P("/security/access_list"),
      {.body =
           R"({"allowed_ips":[{"_id":"e1","address":"10.0.0.0/8","comment":"office","includes_current":true},
                                             {"_id":"e2","address":"1.2.3.4"}]})"});
  auto list = client_.AllowedIPs(ctx_, "g", "a");
  ASSERT_TRUE(list) << list.error().Message();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].Comment, "office");
  // includes_current is read when it is present and is false when it is absent, as for the second
  // entry.
  EXPECT_TRUE((*list)[0].IncludesCurrent);
  EXPECT_EQ((*list)[1].Address, "1.2.3.4");
  EXPECT_FALSE((*list)[1].IncludesCurrent);

  struct Case {
    std::string address, comment;
    bool use_current;
    std::string body;
  };
  // The comment is sent only when it is not empty, and use_current only when it is true; the
  // address is always sent, even when empty.
  for (const Case& c : std::vector<Case>{
           {"1.2.3.4", "", false, R"({"address":"1.2.3.4"})"},
           {"1.2.3.4", "home", false, R"({"address":"1.2.3.4","comment":"home"})"},
           {"", "", true, R"({"address":"","use_current":true})"},
       }) {
    SCOPED_TRACE(c.body);
    server_.Expect("POST", P("/security/access_list"),
                   {.status = 201, .body = R"({"_id":"e3","address":"1.2.3.4"})"});
    auto created = client_.AllowedIPCreate(ctx_, "g", "a", c.address, c.comment, c.use_current);
    ASSERT_TRUE(created) << created.error().Message();
    EXPECT_EQ(created->ID, "e3");
    EXPECT_EQ(Last().body, c.body);
  }

  // The update answers 200 and never sends use_current; an empty address still goes.
  server_.Expect("PATCH", P("/security/access_list/e1"), {.status = 200, .body = "{}"});
  ASSERT_TRUE(client_.AllowedIPUpdate(ctx_, "g", "a", "e1", "", "new comment"));
  EXPECT_EQ(Last().body, R"({"address":"","comment":"new comment"})");

  server_.Expect("DELETE", P("/security/access_list/e1"), {.status = 204});
  ASSERT_TRUE(client_.AllowedIPDelete(ctx_, "g", "a", "e1"));
  // Deletion succeeds only on 204, so the same request answered with 200 is an error that names
  // the action.
  server_.Expect("DELETE", P("/security/access_list/e1"), {.status = 200});
  EXPECT_EQ(client_.AllowedIPDelete(ctx_, "g", "a", "e1").error().Message(),
            "failed to delete allowed ip: unexpected status code 200");
}

TEST_F(SecretsClientTest, LogsQueryAndAnswer) {
  const sys_days may1 = 2024y / May / 1;
  struct Case {
    std::string name;
    LogsOptions opts;
    std::string query;  // raw, as sent
  };
  // Query keys come out sorted, types are joined by a comma (escaped as %2C), and false or empty
  // options are left out, so no options give an empty query. The start, 10:00:00.120 UTC, is sent
  // as 10:00:00.12Z with trailing zeros dropped, while the end keeps its +02:00 offset, escaped as
  // %2B02%3A00.
  for (const Case& c : std::vector<Case>{
           {"no options", {}, ""},
           {"types and errors",
            {.ErrorsOnly = true, .Types = {"FUNCTION", "AUTH"}},
            "errors_only=true&type=FUNCTION%2CAUTH"},
           {"both bounds",
            {.Start = at(may1, 10h + 120ms), .End = at(may1, 11h, 2 * 3600)},
            "end_date=2024-05-01T11%3A00%3A00%2B02%3A00&start_date=2024-05-01T10%3A00%3A00.12Z"},
       }) {
    SCOPED_TRACE(c.name);
    server_.Expect("GET", P("/logs"), {.body = R"({"logs":[]})"});
    auto logs = client_.Logs(ctx_, "g", "a", c.opts);
    ASSERT_TRUE(logs) << logs.error().Message();
    // An empty logs array decodes to an empty list, not an error.
    EXPECT_TRUE(logs->empty());
    EXPECT_EQ(Last().query, c.query);
  }

  server_.Expect("GET", P("/logs"), {.body = R"({"logs":[
      {"messages":["hello",1,{"a":true}],"type":"FUNCTION","started":"2024-05-01T10:00:00.123456789+02:00",
       "completed":"2024-05-01T10:00:01Z","error":"boom","error_code":"FunctionExecution","function_name":"myFunc",
       "mem_time_usage":42,"auth_event":{"failed":true,"type":"login","provider":"local-userpass"}},
      {"type":"AUTH","started":"2024-05-01T07:00:00Z","completed":"2024-05-01T07:00:00Z"}]})"});
  auto logs = client_.Logs(ctx_, "g", "a", {});
  ASSERT_TRUE(logs) << logs.error().Message();
  ASSERT_EQ(logs->size(), 2u);
  const Log& f = (*logs)[0];
  EXPECT_EQ(f.Messages.size(), 3u);
  // A +02:00 start keeps its offset as 7200 seconds while the instant is 08:00 UTC, with all nine
  // fraction digits kept.
  EXPECT_EQ(f.Started.OffsetSeconds, 7200);
  EXPECT_EQ(f.Started.Instant, time_point_cast<nanoseconds>(may1 + 8h) + 123456789ns);
  EXPECT_EQ(f.Completed.OffsetSeconds, 0);
  EXPECT_EQ(f.MemTimeUsage, 42);
  EXPECT_EQ(f.FunctionName, "myFunc");
  EXPECT_TRUE(f.AuthEvent.Failed);
  EXPECT_EQ(f.AuthEvent.Provider, "local-userpass");

  // Kept in the service's order; sorting puts the earlier start first.
  SortLogs(*logs);
  // The AUTH entry started at 07:00 UTC, an hour before the FUNCTION one, so sorting moves it from
  // second to first.
  EXPECT_EQ((*logs)[0].Type, "AUTH");

  server_.Expect("GET", P("/logs"), {.body = R"({"logs":[{"type":"AUTH","started":"yesterday"}]})"});
  auto bad = client_.Logs(ctx_, "g", "a", {});
  ASSERT_FALSE(bad);
  // A start that is not an RFC 3339 time fails the whole answer, and the error names the field.
  EXPECT_NE(bad.error().Message().find("started"), std::string::npos) << bad.error().Message();
}

TEST(LogTimes, QueryForm) {
  const sys_days may1 = 2024y / May / 1;
  struct Case {
    ZonedTime t;
    std::string want;
  };
  // A 120 ms fraction is written as .12 and a whole second gets no fraction; a -05:30 zone keeps
  // its offset alongside the .005 fraction.
  for (const Case& c : std::vector<Case>{
           {at(may1, 10h + 120ms), "2024-05-01T10:00:00.12Z"},
           {at(may1, 10h), "2024-05-01T10:00:00Z"},
           {at(may1, 10h + 5ms, -(5 * 3600 + 30 * 60)), "2024-05-01T10:00:00.005-05:30"},
           // Beyond milliseconds the fraction is cut, not rounded.
           {ZonedTime{time_point_cast<nanoseconds>(may1 + 10h) + 999'999ns, 0}, "2024-05-01T10:00:00Z"},
       }) {
    EXPECT_EQ(FormatLogQueryTime(c.t), c.want);
    // What is sent reads back as the same instant, to the millisecond.
    auto back = ParseRFC3339(c.want);
    ASSERT_TRUE(back) << c.want;
    EXPECT_EQ(back->OffsetSeconds, c.t.OffsetSeconds);
    EXPECT_EQ(floor<milliseconds>(back->Instant), floor<milliseconds>(c.t.Instant));
  }
  // These are refused: no time, no zone, month 13, a dot with no digits, an offset without a
  // colon, text after the zone, and instants outside the years held.
  for (const char* bad : {"", "2024-05-01", "2024-05-01T10:00:00", "2024-13-01T10:00:00Z",
                          "2024-05-01T10:00:00.Z", "2024-05-01T10:00:00+0200", "2024-05-01T10:00:00Zjunk",
                          // Years whose instants a count of nanoseconds cannot hold.
                          "0001-01-01T00:00:00Z", "1677-12-31T23:59:59Z", "2262-01-01T00:00:00Z",
                          "9999-12-31T23:59:59.999999999-23:59"}) {
    EXPECT_FALSE(ParseRFC3339(bad)) << bad;
  }
  // The first and last years, in the zones furthest from UTC.
  for (const char* edge : {"1678-01-01T00:00:00+23:59", "2261-12-31T23:59:59.999999999-23:59"}) {
    // The year is judged by the local date as typed: 1678-01-01 at +23:59 is still 1677 in UTC but
    // is accepted, and so is 2261 at -23:59.
    auto t = ParseRFC3339(edge);
    ASSERT_TRUE(t) << edge;
    // Formatting and reading back keeps an offset of nearly a full day.
    EXPECT_EQ(ParseRFC3339(FormatLogQueryTime(*t))->OffsetSeconds, t->OffsetSeconds) << edge;
  }
}

TEST(LogTimes, TypedTimesInsideTheYearsHeld) {
  struct Case {
    sys_time<milliseconds> t;
    int offset;
    bool held;
  };
  // Typed times are held only when their local date falls between 1678 and 2261: midnight of 1678
  // at -01:00 is still 1677 locally and is refused, while the last millisecond of 2261 in UTC is
  // held.
  for (const Case& c : std::vector<Case>{
           {sys_days(1678y / January / 1), 0, true},
           {sys_days(1678y / January / 1), -3600, false},  // still 1677 where it was typed
           {sys_days(2262y / January / 1) - 1ms, 0, true},
           {sys_days(2262y / January / 1), 0, false},
           {sys_days(1y / January / 1), 0, false},
           {sys_days(9999y / December / 31), 14 * 3600, false},
       }) {
    auto z = ZonedFromMillis(c.t, c.offset);
    EXPECT_EQ(z.has_value(), c.held) << c.t.time_since_epoch().count() << " " << c.offset;
    // A held time keeps its instant to the millisecond.
    if (z) EXPECT_EQ(floor<milliseconds>(z->Instant), c.t);
  }
}

}  // namespace
}  // namespace tessary::dosk

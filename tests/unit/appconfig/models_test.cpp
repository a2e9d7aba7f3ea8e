// Records with their own JSON rules and the member rules of the whole App.
#include "appconfig/models.h"

#include <gtest/gtest.h>

#include "fixture.h"

namespace tessary::appconfig {
namespace {

using testing::D;
using testing::X;

TEST(Trigger, OlderFunctionNameBecomesAFunctionProcessor) {
  struct Case {
    const char* json;
    const char* function;
  };
  const Case kCases[] = {
      {R"({"name":"t","type":"DATABASE","config":{},"function_name":"old"})", "old"},
      // A processor that is given wins over the older member.
      {R"({"name":"t","function_name":"old","event_processors":{"FUNCTION":{"config":{"function_name":"new"}}}})",
       "new"},
  };
  for (const Case& c : kCases) {
    Trigger t;
    ASSERT_TRUE(Unmarshal(c.json, t)) << c.json;
    ASSERT_TRUE(t.EventProcessors.Function) << c.json;
    EXPECT_EQ(t.EventProcessors.Function->Config.FunctionName, c.function);
  }
  // When the older member was present on read, it is written back only as a FUNCTION processor.
  // The output also gains "disabled":false.
  Trigger t;
  ASSERT_TRUE(Unmarshal(R"({"name":"t","type":"DATABASE","config":{},"function_name":"old"})", t));
  // Written back, the function lives only among the processors.
  EXPECT_EQ(MarshalCompact(t), R"({"name":"t","type":"DATABASE","disabled":false,"config":{},)"
                               R"("event_processors":{"FUNCTION":{"config":{"function_name":"old"}}}})");

  Trigger none;
  // An empty function_name does not create a processor.
  ASSERT_TRUE(Unmarshal(R"({"name":"t","function_name":""})", none));
  EXPECT_FALSE(none.EventProcessors.Function);
}

// In the default App, lists are written as [] and custom_user_data as null. All five environments
// are always present with null values, and sync carries development_mode_enabled.
TEST(App, AbsentMembersAreLeftOutOrNull) {
  App app;
  app.Name = "a";
  EXPECT_EQ(MarshalCompact(app),
            R"({"name":"a","provider_region":"","deployment_model":"","auth_providers":[],)"
            R"("custom_user_data":null,"data_sources":[],"environments":{"none":{"values":null},)"
            R"("testing":{"values":null},"development":{"values":null},"qa":{"values":null},)"
            R"("production":{"values":null}},"functions":[],"log_forwarders":[],"schemas":[],)"
            R"("triggers":[],"sync":{"development_mode_enabled":false},"values":[]})");
}

// An object value is treated as a document and written as plain JSON, with its number wrappers
// removed at every depth. A scalar or an array keeps its extended wrapper, and an object whose
// only key is $oid is written as an extended value too.
TEST(Value, DocumentsArePlainOtherValuesExtended) {
  struct Case {
    const char* value;
    const char* written;
  };
  const Case kCases[] = {
      {R"({"a":1})", R"({"name":"v","value":{"a":1},"from_secret":false})"},
      {R"({"n":{"$numberLong":"5"},"d":{"$numberDouble":"2.5"},"l":[{"$numberInt":"1"}]})",
       R"({"name":"v","value":{"n":5,"d":2.5,"l":[1]},"from_secret":false})"},
      {"7", R"({"name":"v","value":{"$numberInt":"7"},"from_secret":false})"},
      {R"({"$oid":"5f1a2b3c4d5e6f7a8b9c0d1e"})",
       R"({"name":"v","value":{"$oid":"5f1a2b3c4d5e6f7a8b9c0d1e"},"from_secret":false})"},
      {"[1]", R"({"name":"v","value":[{"$numberInt":"1"}],"from_secret":false})"},
  };
  for (const Case& c : kCases) {
    Value v{.Name = "v", .Value = X(c.value)};
    EXPECT_EQ(MarshalCompact(v), c.written) << c.value;
  }
}

// A document value holding NaN has no plain JSON form; writing it must fail rather than put null
// in the file and lose the value.
TEST(Value, DocumentWithoutPlainFormFailsTheWrite) {
  Value v{.Name = "v", .Value = X(R"({"x":{"$numberDouble":"NaN"}})")};
  // The failure is returned as an error whose message names NaN.
  auto text = MarshalIndent(v);
  ASSERT_FALSE(text.has_value());
  EXPECT_NE(text.error().Message().find("NaN"), std::string::npos) << text.error().Message();
}

// Insert and Delete are neither written nor read: true in the input still leaves both empty after
// Unmarshal.
TEST(QBSRole, InsertAndDeleteStayInMemory) {
  QBSRole role;
  role.Name = "r";
  role.ApplyWhen = D("{}");
  role.Insert = X("true");
  role.Delete = X("false");
  EXPECT_EQ(MarshalCompact(role), R"({"name":"r","applyWhen":{}})");
  QBSRole back;
  ASSERT_TRUE(Unmarshal(R"({"name":"r","applyWhen":{},"insert":true,"delete":true})", back));
  EXPECT_FALSE(back.Insert);
  EXPECT_FALSE(back.Delete);
}

TEST(DataSourceSchema, EmptyMetadataIsStillWritten) {
  DataSourceSchema s;
  // The metadata object is written even when all its strings are empty, and schema is written as
  // null.
  EXPECT_EQ(MarshalCompact(s),
            R"({"metadata":{"data_source":"","database":"","collection":""},"schema":null})");
}

TEST(DataSource, ProviderRegionIsNeverJSON) {
  DataSource ds;
  ds.Name = "c";
  ds.ProviderRegion = "aws-us-east-1";
  // ProviderRegion is left out of the output.
  EXPECT_EQ(MarshalCompact(ds), R"({"name":"c","type":"","config":null,"version":0})");
  DataSource back;
  // Neither spelling of the key fills ProviderRegion on read.
  ASSERT_TRUE(Unmarshal(R"({"name":"c","provider_region":"x","ProviderRegion":"y"})", back));
  EXPECT_TRUE(back.ProviderRegion.empty());
}

// An ObjectID is accepted either as a 24-character hex string or wrapped in $oid. Upper-case hex
// decodes to the same ID, and the ID is always written back as a lower-case plain string.
TEST(PasswordRecord, ObjectIDsFromHexOrOid) {
  const char* kForms[] = {
      R"({"_id":"5f1a2b3c4d5e6f7a8b9c0d1e","domain_id":"0123456789abcdef01234567",)"
      R"("login_ids":[{"id_type":"email","id":"a@b.c","confirmed":true}],"user_id":"u1"})",
      R"({"_id":{"$oid":"5f1a2b3c4d5e6f7a8b9c0d1e"},"domain_id":{"$oid":"0123456789ABCDEF01234567"},)"
      R"("login_ids":[{"id_type":"email","id":"a@b.c","confirmed":true}],"user_id":"u1"})",
  };
  PasswordRecord first;
  ASSERT_TRUE(Unmarshal(kForms[0], first));
  PasswordRecord second;
  ASSERT_TRUE(Unmarshal(kForms[1], second));
  EXPECT_EQ(first, second);
  EXPECT_EQ(first.ID.Hex(), "5f1a2b3c4d5e6f7a8b9c0d1e");
  EXPECT_EQ(MarshalCompact(first),
            R"({"_id":"5f1a2b3c4d5e6f7a8b9c0d1e","domain_id":"0123456789abcdef01234567",)"
            R"("login_ids":[{"id_type":"email","id":"a@b.c","confirmed":true}],"user_id":"u1"})");

  PasswordRecord bad;
  // An ID that is not valid hex fails the whole Unmarshal.
  EXPECT_FALSE(Unmarshal(R"({"_id":"xyz"})", bad));
}

// An optional bool that is set is written even when it is false, and the fractional day count is
// kept as 0.5.
TEST(Sync, OptionalBoolAndFloat) {
  Sync s;
  s.IsRecoveryModeDisabled = false;
  s.ClientMaxOfflineDays = 0.5;
  EXPECT_EQ(
      MarshalCompact(s),
      R"({"development_mode_enabled":false,"client_max_offline_days":0.5,"is_recovery_mode_disabled":false})");
}

}  // namespace
}  // namespace tessary::appconfig

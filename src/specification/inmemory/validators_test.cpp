// The validators over the stored records: defaults computed at run time and
// not yet filled in, and the values that unset fields read as.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "specification/inmemory/records.h"
#include "specification/validator_fakes_testing.h"
#include "specification/validators.h"
#include "specification/validators_testing.h"
#include "specification/wire_testing.h"

namespace specification::inmemory {
namespace {

namespace validation = ::common::specification::runtime::validation;
using ::specification::Ctx;
using ::specification::DecodeWire;
using ::specification::Reported;

TEST(InMemoryValidation, UnfilledDynamicDefaultsEndValidationUnlessIgnored) {
  const auto ignoring = validation::WithIgnoreDynamicDefaultErrors(Ctx());
  struct Row {
    std::string json;
    std::vector<std::string> ignored;  // what is left when the default is passed over
  };
  const std::vector<Row> rows = {
      {R"({"type":"cron","scatter":30})", {"scatter {4,1,30,60}"}},
      {R"({"type":"sun","scatter":30})", {"scatter {4,1,30,60}"}},
      {R"({"type":"sample"})", {}},
      {R"({"type":"application","change":"terminated"})", {}},
  };
  for (const Row& row : rows) {
    auto t = DecodeWire<Trigger>(row.json);
    auto r = ValidateTrigger(Ctx(), t.get());
    ASSERT_FALSE(r.has_value()) << row.json;
    EXPECT_EQ(r.error().Message(), "dynamic default accessor");
    EXPECT_EQ(Reported(ValidateTrigger(ignoring, t.get())), row.ignored) << row.json;
  }
  // A once trigger's date (also a run-time default) is never read.
  EXPECT_EQ(Reported(ValidateTrigger(Ctx(), DecodeWire<Trigger>(R"({"type":"once"})").get())), std::vector<std::string>{});
}

TEST(InMemoryValidation, UnsetFieldsReadAsValidDefaults) {
  // Protocol family "IPv4", socket state "preparing", source state
  // "waiting", level "information", signature type "name", cron type
  // "segmented" with "*" segments: all pass.
  EXPECT_EQ(Reported(ValidateSocket(Ctx(), DecodeWire<Socket>(R"({"uniqueID":"s"})").get())), std::vector<std::string>{});
  EXPECT_EQ(Reported(ValidateSource(Ctx(), DecodeWire<Source>(R"({"uniqueID":"s"})").get())), std::vector<std::string>{});
  EXPECT_EQ(Reported(ValidateLogMessage(Ctx(), DecodeWire<LogMessage>(R"({"uniqueID":"m"})").get())),
            std::vector<std::string>{});
  EXPECT_EQ(Reported(ValidateCronExpression(Ctx(), DecodeWire<CronExpression>("{}").get())), std::vector<std::string>{});
  EXPECT_EQ(Reported(ValidateProcessSignature(Ctx(), DecodeWire<ProcessSignature>(R"({"name":""})").get())),
            std::vector<std::string>{"name {4,2,0,1}"});
  EXPECT_EQ(Reported(ValidateTrigger(Ctx(), DecodeWire<Trigger>(R"({"type":"daily"})").get())), std::vector<std::string>{});
}

}  // namespace
}  // namespace specification::inmemory

// The cron validator hooks as the daemon installs them, read through the
// model's cron-expression validator.
#include "api/validators/validators.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/json/json.h"
#include "specification/validators.h"
#include "specification/wire.h"

namespace api::validators {
namespace {

// The report of a cron expression given as JSON; "" when it passes.
std::string reportOf(std::string_view json) {
  auto cron = std::make_shared<specification::privateCronExpression>();
  // A non-fatal check, because gtest's ASSERT macros need a function that returns void.
  EXPECT_FALSE(base::json::Unmarshal(json, *cron)) << json;
  auto got = specification::ValidateCronExpression(base::Background(), cron.get());
  // Two outcomes are kept apart: a validator that could not run gives "error: ", while a report it
  // made gives the report's own text. A null report means the expression is valid.
  if (!got) return "error: " + got.error().Message();
  return *got ? (*got)->AsError().Message() : "";
}

TEST(ValidatorsTest, CronTextsAreCheckedByTheParser) {
  ASSERT_FALSE(SetDynamicValidators());
  struct Case {
    std::string json, want;
  };
  // The year and hour cases sit on both sides of a limit: 1970 and 2199 pass, 1969 and 2200 fail.
  // Spaces around a number are accepted, as is 7 for a day of the week, and five fields pass where
  // four do not.
  const std::vector<Case> cases = {
      {R"({"hour":"24"})", "hour: invalid input: above maximum: 24 > 23"},
      {R"({"hour":" 23 "})", ""},
      {R"({"year":"1969"})", "year: invalid input: below minimum: 1969 < 1970"},
      {R"({"year":"2200"})", "year: invalid input: above maximum: 2200 > 2199"},
      {R"({"year":"1970"})", ""},
      {R"({"year":"2199"})", ""},
      {R"({"dayOfWeek":"7"})", ""},
      {R"({"type":"single","expression":"* * * * *"})", ""},
      {R"({"type":"single","expression":"* * * *"})", "expression: unsupported format: 4 field expression"},
  };
  for (const Case& c : cases) EXPECT_EQ(reportOf(c.json), c.want) << c.json;
}

TEST(ValidatorsTest, WithoutTheHooksOnlyTheFieldsOwnLimitsApply) {
  specification::CronHourDynamicValidator = nullptr;
  EXPECT_EQ(reportOf(R"({"hour":"24"})"), "");
  // The slots outlive the test, so the hour check is put back for whatever runs next.
  ASSERT_FALSE(SetDynamicValidators());
  EXPECT_NE(reportOf(R"({"hour":"24"})"), "");
}

}  // namespace
}  // namespace api::validators

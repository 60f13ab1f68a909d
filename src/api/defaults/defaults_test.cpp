// The default hooks as the daemon installs them, read as the model reads
// them: through the expansion of records, on a fake clock.
#include "api/defaults/defaults.h"

#include <gtest/gtest.h>

#include <memory>

#include "base/clock.h"
#include "base/context.h"
#include "base/time.h"
#include "specification/hooks.h"
#include "specification/inmemory/records.h"

namespace api::defaults {
namespace {

namespace s = specification;
namespace m = specification::inmemory;

// A request context whose clock stands at 10:00 +02:00 (08:00 UTC).
base::Context atTen() {
  base::Time t = base::Date(2026, base::Month::kDecember, 17, 10, 0, 0, 0, base::FixedZone("", 7200));
  return base::WithClock(base::Background(), std::make_shared<base::FakeClock>(t));
}

class DefaultsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(SetDynamicDefaults()); }
};

TEST_F(DefaultsTest, EveryHookIsFilled) {
  s::TriggerSunGeolocationDefault = nullptr;
  EXPECT_EQ(s::ValidDefaults().Message(), R"(missing defaults: ["TriggerSunGeolocationDefault"])");
  EXPECT_FALSE(SetDynamicDefaults());
  EXPECT_FALSE(s::ValidDefaults());
}

TEST_F(DefaultsTest, DatesComeFromTheRequestClock) {
  base::Context ctx = atTen();
  auto once = std::make_shared<m::Trigger>();
  ASSERT_FALSE(once->ExpandDefaults_(ctx));  // a trigger without a type is a once trigger
  ASSERT_TRUE(once->PrivateDate);
  EXPECT_EQ(once->PrivateDate->Format(base::kRFC3339), "2026-12-17T09:00:00Z");
  EXPECT_FALSE(once->PrivateDate->HasMonotonic());

  // A sun observation's date is the request's time as it is.
  auto sun = s::AstronomicSunObservationDateDefault(ctx);
  ASSERT_TRUE(sun.value);
  EXPECT_EQ(sun.value->Format(base::kRFC3339), "2026-12-17T10:00:00+02:00");
}

TEST_F(DefaultsTest, AnExpandedEventGetsANewIDAndEmptyParts) {
  base::Context ctx = atTen();
  auto first = std::make_shared<m::Event>();
  auto second = std::make_shared<m::Event>();
  ASSERT_FALSE(first->ExpandDefaults_(ctx));
  ASSERT_FALSE(second->ExpandDefaults_(ctx));
  ASSERT_TRUE(first->PrivateUniqueID && second->PrivateUniqueID);
  EXPECT_EQ(first->PrivateUniqueID->value.size(), 36u);
  EXPECT_LT(first->PrivateUniqueID->value, second->PrivateUniqueID->value);  // within one millisecond too
  ASSERT_TRUE(first->PrivateTriggers && first->PrivateActions && first->PrivateCriteria);
  EXPECT_TRUE(first->PrivateTriggers->empty());
  EXPECT_TRUE(first->PrivateActions->empty());
  EXPECT_FALSE(first->PrivateDomain);  // nothing reads the domain's hook
}

TEST_F(DefaultsTest, AnEventHistoryWithoutItsEventFails) {
  auto history = std::make_shared<m::EventHistory>();
  EXPECT_EQ(history->ExpandDefaults_(atTen()).Message(), "missing required field");
  EXPECT_FALSE(history->PrivateEventID);
}

}  // namespace
}  // namespace api::defaults

/*
 * Tests the check macro with checks on or off, as told by a constant under the macro's own
 * preprocessor condition.
 */
#include "base/check.h"

#include <gtest/gtest.h>

namespace {

#if defined(QK_DCHECK_ON) && QK_DCHECK_ON
constexpr bool kChecksOn = true;
#else
constexpr bool kChecksOn = false;
#endif

TEST(DcheckTest, AFalseConditionAbortsNamingItAndItsPlace) {
  if (!kChecksOn) GTEST_SKIP() << "debug-only checks are off in this build";
  EXPECT_DEATH(QK_DCHECK(1 + 1 == 3), R"(check_test\.cpp:[0-9]+: invariant failed: 1 \+ 1 == 3)");
}

TEST(DcheckTest, TheConditionIsEvaluatedOnlyWhenChecksAreOn) {
  int evaluated = 0;
  // When off, the condition stands inside sizeof, so the increment never runs.
  QK_DCHECK(++evaluated == 1);
  EXPECT_EQ(evaluated, kChecksOn ? 1 : 0);
}

}  // namespace

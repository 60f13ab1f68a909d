#include "specification/inmemory/ambiguous.h"

#include <gtest/gtest.h>

#include "base/json/json.h"

namespace specification::inmemory {
namespace {

// Only double-quoted literals are unquoted: a back-quoted one is decoded as
// it stands and fits nothing (the wire holders unquote it).
TEST(InMemoryAmbiguous, UnquotesDoubleQuotedLiteralsOnly) {
  AmbiguousConditionNotBefore in_memory;
  EXPECT_FALSE(in_memory.UnmarshalJSON(R"("sunrise")"));
  EXPECT_EQ(in_memory.AstronomicalSunEvent().value, ::specification::AstronomicalSunEvent(4));

  AmbiguousConditionNotBefore back_quoted;
  EXPECT_TRUE(back_quoted.UnmarshalJSON("`sunrise`"));
  EXPECT_EQ(back_quoted.Is(), 0);
  ::specification::privateAmbiguousConditionNotBefore wire;
  EXPECT_FALSE(wire.UnmarshalJSON("`sunrise`"));
  EXPECT_EQ(wire.AstronomicalSunEvent().value, ::specification::AstronomicalSunEvent(4));
}

// A copy made through JSON before any read keeps an undecided value
// undecided, so the copy's kind still decides it.
TEST(InMemoryAmbiguous, CopiesKeepUndecidedValues) {
  AmbiguousActionBefore before;
  ASSERT_FALSE(before.UnmarshalJSON(R"("unknown")"));
  auto text = before.MarshalText();
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "unknown");
  AmbiguousActionBefore health_copy, state_copy;
  ASSERT_FALSE(health_copy.UnmarshalText(*text));
  ASSERT_FALSE(state_copy.UnmarshalText(*text));
  EXPECT_EQ(health_copy.PowerHealth().value, ::specification::PowerHealth(6));
  EXPECT_EQ(state_copy.PowerState().value, ::specification::PowerState(4));
}

}  // namespace
}  // namespace specification::inmemory

#include "environment/environment.h"

#include <gtest/gtest.h>

namespace environment {
namespace {

TEST(Now, CarriedTimeThenTheContextsClock) {
  const base::Time start = base::Date(2024, base::Month(5), 1, 12, 0, 0, 0, base::UTC());
  auto clock = std::make_shared<base::FakeClock>(start);
  base::Context ctx = base::WithClock(base::Background(), clock);
  EXPECT_EQ(Now(ctx), start);
  clock->Advance(base::Minute);
  EXPECT_EQ(Now(ctx), start.Add(base::Minute));

  const base::Time carried = base::Date(2001, base::Month(2), 3, 4, 5, 6, 0, base::UTC());
  EXPECT_EQ(Now(base::WithValue<ctxKey>(ctx, std::any(carried))), carried);
  // A value of another type under the key falls back to the clock.
  EXPECT_EQ(Now(base::WithValue<ctxKey>(ctx, std::any(int64_t{7}))), start.Add(base::Minute));
}

}  // namespace
}  // namespace environment

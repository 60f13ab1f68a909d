/*
 * Checks the kind against faked power sources. The first test varies the comparison and the
 * source's values over a table; the second follows one kind through missing values, filters, an
 * empty condition and failures, counting warnings on the way.
 */
#include "conditions/powerremaining/powerremaining.h"

#include <gtest/gtest.h>

#include "conditions/condition/condition_testing.h"
#include "internal/log_testing.h"
#include "powersource/powersource_testing.h"

namespace conditions::powerremaining {
namespace {

using ::powersource::testing::Fields;
using ::powersource::testing::NewSource;
using Answer = std::variant<bool, std::string>;

TEST(PowerRemainingConditionTest, Comparisons) {
  auto bc = broadcast::NewBroadcastController("test", nullptr, base::Logger());
  ::powersource::testing::Listed bridge;
  // The kind keeps a reference to the bridge, so replacing the bridge's list between cases is
  // enough and one kind serves the whole table.
  auto kind = New(*bc, bridge, base::Logger());
  const std::string below20 = R"({"type":"power remaining","currentCapacity":20,"comparison":"less than"})";
  const std::string atMost20 =
      R"({"type":"power remaining","currentCapacity":20,"comparison":"less than or equal to"})";
  const std::string is20 = R"({"type":"power remaining","currentCapacity":20})";
  // One comparison governs both limits: the source must be below 20 and below 3600 at once.
  const std::string bothBelow =
      R"({"type":"power remaining","currentCapacity":20,"secondsRemaining":3600,"comparison":"less than"})";
  struct Case {
    std::string json;
    Fields source;
    bool want;
  };
  // The cases at exactly 20 tell the comparisons apart: "less than" fails there, while "less than
  // or equal to" and the unset comparison hold.
  const std::vector<Case> cases = {
      {below20, {.capacity = 15}, true},
      {below20, {.capacity = 20}, false},
      {atMost20, {.capacity = 20}, true},
      {is20, {.capacity = 20}, true},
      {is20, {.capacity = 19}, false},
      {bothBelow, {.capacity = 15, .seconds = 3000}, true},
      {bothBelow, {.capacity = 15, .seconds = 4000}, false},
      {bothBelow, {.capacity = 25, .seconds = 3000}, false},
      {bothBelow, {.capacity = 15}, false},  // no seconds to compare
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    bridge.list = {NewSource(c.source)};
    EXPECT_EQ(testing::AnswerAt(*kind, c.json, base::Time()), Answer(c.want));
  }
}

TEST(PowerRemainingConditionTest, SourcesAndWarnings) {
  auto bc = broadcast::NewBroadcastController("test", nullptr, base::Logger());
  internal::testing::Lines logs;
  ::powersource::testing::Listed bridge;
  auto kind = New(*bc, bridge, logs.Logger());
  auto ask = [&](const std::string& json) { return testing::AnswerAt(*kind, json, base::Time()); };

  // The first source has no capacity, so it is warned about and passed over, and the second one
  // gives the match.
  bridge.list = {NewSource({.name = "UPS"}), NewSource({.capacity = 10})};
  EXPECT_EQ(ask(R"({"type":"power remaining","currentCapacity":10})"), Answer(true));
  EXPECT_EQ(logs.With("power source missing required current capacity to compare").size(), 1u);
  // The filter selects no source, so the answer is a plain false and not an error.
  EXPECT_EQ(ask(R"({"type":"power remaining","currentCapacity":10,"filter":{"name":"nothing"}})"), Answer(false));
  EXPECT_EQ(ask(R"({"type":"power remaining"})"), Answer(false));
  EXPECT_EQ(logs.With("condition has no filter values").size(), 1u);
  // Stays set for the rest of the test, so the asks that need a working bridge come first.
  bridge.err = base::New("exit status 2");
  EXPECT_EQ(ask(R"({"type":"power remaining","currentCapacity":10})"), Answer("exit status 2"));
  // The bridge would still fail here; the type error wins because the type is checked before the
  // sources are listed.
  EXPECT_EQ(ask(R"({"type":"power state"})"), Answer("unexpected type"));
}

}  // namespace
}  // namespace conditions::powerremaining

/*
 * Runs a table of ranges against times of one fixed day, many of them on a limit or one second
 * beyond it, then gives the kind a condition of another type.
 */
#include "conditions/timerange/timerange.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "conditions/condition/condition_testing.h"

namespace conditions::timerange {
namespace {

base::Time At(int h, int m, int s) { return base::Date(2026, base::Month::kMay, 4, h, m, s, 0, base::UTC()); }

TEST(TimeRangeTest, Cases) {
  auto bc = broadcast::NewBroadcastController("test", nullptr, base::Logger());
  auto kind = New(*bc, base::Logger());
  // 09:00 to 17:00 in seconds from midnight: 9 * 3600 = 32400 and 17 * 3600 = 61200.
  const std::string nineToFive = R"({"type":"time range","notBefore":32400,"notAfter":61200})";
  // 22:00 to 06:00, so the end is the smaller number and the range wraps.
  const std::string overnight = R"({"type":"time range","notBefore":79200,"notAfter":21600})";
  // Equal limits must match 01:00:00 alone, not the whole day.
  const std::string oneSecond = R"({"type":"time range","notBefore":3600,"notAfter":3600})";
  const std::string fromSix = R"({"type":"time range","notBefore":64800})";
  const std::string untilEight = R"({"type":"time range","notAfter":28800})";
  // No limits must give false, not an unrestricted true.
  const std::string neither = R"({"type":"time range"})";
  struct Case {
    std::string json;
    base::Time at;
    bool want;
  };
  const std::vector<Case> cases = {
      {nineToFive, At(9, 0, 0), true},   {nineToFive, At(17, 0, 0), true},  {nineToFive, At(8, 59, 59), false},
      {nineToFive, At(17, 0, 1), false}, {overnight, At(23, 0, 0), true},   {overnight, At(5, 0, 0), true},
      {overnight, At(12, 0, 0), false},  {oneSecond, At(1, 0, 0), true},    {oneSecond, At(1, 0, 1), false},
      {fromSix, At(23, 59, 59), true},   {fromSix, At(17, 59, 59), false},  {untilEight, At(8, 0, 0), true},
      {untilEight, At(8, 0, 1), false},  {neither, At(12, 0, 0), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(testing::AnswerAt(*kind, c.json, c.at), (std::variant<bool, std::string>(c.want)))
        << c.json << " at " << c.at.String();
  }
  // The error arrives as text in the variant's string alternative, which keeps it distinct from a
  // plain false.
  EXPECT_EQ(testing::AnswerAt(*kind, R"({"type":"days"})", At(1, 0, 0)),
            (std::variant<bool, std::string>(std::string("unexpected type"))));
}

}  // namespace
}  // namespace conditions::timerange

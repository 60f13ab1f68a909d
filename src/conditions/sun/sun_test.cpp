#include "conditions/sun/sun.h"

#include <gtest/gtest.h>

#include "conditions/condition/condition_testing.h"

namespace conditions::sun {
namespace {

TEST(SunTest, BetweenTwoEventsOfTheDay) {
  auto bc = broadcast::NewBroadcastController("test", nullptr, base::Logger());
  auto kind = New(*bc, base::Logger());
  using Answer = std::variant<bool, std::string>;
  base::Location berlin = base::LoadLocation("Europe/Berlin").value();
  auto at = [&](int h) { return base::Date(2026, base::Month::kJune, 21, h, 0, 0, 0, berlin); };
  const std::string place = R"("geolocation":{"latitude":52.52,"longitude":13.405})";
  const std::string day = R"({"type":"sun","notBefore":"sunrise","notAfter":"sunset",)" + place + "}";
  EXPECT_EQ(testing::AnswerAt(*kind, day, at(12)), Answer(true));
  EXPECT_EQ(testing::AnswerAt(*kind, day, at(3)), Answer(false));
  EXPECT_EQ(testing::AnswerAt(*kind, day, at(23)), Answer(false));
  const std::string evening = R"({"type":"sun","notBefore":"sunset",)" + place + "}";
  EXPECT_EQ(testing::AnswerAt(*kind, evening, at(23)), Answer(true));
  const std::string overnight = R"({"type":"sun","notBefore":"sunset","notAfter":"sunrise",)" + place + "}";
  EXPECT_EQ(testing::AnswerAt(*kind, overnight, at(23)), Answer(false));
  EXPECT_EQ(testing::AnswerAt(*kind, overnight, at(3)), Answer(false));

  // With a date, that date's events count while now stays the evaluation's:
  // a June afternoon lies after the last winter's sunset (not yet after the
  // day's own), and a June night before dawn after that winter's sunrise.
  const std::string winter = R"("date":"2025-12-21T00:00:00+01:00",)";
  EXPECT_EQ(testing::AnswerAt(*kind, R"({"type":"sun","notBefore":"sunset",)" + winter + place + "}", at(17)),
            Answer(true));
  EXPECT_EQ(testing::AnswerAt(*kind, R"({"type":"sun","notBefore":"sunset",)" + place + "}", at(17)), Answer(false));
  EXPECT_EQ(testing::AnswerAt(*kind, R"({"type":"sun","notAfter":"sunrise",)" + winter + place + "}", at(3)),
            Answer(false));
  EXPECT_EQ(testing::AnswerAt(*kind, R"({"type":"sun","notAfter":"sunrise",)" + place + "}", at(3)), Answer(true));
}

}  // namespace
}  // namespace conditions::sun

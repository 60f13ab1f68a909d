/*
 * Checks each transformer by handing it a hand-built trigger and a fixed reference time, then
 * reading the type, date and cleared fields of the result. The helpers make the inputs: one gives
 * a moment in March 2026 on Berlin's clock, one a record with nothing but a type, and one runs a
 * transformer with that moment as the environment's time. Expected dates are therefore exact,
 * except for scatter, which is checked by range over many random draws, and sun events, which are
 * checked by day and hour. Error cases compare message texts, so rewording a message breaks these
 * tests.
 */
#include "internal/copies/copies.h"
#include "specification/inmemory/records.h"
#include "triggers/transformer/transformer.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace triggers::transformer {
namespace {

using specification::Day;
using specification::TriggerType;
using Record = specification::inmemory::Trigger;

base::Location Berlin() { return base::LoadLocation("Europe/Berlin").value(); }
// Wednesday 4 March 2026.
base::Time At(int day, int hour, int minute = 0, int second = 0) {
  // Day 4 is a Wednesday, so 6 is a Friday, 7 a Saturday, 9 a Monday and 11 the next Wednesday.
  // Summer time starts on 29 March, so the days used here share one UTC offset.
  return base::Date(2026, base::Month::kMarch, day, hour, minute, second, 0, Berlin());
}

// Every field but the type stays unset, so the bare result doubles as the input for the
// missing-field errors.
TriggerRecord Of(TriggerType type) {
  auto t = std::make_shared<Record>();
  t->PrivateType = type;
  return t;
}

// The environment's time is the only clock the transformers read, so reference fully decides what
// counts as next.
base::Result<TriggerRecord> Transform(Transformer& t, const TriggerRecord& in, base::Time reference) {
  base::Context ctx;
  return t.CreateTrigger(ctx, in, events::Environment(ctx).WithTime(reference));
}

TEST(TransformerTest, Duration) {
  DurationTransformer t;
  auto in = Of(TriggerType::kDuration);
  in->PrivateSeconds = 90;
  auto out = Transform(t, in, At(4, 10)).value();
  EXPECT_EQ(*out->PrivateType, TriggerType::kOnce);
  EXPECT_TRUE(out->PrivateDate->Equal(At(4, 10, 1, 30)));
  EXPECT_FALSE(out->PrivateSeconds.has_value());
  EXPECT_TRUE(in->PrivateSeconds.has_value());  // the input stays
  EXPECT_EQ(Transform(t, Of(TriggerType::kDuration), At(4, 10)).error().Message(), "unexpected duration without seconds");
}

TEST(TransformerTest, Daily) {
  struct Case {
    int64_t seconds;
    std::vector<Day> days;
    base::Time want;
  };
  // The reference is Wednesday 10:00. 36000 seconds is 10:00, and a candidate is skipped only when
  // it is before the reference. 32400 is 9:00, already past on the 4th, so Wednesday comes round
  // again only at i = 7, on the 11th; a loop of seven days would miss it. With Monday and Friday
  // the nearer day wins, whatever their order in the list. 122400 seconds is already Thursday
  // 10:00 at i = 0.
  const std::vector<Case> cases = {
      {36000, {Day::kWednesday}, At(4, 10)},            // equal to the reference: taken
      {32400, {Day::kWednesday}, At(11, 9)},            // the eighth candidate
      {32400, {Day::kMonday, Day::kFriday}, At(6, 9)},
      {36000 + 86400, {Day::kThursday}, At(5, 10)},     // a day or more rolls over
  };
  DailyTransformer t;
  for (const Case& c : cases) {
    auto in = Of(TriggerType::kDaily);
    in->PrivateSecondsFromMidnight = c.seconds;
    in->PrivateDays = c.days;
    in->PrivateDrift = 30;
    auto out = Transform(t, in, At(4, 10));
    ASSERT_TRUE(out.has_value()) << out.error().Message();
    EXPECT_TRUE((*out)->PrivateDate->Equal(c.want)) << (*out)->PrivateDate->String() << " for " << c.seconds;
    EXPECT_EQ(*(*out)->PrivateType, TriggerType::kOnce);
    EXPECT_FALSE((*out)->PrivateDays || (*out)->PrivateSecondsFromMidnight);
    EXPECT_EQ((*out)->PrivateDrift->value, 30);  // other fields carried over
  }
  auto none = Of(TriggerType::kDaily);
  none->PrivateSecondsFromMidnight = 0;
  // An empty list is not an absent one: it passes the presence check, and then none of the eight
  // candidates finds its weekday in it.
  none->PrivateDays = std::vector<Day>{};
  EXPECT_EQ(Transform(t, none, At(4, 10)).error().Message(), "unsatisfied daily");
  // The code 8 fails in the weekday conversion, which runs before the copy and before any
  // candidate is tried.
  none->PrivateDays = std::vector<Day>{Day(8)};
  EXPECT_EQ(Transform(t, none, At(4, 10)).error().Message(), "unknown day");
  none->PrivateDays.reset();
  EXPECT_EQ(Transform(t, none, At(4, 10)).error().Message(), "unexpected daily without days or seconds from midnight");
}

TEST(TransformerTest, Cron) {
  CronTransformer t;
  auto single = Of(TriggerType::kCron);
  single->PrivateCron = std::make_shared<specification::inmemory::CronExpression>();
  single->PrivateCron->PrivateType = specification::CronExpressionType::kSingle;
  single->PrivateCron->PrivateExpression = "0 9 * * MON-FRI";
  // Friday 10:00 is past that day's 9:00 and MON-FRI leaves out the weekend, so the next time is
  // Monday the 9th.
  auto friday = Transform(t, single, At(6, 10));
  ASSERT_TRUE(friday.has_value()) << friday.error().Message();
  auto out = *friday;
  EXPECT_TRUE(out->PrivateDate->Equal(At(9, 9))) << out->PrivateDate->String();
  EXPECT_EQ(*out->PrivateType, TriggerType::kOnce);
  EXPECT_EQ(out->PrivateCron, nullptr);
  // The text again (its parse kept) from another reference: that
  // reference's next time.
  auto monday = Transform(t, single, At(7, 10));
  ASSERT_TRUE(monday.has_value()) << monday.error().Message();
  EXPECT_TRUE((*monday)->PrivateDate->Equal(At(9, 9))) << (*monday)->PrivateDate->String();
  // An earlier reference than the first must give an earlier date: what is kept per text is the
  // parsed expression, not a computed time.
  auto early = Transform(t, single, At(6, 8));
  ASSERT_TRUE(early.has_value()) << early.error().Message();
  EXPECT_TRUE((*early)->PrivateDate->Equal(At(6, 9))) << (*early)->PrivateDate->String();

  // Segmented: five fields, or seven when a second or a year is set.
  auto segmented = Of(TriggerType::kCron);
  segmented->PrivateCron = std::make_shared<specification::inmemory::CronExpression>();
  segmented->PrivateCron->PrivateType = specification::CronExpressionType::kSegmented;
  // Unset fields become "*", so the text is "30 8 * * *"; 8:30 has passed on the 4th, which leaves
  // the 5th.
  segmented->PrivateCron->PrivateMinute = "30";
  segmented->PrivateCron->PrivateHour = "8";
  auto fiveFields = Transform(t, segmented, At(4, 10));
  ASSERT_TRUE(fiveFields.has_value()) << fiveFields.error().Message();
  EXPECT_TRUE((*fiveFields)->PrivateDate->Equal(At(5, 8, 30)));
  // Setting the second alone also adds the year as "*", giving "15 30 8 * * * *".
  segmented->PrivateCron->PrivateSecond = "15";
  auto sevenFields = Transform(t, segmented, At(4, 10));
  ASSERT_TRUE(sevenFields.has_value()) << sevenFields.error().Message();
  EXPECT_TRUE((*sevenFields)->PrivateDate->Equal(At(5, 8, 30, 15)));

  single->PrivateCron->PrivateExpression = "@reboot";
  auto reboot = Transform(t, single, At(4, 10)).value();
  EXPECT_EQ(*reboot->PrivateType, TriggerType::kStartUp);
  EXPECT_EQ(reboot->PrivateCron, nullptr);
  EXPECT_FALSE(reboot->PrivateDate.has_value());

  // A text that fails fails each time, with its own error.
  single->PrivateCron->PrivateExpression = "61 * * * *";
  // Minute 61 is out of range. Failed parses are not stored, so the second call parses again and
  // must report the same message.
  auto wrong = Transform(t, single, At(4, 10));
  ASSERT_FALSE(wrong.has_value());
  auto again = Transform(t, single, At(4, 10));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().Message(), wrong.error().Message());
  // Type 3 is neither single nor segmented and has no text, hence nothing after the colon. The
  // type is checked before parsing, so the bad expression left in place is not what gets reported.
  single->PrivateCron->PrivateType = specification::CronExpressionType(3);
  EXPECT_EQ(Transform(t, single, At(4, 10)).error().Message(), "unimplemented cron express type: ");
  EXPECT_EQ(Transform(t, Of(TriggerType::kCron), At(4, 10)).error().Message(), "unexpected cron without expression");
}

TEST(TransformerTest, DateAppliesScatterOnce) {
  DateTransformer t;
  EXPECT_EQ(Transform(t, nullptr, At(4, 10)).value(), nullptr);
  auto plain = Of(TriggerType::kOnce);
  plain->PrivateDate = At(4, 12);
  auto same = Transform(t, plain, At(4, 10)).value();
  // Even with nothing to apply, the result is a separate record, so changing it cannot touch the
  // queued input.
  EXPECT_NE(same, plain);
  EXPECT_TRUE(same->PrivateDate->Equal(At(4, 12)));
  // Without a scatter the form is kept: its copy writes the same JSON.
  EXPECT_TRUE(t.KeepsForm(plain));
  EXPECT_EQ(internal::Marshal(std::shared_ptr<specification::Trigger>(same)).value(),
            internal::Marshal(std::shared_ptr<specification::Trigger>(plain)).value());

  auto scattered = Of(TriggerType::kOnce);
  scattered->PrivateDate = At(4, 12);
  scattered->PrivateScatter = 60;
  EXPECT_FALSE(t.KeepsForm(scattered));
  EXPECT_FALSE(t.KeepsForm(nullptr));
  // Only the date transformer overrides KeepsForm; the others answer false even for a once trigger
  // without scatter.
  EXPECT_FALSE(DailyTransformer().KeepsForm(plain));
  bool moved = false;
  // One draw out of 121 values may well be zero, but fifty zeros in a row are practically
  // impossible. The input keeps its scatter and its date, so each round starts from noon again.
  for (int i = 0; i < 50; i++) {
    auto out = Transform(t, scattered, At(4, 10)).value();
    base::Duration shift = out->PrivateDate->Sub(At(4, 12));
    EXPECT_LE(shift.Abs(), 60 * base::Second);
    EXPECT_EQ(shift % base::Second, base::Duration(0));
    EXPECT_FALSE(out->PrivateScatter.has_value());
    moved = moved || shift != base::Duration(0);
  }
  EXPECT_TRUE(moved);
  scattered->PrivateDate.reset();
  EXPECT_EQ(Transform(t, scattered, At(4, 10)).error().Message(), "unexpected scatter without date");
}

// A scatter of 1 draws each of -1, 0 and +1 seconds, and nothing else: an
// off-by-one at either end of the range shows at once.
TEST(TransformerTest, ScatterOneDrawsEachShiftOfItsRange) {
  const base::Time t = At(4, 12);
  std::set<int64_t> shifts;
  // The chance that 300 draws miss one of the three values is about 3 * (2/3)^300, below 10^-50,
  // so the exact set comparison does not fail by bad luck.
  for (int i = 0; i < 300; i++) shifts.insert(scatterTime(t, 1).Sub(t) / base::Second);
  EXPECT_EQ(shifts, (std::set<int64_t>{-1, 0, 1}));
}

TEST(TransformerTest, Sun) {
  SunTransformer t;
  EXPECT_EQ(Transform(t, nullptr, At(4, 10)).error().Message(), "trigger is nil");
  auto sun = Of(TriggerType::kSun);
  sun->PrivateAt = specification::AstronomicalSunEvent::kSunset;
  EXPECT_EQ(Transform(t, sun, At(4, 10)).error().Message(), "require geolocation");
  // Searching with rfind from position 0 tests for a prefix; the rest of the message is a type
  // name, which the test leaves open.
  EXPECT_EQ(Transform(t, Of(TriggerType::kOnce), At(4, 10)).error().Message().rfind("must be sun trigger: ", 0), 0u);

  sun->PrivateGeolocation = std::make_shared<specification::inmemory::Geolocation>();
  sun->PrivateGeolocation->PrivateLatitude = 52.52;
  sun->PrivateGeolocation->PrivateLongitude = 13.405;
  sun->PrivateOffset = -1800;
  auto out = Transform(t, sun, At(4, 10)).value();
  EXPECT_EQ(*out->PrivateType, TriggerType::kOnce);
  EXPECT_FALSE(out->PrivateAt || out->PrivateGeolocation || out->PrivateOffset);
  // Sunset in Berlin early in March is a little before 18:00.
  EXPECT_EQ(out->PrivateDate->In(Berlin()).Day(), 4);
  // Converting to Berlin time reads the hour on the local clock, whatever zone the result carries.
  EXPECT_EQ(out->PrivateDate->In(Berlin()).Hour(), 17);
}

}  // namespace
}  // namespace triggers::transformer

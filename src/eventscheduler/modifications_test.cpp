/*
 * Runs the modification store and the trigger assistant together on a fixed calendar in March
 * 2026. The fixture wires both to an events facade, and its helper asks for the final date of
 * event E, index 0, at a chosen moment. Cancellations and adjustments go in through the assistant;
 * the tests then read back the date, the modified indexes or the written property list. A look-up
 * can delete an expired modification, so the order of calls within a test matters.
 */
#include "eventscheduler/modifications.h"

#include <gtest/gtest.h>

#include <string>

#include "common/plist/marshal.h"
#include "common/plist/unmarshal.h"
#include "events/domains/domains.h"
#include "specification/inmemory/records.h"

namespace eventscheduler {
namespace {

using specification::Day;
using specification::TriggerType;
namespace transformer = triggers::transformer;

struct Fixture {
  explicit Fixture(base::Location zone = base::UTC()) : zone(std::move(zone)) {
    // An empty error converts to false, so EXPECT_FALSE on a base::Error states success, here and
    // in the tests.
    EXPECT_FALSE(domains->SetWithTypeEngine(".engine", "Engine"));
    EXPECT_FALSE(assistant->AddTriggerTransformer(TriggerType::kOnce, std::make_shared<transformer::DateTransformer>()));
    EXPECT_FALSE(assistant->AddTriggerTransformer(TriggerType::kDaily, std::make_shared<transformer::DailyTransformer>()));
  }
  // Day 1 is Monday 2 March 2026.
  base::Time At(int day, int hour, int minute = 0, int second = 0, int nsec = 0) const {
    return base::Date(2026, base::Month::kMarch, day + 1, hour, minute, second, nsec, zone);
  }
  TriggerRecord Daily9() const {
    auto t = std::make_shared<specification::inmemory::Trigger>();
    t->PrivateType = TriggerType::kDaily;
    // 9 * 3600 = 32400 seconds after midnight. With all seven days listed, no occurrence is passed
    // over because of its weekday.
    t->PrivateSecondsFromMidnight = 9 * 3600;
    t->PrivateDays = std::vector<Day>{Day::kSaturday, Day::kSunday, Day::kMonday, Day::kTuesday,
                                      Day::kWednesday, Day::kThursday, Day::kFriday};
    return t;
  }
  // The final trigger's date computed at t; zero time when there is none.
  base::Time FinalAt(const base::Time& t, const TriggerRecord& trigger) {
    auto final = assistant->CreateFinalTrigger(ctx, "E", 0, trigger, events::Environment(ctx).WithTime(t));
    EXPECT_TRUE(final.has_value()) << final.error().Message();
    // EXPECT_TRUE does not leave the function when it fails, so an error must be caught here
    // before the result is dereferenced. A null trigger is a valid answer and means there is
    // nothing to queue.
    if (!final || *final == nullptr) return base::Time();
    return *(*final)->PrivateDate;
  }

  // Members are initialised in this order and destroyed in reverse, and the later ones are built
  // from the earlier ones. Moving the store below the assistant, for example, would hand the
  // assistant a store that does not exist yet.
  base::Location zone;
  base::Context ctx;
  std::unique_ptr<broadcast::BroadcastController> bc = broadcast::NewBroadcastController("test", nullptr, base::Logger());
  std::unique_ptr<events::domains::Domains> domains = events::domains::New(*bc);
  std::unique_ptr<events::Events> events = events::New(*bc, *domains, base::Logger());
  std::unique_ptr<ModificationStore> store = NewModificationStore(*bc, *events);
  std::unique_ptr<Assistant> assistant = NewAssistant(*store);
};

TEST(ModificationsTest, WorkedExample) {
  Fixture f;
  auto daily = f.Daily9();
  EXPECT_TRUE(f.FinalAt(f.At(1, 8), daily).Equal(f.At(1, 9)));

  // Cancel the coming occurrence: the next one is the day after.
  ASSERT_FALSE(f.assistant->TriggerCancel("E", 0, f.At(1, 9, 0, 0, 1000000)));
  // The cancellation date is 09:00:00.001 on day 1 (1000000 ns). It is later than the 08:00
  // reference, so the search starts 1 ms past that day's occurrence and finds 09:00 on day 2.
  base::Time second = f.FinalAt(f.At(1, 8), daily);
  EXPECT_TRUE(second.Equal(f.At(2, 9)));

  // Adjust the queued occurrence (day 2, 09:00) to 10:30 that day.
  auto queued = std::make_shared<specification::inmemory::Trigger>();
  queued->PrivateType = TriggerType::kOnce;
  queued->PrivateDate = second;
  ASSERT_FALSE(f.assistant->TriggerAdjust("E", 0, queued, f.At(2, 10, 30)));
  // At 08:05 the cancellation and the adjustment are both in force, so the replacement is used
  // instead of the daily rule. They share one event and index, hence the single entry expected
  // below.
  EXPECT_TRUE(f.FinalAt(f.At(1, 8, 5), daily).Equal(f.At(2, 10, 30)));
  auto original = f.store->OriginalTrigger("E", 0, f.At(1, 8, 5)).value();
  ASSERT_NE(original, nullptr);
  EXPECT_TRUE(original->PrivateDate->Equal(f.At(2, 9)));
  EXPECT_EQ(f.assistant->ModifiedIndexesList().value().size(), 1u);

  // Once the not-before date has passed, the whole modification goes.
  EXPECT_TRUE(f.FinalAt(f.At(1, 9, 0, 1), daily).Equal(f.At(2, 9)));
  EXPECT_TRUE(f.assistant->ModifiedIndexesList().value().empty());
}

TEST(ModificationsTest, PastAdjustmentAndEventChanges) {
  Fixture f;
  auto daily = f.Daily9();
  auto queued = std::make_shared<specification::inmemory::Trigger>();
  queued->PrivateType = TriggerType::kOnce;
  queued->PrivateDate = f.At(1, 9);
  ASSERT_FALSE(f.assistant->TriggerAdjust("E", 0, queued, f.At(1, 7)));  // already past at 08:00
  // The 07:00 replacement must neither be queued nor suppress the day's regular occurrence.
  // Computing the date also clears the entry, so the index list is read afterwards.
  EXPECT_TRUE(f.FinalAt(f.At(1, 8), daily).Equal(f.At(1, 9)));
  EXPECT_TRUE(f.assistant->ModifiedIndexesList().value().empty());

  // An event stored again loses its modifications, silently.
  EXPECT_FALSE(f.assistant->TriggerCancel("E", 0, f.At(1, 9, 0, 0, 1000000)));
  // The store is called directly, with the facade it observes as broadcaster. Without the removal,
  // the cancellation just made would push the next date to 09:00 on day 2.
  EXPECT_EQ(f.store->BroadcasterDidNotify(f.ctx, *f.bc, f.events.get(), "events.set",
                                          broadcast::Info{{"events.eventid", specification::UniqueID("E")}}),
            base::Error());
  EXPECT_TRUE(f.FinalAt(f.At(1, 8), daily).Equal(f.At(1, 9)));
  EXPECT_EQ(f.store->BroadcasterDidNotify(f.ctx, *f.bc, f.events.get(), "events.other", {}).Message(),
            "unknown notification");
  // The fixture has already registered a transformer for this type. A new object is refused too,
  // because the type counts and not the instance.
  EXPECT_EQ(f.assistant->AddTriggerTransformer(TriggerType::kOnce, std::make_shared<transformer::DateTransformer>())
                .Message(),
            "duplicate transformer");
}

TEST(ModificationsTest, IndexesNeedDecimalKeys) {
  Fixture f;
  std::string doc = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>E</key><dict><key>x</key><dict><key>not before</key><dict>
<key>value</key><date>2026-03-03T09:00:00Z</date><key>expires</key><date>2026-03-03T09:00:00Z</date>
</dict></dict></dict></dict></plist>)";
  base::reflect::Any value;
  ASSERT_FALSE(common::plist::Unmarshal(doc, value).err);
  // Restoring accepts the key x; the failure comes only when Indexes has to turn the key into a
  // number.
  ASSERT_FALSE(f.store->RestoreFromPropertyList(f.ctx, value));
  EXPECT_FALSE(f.store->Indexes().has_value());
}

// A cancelled occurrence stays skipped across a restart: the state file
// keeps whole seconds, so the not-before date is written rounded up, and it
// is read back in the zone the daily trigger works in.
TEST(ModificationsTest, CancelSurvivesARestart) {
  for (const char* zone : {"UTC", "Europe/Berlin"}) {
    Fixture f(base::LoadLocation(zone).value());
    auto daily = f.Daily9();
    ASSERT_FALSE(f.assistant->TriggerCancel("E", 0, f.At(1, 9, 0, 0, 1000000)));
    auto written = f.store->CreatePropertyList(f.ctx).value();
    auto bytes = common::plist::Marshal(written, common::plist::Format::kBinary);
    ASSERT_TRUE(bytes.has_value());

    // This fixture has its own empty store, so the cancellation can reach it only through the
    // marshalled bytes.
    Fixture restarted(base::LoadLocation(zone).value());
    base::reflect::Any read;
    ASSERT_FALSE(common::plist::Unmarshal(*bytes, read).err);
    ASSERT_FALSE(restarted.store->RestoreFromPropertyList(restarted.ctx, read));
    auto date = restarted.store->CreateTransformerDate("E", 0, restarted.At(1, 8, 59)).value();
    // 09:00:00.001 comes back as 09:00:01. Rounding down to 09:00:00 would lose the millisecond
    // that puts the date past the cancelled occurrence.
    EXPECT_TRUE(date.Equal(f.At(1, 9, 0, 1))) << zone << " " << date.String();
    EXPECT_TRUE(restarted.FinalAt(restarted.At(1, 8, 59), daily).Equal(f.At(2, 9))) << zone;
  }
}

}  // namespace
}  // namespace eventscheduler

/*
 * Exercises the history against a real broadcast controller and event store, with a fake trigger
 * registry that knows one trigger. A recorder collects the history's notifications, so the tests
 * check not just stored values but also which calls stay silent. Persisted state is compared as
 * canonical XML, with the expected plist passed through the same conversion. Tests that count
 * posts either start from a fresh fixture or clear the recorder first, since posts add up within a
 * test.
 */
#include "events/history/history.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testdata_testing.h"
#include "broadcast/recorder_testing.h"
#include "events/store/events_testing.h"
#include "specification/wire_testing.h"

namespace events::history {
namespace {

using ::events::testing::CanonicalXML;
using ::events::testing::NewEvent;
using ::events::testing::PlistValue;
using ::specification::Ctx;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// The registry's answer for the triggers a test names.
class FakeTriggers : public Triggers {
 public:
  // The transparent comparator lets find take a string_view without building a std::string.
  std::map<std::string, TriggerOwner, std::less<>> owners;

  base::Result<TriggerOwner> EventIDWithTriggerID(std::string_view triggerID) const override {
    auto it = owners.find(triggerID);
    // Worded as the Triggers interface promises, because the tests compare the message that
    // History passes on.
    if (it == owners.end()) return std::unexpected(base::Errorf("unknown trigger id: %q", triggerID));
    return it->second;
  }
};

// A registry of the engine's shape: its own answer record, IDs as
// specification::UniqueID.
struct Registry {
  // A type of its own rather than TriggerOwner, so the test shows that the adapter needs just the
  // two field names and copies them across.
  struct EventAndIndex {
    specification::UniqueID eventID;
    int64_t index = 0;
  };
  base::Result<EventAndIndex> EventIDWithTriggerID(const specification::UniqueID& id) const {
    // T7 is the one known ID; others take the error path.
    if (id.value != "T7") return std::unexpected(base::Errorf("unknown trigger id: %q", id.value));
    return EventAndIndex{"E7", 3};
  }
};

TEST(RegistryTriggers, AnswersForTheRegistry) {
  Registry registry;
  // The adapter keeps a reference, so registry must be declared first and outlive it.
  RegistryTriggers<Registry> triggers(registry);
  auto owner = triggers.EventIDWithTriggerID("T7");
  ASSERT_TRUE(owner.has_value());
  EXPECT_EQ(owner->eventID, specification::UniqueID("E7"));
  EXPECT_EQ(owner->index, 3);
  // The registry's error comes through the adapter unchanged, with %q putting the ID in quotes.
  EXPECT_EQ(triggers.EventIDWithTriggerID("T8").error().Message(), R"(unknown trigger id: "T8")");
}

// Builds a History with its collaborators for each test. Trigger T1 belongs to event E1, no events
// are stored at first, and the recorder watches the history alone.
class HistoryTest : public ::testing::Test {
 protected:
  HistoryTest() : bc_(broadcast::NewBroadcastController("test", nullptr, base::Logger())), rec_(*bc_) {
    domains_ = domains::New(*bc_);
    // Success is an empty error, which converts to false. EXPECT is used because the ASSERT macros
    // return from the function, which a constructor does not allow.
    EXPECT_FALSE(domains_->SetWithTypeDevice(".host", ".host"));
    events_ = ::events::New(*bc_, *domains_, base::Logger());
    triggers_.owners["T1"] = {"E1", 0};
    history_ = New(*bc_, *events_, triggers_);
    // The history posts with its own address as broadcaster, so observing has to wait until the
    // object exists.
    rec_.Observe(history_.get());
  }

  // The history's property list in canonical form; a failed conversion is reported as a test
  // failure and gives an empty string.
  std::string Snapshot() {
    auto value = history_->CreatePropertyList(Ctx());
    EXPECT_TRUE(value.has_value()) << value.error().Message();
    return value ? CanonicalXML(*value) : "";
  }
  static std::string Plist(std::string_view body) {
    return CanonicalXML(PlistValue("<plist>" + std::string(body) + "</plist>"));
  }

  // The order matters: rec_ is constructed from *bc_, and members are destroyed in reverse, so
  // history_ goes before the controller, events and triggers it refers to.
  std::unique_ptr<broadcast::BroadcastController> bc_;
  broadcast::testing::Recorder rec_;
  std::unique_ptr<domains::Domains> domains_;
  std::unique_ptr<::events::Events> events_;
  FakeTriggers triggers_;
  std::unique_ptr<History> history_;
};

TEST(KeyText, NamesTheSelectors) {
  EXPECT_EQ(String(KeyInteger::kTriggerCount), "trigger count");
  EXPECT_EQ(String(KeyInteger::kPerformCount), "perform count");
  EXPECT_EQ(String(KeyTime::kLastTriggerTime), "last trigger time");
  EXPECT_EQ(String(KeyTime::kLastPerformStartTime), "last perform start time");
  EXPECT_EQ(String(KeyTime::kLastPerformEndTime), "last perform end time");
  // Both enums have int as their fixed underlying type, so casting these values is well defined. 3
  // lies just past the counters and 0 just before the times.
  EXPECT_EQ(String(static_cast<KeyInteger>(3)), "unknown(3)");
  EXPECT_EQ(String(static_cast<KeyTime>(0)), "unknown(0)");
}

TEST_F(HistoryTest, CountersAndTimes) {
  // No record exists yet: the read gives 0 and posts nothing.
  EXPECT_EQ(history_->GetCount("E1", KeyInteger::kTriggerCount).value(), 0);
  EXPECT_THAT(rec_.posts, IsEmpty());
  ASSERT_FALSE(history_->IncrementCount("E1", KeyInteger::kPerformCount));
  ASSERT_FALSE(history_->IncrementCount("E1", KeyInteger::kPerformCount));
  EXPECT_EQ(history_->GetCount("E1", KeyInteger::kPerformCount).value(), 2);
  EXPECT_THAT(rec_.Names(), ElementsAre("event.history.didchange", "event.history.didchange"));

  rec_.Clear();
  // 3, 4 and 0 fall outside their enums. The calls must fail without a post and leave the counts
  // at 0 and 2.
  base::Error err = history_->IncrementCount("E1", static_cast<KeyInteger>(3));
  EXPECT_EQ(err.Message(), "unknown-key");
  EXPECT_EQ(history_->SetTime("E1", static_cast<KeyTime>(4), base::Unix(1, 0)).Message(), "unknown-key");
  EXPECT_EQ(history_->GetTime("E1", static_cast<KeyTime>(0)).error().Message(), "unknown-key");
  EXPECT_THAT(rec_.posts, IsEmpty());
  EXPECT_EQ(history_->GetCount("E1", KeyInteger::kTriggerCount).value(), 0);
  EXPECT_EQ(history_->GetCount("E1", KeyInteger::kPerformCount).value(), 2);

  EXPECT_EQ(history_->GetTime("E1", KeyTime::kLastPerformEndTime).value(), std::nullopt);
  ASSERT_FALSE(history_->SetTime("E1", KeyTime::kLastPerformEndTime, base::Unix(100, 0)));
  // Taken between the two writes to show that Event copies the values: it keeps 100 while the
  // history moves on to 200.
  auto before = history_->Event("E1");
  ASSERT_FALSE(history_->SetTime("E1", KeyTime::kLastPerformEndTime, base::Unix(200, 0)));
  EXPECT_EQ(before->LastFinished().value, base::Unix(100, 0)) << "a record handed out keeps its time";
  EXPECT_EQ(history_->GetTime("E1", KeyTime::kLastPerformEndTime).value(), base::Unix(200, 0));
  // The two SetTime calls that succeeded since Clear; the refused calls and the reads add none.
  EXPECT_THAT(rec_.posts, SizeIs(2));
}

// Reads make no record: made-up IDs grow neither memory nor the state file.
TEST_F(HistoryTest, ReadsMakeNothing) {
  EXPECT_EQ(history_->GetCount("E7", KeyInteger::kPerformCount).value(), 0);
  EXPECT_EQ(history_->GetTime("E7", KeyTime::kLastTriggerTime).value(), std::nullopt);
  EXPECT_NE(history_->Event("E7"), nullptr);
  // T1 is known to the registry, so this gets past the owner lookup and finds that E1 has no
  // record.
  EXPECT_EQ(history_->TriggerStoreGet("T1", "triggered.first").value(), std::nullopt);
  // An empty dictionary proves that none of the reads above left a record behind.
  EXPECT_EQ(Snapshot(), Plist("<dict/>"));
  EXPECT_THAT(rec_.posts, IsEmpty());
}

TEST_F(HistoryTest, EventLeavesZeroCountsAndUnsetTimesOut) {
  auto record = history_->Event("E9");
  auto* h = dynamic_cast<specification::inmemory::EventHistory*>(record.get());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->PrivateEventID, specification::UniqueID("E9"));
  // These are optionals, so the check is that they are unset, not that they hold zero.
  EXPECT_FALSE(h->PrivateTriggerCount || h->PrivatePerformCount || h->PrivateLastTriggered ||
               h->PrivateLastStarted || h->PrivateLastFinished);

  ASSERT_FALSE(history_->IncrementCount("E9", KeyInteger::kTriggerCount));
  ASSERT_FALSE(history_->SetTime("E9", KeyTime::kLastTriggerTime, base::Unix(60, 0)));
  // Event returns a separate object, so the changes show up only in a new one. The old one is
  // released here, which is why h must be cast again.
  record = history_->Event("E9");
  h = dynamic_cast<specification::inmemory::EventHistory*>(record.get());
  EXPECT_EQ(h->PrivateTriggerCount, 1);
  EXPECT_FALSE(h->PrivatePerformCount.has_value());
  EXPECT_EQ(h->PrivateLastTriggered, base::Unix(60, 0));
  // 60 seconds after the epoch is 00:01:00Z. The perform count is still 0 and the other times are
  // unset, so omitempty leaves them out.
  EXPECT_EQ(Snapshot(), Plist("<dict><key>E9</key><dict><key>trigger.count</key><integer>1</integer>"
                              "<key>trigger.time</key><date>1970-01-01T00:01:00Z</date></dict></dict>"));
}

TEST_F(HistoryTest, ResetsPostOnlyWhenTheyForget) {
  // There is no record to forget, so no post.
  history_->Reset("E1");
  EXPECT_THAT(rec_.posts, IsEmpty());
  ASSERT_FALSE(history_->IncrementCount("E1", KeyInteger::kTriggerCount));
  ASSERT_FALSE(history_->IncrementCount("E2", KeyInteger::kTriggerCount));
  rec_.Clear();
  // E3 has no record; listing it neither creates one nor counts as a change.
  history_->ResetWithExceptions({"E1", "E2", "E3"});
  EXPECT_THAT(rec_.posts, IsEmpty());
  history_->Reset("E1");
  EXPECT_THAT(rec_.posts, SizeIs(1));
  // An empty list keeps nothing. E2's record is the last one left, so dropping it brings the
  // second post.
  history_->ResetWithExceptions({});
  EXPECT_THAT(rec_.posts, SizeIs(2));
  EXPECT_EQ(Snapshot(), Plist("<dict/>"));
}

TEST_F(HistoryTest, TriggerStores) {
  // T9 has no owner, so get, set and remove all return the registry's error.
  auto unknown = history_->TriggerStoreGet("T9", "k");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().Message(), R"(unknown trigger id: "T9")");
  EXPECT_EQ(history_->TriggerStoreSet("T9", "k", base::Unix(1, 0)).Message(), R"(unknown trigger id: "T9")");
  EXPECT_EQ(history_->TriggerStoreRemove("T9", {"k"}).Message(), R"(unknown trigger id: "T9")");
  EXPECT_EQ(Snapshot(), Plist("<dict/>")) << "an unknown trigger makes nothing";

  EXPECT_EQ(history_->TriggerStoreGet("T1", "triggered.first").value(), std::nullopt);

  ASSERT_FALSE(history_->TriggerStoreSet("T1", "triggered.first", base::Unix(10, 0)));
  ASSERT_FALSE(history_->TriggerStoreSet("T1", "triggered.last", base::Unix(20, 0)));
  EXPECT_EQ(history_->TriggerStoreGet("T1", "triggered.last").value(), base::Unix(20, 0));
  // The absent key is ignored, and the other key in the list is still removed.
  ASSERT_FALSE(history_->TriggerStoreRemove("T1", {"triggered.last", "absent"}));
  EXPECT_EQ(history_->TriggerStoreGet("T1", "triggered.last").value(), std::nullopt);
  EXPECT_EQ(history_->TriggerStoreGet("T1", "triggered.first").value(), base::Unix(10, 0));
  // Changes to trigger stores are silent, unlike those to counters and times.
  EXPECT_THAT(rec_.posts, IsEmpty());
}

TEST_F(HistoryTest, RestoreForgetsVanishedEventsAndRoundTrips) {
  const base::reflect::Any fixture =
      PlistValue(events::testing::ReadFixture(std::string(base::testdata::kFolder) + "/history.plist"));
  // Stored before the restore, because restoring drops records whose event is not in the store. E2
  // is left out on purpose so that its record goes.
  ASSERT_FALSE(events_->Set(".host", NewEvent("E1", "")));
  ASSERT_FALSE(history_->RestoreFromPropertyList(Ctx(), fixture));
  EXPECT_THAT(rec_.posts, SizeIs(1)) << "E2 no longer exists";
  EXPECT_EQ(history_->GetCount("E1", KeyInteger::kTriggerCount).value(), 3);
  EXPECT_EQ(history_->TriggerStoreGet("T1", "triggered.first").value(),
            base::Date(2026, base::Month::kFebruary, 28, 22, 10, 0, 0, base::UTC()));

  // With both events stored nothing is pruned, so the restore is silent and a snapshot gives back
  // the whole fixture.
  rec_.Clear();
  ASSERT_FALSE(events_->Set(".host", NewEvent("E2", "")));
  ASSERT_FALSE(history_->RestoreFromPropertyList(Ctx(), fixture));
  EXPECT_THAT(rec_.posts, IsEmpty()) << "every record's event exists";
  EXPECT_EQ(Snapshot(), CanonicalXML(fixture));

  // An array cannot be read as a dictionary of records, so the restore fails before it replaces
  // the map.
  base::Error err = history_->RestoreFromPropertyList(Ctx(), PlistValue("<plist><array/></plist>"));
  EXPECT_TRUE(err);
  EXPECT_EQ(Snapshot(), CanonicalXML(fixture)) << "a value that does not convert changes nothing";

  // An empty value is no error: it restores as no records at all and clears what was there.
  ASSERT_FALSE(history_->RestoreFromPropertyList(Ctx(), base::reflect::Any()));
  EXPECT_EQ(Snapshot(), Plist("<dict/>"));
}

}  // namespace
}  // namespace events::history

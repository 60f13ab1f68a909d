#include "enginetest/harness.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "common/plist/unmarshal.h"
#include "internal/propertylist.h"
#include "specification/inmemory/records.h"

namespace enginetest {
namespace {

using specification::UniqueID;
using events::history::KeyInteger;

const UniqueID kHost(events::domains::kHostDomainID);
const UniqueID kEngine(events::domains::kEngineDomainID);

base::Time At(int hour, int minute, int second = 0) {
  return base::Date(2026, base::Month::kJanuary, 5, hour, minute, second, 0, base::UTC());
}

// Records, on the loop, the performance IDs of the scheduler's
// "actions.didfinish".
class Finished final : public broadcast::Observer {
 public:
  explicit Finished(Harness& h) : h_(h) {
    h_.OnLoop([&] {
      h_.Broadcast().AddObserver(this, dynamic_cast<const void*>(h_.Engine().Scheduler.get()),
                                 {std::string(actions::kNotificationDidFinish)});
    });
  }
  ~Finished() override {
    h_.OnLoop([&] { h_.Broadcast().RemoveObservationsBy(this); });
  }
  base::Error BroadcasterDidNotify(const base::Context&, broadcast::BroadcastController&, broadcast::Broadcaster,
                                   std::string_view, const broadcast::Info& info) override {
    std::lock_guard lock(mu_);
    ids_.push_back(actions::Identifier(info).value_or("?"));
    return {};
  }
  std::vector<std::string> IDs() {
    std::lock_guard lock(mu_);
    return ids_;
  }

 private:
  Harness& h_;
  std::mutex mu_;
  std::vector<std::string> ids_;
};

// The state of a fixture: "Nap" (once at 09:00:00Z, no conditions, sleep 60)
// and "Idle" (daily at 12:00, no actions) in ".host".
std::string NapState() {
  Harness h(At(8, 0));
  h.OnLoop([&] {
    for (const char* json : {
             R"({"uniqueID":"Nap","name":"Nap","triggers":[{"type":"once","date":"2026-01-05T09:00:00Z"}],)"
             R"("criteria":{"conditions":[]},"actions":[{"type":"sleep","seconds":60}]})",
             R"({"uniqueID":"Idle","name":"Idle","triggers":[{"type":"daily","secondsFromMidnight":43200,)"
             R"("days":["Saturday","Sunday","Monday","Tuesday","Wednesday","Thursday","Friday"]}],)"
             R"("criteria":{"conditions":[]},"actions":[]})"}) {
      auto event = std::make_shared<specification::inmemory::Event>();
      ASSERT_FALSE(base::json::Unmarshal(json, *event));
      ASSERT_FALSE(h.Engine().Events->Set(kHost, event));
    }
  });
  auto bytes = h.Snapshot();
  EXPECT_TRUE(bytes.has_value()) << bytes.error().Message();
  return bytes.value_or("");
}

// The effects journaled from index from on, with the power events' lists.
struct Effect {
  std::string name;
  std::vector<standin::PowerEvent> events;
};
std::vector<Effect> EffectsSince(Harness& h, size_t from) {
  auto journal = h.Journal();
  EXPECT_TRUE(journal.has_value());
  std::vector<Effect> out;
  for (size_t i = from; journal && i < journal->size(); ++i) {
    const standin::JournalEntry& e = (*journal)[i];
    if (e.effect.empty()) continue;
    Effect effect{e.effect, {}};
    if (e.effect == "power events") {
      EXPECT_FALSE(base::json::Unmarshal(e.detail.at("events"), effect.events));
    }
    out.push_back(std::move(effect));
  }
  return out;
}

std::vector<std::string> Names(Harness& h, const UniqueID& domain) {
  std::vector<std::string> out;
  EXPECT_FALSE(h.Engine().Domains->WalkDomainEvents(
      domain, [&](const UniqueID&, const std::string&, const events::EventPtr& e) {
        out.push_back(e->Name().value.value_or("") + " " + e->Tool().value.value_or(""));
        return base::Error();
      }));
  return out;
}

// A dated sleep carried end to end, then across a restart.
TEST(HarnessTest, DatedSleepAcrossARestart) {
  const std::string state = NapState();
  std::string bytes, performance;
  UniqueID idleTrigger;
  {
    Harness h(At(8, 59));
    ASSERT_FALSE(h.Restore(state));
    h.Settle();
    size_t before = h.Journal()->size();
    h.Advance(90 * base::Second);  // 09:00:30

    auto effects = EffectsSince(h, before);
    auto wake = std::find_if(effects.begin(), effects.end(), [](const Effect& e) {
      return e.name == "power events" && e.events.size() == 1 && e.events[0].eventtype == "wake" &&
             e.events[0].time.Equal(At(9, 1, 30));
    });
    ASSERT_NE(wake, effects.end());
    EXPECT_EQ(std::count_if(wake, effects.end(), [](const Effect& e) { return e.name == "sleep"; }), 1);
    EXPECT_EQ(std::count_if(effects.begin(), wake, [](const Effect& e) { return e.name == "sleep"; }), 0);
    EXPECT_EQ(h.Engine().History->GetCount(UniqueID("Nap"), KeyInteger::kTriggerCount), 1);
    EXPECT_EQ(h.Engine().History->GetCount(UniqueID("Nap"), KeyInteger::kPerformCount), 1);
    EXPECT_EQ(Names(h, kEngine), (std::vector<std::string>{"Nap... kivo.tarnwick.engine.continuation"}));

    auto active = h.Engine().Scheduler->ActiveEvents(h.Context());
    ASSERT_TRUE(active.has_value());
    ASSERT_EQ(active->size(), 1u);
    performance = active->at(0)->ActiveID().value->value;
    auto idle = h.Engine().Triggers->TriggersWithEventID(UniqueID("Idle"));
    ASSERT_EQ(idle.size(), 1u);
    idleTrigger = idle[0];

    auto snapshot = h.Snapshot();
    ASSERT_TRUE(snapshot.has_value()) << snapshot.error().Message();
    bytes = *snapshot;
    std::map<std::string, base::reflect::Any> values;
    ASSERT_FALSE(common::plist::Unmarshal(bytes, values).err);
    std::map<std::string, std::string> continuations;
    ASSERT_FALSE(internal::UnmarshalPropertyList(values["qke.actions"], continuations));
    ASSERT_EQ(continuations.size(), 1u);
    EXPECT_EQ(continuations.begin()->second, performance);
    eventscheduler::propertyList scheduler;
    ASSERT_FALSE(internal::UnmarshalPropertyList(values["qke.scheduler"], scheduler));
    EXPECT_EQ(scheduler.Performing, (std::map<std::string, std::string>{{performance, "Nap"}}));
  }

  Harness h(At(9, 1));
  Finished finished(h);
  ASSERT_FALSE(h.Restore(bytes));
  h.Settle();
  auto active = h.Engine().Scheduler->ActiveEvents(h.Context());
  ASSERT_EQ(active->size(), 1u);
  EXPECT_EQ(active->at(0)->ActiveID().value->value, performance);
  EXPECT_EQ(h.Engine().Triggers->TriggersWithEventID(UniqueID("Idle")), std::vector<UniqueID>{idleTrigger});

  size_t before = h.Journal()->size();
  h.Advance(30 * base::Second);  // 09:01:30: the continuation runs
  auto ids = finished.IDs();
  EXPECT_EQ(ids.size(), 2u);
  EXPECT_NE(std::find(ids.begin(), ids.end(), performance), ids.end());
  EXPECT_TRUE(Names(h, kEngine).empty());
  EXPECT_TRUE(h.Engine().Scheduler->ActiveEvents(h.Context())->empty());
  EXPECT_TRUE(h.Engine().Triggers->TriggersWithEventID(UniqueID("Nap")).empty());
  auto effects = EffectsSince(h, before);
  auto last = std::find_if(effects.rbegin(), effects.rend(), [](const Effect& e) { return e.name == "power events"; });
  ASSERT_NE(last, effects.rend());
  EXPECT_TRUE(last->events.empty());
}

TEST(HarnessTest, RestoreFailuresNameTheirStore) {
  Harness h(At(8, 0));
  // A scheduler dictionary whose flag is of the wrong type.
  std::map<std::string, std::map<std::string, std::string>> wrong{{"qke.scheduler", {{"enabled", "yes"}}}};
  auto bytes = common::plist::Marshal(wrong, common::plist::FormatBinary);
  ASSERT_TRUE(bytes.has_value());
  base::Error err = h.Restore(*bytes);
  EXPECT_TRUE(err.Message().starts_with("\"qke.scheduler\": ")) << err.Message();
}

}  // namespace
}  // namespace enginetest

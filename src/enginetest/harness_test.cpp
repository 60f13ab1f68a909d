/*
 * Drives the whole engine through the harness with events given as JSON and checks what fires,
 * what performs and what reaches the platform's journal. Most tests have two stages: one harness
 * stores the events and yields a snapshot, and a second, built after the first is gone, restores
 * it and moves its fake clock. Observers registered on the loop collect notifications under a
 * mutex, and the test thread reads them once the clock has moved. Expected instants are written in
 * UTC while many schedules run in Berlin time, one hour ahead in January, so a daily 09:00 is
 * expected at 08:00Z.
 */
#include "enginetest/harness.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "astronomic/astronomic.h"
#include "base/json/json.h"
#include "common/plist/unmarshal.h"
#include "internal/propertylist.h"
#include "platform/platform_testing.h"
#include "specification/inmemory/records.h"
#include "triggers/transformer/transformer.h"

namespace enginetest {
namespace {

using specification::UniqueID;
using events::history::KeyInteger;

// Fixture events are stored in the first domain; the events that wait to continue a sleeping
// performance are looked up in the second.
const UniqueID kHost(events::domains::kHostDomainID);
const UniqueID kEngine(events::domains::kEngineDomainID);

base::Time At(int hour, int minute, int second = 0) {
  return base::Date(2026, base::Month::kJanuary, 5, hour, minute, second, 0, base::UTC());
}

// Records, on the loop, the performance IDs of the scheduler's
// "actions.didfinish".
class Finished final : public broadcast::Observer {
 public:
  // The cast to const void* gives the address of the complete object, whichever interface the
  // pointer has, so the observer is tied to this one scheduler. Declare a Finished after its
  // harness: its destructor still needs the loop.
  explicit Finished(Harness& h) : h_(h) {
    h_.OnLoop([&] {
      h_.Broadcast().AddObserver(this, dynamic_cast<const void*>(h_.Engine().Scheduler.get()),
                                 {std::string(actions::kNotificationDidFinish)});
    });
  }
  ~Finished() override {
    // Removal runs on the loop and is waited for, so no notification can be halfway through this
    // object when its members go.
    h_.OnLoop([&] { h_.Broadcast().RemoveObservationsBy(this); });
  }
  base::Error BroadcasterDidNotify(const base::Context&, broadcast::BroadcastController&, broadcast::Broadcaster,
                                   std::string_view, const broadcast::Info& info) override {
    // The loop thread appends while the test thread may call IDs, so both take the mutex.
    std::lock_guard lock(mu_);
    // A notification without an identifier is kept as "?", so that it still counts in the size
    // checks.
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
  // This harness never settles, so its loop does not start and the events are stored on the
  // calling thread. At 08:00 the nap is an hour ahead, so the snapshot holds it unfired.
  Harness h(At(8, 0));
  h.OnLoop([&] {
    for (const char* json : {
             R"({"uniqueID":"Nap","name":"Nap","triggers":[{"type":"once","date":"2026-01-05T09:00:00Z"}],)"
             R"("criteria":{"conditions":[]},"actions":[{"type":"sleep","seconds":60}]})",
             R"({"uniqueID":"Idle","name":"Idle","triggers":[{"type":"daily","secondsFromMidnight":43200,)"
             R"("days":["Saturday","Sunday","Monday","Tuesday","Wednesday","Thursday","Friday"]}],)"
             R"("criteria":{"conditions":[]},"actions":[]})"}) {
      auto event = std::make_shared<specification::inmemory::Event>();
      // ASSERT needs a function that returns void, which the lambda is and NapState is not. A
      // failure leaves only the lambda; the snapshot below is still taken.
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
// The index counts raw journal entries, including those without an effect that are skipped here.
// Callers therefore take it from the journal's size before the step under test, not from an
// earlier result's size.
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
        // Name and tool are joined by a space, and an absent value becomes an empty string, so one
        // comparison checks both.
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
    // The inner scope ends this harness before the second one is built; only the strings and the
    // trigger ID declared above outlive it.
    Harness h(At(8, 59));
    ASSERT_FALSE(h.Restore(state));
    h.Settle();
    size_t before = h.Journal()->size();
    // The jump passes the 09:00:00 date by 30 seconds. The nap runs at the new now, so its 60
    // seconds count from 09:00:30 and the wake is expected at 09:01:30, not at 09:01:00.
    h.Advance(90 * base::Second);  // 09:00:30

    auto effects = EffectsSince(h, before);
    auto wake = std::find_if(effects.begin(), effects.end(), [](const Effect& e) {
      return e.name == "power events" && e.events.size() == 1 && e.events[0].eventtype == "wake" &&
             e.events[0].time.Equal(At(9, 1, 30));
    });
    ASSERT_NE(wake, effects.end());
    // The two counts together fix the order: no sleep before the wake is scheduled, exactly one
    // after it. A machine put to sleep first would have nothing set to wake it.
    EXPECT_EQ(std::count_if(wake, effects.end(), [](const Effect& e) { return e.name == "sleep"; }), 1);
    EXPECT_EQ(std::count_if(effects.begin(), wake, [](const Effect& e) { return e.name == "sleep"; }), 0);
    EXPECT_EQ(h.Engine().History->GetCount(UniqueID("Nap"), KeyInteger::kTriggerCount), 1);
    EXPECT_EQ(h.Engine().History->GetCount(UniqueID("Nap"), KeyInteger::kPerformCount), 1);
    EXPECT_EQ(Names(h, kEngine), (std::vector<std::string>{"Nap... kivo.tarnwick.engine.continuation"}));

    auto active = h.Engine().Scheduler->ActiveEvents(h.Context());
    ASSERT_TRUE(active.has_value());
    ASSERT_EQ(active->size(), 1u);
    // The performance's ID is the thread through the rest of the test: it must appear in both
    // stored values, be active again after the restore and be among those that finish.
    performance = active->at(0)->ActiveID().value->value;
    auto idle = h.Engine().Triggers->TriggersWithEventID(UniqueID("Idle"));
    ASSERT_EQ(idle.size(), 1u);
    // Kept to show that the restore brings back the same trigger under its old ID instead of
    // making a new one for the event.
    idleTrigger = idle[0];

    auto snapshot = h.Snapshot();
    ASSERT_TRUE(snapshot.has_value()) << snapshot.error().Message();
    bytes = *snapshot;
    std::map<std::string, base::reflect::Any> values;
    ASSERT_FALSE(common::plist::Unmarshal(bytes, values).err);
    std::map<std::string, std::string> continuations;
    // The snapshot is decoded in two steps, first the dictionary of stores and then the one
    // store's own value. Here the single entry's value is the sleeping performance's ID.
    ASSERT_FALSE(internal::UnmarshalPropertyList(values["qke.actions"], continuations));
    ASSERT_EQ(continuations.size(), 1u);
    EXPECT_EQ(continuations.begin()->second, performance);
    eventscheduler::propertyList scheduler;
    ASSERT_FALSE(internal::UnmarshalPropertyList(values["qke.scheduler"], scheduler));
    EXPECT_EQ(scheduler.Performing, (std::map<std::string, std::string>{{performance, "Nap"}}));
  }

  // The new clock starts 30 seconds before the stored wake date, so the performance must still be
  // waiting after Settle.
  Harness h(At(9, 1));
  // Registered before the restore, so a performance that ended too early, during Restore or
  // Settle, would show up in the count of two below.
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
  // Two performances finish in this step, and the one that slept through the restart must be among
  // them.
  EXPECT_EQ(ids.size(), 2u);
  EXPECT_NE(std::find(ids.begin(), ids.end(), performance), ids.end());
  EXPECT_TRUE(Names(h, kEngine).empty());
  EXPECT_TRUE(h.Engine().Scheduler->ActiveEvents(h.Context())->empty());
  // The "once" trigger has fired and must not have come back with the restore.
  EXPECT_TRUE(h.Engine().Triggers->TriggersWithEventID(UniqueID("Nap")).empty());
  auto effects = EffectsSince(h, before);
  // The search runs from the end because the power events list is journaled anew when it changes;
  // the last one must be empty, with no wake left over.
  auto last = std::find_if(effects.rbegin(), effects.rend(), [](const Effect& e) { return e.name == "power events"; });
  ASSERT_NE(last, effects.rend());
  EXPECT_TRUE(last->events.empty());
}

TEST(HarnessTest, RestoreFailuresNameTheirStore) {
  // The flag is the string "yes" where a boolean belongs, so the bytes are a well-formed property
  // list and the failure comes from the store, whose quoted key must lead the message.
  Harness h(At(8, 0));
  // A scheduler dictionary whose flag is of the wrong type.
  std::map<std::string, std::map<std::string, std::string>> wrong{{"qke.scheduler", {{"enabled", "yes"}}}};
  auto bytes = common::plist::Marshal(wrong, common::plist::Format::kBinary);
  ASSERT_TRUE(bytes.has_value());
  base::Error err = h.Restore(*bytes);
  EXPECT_TRUE(err.Message().starts_with("\"qke.scheduler\": ")) << err.Message();
}

// ---- no trigger lost ----

base::Location Zone(const char* name) { return base::LoadLocation(name).value(); }
base::Time Z(int year, int month, int day, int hour, int minute = 0, int second = 0) {
  return base::Date(year, static_cast<base::Month>(month), day, hour, minute, second, 0, base::UTC());
}
base::Time Jan(int day, int hour, int minute = 0, int second = 0) { return Z(2026, 1, day, hour, minute, second); }

// The fired triggers' events with the clock's time, recorded on the loop.
class Fired final : public broadcast::Observer {
 public:
  struct Firing {
    std::string event;
    base::Time at;
    // Equal compares instants and ignores the zone: the clock runs in local time while the
    // expectations are in UTC, so 09:00 in Berlin matches 08:00Z.
    bool operator==(const Firing& o) const { return event == o.event && at.Equal(o.at); }
  };
  explicit Fired(Harness& h) : h_(h) {
    h_.OnLoop([&] {
      h_.Broadcast().AddObserver(this, dynamic_cast<const void*>(h_.Engine().Triggers.get()),
                                 {std::string(triggers::trigger::kTriggered)});
    });
  }
  ~Fired() override {
    h_.OnLoop([&] { h_.Broadcast().RemoveObservationsBy(this); });
  }
  // The time recorded is the fake clock's now, not the trigger's due date. The two agree only if
  // the clock is stepped exactly onto the due date, which is what RunUntil does.
  base::Error BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController&, broadcast::Broadcaster,
                                   std::string_view, const broadcast::Info& info) override {
    const auto* id = info.Get<UniqueID>(triggers::kEventIDKey);
    std::lock_guard lock(mu_);
    all_.push_back({id ? id->value : "?", ctx.Clock().Now()});
    return {};
  }
  std::vector<Firing> All() {
    std::lock_guard lock(mu_);
    return all_;
  }

 private:
  Harness& h_;
  std::mutex mu_;
  std::vector<Firing> all_;
};
// GoogleTest finds this by argument-dependent lookup and uses it to print mismatched firings as
// event@time.
void PrintTo(const Fired::Firing& f, std::ostream* os) { *os << f.event << "@" << f.at.Format(base::kRFC3339); }

// Stores the events (JSON, in ".host") and hands back the state.
std::string StateOf(const base::Time& at, const std::vector<std::string>& events) {
  // The harness lives only in this call, so a caller can build its own on the result. Its clock
  // stands at the instant of the later restore, in the same zone.
  Harness h(at);
  h.OnLoop([&] {
    for (const std::string& json : events) {
      auto event = std::make_shared<specification::inmemory::Event>();
      ASSERT_FALSE(base::json::Unmarshal(json, *event)) << json;
      ASSERT_FALSE(h.Engine().Events->Set(kHost, event)) << json;
    }
  });
  auto bytes = h.Snapshot();
  EXPECT_TRUE(bytes.has_value()) << bytes.error().Message();
  return bytes.value_or("");
}

// The ID doubles as the name, and the last argument goes into the conditions list. With no
// actions, such an event shows only when it fires and whether it performs.
std::string Event(const std::string& id, const std::string& triggers, const std::string& more = "") {
  return R"({"uniqueID":")" + id + R"(","name":")" + id + R"(","triggers":[)" + triggers +
         R"(],"criteria":{"conditions":[)" + more + R"(]},"actions":[]})";
}
// The hour is local wall time: Daily(9) gives 32400 seconds from midnight. Extra fields are pasted
// in after the days, so they must bring their own leading comma.
std::string Daily(int hour, int minute = 0, const std::string& more = "") {
  return R"({"type":"daily","secondsFromMidnight":)" + std::to_string(hour * 3600 + minute * 60) +
         R"(,"days":["Saturday","Sunday","Monday","Tuesday","Wednesday","Thursday","Friday"])" + more + "}";
}
std::string Cron(const std::string& expression) {
  return R"({"type":"cron","cron":{"type":"single","expression":")" + expression + R"("}})";
}

// The date queued for the event's trigger at index; zero when none.
base::Time QueuedAt(Harness& h, const std::string& event, int64_t index = 0) {
  // Stays zero when the event has no trigger at that index or the trigger has no parameters, which
  // is how tests see that a trigger is gone. OnLoop waits, so the value is set before the return.
  base::Time out;
  h.OnLoop([&] {
    auto id = h.Engine().Triggers->TriggerIDWithEventID(UniqueID(event), index);
    if (!id) return;
    auto parameters = h.Engine().Triggers->ParametersWithTriggerID(*id);
    if (parameters) out = triggers::TriggerDate(*parameters).date;
  });
  return out;
}

// Steps the clock exactly onto each due date of the events' triggers up to
// until, then onto until.
void RunUntil(Harness& h, const std::vector<std::string>& events, const base::Time& until) {
  // Each pass takes the earliest queued date and jumps there, which fires it and queues its
  // successor. The loop ends only because firing moves the date on or clears it. With A at 07:00Z
  // and B at 08:00Z it steps to 07:00, then 08:00, then to A's next day.
  for (;;) {
    base::Time next;
    for (const auto& event : events) {
      // Only the triggers at index 0 and 1 are followed; a third trigger on a fixture event would
      // be jumped over and recorded late.
      for (int64_t index = 0; index < 2; index++) {
        base::Time at = QueuedAt(h, event, index);
        if (!at.IsZero() && (next.IsZero() || at.Before(next))) next = at;
      }
    }
    if (next.IsZero() || next.After(until)) break;
    h.Advance(next.Sub(h.Clock().Now()));
  }
  // Skipped when the last step already landed on the limit, or when the limit is the starting
  // time.
  if (until.After(h.Clock().Now())) h.Advance(until.Sub(h.Clock().Now()));
}

// The shifts the scatter draws, in order, while it lives.
class Shifts {
 public:
  // An empty list leaves the usual draw in place. Otherwise the hook holds a pointer to this
  // object, so it must be declared before the harness that draws from it and thus be destroyed
  // after it.
  explicit Shifts(std::vector<int64_t> shifts) : shifts_(std::move(shifts)) {
    if (shifts_.empty()) return;
    triggers::transformer::SetScatterDraw([this](int64_t) {
      std::lock_guard lock(mu_);
      // A draw too many fails the test and yields 0; shifts left unused are not an error, so a row
      // may list a spare one to show what a wrong second draw would give.
      EXPECT_LT(next_, shifts_.size()) << "more draws than shifts";
      return next_ < shifts_.size() ? shifts_[next_++] : 0;
    });
  }
  ~Shifts() { triggers::transformer::SetScatterDraw(nullptr); }

 private:
  std::mutex mu_;
  std::vector<int64_t> shifts_;
  size_t next_ = 0;
};

// Dated triggers in Berlin, restored, then stepped onto every due time: no
// occurrence is lost and none fires twice.
TEST(NoTriggerLostTest, DatedOccurrences) {
  using Act = std::function<void(Harness&, const UniqueID& trigger)>;
  // The IDs in the queued list are also the ones RunUntil follows, and the first of them names the
  // event whose trigger the act receives. Each event of a row must therefore be listed there, even
  // when its expected date is zero.
  struct Case {
    std::string name;
    std::vector<std::string> events;
    base::Time restore;
    std::vector<int64_t> shifts;
    base::Time actAt;  // zero: no act
    Act act;
    base::Time until;
    std::vector<Fired::Firing> fired;
    std::vector<std::pair<std::string, base::Time>> queued;
  };
  // Builds an act that cancels up to and including the given instant; without one it cancels just
  // the queued occurrence.
  auto cancel = [](std::optional<base::Time> until) {
    return [until](Harness& h, const UniqueID& trigger) {
      h.OnLoop([&] { EXPECT_FALSE(h.Engine().Scheduler->TriggerCancel(h.Context(), trigger, until).err); });
    };
  };
  // In the scattered rows the shift is in seconds: 08:00Z with -480 fires at 07:52Z, and the next
  // day's +300 gives 08:05Z. Restored at 07:55Z, the same first draw is already past, so nothing
  // fires that day and the second draw is queued. In the first row A is due exactly at the restore
  // and starts with the next day.
  const std::vector<Case> cases = {
      {"an occurrence at the restore and one at its firing go on to the next day",
       {Event("A", Daily(8)), Event("B", Daily(9))}, Jan(5, 7), {}, {}, {}, Jan(7, 8),
       {{"B", Jan(5, 8)}, {"A", Jan(6, 7)}, {"B", Jan(6, 8)}, {"A", Jan(7, 7)}, {"B", Jan(7, 8)}},
       {{"A", Jan(8, 7)}, {"B", Jan(8, 8)}}},
      {"a cancel until an occurrence skips it too",
       {Event("E", Daily(9))}, Jan(5, 7), {}, Jan(5, 7, 0, 10), cancel(Jan(6, 8)), Jan(7, 8),
       {{"E", Jan(7, 8)}}, {{"E", Jan(8, 8)}}},
      {"an adjusted occurrence is followed by the daily one",
       {Event("E", Daily(9))}, Jan(5, 7), {}, Jan(5, 7, 0, 10),
       [](Harness& h, const UniqueID& trigger) {
         // The daily 08:00Z is moved to 09:30Z. It must fire once, at the new time, and the
         // following day returns to 08:00Z.
         h.OnLoop([&] { EXPECT_FALSE(h.Engine().Scheduler->TriggerAdjust(h.Context(), trigger, Jan(5, 9, 30))); });
       },
       Jan(5, 9, 30), {{"E", Jan(5, 9, 30)}}, {{"E", Jan(6, 8)}}},
      {"a scattered once fires once",
       {Event("E", R"({"type":"once","date":"2026-01-05T10:00:00Z","scatter":600})")}, Jan(5, 8), {-480, 300}, {},
       {}, Jan(5, 12), {{"E", Jan(5, 9, 52)}}, {{"E", base::Time()}}},
      {"a scattered daily keeps its draw after firing",
       {Event("E", Daily(9, 0, R"(,"scatter":600)"))}, Jan(5, 7), {-480, 300}, {}, {}, Jan(6, 7),
       {{"E", Jan(5, 7, 52)}}, {{"E", Jan(6, 8, 5)}}},
      {"a scattered daily drawn before its restore goes on to the next day",
       {Event("E", Daily(9, 0, R"(,"scatter":600)"))}, Jan(5, 7, 55), {-480, 300}, {}, {}, Jan(6, 7),
       {}, {{"E", Jan(6, 8, 5)}}},
      {"a cancelled scattered daily does not come back",
       {Event("E", Daily(9, 0, R"(,"scatter":600)"))}, Jan(5, 7), {-300, 0}, Jan(5, 7, 10), cancel(std::nullopt),
       Jan(6, 7, 59), {}, {{"E", Jan(6, 8)}}},
  };
  const base::Location berlin = Zone("Europe/Berlin");
  // A lambda per row: a failed assertion ends the row, not the table.
  for (const Case& c : cases) [&] {
    SCOPED_TRACE(c.name);
    std::vector<std::string> ids;
    for (const auto& [id, at] : c.queued) ids.push_back(id);
    const std::string state = StateOf(c.restore.In(berlin), c.events);
    // Installed after StateOf, so that storing the fixture cannot use up a shift meant for the
    // restored engine.
    Shifts shifts(c.shifts);
    Harness h(c.restore.In(berlin));
    // Observes before the restore, so an occurrence fired during start-up would appear in the list
    // too.
    Fired fired(h);
    ASSERT_FALSE(h.Restore(state));
    h.Settle();
    if (!c.actAt.IsZero()) {
      RunUntil(h, ids, c.actAt);
      auto trigger = h.Engine().Triggers->TriggerIDWithEventID(UniqueID(ids[0]), 0);
      ASSERT_TRUE(trigger.has_value());
      c.act(h, *trigger);
    }
    RunUntil(h, ids, c.until);
    EXPECT_EQ(fired.All(), c.fired);
    for (const auto& [id, at] : c.queued) {
      // A zero expectation holds when QueuedAt finds nothing, as for the "once" that has fired.
      EXPECT_TRUE(QueuedAt(h, id).Equal(at)) << id << " queued at " << QueuedAt(h, id).Format(base::kRFC3339);
    }
  }();
}

// A refused trigger stops neither its event's other triggers nor the
// events after it, on restore as on enable.
TEST(NoTriggerLostTest, RefusedTriggerStopsNothing) {
  const base::Location berlin = Zone("Europe/Berlin");
  const std::vector<std::string> ids = {"a", "b", "c"};
  // The weekday cron of "b" is the trigger that gets refused. It would be due at 08:00Z and the
  // daily one beside it at 09:00Z, so the time of the first "b" shows which of the two ran.
  const std::string state = StateOf(Jan(5, 7, 10).In(berlin), {Event("a", Cron("0 * * * *")),
                                                                 Event("b", Cron("0 9 * * 1-5") + "," + Daily(10)),
                                                                 Event("c", Cron("30 * * * *"))});
  auto log = std::make_shared<platform::testing::LogCapture>();
  Harness h(Jan(5, 7, 10).In(berlin), base::Logger(log));
  Fired fired(h);
  ASSERT_FALSE(h.Restore(state));
  h.Settle();
  auto refused = log->With("enqueue on restore error");
  ASSERT_EQ(refused.size(), 1u);
  RunUntil(h, ids, Jan(5, 9));
  std::map<std::string, base::Time> first;
  // emplace keeps the earliest firing of each event; "a" and "c" fire more than once before
  // 09:00Z.
  for (const auto& f : fired.All()) first.emplace(f.event, f.at);
  EXPECT_EQ(first.size(), 3u);
  EXPECT_TRUE(first["c"].Equal(Jan(5, 7, 30)));
  EXPECT_TRUE(first["a"].Equal(Jan(5, 8)));
  EXPECT_TRUE(first["b"].Equal(Jan(5, 9)));

  base::Error off, on;
  // Both calls share one function on the loop, so no cycle runs between disabling and enabling.
  h.OnLoop([&] {
    off = h.Engine().Scheduler->SetEnabled(h.Context(), false);
    on = h.Engine().Scheduler->SetEnabled(h.Context(), true);
  });
  EXPECT_FALSE(off);
  // Enabling reports the refused trigger as its error, yet the queued dates below show that the
  // other triggers were taken up.
  EXPECT_TRUE(on);
  // The one refusal, as the restore logged it.
  EXPECT_EQ(on.Message(), refused[0].attrs["scheduler.error"]);
  EXPECT_TRUE(QueuedAt(h, "a").Equal(Jan(5, 10)));
  EXPECT_TRUE(QueuedAt(h, "b", 1).Equal(Jan(6, 9)));
  EXPECT_TRUE(QueuedAt(h, "c").Equal(Jan(5, 9, 30)));
}

// A time-aware condition that answers "no" later: every hour fires, none
// performs, and the next hour is queued each time.
TEST(NoTriggerLostTest, DelayedNoKeepsTheNextOccurrence) {
  const base::Location berlin = Zone("Europe/Berlin");
  const std::string state = StateOf(
      Jan(5, 8, 50).In(berlin), {Event("E", Cron("0 * * * *"), R"({"type":"delayed boolean","canPerform":false})")});
  Harness h(Jan(5, 8, 50).In(berlin));
  Fired fired(h);
  ASSERT_FALSE(h.Restore(state));
  h.Settle();
  std::vector<Fired::Firing> want;
  for (int hour : {9, 10, 11}) {
    // The range ends on the firing itself, so the date read afterwards is the successor: after
    // 09:00Z it must be 10:00Z, although the condition has kept the event from performing.
    RunUntil(h, {"E"}, Jan(5, hour));
    want.push_back({"E", Jan(5, hour)});
    EXPECT_TRUE(QueuedAt(h, "E").Equal(Jan(5, hour + 1))) << hour;
  }
  EXPECT_EQ(fired.All(), want);
  EXPECT_EQ(h.Engine().History->GetCount(UniqueID("E"), KeyInteger::kPerformCount), 0);
  EXPECT_TRUE(h.Engine().Scheduler->ActiveEvents(h.Context())->empty());
}

// Sun triggers across days without their event: the trigger waits for the
// first day that has it, and the event's other triggers are unharmed.
TEST(NoTriggerLostTest, SunTriggersOutlastDaysWithoutTheirEvent) {
  struct Case {
    std::string name;
    const char* zone;
    double latitude, longitude;
    specification::AstronomicalSunEvent at;
    base::Time restore;
    base::Time until;
    int noons;  // noon firings expected by then
    base::Time from, to;  // the queued sun date lies between
  };
  using specification::AstronomicalSunEvent;
  // In the first row 11:00Z is 12:00 in Oslo, so the noon at the restore does not count and only
  // the next day's does. In the second the restore is at 13:00 local, and the noons from 21
  // November to 2 December make 12. The last row ends where it starts and checks only the queued
  // date.
  const std::vector<Case> cases = {
      {"polar night ahead", "Europe/Oslo", 69.6492, 18.9553, AstronomicalSunEvent::kSunrise, Z(2025, 12, 5, 11),
       Z(2025, 12, 6, 11), 1, Z(2026, 1, 10, 0), Z(2026, 1, 20, 0)},
      {"through the last sunrise", "Europe/Oslo", 69.6492, 18.9553, AstronomicalSunEvent::kSunrise,
       Z(2025, 11, 20, 12), Z(2025, 12, 2, 12), 12, Z(2026, 1, 10, 0), Z(2026, 1, 20, 0)},
      {"no astronomical night in summer", "Europe/London", 51.5074, -0.1278, AstronomicalSunEvent::kNightEnd,
       Z(2026, 6, 10, 0), Z(2026, 6, 10, 0), 0, Z(2026, 7, 15, 0), Z(2026, 8, 1, 0)},
  };
  // A lambda per row: a failed assertion ends the row, not the table.
  for (const Case& c : cases) [&] {
    SCOPED_TRACE(c.name);
    const base::Location zone = Zone(c.zone);
    const std::string sun = base::Sprintf(R"({"type":"sun","at":%q,"geolocation":{"latitude":%v,"longitude":%v}})",
                                          c.at.String(), c.latitude, c.longitude);
    const std::string state = StateOf(c.restore.In(zone), {Event("S", sun + "," + Cron("0 12 * * *"))});
    auto log = std::make_shared<platform::testing::LogCapture>();
    Harness h(c.restore.In(zone), base::Logger(log));
    Fired fired(h);
    ASSERT_FALSE(h.Restore(state));
    h.Settle();
    // A day without the event must count as a day to pass over, not as a refusal.
    EXPECT_TRUE(log->With("enqueue on restore error").empty());
    RunUntil(h, {"S"}, c.until);
    // Each noon at 12:00 local, from the day after the restore.
    int noons = 0;
    // Adds 1 for a firing at 12:00 local. The filter leaves out the sun trigger's own firings,
    // which the second row can also record.
    for (const auto& f : fired.All()) noons += f.at.In(zone).Hour() == 12 && f.at.In(zone).Minute() == 0;
    EXPECT_EQ(noons, c.noons);

    // The first day from the bounds on that has the event.
    base::Time queued = QueuedAt(h, "S", 0);
    EXPECT_TRUE(!queued.Before(c.from) && queued.Before(c.to)) << queued.Format(base::kRFC3339);
    auto event = astronomic::EventFor(astronomic::Event(c.at.code));
    ASSERT_TRUE(event.has_value());
    // Recomputing the crossing for the queued day must return the very same instant, and the day
    // before must have none. Together they show that the trigger waits for the first day after the
    // gap.
    auto same = astronomic::SunCrossing(queued, *event, c.latitude, c.longitude);
    ASSERT_TRUE(same.has_value());
    EXPECT_TRUE(same->Equal(queued));
    EXPECT_FALSE(astronomic::SunCrossing(queued.Add(-24 * base::Hour), *event, c.latitude, c.longitude).has_value());
  }();
}

// The continuation events waiting in ".engine".
std::vector<std::string> Continuations(Harness& h) {
  // Returns IDs rather than names, so that the result can be handed to QueuedAt and RunUntil like
  // any event's.
  std::vector<std::string> out;
  h.OnLoop([&] {
    EXPECT_FALSE(h.Engine().Domains->WalkDomainEvents(
        kEngine, [&](const UniqueID&, const std::string&, const events::EventPtr& e) {
          out.push_back(e->UniqueID().value.value_or(UniqueID()).value);
          return base::Error();
        }));
  });
  return out;
}

// A continuation whose wake date passed while the machine was off or
// asleep ends its performance, and the event carries on.
TEST(NoTriggerLostTest, PassedContinuationEndsItsPerformance) {
  struct Case {
    std::string name;
    int sleep;
    bool restart;  // snapshot at 08:00:30, restore at 08:10; else the clock jumps to 08:05
  };
  const base::Location berlin = Zone("Europe/Berlin");
  // In the first case the wake is due at 08:02Z and the restore comes at 08:10Z; in the second it
  // is due at 08:01Z and the clock jumps to 08:05Z. Either way the date has passed before the
  // engine sees it.
  for (const Case& c : std::vector<Case>{{"restart", 120, true}, {"late wake", 60, false}}) {
    SCOPED_TRACE(c.name);
    const std::string nap =
        R"({"uniqueID":"Nap","name":"Nap","triggers":[)" + Cron("0 * * * *") +
        R"(],"criteria":{"conditions":[]},"actions":[{"type":"sleep","seconds":)" + std::to_string(c.sleep) + "}]}";
    const std::string state = StateOf(Jan(5, 7, 50).In(berlin), {nap});
    auto h = std::make_unique<Harness>(Jan(5, 7, 50).In(berlin));
    ASSERT_FALSE(h->Restore(state));
    RunUntil(*h, {"Nap"}, Jan(5, 8));
    ASSERT_EQ(h->Engine().History->GetCount(UniqueID("Nap"), KeyInteger::kPerformCount), 1);
    ASSERT_EQ(Continuations(*h).size(), 1u);
    std::string bytes;
    if (c.restart) {
      h->Advance(30 * base::Second);
      bytes = h->Snapshot().value_or("");
      // The old harness must go first: make_unique would otherwise build the new one while the old
      // still holds the path table.
      h.reset();
      h = std::make_unique<Harness>(Jan(5, 8, 10).In(berlin));
    }
    // Registered after the 08:00Z firing and on whichever harness is now current, so the single
    // finish expected below is that of the interrupted performance.
    Finished finished(*h);
    if (c.restart) {
      ASSERT_FALSE(h->Restore(bytes));
      h->Settle();
    } else {
      h->Advance(Jan(5, 8, 5).Sub(h->Clock().Now()));
    }
    EXPECT_TRUE(Continuations(*h).empty());
    EXPECT_EQ(finished.IDs().size(), 1u);
    EXPECT_TRUE(h->Engine().Scheduler->ActiveEvents(h->Context())->empty());
    EXPECT_TRUE(QueuedAt(*h, "Nap").Equal(Jan(5, 9)));

    // The next hour performs again, and its continuation fires on time.
    RunUntil(*h, {"Nap"}, Jan(5, 9));
    // The count includes the performance at 08:00Z, so in the restart case it also shows that the
    // history came through the snapshot.
    EXPECT_EQ(h->Engine().History->GetCount(UniqueID("Nap"), KeyInteger::kPerformCount), 2);
    auto waiting = Continuations(*h);
    ASSERT_EQ(waiting.size(), 1u);
    // The clock was stepped exactly onto 09:00Z, so the wake is the full sleep later: 09:02Z in
    // the restart case, 09:01Z in the other.
    const base::Time wake = Jan(5, 9).Add(c.sleep * base::Second);
    EXPECT_TRUE(QueuedAt(*h, waiting[0]).Equal(wake));
    // Attached only now, so the list holds the continuation's firing and not the event's own at
    // 09:00Z.
    Fired fired(*h);
    RunUntil(*h, waiting, wake);
    EXPECT_EQ(fired.All(), (std::vector<Fired::Firing>{{waiting[0], wake}}));
    EXPECT_TRUE(Continuations(*h).empty());
    EXPECT_TRUE(h->Engine().Scheduler->ActiveEvents(h->Context())->empty());
  }
}

}  // namespace
}  // namespace enginetest

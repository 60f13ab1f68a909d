/*
 * Runs a whole engine inside a harness and checks it from the outside: through its controllers,
 * stores, log lines, the journal of effects and the state file. Work that touches the engine's
 * state is mostly handed to the loop with OnLoop; Settle and Advance then let the loop and the
 * clock carry it through. The EndToEnd tests set events from JSON, take a snapshot or restart the
 * daemon, restore, and compare what comes back. A journal size taken beforehand separates the
 * effects of one stage from those of earlier ones.
 */
#include "engine/engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "actions/action/action_testing.h"
#include "base/format.h"
#include "base/json/json.h"
#include "base/os.h"
#include "common/plist/dates_testing.h"
#include "common/plist/marshal.h"
#include "common/plist/unmarshal.h"
#include "enginetest/harness.h"
#include "internal/propertylist.h"
#include "platform/platform.h"
#include "platform/platform_testing.h"
#include "specification/inmemory/records.h"

namespace engine {
namespace {

using specification::ActionType;
using specification::ConditionType;
using specification::TriggerType;

// Events a client would set go into the host domain; the engine domain is where the rest of an
// interrupted action list turns up, as an event such as "E...".
const specification::UniqueID kHost(events::domains::kHostDomainID);
const specification::UniqueID kEngine(events::domains::kEngineDomainID);

// The start of the harness clock, 2026-01-05 09:00:00 UTC. Literals further down are worked out
// from it, such as 09:01:00Z for an event due after 60 s, so moving it means moving them too.
base::Time T0() { return base::Date(2026, base::Month::kJanuary, 5, 9, 0, 0, 0, base::UTC()); }

// Probes the codes 1 to last, both ends included, and returns those for which has is true. Code 0
// is not asked about. Comparing whole sets makes one failure show all the differing codes
// together.
std::set<int64_t> Served(int64_t last, const std::function<bool(int64_t)>& has) {
  std::set<int64_t> out;
  for (int64_t t = 1; t <= last; ++t) {
    if (has(t)) out.insert(t);
  }
  return out;
}

// The codes 1 to last without the missing ones: AllBut(5, {2, 4}) is {1, 3, 5}. A missing code
// outside that range changes nothing.
std::set<int64_t> AllBut(int64_t last, std::set<int64_t> missing) {
  return Served(last, [&](int64_t t) { return !missing.contains(t); });
}

TEST(EngineTest, EveryKindIsServedUnderItsTypes) {
  enginetest::Harness h(T0());
  Engine& e = h.Engine();

  // The lookups take plain integers so that loops can run over the codes; each is turned into its
  // type here.
  auto trigger = [&](int64_t t) { return e.Triggers->Controller(TriggerType(t)); };
  auto condition = [&](int64_t t) { return e.Conditions->Controller(ConditionType(t)); };
  auto action = [&](int64_t t) { return e.Actions->Controller(ActionType(t)); };

  // Daily, duration, cron and sun triggers are turned into dated ones.
  // Every code the model has, so that a new kind is held to it unasked.
  constexpr int64_t triggers = TriggerType::kCount, conditions = ConditionType::kCount, actions = ActionType::kCount;
  // A code that gains or loses its controller changes the left set, so this fails until the list
  // of exceptions agrees with it.
  EXPECT_EQ(Served(triggers, [&](int64_t t) { return trigger(t) != nullptr; }),
            AllBut(triggers, {TriggerType::kDaily.code, TriggerType::kDuration.code, TriggerType::kCron.code,
                              TriggerType::kSun.code}));
  EXPECT_EQ(Served(conditions, [&](int64_t t) { return condition(t) != nullptr; }), AllBut(conditions, {}));
  EXPECT_EQ(Served(actions, [&](int64_t t) { return action(t) != nullptr; }), AllBut(actions, {}));

  // One kind under two types.
  EXPECT_EQ(trigger(20), trigger(21));
  // These compare controller addresses: both codes must lead to the very same object. The next
  // check shows that sharing is not the rule, as two neighbouring await kinds have controllers of
  // their own.
  EXPECT_EQ(action(28), action(29));
  EXPECT_NE(action(3), action(4));

  // Behaviours: none for the kinds that answer later, both flags for the
  // calendar and clock kinds, "immediate" for the rest.
  for (int64_t t = 1; t <= conditions; ++t) {
    auto kind = condition(t);
    // A missing controller has already been reported by the set comparison above; skipping it here
    // keeps the next call from going through a null pointer.
    if (kind == nullptr) continue;
    // The expected bits: 0 for no flag, 3 for both, 1 for "immediate" alone. Type 4 is in the
    // second set and wants 3; type 8 is in neither and wants 1.
    uint8_t want = std::set<int64_t>{2, 6, 7, 9}.contains(t)           ? 0
                   : std::set<int64_t>{3, 4, 5, 14, 18}.contains(t) ? 3
                                                                    : 1;
    EXPECT_EQ(kind->Behaviours().bits, want) << "condition type " << t;
  }

  // What waits: the await kinds, warn and log out; the kinds built plain do
  // not (the others decide by the action they are handed).
  for (int64_t t = 1; t <= actions; ++t) {
    // Codes in neither group are skipped, since the call below passes a null action and can be put
    // only to kinds whose answer does not depend on one. So 23 is skipped, 24 must answer false
    // and 26 must answer true.
    bool waits = (t >= 3 && t <= 22) || t == 26 || t == 31;
    if (!waits && !std::set<int64_t>{1, 2, 24, 25, 27}.contains(t)) continue;
    auto required = action(t)->RequiresTrigger(h.Context(), nullptr);
    ASSERT_TRUE(required.has_value()) << "action type " << t;
    EXPECT_EQ(*required, waits) << "action type " << t;
  }

  // An await kind becomes the trigger of its row: "await relative date"
  // waits for a duration.
  auto relative = std::make_shared<specification::inmemory::Action>();
  // A base::Error tests true when it holds a failure, so ASSERT_FALSE around a call here means
  // that the call must succeed.
  ASSERT_FALSE(base::json::Unmarshal(R"({"type":"await relative date","seconds":60})", *relative));
  actions::action::testing::Performance p;
  auto made = action(16)->CreateTriggers(h.Context(), p, relative);
  ASSERT_TRUE(made.has_value()) << made.error().Message();
  ASSERT_EQ(made->size(), 1u);
  // A duration is one of the four trigger types shown above to have no controller, so what an
  // await kind makes still has to be turned into a dated trigger before it can be served.
  EXPECT_EQ(made->at(0)->Type().value, TriggerType::kDuration);
}

TEST(EngineTest, StoresAndDomainsInTheirOrder) {
  enginetest::Harness h(T0());
  Engine& e = h.Engine();
  // Compared as a vector, so the order counts as much as the names. The same keys name the stores
  // inside the state file, where later tests look them up, so renaming one affects stored state as
  // well.
  EXPECT_EQ(e.Continuation->Keys(),
            (std::vector<std::string>{"qke.ondemand", "qke.scheduler", "qke.actions", "qke.history", "qke.modifications",
                                      "qke.domains", "qke.events", "qke.warnings", "qke.store"}));
  std::vector<std::string> domains;
  // Returning an empty error from the callback lets the walk go on to the next domain.
  ASSERT_FALSE(e.Domains->WalkDomains([&](const specification::UniqueID& id, const std::string&) {
    domains.push_back(id.value);
    return base::Error();
  }));
  EXPECT_EQ(domains, (std::vector<std::string>{".engine", ".host"}));
  EXPECT_NE(e.EngineIdentity(), nullptr);
}

// A stream that closes with a failure.
class FailingStream final : public platform::HostNotificationStream {
 public:
  // The text given here is the whole message of the error that Close returns.
  // HostNotificationStream is itself a NotificationStream, so this one class can stand in for both
  // streams in the close test.
  explicit FailingStream(std::string why) : why_(std::move(why)) {}
  // The stream's own address serves as its identity as a broadcaster.
  broadcast::Broadcaster Broadcaster() const override { return this; }
  // Add and Remove succeed, so an engine can be assembled on this stream and the failure shows
  // first at Close.
  base::Error Add(std::string_view) override { return {}; }
  base::Error Remove(std::string_view) override { return {}; }
  base::Error Close() override { return base::New(why_); }

 private:
  std::string why_;
};

TEST(EngineTest, UnsupportedStreamsAndMonitorAreTolerated) {
  auto capture = std::make_shared<platform::testing::LogCapture>();
  Options options;
  // The three factories take the place of the platform's own, so the result does not depend on
  // what the machine running the test supports.
  options.NewNotifications = [](broadcast::BroadcastController&, base::Logger)
      -> base::Result<std::unique_ptr<platform::NotificationStream>> {
    return std::unexpected(platform::ErrNotSupported);
  };
  options.NewHostNotifications = [](broadcast::BroadcastController&, base::Logger)
      -> base::Result<std::unique_ptr<platform::HostNotificationStream>> {
    return std::unexpected(platform::ErrNotSupported);
  };
  options.NewUserMonitor = [](const base::Context&, broadcast::BroadcastController&,
                              base::Logger) -> base::Result<std::unique_ptr<usermonitor::Monitor>> {
    // The error is wrapped by %w under a prefix, unlike the two above. The engine has to look
    // through the chain for ErrNotSupported; a plain comparison with the outer error would end the
    // assembly.
    return std::unexpected(base::Errorf("sessions: %w", platform::ErrNotSupported));
  };
  enginetest::Harness h(T0(), base::Logger(capture), options);
  Engine& e = h.Engine();
  // A component that is not supported is left as a null pointer, so code that uses one of these
  // three has to allow for null.
  EXPECT_EQ(e.platform, nullptr);
  EXPECT_EQ(e.host, nullptr);
  EXPECT_EQ(e.UserMonitor, nullptr);
  // Each absent component is logged exactly once, at error level, under its own name. The cause is
  // searched for as a part of the text because the monitor's begins with "sessions: ".
  for (const char* message : {"platform", "host", "usermonitor"}) {
    auto lines = capture->With(message);
    ASSERT_EQ(lines.size(), 1u) << message;
    EXPECT_EQ(lines[0].level, base::Level::kError);
    EXPECT_NE(lines[0].attrs["error"].find("not supported"), std::string::npos) << message;
  }
  // The kinds handed the absent components still serve.
  EXPECT_NE(e.Triggers->Controller(TriggerType::kLogIn), nullptr);
  EXPECT_NE(e.Conditions->Controller(ConditionType::kUserSessionTime), nullptr);
}

TEST(EngineTest, OtherFailuresEndAssembly) {
  {
    Options options;
    options.NewHostNotifications = [](broadcast::BroadcastController&, base::Logger)
        -> base::Result<std::unique_ptr<platform::HostNotificationStream>> { return std::unexpected(base::New("boom")); };
    enginetest::Harness h(T0());
    // This engine gets a loop and a broadcast controller of its own, so it cannot clash with the
    // harness's engine and the stream's error is the one that ends the assembly. The harness lends
    // only its context and folder.
    auto loop = runloop::New();
    auto bc = broadcast::NewBroadcastController("second", loop.get(), base::Logger());
    auto made = New(h.Context(), *loop, *bc, nullptr, h.Folder() + "/run/b.sock", base::Logger(), options);
    ASSERT_FALSE(made.has_value());
    // The factory's error comes back unchanged, with nothing put before it.
    EXPECT_EQ(made.error().Message(), "boom");
  }
  // A second engine on one loop: the timer's input is taken.
  enginetest::Harness h(T0());
  // The result needs a value before the lambda runs. An error with a text of its own means that a
  // lambda that never ran fails the message check below instead of passing for the expected error.
  base::Result<std::unique_ptr<Engine>> second = std::unexpected(base::New("not run"));
  h.OnLoop([&] {
    // Uses the loop and broadcast controller on which the harness's engine already runs.
    second = New(h.Context(), h.Loop(), h.Broadcast(), nullptr, h.Folder() + "/run/b.sock", base::Logger());
  });
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().Message(), "duplicate runloop role: timer");
}

TEST(EngineTest, CloseReportsEveryFailure) {
  Options options;
  options.NewNotifications = [](broadcast::BroadcastController&, base::Logger)
      -> base::Result<std::unique_ptr<platform::NotificationStream>> {
    return std::make_unique<FailingStream>("platform stream: broken pipe");
  };
  options.NewHostNotifications = [](broadcast::BroadcastController&, base::Logger)
      -> base::Result<std::unique_ptr<platform::HostNotificationStream>> {
    return std::make_unique<FailingStream>("host stream: broken pipe");
  };
  enginetest::Harness h(T0(), base::Logger(), options);
  base::Error err;
  h.OnLoop([&] { err = h.Engine().Close(); });
  // Both messages are there, joined by a line break with the platform stream first: the first
  // failure does not keep the host stream from being closed.
  EXPECT_EQ(err.Message(), "platform stream: broken pipe\nhost stream: broken pipe");
}

// The whole road of two events, across restarts of the daemon: E (once at
// T0 + 60 s; sleep 30 s, then volume 50) and S (at start-up; mute).
class EndToEnd : public ::testing::Test {
 protected:
  // Sets the two events in a short-lived harness and returns its snapshot as bytes; the harness is
  // gone when the caller gets them. A failed snapshot gives an empty string, which callers check
  // before they go on, as a function that returns a value cannot use ASSERT itself.
  static std::string State() {
    enginetest::Harness h(T0());
    h.OnLoop([&] {
      // Adjacent raw strings join into one text, so the comma after the volume action is what
      // separates the first event from the second.
      for (const char* json : {
               R"({"uniqueID":"E","name":"E","triggers":[{"type":"once","date":"2026-01-05T09:01:00Z"}],)"
               R"("criteria":{"conditions":[]},"actions":[{"type":"sleep","seconds":30},)"
               R"({"type":"audio volume","level":50}]})",
               R"({"uniqueID":"S","name":"S","triggers":[{"type":"start up"}],)"
               R"("criteria":{"conditions":[]},"actions":[{"type":"audio mute","mute":true}]})"}) {
        auto event = std::make_shared<specification::inmemory::Event>();
        // An ASSERT inside a lambda leaves only the lambda. The test or helper around it carries
        // on, although the failure is recorded.
        ASSERT_FALSE(base::json::Unmarshal(json, *event));
        ASSERT_FALSE(h.Engine().Events->Set(kHost, event));
      }
    });
    auto bytes = h.Snapshot();
    EXPECT_TRUE(bytes.has_value());
    return bytes.value_or("");
  }

  // Stores each event (JSON) in the host domain, on the loop, then settles.
  static void SetHostEvents(enginetest::Harness& h, std::initializer_list<const char*> events) {
    // The first event that cannot be read or stored ends this lambda, so the events listed after
    // it are not stored either.
    h.OnLoop([&] {
      for (const char* json : events) {
        auto event = std::make_shared<specification::inmemory::Event>();
        ASSERT_FALSE(base::json::Unmarshal(json, *event)) << json;
        ASSERT_FALSE(h.Engine().Events->Set(kHost, event));
      }
    });
    h.Settle();
  }
  // The dates of an event's queued triggers ("undated" for one without).
  static std::vector<std::string> Queued(enginetest::Harness& h, const specification::UniqueID& event) {
    std::vector<std::string> out;
    for (const specification::UniqueID& id : h.Engine().Triggers->TriggersWithEventID(event)) {
      auto parameters = h.Engine().Triggers->ParametersWithTriggerID(id);
      EXPECT_TRUE(parameters.has_value());
      // The failure is already recorded; going on to the next trigger avoids reading a result that
      // holds no value.
      if (!parameters) continue;
      triggers::DateSetting date = triggers::TriggerDate(*parameters);
      // Formatted in UTC with nanoseconds, so a stray fraction would show in the text, while a
      // whole second reads simply as 2096-01-01T00:00:00Z.
      out.push_back(date.present ? date.date.UTC().Format(base::kRFC3339Nano) : "undated");
    }
    return out;
  }

  // The journal's effects from index from on.
  static std::vector<standin::JournalEntry> Effects(enginetest::Harness& h, size_t from) {
    auto journal = h.Journal();
    EXPECT_TRUE(journal.has_value());
    std::vector<standin::JournalEntry> out;
    // An unreadable journal is reported above and then gives an empty list. Callers take from out
    // of Journal()->size() before the step they are testing, so effects of earlier steps are not
    // counted.
    for (size_t i = from; journal && i < journal->size(); ++i) {
      if (!(*journal)[i].effect.empty()) out.push_back((*journal)[i]);
    }
    return out;
  }
  static size_t Count(const std::vector<standin::JournalEntry>& effects, std::string_view name) {
    return std::count_if(effects.begin(), effects.end(), [&](const auto& e) { return e.effect == name; });
  }
  // The names come in the order of the walk. An event without a name gives an empty string and is
  // not left out, so the length of the list is still the number of events.
  static std::vector<std::string> Names(enginetest::Harness& h, const specification::UniqueID& domain) {
    std::vector<std::string> out;
    EXPECT_FALSE(h.Engine().Domains->WalkDomainEvents(
        domain, [&](const specification::UniqueID&, const std::string&, const events::EventPtr& e) {
          out.push_back(e->Name().value.value_or(""));
          return base::Error();
        }));
    return out;
  }
  // The state file's stores.
  static persistence::Snapshot Stored(enginetest::Harness& h) {
    // Pushes a waiting write out first; without this the file could still hold the state from
    // before the last change.
    h.Engine().Continuation->Flush();
    std::map<std::string, base::reflect::Any> root;
    auto bytes = base::ReadFile(h.StatePath());
    EXPECT_TRUE(bytes.has_value());
    if (bytes) {
      EXPECT_FALSE(common::plist::Unmarshal(*bytes, root).err);
    }
    // The stores sit one level down, under the file's "snapshot" key. If the key is missing or has
    // another type, As gives null and the caller gets an empty snapshot.
    const auto* snapshot = root["snapshot"].As<persistence::Snapshot>();
    return snapshot ? *snapshot : persistence::Snapshot();
  }
  static std::map<std::string, std::string> Continuations(enginetest::Harness& h) {
    std::map<std::string, std::string> out;
    persistence::Snapshot stored = Stored(h);
    // A missing store and a store without entries both give an empty map. Looking first also keeps
    // the index operator from adding the key.
    if (stored.contains("qke.actions")) {
      EXPECT_FALSE(internal::UnmarshalPropertyList(stored["qke.actions"], out));
    }
    return out;
  }
};

TEST_F(EndToEnd, ADatedSleepAndAStartUpAcrossRestarts) {
  const std::string state = State();
  ASSERT_FALSE(state.empty());
  const specification::UniqueID E("E");
  enginetest::Harness h(T0());
  ASSERT_FALSE(h.Restore(state));
  h.Settle();
  // S fires at the first cycle: the host started (as far as it knows).
  EXPECT_EQ(Count(Effects(h, 0), "mute"), 1u);

  // Marks the end of the journal, so that the mute from S just counted stays out of the checks on
  // E.
  size_t before = h.Journal()->size();
  h.Advance(61 * base::Second);
  auto effects = Effects(h, before);
  EXPECT_EQ(Count(effects, "sleep"), 1u);
  // The clock jumps straight to T0 + 61 s, or 09:01:01, and the sleep lasts 30 s from there, so
  // the wake is asked for at 09:01:31 and not 09:01:30. The detail is one text, hence the two
  // searches in it.
  auto wake = std::find_if(effects.begin(), effects.end(), [](const standin::JournalEntry& e) {
    return e.effect == "power events" && e.detail.at("events").find("\"wake\"") != std::string::npos &&
           e.detail.at("events").find("2026-01-05T09:01:31Z") != std::string::npos;
  });
  EXPECT_NE(wake, effects.end());
  // The part of E's list after the sleep is kept as an event in the engine domain, which is how it
  // can outlast a restart.
  EXPECT_EQ(Names(h, kEngine), std::vector<std::string>{"E..."});
  // Written by the watchdog, not asked for.
  EXPECT_EQ(Continuations(h).size(), 1u);
  auto active = h.Engine().Scheduler->ActiveEvents(h.Context());
  ASSERT_TRUE(active.has_value());
  ASSERT_EQ(active->size(), 1u);
  // Kept to show after the restart that the same performance goes on and not a new one.
  const std::string performance = active->at(0)->ActiveID().value->value;

  // The daemon restarts: same file, machine and boot time.
  h.Restart();
  before = h.Journal()->size();
  ASSERT_FALSE(h.RestoreState());
  h.Settle();
  // S stays quiet because the boot time is unchanged: a new daemon on a running host is no
  // start-up.
  EXPECT_EQ(Count(Effects(h, before), "mute"), 0u);
  EXPECT_EQ(Names(h, kEngine), std::vector<std::string>{"E..."});
  // Both counts stay at 1, so restoring E does not count as another trigger or another
  // performance. A failed read gives 0 and fails the check as well.
  EXPECT_EQ(h.Engine().History->GetCount(E, events::history::KeyInteger::kTriggerCount).value_or(0), 1);
  EXPECT_EQ(h.Engine().History->GetCount(E, events::history::KeyInteger::kPerformCount).value_or(0), 1);
  active = h.Engine().Scheduler->ActiveEvents(h.Context());
  ASSERT_EQ(active->size(), 1u);
  EXPECT_EQ(active->at(0)->ActiveID().value->value, performance);

  h.Advance(31 * base::Second);  // T0 + 92 s: the rest of E's list
  effects = Effects(h, before);
  auto volume = std::find_if(effects.begin(), effects.end(), [](const auto& e) { return e.effect == "volume"; });
  ASSERT_NE(volume, effects.end());
  // The level of 50 in the event is a percentage; the effect records it as a fraction, 50 / 100 =
  // 0.5.
  EXPECT_EQ(volume->detail.at("value"), "0.5");
  // Once the last action is done nothing may be left behind: no continuation event, no stored
  // entry for it, no active event and no queued trigger, as E's only date has passed.
  EXPECT_TRUE(Names(h, kEngine).empty());
  EXPECT_TRUE(Continuations(h).empty());
  EXPECT_TRUE(h.Engine().Scheduler->ActiveEvents(h.Context())->empty());
  EXPECT_TRUE(h.Engine().Triggers->TriggersWithEventID(E).empty());

  // The host started again: S fires after the next restart.
  ASSERT_FALSE(standin::Machine(h.Folder()).Edit<standin::System>("system.json", [&](standin::System& s) {
    s.bootTime = s.bootTime.Add(base::Hour);
    return base::Error();
  }));
  h.Restart();
  before = h.Journal()->size();
  ASSERT_FALSE(h.RestoreState());
  h.Settle();
  EXPECT_EQ(Count(Effects(h, before), "mute"), 1u);
}

// A store that cannot be restored starts empty, the others as stored, and
// every event is queued all the same, whichever store failed.
TEST_F(EndToEnd, EveryEventIsQueuedWhateverStoreFailedToRestore) {
  const std::string state = State();
  ASSERT_FALSE(state.empty());
  const specification::UniqueID E("E");
  for (const char* key : {"qke.scheduler", "qke.modifications", "qke.actions", "qke.history",
                          "qke.warnings", "qke.store"}) {
    SCOPED_TRACE(key);
    persistence::Snapshot values;
    // These bytes are the bare map of stores, without the "snapshot" level that the state file
    // puts around it.
    ASSERT_FALSE(common::plist::Unmarshal(state, values).err);
    // A number where each store keeps a dictionary or a list.
    values[key] = base::reflect::Any(int64_t{7});
    auto bytes = common::plist::Marshal(values, common::plist::Format::kBinary);
    ASSERT_TRUE(bytes.has_value());
    auto capture = std::make_shared<platform::testing::LogCapture>();
    enginetest::Harness h(T0(), base::Logger(capture));
    base::Error err = h.Restore(*bytes);
    // The error has to name the damaged store by its key, in quotes.
    EXPECT_NE(err.Message().find(std::string("\"") + key + "\""), std::string::npos) << err.Message();
    // Exactly one such line: the damage in one store must not empty another.
    EXPECT_EQ(capture->With("store starts empty").size(), 1u);
    // Holds for the round that damages the scheduler's own store too, so an engine whose scheduler
    // starts empty is enabled.
    EXPECT_TRUE(h.Engine().Scheduler->Enabled());
    EXPECT_EQ(Names(h, kHost), (std::vector<std::string>{"E", "S"}));
    // E has one trigger, so a count of 1 means that it was queued, and not queued twice.
    EXPECT_EQ(h.Engine().Triggers->TriggersWithEventID(E).size(), 1u);
  }
}

// The state file keeps a date as its whole seconds since 1970, cut toward
// zero: a date stored from any form a client sends (a fraction, the last
// instant of the year 9999, either side of 1970) comes back after a restart
// as that, never rounded past it into another second or year, and no event
// is lost. Until the restart the listing keeps the date as it was stored.
TEST_F(EndToEnd, DatesComeBackAsTheirWholeSecondsCutTowardZero) {
  struct Case {
    const char* date;
    const char* back;
  };
  // Toward zero means down after 1970 and up before it. 1969-12-31T23:59:59.5Z is -0.5 s and
  // becomes 0, the first second of 1970; half a second into the year 0000 likewise moves up to
  // 00:00:01. A whole second stays as it is.
  const Case cases[] = {
      {"9999-12-31T23:59:59.99999Z", "9999-12-31T23:59:59Z"},
      {"9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59Z"},
      {"2099-01-01T00:00:00.5Z", "2099-01-01T00:00:00Z"},
      {"1970-01-01T00:00:00.25Z", "1970-01-01T00:00:00Z"},
      {"1969-12-31T23:59:59.5Z", "1970-01-01T00:00:00Z"},
      {"1969-12-31T23:59:58.000000001Z", "1969-12-31T23:59:59Z"},
      {"0000-01-01T00:00:00.5Z", "0000-01-01T00:00:01Z"},
      {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z"},
  };
  // An event's JSON with its one date.
  auto json = [](const std::string& id, std::string_view date) {
    return R"({"uniqueID":")" + id + R"(","name":")" + id + R"(","triggers":[{"type":"once","date":")" +
           std::string(date) + R"("}],"criteria":{"conditions":[]},"actions":[]})";
  };
  // The texts of the XML and text forms from one written with a
  // placeholder date, the placeholder replaced by the case's date.
  auto formText = [&](common::plist::Format format, const std::string& id, std::string_view placeholder,
                      const std::string& date) {
    // The date goes into the finished text by replacement, so the reader meets the fraction
    // exactly as the case spells it, whatever the writer would have made of it.
    specification::inmemory::Event e;
    EXPECT_FALSE(base::json::Unmarshal(json(id, "2031-06-01T09:00:00Z"), e));
    auto text = common::plist::Marshal(e, format);
    EXPECT_TRUE(text.has_value());
    std::string out = text.value_or("");
    const size_t at = out.find(placeholder);
    EXPECT_NE(at, std::string::npos) << out;
    // Replacing at npos would throw, so a text without the placeholder is reported above and
    // returned as it is.
    if (at != std::string::npos) out.replace(at, placeholder.size(), date);
    return out;
  };
  const char* forms[] = {"json", "xml", "binary", "text"};
  std::map<std::string, std::string> stored, back;  // by ID: the listed date's JSON
  auto dateOf = [](const events::EventPtr& e) {
    // The stored event comes back as an interface pointer, while the JSON writer is given the
    // concrete record. The fallback texts "not a record" and "none" match no case, so they show up
    // as the reason for a failed comparison.
    const auto* record = dynamic_cast<const specification::inmemory::Event*>(e.get());
    if (record == nullptr) return std::string("not a record");
    auto text = base::json::Marshal(*record);
    EXPECT_TRUE(text.has_value());
    const std::string t = text.value_or("");
    const size_t at = t.find(R"("date":")");
    // The searched text, with its quotes and colon, is 8 characters long, so at + 8 is the first
    // character of the date and the next quote ends it.
    return at == std::string::npos ? std::string("none") : t.substr(at + 8, t.find('"', at + 8) - at - 8);
  };

  enginetest::Harness h(T0());
  h.OnLoop([&] {
    for (size_t i = 0; i < std::size(cases); ++i) {
      for (const char* form : forms) {
        // Ten dates in four forms make 40 events, each with an ID of its own such as "xml-3", by
        // which it is found again after the restart.
        const std::string id = base::Sprintf("%s-%d", form, i);
        SCOPED_TRACE(id + " " + cases[i].date);
        auto event = std::make_shared<specification::inmemory::Event>();
        const std::string f = form;
        if (f == "json") {
          ASSERT_FALSE(base::json::Unmarshal(json(id, cases[i].date), *event));
        } else if (f == "binary") {
          // The event is read from JSON, written as binary and read back, so the fraction is
          // already gone before the engine sees it. That is why the listing check below expects
          // the cut date for this form.
          specification::inmemory::Event sent;
          ASSERT_FALSE(base::json::Unmarshal(json(id, cases[i].date), sent));
          auto bytes = common::plist::Marshal(sent, common::plist::Format::kBinary);
          ASSERT_TRUE(bytes.has_value()) << bytes.error().Message();
          ASSERT_FALSE(common::plist::Unmarshal(*bytes, *event).err);
        } else {
          std::string date = cases[i].date;
          // The slice drops the T and the final Z: for 2099-01-01T00:00:00.5Z, 22 characters long,
          // it takes 22 - 12 = 10 characters from position 11, which is 00:00:00.5.
          if (f == "text") {
            // "2006-01-02 15:04:05.5 +0000"
            date = date.substr(0, 10) + " " + date.substr(11, date.size() - 12) + " +0000";
          }
          const std::string body =
              f == "xml" ? formText(common::plist::Format::kXML, id, "2031-06-01T09:00:00Z", date)
                         : formText(common::plist::Format::kGNUStep, id, "2031-06-01 09:00:00 +0000", date);
          auto read = common::plist::Unmarshal(body, *event);
          ASSERT_FALSE(read.err) << read.err.Message() << "\n" << body;
        }
        // Noted before the event is handed to the engine, so it records what the reader of each
        // form made of the date.
        stored[id] = dateOf(event);
        ASSERT_FALSE(h.Engine().Events->Set(kHost, event));
      }
    }
  });
  h.Settle();
  h.Restart();
  ASSERT_FALSE(h.RestoreState());
  h.Settle();
  h.OnLoop([&] {
    EXPECT_FALSE(h.Engine().Domains->WalkDomainEvents(
        kHost, [&](const specification::UniqueID&, const std::string&, const events::EventPtr& e) {
          back[e->UniqueID().value.value_or(specification::UniqueID()).value] = dateOf(e);
          return base::Error();
        }));
  });
  for (size_t i = 0; i < std::size(cases); ++i) {
    for (const char* form : forms) {
      const std::string id = base::Sprintf("%s-%d", form, i);
      SCOPED_TRACE(id + " " + cases[i].date);
      // The binary form itself reads whole seconds.
      EXPECT_EQ(stored[id], std::string(form) == "binary" ? cases[i].back : cases[i].date);
      // Stops here for a lost event, as the index below would add an empty entry and report a
      // wrong date instead of a missing event.
      ASSERT_TRUE(back.contains(id)) << "lost at the restart";
      EXPECT_EQ(back[id], cases[i].back);
    }
  }
}

// Dates the engine computes from the last second of the year 9999 (a
// cancel just after the queued occurrence, the next day of a daily trigger
// cancelled up to then) have no form the state file can write: a trigger
// has no next date past it, a cancel keeps that last second, and every
// store comes back whole after a restart (an adjustment beside them too).
TEST_F(EndToEnd, DatesComputedPastTheYear9999LeaveEveryStoreWhole) {
  const specification::UniqueID far("far"), daily("daily"), moved("moved");
  const base::Time last = base::Time::FromUnix(base::kLastTextSecond, 0, base::UTC());
  const base::Time adjusted = base::Date(2096, base::Month::kJanuary, 1, 0, 0, 0, 0, base::UTC());
  auto capture = std::make_shared<platform::testing::LogCapture>();
  enginetest::Harness h(T0(), base::Logger(capture));
  auto queued = [&](const specification::UniqueID& event) { return Queued(h, event); };
  // Each event here has one trigger. If none is queued, the failure is recorded and an empty ID is
  // returned, which avoids reading past the end of the list.
  auto only = [&](const specification::UniqueID& event) {
    std::vector<specification::UniqueID> ids = h.Engine().Triggers->TriggersWithEventID(event);
    EXPECT_EQ(ids.size(), 1u) << event.value;
    return ids.empty() ? specification::UniqueID() : ids[0];
  };
  // The daily trigger falls at noon, 43200 s = 12 h after midnight, on all seven days, so its next
  // occurrence is one day after the last.
  SetHostEvents(
      h, {R"({"uniqueID":"far","name":"far","triggers":[{"type":"once","date":"9999-12-31T23:59:59Z"}],)"
          R"("criteria":{"conditions":[]},"actions":[]})",
          R"({"uniqueID":"daily","name":"daily","triggers":[{"type":"daily","secondsFromMidnight":43200,)"
          R"("days":["Saturday","Sunday","Monday","Tuesday","Wednesday","Thursday","Friday"]}],)"
          R"("criteria":{"conditions":[]},"actions":[]})",
          R"({"uniqueID":"moved","name":"moved","triggers":[{"type":"once","date":"2031-06-01T09:00:00Z"}],)"
          R"("criteria":{"conditions":[]},"actions":[]})"});
  h.OnLoop([&] {
    ASSERT_FALSE(h.Engine().Scheduler->TriggerAdjust(h.Context(), only(moved), adjusted));
    // Just after the queued occurrence: 9999-12-31T23:59:59.001Z.
    base::Error err = h.Engine().Scheduler->TriggerCancel(h.Context(), only(far), std::nullopt).err;
    EXPECT_FALSE(err) << err.Message();
    // Up to the last second: the next noon falls in the year 10000.
    err = h.Engine().Scheduler->TriggerCancel(h.Context(), only(daily), last).err;
    EXPECT_FALSE(err) << err.Message();
  });
  h.Settle();
  h.OnLoop([&] {
    // The streamed value is evaluated only when the check fails, and then the list has a first
    // element.
    EXPECT_TRUE(queued(far).empty()) << queued(far)[0];
    EXPECT_TRUE(queued(daily).empty()) << queued(daily)[0];
    EXPECT_EQ(queued(moved), std::vector<std::string>{"2096-01-01T00:00:00Z"});
  });
  // Makes the pending write happen now; without it the missing failure line could just mean that
  // nothing had been written yet.
  h.Engine().Continuation->Flush();
  EXPECT_TRUE(capture->With("store snapshot failed").empty());

  h.Restart();
  base::Error err = h.RestoreState();
  EXPECT_FALSE(err) << err.Message();
  h.Settle();
  EXPECT_TRUE(capture->With("store starts empty").empty());
  h.OnLoop([&] {
    // The order is alphabetical, not the one in which the events were set.
    EXPECT_EQ(Names(h, kHost), (std::vector<std::string>{"daily", "far", "moved"}));
    EXPECT_TRUE(queued(far).empty());
    EXPECT_TRUE(queued(daily).empty());
    EXPECT_EQ(queued(moved), std::vector<std::string>{"2096-01-01T00:00:00Z"});
  });
}

// Every store of the state file that holds items restores them one by
// one: a file with one unreadable item in each (a date without a text
// form in an adjustment, a history, a stored value; a value of another
// type in the others) restores every other item, and each store says what
// it left out and keeps the rest.
TEST_F(EndToEnd, OneUnreadableItemCostsOnlyItself) {
  const specification::UniqueID A("A"), B("B");
  const base::Time adjusted = base::Date(2096, base::Month::kJanuary, 1, 0, 0, 0, 0, base::UTC());
  const base::Time fired = base::Date(2026, base::Month::kJanuary, 5, 8, 0, 0, 0, base::UTC());
  // Written, then made unreadable in the file.
  const base::Time lostAdjustment = base::Date(2040, base::Month::kJanuary, 1, 0, 0, 7, 0, base::UTC());
  const base::Time lostHistory = base::Date(2041, base::Month::kJanuary, 1, 0, 0, 7, 0, base::UTC());
  const base::Time lostValue = base::Date(2042, base::Month::kJanuary, 1, 0, 0, 7, 0, base::UTC());
  std::string state;
  {
    enginetest::Harness h(T0());
    SetHostEvents(h, {R"({"uniqueID":"A","name":"A","triggers":[{"type":"once","date":"2031-06-01T09:00:00Z"}],)"
                      R"("criteria":{"conditions":[]},"actions":[]})",
                      R"({"uniqueID":"B","name":"B","triggers":[{"type":"once","date":"2032-06-01T09:00:00Z"}],)"
                      R"("criteria":{"conditions":[]},"actions":[]})"});
    h.OnLoop([&] {
      // A gets the adjustment that will be lost and B the one that must survive, so each outcome
      // can be told from the event's queue at the end.
      for (auto [event, date] : {std::pair{A, lostAdjustment}, std::pair{B, adjusted}}) {
        std::vector<specification::UniqueID> ids = h.Engine().Triggers->TriggersWithEventID(event);
        ASSERT_EQ(ids.size(), 1u) << event.value;
        ASSERT_FALSE(h.Engine().Scheduler->TriggerAdjust(h.Context(), ids[0], date));
      }
      using events::history::KeyTime;
      ASSERT_FALSE(h.Engine().History->SetTime(A, KeyTime::kLastTriggerTime, lostHistory));
      ASSERT_FALSE(h.Engine().History->SetTime(B, KeyTime::kLastTriggerTime, fired));
      h.Engine().ActionsStore->SetActionIDWithEventID(A, "act-a");
      h.Engine().store->SetValue("kept", base::reflect::Any(std::string("v")));
      h.Engine().store->SetValue("lost", base::reflect::Any(lostValue));
      // A disabled scheduler differs from the state of one that starts empty, so finding it
      // disabled later proves that this value was read from the damaged store.
      ASSERT_FALSE(h.Engine().Scheduler->SetEnabled(h.Context(), false));
    });
    auto bytes = h.Snapshot();
    ASSERT_TRUE(bytes.has_value());
    state = *bytes;
  }
  persistence::Snapshot values;
  ASSERT_FALSE(common::plist::Unmarshal(state, values).err);
  using Dict = std::map<std::string, base::reflect::Any>;
  using List = std::vector<base::reflect::Any>;
  const base::reflect::Any seven(int64_t{7});
  // Gives the dictionary under a key, putting an empty one there if the key is absent or holds
  // another type. The references stay valid while other keys are added, because a std::map does
  // not move its elements.
  auto dict = [&](const std::string& key) -> Dict& {
    if (values[key].As<Dict>() == nullptr) values[key] = base::reflect::Any(Dict());
    return *values[key].As<Dict>();
  };
  // A number where a text belongs. A's entry "act-a" stands beside it in the same store and must
  // survive.
  dict("qke.actions")["B"] = seven;
  dict("qke.scheduler")["performing"] = base::reflect::Any(Dict{{"act-b", seven}});
  Dict& domains = dict("qke.domains");
  ASSERT_NE(domains["domains"].As<List>(), nullptr);
  // Goes in after the existing domains. The error expected below calls it "domain 2", counting
  // from zero, so two readable domains come before it.
  domains["domains"].As<List>()->push_back(seven);
  dict("qke.events")[".host"] = base::reflect::Any(List{seven});
  // The file is written directly here, so the "snapshot" level that it has around the stores must
  // be added by hand.
  auto bytes = common::plist::Marshal(Dict{{"snapshot", base::reflect::Any(values)}}, common::plist::Format::kBinary);
  ASSERT_TRUE(bytes.has_value()) << bytes.error().Message();
  std::string unreadable = *bytes;
  // Each pass works on the bytes left by the one before, so in the end all three dates are
  // unreadable.
  for (const base::Time& t : {lostAdjustment, lostHistory, lostValue}) {
    unreadable = common::plist::testing::WithUnreadableDate(unreadable, t);
  }

  auto capture = std::make_shared<platform::testing::LogCapture>();
  enginetest::Harness h(T0(), base::Logger(capture));
  {
    std::ofstream out(h.StatePath(), std::ios::binary | std::ios::trunc);
    out << unreadable;
    ASSERT_TRUE(out.good()) << h.StatePath();
  }
  base::Error err = h.RestoreState();
  // A partial restore is reported as an error although the engine goes on with what it could read,
  // so the test looks for this kind of error and does not expect success.
  EXPECT_TRUE(base::Is(err, persistence::ErrPartlyRestored)) << err.Message();
  for (const char* left : {"\"qke.actions\": restored in part: continuation event \"B\"",
                           "\"qke.scheduler\": restored in part: performing action \"act-b\"",
                           "\"qke.history\": restored in part: history of event \"A\"",
                           "\"qke.modifications\": restored in part: adjustment of event \"A\" at trigger \"0\"",
                           "\"qke.domains\": restored in part: domain 2", "\"qke.events\": restored in part: domain",
                           "\"qke.store\": restored in part: value \"lost\""}) {
    EXPECT_NE(err.Message().find(left), std::string::npos) << left << "\n" << err.Message();
  }
  // One line for each of the seven stores named in the list above; the warnings and the others
  // that were not damaged log none.
  EXPECT_EQ(capture->With("store keeps what it restored").size(), 7u);
  EXPECT_TRUE(capture->With("store starts empty").empty());
  h.Settle();
  h.OnLoop([&] {
    EXPECT_EQ(Names(h, kHost), (std::vector<std::string>{"A", "B"}));
    using events::history::KeyTime;
    auto time = h.Engine().History->GetTime(B, KeyTime::kLastTriggerTime);
    ASSERT_TRUE(time.has_value());
    // Two levels: the outer result says whether the lookup worked, the inner one whether a time is
    // recorded. For A the lookup must succeed and find no time.
    EXPECT_TRUE(time->has_value() && (*time)->Equal(fired));
    auto lost = h.Engine().History->GetTime(A, KeyTime::kLastTriggerTime);
    EXPECT_TRUE(lost.has_value() && !lost->has_value());
    EXPECT_EQ(h.Engine().ActionsStore->ActionIDWithEventID(A).value_or(""), "act-a");
    const base::reflect::Any kept = h.Engine().store->GetValue("kept");
    EXPECT_TRUE(kept.As<std::string>() != nullptr && *kept.As<std::string>() == "v");
    EXPECT_FALSE(h.Engine().store->GetValue("lost").HasValue());
    EXPECT_FALSE(h.Engine().Scheduler->Enabled());
    // Switched on again so that the triggers are queued and the adjustments can be seen in their
    // dates.
    ASSERT_FALSE(h.Engine().Scheduler->SetEnabled(h.Context(), true));
  });
  h.Settle();
  h.OnLoop([&] {
    EXPECT_EQ(Queued(h, B), std::vector<std::string>{"2096-01-01T00:00:00Z"});
    // With its adjustment lost, A falls back to the date in its own trigger, while B keeps the
    // adjusted one.
    EXPECT_EQ(Queued(h, A), std::vector<std::string>{"2031-06-01T09:00:00Z"});
  });
}

TEST_F(EndToEnd, AnIdleEngineWaitsForNothing) {
  auto capture = std::make_shared<platform::testing::LogCapture>();
  enginetest::Harness h(T0(), base::Logger(capture));
  h.Settle();
  EXPECT_EQ(h.Clock().PendingTimers(), 0u);
  // The writes made while starting are taken as the baseline; a day of idle time must add none to
  // them.
  const size_t written = capture->With("stored persistent snapshot").size();
  for (int hour = 0; hour < 24; ++hour) h.Advance(base::Hour);
  EXPECT_EQ(capture->With("stored persistent snapshot").size(), written);

  h.OnLoop([&] {
    auto event = std::make_shared<specification::inmemory::Event>();
    ASSERT_FALSE(base::json::Unmarshal(
        R"({"uniqueID":"D","name":"D","triggers":[{"type":"daily","secondsFromMidnight":43200,)"
        R"("days":["Saturday","Sunday","Monday","Tuesday","Wednesday","Thursday","Friday"]}],)"
        R"("criteria":{"conditions":[]},"actions":[]})",
        *event));
    ASSERT_FALSE(h.Engine().Events->Set(kHost, event));
  });
  h.Settle();
  // One timer stands for the daily trigger as a whole, although it names seven days.
  EXPECT_EQ(h.Clock().PendingTimers(), 1u);
}

// A lengthy action's continuation resumes after any restart of the daemon;
// an ordinary start-up event waits for the host to start.
TEST_F(EndToEnd, ALengthyContinuationResumesAfterARestart) {
  std::string state;
  {
    enginetest::Harness h(T0());
    h.OnLoop([&] {
      for (const auto& [domain, json] : std::vector<std::pair<specification::UniqueID, std::string>>{
               {kEngine, R"({"uniqueID":"C","name":"C...","triggers":[{"type":"notification","scope":"engine",)"
                         R"("notification":"kivo.tarnwick.action.P"},{"type":"start up"}],)"
                         R"("criteria":{"conditions":[]},"actions":[{"type":"audio mute","mute":true}]})"},
               {kHost, R"({"uniqueID":"S","name":"S","triggers":[{"type":"start up"}],)"
                       R"("criteria":{"conditions":[]},"actions":[{"type":"audio mute","mute":false}]})"}}) {
        auto event = std::make_shared<specification::inmemory::Event>();
        ASSERT_FALSE(base::json::Unmarshal(json, *event));
        ASSERT_FALSE(h.Engine().Events->Set(domain, event));
      }
    });
    state = h.Snapshot().value_or("");
  }
  enginetest::Harness h(T0());
  ASSERT_FALSE(h.Restore(state));
  h.Settle();
  auto mutes = [&](size_t from) {
    std::vector<std::string> out;
    for (const auto& e : Effects(h, from)) {
      if (e.effect == "mute") out.push_back(e.detail.at("muted"));
    }
    // Sorted, because the order in which the two events fire is not part of the check.
    std::sort(out.begin(), out.end());
    return out;
  };
  // On the first start both fire: "false" comes from S and "true" from C.
  EXPECT_EQ(mutes(0), (std::vector<std::string>{"false", "true"}));
  h.Restart();
  size_t before = h.Journal()->size();
  ASSERT_FALSE(h.RestoreState());
  h.Settle();
  // The boot time has not changed, so S stays quiet, while C, from the engine domain, fires on the
  // daemon's restart alone.
  EXPECT_EQ(mutes(before), std::vector<std::string>{"true"});
}

// A store that cannot give its value; it outlives the harness that holds it.
class FailingStore final : public persistence::PropertyListStore {
 public:
  // Fails on each call, so no retry can succeed and the failures can be counted against the clock.
  base::Result<base::reflect::Any> CreatePropertyList(const base::Context&) override {
    return std::unexpected(base::New("no value"));
  }
  base::Error RestoreFromPropertyList(const base::Context&, const base::reflect::Any&) override { return {}; }
  void Change(broadcast::BroadcastController& bc, const base::Context& ctx) {
    // The cast gives the address of the complete object, the same one whichever base pointer it
    // starts from, so the posted change can be matched to this store.
    bc.Post(ctx, dynamic_cast<const void*>(this), "changed");
  }
};

TEST_F(EndToEnd, AFailingSnapshotIsRetriedOnTheClock) {
  // Declared before the harness and therefore destroyed after it; the engine is handed a plain
  // pointer to it.
  FailingStore store;
  auto capture = std::make_shared<platform::testing::LogCapture>();
  enginetest::Harness h(T0(), base::Logger(capture));
  h.OnLoop([&] { h.Engine().Continuation->AddStore("qkc.failing", &store); });
  h.Settle();
  // Adding the store is not what this test measures; the posted change is what calls for a
  // snapshot, and with it the first failure.
  h.OnLoop([&] { store.Change(h.Broadcast(), h.Context()); });
  h.Settle();
  EXPECT_EQ(capture->With("persistence snapshot failed").size(), 1u);
  // No cycle of the loop is needed: the clock brings the retries, at 1
  // and then 2 seconds.
  h.Advance(base::Second);
  // The number is the total of such lines so far, not the number of new ones.
  EXPECT_TRUE(capture->Await("persistence snapshot failed", 2));
  h.Advance(base::Second);
  h.Settle();
  // One second after the second failure nothing has been added, as the second wait is 2 s long.
  // The next step, 3 s in all after the first failure, brings the third.
  EXPECT_EQ(capture->With("persistence snapshot failed").size(), 2u);
  h.Advance(base::Second);
  EXPECT_TRUE(capture->Await("persistence snapshot failed", 3));
}

}  // namespace
}  // namespace engine

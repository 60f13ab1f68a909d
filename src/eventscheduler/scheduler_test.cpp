#include "eventscheduler/scheduler.h"
#include "eventscheduler/ondemand.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/json/json.h"
#include "common/plist/unmarshal.h"
#include "conditions/boolean/boolean.h"
#include "events/domains/domains.h"
#include "events/store/events_testing.h"
#include "platform/platform_testing.h"
#include "specification/inmemory/records.h"

namespace eventscheduler {
namespace {

using specification::ActionType;
using specification::TriggerType;
using specification::UniqueID;
using History = events::history::History;

const UniqueID kEngine(".engine");
const UniqueID kHost(".host");

// A condition kind that answers later: each evaluation is kept until the
// test answers it.
struct Later final : conditions::condition::Simple<0> {
  using Simple::Simple;
  base::Result<std::any> CanPerform(const base::Context&, const events::Environment&,
                                    const std::shared_ptr<specification::Condition>&) override {
    asked.push_back(conditions::condition::DelayedID());
    return std::any(asked.back());
  }
  void Answer(const base::Context& ctx, bool outcome) {
    ASSERT_FALSE(asked.empty());
    NotifyEvaluationAs(ctx, conditions::condition::Identity(*this), asked.back(), outcome);
    asked.pop_back();
  }
  std::vector<std::string> asked;
};

// An action kind that runs (kRuns) or waits on a start-up trigger (kWaits).
struct Kind final : actions::action::Controller {
  explicit Kind(bool waits) : waits(waits) {}
  base::Result<actions::action::TriggerList> CreateTriggers(const base::Context&, actions::action::PerformanceContext&,
                                                            const actions::action::ActionPtr&) override {
    auto t = std::make_shared<specification::inmemory::Trigger>();
    t->PrivateType = TriggerType::kStartUp;
    return actions::action::TriggerList{t};
  }
  base::Error Perform(const base::Context&, actions::action::PerformanceContext&,
                      const actions::action::ActionPtr&) override {
    ++performed;
    return {};
  }
  base::Result<bool> RequiresTrigger(const base::Context&, const actions::action::ActionPtr&) override {
    return waits;
  }
  bool waits;
  int performed = 0;
};
const ActionType kRuns = ActionType::kAudioMute;
const ActionType kWaits = ActionType::kSleep;

// A dated kind that refuses one date when told to.
struct Dated final : triggers::trigger::Base {
  Dated(broadcast::BroadcastController& bc) : Base(bc, base::Logger()) {}
  base::Error Validate(const base::Context& ctx, const triggers::trigger::TriggerPtr& t) override {
    triggers::DateSetting date = triggers::TriggerDate(t);
    if (refuse && date.present && date.date.Equal(*refuse)) return base::New("refused");
    return Base::Validate(ctx, t);
  }
  std::optional<base::Time> refuse;
};

class SchedulerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bc_.OnLoop([&] {
      auto& bc = *bc_.controller();
      domains_ = events::domains::New(bc);
      domains_->SetNotificationContext(ctx_);
      ASSERT_FALSE(domains_->SetWithTypeEngine(kEngine, ".engine"));
      ASSERT_FALSE(domains_->SetWithTypeDevice(kHost, ".host"));
      events_ = events::New(bc, *domains_, base::Logger());
      triggers_ = triggers::New(bc, base::Logger());
      registryView_ = std::make_unique<events::history::RegistryTriggers<triggers::Triggers>>(*triggers_);
      history_ = events::history::New(bc, *events_, *registryView_);
      conditions_ = conditions::New(bc);
      store_ = actions::NewStore();
      actions_ = actions::New(bc, *events_, kEngine, *store_, base::Logger());
      modifications_ = NewModificationStore(bc, *events_);
      assistant_ = NewAssistant(*modifications_);
      scheduler_ = New(bc, base::Logger(log_), *assistant_, *events_, *history_, *triggers_, *conditions_, *actions_);
      bc.AddObserver(&bc_, scheduler_.get());

      ASSERT_FALSE(assistant_->AddTriggerTransformer(TriggerType::kOnce,
                                                     std::make_shared<triggers::transformer::DateTransformer>()));
      ASSERT_FALSE(assistant_->AddTriggerTransformer(TriggerType::kDaily,
                                                     std::make_shared<triggers::transformer::DailyTransformer>()));
      startup_ = std::make_shared<triggers::trigger::Base>(bc, base::Logger(log_));
      dated_ = std::make_shared<Dated>(bc);
      ASSERT_FALSE(triggers_->AddController(TriggerType::kStartUp, startup_));
      ASSERT_FALSE(triggers_->AddController(TriggerType::kOnce, dated_));
      ASSERT_FALSE(conditions_->AddController(specification::ConditionType::kBoolean,
                                              conditions::boolean::New(bc, base::Logger())));
      ASSERT_FALSE(conditions_->AddController(specification::ConditionType::kDelayedBoolean, later_));
      ASSERT_FALSE(actions_->AddController(kRuns, runs_));
      ASSERT_FALSE(actions_->AddController(kWaits, waits_));
    });
  }
  void TearDown() override {
    bc_.OnLoop([&] {
      bc_.controller()->RemoveObservationsBy(&bc_);
      scheduler_.reset();
      actions_.reset();
      events_.reset();
      domains_.reset();
    });
  }

  // Runs f on the loop and lets the cycle end (deferred posts delivered).
  void Cycle(const std::function<void()>& f) {
    bc_.OnLoop(f);
    bc_.OnLoop([] {});
  }
  // Stores an event in ".host": JSON members besides the ID and name.
  void Store(const std::string& id, const std::string& members) {
    auto event = std::make_shared<specification::inmemory::Event>();
    std::string json = R"({"uniqueID":")" + id + R"(","name":")" + id + "\"" + (members.empty() ? "" : ",") +
                       members + "}";
    ASSERT_FALSE(base::json::Unmarshal(json, *event)) << json;
    Cycle([&] { ASSERT_FALSE(events_->Set(kHost, event)); });
  }
  std::vector<UniqueID> Queued(const std::string& id) { return triggers_->TriggersWithEventID(UniqueID(id)); }
  // Fires every queued start-up trigger of the event.
  void Fire(const std::string& id) {
    Cycle([&] {
      for (const UniqueID& t : Queued(id)) {
        EXPECT_FALSE(startup_->NotifyAs(ctx_, triggers::trigger::Identity(*startup_), triggers::trigger::kTriggered, t));
      }
    });
  }
  int64_t Count(const std::string& id, events::history::KeyInteger key) {
    return history_->GetCount(UniqueID(id), key).value_or(-1);
  }
  // The date of the event's one queued dated trigger.
  base::Time QueuedDate(const std::string& id) {
    auto queued = Queued(id);
    if (queued.size() != 1) return base::Time();
    auto parameters = triggers_->ParametersWithTriggerID(queued[0]);
    return parameters ? triggers::TriggerDate(*parameters).date : base::Time();
  }
  size_t Posted(std::string_view name) {
    auto names = bc_.Names();
    return static_cast<size_t>(std::count(names.begin(), names.end(), name));
  }
  static base::Time At(int hour, int minute = 0, int second = 0, int nsec = 0) {
    return base::Date(2026, base::Month::kMarch, 2, hour, minute, second, nsec, base::UTC());
  }

  events::testing::EventHooks hooks_;
  std::shared_ptr<base::FakeClock> clock_ = std::make_shared<base::FakeClock>(At(8));
  base::Context ctx_ = base::WithClock(base::Background(), clock_);
  std::shared_ptr<platform::testing::LogCapture> log_ = std::make_shared<platform::testing::LogCapture>();
  platform::testing::LoopedBroadcasts bc_;
  std::shared_ptr<Later> later_ = std::make_shared<Later>(*bc_.controller(), base::Logger());
  std::shared_ptr<Kind> runs_ = std::make_shared<Kind>(false);
  std::shared_ptr<Kind> waits_ = std::make_shared<Kind>(true);
  std::shared_ptr<triggers::trigger::Base> startup_;
  std::shared_ptr<Dated> dated_;
  std::unique_ptr<events::domains::Domains> domains_;
  std::unique_ptr<events::Events> events_;
  std::unique_ptr<triggers::Triggers> triggers_;
  std::unique_ptr<events::history::RegistryTriggers<triggers::Triggers>> registryView_;
  std::unique_ptr<History> history_;
  std::unique_ptr<conditions::Conditions> conditions_;
  std::unique_ptr<actions::Store> store_;
  std::unique_ptr<actions::Actions> actions_;
  std::unique_ptr<ModificationStore> modifications_;
  std::unique_ptr<Assistant> assistant_;
  std::unique_ptr<Scheduler> scheduler_;
};

constexpr const char* kStartUp = R"("triggers":[{"type":"start up"}])";
constexpr const char* kDaily9 =
    R"({"type":"daily","secondsFromMidnight":32400,)"
    R"("days":["Saturday","Sunday","Monday","Tuesday","Wednesday","Thursday","Friday"]})";
constexpr const char* kParallel = R"("behaviours":["can perform in parallel"])";
std::string Criteria(const std::string& conditions) {
  return R"("criteria":{"conditions":[)" + conditions + "]}";
}
std::string Actions(ActionType type) {
  return std::string(R"("actions":[{"type":")") + type.String() + "\"}]";
}

// The trigger road, from firing to performing and back to idle.
TEST_F(SchedulerTest, TriggerRoad) {
  const std::string yes = R"({"type":"boolean","canPerform":true})";
  const std::string no = R"({"type":"boolean","canPerform":false})";
  const std::string later = R"({"type":"delayed boolean"})";
  struct Case {
    std::string name;
    std::string members;
    int fires;
    std::optional<bool> answer;  // the delayed answer, given after the fires
    int64_t triggered, performs;
    size_t queued, waiting, performing;
  };
  const std::vector<Case> cases = {
      {"runs to the end and is queued again", Criteria(yes) + "," + Actions(kRuns), 1, {}, 1, 1, 1, 0, 0},
      {"waits on a continuation, triggers removed", Criteria(yes) + "," + Actions(kWaits), 1, {}, 1, 1, 0, 0, 1},
      {"parallel: a second performance, triggers stay", std::string(kParallel) + "," + Criteria(yes) + "," +
           Actions(kWaits), 2, {}, 2, 2, 1, 0, 2},
      {"busy waiting for criteria: only counted", Criteria(later) + "," + Actions(kRuns), 2, {}, 2, 0, 1, 1, 0},
      {"criteria false now", Criteria(no) + "," + Actions(kRuns), 1, {}, 1, 0, 1, 0, 0},
      {"criteria false later", Criteria(later) + "," + Actions(kRuns), 1, false, 1, 0, 1, 0, 0},
      {"criteria true later", Criteria(later) + "," + Actions(kWaits), 1, true, 1, 1, 0, 0, 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "E" + std::to_string(++n);
    Store(id, std::string(kStartUp) + "," + c.members);
    ASSERT_EQ(Queued(id).size(), 1u);
    for (int i = 0; i < c.fires; ++i) Fire(id);
    if (c.answer) Cycle([&] { later_->Answer(ctx_, *c.answer); });
    EXPECT_EQ(Count(id, events::history::KeyInteger::kTriggerCount), c.triggered);
    EXPECT_EQ(Count(id, events::history::KeyInteger::kPerformCount), c.performs);
    EXPECT_EQ(Queued(id).size(), c.queued);
    auto active = scheduler_->ActiveEvents(ctx_);
    ASSERT_TRUE(active.has_value());
    size_t waiting = 0, performing = 0;
    for (const auto& a : *active) {
      auto event = a->Event(ctx_);
      if (event.value && (*event.value)->Name().value != id) continue;
      (a->Activity().value == specification::EventActivity::kEvaluatingCriteria ? waiting : performing)++;
    }
    EXPECT_EQ(waiting, c.waiting);
    EXPECT_EQ(performing, c.performing);
    EXPECT_EQ(scheduler_->IsPerformingWithEventID(UniqueID(id)), c.waiting + c.performing > 0);
    // Leave nothing busy behind for the next row.
    Cycle([&] { ASSERT_FALSE(events_->Remove(kHost, UniqueID(id))); });
    EXPECT_FALSE(scheduler_->IsPerformingWithEventID(UniqueID(id)));
  }
  // The refusal's debug line: once for the busy row's second firing, and once
  // for every other event that starts performing without parallel runs.
  size_t busy = 0;
  for (auto& line : log_->With("can not perform already performing event")) busy += line.attrs["event"] == "E4";
  EXPECT_EQ(busy, 1u);
}

// A queued trigger's ID is made from the form it was queued in, whether the
// forms' comparisons wrote its JSON (daily, then once) or not (start up).
TEST_F(SchedulerTest, QueuedIDsAreThoseOfTheFinalForms) {
  const std::string once = R"({"type":"once","date":"2026-03-02T10:00:00.5+01:00"})";
  Store("E", R"("triggers":[)" + std::string(kDaily9) + "," + once + R"(,{"type":"start up"}])");
  std::vector<UniqueID> queued = Queued("E");
  ASSERT_EQ(queued.size(), 3u);
  std::set<int64_t> indexes;
  for (const UniqueID& id : queued) {
    auto owner = triggers_->EventIDWithTriggerID(id);
    ASSERT_TRUE(owner.has_value());
    indexes.insert(owner->index);
    auto parameters = triggers_->ParametersWithTriggerID(id);
    ASSERT_TRUE(parameters.has_value());
    auto record = std::dynamic_pointer_cast<specification::inmemory::Trigger>(*parameters);
    ASSERT_NE(record, nullptr);
    auto made = triggers::MakeTriggerID(UniqueID("E"), owner->index, *record);
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(made->value, id.value) << "index " << owner->index;
  }
  EXPECT_EQ(indexes, (std::set<int64_t>{0, 1, 2}));

  // A restore queues the same forms from the stored event's own records,
  // which are neither queued themselves (the start-up one has no
  // transformer) nor changed.
  const std::string doc = R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
                          R"(<key>enabled</key><true/></dict></plist>)";
  base::reflect::Any value;
  ASSERT_FALSE(common::plist::Unmarshal(doc, value).err);
  Cycle([&] { ASSERT_FALSE(scheduler_->RestoreFromPropertyList(ctx_, value)); });
  std::vector<UniqueID> requeued = Queued("E");
  auto sorted = [](std::vector<UniqueID> ids) {
    std::vector<std::string> out;
    for (const UniqueID& id : ids) out.push_back(id.value);
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(sorted(requeued), sorted(queued));
  std::set<const void*> storedRecords;
  std::string storedJSON;
  bc_.OnLoop([&] {
    ASSERT_FALSE(events_->WalkStored([&](const events::EventPtr& event) -> base::Error {
      storedJSON = base::json::Marshal(event).value_or("");
      return events::WalkTriggers(ctx_, *event, [&](int64_t, const TriggerRecord& t) -> base::Error {
        storedRecords.insert(t.get());
        return {};
      });
    }));
  });
  EXPECT_EQ(storedRecords.size(), 3u);
  for (const UniqueID& id : requeued) {
    auto parameters = triggers_->ParametersWithTriggerID(id);
    ASSERT_TRUE(parameters.has_value());
    EXPECT_FALSE(storedRecords.contains(parameters->get())) << id.value;
  }
  for (const std::string& member : {std::string(kDaily9), once, std::string(R"({"type":"start up"})")}) {
    EXPECT_NE(storedJSON.find(member), std::string::npos) << member << " in " << storedJSON;
  }
}

// The end of a performance: its history, the re-queue, then the re-post.
TEST_F(SchedulerTest, ActionsEnd) {
  Store("E", std::string(kStartUp) + "," + Criteria("") + "," + Actions(kRuns));
  Fire("E");
  auto end = history_->GetTime(UniqueID("E"), events::history::KeyTime::kLastPerformEndTime);
  ASSERT_TRUE(end && end->has_value());
  EXPECT_TRUE((*end)->Equal(At(8)));
  auto names = bc_.Names();
  auto at = [&](std::string_view name) { return std::find(names.begin(), names.end(), name) - names.begin(); };
  EXPECT_LT(at(kPerformingActionsDidAdd), at(kPerformingActionsDidRemove));
  EXPECT_LT(at(kPerformingActionsDidRemove), at(actions::kNotificationDidFinish));

  // An end nobody recorded: a debug line, and still re-posted.
  size_t before = Posted(actions::kNotificationDidFinish);
  Cycle([&] {
    bc_.controller()->Post(ctx_, actions_.get(), actions::kNotificationDidFinish,
                           broadcast::Info{{std::string(actions::kInfoActionID), std::string("gone")}});
  });
  EXPECT_EQ(Posted(actions::kNotificationDidFinish), before + 1);
  auto lines = log_->With("finished action without associated event");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].attrs["action id"], "gone");
}

TEST_F(SchedulerTest, NotificationsItCannotRead) {
  struct Case {
    broadcast::Broadcaster from;
    std::string name;
    broadcast::Info info;
    std::string error;
  };
  std::vector<Case> cases = {
      {events_.get(), "events.set", {}, "missing required EventID"},
      {events_.get(), "events.other", {{"events.eventid", UniqueID("E")}}, "unexpected notification"},
      {triggers_.get(), "triggers.triggered", {{"triggers.eventid", std::string("E")}}, "missing required EventID"},
      {triggers_.get(), "triggers.invalid", {}, "require info"},
      {conditions_.get(), "conditions.canperform", {{"conditions.evaluation", true}}, "missing required ConditionID"},
      {conditions_.get(), "conditions.canperform", {{"conditions.id", std::string("1")}},
       "missing required Evaluation"},
      {actions_.get(), "actions.didfinish", {}, "require info"},
      {actions_.get(), "actions.other", {}, "unexpected notification"},
      {this, "events.set", {}, "unexpected notification"},
  };
  for (const Case& c : cases) {
    base::Error err = scheduler_->BroadcasterDidNotify(ctx_, *bc_.controller(), c.from, c.name, c.info);
    EXPECT_EQ(err.Message(), c.error) << c.name;
  }
}

TEST_F(SchedulerTest, EnableAndDisable) {
  Store("E", std::string(kStartUp) + "," + Criteria(R"({"type":"delayed boolean"})") + "," + Actions(kRuns));
  Fire("E");
  ASSERT_TRUE(scheduler_->IsPerformingWithEventID(UniqueID("E")));

  // The current value: nothing happens, nothing is posted.
  size_t posts = bc_.Got().size();
  Cycle([&] { EXPECT_FALSE(scheduler_->SetEnabled(ctx_, true)); });
  EXPECT_EQ(bc_.Got().size(), posts);

  Cycle([&] { EXPECT_FALSE(scheduler_->SetEnabled(ctx_, false)); });
  EXPECT_TRUE(Queued("E").empty());
  EXPECT_FALSE(scheduler_->IsPerformingWithEventID(UniqueID("E")));
  EXPECT_EQ(Posted(kEnabledDidChange), 1u);
  EXPECT_EQ(Posted(kPendingConditionsDidRemove), 1u);
  // The answer to a dropped wait is ignored.
  Cycle([&] { later_->Answer(ctx_, true); });
  EXPECT_EQ(Count("E", events::history::KeyInteger::kPerformCount), 0);

  // Stored while disabled: nothing queued. A perform on request still runs.
  Store("F", std::string(kStartUp) + "," + Criteria("") + "," + Actions(kRuns));
  EXPECT_TRUE(Queued("F").empty());
  Cycle([&] { EXPECT_EQ(scheduler_->PerformWithEventID(ctx_, UniqueID("F"), false), true); });
  EXPECT_EQ(runs_->performed, 1);
  Cycle([&] { EXPECT_EQ(scheduler_->PerformWithEventID(ctx_, UniqueID("nobody"), true), false); });

  Cycle([&] { EXPECT_FALSE(scheduler_->SetEnabled(ctx_, true)); });
  EXPECT_EQ(Queued("E").size(), 1u);
  EXPECT_EQ(Queued("F").size(), 1u);
}

TEST_F(SchedulerTest, CancelAdjustAndReset) {
  Store("once", R"("triggers":[{"type":"once","date":"2026-03-02T10:00:00Z"}])");
  Store("daily", std::string(R"("triggers":[)") + kDaily9 + "]");
  ASSERT_TRUE(QueuedDate("daily").Equal(At(9))) << QueuedDate("daily").String();

  // A cancel without date skips to just after the queued occurrence: a
  // "once" trigger has nothing left, and the performer hears of it.
  CancelResult cancelled;
  Cycle([&] { cancelled = scheduler_->TriggerCancel(ctx_, Queued("once").at(0), std::nullopt); });
  EXPECT_TRUE(cancelled.cancelled);
  EXPECT_FALSE(cancelled.err);
  auto notBefore = modifications_->CreateTransformerDate(UniqueID("once"), 0, At(8));
  ASSERT_TRUE(notBefore.has_value());
  EXPECT_TRUE(notBefore->Equal(At(10, 0, 0, 1000000))) << notBefore->String();
  EXPECT_TRUE(Queued("once").empty());

  // Adjust the daily occurrence to 10:30.
  Cycle([&] { EXPECT_FALSE(scheduler_->TriggerAdjust(ctx_, Queued("daily").at(0), At(10, 30))); });
  EXPECT_TRUE(QueuedDate("daily").Equal(At(10, 30)));
  auto adjusted = log_->With("trigger adjusted");
  ASSERT_EQ(adjusted.size(), 1u);
  EXPECT_EQ(adjusted[0].attrs["event"], "daily");

  // Reset everything: the daily goes back to 09:00; the other, whose kind
  // now refuses its date, comes back as the error.
  Cycle([&] { scheduler_->TriggerCancel(ctx_, Queued("daily").at(0), At(11)); });
  Store("refused", R"("triggers":[{"type":"once","date":"2026-03-02T12:00:00Z"}])");
  Cycle([&] { EXPECT_FALSE(scheduler_->TriggerAdjust(ctx_, Queued("refused").at(0), At(12, 30))); });
  dated_->refuse = At(12);
  Cycle([&] { EXPECT_EQ(scheduler_->TriggerReset(ctx_, UniqueID()).Message(), "refused"); });
  EXPECT_TRUE(QueuedDate("daily").Equal(At(9)));
  EXPECT_TRUE(Queued("refused").empty());
  EXPECT_TRUE(assistant_->ModifiedIndexesList()->empty());
  EXPECT_EQ(scheduler_->TriggerAdjust(ctx_, UniqueID("unknown"), At(9)).Message(),
            "unknown trigger id: \"unknown\"");
}

TEST_F(SchedulerTest, ActiveEventsInOrder) {
  const std::string later = Criteria(R"({"type":"delayed boolean"})");
  Store("W1", std::string(kStartUp) + "," + later);
  Store("P", std::string(kStartUp) + "," + Criteria("") + "," + Actions(kWaits));
  Store("W2", std::string(kStartUp) + "," + later);
  for (const char* id : {"W2", "P", "W1"}) Fire(id);
  auto active = scheduler_->ActiveEvents(ctx_);
  ASSERT_TRUE(active.has_value());
  std::vector<std::string> got;
  for (const auto& a : *active) {
    bool waiting = a->Activity().value == specification::EventActivity::kEvaluatingCriteria;
    got.push_back(a->Activity().value->String() + " " + (waiting ? a->ActiveID().value->value : "") + " " +
                  *(*a->Event(ctx_).value)->Name().value);
  }
  // The evaluator counts its conditions IDs up: W2 was asked first.
  EXPECT_EQ(got, (std::vector<std::string>{"evaluating criteria 1 W2", "evaluating criteria 2 W1",
                                           "performing actions  P"}));
}

// Restores: the flag, the performances worth keeping, and a queue of
// every event.
TEST_F(SchedulerTest, Restore) {
  Store("E", std::string(kStartUp) + "," + Criteria("") + "," + Actions(kWaits));
  Fire("E");
  auto active = scheduler_->ActiveEvents(ctx_);
  ASSERT_EQ(active->size(), 1u);
  const std::string kept = active->at(0)->ActiveID().value->value;
  auto restore = [&](const std::string& dict) {
    const std::string doc = R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)" + dict +
                            "</dict></plist>";
    base::reflect::Any value;
    EXPECT_FALSE(common::plist::Unmarshal(doc, value).err) << doc;
    base::Error err;
    Cycle([&] { err = scheduler_->RestoreFromPropertyList(ctx_, value); });
    return err;
  };

  // Disabled: nothing queued.
  ASSERT_FALSE(restore("<key>enabled</key><false/>"));
  EXPECT_FALSE(scheduler_->Enabled());
  EXPECT_TRUE(Queued("E").empty());

  // Waits dropped; the performance kept goes on, the one without a
  // continuation event is dropped with its post.
  size_t removed = Posted(kPerformingActionsDidRemove);
  ASSERT_FALSE(restore("<key>pending</key><dict><key>7</key><string>E</string></dict>"
                       "<key>performing</key><dict><key>" + kept + "</key><string>E</string>"
                       "<key>gone</key><string>E</string></dict>"));
  EXPECT_TRUE(scheduler_->Enabled());
  EXPECT_EQ(Posted(kPerformingActionsDidRemove), removed + 1);
  active = scheduler_->ActiveEvents(ctx_);
  ASSERT_EQ(active->size(), 1u);
  EXPECT_EQ(active->at(0)->ActiveID().value->value, kept);
  // Busy, but queued again all the same; the continuation event too.
  EXPECT_EQ(Queued("E").size(), 1u);
  // A restore queues every stored event (E and its continuation event):
  // its triggers' lines go below debug and one info line counts them; the
  // queueing of a stored change logs at info.
  std::vector<base::Level> levels;
  for (const auto& line : log_->With("event trigger enqueued")) levels.push_back(line.level);
  EXPECT_EQ(levels, (std::vector<base::Level>{base::Level::kInfo, base::Level::kInfo, base::kBulkItemLevel,
                                              base::kBulkItemLevel}));
  auto counted = log_->With("event triggers enqueued on restore");
  ASSERT_EQ(counted.size(), 2u);  // the disabled restore queued nothing
  EXPECT_EQ(counted[0].attrs, (std::map<std::string, std::string>{{"events", "2"}, {"triggers", "0"}}));
  EXPECT_EQ(counted[1].attrs, (std::map<std::string, std::string>{{"events", "2"}, {"triggers", "2"}}));
  EXPECT_EQ(counted[1].level, base::Level::kInfo);

  auto written = scheduler_->CreatePropertyList(ctx_);
  ASSERT_TRUE(written.has_value());
  const propertyList* form = written->As<propertyList>();
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->Enabled, true);
  EXPECT_TRUE(form->Pending.empty());
  EXPECT_EQ(form->Performing, (std::map<std::string, std::string>{{kept, "E"}}));
}

TEST_F(SchedulerTest, OnDemand) {
  std::unique_ptr<OnDemand> onDemand;
  bc_.OnLoop([&] {
    onDemand = NewOnDemand(*bc_.controller(), base::Logger(log_), *events_, *scheduler_);
    bc_.controller()->AddObserver(&bc_, onDemand.get());
  });
  auto listed = [&] {
    std::string out;
    for (const auto& id : onDemand->List()) out += id.value + " ";
    return out;
  };
  const std::string onDemandWaits = std::string(R"("behaviours":["can perform on demand"],)") + Criteria("") +
                                    "," + Actions(kWaits);
  Store("b", onDemandWaits);
  Store("a", onDemandWaits);
  Store("a", onDemandWaits);  // unchanged: no post
  Store("x", Actions(kRuns));
  EXPECT_EQ(listed(), "a b ");
  EXPECT_EQ(Posted(kOnDemandDidAdd), 2u);

  // Busy without "can perform in parallel": it leaves the list.
  Cycle([&] { EXPECT_EQ(onDemand->Perform(ctx_, UniqueID("a"), true), true); });
  EXPECT_EQ(waits_->performed, 1);
  EXPECT_EQ(listed(), "b ");
  Cycle([&] { EXPECT_EQ(onDemand->Perform(ctx_, UniqueID("x"), false), false); });
  EXPECT_EQ(log_->With("unknown event for perform on-demand").size(), 1u);

  // Disabling empties the list with one "ondemand.didadd"; enabling refills it.
  size_t added = Posted(kOnDemandDidAdd);
  Cycle([&] { ASSERT_FALSE(scheduler_->SetEnabled(ctx_, false)); });
  EXPECT_EQ(listed(), "");
  EXPECT_EQ(Posted(kOnDemandDidAdd), added + 1);
  Cycle([&] { ASSERT_FALSE(scheduler_->SetEnabled(ctx_, true)); });
  EXPECT_EQ(listed(), "a b ");

  // Losing the behaviour: removed, with its own post.
  Store("b", Actions(kRuns));
  EXPECT_EQ(listed(), "a ");
  EXPECT_EQ(Posted(kOnDemandDidRemove), 1u);
  auto events = onDemand->Events(ctx_);
  ASSERT_TRUE(events.has_value());
  ASSERT_EQ(events->size(), 1u);

  // Waiting for criteria that answer later is busy too: off the list while
  // it waits, back once they have answered.
  Store("c", std::string(R"("behaviours":["can perform on demand"],)") +
                 Criteria(R"({"type":"delayed boolean"})") + "," + Actions(kRuns));
  EXPECT_EQ(listed(), "a c ");
  Cycle([&] { EXPECT_EQ(onDemand->Perform(ctx_, UniqueID("c"), true), true); });
  EXPECT_EQ(listed(), "a ");
  Cycle([&] { later_->Answer(ctx_, false); });
  EXPECT_EQ(listed(), "a c ");
  bc_.OnLoop([&] { onDemand.reset(); });
}

}  // namespace
}  // namespace eventscheduler

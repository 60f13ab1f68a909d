/*
 * Runs the notification tracker against a whole engine on a fake clock and checks when dated
 * triggers start and stop notifying, how far they can be postponed, when they can be cancelled,
 * and how the two periods change and persist. Events go in as JSON through Set, the tests move
 * time with Advance, and results come back as listed triggers, error texts and the names of the
 * tracker's posts. The helpers reach the engine and tracker through OnLoop. Take empties the
 * record of posts, so a check covers just what came since the previous one.
 */
#include "notification/notification.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "common/specification/runtime/core/iterator.h"
#include "common/plist/marshal.h"
#include "enginetest/harness.h"
#include "events/domains/domains.h"
#include "internal/log_testing.h"
#include "machine.h"
#include "specification/enumerations.h"
#include "specification/inmemory/records.h"

namespace notification {
namespace {

using specification::UniqueID;
using Listed = std::vector<std::shared_ptr<specification::inmemory::QueuedTrigger>>;

base::Time T0() { return base::Date(2026, base::Month::kMay, 4, 12, 0, 0, 0, base::UTC()); }
// The nanosecond part puts a time just beside a limit: At(3600, -1) is the last instant before T0
// + 3600 s, At(7200, 1) the first after T0 + 7200 s.
base::Time At(int64_t seconds, int64_t nanoseconds = 0) {
  return T0().Add(seconds * base::Second + base::Duration(nanoseconds));
}
std::string Text(const base::Time& t) { return t.Format(base::kRFC3339Nano); }

// A "once" trigger at T0 + seconds with further members ("" or ",...").
std::string Once(int64_t seconds, const std::string& more = "") {
  return R"({"type":"once","date":")" + Text(At(seconds)) + "\"" + more + "}";
}
// Has to begin with a comma, since Once appends it straight after the date member. A trigger
// without these members can still notify but refuses both calls.
const std::string kWindow = R"(,"notifyPostpone":true,"notifyCancel":true)";

// Records the tracker's posts by name, as they arrive on the loop.
class Posts final : public broadcast::Observer {
 public:
  // Runs on the loop while Take runs on the test thread, hence the lock. The name is only a view,
  // so a copy is kept.
  base::Error BroadcasterDidNotify(const base::Context&, broadcast::BroadcastController&, broadcast::Broadcaster,
                                   std::string_view name, const broadcast::Info&) override {
    std::lock_guard lock(mu_);
    names_.emplace_back(name);
    return {};
  }
  std::vector<std::string> Take() {
    std::lock_guard lock(mu_);
    return std::exchange(names_, {});
  }

 private:
  std::mutex mu_;
  std::vector<std::string> names_;
};

// The engine on a fake clock from T0, and the tracker built on it as the
// service hub builds it: both periods at their defaults, the date
// controller and then the user-session-time controller registered.
class NotificationTest : public ::testing::Test {
 protected:
  NotificationTest() { Build(); }
  ~NotificationTest() override { TakeDown(); }

  // The tracker is built on *scheduler_, so scheduler_ has to be set first; after a restart both
  // are made anew.
  void Build() {
    h_->OnLoop([&] {
      scheduler_ = FromScheduler(*h_->Engine().Scheduler);
      tracker_ = std::make_unique<Notification>(h_->Broadcast(), lines_.Logger(), kDefaultNotifyPeriod,
                                                kDefaultPostponePeriod, h_->Timer(), *h_->Engine().TriggerAssistant,
                                                *scheduler_);
      for (auto type : {specification::TriggerType::kOnce, specification::TriggerType::kUserSessionTime}) {
        ASSERT_FALSE(tracker_->AddTrigger(h_->Engine().Triggers->Controller(type)));
      }
      h_->Broadcast().AddObserver(&posts_, tracker_->Identity());
    });
  }
  void TakeDown() {
    h_->OnLoop([&] {
      h_->Broadcast().RemoveObservationsBy(&posts_);
      tracker_.reset();
    });
  }

  // Stores an event in ".host" with the triggers and actions (JSON lists).
  void Set(const std::string& id, const std::string& triggers, const std::string& actions = "[]") {
    h_->OnLoop([&] {
      auto event = std::make_shared<specification::inmemory::Event>();
      // The id and both lists are pasted in as they are, so the id must need no escaping and the
      // lists must be valid JSON. There are no conditions that could hold the event back when its
      // trigger fires.
      std::string json = R"({"uniqueID":")" + id + R"(","name":")" + id + R"(","triggers":)" + triggers +
                         R"(,"criteria":{"conditions":[]},"actions":)" + actions + "}";
      ASSERT_FALSE(base::json::Unmarshal(json, *event)) << json;
      ASSERT_FALSE(h_->Engine().Events->Set(UniqueID(events::domains::kHostDomainID), event)) << json;
    });
    h_->Settle();
  }
  // The one queued trigger of an event.
  UniqueID TriggerOf(const std::string& eventID) {
    std::vector<UniqueID> ids;
    h_->OnLoop([&] { ids = h_->Engine().Triggers->TriggersWithEventID(UniqueID(eventID)); });
    EXPECT_EQ(ids.size(), 1u) << eventID;
    return ids.empty() ? UniqueID() : ids[0];
  }
  // The ASSERT macros return without a value, so they sit inside the void loop function. A failed
  // one ends that function only, and List still returns whatever was gathered so far.
  Listed List() {
    Listed out;
    h_->OnLoop([&] {
      auto list = tracker_->NotifyingQueueTriggers(h_->Context());
      ASSERT_TRUE(list.has_value()) << list.error().Message();
      for (const auto& q : *list) {
        out.push_back(std::dynamic_pointer_cast<specification::inmemory::QueuedTrigger>(q));
        ASSERT_NE(out.back(), nullptr);
      }
    });
    return out;
  }
  // The events of the listed triggers, in order.
  std::vector<std::string> ListedEvents() {
    std::vector<std::string> out;
    for (const auto& q : List()) out.push_back(q->PrivateEvent ? q->PrivateEvent->PrivateUniqueID.value_or(UniqueID()).value : "?");
    return out;
  }
  // Runs f on the loop with the harness's context; its error's text.
  std::string Do(const std::function<base::Error(const base::Context&)>& f) {
    // Stays empty when f succeeds, which is why the tests compare with "" for success. Settling
    // afterwards lets the effects of the call reach the list and posts_ before the next check.
    std::string out;
    h_->OnLoop([&] {
      if (base::Error err = f(h_->Context())) out = err.Message();
    });
    h_->Settle();
    return out;
  }
  std::string Postpone(const UniqueID& id, const base::Time& to) {
    return Do([&](const base::Context& ctx) { return tracker_->Postpone(ctx, id, to); });
  }
  std::string CancelTrigger(const UniqueID& id) {
    return Do([&](const base::Context& ctx) { return tracker_->Cancel(ctx, id); });
  }

  internal::testing::Lines lines_;
  std::unique_ptr<enginetest::Harness> h_ = std::make_unique<enginetest::Harness>(T0());
  std::unique_ptr<TriggerScheduler> scheduler_;
  std::unique_ptr<Notification> tracker_;
  Posts posts_;
};

// With the default notify period of 900 s, a date at T0 + 3600 s notifies from T0 + 2700 s, that
// instant excluded. The postpone window runs from the date itself to 3600 s later, T0 + 7200 s.
TEST_F(NotificationTest, NotifyingOnceTheNotifyPeriodBeforeTheDateHasPassed) {
  Set("E", "[" + Once(3600, kWindow) + "]");
  EXPECT_TRUE(List().empty());

  // The moment itself is not past yet: nothing turns notifying, and the
  // harvest waits for the next instant instead of running again and again.
  h_->Advance(2700 * base::Second);
  EXPECT_TRUE(List().empty());
  EXPECT_TRUE(posts_.Take().empty());

  h_->Advance(base::Nanosecond);
  Listed listed = List();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(posts_.Take(), std::vector<std::string>{"notifications.current"});
  const std::string json = base::json::Marshal(listed[0]).value();
  for (const std::string& part : {R"("postponeNotBefore":")" + Text(At(3600)) + "\"",
                                  R"("postponeNotAfter":")" + Text(At(7200)) + "\"", std::string(R"("canCancel":true)")}) {
    EXPECT_NE(json.find(part), std::string::npos) << part << " in " << json;
  }

  // Once it is gone, it is no longer listed.
  h_->Advance(3600 * base::Second);
  EXPECT_TRUE(List().empty());
  EXPECT_EQ(posts_.Take(), std::vector<std::string>{"notifications.current"});
}

// The limits stay tied to the first date, T0 + 3600 s, after the trigger has been moved. Were they
// reckoned from the current date, each postponement would carry the end further on.
TEST_F(NotificationTest, PostponedWithinTheFirstWindowOnly) {
  Set("E", "[" + Once(3600, kWindow) + "]");
  h_->Advance(2700 * base::Second + base::Nanosecond);
  struct Case {
    base::Time to;
    std::string want;
  };
  const std::vector<Case> refused = {
      {At(3600, -1), "postpone before limit"},
      {At(7200, 1), "postpone after limit"},
  };
  for (const Case& c : refused) EXPECT_EQ(Postpone(TriggerOf("E"), c.to), c.want) << Text(c.to);

  // Both limits are inclusive.
  EXPECT_EQ(Postpone(TriggerOf("E"), At(3600)), "");
  // Moved to its own date, the trigger still starts notifying at T0 + 2700 s, which has passed, so
  // it is listed without waiting.
  ASSERT_EQ(ListedEvents(), std::vector<std::string>{"E"});

  // Moved to T0 + 5400 s, it notifies again from T0 + 4500 s, with the
  // window of its first date.
  EXPECT_EQ(Postpone(TriggerOf("E"), At(5400)), "");
  EXPECT_TRUE(List().empty());
  h_->Advance(1800 * base::Second);
  Listed listed = List();
  ASSERT_EQ(listed.size(), 1u);
  ASSERT_NE(listed[0]->PrivateTrigger, nullptr);
  EXPECT_EQ(listed[0]->PrivateTrigger->PrivateDate, At(5400));
  EXPECT_EQ(listed[0]->PrivatePostponeNotBefore, At(3600));
  EXPECT_EQ(listed[0]->PrivatePostponeNotAfter, At(7200));
  // The same two times are refused with the date now at T0 + 5400 s. A window counted from that
  // date would run from 5400 s to 9000 s and let the second one through.
  for (const Case& c : refused) EXPECT_EQ(Postpone(TriggerOf("E"), c.to), c.want) << Text(c.to);
  EXPECT_EQ(Postpone(TriggerOf("E"), At(7200)), "");
}

// All three dates lie within the 900 s notify period. A quiet trigger is logged and left out
// altogether, so to Postpone and Cancel it is as unknown as an id that never existed, while a
// listed trigger without the settings gets the "unavailable" errors.
TEST_F(NotificationTest, NotifySettingsQuietTriggersAndCancel) {
  // Queued 300 s before their dates: notifying at once.
  Set("Plain", "[" + Once(300) + "]");
  Set("Window", "[" + Once(301, kWindow) + "]");
  Set("Quiet", "[" + Once(302, kWindow + R"(,"quiet":true)") + "]");
  EXPECT_EQ(ListedEvents(), (std::vector<std::string>{"Plain", "Window"}));
  EXPECT_EQ(posts_.Take(), (std::vector<std::string>{"notifications.current", "notifications.current"}));
  EXPECT_FALSE(lines_.With("quiet trigger").empty());

  const UniqueID plain = TriggerOf("Plain"), quiet = TriggerOf("Quiet");
  // T0 + 300 s is the trigger's own date, so the refusal comes from the missing notifyPostpone and
  // not from a limit.
  EXPECT_EQ(Postpone(plain, At(300)), "postpone unavailable");
  EXPECT_EQ(CancelTrigger(plain), "cancel unavailable");
  for (const UniqueID& id : {quiet, UniqueID("nothing")}) {
    EXPECT_EQ(Postpone(id, At(302)), "unknown notifying trigger id: " + id.value);
    EXPECT_EQ(CancelTrigger(id), "unknown notifying trigger id: " + id.value);
  }
  Listed listed = List();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_FALSE(listed[0]->PrivatePostponeNotBefore || listed[0]->PrivatePostponeNotAfter || listed[0]->PrivateCanCancel);
  EXPECT_TRUE(posts_.Take().empty());

  EXPECT_EQ(CancelTrigger(TriggerOf("Window")), "");
  EXPECT_EQ(ListedEvents(), std::vector<std::string>{"Plain"});
  EXPECT_EQ(posts_.Take(), std::vector<std::string>{"notifications.current"});
}

// Answers cancels as a scheduler that does not know the trigger.
class NotCancelling final : public TriggerScheduler {
 public:
  base::Error TriggerAdjust(const base::Context&, const UniqueID&, const base::Time&) override { return {}; }
  base::Result<bool> TriggerCancel(const base::Context&, const UniqueID&, const std::optional<base::Time>&) override {
    return false;
  }
};

// A cancel answered with false and no error becomes the unknown-id error, and the trigger stays
// listed since nothing was cancelled.
TEST_F(NotificationTest, ACancelTheSchedulerRefusesIsAnUnknownTrigger) {
  TakeDown();
  NotCancelling refusing;
  h_->OnLoop([&] {
    tracker_ = std::make_unique<Notification>(h_->Broadcast(), lines_.Logger(), kDefaultNotifyPeriod,
                                              kDefaultPostponePeriod, h_->Timer(), *h_->Engine().TriggerAssistant,
                                              refusing);
    ASSERT_FALSE(tracker_->AddTrigger(h_->Engine().Triggers->Controller(specification::TriggerType::kOnce)));
  });
  Set("E", "[" + Once(300, kWindow) + "]");
  const UniqueID id = TriggerOf("E");
  EXPECT_EQ(CancelTrigger(id), "unknown notifying trigger id: " + id.value);
  EXPECT_EQ(ListedEvents(), std::vector<std::string>{"E"});
}

// A trigger that already notifies stays listed when the period changes; one still waiting gets a
// new start, its date less the new period. A change of value is posted, while setting the present
// value posts nothing.
TEST_F(NotificationTest, PeriodChangesReevaluatePendingTriggersOnly) {
  Set("Soon", "[" + Once(600, kWindow) + "]");    // notifying at once
  Set("Later", "[" + Once(1800, kWindow) + "]");  // from T0 + 900 s
  posts_.Take();
  auto setNotify = [&](int64_t s) { return Do([&](const base::Context& ctx) { return tracker_->SetNotifyPeriod(ctx, s); }); };

  EXPECT_EQ(setNotify(900), "");
  EXPECT_TRUE(posts_.Take().empty());

  // Reckoned anew, Soon would start only at T0 + 300 s, yet it stays listed. Later moves from T0 +
  // 900 s to T0 + 1500 s and keeps waiting.
  EXPECT_EQ(setNotify(300), "");
  EXPECT_EQ(ListedEvents(), std::vector<std::string>{"Soon"});
  EXPECT_EQ(posts_.Take(), std::vector<std::string>{"notifications.notifyperiod"});

  // More than the time left: notifying at once, announced before the period.
  EXPECT_EQ(setNotify(3600), "");
  // Later now starts at 1800 - 3600, that is 1800 s before T0, so it joins the list at once.
  EXPECT_EQ(ListedEvents(), (std::vector<std::string>{"Soon", "Later"}));
  EXPECT_EQ(posts_.Take(), (std::vector<std::string>{"notifications.current", "notifications.notifyperiod"}));

  // Without a notify period the window has no end.
  EXPECT_EQ(setNotify(0), "");
  // A period of 0 does not drop the two listed triggers, and the lower limit of the window stays.
  Listed listed = List();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]->PrivatePostponeNotBefore, At(600));
  EXPECT_FALSE(listed[0]->PrivatePostponeNotAfter.has_value());
  EXPECT_EQ(posts_.Take(), std::vector<std::string>{"notifications.notifyperiod"});

  EXPECT_EQ(setNotify(900), "");
  EXPECT_EQ(Do([&](const base::Context& ctx) { return tracker_->SetPostponePeriod(ctx, 60); }), "");
  EXPECT_EQ(posts_.Take(), (std::vector<std::string>{"notifications.notifyperiod", "notifications.postponeperiod"}));
  // Later's date of 1800 s plus the new 60 s: the limit follows the period in force, although the
  // trigger began notifying under the old one.
  EXPECT_EQ(List().at(1)->PrivatePostponeNotAfter, At(1860));
}

// The JSON holds no date: the session began at T0 - 600 s and reaches the age of 1200 s at T0 +
// 600 s. That lies within the 900 s notify period, so the trigger is listed at once, and its
// window ends at 600 + 3600 = 4200 s.
TEST_F(NotificationTest, UserSessionTimeTriggersNotifyByTheirQueuedDate) {
  // A console session that reaches the trigger's age ten minutes from now.
  TakeDown();
  standin::Machine machine(h_->Folder());
  ASSERT_FALSE(machine.Write("sessions.json",
                             std::vector<standin::Session>{{7, At(-600).Unix(), 0, "alice", "console", "co", ""}}));
  // The session file has to be written before this, so that the engine starts with the session
  // present.
  h_->Restart();
  Build();
  Set("Session", R"([{"type":"user session time","sessionAge":1200,"notifyPostpone":true}])");
  Listed listed = List();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]->PrivatePostponeNotBefore, At(600));
  EXPECT_EQ(listed[0]->PrivatePostponeNotAfter, At(4200));
}

TEST_F(NotificationTest, ThePeriodsPersist) {
  auto stored = tracker_->CreatePropertyList(h_->Context());
  ASSERT_TRUE(stored.has_value());
  const std::string xml = common::plist::Marshal(*stored, common::plist::Format::kXML).value();
  EXPECT_NE(xml.find("<key>notify period</key><real>900</real><key>postpone period</key><real>3600</real>"),
            std::string::npos)
      << xml;
  EXPECT_EQ(base::json::Marshal(notificationPropertyList{}).value(), R"({"notify period":900,"postpone period":3600})");

  struct Case {
    std::map<std::string, double> stored;
    int64_t notify, postpone;
    std::vector<std::string> posts;
    std::string err;
  };
  // The cases run in order on one tracker, so each begins with the periods the previous one left:
  // 1200 and 60 stay through the three refusals. 900.7 is cut to 900, the present value, so
  // nothing is posted. The notify period of 10 is not applied either, because the postpone period
  // beside it is out of range: a list is taken whole or not at all.
  const std::vector<Case> cases = {
      {{}, 900, 3600, {}, ""},
      {{{"notify period", 900.7}}, 900, 3600, {}, ""},
      {{{"notify period", 1200}, {"postpone period", 60.2}},
       1200,
       60,
       {"notifications.notifyperiod", "notifications.postponeperiod"},
       ""},
      {{{"notify period", std::nan("")}}, 1200, 60, {}, "notify period out of range: NaN"},
      {{{"notify period", 10}, {"postpone period", 1e300}}, 1200, 60, {}, "postpone period out of range: 1e+300"},
      {{{"notify period", -HUGE_VAL}}, 1200, 60, {}, "notify period out of range: -Inf"},
  };
  for (const Case& c : cases) {
    std::string err = Do([&](const base::Context& ctx) {
      return tracker_->RestoreFromPropertyList(ctx, base::reflect::Any(c.stored));
    });
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(tracker_->NotifyPeriod(), c.notify) << c.err;
    EXPECT_EQ(tracker_->PostponePeriod(), c.postpone) << c.err;
    EXPECT_EQ(posts_.Take(), c.posts) << c.err;
  }
}

TEST_F(NotificationTest, ControllersAndTheirBroadcasts) {
  Listed empty = List();
  EXPECT_TRUE(empty.empty());
  h_->OnLoop([&] {
    auto date = h_->Engine().Triggers->Controller(specification::TriggerType::kOnce);
    EXPECT_EQ(tracker_->AddTrigger(date).Message(), "duplicate controller");
  });
  // Observed once: tracked once, announced once.
  Set("E", "[" + Once(300) + "]");
  EXPECT_EQ(posts_.Take(), std::vector<std::string>{"notifications.current"});
  EXPECT_EQ(lines_.With("enqueuing trigger notification").size(), 1u);

  struct Case {
    std::string name;
    broadcast::Info info;
    std::string want;
  };
  // Each case fails on one point: a name the tracker does not handle despite a usable trigger id,
  // a handled name with no info, and info without the trigger id key.
  const std::vector<Case> cases = {
      {"triggers.triggered", {{"triggers.triggerid", UniqueID("x")}}, "unexpected notification"},
      {"triggers.added", {}, "require info"},
      {"triggers.removed", {{"other", UniqueID("x")}}, "require trigger ID"},
  };
  h_->OnLoop([&] {
    for (const Case& c : cases) {
      EXPECT_EQ(tracker_->BroadcasterDidNotify(h_->Context(), h_->Broadcast(), nullptr, c.name, c.info).Message(),
                c.want);
    }
  });
  // Forgetting a trigger it does not track changes nothing.
  EXPECT_EQ(Do([&](const base::Context& ctx) {
              return tracker_->BroadcasterDidNotify(ctx, h_->Broadcast(), nullptr, "triggers.removed",
                                                    {{"triggers.triggerid", UniqueID("x")}});
            }),
            "");
  EXPECT_EQ(ListedEvents(), std::vector<std::string>{"E"});
  EXPECT_TRUE(posts_.Take().empty());
}

// The event's trigger fires at T0 + 10 s and its action warns for 60 s, so the warning ends at T0
// + 70 s. The dated trigger behind the warning must not show up in the tracker's list meanwhile.
TEST_F(NotificationTest, AWarningsQuietTriggerIsNeverTracked) {
  Set("W", "[" + Once(10) + "]", R"([{"type":"warn","seconds":60}])");
  // Counts by walking, as QueuedWarnings hands out an iterator and not a container. The outer
  // lambda returns the count, so the ASSERT macros have to stay in the inner void one.
  auto warnings = [&] {
    size_t n = 0;
    h_->OnLoop([&] {
      auto list = h_->Engine().Warnings->QueuedWarnings(h_->Context());
      ASSERT_TRUE(list.has_value()) << list.error().Message();
      ASSERT_FALSE(common::specification::runtime::WalkIterator<std::shared_ptr<specification::QueuedWarning>>(
          h_->Context(), **list, [&](const std::shared_ptr<specification::QueuedWarning>&) {
            ++n;
            return base::Error();
          }));
    });
    return n;
  };
  // The warning waits on a quiet dated trigger at its expiry, 60 s on.
  h_->Advance(10 * base::Second);
  EXPECT_EQ(warnings(), 1u);
  EXPECT_FALSE(lines_.With("quiet trigger").empty());
  // T0 + 69 s is one second short of the expiry; the 2 s step further down lands at T0 + 71 s, one
  // second past it.
  h_->Advance(59 * base::Second);
  EXPECT_EQ(warnings(), 1u);
  EXPECT_TRUE(List().empty());
  h_->Advance(2 * base::Second);
  EXPECT_EQ(warnings(), 0u);
  EXPECT_TRUE(List().empty());
}

}  // namespace
}  // namespace notification

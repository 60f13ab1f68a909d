/*
 * Exercises the warnings registry against real event, action and timer objects on a fake clock
 * that moves only when a test sets it. Warnings go in through Add; they come out through the
 * listing and through the posts an observer records, which the tests drain and compare as text.
 * Expiry takes two steps: the clock is set, then the functions the timer hands over are run on the
 * test's own thread. The end of a performance is simulated by posting the performer's notification
 * under its identity. The remaining tests cover the stored period and the notifications the
 * registry refuses.
 */
#include "notification/warnings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "actions/action/action_testing.h"
#include "actions/warn/warn.h"
#include "base/clock.h"
#include "base/json/json.h"
#include "common/plist/marshal.h"
#include "common/specification/runtime/core/iterator.h"
#include "events/domains/domains.h"
#include "events/store/events_testing.h"
#include "specification/inmemory/records.h"

namespace notification::warningstest {
namespace {

using actions::action::ActionPtr;

// A whole second in UTC, so an expiry written as RFC 3339 text has no fraction to lose when
// compared with a trigger's date.
base::Time T0() { return base::Date(2026, base::Month::kMay, 4, 12, 0, 0, 0, base::UTC()); }

// Returns a value, so it can only use EXPECT (ASSERT needs a void function): malformed JSON fails
// the test, but the caller still gets a non-null action.
ActionPtr Parse(std::string_view json) {
  auto a = std::make_shared<specification::inmemory::Action>();
  base::Error err = base::json::Unmarshal(json, *a);
  EXPECT_FALSE(err) << err.Message();
  return a;
}

// Records the registry's posts as "name actionID".
struct Posts : broadcast::Observer {
  base::Error BroadcasterDidNotify(const base::Context&, broadcast::BroadcastController&, broadcast::Broadcaster,
                                   std::string_view name, const broadcast::Info& info) override {
    // Null when the post carries no action ID, as with a change of the period; the entry is then
    // the bare name without a trailing space.
    const std::string* id = info.Get<std::string>(kInfoActionID);
    got.push_back(std::string(name) + (id ? " " + *id : ""));
    return {};
  }
  // Empties the record as it returns it, so each expectation covers just the posts since the last
  // Take.
  std::vector<std::string> Take() { return std::exchange(got, {}); }
  std::vector<std::string> got;
};

// The registry with the engine's parts around it, on a fake clock; the
// timer's due functions are run by the test, as the run loop would.
class WarningsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The performer was already built with ".engine" when the members were initialised; the domain
    // itself is registered here, before a test uses either. ".host" holds the event that the
    // listing test stores.
    ASSERT_FALSE(domains_->SetWithTypeEngine(".engine", "engine"));
    ASSERT_FALSE(domains_->SetWithTypeDevice(".host", "host"));
    bc_->AddObserver(&posts_, warnings_->Identity());
  }
  // The broadcaster holds a plain pointer to posts_, which is declared last and so destroyed
  // first; the observation has to end before that.
  void TearDown() override { bc_->RemoveObservationsBy(&posts_); }

  // Moves the clock once the timer rests, then runs the `due` functions
  // that come due, as the run loop would.
  void AdvanceTo(const base::Time& t, int due) {
    // Work the timer still has in hand from an earlier Add or removal is settled against the old
    // time first. A failed ASSERT in this helper leaves only the helper; the calling test goes on.
    ASSERT_TRUE(made_.timer->WaitIdle());
    clock_->Set(t);
    for (int i = 0; i < due; ++i) {
      // Built on Background rather than ctx_, which carries the fake clock: a wait for a function
      // that never comes has to end by itself.
      auto [ctx, cancel] = base::WithTimeout(base::Background(), 10 * base::Second);
      auto f = made_.due.Receive(ctx);
      cancel();
      ASSERT_TRUE(f.has_value()) << f.error().Message();
      (*f)();
    }
    ASSERT_TRUE(made_.timer->WaitIdle());
    // Makes `due` an exact count: too few functions fail in the loop above, one too many fails
    // here. With `due` 0 the call asserts that nothing came due.
    EXPECT_FALSE(made_.due.TryReceive().has_value());
  }
  void Finish(const std::string& actionID) {
    // The sender must be the performer's own pointer, since the registry refuses this name from
    // another broadcaster. Callers check the posts straight after, so they rely on delivery before
    // Post returns.
    bc_->Post(ctx_, performer_.get(), actions::kNotificationDidFinish,
              {{std::string(actions::kInfoActionID), actionID}});
  }
  std::vector<std::shared_ptr<specification::inmemory::QueuedWarning>> Listed() {
    std::vector<std::shared_ptr<specification::inmemory::QueuedWarning>> out;
    auto list = warnings_->QueuedWarnings(ctx_);
    EXPECT_TRUE(list) << list.error().Message();
    // EXPECT does not stop the function, so the failed result must not be dereferenced below.
    if (!list) return out;
    EXPECT_FALSE(common::specification::runtime::WalkIterator<std::shared_ptr<specification::inmemory::QueuedWarning>>(
        ctx_, **list, [&](const std::shared_ptr<specification::inmemory::QueuedWarning>& w) {
          out.push_back(w);
          return base::Error();
        }));
    return out;
  }

  // Declaration order matters from here on: each part is built from those above it, and
  // destruction runs in reverse, so the registry goes before the timer, performer, events and
  // broadcaster it refers to.
  events::testing::EventHooks hooks_;
  std::shared_ptr<base::FakeClock> clock_ = std::make_shared<base::FakeClock>(T0());
  base::Context ctx_ = base::WithClock(base::Background(), clock_);
  std::unique_ptr<broadcast::BroadcastController> bc_ =
      broadcast::NewBroadcastController("test", nullptr, base::Logger());
  std::unique_ptr<events::domains::Domains> domains_ = events::domains::New(*bc_);
  std::unique_ptr<events::Events> events_ = events::New(*bc_, *domains_, base::Logger());
  std::unique_ptr<actions::Store> store_ = actions::NewStore();
  std::unique_ptr<actions::Actions> performer_ = actions::New(*bc_, *events_, ".engine", *store_, base::Logger());
  timer::Made made_ = timer::New(ctx_, base::Logger());
  std::unique_ptr<Warnings> warnings_ = NewWarnings(*bc_, *events_, *performer_, *made_.timer, base::Logger());
  Posts posts_;
};

TEST_F(WarningsTest, ExpiryDates) {
  struct Case {
    ActionPtr action;
    base::Duration after;
  };
  // An explicit 0 is a lifetime of its own and expires at once; the default 3 seconds apply only
  // when "seconds" or the whole action is missing.
  const std::vector<Case> cases = {
      {Parse(R"({"type":"warn","seconds":10})"), 10 * base::Second},
      {Parse(R"({"type":"warn"})"), 3 * base::Second},
      {nullptr, 3 * base::Second},
      {Parse(R"({"type":"warn","seconds":0})"), base::Duration(0)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(warnings_->CreateExpiryDate(ctx_, c.action).value(), T0().Add(c.after));
  }

  // The warn action's trigger: quiet, "once", at the expiry date.
  auto kind = actions::warn::New(*bc_, *warnings_, base::Logger());
  actions::action::testing::Performance p;
  // Fields the trigger shares with the action come along.
  const std::string at30 = T0().Add(30 * base::Second).Format(base::kRFC3339);
  const std::string at3 = T0().Add(3 * base::Second).Format(base::kRFC3339);
  // "seconds" is carried into the trigger while "message" is not. When the default applies it
  // shows only in the date: no "seconds" is written. The comparison is of exact text, so field
  // order counts.
  for (auto [json, want] : {std::pair{std::string(R"({"type":"warn","seconds":30,"message":"m"})"),
                                      R"({"type":"once","date":")" + at30 + R"(","quiet":true,"seconds":30})"},
                            {std::string(R"({"type":"warn"})"), R"({"type":"once","date":")" + at3 + R"(","quiet":true})"}}) {
    auto made = kind->CreateTriggers(ctx_, p, Parse(json));
    ASSERT_TRUE(made) << made.error().Message();
    auto trigger = std::static_pointer_cast<specification::inmemory::Trigger>(made->at(0));
    EXPECT_EQ(base::json::Marshal(trigger).value(), want);
  }
}

TEST_F(WarningsTest, AWarningEndsAtItsExpiryOrWithItsPerformance) {
  ASSERT_FALSE(warnings_->Add(ctx_, "E", "P1", Parse(R"({"type":"warn","seconds":10})"), nullptr));
  ASSERT_FALSE(warnings_->Add(ctx_, "E", "P2", nullptr, nullptr));  // the period: 3 s
  // One warning per performance: a second one changes nothing.
  ASSERT_FALSE(warnings_->Add(ctx_, "F", "P1", Parse(R"({"type":"warn","seconds":1})"), nullptr));
  EXPECT_EQ(posts_.Take(), (std::vector<std::string>{"warnings.didadd P1", "warnings.didadd P2"}));
  // Index 1 is P1, because P2 expires sooner (3 s against 10 s). Its date is still that of the
  // first Add, not the 1 s of the refused one.
  EXPECT_EQ(Listed().at(1)->PrivateDate, T0().Add(10 * base::Second));

  // An expiry equal to now has not passed; P2's, long before, has.
  AdvanceTo(T0().Add(10 * base::Second), 2);
  EXPECT_EQ(posts_.Take(), (std::vector<std::string>{"warnings.didremove P2"}));
  // P1's timer function has already run at exactly 10 s and left it in place, so what ends it
  // below is the performance's finish.
  ASSERT_EQ(Listed().size(), 1u);

  Finish("P1");
  // A repeated finish, or one for an ID without a warning, is accepted and posts nothing.
  Finish("P1");
  Finish("nothing");
  EXPECT_EQ(posts_.Take(), (std::vector<std::string>{"warnings.didremove P1"}));
  AdvanceTo(T0().Add(11 * base::Second), 0);
  EXPECT_TRUE(posts_.Take().empty());
  EXPECT_TRUE(Listed().empty());
}

TEST_F(WarningsTest, ListedByExpiryThenActionID) {
  auto event = events::testing::NewEvent("E1", "backup");
  // Only E1 is stored. Adding a warning for the unknown event "gone" still succeeds, and it is
  // listed without an event.
  ASSERT_FALSE(events_->Set(".host", event));
  auto warn = Parse(R"({"type":"warn","seconds":5,"message":"going down","image":"stop.png",
                        "context":[{"name":"disk","value":"A"},{"name":"size","value":"9"}]})");
  ASSERT_FALSE(warnings_->Add(ctx_, "E1", "B", warn, Parse(R"({"type":"sleep"})")));
  ASSERT_FALSE(warnings_->Add(ctx_, "gone", "A", Parse(R"({"type":"warn","seconds":5})"), nullptr));
  // Added last but listed first at 1 s; A and B tie at 5 s and fall back to their IDs, giving C,
  // A, B.
  ASSERT_FALSE(warnings_->Add(ctx_, "E1", "C", Parse(R"({"type":"warn","seconds":1})"), nullptr));

  auto listed = Listed();
  std::vector<std::string> ids;
  for (const auto& w : listed) ids.push_back(w->PrivateActionID.value().value);
  EXPECT_EQ(ids, (std::vector<std::string>{"C", "A", "B"}));

  const auto& b = *listed[2];
  EXPECT_EQ(b.PrivateDate, T0().Add(5 * base::Second));
  EXPECT_EQ(b.PrivateMessage, "going down");
  EXPECT_EQ(b.PrivateImage, "stop.png");
  ASSERT_TRUE(b.PrivateContext.has_value());
  ASSERT_EQ(b.PrivateContext->size(), 2u);
  EXPECT_EQ(b.PrivateContext->at(1)->PrivateName, "size");
  EXPECT_EQ(b.PrivateContext->at(1)->PrivateValue, "9");
  ASSERT_NE(b.PrivateAction, nullptr);
  EXPECT_EQ(b.PrivateAction->PrivateType, specification::ActionType::kSleep);
  ASSERT_NE(b.PrivateEvent, nullptr);
  EXPECT_EQ(b.PrivateEvent->PrivateName, "backup");

  // Without an event, a next action or options, those stay unset.
  const auto& a = *listed[1];
  EXPECT_EQ(a.PrivateEvent, nullptr);
  EXPECT_EQ(a.PrivateAction, nullptr);
  EXPECT_FALSE(a.PrivateMessage || a.PrivateImage || a.PrivateContext);
}

TEST_F(WarningsTest, ThePeriodPersists) {
  ASSERT_FALSE(warnings_->Add(ctx_, "E", "P1", nullptr, nullptr));
  posts_.Take();
  // Setting the value already in force is no change, so nothing is posted.
  warnings_->SetWarningPeriod(3);
  EXPECT_TRUE(posts_.Take().empty());
  warnings_->SetWarningPeriod(20);
  EXPECT_EQ(posts_.Take(), (std::vector<std::string>{"warnings.warningperiod"}));
  EXPECT_EQ(Listed().at(0)->PrivateDate, T0().Add(3 * base::Second));  // active warnings keep theirs

  auto stored = warnings_->CreatePropertyList(ctx_);
  ASSERT_TRUE(stored);
  // The period is held as an integer but stored through a double field, hence a real element.
  EXPECT_EQ(common::plist::Marshal(*stored, common::plist::Format::kXML).value().find("<key>warning period</key><real>20</real>") !=
                std::string::npos,
            true);

  struct Case {
    std::string document;
    int64_t want;
  };
  const std::string head = R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0">)";
  // The order matters for the posts counted below: starting from 20, the period goes to 2 (2.5
  // cut), 20 and 3, so each restore is a change and posts once.
  const std::vector<Case> cases = {
      {head + "<dict><key>warning period</key><real>2.5</real></dict></plist>", 2},
      {head + "<dict><key>warning period</key><real>20</real></dict></plist>", 20},
      {head + "<dict></dict></plist>", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    ASSERT_FALSE(warnings_->RestoreFromPropertyList(ctx_, events::testing::PlistValue(c.document)));
    EXPECT_EQ(warnings_->WarningPeriod(), c.want);
  }
  EXPECT_EQ(posts_.Take(), (std::vector<std::string>{"warnings.warningperiod", "warnings.warningperiod",
                                                      "warnings.warningperiod"}));
  // An empty value is no error either; the period is the default afterwards.
  ASSERT_FALSE(warnings_->RestoreFromPropertyList(ctx_, base::reflect::Any()));
  EXPECT_EQ(warnings_->WarningPeriod(), 3);
}

TEST_F(WarningsTest, RefusedNotifications) {
  struct Case {
    broadcast::Broadcaster from;
    std::string name;
    broadcast::Info info;
    std::string want;
  };
  const void* performer = performer_.get();
  int stranger = 0;
  // The first two cases carry valid info, so only the sender or the name can be the reason for
  // refusal. The others separate no info at all from an ID that is missing or not a string.
  const std::vector<Case> cases = {
      {&stranger, "actions.didfinish", {{"actions.actionid", std::string("P")}}, "unexpected notification"},
      {performer, "actions.didstart", {{"actions.actionid", std::string("P")}}, "unexpected notification"},
      {performer, "actions.didfinish", {}, "expect info"},
      {performer, "actions.didfinish", {{"actions.actionid", 7}}, "expect string ActionID"},
      {performer, "actions.didfinish", {{"other", std::string("P")}}, "expect string ActionID"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(warnings_->BroadcasterDidNotify(ctx_, *bc_, c.from, c.name, c.info).Message(), c.want) << c.name;
  }
}

}  // namespace
}  // namespace notification::warningstest

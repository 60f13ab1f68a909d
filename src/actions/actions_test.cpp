#include "actions/actions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "events/domains/domains.h"
#include "events/store/events_testing.h"
#include "platform/platform_testing.h"
#include "specification/inmemory/records.h"

namespace actions {
namespace {

using specification::ActionType;
using specification::UniqueID;

// The domain handed to the performer in SetUp, so continuation events land here, while the tests'
// own events go to the host domain. Engine can therefore count continuations without filtering.
const UniqueID kEngine(".engine");
const UniqueID kHost(".host");

// A kind that notes each action it performs as its name, "+split" when the
// run has made a continuation event by then; a kind that requires a trigger
// supplies one start-up trigger.
struct Kind final : action::Controller {
  Kind(std::string name, bool waits, std::vector<std::string>& performed)
      : name(std::move(name)), waits(waits), performed(performed) {}

  // Supplies exactly one trigger, which the split test expects to find on the continuation event.
  base::Result<action::TriggerList> CreateTriggers(const base::Context&, action::PerformanceContext&,
                                                   const action::ActionPtr&) override {
    auto t = std::make_shared<specification::inmemory::Trigger>();
    t->PrivateType = specification::TriggerType::kStartUp;
    return action::TriggerList{t};
  }
  base::Error Perform(const base::Context& ctx, action::PerformanceContext& p, const action::ActionPtr&) override {
    // An empty ID means that no continuation event exists yet. For a kind that waits, "+split"
    // thus proves that the continuation was made before the kind itself was performed.
    auto continuation = p.ContinuationEventID(ctx);
    auto chain = p.ContinuationActionID(ctx);
    performed.push_back(name + (continuation->value.empty() ? "" : "+split"));
    seenChain = *chain;
    return fail;
  }
  base::Result<bool> RequiresTrigger(const base::Context&, const action::ActionPtr&) override { return waits; }

  std::string name;
  bool waits;
  // Refers to the fixture's list, which all three kinds share, so the order of actions across
  // different kinds is kept.
  std::vector<std::string>& performed;
  std::string seenChain;
  // Holds no error by default. A test that sets it makes Perform fail, but only after the action
  // has been noted.
  base::Error fail;
};

// A (audio mute) and C (audio volume) just run; B (sleep) requires a trigger.
const ActionType kA = ActionType::kAudioMute;
const ActionType kB = ActionType::kSleep;
const ActionType kC = ActionType::kAudioVolume;

class PerformerTest : public ::testing::Test {
 protected:
  // Builds from the bottom up: the events need the domains, and the performer needs the events and
  // the store. Only the performer's own posts are observed, which lets Finished expect a single
  // notification name.
  void SetUp() override {
    bc_.OnLoop([&] {
      auto& bc = *bc_.controller();
      domains_ = events::domains::New(bc);
      // A failed ASSERT inside a lambda leaves the lambda only, not the test that is running.
      ASSERT_FALSE(domains_->SetWithTypeEngine(kEngine, "engine"));
      ASSERT_FALSE(domains_->SetWithTypeDevice(kHost, "host"));
      events_ = events::New(bc, *domains_, base::Logger());
      store_ = NewStore();
      actions_ = New(bc, *events_, kEngine, *store_, base::Logger());
      bc.AddObserver(&bc_, actions_.get());
      ASSERT_FALSE(actions_->AddController(kA, a_));
      ASSERT_FALSE(actions_->AddController(kB, b_));
      ASSERT_FALSE(actions_->AddController(kC, c_));
    });
  }
  // Destroys on the loop and in reverse order of building, since the performer refers to the
  // events and must go first. The store is released later, with the fixture's members, and so
  // outlives the performer too.
  void TearDown() override {
    bc_.OnLoop([&] {
      actions_.reset();
      events_.reset();
      domains_.reset();
    });
  }

  // Runs f on the loop, then lets the cycle end, so that what f posted
  // deferred has been delivered.
  void Cycle(const std::function<void()>& f) {
    bc_.OnLoop(f);
    bc_.OnLoop([] {});
  }
  // The performance IDs of every "actions.didfinish" so far.
  std::vector<std::string> Finished() {
    std::vector<std::string> out;
    for (const auto& r : bc_.Got()) {
      EXPECT_EQ(r.name, kNotificationDidFinish);
      auto id = Identifier(r.info);
      // An ID that cannot be read becomes "?", which keeps its place in the list and makes the
      // comparison with the expected IDs fail visibly.
      out.push_back(id ? *id : "?");
    }
    return out;
  }
  // Stores a host event with a name (none when empty) and actions.
  void Host(const std::string& id, const std::string& name, const std::vector<ActionType>& types) {
    auto event = events::testing::NewEvent(id, name);
    // Clears the name altogether, since an unset name is not the same record as one with empty
    // text.
    if (name.empty()) event->PrivateName.reset();
    event->PrivateBehaviours = std::vector{specification::Behaviour::kCanPerformInParallel};
    // Makes the list present even when no types are given, so the event has an empty action list
    // and not an unset one.
    event->PrivateActions.emplace();
    for (ActionType t : types) {
      auto a = std::make_shared<specification::inmemory::Action>();
      a->PrivateType = t;
      event->PrivateActions->push_back(a);
    }
    ASSERT_FALSE(events_->Set(kHost, event));
  }
  ActionList ActionsOf(const UniqueID& id) {
    auto event = events_->Event(id);
    // ASSERT cannot be used in a function that returns a value, so a missing event is recorded as
    // a failure and the check below returns an empty list before anything is dereferenced.
    EXPECT_TRUE(event && *event);
    ActionList out;
    if (!event || !*event) return out;
    for (const auto& a : (*event)->Event->PrivateActions.value_or(std::vector<std::shared_ptr<specification::inmemory::Action>>{})) {
      out.push_back(a);
    }
    return out;
  }
  // The engine domain's events.
  std::vector<std::shared_ptr<specification::inmemory::Event>> Engine() {
    std::vector<std::shared_ptr<specification::inmemory::Event>> out;
    EXPECT_FALSE(domains_->WalkDomainEvents(kEngine, [&](const UniqueID&, const std::string&, const events::EventPtr& e) {
      // The cast to the in-memory record gives the tests access to its Private fields.
      out.push_back(std::dynamic_pointer_cast<specification::inmemory::Event>(e));
      return base::Error();
    }));
    return out;
  }
  base::Result<std::string> Perform(const UniqueID& id) { return actions_->Perform(ctx_, id, ActionsOf(id)); }

  events::testing::EventHooks hooks_;
  platform::testing::LoopedBroadcasts bc_;
  base::Context ctx_ = base::Background();
  // Declared ahead of the kinds that refer to it, so it is destroyed after them.
  std::vector<std::string> performed_;
  std::shared_ptr<Kind> a_ = std::make_shared<Kind>("A", false, performed_);
  std::shared_ptr<Kind> b_ = std::make_shared<Kind>("B", true, performed_);
  std::shared_ptr<Kind> c_ = std::make_shared<Kind>("C", false, performed_);
  std::unique_ptr<events::domains::Domains> domains_;
  std::unique_ptr<events::Events> events_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<Actions> actions_;
};

// Neither list contains a waiting kind, so each performance ends by itself. The empty list still
// gets an ID and an end, and the ends arrive in the order of the performances.
TEST_F(PerformerTest, AListWithoutWaitingEndsAtTheEndOfTheCycle) {
  std::string plain, empty;
  bc_.OnLoop([&] {
    Host("plain", "Plain", {kA, kC});
    Host("empty", "Empty", {});
    auto got = Perform(UniqueID("plain"));
    ASSERT_TRUE(got) << got.error().Message();
    plain = *got;
    got = Perform(UniqueID("empty"));
    ASSERT_TRUE(got) << got.error().Message();
    empty = *got;
    EXPECT_TRUE(bc_.Got().empty()) << "never inside Perform's cycle";
  });
  bc_.OnLoop([] {});
  EXPECT_EQ(Finished(), (std::vector<std::string>{plain, empty}));
  EXPECT_EQ(performed_, (std::vector<std::string>{"A", "C"}));
  // Fresh version-7 UUIDs in text form.
  for (const std::string& id : {plain, empty}) {
    ASSERT_EQ(id.size(), 36u);
    // The text form is 32 hex digits and 4 hyphens, 36 characters. Index 14 follows 8 digits, a
    // hyphen, 4 digits and another hyphen, and holds the version digit.
    EXPECT_EQ(id[14], '7') << id;
  }
  EXPECT_NE(plain, empty);
  EXPECT_TRUE(Engine().empty());
  // Only a split records a performance in the store, so one that ran straight through was never
  // waiting.
  EXPECT_FALSE(store_->IsPerformingWithActionID(plain));
}

// With the list A, B, C, the first run performs A, splits at B, performs B and stops. C moves to
// the continuation event and runs only when that event is performed, and until then the first
// performance has no end.
TEST_F(PerformerTest, AWaitingActionSplitsTheRestIntoAContinuation) {
  std::string first;
  Cycle([&] {
    Host("e", "Sleep", {kA, kB, kC});
    auto got = Perform(UniqueID("e"));
    ASSERT_TRUE(got) << got.error().Message();
    first = *got;
  });
  EXPECT_EQ(performed_, (std::vector<std::string>{"A", "B+split"}));
  // At the first split the chain is named after the performance that began it.
  EXPECT_EQ(b_->seenChain, first);
  EXPECT_TRUE(Finished().empty());

  auto engine = Engine();
  ASSERT_EQ(engine.size(), 1u);
  auto& cont = engine[0];
  UniqueID contID = cont->PrivateUniqueID.value_or(UniqueID());
  EXPECT_EQ(contID.value.size(), 36u);
  EXPECT_EQ(cont->PrivateName, "Sleep...");
  EXPECT_EQ(cont->PrivateTool, std::string(kContinuationTool));
  // Host gave the original event a behaviour, so an unset value here shows that the continuation
  // does not take over the behaviours.
  EXPECT_FALSE(cont->PrivateBehaviours.has_value());
  ASSERT_TRUE(cont->PrivateCriteria);
  EXPECT_FALSE(cont->PrivateCriteria->PrivateRequires.has_value());
  // The fallback holds one null condition and is therefore not empty. The check passes only when
  // the condition list is set and empty, not when it is unset.
  EXPECT_TRUE(cont->PrivateCriteria->PrivateConditions.value_or(std::vector<std::shared_ptr<specification::inmemory::Condition>>(1)).empty());
  // Here the fallback is an empty list, so an unset trigger list fails the size check before the
  // next line indexes it.
  ASSERT_EQ(cont->PrivateTriggers.value_or(std::vector<std::shared_ptr<specification::inmemory::Trigger>>{}).size(), 1u);
  EXPECT_EQ((*cont->PrivateTriggers)[0]->PrivateType, specification::TriggerType::kStartUp);
  ASSERT_EQ(cont->PrivateActions.value_or(std::vector<std::shared_ptr<specification::inmemory::Action>>{}).size(), 1u);
  // Only the action after B is carried over. A and B have been performed and must not run again.
  EXPECT_EQ((*cont->PrivateActions)[0]->PrivateType, kC);
  EXPECT_EQ(store_->ActionIDWithEventID(contID).value_or(""), first);
  EXPECT_TRUE(actions_->IsPerformingWithActionID(first));
  EXPECT_EQ(actions_->ContinuationEventID(first), contID);

  // Its run ends the chain: its own end, then the first performance's.
  std::string second;
  Cycle([&] {
    auto got = Perform(contID);
    ASSERT_TRUE(got) << got.error().Message();
    second = *got;
  });
  EXPECT_NE(second, first);
  EXPECT_EQ(performed_, (std::vector<std::string>{"A", "B+split", "C"}));
  EXPECT_EQ(Finished(), (std::vector<std::string>{second, first}));
  // The test never removes the continuation event itself; performing it to the end has taken it
  // out of the domain.
  EXPECT_TRUE(Engine().empty());
  EXPECT_FALSE(store_->IsAwaitingContinuation(contID));
  EXPECT_FALSE(actions_->IsPerformingWithActionID(first));
}

// Follows a chain over two splits. The list B, B leaves one B in the first continuation and
// nothing in the second, and each continuation's run posts its own end while the first performance
// waits for the last one.
TEST_F(PerformerTest, ContinuationNamesAndASecondSplit) {
  std::string first;
  Cycle([&] {
    Host("e", "Sleep", {kB, kB});
    Host("u", "", {kB});
    // A failed run yields an empty ID here, which the later comparisons with real IDs would
    // reject.
    first = Perform(UniqueID("e")).value_or("");
  });
  auto engine = Engine();
  ASSERT_EQ(engine.size(), 1u);
  UniqueID cont1 = *engine[0]->PrivateUniqueID;
  EXPECT_EQ(engine[0]->PrivateName, "Sleep...");

  // The continuation splits again: the chain moves on to the new event.
  std::string again;
  Cycle([&] { again = Perform(cont1).value_or(""); });
  EXPECT_EQ(Finished(), std::vector<std::string>{again});
  engine = Engine();
  // One event is left, so the first continuation was removed when the second took its place.
  ASSERT_EQ(engine.size(), 1u);
  UniqueID cont2 = *engine[0]->PrivateUniqueID;
  EXPECT_NE(cont2, cont1);
  // The dots are not added a second time when an already continued event splits again.
  EXPECT_EQ(engine[0]->PrivateName, "Sleep...");
  EXPECT_TRUE(engine[0]->PrivateActions->empty());
  // The new event is recorded under the performance that began the chain, not under the run that
  // has just split.
  EXPECT_EQ(store_->ActionIDWithEventID(cont2).value_or(""), first);

  // A last action that waits leaves a continuation without actions, which
  // ends the chain when it runs.
  std::string last;
  Cycle([&] { last = Perform(cont2).value_or(""); });
  EXPECT_EQ(Finished(), (std::vector<std::string>{again, last, first}));

  Cycle([&] { ASSERT_TRUE(Perform(UniqueID("u"))); });
  engine = Engine();
  ASSERT_EQ(engine.size(), 1u);
  EXPECT_EQ(engine[0]->PrivateName, "Untitled...");
}

// Performs one event three times, which gives three separate continuations, then ends each waiting
// performance by a different route: removing its event, withdrawing its ID and cancelling its
// event.
TEST_F(PerformerTest, EndingAWaitingPerformanceFromOutside) {
  std::string first, second, third;
  Cycle([&] {
    Host("e", "Sleep", {kB, kC});
    Host("other", "Other", {kA});
    first = Perform(UniqueID("e")).value_or("");
    second = Perform(UniqueID("e")).value_or("");
    third = Perform(UniqueID("e")).value_or("");
  });
  ASSERT_EQ(Engine().size(), 3u);
  // Looks the continuation up at the time of the call, so it has to be used while the performance
  // is still waiting; afterwards it gives an empty ID.
  auto cont = [&](const std::string& id) { return actions_->ContinuationEventID(id).value_or(UniqueID()); };

  Cycle([&] {
    EXPECT_FALSE(events_->Remove(kHost, UniqueID("other")));       // an ordinary event: nothing
    EXPECT_FALSE(actions_->WillRemoveActionID(ctx_, "no-such-id"));  // nothing
    EXPECT_FALSE(actions_->DidCancelEvent(ctx_, UniqueID("e")));     // not a continuation: nothing
    EXPECT_FALSE(events_->Remove(kEngine, cont(first)));             // removed by anyone
    EXPECT_FALSE(actions_->WillRemoveActionID(ctx_, second));
    EXPECT_FALSE(actions_->DidCancelEvent(ctx_, cont(third)));
  });
  // Each ID appears once. Withdrawing a performance also removes its continuation event, and that
  // removal must not post a second end.
  EXPECT_EQ(Finished(), (std::vector<std::string>{first, second, third}));
  EXPECT_TRUE(Engine().empty());
  EXPECT_FALSE(store_->IsPerformingWithActionID(first) || store_->IsPerformingWithActionID(second) ||
               store_->IsPerformingWithActionID(third));
}

TEST_F(PerformerTest, FailuresEndTheRunAndPostNothing) {
  Cycle([&] {
    // No kind is registered for the log out type, so the run stops there: A has been performed and
    // C is never reached.
    Host("e", "Sleep", {kA, ActionType::kLogOut, kC});
    auto got = Perform(UniqueID("e"));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), "unexpected type");

    // A failing kind after the split: the continuation stays, as made.
    b_->fail = base::New("cannot sleep");
    Host("f", "Sleep", {kB, kC});
    got = Perform(UniqueID("f"));
    ASSERT_FALSE(got);
    // The kind's error comes back from Perform unchanged, with no text added around it.
    EXPECT_EQ(got.error(), b_->fail);

    EXPECT_EQ(actions_->AddController(kA, a_).Message(), "duplicate \"audio mute\" controller");
    EXPECT_EQ(actions_->AddController(ActionType::kLogOut, nullptr).Message(), "nil \"log out\" controller");

    // A removal notification it cannot read.
    auto& bc = *bc_.controller();
    EXPECT_EQ(actions_->BroadcasterDidNotify(ctx_, bc, events_.get(), "events.remove", {}).Message(), "expect info");
    // The ID is passed as a plain string and not as a UniqueID, so it is refused, and the message
    // quotes the value.
    EXPECT_EQ(actions_->BroadcasterDidNotify(ctx_, bc, events_.get(), "events.remove",
                                             {{"events.eventid", std::string("e")}})
                  .Message(),
              "expect removed event identifier: \"e\"");
    // Other names are ignored before the info is looked at, so the missing info is no error here.
    EXPECT_FALSE(actions_->BroadcasterDidNotify(ctx_, bc, events_.get(), "events.set", {}));
  });
  EXPECT_EQ(performed_, (std::vector<std::string>{"A", "B+split"}));
  EXPECT_TRUE(Finished().empty());
  // The event left over is the continuation made for "f". The run of "e" failed without reaching a
  // waiting kind and made none.
  EXPECT_EQ(Engine().size(), 1u);
}

TEST(ActionIdentifier, Reads) {
  EXPECT_EQ(Identifier({{"actions.actionid", std::string("x")}}).value_or(""), "x");
  struct Case {
    broadcast::Info info;
    std::string want;
  };
  // The cases go one step further each time: no info at all, info without the key, then the key
  // with a value of the wrong type, whose type is named in the message.
  const Case cases[] = {
      {{}, "require info"},
      {{{"other", 1}}, "require action ID"},
      {{{"actions.actionid", 3}}, "require string: int"},
  };
  for (const Case& c : cases) {
    auto got = Identifier(c.info);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), c.want);
  }
}

TEST(ActionStore, PropertyListRoundTrip) {
  auto store = NewStore();
  store->SetActionIDWithEventID(UniqueID("c1"), "p1");
  store->SetActionIDWithEventID(UniqueID("c2"), "p2");
  auto written = store->CreatePropertyList(base::Background());
  ASSERT_TRUE(written);
  auto xml = common::plist::Marshal(*written, common::plist::Format::kXML);
  ASSERT_TRUE(xml);
  // Entries are written with the event ID as key and the performance ID as text.
  EXPECT_NE(xml->find("<key>c1</key><string>p1</string>"), std::string::npos) << *xml;

  auto restored = NewStore();
  // An entry that is absent from the saved list. It must be gone after the restore, which replaces
  // the entries and does not merge them.
  restored->SetActionIDWithEventID(UniqueID("gone"), "p0");
  ASSERT_FALSE(restored->RestoreFromPropertyList(base::Background(), persistence::testing::PlistValue(*xml)));
  EXPECT_EQ(restored->ActionIDWithEventID(UniqueID("c2")).value_or(""), "p2");
  // The lookup from performance to event must work after a restore too, although only the other
  // direction is written out.
  EXPECT_EQ(restored->EventIDWithActionID("p1"), UniqueID("c1"));
  EXPECT_FALSE(restored->IsAwaitingContinuation(UniqueID("gone")));
  EXPECT_FALSE(restored->ActionIDWithEventID(UniqueID("gone")));

  // A value that is no dictionary of texts leaves the entries; none empties.
  EXPECT_TRUE(restored->RestoreFromPropertyList(
      base::Background(), persistence::testing::PlistValue("<plist version=\"1.0\"><string>x</string></plist>")));
  EXPECT_TRUE(restored->IsPerformingWithActionID("p2"));
  ASSERT_FALSE(restored->RestoreFromPropertyList(base::Background(), base::reflect::Any()));
  EXPECT_FALSE(restored->IsPerformingWithActionID("p2"));
}

}  // namespace
}  // namespace actions

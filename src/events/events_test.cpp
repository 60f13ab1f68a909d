/*
 * Checks the merged view of events against real domains, and the free functions against hand-made
 * events. The fixture builds a controller, two domains, the Events object and a recorder of what
 * that object posts; a test writes through Events, then compares posts, lists or log lines as
 * plain strings. A copy in .engine wins over one in .host, and many expectations rest on that.
 * Small types that override getters supply the failures that ordinary records do not give.
 */
#include "events/events.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/json/json.h"
#include "broadcast/recorder_testing.h"
#include "common/specification/runtime/core/iterator.h"
#include "events/store/events_testing.h"
#include "internal/log_testing.h"
#include "persistence/persistence.h"
#include "specification/wire_testing.h"

namespace events {
namespace {

using ::events::testing::NewEvent;
using ::events::testing::PlistValue;
using ::specification::Ctx;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

class EventsTest : public ::testing::Test {
 protected:
  EventsTest() : bc_(broadcast::NewBroadcastController("test", nullptr, base::Logger())), rec_(*bc_) {
    domains_ = domains::New(*bc_);
    // An Error is true when it is set, so EXPECT_FALSE checks that a call succeeded, here and in
    // the tests below.
    EXPECT_FALSE(domains_->SetWithTypeEngine(".engine", ".engine"));
    EXPECT_FALSE(domains_->SetWithTypeDevice(".host", ".host"));
    events_ = New(*bc_, *domains_, lines_.Logger());
    // Limited to this broadcaster, so that the domains' own notifications do not mix into the
    // posts.
    rec_.Observe(events_.get());
  }

  // "name id" of every post.
  std::vector<std::string> Posts() {
    std::vector<std::string> out;
    for (const auto& p : rec_.posts) {
      // The sender is compared by address, which is the identity observers know the Events object
      // by.
      EXPECT_EQ(p.from, static_cast<broadcast::Broadcaster>(events_.get()));
      const auto* id = p.Get<specification::UniqueID>(kInfoEventID);
      // An ID that is absent shows as "?" and so fails the comparison in the test instead of
      // crashing here.
      out.push_back(p.name + " " + (id ? id->value : "?"));
    }
    return out;
  }
  // "domain:id:name" of each listed event.
  static std::vector<std::string> Describe(const base::Result<std::vector<EventPtr>>& list) {
    // The message is built only when the check fails, which is the only time error() may be read.
    // The test then goes on with an empty list.
    EXPECT_TRUE(list.has_value()) << list.error().Message();
    std::vector<std::string> out;
    for (const EventPtr& e : list.value_or(std::vector<EventPtr>{})) {
      // Domain and name have a fallback but the ID has none, so every event listed this way must
      // carry one.
      out.push_back(e->Domain().value.value_or("").value + ":" + e->UniqueID().value->value + ":" +
                    e->Name().value.value_or(""));
    }
    return out;
  }

  // The order matters: members are built from the top and destroyed from the bottom. rec_ needs
  // bc_, and events_ refers to both bc_ and domains_, so it comes last and goes first.
  internal::testing::Lines lines_;
  std::unique_ptr<broadcast::BroadcastController> bc_;
  broadcast::testing::Recorder rec_;
  std::unique_ptr<domains::Domains> domains_;
  std::unique_ptr<Events> events_;
};

TEST_F(EventsTest, OnlyTheEffectiveCopyIsAnnounced) {
  ASSERT_FALSE(events_->Set(".engine", NewEvent("X", "engine")));
  rec_.Clear();
  ASSERT_FALSE(events_->Set(".host", NewEvent("X", "host")));
  EXPECT_THAT(rec_.posts, IsEmpty()) << "hidden by the .engine copy";
  // .engine is still the first holder of X, so this write changes the effective event and is
  // posted, unlike the one to .host before it.
  ASSERT_FALSE(events_->Set(".engine", NewEvent("X", "engine 2")));
  EXPECT_THAT(Posts(), ElementsAre("events.set X"));
  EXPECT_THAT(Describe(events_->List()), ElementsAre(".engine:X:engine 2"));
  // The stored records' walk visits the same effective copies.
  ASSERT_FALSE(events_->Set(".host", NewEvent("Y", "host only")));
  std::vector<std::string> stored;
  ASSERT_FALSE(events_->WalkStored([&](const EventPtr& e) -> base::Error {
    stored.push_back(e->UniqueID().value->value + ":" + e->Name().value.value_or(""));
    return {};
  }));
  EXPECT_THAT(stored, ElementsAre("X:engine 2", "Y:host only"));
  // Y leaves again before the posts are cleared, so that only X counts in what follows.
  ASSERT_FALSE(events_->Remove(".host", "Y"));

  rec_.Clear();
  ASSERT_FALSE(events_->Remove(".engine", "X"));
  EXPECT_THAT(Posts(), ElementsAre("events.set X")) << "the .host copy is effective now";
  // The posts are not cleared between the two removals, so the next check sees both: first the set
  // that made .host's copy effective, then the remove once no domain holds X.
  ASSERT_FALSE(events_->Remove(".host", "X"));
  EXPECT_THAT(Posts(), ElementsAre("events.set X", "events.remove X"));

  // Removing a whole domain announces nothing here.
  ASSERT_FALSE(domains_->SetWithTypeServer("S", "S", "src"));
  // Y is held by S alone, so removing S does make an effective event disappear, and still nothing
  // is posted.
  ASSERT_FALSE(events_->Set("S", NewEvent("Y", "")));
  rec_.Clear();
  ASSERT_FALSE(domains_->Remove("S"));
  EXPECT_THAT(rec_.posts, IsEmpty());
}

TEST_F(EventsTest, ListsSortedByNameThenID) {
  auto empty = events_->List();
  ASSERT_TRUE(empty.has_value());
  EXPECT_THAT(*empty, IsEmpty());

  // Given out of order on purpose of the three rules: capital "B" sorts before "a", the two events
  // named "a" fall back to their IDs, 3 before 4, and "ab" follows "a" but precedes "b".
  ASSERT_FALSE(events_->Replace(".host", {NewEvent("1", "b"), NewEvent("2", "B"), NewEvent("4", "a"),
                                          NewEvent("3", "a"), NewEvent("5", "ab")}));
  EXPECT_THAT(Describe(events_->List()),
              ElementsAre(".host:2:B", ".host:3:a", ".host:4:a", ".host:5:ab", ".host:1:b"));
  EXPECT_THAT(Describe(events_->Domain(".host")), SizeIs(5));
  EXPECT_THAT(Describe(events_->Domain(".engine")), IsEmpty());
  // An unknown domain is an error, while a known one without events gives an empty list.
  EXPECT_EQ(events_->Domain("none").error().Message(), R"(domain "none": unknown)");
  EXPECT_EQ(events_->Event("3").value()->Name().value, "a");
}

// The shared list and event are the copying ones' bytes (the effective
// copy of an ID held by two domains, the domain field, the rights), each
// record new at its top level: setting a field there leaves the store as it
// was.
TEST_F(EventsTest, SharedListAndEventAreTheCopiesBytes) {
  auto withTrigger = [](std::string id, std::string name) {
    auto event = NewEvent(std::move(id), std::move(name));
    auto once = std::make_shared<specification::inmemory::Trigger>();
    once->PrivateType = specification::TriggerType::kOnce;
    // A fraction of 125,000,000 ns, an eighth of a second, and an offset of 7200 seconds, two
    // hours, are details that a careless copy could lose.
    once->PrivateDate = base::Date(2031, base::Month::kJune, 1, 9, 0, 0, 125000000, base::FixedZone("", 7200));
    event->PrivateTriggers = std::vector{once};
    // Characters that JSON writers often escape, so the byte comparison covers them too.
    event->PrivateNotes = "<&> \u2028";
    return event;
  };
  ASSERT_FALSE(events_->Replace(".host", {withTrigger("1", "b"), withTrigger("2", "a"), NewEvent("3", "c")}));
  ASSERT_FALSE(events_->Replace(".engine", {withTrigger("2", "engine's"), NewEvent("4", "d")}));
  auto json = [](const EventPtr& e) { return base::json::Marshal(e).value(); };
  auto copied = events_->List();
  auto shared = events_->SharedList();
  ASSERT_TRUE(copied.has_value() && shared.has_value());
  // Five records are stored, but ID 2 is in both domains and counts once, as .engine's copy.
  ASSERT_EQ(shared->size(), 4u);
  for (size_t i = 0; i < copied->size(); ++i) EXPECT_EQ(json((*shared)[i]), json((*copied)[i]));
  for (const char* id : {"1", "2", "3", "4"}) {
    auto a = events_->Event(specification::UniqueID(id));
    auto b = events_->SharedEvent(specification::UniqueID(id));
    ASSERT_TRUE(a.has_value() && b.has_value() && *a && *b);
    EXPECT_EQ(json((*b)->Event), json((*a)->Event)) << id;
    EXPECT_EQ((*b)->domain, (*a)->domain) << id;
  }
  // Position 0 is event 1, whose name "b" sorts first. This write and the next thus change two
  // separate copies of the same event, and the fresh list below must still call it "b".
  std::dynamic_pointer_cast<specification::inmemory::Event>((*shared)[0])->PrivateName = "changed";
  (*events_->SharedEvent(specification::UniqueID("1")))->Event->PrivateName = "changed";
  EXPECT_THAT(Describe(events_->List()), ElementsAre(".host:1:b", ".host:3:c", ".engine:4:d", ".engine:2:engine's"));
  // An ID that no domain holds is not an error: the result has a value, and that value is null.
  EXPECT_EQ(events_->SharedEvent(specification::UniqueID("none")).value(), nullptr);
}

// An event whose getters fail as told.
struct Faulty : specification::inmemory::Event {
  // Left unset, they let the base getter answer. As a derived type this is not a plain record to
  // Sort, which therefore calls the getters below instead of reading the fields directly.
  base::Error name, id;
  specification::Got<std::string> Name() const override {
    if (name) return {std::nullopt, name};
    return Event::Name();
  }
  specification::Got<specification::UniqueID> UniqueID() const override {
    if (id) return {std::nullopt, id};
    return Event::UniqueID();
  }
};

TEST(Sort, GetterFailuresSortWithoutFaultAndAreReportedOnce) {
  auto make = [](std::string id, std::string name, base::Error nameErr = {}, base::Error idErr = {}) {
    auto e = std::make_shared<Faulty>();
    e->PrivateUniqueID = specification::UniqueID(std::move(id));
    e->PrivateName = std::move(name);
    e->name = std::move(nameErr);
    e->id = std::move(idErr);
    return e;
  };
  const base::Error noName = base::New("no name"), noID = base::New("no id");
  // Covers each group: "c" and "a" have both name and ID, "z" and "b" fail on the name, and "?"
  // fails on the ID although its name "a" would sort before all others.
  std::vector<EventPtr> list = {make("z", "", noName), make("c", "c"), make("?", "a", {}, noID),
                                make("b", "", noName), make("a", "d")};
  // Many events, so that std::sort uses more than insertion sort.
  for (int i = 0; i < 40; ++i) list.push_back(make("n" + std::to_string(i), "", noName));
  base::Error err = Sort(list);
  ASSERT_TRUE(err);
  // 43 errors joined by 42 newlines: 42 times "no name" and its newline is 336, plus 5 for "no id"
  // makes 341, whatever their order. A getter asked twice would make the message longer.
  EXPECT_EQ(err.Message().size(), std::string("no name\n").size() * 42 + std::string("no id").size());
  std::vector<std::string> head;
  for (size_t i = 0; i < 4; ++i) head.push_back(dynamic_cast<Faulty&>(*list[i]).PrivateUniqueID->value);
  // First the named events by name, "c" then "d", the latter with ID "a"; then the nameless by ID,
  // where "b" precedes "n0" and "z" comes after all the n's.
  EXPECT_THAT(head, ElementsAre("c", "a", "b", "n0"));
  // Read from the field, since this event's own getter fails.
  EXPECT_EQ(dynamic_cast<Faulty&>(*list.back()).PrivateUniqueID->value, "?");
}

TEST_F(EventsTest, UpgradesEventsOfOldFiles) {
  // The second .host event below has no ID; with these hooks the one filled in is predictable, the
  // ID-1 of the expected list.
  events::testing::EventHooks hooks;
  // Stored only to be cleared: the file's empty .engine array replaces it, so "old" must be
  // missing from the list afterwards.
  ASSERT_FALSE(events_->Set(".engine", NewEvent("old", "")));
  base::Error err = events_->RestoreFromPropertyList(Ctx(), PlistValue(R"(<plist><dict>
      <key>.host</key><array>
        <dict><key>unique ID</key><string>H1</string><key>name</key><string>one</string></dict>
        <dict><key>name</key><string>two</string></dict></array>
      <key>.engine</key><array/>
      <key>SERVER</key><array><dict><key>unique ID</key><string>S1</string></dict></array>
      </dict></plist>)"));
  // The skipped SERVER domain is only logged; it does not count as a refusal and gives no error.
  ASSERT_FALSE(err) << err.Message();
  EXPECT_THAT(Describe(events_->List()), ElementsAre(".host:H1:one", ".host:ID-1:two"));
  // One line for .host and one for .engine, which is logged even though its list is empty.
  EXPECT_THAT(lines_.With("upgrading of pre-4.2 events"), SizeIs(2));
  EXPECT_THAT(lines_.With("upgrading of pre-4.2 skipped"), ElementsAre(::testing::HasSubstr("domain=SERVER")));
  EXPECT_THAT(lines_.With("count=2"), SizeIs(1));

  // What it writes is always empty, and reading that changes nothing.
  auto written = events_->CreatePropertyList(Ctx());
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(events::testing::CanonicalXML(*written), events::testing::CanonicalXML(PlistValue("<plist><dict/></plist>")));
  // A dictionary without entries names no domain, so no domain's events are replaced.
  ASSERT_FALSE(events_->RestoreFromPropertyList(Ctx(), *written));
  EXPECT_THAT(Describe(events_->List()), SizeIs(2));
}

// An old file's events come back one by one: one that does not read (a
// value of another type) and one that reads but whose defaults cannot be
// filled in (here no identifier is to be had) are left out alone and
// named by their place in their domain's list, wherever they stand.
TEST_F(EventsTest, AnOldEventThatCannotBeUpgradedCostsOnlyItself) {
  events::testing::EventHooks hooks;
  // Set over the general hooks: asking for a default ID now fails. Only the event named "two"
  // needs one, as the others that read bring their own.
  specification::WithHook<specification::UniqueID> noID(
      specification::EventUniqueIDDefault,
      specification::Gives(specification::UniqueID(), base::New("no identifier to be had")));
  base::Error err = events_->RestoreFromPropertyList(Ctx(), PlistValue(R"(<plist><dict>
      <key>.host</key><array>
        <string>not an event</string>
        <dict><key>unique ID</key><string>H1</string><key>name</key><string>one</string></dict>
        <dict><key>name</key><string>two</string></dict>
        <dict><key>unique ID</key><string>H3</string><key>name</key><string>three</string></dict></array>
      </dict></plist>)"));
  EXPECT_TRUE(base::Is(err, persistence::ErrPartlyRestored)) << (err ? err.Message() : "no error");
  const std::string said = err ? err.Message() : "";
  EXPECT_THAT(said, ::testing::HasSubstr("domain \".host\" event 0: "));
  // Item 0 never became a record, which puts "two" at index 1 of those read; the message must
  // still give its place in the file, 2.
  EXPECT_THAT(said, ::testing::ContainsRegex("domain \".host\" event 2: [^;]*no identifier to be had"));
  // The refused events do not hold back their neighbours, before or after them.
  EXPECT_THAT(Describe(events_->List()), ElementsAre(".host:H1:one", ".host:H3:three"));
}

TEST(Environment, FixesItsInstantAtFirstUse) {
  const base::Time start = base::Unix(1'700'000'000, 0);
  auto clock = std::make_shared<base::FakeClock>(start);
  Environment env(base::WithClock(base::Background(), clock));
  // Copied before any instant is fixed, so it can learn of one only through the shared state.
  Environment shared = env;
  // Moved on before the first Time, so that an instant taken at construction, start, would differ
  // from the expected start plus one second.
  clock->Advance(base::Second);
  EXPECT_EQ(env.Time(), start.Add(base::Second));
  clock->Advance(base::Minute);
  EXPECT_EQ(env.Time(), start.Add(base::Second));
  // This copy is asked for the first time when the clock already stands at 61 seconds, and still
  // gives the instant that env fixed at 1.
  EXPECT_EQ(shared.Time(), start.Add(base::Second)) << "copies share the instant";

  Environment given = env.WithTime(start);
  EXPECT_EQ(given.Time(), start);
  // Fixing the new environment at start has not touched the state that env reads.
  EXPECT_EQ(env.Time(), start.Add(base::Second));
}

TEST(HasBehaviour, LooksThroughTheEventsBehaviours) {
  auto event = NewEvent("A", "");
  const auto parallel = specification::Behaviour::kCanPerformInParallel;
  const auto onDemand = specification::Behaviour::kCanPerformOnDemand;
  // Comparing the whole result with a bool fails on an error too, so none needs a check of its
  // own.
  EXPECT_EQ(HasBehaviour(Ctx(), *event, parallel), false);
  // The one looked for stands second, so the walk has to pass over an element that does not match.
  event->PrivateBehaviours = std::vector<specification::Behaviour>{onDemand, parallel};
  EXPECT_EQ(HasBehaviour(Ctx(), *event, parallel), true);
  event->PrivateBehaviours = std::vector<specification::Behaviour>{onDemand};
  EXPECT_EQ(HasBehaviour(Ctx(), *event, parallel), false);
}

TEST(EventID, ReadsTheInfoValue) {
  EXPECT_EQ(EventID({}).value(), specification::UniqueID());
  EXPECT_EQ(EventID({{"events.eventid", specification::UniqueID("A")}}).value(), specification::UniqueID("A"));
  // The same text as above but held as a std::string: the type alone makes it fail.
  auto wrong = EventID({{"events.eventid", std::string("A")}});
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().Message(), "must be UniqueID: string");
}

TEST(WalkTriggers, GivesEachTriggerWithItsIndex) {
  events::testing::EventHooks hooks;  // an unset list reads as the default: none
  auto event = NewEvent("A", "");
  // The callback returns an error, so a single call would already make the check fail.
  EXPECT_FALSE(WalkTriggers(Ctx(), *event, [](int64_t, const auto&) { return base::New("never called"); }))
      << "no triggers";
  event->PrivateTriggers.emplace();
  for (int i = 0; i < 3; ++i) {
    auto t = std::make_shared<specification::inmemory::Trigger>();
    t->PrivateType = specification::TriggerType::kOnce;
    // Each date is its index in seconds, which lets the callback check that position and trigger
    // belong together.
    t->PrivateDate = base::Unix(i, 0);
    event->PrivateTriggers->push_back(t);
  }
  std::vector<int64_t> seen;
  base::Error err = WalkTriggers(Ctx(), *event, [&](int64_t i, const auto& t) -> base::Error {
    EXPECT_EQ(t->PrivateDate, base::Unix(i, 0));
    seen.push_back(i);
    return {};
  });
  EXPECT_FALSE(err);
  EXPECT_THAT(seen, ElementsAre(0, 1, 2));

  const base::Error boom = base::New("boom");
  seen.clear();
  err = WalkTriggers(Ctx(), *event, [&](int64_t i, const auto&) -> base::Error {
    seen.push_back(i);
    return i == 1 ? boom : base::Error();
  });
  // The callback's error comes back as it was given, not replaced by the one from closing the
  // collection.
  EXPECT_EQ(err, boom);
  seen.clear();
  err = WalkTriggers(Ctx(), *event, [&](int64_t i, const auto&) -> base::Error {
    seen.push_back(i);
    // Returned at the first of three triggers: one call is seen, and the caller gets no error.
    return common::specification::runtime::ErrStopWalk;
  });
  EXPECT_FALSE(err);
  EXPECT_THAT(seen, ElementsAre(0));
}

// A trigger of no known record: it cannot be copied into one.
struct Unknown : specification::Trigger {
  bool IsNil_() const override { return false; }
  specification::Got<specification::TriggerType> Type() const override { return {specification::TriggerType::kOnce, {}}; }
  std::shared_ptr<specification::Trigger> Type_() const override { return nullptr; }
};

// An event whose triggers are the given values.
struct WithTriggers : specification::inmemory::Event {
  // Holds the interface type, so it can carry a trigger that is not an in-memory record, which
  // PrivateTriggers cannot.
  std::vector<std::shared_ptr<specification::Trigger>> list;
  specification::Got<specification::Collection> Triggers(const base::Context&) const override {
    return specification::CollectionOver(list);
  }
};

TEST(WalkTriggers, StopsAtATriggerThatCannotBeConverted) {
  WithTriggers event;
  // The odd one stands between two that convert, so the result shows both that the walk got as far
  // as it and that it went no further.
  event.list = {std::make_shared<specification::inmemory::Trigger>(), std::make_shared<Unknown>(),
                std::make_shared<specification::inmemory::Trigger>()};
  std::vector<int64_t> seen;
  base::Error err = WalkTriggers(Ctx(), event, [&](int64_t i, const auto&) -> base::Error {
    seen.push_back(i);
    return {};
  });
  EXPECT_THAT(err.Message(), ::testing::StartsWith("json: unsupported type"));
  // Index 1 fails in the conversion, before the callback, and index 2 is never reached.
  EXPECT_THAT(seen, ElementsAre(0));
}

}  // namespace
}  // namespace events

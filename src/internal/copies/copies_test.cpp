/*
 * Checks that event records and their parts are copied, converted and read correctly. Cases mostly
 * build a record from a JSON literal with Decode, pass it to the function under test and compare
 * the result's JSON text with the source's. Equal text shows that the content was kept, while
 * differing raw pointers, or a change made to one side only, show that nothing is shared. Where a
 * record lacks a list, a scoped WithHook supplies the default that the getter would otherwise
 * report as missing, and testing::Lines catches what is logged on the way.
 */
#include "internal/copies/copies.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json/json.h"
#include "common/specification/runtime/core/slice_iterator.h"
#include "internal/log_testing.h"
#include "specification/wire.h"
#include "specification/wire_testing.h"

namespace internal {
namespace {

namespace inmemory = ::specification::inmemory;
namespace runtime = ::common::specification::runtime;
using ::specification::Ctx;

// A failed marshal is recorded as a test failure and gives an empty text, so two failures that
// compare equal still cannot pass a case.
template <class T>
std::string JSON(const T& v) {
  auto text = base::json::Marshal(v);
  EXPECT_TRUE(text.has_value()) << text.error().Message();
  return text.value_or("");
}

// Each call allocates a new record, so callers can rely on its address when they test for
// identity. A decode error fails the case but does not stop it: the record comes back as far as it
// was filled.
template <class R>
Ptr<R> Decode(std::string_view json) {
  auto r = std::make_shared<R>();
  base::Error err = base::json::Unmarshal(json, *r);
  EXPECT_FALSE(err) << err.Message();
  return r;
}

TEST(Copy, KeepsEveryJSONFieldAndSharesNothing) {
  // From the wire record, through the interface, into a new in-memory record.
  const std::string event =
      R"({"uniqueID":"e1","name":"a <b> & c","behaviours":[],)"
      R"("triggers":[{"type":"daily","days":[]},null,{"type":"once","date":"2026-12-17T10:00:00+01:00"}],)"
      R"("actions":[{"type":"sleep"}],"accessRights":[]})";
  // The source is deliberately not an inmemory type, so Copy can reach its fields only through the
  // interface.
  auto wire = Decode<::specification::privateEvent>(event);
  auto copy = Copy(wire);
  ASSERT_TRUE(copy.has_value()) << copy.error().Message();
  EXPECT_EQ(JSON(**copy), JSON(*wire));
  EXPECT_NE(JSON(**copy).find(R"("name":"a \u003cb\u003e \u0026 c")"), std::string::npos);
  // Here the source is already an in-memory record; Copy must still make a new one, unlike
  // InMemoryTrigger, which passes its own records through.
  auto again = Copy(*copy);
  ASSERT_TRUE(again.has_value());
  EXPECT_NE(again->get(), copy->get());
  // Differing event pointers alone would also fit a shallow copy, so an element of the trigger
  // list is compared too.
  EXPECT_NE((*again)->PrivateTriggers->at(0).get(), (*copy)->PrivateTriggers->at(0).get());
  (*again)->PrivateName = "changed";
  EXPECT_EQ(*(*copy)->PrivateName, "a <b> & c");

  // A scoped view is copied as the event it shows.
  auto scoped = CopyScoped(::specification::newScopedEvent(wire, nullptr));
  ASSERT_TRUE(scoped.has_value()) << scoped.error().Message();
  EXPECT_EQ(JSON(**scoped), JSON(*wire));
  // A null scoped event gives an empty event, not an error. accessRights is written as null even
  // when nothing set it, while the other absent fields are left out.
  EXPECT_EQ(JSON(**CopyScoped(nullptr)), R"({"accessRights":null})");

  // No event: a new empty one; absent lists stay absent.
  auto empty = Copy(nullptr);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(JSON(**empty), R"({"accessRights":null})");
  // Copying the empty event once more shows that an absent list does not turn into [] on the way.
  EXPECT_EQ(JSON(**Copy(*empty)), R"({"accessRights":null})");
}

TEST(Copy, EqualComparesTheJSONBytes) {
  auto a = Decode<inmemory::Event>(R"({"uniqueID":"e1","name":"A","triggers":[]})");
  auto copy = Copy(a);
  ASSERT_TRUE(copy) << copy.error().Message();
  EXPECT_EQ(Equal(*a, **copy), true);
  // An empty list is not an absent one.
  auto without = Decode<inmemory::Event>(R"({"uniqueID":"e1","name":"A"})");
  // The two records differ only in "triggers", [] against no key at all, so their JSON differs.
  EXPECT_EQ(Equal(*a, *without), false);
  (*copy)->PrivateName = "B";
  EXPECT_EQ(Equal(*a, **copy), false);
}

TEST(Copy, KeepsAnUndecidedValueUndecided) {
  // "unknown" is a power health and a power state: the copy is decided by
  // its own first reader, not by the source.
  auto action = Decode<inmemory::Action>(R"({"type":"await battery health","before":"unknown"})");
  // Both copies are taken before anything reads the value. Reading the first one must not settle
  // the second, nor the source.
  auto health = CopyAction(action);
  auto state = CopyAction(action);
  ASSERT_TRUE(health.has_value() && state.has_value());
  // Type_() is the first reader here: it takes the action's own type, so the text is settled as a
  // power health.
  auto asHealth = std::dynamic_pointer_cast<::specification::ActionAwaitBatteryHealth>((*health)->Type_());
  ASSERT_NE(asHealth, nullptr);
  EXPECT_EQ(asHealth->Before().value, ::specification::PowerHealth::kUnknown);
  // The code tells which type settled the text: "unknown" is 6 as a power health, but 4 as a power
  // state below.
  EXPECT_EQ(asHealth->Before().value->code, 6);

  (*state)->Set(::specification::ActionType::kAwaitPowerState);
  // Set has to come before this call, since the type at the first read decides how the text is
  // understood.
  auto asState = std::dynamic_pointer_cast<::specification::ActionAwaitPowerState>((*state)->Type_());
  ASSERT_NE(asState, nullptr);
  EXPECT_EQ(asState->Before().value->code, 4);
  // The copies' reads left the source undecided: it can still be a state.
  action->Set(::specification::ActionType::kAwaitPowerState);
  // The source is read last, after both copies were settled. Had the health copy shared its value,
  // this would not come out as state code 4.
  auto source = std::dynamic_pointer_cast<::specification::ActionAwaitPowerState>(action->Type_());
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->Before().value->code, 4);
  EXPECT_FALSE(source->Before().err);
}

TEST(Copy, Lists) {
  // The outer result succeeds and the inner optional is empty: no list in, no list out.
  EXPECT_FALSE(CopyTriggers(std::nullopt)->has_value());
  // An empty list must come back as a present, empty list, distinct from the absent one above.
  auto none = CopyActions(List<::specification::Action>(std::vector<Ptr<::specification::Action>>{}));
  ASSERT_TRUE(none.has_value() && none->has_value());
  EXPECT_TRUE((*none)->empty());

  auto sleep = Decode<inmemory::Action>(R"({"type":"sleep"})");
  auto log = Decode<inmemory::Action>(R"({"type":"log out","message":"bye"})");
  auto copies = CopyActions(List<::specification::Action>(std::vector<Ptr<::specification::Action>>{sleep, log}));
  ASSERT_TRUE(copies.has_value() && copies->has_value());
  // Fatal on a mismatch, because the lines after it index into the list.
  ASSERT_EQ((*copies)->size(), 2u);
  EXPECT_EQ(JSON(*(*copies)->at(1)), JSON(*log));
  EXPECT_NE((*copies)->at(0).get(), sleep.get());
}

TEST(Copy, TriggerWithIndex) {
  auto event = Decode<inmemory::Event>(
      R"({"triggers":[{"type":"once"},{"type":"daily"},{"type":"sun","sunEvent":"sunset"}]})");
  testing::Lines log;
  auto first = CopyTriggerWithIndex(Ctx(), *event, 0, log.Logger());
  ASSERT_TRUE(first.has_value()) << first.error().Message();
  EXPECT_EQ(JSON(**first), R"({"type":"once"})");
  EXPECT_NE(first->get(), event->PrivateTriggers->at(0).get());
  // Index 2 is the last valid place in a list of three, and its trigger has a member besides the
  // type to compare.
  auto third = CopyTriggerWithIndex(Ctx(), *event, 2, log.Logger());
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(JSON(**third), JSON(*event->PrivateTriggers->at(2)));
  // Both sides of the valid range 0 to 2: the first index past the end gives "3/3", the negative
  // one "-1/3".
  for (int64_t index : {3, -1}) {
    auto out = CopyTriggerWithIndex(Ctx(), *event, index, log.Logger());
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().Message(), base::Sprintf("trigger index out of range: %d/3", index));
  }
  // Neither the good calls nor those out of range log anything; only a collection that fails to
  // close does, as shown below.
  EXPECT_TRUE(log.Get().empty());

  // No list: the getter's sentinel without a hook; no collection from the
  // hook counts none.
  auto bare = std::make_shared<inmemory::Event>();
  EXPECT_EQ(CopyTriggerWithIndex(Ctx(), *bare, 0, log.Logger()).error(), runtime::ErrDynamicDefaultAccessor);
  {
    ::specification::WithHook<::specification::Collection> hook(
        ::specification::EventTriggersDefault, ::specification::Gives(::specification::Collection()));
    // With the hook the getter succeeds with an empty collection, so the error changes from the
    // sentinel to a range error with a count of 0.
    EXPECT_EQ(CopyTriggerWithIndex(Ctx(), *bare, 2, log.Logger()).error().Message(),
              "trigger index out of range: 2/0");
  }
  // A collection that fails to close: logged, the result stands.
  int closed = 0;
  // Builds a new one-item collection on every call, since each use closes the one it got. Closing
  // counts in closed and then reports "busy".
  auto failing = [&closed] {
    auto items = std::make_shared<std::vector<Ptr<inmemory::Trigger>>>(
        std::vector<Ptr<inmemory::Trigger>>{Decode<inmemory::Trigger>(R"({"type":"log in"})")});
    return ::specification::Collection(*runtime::NewSliceIterator(items, [&closed] {
      closed++;
      return base::New("busy");
    }));
  };
  {
    ::specification::WithHook<::specification::Collection> hook(
        ::specification::EventTriggersDefault,
        [&](const base::Context&) { return ::specification::Got<::specification::Collection>{failing(), {}}; });
    auto out = CopyTriggerWithIndex(Ctx(), *bare, 0, log.Logger());
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(JSON(**out), R"({"type":"log in"})");
    // Index 1 is past the single item. The collection must be closed on this failing path as well
    // as on the successful one.
    EXPECT_FALSE(CopyTriggerWithIndex(Ctx(), *bare, 1, log.Logger()).has_value());
  }
  // One close for each of the two calls under the hook, and one log line for each below.
  EXPECT_EQ(closed, 2);
  EXPECT_EQ(log.With("msg=\"triggers close error\" error=busy").size(), 2u);
}

TEST(Copy, EventActionsAreCopies) {
  testing::Lines log;
  auto event = Decode<inmemory::Event>(R"({"actions":[{"type":"sleep","seconds":30},{"type":"restart"}]})");
  // Taken before the copies are changed, so that the event can be compared with its earlier self.
  const std::string before = JSON(*event);
  auto actions = CopyEventActions(Ctx(), event, log.Logger());
  ASSERT_TRUE(actions.has_value() && actions->has_value());
  ASSERT_EQ((*actions)->size(), 2u);
  // The returned list holds the interface type; the cast also proves that the copies are in-memory
  // records, whose fields can be set directly.
  auto second = std::dynamic_pointer_cast<inmemory::Action>((*actions)->at(1));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(JSON(*second), JSON(*event->PrivateActions->at(1)));
  // Changing a returned action leaves the event's as it was.
  auto first = std::dynamic_pointer_cast<inmemory::Action>((*actions)->at(0));
  ASSERT_NE(first, nullptr);
  first->PrivateType = ::specification::ActionType::kRestart;
  EXPECT_EQ(JSON(*event), before);
  // Shows that the change did reach the copy; without it, the unchanged event above would prove
  // nothing.
  EXPECT_NE(JSON(*first), JSON(*event->PrivateActions->at(0)));
  // A null event is no error: the result succeeds and holds no list.
  EXPECT_FALSE(CopyEventActions(Ctx(), nullptr, log.Logger())->has_value());
  // No actions and a hook that gives none: no list.
  ::specification::WithHook<::specification::Collection> hook(
      ::specification::EventActionsDefault, ::specification::Gives(::specification::Collection()));
  // An empty collection from the hook ends as an absent list, whereas CopyActions keeps an empty
  // list that it is given.
  EXPECT_FALSE(CopyEventActions(Ctx(), std::make_shared<inmemory::Event>(), log.Logger())->has_value());
}

TEST(Copy, Slices) {
  // A null iterator gives an empty slice, not an error.
  EXPECT_TRUE(EventSlice(Ctx(), nullptr)->empty());
  auto a = Decode<inmemory::Event>(R"({"name":"a"})");
  auto b = Decode<inmemory::Event>(R"({"name":"b"})");
  auto it = *runtime::NewSliceIterator(std::vector<Ptr<inmemory::Event>>{a, b});
  auto events = EventSlice(Ctx(), it.get());
  ASSERT_TRUE(events.has_value());
  ASSERT_EQ(events->size(), 2u);
  EXPECT_EQ(JSON(events->at(1)), JSON(*b));
  EXPECT_NE(events->at(0).get(), a.get());

  // Items of a foreign type make the whole call fail with the sentinel; they are not skipped.
  auto wrong = *runtime::NewSliceIterator(std::vector<std::string>{"x"});
  EXPECT_EQ(InMemoryProcessSignatureSlice(Ctx(), wrong.get()).error(), runtime::ErrUnexpectedType);
}

TEST(Conversions, OwnRecordsPassCopiesOtherwise) {
  auto own = Decode<inmemory::Trigger>(R"({"type":"daily"})");
  // A record that is already in memory comes back as the same pointer, so a change through the
  // result would reach the source.
  EXPECT_EQ(InMemoryTrigger(own)->get(), own.get());
  auto wire = Decode<::specification::privateTrigger>(R"({"type":"daily","days":["Monday"]})");
  auto copy = InMemoryTrigger(wire);
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(JSON(**copy), R"({"type":"daily","days":["Monday"]})");
  // A trigger is required, so null is an error. For the SSL and URL options below null is a valid
  // value and comes back as null.
  EXPECT_EQ(InMemoryTrigger(nullptr).error().Message(), "must be a Trigger: <nil>");

  EXPECT_EQ(InMemorySSL(nullptr)->get(), nullptr);
  auto ssl = std::make_shared<inmemory::SSL>();
  EXPECT_EQ(InMemorySSL(ssl)->get(), ssl.get());
  EXPECT_EQ(InMemoryURLOptions(nullptr)->get(), nullptr);
}

TEST(Conversions, TriggerFromAwaitAction) {
  auto action = Decode<inmemory::Action>(
      R"({"type":"await once","date":"2026-12-17T10:00:00Z","drift":30,"notifyCancel":true})");
  // The caller names the resulting type: "await once" becomes "once", and the date, drift and
  // notifyCancel that both kinds have are carried over.
  auto trigger = InMemoryTriggerFromAction(action, ::specification::TriggerType::kOnce);
  ASSERT_TRUE(trigger.has_value()) << trigger.error().Message();
  EXPECT_EQ(JSON(**trigger), R"({"type":"once","date":"2026-12-17T10:00:00Z","drift":30,"notifyCancel":true})");
  // Members only the action has are dropped.
  auto run = Decode<inmemory::Action>(R"({"type":"execute external","external":{"user":"root"},"message":"m"})");
  EXPECT_EQ(JSON(**InMemoryTriggerFromAction(run, ::specification::TriggerType::kLogIn)), R"({"type":"log in"})");
}

TEST(Readers, DatesAndNotifySettings) {
  // A daily trigger has no date to read, which gives the zero time without an error. A "once"
  // trigger whose date is missing fails with the sentinel instead.
  EXPECT_EQ(*TriggerDate(Decode<inmemory::Trigger>(R"({"type":"daily"})")), base::Time());
  EXPECT_EQ(TriggerDate(Decode<inmemory::Trigger>(R"({"type":"once"})")).error(), runtime::ErrDynamicDefaultAccessor);
  auto once = Decode<inmemory::Trigger>(R"({"type":"once","date":"2026-12-17T10:00:00Z","notifyPostpone":true})");
  EXPECT_EQ(TriggerDate(once)->Unix(), 1797501600);
  EXPECT_TRUE(*TriggerNotifyPostpone(once));
  // The kind has this setting but the record leaves it out: that reads as false, not as an error.
  EXPECT_FALSE(*TriggerNotifyCancel(once));
  EXPECT_FALSE(*TriggerNotifyCancel(Decode<inmemory::Trigger>(R"({"type":"sun"})")));
  // A "log in" trigger has no such setting, so the true in its JSON is ignored.
  EXPECT_FALSE(*TriggerNotifyCancel(Decode<inmemory::Trigger>(R"({"type":"log in","notifyCancel":true})")));
  EXPECT_FALSE(*TriggerNotifyPostpone(nullptr));

  auto queued = Decode<inmemory::QueuedTrigger>(
      R"({"trigger":{"type":"once","date":"2026-12-17T10:00:00Z"},"original":{"type":"daily"}})");
  EXPECT_EQ(QueuedTriggerDate(Ctx(), *queued)->Unix(), 1797501600);
  // The original is a daily trigger, so this is the zero time of TriggerDate, even though the
  // queued trigger itself has a date.
  EXPECT_EQ(*QueuedTriggerOriginalDate(Ctx(), *queued), base::Time());
  // No trigger: the getter's sentinel comes back.
  EXPECT_EQ(QueuedTriggerNotifyCancel(Ctx(), inmemory::QueuedTrigger()).error(), runtime::ErrDynamicDefaultAccessor);
}

// Every trigger kind of the generated table: the notify settings read true
// exactly where the kind's interface has them (the schema's kinds, "sun"
// among them), false elsewhere.
TEST(Readers, NotifySettingsOfEveryTriggerKind) {
  std::vector<std::string> with;
  // Taking the kinds from the type's own table brings a newly added kind under this check without
  // a change here.
  for (const std::string& kind : ::specification::TriggerType().AllStrings()) {
    auto trigger = Decode<inmemory::Trigger>(R"({"type":")" + kind + R"(","notifyPostpone":true,"notifyCancel":true})");
    ASSERT_NE(trigger->Type_(), nullptr) << kind;
    bool has = false;
    // The generic lambda is instantiated for each concrete kind, so the requires expression
    // answers at compile time whether that kind has both getters. The visit itself must report
    // that it found the kind.
    ASSERT_TRUE(::specification::VisitTriggerKind(*trigger->Type_(), [&](const auto& k) {
      has = requires { k.NotifyPostpone(); k.NotifyCancel(); };
    })) << kind;
    if (has) with.push_back(kind);
    EXPECT_EQ(*TriggerNotifyPostpone(trigger), has) << kind;
    EXPECT_EQ(*TriggerNotifyCancel(trigger), has) << kind;
  }
  // Guards against an empty check: if has were false for every kind, the comparisons above could
  // pass without one true setting. A superset leaves room for further kinds.
  EXPECT_THAT(with, ::testing::IsSupersetOf({"once", "daily", "duration", "cron", "sun"}));
}

TEST(UnmarshalPropertyList, RetypesALooseValue) {
  auto ssl = Decode<inmemory::SSL>(R"({"keychain":"k"})");
  // A source without a value is a success that changes nothing, as the unchanged keychain shows.
  EXPECT_FALSE(UnmarshalPropertyList(base::reflect::Any(), *ssl));
  EXPECT_EQ(JSON(*ssl), R"({"keychain":"k"})");

  // What the reader gives for a part of the state file: a dictionary of
  // loose values; keys the record does not have are skipped.
  base::reflect::Any loose;
  ASSERT_FALSE(common::plist::Unmarshal(
                   R"(<plist version="1.0"><dict><key>keychain</key><string>k2</string>)"
                   R"(<key>peer name</key><string>p</string><key>other</key><integer>1</integer></dict></plist>)",
                   loose)
                   .err);
  ASSERT_FALSE(UnmarshalPropertyList(loose, *ssl));
  // The existing record is filled in place: "k" is replaced by "k2", the key "peer name" lands in
  // the member written as peerName, and "other" leaves no trace.
  EXPECT_EQ(JSON(*ssl), R"({"keychain":"k2","peerName":"p"})");
}

TEST(UnmarshalPropertyList, KeepsControlCharactersInTexts) {
  // What a script or a name may hold; XML has no place for them.
  const std::string text = "\x1b[1mbold\x1b[0m\x02";
  // A loose value built directly, without a parser, so the control characters surely reach the
  // function under test.
  base::reflect::Any loose(std::map<std::string, base::reflect::Any>{{"name", text}});
  auto event = std::make_shared<inmemory::Event>();
  ASSERT_FALSE(UnmarshalPropertyList(loose, *event));
  EXPECT_EQ(event->PrivateName, text);
}

}  // namespace
}  // namespace internal

/*
 * Tests the in-memory records: what getters give while a field is unset, what ExpandDefaults_
 * stores, when Set reports a change, what Validate_ returns, and how records come back from their
 * encodings. Many tests decode a record from JSON, act on it and compare its whole JSON, so a
 * field stored or dropped by mistake shows up. Defaults made at run time come from shared hook
 * variables, which TestHooks or a WithHook replaces while in scope; the one installed last wins.
 * One counter numbers the identifiers, so an expected text such as ID-10 depends on every counted
 * hook call made earlier in the same test.
 */
#include "specification/inmemory/records.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/json/json.h"
#include "base/xml/xml.h"
#include "common/plist/marshal.h"
#include "common/plist/unmarshal.h"
#include "common/specification/runtime/core/dynamic_default.h"
#include "common/specification/runtime/core/slice_iterator.h"
#include "common/specification/runtime/validation/report.h"
#include "specification/debug_log_testing.h"
#include "specification/getter_testing.h"
#include "specification/hooks.h"
#include "specification/roundtrip_testing.h"
#include "specification/wire_testing.h"

namespace specification::inmemory {
namespace {

using common::specification::runtime::ErrDynamicDefaultAccessor;
using common::specification::runtime::Slice;
using ::specification::Collection;
using ::specification::Ctx;
using ::specification::DebugLog;
using ::specification::ExpectOneDebugEntry;
using ::specification::Gives;
using ::specification::UniqueID;
using ::specification::WithHook;
using ::specification::recordtest::Decode;
using ::specification::recordtest::JSON;

// A failed encoding records a test failure and yields an empty string, so the caller's comparison
// still runs and nothing dereferences a missing result. EXPECT is used because gtest's ASSERT
// macros need a function that returns void.
template <class T>
std::string XML(const T& v) {
  auto out = base::xml::Marshal(v);
  EXPECT_TRUE(out) << out.error().Message();
  return out ? *out : std::string();
}

// Uses the XML form of a property list so that tests can search the text for a fragment, such as
// one key with its value, without comparing the whole document.
std::string Plist(const auto& v) {
  auto out = common::plist::Marshal(v, common::plist::Format::kXML);
  EXPECT_TRUE(out) << out.error().Message();
  return out ? *out : std::string();
}

// The texts of a collection's items (their text, else their type).
std::vector<std::string> Items(const Got<Collection>& got) {
  EXPECT_TRUE(got.value);
  EXPECT_FALSE(got.err);
  std::vector<std::string> out;
  // EXPECT above does not stop the function, so a missing collection must be caught here before it
  // is dereferenced.
  if (!got.value) return out;
  auto items = Slice<common::specification::runtime::Element>(Ctx(), got.value->get());
  EXPECT_FALSE(items.err);
  for (const auto& e : items.list) out.push_back(e.Text().value_or(e.TypeName()));
  return out;
}

// A hook's collection over no items.
template <class T>
::specification::DefaultFunc<Collection> NoItems() {
  // T has to be the interface type of the list's elements, for example ::specification::Trigger,
  // and not the record of the same name in this namespace.
  return [](const base::Context&) { return CollectionOver(std::vector<std::shared_ptr<T>>{}); };
}

// The daemon's hooks as the tests need them: identifiers "ID-1", "ID-2" ...
// in call order, empty collections, empty records; calls counts every call.
class TestHooks {
 public:
  // Each WithHook member installs a function that captures this, so the object must stay where it
  // was built and outlive the expansions that use it. A WithHook declared later in a test
  // overrides one of these. There is no hook here for the date of a trigger of kind once, so tests
  // that expand such a trigger install TriggerOnceDateDefault themselves.
  TestHooks()
      : event_id_(EventUniqueIDDefault, Next()),
        active_id_(ActiveEventActiveIDDefault, Next()),
        history_id_(EventHistoryEventIDDefault, Next()),
        signature_(AuthorisationRightSignatureDefault, Next()),
        log_id_(LogMessageUniqueIDDefault, Next()),
        trigger_id_(QueuedTriggerTriggerIDDefault, Next()),
        action_id_(QueuedWarningActionIDDefault, Next()),
        socket_id_(SocketUniqueIDDefault, Next()),
        source_id_(SourceUniqueIDDefault, Next()),
        domain_id_(DomainUniqueIDDefault, Next()),
        server_source_(DomainServerSourceIdDefault, Next()),
        triggers_(EventTriggersDefault, Counted(NoItems<::specification::Trigger>())),
        actions_(EventActionsDefault, Counted(NoItems<::specification::Action>())),
        conditions_(CriteriaConditionsDefault, Counted(NoItems<::specification::Condition>())),
        criteria_(EventCriteriaDefault, Counted(New<::specification::Criteria, Criteria>())),
        active_event_(ActiveEventEventDefault, Counted(New<::specification::Event, Event>())),
        queued_event_(QueuedTriggerEventDefault, Counted(New<::specification::Event, Event>())),
        warning_event_(QueuedWarningEventDefault, Counted(New<::specification::Event, Event>())),
        queued_trigger_(QueuedTriggerTriggerDefault, Counted(New<::specification::Trigger, Trigger>())) {}

  // Shared by all the hooks below. Tests compare it before and after a step to prove that the step
  // asked no hook, or how many it asked.
  int calls = 0;

 private:
  ::specification::DefaultFunc<UniqueID> Next() {
    // The number in an identifier is the count of all hook calls so far, not of identifiers.
    // Expanding an empty ActiveEvent gives ID-1 for itself, the event hook takes call 2, and the
    // nested event gets ID-3. An extra hook call anywhere in an expansion shifts every later
    // identifier.
    return [this](const base::Context&) { return Got<UniqueID>{UniqueID("ID-" + std::to_string(++calls)), {}}; };
  }
  template <class T>
  ::specification::DefaultFunc<T> Counted(::specification::DefaultFunc<T> f) {
    // The wrapped function is copied into the closure, since the parameter f is gone by the time
    // the hook is called. The call is counted before f runs, so a failing f would count as well.
    return [this, f](const base::Context& ctx) {
      ++calls;
      return f(ctx);
    };
  }
  template <class I, class R>
  static ::specification::DefaultFunc<std::shared_ptr<I>> New() {
    return [](const base::Context&) { return Got<std::shared_ptr<I>>{std::make_shared<R>(), {}}; };
  }

  WithHook<UniqueID> event_id_, active_id_, history_id_, signature_, log_id_, trigger_id_, action_id_, socket_id_,
      source_id_, domain_id_, server_source_;
  WithHook<Collection> triggers_, actions_, conditions_;
  WithHook<std::shared_ptr<::specification::Criteria>> criteria_;
  WithHook<std::shared_ptr<::specification::Event>> active_event_, queued_event_, warning_event_;
  WithHook<std::shared_ptr<::specification::Trigger>> queued_trigger_;
};

// Decodes json into a T, expands it and gives its JSON.
template <class T>
std::string Expanded(std::string_view json) {
  auto r = Decode<T>(json);
  // Expansion changes the record in place. A failure is reported without stopping, so the JSON of
  // whatever was filled up to then is still returned and appears in the caller's failed
  // comparison.
  base::Error err = r->ExpandDefaults_(Ctx());
  EXPECT_FALSE(err) << err.Message();
  return JSON(*r);
}

// Events ---------------------------------------------------------------------

TEST(InMemoryEvent, AFreshEventReadsItsDefaultsAndStoresNone) {
  auto e = std::make_shared<Event>();
  EXPECT_EQ(e->Enabled().value, true);
  EXPECT_EQ(e->Name().value, "Untitled");
  // An unset identifier gives a value and an error together. Callers have to look at the error,
  // because the value alone does not tell that the field is unset.
  for (const Got<UniqueID>& id : {e->UniqueID(), e->Domain()}) {
    EXPECT_EQ(id.value, UniqueID(""));
    EXPECT_EQ(id.err, ErrDynamicDefaultAccessor);
    EXPECT_EQ(id.err.Message(), "dynamic default accessor");
  }
  Got<std::shared_ptr<::specification::Criteria>> criteria = e->Criteria(Ctx());
  EXPECT_FALSE(criteria.value);
  EXPECT_EQ(criteria.err, ErrDynamicDefaultAccessor);
  // Two unset lists read differently: behaviours gives no collection at all, while access rights
  // gives an empty one without an error.
  EXPECT_FALSE(e->Behaviours(Ctx()).value);
  EXPECT_TRUE(Items(e->AccessRights(Ctx())).empty());
  // Access rights are written even while unset, and each encoding does it in its own way: null in
  // JSON, nothing in XML, an empty array in a property list.
  EXPECT_EQ(JSON(*e), R"({"accessRights":null})");
  EXPECT_EQ(XML(*e), "<event></event>");
  EXPECT_NE(Plist(*e).find("<key>access rights</key><array></array>"), std::string::npos);

  // The list getters ask the hook while the list is unset, and keep nothing.
  TestHooks hooks;
  for (const char* field : {"triggers", "actions"}) {
    SCOPED_TRACE(field);
    // A new log for each field, so that ExpectOneDebugEntry sees just the entry of the getter
    // called in this pass.
    DebugLog log;
    Got<Collection> got = std::string(field) == "triggers" ? e->Triggers(Ctx()) : e->Actions(Ctx());
    EXPECT_TRUE(Items(got).empty());
    ExpectOneDebugEntry(log, "temporary dynamic default", "event", field);
  }
  EXPECT_EQ(hooks.calls, 2);
  // The JSON is the same as before the getters ran, which proves that the hooks' empty collections
  // were handed out but not stored.
  EXPECT_EQ(JSON(*e), R"({"accessRights":null})");

  // Without a hook: no collection and the sentinel.
  WithHook<Collection> none(EventTriggersDefault, nullptr);
  Got<Collection> missing = e->Triggers(Ctx());
  EXPECT_FALSE(missing.value);
  EXPECT_EQ(missing.err, ErrDynamicDefaultAccessor);
}

TEST(InMemoryEvent, ExpansionFillsInFieldOrderOnceAndStopsAtTheFirstError) {
  // The first expansion makes five counted calls in this order: identifier, triggers, criteria,
  // the conditions inside the criteria, actions. The name, domain and access rights given in the
  // JSON are kept and ask for nothing.
  TestHooks hooks;
  auto e = Decode<Event>(R"({"name":"n","domain":"D","accessRights":["can read"]})");
  ASSERT_FALSE(e->ExpandDefaults_(Ctx()));
  const std::string expanded =
      R"({"uniqueID":"ID-1","domain":"D","enabled":true,"name":"n","triggers":[],"criteria":{"conditions":[]},)"
      R"("actions":[],"accessRights":["can read"]})";
  EXPECT_EQ(JSON(*e), expanded);
  auto criteria = e->Criteria(Ctx());
  ASSERT_TRUE(criteria.value);
  // Requires has no default to store, so it stays unset inside the expanded criteria and is absent
  // from the JSON above.
  EXPECT_FALSE((*criteria.value)->Requires().value);
  // Again: no hook is called and no byte changes.
  int calls = hooks.calls;
  ASSERT_FALSE(e->ExpandDefaults_(Ctx()));
  EXPECT_EQ(hooks.calls, calls);
  EXPECT_EQ(JSON(*e), expanded);

  // Triggers already there: no hook, but each is expanded.
  {
    // This hook would end the expansion with the error "asked" if it were called, so success shows
    // that a list already present is not asked for. The block's end must bring back the TestHooks
    // version, which the partial event below needs for its empty triggers.
    WithHook<Collection> unexpected(EventTriggersDefault, Gives<Collection>(nullptr, base::New("asked")));
    WithHook<base::Time> date(TriggerOnceDateDefault, Gives(base::Time::FromUnix(0, 0, base::UTC())));
    auto held = Decode<Event>(R"({"triggers":[{}]})");
    ASSERT_FALSE(held->ExpandDefaults_(Ctx()));
    EXPECT_EQ((*held->PrivateTriggers)[0]->PrivateType, TriggerType::kOnce);
  }

  // A failing actions hook: its error, with everything before it kept.
  const base::Error boom = base::New("boom");
  WithHook<Collection> failing(EventActionsDefault, Gives<Collection>(nullptr, boom));
  auto partial = Decode<Event>("{}");
  EXPECT_EQ(partial->ExpandDefaults_(Ctx()), boom);
  // ID-10 follows from the calls so far: five for the first event, none for its second expansion,
  // then four for the held event (identifier, criteria, conditions, actions). The date hook is not
  // counted. The key actions is absent because its hook failed, while the fields filled before it
  // remain.
  EXPECT_EQ(JSON(*partial),
            R"({"uniqueID":"ID-10","enabled":true,"name":"Untitled","triggers":[],"criteria":{"conditions":[]},)"
            R"("accessRights":null})");
}

TEST(InMemoryEvent, HookResultsAreCopiedAndCollectionsClosed) {
  auto criteria = std::make_shared<Criteria>();
  criteria->PrivateRequires = Requires::kAtLeastOne;
  TestHooks hooks;
  // Needed once a trigger without a type is copied further down: its type defaults to once, and
  // that kind asks this hook for its date.
  WithHook<base::Time> date(TriggerOnceDateDefault, Gives(base::Time::FromUnix(0, 0, base::UTC())));
  WithHook<std::shared_ptr<::specification::Criteria>> given(
      EventCriteriaDefault, Gives<std::shared_ptr<::specification::Criteria>>(criteria));
  Event e;
  ASSERT_FALSE(e.ExpandDefaults_(Ctx()));
  ASSERT_TRUE(e.PrivateCriteria);
  EXPECT_NE(e.PrivateCriteria, criteria);  // a copy, not the hook's record
  EXPECT_EQ(e.PrivateCriteria->PrivateRequires, Requires::kAtLeastOne);
  // Expansion filled the conditions of the copy. Had it worked on the hook's own record, every
  // event given that record would share and change the same criteria.
  EXPECT_FALSE(criteria->PrivateConditions);  // the hook's record is not expanded

  // The hook's collection is closed once copied, also when the hook fails.
  int closed = 0;
  auto closing = [&closed](base::Error err) {
    // Builds a hook that returns a collection and err together, so the failing case also has
    // something to close. The iterator's close function counts in closed, which must outlive the
    // hooks and is therefore declared before them.
    return [&closed, err](const base::Context&) -> Got<Collection> {
      auto it = common::specification::runtime::NewSliceIterator(
          std::vector<std::shared_ptr<::specification::Trigger>>{std::make_shared<Trigger>()}, [&closed] {
            ++closed;
            return base::Error();
          });
      return {Collection(*it), err};
    };
  };
  {
    WithHook<Collection> triggers(EventTriggersDefault, closing({}));
    Event copied;
    ASSERT_FALSE(copied.ExpandDefaults_(Ctx()));
    EXPECT_EQ(closed, 1);
    ASSERT_TRUE(copied.PrivateTriggers);
    EXPECT_EQ(copied.PrivateTriggers->size(), 1u);
  }
  const base::Error boom = base::New("boom");
  WithHook<Collection> failing(EventTriggersDefault, closing(boom));
  Event failed;
  EXPECT_EQ(failed.ExpandDefaults_(Ctx()), boom);
  // One close from the successful expansion and one from the failed one. A collection that comes
  // with an error still has to be closed, though nothing from it is stored.
  EXPECT_EQ(closed, 2);
  EXPECT_FALSE(failed.PrivateTriggers);
}

TEST(InMemoryEvent, ListsSkipAbsentElementsAndKeepThem) {
  TestHooks hooks;
  // The null in the middle must neither be dereferenced during expansion nor removed: the list
  // still has three entries, with the first given a type and the second still null.
  auto c = Decode<Criteria>(R"({"conditions":[{},null,{"type":"boolean"}]})");
  ASSERT_FALSE(c->ExpandDefaults_(Ctx()));
  ASSERT_TRUE(c->PrivateConditions);
  ASSERT_EQ(c->PrivateConditions->size(), 3u);
  EXPECT_TRUE((*c->PrivateConditions)[0]->PrivateType);
  EXPECT_FALSE((*c->PrivateConditions)[1]);
  // The conditions were present, so their hook was not asked even though an element was null.
  EXPECT_EQ(hooks.calls, 0);
}

TEST(InMemoryEvent, EncodingsOfListsAndNestedRecords) {
  auto e = Decode<Event>(R"({"triggers":[{"type":"once"},{"type":"daily"}],"accessRights":["can read","can remove"]})");
  // The two lists take different shapes in XML. Triggers sit inside one wrapper element, while
  // access rights repeat their own element once per item with no wrapper around them.
  EXPECT_EQ(XML(*e),
            "<event><triggers><trigger><type>once</type></trigger><trigger><type>daily</type></trigger></triggers>"
            "<accessrights>can read</accessrights><accessrights>can remove</accessrights></event>");
  // JSON keeps an empty list apart from an unset one: [] here, null when nothing was given.
  EXPECT_EQ(JSON(*Decode<Event>(R"({"accessRights":[]})")), R"({"accessRights":[]})");

  // XML writes nothing for an empty list (a wrapper at most), so it comes
  // back unset.
  auto empty = Decode<Event>(R"({"behaviours":[],"triggers":[]})");
  Event back;
  ASSERT_FALSE(base::xml::Unmarshal(XML(*empty), back));
  EXPECT_EQ(JSON(back), R"({"accessRights":null})");
}

TEST(InMemoryEvent, OtherEventRecordsExpandAsTheirTablesSay) {
  TestHooks hooks;
  // Seven counted calls: the active identifier, the event, then the event's identifier, triggers,
  // criteria, conditions and actions. That is why the nested event holds ID-3 and the history
  // below begins at ID-8.
  EXPECT_EQ(Expanded<ActiveEvent>("{}"),
            R"({"activeID":"ID-1","activity":"performing actions","event":{"uniqueID":"ID-3","enabled":true,)"
            R"("name":"Untitled","triggers":[],"criteria":{"conditions":[]},"actions":[],"accessRights":null}})");
  EXPECT_EQ(Decode<ActiveEvent>("{}")->Activity().value, EventActivity::kPerformingActions);
  // TestHooks has a hook installed for this field, yet the getter still answers with the sentinel.
  // Unlike Triggers and Actions on an event, it leaves the hook to the expansion.
  EXPECT_EQ(Decode<ActiveEvent>("{}")->Event(Ctx()).err, ErrDynamicDefaultAccessor);
  EXPECT_EQ(Expanded<EventHistory>(R"({"triggerCount":2})"), R"({"eventID":"ID-8","triggerCount":2})");
  EXPECT_EQ(Expanded<Criteria>(R"({"requires":"none"})"), R"({"requires":"none","conditions":[]})");

  // The daemon's event history hook fails: nothing is stored.
  const base::Error missing = base::New("missing required field");
  // The hook returns a usable-looking identifier along with its error. Expansion has to check the
  // error before storing, otherwise "invalid-default" would end up in the record.
  WithHook<UniqueID> failing(EventHistoryEventIDDefault, Gives(UniqueID("invalid-default"), missing));
  EventHistory h;
  EXPECT_EQ(h.ExpandDefaults_(Ctx()), missing);
  EXPECT_EQ(JSON(h), "{}");
}

// Queues, warnings and logs ----------------------------------------------------

TEST(InMemoryQueues, AQueuedTriggerWithOnlyAnOriginalGetsItsDefaults) {
  auto q = Decode<QueuedTrigger>(R"({"original":{"type":"daily"}})");
  // Original differs from trigger and event: when unset it gives neither a value nor an error, so
  // callers must test the value even when there is no error.
  EXPECT_FALSE(q->Original(Ctx()).err);
  EXPECT_TRUE(q->Original(Ctx()).value);
  EXPECT_EQ(q->Trigger(Ctx()).err, ErrDynamicDefaultAccessor);
  EXPECT_EQ(q->Event(Ctx()).err, ErrDynamicDefaultAccessor);
  auto fresh = Decode<QueuedTrigger>("{}")->Original(Ctx());
  EXPECT_FALSE(fresh.value);
  EXPECT_FALSE(fresh.err);

  TestHooks hooks;
  // The trigger made by the TestHooks hook has no type and so becomes one of kind once, which
  // needs a date.
  WithHook<base::Time> date(TriggerOnceDateDefault, Gives(base::Time::FromUnix(0, 0, base::UTC())));
  ASSERT_FALSE(q->ExpandDefaults_(Ctx()));
  ASSERT_TRUE(q->PrivateTriggerID && q->PrivateTrigger && q->PrivateOriginal && q->PrivateEvent);
  EXPECT_EQ(*q->PrivateTriggerID, UniqueID("ID-1"));
  // The original is not reused as the trigger. They are two records, so changing one leaves the
  // other alone.
  EXPECT_NE(q->PrivateTrigger, q->PrivateOriginal);
  EXPECT_TRUE(q->PrivateTrigger->PrivateType);   // expanded
  EXPECT_TRUE(q->PrivateOriginal->PrivateType);  // expanded too
  EXPECT_TRUE(q->PrivateEvent->PrivateUniqueID);
  // These two fields have no default, so unset keeps its meaning after expansion.
  EXPECT_FALSE(q->PrivatePostponeNotBefore || q->PrivateCanCancel);
}

TEST(InMemoryQueues, AQueuedWarningExpandsItsActionAndEvent) {
  TestHooks hooks;
  // The action is given but empty. Expansion keeps it and fills in its type, while the missing
  // event comes from its hook.
  auto w = Decode<QueuedWarning>(R"({"date":"2030-01-02T03:04:05Z","action":{},"context":[{"name":"a","value":"b"}]})");
  ASSERT_FALSE(w->ExpandDefaults_(Ctx()));
  EXPECT_EQ(*w->PrivateActionID, UniqueID("ID-1"));
  ASSERT_TRUE(w->PrivateAction && w->PrivateEvent);
  EXPECT_TRUE(w->PrivateAction->PrivateType);
  EXPECT_FALSE(w->PrivateImage || w->PrivateMessage);
  // Items of a record list are named after their type in lower case, inside a wrapper named after
  // the field.
  EXPECT_EQ(XML(*Decode<QueuedWarning>(R"({"date":"2030-01-02T03:04:05Z","context":[{"name":"a","value":"b"}]})")),
            "<queuedwarning><date>2030-01-02T03:04:05Z</date><context><notificationcontextvalue><name>a</name>"
            "<value>b</value></notificationcontextvalue></context></queuedwarning>");
}

TEST(InMemoryQueues, LogMessagesAlwaysWriteTheirRequiredFields) {
  auto m = Decode<LogMessage>("{}");
  EXPECT_EQ(m->Level().value, MessageLevel::kInformation);
  // Group, message and attributes are written even when nothing was given. The level is left out
  // while unset, although its getter already answers with information.
  EXPECT_EQ(JSON(*m), R"({"group":"","message":"","attributes":null})");
  EXPECT_TRUE(Items(m->Attributes(Ctx())).empty());
  EXPECT_EQ(JSON(*Decode<LogMessage>(R"({"attributes":[]})")), R"({"group":"","message":"","attributes":[]})");
  auto with = Decode<LogMessage>(R"({"attributes":[{"group":"g","key":"k","value":"v"}]})");
  EXPECT_EQ(XML(*with),
            "<logmessage><group></group><message></message><attributes><logattribute><group>g</group>"
            "<key>k</key><value>v</value></logattribute></attributes></logmessage>");
  EXPECT_NE(Plist(*m).find("<key>attributes</key><array></array>"), std::string::npos);

  TestHooks hooks;
  ASSERT_FALSE(m->ExpandDefaults_(Ctx()));
  // Expansion stores the identifier and the level. Attributes stay null and no time is added, so a
  // caller that needs a time has to set it.
  EXPECT_EQ(JSON(*m), R"({"uniqueID":"ID-1","level":"information","group":"","message":"","attributes":null})");
}

// Services and settings --------------------------------------------------------

TEST(InMemoryServices, SocketsSourcesAndRightsExpand) {
  TestHooks hooks;
  auto s = Decode<Socket>("{}");
  EXPECT_EQ(s->Interface().value, "");
  EXPECT_EQ(s->ProtocolFamily().value, ProtocolFamily::kIPv4);
  EXPECT_EQ(s->State().value, SocketState::kPreparing);
  // The getters above gave their defaults without storing them; this call puts the protocol family
  // and state into the record, so that they appear in the JSON.
  ASSERT_FALSE(s->ExpandDefaults_(Ctx()));
  EXPECT_EQ(JSON(*s), R"({"uniqueID":"ID-1","interface":"","protocolFamily":"IPv4","state":"preparing"})");

  auto src = Decode<Source>("{}");
  EXPECT_EQ(src->URL().value, URL("https://localhost/example-events"));
  EXPECT_EQ(src->State().value, SourceState::kWaiting);
  // This takes ID-2 and not ID-3, because the source decoded above was read but not expanded and
  // so asked for no identifier. The options given as an empty record are kept as they are.
  EXPECT_EQ(Expanded<Source>(R"({"options":{}})"),
            R"({"uniqueID":"ID-2","url":"https://localhost/example-events","options":{},"state":"waiting"})");

  EXPECT_EQ(Decode<AuthorisationRight>("{}")->Rule().value, AuthorisationRule::kAdministrator);
  EXPECT_EQ(Expanded<AuthorisationRight>("{}"), R"({"signature":"ID-3","rule":"administrator"})");

  auto geo = Decode<Geolocation>(R"({"latitude":1.5})");
  // Each coordinate has its own default: giving the latitude does not stop the longitude from
  // falling back.
  EXPECT_EQ(geo->Longitude().value, Longitude(-0.0005));
  EXPECT_EQ(Expanded<Geolocation>("{}"), R"({"latitude":51.476853,"longitude":-0.0005})");
  EXPECT_EQ(Expanded<PowerSourceFilter>("{}"), "{}");
  EXPECT_EQ(Expanded<ApplicationDescription>(R"({"additionalEnvironment":[{}]})"),
            R"({"additionalEnvironment":[{"name":"","value":""}]})");
  // One call each for the socket, the source and the right. The other records expanded here ask
  // none of the counted hooks.
  EXPECT_EQ(hooks.calls, 3);
}

TEST(InMemoryServices, SocketURLsKeepTheirNamesInEveryEncoding) {
  auto s = Decode<Socket>(R"({"uRLs":["http://a","http://b"]})");
  // The same field has three spellings: uRLs in JSON, URLs in property lists and urls in XML.
  // Stored data depends on them, so deriving one from another would break reading it back.
  EXPECT_EQ(JSON(*s), R"({"uRLs":["http://a","http://b"]})");
  EXPECT_NE(Plist(*s).find("<key>URLs</key>"), std::string::npos);
  EXPECT_EQ(XML(*s), "<socket><urls>http://a</urls><urls>http://b</urls></socket>");
}

// Identifiers and Set --------------------------------------------------------

TEST(InMemoryRecords, UniqueIdentifiersOfKeyedRecords) {
  struct Case {
    std::string name;
    // The record types differ, so each case hides its own behind a function with a common
    // signature.
    std::function<std::pair<std::string, std::string>()> identify;
    std::string key;
  };
  auto of = [](auto proto) {
    using R = decltype(proto);
    // The argument serves just to deduce the type. The record is built when the function runs,
    // inside the loop below, so its debug entry lands in that case's log.
    return [] { return R().UniqueIdentifierValue(); };
  };
  const std::vector<Case> keyed = {
      {"Event", of(Event{}), "UniqueID"},           {"ActiveEvent", of(ActiveEvent{}), "ActiveID"},
      {"LogMessage", of(LogMessage{}), "UniqueID"}, {"QueuedTrigger", of(QueuedTrigger{}), "TriggerID"},
      {"QueuedWarning", of(QueuedWarning{}), "ActionID"}, {"Socket", of(Socket{}), "UniqueID"},
      {"Source", of(Source{}), "UniqueID"},         {"Domain", of(Domain{}), "UniqueID"},
  };
  for (const Case& c : keyed) {
    SCOPED_TRACE(c.name);
    DebugLog log;
    EXPECT_EQ(c.identify(), std::make_pair(c.key, std::string()));
    ExpectOneDebugEntry(log, "nil unique identifier", c.name, c.key);
  }
  // Opened after the loop, so it catches only what follows. None of the next three calls may add
  // an entry: two have their identifying field set, and a notification context value does not log
  // an unset name.
  DebugLog log;
  EXPECT_EQ(NotificationContextValue().UniqueIdentifierValue(), std::make_pair(std::string("Name"), std::string()));
  EnvironmentVariable v;
  v.PrivateName = "PATH";
  EXPECT_EQ(v.UniqueIdentifierValue(), std::make_pair(std::string("Name"), std::string("PATH")));
  Event e;
  e.PrivateUniqueID = UniqueID("E");
  EXPECT_EQ(e.UniqueIdentifierValue(), std::make_pair(std::string("UniqueID"), std::string("E")));
  EXPECT_TRUE(log.Records().empty());
}

TEST(InMemoryRecords, SetCountsGivenArgumentsAndComparesRequiredOnes) {
  Event e;
  // Set tells whether any argument counted. The arguments are matched by position, so a new field
  // in the middle changes the meaning of every call here.
  EXPECT_FALSE(e.Set({}, {}, {}, {}, {}, {}, {}, {}, {}));
  EXPECT_EQ(JSON(e), R"({"accessRights":null})");
  e.PrivateName = "n";
  EXPECT_TRUE(e.Set({}, std::string("n"), {}, {}, {}, {}, {}, {}, {}));  // equal, still counted
  EXPECT_TRUE(e.Set(false, {}, {}, {}, {}, {}, {}, {}, {}));
  // An empty argument means "leave alone" and not "clear". The name set earlier is still there
  // after a call that passed nothing for it.
  EXPECT_EQ(JSON(e), R"({"enabled":false,"name":"n","accessRights":null})");  // never cleared

  // A given record is kept, not copied.
  auto criteria = std::make_shared<Criteria>();
  // The caller and the event now share one criteria record, so later changes through either
  // pointer are seen by both. This is the opposite of a record given by a hook, which expansion
  // copies.
  EXPECT_TRUE(e.Set({}, {}, {}, {}, {}, {}, {}, criteria, {}));
  EXPECT_EQ(e.PrivateCriteria, criteria);

  EventHistory h;
  EXPECT_TRUE(h.Set(UniqueID("H"), {}, {}, {}, {}, {}));
  EXPECT_EQ(h.PrivateEventID, UniqueID("H"));

  EnvironmentVariable v;
  v.PrivateName = "N";
  v.PrivateValue = "x";
  // The value is a required argument and cannot be left out, so it counts only if it differs from
  // the stored one. Optional arguments count as soon as they are given.
  EXPECT_FALSE(v.Set("x"));
  EXPECT_TRUE(v.Set("y"));
  EXPECT_EQ(JSON(v), R"({"name":"N","value":"y"})");
  Assistant a;
  EXPECT_TRUE(a.Set("root"));
  EXPECT_FALSE(a.Set("root"));

  LogMessage m;
  EXPECT_FALSE(m.Set({}, {}, "", "", {}, {}));
  // Both rules in one call: group and message equal what is stored and do not count, but the given
  // list does, although it has no items. It also turns the JSON from null into [].
  EXPECT_TRUE(m.Set({}, {}, "", "", {}, std::vector<std::shared_ptr<LogAttribute>>{}));
  EXPECT_EQ(JSON(m), R"({"group":"","message":"","attributes":[]})");
  LogAttribute attr;
  EXPECT_TRUE(attr.Set("g", "", ""));
  EXPECT_FALSE(attr.Set("g", "", ""));

  // Times compare in every part: the same instant in another zone differs.
  auto w = Decode<QueuedWarning>(R"({"date":"2030-01-02T03:04:05Z"})");
  base::Time date = w->PrivateDate;
  EXPECT_FALSE(w->Set(date, {}, {}, {}, {}, {}));
  EXPECT_TRUE(w->Set(date, {}, {}, std::string("i"), {}, {}));
  // The zone is 3600 seconds ahead, so 03:04:05Z becomes 04:04:05+01:00. The assertion below
  // confirms it is the same instant, yet Set must count it, because the encoded text changes.
  base::Time elsewhere = date.In(base::FixedZone("X", 3600));
  ASSERT_TRUE(elsewhere.Equal(date));
  EXPECT_TRUE(w->Set(elsewhere, {}, {}, {}, {}, {}));
  // The image stored by the earlier call survives, since the later call passed nothing for it.
  EXPECT_EQ(JSON(*w), R"({"date":"2030-01-02T04:04:05+01:00","image":"i"})");

  Source src;
  // Setting one field does not store defaults for the others: the URL is still unset, although its
  // getter would give one.
  EXPECT_TRUE(src.Set({}, {}, {}, SourceState::kError, {}, {}));
  EXPECT_FALSE(src.PrivateURL);
}

// Cron expressions, domains, process signatures ---------------------------------

TEST(InMemoryUnions, CronExpressionsReadAndExpandByKind) {
  auto cron = std::make_shared<CronExpression>();
  EXPECT_EQ(cron->Type().value, CronExpressionType::kSegmented);
  // Type_ gives a view that fits the record's current kind, and the cast finds out which one. With
  // no type stored, the default kind decides.
  auto segmented = std::dynamic_pointer_cast<::specification::SegmentedCronExpression>(cron->Type_());
  ASSERT_TRUE(segmented);
  EXPECT_EQ(segmented->Minute().value, "*");
  EXPECT_EQ(segmented->DayOfWeek().value, "*");
  EXPECT_FALSE(segmented->Second().value);
  EXPECT_FALSE(segmented->Year().value);
  ASSERT_FALSE(cron->ExpandDefaults_(Ctx()));
  // Five of the seven segments receive a star. Second and year have no default and stay out.
  EXPECT_EQ(JSON(*cron), R"({"type":"segmented","minute":"*","hour":"*","dayOfMonth":"*","month":"*","dayOfWeek":"*"})");

  auto single = Decode<CronExpression>(R"({"type":"single"})");
  auto view = std::dynamic_pointer_cast<::specification::SingleCronExpression>(single->Type_());
  ASSERT_TRUE(view);
  EXPECT_EQ(view->Expression().value, "* * * * *");
  ASSERT_FALSE(single->ExpandDefaults_(Ctx()));
  // Expansion fills only the fields of the current kind: a single expression gets no minute, hour
  // or other segment.
  EXPECT_EQ(JSON(*single), R"({"type":"single","expression":"* * * * *"})");
  EXPECT_FALSE(single->Set({}));
  EXPECT_TRUE(single->Set(CronExpressionType::kSingle));

  auto other = Decode<CronExpression>(R"({"type":"segmented"})");
  // A value outside the known kinds is kept and returned by Type. It has no view, and expansion
  // succeeds without filling any segment, so callers must check Type_ for null.
  other->PrivateType = CronExpressionType(7);
  EXPECT_EQ(other->Type().value, CronExpressionType(7));
  EXPECT_FALSE(other->Type_());
  ASSERT_FALSE(other->ExpandDefaults_(Ctx()));
  EXPECT_FALSE(other->PrivateMinute);
}

TEST(InMemoryUnions, DomainsExpandFromTheirHooks) {
  TestHooks hooks;
  auto d = std::make_shared<Domain>();
  EXPECT_EQ(d->Name().value, "Untitled");
  EXPECT_EQ(d->Type().value, DomainType::kDevice);
  EXPECT_EQ(d->UniqueID().err, ErrDynamicDefaultAccessor);
  EXPECT_TRUE(Items(d->ContentRights(Ctx())).empty());
  EXPECT_TRUE(std::dynamic_pointer_cast<::specification::DomainDevice>(d->Type_()));
  EXPECT_EQ(JSON(*d), R"({"contentRights":null})");
  ASSERT_FALSE(d->ExpandDefaults_(Ctx()));
  // A device domain does not ask the hook for a server source. The counter therefore stands at 1,
  // and the server domain below gets ID-2 and ID-3.
  EXPECT_EQ(JSON(*d), R"({"uniqueID":"ID-1","name":"Untitled","type":"device","contentRights":null})");

  auto server = Decode<Domain>(R"({"type":"server","contentRights":["can update"]})");
  auto view = std::dynamic_pointer_cast<::specification::DomainServer>(server->Type_());
  ASSERT_TRUE(view);
  EXPECT_EQ(view->SourceId().err, ErrDynamicDefaultAccessor);
  ASSERT_FALSE(server->ExpandDefaults_(Ctx()));
  EXPECT_EQ(JSON(*server),
            R"({"uniqueID":"ID-2","name":"Untitled","type":"server","contentRights":["can update"],"sourceId":"ID-3"})");
  // The view was taken before the expansion and still sees the new identifier, so it reads through
  // to the record and is not a snapshot.
  EXPECT_EQ(view->SourceId().value, UniqueID("ID-3"));
  EXPECT_NE(Plist(*server).find("<key>source id</key>"), std::string::npos);
  EXPECT_EQ(XML(*Decode<Domain>(R"({"contentRights":["can read"]})")),
            "<domain><contentrights>can read</contentrights></domain>");

  const base::Error boom = base::New("boom");
  // Gives a value together with an error. Neither "Z" nor any default for a later field may be
  // stored, which the unchanged JSON below proves.
  WithHook<UniqueID> failing(DomainUniqueIDDefault, Gives(UniqueID("Z"), boom));
  Domain broken;
  EXPECT_EQ(broken.ExpandDefaults_(Ctx()), boom);
  EXPECT_EQ(JSON(broken), R"({"contentRights":null})");

  EXPECT_TRUE(d->Set(std::string("n"), {}));
  EXPECT_FALSE(d->Set({}, {}));
}

TEST(InMemoryUnions, ProcessSignaturesReadAsNames) {
  auto p = std::make_shared<ProcessSignature>();
  EXPECT_EQ(p->Type().value, ProcessSignatureType::kName);
  auto name = std::dynamic_pointer_cast<::specification::ProcessSignatureName>(p->Type_());
  ASSERT_TRUE(name);
  EXPECT_EQ(name->Name().value, "");
  EXPECT_FALSE(p->Comparison().value);
  // Unset options give no collection and no error, whereas the next check shows that an empty list
  // gives an empty collection. The two states stay distinct.
  Got<Collection> options = p->Options(Ctx());
  EXPECT_FALSE(options.value);
  EXPECT_FALSE(options.err);
  EXPECT_TRUE(Items(Decode<ProcessSignature>(R"({"options":[]})")->Options(Ctx())).empty());
  ASSERT_FALSE(p->ExpandDefaults_(Ctx()));
  // Only the type is stored. The name has a default when read through the view, but expansion does
  // not write it into the record.
  EXPECT_EQ(JSON(*p), R"({"type":"name"})");
}

// Externals and samples ------------------------------------------------------

TEST(InMemoryUnions, ExternalsAndCriteriaReadAndExpandByKind) {
  auto x = std::make_shared<External>();
  EXPECT_EQ(x->Type().value, ExternalType::kExternal);
  EXPECT_EQ(x->User().value, "root");
  // Arguments and group have no default, unlike the user, so they are missing from the expanded
  // JSON below as well.
  EXPECT_FALSE(x->Arguments(Ctx()).value);
  EXPECT_FALSE(x->Group().value);
  auto executable = std::dynamic_pointer_cast<::specification::ExternalExecutable>(x->Type_());
  ASSERT_TRUE(executable);
  EXPECT_EQ(executable->Executable().value, "");
  ASSERT_FALSE(x->ExpandDefaults_(Ctx()));
  EXPECT_EQ(JSON(*x), R"({"type":"external","user":"root"})");

  auto inl = Decode<External>(R"({"type":"inline"})");
  auto script = std::dynamic_pointer_cast<::specification::ExternalInline>(inl->Type_());
  ASSERT_TRUE(script);
  EXPECT_FALSE(script->Encoding().value);
  ASSERT_FALSE(inl->ExpandDefaults_(Ctx()));
  // The script view reads the record after expansion: an unset encoding stays unset rather than
  // being given a guess.
  EXPECT_FALSE(script->Encoding().value);

  // The working directory is the sixth of fourteen positional arguments. The JSON check makes sure
  // that the text reached that field and not a neighbour.
  EXPECT_TRUE(x->Set({}, {}, {}, {}, {}, std::string("/tmp"), {}, {}, {}, {}, {}, {}, {}, {}));
  EXPECT_EQ(JSON(*x), R"({"type":"external","user":"root","workingDirectory":"/tmp"})");
  EXPECT_FALSE(x->Set({}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}));

  auto criterion = std::make_shared<ExternalCriterion>();
  EXPECT_EQ(criterion->Type().value, ExternalCriterionType::kExitCode);
  // An exit code criterion has a type but no view of its own, so null here is a normal answer and
  // not a sign of an unknown kind.
  EXPECT_FALSE(criterion->Type_());
  auto contains = Decode<ExternalCriterion>(R"({"type":"contains"})");
  auto view = std::dynamic_pointer_cast<::specification::ExternalCriterionContains>(contains->Type_());
  ASSERT_TRUE(view);
  EXPECT_EQ(view->Value().value, "");
  EXPECT_FALSE(view->Source().value);
  EXPECT_EQ(Expanded<ExternalCriterion>("{}"), R"({"type":"exit code"})");

  auto sc = Decode<SampleCriterion>("{}");
  EXPECT_EQ(sc->Type().value, SampleCriterionType::kEqual);
  EXPECT_FALSE(sc->Value().value || sc->Result().value);
  EXPECT_TRUE(std::dynamic_pointer_cast<::specification::SampleCriterionEqual>(sc->Type_()));
}

TEST(InMemoryUnions, SamplesExpandTheirExternalAndLeaveCriteriaToTheHook) {
  auto s = std::make_shared<Sample>();
  EXPECT_EQ(s->Source().value, SourceType::kExecuteExternal);
  auto view = std::dynamic_pointer_cast<::specification::SampleExecuteExternal>(s->Source_());
  ASSERT_TRUE(view);
  // A new external each time, never stored.
  auto first = view->External(Ctx());
  auto second = view->External(Ctx());
  ASSERT_TRUE(first.value && second.value);
  EXPECT_FALSE(first.err);
  EXPECT_NE(*first.value, *second.value);
  EXPECT_EQ((*first.value)->User().value, "root");
  // Changes the first external to show that it is detached: the sample still holds none, and the
  // expansion below stores the user root, not nobody.
  std::dynamic_pointer_cast<External>(*first.value)->PrivateUser = "nobody";
  EXPECT_FALSE(s->PrivateExternal);
  EXPECT_FALSE(view->ExternalCriterion(Ctx()).value);

  ASSERT_FALSE(s->ExpandDefaults_(Ctx()));
  EXPECT_EQ(JSON(*s), R"({"source":"execute external","external":{"type":"external","user":"root"}})");
  int calls = 0;
  // Installed after the expansion above, whose JSON has no criteria. The getter asks this hook
  // once and stores nothing.
  WithHook<Collection> hook(SampleCriteriaDefault, [&calls](const base::Context&) {
    ++calls;
    return CollectionOver(std::vector<std::shared_ptr<::specification::SampleCriterion>>{});
  });
  DebugLog log;
  EXPECT_TRUE(Items(s->Criteria(Ctx())).empty());
  ExpectOneDebugEntry(log, "temporary dynamic default", "sample", "criteria");
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(s->PrivateCriteria);

  // Present criteria are expanded in place: the empty one gets its type and the null keeps its
  // position. The hook count stays at 1 because the list was already there.
  EXPECT_EQ(Expanded<Sample>(R"({"criteria":[{},null],"externalCriterion":{}})"),
            R"({"source":"execute external","criteria":[{"type":"equal"},null],)"
            R"("external":{"type":"external","user":"root"},"externalCriterion":{"type":"exit code"}})");
  EXPECT_EQ(calls, 1);
}

// Validation -------------------------------------------------------------------

TEST(InMemoryRecords, ValidateHandsTheRecordToItsValidator) {
  // Before expansion the identifier's getter fails, and ends the validation
  // unless the context ignores dynamic defaults.
  auto e = Decode<Event>(R"({"name":"","triggers":[],"criteria":{"conditions":[]},"actions":[]})");
  // The result has two layers. An error means that validation could not finish; otherwise it holds
  // a pointer to a report, which is null when nothing is wrong.
  auto failed = e->Validate_(Ctx());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), ErrDynamicDefaultAccessor);
  auto ignoring = common::specification::runtime::validation::WithIgnoreDynamicDefaultErrors(Ctx());
  auto report = e->Validate_(ignoring);
  ASSERT_TRUE(report.has_value());
  ASSERT_TRUE(*report);
  // The event still has no identifier, but with dynamic defaults ignored the validation goes on
  // and reaches the name.
  EXPECT_EQ((*report)->Errors().count("name"), 1u);
  e->PrivateName = "n";
  report = e->Validate_(ignoring);
  ASSERT_TRUE(report.has_value());
  EXPECT_FALSE(*report);

  // A kind view validates its whole record, as it is now.
  auto cron = Decode<CronExpression>(R"({"type":"single"})");
  auto view = std::dynamic_pointer_cast<cronExpressionConditionalSingleCronExpression>(cron->Type_());
  ASSERT_TRUE(view);
  // The type is changed after the view was made. If the view had kept a copy of the record, or of
  // its kind, the two reports would differ.
  cron->PrivateType = CronExpressionType(0);
  auto direct = cron->Validate_(Ctx());
  auto through = view->Validate_(Ctx());
  ASSERT_TRUE(direct.has_value() && through.has_value());
  // The reports must exist before they are dereferenced: a null one would mean that the bad type
  // had passed.
  ASSERT_TRUE(*direct && *through);
  EXPECT_EQ((*through)->String(), (*direct)->String());
  EXPECT_EQ((*through)->Errors().count("type"), 1u);
}

// Round trips ------------------------------------------------------------------

TEST(InMemoryRoundTrip, AFilledRecordOfEachTypeComesBackUnchanged) {
  const std::string env = R"({"name":"PATH","value":"/bin"})";
  // Nine different numbers, so a limit read back into the wrong field changes the result.
  const std::string limits =
      R"({"coreSize":1,"cpuTime":2,"dataSegment":3,"fileSize":4,"memoryLock":5,"numberOfFiles":6,)"
      R"("numberOfProcesses":7,"residentSetSize":8,"stackSize":9})";
  const std::string external =
      R"({"type":"inline","arguments":["-c"],"user":"root","group":"wheel","rootDirectory":"/",)"
      R"("workingDirectory":"/tmp","additionalEnvironment":[)" + env + R"(],"redirectStandardOut":"/o",)"
      R"("redirectStandardError":"/e","processSchedulingPriority":-5,"throttleDiskReads":false,)"
      R"("fileCreationModeMask":18,"softResourceLimits":)" + limits + R"(,"hardResourceLimits":)" + limits +
      R"(,"executable":"/bin/sh","inline":"echo","encoding":"UTF-16LE"})";
  // Holds values that an encoder could mistake for unset, here enabled as false. Later records do
  // the same with a trigger count of 0 and a criterion value of 0. The text is also nested in the
  // active event, the queued trigger and the queued warning.
  const std::string event =
      R"({"uniqueID":"E","domain":"D","enabled":false,"name":"N","notes":"n","image":"i","tool":"t",)"
      R"("behaviours":["can perform on demand"],"triggers":[{"type":"once"}],)"
      R"("criteria":{"requires":"at least one","conditions":[{"type":"boolean"}]},)"
      R"("actions":[{"type":"sleep"}],"accessRights":["can update"]})";
  // Property lists hold dates in UTC.
  const std::string date = R"("2030-01-02T03:04:05Z")";
  // The round trips are stored as functions and run in the loop below, inside a trace that names
  // the record. They capture the strings above by reference, which is sound because both live in
  // this test body.
  const std::vector<std::pair<std::string, std::function<void()>>> trips = {
      {"event", [&] { RoundTrip<Event>(event).RunWithoutForms(); }},
      {"criteria", [] { RoundTrip<Criteria>(R"({"requires":"all","conditions":[{"type":"boolean"}]})").RunWithoutForms(); }},
      {"event history",
       [&] {
         // The last time is one second later than the other two, so mixing it up with either of
         // them would be noticed.
         RoundTrip<EventHistory>(R"({"eventID":"E","lastTriggered":)" + date + R"(,"lastStarted":)" + date +
                                 R"(,"lastFinished":"2030-01-02T03:04:06Z","triggerCount":0,"performCount":3})")
             .RunWithoutForms();
       }},
      {"active event",
       [&] { RoundTrip<ActiveEvent>(R"({"activeID":"A","activity":"evaluating criteria","event":)" + event + "}").RunWithoutForms(); }},
      {"domain",
       [] {
         RoundTrip<Domain>(R"({"uniqueID":"D","name":"n","type":"server","contentRights":["can read"],"sourceId":"S"})")
             .RunWithoutForms();
       }},
      {"queued trigger",
       [&] {
         RoundTrip<QueuedTrigger>(R"({"triggerID":"T","trigger":{"type":"daily"},"original":{"type":"once"},"event":)" +
                                  event + R"(,"postponeNotBefore":)" + date + R"(,"postponeNotAfter":)" + date +
                                  R"(,"canCancel":true})")
             .RunWithoutForms();
       }},
      {"queued warning",
       [&] {
         RoundTrip<QueuedWarning>(R"({"date":)" + date + R"(,"actionID":"A","action":{"type":"warn"},"event":)" +
                                  event + R"(,"image":"i","message":"m","context":[{"name":"a","value":"b"}]})")
             .RunWithoutForms();
       }},
      {"notification context value", [] { RoundTrip<NotificationContextValue>(R"({"name":"a","value":"b"})").RunWithoutForms(); }},
      {"assistant", [] { RoundTrip<Assistant>(R"({"user":"u"})").RunWithoutForms(); }},
      {"authorisation right",
       [] { RoundTrip<AuthorisationRight>(R"({"signature":"S","rule":"universal","defaultRule":"administrator"})").RunWithoutForms(); }},
      {"log message",
       [&] {
         RoundTrip<LogMessage>(R"({"uniqueID":"L","level":"debug","time":)" + date +
                               R"(,"group":"g","message":"m","detail":"d","attributes":[{"group":"g","key":"k","value":"v"}]})")
             .RunWithoutForms();
       }},
      {"log attribute", [] { RoundTrip<LogAttribute>(R"({"group":"g","key":"k","value":"v"})").RunWithoutForms(); }},
      {"socket",
       [] {
         RoundTrip<Socket>(R"({"uniqueID":"S","interface":"lo0","port":8080,"protocolFamily":"IPv6","timeOut":30,)"
                           R"("service":"svc","ssl":{"keychain":"k","peerName":"p","allow":["invalid certificate chain"],)"
                           R"("level":"TLSv1"},"bonjourDomains":["local."],"options":["use computer name"],)"
                           R"("uRLs":["http://a"],"state":"listening"})")
             .RunWithoutForms();
       }},
      {"TLS options", [] { RoundTrip<SSL>(R"({"keychain":"","level":"negotiated"})").RunWithoutForms(); }},
      {"URL options", [] { RoundTrip<URLOptions>("{}").RunWithoutForms(); }},
      {"source",
       [&] {
         RoundTrip<Source>(R"({"uniqueID":"S","url":"https://h/e","notes":"n","options":{},"state":"error","fetched":)" +
                           date + R"(,"next":)" + date + "}")
             .RunWithoutForms();
       }},
      {"environment variable", [&] { RoundTrip<EnvironmentVariable>(env).RunWithoutForms(); }},
      {"resource limits", [&] { RoundTrip<ResourceLimits>(limits).RunWithoutForms(); }},
      {"external", [&] { RoundTrip<External>(external).RunWithoutForms(); }},
      {"external criterion",
       [] { RoundTrip<ExternalCriterion>(R"({"type":"interpret","source":"qke:stderr","value":"v"})").RunWithoutForms(); }},
      {"sample",
       [&] {
         RoundTrip<Sample>(R"({"source":"execute external","initialDelay":1,"frequency":2,"window":3,"limit":4,)"
                           R"("criteria":[{"type":"not equal","value":-1,"result":false}],"external":)" + external +
                           R"(,"externalCriterion":{"type":"exit code"}})")
             .RunWithoutForms();
       }},
      {"sample criterion", [] { RoundTrip<SampleCriterion>(R"({"type":"equal","value":0,"result":true})").RunWithoutForms(); }},
      {"cron expression",
       [] {
         RoundTrip<CronExpression>(R"({"type":"single","expression":"0 * * * *","second":"0","minute":"1","hour":"2",)"
                                   R"("dayOfMonth":"3","month":"4","dayOfWeek":"5","year":"2031"})")
             .RunWithoutForms();
       }},
      {"process signature",
       [] {
         RoundTrip<ProcessSignature>(R"({"type":"bundle identifier","comparison":"ends with","options":["case sensitive"],)"
                                     R"("bundleIdentifier":"b","name":"n","localisedName":"l"})")
             .RunWithoutForms();
       }},
      {"application description",
       [&] {
         RoundTrip<ApplicationDescription>(R"({"path":"/A.app","open":["/f"],"arguments":["-a"],"user":"u",)"
                                           R"("additionalEnvironment":[)" + env +
                                           R"(],"visibility":"hides others","behaviours":["print","untrusted"]})")
             .RunWithoutForms();
       }},
      {"geolocation", [] { RoundTrip<Geolocation>(R"({"latitude":-33.5,"longitude":151.25})").RunWithoutForms(); }},
      {"power-source filter",
       [] {
         RoundTrip<PowerSourceFilter>(R"({"transportType":"USB","name":"n","comparison":"contains",)"
                                      R"("options":["case sensitive"],"charging":false})")
             .RunWithoutForms();
       }},
  };
  for (const auto& [name, run] : trips) {
    // Has to come before run, so that a failure inside the shared round-trip helper names the
    // record type it belongs to.
    SCOPED_TRACE(name);
    run();
  }
}

// Forms carry neither the event's domain nor its access rights, nor a
// domain's content rights.
TEST(InMemoryRoundTrip, FormsLeaveOutTheRightsAndTheDomain) {
  // The text passed to Run is what the event must look like after a form: the domain is gone and
  // the access rights are back to unset, which JSON writes as null. Everything else has to
  // survive.
  RoundTrip<Event>(R"({"uniqueID":"E","domain":"D","enabled":false,"name":"N","notes":"n","image":"i","tool":"t",)"
                   R"("behaviours":["can perform on demand"],"accessRights":["can read"]})")
      .Run(R"({"uniqueID":"E","enabled":false,"name":"N","notes":"n","image":"i","tool":"t",)"
           R"("behaviours":["can perform on demand"],"accessRights":null})");
  // The server's source identifier does travel in a form. Only the content rights are lost.
  RoundTrip<Domain>(R"({"uniqueID":"D","name":"n","type":"server","contentRights":["can read"],"sourceId":"S"})")
      .Run(R"({"uniqueID":"D","name":"n","type":"server","contentRights":null,"sourceId":"S"})");
}

}  // namespace
}  // namespace specification::inmemory

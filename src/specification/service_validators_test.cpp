// The validators of sockets, TLS settings, event sources, queued triggers
// and warnings, and of the arguments of the listen, log, notifications,
// on-demand, scheduler and software-update operations.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "common/specification/runtime/validation/report.h"
#include "specification/service_api_validators.h"
#include "specification/validator_fakes_testing.h"
#include "specification/validators.h"
#include "specification/validators_testing.h"
#include "specification/wire.h"
#include "specification/wire_testing.h"

namespace specification {
namespace {

namespace validation = common::specification::runtime::validation;
using common::specification::runtime::Iterator;

// Text of exactly n bytes, for landing on a length limit or one byte past it.
std::string Filler(size_t n) { return std::string(n, 'x'); }

// Wraps a value as the answer of a getter that has one. Fields of the fakes that are left
// default-constructed are the parts not given: optional ones then pass, and required ones are
// reported.
template <class T>
Got<T> Has(T v) {
  return {std::move(v), {}};
}

// Records the identifiers the identifier hook is asked about.
class IdentifierHook {
 public:
  // The lambda keeps the address of this object, so the object must stay where it was built while
  // the hook is in use. The answer is copied into the lambda and given for each identifier; the
  // default, an empty error, lets them all pass and only records them.
  explicit IdentifierHook(base::Error answer = {})
      : hook_(UniqueIDDynamicValidator, [this, answer](const base::Context&, const UniqueID& id) {
          calls.push_back(id.value);
          return answer;
        }) {}
  std::vector<std::string> calls;

 private:
  // Declared after calls, so it is built later and destroyed first. The lambda it holds writes to
  // calls, which therefore outlives it.
  WithValidator<UniqueID> hook_;
};

// A socket whose getters are set by the test; every field valid at first.
class FakeSocket final : public Socket {
 public:
  // The types are written with their full namespace because getters such as UniqueID, Port and SSL
  // hide the types of the same name inside this class.
  Got<::specification::UniqueID> uniqueID = Has(::specification::UniqueID("s1"));
  // The port, like the time-out, the TLS settings and the three lists, starts as not given. The
  // "valid" row shows that a socket passes without them.
  Got<::specification::Port> port;
  Got<::specification::ProtocolFamily> protocolFamily = Has(::specification::ProtocolFamily(1));
  Got<::specification::TimeOut> timeOut;
  Got<std::shared_ptr<::specification::SSL>> ssl;
  Got<Collection> bonjourDomains, options, urls;
  Got<SocketState> state = Has(SocketState(1));

  Got<Collection> BonjourDomains(const base::Context&) const override { return bonjourDomains; }
  // The interface and the service have no field behind them, so no test can vary them and no row
  // expects a failure for them.
  Got<std::string> Interface() const override { return Unread<std::string>(); }
  Got<Collection> Options(const base::Context&) const override { return options; }
  Got<::specification::Port> Port() const override { return port; }
  Got<::specification::ProtocolFamily> ProtocolFamily() const override { return protocolFamily; }
  Got<std::shared_ptr<::specification::SSL>> SSL(const base::Context&) const override { return ssl; }
  Got<std::string> Service() const override { return Unread<std::string>(); }
  Got<SocketState> State() const override { return state; }
  Got<::specification::TimeOut> TimeOut() const override { return timeOut; }
  Got<Collection> URLs(const base::Context&) const override { return urls; }
  Got<::specification::UniqueID> UniqueID() const override { return uniqueID; }
  bool IsNil_() const override { return false; }
  std::pair<std::string, std::string> UniqueIdentifierValue() const override { return {"UniqueID", "s1"}; }
};

// Gives each call a fresh valid socket, lets set change it and only then validates. A row
// therefore shows the effect of its own change alone, and no change leaks into the next row.
std::vector<std::string> CheckSocket(const std::function<void(FakeSocket&)>& set) {
  FakeSocket s;
  set(s);
  return Reported(ValidateSocket(Ctx(), &s));
}

Collection Texts(std::vector<std::string> items) {
  // CountedList goes on counting closes in this variable after Texts has returned, so it must
  // outlive the call; a plain local would be gone by the time the list is closed. The count itself
  // is not looked at.
  static int ignored = 0;
  return CountedList(std::move(items), ignored);
}

// An expected string is the path of the field followed by the numbers of the failure. For ranges
// and lengths the last two are the measured value and the bound it broke: port 65536 gives 65536
// and 65535, port -1 gives -1 and 0. Port and time-out are tried at both bounds and one step past
// each, which pins the bounds as inclusive.
TEST(SocketValidators, FieldsAtTheirBounds) {
  using S = FakeSocket;
  struct Row {
    std::string name;
    std::function<void(S&)> set;
    std::vector<std::string> want;
  };
  // Repeats are found by exact text, so "local." and "LOCAL." may stand together, while two equal
  // domains fail even with another between them. A repeat is filed at the path of the list,
  // without an index. In the paths only the first letter of a field's name is lowered, hence
  // "uRLs".
  const std::vector<Row> rows = {
      {"valid", [](S&) {}, {}},
      {"port 0", [](S& s) { s.port = Has(Port(0)); }, {}},
      {"port 65535", [](S& s) { s.port = Has(Port(65535)); }, {}},
      {"port 65536", [](S& s) { s.port = Has(Port(65536)); }, {"port {5,1,65536,65535}"}},
      {"port -1", [](S& s) { s.port = Has(Port(-1)); }, {"port {4,1,-1,0}"}},
      {"time-out 14", [](S& s) { s.timeOut = Has(TimeOut(14)); }, {"timeOut {4,1,14,15}"}},
      {"time-out 15", [](S& s) { s.timeOut = Has(TimeOut(15)); }, {}},
      {"time-out 600", [](S& s) { s.timeOut = Has(TimeOut(600)); }, {}},
      {"time-out 601", [](S& s) { s.timeOut = Has(TimeOut(601)); }, {"timeOut {5,1,601,600}"}},
      {"family 0", [](S& s) { s.protocolFamily = Has(ProtocolFamily(0)); }, {"protocolFamily {1,2,0,0}"}},
      {"state 0", [](S& s) { s.state = Has(SocketState(0)); }, {"state {1,2,0,0}"}},
      {"identifier empty", [](S& s) { s.uniqueID = Has(UniqueID("")); }, {"uniqueID {4,2,0,1}"}},
      {"identifier 255", [](S& s) { s.uniqueID = Has(UniqueID(Filler(255))); }, {}},
      {"identifier 256", [](S& s) { s.uniqueID = Has(UniqueID(Filler(256))); }, {"uniqueID {5,2,256,255}"}},
      {"domains repeated", [](S& s) { s.bonjourDomains = Has(Texts({"local.", "b.", "local."})); },
       {"bonjourDomains {3,3,0,0}"}},
      {"domains by case", [](S& s) { s.bonjourDomains = Has(Texts({"local.", "LOCAL."})); }, {}},
      {"URLs repeated", [](S& s) { s.urls = Has(Texts({"https://a", "https://a"})); }, {"uRLs {3,3,0,0}"}},
      {"options repeated",
       [](S& s) {
         // Static because the list is walked and closed after this lambda has returned, when a
         // plain local would no longer exist.
         static int ignored = 0;
         s.options = Has(CountedList(std::vector<SocketOptions>{SocketOptions(1), SocketOptions(1)}, ignored));
       },
       {"options {3,3,0,0}"}},
      {"no TLS", [](S& s) { s.ssl = Has(std::shared_ptr<SSL>()); }, {}},
      {"TLS keychain of one byte",
       [](S& s) { s.ssl = Has(std::shared_ptr<SSL>(DecodeWire<privateSSL>(R"({"keychain":"k"})"))); },
       {"ssl.keychain {4,2,1,2}"}},
      // A nested record failing twice comes after the single failures.
      {"state and two TLS failures",
       [](S& s) {
         // Both texts are empty, which breaks the keychain's minimum of 2 and the peer name's
         // minimum of 1 in the same nested record.
         s.ssl = Has(std::shared_ptr<SSL>(DecodeWire<privateSSL>(R"({"keychain":"","peerName":""})")));
         // Set last here but expected first in the report, so the row shows that the order comes
         // from the validator and not from the order of the setters.
         s.state = Has(SocketState(0));
       },
       {"state {1,2,0,0}", "ssl.keychain {4,2,0,2}", "ssl.peerName {4,2,0,1}"}},
  };
  for (const Row& row : rows) EXPECT_EQ(CheckSocket(row.set), row.want) << row.name;
}

TEST(SocketValidators, TheIdentifierHookAndTheCollectionsLifetime) {
  // This hook refuses whatever it is asked. The empty identifier fails its length check first, so
  // the hook is not asked and only the length is reported. The valid "s1" does reach it, and its
  // refusal appears as the field's path followed by the hook's own message.
  IdentifierHook hook(base::New("taken"));
  EXPECT_EQ(CheckSocket([](FakeSocket& s) { s.uniqueID = Has(UniqueID("")); }),
            std::vector<std::string>{"uniqueID {4,2,0,1}"});
  EXPECT_EQ(hook.calls, std::vector<std::string>{});
  EXPECT_EQ(CheckSocket([](FakeSocket&) {}), std::vector<std::string>{"uniqueID: taken"});
  EXPECT_EQ(hook.calls, std::vector<std::string>{"s1"});

  // Every collection obtained is closed, also when a later one fails.
  int closes = 0;
  FakeSocket s;
  // The three lists share one counter, so its final value tells how many closes took place in all.
  s.bonjourDomains = Has(CountedList(std::vector<std::string>{"local."}, closes));
  s.options = Has(CountedList(std::vector<SocketOptions>{}, closes));
  // The first two lists can be read and this one fails, so the validator already holds open
  // collections when the error turns up.
  s.urls = Has(Collection(std::make_shared<FailingList>(base::New("gone"), closes)));
  auto r = ValidateSocket(Ctx(), &s);
  // The hook above is still in place and would refuse "s1", yet the result is an error and not a
  // report: a list that cannot be read outweighs any failure found.
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "gone");
  // Two readable lists and the failing one make three closes; leaving out the failing one would
  // give 2.
  EXPECT_EQ(closes, 3);
}

// The keychain's upper bound is 4096 bytes, and a peer name, when given, has 1 to 512. The records
// are decoded from wire JSON, so a row can leave a field out as a sender would; the first row
// shows that the keychain alone is enough.
TEST(SSLValidators, FieldsAtTheirBounds) {
  struct Row {
    std::string json;
    std::vector<std::string> want;
  };
  const std::vector<Row> rows = {
      {R"({"keychain":"kc"})", {}},
      {R"({"keychain":")" + Filler(4096) + R"(","peerName":")" + Filler(512) + R"("})", {}},
      {R"({"keychain":")" + Filler(4097) + R"("})", {"keychain {5,2,4097,4096}"}},
      {R"({"keychain":"kc","peerName":""})", {"peerName {4,2,0,1}"}},
      {R"({"keychain":"kc","peerName":")" + Filler(513) + R"("})", {"peerName {5,2,513,512}"}},
      {R"({"keychain":"kc","allow":["invalid certificate chain","invalid certificate chain"]})", {"allow {3,3,0,0}"}},
  };
  for (const Row& row : rows) {
    // The decoded record is a temporary that lives until the end of this statement, so the raw
    // pointer stays valid for the whole check. Storing only the pointer in a variable would leave
    // it dangling.
    EXPECT_EQ(Reported(ValidateSSL(Ctx(), DecodeWire<privateSSL>(row.json).get())), row.want) << row.json;
  }
  auto zero = DecodeWire<privateSSL>(R"({"keychain":"kc"})");
  // JSON without a level passes in the rows above, so 0 is written straight into the field to
  // reach this failure.
  zero->PrivateLevel = SSLLevel(0);
  EXPECT_EQ(Reported(ValidateSSL(Ctx(), zero.get())), std::vector<std::string>{"level {1,2,0,0}"});
}

// An event source whose getters are set by the test; every field valid.
class FakeSource final : public Source {
 public:
  // Full type names are needed for the reason given in FakeSocket: the getters UniqueID and URL
  // hide the types.
  Got<::specification::UniqueID> uniqueID = Has(::specification::UniqueID("src"));
  Got<::specification::URL> url = Has(::specification::URL("https://example.org/events"));
  // Notes and options start as not given; the tests add them when they matter.
  Got<std::string> notes;
  Got<std::shared_ptr<URLOptions>> options;
  Got<SourceState> state = Has(SourceState(1));

  Got<base::Time> Fetched() const override { return Unread<base::Time>(); }
  Got<base::Time> Next() const override { return Unread<base::Time>(); }
  Got<std::string> Notes() const override { return notes; }
  Got<std::shared_ptr<URLOptions>> Options(const base::Context&) const override { return options; }
  Got<SourceState> State() const override { return state; }
  Got<::specification::URL> URL() const override { return url; }
  Got<::specification::UniqueID> UniqueID() const override { return uniqueID; }
  bool IsNil_() const override { return false; }
  std::pair<std::string, std::string> UniqueIdentifierValue() const override { return {"UniqueID", "src"}; }
};

// One source is carried through the whole test, and each step changes only the fields it names.
// Later expectations therefore rest on what earlier steps left behind, so the steps cannot be
// reordered freely.
TEST(SourceValidators, FieldsHooksAndOptions) {
  std::vector<std::string> calls;
  // Both hooks write to the same vector, so the test checks not only that they ran but also that
  // the URL is asked about before the notes. The vector is declared before the hooks because they
  // hold a reference to it.
  WithValidator<URL> urlHook(URLDynamicValidator, [&](const base::Context&, const URL& u) {
    calls.push_back("url " + u.value);
    return base::Error();
  });
  WithValidator<std::string> notesHook(TextDynamicValidator, [&](const base::Context&, const std::string& n) {
    calls.push_back("notes " + n);
    return base::Error();
  });

  FakeSource s;
  s.notes = Has(std::string("fine"));
  s.options = Has(std::shared_ptr<URLOptions>(std::make_shared<privateURLOptions>()));
  EXPECT_EQ(Reported(ValidateSource(Ctx(), &s)), std::vector<std::string>{});
  EXPECT_EQ(calls, (std::vector<std::string>{"url https://example.org/events", "notes fine"}));

  calls.clear();
  // Two bytes are one short of the minimum of 3. The notes are still the valid "fine", yet their
  // hook stays silent as well: once a check has failed, later hooks do not run.
  s.url = Has(URL("ab"));
  EXPECT_EQ(Reported(ValidateSource(Ctx(), &s)), std::vector<std::string>{"url {4,2,2,3}"});
  EXPECT_EQ(calls, std::vector<std::string>{});

  // URL and notes both sit exactly on their upper bounds, 4096 and 4048 bytes, and must pass.
  s.url = Has(URL(Filler(4096)));
  s.notes = Has(Filler(4048));
  EXPECT_EQ(Reported(ValidateSource(Ctx(), &s)), std::vector<std::string>{});

  // A failing identifier leaves every later field checked.
  s.uniqueID = Has(UniqueID(Filler(256)));
  // URL and notes are now one byte over their limits. With the identifier and the state that makes
  // four failures, reported in the order of the fields.
  s.url = Has(URL(Filler(4097)));
  s.notes = Has(Filler(4049));
  // Takes the options away again, which must add no failure because they are optional.
  s.options = {};
  s.state = Has(SourceState(0));
  EXPECT_EQ(Reported(ValidateSource(Ctx(), &s)),
            (std::vector<std::string>{"uniqueID {5,2,256,255}", "url {5,2,4097,4096}", "notes {5,2,4049,4048}",
                                      "state {1,2,0,0}"}));

  // A default-constructed options record has no failures of its own, so the steps above that carry
  // one show only the source's own fields.
  EXPECT_EQ(Reported(ValidateURLOptions(Ctx(), std::make_shared<privateURLOptions>().get())),
            std::vector<std::string>{});
}

// A queued trigger whose parts are set by the test.
class FakeQueuedTrigger final : public QueuedTrigger {
 public:
  Got<::specification::UniqueID> triggerID = Has(::specification::UniqueID("q1"));
  // All of these start empty. The first check below reports the missing trigger and event but says
  // nothing of the missing original, so only the first two are required.
  Got<std::shared_ptr<::specification::Trigger>> trigger, original;
  Got<std::shared_ptr<::specification::Event>> event;

  Got<bool> CanCancel() const override { return Unread<bool>(); }
  Got<std::shared_ptr<::specification::Event>> Event(const base::Context&) const override { return event; }
  Got<std::shared_ptr<::specification::Trigger>> Original(const base::Context&) const override { return original; }
  Got<base::Time> PostponeNotAfter() const override { return Unread<base::Time>(); }
  Got<base::Time> PostponeNotBefore() const override { return Unread<base::Time>(); }
  Got<std::shared_ptr<::specification::Trigger>> Trigger(const base::Context&) const override { return trigger; }
  Got<::specification::UniqueID> TriggerID() const override { return triggerID; }
  bool IsNil_() const override { return false; }
  std::pair<std::string, std::string> UniqueIdentifierValue() const override { return {"TriggerID", "q1"}; }
};

// An event that passes validation although its triggers, conditions and actions are all empty; the
// identifier and the name are filled in. Tests use it where an event is required but is not the
// subject.
std::shared_ptr<Event> ValidEvent() {
  return DecodeWire<privateEvent>(
      R"({"uniqueID":"e1","name":"Night","triggers":[],"criteria":{"conditions":[]},"actions":[]})");
}

TEST(QueueValidators, QueuedTriggerParts) {
  // The default answer refuses nothing, so this hook only records which identifiers were asked
  // about and in what order.
  IdentifierHook hook;
  FakeQueuedTrigger q;
  // The empty identifier fails, and the trigger and the event are still missing. All three are
  // reported together, which shows that a failed identifier does not stop the checks of the other
  // parts.
  q.triggerID = Has(UniqueID(""));
  EXPECT_EQ(Reported(ValidateQueuedTrigger(Ctx(), &q)),
            (std::vector<std::string>{"triggerID {4,2,0,1}", "trigger {0,2,0,0}", "event {0,2,0,0}"}));
  EXPECT_EQ(hook.calls, std::vector<std::string>{});

  q.triggerID = Has(UniqueID("q1"));
  // Each part now gets exactly one bad value: a scatter of 30 under the minimum of 60, a duration
  // of 0 seconds under the minimum of 1, and an event without a name. Each failure is then
  // expected under its part's path, as in "trigger.scatter".
  q.trigger = Has(std::shared_ptr<Trigger>(DecodeWire<privateTrigger>(R"({"type":"once","scatter":30})")));
  q.original = Has(std::shared_ptr<Trigger>(DecodeWire<privateTrigger>(R"({"type":"duration","seconds":0})")));
  auto badEvent = DecodeWire<privateEvent>(R"({"uniqueID":"e1","name":"","triggers":[],"criteria":{"conditions":[]},"actions":[]})");
  q.event = Has(std::shared_ptr<Event>(badEvent));
  EXPECT_EQ(Reported(ValidateQueuedTrigger(Ctx(), &q)),
            (std::vector<std::string>{"trigger.scatter {4,1,30,60}", "original.seconds {4,1,0,1}",
                                      "event.name {4,2,0,1}"}));
  // The event is checked in a call of its own, so its identifier's hook
  // still runs after the trigger failed.
  EXPECT_EQ(hook.calls, (std::vector<std::string>{"q1", "e1"}));

  // Without an unadjusted trigger nothing is said of it; the postpone
  // window is never compared.
  q.trigger = Has(std::shared_ptr<Trigger>(DecodeWire<privateTrigger>(R"({"type":"once"})")));
  q.original = {};
  // The bad event has to be replaced too; otherwise its empty name would still be reported.
  q.event = Has(ValidEvent());
  EXPECT_EQ(Reported(ValidateQueuedTrigger(Ctx(), &q)), std::vector<std::string>{});
}

// A queued warning whose parts are set by the test.
class FakeQueuedWarning final : public QueuedWarning {
 public:
  Got<::specification::UniqueID> actionID = Has(::specification::UniqueID("a1"));
  Got<std::shared_ptr<::specification::Action>> action;
  // Filled in from the start because a warning without an event fails. The action and the context
  // stay empty and are optional, as the first check of the test shows.
  Got<std::shared_ptr<::specification::Event>> event = Has(ValidEvent());
  Got<Collection> context;

  Got<std::shared_ptr<::specification::Action>> Action(const base::Context&) const override { return action; }
  Got<::specification::UniqueID> ActionID() const override { return actionID; }
  Got<Collection> Context(const base::Context&) const override { return context; }
  // The date, like the image and the message, has no field to set, and no test expects a failure
  // for it.
  Got<base::Time> Date() const override { return Unread<base::Time>(); }
  Got<std::shared_ptr<::specification::Event>> Event(const base::Context&) const override { return event; }
  Got<std::string> Image() const override { return Unread<std::string>(); }
  Got<std::string> Message() const override { return Unread<std::string>(); }
  bool IsNil_() const override { return false; }
  std::pair<std::string, std::string> UniqueIdentifierValue() const override { return {"ActionID", "a1"}; }
};

TEST(QueueValidators, QueuedWarningParts) {
  FakeQueuedWarning w;
  EXPECT_EQ(Reported(ValidateQueuedWarning(Ctx(), &w)), std::vector<std::string>{});

  int closes = 0;
  // Decodes one context entry and converts it to the interface pointer that the list holds.
  auto entry = [](std::string_view json) {
    return std::shared_ptr<NotificationContextValue>(DecodeWire<privateNotificationContextValue>(json));
  };
  // Removes the required event, so its absence must be reported between the failures of the action
  // and of the context.
  w.event = {};
  // The level of 101 is one above the upper bound of 100.
  w.action = Has(std::shared_ptr<Action>(DecodeWire<privateAction>(R"({"type":"audio volume","level":101})")));
  // The first two entries are equal and yet no repeat is expected, unlike in the lists of a
  // socket. Only the third fails, for its empty name, and since indexes count from 0 its path is
  // "context[2].name".
  w.context = Has(CountedList(
      std::vector<std::shared_ptr<NotificationContextValue>>{entry(R"({"name":"a","value":"1"})"),
                                                             entry(R"({"name":"a","value":"1"})"),
                                                             entry(R"({"name":"","value":"2"})")},
      closes));
  EXPECT_EQ(Reported(ValidateQueuedWarning(Ctx(), &w)),
            (std::vector<std::string>{"action.level {5,1,101,100}", "event {0,2,0,0}", "context[2].name {4,2,0,1}"}));
  EXPECT_EQ(closes, 1);

  // The action is still too loud and the event still missing, but the unreadable list turns the
  // whole result into an error. The counter goes from 1 to 2, so the failing list was closed as
  // well.
  w.context = Has(Collection(std::make_shared<FailingList>(base::New("gone"), closes)));
  auto r = ValidateQueuedWarning(Ctx(), &w);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "gone");
  EXPECT_EQ(closes, 2);
}

// Operation arguments: every failure under the operation's words.
TEST(OperationValidators, IdentifiersPeriodsAndChoices) {
  const base::Context& ctx = Ctx();
  // One identifier under the minimum of 1 byte, one a byte over the maximum of 255, and one that
  // passes.
  const UniqueID empty(""), long256(Filler(256)), ok("t1");
  // Any time will do, since the validators that take it do not look at it.
  const base::Time when;
  struct Row {
    std::string name;
    // Holds the finished result and not a function, so every validator in the table has already
    // run when the table is built, before the hook further down is installed.
    Validated got;
    std::vector<std::string> want;
  };
  // Cancelling a notification and cancelling a scheduled trigger both report under "cancel", so
  // the key alone does not tell the two operations apart. The choices are tried with 0, which
  // fails, and with another code, which passes.
  const std::vector<Row> rows = {
      {"remove socket", ValidateAPIListenRemoveSocket(ctx, empty), {"remove socket {4,2,0,1}"}},
      {"remove source", ValidateAPIListenRemoveSource(ctx, long256), {"remove source {5,2,256,255}"}},
      {"fetch source", ValidateAPIListenFetchSource(ctx, ok), {}},
      {"perform", ValidateAPIOnDemandPerform(ctx, empty, true), {"perform {4,2,0,1}"}},
      {"postpone", ValidateAPINotificationsPostpone(ctx, empty, when), {"postpone {4,2,0,1}"}},
      {"cancel", ValidateAPINotificationsCancel(ctx, long256), {"cancel {5,2,256,255}"}},
      {"scheduler cancel", ValidateAPISchedulerCancel(ctx, empty, std::nullopt), {"cancel {4,2,0,1}"}},
      {"adjust", ValidateAPISchedulerAdjust(ctx, long256, when), {"adjust {5,2,256,255}"}},
      {"adjust 255", ValidateAPISchedulerAdjust(ctx, UniqueID(Filler(255)), when), {}},
      {"reset none", ValidateAPISchedulerReset(ctx, std::nullopt), {}},
      {"reset empty", ValidateAPISchedulerReset(ctx, empty), {"reset {4,2,0,1}"}},
      {"filter level 0", ValidateAPILogSetFilterLevel(ctx, MessageLevel(0)), {"set filter level {1,2,0,0}"}},
      {"filter level 9", ValidateAPILogSetFilterLevel(ctx, MessageLevel(9)), {}},
      {"automatic 0", ValidateAPISoftwareUpdateSetAutomatic(ctx, UpdateBehaviour(0)), {"set automatic {1,2,0,0}"}},
      {"automatic 4", ValidateAPISoftwareUpdateSetAutomatic(ctx, UpdateBehaviour(4)), {}},
      {"postpone period -1", ValidateAPINotificationsSetPostponePeriod(ctx, -1), {"set postpone period {4,1,-1,0}"}},
      {"postpone period 86400", ValidateAPINotificationsSetPostponePeriod(ctx, 86400), {}},
      {"postpone period 86401", ValidateAPINotificationsSetPostponePeriod(ctx, 86401),
       {"set postpone period {5,1,86401,86400}"}},
      {"notify period 0", ValidateAPINotificationsSetNotifyPeriod(ctx, 0), {}},
      {"notify period 86401", ValidateAPINotificationsSetNotifyPeriod(ctx, 86401),
       {"set notify period {5,1,86401,86400}"}},
      {"warning period 1", ValidateAPINotificationsSetWarningPeriod(ctx, 1), {"set warning period {4,1,1,2}"}},
      {"warning period 2", ValidateAPINotificationsSetWarningPeriod(ctx, 2), {}},
      {"warning period 60", ValidateAPINotificationsSetWarningPeriod(ctx, 60), {}},
      {"warning period 61", ValidateAPINotificationsSetWarningPeriod(ctx, 61), {"set warning period {5,1,61,60}"}},
  };
  for (const Row& row : rows) EXPECT_EQ(Reported(row.got), row.want) << row.name;

  auto warning = ValidateAPINotificationsSetWarningPeriod(ctx, 1);
  // Guards the lines below, which dereference the result twice: it must hold a value, and the
  // report in it must not be null.
  ASSERT_TRUE(warning.has_value() && *warning);
  // The same failure as a sentence for people: the value 1 and the bound 2 are filled into the
  // text, which is filed under the operation's words.
  EXPECT_EQ((*warning)->PresentationErrors().at("set warning period"),
            std::vector<std::string>{"This value 1 is too low. It must be 2 or higher."});

  // From here on a hook refuses every identifier it is asked about. The empty one stops at its
  // length and the hook never sees it, while "t1" is passed on and refused, so "t1" is the only
  // recorded call.
  IdentifierHook hook(base::New("unknown trigger"));
  EXPECT_EQ(Reported(ValidateAPISchedulerAdjust(ctx, empty, when)), std::vector<std::string>{"adjust {4,2,0,1}"});
  EXPECT_EQ(Reported(ValidateAPISchedulerAdjust(ctx, ok, when)), std::vector<std::string>{"adjust: unknown trigger"});
  EXPECT_EQ(hook.calls, std::vector<std::string>{"t1"});
}

TEST(OperationValidators, ApplySocket) {
  const base::Context& ctx = Ctx();
  // Leaves the interface out of every call, as the validator ignores it, and passes the other
  // arguments through unchanged.
  auto apply = [&](const UniqueID& id, std::optional<Port> port, ProtocolFamily family, const SSL* ssl,
                   Iterator* domains, Iterator* options) {
    return ValidateAPIListenApplySocket(ctx, id, std::nullopt, port, family, ssl, domains, options);
  };
  // A family other than 0, so that it adds no failure of its own to the checks that use it.
  const ProtocolFamily ipv4(1);
  EXPECT_EQ(Reported(apply(UniqueID("s"), Port(65535), ipv4, nullptr, nullptr, nullptr)), std::vector<std::string>{});
  EXPECT_EQ(Reported(apply(UniqueID("s"), Port(65536), ipv4, nullptr, nullptr, nullptr)),
            std::vector<std::string>{"apply socket {5,1,65536,65535}"});
  EXPECT_EQ(Reported(apply(UniqueID("s"), Port(-1), ipv4, nullptr, nullptr, nullptr)),
            std::vector<std::string>{"apply socket {4,1,-1,0}"});

  // Without a port the range checks are skipped, leaving the family as the only failure.
  auto zero = apply(UniqueID("s"), std::nullopt, ProtocolFamily(0), nullptr, nullptr, nullptr);
  ASSERT_TRUE(zero.has_value() && *zero);
  EXPECT_EQ((*zero)->PresentationErrors().at("apply socket"), std::vector<std::string>{"The value is not a valid choice."});

  {
    // The inner block ends the life of this hook before the larger checks below, so its record
    // belongs to this one call.
    IdentifierHook hook;
    auto empty = apply(UniqueID(""), std::nullopt, ipv4, nullptr, nullptr, nullptr);
    EXPECT_EQ(Reported(empty), std::vector<std::string>{"apply socket {4,2,0,1}"});
    EXPECT_EQ((*empty)->PresentationErrors().at("apply socket"),
              std::vector<std::string>{"This value is too short. It must be 1 or more characters long."});
    EXPECT_EQ(hook.calls, std::vector<std::string>{});
  }

  // Both lists can report at the same path; the TLS settings keep their
  // own key. The lists stay open: they belong to the caller, and can be
  // read again.
  int closes = 0;
  // The two lists share a counter, so a single close of either one would show up in the check for
  // 0.
  auto domains = CountedList(std::vector<std::string>{"local.", "local."}, closes);
  auto options = CountedList(std::vector<SocketOptions>{SocketOptions(1), SocketOptions(1)}, closes);
  auto ssl = DecodeWire<privateSSL>(R"({"keychain":"kc"})");
  // The level is the one failure planted in the TLS settings; it must appear as "apply
  // socket.level", while the operation's own arguments appear under the plain words.
  ssl->PrivateLevel = SSLLevel(0);
  // Every argument that is passed fails once, which gives six entries in the order of the checks:
  // identifier, port 70000 against 65535, family, TLS level, then domains and options.
  EXPECT_EQ(Reported(apply(UniqueID(""), Port(70000), ProtocolFamily(0), ssl.get(), domains.get(), options.get())),
            (std::vector<std::string>{"apply socket {4,2,0,1}", "apply socket {5,1,70000,65535}",
                                      "apply socket {1,2,0,0}", "apply socket.level {1,2,0,0}",
                                      "apply socket {3,3,0,0}", "apply socket {3,3,0,0}"}));
  EXPECT_EQ(closes, 0);
  // The validator has already walked this list to find the repeat. Getting the first item now
  // shows that the walk put the list back at its start.
  auto first = domains->Next(ctx);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->To<std::string>(), std::optional<std::string>("local."));

  // This list cannot be put back after a walk. The validator must answer with an error, not a
  // report, because checking it would use up items that the operation still needs.
  auto restless = std::make_shared<OnceOnlyList>(closes);
  auto broken = apply(UniqueID("s"), std::nullopt, ipv4, nullptr, restless.get(), nullptr);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().Message(), "iterator must be restorable");
}

TEST(OperationValidators, Sources) {
  const base::Context& ctx = Ctx();
  auto options = std::make_shared<privateURLOptions>();
  // Values at their limits: a URL of 3 bytes, notes of 4048 bytes and position 1 must all pass,
  // together with options that have no failures.
  EXPECT_EQ(Reported(ValidateAPIListenApplySource(ctx, UniqueID("s"), URL("abc"), Filler(4048), options.get(), 1)),
            std::vector<std::string>{});
  // The URL is at its upper limit, and everything optional is left out.
  EXPECT_EQ(Reported(ValidateAPIListenApplySource(ctx, UniqueID("s"), URL(Filler(4096)), std::nullopt, nullptr,
                                                  std::nullopt)),
            std::vector<std::string>{});
  // Each of the three values is off by one: 2 bytes against 3, 4049 against 4048, and position 0
  // against 1. The valid identifier and the null options add nothing.
  EXPECT_EQ(Reported(ValidateAPIListenApplySource(ctx, UniqueID("s"), URL("ab"), Filler(4049), nullptr, 0)),
            (std::vector<std::string>{"apply source {4,2,2,3}", "apply source {5,2,4049,4048}",
                                      "apply source {4,1,0,1}"}));
  // The notes are given but empty, which passes, so the URL of 4097 bytes is the only failure.
  EXPECT_EQ(Reported(ValidateAPIListenApplySource(ctx, UniqueID("s"), URL(Filler(4097)), std::string(), nullptr,
                                                  std::nullopt)),
            std::vector<std::string>{"apply source {5,2,4097,4096}"});

  EXPECT_EQ(Reported(ValidateAPIListenSetSourceOptions(ctx, options.get())), std::vector<std::string>{});
  // Null options passed for applying a source above, but here they are the operation's only
  // argument and must be reported.
  auto missing = ValidateAPIListenSetSourceOptions(ctx, nullptr);
  EXPECT_EQ(Reported(missing), std::vector<std::string>{"options {0,2,0,0}"});
  // A missing argument carries no value or bound, so its sentence is a fixed text.
  EXPECT_EQ((*missing)->PresentationErrors().at("options"), std::vector<std::string>{"This value can not be used."});
}

}  // namespace
}  // namespace specification

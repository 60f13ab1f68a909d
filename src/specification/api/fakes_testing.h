// Recording fakes of the fifteen sub-APIs of the schedule API, for the
// tests of the API, its sentry wrappers and its handlers: each call is
// journalled as its route and arguments, and answers what the test set.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/json/json.h"
#include "base/time.h"
#include "common/specification/runtime/annotation/annotator.h"
#include "common/specification/runtime/core/slice_iterator.h"
#include "specification/api/api.h"
#include "specification/api/web.h"
#include "specification/views.h"
#include "specification/wire.h"

namespace specification::fakes {

namespace rt = ::common::specification::runtime;
namespace frame = ::common::specification::runtime::frame;

// What the fakes were asked, one line per call: the route and its arguments.
using Journal = std::vector<std::string>;

// Turns a time into the word a journal line carries, with "-" for an absent one. Callers with a
// plain base::Time, such as Adjust and Postpone, land here too: the argument converts to an
// optional, which the template below cannot do because deduction does not look through
// conversions. For an optional time both overloads match, and the non-template one wins.
inline std::string text(const std::optional<base::Time>& t) { return t ? t->Format(base::kRFC3339) : "-"; }
template <class T>
std::string text(const std::optional<T>& v) {
  // The argument must already be an optional; a bare string or number does not match this
  // template. It serves the optional string, port, position and rule arguments, so a position of 3
  // gives "3" and an absent one "-".
  return v ? base::Sprintf("%v", *v) : "-";
}
// Shortens a collection argument to its size, so a journal line does not depend on how the
// elements print. Null and empty stay apart: a null pointer gives "-", an iterator without
// elements "0 items", one with three "3 items".
inline std::string texts(const base::Context& ctx, rt::Iterator* it) {
  if (!it) return "-";
  // Counting means collecting the elements, so the iterator handed to the fake has been read by
  // the time the call returns.
  auto got = rt::Slice<rt::Element>(ctx, it);
  return base::Sprintf("%d items", got.list.size());
}

// The pattern of the fakes: a method appends its line to the shared journal and then answers,
// either with a constant written in the method or with a public field that a test fills in
// beforehand. The fake keeps no copy of the journal, so the journal must outlive it.
struct FakeClient final : ClientAPI {
  explicit FakeClient(Journal& j) : j(j) {}
  // The comma operator runs push_back first and yields its right-hand side as the result, so the
  // line is in the journal before the answer is built. The empty braces in the outcome are its
  // error: none.
  frame::Outcome<std::string> EthernetAddress(const base::Context&) override { return j.push_back("client.ethernetaddress"), frame::Outcome<std::string>{"a", {}}; }
  frame::Collected EthernetAddresses(const base::Context&) override { return j.push_back("client.ethernetaddresses"), collected; }
  frame::Outcome<std::string> LocalHostName(const base::Context&) override { return j.push_back("client.localhostname"), frame::Outcome<std::string>{"h", {}}; }
  frame::Outcome<std::string> MachineModel(const base::Context&) override { return j.push_back("client.machinemodel"), frame::Outcome<std::string>{"m", {}}; }
  std::string String() const override { return "client"; }
  // A reference, so that lines from different fakes land in one list in the order of the calls.
  Journal& j;
  // Default-constructed until a test assigns it. A call does not reset it, so repeated calls
  // answer from the same field.
  frame::Collected collected;
};

// Has no field to set: the name and the offset are constants that agree with each other, UTC and
// zero.
struct FakeTimeZone final : TimeZoneAPI {
  explicit FakeTimeZone(Journal& j) : j(j) {}
  frame::Outcome<std::string> Name(const base::Context&) override { return j.push_back("timezone.name"), frame::Outcome<std::string>{"UTC", {}}; }
  // Zero is also the value the sentry wrapper gives for a refused call, so a test must look at the
  // error or the journal to tell the two apart.
  frame::Outcome<int64_t> UTCOffset(const base::Context&) override { return j.push_back("timezone.utcoffset"), frame::Outcome<int64_t>{0, {}}; }
  std::string String() const override { return "timezone"; }
  Journal& j;
};

// The level passed to SetFilterLevel is journalled but not stored; FilterLevel gives the same
// default outcome before and after.
struct FakeLog final : LogAPI {
  explicit FakeLog(Journal& j) : j(j) {}
  frame::Outcome<MessageLevel> FilterLevel(const base::Context&) override { return j.push_back("log.filterlevel"), frame::Outcome<MessageLevel>{}; }
  frame::Collected Recent(const base::Context&) override { return j.push_back("log.recent"), collected; }
  base::Error SetFilterLevel(const base::Context&, const MessageLevel& level) override {
    // The argument follows the route after one space. A default base::Error counts as false, which
    // the tests read as success.
    return j.push_back("log.setfilterlevel " + base::Sprintf("%v", level)), base::Error();
  }
  // The name of the sub-API, not its route prefix: here it is capitalised while the journal lines
  // start with "log.". Tests compare it exactly, so the case matters.
  std::string String() const override { return "Log"; }
  Journal& j;
  frame::Collected collected;
};

// A single listing, answered from the field a test fills in.
struct FakePower final : PowerAPI {
  explicit FakePower(Journal& j) : j(j) {}
  frame::Collected Sources(const base::Context&) override { return j.push_back("power.sources"), collected; }
  std::string String() const override { return "power"; }
  Journal& j;
  frame::Collected collected;
};

// Like the power fake, it has one listing and takes its answer from a field.
struct FakeDomainStore final : DomainStoreAPI {
  explicit FakeDomainStore(Journal& j) : j(j) {}
  frame::Collected Domains(const base::Context&) override { return j.push_back("domainstore.domains"), collected; }
  std::string String() const override { return "domainstore"; }
  Journal& j;
  frame::Collected collected;
};

// Unlike the other fakes this one is not final, so a test can derive from it and override a
// method, for instance to answer differently for one right.
struct FakeAuthorisation : AuthorisationAPI {
  explicit FakeAuthorisation(Journal& j) : j(j) {}
  base::Error ApplyRight(const base::Context&, const UniqueID& signature, const std::optional<AuthorisationRule>& rule) override {
    // The signature is written bare and the rule through text(), so applying no rule to
    // "log.recent" gives "authorisation.applyright log.recent -".
    return j.push_back("authorisation.applyright " + signature.value + " " + text(rule)), base::Error();
  }
  frame::Collected Rights(const base::Context&) override { return j.push_back("authorisation.rights"), collected; }
  std::string String() const override { return "Authorisation"; }
  Journal& j;
  frame::Collected collected;
};

// Does no astronomy: it hands the requested date back as the observation, which lets a test follow
// the date through the layers above in both directions.
struct FakeAstronomic final : AstronomicAPI {
  explicit FakeAstronomic(Journal& j) : j(j) {}
  frame::Outcome<base::Time> SunObservation(const base::Context&, const AstronomicalSunEvent& at, const Latitude& latitude,
                                            const Longitude& longitude, const base::Time& date) override {
    // The event and the coordinates print in their own %v form; the date goes through text() and
    // so arrives as a string for %s.
    j.push_back(base::Sprintf("astronomic.sunobservation %v %v %v %s", at, latitude, longitude, text(date)));
    // The braces build the outcome from the date and an empty error. A zero date in therefore
    // gives a zero date out.
    return {date, {}};
  }
  std::string String() const override { return "astronomic"; }
  Journal& j;
};

// Setters and getters are not connected: after SetMute(false), Mute still answers true. A test
// that wants to know whether a setter arrived must read the journal. The system, system master and
// plain variants differ in their route, so a call forwarded to the wrong one shows up there.
struct FakeAudio final : AudioAPI {
  explicit FakeAudio(Journal& j) : j(j) {}
  frame::Outcome<bool> Mute(const base::Context&) override { return j.push_back("audio.mute"), frame::Outcome<bool>{true, {}}; }
  base::Error SetMute(const base::Context&, const bool& mute) override { return j.push_back(base::Sprintf("audio.setmute %t", mute)), base::Error(); }
  // The volume is a wrapper type, and its inner number is what is printed: a level of 25 gives
  // "audio.setsystemmastervolume 25".
  base::Error SetSystemMasterVolume(const base::Context&, const AudioVolume& level) override {
    return j.push_back(base::Sprintf("audio.setsystemmastervolume %d", level.value)), base::Error();
  }
  base::Error SetSystemMute(const base::Context&, const bool& mute) override { return j.push_back(base::Sprintf("audio.setsystemmute %t", mute)), base::Error(); }
  base::Error SetSystemVolume(const base::Context&, const AudioVolume& level) override {
    return j.push_back(base::Sprintf("audio.setsystemvolume %d", level.value)), base::Error();
  }
  base::Error SetVolume(const base::Context&, const AudioVolume& level) override { return j.push_back(base::Sprintf("audio.setvolume %d", level.value)), base::Error(); }
  frame::Outcome<AudioVolume> SystemMasterVolume(const base::Context&) override { return j.push_back("audio.systemmastervolume"), frame::Outcome<AudioVolume>{}; }
  frame::Outcome<bool> SystemMute(const base::Context&) override { return j.push_back("audio.systemmute"), frame::Outcome<bool>{}; }
  // The sentry tests expect exactly this 40 to come back through the wrapper, so changing it here
  // means changing it there.
  frame::Outcome<AudioVolume> SystemVolume(const base::Context&) override { return j.push_back("audio.systemvolume"), frame::Outcome<AudioVolume>{AudioVolume(40), {}}; }
  frame::Outcome<AudioVolume> Volume(const base::Context&) override { return j.push_back("audio.volume"), frame::Outcome<AudioVolume>{}; }
  std::string String() const override { return "Audio"; }
  Journal& j;
};

// Keeps no update state. Check and Install succeed at once and leave the answers of State,
// StateProgress and LastCheck as they were; the getters give default outcomes with nothing filled
// in.
struct FakeSoftwareUpdate final : SoftwareUpdateAPI {
  explicit FakeSoftwareUpdate(Journal& j) : j(j) {}
  frame::Outcome<UpdateBehaviour> Automatic(const base::Context&) override { return j.push_back("softwareupdate.automatic"), frame::Outcome<UpdateBehaviour>{}; }
  frame::Outcome<std::string> Available(const base::Context&) override { return j.push_back("softwareupdate.available"), frame::Outcome<std::string>{}; }
  base::Error Check(const base::Context&) override { return j.push_back("softwareupdate.check"), base::Error(); }
  base::Error Install(const base::Context&) override { return j.push_back("softwareupdate.install"), base::Error(); }
  frame::Outcome<base::Time> LastCheck(const base::Context&) override { return j.push_back("softwareupdate.lastcheck"), frame::Outcome<base::Time>{}; }
  frame::Outcome<base::Time> NextCheck(const base::Context&) override { return j.push_back("softwareupdate.nextcheck"), frame::Outcome<base::Time>{}; }
  base::Error SetAutomatic(const base::Context&, const UpdateBehaviour& automatic) override {
    // The behaviour is journalled in its own %v form and then dropped; Automatic does not report
    // it.
    return j.push_back(base::Sprintf("softwareupdate.setautomatic %v", automatic)), base::Error();
  }
  frame::Outcome<UpdateState> State(const base::Context&) override { return j.push_back("softwareupdate.state"), frame::Outcome<UpdateState>{}; }
  frame::Outcome<std::string> StateMessage(const base::Context&) override { return j.push_back("softwareupdate.statemessage"), frame::Outcome<std::string>{}; }
  frame::Outcome<int64_t> StateProgress(const base::Context&) override { return j.push_back("softwareupdate.stateprogress"), frame::Outcome<int64_t>{}; }
  std::string String() const override { return "softwareupdate"; }
  Journal& j;
};

// Stores no events: Store writes the identifiers it was given into the journal, while Events and
// History answer from fields, whatever was stored or removed before.
struct FakeEventStore final : EventStoreAPI {
  explicit FakeEventStore(Journal& j) : j(j) {}
  frame::Collected Events(const base::Context&) override { return j.push_back("eventstore.events"), collected; }
  // The identifier goes into the journal but does not select the answer; each identifier gets the
  // same history.
  frame::Fetched<EventHistory> History(const base::Context&, const UniqueID& uniqueID) override {
    return j.push_back("eventstore.history " + uniqueID.value), history;
  }
  base::Error Remove(const base::Context&, const UniqueID& uniqueID) override { return j.push_back("eventstore.remove " + uniqueID.value), base::Error(); }
  // Journals the flag and then the identifiers in iteration order. Replacing with two events, "a"
  // and one without an identifier, gives "eventstore.store true a ?".
  base::Error Store(const base::Context& ctx, std::shared_ptr<rt::Iterator> events, const bool& replaceExisting) override {
    std::string ids;
    // Marks a missing iterator, which would otherwise look like one without events:
    // "eventstore.store false -" against "eventstore.store false".
    if (!events) ids = " -";
    // The loop is entered for a null iterator as well, so it relies on Slice accepting a null
    // pointer. The temporary result lives as long as the loop because the range is its member,
    // taken directly; reaching the list through a function call would not extend its life in the
    // same way before C++23. An event without an identifier is written as "?".
    for (const auto& e : rt::Slice<std::shared_ptr<Event>>(ctx, events.get()).list) ids += " " + e->UniqueID().value.value_or(UniqueID("?")).value;
    // Each identifier brings its own leading space, so the line has no trailing space when there
    // are none.
    j.push_back(base::Sprintf("eventstore.store %t", replaceExisting) + ids);
    return {};
  }
  std::string String() const override { return "EventStore"; }
  Journal& j;
  frame::Collected collected;
  // Holds a record and an error together, and both are handed out as set. A test can thus check
  // that an error does not make the layer above lose the record.
  frame::Fetched<EventHistory> history;
};

// Active, Assistants and Pending share one field, so they give the same answer and only the
// journal tells which was asked. SetEnabled does not change what Enabled says.
struct FakeScheduler final : SchedulerAPI {
  explicit FakeScheduler(Journal& j) : j(j) {}
  frame::Collected Active(const base::Context&) override { return j.push_back("scheduler.active"), collected; }
  base::Error Adjust(const base::Context&, const UniqueID& triggerID, const base::Time& date) override {
    // The date is required here, yet it takes the optional overload of text() by conversion, so it
    // prints in the same format as the optional date of Cancel.
    return j.push_back("scheduler.adjust " + triggerID.value + " " + text(date)), base::Error();
  }
  frame::Collected Assistants(const base::Context&) override { return j.push_back("scheduler.assistants"), collected; }
  base::Error Cancel(const base::Context&, const UniqueID& triggerID, const std::optional<base::Time>& until) override {
    // Cancelling "t" with no end date gives "scheduler.cancel t -".
    return j.push_back("scheduler.cancel " + triggerID.value + " " + text(until)), base::Error();
  }
  // True differs from the false that a refused call yields, so the value alone shows whether this
  // method was reached.
  frame::Outcome<bool> Enabled(const base::Context&) override { return j.push_back("scheduler.enabled"), frame::Outcome<bool>{true, {}}; }
  frame::Collected Pending(const base::Context&) override { return j.push_back("scheduler.pending"), collected; }
  base::Error Reset(const base::Context&, const std::optional<UniqueID>& triggerID) override {
    // Takes the identifier's inner string instead of going through text(), so the line does not
    // depend on how the identifier type prints. Without an identifier the line is "scheduler.reset
    // -".
    return j.push_back("scheduler.reset " + (triggerID ? triggerID->value : "-")), base::Error();
  }
  base::Error SetEnabled(const base::Context&, const bool& enabled) override { return j.push_back(base::Sprintf("scheduler.setenabled %t", enabled)), base::Error(); }
  std::string String() const override { return "scheduler"; }
  Journal& j;
  frame::Collected collected;
};

// Perform checks nothing: it accepts an identifier whether or not Available lists it.
struct FakeOnDemand final : OnDemandAPI {
  explicit FakeOnDemand(Journal& j) : j(j) {}
  frame::Collected Available(const base::Context&) override { return j.push_back("ondemand.available"), collected; }
  base::Error Perform(const base::Context&, const UniqueID& uniqueID, const bool& applyCriteria) override {
    // The flag is written as a word: performing "e" without criteria gives "ondemand.perform e
    // false".
    return j.push_back(base::Sprintf("ondemand.perform %s %t", uniqueID.value, applyCriteria)), base::Error();
  }
  std::string String() const override { return "ondemand"; }
  Journal& j;
  frame::Collected collected;
};

// Current and Warning answer from one field. The three periods are journalled when set but not
// remembered, so their getters keep giving default outcomes.
struct FakeNotifications final : NotificationsAPI {
  explicit FakeNotifications(Journal& j) : j(j) {}
  // The scheduler has a cancel as well; the route prefix is what separates the two in the journal.
  base::Error Cancel(const base::Context&, const UniqueID& triggerID) override { return j.push_back("notifications.cancel " + triggerID.value), base::Error(); }
  frame::Collected Current(const base::Context&) override { return j.push_back("notifications.current"), collected; }
  frame::Outcome<int64_t> NotifyPeriod(const base::Context&) override { return j.push_back("notifications.notifyperiod"), frame::Outcome<int64_t>{}; }
  base::Error Postpone(const base::Context&, const UniqueID& triggerID, const base::Time& date) override {
    return j.push_back("notifications.postpone " + triggerID.value + " " + text(date)), base::Error();
  }
  frame::Outcome<int64_t> PostponePeriod(const base::Context&) override { return j.push_back("notifications.postponeperiod"), frame::Outcome<int64_t>{}; }
  // The number is written as it came, with no range check, so zero and negative periods reach the
  // journal too.
  base::Error SetNotifyPeriod(const base::Context&, const int64_t& seconds) override { return j.push_back(base::Sprintf("notifications.setnotifyperiod %d", seconds)), base::Error(); }
  base::Error SetPostponePeriod(const base::Context&, const int64_t& seconds) override { return j.push_back(base::Sprintf("notifications.setpostponeperiod %d", seconds)), base::Error(); }
  base::Error SetWarningPeriod(const base::Context&, const int64_t& seconds) override { return j.push_back(base::Sprintf("notifications.setwarningperiod %d", seconds)), base::Error(); }
  frame::Collected Warning(const base::Context&) override { return j.push_back("notifications.warning"), collected; }
  frame::Outcome<int64_t> WarningPeriod(const base::Context&) override { return j.push_back("notifications.warningperiod"), frame::Outcome<int64_t>{}; }
  std::string String() const override { return "Notifications"; }
  Journal& j;
  frame::Collected collected;
};

// Revision and version are constants; Restart is the one method whose answer a test can turn into
// an error.
struct FakeBuild final : BuildAPI {
  explicit FakeBuild(Journal& j) : j(j) {}
  // The line is written before the error is given back, so a failing restart still counts as a
  // call in the journal.
  base::Error Restart(const base::Context&) override { return j.push_back("build.restart"), fail; }
  frame::Outcome<std::string> Revision(const base::Context&) override { return j.push_back("build.revision"), frame::Outcome<std::string>{"r", {}}; }
  frame::Outcome<std::string> Version(const base::Context&) override { return j.push_back("build.version"), frame::Outcome<std::string>{"1.0", {}}; }
  std::string String() const override { return "build"; }
  Journal& j;
  base::Error fail;  // what Restart answers
};

// Pointer arguments are reduced to whether they are present and are not kept, so the fake does not
// prolong the life of options, SSL settings or iterators after a call.
struct FakeListen final : ListenAPI {
  explicit FakeListen(Journal& j) : j(j) {}
  base::Error ApplySocket(const base::Context& ctx, const UniqueID& uniqueID, const std::optional<std::string>& interface,
                          const std::optional<Port>& port, const ProtocolFamily& protocolFamily, std::shared_ptr<SSL> ssl,
                          std::shared_ptr<rt::Iterator> bonjourDomains, std::shared_ptr<rt::Iterator> options) override {
    // Absent optionals and null iterators become "-", which keeps each argument at its place in
    // the line. For socket "s" with no interface, no port, SSL settings, two domains and no
    // options, the line reads "listen.applysocket s - -", then the protocol family, then "ssl:true
    // 2 items -".
    j.push_back(base::Sprintf("listen.applysocket %s %s %s %v ssl:%t %s %s", uniqueID.value, text(interface), text(port),
                              protocolFamily, ssl != nullptr, texts(ctx, bonjourDomains.get()), texts(ctx, options.get())));
    return {};
  }
  base::Error ApplySource(const base::Context&, const UniqueID& uniqueID, const URL& url, const std::optional<std::string>& notes,
                          std::shared_ptr<URLOptions> options, const std::optional<int64_t>& position) override {
    // Shows only whether options were given, not their contents; a test that cares about the
    // contents cannot learn them from the journal. Absent notes and an absent position both print
    // as "-".
    j.push_back(base::Sprintf("listen.applysource %s %s %s options:%t %s", uniqueID.value, url.value, text(notes), options != nullptr,
                              text(position)));
    return {};
  }
  base::Error FetchSource(const base::Context&, const UniqueID& uniqueID) override { return j.push_back("listen.fetchsource " + uniqueID.value), base::Error(); }
  base::Error RemoveSocket(const base::Context&, const UniqueID& uniqueID) override { return j.push_back("listen.removesocket " + uniqueID.value), base::Error(); }
  base::Error RemoveSource(const base::Context&, const UniqueID& uniqueID) override { return j.push_back("listen.removesource " + uniqueID.value), base::Error(); }
  // Does not touch the options field, so SourceOptions goes on lending whatever the test put
  // there.
  base::Error SetSourceOptions(const base::Context&, std::shared_ptr<URLOptions> options) override {
    return j.push_back(base::Sprintf("listen.setsourceoptions %t", options != nullptr)), base::Error();
  }
  frame::Collected Sockets(const base::Context&) override { return j.push_back("listen.sockets"), collected; }
  // The comma expression yields the field itself, so the caller gets a copy and the field keeps
  // its record and release function for the next call.
  frame::Lent<URLOptions> SourceOptions(const base::Context&) override { return j.push_back("listen.sourceoptions"), options; }
  frame::Collected Sources(const base::Context&) override { return j.push_back("listen.sources"), collected; }
  std::string String() const override { return "Listen"; }
  Journal& j;
  frame::Collected collected;
  // A record with the function that gives it back, and an error. The sentry tests put a counting
  // function here to see that the release reaches the caller intact.
  frame::Lent<URLOptions> options;
};

// The fifteen fakes over one journal, and the API over them.
struct Fakes {
  // Must stay the first member: members are initialised in declaration order, and the initialisers
  // below bind references to it. Being first it is also destroyed last. An API holds the fakes by
  // shared pointer, which keeps them alive but not this journal, so it must not be called once
  // this object is gone. The fakes of a copied Fakes would still write to the original's journal.
  Journal journal;
  // The pointers here and below have the concrete fake type, so tests can set the answer fields
  // directly; a change made after the API is built still takes effect, since the API shares the
  // same object.
  std::shared_ptr<FakeClient> client = std::make_shared<FakeClient>(journal);
  std::shared_ptr<FakeTimeZone> timeZone = std::make_shared<FakeTimeZone>(journal);
  std::shared_ptr<FakeLog> log = std::make_shared<FakeLog>(journal);
  std::shared_ptr<FakePower> power = std::make_shared<FakePower>(journal);
  std::shared_ptr<FakeDomainStore> domainStore = std::make_shared<FakeDomainStore>(journal);
  std::shared_ptr<FakeAuthorisation> authorisation = std::make_shared<FakeAuthorisation>(journal);
  std::shared_ptr<FakeAstronomic> astronomic = std::make_shared<FakeAstronomic>(journal);
  std::shared_ptr<FakeAudio> audio = std::make_shared<FakeAudio>(journal);
  std::shared_ptr<FakeSoftwareUpdate> softwareUpdate = std::make_shared<FakeSoftwareUpdate>(journal);
  std::shared_ptr<FakeEventStore> eventStore = std::make_shared<FakeEventStore>(journal);
  std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>(journal);
  std::shared_ptr<FakeOnDemand> onDemand = std::make_shared<FakeOnDemand>(journal);
  std::shared_ptr<FakeNotifications> notifications = std::make_shared<FakeNotifications>(journal);
  std::shared_ptr<FakeBuild> build = std::make_shared<FakeBuild>(journal);
  std::shared_ptr<FakeListen> listen = std::make_shared<FakeListen>(journal);

  base::Result<std::shared_ptr<API>> New() {
    // The pointers are copied, not moved, so the fakes stay usable here and a second API can be
    // built over the same ones and the same journal.
    return NewAPI(client, timeZone, log, power, domainStore, authorisation, astronomic, audio, softwareUpdate, eventStore,
                  scheduler, onDemand, notifications, build, listen);
  }
  // The same behind the sentry.
  base::Result<std::shared_ptr<API>> NewWithSentry(std::shared_ptr<const rt::Sentry> sentry) {
    // Only the sentry is moved in. A caller who wants to change or inspect it later keeps a shared
    // pointer of their own, as the sentry tests do.
    return NewAPIWithSentry(std::move(sentry), client, timeZone, log, power, domainStore, authorisation, astronomic, audio,
                            softwareUpdate, eventStore, scheduler, onDemand, notifications, build, listen);
  }
};

// Builds a record of type R from JSON, for tests that need one as an argument or answer. The
// result is never null, even when the text does not parse.
template <class R>
std::shared_ptr<R> decoded(std::string_view json) {
  auto r = std::make_shared<R>();
  // Unmarshal gives an error, so false means success. The check is EXPECT because ASSERT needs a
  // function returning void; bad text marks the test as failed, prints the text and lets it run on
  // with whatever was decoded.
  EXPECT_FALSE(base::json::Unmarshal(json, *r)) << json;
  return r;
}

// Wraps a list as the iterator type that collections and iterator arguments use. over({}) gives a
// real iterator without elements, which is not the same as a null pointer. The optional function
// is passed on as the iterator's close hook.
inline std::shared_ptr<rt::Iterator> over(std::vector<rt::Element> items, std::function<base::Error()> close = nullptr) {
  // The result is unwrapped unchecked, since callers want a plain pointer to put into a field or
  // argument.
  return rt::NewSliceIterator(std::move(items), std::move(close)).value();
}

// The model's operations (model/specification/api.yaml), in the order of
// the generated route table: what OneCallPerOperation must call.
inline std::vector<std::string> ModelOperations(std::shared_ptr<const API> api) {
  std::vector<std::string> names;
  // The names come from walking the route table of a web interface built over the given API; none
  // of its operations is called. The order of the result is the order of the walk.
  base::Error err = NewWebInterface(rt::annotation::MissingAnnotator(), std::move(api))->Routes([&](rt::web::Route r) {
    // The callback answers with no error for each route, so it never asks for the walk to end
    // early. It writes to a local of the enclosing function.
    names.push_back(r.Name);
    return base::Error();
  });
  // A failed walk marks the test as failed, and the names gathered so far are still returned.
  EXPECT_FALSE(err) << err.Message();
  return names;
}

// One call of each operation, in route-table order, with the route it
// reaches. An operation added to the model fails the tests that hold these
// against ModelOperations until it has its line here.
using Call = std::pair<std::string, std::function<void(ScopedAPI&)>>;
// Route names must be unique here: the sentry test gathers them in a set and compares its size
// with the number of operations, so a repeated line would not count. Results are discarded, as the
// entries exist to reach a route, and many arguments are plain empty values. The name in each
// entry must match what its function calls, since the test compares it with the name the sentry is
// asked for.
inline std::vector<Call> OneCallPerOperation() {
  // A fixed time, so that runs do not depend on the clock. The two functions that use it capture
  // it by value, because they are called after this function has returned and a reference would
  // dangle.
  const base::Time t = base::Date(2026, base::Month::kDecember, 17, 10, 0, 0, 0, base::UTC());
  return {
      {"client.localhostname", [](ScopedAPI& s) { (void)s.Client.LocalHostName(); }},
      {"client.ethernetaddress", [](ScopedAPI& s) { (void)s.Client.EthernetAddress(); }},
      {"client.ethernetaddresses", [](ScopedAPI& s) { (void)s.Client.EthernetAddresses(); }},
      {"client.machinemodel", [](ScopedAPI& s) { (void)s.Client.MachineModel(); }},
      {"timezone.name", [](ScopedAPI& s) { (void)s.TimeZone.Name(); }},
      {"timezone.utcoffset", [](ScopedAPI& s) { (void)s.TimeZone.UTCOffset(); }},
      {"log.recent", [](ScopedAPI& s) { (void)s.Log.Recent(); }},
      {"log.filterlevel", [](ScopedAPI& s) { (void)s.Log.FilterLevel(); }},
      {"log.setfilterlevel", [](ScopedAPI& s) { (void)s.Log.SetFilterLevel(MessageLevel::kDebug); }},
      {"power.sources", [](ScopedAPI& s) { (void)s.Power.Sources(); }},
      {"domainstore.domains", [](ScopedAPI& s) { (void)s.DomainStore.Domains(); }},
      {"authorisation.rights", [](ScopedAPI& s) { (void)s.Authorisation.Rights(); }},
      {"authorisation.applyright", [](ScopedAPI& s) { (void)s.Authorisation.ApplyRight(UniqueID("log.recent"), std::nullopt); }},
      {"astronomic.sunobservation", [](ScopedAPI& s) { (void)s.Astronomic.SunObservation({}, {}, {}, {}); }},
      {"audio.systemvolume", [](ScopedAPI& s) { (void)s.Audio.SystemVolume(); }},
      {"audio.systemmastervolume", [](ScopedAPI& s) { (void)s.Audio.SystemMasterVolume(); }},
      {"audio.systemmute", [](ScopedAPI& s) { (void)s.Audio.SystemMute(); }},
      {"audio.volume", [](ScopedAPI& s) { (void)s.Audio.Volume(); }},
      {"audio.mute", [](ScopedAPI& s) { (void)s.Audio.Mute(); }},
      {"audio.setsystemvolume", [](ScopedAPI& s) { (void)s.Audio.SetSystemVolume({}); }},
      {"audio.setsystemmastervolume", [](ScopedAPI& s) { (void)s.Audio.SetSystemMasterVolume({}); }},
      {"audio.setsystemmute", [](ScopedAPI& s) { (void)s.Audio.SetSystemMute({}); }},
      {"audio.setvolume", [](ScopedAPI& s) { (void)s.Audio.SetVolume({}); }},
      {"audio.setmute", [](ScopedAPI& s) { (void)s.Audio.SetMute({}); }},
      {"softwareupdate.automatic", [](ScopedAPI& s) { (void)s.SoftwareUpdate.Automatic(); }},
      {"softwareupdate.state", [](ScopedAPI& s) { (void)s.SoftwareUpdate.State(); }},
      {"softwareupdate.statemessage", [](ScopedAPI& s) { (void)s.SoftwareUpdate.StateMessage(); }},
      {"softwareupdate.stateprogress", [](ScopedAPI& s) { (void)s.SoftwareUpdate.StateProgress(); }},
      {"softwareupdate.lastcheck", [](ScopedAPI& s) { (void)s.SoftwareUpdate.LastCheck(); }},
      {"softwareupdate.nextcheck", [](ScopedAPI& s) { (void)s.SoftwareUpdate.NextCheck(); }},
      {"softwareupdate.available", [](ScopedAPI& s) { (void)s.SoftwareUpdate.Available(); }},
      {"softwareupdate.setautomatic", [](ScopedAPI& s) { (void)s.SoftwareUpdate.SetAutomatic({}); }},
      {"softwareupdate.check", [](ScopedAPI& s) { (void)s.SoftwareUpdate.Check(); }},
      {"softwareupdate.install", [](ScopedAPI& s) { (void)s.SoftwareUpdate.Install(); }},
      {"eventstore.events", [](ScopedAPI& s) { (void)s.EventStore.Events(); }},
      {"eventstore.store", [](ScopedAPI& s) { (void)s.EventStore.Store(nullptr, {}); }},
      {"eventstore.remove", [](ScopedAPI& s) { (void)s.EventStore.Remove(UniqueID("e")); }},
      {"eventstore.history", [](ScopedAPI& s) { (void)s.EventStore.History(UniqueID("e")); }},
      {"scheduler.enabled", [](ScopedAPI& s) { (void)s.Scheduler.Enabled(); }},
      {"scheduler.pending", [](ScopedAPI& s) { (void)s.Scheduler.Pending(); }},
      {"scheduler.active", [](ScopedAPI& s) { (void)s.Scheduler.Active(); }},
      {"scheduler.assistants", [](ScopedAPI& s) { (void)s.Scheduler.Assistants(); }},
      {"scheduler.setenabled", [](ScopedAPI& s) { (void)s.Scheduler.SetEnabled({}); }},
      {"scheduler.cancel", [](ScopedAPI& s) { (void)s.Scheduler.Cancel(UniqueID("t"), {}); }},
      {"scheduler.adjust", [t](ScopedAPI& s) { (void)s.Scheduler.Adjust(UniqueID("t"), t); }},
      {"scheduler.reset", [](ScopedAPI& s) { (void)s.Scheduler.Reset({}); }},
      {"ondemand.available", [](ScopedAPI& s) { (void)s.OnDemand.Available(); }},
      {"ondemand.perform", [](ScopedAPI& s) { (void)s.OnDemand.Perform(UniqueID("e"), {}); }},
      {"notifications.current", [](ScopedAPI& s) { (void)s.Notifications.Current(); }},
      {"notifications.postponeperiod", [](ScopedAPI& s) { (void)s.Notifications.PostponePeriod(); }},
      {"notifications.warning", [](ScopedAPI& s) { (void)s.Notifications.Warning(); }},
      {"notifications.warningperiod", [](ScopedAPI& s) { (void)s.Notifications.WarningPeriod(); }},
      {"notifications.notifyperiod", [](ScopedAPI& s) { (void)s.Notifications.NotifyPeriod(); }},
      {"notifications.setpostponeperiod", [](ScopedAPI& s) { (void)s.Notifications.SetPostponePeriod({}); }},
      {"notifications.postpone", [t](ScopedAPI& s) { (void)s.Notifications.Postpone(UniqueID("t"), t); }},
      {"notifications.cancel", [](ScopedAPI& s) { (void)s.Notifications.Cancel(UniqueID("t")); }},
      {"notifications.setwarningperiod", [](ScopedAPI& s) { (void)s.Notifications.SetWarningPeriod({}); }},
      {"notifications.setnotifyperiod", [](ScopedAPI& s) { (void)s.Notifications.SetNotifyPeriod({}); }},
      {"build.version", [](ScopedAPI& s) { (void)s.Build.Version(); }},
      {"build.revision", [](ScopedAPI& s) { (void)s.Build.Revision(); }},
      {"build.restart", [](ScopedAPI& s) { (void)s.Build.Restart(); }},
      {"listen.sockets", [](ScopedAPI& s) { (void)s.Listen.Sockets(); }},
      {"listen.sources", [](ScopedAPI& s) { (void)s.Listen.Sources(); }},
      {"listen.sourceoptions", [](ScopedAPI& s) { (void)s.Listen.SourceOptions(); }},
      {"listen.applysocket", [](ScopedAPI& s) { (void)s.Listen.ApplySocket({}, {}, {}, {}, nullptr, nullptr, nullptr); }},
      {"listen.removesocket", [](ScopedAPI& s) { (void)s.Listen.RemoveSocket(UniqueID("s")); }},
      {"listen.setsourceoptions", [](ScopedAPI& s) { (void)s.Listen.SetSourceOptions(std::make_shared<privateURLOptions>()); }},
      {"listen.applysource", [](ScopedAPI& s) { (void)s.Listen.ApplySource({}, URL("https://x.example"), {}, nullptr, {}); }},
      {"listen.removesource", [](ScopedAPI& s) { (void)s.Listen.RemoveSource(UniqueID("s")); }},
      {"listen.fetchsource", [](ScopedAPI& s) { (void)s.Listen.FetchSource(UniqueID("s")); }},
  };
}

}  // namespace specification::fakes

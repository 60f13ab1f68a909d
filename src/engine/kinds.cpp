// Which kind serves which type number, and what each kind is handed. Each
// table is in registration order; adding a kind is one row.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "actions/action/action.h"
#include "actions/audiomute/audiomute.h"
#include "actions/audiovolume/audiovolume.h"
#include "actions/await/await.h"
#include "actions/external/external.h"
#include "actions/fastuserswitch/fastuserswitch.h"
#include "actions/launchapplication/launchapplication.h"
#include "actions/logout/logout.h"
#include "actions/notification/notification.h"
#include "actions/shutdown/shutdown.h"
#include "actions/sleep/sleep.h"
#include "actions/warn/warn.h"
#include "conditions/audiomute/audiomute.h"
#include "conditions/audiovolume/audiovolume.h"
#include "conditions/batteryhealth/batteryhealth.h"
#include "conditions/boolean/boolean.h"
#include "conditions/condition/condition.h"
#include "conditions/consoleuser/consoleuser.h"
#include "conditions/daterange/daterange.h"
#include "conditions/days/days.h"
#include "conditions/delayedboolean/delayedboolean.h"
#include "conditions/external/external.h"
#include "conditions/fullscreen/fullscreen.h"
#include "conditions/inactivity/inactivity.h"
#include "conditions/powerassertion/powerassertion.h"
#include "conditions/powerremaining/powerremaining.h"
#include "conditions/powerstate/powerstate.h"
#include "conditions/runningprocesses/runningprocesses.h"
#include "conditions/startup/startup.h"
#include "conditions/sun/sun.h"
#include "conditions/timerange/timerange.h"
#include "conditions/unsupported/unsupported.h"
#include "conditions/usersessiontime/usersessiontime.h"
#include "engine/engine.h"
#include "common/specification/runtime/core/iterator.h"
#include "events/events.h"
#include "platform/audio.h"
#include "platform/queries.h"
#include "specification/enumerations.h"
#include "specification/inmemory/records.h"
#include "triggers/application/application.h"
#include "triggers/audioproperty/audioproperty.h"
#include "triggers/date/date.h"
#include "triggers/externalassistant/externalassistant.h"
#include "triggers/inactivity/inactivity.h"
#include "triggers/login/login.h"
#include "triggers/logout/logout.h"
#include "triggers/notification/notification.h"
#include "triggers/powerremaining/powerremaining.h"
#include "triggers/powersource/powersource.h"
#include "triggers/startup/startup.h"
#include "triggers/trigger/trigger.h"
#include "triggers/unsupported/unsupported.h"
#include "triggers/usersessiontime/usersessiontime.h"

namespace engine {

namespace {

using specification::ActionType;
using specification::ConditionType;
using specification::TriggerType;

// The version since which the retired "sample" kinds are retired.
constexpr std::string_view kRetiredSince = "5.10.1";

// The identity is the address of the complete object, whichever base type T is, so a component
// reached through an interface still compares equal to the one it posts under. T must be
// polymorphic for the cast to compile.
template <class T>
broadcast::Broadcaster broadcasterOf(const T* component) {
  // A null component gives a null identity rather than an error, so a caller such as the logout
  // row can pass w.e.UserMonitor.get() without testing it first.
  return component == nullptr ? nullptr : dynamic_cast<const void*>(component);
}

// How the start-up kinds see the host's boot time.
template <class View>
class startUpTime final : public View {
 public:
  // Holds the bridge by reference and owns nothing, so the bridge has to outlive every call made
  // through this view.
  explicit startUpTime(const externalnotifications::Bridge& b) : b_(b) {}
  // One body overrides the method of two separate interfaces, triggers::startup::Bridge and
  // conditions::startup::Bridge. Both must keep this exact signature, or one of the two
  // instantiations stops compiling.
  base::Result<base::Time> StartUpTime(const base::Context& ctx) const override { return b_.StartUpTime(ctx); }

 private:
  const externalnotifications::Bridge& b_;
};

// One instantiation per adapter type. Its address is the deleter that keep() stores beside the
// untyped pointer, and that is how the real type is remembered once the pointer has become void*.
template <class T>
void destroyAdapter(void* adapter) {
  // T must be the very type whose pointer was turned into void*. Casting to a base or a derived
  // class here would be undefined behaviour, which is why keep() uses the same T for both steps.
  delete static_cast<T*>(adapter);
}

// What a row's maker is given.
struct wiring {
  // The wiring is a local of registerKinds and dies when that returns. A maker may use w while it
  // runs, but whatever a kind keeps for later must point to the engine, to a component or to a
  // kept adapter, never to w.
  const base::Context& ctx;
  broadcast::BroadcastController& bc;
  // Makers dereference most of the engine's components without a test, so those must be set before
  // registration starts. UserMonitor is the one the makers allow to be null.
  Engine& e;
  // Refers to the engine's own adapters_ list, so what is appended here outlives the wiring.
  std::vector<std::shared_ptr<void>>& adapters;
  // The dated kinds, for the availability bridge.
  std::shared_ptr<triggers::trigger::Controller> date, sessionTime;

  broadcast::Broadcaster engine() const { return e.EngineIdentity(); }
  // Keeps an adapter as long as the engine. Its owner deletes it through a
  // plain function, so that every adapter shares one kind of owner.
  template <class T>
  T& keep(std::unique_ptr<T> adapter) {
    // The reference is taken before release() empties the unique_ptr. It stays good when the list
    // grows, because the vector moves its shared_ptrs and not the adapters they own.
    T& ref = *adapter;
    // If the shared_ptr cannot allocate its control block, it calls the deleter on the pointer it
    // was given, so the released adapter is not leaked.
    adapters.push_back(std::shared_ptr<void>(static_cast<void*>(adapter.release()), &destroyAdapter<T>));
    return ref;
  }
};

// What a row's maker gives: the kind as its family's interface. A kind made
// on its own (a unique_ptr) becomes the interface's before it is shared (the
// interface's destructor is virtual; no kind shares itself through
// enable_shared_from_this), so that the kinds of a family share one kind of
// owner rather than each compiling its own.
template <class Controller>
struct made {
  // Left implicit so that a maker can end in "return New(...)" and have the concrete pointer
  // turned into the family's interface on the way out. The same holds for the shared_ptr
  // constructor.
  template <class T>
  made(std::unique_ptr<T> k) : kind(std::unique_ptr<Controller>(std::move(k))) {
    // The shared_ptr is built from a pointer to Controller, so it would not find an
    // enable_shared_from_this base that only T has. The kind's weak pointer would stay empty and
    // shared_from_this() would throw at run time; the test for weak_from_this turns that into a
    // compile error.
    static_assert(!requires(T& t) { t.weak_from_this(); },
                  "a kind that shares itself must be made shared: its interface's owner would not know it");
  }
  // For kinds that are already shared. The conversion joins the existing owner instead of making a
  // new one, so a weak pointer the kind holds to itself remains valid.
  template <class T>
  made(std::shared_ptr<T> k) : kind(std::move(k)) {}
  // Shared because one kind can have several holders: the registry once for each type it serves
  // and, for the dated kinds, the wiring and through it the availability bridge.
  std::shared_ptr<Controller> kind;
};

// A plain function pointer, so a row's lambda can capture nothing and must reach everything
// through the wiring. The Result lets a maker fail, which stops the registration.
template <class Controller>
using maker = base::Result<made<Controller>> (*)(wiring&, base::Logger);

// The maker runs once per row, not once per type: the audioproperty row lists two types, makes one
// controller and registers it under both. Types that need separate state need separate rows.
template <class Type, class Controller>
struct row {
  std::vector<Type> types;  // one kind, registered under each in turn
  std::string_view group;   // inside "trigger", "condition" or "action"
  maker<Controller> make;
};

using triggerRow = row<TriggerType, triggers::trigger::Controller>;
using conditionRow = row<ConditionType, conditions::condition::Controller>;
using actionRow = row<ActionType, actions::action::Controller>;

// The start-up kind fires a lengthy action's continuation after any start of
// the daemon: such an event sits in ".engine" and waits on the engine-scope
// notification of that action's end.
triggers::startup::ContinuationTest continuationTest(Engine& e) {
  // Captures the engine by reference and reads Triggers and Domains when called, not when made.
  // The engine must therefore outlive the start-up kind that holds this test.
  return [&e](const base::Context& ctx, const specification::UniqueID& triggerID) -> base::Result<bool> {
    // A failed lookup goes back as an error, apart from false, which means that the lookups worked
    // and the event is no lengthy action's continuation.
    auto owner = QK_TRY(e.Triggers->EventIDWithTriggerID(triggerID));
    auto domain = QK_TRY(e.Domains->DomainWithEvent(owner.eventID));
    // An event with no domain, or in any domain but the engine's, is answered here, before the
    // event itself is fetched and its triggers are walked.
    if (!domain || *domain != specification::UniqueID(events::domains::kEngineDomainID)) return false;
    auto event = QK_TRY(e.Domains->Event(owner.eventID));
    bool lengthy = false;
    QK_RETURN_IF_ERROR(events::WalkTriggers(ctx, *event->Event, [&](int64_t, const auto& trigger) -> base::Error {
      // The cast gives null for every trigger that is not a notification trigger. Those are passed
      // over without error, since an event can mix kinds and one match is enough.
      auto view = std::dynamic_pointer_cast<specification::TriggerNotification>(trigger->Type_());
      if (view == nullptr) return {};
      auto name = view->Notification();
      if (name.err) return name.err;
      auto scope = view->Scope();
      if (scope.err) return scope.err;
      // Both parts must hold. A notification with the prefix in another scope does not count, nor
      // does an engine-scope one with another name or none; the walk then goes on to the next
      // trigger.
      if (scope.value == specification::Scope::kEngine && name.value &&
          name.value->value.starts_with(actions::action::kLengthyNotificationPrefix)) {
        // The answer travels through the captured flag, because the callback's return value only
        // tells the walk whether to go on. It is set before the stop value is returned.
        lengthy = true;
        return common::specification::runtime::ErrStopWalk;
      }
      return {};
    }));
    // Still false when the walk met no matching trigger, which includes an event with no triggers
    // at all.
    return lengthy;
  };
}

const std::vector<triggerRow>& triggerKinds() {
  using Made = base::Result<made<triggers::trigger::Controller>>;
  // Built once, on the first call, and shared by every later one. The rows hold no engine state,
  // so the same table can serve more than one engine in a process.
  static const std::vector<triggerRow> rows = {
      {{TriggerType::kNotification}, "notifications",
       [](wiring& w, base::Logger l) -> Made {
         return triggers::notification::New(w.bc, w.engine(), w.e.host.get(), std::move(l));
       }},
      {{TriggerType::kOnce}, "date",
       [](wiring& w, base::Logger l) -> Made {
         // Kept under its concrete type for now, because AddObserver needs the trigger itself and
         // the interface pointer is only made below.
         std::unique_ptr<triggers::date::Trigger> date = triggers::date::New(w.bc, *w.e.Timer, std::move(l));
         // After the timer: it has looked again when the kind hears it.
         w.bc.AddObserver(date.get(), broadcasterOf(w.e.ExternalBridge.get()),
                          {std::string(externalnotifications::kTimeZoneDidChange)});
         // Moving the pointer does not move the object, so the address given to AddObserver just
         // above still names the live kind.
         made<triggers::trigger::Controller> kind = std::move(date);
         // Remembered for registerKinds, which hands it to the availability bridge once the whole
         // trigger table is registered.
         w.date = kind.kind;
         return kind;
       }},
      {{TriggerType::kPowerOn}, "poweron",
       [](wiring& w, base::Logger l) -> Made {
         // Power-on and sleep need no class of their own: both rows use the same observer on the
         // same bridge and differ only in the notification name, kDidPowerOn here and kWillSleep
         // there.
         return triggers::trigger::NewObserver(w.bc, broadcasterOf(w.e.ExternalBridge.get()),
                                               std::string(externalnotifications::kDidPowerOn), std::move(l));
       }},
      {{TriggerType::kLogIn}, "login",
       [](wiring& w, base::Logger l) -> Made {
         // Without a user monitor no adapter is made and the kind is given null, so it is still
         // registered and its type number still finds a controller.
         const triggers::login::UserMonitor* monitor =
             w.e.UserMonitor ? &w.keep(triggers::login::FromUserMonitor(*w.e.UserMonitor)) : nullptr;
         auto& assistants = w.keep(triggers::login::FromAssistants(*w.e.Assistants));
         return triggers::login::New(w.bc, monitor, assistants, std::move(l));
       }},
      {{TriggerType::kLogOut}, "logout",
       [](wiring& w, base::Logger l) -> Made {
         return triggers::logout::New(w.bc, broadcasterOf(w.e.UserMonitor.get()), std::move(l));
       }},
      {{TriggerType::kStartUp}, "startup",
       [](wiring& w, base::Logger l) -> Made {
         auto& bridge =
             w.keep(std::make_unique<startUpTime<triggers::startup::Bridge>>(*w.e.ExternalBridge));
         // The continuation test is given the engine and not the wiring, because it is called long
         // after this maker has returned.
         return triggers::startup::New(w.ctx, w.bc, bridge, *w.e.store, continuationTest(w.e), std::move(l));
       }},
      {{TriggerType::kSleep}, "sleep",
       [](wiring& w, base::Logger l) -> Made {
         return triggers::trigger::NewObserver(w.bc, broadcasterOf(w.e.ExternalBridge.get()),
                                               std::string(externalnotifications::kWillSleep), std::move(l));
       }},
      {{TriggerType::kSample}, "sample",
       [](wiring& w, base::Logger l) -> Made {
         // Keeps a controller behind the retired type number. The await table also has a row that
         // waits for kSample.
         return triggers::unsupported::New(w.bc, std::move(l), std::string(kRetiredSince), TriggerType::kNotification);
       }},
      {{TriggerType::kInactive}, "inactivity",
       [](wiring& w, base::Logger l) -> Made {
         return triggers::inactivity::New(w.bc, *w.e.Timer, platform::IdleTime, *w.e.History, std::move(l));
       }},
      {{TriggerType::kPowerState}, "powerstate",
       [](wiring& w, base::Logger l) -> Made {
         // This row and the battery health row make the same class on the same broadcaster; the
         // notification name alone separates them. The names are plain strings, so the compiler
         // will not notice one that differs from what the bridge posts.
         return triggers::powersource::New(w.bc, broadcasterOf(w.e.PowerSourceBridge.get()),
                                           "powersource.statedidchange", std::move(l));
       }},
      {{TriggerType::kBatteryHealth}, "batteryhealth",
       [](wiring& w, base::Logger l) -> Made {
         return triggers::powersource::New(w.bc, broadcasterOf(w.e.PowerSourceBridge.get()),
                                           "powersource.healthdidchange", std::move(l));
       }},
      {{TriggerType::kPowerRemaining}, "powerremaining",
       [](wiring& w, base::Logger l) -> Made {
         return triggers::powerremaining::New(w.bc, broadcasterOf(w.e.PowerSourceBridge.get()), std::move(l));
       }},
      {{TriggerType::kExternalAssistant}, "externalassistant",
       [](wiring& w, base::Logger l) -> Made {
         return triggers::externalassistant::New(w.bc, broadcasterOf(w.e.Assistants.get()), std::move(l));
       }},
      {{TriggerType::kApplication}, "application",
       [](wiring& w, base::Logger l) -> Made {
         auto& applications = w.keep(triggers::application::FromApplications(*w.e.applications));
         return triggers::application::New(w.bc, applications, std::move(l));
       }},
      {{TriggerType::kUserSessionTime}, "usersessiontime",
       [](wiring& w, base::Logger l) -> Made {
         const triggers::usersessiontime::Monitor* monitor =
             w.e.UserMonitor ? &w.keep(triggers::usersessiontime::FromUserMonitor(*w.e.UserMonitor)) : nullptr;
         made<triggers::trigger::Controller> kind =
             triggers::usersessiontime::New(w.bc, monitor, *w.e.Timer, std::move(l));
         // Set even when there is no user monitor, so the availability bridge receives a real kind
         // in either case.
         w.sessionTime = kind.kind;
         return kind;
       }},
      {{TriggerType::kAudioMute, TriggerType::kAudioVolume}, "audioproperty",
       [](wiring& w, base::Logger l) -> Made {
         // Made once for both types: registerRows adds this one controller under kAudioMute and
         // again under kAudioVolume.
         return triggers::audioproperty::New(w.ctx, w.bc, std::move(l));
       }},
  };
  return rows;
}

const std::vector<conditionRow>& conditionKinds() {
  using Made = base::Result<made<conditions::condition::Controller>>;
  static const std::vector<conditionRow> rows = {
      {{ConditionType::kBoolean}, "boolean",
       [](wiring& w, base::Logger l) -> Made { return conditions::boolean::New(w.bc, std::move(l)); }},
      {{ConditionType::kDelayedBoolean}, "delayedboolean",
       [](wiring& w, base::Logger l) -> Made { return conditions::delayedboolean::New(w.bc, std::move(l)); }},
      {{ConditionType::kExecuteExternal}, "executeexternal",
       [](wiring& w, base::Logger l) -> Made {
         // Made observing the process service (its create hook).
         return conditions::external::New(w.bc, *w.e.Externals, std::move(l));
       }},
      {{ConditionType::kSample}, "sample",
       [](wiring& w, base::Logger l) -> Made {
         // Same arrangement as the retired trigger, except that the type handed over is
         // kExecuteExternal.
         return conditions::unsupported::New(w.bc, std::move(l), std::string(kRetiredSince),
                                             ConditionType::kExecuteExternal);
       }},
      {{ConditionType::kFullScreen}, "fullscreen",
       [](wiring& w, base::Logger l) -> Made {
         // Each kind that needs the assistants gets its own adapter to its own interface, all over
         // the one Assistants object.
         auto& assistants = w.keep(conditions::fullscreen::FromAssistants(*w.e.Assistants));
         return conditions::fullscreen::New(w.bc, assistants, std::move(l));
       }},
      {{ConditionType::kRunningProcesses}, "runningprocesses",
       [](wiring& w, base::Logger l) -> Made {
         auto& assistants = w.keep(conditions::runningprocesses::FromAssistants(*w.e.Assistants));
         return conditions::runningprocesses::New(w.bc, assistants, std::move(l));
       }},
      {{ConditionType::kTimeRange}, "timerange",
       [](wiring& w, base::Logger l) -> Made { return conditions::timerange::New(w.bc, std::move(l)); }},
      {{ConditionType::kDateRange}, "daterange",
       [](wiring& w, base::Logger l) -> Made { return conditions::daterange::New(w.bc, std::move(l)); }},
      {{ConditionType::kDays}, "days",
       [](wiring& w, base::Logger l) -> Made { return conditions::days::New(w.bc, std::move(l)); }},
      {{ConditionType::kPowerAssertions}, "powerassertion",
       [](wiring& w, base::Logger l) -> Made {
         return conditions::powerassertion::New(w.bc, platform::PowerAssertions, std::move(l));
       }},
      {{ConditionType::kPowerState}, "powerstate",
       [](wiring& w, base::Logger l) -> Made {
         // The power conditions take the bridge itself, where the power triggers take only its
         // broadcaster identity.
         return conditions::powerstate::New(w.bc, *w.e.PowerSourceBridge, std::move(l));
       }},
      {{ConditionType::kBatteryHealth}, "batteryhealth",
       [](wiring& w, base::Logger l) -> Made {
         return conditions::batteryhealth::New(w.bc, *w.e.PowerSourceBridge, std::move(l));
       }},
      {{ConditionType::kPowerRemaining}, "powerremaining",
       [](wiring& w, base::Logger l) -> Made {
         return conditions::powerremaining::New(w.bc, *w.e.PowerSourceBridge, std::move(l));
       }},
      {{ConditionType::kSun}, "sun",
       [](wiring& w, base::Logger l) -> Made { return conditions::sun::New(w.bc, std::move(l)); }},
      {{ConditionType::kInactive}, "inactive",
       [](wiring& w, base::Logger l) -> Made {
         // The same idle-time function the inactivity trigger is given, so the condition and the
         // trigger measure idleness from one source.
         return conditions::inactivity::New(w.bc, platform::IdleTime, std::move(l));
       }},
      {{ConditionType::kConsoleUser}, "consoleuser",
       [](wiring& w, base::Logger l) -> Made {
         auto& bridge = w.keep(conditions::consoleuser::FromNotificationBridge(*w.e.ExternalBridge));
         return conditions::consoleuser::New(w.bc, bridge, std::move(l));
       }},
      {{ConditionType::kStartUp}, "startup",
       [](wiring& w, base::Logger l) -> Made {
         // A second instantiation of the view, since the condition's Bridge is a different type
         // from the trigger's.
         auto& bridge = w.keep(std::make_unique<startUpTime<conditions::startup::Bridge>>(*w.e.ExternalBridge));
         return conditions::startup::New(w.bc, bridge, std::move(l));
       }},
      {{ConditionType::kAudioMute}, "audiomute",
       [](wiring& w, base::Logger l) -> Made {
         // The device lookup is passed as a function. The audio volume condition and both audio
         // actions get the same one, so a device name resolves alike in all of them.
         return conditions::audiomute::New(w.bc, std::move(l), platform::AudioDeviceFromName);
       }},
      {{ConditionType::kAudioVolume}, "audiovolume",
       [](wiring& w, base::Logger l) -> Made {
         return conditions::audiovolume::New(w.bc, std::move(l), platform::AudioDeviceFromName);
       }},
      {{ConditionType::kUserSessionTime}, "usersessiontime",
       [](wiring& w, base::Logger l) -> Made {
         const conditions::usersessiontime::Monitor* monitor =
             w.e.UserMonitor ? &w.keep(conditions::usersessiontime::FromUserMonitor(*w.e.UserMonitor)) : nullptr;
         return conditions::usersessiontime::New(w.bc, monitor, std::move(l));
       }},
  };
  return rows;
}

// The await kinds: action type, the trigger type it waits for, its group.
struct awaitRow {
  // Plain data with no maker, because one constructor builds every await kind and only these
  // values change.
  ActionType action;
  TriggerType trigger;
  std::string_view group;
};
// Two actions may wait for the same trigger type: kAwaitDuration and kAwaitRelativeDate both name
// kDuration. A trigger type used here needs no row in triggerKinds; kDaily, kDuration, kCron and
// kSun have none there.
constexpr awaitRow kAwaits[] = {
    {ActionType::kAwaitBatteryHealth, TriggerType::kBatteryHealth, "awaitbatteryhealth"},
    {ActionType::kAwaitDaily, TriggerType::kDaily, "awaitdaily"},
    {ActionType::kAwaitDuration, TriggerType::kDuration, "awaitduration"},
    {ActionType::kAwaitCron, TriggerType::kCron, "awaitcron"},
    {ActionType::kAwaitRelativeDate, TriggerType::kDuration, "awaitrelativedate"},
    {ActionType::kAwaitInactivity, TriggerType::kInactive, "awaitinactivity"},
    {ActionType::kAwaitLogIn, TriggerType::kLogIn, "awaitlogin"},
    {ActionType::kAwaitLogOut, TriggerType::kLogOut, "awaitlogout"},
    {ActionType::kAwaitUserSessionTime, TriggerType::kUserSessionTime, "awaitusersessiontime"},
    {ActionType::kAwaitNotification, TriggerType::kNotification, "awaitnotification"},
    {ActionType::kAwaitOnce, TriggerType::kOnce, "awaitonce"},
    {ActionType::kAwaitPowerOn, TriggerType::kPowerOn, "awaitpoweron"},
    {ActionType::kAwaitPowerRemaining, TriggerType::kPowerRemaining, "awaitpowerremaining"},
    {ActionType::kAwaitPowerState, TriggerType::kPowerState, "awaitpowerstate"},
    {ActionType::kAwaitSample, TriggerType::kSample, "awaitsample"},
    {ActionType::kAwaitStartUp, TriggerType::kStartUp, "awaitstartup"},
    {ActionType::kAwaitSleep, TriggerType::kSleep, "awaitsleep"},
    {ActionType::kAwaitSun, TriggerType::kSun, "awaitsun"},
    {ActionType::kAwaitExternalAssistant, TriggerType::kExternalAssistant, "awaitexternalassistant"},
    {ActionType::kAwaitApplication, TriggerType::kApplication, "awaitapplication"},
};

const std::vector<actionRow>& actionKinds() {
  using Made = base::Result<made<actions::action::Controller>>;
  static const std::vector<actionRow> rows = {
      {{ActionType::kNotification}, "notification",
       [](wiring& w, base::Logger l) -> Made {
         return actions::notification::New(w.bc, w.engine(), platform::PostNotification, std::move(l));
       }},
      {{ActionType::kExecuteExternal}, "external",
       [](wiring& w, base::Logger l) -> Made {
         return actions::external::New(w.bc, *w.e.Externals, w.engine(), std::move(l));
       }},
      {{ActionType::kLaunchApplication}, "launchapplication",
       [](wiring& w, base::Logger l) -> Made {
         auto& assistants = w.keep(actions::launchapplication::FromAssistants(*w.e.Assistants));
         return actions::launchapplication::New(w.bc, assistants, std::move(l));
       }},
      {{ActionType::kWarn}, "warn",
       [](wiring& w, base::Logger l) -> Made { return actions::warn::New(w.bc, *w.e.Warnings, std::move(l)); }},
      {{ActionType::kSleep}, "sleep",
       [](wiring& w, base::Logger l) -> Made {
         // The machine's wake events are sent on the bridge's own thread:
         // those that the queued triggers need are sent before it sleeps.
         auto sleep = [bridge = w.e.AvailabilityBridge.get()](const base::Context& ctx) {
           // Runs on every call, ahead of the sleep command. The lambda captures the bridge's
           // pointer and not w, which is gone by the time the action runs.
           bridge->Flush();
           return platform::SystemSleep(ctx);
         };
         return actions::sleep::New(w.bc, sleep, std::move(l));
       }},
      {{ActionType::kFastUserSwitch}, "fastuserswitch",
       [](wiring& w, base::Logger l) -> Made {
         auto& bridge = w.keep(actions::fastuserswitch::FromNotificationBridge(*w.e.ExternalBridge));
         auto& assistants = w.keep(actions::fastuserswitch::FromAssistants(*w.e.Assistants));
         return actions::fastuserswitch::New(w.bc, bridge, assistants, std::move(l));
       }},
      {{ActionType::kLogOut}, "logout",
       [](wiring& w, base::Logger l) -> Made {
         return actions::logout::New(w.bc, *w.e.Assistants, w.engine(), std::move(l));
       }},
      {{ActionType::kRestart, ActionType::kShutDown}, "shutdown",
       [](wiring& w, base::Logger l) -> Made {
         // One controller serves both restart and shut-down, so any state it holds is common to
         // the two.
         return actions::shutdown::New(w.bc, *w.e.Assistants, *w.e.Externals, w.engine(), std::move(l));
       }},
      {{ActionType::kAudioMute}, "audiomute",
       [](wiring& w, base::Logger l) -> Made {
         return actions::audiomute::New(w.bc, std::move(l), platform::AudioDeviceFromName);
       }},
      {{ActionType::kAudioVolume}, "audiovolume",
       [](wiring& w, base::Logger l) -> Made {
         return actions::audiovolume::New(w.bc, std::move(l), platform::AudioDeviceFromName);
       }},
  };
  return rows;
}

// Shared by the three tables; Registry is whichever of the engine's registries accepts that
// family's controller.
template <class Row, class Registry>
base::Error registerRows(wiring& w, const std::vector<Row>& rows, Registry& registry, const base::Logger& family) {
  for (const Row& r : rows) {
    // The row's group nests inside the family's, so the date kind logs under "trigger" and then
    // "date". If a maker fails the function returns at once, and the rows before it stay
    // registered.
    auto made = QK_TRY(r.make(w, family.WithGroup(std::string(r.group))));
    // Each pass adds the same shared controller under the next type, and the first refusal ends
    // the whole registration.
    for (auto type : r.types) QK_RETURN_IF_ERROR(registry.AddController(type, made.kind));
  }
  return {};
}

}  // namespace

// Triggers go first, then the availability bridge, conditions, actions and awaits. The first error
// is returned with nothing undone: controllers already added and adapters already kept stay with
// the engine.
base::Error registerKinds(const base::Context& ctx, broadcast::BroadcastController& bc, Engine& e,
                          const base::Logger& logger) {
  // Filled by position, so the order must follow the members of wiring. The two nulls are date and
  // sessionTime, which the trigger makers replace.
  wiring w{ctx, bc, e, e.adapters_, nullptr, nullptr};
  QK_RETURN_IF_ERROR(registerRows(w, triggerKinds(), *e.Triggers, logger.WithGroup("trigger")));
  // The dated kinds' queued dates become hardware wake and power-on events.
  e.AvailabilityBridge->AddTrigger(w.date);
  // Both AddTrigger calls have to come after the trigger table has run; before that, w.date and
  // w.sessionTime are still null.
  e.AvailabilityBridge->AddTrigger(w.sessionTime);
  QK_RETURN_IF_ERROR(registerRows(w, conditionKinds(), *e.Conditions, logger.WithGroup("condition")));
  // Kept in a variable because the action table and the await loop below both log inside "action".
  const base::Logger actionLog = logger.WithGroup("action");
  QK_RETURN_IF_ERROR(registerRows(w, actionKinds(), *e.Actions, actionLog));
  for (const awaitRow& r : kAwaits) {
    // Made apart for each row, so two awaits on one trigger type remain two controllers, each with
    // its own action type and log group.
    made<actions::action::Controller> kind =
        actions::await::New(bc, actionLog.WithGroup(std::string(r.group)), r.action, r.trigger);
    QK_RETURN_IF_ERROR(e.Actions->AddController(r.action, kind.kind));
  }
  return {};
}

}  // namespace engine

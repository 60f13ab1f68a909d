// The records of every action, trigger and condition kind that the tests of
// the unions round-trip (union_fixtures_testing.h).
#include "specification/union_fixtures_testing.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"
#include "base/url/url.h"
#include "common/webform/form.h"
#include "specification/getter_testing.h"
#include "specification/roundtrip_testing.h"

namespace specification::recordtest {

// A number of seconds read from a value of several types, which writes it as
// a JSON string.
#define READ_QUOTED(G)                                                                       \
  [](const auto& k, Reading& r) {                                                            \
    auto got = k.G();                                                                        \
    r[JSONName(#G)] = got.value ? base::json::Quote(std::to_string(*got.value)) : Show(got); \
  }

// The form a browser submits for form (roundtrip_testing.h's Submit for
// each element).
base::url::Values Submit(const common::webform::Form& form) {
  // The hidden pairs go in first, then each element adds what it would send.
  base::url::Values out;
  for (const auto& h : form.Hidden) out.Add(h.Name, h.Value);
  // The leading :: is needed: inside this namespace a plain Submit finds the function being
  // defined here, which takes a whole form and not one element.
  for (const auto& e : form.Element) ::specification::Submit(*e, out);
  return out;
}

// What a fixture's kind view should read: its JSON members.
Reading Members(std::string_view json) {
  // RawMessage keeps the value of each member as JSON text and does not decode it further, so
  // nested records and lists stay in one piece.
  std::map<std::string, base::json::RawMessage> members;
  // Unmarshal returns an error, which is false on success. The expectation does not stop the
  // function: a fixture with broken JSON is named in the failure and the function still returns
  // what it has.
  EXPECT_FALSE(base::json::Unmarshal(json, members)) << json;
  Reading out;
  // Strings keep their quotes, so {"type":"sleep","seconds":5} gives "sleep" with its quotes for
  // type and a bare 5 for seconds. READ_QUOTED adds quotes to a number for the same reason.
  for (const auto& [k, v] : members) out[k] = v.text;
  return out;
}

// The readers for the six members of DATED_JSON. The two macros have to change together: a member
// without its reader, or a reader without its member, would make the reading differ from the JSON.
// There is no comma at the end, so it can stand as the last argument.
#define DATED READ(Availability), READ(Scatter), READ(Quiet), READ(Drift), READ(NotifyPostpone), READ(NotifyCancel)
// The text has no comma at either end, so the fixture that uses it writes the commas around it.
// The two notify flags differ, which would reveal getters that were swapped. Scatter 7 and drift
// -3 are under the bounds that trigger validation sets, 60 and 1: these records are made to be
// read and written, not to pass validation.
#define DATED_JSON \
  R"("availability":"power on","scatter":7,"quiet":true,"drift":-3,"notifyPostpone":true,"notifyCancel":false)"
// These parts are macros and not constants because adjacent string literals are joined by the
// compiler, which works for literals alone. The date is in UTC with whole seconds and holds no
// fraction that would have to survive the round trip.
#define DATE_JSON R"("date":"2024-05-06T07:08:00Z")"
// A list with one entry is enough to show that the elements are written back with both of their
// members.
#define CONTEXT_JSON R"("context":[{"name":"k","value":"v"}])"
// A nested union with a type of its own, separate from the "type" of the record around it.
#define CRON_JSON R"("cron":{"type":"single","expression":"0 9 * * *"})"
#define FILTER_JSON R"("filter":{"name":"InternalBattery-0"})"
// Both numbers are exact in binary floating point, so they print again as 1.5 and -2.25 with no
// rounding. The differing values and signs would reveal a swap of latitude and longitude.
#define GEOLOCATION_JSON R"("geolocation":{"latitude":1.5,"longitude":-2.25})"
// Another nested union: its type says by which member the process is identified, and that member
// is set with it.
#define PROCESS_JSON R"("process":{"type":"bundle identifier","bundleIdentifier":"com.example.app"})"
#define EXTERNAL_JSON R"("external":{"type":"external","user":"nobody"})"
// Just the source is set, so the other members of a sample must be left out when the record is
// written back.
#define SAMPLE_JSON R"("sample":{"source":"execute external"})"

// K is named by the caller and the readers' types are deduced from the arguments, so a kind with
// no fields of its own passes the JSON alone.
template <class K, class... F>
KindFixture<Action> ActionKind(std::string json, F... reads) {
  // The reader for the type is put in front here, so no fixture lists it, but each fixture's JSON
  // must contain "type". For the sleep action with READ(Seconds) the names read are type and
  // seconds.
  return {std::move(json), Reads<K, Action>(READ(Type), reads...)};
}
// The same helper for triggers. K must be the interface that belongs to the "type" in the JSON,
// because the compiler cannot check one against the other.
template <class K, class... F>
KindFixture<Trigger> TriggerKind(std::string json, F... reads) {
  // The text is moved into the fixture; the readers take the record as a parameter and do not need
  // the text.
  return {std::move(json), Reads<K, Trigger>(READ(Type), reads...)};
}
// Conditions share one more field than actions and triggers, so this helper adds a second reader.
template <class K, class... F>
KindFixture<Condition> ConditionKind(std::string json, F... reads) {
  // Since Invert is read for every condition, each condition's JSON must set "invert", even for
  // kinds such as full screen that have no other field.
  return {std::move(json), Reads<K, Condition>(READ(Type), READ(Invert), reads...)};
}

// A record of each action kind with every field of its kind set.
std::vector<KindFixture<Action>> ActionFixtures() {
  // Each entry pairs a JSON record with readers for exactly the members it sets, so a new field
  // has to be added in both places. The order of the readers does not matter, because readings are
  // stored by name. The user session time action lists Quiet and Drift itself: it has just those
  // two of the six members that DATED reads. Log out has a session type but no age. Returning a
  // braced list copies the entries into the vector, so a fixture must stay copyable.
  return {
      ActionKind<ActionAudioMute>(R"({"type":"audio mute","audioDevice":"default input","mute":true})", READ(Mute),
                                  READ(AudioDevice)),
      ActionKind<ActionAudioVolume>(R"({"type":"audio volume","level":40,"audioDevice":"default output"})", READ(Level),
                                    READ(AudioDevice)),
      ActionKind<ActionAwaitBatteryHealth>(R"({"type":"await battery health","now":"fair","before":"good",)" FILTER_JSON
                                           "}",
                                           READ(Now), READ(Before), READ(Filter)),
      ActionKind<ActionAwaitDaily>(R"({"type":"await daily",)" DATED_JSON
                                   R"(,"secondsFromMidnight":3600,"days":["Monday","Friday"]})",
                                   READ(SecondsFromMidnight), READ(Days), DATED),
      ActionKind<ActionAwaitDuration>(R"({"type":"await duration","seconds":5,)" DATED_JSON "}", READ(Seconds), DATED),
      ActionKind<ActionAwaitCron>(R"({"type":"await cron",)" DATED_JSON "," CRON_JSON "}", READ(Cron), DATED),
      ActionKind<ActionAwaitUserInactivity>(R"({"type":"await inactivity","secondsOfInactivity":60,"triggerLimit":2})",
                                            READ(SecondsOfInactivity), READ(TriggerLimit)),
      ActionKind<ActionAwaitLogIn>(R"({"type":"await log in","sessionType":"terminal","sessionAge":30})",
                                   READ(SessionType), READ(SessionAge)),
      ActionKind<ActionAwaitLogOut>(R"({"type":"await log out","sessionType":"all"})", READ(SessionType)),
      ActionKind<ActionAwaitUserSessionTime>(
          R"({"type":"await user session time","quiet":true,"drift":-3,"sessionType":"graphical","sessionAge":30,"wakeUp":true})",
          READ(SessionAge), READ(SessionType), READ(WakeUp), READ(Quiet), READ(Drift)),
      ActionKind<ActionAwaitNotification>(
          R"({"type":"await notification","scope":"host","notification":"n.x",)" CONTEXT_JSON "}", READ(Scope),
          READ(Notification), READ(Context)),
      ActionKind<ActionAwaitOnce>(R"({"type":"await once",)" DATE_JSON "," DATED_JSON "}", READ(Date), DATED),
      ActionKind<ActionAwaitPowerOn>(R"({"type":"await power on"})"),
      ActionKind<ActionAwaitPowerState>(
          R"({"type":"await power state","now":"battery","before":"ac power",)" FILTER_JSON "}", READ(Now),
          READ(Before), READ(Filter)),
      ActionKind<ActionAwaitPowerRemaining>(R"({"type":"await power remaining",)" FILTER_JSON
                                            R"(,"capacity":50,"secondsRemaining":600})",
                                            READ(Capacity), READ(SecondsRemaining), READ(Filter)),
      ActionKind<ActionAwaitRelativeDate>(R"({"type":"await relative date","seconds":5,)" DATED_JSON "}", READ(Seconds),
                                          DATED),
      ActionKind<ActionAwaitSample>(R"({"type":"await sample",)" SAMPLE_JSON "}", READ(Sample)),
      ActionKind<ActionAwaitStartUp>(R"({"type":"await start up"})"),
      ActionKind<ActionAwaitSun>(R"({"type":"await sun",)" DATED_JSON R"(,"at":"dusk",)" GEOLOCATION_JSON
                                 R"(,"offset":-60})",
                                 READ(At), READ(Geolocation), READ(Offset), DATED),
      ActionKind<ActionAwaitExternalAssistant>(R"({"type":"await external assistant"})"),
      ActionKind<ActionAwaitSleep>(R"({"type":"await sleep"})"),
      ActionKind<ActionAwaitApplication>(R"({"type":"await application",)" PROCESS_JSON R"(,"change":"terminated"})",
                                         READ(Process), READ(Change)),
      ActionKind<ActionExecuteExternal>(R"({"type":"execute external",)" EXTERNAL_JSON R"(,"continue":"on exit"})",
                                        READ(External), READ(Continue)),
      ActionKind<ActionFastUserSwitch>(R"({"type":"fast user switch"})"),
      ActionKind<ActionLaunchApplication>(
          R"({"type":"launch application","applicationDescription":{"path":"/Applications/A.app"}})",
          READ(ApplicationDescription)),
      ActionKind<ActionLogOut>(R"({"type":"log out"})"),
      ActionKind<ActionNotification>(R"({"type":"notification","scope":"engine","notification":"n.y",)" CONTEXT_JSON
                                     "}",
                                     READ(Scope), READ(Notification), READ(Context)),
      ActionKind<ActionRestart>(R"({"type":"restart"})"),
      ActionKind<ActionShutDown>(R"({"type":"shut down"})"),
      ActionKind<ActionSleep>(R"({"type":"sleep","seconds":5})", READ(Seconds)),
      ActionKind<ActionWarn>(R"({"type":"warn","seconds":5,)" CONTEXT_JSON R"(,"image":"caution","message":"m"})",
                             READ(Seconds), READ(Image), READ(Message), READ(Context)),
  };
}

// A record of each trigger kind with every field of its kind set.
std::vector<KindFixture<Trigger>> TriggerFixtures() {
  // Mirrors the "await" actions where both exist, but with the trigger's own type names: "await
  // inactivity" there is "inactive" here. The seconds of a duration trigger follow the shared
  // members instead of preceding them, which changes nothing, since members are looked up by name.
  // Where a record has "now" and "before", the two values differ, so getters that were swapped
  // would be noticed. Power on, start up, external assistant and sleep carry the type alone, which
  // checks that such records gain no extra members. An audio volume trigger has a comparison,
  // which the action of that name lacks.
  return {
      TriggerKind<TriggerOnce>(R"({"type":"once",)" DATE_JSON "," DATED_JSON "}", READ(Date), DATED),
      TriggerKind<TriggerDaily>(R"({"type":"daily",)" DATED_JSON
                                R"(,"secondsFromMidnight":3600,"days":["Monday","Friday"]})",
                                READ(SecondsFromMidnight), READ(Days), DATED),
      TriggerKind<TriggerDuration>(R"({"type":"duration",)" DATED_JSON R"(,"seconds":5})", READ(Seconds), DATED),
      TriggerKind<TriggerCron>(R"({"type":"cron",)" DATED_JSON "," CRON_JSON "}", READ(Cron), DATED),
      TriggerKind<TriggerAfterInactivity>(R"({"type":"inactive","secondsOfInactivity":60,"triggerLimit":2})",
                                          READ(SecondsOfInactivity), READ(TriggerLimit)),
      TriggerKind<TriggerNotification>(R"({"type":"notification","scope":"engine","notification":"n.x",)" CONTEXT_JSON
                                       "}",
                                       READ(Scope), READ(Notification), READ(Context)),
      TriggerKind<TriggerPowerOn>(R"({"type":"power on"})"),
      TriggerKind<TriggerStartUp>(R"({"type":"start up"})"),
      TriggerKind<TriggerLogIn>(R"({"type":"log in","sessionType":"terminal","sessionAge":30})", READ(SessionType),
                                READ(SessionAge)),
      TriggerKind<TriggerLogOut>(R"({"type":"log out","sessionType":"all"})", READ(SessionType)),
      TriggerKind<TriggerUserSessionTime>(
          R"({"type":"user session time","quiet":true,"drift":-3,"sessionType":"graphical","sessionAge":30,"wakeUp":true})",
          READ(SessionAge), READ(SessionType), READ(WakeUp), READ(Quiet), READ(Drift)),
      TriggerKind<TriggerSample>(R"({"type":"sample",)" SAMPLE_JSON "}", READ(Sample)),
      TriggerKind<TriggerPowerState>(R"({"type":"power state","now":"battery","before":"ac power",)" FILTER_JSON "}",
                                     READ(Now), READ(Before), READ(Filter)),
      TriggerKind<TriggerBatteryHealth>(R"({"type":"battery health","now":"fair","before":"good",)" FILTER_JSON "}",
                                        READ(Now), READ(Before), READ(Filter)),
      TriggerKind<TriggerPowerRemaining>(R"({"type":"power remaining",)" FILTER_JSON
                                         R"(,"capacity":50,"secondsRemaining":600})",
                                         READ(Capacity), READ(SecondsRemaining), READ(Filter)),
      TriggerKind<TriggerSun>(R"({"type":"sun",)" DATED_JSON R"(,"at":"dusk",)" GEOLOCATION_JSON R"(,"offset":-60})",
                              READ(At), READ(Geolocation), READ(Offset), DATED),
      TriggerKind<TriggerExternalAssistant>(R"({"type":"external assistant"})"),
      TriggerKind<TriggerSleep>(R"({"type":"sleep"})"),
      TriggerKind<TriggerApplication>(R"({"type":"application",)" PROCESS_JSON R"(,"change":"terminated"})",
                                      READ(Process), READ(Change)),
      TriggerKind<TriggerAudioMute>(R"({"type":"audio mute","mute":true,"audioDevice":"default input"})", READ(Mute),
                                    READ(AudioDevice)),
      TriggerKind<TriggerAudioVolume>(
          R"({"type":"audio volume","audioDevice":"default output","level":40,"comparison":"greater than"})",
          READ(Level), READ(Comparison), READ(AudioDevice)),
  };
}

// A record of each condition kind with every field of its kind set.
std::vector<KindFixture<Condition>> ConditionFixtures() {
  // The names NotBefore and NotAfter occur in three kinds with three forms: dates in a date range,
  // sun events in a sun condition and seconds in a time range. The time range writes its seconds
  // as JSON strings, "3600" and not 3600, while its getters answer numbers, so it needs
  // READ_QUOTED; a plain READ would lack the quotes. Invert is true in all records but the delayed
  // boolean, where a false that is set must be kept and not dropped. The same holds for canPerform
  // in both boolean kinds.
  return {
      ConditionKind<ConditionBoolean>(R"({"type":"boolean","invert":true,"canPerform":false})", READ(CanPerform)),
      ConditionKind<ConditionDelayedBoolean>(R"({"type":"delayed boolean","invert":false,"canPerform":false})",
                                             READ(CanPerform)),
      ConditionKind<ConditionDays>(R"({"type":"days","invert":true,"days":["Monday","Friday"]})", READ(Days)),
      ConditionKind<ConditionDateRange>(
          R"({"type":"date range","invert":true,"notBefore":"2024-05-06T07:08:00Z","notAfter":"2024-06-06T07:08:00Z"})",
          READ(NotBefore), READ(NotAfter)),
      ConditionKind<ConditionTimeRange>(R"({"type":"time range","invert":true,"notBefore":"3600","notAfter":"7200"})",
                                        READ_QUOTED(NotBefore), READ_QUOTED(NotAfter)),
      ConditionKind<ConditionExecuteExternal>(R"({"type":"execute external","invert":true,)" EXTERNAL_JSON "}",
                                              READ(External)),
      ConditionKind<ConditionFullScreen>(R"({"type":"full screen","invert":true})"),
      ConditionKind<ConditionSample>(R"({"type":"sample","invert":true,)" SAMPLE_JSON "}", READ(Sample)),
      ConditionKind<ConditionRunningProcesses>(
          R"({"type":"running processes","invert":true,"processes":[{"type":"name","name":"Finder"}]})",
          READ(Processes)),
      ConditionKind<ConditionPowerAssertions>(R"({"type":"power assertions","invert":true})"),
      ConditionKind<ConditionPowerState>(R"({"type":"power state","invert":true,"state":"ac power",)" FILTER_JSON "}",
                                         READ(State), READ(Filter)),
      ConditionKind<ConditionBatteryHealth>(R"({"type":"battery health","invert":true,)" FILTER_JSON
                                            R"(,"health":"fair","comparison":"greater than"})",
                                            READ(Health), READ(Comparison), READ(Filter)),
      ConditionKind<ConditionPowerRemaining>(
          R"({"type":"power remaining","invert":true,)" FILTER_JSON
          R"(,"comparison":"less than","currentCapacity":80,"secondsRemaining":600})",
          READ(CurrentCapacity), READ(SecondsRemaining), READ(Comparison), READ(Filter)),
      ConditionKind<ConditionSun>(
          R"({"type":"sun","invert":true,"notBefore":"sunrise","notAfter":"sunset",)" GEOLOCATION_JSON
          R"(,"date":"2024-05-06T00:00:00Z"})",
          READ(NotBefore), READ(NotAfter), READ(Geolocation), READ(Date)),
      ConditionKind<ConditionUserInactivity>(R"({"type":"inactive","invert":true,"secondsOfInactivity":60})",
                                             READ(SecondsOfInactivity)),
      ConditionKind<ConditionConsoleUser>(R"({"type":"console user","invert":true})"),
      ConditionKind<ConditionUserSessionTime>(
          R"({"type":"user session time","invert":true,"comparison":"less than","sessionAge":30})", READ(SessionAge),
          READ(Comparison)),
      ConditionKind<ConditionStartUp>(R"({"type":"start up","invert":true,"seconds":30})", READ(Seconds)),
      ConditionKind<ConditionAudioMute>(R"({"type":"audio mute","invert":true,"audioDevice":"default input"})",
                                        READ(AudioDevice)),
      ConditionKind<ConditionAudioVolume>(
          R"({"type":"audio volume","invert":true,"comparison":"equal to","audioDevice":"default output","level":40})",
          READ(Level), READ(Comparison), READ(AudioDevice)),
  };
}

}  // namespace specification::recordtest

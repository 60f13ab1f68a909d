// The stored triggers, actions and conditions: every kind's getters on a
// record that holds nothing but its kind, what expansion stores, the kind
// changed under a view, and the shared fields that the first kind to read
// them decides.
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/time.h"
#include "common/specification/runtime/core/dynamic_default.h"
#include "specification/getter_testing.h"
#include "specification/hooks.h"
#include "specification/inmemory/records.h"
#include "specification/union_fixtures_testing.h"
#include "specification/validator_fakes_testing.h"
#include "specification/wire_testing.h"

namespace specification::inmemory {
namespace {

using common::specification::runtime::ErrDynamicDefaultAccessor;
using namespace recordtest;

// The time the date hooks give: the daemon's give an hour after now.
const base::Time kWhen = base::Date(2024, base::Month::kMay, 6, 8, 8, 9, 0, base::UTC());
// Holds the JSON text of kWhen with its quotes, so the two must change together. It is a macro
// because the rows paste it onto neighbouring literals: R"("date":)" WHEN becomes
// "date":"2024-05-06T08:08:09Z".
#define WHEN R"("2024-05-06T08:08:09Z")"

// The hooks as the daemon installs them: an empty record of each kind, and
// a date.
class InstalledHooks {
 public:
  // Every hook gets a function that gives a fixed value. The trigger and action hooks of a kind
  // give the very same record, and the sun record serves the condition too, so a change made
  // through one user would show in the others.
  InstalledHooks()
      : trigger_date_(TriggerOnceDateDefault, Gives<base::Time>(kWhen)),
        action_date_(ActionAwaitOnceDateDefault, Gives<base::Time>(kWhen)),
        trigger_cron_(TriggerCronCronDefault, Gives<std::shared_ptr<specification::CronExpression>>(cron_)),
        action_cron_(ActionAwaitCronCronDefault, Gives<std::shared_ptr<specification::CronExpression>>(cron_)),
        trigger_sample_(TriggerSampleSampleDefault, Gives<std::shared_ptr<specification::Sample>>(sample_)),
        action_sample_(ActionAwaitSampleSampleDefault, Gives<std::shared_ptr<specification::Sample>>(sample_)),
        trigger_sun_(TriggerSunGeolocationDefault, Gives<std::shared_ptr<specification::Geolocation>>(where_)),
        action_sun_(ActionAwaitSunGeolocationDefault, Gives<std::shared_ptr<specification::Geolocation>>(where_)),
        condition_sun_(ConditionSunGeolocationDefault, Gives<std::shared_ptr<specification::Geolocation>>(where_)),
        trigger_process_(TriggerApplicationProcessDefault,
                         Gives<std::shared_ptr<specification::ProcessSignature>>(process_)),
        action_process_(ActionAwaitApplicationProcessDefault,
                        Gives<std::shared_ptr<specification::ProcessSignature>>(process_)) {}

  // The hooks' records, which expansion copies and never changes.
  void ExpectUntouched() const {
    // An empty record encodes as {}. Had expansion filled in the hook's own record instead of a
    // copy, the cron here would show its segmented type and its five "*" members.
    EXPECT_EQ(JSON(*cron_), "{}");
    EXPECT_EQ(JSON(*sample_), "{}");
    EXPECT_EQ(JSON(*where_), "{}");
    EXPECT_EQ(JSON(*process_), "{}");
  }

 private:
  // The four records must stay declared above the hooks. Members are built in the order of
  // declaration, and the constructor hands these pointers to the hooks, so a record moved below
  // them would be read before it exists.
  std::shared_ptr<CronExpression> cron_ = std::make_shared<CronExpression>();
  std::shared_ptr<Sample> sample_ = std::make_shared<Sample>();
  std::shared_ptr<Geolocation> where_ = std::make_shared<Geolocation>();
  std::shared_ptr<ProcessSignature> process_ = std::make_shared<ProcessSignature>();
  // Declared last, the hooks are also destroyed first, while the records they give are still held
  // here.
  WithHook<base::Time> trigger_date_, action_date_;
  WithHook<std::shared_ptr<specification::CronExpression>> trigger_cron_, action_cron_;
  WithHook<std::shared_ptr<specification::Sample>> trigger_sample_, action_sample_;
  WithHook<std::shared_ptr<specification::Geolocation>> trigger_sun_, action_sun_, condition_sun_;
  WithHook<std::shared_ptr<specification::ProcessSignature>> trigger_process_, action_process_;
};

// One kind: its getters, what they give on a record that holds only the
// kind, the members that expansion stores after "type", and the readings
// that expansion changes.
template <class U>
struct KindRow {
  // The kind's name as it stands in the JSON "type" member, without quotes. CheckEveryKind builds
  // the input from it and quotes it for the expected reading.
  std::string kind;
  // Reads a view through the getters of the row's kind. The result is empty when the view is not
  // of that kind, which CheckEveryKind reports as a missing view.
  ViewReader<U> read;
  // The readings before expansion. "type" is left out here because CheckEveryKind adds it from the
  // kind.
  Reading reads;
  // JSON members without the surrounding braces or a leading comma, in the order in which the
  // record encodes them, as the comparison is of whole texts. Empty when expansion adds nothing
  // beyond the type.
  std::string stored;
  // Holds just the readings that differ after expansion and is laid over reads. A default that
  // reads the same whether stored or not, such as the 3600 seconds of a duration trigger, is not
  // repeated here.
  Reading after;
};

// A row's readings as it gives them, getter and text, read into a Reading
// by one function rather than built as a map at every row.
struct Text {
  // Plain pointers suffice because the rows pass string literals, which outlive the table;
  // ReadingOf puts them into the Reading.
  const char* getter;
  // The value as text, with an error's message after a "!" when the getter gives one: a cron
  // trigger without its cron shows "absent!dynamic default accessor".
  const char* shown;
};
using Texts = std::initializer_list<Text>;
// A getter named twice in one row keeps its first text, since emplace does not overwrite an entry.
Reading ReadingOf(Texts texts) {
  Reading r;
  for (const Text& t : texts) r.emplace(t.getter, t.shown);
  return r;
}

// Makes a trigger row. K is the view type that the row names, while the getter types are deduced.
// Type is added here, so rows do not list it. The getters passed and the names in reads must match
// one for one, because the whole readings are compared: an extra or a forgotten one on either side
// fails the row.
template <class K, class... F>
KindRow<specification::Trigger> T(std::string kind, Texts reads, std::string stored, Texts after, F... getters) {
  return {std::move(kind), Reads<K, specification::Trigger>(READ(Type), getters...), ReadingOf(reads),
          std::move(stored), ReadingOf(after)};
}
// The same for actions. It is a function of its own because the union type is fixed in both the
// result and the reader.
template <class K, class... F>
KindRow<specification::Action> A(std::string kind, Texts reads, std::string stored, Texts after, F... getters) {
  return {std::move(kind), Reads<K, specification::Action>(READ(Type), getters...), ReadingOf(reads),
          std::move(stored), ReadingOf(after)};
}
// Conditions have the invert flag beside their kind, so its getter is added here together with
// Type, and the rows list neither.
template <class K, class... F>
KindRow<specification::Condition> C(std::string kind, Texts reads, std::string stored, Texts after, F... getters) {
  Reading reading = ReadingOf(reads);
  // Added to the readings before expansion only. CheckEveryKind starts the later expectation from
  // these, so the flag is expected to be still absent after expansion as well.
  reading["invert"] = "absent";
  return {std::move(kind), Reads<K, specification::Condition>(READ(Type), READ(Invert), getters...),
          std::move(reading), std::move(stored), ReadingOf(after)};
}

// The record of each row's kind, decoded from {"type":...} (and, for the
// union's default kind, from {}), reads the row's readings, expands (twice,
// the second changing nothing) to the row's members and then reads the
// same, apart from the row's changed readings.
template <class R, class U>
void CheckEveryKind(const std::vector<KindRow<U>>& rows, int64_t kinds, const std::string& default_kind) {
  // Ties the table to the enum: a kind added to the union without a row makes the counts differ
  // and stops the check before any row runs.
  ASSERT_EQ(static_cast<int64_t>(rows.size()), kinds);
  // Lives through the whole loop, since expanding kinds such as "once" or "sun" takes values from
  // the hooks, and since the hooks' records are checked after the last row.
  const InstalledHooks hooks;
  for (const auto& row : rows) {
    const std::string typed = R"({"type":")" + row.kind + R"("})";
    std::vector<std::string> inputs{typed};
    // A record without a type reads as the default kind, and expansion then stores the type too.
    // For triggers, {} and {"type":"once"} must therefore end as the same text, which is why
    // expanded is built from typed and not from in.
    if (row.kind == default_kind) inputs.push_back("{}");
    for (const auto& in : inputs) {
      SCOPED_TRACE(in);
      auto r = Decode<R>(in);
      Reading want = row.reads;
      // Readings are JSON text, so the kind once is expected as "once" with its quotes.
      want["type"] = base::json::Quote(row.kind);
      // Taken before expansion, while the record holds no more than its kind, so these readings
      // are the getters' own defaults or their errors.
      std::optional<Reading> got = row.read(r->Type_());
      ASSERT_TRUE(got) << "no view of the kind " << row.kind;
      EXPECT_EQ(*got, want);
      // Compared with the input itself and not with typed: for {} even the default kind must not
      // have been written by reading it.
      EXPECT_EQ(JSON(*r), in) << "reading stored something";

      // Cuts the closing brace off typed and appends the row's members. With the kind duration and
      // "seconds":3600 stored, {"type":"duration"} becomes {"type":"duration","seconds":3600}. A
      // row that stores nothing takes typed as it is, which avoids a stray comma.
      const std::string expanded =
          row.stored.empty() ? typed : typed.substr(0, typed.size() - 1) + "," + row.stored + "}";
      // An Error tests true when it holds a failure, so ASSERT_FALSE here means that expansion
      // succeeded.
      base::Error err = r->ExpandDefaults_(Ctx());
      ASSERT_FALSE(err) << err.Message();
      EXPECT_EQ(JSON(*r), expanded);
      ASSERT_FALSE(r->ExpandDefaults_(Ctx()));
      EXPECT_EQ(JSON(*r), expanded);

      // Overlays the changed readings on the earlier ones. For once, the zero time with its error
      // gives way to WHEN, while the six timing getters are still expected to be absent.
      for (const auto& [getter, reading] : row.after) want[getter] = reading;
      got = row.read(r->Type_());
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, want) << "after expansion";
    }
  }
  // Runs after every row has been expanded, so one check covers all the uses of the shared
  // records.
  hooks.ExpectUntouched();
}

// The text that follows a value when a getter needs a hook's value that has not been stored yet.
// It begins with the "!" that separates value and error, and is pasted directly behind the value's
// literal.
#define DYNAMIC "!dynamic default accessor"
// A date getter that fails still gives a time, the zero one, where the getters of records give
// "absent".
#define ZERO_TIME R"("0001-01-01T00:00:00Z")"
#define PLACEHOLDER R"("com.example.notification")"
// What the hooks' empty cron record becomes once stored: expansion completes the copy too, so the
// {} from the hook ends up with a type and its five fields.
#define CRON R"({"type":"segmented","minute":"*","hour":"*","dayOfMonth":"*","month":"*","dayOfWeek":"*"})"
// The defaults of an external record. It is used by itself for the "execute external" kinds and
// nested inside SAMPLE.
#define EXTERNAL R"({"type":"external","user":"root"})"
// Shows that expansion goes down more than one level: the empty sample gets its source and an
// external, and that external gets its own type and user.
#define SAMPLE R"({"source":"execute external","external":)" EXTERNAL "}"
// Both coordinates are filled in separately, so a record that gives one of them keeps it and gains
// the other, as the first case of ExpansionKeepsWhatIsGivenAndCompletesIt shows.
#define WHERE R"({"latitude":51.476853,"longitude":-0.0005})"
// The empty process record gains its type and nothing more.
#define PROCESS R"({"type":"name"})"
// The timing getters of the date-like kinds, and what they give unset.
#define TIMING READ(Availability), READ(Scatter), READ(Quiet), READ(Drift), READ(NotifyPostpone), READ(NotifyCancel)
// The counterpart of TIMING. A getter added to or taken from one must be added to or taken from
// the other, or every row that uses the pair fails. It expands to six braced entries without an
// outer brace, so it can stand among a row's other entries.
#define NO_TIMING                                                                              \
  {"availability", "absent"}, {"scatter", "absent"}, {"quiet", "absent"}, {"drift", "absent"}, \
      {"notifyPostpone", "absent"}, {                                                          \
    "notifyCancel", "absent"                                                                   \
  }
// The getter's text has no key, while the stored member needs one; both use ALL_DAYS so that they
// cannot drift apart.
#define ALL_DAYS_STORED R"("days":)" ALL_DAYS

// The rows show three sorts of field. One filled by a hook, such as date or geolocation, reads
// with an error first and changes after expansion. One with a fixed default reads the same before
// and after, stored or not. One without a default stays absent throughout. The stored text follows
// the record's member order, for instance "at" before "geolocation".
TEST(FlatUnions, EveryTriggerKindReadsItsDefaultsAndExpandsToWhatItStores) {
  CheckEveryKind<Trigger>(
      std::vector<KindRow<specification::Trigger>>{
          T<TriggerOnce>("once", {{"date", ZERO_TIME DYNAMIC}, NO_TIMING}, R"("date":)" WHEN, {{"date", WHEN}},
                         READ(Date), TIMING),
          T<TriggerDaily>("daily", {{"secondsFromMidnight", "32400"}, {"days", ALL_DAYS}, NO_TIMING},
                          R"("secondsFromMidnight":32400,)" ALL_DAYS_STORED, {}, READ(SecondsFromMidnight), READ(Days),
                          TIMING),
          T<TriggerDuration>("duration", {{"seconds", "3600"}, NO_TIMING}, R"("seconds":3600)", {}, READ(Seconds),
                             TIMING),
          T<TriggerCron>("cron", {{"cron", "absent" DYNAMIC}, NO_TIMING}, R"("cron":)" CRON, {{"cron", CRON}},
                         READ(Cron), TIMING),
          T<TriggerAfterInactivity>("inactive", {{"secondsOfInactivity", "900"}, {"triggerLimit", "absent"}},
                                    R"("secondsOfInactivity":900)", {}, READ(SecondsOfInactivity), READ(TriggerLimit)),
          T<TriggerNotification>("notification",
                                 {{"scope", "absent"}, {"notification", PLACEHOLDER}, {"context", "absent"}},
                                 R"("notification":)" PLACEHOLDER, {}, READ(Scope), READ(Notification), READ(Context)),
          T<TriggerPowerOn>("power on", {}, "", {}),
          T<TriggerStartUp>("start up", {}, "", {}),
          T<TriggerLogIn>("log in", {{"sessionType", "absent"}, {"sessionAge", "absent"}}, "", {}, READ(SessionType),
                          READ(SessionAge)),
          T<TriggerLogOut>("log out", {{"sessionType", "absent"}}, "", {}, READ(SessionType)),
          T<TriggerUserSessionTime>("user session time",
                                    {{"sessionAge", "1200"},
                                     {"sessionType", "absent"},
                                     {"wakeUp", "absent"},
                                     {"quiet", "absent"},
                                     {"drift", "absent"}},
                                    "", {}, READ(SessionAge), READ(SessionType), READ(WakeUp), READ(Quiet),
                                    READ(Drift)),
          T<TriggerSample>("sample", {{"sample", "absent" DYNAMIC}}, R"("sample":)" SAMPLE, {{"sample", SAMPLE}},
                           READ(Sample)),
          T<TriggerPowerState>("power state", {{"now", "absent"}, {"before", "absent"}, {"filter", "absent"}}, "", {},
                               READ(Now), READ(Before), READ(Filter)),
          T<TriggerBatteryHealth>("battery health", {{"now", "absent"}, {"before", "absent"}, {"filter", "absent"}}, "",
                                  {}, READ(Now), READ(Before), READ(Filter)),
          T<TriggerPowerRemaining>("power remaining",
                                   {{"capacity", "absent"}, {"secondsRemaining", "absent"}, {"filter", "absent"}}, "",
                                   {}, READ(Capacity), READ(SecondsRemaining), READ(Filter)),
          T<TriggerSun>("sun",
                        {{"at", R"("sunrise")"}, {"geolocation", "absent" DYNAMIC}, {"offset", "absent"}, NO_TIMING},
                        R"("at":"sunrise","geolocation":)" WHERE, {{"geolocation", WHERE}}, READ(At), READ(Geolocation),
                        READ(Offset), TIMING),
          T<TriggerExternalAssistant>("external assistant", {}, "", {}),
          T<TriggerSleep>("sleep", {}, "", {}),
          T<TriggerApplication>("application", {{"process", "absent" DYNAMIC}, {"change", R"("launched")"}},
                                R"("process":)" PROCESS R"(,"change":"launched")", {{"process", PROCESS}},
                                READ(Process), READ(Change)),
          T<TriggerAudioMute>("audio mute", {{"mute", "absent"}, {"audioDevice", "absent"}}, "", {}, READ(Mute),
                              READ(AudioDevice)),
          // Unlike the action of that kind, no level of its own.
          T<TriggerAudioVolume>("audio volume",
                                {{"level", "absent"}, {"comparison", "absent"}, {"audioDevice", "absent"}}, "", {},
                                READ(Level), READ(Comparison), READ(AudioDevice)),
      },
      TriggerType::kCount, "once");
}

// Actions reuse many trigger kinds but not all of their expansion: the duration trigger stores its
// 3600 seconds, while "await duration" and "await relative date" merely read them. "launch
// application" does store its empty description, yet needs no changed reading because {} is what
// it gave before. The default kind is "sleep", so that row also runs from {}.
TEST(FlatUnions, EveryActionKindReadsItsDefaultsAndExpandsToWhatItStores) {
  CheckEveryKind<Action>(
      std::vector<KindRow<specification::Action>>{
          A<ActionAudioMute>("audio mute", {{"mute", "absent"}, {"audioDevice", "absent"}}, "", {}, READ(Mute),
                             READ(AudioDevice)),
          A<ActionAudioVolume>("audio volume", {{"level", "20"}, {"audioDevice", "absent"}}, R"("level":20)", {},
                               READ(Level), READ(AudioDevice)),
          A<ActionAwaitBatteryHealth>("await battery health",
                                      {{"now", "absent"}, {"before", "absent"}, {"filter", "absent"}}, "", {},
                                      READ(Now), READ(Before), READ(Filter)),
          A<ActionAwaitDaily>("await daily", {{"secondsFromMidnight", "32400"}, {"days", ALL_DAYS}, NO_TIMING},
                              R"("secondsFromMidnight":32400,)" ALL_DAYS_STORED, {}, READ(SecondsFromMidnight),
                              READ(Days), TIMING),
          // Read, never stored (the trigger of that kind stores it).
          A<ActionAwaitDuration>("await duration", {{"seconds", "3600"}, NO_TIMING}, "", {}, READ(Seconds), TIMING),
          A<ActionAwaitCron>("await cron", {{"cron", "absent" DYNAMIC}, NO_TIMING}, R"("cron":)" CRON, {{"cron", CRON}},
                             READ(Cron), TIMING),
          A<ActionAwaitUserInactivity>("await inactivity", {{"secondsOfInactivity", "900"}, {"triggerLimit", "absent"}},
                                       R"("secondsOfInactivity":900)", {}, READ(SecondsOfInactivity),
                                       READ(TriggerLimit)),
          A<ActionAwaitLogIn>("await log in", {{"sessionType", "absent"}, {"sessionAge", "absent"}}, "", {},
                              READ(SessionType), READ(SessionAge)),
          A<ActionAwaitLogOut>("await log out", {{"sessionType", "absent"}}, "", {}, READ(SessionType)),
          A<ActionAwaitUserSessionTime>("await user session time",
                                        {{"sessionAge", "1200"},
                                         {"sessionType", "absent"},
                                         {"wakeUp", "absent"},
                                         {"quiet", "absent"},
                                         {"drift", "absent"}},
                                        "", {}, READ(SessionAge), READ(SessionType), READ(WakeUp), READ(Quiet),
                                        READ(Drift)),
          A<ActionAwaitNotification>(
              "await notification", {{"scope", "absent"}, {"notification", PLACEHOLDER}, {"context", "absent"}},
              R"("notification":)" PLACEHOLDER, {}, READ(Scope), READ(Notification), READ(Context)),
          A<ActionAwaitOnce>("await once", {{"date", ZERO_TIME DYNAMIC}, NO_TIMING}, R"("date":)" WHEN,
                             {{"date", WHEN}}, READ(Date), TIMING),
          A<ActionAwaitPowerOn>("await power on", {}, "", {}),
          A<ActionAwaitPowerState>("await power state", {{"now", "absent"}, {"before", "absent"}, {"filter", "absent"}},
                                   "", {}, READ(Now), READ(Before), READ(Filter)),
          A<ActionAwaitPowerRemaining>("await power remaining",
                                       {{"capacity", "absent"}, {"secondsRemaining", "absent"}, {"filter", "absent"}},
                                       "", {}, READ(Capacity), READ(SecondsRemaining), READ(Filter)),
          A<ActionAwaitRelativeDate>("await relative date", {{"seconds", "3600"}, NO_TIMING}, "", {}, READ(Seconds),
                                     TIMING),
          A<ActionAwaitSample>("await sample", {{"sample", "absent" DYNAMIC}}, R"("sample":)" SAMPLE,
                               {{"sample", SAMPLE}}, READ(Sample)),
          A<ActionAwaitStartUp>("await start up", {}, "", {}),
          A<ActionAwaitSun>(
              "await sun", {{"at", R"("sunrise")"}, {"geolocation", "absent" DYNAMIC}, {"offset", "absent"}, NO_TIMING},
              R"("at":"sunrise","geolocation":)" WHERE, {{"geolocation", WHERE}}, READ(At), READ(Geolocation),
              READ(Offset), TIMING),
          A<ActionAwaitExternalAssistant>("await external assistant", {}, "", {}),
          A<ActionAwaitSleep>("await sleep", {}, "", {}),
          A<ActionAwaitApplication>("await application", {{"process", "absent" DYNAMIC}, {"change", R"("launched")"}},
                                    R"("process":)" PROCESS R"(,"change":"launched")", {{"process", PROCESS}},
                                    READ(Process), READ(Change)),
          // A new empty external on every read until expansion stores one.
          A<ActionExecuteExternal>("execute external", {{"external", "{}"}, {"continue", "absent"}},
                                   R"("external":)" EXTERNAL, {{"external", EXTERNAL}}, READ(External), READ(Continue)),
          A<ActionFastUserSwitch>("fast user switch", {}, "", {}),
          A<ActionLaunchApplication>("launch application", {{"applicationDescription", "{}"}},
                                     R"("applicationDescription":{})", {}, READ(ApplicationDescription)),
          A<ActionLogOut>("log out", {}, "", {}),
          A<ActionNotification>("notification",
                                {{"scope", "absent"}, {"notification", PLACEHOLDER}, {"context", "absent"}},
                                R"("notification":)" PLACEHOLDER, {}, READ(Scope), READ(Notification), READ(Context)),
          A<ActionRestart>("restart", {}, "", {}),
          A<ActionShutDown>("shut down", {}, "", {}),
          A<ActionSleep>("sleep", {{"seconds", "absent"}}, "", {}, READ(Seconds)),
          A<ActionWarn>("warn",
                        {{"seconds", "absent"}, {"image", "absent"}, {"message", "absent"}, {"context", "absent"}}, "",
                        {}, READ(Seconds), READ(Image), READ(Message), READ(Context)),
      },
      ActionType::kCount, "sleep");
}

// The default kind is "boolean", so {} must read canPerform as true and expand to
// {"type":"boolean","canPerform":true}. No row mentions invert, as C adds it. "date range" and
// "time range" share the getter names notBefore and notAfter, and neither stores a bound.
TEST(FlatUnions, EveryConditionKindReadsItsDefaultsAndExpandsToWhatItStores) {
  CheckEveryKind<Condition>(
      std::vector<KindRow<specification::Condition>>{
          C<ConditionBoolean>("boolean", {{"canPerform", "true"}}, R"("canPerform":true)", {}, READ(CanPerform)),
          C<ConditionDelayedBoolean>("delayed boolean", {{"canPerform", "true"}}, R"("canPerform":true)", {},
                                     READ(CanPerform)),
          C<ConditionDays>("days", {{"days", ALL_DAYS}}, ALL_DAYS_STORED, {}, READ(Days)),
          C<ConditionDateRange>("date range", {{"notBefore", "absent"}, {"notAfter", "absent"}}, "", {},
                                READ(NotBefore), READ(NotAfter)),
          C<ConditionTimeRange>("time range", {{"notBefore", "absent"}, {"notAfter", "absent"}}, "", {},
                                READ(NotBefore), READ(NotAfter)),
          C<ConditionExecuteExternal>("execute external", {{"external", "{}"}}, R"("external":)" EXTERNAL,
                                      {{"external", EXTERNAL}}, READ(External)),
          C<ConditionFullScreen>("full screen", {}, "", {}),
          // No hook: a new empty sample, completed by its own expansion.
          C<ConditionSample>("sample", {{"sample", "{}"}}, R"("sample":)" SAMPLE, {{"sample", SAMPLE}}, READ(Sample)),
          C<ConditionRunningProcesses>("running processes", {{"processes", "absent"}}, "", {}, READ(Processes)),
          C<ConditionPowerAssertions>("power assertions", {}, "", {}),
          C<ConditionPowerState>("power state", {{"state", R"("battery")"}, {"filter", "absent"}},
                                 R"("state":"battery")", {}, READ(State), READ(Filter)),
          C<ConditionBatteryHealth>("battery health",
                                    {{"health", R"("good")"}, {"comparison", "absent"}, {"filter", "absent"}},
                                    R"("health":"good")", {}, READ(Health), READ(Comparison), READ(Filter)),
          C<ConditionPowerRemaining>("power remaining",
                                     {{"currentCapacity", "absent"},
                                      {"secondsRemaining", "absent"},
                                      {"comparison", "absent"},
                                      {"filter", "absent"}},
                                     "", {}, READ(CurrentCapacity), READ(SecondsRemaining), READ(Comparison),
                                     READ(Filter)),
          // The bounds get no default.
          C<ConditionSun>(
              "sun",
              {{"notBefore", "absent"}, {"notAfter", "absent"}, {"geolocation", "absent" DYNAMIC}, {"date", "absent"}},
              R"("geolocation":)" WHERE, {{"geolocation", WHERE}}, READ(NotBefore), READ(NotAfter), READ(Geolocation),
              READ(Date)),
          C<ConditionUserInactivity>("inactive", {{"secondsOfInactivity", "900"}}, R"("secondsOfInactivity":900)", {},
                                     READ(SecondsOfInactivity)),
          C<ConditionConsoleUser>("console user", {}, "", {}),
          // 0, stored (the trigger and the action read 1200 and store nothing).
          C<ConditionUserSessionTime>("user session time", {{"sessionAge", "0"}, {"comparison", "absent"}},
                                      R"("sessionAge":0)", {}, READ(SessionAge), READ(Comparison)),
          C<ConditionStartUp>("start up", {{"seconds", "300"}}, R"("seconds":300)", {}, READ(Seconds)),
          C<ConditionAudioMute>("audio mute", {{"audioDevice", "absent"}}, "", {}, READ(AudioDevice)),
          C<ConditionAudioVolume>("audio volume",
                                  {{"level", "20"}, {"comparison", "absent"}, {"audioDevice", "absent"}},
                                  R"("level":20)", {}, READ(Level), READ(Comparison), READ(AudioDevice)),
      },
      ConditionType::kCount, "boolean");
}

// Present fields of the record's kind are kept and what they hold is
// expanded; absent list elements stay; other kinds' fields are left alone.
template <class R>
std::string ExpandedOrError(std::string_view in) {
  // Gives the failure as text so that it shows up as a mismatch in the table below. An encoded
  // record begins with "{", so a result beginning with "!" cannot be taken for one.
  auto r = Decode<R>(in);
  if (base::Error err = r->ExpandDefaults_(Ctx())) return "!" + err.Message();
  return JSON(*r);
}

// The hooks are needed although most cases give their own values: the last one has no geolocation
// and takes the hook's.
TEST(FlatUnions, ExpansionKeepsWhatIsGivenAndCompletesIt) {
  const InstalledHooks hooks;
  struct Case {
    // A plain function pointer lets cases for three record types stand in one table.
    std::string (*expand)(std::string_view);
    std::string in, want;
  };
  auto* trigger = &ExpandedOrError<Trigger>;
  auto* action = &ExpandedOrError<Action>;
  auto* condition = &ExpandedOrError<Condition>;
  // Presence decides, not the value: seconds 0, an empty days list and canPerform false are all
  // kept. The daily trigger leaves {"type":"single"} under cron as it is, because cron is not a
  // field of its kind, while "await cron" completes the same record with an expression. In the
  // process list the empty element gains its type, the null stays in its place, and the element
  // that has a type is unchanged. A default added to a record lands at its member's place, so "at"
  // comes before the given geolocation.
  for (
      const Case& c : std::vector<Case>{
          {trigger, R"({"type":"sun","geolocation":{"latitude":1.5}})",
           R"({"type":"sun","at":"sunrise","geolocation":{"latitude":1.5,"longitude":-0.0005}})"},
          {trigger, R"({"type":"duration","seconds":0})", R"({"type":"duration","seconds":0})"},
          {trigger, R"({"type":"daily","days":[],"cron":{"type":"single"},"level":3})",
           R"({"type":"daily","secondsFromMidnight":32400,"days":[],"cron":{"type":"single"},"level":3})"},
          {trigger, R"({"type":"notification","context":[{"name":"k","value":"v"},null]})",
           R"({"type":"notification","notification":"com.example.notification","context":[{"name":"k","value":"v"},null]})"},
          {trigger, R"({"type":"application","process":{"type":"bundle identifier"}})",
           R"({"type":"application","process":{"type":"bundle identifier"},"change":"launched"})"},
          {action, R"({"type":"await cron","cron":{"type":"single"}})",
           R"({"type":"await cron","cron":{"type":"single","expression":"* * * * *"}})"},
          {action, R"({"type":"execute external","external":{"type":"inline"}})",
           R"({"type":"execute external","external":{"type":"inline","user":"root"}})"},
          {action, R"({"type":"sleep","seconds":5,"external":{},"days":[]})",
           R"({"type":"sleep","seconds":5,"external":{},"days":[]})"},
          {condition, R"({"type":"running processes","processes":[{},null,{"type":"bundle identifier"}]})",
           R"({"type":"running processes","processes":[{"type":"name"},null,{"type":"bundle identifier"}]})"},
          {condition, R"({"invert":false,"canPerform":false})",
           R"({"type":"boolean","invert":false,"canPerform":false})"},
          {condition, R"({"type":"sun","notBefore":"sunrise"})",
           R"({"type":"sun","notBefore":"sunrise","geolocation":)" WHERE "}"},
      }) {
    // Prints the input on failure, since all the cases share this one line.
    EXPECT_EQ(c.expand(c.in), c.want) << c.in;
  }
}

// A kind code outside the union, 0 included, is kept: Type gives it, no
// view, and expansion stores nothing.
template <class R, class E>
void OutsideTheUnion(std::string_view in) {
  // Tries a code below the kinds and one above them. The braces around 0 give both elements the
  // type int64_t, without which the list's type could not be deduced.
  for (int64_t code : {int64_t{0}, E::kCount + 1}) {
    SCOPED_TRACE(code);
    auto r = Decode<R>(in);
    // Written straight into the field, which makes the kind present with a strange code. That
    // differs from an absent kind, which would read as the default.
    r->PrivateType = E(code);
    EXPECT_EQ(r->Type().value, E(code));
    // An unknown code is not an error to the getter; the caller learns of it from the null view or
    // from validation.
    EXPECT_FALSE(r->Type().err);
    // Code that uses Type_ has to test the pointer first, because a record can hold a kind without
    // a view.
    EXPECT_EQ(r->Type_(), nullptr);
    // Taken from the record after the code is set, so the check does not depend on how such a code
    // is encoded.
    const std::string before = JSON(*r);
    EXPECT_FALSE(r->ExpandDefaults_(Ctx()));
    EXPECT_EQ(JSON(*r), before);
  }
}

TEST(FlatUnions, KindsOutsideTheUnionHaveNoViewAndExpandNothing) {
  const InstalledHooks hooks;
  // The inputs have a field but no type. Were the code 0 taken for an absent kind, expansion would
  // store the default type and its members, and the texts would differ.
  OutsideTheUnion<Trigger, TriggerType>(R"({"secondsFromMidnight":5})");
  OutsideTheUnion<Action, ActionType>(R"({"seconds":5,"image":"i"})");
  OutsideTheUnion<Condition, ConditionType>(R"({"canPerform":false})");
}

// Set changes the kind (and the condition's invert flag) only, and counts
// every argument given, also one equal to what is stored.
TEST(FlatUnions, SetTakesTheKindAndTheInvertFlag) {
  auto t = Decode<Trigger>(R"({"type":"daily","secondsFromMidnight":5})");
  EXPECT_FALSE(t->Set(std::nullopt));
  // The same kind again still returns true, so the result says that an argument was given and not
  // that the record changed.
  EXPECT_TRUE(t->Set(TriggerType::kDaily));
  EXPECT_EQ(JSON(*t), R"({"type":"daily","secondsFromMidnight":5})");
  // The old kind's secondsFromMidnight survives the change. Set does not clear fields that the new
  // kind does not read, so going back to daily would find the 5 again.
  EXPECT_TRUE(t->Set(TriggerType::kDuration));
  EXPECT_EQ(JSON(*t), R"({"type":"duration","secondsFromMidnight":5})");

  auto a = Decode<Action>("{}");
  EXPECT_FALSE(a->Set(std::nullopt));
  // The default kind is not written by a Set without arguments: the record reads as "sleep" but
  // still encodes as {}.
  EXPECT_EQ(JSON(*a), "{}");
  EXPECT_TRUE(a->Set(ActionType::kWarn));
  EXPECT_EQ(JSON(*a), R"({"type":"warn"})");

  auto c = Decode<Condition>("{}");
  EXPECT_FALSE(c->Set(std::nullopt, std::nullopt));
  // One argument is enough for true, and the absent one leaves its field alone: the type is still
  // missing from the JSON below, although the getter gives the default boolean.
  EXPECT_TRUE(c->Set(std::nullopt, true));
  EXPECT_EQ(JSON(*c), R"({"invert":true})");
  EXPECT_EQ(c->Type().value, ConditionType::kBoolean);
  EXPECT_EQ(c->Invert().value, true);
  // The reverse case: giving the kind alone keeps the invert flag set before.
  EXPECT_TRUE(c->Set(ConditionType::kDays, std::nullopt));
  EXPECT_EQ(JSON(*c), R"({"type":"days","invert":true})");
  EXPECT_TRUE(c->Set(ConditionType::kDays, true));
  EXPECT_EQ(JSON(*c), R"({"type":"days","invert":true})");
}

// A view reads the live record through its own kind's getters; the fields
// of another kind stay in the record, unread and unexpanded, until the kind
// changes.
TEST(FlatUnions, ViewsReadTheLiveRecordThroughTheirOwnKind) {
  const InstalledHooks hooks;
  // The cron belongs to another kind and is incomplete on purpose, so that the test can see when
  // it gets completed.
  auto t = Decode<Trigger>(R"({"type":"daily","cron":{"type":"single"}})");
  ASSERT_FALSE(t->ExpandDefaults_(Ctx()));
  EXPECT_EQ(JSON(*t),
            R"({"type":"daily","secondsFromMidnight":32400,"days":)" ALL_DAYS R"(,"cron":{"type":"single"}})");
  // The cast gives null when the record's kind is another, so it also checks which view Type_
  // chose.
  auto daily = std::dynamic_pointer_cast<TriggerDaily>(t->Type_());
  ASSERT_TRUE(daily);

  // Changes the record while the daily view is still held; that view goes on being used below.
  EXPECT_TRUE(t->Set(TriggerType::kCron));
  auto cron = std::dynamic_pointer_cast<TriggerCron>(t->Type_());
  ASSERT_TRUE(cron);
  // The field was given, so there is no dynamic default error, and it still lacks its expression
  // because the expansion above ran for the daily kind.
  EXPECT_EQ(Show(cron->Cron(Ctx())), R"({"type":"single"})");
  // An older view keeps its own getters and reads the value that the first expansion stored.
  EXPECT_EQ(daily->SecondsFromMidnight().value, 32400);
  // Type comes from the record, so a view's class and the kind it reports can disagree after a
  // Set. Take a new view when the kind may have changed.
  EXPECT_EQ(daily->Type().value, TriggerType::kCron);
  // Now that the kind is cron, expansion completes the record, and the view taken before this call
  // sees the result without being fetched again.
  ASSERT_FALSE(t->ExpandDefaults_(Ctx()));
  EXPECT_EQ(Show(cron->Cron(Ctx())), R"({"type":"single","expression":"* * * * *"})");

  // The record's operations reached through a view act on the record.
  auto restart = Decode<Action>(R"({"type":"restart"})");
  // Cast to this kind's view class, as the steps below call Set and ExpandDefaults_ through the
  // view itself.
  auto view = std::dynamic_pointer_cast<actionConditionalActionRestart>(restart->Type_());
  ASSERT_TRUE(view);
  EXPECT_TRUE(view->Set(ActionType::kAudioVolume));
  // Expansion goes by the record's current kind and not by the view's class: the call comes
  // through a restart view, yet it stores level 20 for "audio volume".
  ASSERT_FALSE(view->ExpandDefaults_(Ctx()));
  EXPECT_EQ(JSON(*restart), R"({"type":"audio volume","level":20})");
  // A view fetched anew follows the new kind, so it is no longer a restart view.
  EXPECT_FALSE(std::dynamic_pointer_cast<ActionRestart>(restart->Type_()));

  // A const record's view reads it and changes nothing.
  auto frozen = std::dynamic_pointer_cast<actionConditionalActionAudioVolume>(std::as_const(*restart).Type_());
  ASSERT_TRUE(frozen);
  // Null here is how a view of a const record shows that it has nothing to write to.
  EXPECT_FALSE(frozen->MutableRecord());
  // False although a kind is given: on a read-only view the result means that nothing was stored.
  EXPECT_FALSE(frozen->Set(ActionType::kRestart));
  // Removes the level 20 stored above, through the record that is still mutable, so that expansion
  // has something to store again. The level's absence from the JSON below then shows both that the
  // frozen view wrote nothing and that it sees later changes to the record.
  restart->PrivateLevel.reset();
  EXPECT_TRUE(base::Is(frozen->ExpandDefaults_(Ctx()), ::specification::ErrReadOnlyView));
  EXPECT_EQ(JSON(*frozen), R"({"type":"audio volume"})");
}

// The records that a kind gives while its field is absent are new on every
// read and never stored.
TEST(FlatUnions, NewRecordsOnEveryReadStoreNothing) {
  // Calls the same getter twice and compares the addresses. The JSON is used just to label
  // failures and is computed before the reads, so it does not check that they store nothing; the
  // lines at the end of the test do.
  auto distinct = [](auto read, const std::string& json) {
    SCOPED_TRACE(json);
    // Both results are held at once. If the first were released before the second read, a new
    // record could reuse its address and look like the same one.
    auto first = read(), second = read();
    // Tests the optional and then the pointer in it, since either being empty would make the
    // comparison below meaningless.
    ASSERT_TRUE(first.value && *first.value);
    ASSERT_TRUE(second.value && *second.value);
    EXPECT_FALSE(first.err);
    EXPECT_NE(*first.value, *second.value);
  };
  auto a = Decode<Action>(R"({"type":"execute external"})");
  auto external = std::dynamic_pointer_cast<ActionExecuteExternal>(a->Type_());
  ASSERT_TRUE(external);
  distinct([&] { return external->External(Ctx()); }, JSON(*a));
  auto l = Decode<Action>(R"({"type":"launch application"})");
  auto launch = std::dynamic_pointer_cast<ActionLaunchApplication>(l->Type_());
  ASSERT_TRUE(launch);
  distinct([&] { return launch->ApplicationDescription(Ctx()); }, JSON(*l));
  auto c = Decode<Condition>(R"({"type":"execute external"})");
  auto run = std::dynamic_pointer_cast<ConditionExecuteExternal>(c->Type_());
  ASSERT_TRUE(run);
  distinct([&] { return run->External(Ctx()); }, JSON(*c));
  // No hooks are installed in this test. The condition's sample needs none to be read, unlike the
  // trigger's and the action's, whose getters give the dynamic default error while the field is
  // absent.
  auto s = Decode<Condition>(R"({"type":"sample"})");
  auto sample = std::dynamic_pointer_cast<ConditionSample>(s->Type_());
  ASSERT_TRUE(sample);
  distinct([&] { return sample->Sample(Ctx()); }, JSON(*s));

  // Checked after all the reads: each record still encodes as its kind alone, so a change made to
  // a record from such a read would not reach its owner. Expansion has to run first for that.
  EXPECT_EQ(JSON(*a), R"({"type":"execute external"})");
  EXPECT_EQ(JSON(*l), R"({"type":"launch application"})");
  EXPECT_EQ(JSON(*c), R"({"type":"execute external"})");
  EXPECT_EQ(JSON(*s), R"({"type":"sample"})");
}

// A shared field that both kinds could read ("unknown" is a power state and
// a power health) is decided by the first kind that reads it; the other
// kind then fails with the type it wanted. A decided field stays decided
// through every later read.
TEST(FlatUnions, TheFirstKindToReadASharedFieldDecidesIt) {
  // Decoding alone does not settle the field: "unknown" fits both enums, so its type stays open
  // until a getter asks for it.
  auto t = Decode<Trigger>(R"({"type":"power state","now":"unknown"})");
  auto state = std::dynamic_pointer_cast<TriggerPowerState>(t->Type_());
  ASSERT_TRUE(state);
  // This read has to come before the change of kind, because it is what makes the value a
  // PowerState. Without it the health view below would be the first reader and would succeed.
  EXPECT_EQ(state->Now().value, PowerState::kUnknown);
  EXPECT_FALSE(state->Now().err);
  EXPECT_TRUE(t->Set(TriggerType::kBatteryHealth));
  auto health = std::dynamic_pointer_cast<TriggerBatteryHealth>(t->Type_());
  ASSERT_TRUE(health);
  // The text is the same "unknown" that a PowerHealth could be, but the field now holds a
  // PowerState, so the getter gives no value and an error naming the type it wanted.
  EXPECT_EQ(Show(health->Now()), "absent!multitype: value is not a *specification.PowerHealth");
  // An absent field has no type to conflict with, so it reads as absent without an error.
  EXPECT_EQ(Show(health->Before()), "absent");
  // The failed read by the other kind did not undo the decision, and the earlier view still gets
  // its value.
  EXPECT_EQ(state->Now().value, PowerState::kUnknown);

  // The opposite direction, through another field and the action record: health reads first and
  // the power state then fails.
  auto a = Decode<Action>(R"({"type":"await battery health","before":"unknown"})");
  auto waiting = std::dynamic_pointer_cast<ActionAwaitBatteryHealth>(a->Type_());
  ASSERT_TRUE(waiting);
  EXPECT_EQ(waiting->Before().value, PowerHealth::kUnknown);
  EXPECT_TRUE(a->Set(ActionType::kAwaitPowerState));
  auto power = std::dynamic_pointer_cast<ActionAwaitPowerState>(a->Type_());
  ASSERT_TRUE(power);
  EXPECT_EQ(Show(power->Before()), "absent!multitype: value is not a *specification.PowerState");

  // The two bounds are decided separately. The range view reads notBefore as the number 3600 but
  // does not touch notAfter, which it could not read as a number.
  auto c = Decode<Condition>(R"({"type":"time range","notBefore":3600,"notAfter":"sunrise"})");
  auto range = std::dynamic_pointer_cast<ConditionTimeRange>(c->Type_());
  ASSERT_TRUE(range);
  EXPECT_EQ(range->NotBefore().value, 3600);
  EXPECT_TRUE(c->Set(ConditionType::kSun, std::nullopt));
  auto sun = std::dynamic_pointer_cast<ConditionSun>(c->Type_());
  ASSERT_TRUE(sun);
  // 3600 was settled as a number by the range view, so the sun kind cannot have it as a sun event.
  EXPECT_EQ(Show(sun->NotBefore()), "absent!multitype: value is not a *specification.AstronomicalSunEvent");
  // Not read before, this bound is still open, and the sun view is the first to decide it. One
  // conflicting field does not spoil its neighbour.
  EXPECT_EQ(sun->NotAfter().value, AstronomicalSunEvent::kSunrise);
}

// A failing hook's error comes back as it is; the field stays absent and
// what was stored before it stays.
TEST(FlatUnions, AFailingHookKeepsWhatCameBefore) {
  // Gives the kinds their working hooks; each block below replaces one of them with a hook that
  // fails.
  const InstalledHooks hooks;
  // One error object for all the blocks. The comparisons are with this object and not with its
  // message, so a hook's error has to come through without being replaced.
  const base::Error boom = base::New("boom");
  {
    // The hook gives a usable time together with the error. The time must not be stored, which the
    // JSON below shows by having no date.
    WithHook<base::Time> failing(TriggerOnceDateDefault, Gives<base::Time>(kWhen, boom));
    auto t = Decode<Trigger>("{}");
    EXPECT_EQ(t->ExpandDefaults_(Ctx()), boom);
    // The type was not in the input: expansion stored the default kind before it asked the hook. A
    // failed expansion can therefore leave the record partly completed.
    EXPECT_EQ(JSON(*t), R"({"type":"once"})");
  }
  {
    WithHook<base::Time> failing(ActionAwaitOnceDateDefault, Gives<base::Time>(kWhen, boom));
    // Here the type is given, so nothing is added before the failure and the record stays as it
    // was decoded.
    auto a = Decode<Action>(R"({"type":"await once"})");
    EXPECT_EQ(a->ExpandDefaults_(Ctx()), boom);
    EXPECT_EQ(JSON(*a), R"({"type":"await once"})");
  }
  {
    WithHook<std::shared_ptr<specification::Geolocation>> failing(
        TriggerSunGeolocationDefault, Gives<std::shared_ptr<specification::Geolocation>>(nullptr, boom));
    auto t = Decode<Trigger>(R"({"type":"sun"})");
    EXPECT_EQ(t->ExpandDefaults_(Ctx()), boom);
    // "at" is completed before the geolocation, so its default is already stored when the hook
    // fails and is not rolled back.
    EXPECT_EQ(JSON(*t), R"({"type":"sun","at":"sunrise"})");
  }
  {
    WithHook<std::shared_ptr<specification::CronExpression>> failing(
        TriggerCronCronDefault, Gives<std::shared_ptr<specification::CronExpression>>(nullptr, boom));
    // A given field beside the failing one, to show that what the caller supplied is still there
    // afterwards.
    auto t = Decode<Trigger>(R"({"type":"cron","quiet":true})");
    EXPECT_EQ(t->ExpandDefaults_(Ctx()), boom);
    EXPECT_EQ(JSON(*t), R"({"type":"cron","quiet":true})");
  }
}

// A record of every kind with every field of its kind set comes back
// unchanged from every encoding and reads the same through its kind view.
TEST(FlatUnions, EveryKindRoundTripsAndReadsTheSameThroughItsView) {
  RoundTripEveryKind<Action>(ActionFixtures(), ActionType{});
  RoundTripEveryKind<Trigger>(TriggerFixtures(), TriggerType{});
  RoundTripEveryKind<Condition>(ConditionFixtures(), ConditionType{});
}

// Gives the validator's findings as texts. R and E are both named by the caller, since neither can
// be deduced from the arguments.
template <class R, class E>
std::vector<std::string> ValidatedAs(std::string_view json, int64_t code = 0) {
  auto r = Decode<R>(json);
  // Code 0 stands for keeping the decoded kind, so this helper cannot be used to validate a record
  // whose kind is 0.
  if (code) r->PrivateType = E(code);
  // Takes the report out of the result without testing it, so it suits records whose validation
  // runs to its end. The sample trigger below calls Validate_ directly because its validation
  // fails instead.
  return Reported(r->Validate_(Ctx()));
}

// Validation reads the record through its kind's getters: a kind outside
// the union is reported under "type"; the sample a "sample" trigger has only
// after expansion ends the validation unless the context ignores it;
// an empty list is read as it is, an absent one as its default.
TEST(FlatUnions, ValidateHandsTheRecordToItsUnionsValidator) {
  // The inner parentheses are needed: without them the macro would split its arguments at the
  // comma between the template arguments.
  EXPECT_EQ((ValidatedAs<Trigger, TriggerType>("{}", TriggerType::kCount + 1)),
            std::vector<std::string>{"type: conditional mismatch"});
  EXPECT_EQ((ValidatedAs<Action, ActionType>("{}", ActionType::kCount + 1)),
            std::vector<std::string>{"type: conditional mismatch"});
  EXPECT_EQ((ValidatedAs<Condition, ConditionType>("{}", ConditionType::kCount + 1)),
            std::vector<std::string>{"type: conditional mismatch"});
  // Without a code and a type the record is validated as the default "sleep", whose absent seconds
  // are accepted.
  EXPECT_EQ((ValidatedAs<Action, ActionType>("{}")), std::vector<std::string>{});
  // An absent list reads as the default days; an empty one is too short.
  EXPECT_EQ((ValidatedAs<Condition, ConditionType>(R"({"type":"days"})")), std::vector<std::string>{});
  // An empty list that was given counts as present, so the default days do not stand in for it.
  // This is the difference between an absent list and an empty one that decoding and Set also
  // keep.
  EXPECT_EQ((ValidatedAs<Condition, ConditionType>(R"({"type":"days","days":[]})")),
            std::vector<std::string>{"days {4,3,0,1}"});

  // Left unexpanded on purpose, so that its sample getter has just the dynamic default error to
  // give.
  auto sample = Decode<Trigger>(R"({"type":"sample"})");
  auto failed = sample->Validate_(Ctx());
  // The result holds an error in place of a report. This is another outcome than a report with
  // entries, which is how the wrong kinds above come back.
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), ErrDynamicDefaultAccessor);
  // The setting travels in the context and not in the record, so the same unexpanded trigger can
  // be validated both ways.
  auto ignoring = common::specification::runtime::validation::WithIgnoreDynamicDefaultErrors(Ctx());
  auto report = sample->Validate_(ignoring);
  ASSERT_TRUE(report.has_value());
  // With that error ignored, the missing sample is not reported as a finding either.
  EXPECT_EQ(Reported(*report), std::vector<std::string>{});
}

}  // namespace
}  // namespace specification::inmemory

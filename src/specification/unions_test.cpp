// The flat action, trigger and condition records and the criteria: their
// kinds, the kind views' defaults, expansion and every encoding.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json/json.h"
#include "base/xml/xml.h"
#include "common/plist/marshal.h"
#include "common/plist/unmarshal.h"
#include "common/specification/runtime/core/dynamic_default.h"
#include "common/webform/decoder.h"
#include "common/webform/encoder.h"
#include "common/webform/form.h"
#include "specification/debug_log_testing.h"
#include "specification/getter_testing.h"
#include "specification/union_fixtures_testing.h"
#include "specification/hooks.h"
#include "specification/wire_testing.h"
#include "specification/wire.h"

namespace specification {
namespace {

using common::specification::runtime::ErrDynamicDefaultAccessor;
using namespace recordtest;


TEST(Unions, EveryActionKindRoundTripsAndReadsTheSameThroughItsView) {
  RoundTripEveryKind<privateAction>(ActionFixtures(), ActionType{});
}

TEST(Unions, EveryTriggerKindRoundTripsAndReadsTheSameThroughItsView) {
  RoundTripEveryKind<privateTrigger>(TriggerFixtures(), TriggerType{});
}

TEST(Unions, EveryConditionKindRoundTripsAndReadsTheSameThroughItsView) {
  RoundTripEveryKind<privateCondition>(ConditionFixtures(), ConditionType{});
}

// Expanded as in a table: the record decoded from in, expanded (twice, the
// second changing nothing), encodes as want.
template <class R>
void ExpandsTo(std::string_view in, std::string_view want) {
  SCOPED_TRACE(in);
  auto r = Decode<R>(in);
  base::Error err = r->ExpandDefaults_(Ctx());
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(JSON(*r), want);
  ASSERT_FALSE(r->ExpandDefaults_(Ctx()));
  EXPECT_EQ(JSON(*r), want);
}

TEST(Unions, ExpansionStoresTheKindsDefaults) {
  // Defaults that getters report are not all stored: the await-duration,
  // relative-date and session-time actions keep theirs unstored.
  for (const auto& [in, want] : std::vector<std::pair<std::string, std::string>>{
           {"{}", R"({"type":"sleep"})"},
           {R"({"type":"await duration"})", R"({"type":"await duration"})"},
           {R"({"type":"await relative date"})", R"({"type":"await relative date"})"},
           {R"({"type":"await user session time"})", R"({"type":"await user session time"})"},
           {R"({"type":"audio volume"})", R"({"type":"audio volume","level":20})"},
           {R"({"type":"await daily"})", R"({"type":"await daily","secondsFromMidnight":32400,"days":)" ALL_DAYS "}"},
           {R"({"type":"await daily","days":[]})", R"({"type":"await daily","secondsFromMidnight":32400,"days":[]})"},
           {R"({"type":"await inactivity"})", R"({"type":"await inactivity","secondsOfInactivity":900})"},
           {R"({"type":"await notification","context":[{"name":"k","value":""}]})",
            R"({"type":"await notification","notification":"com.example.notification","context":[{"name":"k","value":""}]})"},
           {R"({"type":"execute external"})", R"({"type":"execute external","external":{"type":"external","user":"root"}})"},
           {R"({"type":"launch application"})", R"({"type":"launch application","applicationDescription":{}})"},
           {R"({"type":"sleep","change":"launched","level":3})", R"({"type":"sleep","change":"launched","level":3})"},
       }) {
    ExpandsTo<privateAction>(in, want);
  }
  for (const auto& [in, want] : std::vector<std::pair<std::string, std::string>>{
           {R"({"type":"duration"})", R"({"type":"duration","seconds":3600})"},
           {R"({"type":"daily"})", R"({"type":"daily","secondsFromMidnight":32400,"days":)" ALL_DAYS "}"},
           {R"({"type":"user session time"})", R"({"type":"user session time"})"},
           {R"({"type":"audio volume"})", R"({"type":"audio volume"})"},
           {R"({"type":"inactive"})", R"({"type":"inactive","secondsOfInactivity":900})"},
           {R"({"type":"notification"})", R"({"type":"notification","notification":"com.example.notification"})"},
           {R"({"type":"application","process":{}})",
            R"({"type":"application","process":{"type":"name"},"change":"launched"})"},
       }) {
    ExpandsTo<privateTrigger>(in, want);
  }
  for (const auto& [in, want] : std::vector<std::pair<std::string, std::string>>{
           {"{}", R"({"type":"boolean","canPerform":true})"},
           {R"({"type":"delayed boolean","canPerform":false})", R"({"type":"delayed boolean","canPerform":false})"},
           {R"({"type":"days"})", R"({"type":"days","days":)" ALL_DAYS "}"},
           {R"({"type":"user session time"})", R"({"type":"user session time","sessionAge":0})"},
           {R"({"type":"start up"})", R"({"type":"start up","seconds":300})"},
           {R"({"type":"power state"})", R"({"type":"power state","state":"battery"})"},
           {R"({"type":"battery health"})", R"({"type":"battery health","health":"good"})"},
           {R"({"type":"audio volume"})", R"({"type":"audio volume","level":20})"},
           {R"({"type":"inactive"})", R"({"type":"inactive","secondsOfInactivity":900})"},
           {R"({"type":"date range"})", R"({"type":"date range"})"},
           {R"({"type":"execute external"})", R"({"type":"execute external","external":{"type":"external","user":"root"}})"},
           {R"({"type":"sample"})",
            R"({"type":"sample","sample":{"source":"execute external","external":{"type":"external","user":"root"}}})"},
           {R"({"type":"running processes","processes":[{"name":"Finder"},{"type":"bundle identifier"}]})",
            R"({"type":"running processes","processes":[{"type":"name","name":"Finder"},{"type":"bundle identifier"}]})"},
           {R"({"type":"running processes"})", R"({"type":"running processes"})"},
       }) {
    ExpandsTo<privateCondition>(in, want);
  }
}

// A type code outside the union, 0 included, is kept: no kind view, and
// expansion fills nothing.
template <class R, class E>
void OutsideTheUnion(std::string_view in) {
  for (int64_t code : {int64_t{0}, E::kCount + 1}) {
    auto r = Decode<R>(in);
    r->PrivateType = E(code);
    EXPECT_EQ(r->Type().value, E(code));
    EXPECT_EQ(r->Type_(), nullptr) << code;
    const std::string before = JSON(*r);
    ASSERT_FALSE(r->ExpandDefaults_(Ctx()));
    EXPECT_EQ(JSON(*r), before) << code;
    EXPECT_EQ(r->PrivateType, E(code));
  }
}

TEST(Unions, CodesOutsideTheUnionHaveNoViewAndExpandToNothingMore) {
  OutsideTheUnion<privateAction, ActionType>(R"({"seconds":5,"image":"i"})");
  OutsideTheUnion<privateTrigger, TriggerType>(R"({"secondsFromMidnight":5})");
  OutsideTheUnion<privateCondition, ConditionType>(R"({"canPerform":false})");
}

template <class K, class R, class... F>
void ReadsAs(const std::shared_ptr<R>& record, const Reading& want, F... reads) {
  using U = std::remove_cvref_t<decltype(*record->Type_())>;
  std::optional<Reading> got = Reads<K, U>(reads...)(record->Type_());
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, want);
}

TEST(Unions, GettersReportTheKindsDefaultsWhenUnset) {
  ReadsAs<ActionSleep>(Decode<privateAction>("{}"), {{"type", R"("sleep")"}, {"seconds", "absent"}}, READ(Type),
                       READ(Seconds));
  ReadsAs<ActionAwaitDuration>(Decode<privateAction>(R"({"type":"await duration"})"),
                               {{"seconds", "3600"}, {"availability", "absent"}}, READ(Seconds), READ(Availability));
  ReadsAs<ActionAwaitUserSessionTime>(Decode<privateAction>(R"({"type":"await user session time"})"),
                                      {{"sessionAge", "1200"}, {"wakeUp", "absent"}}, READ(SessionAge), READ(WakeUp));
  ReadsAs<ActionAudioVolume>(Decode<privateAction>(R"({"type":"audio volume"})"), {{"level", "20"}}, READ(Level));
  ReadsAs<ActionAwaitSun>(Decode<privateAction>(R"({"type":"await sun"})"),
                          {{"at", R"("sunrise")"}, {"geolocation", "absent"}, {"offset", "absent"}}, READ(At),
                          READ(Geolocation), READ(Offset));
  ReadsAs<ActionNotification>(Decode<privateAction>(R"({"type":"notification"})"),
                              {{"notification", R"("com.example.notification")"}, {"context", "absent"}},
                              READ(Notification), READ(Context));
  ReadsAs<ActionAwaitApplication>(Decode<privateAction>(R"({"type":"await application"})"),
                                  {{"change", R"("launched")"}, {"process", "absent"}}, READ(Change), READ(Process));
  ReadsAs<TriggerDaily>(Decode<privateTrigger>(R"({"type":"daily"})"),
                        {{"secondsFromMidnight", "32400"}, {"days", ALL_DAYS}}, READ(SecondsFromMidnight), READ(Days));
  ReadsAs<TriggerDaily>(Decode<privateTrigger>(R"({"type":"daily","days":[]})"), {{"days", "[]"}}, READ(Days));
  ReadsAs<TriggerUserSessionTime>(Decode<privateTrigger>(R"({"type":"user session time"})"),
                                  {{"sessionAge", "1200"}}, READ(SessionAge));
  ReadsAs<TriggerAudioVolume>(Decode<privateTrigger>(R"({"type":"audio volume"})"), {{"level", "absent"}}, READ(Level));
  ReadsAs<TriggerDuration>(Decode<privateTrigger>(R"({"type":"duration"})"), {{"seconds", "3600"}}, READ(Seconds));
  ReadsAs<ConditionBoolean>(Decode<privateCondition>("{}"), {{"canPerform", "true"}, {"invert", "absent"}},
                            READ(CanPerform), READ(Invert));
  ReadsAs<ConditionUserSessionTime>(Decode<privateCondition>(R"({"type":"user session time"})"),
                                    {{"sessionAge", "0"}}, READ(SessionAge));
  ReadsAs<ConditionStartUp>(Decode<privateCondition>(R"({"type":"start up"})"), {{"seconds", "300"}}, READ(Seconds));
  ReadsAs<ConditionRunningProcesses>(Decode<privateCondition>(R"({"type":"running processes"})"),
                                     {{"processes", "absent"}}, READ(Processes));
}

TEST(Unions, TheDefaultDayListIsEachRecordsOwn) {
  auto a = Decode<privateTrigger>(R"({"type":"daily"})");
  auto b = Decode<privateTrigger>(R"({"type":"daily"})");
  ASSERT_FALSE(a->ExpandDefaults_(Ctx()));
  a->PrivateDays->pop_back();
  (*a->PrivateDays)[0] = Day::kMonday;
  ASSERT_FALSE(b->ExpandDefaults_(Ctx()));
  EXPECT_EQ(JSON(b->PrivateDays), ALL_DAYS);
  ReadsAs<TriggerDaily>(Decode<privateTrigger>(R"({"type":"daily"})"), {{"days", ALL_DAYS}}, READ(Days));
}

size_t LineCount(const base::Error& err) {
  if (!err) return 0;
  const std::string text = err.Message();
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

// "unknown" fits both power alternatives: the kind that reads it first
// decides (power state 4 or power health 6), after which the other
// alternative fails with the name of its type.
template <class First, class Second>
void FirstReadDecides(ActionType first, ActionType second, const std::string& second_type) {
  auto a = Decode<privateAction>(R"({"now":"unknown"})");
  a->PrivateType = first;
  ReadsAs<First>(a, {{"now", R"("unknown")"}}, READ(Now));
  a->PrivateType = second;
  ReadsAs<Second>(a, {{"now", "absent!multitype: value is not a " + second_type}}, READ(Now));
}

// Values of several types as the kinds read them, from JSON and property
// lists.
TEST(Unions, SharedFieldsReadAsTheirKindsAlternative) {
  FirstReadDecides<ActionAwaitPowerState, ActionAwaitBatteryHealth>(
      ActionType::kAwaitPowerState, ActionType::kAwaitBatteryHealth, "*specification.PowerHealth");
  FirstReadDecides<ActionAwaitBatteryHealth, ActionAwaitPowerState>(
      ActionType::kAwaitBatteryHealth, ActionType::kAwaitPowerState, "*specification.PowerState");

  ReadsAs<TriggerPowerState>(Decode<privateTrigger>(R"({"type":"power state","now":"good","before":"ac power"})"),
                             {{"now", "absent!multitype: value is not a *specification.PowerState"},
                              {"before", R"("ac power")"}},
                             READ(Now), READ(Before));
  ReadsAs<TriggerBatteryHealth>(Decode<privateTrigger>(R"({"type":"battery health","now":"unknown"})"),
                                {{"now", R"("unknown")"}, {"before", "absent"}}, READ(Now), READ(Before));

  struct Case {
    std::string in;
    std::string want;  // NotBefore read by the kind of in
  };
  for (const Case& c : std::vector<Case>{
           {R"({"type":"time range","notBefore":3600})", "3600"},
           {R"({"type":"time range","notBefore":"3600"})", "3600"},
           {R"({"type":"time range","notBefore":"null"})", "0"},
           {R"({"type":"time range","notBefore":null})", "absent"},
           {R"({"type":"date range","notBefore":"2024-05-06T07:08:09.5+02:00"})", R"("2024-05-06T07:08:09.5+02:00")"},
           {R"({"type":"sun","notBefore":"sunset"})", R"("sunset")"},
           {R"({"type":"sun","notBefore":"dusk"})", R"("dusk")"},
           {R"({"type":"time range","notBefore":"2024-05-06T07:08:09Z"})",
            "absent!multitype: value is not a *int"},
           {R"({"type":"date range","notBefore":"sunset"})", "absent!multitype: value is not a *time.Time"},
       }) {
    SCOPED_TRACE(c.in);
    auto r = Decode<privateCondition>(c.in);
    auto view = r->Type_();
    Reading got;
    if (auto k = std::dynamic_pointer_cast<ConditionTimeRange>(view)) READ(NotBefore)(*k, got);
    if (auto k = std::dynamic_pointer_cast<ConditionDateRange>(view)) READ(NotBefore)(*k, got);
    if (auto k = std::dynamic_pointer_cast<ConditionSun>(view)) READ(NotBefore)(*k, got);
    EXPECT_EQ(got, (Reading{{"notBefore", c.want}}));
  }

  // Nothing fits: every decoder's error, one per line, the raw value's first
  // when the input is no JSON; the record keeps no holder.
  for (const auto& [in, lines] : std::vector<std::pair<std::string, size_t>>{
           {R"({"notBefore":12.5})", 3}, {R"({"notBefore":"someday"})", 4}, {R"({"notBefore":1e3})", 3}}) {
    privateCondition r;
    base::Error err = base::json::Unmarshal(in, r);
    EXPECT_EQ(LineCount(err), lines) << in << ": " << (err ? err.Message() : "");
  }

  // Property lists convert through the reader: a real is truncated to the
  // integer, a date is the time.
  privateCondition p;
  ASSERT_FALSE(common::plist::Unmarshal(R"(<plist version="1.0"><dict>
      <key>type</key><string>time range</string>
      <key>not before</key><real>90.0</real>
      <key>not after</key><date>2024-05-06T07:08:09Z</date></dict></plist>)",
                                        p)
                   .err);
  ReadsAs<ConditionTimeRange>(std::make_shared<privateCondition>(p),
                              {{"notBefore", "90"}, {"notAfter", "absent!multitype: value is not a *int"}},
                              READ(NotBefore), READ(NotAfter));
}

// The repair of undecided values: "unknown" read from JSON or from a
// property list stays undecided through every encoding, on a record whose
// kind reads neither alternative, until a kind reads it.
TEST(Unions, AnUndecidedValueSurvivesEveryEncoding) {
  auto from_json = Decode<privateAction>(R"({"now":"unknown"})");
  auto from_plist = std::make_shared<privateAction>();
  ASSERT_FALSE(
      common::plist::Unmarshal(R"(<plist version="1.0"><dict><key>now</key><string>unknown</string></dict></plist>)",
                               *from_plist)
          .err);
  for (const auto& source : {from_json, from_plist}) {
    EXPECT_EQ(JSON(*source), R"({"now":"unknown"})");
    EXPECT_TRUE(std::dynamic_pointer_cast<ActionSleep>(source->Type_()));
    for (const auto& c : Codecs<privateAction>()) {
      if (!c.dropped.empty()) continue;
      SCOPED_TRACE(c.name);
      auto copy = std::make_shared<privateAction>();
      ASSERT_FALSE(c.codec(*source, *copy));
      ASSERT_TRUE(copy->PrivateNow);
      EXPECT_EQ(copy->PrivateNow->Is(), 0);
      copy->PrivateType = ActionType::kAwaitPowerState;
      ReadsAs<ActionAwaitPowerState>(copy, {{"now", R"("unknown")"}}, READ(Now));
      EXPECT_EQ(copy->PrivateNow->PowerState().value, PowerState::kUnknown);
    }
  }
}


TEST(Unions, HooksAreCopiedIntoTheRecord) {
  // A cron expression without a type gets its own defaults; the record
  // shares nothing with the hook's value.
  auto cron = std::make_shared<privateCronExpression>();
  WithHook<std::shared_ptr<CronExpression>> cron_hook(ActionAwaitCronCronDefault,
                                                       Gives<std::shared_ptr<CronExpression>>(cron));
  auto a = Decode<privateAction>(R"({"type":"await cron"})");
  ASSERT_FALSE(a->ExpandDefaults_(Ctx()));
  const std::string want =
      R"({"type":"await cron","cron":{"type":"segmented","minute":"*","hour":"*","dayOfMonth":"*","month":"*","dayOfWeek":"*"}})";
  EXPECT_EQ(JSON(*a), want);
  EXPECT_EQ(JSON(*cron), "{}");
  cron->PrivateType = CronExpressionType::kSingle;
  EXPECT_EQ(JSON(*a), want);

  // A given nested record is expanded too; a hook that gives nothing leaves
  // the field unset.
  WithHook<std::shared_ptr<Geolocation>> nowhere(ActionAwaitSunGeolocationDefault,
                                                 Gives<std::shared_ptr<Geolocation>>(nullptr));
  ExpandsTo<privateAction>(R"({"type":"await sun"})", R"({"type":"await sun","at":"sunrise"})");
  ExpandsTo<privateAction>(R"({"type":"await sun","geolocation":{"latitude":0}})",
                           R"({"type":"await sun","at":"sunrise","geolocation":{"latitude":0,"longitude":-0.0005}})");

  // A date is stored as it is; until then the getter gives the zero time and
  // the dynamic-default sentinel.
  const base::Time when = base::Date(2024, base::Month::kMay, 6, 7, 8, 9, 0, base::UTC());
  WithHook<base::Time> date(TriggerOnceDateDefault, Gives<base::Time>(when));
  auto t = Decode<privateTrigger>("{}");
  auto once = std::dynamic_pointer_cast<TriggerOnce>(t->Type_());
  ASSERT_TRUE(once);
  Got<base::Time> before = once->Date();
  EXPECT_EQ(before.value, base::Time());
  EXPECT_EQ(before.err, ErrDynamicDefaultAccessor);
  ASSERT_FALSE(t->ExpandDefaults_(Ctx()));
  EXPECT_EQ(JSON(*t), R"({"type":"once","date":"2024-05-06T07:08:09Z"})");
  Got<base::Time> after = once->Date();
  EXPECT_EQ(after.value, when);
  EXPECT_FALSE(after.err);

  // A hook's error comes back as it is, after the type was filled; one not
  // installed is named.
  const base::Error boom = base::New("boom");
  {
    WithHook<base::Time> failing(TriggerOnceDateDefault, Gives<base::Time>(when, boom));
    auto failed = Decode<privateTrigger>("{}");
    EXPECT_EQ(failed->ExpandDefaults_(Ctx()), boom);
    EXPECT_EQ(JSON(*failed), R"({"type":"once"})");
  }
  {
    WithHook<std::shared_ptr<CronExpression>> failing(ActionAwaitCronCronDefault,
                                                      Gives<std::shared_ptr<CronExpression>>(cron, boom));
    auto failed = Decode<privateAction>(R"({"type":"await cron","quiet":true})");
    EXPECT_EQ(failed->ExpandDefaults_(Ctx()), boom);
    EXPECT_EQ(JSON(*failed), R"({"type":"await cron","quiet":true})");
  }
  WithHook<std::shared_ptr<CronExpression>> missing(TriggerCronCronDefault, nullptr);
  auto unhooked = Decode<privateTrigger>(R"({"type":"cron"})");
  base::Error err = unhooked->ExpandDefaults_(Ctx());
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), R"(missing defaults: ["TriggerCronCronDefault"])");
  ExpandsTo<privateTrigger>(R"({"type":"cron","cron":{"type":"single"}})",
                            R"({"type":"cron","cron":{"type":"single","expression":"* * * * *"}})");
}

TEST(Unions, CriteriaTakeTheirConditionsFromTheHookUntilExpanded) {
  auto defaults = std::make_shared<std::vector<std::shared_ptr<privateCondition>>>(
      std::vector<std::shared_ptr<privateCondition>>{Decode<privateCondition>("{}"),
                                                     Decode<privateCondition>(R"({"type":"days"})")});
  auto iterator = common::specification::runtime::NewSliceIterator(defaults);
  ASSERT_TRUE(iterator);
  const Collection given = *iterator;
  WithHook<Collection> hook(CriteriaConditionsDefault, Gives<Collection>(given));

  auto c = Decode<privateCriteria>(R"({"requires":"none"})");
  {
    DebugLog log;
    Got<Collection> got = c->Conditions(Ctx());
    EXPECT_EQ(got.value, given);
    EXPECT_FALSE(got.err);
    ExpectOneDebugEntry(log, "temporary dynamic default", "criteria", "conditions");
  }
  ASSERT_FALSE(c->ExpandDefaults_(Ctx()));
  EXPECT_EQ(JSON(*c), R"({"requires":"none","conditions":[{"type":"boolean","canPerform":true},{"type":"days","days":)" ALL_DAYS
                      "}]}");
  EXPECT_EQ(JSON(*defaults), R"([{},{"type":"days"}])");
  EXPECT_EQ(c->Requires().value, Requires::kNone);

  // Given conditions are read and expanded as they are, empty ones too,
  // without the hook; so are absent entries, which expansion skips.
  WithHook<Collection> unused(CriteriaConditionsDefault, [](const base::Context&) -> Got<Collection> {
    ADD_FAILURE() << "the hook was called";
    return {};
  });
  ExpandsTo<privateCriteria>(R"({"conditions":[]})", R"({"conditions":[]})");
  auto absent = Decode<privateCriteria>(R"({"conditions":[{"type":"start up"},null]})");
  ASSERT_EQ(absent->PrivateConditions->size(), 2u);
  EXPECT_FALSE(absent->ExpandDefaults_(Ctx()));
  EXPECT_EQ(JSON(*absent), R"({"conditions":[{"type":"start up","seconds":300},null]})");

  // No list from the hook leaves the conditions unset; no hook gives the
  // sentinel.
  WithHook<Collection> none(CriteriaConditionsDefault, [](const base::Context&) { return Got<Collection>{}; });
  ExpandsTo<privateCriteria>("{}", "{}");
  WithHook<Collection> uninstalled(CriteriaConditionsDefault, nullptr);
  Got<Collection> got = Decode<privateCriteria>("{}")->Conditions(Ctx());
  EXPECT_FALSE(got.value);
  EXPECT_EQ(got.err, ErrDynamicDefaultAccessor);
}

TEST(Unions, AnEventExpandsItsTriggersCriteriaAndActions) {
  auto e = Decode<privateEvent>(
      R"({"uniqueID":"E","triggers":[{"type":"duration"},null],"criteria":{"conditions":[{}]},"actions":[{},null,{"type":"audio volume"}]})");
  ASSERT_FALSE(e->ExpandDefaults_(Ctx()));
  EXPECT_EQ(
      JSON(*e),
      R"({"uniqueID":"E","enabled":true,"name":"Untitled","triggers":[{"type":"duration","seconds":3600},null],)"
      R"("criteria":{"conditions":[{"type":"boolean","canPerform":true}]},)"
      R"("actions":[{"type":"sleep"},null,{"type":"audio volume","level":20}],"accessRights":null})");
}

TEST(Unions, EachCallMakesANewViewOfItsOwnKindOnly) {
  auto restart = Decode<privateAction>(R"({"type":"restart"})");
  auto a = restart->Type_(), b = restart->Type_();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a, b);
  // Kinds without getters are still told apart.
  EXPECT_TRUE(std::dynamic_pointer_cast<ActionRestart>(a));
  EXPECT_FALSE(std::dynamic_pointer_cast<ActionShutDown>(a));
  EXPECT_FALSE(std::dynamic_pointer_cast<ActionShutDown>(Decode<privateAction>("{}")->Type_()));
  // A view answers the record's operations, and sees later changes.
  restart->PrivateType = ActionType::kShutDown;
  EXPECT_EQ(a->Type().value, ActionType::kShutDown);
  EXPECT_TRUE(std::dynamic_pointer_cast<ActionShutDown>(a->Type_()));
  EXPECT_FALSE(a->IsNil_());
}

// The names of every field in XML (nested records and lists of records
// inside a wrapper named after the field) and property lists.
TEST(Unions, NamesInEveryEncoding) {
  struct Case {
    std::function<std::pair<std::string, std::string>()> encode;  // XML, XML property list
    std::string xml;
    std::vector<std::string> keys;
  };
  auto encoder = [](auto record) {
    return [record]() -> std::pair<std::string, std::string> {
      auto xml = base::xml::Marshal(*record);
      auto plist = common::plist::Marshal(*record, common::plist::Format::kXML);
      return {xml ? *xml : "!" + xml.error().Message(), plist ? *plist : "!" + plist.error().Message()};
    };
  };
  for (const Case& c : std::vector<Case>{
           {encoder(Decode<privateAction>(
                R"({"type":"warn","context":[{"name":"k","value":"v"}],"applicationDescription":{"path":"/A"},"secondsFromMidnight":5,"days":["Monday","Friday"],"now":"battery"})")),
            "<action><type>warn</type><context><notificationcontextvalue><name>k</name><value>v</value>"
            "</notificationcontextvalue></context><applicationdescription><applicationdescription><path>/A</path>"
            "</applicationdescription></applicationdescription><secondsfrommidnight>5</secondsfrommidnight>"
            "<days>Monday</days><days>Friday</days><now>battery</now></action>",
            {"application description", "seconds from midnight", "days", "context", "now"}},
           {encoder(Decode<privateTrigger>(
                R"({"type":"once","notifyPostpone":true,"cron":{"type":"single"},"sessionAge":3,"secondsRemaining":1})")),
            "<trigger><type>once</type><notifypostpone>true</notifypostpone><cron><cronexpression><type>single</type>"
            "</cronexpression></cron><sessionage>3</sessionage><secondsremaining>1</secondsremaining></trigger>",
            {"notify postpone", "cron", "session age", "seconds remaining"}},
           {encoder(Decode<privateCondition>(
                R"({"type":"time range","notBefore":"3600","processes":[{"name":"F"}],"filter":{},"currentCapacity":5})")),
            "<condition><type>time range</type><notbefore>3600</notbefore><processes><processsignature><name>F</name>"
            "</processsignature></processes><filter><powersourcefilter></powersourcefilter></filter>"
            "<currentcapacity>5</currentcapacity></condition>",
            {"not before", "processes", "filter", "current capacity"}},
           {encoder(Decode<privateCriteria>(R"({"requires":"at least one","conditions":[{"invert":false}]})")),
            "<criteria><requires>at least one</requires><conditions><condition><invert>false</invert></condition>"
            "</conditions></criteria>",
            {"requires", "conditions", "invert"}},
       }) {
    auto [xml, plist] = c.encode();
    EXPECT_EQ(xml, c.xml);
    for (const auto& key : c.keys) EXPECT_NE(plist.find("<key>" + key + "</key>"), std::string::npos) << key << plist;
  }

  // Forms name their controls by the property-list keys, one control per
  // item of a list.
  auto daily = Decode<privateTrigger>(R"({"type":"daily","secondsFromMidnight":5,"days":["Monday"]})");
  auto form = common::webform::NewEncoder({common::webform::EncoderFlag::kWithSelectElements}).Encode(*daily);
  ASSERT_TRUE(form) << form.error().Message();
  EXPECT_TRUE((*form)->Control("seconds from midnight"));
  EXPECT_TRUE((*form)->Control("notify postpone"));
  EXPECT_TRUE((*form)->Control("days[0]"));
}

// The validators walk list fields twice: every collection the getters give
// can be put back.
TEST(Unions, ListGettersGiveRestorableCollections) {
  auto restorable = [](const Got<Collection>& got) {
    EXPECT_FALSE(got.err);
    return got.value && std::dynamic_pointer_cast<common::specification::runtime::IteratorRestore>(*got.value);
  };
  auto daily = std::dynamic_pointer_cast<TriggerDaily>(Decode<privateTrigger>(R"({"type":"daily"})")->Type_());
  ASSERT_TRUE(daily);
  EXPECT_TRUE(restorable(daily->Days(Ctx())));  // the default list
  auto days = std::dynamic_pointer_cast<ConditionDays>(
      Decode<privateCondition>(R"({"type":"days","days":["Monday"]})")->Type_());
  ASSERT_TRUE(days);
  EXPECT_TRUE(restorable(days->Days(Ctx())));
  auto warn = std::dynamic_pointer_cast<ActionWarn>(Decode<privateAction>(R"({"type":"warn","context":[]})")->Type_());
  ASSERT_TRUE(warn);
  EXPECT_TRUE(restorable(warn->Context(Ctx())));
  auto processes = std::dynamic_pointer_cast<ConditionRunningProcesses>(
      Decode<privateCondition>(R"({"type":"running processes","processes":[{}]})")->Type_());
  ASSERT_TRUE(processes);
  EXPECT_TRUE(restorable(processes->Processes(Ctx())));
  EXPECT_TRUE(restorable(Decode<privateCriteria>(R"({"conditions":[{}]})")->Conditions(Ctx())));
}

}  // namespace
}  // namespace specification

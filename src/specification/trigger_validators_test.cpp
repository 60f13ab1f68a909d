// The validators of triggers, cron expressions and the records a trigger
// holds, read through wire records decoded from JSON and through small
// fakes where a getter must fail or a collection must misbehave.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/format.h"
#include "base/strings.h"
#include "common/specification/runtime/core/dynamic_default.h"
#include "common/specification/runtime/validation/report.h"
#include "specification/validator_fakes_testing.h"
#include "specification/validators.h"
#include "specification/validators_testing.h"
#include "specification/wire.h"
#include "specification/wire_testing.h"

namespace specification {
namespace {

namespace validation = common::specification::runtime::validation;
using common::specification::runtime::ErrDynamicDefaultAccessor;

using Patch = std::function<void(privateTrigger&)>;

// Decodes the JSON, lets the patch change the decoded record, then validates it and flattens the
// report into strings. A patch puts in values that the rows do not write as JSON, such as a type
// code of 0 or 22. The default patch is an empty function, which tests false, so the record is
// then validated as decoded. An empty vector means that nothing was reported.
std::vector<std::string> CheckTrigger(std::string_view json, const Patch& patch = nullptr) {
  auto t = DecodeWire<privateTrigger>(json);
  if (patch) patch(*t);
  return Reported(ValidateTrigger(Ctx(), t.get()));
}

// The count n is in copies of s, not in bytes: 342 copies of a three-byte character make 1026
// bytes.
std::string Repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// A trigger answering a fixed type code and kind view; its second reading
// of the type can fail.
class FakeTrigger final : public Trigger {
 public:
  // Without a secondRead the stored error is empty, and every reading of the type then gives the
  // code.
  FakeTrigger(int64_t code, std::shared_ptr<Trigger> view, base::Error secondRead = {})
      : code_(code), view_(std::move(view)), secondRead_(std::move(secondRead)) {}
  // With an error set, the first call answers the code, the second the error and later ones the
  // code again. The count is never reset, so such a fake serves a single validation.
  Got<TriggerType> Type() const override {
    if (++reads_ == 2 && secondRead_) return {std::nullopt, secondRead_};
    return {TriggerType(code_), {}};
  }
  // Hands out the view as it was given, whatever the code says, so a test can pair a code with a
  // view of another kind or with no view.
  std::shared_ptr<Trigger> Type_() const override { return view_; }
  bool IsNil_() const override { return false; }

 private:
  int64_t code_;
  std::shared_ptr<Trigger> view_;
  base::Error secondRead_;
  // Mutable because Type() is const and still has to count its calls.
  mutable int reads_ = 0;
};

TEST(TriggerValidators, TheTypeDecidesWhichKindIsChecked) {
  // Builds a patch that overwrites the decoded type code. The inner lambda keeps its own copy of
  // c, because it runs after the outer call has returned.
  auto code = [](int64_t c) { return [c](privateTrigger& t) { t.PrivateType = TriggerType(c); }; };
  // A scatter of 30 lies under the bound of 60, yet just the type is reported: with a type code of
  // 0 the fields of a kind are not checked at all.
  EXPECT_EQ(CheckTrigger(R"({"scatter":30})", code(0)), (std::vector<std::string>{"type {1,2,0,0}"}));
  // A nonzero code that names no kind, above the range or negative, gives a mismatch and not the
  // report used for code 0.
  EXPECT_EQ(CheckTrigger("{}", code(22)), (std::vector<std::string>{"type: conditional mismatch"}));
  EXPECT_EQ(CheckTrigger("{}", code(-1)), (std::vector<std::string>{"type: conditional mismatch"}));
  // No type set reads as "once", and the kind's keys stand beside "type".
  EXPECT_EQ(CheckTrigger(R"({"scatter":30})"), (std::vector<std::string>{"scatter {4,1,30,60}"}));

  // A pass is a result that has a value, and that value is a null report. Callers therefore have
  // to test the result first and then the pointer inside it.
  auto r = ValidateTrigger(Ctx(), DecodeWire<privateTrigger>("{}").get());
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(*r);
  // A null trigger has nothing to check and is treated as a pass, not as a missing value.
  EXPECT_EQ(Reported(ValidateTrigger(Ctx(), nullptr)), std::vector<std::string>{});
}

TEST(TriggerValidators, AViewNotOfTheTypesKindIsAMismatch) {
  std::shared_ptr<Trigger> onceView = DecodeWire<privateTrigger>(R"({"type":"once"})")->Type_();
  ASSERT_TRUE(onceView);
  // The loop covers a view of the wrong kind and no view at all. Code 16 fits neither, and both
  // must end in the same report.
  for (const auto& view : {onceView, std::shared_ptr<Trigger>()}) {
    FakeTrigger sun(16, view);
    EXPECT_EQ(Reported(ValidateTrigger(Ctx(), &sun)), (std::vector<std::string>{"type: conditional mismatch"}));
  }
}

TEST(TriggerValidators, TheSecondReadingOfTheTypeIsNeverIgnored) {
  // This context makes validation pass over dynamic-default errors from field getters, as the
  // daily trigger's drift shows further down. The reading of the type is the exception tested
  // here.
  auto ctx = validation::WithIgnoreDynamicDefaultErrors(Ctx());
  // The first reading answers code 1 and the second fails. The error must come back as the failed
  // result itself, neither dropped nor turned into a report.
  FakeTrigger t(1, nullptr, ErrDynamicDefaultAccessor);
  auto r = ValidateTrigger(ctx, &t);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(base::Is(r.error(), ErrDynamicDefaultAccessor));
}

// The checks of every kind at their bounds and one step past them.
TEST(TriggerValidators, BoundsOfEveryKind) {
  // The three texts show that the limit of 1024 counts bytes. The last has 342 characters, which
  // would pass if characters were counted, but its 1026 bytes are reported as {5,2,1026,1024}.
  const std::string name1024 = Repeat("n", 1024);
  const std::string name1025 = Repeat("n", 1025);
  const std::string name1026 = Repeat("\xe2\x82\xac", 342);  // 342 three-byte characters
  struct Row {
    std::string json;
    std::vector<std::string> want;
    // The default lets a row stop after its expected reports, in which case the decoded record is
    // checked unchanged.
    Patch patch = nullptr;
  };
  // In the bound reports the last two numbers are the value found and the bound it broke: scatter
  // 59 gives {4,1,59,60} and scatter 43201 gives {5,1,43201,43200}. The bounds themselves pass.
  // Enumerated fields are reported for code 0 but not for codes such as 9 or 11. Eight days with
  // Saturday twice give two reports, the count before the duplicate, while two repeated pairs
  // still give one duplicate report. Equal context entries of a notification are accepted. Reports
  // of nested records carry the outer key, as in cron.expression.
  const std::vector<Row> rows = {
      // once: availability, scatter, drift
      {R"({"type":"once","scatter":59})", {"scatter {4,1,59,60}"}},
      {R"({"type":"once","scatter":60,"drift":1})", {}},
      {R"({"type":"once","scatter":43200,"drift":2678400})", {}},
      {R"({"type":"once","scatter":43201})", {"scatter {5,1,43201,43200}"}},
      {R"({"type":"once","drift":0})", {"drift {4,1,0,1}"}},
      {R"({"type":"once","drift":2678401})", {"drift {5,1,2678401,2678400}"}},
      {R"({"type":"once"})", {"availability {1,2,0,0}"}, [](privateTrigger& t) { t.PrivateAvailability = Power(0); }},
      {R"({"type":"once"})", {}, [](privateTrigger& t) { t.PrivateAvailability = Power(9); }},
      {R"({"type":"once","date":"2020-01-01T00:00:00Z","quiet":true,"notifyPostpone":true,"notifyCancel":true})", {}},
      // daily
      {R"({"type":"daily","secondsFromMidnight":-1})", {"secondsFromMidnight {4,1,-1,0}"}},
      {R"({"type":"daily","secondsFromMidnight":0})", {}},
      {R"({"type":"daily","secondsFromMidnight":86400})", {}},
      {R"({"type":"daily","secondsFromMidnight":86401})", {"secondsFromMidnight {5,1,86401,86400}"}},
      {R"({"type":"daily","days":[]})", {"days {4,3,0,1}"}},
      {R"({"type":"daily","days":["Monday","Monday","Sunday","Sunday"]})", {"days {3,3,0,0}"}},
      {R"({"type":"daily","days":["Saturday","Saturday","Sunday","Monday","Tuesday","Wednesday","Thursday","Friday"]})",
       {"days {5,3,8,7}", "days {3,3,0,0}"}},
      {R"({"type":"daily"})", {}, [](privateTrigger& t) { t.PrivateDays = std::vector<Day>{Day(0), Day(9)}; }},
      // duration
      {R"({"type":"duration","seconds":0})", {"seconds {4,1,0,1}"}},
      {R"({"type":"duration","seconds":1})", {}},
      {R"({"type":"duration","seconds":2678400})", {}},
      {R"({"type":"duration","seconds":2678401})", {"seconds {5,1,2678401,2678400}"}},
      // cron: the nested expression's keys under "cron"
      {R"({"type":"cron","cron":{"type":"single","expression":"*****"}})", {"cron.expression {4,2,5,6}"}},
      {R"({"type":"cron","cron":{"type":"single"}})", {"cron.type {1,2,0,0}"},
       [](privateTrigger& t) { t.PrivateCron->PrivateType = CronExpressionType(0); }},
      // sun
      {R"({"type":"sun","geolocation":{"latitude":0,"longitude":0}})", {"at {1,2,0,0}"},
       [](privateTrigger& t) { t.PrivateAt = AstronomicalSunEvent(0); }},
      {R"({"type":"sun","geolocation":{"latitude":0,"longitude":0}})", {},
       [](privateTrigger& t) { t.PrivateAt = AstronomicalSunEvent(11); }},
      {R"({"type":"sun","geolocation":{"latitude":91,"longitude":0}})", {"geolocation.latitude {5,1,91,90}"}},
      {R"({"type":"sun","geolocation":{"latitude":0,"longitude":0},"offset":-86401})", {"offset {4,1,-86401,-86400}"}},
      {R"({"type":"sun","geolocation":{"latitude":0,"longitude":0},"offset":-86400})", {}},
      {R"({"type":"sun","geolocation":{"latitude":0,"longitude":0},"offset":86400})", {}},
      {R"({"type":"sun","geolocation":{"latitude":0,"longitude":0},"offset":86401})", {"offset {5,1,86401,86400}"}},
      // inactive
      {R"({"type":"inactive","secondsOfInactivity":0})", {"secondsOfInactivity {4,1,0,1}"}},
      {R"({"type":"inactive","secondsOfInactivity":1,"triggerLimit":0})", {}},
      {R"({"type":"inactive","secondsOfInactivity":86400,"triggerLimit":86400})", {}},
      {R"({"type":"inactive","secondsOfInactivity":86401})", {"secondsOfInactivity {5,1,86401,86400}"}},
      {R"({"type":"inactive","triggerLimit":-1})", {"triggerLimit {4,1,-1,0}"}},
      {R"({"type":"inactive","triggerLimit":86401})", {"triggerLimit {5,1,86401,86400}"}},
      // notification
      {R"({"type":"notification","notification":""})", {"notification {4,2,0,1}"}},
      {R"({"type":"notification","notification":")" + name1024 + R"("})", {}},
      {R"({"type":"notification","notification":")" + name1025 + R"("})", {"notification {5,2,1025,1024}"}},
      {R"({"type":"notification","notification":")" + name1026 + R"("})", {"notification {5,2,1026,1024}"}},
      {R"({"type":"notification","context":[{"name":"a","value":"1"},{"name":"a","value":"1"}]})", {}},
      // log in, log out, user session time
      {R"({"type":"log in","sessionAge":90000})", {"sessionType {1,2,0,0}", "sessionAge {5,1,90000,86400}"},
       [](privateTrigger& t) { t.PrivateSessionType = UserSessionType(0); }},
      {R"({"type":"log in","sessionAge":0})", {}, [](privateTrigger& t) { t.PrivateSessionType = UserSessionType(7); }},
      {R"({"type":"log in","sessionAge":86400})", {}},
      {R"({"type":"log in","sessionAge":-1})", {"sessionAge {4,1,-1,0}"}},
      {R"({"type":"log out"})", {"sessionType {1,2,0,0}"},
       [](privateTrigger& t) { t.PrivateSessionType = UserSessionType(0); }},
      {R"({"type":"user session time","sessionAge":-1})", {"sessionAge {4,1,-1,0}"}},
      {R"({"type":"user session time","sessionAge":86400,"drift":2678400,"wakeUp":true,"quiet":true})", {}},
      {R"({"type":"user session time","drift":0})", {"drift {4,1,0,1}"}},
      {R"({"type":"user session time","drift":2678401})", {"drift {5,1,2678401,2678400}"}},
      // power
      {R"({"type":"power remaining","capacity":101,"secondsRemaining":0})",
       {"capacity {5,1,101,100}", "secondsRemaining {4,1,0,1}"}},
      {R"({"type":"power remaining","capacity":0,"secondsRemaining":86400})", {}},
      {R"({"type":"power remaining","capacity":-1,"secondsRemaining":1})", {"capacity {4,1,-1,0}"}},
      {R"({"type":"power remaining","capacity":100,"secondsRemaining":86401})", {"secondsRemaining {5,1,86401,86400}"}},
      {R"({"type":"power remaining","filter":{"name":""}})", {"filter.name {4,2,0,1}"}},
      {R"({"type":"power state","now":"battery","before":"ac power"})", {}},
      {R"({"type":"power state","before":"battery"})", {"now {1,2,0,0}"},
       [](privateTrigger& t) {
         // This row's JSON has no "now", so the patch supplies a new holder and gives it a power
         // state of code 0. Setting the state, not a health, matches what this kind reads.
         t.PrivateNow = std::make_shared<privateAmbiguousTriggerNow>();
         t.PrivateNow->SetPowerState(PowerState(0));
       }},
      {R"({"type":"battery health","now":"good"})", {"before {1,2,0,0}"},
       [](privateTrigger& t) {
         // The counterpart for battery health: the holder gets a health of code 0. Since "now" is
         // valid here, the report must name "before" alone.
         t.PrivateBefore = std::make_shared<privateAmbiguousTriggerBefore>();
         t.PrivateBefore->SetPowerHealth(PowerHealth(0));
       }},
      // application
      {R"({"type":"application","process":{"type":"name","name":""}})", {"process.name {4,2,0,1}"}},
      {R"({"type":"application","process":{"type":"name","name":"Mail"}})", {"change {1,2,0,0}"},
       [](privateTrigger& t) { t.PrivateChange = ApplicationChange(0); }},
      // sample: its report under "sample"
      {R"({"type":"sample","sample":{"window":0,"criteria":[{"type":"equal","value":1}],
                                      "external":{"executable":"/bin/echo"}}})", {"sample.window {4,1,0,1}"}},
      // audio
      {R"({"type":"audio volume","level":-1})", {"level {4,1,-1,0}"}},
      {R"({"type":"audio volume","level":0})", {}},
      {R"({"type":"audio volume","level":100})", {}},
      {R"({"type":"audio volume","level":101})", {"level {5,1,101,100}"}},
      {R"({"type":"audio volume"})", {"comparison {1,2,0,0}", "audioDevice {1,2,0,0}"},
       [](privateTrigger& t) {
         // Two zero codes in one record check the order of the reports: the comparison comes
         // before the audio device.
         t.PrivateComparison = NumericComparison(0);
         t.PrivateAudioDevice = AudioDevice(0);
       }},
      {R"({"type":"audio mute","mute":true})", {"audioDevice {1,2,0,0}"},
       [](privateTrigger& t) { t.PrivateAudioDevice = AudioDevice(0); }},
  };
  // The JSON is added to the failure message because the rows share one expectation and could not
  // be told apart otherwise.
  for (const Row& row : rows) EXPECT_EQ(CheckTrigger(row.json, row.patch), row.want) << row.json;
}

TEST(TriggerValidators, KindsWithoutFieldsCheckNothing) {
  // Each value here is one that another kind reports: scatter 1 is under 60, -5 seconds is under
  // 0, session type 0 is the zero code and level 500 is over 100. A kind that wrongly checked one
  // of these fields would show up at once.
  auto spoil = [](privateTrigger& t) {
    t.PrivateScatter = Scatter(1);
    t.PrivateSecondsFromMidnight = -5;
    t.PrivateSessionType = UserSessionType(0);
    t.PrivateLevel = AudioVolume(500);
  };
  for (const char* kind : {"power on", "start up", "external assistant", "sleep"}) {
    // The %q verb puts the quotes around the kind, so the formatted text is a complete JSON
    // object.
    EXPECT_EQ(CheckTrigger(base::Sprintf(R"({"type":%q})", kind), spoil), std::vector<std::string>{}) << kind;
  }
}

TEST(TriggerValidators, RequiredRecordsThatAreMissing) {
  // A wire record answers an unset nested record with none and no error.
  EXPECT_EQ(CheckTrigger(R"({"type":"cron"})"), (std::vector<std::string>{"cron {0,2,0,0}"}));
  // A missing record gives {0,2,0,0}, which differs from the {1,2,0,0} given for an enumerated
  // field of code 0.
  EXPECT_EQ(CheckTrigger(R"({"type":"sample"})"), (std::vector<std::string>{"sample {0,2,0,0}"}));
  // The missing geolocation is the sole report, so the other fields of a sun trigger may stay
  // unset.
  EXPECT_EQ(CheckTrigger(R"({"type":"sun"})"), (std::vector<std::string>{"geolocation {0,2,0,0}"}));
  // The change is still checked after a missing process.
  EXPECT_EQ(CheckTrigger(R"({"type":"application"})", [](privateTrigger& t) { t.PrivateChange = ApplicationChange(0); }),
            (std::vector<std::string>{"process {0,2,0,0}", "change {1,2,0,0}"}));

  // Reads the report directly instead of through CheckTrigger, because the text meant for display
  // is not part of the flattened strings.
  auto r = ValidateTrigger(Ctx(), DecodeWire<privateTrigger>(R"({"type":"cron"})").get());
  ASSERT_TRUE(r.has_value());
  // The pointer is asserted before it is followed below, since a pass would leave it null.
  ASSERT_TRUE(*r);
  // Display messages are keyed by path. For a missing record the text is general and carries no
  // numbers, unlike the text of a bound that was broken.
  EXPECT_EQ((*r)->PresentationErrors().at("cron"), std::vector<std::string>{"This value can not be used."});

  // The date of a once trigger is never read: its getter would answer the
  // dynamic-default error while no date is set.
  EXPECT_EQ(CheckTrigger(R"({"type":"once"})"), std::vector<std::string>{});
}

// Hooks run only while nothing has been reported in the same call.
TEST(TriggerValidators, HooksRunOnlyWhileTheReportIsEmpty) {
  // The log and the error are declared before the hooks, which hold references to them, so both
  // outlive the hooks.
  std::vector<std::string> calls;
  base::Error scatterErr;
  // This hook reads scatterErr when it is called. Assigning the variable later changes the hook's
  // answer without installing it again.
  WithValidator<Scatter> scatter(ScatterDynamicValidator, [&](const base::Context&, const Scatter& s) {
    calls.push_back(base::Sprintf("scatter %d", s.value));
    return scatterErr;
  });
  // The drift hook always passes, so its presence in the log shows whether it was reached.
  WithValidator<Drift> drift(DriftDynamicValidator, [&](const base::Context&, const Drift& d) {
    calls.push_back(base::Sprintf("drift %d", d.value));
    return base::Error();
  });
  // Availability is checked first in a once trigger, so a zero code there leaves a report before
  // scatter and drift have their turn.
  auto zeroAvailability = [](privateTrigger& t) { t.PrivateAvailability = Power(0); };

  // An earlier report stops the hooks but not the built-in bounds: scatter 30 is still reported
  // after the availability.
  EXPECT_EQ(CheckTrigger(R"({"type":"once","scatter":30,"drift":60})", zeroAvailability),
            (std::vector<std::string>{"availability {1,2,0,0}", "scatter {4,1,30,60}"}));
  // Both values are within bounds here, so the availability report is the one thing that can hold
  // the hooks back.
  EXPECT_EQ(CheckTrigger(R"({"type":"once","scatter":120,"drift":60})", zeroAvailability),
            (std::vector<std::string>{"availability {1,2,0,0}"}));
  // Covers both calls above: neither hook may have run in either of them.
  EXPECT_EQ(calls, std::vector<std::string>{});

  EXPECT_EQ(CheckTrigger(R"({"type":"once","availability":"wake up","scatter":120,"drift":60})"),
            std::vector<std::string>{});
  // With nothing reported both hooks run, scatter before drift, and both receive the decoded
  // numbers.
  EXPECT_EQ(calls, (std::vector<std::string>{"scatter 120", "drift 60"}));

  // The log is emptied so that the last expectation counts the third check alone.
  calls.clear();
  // A hook's error becomes a report under the field's path, and that report then keeps the drift
  // hook from running, although the drift of 60 is valid.
  scatterErr = base::New("too regular");
  EXPECT_EQ(CheckTrigger(R"({"type":"once","availability":"wake up","scatter":120,"drift":60})"),
            (std::vector<std::string>{"scatter: too regular"}));
  EXPECT_EQ(calls, std::vector<std::string>{"scatter 120"});
}

TEST(TriggerValidators, RecordHooksRunAfterTheNestedRecordPassed) {
  int processCalls = 0;
  WithValidator<std::shared_ptr<ProcessSignature>> process(
      ProcessSignatureDynamicValidator, [&](const base::Context&, const std::shared_ptr<ProcessSignature>& p) {
        // The two messages tell a null record from a real one. Expecting "not running" below
        // therefore also proves that the hook was handed the process.
        ++processCalls;
        return IsNil(p) ? base::New("no process") : base::New("not running");
      });
  // The empty name is reported inside the nested record, and the hook for the whole process must
  // then be skipped.
  EXPECT_EQ(CheckTrigger(R"({"type":"application","process":{"type":"name","name":""}})"),
            (std::vector<std::string>{"process.name {4,2,0,1}"}));
  EXPECT_EQ(processCalls, 0);
  EXPECT_EQ(CheckTrigger(R"({"type":"application","process":{"type":"name","name":"Mail"}})"),
            (std::vector<std::string>{"process: not running"}));
  EXPECT_EQ(processCalls, 1);

  // The same rule for a geolocation, this time with the earlier report coming from a sibling field
  // and not from inside the record.
  int placeCalls = 0;
  WithValidator<std::shared_ptr<Geolocation>> place(GeolocationDynamicValidator,
                                                    [&](const base::Context&, const std::shared_ptr<Geolocation>&) {
                                                      ++placeCalls;
                                                      return base::New("at sea");
                                                    });
  // The coordinates are within bounds, so a report can come from the patched event or from the
  // hook, not from the place itself.
  const std::string sun = R"({"type":"sun","geolocation":{"latitude":10,"longitude":10}})";
  // The geolocation is valid, but the zero event code has already been reported, so its hook is
  // not called.
  EXPECT_EQ(CheckTrigger(sun, [](privateTrigger& t) { t.PrivateAt = AstronomicalSunEvent(0); }),
            (std::vector<std::string>{"at {1,2,0,0}"}));
  EXPECT_EQ(placeCalls, 0);
  EXPECT_EQ(CheckTrigger(sun), (std::vector<std::string>{"geolocation: at sea"}));
  EXPECT_EQ(placeCalls, 1);
}

TEST(TriggerValidators, NotificationFailuresKeepFieldOrderAndElementPaths) {
  // Three failures in one record fix the order scope, notification, context. Elements are numbered
  // from 0: the first entry is valid and the second, with the empty name, is reported as
  // context[1].name.
  EXPECT_EQ(CheckTrigger(R"({"type":"notification","notification":"",
                            "context":[{"name":"a","value":"1"},{"name":"","value":"2"}]})",
                         [](privateTrigger& t) { t.PrivateScope = Scope(0); }),
            (std::vector<std::string>{"scope {1,2,0,0}", "notification {4,2,0,1}", "context[1].name {4,2,0,1}"}));
}

TEST(TriggerValidators, PowerStatesAndHealthsAreReadAsTheirKindAsks) {
  // A value of "good" is a health, which a power-state trigger cannot read as a state. That ends
  // the call with an error and no report, so the result is inspected directly instead of through
  // CheckTrigger.
  auto state = ValidateTrigger(Ctx(), DecodeWire<privateTrigger>(R"({"type":"power state","now":"good"})").get());
  ASSERT_FALSE(state.has_value());
  EXPECT_EQ(state.error().Message(), "multitype: value is not a *specification.PowerState");
  // "unknown" stays undecided until read, so a battery-health trigger takes
  // it as a health.
  EXPECT_EQ(CheckTrigger(R"({"type":"battery health","now":"unknown","before":"good"})"), std::vector<std::string>{});
}

// A daily trigger whose getters and days collection are set by the test.
class FakeDaily final : public TriggerDaily, public std::enable_shared_from_this<FakeDaily> {
 public:
  // These three results are public so that a test can change what the getters answer between two
  // validations of the same object. By default days and drift hold neither a value nor an error.
  Got<Collection> days;
  // The full name is needed because inside this class Drift is the member function and hides the
  // type. The other getters named like their type do the same.
  Got<::specification::Drift> drift;
  // The default of 32400 lies within 0 to 86400, so this field stays silent until a test sets it
  // otherwise.
  Got<int64_t> secondsFromMidnight{32400, {}};

  Got<TriggerType> Type() const override { return {TriggerType(2), {}}; }
  // The fake is its own kind view. shared_from_this needs an object that a shared_ptr already owns
  // and throws std::bad_weak_ptr otherwise, so make the fake with std::make_shared. The cast drops
  // the const that this method adds.
  std::shared_ptr<Trigger> Type_() const override { return std::const_pointer_cast<FakeDaily>(shared_from_this()); }
  bool IsNil_() const override { return false; }
  Got<::specification::Power> Availability() const override { return {}; }
  Got<Collection> Days(const base::Context&) const override { return days; }
  Got<::specification::Drift> Drift() const override { return drift; }
  Got<bool> NotifyCancel() const override { return Unread<bool>(); }
  Got<bool> NotifyPostpone() const override { return Unread<bool>(); }
  Got<::specification::Quiet> Quiet() const override { return Unread<::specification::Quiet>(); }
  Got<::specification::Scatter> Scatter() const override { return {}; }
  Got<int64_t> SecondsFromMidnight() const override { return secondsFromMidnight; }
};

TEST(TriggerValidators, CollectionsOpenedAreClosedOnEveryPath) {
  const auto ignoring = validation::WithIgnoreDynamicDefaultErrors(Ctx());
  // The lists below get this counter by reference and raise it when they are closed. It must
  // outlive them.
  int closes = 0;
  auto daily = std::make_shared<FakeDaily>();

  // The repeated day makes the validator report something, and the list must still be closed
  // exactly once.
  daily->days = {CountedList(std::vector<Day>{Day(1), Day(1)}, closes), {}};
  EXPECT_EQ(Reported(ValidateTrigger(Ctx(), daily.get())), (std::vector<std::string>{"days {3,3,0,0}"}));
  EXPECT_EQ(closes, 1);

  // A later getter's error: returned without a report, or skipped when the
  // context ignores dynamic defaults; the days are closed either way.
  closes = 0;
  daily->days = {CountedList(std::vector<Day>{Day(1), Day(1)}, closes), {}};
  // The repeated day is found before the drift fails, but the error wins: the call returns no
  // report at all.
  daily->drift = {std::nullopt, ErrDynamicDefaultAccessor};
  auto failed = ValidateTrigger(Ctx(), daily.get());
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(base::Is(failed.error(), ErrDynamicDefaultAccessor));
  EXPECT_EQ(closes, 1);
  // The counter is not reset here, so the expected 2 is one close from the failed call above plus
  // one from this call.
  daily->days = {CountedList(std::vector<Day>{Day(1), Day(1)}, closes), {}};
  EXPECT_EQ(Reported(ValidateTrigger(ignoring, daily.get())), (std::vector<std::string>{"days {3,3,0,0}"}));
  EXPECT_EQ(closes, 2);
  daily->drift = {};

  // A list getter's own error is ignored the same way.
  daily->days = {std::nullopt, ErrDynamicDefaultAccessor};
  // The value of -1 is there to prove that validation went on: with the days error ignored, the
  // later field is still checked and reported.
  daily->secondsFromMidnight = {-1, {}};
  EXPECT_EQ(Reported(ValidateTrigger(ignoring, daily.get())), (std::vector<std::string>{"secondsFromMidnight {4,1,-1,0}"}));
  // Under the plain context the same error ends the call, even though another field would have
  // been reported.
  EXPECT_FALSE(ValidateTrigger(Ctx(), daily.get()).has_value());
  daily->secondsFromMidnight = {32400, {}};

  // A collection failing while it is read, and one that cannot be put back.
  closes = 0;
  // An error raised while the list is read comes back unchanged as the error of the call, and the
  // list is closed all the same.
  daily->days = {std::make_shared<FailingList>(base::New("disk gone"), closes), {}};
  auto broken = ValidateTrigger(Ctx(), daily.get());
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().Message(), "disk gone");
  EXPECT_EQ(closes, 1);
  // This list refuses to be put back to its start. That is an error of the call, not a report, and
  // it too must not leave the list open; the count goes from 1 to 2.
  daily->days = {std::make_shared<OnceOnlyList>(closes), {}};
  auto once = ValidateTrigger(Ctx(), daily.get());
  ASSERT_FALSE(once.has_value());
  EXPECT_EQ(once.error().Message(), "iterator must be restorable");
  EXPECT_EQ(closes, 2);

  // No collection: no count is checked.
  daily->days = {};
  // An absent list differs from an empty one: "days":[] is reported as {4,3,0,1} in the table of
  // bounds, while no list at all passes.
  EXPECT_EQ(Reported(ValidateTrigger(Ctx(), daily.get())), std::vector<std::string>{});
}

TEST(TriggerValidators, ASingleFailureIsTheReportItself) {
  auto r = ValidateTrigger(Ctx(), DecodeWire<privateTrigger>(R"({"type":"daily","secondsFromMidnight":-1})").get());
  // Both conditions must hold before the report is followed: the call succeeded and the report is
  // not null.
  ASSERT_TRUE(r.has_value() && *r);
  // One failure is not wrapped in a parent, so the path of the field is on the returned report
  // itself.
  EXPECT_EQ((*r)->Path(), "secondsFromMidnight");
  EXPECT_EQ((*r)->String(), "secondsFromMidnight: minimum constraint (-1>0)");
  EXPECT_EQ((*r)->PresentationErrors().at("secondsFromMidnight"),
            std::vector<std::string>{"This value -1 is too low. It must be 0 or higher."});

  // Scatter 1 and drift 0 both break their lower bounds, so the two reports need a parent.
  auto two = ValidateTrigger(Ctx(), DecodeWire<privateTrigger>(R"({"type":"once","scatter":1,"drift":0})").get());
  ASSERT_TRUE(two.has_value() && *two);
  EXPECT_EQ((*two)->Path(), "");
  // The parent has an empty path and an entry for that path whose list is empty: it holds no error
  // of its own. A missing entry would make at() throw.
  EXPECT_EQ((*two)->Errors().at(""), std::vector<base::Error>{});
}

// Stand-ins for the cron parser's checks, failing the way it does.
const base::Error errUnsupportedFormat = base::New("unsupported format");
// These errors are wrapped with %w below, so their text stands before the detail, as in "unknown
// nickname: "@often"".
const base::Error errUnknownNickname = base::New("unknown nickname");
const base::Error errInvalidInput = base::New("invalid input");

// Accepts @daily, @hourly, or five to seven fields separated by white space, whose contents it
// does not look at. "* * * *" has four fields and fails with "unsupported format: 4 field
// expression".
base::Error standInParse(const base::Context&, const std::string& text) {
  auto fields = base::Fields(text);
  // Nicknames come before the field count because they are a single field, which the count would
  // reject.
  if (fields.size() == 1 && fields[0].starts_with("@")) {
    if (fields[0] == "@daily" || fields[0] == "@hourly") return {};
    return base::Errorf("%w: %q", errUnknownNickname, std::string(fields[0]));
  }
  if (fields.size() < 5 || fields.size() > 7) {
    return base::Errorf("%w: %d field expression", errUnsupportedFormat, static_cast<int64_t>(fields.size()));
  }
  return {};
}

// Makes a check for one cron field that takes "*" or a plain decimal number from lowest to
// highest, both included. Lists, ranges and steps are refused at their first character that is not
// a digit. The bounds are captured by value because the check outlives this call.
DynamicValidator<std::string> standInField(int64_t lowest, int64_t highest) {
  return [lowest, highest](const base::Context&, const std::string& text) -> base::Error {
    // Trimming happens here, so " 5 " is read as 5 while the hook's log keeps the spaces.
    std::string_view field = base::TrimSpace(text);
    if (field == "*") return {};
    int64_t n = 0;
    for (char c : field) {
      if (c < '0' || c > '9') return base::Errorf("%w: %q", errInvalidInput, std::string(field));
      n = n * 10 + (c - '0');
    }
    // Without digits the loop never runs and n stays 0, which a field starting at 0, such as the
    // minute, would accept. Hence the separate test before the bounds.
    if (field.empty()) return base::Errorf("%w: empty", errInvalidInput);
    if (n < lowest) return base::Errorf("%w: below minimum: %d < %d", errInvalidInput, n, lowest);
    if (n > highest) return base::Errorf("%w: above maximum: %d > %d", errInvalidInput, n, highest);
    return {};
  };
}

// The cron hooks installed for one test, with the calls they saw.
class CronStandIns {
 public:
  // Gives each cron hook a recording check under its own field name. The ranges are what the rows
  // rely on: minute 60 is over 59 and year 1969 is under 1970.
  CronStandIns()
      : whole_(CronDynamicValidator, record("expression", standInParse)),
        second_(CronSecondDynamicValidator, record("second", standInField(0, 59))),
        minute_(CronMinuteDynamicValidator, record("minute", standInField(0, 59))),
        hour_(CronHourDynamicValidator, record("hour", standInField(0, 23))),
        dayOfMonth_(CronDayOfMonthDynamicValidator, record("dayOfMonth", standInField(1, 31))),
        month_(CronMonthDynamicValidator, record("month", standInField(1, 12))),
        dayOfWeek_(CronDayOfWeekDynamicValidator, record("dayOfWeek", standInField(0, 7))),
        year_(CronYearDynamicValidator, record("year", standInField(1970, 2199))) {}

  // One "field=text" entry for each hook call, in call order. It is declared before the hooks, so
  // it is built before them and destroyed after them.
  std::vector<std::string> calls;

 private:
  // Wraps a check so that the text is logged before it is judged. A refused text such as minute 60
  // therefore still appears in the log.
  DynamicValidator<std::string> record(std::string field, DynamicValidator<std::string> check) {
    // The field name and the check are copied, since the parameters end with this call. The
    // captured this pointer means that the object has to stay where it was built while its hooks
    // are installed.
    return [this, field, check](const base::Context& ctx, const std::string& text) {
      calls.push_back(field + "=" + text);
      return check(ctx, text);
    };
  }

  WithValidator<std::string> whole_, second_, minute_, hour_, dayOfMonth_, month_, dayOfWeek_, year_;
};

std::vector<std::string> CheckCron(std::string_view json) {
  auto c = DecodeWire<privateCronExpression>(json);
  return Reported(ValidateCronExpression(Ctx(), c.get()));
}

TEST(CronValidators, LengthsFirstThenTheParser) {
  // Installed once for the whole table, so the rows share one log.
  CronStandIns hooks;
  // One byte over the limit; dropping the first character gives the 1024 bytes that just pass.
  const std::string long1025 = Repeat("*", 1025);
  struct Row {
    std::string json;
    std::vector<std::string> want;
    std::vector<std::string> calls;
  };
  // The last column tells which hooks ran. A segmented expression reads its missing parts as "*",
  // except second and year, which are skipped when absent. The first report stops the hooks but
  // not the length checks: empty minute, hour and day of week are all reported. A month of 342
  // three-byte characters is 1026 bytes, so it fails after the hooks for minute, hour and day of
  // month have run, and the hook for the day of week is skipped. An hour of 1023 spaces and a 5 is
  // 1024 bytes and passes.
  const std::vector<Row> rows = {
      {R"({"type":"single","expression":"* * * * *"})", {}, {"expression=* * * * *"}},
      {R"({"type":"single","expression":"@daily"})", {}, {"expression=@daily"}},
      {R"({"type":"single","expression":"*****"})", {"expression {4,2,5,6}"}, {}},
      {R"({"type":"single","expression":")" + long1025 + R"("})", {"expression {5,2,1025,1024}"}, {}},
      // 1024 bytes pass the length check and reach the parser.
      {R"({"type":"single","expression":")" + long1025.substr(1) + R"("})",
       {"expression: unsupported format: 1 field expression"}, {"expression=" + long1025.substr(1)}},
      {R"({"type":"single","expression":"* * * *"})", {"expression: unsupported format: 4 field expression"},
       {"expression=* * * *"}},
      {R"({"type":"single","expression":"@often"})", {R"(expression: unknown nickname: "@often")"},
       {"expression=@often"}},
      {R"({"type":"segmented"})", {},
       {"minute=*", "hour=*", "dayOfMonth=*", "month=*", "dayOfWeek=*"}},
      {R"({"type":"segmented","minute":"60"})", {"minute: invalid input: above maximum: 60 > 59"},
       {"minute=60"}},
      // An empty second keeps every later hook from running.
      {R"({"type":"segmented","second":"","minute":"60"})", {"second {4,2,0,1}"}, {}},
      {R"({"type":"segmented","minute":"","hour":"","dayOfWeek":""})",
       {"minute {4,2,0,1}", "hour {4,2,0,1}", "dayOfWeek {4,2,0,1}"}, {}},
      {R"({"type":"segmented","year":"1969"})", {"year: invalid input: below minimum: 1969 < 1970"},
       {"minute=*", "hour=*", "dayOfMonth=*", "month=*", "dayOfWeek=*", "year=1969"}},
      // The hook gets the text as it is; the parser trims it.
      {R"({"type":"segmented","second":" 5 "})", {},
       {"second= 5 ", "minute=*", "hour=*", "dayOfMonth=*", "month=*", "dayOfWeek=*"}},
      {R"({"type":"segmented","hour":")" + Repeat(" ", 1023) + R"(5"})", {},
       {"minute=*", "hour=" + Repeat(" ", 1023) + "5", "dayOfMonth=*", "month=*", "dayOfWeek=*"}},
      {R"({"type":"segmented","month":")" + Repeat("\xe2\x82\xac", 342) + R"("})", {"month {5,2,1026,1024}"},
       {"minute=*", "hour=*", "dayOfMonth=*"}},
  };
  for (const Row& row : rows) {
    // Emptied before each row, or the calls of earlier rows would be counted again.
    hooks.calls.clear();
    EXPECT_EQ(CheckCron(row.json), row.want) << row.json;
    EXPECT_EQ(hooks.calls, row.calls) << row.json;
  }
}

TEST(CronValidators, TheUnionDispatchesOnItsType) {
  auto code = [](int64_t c) {
    // The empty minute is a marker: it is reported when the segmented checks are chosen and stays
    // silent otherwise.
    auto e = DecodeWire<privateCronExpression>(R"({"minute":""})");
    e->PrivateType = CronExpressionType(c);
    return Reported(ValidateCronExpression(Ctx(), e.get()));
  };
  // With code 0 the type is the sole report and the minute goes unchecked. Code 3 names no kind
  // and gives a mismatch, and code 2 leads to the segmented checks.
  EXPECT_EQ(code(0), std::vector<std::string>{"type {1,2,0,0}"});
  EXPECT_EQ(code(3), std::vector<std::string>{"type: conditional mismatch"});
  EXPECT_EQ(code(2), std::vector<std::string>{"minute {4,2,0,1}"});
  // Without hooks only the lengths are checked.
  EXPECT_EQ(CheckCron(R"({"type":"segmented","minute":"99"})"), std::vector<std::string>{});
}

}  // namespace
}  // namespace specification

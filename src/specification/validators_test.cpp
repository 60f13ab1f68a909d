// The validators of events, actions, conditions and the records inside
// them, read through the wire records decoded from JSON.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/specification/runtime/core/dynamic_default.h"
#include "common/specification/runtime/core/slice_iterator.h"
#include "common/specification/runtime/validation/constraint.h"
#include "common/specification/runtime/validation/report.h"
#include "specification/api_validators.h"
#include "specification/validators.h"
#include "specification/validators_testing.h"
#include "specification/wire.h"
#include "specification/wire_testing.h"

namespace specification {
namespace {

namespace validation = common::specification::runtime::validation;
using common::specification::runtime::ErrDynamicDefaultAccessor;

// A validator of JSON: decodes the wire record W and validates it as I.
using OfJSON = std::function<Validated(std::string_view)>;

template <class W, class I>
OfJSON Via(Validated (*validate)(const base::Context&, const I*)) {
  return [validate](std::string_view json) {
    auto w = DecodeWire<W>(json);
    return validate(Ctx(), w.get());
  };
}

const OfJSON kAction = Via<privateAction>(ValidateAction);
const OfJSON kCondition = Via<privateCondition>(ValidateCondition);
const OfJSON kEvent = Via<privateEvent>(ValidateEvent);
const OfJSON kExternal = Via<privateExternal>(ValidateExternal);

// An event that passes, but for what follows it.
constexpr std::string_view kEventStart =
    R"({"uniqueID":"e1","name":"Night","triggers":[],"criteria":{"conditions":[]},"actions":[])";

TEST(Validators, AnEventGathersTheFailuresOfItsFieldsActionsAndConditionsUnderTheirPaths) {
  auto r = kEvent(R"({"uniqueID":"e1","name":"","triggers":[],
      "criteria":{"conditions":[{"type":"start up","seconds":30}]},
      "actions":[{"type":"sleep"},{"type":"audio volume","level":150}]})");
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  ASSERT_TRUE(*r);
  EXPECT_EQ((*r)->Path(), "");
  EXPECT_EQ(Constraints(r), (std::vector<Broken>{{"name", 4, 2, 0, 1},
                                                 {"criteria.conditions[0].seconds", 4, 1, 30, 60},
                                                 {"actions[1].level", 5, 1, 150, 100}}));
  EXPECT_EQ(Failures(kEvent(std::string(kEventStart) + "}")), std::vector<Failure>{});
}

TEST(Validators, NestedPathsAndTheEventsOwnRules) {
  struct Case {
    std::string json;
    std::vector<Broken> want;
  };
  const std::string s(kEventStart);
  const std::vector<Case> cases = {
      // No criteria: the required record is unusable, constraint 0.
      {R"({"uniqueID":"e1","name":"n","triggers":[],"actions":[]})", {{"criteria", 0, 2, 0, 0}}},
      {R"({"uniqueID":"e1","name":"n","triggers":[],"actions":[],"criteria":{"requires":"all","conditions":[]},
           "behaviours":["can perform in parallel","can perform in parallel"]})",
       {{"behaviours", 3, 3, 0, 0}}},
      {s + R"(,"tool":"ab"})", {{"tool", 4, 2, 2, 3}}},
      {s + R"(,"notes":""})", {}},
      {R"({"uniqueID":"e1","name":"n","triggers":[],"actions":[],
           "criteria":{"conditions":[{"type":"sun","geolocation":{"latitude":100}}]}})",
       {{"criteria.conditions[0].geolocation.latitude", 5, 1, 100, 90}}},
  };
  for (const Case& c : cases) EXPECT_EQ(Constraints(kEvent(c.json)), c.want) << c.json;
}

TEST(Validators, TheUnionTypeAndItsKinds) {
  // Codes 0, beyond the last kind and negative, through the wire records.
  auto action = [](int64_t code) {
    auto a = std::make_shared<privateAction>();
    a->PrivateType = ActionType(code);
    return ValidateAction(Ctx(), a.get());
  };
  auto condition = [](int64_t code) {
    auto c = std::make_shared<privateCondition>();
    c->PrivateType = ConditionType(code);
    return ValidateCondition(Ctx(), c.get());
  };
  for (const auto& v : {action(0), condition(0)}) {
    ASSERT_TRUE(v && *v);
    ASSERT_EQ(Failures(v), (std::vector<Failure>{{"type", "zero constraint"}}));
    EXPECT_EQ((*v)->PresentationErrors().at("type"), std::vector<std::string>{"The value is not a valid choice."});
    // The one shared instance, never a copy.
    EXPECT_TRUE((*v)->Errors().at("type").front() == validation::ErrZeroConstraint);
  }
  for (const auto& v : {action(32), action(-1), condition(21), condition(-1)}) {
    EXPECT_EQ(Failures(v), (std::vector<Failure>{{"type", "conditional mismatch"}}));
  }
  // A program of no known type: its common fields are still examined, the
  // mismatch comes last.
  auto program = DecodeWire<privateExternal>(R"({"user":"","group":"staff"})");
  program->PrivateType = ExternalType(3);
  EXPECT_EQ(Failures(ValidateExternal(Ctx(), program.get())),
            (std::vector<Failure>{{"user", "minimum constraint (0>1)"}, {"type", "conditional mismatch"}}));
  // Only 0 is refused: a code beyond an enumeration's last value passes.
  auto mute = std::make_shared<privateAction>();
  mute->PrivateType = ActionType::kAudioMute;
  mute->PrivateAudioDevice = AudioDevice(99);
  EXPECT_EQ(Failures(ValidateAction(Ctx(), mute.get())), std::vector<Failure>{});
  mute->PrivateAudioDevice = AudioDevice(0);
  EXPECT_EQ(Failures(ValidateAction(Ctx(), mute.get())), (std::vector<Failure>{{"audioDevice", "zero constraint"}}));
  // Unset: the union's default kind (sleep; boolean), which passes.
  EXPECT_EQ(Failures(kAction("{}")), std::vector<Failure>{});
  EXPECT_EQ(Failures(kCondition(R"({"days":[]})")), std::vector<Failure>{});
  // A kind's report stands beside "type", without a level of its own.
  EXPECT_EQ(Constraints(kCondition(R"({"type":"start up","seconds":30})")),
            (std::vector<Broken>{{"seconds", 4, 1, 30, 60}}));
  // An unset cron type is the zero choice inside the action's "cron".
  auto cron = std::make_shared<privateAction>();
  cron->PrivateType = ActionType::kAwaitCron;
  cron->PrivateCron = std::make_shared<privateCronExpression>();
  cron->PrivateCron->PrivateType = CronExpressionType(0);
  EXPECT_EQ(Failures(ValidateAction(Ctx(), cron.get())), (std::vector<Failure>{{"cron.type", "zero constraint"}}));
}

TEST(Validators, AGetterErrorEndsTheValidationUnlessTheContextIgnoresDynamicDefaults) {
  // An event's identifier comes from a hook while unset: before expansion
  // its getter fails with the dynamic-default error.
  auto ev = DecodeWire<privateEvent>(R"({"name":"","triggers":[],"criteria":{"conditions":[]},"actions":[]})");
  auto kept = ValidateEvent(Ctx(), ev.get());
  ASSERT_FALSE(kept.has_value());
  EXPECT_TRUE(base::Is(kept.error(), ErrDynamicDefaultAccessor));
  auto ignoring = validation::WithIgnoreDynamicDefaultErrors(Ctx());
  EXPECT_EQ(Constraints(ValidateEvent(ignoring, ev.get())), (std::vector<Broken>{{"name", 4, 2, 0, 1}}));
  // A value held as another alternative than the kind reads is an error,
  // not a report, whatever came before it.
  auto c = kCondition(R"({"type":"time range","notBefore":-5,"notAfter":"2026-01-01T00:00:00Z"})");
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().Message(), "multitype: value is not a *int");
}

// Every bounded field at both bounds and one step outside each, from the
// limits the validators are written to.
TEST(Validators, EveryBoundIsInclusive) {
  struct Bound {
    OfJSON validate;
    std::string before, after;  // the JSON around the value
    bool text;                  // a length in bytes, else a number
    int64_t lo, hi;
    std::string path;
  };
  const std::string e(kEventStart);
  const std::vector<Bound> bounds = {
      {kAction, R"({"type":"sleep","seconds":)", "}", false, 60, 2678400, "seconds"},
      {kAction, R"({"type":"warn","seconds":)", "}", false, 1, 60, "seconds"},
      {kAction, R"({"type":"await duration","seconds":)", "}", false, 1, 2678400, "seconds"},
      {kAction, R"({"type":"await relative date","seconds":)", "}", false, 1, 2678400, "seconds"},
      {kAction, R"({"type":"await daily","secondsFromMidnight":)", "}", false, 0, 86400, "secondsFromMidnight"},
      {kAction, R"({"type":"await once","date":"2026-01-01T00:00:00Z","scatter":)", "}", false, 60, 43200, "scatter"},
      {kAction, R"({"type":"await once","date":"2026-01-01T00:00:00Z","drift":)", "}", false, 1, 2678400, "drift"},
      {kAction, R"({"type":"await sun","geolocation":{},"offset":)", "}", false, -86400, 86400, "offset"},
      {kAction, R"({"type":"await inactivity","secondsOfInactivity":)", "}", false, 1, 86400, "secondsOfInactivity"},
      {kAction, R"({"type":"await inactivity","triggerLimit":)", "}", false, 0, 86400, "triggerLimit"},
      {kAction, R"({"type":"await log in","sessionAge":)", "}", false, 0, 86400, "sessionAge"},
      {kAction, R"({"type":"await user session time","sessionAge":)", "}", false, 0, 86400, "sessionAge"},
      {kAction, R"({"type":"await user session time","drift":)", "}", false, 1, 2678400, "drift"},
      {kAction, R"({"type":"await power remaining","capacity":)", "}", false, 0, 100, "capacity"},
      {kAction, R"({"type":"await power remaining","secondsRemaining":)", "}", false, 1, 86400, "secondsRemaining"},
      {kAction, R"({"type":"audio volume","level":)", "}", false, 0, 100, "level"},
      {kAction, R"({"type":"warn","image":)", "}", true, 1, 1024, "image"},
      {kAction, R"({"type":"warn","message":)", "}", true, 1, 1024, "message"},
      {kAction, R"({"type":"notification","notification":)", "}", true, 1, 1024, "notification"},
      {kCondition, R"({"type":"time range","notBefore":)", "}", false, 0, 86400, "notBefore"},
      {kCondition, R"({"type":"time range","notAfter":)", "}", false, 0, 86400, "notAfter"},
      {kCondition, R"({"type":"start up","seconds":)", "}", false, 60, 2678400, "seconds"},
      {kCondition, R"({"type":"inactive","secondsOfInactivity":)", "}", false, 1, 86400, "secondsOfInactivity"},
      {kCondition, R"({"type":"user session time","sessionAge":)", "}", false, 0, 2678400, "sessionAge"},
      {kCondition, R"({"type":"power remaining","currentCapacity":)", "}", false, 0, 100, "currentCapacity"},
      {kCondition, R"({"type":"power remaining","secondsRemaining":)", "}", false, -2678400, 2678400,
       "secondsRemaining"},
      {kCondition, R"({"type":"audio volume","level":)", "}", false, 0, 100, "level"},
      {kEvent, R"({"uniqueID":)", R"(,"name":"n","triggers":[],"criteria":{"conditions":[]},"actions":[]})", true, 1, 255,
       "uniqueID"},
      {kEvent, e + R"(,"name":)", "}", true, 1, 255, "name"},
      {kEvent, e + R"(,"notes":)", "}", true, 0, 4048, "notes"},
      {kEvent, e + R"(,"image":)", "}", true, 1, 1024, "image"},
      {kEvent, e + R"(,"tool":)", "}", true, 3, 1024, "tool"},
      {kExternal, R"({"type":"external","executable":"/x","user":)", "}", true, 1, 1024, "user"},
      {kExternal, R"({"type":"external","executable":"/x","group":)", "}", true, 1, 1024, "group"},
      {kExternal, R"({"type":"external","executable":"/x","rootDirectory":)", "}", true, 1, 65536, "rootDirectory"},
      {kExternal, R"({"type":"external","executable":"/x","workingDirectory":)", "}", true, 1, 65536,
       "workingDirectory"},
      {kExternal, R"({"type":"external","executable":"/x","redirectStandardOut":)", "}", true, 1, 65536,
       "redirectStandardOut"},
      {kExternal, R"({"type":"external","executable":"/x","redirectStandardError":)", "}", true, 1, 65536,
       "redirectStandardError"},
      {kExternal, R"({"type":"external","executable":"/x","processSchedulingPriority":)", "}", false, -20, 20,
       "processSchedulingPriority"},
      {kExternal, R"({"type":"external","executable":"/x","fileCreationModeMask":)", "}", false, 0, 4294967295,
       "fileCreationModeMask"},
      {kExternal, R"({"type":"external","executable":)", "}", true, 2, 65536, "executable"},
      {kExternal, R"({"type":"inline","inline":)", "}", true, 1, 65536, "inline"},
      {Via<privateEnvironmentVariable>(ValidateEnvironmentVariable), R"({"value":"v","name":)", "}", true, 1, 65536,
       "name"},
      {Via<privateEnvironmentVariable>(ValidateEnvironmentVariable), R"({"name":"n","value":)", "}", true, 0, 65536,
       "value"},
      {Via<privateExternalCriterion>(ValidateExternalCriterion), R"({"type":"contains","value":)", "}", true, 1,
       16384, "value"},
      {Via<privateApplicationDescription>(ValidateApplicationDescription), R"({"path":)", "}", true, 1, 65536,
       "path"},
      {Via<privateApplicationDescription>(ValidateApplicationDescription), R"({"user":)", "}", true, 1, 1024,
       "user"},
  };
  auto text = [](bool is_text, int64_t n) {
    return is_text ? "\"" + std::string(static_cast<size_t>(n), 'a') + "\"" : std::to_string(n);
  };
  const int64_t kind_of[] = {1, 2};
  for (const Bound& b : bounds) {
    const int64_t kind = kind_of[b.text];
    for (int64_t n : {b.lo, b.hi}) {
      EXPECT_EQ(Constraints(b.validate(b.before + text(b.text, n) + b.after)), std::vector<Broken>{})
          << b.before << n;
    }
    if (!b.text || b.lo > 0) {
      EXPECT_EQ(Constraints(b.validate(b.before + text(b.text, b.lo - 1) + b.after)),
                (std::vector<Broken>{{b.path, 4, kind, b.lo - 1, b.lo}}))
          << b.before << b.lo - 1;
    }
    EXPECT_EQ(Constraints(b.validate(b.before + text(b.text, b.hi + 1) + b.after)),
              (std::vector<Broken>{{b.path, 5, kind, b.hi + 1, b.hi}}))
        << b.before << b.hi + 1;
  }
}

TEST(Validators, LengthsCountBytesAndListsTheirItems) {
  std::string two_byte_512, two_byte_513;
  for (int i = 0; i < 512; ++i) two_byte_512 += "é";
  two_byte_513 = two_byte_512 + "é";
  EXPECT_EQ(Constraints(kAction(R"({"type":"warn","message":")" + two_byte_512 + R"("})")), std::vector<Broken>{});
  EXPECT_EQ(Constraints(kExternal(R"({"type":"external","executable":"/x","user":")" + two_byte_513 + R"("})")),
            (std::vector<Broken>{{"user", 5, 2, 1026, 1024}}));

  auto strings = [](int n) {
    std::string out = "[";
    for (int i = 0; i < n; ++i) out += i ? ",\"\"" : "\"\"";
    return out + "]";
  };
  EXPECT_EQ(Constraints(kExternal(R"({"executable":"/x","arguments":)" + strings(65536) + "}")),
            std::vector<Broken>{});
  EXPECT_EQ(Constraints(kExternal(R"({"executable":"/x","arguments":)" + strings(65537) + "}")),
            (std::vector<Broken>{{"arguments", 5, 3, 65537, 65536}}));
  auto app = Via<privateApplicationDescription>(ValidateApplicationDescription);
  EXPECT_EQ(Constraints(app(R"({"open":)" + strings(65537) + "}")),
            (std::vector<Broken>{{"open", 5, 3, 65537, 65536}}));
  // Repeats: one report however many; codes are not checked one by one.
  EXPECT_EQ(Constraints(app(R"({"behaviours":["print","print","print"]})")),
            (std::vector<Broken>{{"behaviours", 3, 3, 0, 0}}));

  const std::vector<std::pair<std::string, std::vector<Broken>>> days = {
      {"[]", {{"days", 4, 3, 0, 1}}},
      {R"(["Monday","Monday"])", {{"days", 3, 3, 0, 0}}},
      {R"(["Saturday","Sunday","Monday","Tuesday","Wednesday","Thursday","Friday"])", {}},
  };
  for (const auto& [list, want] : days) {
    EXPECT_EQ(Constraints(kAction(R"({"type":"await daily","days":)" + list + "}")), want) << list;
    EXPECT_EQ(Constraints(kCondition(R"({"type":"days","days":)" + list + "}")), want) << list;
  }
  EXPECT_EQ(Constraints(kCondition(R"({"type":"running processes","processes":[]})")),
            (std::vector<Broken>{{"processes", 4, 3, 0, 1}}));
}

TEST(Validators, IrregularPaths) {
  struct Case {
    OfJSON validate;
    std::string json;
    std::vector<Failure> want;
  };
  const std::vector<Case> cases = {
      // One field, two paths: the missing record under its property-list
      // key, its own failures under its JSON name.
      {kAction, R"({"type":"launch application"})", {{"application description", "constraint error"}}},
      {kAction, R"({"type":"launch application","applicationDescription":{"path":""}})",
       {{"applicationDescription.path", "minimum constraint (0>1)"}}},
      // The variant's failures stand beside the common fields.
      {kExternal, R"({"type":"external","executable":"x","user":""})",
       {{"user", "minimum constraint (0>1)"}, {"executable", "minimum constraint (1>2)"}}},
      {kExternal, R"({"type":"external","executable":"/x","arguments":["",""],
                      "additionalEnvironment":[{"name":"A","value":""},{"name":"","value":"v"}]})",
       {{"additionalEnvironment[1].name", "minimum constraint (0>1)"}}},
      {kExternal, R"({"type":"inline","inline":"echo","encoding":"UTF-8","executable":""})", {}},
      {Via<privateExternalCriterion>(ValidateExternalCriterion), R"({"type":"exit code"})",
       {{"type", "conditional mismatch"}}},
      {Via<privateExternalCriterion>(ValidateExternalCriterion), R"({"type":"interpret"})", {}},
      // A list's element failures under the list's name and the index.
      {kAction, R"({"type":"warn","seconds":0,"context":[{"name":"a","value":""},{"name":"","value":"b"}]})",
       {{"seconds", "minimum constraint (0>1)"}, {"context[1].name", "minimum constraint (0>1)"}}},
      {kAction, R"({"type":"notification","notification":"n","context":[]})", {}},
      {kCondition, R"({"type":"running processes","processes":[{"name":"Finder"},{"name":""}]})",
       {{"processes[1].name", "minimum constraint (0>1)"}}},
      {kCondition, R"({"type":"running processes","processes":[{"name":"Finder"},{"name":"Finder"}]})",
       {{"processes", "unique constraint"}}},
      {kCondition, R"({"type":"sun","notBefore":"sunset","notAfter":"sunrise","geolocation":{}})", {}},
      {kCondition, R"({"type":"date range","notBefore":5,"notAfter":"sunset"})", {}},
      {kCondition, R"({"type":"execute external","external":{"user":""}})", 
       {{"external.user", "minimum constraint (0>1)"}, {"external.executable", "minimum constraint (0>2)"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(Failures(c.validate(c.json)), c.want) << c.json;

  // A required record left absent: unusable (constraint 0), not "required".
  auto exec = std::make_shared<privateAction>();
  exec->PrivateType = ActionType::kExecuteExternal;
  exec->PrivateContinue = ExternalContinues(0);
  EXPECT_EQ(Failures(ValidateAction(Ctx(), exec.get())),
            (std::vector<Failure>{{"external", "constraint error"}, {"continue", "zero constraint"}}));
}

TEST(Validators, Coordinates) {
  auto geo = [](double lat, double lon) {
    auto g = std::make_shared<privateGeolocation>();
    g->PrivateLatitude = Latitude(lat);
    g->PrivateLongitude = Longitude(lon);
    return ValidateGeolocation(Ctx(), g.get());
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(Constraints(geo(90, 180)), std::vector<Broken>{});
  EXPECT_EQ(Constraints(geo(-90, -180)), std::vector<Broken>{});
  EXPECT_EQ(Constraints(geo(90.0001, 0)), (std::vector<Broken>{{"latitude", 5, 1, 90, 90}}));
  EXPECT_EQ(Constraints(geo(0, -180.5)), (std::vector<Broken>{{"longitude", 4, 1, -180, -180}}));
  // Not a number is in no range, and no encoding could carry it.
  EXPECT_EQ(Constraints(geo(nan, 0)), (std::vector<Broken>{{"latitude", 0, 1, 0, 0}}));
  EXPECT_EQ(Constraints(geo(0, -inf)),
            (std::vector<Broken>{{"longitude", 4, 1, std::numeric_limits<int64_t>::min(), -180}}));

  EXPECT_EQ(Constraints(ValidateAPIAstronomicSunObservation(Ctx(), AstronomicalSunEvent(0), Latitude(100), 0, {})),
            (std::vector<Broken>{{"sun observation", 1, 2, 0, 0}, {"sun observation", 5, 1, 100, 90}}));
  EXPECT_EQ(Constraints(ValidateAPIAstronomicSunObservation(Ctx(), AstronomicalSunEvent(1), 0, nan, {})),
            (std::vector<Broken>{{"sun observation", 0, 1, 0, 0}}));
}

TEST(Validators, HooksRunOnlyWhileNothingIsReported) {
  std::vector<int64_t> seen;
  WithValidator<int64_t> seconds(SecondsDynamicValidator, [&](const base::Context&, const int64_t& v) -> base::Error {
    seen.push_back(v);
    return base::Errorf("seconds %d refused", v);
  });
  EXPECT_EQ(Constraints(kCondition(R"({"type":"start up","seconds":30})")),
            (std::vector<Broken>{{"seconds", 4, 1, 30, 60}}));
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(Failures(kCondition(R"({"type":"start up","seconds":300})")),
            (std::vector<Failure>{{"seconds", "seconds 300 refused"}}));
  EXPECT_EQ(seen, std::vector<int64_t>{300});

  // An earlier field's failure keeps a later hook from running.
  seen.clear();
  auto login = std::make_shared<privateAction>();
  login->PrivateType = ActionType::kAwaitLogIn;
  login->PrivateSessionType = UserSessionType(0);
  login->PrivateSessionAge = 10;
  EXPECT_EQ(Failures(ValidateAction(Ctx(), login.get())), (std::vector<Failure>{{"sessionType", "zero constraint"}}));
  EXPECT_TRUE(seen.empty());
  login->PrivateSessionType = UserSessionType::kGraphical;
  EXPECT_EQ(Failures(ValidateAction(Ctx(), login.get())), (std::vector<Failure>{{"sessionAge", "seconds 10 refused"}}));
  EXPECT_EQ(seen, std::vector<int64_t>{10});

  // A nested record's failure counts too; the hook gets the record itself.
  int geolocations = 0;
  WithValidator<std::shared_ptr<Geolocation>> geo(
      GeolocationDynamicValidator, [&](const base::Context&, const std::shared_ptr<Geolocation>& g) -> base::Error {
        ++geolocations;
        EXPECT_DOUBLE_EQ(g->Latitude().value->value, 10);
        return {};
      });
  EXPECT_EQ(Constraints(kCondition(R"({"type":"sun","geolocation":{"latitude":95}})")).size(), 1u);
  EXPECT_EQ(geolocations, 0);
  EXPECT_EQ(Constraints(kCondition(R"({"type":"sun","geolocation":{"latitude":10}})")).size(), 0u);
  EXPECT_EQ(geolocations, 1);
}

TEST(Validators, TheEventStoreOperations) {
  auto events = [](std::string_view json) {
    auto list = std::make_shared<std::vector<std::shared_ptr<privateEvent>>>();
    base::Error err = base::json::Unmarshal(json, *list);
    EXPECT_FALSE(err) << err.Message();
    auto it = common::specification::runtime::NewSliceIterator(list);
    EXPECT_TRUE(it.has_value());
    return it.value();
  };
  const std::string ok(std::string(kEventStart) + "}");
  auto twins = events("[" + ok + "," + ok + "]");
  EXPECT_EQ(Failures(ValidateAPIEventStoreStore(Ctx(), twins.get(), false)),
            (std::vector<Failure>{{"store", "unique constraint"}}));
  auto third = events("[" + ok + R"(,{"uniqueID":"e2","name":"b","triggers":[],"criteria":{"conditions":[]},"actions":[]},)" +
                      R"({"uniqueID":"e3","name":"","triggers":[],"criteria":{"conditions":[]},"actions":[]}])");
  EXPECT_EQ(Constraints(ValidateAPIEventStoreStore(Ctx(), third.get(), false)),
            (std::vector<Broken>{{"store[2].name", 4, 2, 0, 1}}));
  EXPECT_EQ(Failures(ValidateAPIEventStoreStore(Ctx(), nullptr, true)), std::vector<Failure>{});
  // The list is walked, not consumed: the caller reads it from the start.
  auto first = third->Next(Ctx());
  ASSERT_TRUE(first && first->To<std::shared_ptr<Event>>());
  EXPECT_EQ((*first->To<std::shared_ptr<Event>>())->UniqueID().value->value, "e1");

  EXPECT_EQ(Constraints(ValidateAPIAuthorisationApplyRight(Ctx(), UniqueID(""), AuthorisationRule(0))),
            (std::vector<Broken>{{"apply right", 4, 2, 0, 1}, {"apply right", 1, 2, 0, 0}}));
  EXPECT_EQ(Constraints(ValidateAPIAuthorisationApplyRight(Ctx(), UniqueID(std::string(256, 'x')), std::nullopt)),
            (std::vector<Broken>{{"apply right", 5, 2, 256, 255}}));
  EXPECT_EQ(Constraints(ValidateAPIAuthorisationApplyRight(Ctx(), UniqueID("x"), AuthorisationRule(3))),
            std::vector<Broken>{});
  EXPECT_EQ(Constraints(ValidateAPIEventStoreRemove(Ctx(), UniqueID(""))),
            (std::vector<Broken>{{"remove", 4, 2, 0, 1}}));
  EXPECT_EQ(Constraints(ValidateAPIEventStoreHistory(Ctx(), UniqueID(""))),
            (std::vector<Broken>{{"history", 4, 2, 0, 1}}));
  for (auto* set : {ValidateAPIAudioSetSystemVolume, ValidateAPIAudioSetSystemMasterVolume}) {
    EXPECT_EQ(Constraints(set(Ctx(), AudioVolume(0))), std::vector<Broken>{});
    EXPECT_EQ(Constraints(set(Ctx(), AudioVolume(100))), std::vector<Broken>{});
  }
  EXPECT_EQ(Constraints(ValidateAPIAudioSetVolume(Ctx(), AudioVolume(-1))),
            (std::vector<Broken>{{"set volume", 4, 1, -1, 0}}));
  EXPECT_EQ(Constraints(ValidateAPIAudioSetSystemVolume(Ctx(), AudioVolume(101))),
            (std::vector<Broken>{{"set system volume", 5, 1, 101, 100}}));
}

}  // namespace
}  // namespace specification

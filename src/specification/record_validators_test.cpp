// The validators of power-source filters, process signatures, resource
// limits, samples, log messages and notification context values.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/format.h"
#include "common/specification/runtime/core/dynamic_default.h"
#include "common/specification/runtime/validation/report.h"
#include "specification/hooks.h"
#include "specification/validator_fakes_testing.h"
#include "specification/validators.h"
#include "specification/validators_testing.h"
#include "specification/wire.h"
#include "specification/wire_testing.h"

namespace specification {
namespace {

namespace validation = common::specification::runtime::validation;
using common::specification::runtime::ErrDynamicDefaultAccessor;

std::string Bytes(size_t n) { return std::string(n, 'x'); }
// 342 three-byte characters: 1026 bytes.
const std::string kWide1026 = [] {
  std::string s;
  for (int i = 0; i < 342; ++i) s += "\xe2\x82\xac";
  return s;
}();

template <class W>
using PatchOf = std::function<void(W&)>;

// Decodes json into the wire record W, applies patch, validates with v.
template <class W, class I>
std::vector<std::string> Check(Validated (*v)(const base::Context&, const I*), const std::string& json,
                               const PatchOf<W>& patch = nullptr) {
  auto w = DecodeWire<W>(json);
  if (patch) patch(*w);
  return Reported(v(Ctx(), w.get()));
}

template <class W>
struct Row {
  std::string json;
  std::vector<std::string> want;
  PatchOf<W> patch = nullptr;
};

TEST(FilterValidators, FieldsInOrderAtTheirBounds) {
  using W = privatePowerSourceFilter;
  const std::vector<Row<W>> rows = {
      {"{}", {}},
      {R"({"charging":true})", {}},
      {"{}", {"transportType {1,2,0,0}"}, [](W& f) { f.PrivateTransportType = PowerSourceType(0); }},
      {"{}", {}, [](W& f) { f.PrivateTransportType = PowerSourceType(9); }},
      {R"({"name":""})", {"name {4,2,0,1}"}},
      {R"({"name":")" + Bytes(1024) + R"("})", {}},
      {R"({"name":")" + Bytes(1025) + R"("})", {"name {5,2,1025,1024}"}},
      {R"({"name":")" + kWide1026 + R"("})", {"name {5,2,1026,1024}"}},
      {"{}", {"comparison {1,2,0,0}"}, [](W& f) { f.PrivateComparison = Comparison(0); }},
      {R"({"options":["case sensitive","case sensitive","case sensitive"]})", {"options {3,3,0,0}"}},
      {R"({"options":["case sensitive"]})", {}},
      {R"({"options":[]})", {}},
      {"{}", {}, [](W& f) { f.PrivateOptions = std::vector<ComparisonOption>{ComparisonOption(0), ComparisonOption(7)}; }},
      {R"({"name":"","options":["case sensitive","case sensitive"]})", {"transportType {1,2,0,0}", "name {4,2,0,1}",
                                                                       "options {3,3,0,0}"},
       [](W& f) { f.PrivateTransportType = PowerSourceType(0); }},
  };
  for (const auto& row : rows) EXPECT_EQ(Check<W>(ValidatePowerSourceFilter, row.json, row.patch), row.want) << row.json;
}

TEST(FilterValidators, TheNameHookRunsOnlyWhenNothingFailedBefore) {
  std::vector<std::string> calls;
  WithValidator<std::string> hook(PowerSourceNameDynamicValidator, [&](const base::Context&, const std::string& n) {
    calls.push_back(n);
    return base::New("no such battery");
  });
  EXPECT_EQ(Check<privatePowerSourceFilter>(ValidatePowerSourceFilter, R"({"name":"InternalBattery-0"})",
                                            [](auto& f) { f.PrivateTransportType = PowerSourceType(0); }),
            std::vector<std::string>{"transportType {1,2,0,0}"});
  EXPECT_EQ(calls, std::vector<std::string>{});
  EXPECT_EQ(Check<privatePowerSourceFilter>(ValidatePowerSourceFilter,
                                            R"({"transportType":"serial","name":"InternalBattery-0"})"),
            std::vector<std::string>{"name: no such battery"});
  EXPECT_EQ(calls, std::vector<std::string>{"InternalBattery-0"});
}

// A process signature whose type and view are chosen by the test.
class FakeSignature final : public ProcessSignature {
 public:
  FakeSignature(int64_t code, std::shared_ptr<ProcessSignature> view) : code_(code), view_(std::move(view)) {}
  Got<::specification::Comparison> Comparison() const override { return {}; }
  Got<Collection> Options(const base::Context&) const override { return {}; }
  Got<ProcessSignatureType> Type() const override { return {ProcessSignatureType(code_), {}}; }
  std::shared_ptr<ProcessSignature> Type_() const override { return view_; }
  bool IsNil_() const override { return false; }

 private:
  int64_t code_;
  std::shared_ptr<ProcessSignature> view_;
};

TEST(SignatureValidators, TypeFieldsThenTheVariant) {
  using W = privateProcessSignature;
  auto code = [](int64_t c) { return [c](W& s) { s.PrivateType = ProcessSignatureType(c); }; };
  const std::vector<Row<W>> rows = {
      {R"({"name":""})", {"type {1,2,0,0}"}, code(0)},
      {R"({"name":"Mail"})", {"type: conditional mismatch"}, code(4)},
      {R"({"name":"Mail"})", {"type: conditional mismatch"}, code(-1)},
      // No type set reads as "name".
      {R"({"name":""})", {"name {4,2,0,1}"}},
      {R"({"type":"name","name":"","options":["case sensitive","case sensitive"]})",
       {"comparison {1,2,0,0}", "options {3,3,0,0}", "name {4,2,0,1}"},
       [](W& s) { s.PrivateComparison = Comparison(0); }},
      {R"({"type":"bundle identifier","bundleIdentifier":")" + Bytes(1024) + R"("})", {}},
      {R"({"type":"bundle identifier","bundleIdentifier":")" + Bytes(1025) + R"("})",
       {"bundleIdentifier {5,2,1025,1024}"}},
      {R"({"type":"bundle identifier"})", {"bundleIdentifier {4,2,0,1}"}},
      {R"({"type":"localised name","localisedName":"x"})", {}},
      {R"({"type":"localised name","localisedName":")" + kWide1026 + R"("})", {"localisedName {5,2,1026,1024}"}},
      {R"({"type":"name","name":")" + Bytes(1024) + R"("})", {}},
  };
  for (const auto& row : rows) EXPECT_EQ(Check<W>(ValidateProcessSignature, row.json, row.patch), row.want) << row.json;

  auto nameView = DecodeWire<W>(R"({"type":"name","name":"Mail"})")->Type_();
  FakeSignature bundle(1, nameView);
  EXPECT_EQ(Reported(ValidateProcessSignature(Ctx(), &bundle)), std::vector<std::string>{"type: conditional mismatch"});
}

TEST(SignatureValidators, TheVariantHookGetsTheText) {
  std::vector<std::string> calls;
  WithValidator<std::string> names(ProcessNameDynamicValidator, [&](const base::Context&, const std::string& n) {
    calls.push_back(n);
    return base::Error();
  });
  EXPECT_EQ(Check<privateProcessSignature>(ValidateProcessSignature, R"({"type":"name","name":"Mail"})"),
            std::vector<std::string>{});
  EXPECT_EQ(Check<privateProcessSignature>(ValidateProcessSignature, R"({"type":"name","name":"Mail"})",
                                           [](auto& s) { s.PrivateComparison = Comparison(0); }),
            std::vector<std::string>{"comparison {1,2,0,0}"});
  // The variant is checked in a call of its own, whose list is still empty:
  // the signature's failed comparison does not keep its hook from running.
  EXPECT_EQ(calls, (std::vector<std::string>{"Mail", "Mail"}));
}

TEST(ResourceLimitValidators, EveryLimitAtItsBounds) {
  struct Limit {
    const char* key;
    int64_t minimum;
  };
  const Limit limits[] = {{"coreSize", 0},      {"cpuTime", 1},           {"dataSegment", 0},
                          {"fileSize", 0},      {"memoryLock", 0},        {"numberOfFiles", 3},
                          {"numberOfProcesses", 0}, {"residentSetSize", 0}, {"stackSize", 0}};
  constexpr int64_t kMax = 2147483647;
  for (const Limit& l : limits) {
    auto check = [&](int64_t v) {
      return Check<privateResourceLimits>(ValidateResourceLimits, base::Sprintf(R"({"%s":%d})", l.key, v));
    };
    EXPECT_EQ(check(l.minimum), std::vector<std::string>{}) << l.key;
    EXPECT_EQ(check(kMax), std::vector<std::string>{}) << l.key;
    EXPECT_EQ(check(l.minimum - 1), std::vector<std::string>{base::Sprintf("%s {4,1,%d,%d}", l.key, l.minimum - 1,
                                                                           l.minimum)});
    EXPECT_EQ(check(kMax + 1), std::vector<std::string>{base::Sprintf("%s {5,1,2147483648,2147483647}", l.key)});
  }
  EXPECT_EQ(Check<privateResourceLimits>(ValidateResourceLimits, "{}"), std::vector<std::string>{});
  EXPECT_EQ(Check<privateResourceLimits>(ValidateResourceLimits, R"({"coreSize":-1,"cpuTime":0})"),
            (std::vector<std::string>{"coreSize {4,1,-1,0}", "cpuTime {4,1,0,1}"}));
}

TEST(ResourceLimitValidators, HooksStopAtTheFirstFailure) {
  std::vector<std::string> calls;
  auto recorder = [&](std::string name) {
    return [&calls, name](const base::Context&, const int64_t& v) {
      calls.push_back(base::Sprintf("%s %d", name, v));
      return base::Error();
    };
  };
  WithValidator<int64_t> size(ResourceSizeDynamicValidator, recorder("size"));
  WithValidator<int64_t> seconds(SecondsDynamicValidator, recorder("seconds"));
  WithValidator<int64_t> files(NumberOfFilesDynamicValidator, recorder("files"));
  WithValidator<int64_t> processes(NumberOfProcessesDynamicValidator, recorder("processes"));
  EXPECT_EQ(Check<privateResourceLimits>(ValidateResourceLimits,
                                         R"({"coreSize":1,"cpuTime":2,"dataSegment":3,"fileSize":4294967296,
                                             "memoryLock":5,"numberOfFiles":6,"numberOfProcesses":7,
                                             "residentSetSize":8,"stackSize":9})"),
            std::vector<std::string>{"fileSize {5,1,4294967296,2147483647}"});
  EXPECT_EQ(calls, (std::vector<std::string>{"size 1", "seconds 2", "size 3"}));

  calls.clear();
  EXPECT_EQ(Check<privateResourceLimits>(ValidateResourceLimits, R"({"numberOfFiles":6,"numberOfProcesses":7})"),
            std::vector<std::string>{});
  EXPECT_EQ(calls, (std::vector<std::string>{"files 6", "processes 7"}));
}

// A sample that passes: an external program and one criterion.
constexpr std::string_view kSampleTail = R"("external":{"executable":"/bin/echo"},"criteria":[{"type":"equal","value":1}]})";

TEST(SampleValidators, NumbersCriteriaAndTheSource) {
  using W = privateSample;
  const std::vector<Row<W>> rows = {
      {"{", {}},
      {R"({"initialDelay":0,"frequency":0,"window":1,"limit":1,)", {}},
      {R"({"initialDelay":2678400,"frequency":2678400,"window":3600,"limit":2678400,)", {}},
      {R"({"initialDelay":-1,)", {"initialDelay {4,1,-1,0}"}},
      {R"({"initialDelay":2678401,)", {"initialDelay {5,1,2678401,2678400}"}},
      {R"({"frequency":-1,)", {"frequency {4,1,-1,0}"}},
      {R"({"frequency":2678401,)", {"frequency {5,1,2678401,2678400}"}},
      {R"({"window":0,)", {"window {4,1,0,1}"}},
      {R"({"window":3601,)", {"window {5,1,3601,3600}"}},
      {R"({"limit":0,)", {"limit {4,1,0,1}"}},
      {R"({"limit":2678401,)", {"limit {5,1,2678401,2678400}"}},
      {"{", {"source {1,2,0,0}"}, [](W& s) { s.PrivateSource = SourceType(0); }},
      {R"({"window":0,)", {"window {4,1,0,1}", "source: conditional mismatch"},
       [](W& s) { s.PrivateSource = SourceType(2); }},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(Check<W>(ValidateSample, row.json + std::string(kSampleTail), row.patch), row.want) << row.json;
  }

  const std::vector<Row<W>> criteria = {
      {R"({"external":{"executable":"/bin/echo"},"criteria":[]})", {"criteria {4,3,0,1}"}},
      {R"({"external":{"executable":"/bin/echo"},
           "criteria":[{"type":"equal","value":1,"result":true},{"type":"equal","value":1,"result":true}]})",
       {"criteria {3,3,0,0}"}},
      {R"({"external":{"executable":"/bin/echo"},"criteria":[{"type":"equal","value":-5}]})",
       {"criteria[0].value {4,1,-5,0}"}},
      {R"({"external":{"executable":"/bin/echo"},
           "criteria":[{"type":"not equal","value":2147483647},{"type":"equal","value":2147483648}]})",
       {"criteria[1].value {5,1,2147483648,2147483647}"}},
      {R"({"external":{"executable":"/bin/echo"},"criteria":[{"type":"equal","value":0}]})", {}},
      {R"({"external":{"executable":"/bin/echo"},"criteria":[{"value":3}]})", {"criteria[0].type: conditional mismatch"},
       [](W& s) { s.PrivateCriteria->at(0)->PrivateType = SampleCriterionType(3); }},
      // The external program is required, its criterion is not; both are
      // checked beside the sample's own fields.
      {R"({"criteria":[{"type":"equal"}]})", {"external {0,2,0,0}"}},
      {R"({"external":{"executable":"x"},"externalCriterion":{"type":"contains","value":""},
           "criteria":[{"type":"equal"}]})",
       {"external.executable {4,2,1,2}", "externalCriterion.value {4,2,0,1}"}},
      // Every failure at once, in field order, and no error.
      {R"({"window":0,"limit":0,"criteria":[]})",
       {"window {4,1,0,1}", "limit {4,1,0,1}", "criteria {4,3,0,1}", "external {0,2,0,0}"}},
  };
  for (const auto& row : criteria) EXPECT_EQ(Check<W>(ValidateSample, row.json, row.patch), row.want) << row.json;
}

TEST(SampleValidators, UnsetCriteriaComeFromTheirDefault) {
  const std::string noCriteria = R"({"external":{"executable":"/bin/echo"}})";
  // No default installed: the getter's dynamic-default error, skipped only
  // in a run that ignores them.
  auto plain = ValidateSample(Ctx(), DecodeWire<privateSample>(noCriteria).get());
  ASSERT_FALSE(plain.has_value());
  EXPECT_TRUE(base::Is(plain.error(), ErrDynamicDefaultAccessor));
  EXPECT_EQ(Reported(ValidateSample(validation::WithIgnoreDynamicDefaultErrors(Ctx()),
                                    DecodeWire<privateSample>(noCriteria).get())),
            std::vector<std::string>{});

  // The default's criteria are checked like stored ones, and closed.
  int closes = 0;
  auto criterion = DecodeWire<privateSampleCriterion>(R"({"type":"equal","value":-1})");
  WithHook<Collection> hook(SampleCriteriaDefault, [&](const base::Context&) {
    return Got<Collection>{CountedList(std::vector<std::shared_ptr<SampleCriterion>>{criterion}, closes), {}};
  });
  EXPECT_EQ(Check<privateSample>(ValidateSample, noCriteria), std::vector<std::string>{"criteria[0].value {4,1,-1,0}"});
  EXPECT_EQ(closes, 1);
}

// A log message whose getters are set by the test.
class FakeLogMessage final : public LogMessage {
 public:
  Got<::specification::UniqueID> uniqueID{::specification::UniqueID("m1"), {}};
  Got<MessageLevel> level{MessageLevel(7), {}};
  Got<Collection> attributes;

  Got<Collection> Attributes(const base::Context&) const override { return attributes; }
  Got<std::string> Detail() const override { return Unread<std::string>(); }
  Got<std::string> Group() const override { return Unread<std::string>(); }
  Got<MessageLevel> Level() const override { return level; }
  Got<std::string> Message() const override { return Unread<std::string>(); }
  Got<base::Time> Time() const override { return Unread<base::Time>(); }
  Got<::specification::UniqueID> UniqueID() const override { return uniqueID; }
  bool IsNil_() const override { return false; }
  std::pair<std::string, std::string> UniqueIdentifierValue() const override {
    return {"UniqueID", uniqueID.value ? uniqueID.value->value : ""};
  }
};

class FakeLogAttribute final : public LogAttribute {
 public:
  Got<std::string> Group() const override { return Unread<std::string>(); }
  Got<std::string> Key() const override { return Unread<std::string>(); }
  Got<std::string> Value() const override { return Unread<std::string>(); }
  bool IsNil_() const override { return false; }
};

TEST(LogMessageValidators, IdentifierLevelAndAttributes) {
  std::vector<std::string> calls;
  WithValidator<UniqueID> hook(UniqueIDDynamicValidator, [&](const base::Context&, const UniqueID& id) {
    calls.push_back(id.value);
    return base::Error();
  });
  FakeLogMessage m;
  m.uniqueID = {UniqueID(""), {}};
  EXPECT_EQ(Reported(ValidateLogMessage(Ctx(), &m)), std::vector<std::string>{"uniqueID {4,2,0,1}"});
  m.uniqueID = {UniqueID(Bytes(256)), {}};
  EXPECT_EQ(Reported(ValidateLogMessage(Ctx(), &m)), std::vector<std::string>{"uniqueID {5,2,256,255}"});
  EXPECT_EQ(calls, std::vector<std::string>{});
  m.uniqueID = {UniqueID(Bytes(255)), {}};
  EXPECT_EQ(Reported(ValidateLogMessage(Ctx(), &m)), std::vector<std::string>{});
  EXPECT_EQ(calls, std::vector<std::string>{Bytes(255)});

  m.level = {MessageLevel(0), {}};
  EXPECT_EQ(Reported(ValidateLogMessage(Ctx(), &m)), std::vector<std::string>{"level {1,2,0,0}"});
  m.level = {MessageLevel(9), {}};

  // Attributes are never faulted, repeated or empty; only reading them can
  // fail. The collection is closed either way.
  int closes = 0;
  auto attr = std::make_shared<FakeLogAttribute>();
  m.attributes = {CountedList(std::vector<std::shared_ptr<LogAttribute>>{attr, attr}, closes), {}};
  EXPECT_EQ(Reported(ValidateLogMessage(Ctx(), &m)), std::vector<std::string>{});
  m.attributes = {std::make_shared<FailingList>(base::New("log rotated"), closes), {}};
  auto r = ValidateLogMessage(Ctx(), &m);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "log rotated");
  EXPECT_EQ(closes, 2);

  EXPECT_EQ(Reported(ValidateLogAttribute(Ctx(), attr.get())), std::vector<std::string>{});
  EXPECT_EQ(Reported(ValidateLogMessage(Ctx(), nullptr)), std::vector<std::string>{});
}

TEST(ContextValueValidators, NameAndValueLengths) {
  using W = privateNotificationContextValue;
  const std::vector<Row<W>> rows = {
      {R"({"name":"","value":""})", {"name {4,2,0,1}"}},
      {R"({"name":")" + Bytes(1024) + R"(","value":""})", {}},
      {R"({"name":")" + Bytes(1025) + R"(","value":")" + Bytes(1024) + R"("})", {"name {5,2,1025,1024}"}},
      {R"({"name":"a","value":")" + Bytes(1025) + R"("})", {"value {5,2,1025,1024}"}},
      {R"({"name":")" + kWide1026 + R"(","value":"b"})", {"name {5,2,1026,1024}"}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(Check<W>(ValidateNotificationContextValue, row.json, row.patch), row.want) << row.json;
  }
}

}  // namespace
}  // namespace specification

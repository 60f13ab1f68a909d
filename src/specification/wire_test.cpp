#include "specification/wire.h"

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
#include "specification/debug_log_testing.h"
#include "specification/hooks.h"
#include "specification/wire_testing.h"

namespace specification {
namespace {

using common::specification::runtime::ErrDynamicDefaultAccessor;
using common::specification::runtime::Slice;


template <class T>
T Decode(std::string_view json) {
  T v;
  base::Error err = base::json::Unmarshal(json, v);
  EXPECT_FALSE(err) << json << ": " << err.Message();
  return v;
}

template <class T>
std::string JSON(const T& v) {
  auto out = base::json::Marshal(v);
  EXPECT_TRUE(out) << out.error().Message();
  return out ? *out : std::string();
}



std::vector<std::string> Texts(const base::Context& ctx, const Got<Collection>& got) {
  EXPECT_TRUE(got.value);
  std::vector<std::string> out;
  if (!got.value) return out;
  auto items = Slice<common::specification::runtime::Element>(ctx, got.value->get());
  EXPECT_FALSE(items.err);
  for (const auto& e : items.list) out.push_back(e.Text().value_or("?"));
  return out;
}

TEST(WireEvent, AnEmptyObjectReadsAsTheDefaults) {
  auto e = std::make_shared<privateEvent>(Decode<privateEvent>("{}"));
  EXPECT_EQ(e->Enabled().value, true);
  EXPECT_FALSE(e->Enabled().err);
  EXPECT_EQ(e->Name().value, "Untitled");
  for (const Got<UniqueID>& id : {e->UniqueID(), e->Domain()}) {
    EXPECT_EQ(id.value, UniqueID(""));
    EXPECT_EQ(id.err, ErrDynamicDefaultAccessor);  // the very sentinel
  }
  for (const Got<std::string>& text : {e->Notes(), e->Image(), e->Tool()}) {
    EXPECT_FALSE(text.value);
    EXPECT_FALSE(text.err);
  }
  Got<Collection> behaviours = e->Behaviours(Ctx());
  EXPECT_FALSE(behaviours.value);
  EXPECT_FALSE(behaviours.err);
  Got<Collection> rights = e->AccessRights(Ctx());
  EXPECT_TRUE(Texts(Ctx(), rights).empty());
  EXPECT_FALSE(e->IsNil_());
  EXPECT_TRUE(IsNil(std::shared_ptr<Event>()));

  EXPECT_EQ(JSON(*e), R"({"accessRights":null})");
  auto plist = common::plist::Marshal(*e, common::plist::Format::kXML);
  ASSERT_TRUE(plist) << plist.error().Message();
  EXPECT_NE(plist->find("<key>access rights</key><array></array>"), std::string::npos) << *plist;

  DebugLog log;
  EXPECT_EQ(e->UniqueIdentifierValue(), (std::pair<std::string, std::string>("UniqueID", "")));
  ExpectOneDebugEntry(log, "nil unique identifier", "privateEvent", "UniqueID");
}

TEST(WireEvent, DecodingAndEncodingFollowTheJSONSettings) {
  // Exact names win over names in other cases; a repeated member wins; an
  // unknown one is ignored.
  EXPECT_EQ(Decode<privateEvent>(R"({"NAME":"a","name":"b","colour":1})").Name().value, "b");
  EXPECT_EQ(Decode<privateEvent>(R"({"NAME":"a"})").Name().value, "a");
  EXPECT_EQ(Decode<privateEvent>(R"({"name":"a","name":"c"})").Name().value, "c");
  // False, empty texts and empty lists are values, written back.
  auto set = Decode<privateEvent>(R"({"enabled":false,"name":"","behaviours":[],"accessRights":[]})");
  EXPECT_EQ(set.Enabled().value, false);
  EXPECT_EQ(set.Name().value, "");
  EXPECT_TRUE(Texts(Ctx(), set.Behaviours(Ctx())).empty());
  EXPECT_EQ(JSON(set), R"({"enabled":false,"name":"","behaviours":[],"accessRights":[]})");
  EXPECT_EQ(JSON(Decode<privateEvent>(R"({"notes":"a<b>&c"})")),
            R"({"notes":"a\u003cb\u003e\u0026c","accessRights":null})");

  auto rights = Decode<privateEvent>(R"({"accessRights":["can read"],"behaviours":["can perform on demand"]})");
  EXPECT_EQ(Texts(Ctx(), rights.AccessRights(Ctx())), std::vector<std::string>{"can read"});
  auto xml = base::xml::Marshal(rights);
  ASSERT_TRUE(xml) << xml.error().Message();
  EXPECT_EQ(*xml, "<event><behaviours>can perform on demand</behaviours><accessrights>can read</accessrights></event>");
  privateEvent back;
  ASSERT_FALSE(base::xml::Unmarshal(*xml, back));
  EXPECT_EQ(JSON(back), JSON(rights));
  auto plist = common::plist::Marshal(rights, common::plist::Format::kXML);
  ASSERT_TRUE(plist);
  EXPECT_NE(plist->find("<key>access rights</key><array><string>can read</string></array>"), std::string::npos);
}

// A hook's collection over no items.
template <class T>
DefaultFunc<Collection> NoItems() {
  return [](const base::Context&) -> Got<Collection> {
    auto it = common::specification::runtime::NewSliceIterator(std::vector<T>{});
    if (!it) return {std::nullopt, it.error()};
    return {Collection(*it), {}};
  };
}

TEST(WireEvent, ExpansionFillsInSchemaOrderAndStopsAtTheFirstError) {
  WithHook<UniqueID> id(EventUniqueIDDefault, Gives(UniqueID("X")));
  WithHook<Collection> triggers(EventTriggersDefault, NoItems<std::shared_ptr<privateTrigger>>());
  WithHook<Collection> actions(EventActionsDefault, NoItems<std::shared_ptr<privateAction>>());
  WithHook<Collection> conditions(CriteriaConditionsDefault, NoItems<std::shared_ptr<privateCondition>>());
  WithHook<std::shared_ptr<Criteria>> criteria(EventCriteriaDefault,
                                               Gives<std::shared_ptr<Criteria>>(std::make_shared<privateCriteria>()));
  const std::string expanded =
      R"({"uniqueID":"X","enabled":true,"name":"Untitled","triggers":[],"criteria":{"conditions":[]},"actions":[],"accessRights":null})";
  privateEvent e = Decode<privateEvent>("{}");
  ASSERT_FALSE(e.ExpandDefaults_(Ctx()));
  EXPECT_EQ(JSON(e), expanded);
  // Expanding again changes nothing; set values survive.
  ASSERT_FALSE(e.ExpandDefaults_(Ctx()));
  EXPECT_EQ(JSON(e), expanded);
  privateEvent kept = Decode<privateEvent>(R"({"enabled":false,"name":"","triggers":[]})");
  ASSERT_FALSE(kept.ExpandDefaults_(Ctx()));
  EXPECT_EQ(JSON(kept),
            R"({"uniqueID":"X","enabled":false,"name":"","triggers":[],"criteria":{"conditions":[]},"actions":[],"accessRights":null})");

  const base::Error boom = base::New("boom");
  privateEvent failed;
  {
    WithHook<UniqueID> failing(EventUniqueIDDefault, Gives(UniqueID("Y"), boom));
    EXPECT_EQ(failed.ExpandDefaults_(Ctx()), boom);
    EXPECT_EQ(JSON(failed), R"({"accessRights":null})");
  }
  ASSERT_FALSE(failed.ExpandDefaults_(Ctx()));
  EXPECT_EQ(failed.UniqueID().value, UniqueID("X"));
  EXPECT_EQ(failed.Name().value, "Untitled");

  // A hook that is not installed is named, and nothing is called.
  WithHook<UniqueID> none(EventUniqueIDDefault, nullptr);
  privateEvent missing;
  base::Error err = missing.ExpandDefaults_(Ctx());
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), R"(missing defaults: ["EventUniqueIDDefault"])");
}

TEST(WireRecords, ExpansionFromEmptyObjects) {
  struct Case {
    std::string name;
    std::function<std::string(std::string_view)> expand;
    std::string in, want;
  };
  auto expander = [](auto proto) {
    using R = decltype(proto);
    return [](std::string_view json) {
      auto r = std::make_shared<R>(Decode<R>(json));
      base::Error err = r->ExpandDefaults_(Ctx());
      EXPECT_FALSE(err) << err.Message();
      return JSON(*r);
    };
  };
  const std::vector<Case> cases = {
      {"external", expander(privateExternal{}), "{}", R"({"type":"external","user":"root"})"},
      {"inline", expander(privateExternal{}), R"({"type":"inline","user":""})", R"({"type":"inline","user":""})"},
      {"external criterion", expander(privateExternalCriterion{}), "{}", R"({"type":"exit code"})"},
      {"contains", expander(privateExternalCriterion{}), R"({"type":"contains"})", R"({"type":"contains"})"},
      {"process signature", expander(privateProcessSignature{}), "{}", R"({"type":"name"})"},
      {"cron", expander(privateCronExpression{}), "{}",
       R"({"type":"segmented","minute":"*","hour":"*","dayOfMonth":"*","month":"*","dayOfWeek":"*"})"},
      {"single cron", expander(privateCronExpression{}), R"({"type":"single"})",
       R"({"type":"single","expression":"* * * * *"})"},
      {"segmented with second", expander(privateCronExpression{}), R"({"second":"0","hour":"3"})",
       R"({"type":"segmented","second":"0","minute":"*","hour":"3","dayOfMonth":"*","month":"*","dayOfWeek":"*"})"},
      {"single keeps segments", expander(privateCronExpression{}), R"({"type":"single","hour":"3"})",
       R"({"type":"single","expression":"* * * * *","hour":"3"})"},
      {"geolocation", expander(privateGeolocation{}), "{}", R"({"latitude":51.476853,"longitude":-0.0005})"},
      {"latitude 0", expander(privateGeolocation{}), R"({"latitude":0})", R"({"latitude":0,"longitude":-0.0005})"},
      {"latitude 95", expander(privateGeolocation{}), R"({"latitude":95})", R"({"latitude":95,"longitude":-0.0005})"},
      {"sample", expander(privateSample{}), "{}",
       R"({"source":"execute external","external":{"type":"external","user":"root"}})"},
      {"sample with criteria", expander(privateSample{}),
       R"({"criteria":[{},null,{"type":"not equal"}],"externalCriterion":{}})",
       R"({"source":"execute external","criteria":[{"type":"equal"},null,{"type":"not equal"}],)"
       R"("external":{"type":"external","user":"root"},"externalCriterion":{"type":"exit code"}})"},
      {"sample criterion", expander(privateSampleCriterion{}), "{}", R"({"type":"equal"})"},
      {"application description", expander(privateApplicationDescription{}), R"({"additionalEnvironment":[{}]})",
       R"({"additionalEnvironment":[{"name":"","value":""}]})"},
      {"power-source filter", expander(privatePowerSourceFilter{}), R"({"charging":false})", R"({"charging":false})"},
      {"resource limits", expander(privateResourceLimits{}), "{}", "{}"},
      {"environment variable", expander(privateEnvironmentVariable{}), "{}", R"({"name":"","value":""})"},
      {"notification context value", expander(privateNotificationContextValue{}), "{}", R"({"name":"","value":""})"},
      {"TLS options", expander(privateSSL{}), "{}", R"({"keychain":""})"},
      {"URL options", expander(privateURLOptions{}), "{}", "{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expand(c.in), c.want);
  }
}

TEST(WireRecords, GettersGiveTheFieldTablesDefaultsWithoutStoringThem) {
  auto x = Decode<privateExternal>("{}");
  EXPECT_EQ(x.Type().value, ExternalType::kExternal);
  EXPECT_EQ(x.User().value, "root");
  EXPECT_FALSE(x.Arguments(Ctx()).value);
  EXPECT_FALSE(x.AdditionalEnvironment(Ctx()).value);
  EXPECT_FALSE(x.SoftResourceLimits(Ctx()).value);
  EXPECT_EQ(JSON(x), "{}");
  auto empty = Decode<privateExternal>(R"({"arguments":[],"softResourceLimits":{}})");
  EXPECT_TRUE(Texts(Ctx(), empty.Arguments(Ctx())).empty());
  auto limits = empty.SoftResourceLimits(Ctx());
  ASSERT_TRUE(limits.value);
  EXPECT_FALSE((*limits.value)->CPUTime().value);

  auto cron = Decode<privateCronExpression>("{}");
  EXPECT_EQ(cron.Type().value, CronExpressionType::kSegmented);
  auto geo = Decode<privateGeolocation>(R"({"longitude":0})");
  EXPECT_EQ(geo.Latitude().value, Latitude(51.476853));
  EXPECT_EQ(geo.Longitude().value, Longitude(0));
  auto crit = Decode<privateExternalCriterion>(R"({"type":"contains"})");
  EXPECT_EQ(crit.Type().value, ExternalCriterionType::kContains);
  auto env = Decode<privateEnvironmentVariable>(R"({"value":"v"})");
  EXPECT_EQ(env.UniqueIdentifierValue(), (std::pair<std::string, std::string>("Name", "")));
  auto ssl = Decode<privateSSL>(R"({"allow":[]})");
  EXPECT_EQ(ssl.Keychain().value, "");
  EXPECT_TRUE(Texts(Ctx(), ssl.Allow(Ctx())).empty());
  EXPECT_FALSE(Decode<privateSSL>("{}").Allow(Ctx()).value);
}

TEST(WireRecords, KindViewsShareTheirRecord) {
  auto x = std::make_shared<privateExternal>(Decode<privateExternal>("{}"));
  auto first = std::dynamic_pointer_cast<ExternalExecutable>(x->Type_());
  auto second = std::dynamic_pointer_cast<ExternalExecutable>(x->Type_());
  ASSERT_TRUE(first && second);
  EXPECT_NE(first, second);  // a new view each time
  EXPECT_EQ(first->Executable().value, "");
  EXPECT_FALSE(first->IsNil_());
  std::static_pointer_cast<privateExternalConditionalExternalExecutable>(first)->MutableRecord()->PrivateExecutable =
      "/bin/true";
  EXPECT_EQ(second->Executable().value, "/bin/true");
  EXPECT_EQ(second->User().value, "root");
  EXPECT_EQ(JSON(*std::static_pointer_cast<privateExternalConditionalExternalExecutable>(second)),
            R"({"executable":"/bin/true"})");

  x->PrivateType = ExternalType::kInline;
  auto inl = std::dynamic_pointer_cast<ExternalInline>(x->Type_());
  ASSERT_TRUE(inl);
  EXPECT_EQ(inl->Inline().value, "");
  EXPECT_FALSE(inl->Encoding().value);
  EXPECT_FALSE(std::dynamic_pointer_cast<ExternalExecutable>(x->Type_()));

  // Codes outside the union, and the kind without a view, give none.
  x->PrivateType = ExternalType(9);
  EXPECT_FALSE(x->Type_());
  auto crit = Decode<privateExternalCriterion>("{}");
  EXPECT_FALSE(crit.Type_());
  crit.PrivateType = ExternalCriterionType::kInterpret;
  auto interpret = std::dynamic_pointer_cast<ExternalCriterionInterpret>(crit.Type_());
  ASSERT_TRUE(interpret);
  EXPECT_FALSE(std::dynamic_pointer_cast<ExternalCriterionContains>(interpret));

  auto cron = Decode<privateCronExpression>(R"({"second":"0","expression":"x"})");
  auto segmented = std::dynamic_pointer_cast<SegmentedCronExpression>(cron.Type_());
  ASSERT_TRUE(segmented);
  EXPECT_EQ(segmented->Minute().value, "*");
  EXPECT_EQ(segmented->Second().value, "0");
  EXPECT_FALSE(segmented->Year().value);
  cron.PrivateType = CronExpressionType::kSingle;
  auto single = std::dynamic_pointer_cast<SingleCronExpression>(cron.Type_());
  ASSERT_TRUE(single);
  EXPECT_EQ(single->Expression().value, "x");

  auto sig = Decode<privateProcessSignature>(R"({"type":"bundle identifier","name":"n"})");
  auto bundle = std::dynamic_pointer_cast<ProcessSignatureBundleIdentifier>(sig.Type_());
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->BundleIdentifier().value, "");
  EXPECT_FALSE(sig.Options(Ctx()).value);

  auto sample = Decode<privateSample>(R"({"external":{"user":"u"}})");
  auto exec = std::dynamic_pointer_cast<SampleExecuteExternal>(sample.Source_());
  ASSERT_TRUE(exec);
  auto ext = exec->External(Ctx());
  ASSERT_TRUE(ext.value);
  EXPECT_EQ((*ext.value)->User().value, "u");
  EXPECT_FALSE(exec->ExternalCriterion(Ctx()).value);
  EXPECT_EQ(Decode<privateSampleCriterion>(R"({"type":"not equal"})").Type_() != nullptr, true);
  EXPECT_FALSE(Decode<privateSampleCriterion>(R"({"type":"not equal"})").Type().err);
}

TEST(WireSample, CriteriaComeFromTheHookOnEveryReadAndAreNeverStored) {
  auto sample = std::make_shared<privateSample>(Decode<privateSample>("{}"));
  {
    DebugLog log;
    Got<Collection> none = sample->Criteria(Ctx());
    EXPECT_FALSE(none.value);
    EXPECT_EQ(none.err, ErrDynamicDefaultAccessor);
    auto records = log.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "temporary dynamic default");
    EXPECT_EQ(records[0].attrs[0].value.str(), "sample");
    EXPECT_EQ(records[0].attrs[1].key, "field");
    EXPECT_EQ(records[0].attrs[1].value.str(), "criteria");
  }
  int calls = 0;
  WithHook<Collection> hook(SampleCriteriaDefault, [&calls](const base::Context&) {
    ++calls;
    auto list = std::make_shared<std::vector<std::shared_ptr<privateSampleCriterion>>>();
    list->push_back(std::make_shared<privateSampleCriterion>());
    return Got<Collection>{Collection(common::specification::runtime::NewSliceIterator(list).value()), {}};
  });
  EXPECT_EQ(Texts(Ctx(), sample->Criteria(Ctx())).size(), 1u);
  EXPECT_EQ(Texts(Ctx(), sample->Criteria(Ctx())).size(), 1u);
  EXPECT_EQ(calls, 2);
  ASSERT_FALSE(sample->ExpandDefaults_(Ctx()));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(JSON(*sample), R"({"source":"execute external","external":{"type":"external","user":"root"}})");
  auto stored = Decode<privateSample>(R"({"criteria":[]})");
  EXPECT_TRUE(Texts(Ctx(), stored.Criteria(Ctx())).empty());
  EXPECT_EQ(calls, 2);
}

// A const record hands out read-only kind views, a non-const one that a
// shared pointer holds views that change it. A view and a list keep what
// they read alive: a shared record outlives its last outside owner, a
// record that no shared pointer holds is copied when they are made.
TEST(WireRecords, KindViewsAndListsKeepTheirRecordReadOnlyFromAConstOne) {
  using View = privateExternalConditionalExternalExecutable;
  auto strings = [](const Got<Collection>& got) {
    EXPECT_TRUE(got.value);
    auto items = Slice<std::string>(Ctx(), got.value ? got.value->get() : nullptr);
    EXPECT_FALSE(items.err);
    return items.list;
  };
  auto x = std::make_shared<privateExternal>(Decode<privateExternal>(R"({"executable":"/bin/x","arguments":["-x"]})"));
  std::shared_ptr<const privateExternal> frozen = x;
  auto ro = std::dynamic_pointer_cast<View>(frozen->Type_());
  ASSERT_TRUE(ro);
  EXPECT_EQ(ro->Record(), frozen);
  EXPECT_FALSE(ro->MutableRecord());
  EXPECT_TRUE(base::Is(ro->UnmarshalJSON(R"({"executable":"/bin/ro"})"), ErrReadOnlyView));
  EXPECT_EQ(x->PrivateExecutable, "/bin/x");
  auto rw = std::dynamic_pointer_cast<View>(x->Type_());
  ASSERT_TRUE(rw && rw->MutableRecord());
  ASSERT_FALSE(rw->UnmarshalJSON(R"({"executable":"/bin/rw"})"));
  EXPECT_EQ(ro->Executable().value, "/bin/rw");
  auto args = std::as_const(*x).Arguments(Ctx());

  x.reset();
  frozen.reset();
  rw.reset();
  EXPECT_EQ(ro->Executable().value, "/bin/rw");
  EXPECT_EQ(strings(args), std::vector<std::string>{"-x"});

  std::shared_ptr<ExternalExecutable> snapshot;
  {
    privateExternal local = Decode<privateExternal>(R"({"executable":"/bin/local","arguments":["-a","-b"]})");
    snapshot = std::dynamic_pointer_cast<ExternalExecutable>(local.Type_());
    args = local.Arguments(Ctx());
    local.PrivateExecutable = "/bin/later";
    local.PrivateArguments->clear();
  }
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->Executable().value, "/bin/local");
  EXPECT_FALSE(std::dynamic_pointer_cast<View>(snapshot)->MutableRecord());
  EXPECT_EQ(strings(args), (std::vector<std::string>{"-a", "-b"}));
}

TEST(WireRecords, NamesInEveryEncoding) {
  auto limits = Decode<privateResourceLimits>(R"({"cpuTime":3})");
  EXPECT_EQ(limits.CPUTime().value, 3);
  auto xml = base::xml::Marshal(limits);
  ASSERT_TRUE(xml);
  EXPECT_EQ(*xml, "<resourcelimits><cputime>3</cputime></resourcelimits>");
  auto plist = common::plist::Marshal(limits, common::plist::Format::kXML);
  ASSERT_TRUE(plist);
  EXPECT_NE(plist->find("<key>CPU time</key><integer>3</integer>"), std::string::npos) << *plist;
  auto x = Decode<privateExternal>(R"({"softResourceLimits":{},"additionalEnvironment":[{"name":"A"}]})");
  xml = base::xml::Marshal(x);
  ASSERT_TRUE(xml);
  EXPECT_EQ(*xml,
            "<external><additionalenvironment><environmentvariable><name>A</name><value></value>"
            "</environmentvariable></additionalenvironment><softresourcelimits><resourcelimits></resourcelimits>"
            "</softresourcelimits></external>");
}

// How the expansion copies a hook's record or collection into a field (the
// kinds that hold cron expressions, samples and the event's lists use it).
TEST(HookCopies, ShareNothingAndLeaveNullUnset) {
  auto hooked = std::make_shared<privateCronExpression>();
  hooked->PrivateMinute = "5";
  DefaultFunc<std::shared_ptr<CronExpression>> hook = Gives<std::shared_ptr<CronExpression>>(hooked);
  std::shared_ptr<privateCronExpression> a, b;
  ASSERT_FALSE(ExpandCopyOfHook(Ctx(), "TriggerCronCronDefault", hook, a));
  ASSERT_FALSE(ExpandCopyOfHook(Ctx(), "TriggerCronCronDefault", hook, b));
  ASSERT_TRUE(a && b);
  EXPECT_NE(a, hooked);
  a->PrivateMinute = "6";
  EXPECT_EQ(b->PrivateMinute, "5");
  EXPECT_EQ(hooked->PrivateMinute, "5");
  // A set field is not replaced; a hook value that encodes as null leaves
  // the field unset; the hook's error is given back.
  ASSERT_FALSE(ExpandCopyOfHook(Ctx(), "TriggerCronCronDefault", hook, a));
  EXPECT_EQ(a->PrivateMinute, "6");
  std::shared_ptr<privateCronExpression> none;
  ASSERT_FALSE(ExpandCopyOfHook(Ctx(), "X", Gives<std::shared_ptr<CronExpression>>(nullptr), none));
  EXPECT_FALSE(none);
  const base::Error boom = base::New("boom");
  EXPECT_EQ(ExpandCopyOfHook(Ctx(), "X", Gives<std::shared_ptr<CronExpression>>(hooked, boom), none), boom);
  EXPECT_FALSE(none);
  EXPECT_EQ(ExpandCopyOfHook(Ctx(), "TriggerCronCronDefault", DefaultFunc<std::shared_ptr<CronExpression>>(), none)
                .Message(),
            R"(missing defaults: ["TriggerCronCronDefault"])");

  // A collection becomes a list of wire records; an empty one an empty,
  // set list.
  std::optional<std::vector<std::shared_ptr<privateSampleCriterion>>> list, empty;
  auto items = std::make_shared<std::vector<std::shared_ptr<privateSampleCriterion>>>(
      std::vector{std::make_shared<privateSampleCriterion>(Decode<privateSampleCriterion>(R"({"value":3})"))});
  auto collection = [](auto v) {
    return Gives<Collection>(Collection(common::specification::runtime::NewSliceIterator(v).value()));
  };
  ASSERT_FALSE(ExpandCopyOfHook(Ctx(), "SampleCriteriaDefault", collection(items), list));
  ASSERT_TRUE(list && list->size() == 1);
  EXPECT_NE((*list)[0], (*items)[0]);
  EXPECT_EQ((*list)[0]->Value().value, 3);
  ASSERT_FALSE(ExpandCopyOfHook(Ctx(), "SampleCriteriaDefault",
                                collection(std::make_shared<std::vector<std::shared_ptr<privateSampleCriterion>>>()),
                                empty));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

template <class T>
void InstallEmpty(DefaultFunc<T>& hook) {
  hook = [](const base::Context&) { return Got<T>{}; };
}

TEST(Hooks, ValidDefaultsNamesTheMissingInTableOrder) {
  std::vector<std::function<void()>> restore;
  auto install = [&restore](auto& hook) {
    restore.push_back([&hook, saved = hook] { hook = saved; });
    InstallEmpty(hook);
  };
  install(ActionAwaitApplicationProcessDefault);
  install(ActionAwaitCronCronDefault);
  install(ActionAwaitOnceDateDefault);
  install(ActionAwaitSampleSampleDefault);
  install(ActionAwaitSunGeolocationDefault);
  install(ActiveEventActiveIDDefault);
  install(ActiveEventEventDefault);
  install(AstronomicSunObservationDateDefault);
  install(AuthorisationRightSignatureDefault);
  install(ConditionSunGeolocationDefault);
  install(CriteriaConditionsDefault);
  install(DomainUniqueIDDefault);
  install(DomainServerSourceIdDefault);
  install(EventUniqueIDDefault);
  install(EventDomainDefault);
  install(EventTriggersDefault);
  install(EventCriteriaDefault);
  install(EventActionsDefault);
  install(EventHistoryEventIDDefault);
  install(EventStoreStoreEventsDefault);
  install(ListenApplySocketUniqueIDDefault);
  install(ListenApplySourceUniqueIDDefault);
  install(LogMessageUniqueIDDefault);
  install(QueuedTriggerTriggerIDDefault);
  install(QueuedTriggerTriggerDefault);
  install(QueuedTriggerEventDefault);
  install(QueuedWarningActionIDDefault);
  install(QueuedWarningEventDefault);
  install(SampleCriteriaDefault);
  install(SchedulerResetTriggerIDDefault);
  install(SocketUniqueIDDefault);
  install(SourceUniqueIDDefault);
  install(TriggerApplicationProcessDefault);
  install(TriggerApplicationParametersProcessDefault);
  install(TriggerCronCronDefault);
  install(TriggerCronParametersCronDefault);
  install(TriggerOnceDateDefault);
  install(TriggerOnceParametersDateDefault);
  install(TriggerSampleSampleDefault);
  install(TriggerSampleParametersSampleDefault);
  install(TriggerSunGeolocationDefault);
  install(TriggerSunParametersGeolocationDefault);
  EXPECT_EQ(restore.size(), 42u);
  EXPECT_FALSE(ValidDefaults());

  SchedulerResetTriggerIDDefault = nullptr;
  EventDomainDefault = nullptr;
  base::Error err = ValidDefaults();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), R"(missing defaults: ["EventDomainDefault" "SchedulerResetTriggerIDDefault"])");
  for (auto& r : restore) r();
}

}  // namespace
}  // namespace specification

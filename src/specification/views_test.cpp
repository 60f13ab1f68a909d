// The scoped views: codecs, annotations, text forms, links into parts,
// collections of the call and down-casts, over the generated views.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json/json.h"
#include "base/xml/xml.h"
#include "common/plist/marshal.h"
#include "common/specification/runtime/core/errors.h"
#include "common/specification/runtime/core/scope.h"
#include "common/specification/runtime/link/linker.h"
#include "specification/views.h"
#include "specification/wire.h"
#include "specification/wire_testing.h"

namespace specification {
namespace {

namespace rt = common::specification::runtime;
namespace rtlink = common::specification::runtime::link;

// An annotator that answers Get from a table (a key it lacks gives an
// error) and remembers what it was asked.
class tableAnnotator final : public rt::annotation::Annotator {
 public:
  explicit tableAnnotator(std::vector<std::string> known) : known_(std::move(known)) {}
  GetResult Get(std::string_view key) const override {
    asked.emplace_back(key);
    for (const auto& k : known_) {
      if (k == key) return {std::make_shared<tableAnnotator>(std::vector<std::string>{"at:" + k}), {}};
    }
    return {nullptr, base::New("no annotations for " + std::string(key))};
  }
  TagResult Tag(std::string_view) const override { return {}; }

  mutable std::vector<std::string> asked;

 private:
  std::vector<std::string> known_;
};

// A request's scope with its log lines.
struct call {
  explicit call(rt::annotation::AnnotatorPtr annotator = nullptr) {
    auto logger = rt::NewLineLogger([this](std::string_view line) { lines.emplace_back(line); });
    scope = std::make_shared<apiScope>(apiScope{std::make_shared<rt::Scope>(Ctx(), std::move(annotator), logger), nullptr});
  }
  rt::Scope& runtime() const { return *scope->scope; }

  APIScopePtr scope;
  std::vector<std::string> lines;
};

// A reader of request parameters from a table.
rtlink::ParameterFunc params(std::map<std::string, std::string> values) {
  return [values = std::move(values)](std::string_view name) -> base::Result<std::string> {
    auto it = values.find(std::string(name));
    return it == values.end() ? std::string() : it->second;
  };
}

template <class R>
std::shared_ptr<R> decoded(std::string_view json) {
  auto r = std::make_shared<R>();
  EXPECT_FALSE(base::json::Unmarshal(json, *r)) << json;
  return r;
}

constexpr std::string_view kEvent =
    R"({"uniqueID":"ABC","name":"Nightly","behaviours":["can perform on demand"],)"
    R"("triggers":[{"type":"daily","days":["Monday"]}],"criteria":{"requires":"all","conditions":[{"type":"days"}]},)"
    R"("actions":[{"type":"sleep"},{"type":"execute external","external":{"type":"external","executable":"/bin/x"}}],)"
    R"("accessRights":["can read"]})";

std::string prefixOf(const rtlink::LinkablePtr& v) { return v ? v->LinkPrefix() : "<none>"; }

TEST(Views, EncodeAsTheirRecord) {
  call c;
  auto record = decoded<privateEvent>(kEvent);
  auto view = newScopedEvent(record, c.scope);

  EXPECT_EQ(*view->MarshalJSON(), *base::json::Marshal(*record));
  // Inside other values the view is written as its record.
  std::vector<std::shared_ptr<ScopedEvent>> list{view};
  EXPECT_EQ(*base::json::Marshal(list), "[" + *base::json::Marshal(*record) + "]");

  base::xml::Encoder e;
  ASSERT_FALSE(view->MarshalXML(e, base::xml::StartElement{{"", "proposed"}, {}}));
  EXPECT_EQ(e.Out(), *base::xml::Marshal(*record));
  EXPECT_TRUE(e.Out().starts_with("<event>")) << e.Out();

  EXPECT_EQ(*common::plist::Marshal(*view, common::plist::FormatXML), *common::plist::Marshal(*record, common::plist::FormatXML));

  // Decoding through the view decodes into the record it wraps.
  ASSERT_FALSE(view->UnmarshalJSON(R"({"name":"Renamed"})"));
  EXPECT_EQ(record->Name().value, "Renamed");
}

TEST(Views, Annotations) {
  auto annotator = std::make_shared<tableAnnotator>(std::vector<std::string>{"event"});
  call with(annotator);
  auto record = decoded<privateEvent>(kEvent);
  auto got = newScopedEvent(record, with.scope)->Annotations();
  ASSERT_FALSE(got.err);
  ASSERT_NE(got.annotator, nullptr);
  EXPECT_EQ(annotator->asked, std::vector<std::string>{"event"});

  // The annotator's failure comes back as it is.
  auto failed = newScopedCriteria(decoded<privateCriteria>("{}"), with.scope)->Annotations();
  EXPECT_EQ(failed.err.Message(), "no annotations for criteria");

  call without;
  auto missing = newScopedEvent(record, without.scope)->Annotations();
  EXPECT_EQ(missing.annotator, nullptr);
  EXPECT_TRUE(base::Is(missing.err, rt::ErrScopeMissingAnnotations));
  EXPECT_EQ(missing.err.Message(), "scope missing annotations");
}

TEST(Views, TextsAndKeys) {
  call c;
  auto event = newScopedEvent(decoded<privateEvent>(kEvent), c.scope);
  EXPECT_EQ(event->String(), "event:ABC");
  EXPECT_EQ(event->UniqueIdentifierValue(), (std::pair<std::string, std::string>{"UniqueID", "ABC"}));
  EXPECT_EQ(newScopedSSL(decoded<privateSSL>("{}"), c.scope)->String(), "SSL");
  EXPECT_EQ(newScopedURLOptions(decoded<privateURLOptions>("{}"), c.scope)->String(), "URL options");
  EXPECT_EQ(newScopedEnvironmentVariable(decoded<privateEnvironmentVariable>("{}"), c.scope)->String(),
            "environment variable:");

  auto action = newScopedAction(decoded<privateAction>(R"({"type":"await inactivity"})"), c.scope);
  EXPECT_EQ(action->String(), "action");
  auto kind = action->TypeAwaitInactivity();
  ASSERT_TRUE(kind.value) << kind.err.Message();
  EXPECT_EQ((*kind.value)->String(), "action await user inactivity");

  for (auto [json, want] : std::vector<std::pair<std::string, std::string>>{
           {R"({"type":"await inactivity"})", "actionawaituserinactivity"}}) {
    auto annotator = std::make_shared<tableAnnotator>(std::vector<std::string>{});
    call asked(annotator);
    auto v = newScopedAction(decoded<privateAction>(json), asked.scope)->TypeAwaitInactivity();
    ASSERT_TRUE(v.value);
    (void)(*v.value)->Annotations();
    EXPECT_EQ(annotator->asked, std::vector<std::string>{want});
  }
}

TEST(Views, EventDistilLink) {
  call c;
  auto record = decoded<privateEvent>(kEvent);
  struct row {
    std::map<std::string, std::string> params;
    std::string prefix;  // of what is given; "<none>" for nothing
    std::string err;
  };
  const std::vector<row> rows = {
      {{{"_field", "access-rights"}}, "", ""},  // the rights are not linked
      {{{"_field", "accessRights"}}, "<none>", "unknown field: \"accessRights\""},
      {{{"_field", "name"}}, "<none>", "unknown field: \"name\""},
      {{{"accessrights__range", "2"}, {"triggers__range", "2"}}, "", ""},
      {{{"criteria_conditions__field", "external"}}, "criteria", ""},
      {{{"actions_sample_external__field__range", "1"}}, "actions", ""},
      {{{"behaviours__range", "1"}}, "", ""},
      {{{"triggers__range", "1"}}, "triggers", ""},
      {{{"actions_other__field", "1"}, {"criteria_conditions__range", "1"}}, "<none>", ""},
      {{}, "<none>", ""},
  };
  for (const auto& r : rows) {
    auto view = newScopedEvent(record, c.scope);
    auto got = view->DistilLink(Ctx(), params(r.params));
    std::string where = r.params.empty() ? "{}" : r.params.begin()->first;
    if (!r.err.empty()) {
      ASSERT_FALSE(got) << where;
      EXPECT_EQ(got.error().Message(), r.err);
      EXPECT_EQ(rt::HTTPStatusCode(got.error()), 404);
    } else {
      ASSERT_TRUE(got) << where << ": " << got.error().Message();
      EXPECT_EQ(prefixOf(*got), r.prefix) << where;
      if (*got) {
        EXPECT_EQ(std::dynamic_pointer_cast<rt::ScopedIterator>(*got) == nullptr, r.prefix == "criteria") << where;
      }
    }
    // "_field" is recorded on the view, also when it names nothing.
    auto it = r.params.find("_field");
    auto own = view->LinkParameters()->Entries();
    if (it != r.params.end()) {
      ASSERT_EQ(own.size(), 1u) << where;
      EXPECT_EQ(own[0]->Name, "_field");
      EXPECT_EQ(own[0]->Value, it->second);
      EXPECT_TRUE(own[0]->Contributed);
    } else {
      EXPECT_TRUE(own.empty()) << where;
    }
  }
}

TEST(Views, ParameterListsFollowTheParts) {
  namespace p = detail::parameters;
  auto list = [](auto& names) { return std::vector<std::string>(std::begin(names), std::end(names)); };
  auto pairs = [](std::vector<std::string> paths) {
    std::vector<std::string> out;
    for (const auto& path : paths) {
      out.push_back(path + "__field");
      out.push_back(path + "__field__range");
    }
    return out;
  };
  auto concat = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  EXPECT_EQ(list(p::ScopedEvent_Actions),
            concat({"actions__field", "actions__field__range", "actions__range"},
                   pairs({"actions_applicationdescription", "actions_external", "actions_filter", "actions_process",
                          "actions_sample", "actions_sample_external"})));
  EXPECT_EQ(list(p::ScopedEvent_Criteria),
            pairs({"criteria", "criteria_conditions", "criteria_conditions_external", "criteria_conditions_filter",
                   "criteria_conditions_processes", "criteria_conditions_sample",
                   "criteria_conditions_sample_external"}));
  EXPECT_EQ(list(p::ScopedEvent_Triggers),
            concat({"triggers__field", "triggers__field__range", "triggers__range"},
                   pairs({"triggers_filter", "triggers_process", "triggers_sample", "triggers_sample_external"})));
  EXPECT_EQ(list(p::ScopedEvent_AccessRights), std::vector<std::string>{"accessrights__range"});
  EXPECT_EQ(list(p::ScopedEvent_Behaviours), std::vector<std::string>{"behaviours__range"});

  // Under an active event or a queued trigger, the event's names one level
  // down: its own pair, then each group without the list ranges.
  std::vector<std::string> event = pairs({"event"});
  for (const auto& n : concat(concat(list(p::ScopedEvent_AccessRights), list(p::ScopedEvent_Actions)),
                              concat(concat(list(p::ScopedEvent_Behaviours), list(p::ScopedEvent_Criteria)),
                                     list(p::ScopedEvent_Triggers)))) {
    if (!n.ends_with("__range") || n.ends_with("__field__range")) event.push_back("event_" + n);
  }
  std::sort(event.begin(), event.end());
  EXPECT_EQ(event.size(), 40u);
  EXPECT_EQ(list(p::ScopedActiveEvent_Event), event);
  EXPECT_EQ(list(p::ScopedQueuedTrigger_Event), event);

  std::vector<std::string> trigger = pairs({"filter", "process", "sample", "sample_external"});
  auto under = [&](std::string at, const std::vector<std::string>& names) {
    std::vector<std::string> out = pairs({at});
    for (const auto& n : names) out.push_back(at + "_" + n);
    return out;
  };
  EXPECT_EQ(list(p::ScopedQueuedTrigger_Original), under("original", trigger));
  EXPECT_EQ(list(p::ScopedQueuedTrigger_Trigger), under("trigger", trigger));
  EXPECT_EQ(list(p::ScopedQueuedWarning_Action),
            under("action", pairs({"applicationdescription", "external", "filter", "process", "sample",
                                   "sample_external"})));
  EXPECT_EQ(list(p::ScopedQueuedWarning_Context), std::vector<std::string>{"context__range"});
  EXPECT_EQ(list(p::ScopedCriteria_Conditions),
            concat({"conditions__field", "conditions__field__range", "conditions__range"},
                   pairs({"conditions_external", "conditions_filter", "conditions_processes", "conditions_sample",
                          "conditions_sample_external"})));
  for (auto* sample : {&p::ScopedActionAwaitSample_Sample, &p::ScopedTriggerSample_Sample,
                       &p::ScopedConditionSample_Sample}) {
    EXPECT_EQ(list(*sample), pairs({"sample", "sample_external"}));
  }
  EXPECT_EQ(list(p::ScopedActionAwaitSample_Sample).size(), 4u);
  EXPECT_EQ(list(p::ScopedConditionRunningProcesses_Processes),
            (std::vector<std::string>{"processes__field", "processes__field__range", "processes__range"}));
  EXPECT_EQ(list(p::ScopedActionAwaitDaily_Days), std::vector<std::string>{"days__range"});
  EXPECT_EQ(list(p::ScopedSocket_BonjourDomains), std::vector<std::string>{"bonjourdomains__range"});
}

}  // namespace
}  // namespace specification

namespace specification {
namespace {

// Criteria whose conditions are a given list, closed through a counter, with
// an error beside them (or no list at all).
struct fakeCriteria final : Criteria {
  std::optional<std::vector<rt::Element>> items;
  base::Error err;
  std::shared_ptr<int> closed = std::make_shared<int>(0);
  bool nil = false;

  Got<Collection> Conditions(const base::Context&) const override {
    if (!items) return {std::nullopt, err};
    auto it = rt::NewSliceIterator(std::vector<rt::Element>(*items), [n = closed]() -> base::Error {
      ++*n;
      return {};
    });
    return {Collection(*it), err};
  }
  Got<specification::Requires> Requires() const override { return {specification::Requires::kAll, {}}; }
  bool IsNil_() const override { return nil; }
};

// An event whose criteria are given, with an error beside them.
struct criteriaEvent final : Event {
  std::shared_ptr<specification::Criteria> criteria;
  base::Error err;

  Got<Collection> AccessRights(const base::Context&) const override { return {}; }
  Got<Collection> Actions(const base::Context&) const override { return {}; }
  Got<Collection> Behaviours(const base::Context&) const override { return {}; }
  Got<std::shared_ptr<specification::Criteria>> Criteria(const base::Context&) const override {
    if (!criteria) return {std::nullopt, err};
    return {criteria, err};
  }
  Got<specification::UniqueID> Domain() const override { return {}; }
  Got<bool> Enabled() const override { return {}; }
  Got<std::string> Image() const override { return {}; }
  Got<std::string> Name() const override { return {}; }
  Got<std::string> Notes() const override { return {}; }
  Got<std::string> Tool() const override { return {}; }
  Got<Collection> Triggers(const base::Context&) const override { return {}; }
  Got<specification::UniqueID> UniqueID() const override { return {}; }
  std::pair<std::string, std::string> UniqueIdentifierValue() const override { return {"UniqueID", ""}; }
  bool IsNil_() const override { return false; }
};

std::vector<std::string> names(const rtlink::ParametersPtr& params) {
  std::vector<std::string> out;
  for (const auto& p : params->Entries()) out.push_back(p->Name + "=" + p->Value);
  return out;
}

TEST(Views, NestedRecordsBecomeLinkedViews) {
  call c;
  auto event = newScopedEvent(decoded<privateEvent>(kEvent), c.scope);
  event->SetLink("eventstore.events", "x", nullptr);
  auto criteria = event->Criteria();
  ASSERT_TRUE(criteria.value);
  EXPECT_EQ((*criteria.value)->LinkOrigin(), "eventstore.events");
  EXPECT_EQ((*criteria.value)->LinkPrefix(), "x_criteria");
  EXPECT_EQ(names((*criteria.value)->LinkParameters()), std::vector<std::string>{"x__field=criteria"});
  EXPECT_EQ((*criteria.value)->Requires().value, Requires::kAll);

  // No criteria, or criteria that say they are nil: no view, the getter's
  // error all the same.
  for (bool nil : {false, true}) {
    auto record = std::make_shared<criteriaEvent>();
    if (nil) {
      auto none = std::make_shared<fakeCriteria>();
      none->nil = true;
      record->criteria = none;
    }
    record->err = base::New("criteria unreadable");
    auto got = newScopedEvent(record, c.scope)->Criteria();
    EXPECT_FALSE(got.value) << nil;
    EXPECT_EQ(got.err.Message(), "criteria unreadable");
  }
}

TEST(Views, ListsAreCollectionsOfTheCall) {
  auto annotator = std::make_shared<tableAnnotator>(std::vector<std::string>{"criteria"});
  call c(annotator);
  auto condition = decoded<privateCondition>(R"({"type":"boolean"})");
  struct row {
    const char* name;
    std::optional<std::vector<rt::Element>> items;
    base::Error err;
  };
  const base::Error unreadable = base::New("unreadable");
  const std::vector<row> rows = {
      {"empty", std::vector<rt::Element>{}, {}},
      {"with error", std::vector<rt::Element>{condition}, unreadable},
      {"none", std::nullopt, unreadable},
  };
  for (const auto& r : rows) {
    c.lines.clear();
    auto record = std::make_shared<fakeCriteria>();
    record->items = r.items;
    record->err = r.err;
    auto view = newScopedCriteria(record, c.scope);
    view->SetLink("o", "criteria", nullptr);
    size_t before = c.runtime().Pending();
    auto got = view->Conditions();
    EXPECT_EQ(got.err, r.err) << r.name;
    // The failed look-up of "conditions" is logged, list or none.
    EXPECT_EQ(c.lines, std::vector<std::string>{"*specification.ScopedCriteria: no annotations for conditions"})
        << r.name;
    EXPECT_EQ(got.value.has_value(), r.items.has_value()) << r.name;
    EXPECT_EQ(c.runtime().Pending(), before + (r.items ? 1 : 0)) << r.name;
    if (got.value) {
      EXPECT_EQ((*got.value)->LinkPrefix(), "criteria_conditions") << r.name;
      EXPECT_EQ(names((*got.value)->LinkParameters()), std::vector<std::string>{"criteria__field=conditions"});
    }
    c.runtime().UnlockAll();
    EXPECT_EQ(*record->closed, r.items ? 1 : 0) << r.name;
  }
}

TEST(Views, ItemsOfAForeignTypeFailAlone) {
  // The collection asks each view it hands out for its annotations.
  call c(std::make_shared<tableAnnotator>(std::vector<std::string>{"conditions", "condition"}));
  auto record = std::make_shared<fakeCriteria>();
  record->items = std::vector<rt::Element>{decoded<privateCondition>(R"({"type":"boolean"})"), std::string("intruder"),
                                           decoded<privateCondition>(R"({"type":"days"})")};
  auto conditions = newScopedCriteria(record, c.scope)->Conditions();
  ASSERT_TRUE(conditions.value);
  auto& it = **conditions.value;
  auto first = it.Next();
  ASSERT_TRUE(first) << first.error().Message();
  auto view = first->Cast<ScopedCondition>();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->scope, c.scope);
  EXPECT_EQ(view->LinkPrefix(), "conditions");
  auto second = it.Next();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().Message(), "must implement Condition: string");
  EXPECT_EQ(rt::HTTPStatusCode(second.error()), 501);
  auto third = it.Next();
  ASSERT_TRUE(third) << third.error().Message();
  ASSERT_NE(third->Cast<ScopedCondition>(), nullptr);
  EXPECT_EQ(third->Cast<ScopedCondition>()->Type().value, ConditionType::kDays);
}

TEST(Views, PlainListsAreNotLinked) {
  call c;
  auto action = newScopedAction(decoded<privateAction>(R"({"type":"await daily","days":["Monday","Friday"]})"), c.scope);
  action->SetLink("o", "actions", nullptr);
  auto daily = action->TypeAwaitDaily();
  ASSERT_TRUE(daily.value);
  auto days = (*daily.value)->Days();
  ASSERT_TRUE(days.value);
  EXPECT_EQ((*days.value)->LinkPrefix(), "");
  EXPECT_EQ(*(*days.value)->MarshalJSON(), R"(["Monday","Friday"])");

  // Selected through "_field" and through its range all the same.
  auto byField = (*daily.value)->DistilLink(Ctx(), params({{"actions__field", "days"}}));
  ASSERT_TRUE(byField);
  EXPECT_NE(std::dynamic_pointer_cast<rt::ScopedIterator>(*byField), nullptr);
  auto byRange = (*daily.value)->DistilLink(Ctx(), params({{"actions_days__range", "2"}}));
  ASSERT_TRUE(byRange);
  EXPECT_NE(*byRange, nullptr);
}

TEST(Views, KindViewsShareTheirUnionViewsLink) {
  call c;
  auto action = newScopedAction(
      decoded<privateAction>(R"({"type":"execute external","external":{"type":"external","executable":"/bin/x"}})"),
      c.scope);
  action->SetLink("eventstore.events", "actions", nullptr);
  auto one = action->TypeExecuteExternal();
  auto two = action->TypeExecuteExternal();
  ASSERT_TRUE(one.value && two.value);
  EXPECT_NE(*one.value, *two.value);
  EXPECT_EQ((*one.value)->unionView, action);
  // The down-cast leaves the link alone; the union view now represents the
  // kind value.
  EXPECT_EQ(action->LinkPrefix(), "actions");
  EXPECT_TRUE(action->LinkParameters()->Entries().empty());
  EXPECT_EQ(action->LinkRepresents().get(), static_cast<const void*>((*two.value)->original.get()));

  auto external = (*one.value)->DistilLink(Ctx(), params({{"actions__field", "external"}}));
  ASSERT_TRUE(external) << external.error().Message();
  EXPECT_EQ(prefixOf(*external), "actions_external");
  EXPECT_NE(std::dynamic_pointer_cast<ScopedExternal>(*external), nullptr);
  for (const rtlink::Linkable* seen : std::vector<const rtlink::Linkable*>{two.value->get(), action.get()}) {
    auto entries = seen->LinkParameters()->Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]->Name, "actions__field");
    EXPECT_EQ(entries[0]->Value, "external");
    EXPECT_TRUE(entries[0]->Contributed);
  }

  auto bogus = (*two.value)->DistilLink(Ctx(), params({{"actions__field", "bogus"}}));
  ASSERT_FALSE(bogus);
  EXPECT_EQ(bogus.error().Message(), "unknown field: \"bogus\"");
  EXPECT_EQ(action->LinkParameters()->Entries().size(), 2u);

  // The union view has no parts: it reads and records nothing.
  auto none = action->DistilLink(Ctx(), params({{"actions__field", "external"}}));
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, nullptr);
  EXPECT_EQ(action->LinkParameters()->Entries().size(), 2u);

  // A deeper name leads into the part; a missing part gives nothing.
  auto noExternal = newScopedAction(decoded<privateAction>(R"({"type":"execute external"})"), c.scope);
  auto kind = noExternal->TypeExecuteExternal();
  ASSERT_TRUE(kind.value);
  auto absent = (*kind.value)->DistilLink(Ctx(), params({{"external_additionalenvironment__field", "x"}}));
  ASSERT_TRUE(absent);
  EXPECT_EQ(*absent, nullptr);
}

// A queued trigger of an event, with no trigger of its own.
struct queued final : QueuedTrigger {
  std::shared_ptr<specification::Event> event;

  Got<bool> CanCancel() const override { return {}; }
  Got<std::shared_ptr<specification::Event>> Event(const base::Context&) const override { return {event, {}}; }
  Got<std::shared_ptr<specification::Trigger>> Original(const base::Context&) const override { return {}; }
  Got<base::Time> PostponeNotAfter() const override { return {}; }
  Got<base::Time> PostponeNotBefore() const override { return {}; }
  Got<std::shared_ptr<specification::Trigger>> Trigger(const base::Context&) const override { return {}; }
  Got<specification::UniqueID> TriggerID() const override { return {specification::UniqueID("Q1"), {}}; }
  std::pair<std::string, std::string> UniqueIdentifierValue() const override { return {"TriggerID", ""}; }
  bool IsNil_() const override { return false; }
};

TEST(Views, QueuedTriggerLinks) {
  call c;
  auto record = std::make_shared<queued>();
  record->event = decoded<privateEvent>(kEvent);
  struct row {
    std::map<std::string, std::string> params;
    std::string prefix;
    std::string err;
  };
  const std::vector<row> rows = {
      // The range of a list one level down does not lead into the event.
      {{{"event_actions__range", "2"}}, "<none>", ""},
      {{{"event_actions__field__range", "2"}}, "event", ""},
      {{{"event__field", "actions"}}, "event", ""},
      {{{"_field", "event"}}, "event", ""},
      // A part the record does not have: nothing, not 404.
      {{{"_field", "trigger"}}, "<none>", ""},
      {{{"_field", "Trigger"}}, "<none>", "unknown field: \"Trigger\""},
      {{{"_field", "can-cancel"}}, "<none>", "unknown field: \"can-cancel\""},
  };
  for (const auto& r : rows) {
    auto view = newScopedQueuedTrigger(record, c.scope);
    auto got = view->DistilLink(Ctx(), params(r.params));
    const std::string& where = r.params.begin()->first;
    if (!r.err.empty()) {
      ASSERT_FALSE(got) << where;
      EXPECT_EQ(got.error().Message(), r.err);
      continue;
    }
    ASSERT_TRUE(got) << where << ": " << got.error().Message();
    EXPECT_EQ(prefixOf(*got), r.prefix) << where;
  }
  EXPECT_EQ(newScopedQueuedTrigger(record, c.scope)->String(), "queued trigger:");

  // Walked from the top, the event's parameter selects inside the event.
  auto walked = rtlink::DistilLink(Ctx(), newScopedQueuedTrigger(record, c.scope),
                                   params({{"event__field", "actions"}, {"event_actions__range", "1"}}));
  ASSERT_TRUE(walked) << walked.error().Message();
  EXPECT_EQ(walked->size(), 3u);
  EXPECT_TRUE(walked->contains("event_actions"));
}

}  // namespace
}  // namespace specification

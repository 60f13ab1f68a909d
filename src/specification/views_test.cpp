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
#include "base/reflect/method.h"
#include "base/xml/xml.h"
#include "common/plist/marshal.h"
#include "common/plist/unmarshal.h"
#include "common/specification/runtime/core/element.h"
#include "common/specification/runtime/core/errors.h"
#include "common/specification/runtime/core/scope.h"
#include "common/specification/runtime/core/slice_iterator.h"
#include "common/specification/runtime/link/linker.h"
#include "specification/annotator_testing.h"
#include "specification/views.h"
#include "specification/wire.h"
#include "specification/wire_testing.h"

namespace specification {
namespace {

namespace rt = common::specification::runtime;
namespace rtlink = common::specification::runtime::link;

// A request's scope with its log lines.
struct call {
  // The logger keeps a pointer to this object, so a call must stay where it was built: a copy
  // would share the scope, but new lines would go to the original and not to the copy. The API is
  // null because the views only hold it.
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
  // The closure owns the table, so the map passed in may be gone by the time the walk asks. A name
  // that is not in the table gives an empty string rather than an error, which stands for a
  // parameter the request did not carry.
  return [values = std::move(values)](std::string_view name) -> base::Result<std::string> {
    auto it = values.find(std::string(name));
    return it == values.end() ? std::string() : it->second;
  };
}

// A failed decode marks the test as failed but does not stop it, so the caller gets a record in
// either case. The result is never null and can be dereferenced without a check.
template <class R>
std::shared_ptr<R> decoded(std::string_view json) {
  auto r = std::make_shared<R>();
  EXPECT_FALSE(base::json::Unmarshal(json, *r)) << json;
  return r;
}

// Several tests depend on these members: the identifier ABC shows up in the view's text as
// event:ABC, Nightly is read back through the method table, and the criteria must be present for
// the nested view and for the row of EventDistilLink that leads into them.
constexpr std::string_view kEventJSON =
    R"({"uniqueID":"ABC","name":"Nightly","behaviours":["can perform on demand"],)"
    R"("triggers":[{"type":"daily","days":["Monday"]}],"criteria":{"requires":"all","conditions":[{"type":"days"}]},)"
    R"("actions":[{"type":"sleep"},{"type":"execute external","external":{"type":"external","executable":"/bin/x"}}],)"
    R"("accessRights":["can read"]})";

std::string prefixOf(const rtlink::LinkablePtr& v) { return v ? v->LinkPrefix() : "<none>"; }

// The accessors are in the method table of the view's class, as giving
// their value and an error, for whatever lists a value's accessors (the
// value dump): a view's own with its down-casts, a kind view's own with
// those every kind shares.
TEST(Views, AccessorsAreInTheMethodTable) {
  call c;
  // Finds an accessor by its name in the element's table. Null means that it is not registered,
  // which text turns into a message instead of following the pointer.
  auto method = [](const rt::Element& e, std::string_view name) {
    for (const base::reflect::Method& m : e.Methods().methods) {
      if (m.name == name) return &m;
    }
    // Both returns have to deduce the same type, so the null is cast to the pointer type that &m
    // has; a bare nullptr would not compile.
    return static_cast<const base::reflect::Method*>(nullptr);
  };
  // Calls the accessor through the table and reduces what it gives to one comparable string: a
  // string value as it is, another value as its declared type in angle brackets. Name thus gives
  // Nightly, while UniqueID, whose value is no std::string, gives <specification.UniqueID>.
  auto text = [&](const rt::Element& e, std::string_view name) -> std::string {
    const base::reflect::Method* m = method(e, name);
    if (m == nullptr) return "<not registered>";
    // RegisterAccessors gives an entry two results, the value and an error. The call below passes
    // no arguments and the last line reads the first result's type, so both depend on this shape.
    EXPECT_TRUE(m->in.empty() && m->out.size() == 2 && m->out[1] == base::reflect::ErrorType()) << name;
    auto got = base::reflect::Call(*m, e.Methods().receiver, {});
    if (!got) return "error: " + got.error().Message();
    if (const std::string* s = got->As<std::string>()) return *s;
    return "<" + m->out[0]->name + ">";
  };

  rt::Element event(newScopedEvent(decoded<privateEvent>(kEventJSON), c.scope));
  EXPECT_EQ(text(event, "Name"), "Nightly");
  EXPECT_EQ(text(event, "UniqueID"), "<specification.UniqueID>");
  // String is a method of the view but not one of its accessors, so it must be absent from the
  // table.
  EXPECT_EQ(method(event, "String"), nullptr);

  auto external = newScopedExternal(decoded<privateExternal>(R"({"type":"external","executable":"/bin/x"})"), c.scope);
  EXPECT_EQ(text(rt::Element(external), "TypeExternal"), "<*specification.ScopedExternalExecutable>");
  auto [kind, err] = external->TypeExternal();
  ASSERT_FALSE(err) << err.Message();
  ASSERT_TRUE(kind && *kind);
  rt::Element executable(*kind);
  EXPECT_EQ(text(executable, "Executable"), "/bin/x");
  EXPECT_EQ(text(executable, "Arguments"), "<runtime.ScopedIterator>");
  // The record is of the external kind, so this down-cast gives no inline view. The text still
  // names the type, because it comes from the declared result; the check shows that the accessor
  // is registered on the kind view and ends without an error.
  EXPECT_EQ(text(executable, "TypeInline"), "<*specification.ScopedExternalInline>");
  // A down-cast the kinds share, called through the kind view's table,
  // reaches the union view it was made from.
  const base::reflect::Method* cast = method(executable, "TypeExternal");
  ASSERT_NE(cast, nullptr);
  auto again = base::reflect::Call(*cast, executable.Methods().receiver, {});
  ASSERT_TRUE(again) << again.error().Message();
  auto* held = again->As<std::shared_ptr<ScopedExternalExecutable>>();
  ASSERT_TRUE(held && *held);
  // Each down-cast makes a new kind view, so comparing kind views would fail; the union view they
  // hold is one and the same object.
  EXPECT_EQ((*held)->unionView, external);
}

TEST(Views, EncodeAsTheirRecord) {
  call c;
  // The record is kept beside the view, so that the encodings of the view can be compared with
  // those of the record itself, and the decoding at the end can be read back from the record.
  auto record = decoded<privateEvent>(kEventJSON);
  auto view = newScopedEvent(record, c.scope);

  EXPECT_EQ(*view->MarshalJSON(), *base::json::Marshal(*record));
  // Inside other values the view is written as its record.
  std::vector<std::shared_ptr<ScopedEvent>> list{view};
  EXPECT_EQ(*base::json::Marshal(list), "[" + *base::json::Marshal(*record) + "]");

  base::xml::Encoder e;
  // The view ignores the element name the caller proposes: the record's own <event> must come out,
  // which the comparison with the plain encoding and the look at the first characters both show.
  ASSERT_FALSE(view->MarshalXML(e, base::xml::StartElement{{"", "proposed"}, {}}));
  EXPECT_EQ(e.Out(), *base::xml::Marshal(*record));
  EXPECT_TRUE(e.Out().starts_with("<event>")) << e.Out();

  // MarshalPlist hands the encoder the shared pointer to the record, so the document has to equal
  // that of the dereferenced record.
  EXPECT_EQ(*common::plist::Marshal(*view, common::plist::Format::kXML), *common::plist::Marshal(*record, common::plist::Format::kXML));

  // Decoding through the view decodes into the record it wraps.
  ASSERT_FALSE(view->UnmarshalJSON(R"({"name":"Renamed"})"));
  EXPECT_EQ(record->Name().value, "Renamed");
}

TEST(Views, Annotations) {
  // The table knows the key event and nothing else, so the event's look-up succeeds while that of
  // the criteria fails with the annotator's error. The keys that were requested are found in
  // asked.
  auto annotator = std::make_shared<tableAnnotator>(std::vector<std::string>{"event"});
  call with(annotator);
  auto record = decoded<privateEvent>(kEventJSON);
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
  // The error must be recognisable as the runtime's own value and not merely carry the same text,
  // so both are checked.
  EXPECT_TRUE(base::Is(missing.err, rt::ErrScopeMissingAnnotations));
  EXPECT_EQ(missing.err.Message(), "scope missing annotations");
}

TEST(Views, TextsAndKeys) {
  call c;
  auto event = newScopedEvent(decoded<privateEvent>(kEventJSON), c.scope);
  // The text is the interface's name in words, followed by a colon and the identifier's value
  // where the interface has an identifier. An environment variable without a name still gets the
  // colon, with nothing after it; the SSL options have no identifier and so no colon.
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
  // The words follow the kind's interface, ActionAwaitUserInactivity, and not the JSON word "await
  // inactivity" or the accessor TypeAwaitInactivity; hence the extra "user".
  EXPECT_EQ((*kind.value)->String(), "action await user inactivity");

  for (auto [json, want] : std::vector<std::pair<std::string, std::string>>{
           {R"({"type":"await inactivity"})", "actionawaituserinactivity"}}) {
    // The table is empty, so the look-up itself fails; the test wants just the key that was asked
    // for and drops the result. A new annotator for each pair keeps asked to a single entry.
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
  auto record = decoded<privateEvent>(kEventJSON);
  struct row {
    std::map<std::string, std::string> params;
    std::string prefix;  // of what is given; "<none>" for nothing
    std::string err;
  };
  // A value of _field must be the part's name in lower case with hyphens: access-rights is found,
  // accessRights gives a 404, and so does name, which is a field but not a part. Other parameters
  // select by being in a part's list. When two match, the access rights come before the triggers,
  // as the empty prefix shows. The names actions_other__field and criteria_conditions__range are
  // in no list of the event, so that row selects nothing and ends without an error.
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
    // A new view for each row, because _field is recorded on the view's link: an entry from one
    // row would be counted in the next.
    auto view = newScopedEvent(record, c.scope);
    auto got = view->DistilLink(Ctx(), params(r.params));
    // Labels the row by its smallest key in failure messages. The empty map has no first element
    // to read, so it is handled apart.
    std::string where = r.params.empty() ? "{}" : r.params.begin()->first;
    if (!r.err.empty()) {
      ASSERT_FALSE(got) << where;
      EXPECT_EQ(got.error().Message(), r.err);
      EXPECT_EQ(rt::HTTPStatusCode(got.error()), 404);
    } else {
      ASSERT_TRUE(got) << where << ": " << got.error().Message();
      EXPECT_EQ(prefixOf(*got), r.prefix) << where;
      if (*got) {
        // The criteria are a single record and come as a view, while the other parts given in the
        // table are lists and come as scoped iterators, so the cast fails for the criteria alone.
        EXPECT_EQ(std::dynamic_pointer_cast<rt::ScopedIterator>(*got) == nullptr, r.prefix == "criteria") << where;
      }
    }
    // "_field" is recorded on the view, also when it names nothing.
    auto it = r.params.find("_field");
    // Parameters such as triggers__range select a part but leave the view's own entries empty. The
    // one recorded here is _field, under that bare name because the view has no prefix.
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
  // Copies an array of names into a vector, so that lists of different lengths can be compared
  // with the expected ones, order included.
  auto list = [](auto& names) { return std::vector<std::string>(std::begin(names), std::end(names)); };
  // The names for a path that leads to records: pairs({"criteria"}) gives criteria__field and
  // criteria__field__range. A list has a third name, ending in __range, which is added by hand
  // because it counts for the part itself and not for lists deeper down.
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
  // Three names for the list itself and two for each of the six paths below it make 15. The order
  // counts too: the underscore sorts before lower-case letters, so actions__range precedes
  // actions_applicationdescription__field.
  EXPECT_EQ(list(p::ScopedEvent_Actions),
            concat({"actions__field", "actions__field__range", "actions__range"},
                   pairs({"actions_applicationdescription", "actions_external", "actions_filter", "actions_process",
                          "actions_sample", "actions_sample_external"})));
  // The criteria are one record and not a list, so there is no criteria__range. The range of the
  // nested list, criteria_conditions__range, is absent as well: it does not lead into the part.
  // Seven paths give 14 names.
  EXPECT_EQ(list(p::ScopedEvent_Criteria),
            pairs({"criteria", "criteria_conditions", "criteria_conditions_external", "criteria_conditions_filter",
                   "criteria_conditions_processes", "criteria_conditions_sample",
                   "criteria_conditions_sample_external"}));
  EXPECT_EQ(list(p::ScopedEvent_Triggers),
            concat({"triggers__field", "triggers__field__range", "triggers__range"},
                   pairs({"triggers_filter", "triggers_process", "triggers_sample", "triggers_sample_external"})));
  // The access rights and the behaviours are plain values rather than records, so a range is the
  // one thing that can be asked of them.
  EXPECT_EQ(list(p::ScopedEvent_AccessRights), std::vector<std::string>{"accessrights__range"});
  EXPECT_EQ(list(p::ScopedEvent_Behaviours), std::vector<std::string>{"behaviours__range"});

  // Under an active event or a queued trigger, the event's names one level
  // down: its own pair, then each group without the list ranges.
  std::vector<std::string> event = pairs({"event"});
  for (const auto& n : concat(concat(list(p::ScopedEvent_AccessRights), list(p::ScopedEvent_Actions)),
                              concat(concat(list(p::ScopedEvent_Behaviours), list(p::ScopedEvent_Criteria)),
                                     list(p::ScopedEvent_Triggers)))) {
    // Drops the ranges of lists and keeps those of fields: actions__range is left out, while
    // actions__field__range passes and becomes event_actions__field__range. The access rights and
    // behaviours, which have nothing but a range, disappear altogether.
    if (!n.ends_with("__range") || n.ends_with("__field__range")) event.push_back("event_" + n);
  }
  // The lists are compared element by element, so the expected names need the same byte order:
  // event__field has to come before event_actions__field.
  std::sort(event.begin(), event.end());
  // Two names for the event itself, 14 for its actions (15 less the range), 14 for the criteria
  // and 10 for the triggers (11 less the range) make 40.
  EXPECT_EQ(event.size(), 40u);
  EXPECT_EQ(list(p::ScopedActiveEvent_Event), event);
  EXPECT_EQ(list(p::ScopedQueuedTrigger_Event), event);

  std::vector<std::string> trigger = pairs({"filter", "process", "sample", "sample_external"});
  // Puts a whole group one level down: the pair of the part itself, then the group's names with
  // the part in front. For original and trigger that is 2 + 8 = 10 names, for the warning's action
  // 2 + 12 = 14.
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
  // The loop deduces one pointer type for the three lists, so they must be declared with the same
  // type, which for arrays includes the length.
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
  // An unset optional means that the getter gives no list. That differs from an empty list, which
  // yields a collection with nothing to hand out and still has to be closed.
  std::optional<std::vector<rt::Element>> items;
  base::Error err;
  // The count sits behind a shared pointer because the close function keeps its own copy of it and
  // may run when the record is already gone.
  std::shared_ptr<int> closed = std::make_shared<int>(0);
  bool nil = false;

  Got<Collection> Conditions(const base::Context&) const override {
    if (!items) return {std::nullopt, err};
    // Each call makes a new iterator over a copy of the items, so the record keeps its own. A
    // close adds one to the count, which shows a missing close as well as a double one.
    auto it = rt::NewSliceIterator(std::vector<rt::Element>(*items), [n = closed]() -> base::Error {
      ++*n;
      return {};
    });
    return {Collection(*it), err};
  }
  Got<specification::Requires> Requires() const override { return {specification::Requires::kAll, {}}; }
  // A nested record is asked whether it is nil before a view is made for it. With nil set, this
  // one is there as a pointer but counts as absent.
  bool IsNil_() const override { return nil; }
};

// An event whose criteria are given, with an error beside them.
struct criteriaEvent final : Event {
  // The interface is spelled with its namespace because the getter of the same name hides it
  // inside this class.
  std::shared_ptr<specification::Criteria> criteria;
  base::Error err;

  // The getters that play no part in the test give {}, which is neither a value nor an error.
  Got<Collection> AccessRights(const base::Context&) const override { return {}; }
  Got<Collection> Actions(const base::Context&) const override { return {}; }
  Got<Collection> Behaviours(const base::Context&) const override { return {}; }
  Got<std::shared_ptr<specification::Criteria>> Criteria(const base::Context&) const override {
    // Missing criteria are reported as no value, not as a null pointer inside a value, and the
    // error goes along in both cases.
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

// Flattens link parameters to name=value strings, so that a whole list can be compared at once,
// order included.
std::vector<std::string> names(const rtlink::ParametersPtr& params) {
  std::vector<std::string> out;
  for (const auto& p : params->Entries()) out.push_back(p->Name + "=" + p->Value);
  return out;
}

TEST(Views, NestedRecordsBecomeLinkedViews) {
  call c;
  auto event = newScopedEvent(decoded<privateEvent>(kEventJSON), c.scope);
  // The child extends this link: it takes over the origin, its prefix grows from x to x_criteria,
  // and the step into it is written as the parameter x__field=criteria.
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
    // In the first round the getter gives no criteria, in the second a pointer to a record that
    // calls itself nil. nestedView treats both as absent, yet must not swallow the error that came
    // with them.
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
  // The table lacks the key conditions, so the look-up for the list fails: the failure must end up
  // in the log, and must neither replace the getter's error nor keep the list back.
  auto annotator = std::make_shared<tableAnnotator>(std::vector<std::string>{"criteria"});
  call c(annotator);
  auto condition = decoded<privateCondition>(R"({"type":"boolean"})");
  struct row {
    const char* name;
    std::optional<std::vector<rt::Element>> items;
    base::Error err;
  };
  const base::Error unreadable = base::New("unreadable");
  // Three results a getter can give: an empty list, a list together with an error, and an error
  // without a list. In the second row both must come through, so the error does not cost the
  // caller the list.
  const std::vector<row> rows = {
      {"empty", std::vector<rt::Element>{}, {}},
      {"with error", std::vector<rt::Element>{condition}, unreadable},
      {"none", std::nullopt, unreadable},
  };
  for (const auto& r : rows) {
    // The rows share the scope and its log, so old lines go first; otherwise the second row would
    // see two.
    c.lines.clear();
    auto record = std::make_shared<fakeCriteria>();
    record->items = r.items;
    record->err = r.err;
    auto view = newScopedCriteria(record, c.scope);
    view->SetLink("o", "criteria", nullptr);
    // A collection that is handed out registers one close with the scope. The count is compared
    // with the one taken here, so whatever is pending already does not matter.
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
      // The view's prefix is criteria, so the step into the list is recorded as
      // criteria__field=conditions and the list's own prefix becomes criteria_conditions.
      EXPECT_EQ(names((*got.value)->LinkParameters()), std::vector<std::string>{"criteria__field=conditions"});
    }
    // Ends the call for this row: the scope closes the list made in it, once, as the counter in
    // the record shows. In the row without a list nothing was registered and the count stays 0.
    c.runtime().UnlockAll();
    EXPECT_EQ(*record->closed, r.items ? 1 : 0) << r.name;
  }
}

TEST(Views, ItemsOfAForeignTypeFailAlone) {
  // The collection asks each view it hands out for its annotations.
  call c(std::make_shared<tableAnnotator>(std::vector<std::string>{"conditions", "condition"}));
  auto record = std::make_shared<fakeCriteria>();
  // The string sits between two conditions of different kinds, so the test can show that its
  // failure affects neither the item before it nor the one after.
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
  // The criteria view was given no prefix, so the item carries the bare name conditions.
  EXPECT_EQ(view->LinkPrefix(), "conditions");
  auto second = it.Next();
  ASSERT_FALSE(second);
  // The item function casts the item to the list's interface and turns a failed cast into this
  // error, which names the interface and the item's type. The iterator has moved past the item by
  // then, so the next call can go on.
  EXPECT_EQ(second.error().Message(), "must implement Condition: string");
  EXPECT_EQ(rt::HTTPStatusCode(second.error()), 501);
  auto third = it.Next();
  ASSERT_TRUE(third) << third.error().Message();
  ASSERT_NE(third->Cast<ScopedCondition>(), nullptr);
  // The kind shows that this is the third item and not the first one again, which was of the
  // boolean kind.
  EXPECT_EQ(third->Cast<ScopedCondition>()->Type().value, ConditionType::kDays);
}

TEST(Views, PlainListsAreNotLinked) {
  call c;
  auto action = newScopedAction(decoded<privateAction>(R"({"type":"await daily","days":["Monday","Friday"]})"), c.scope);
  // The kind view made next has no link of its own and answers with this one, which is why the
  // parameters further down start with actions.
  action->SetLink("o", "actions", nullptr);
  auto daily = action->TypeAwaitDaily();
  ASSERT_TRUE(daily.value);
  auto days = (*daily.value)->Days();
  ASSERT_TRUE(days.value);
  // The weekdays are plain values and not records, so their list gets no link: the prefix stays
  // empty although the parent has one.
  EXPECT_EQ((*days.value)->LinkPrefix(), "");
  EXPECT_EQ(*(*days.value)->MarshalJSON(), R"(["Monday","Friday"])");

  // Selected through "_field" and through its range all the same.
  auto byField = (*daily.value)->DistilLink(Ctx(), params({{"actions__field", "days"}}));
  ASSERT_TRUE(byField);
  EXPECT_NE(std::dynamic_pointer_cast<rt::ScopedIterator>(*byField), nullptr);
  // Here the part is named inside the parameter, after the prefix and an underscore, whereas
  // actions__field names it by its value.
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
  // One view is cast twice, to tell what is new from what is shared: the kind views differ, while
  // the union view inside them is the same.
  auto one = action->TypeExecuteExternal();
  auto two = action->TypeExecuteExternal();
  ASSERT_TRUE(one.value && two.value);
  EXPECT_NE(*one.value, *two.value);
  EXPECT_EQ((*one.value)->unionView, action);
  // The down-cast leaves the link alone; the union view now represents the
  // kind value.
  EXPECT_EQ(action->LinkPrefix(), "actions");
  EXPECT_TRUE(action->LinkParameters()->Entries().empty());
  // The constructor of a kind view sets what the union view represents, so the later cast decides.
  // The addresses are compared as void pointers because the static types differ.
  EXPECT_EQ(action->LinkRepresents().get(), static_cast<const void*>((*two.value)->original.get()));

  // The call runs on the first kind view, but what it records goes to the union view's link. The
  // loop below therefore finds the same single entry through the second kind view and through the
  // union view itself.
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

  // The parameter is recorded before the word is refused, so the shared link now has two entries:
  // external from the call above and bogus from this one.
  auto bogus = (*two.value)->DistilLink(Ctx(), params({{"actions__field", "bogus"}}));
  ASSERT_FALSE(bogus);
  EXPECT_EQ(bogus.error().Message(), "unknown field: \"bogus\"");
  EXPECT_EQ(action->LinkParameters()->Entries().size(), 2u);

  // The union view has no parts: it reads and records nothing.
  auto none = action->DistilLink(Ctx(), params({{"actions__field", "external"}}));
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, nullptr);
  EXPECT_EQ(action->LinkParameters()->Entries().size(), 2u);

  // A kind view keeps its union view alive: one that no shared pointer
  // holds refuses its down-casts.
  ScopedAction held(action->original, c.scope);
  // The view lives on the stack, so weak_from_this has nothing to lock. The kind matches, so the
  // down-cast gets as far as asking for the owner; for another kind it would have returned
  // earlier, with neither a view nor an error.
  auto refused = held.TypeExecuteExternal();
  EXPECT_FALSE(refused.value);
  EXPECT_EQ(refused.err.Message(), "scoped view: *specification.ScopedAction is not held by a shared pointer");

  // A deeper name leads into the part; a missing part gives nothing.
  auto noExternal = newScopedAction(decoded<privateAction>(R"({"type":"execute external"})"), c.scope);
  auto kind = noExternal->TypeExecuteExternal();
  ASSERT_TRUE(kind.value);
  // This view has no prefix, so the name starts with the part itself. It leads into external,
  // which the record does not have, and a missing part is given as null without an error.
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
  // The view's text does not take its identifier from here but from UniqueIdentifierValue below:
  // the test expects "queued trigger:" with nothing after the colon, in spite of Q1.
  Got<specification::UniqueID> TriggerID() const override { return {specification::UniqueID("Q1"), {}}; }
  std::pair<std::string, std::string> UniqueIdentifierValue() const override { return {"TriggerID", ""}; }
  bool IsNil_() const override { return false; }
};

TEST(Views, QueuedTriggerLinks) {
  call c;
  auto record = std::make_shared<queued>();
  // The record has an event but neither an original nor a trigger, so a row can name a part that
  // the interface knows and this record lacks.
  record->event = decoded<privateEvent>(kEventJSON);
  struct row {
    std::map<std::string, std::string> params;
    std::string prefix;
    std::string err;
  };
  // What leads into the event is decided by the list ScopedQueuedTrigger_Event: it has
  // event_actions__field__range but not event_actions__range, so the first row gives nothing and
  // the second gives the event. The word can-cancel names a field that is not a part and is
  // refused like an unknown one, as is Trigger with its capital letter.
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
      // After an expected error there is no value, and the checks below would dereference it.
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
  // The first parameter leads from the event on to its actions, whose prefix event_actions is the
  // name the second one uses. Together with the queued trigger itself that makes three levels.
  EXPECT_EQ(walked->size(), 3u);
  EXPECT_TRUE(walked->contains("event_actions"));
}

}  // namespace
}  // namespace specification

namespace specification {
namespace {

// A union record whose kind and kind value are given; its kind fails with
// err when one is set.
template <class I, class E>
struct fakeUnion : virtual I {
  // Set directly by the tests, so a record can carry a code without the matching data, or one that
  // names no kind.
  int64_t code = 0;
  base::Error err;
  std::shared_ptr<I> kind;
  std::weak_ptr<I> self;  // the kind value when it is the record itself (no cycle)

  // An error takes the place of the kind: value and error do not come together here.
  Got<E> Type() const override {
    if (err) return {std::nullopt, err};
    return {E(code), {}};
  }
  // A kind value that was set wins; otherwise the record stands for itself while something still
  // owns it. With neither the result is null, which a down-cast reports as not implementing the
  // kind's interface.
  std::shared_ptr<I> Type_() const override { return kind ? kind : self.lock(); }
  bool IsNil_() const override { return false; }
};
using fakeAction = fakeUnion<Action, ActionType>;
using fakeTrigger = fakeUnion<Trigger, TriggerType>;
struct fakeCondition final : fakeUnion<Condition, ConditionType> {
  // A fixed true, which the JSON of the kind value used with it does not ask for, lets a test tell
  // which of the two records answered.
  Got<bool> Invert() const override { return {true, {}}; }
};

// A domain of every kind at once (its kind value is itself).
struct fakeDomain final : fakeUnion<Domain, DomainType>, DomainEngine, DomainDevice, DomainServer {
  // These getters are stubs; what counts is that a cast to each kind interface succeeds on this
  // one object. The virtual base of fakeUnion lets its Type and Type_ serve the kind interfaces as
  // well.
  Got<Collection> ContentRights(const base::Context&) const override { return {}; }
  Got<std::string> Name() const override { return {}; }
  Got<specification::UniqueID> UniqueID() const override { return {}; }
  Got<specification::UniqueID> SourceId() const override { return {}; }
  // The D ends up in the union view's text, as domain:D.
  std::pair<std::string, std::string> UniqueIdentifierValue() const override { return {"UniqueID", "D"}; }
};

// A power source of every kind at once.
struct fakePowerSource final : fakeUnion<PowerSource, PowerSourceType>, PowerSourceSerial, PowerSourceUSB,
                                PowerSourceNetwork, PowerSourceInternal, PowerSourceUnknown {
  Got<bool> Charging() const override { return {}; }
  Got<PowerConfidence> Confidence() const override { return {}; }
  Got<PowerSourceCapacity> CurrentCapacity() const override { return {}; }
  Got<PowerHealth> Health() const override { return {}; }
  Got<std::string> Name() const override { return {}; }
  Got<bool> Present() const override { return {}; }
  Got<int64_t> SecondsRemaining() const override { return {}; }
  Got<PowerState> State() const override { return {}; }
};

// An error passed here makes Type fail whatever the code is. Neither kind nor self is set, so a
// test that needs a kind value has to add one.
template <class F>
std::shared_ptr<F> fake(int64_t code, base::Error err = {}) {
  auto f = std::make_shared<F>();
  f->code = code;
  f->err = std::move(err);
  return f;
}

// What a down-cast gave, without the type of the kind view, so that casts with different result
// types fit into one table.
struct outcome {
  bool view = false;
  base::Error err;
};
// The view goes in as a void pointer to keep the table free of its type. It must point to a view
// of exactly the type named in CAST, because the way back is a static_cast that checks nothing.
struct castCase {
  const char* name;
  int64_t code;
  std::function<outcome(void* view)> cast;
};
// F serves twice: as the method to call and, quoted, as the name in failure messages. C is the
// code for which F has to give a view. A value that holds a null pointer does not count as one.
#define CAST(V, F, C)                                                    \
  castCase {                                                             \
    #F, C, [](void* v) {                                                 \
      auto got = static_cast<V*>(v)->F();                                \
      return outcome{got.value.has_value() && *got.value != nullptr, got.err}; \
    }                                                                    \
  }

// A union view over a record of the kind code.
using viewMaker = std::function<std::shared_ptr<void>(const APIScopePtr&, int64_t code)>;

// Over a wire record whose kind member says code.
template <class V, class W, class E>
viewMaker wireOf(std::optional<E> W::*member) {
  // The pointer to member picks the field that holds the kind: PrivateSource for the sample,
  // PrivateType for the other unions built this way. The rest of the record stays empty, since the
  // code alone has to decide which down-cast gives a view.
  return [member](const APIScopePtr& scope, int64_t code) -> std::shared_ptr<void> {
    auto record = std::make_shared<W>();
    (*record).*member = E(code);
    // The view is made under its own type before it turns into a shared_ptr<void>. That way
    // weak_from_this finds an owner, without which the down-casts would be refused, and the void
    // pointer still points to a V.
    return std::make_shared<V>(record, scope);
  };
}

// Over a fake of every kind.
template <class V, class F>
viewMaker selfOf() {
  return [](const APIScopePtr& scope, int64_t code) -> std::shared_ptr<void> {
    auto f = fake<F>(code);
    // This can be set only once a shared pointer to the record exists. The view's original then
    // owns the record, so the weak pointer can be locked for as long as the view lives.
    f->self = f;
    return std::make_shared<V>(f, scope);
  };
}

// Over a fake whose kind fails with err.
using failingMaker = std::function<std::shared_ptr<void>(const APIScopePtr&, base::Error)>;
template <class V, class F>
failingMaker failing() {
  // Code 1 is a real kind in the unions that use this maker, so a cast that overlooked the error
  // would go on to read the kind value.
  return [](const APIScopePtr& scope, base::Error err) -> std::shared_ptr<void> {
    return std::make_shared<V>(fake<F>(1, std::move(err)), scope);
  };
}

struct unionCase {
  const char* name;
  // The highest code, which can exceed the number of casts: the external criterion goes up to 3
  // but has casts for 2 and 3 alone.
  int64_t kinds;
  std::vector<castCase> casts;
  // The test calls real for each union, so it has to be filled in before the loop. An empty failed
  // is allowed and skips the part about errors.
  viewMaker real = nullptr;
  failingMaker failed = nullptr;
};

TEST(Views, DownCastsOfEveryUnion) {
  call c;
  // The number in a line is the kind's code, so the table also pins the numbering: a kind that
  // gets another code breaks its line. Code 1 of the external criterion has no line, and both
  // casts of that union must give nothing for it.
  std::vector<unionCase> unions = {
      {"Action", 31,
       {
                CAST(ScopedAction, TypeAudioMute, 1),
                CAST(ScopedAction, TypeAudioVolume, 2),
                CAST(ScopedAction, TypeAwaitBatteryHealth, 3),
                CAST(ScopedAction, TypeAwaitDaily, 4),
                CAST(ScopedAction, TypeAwaitDuration, 5),
                CAST(ScopedAction, TypeAwaitCron, 6),
                CAST(ScopedAction, TypeAwaitInactivity, 7),
                CAST(ScopedAction, TypeAwaitLogIn, 8),
                CAST(ScopedAction, TypeAwaitLogOut, 9),
                CAST(ScopedAction, TypeAwaitUserSessionTime, 10),
                CAST(ScopedAction, TypeAwaitNotification, 11),
                CAST(ScopedAction, TypeAwaitOnce, 12),
                CAST(ScopedAction, TypeAwaitPowerOn, 13),
                CAST(ScopedAction, TypeAwaitPowerState, 14),
                CAST(ScopedAction, TypeAwaitPowerRemaining, 15),
                CAST(ScopedAction, TypeAwaitRelativeDate, 16),
                CAST(ScopedAction, TypeAwaitSample, 17),
                CAST(ScopedAction, TypeAwaitStartUp, 18),
                CAST(ScopedAction, TypeAwaitSun, 19),
                CAST(ScopedAction, TypeAwaitExternalAssistant, 20),
                CAST(ScopedAction, TypeAwaitSleep, 21),
                CAST(ScopedAction, TypeAwaitApplication, 22),
                CAST(ScopedAction, TypeExecuteExternal, 23),
                CAST(ScopedAction, TypeFastUserSwitch, 24),
                CAST(ScopedAction, TypeLaunchApplication, 25),
                CAST(ScopedAction, TypeLogOut, 26),
                CAST(ScopedAction, TypeNotification, 27),
                CAST(ScopedAction, TypeRestart, 28),
                CAST(ScopedAction, TypeShutDown, 29),
                CAST(ScopedAction, TypeSleep, 30),
                CAST(ScopedAction, TypeWarn, 31),
       }},
      {"Trigger", 21,
       {
                CAST(ScopedTrigger, TypeOnce, 1),
                CAST(ScopedTrigger, TypeDaily, 2),
                CAST(ScopedTrigger, TypeDuration, 3),
                CAST(ScopedTrigger, TypeCron, 4),
                CAST(ScopedTrigger, TypeInactive, 5),
                CAST(ScopedTrigger, TypeNotification, 6),
                CAST(ScopedTrigger, TypePowerOn, 7),
                CAST(ScopedTrigger, TypeStartUp, 8),
                CAST(ScopedTrigger, TypeLogIn, 9),
                CAST(ScopedTrigger, TypeLogOut, 10),
                CAST(ScopedTrigger, TypeUserSessionTime, 11),
                CAST(ScopedTrigger, TypeSample, 12),
                CAST(ScopedTrigger, TypePowerState, 13),
                CAST(ScopedTrigger, TypeBatteryHealth, 14),
                CAST(ScopedTrigger, TypePowerRemaining, 15),
                CAST(ScopedTrigger, TypeSun, 16),
                CAST(ScopedTrigger, TypeExternalAssistant, 17),
                CAST(ScopedTrigger, TypeSleep, 18),
                CAST(ScopedTrigger, TypeApplication, 19),
                CAST(ScopedTrigger, TypeAudioMute, 20),
                CAST(ScopedTrigger, TypeAudioVolume, 21),
       }},
      {"Condition", 20,
       {
                CAST(ScopedCondition, TypeBoolean, 1),
                CAST(ScopedCondition, TypeDelayedBoolean, 2),
                CAST(ScopedCondition, TypeDays, 3),
                CAST(ScopedCondition, TypeDateRange, 4),
                CAST(ScopedCondition, TypeTimeRange, 5),
                CAST(ScopedCondition, TypeExecuteExternal, 6),
                CAST(ScopedCondition, TypeFullScreen, 7),
                CAST(ScopedCondition, TypeSample, 8),
                CAST(ScopedCondition, TypeRunningProcesses, 9),
                CAST(ScopedCondition, TypePowerAssertions, 10),
                CAST(ScopedCondition, TypePowerState, 11),
                CAST(ScopedCondition, TypeBatteryHealth, 12),
                CAST(ScopedCondition, TypePowerRemaining, 13),
                CAST(ScopedCondition, TypeSun, 14),
                CAST(ScopedCondition, TypeInactive, 15),
                CAST(ScopedCondition, TypeConsoleUser, 16),
                CAST(ScopedCondition, TypeUserSessionTime, 17),
                CAST(ScopedCondition, TypeStartUp, 18),
                CAST(ScopedCondition, TypeAudioMute, 19),
                CAST(ScopedCondition, TypeAudioVolume, 20),
       }},
      {"Domain", 3,
       {
                CAST(ScopedDomain, TypeEngine, 1),
                CAST(ScopedDomain, TypeDevice, 2),
                CAST(ScopedDomain, TypeServer, 3),
       }},
      {"PowerSource", 5,
       {
                CAST(ScopedPowerSource, TypeSerial, 1),
                CAST(ScopedPowerSource, TypeUSB, 2),
                CAST(ScopedPowerSource, TypeNetwork, 3),
                CAST(ScopedPowerSource, TypeInternal, 4),
                CAST(ScopedPowerSource, TypeUnknown, 5),
       }},
      {"External", 2,
       {
                CAST(ScopedExternal, TypeExternal, 1),
                CAST(ScopedExternal, TypeInline, 2),
       }},
      {"ExternalCriterion", 3,
       {
                CAST(ScopedExternalCriterion, TypeInterpret, 2),
                CAST(ScopedExternalCriterion, TypeContains, 3),
       }},
      {"Sample", 1,
       {
                CAST(ScopedSample, SourceExecuteExternal, 1),
       }},
      {"SampleCriterion", 2,
       {
                CAST(ScopedSampleCriterion, TypeEqual, 1),
                CAST(ScopedSampleCriterion, TypeNotEqual, 2),
       }},
      {"CronExpression", 2,
       {
                CAST(ScopedCronExpression, TypeSingle, 1),
                CAST(ScopedCronExpression, TypeSegmented, 2),
       }},
      {"ProcessSignature", 3,
       {
                CAST(ScopedProcessSignature, TypeBundleIdentifier, 1),
                CAST(ScopedProcessSignature, TypeName, 2),
                CAST(ScopedProcessSignature, TypeLocalisedName, 3),
       }},
  };
  // Fills in the makers by name once the table is built. A name that matches no entry is passed
  // over in silence; the entry it was meant for would then throw std::bad_function_call when its
  // empty maker is called below.
  auto set = [&](const char* name, viewMaker real, failingMaker failed) {
    for (auto& u : unions) {
      if (std::string_view(u.name) == name) {
        u.real = std::move(real);
        u.failed = std::move(failed);
      }
    }
  };
  set("Action", wireOf<ScopedAction>(&privateAction::PrivateType), failing<ScopedAction, fakeAction>());
  set("Trigger", wireOf<ScopedTrigger>(&privateTrigger::PrivateType), failing<ScopedTrigger, fakeTrigger>());
  set("Condition", wireOf<ScopedCondition>(&privateCondition::PrivateType), failing<ScopedCondition, fakeCondition>());
  set("Domain", selfOf<ScopedDomain, fakeDomain>(), failing<ScopedDomain, fakeDomain>());
  set("PowerSource", selfOf<ScopedPowerSource, fakePowerSource>(), failing<ScopedPowerSource, fakePowerSource>());
  set("External", wireOf<ScopedExternal>(&privateExternal::PrivateType), nullptr);
  set("ExternalCriterion", wireOf<ScopedExternalCriterion>(&privateExternalCriterion::PrivateType), nullptr);
  set("Sample", wireOf<ScopedSample>(&privateSample::PrivateSource), nullptr);
  set("SampleCriterion", wireOf<ScopedSampleCriterion>(&privateSampleCriterion::PrivateType), nullptr);
  set("CronExpression", wireOf<ScopedCronExpression>(&privateCronExpression::PrivateType), nullptr);
  set("ProcessSignature", wireOf<ScopedProcessSignature>(&privateProcessSignature::PrivateType), nullptr);

  size_t casts = 0;
  const base::Error unreadable = base::New("kind unreadable");
  for (const auto& u : unions) {
    casts += u.casts.size();
    // Every code, 0 and the one past the last: exactly the kind's own
    // down-cast gives a view.
    for (int64_t code = 0; code <= u.kinds + 1; ++code) {
      // One view serves all casts of a code. A cast that succeeds changes what the view represents
      // but not its kind, so the order of the casts does not matter. For the actions the codes run
      // from 0 to 32, which makes 33 views and 33 times 31, or 1023, casts.
      auto view = u.real(c.scope, code);
      for (const auto& cast : u.casts) {
        outcome out = cast.cast(view.get());
        // A cast to another kind is no error: it gives nothing at all, so a caller can try one
        // cast after the other and take the view that comes.
        EXPECT_FALSE(out.err) << u.name << "." << cast.name << " " << code << ": " << out.err.Message();
        EXPECT_EQ(out.view, cast.code == code) << u.name << "." << cast.name << " of " << code;
      }
    }
    if (!u.failed) continue;
    auto view = u.failed(c.scope, unreadable);
    for (const auto& cast : u.casts) {
      // The kind cannot be read here, so no code is compared, and the casts for other kinds than 1
      // must hand on the error as well.
      outcome out = cast.cast(view.get());
      EXPECT_FALSE(out.view) << u.name << "." << cast.name;
      EXPECT_EQ(out.err, unreadable) << u.name << "." << cast.name;
    }
  }
  // Guards against lines lost from the table: the three large unions have 31 + 21 + 20 = 72 casts,
  // the eight small ones 3 + 5 + 2 + 2 + 1 + 2 + 2 + 3 = 20.
  EXPECT_EQ(casts, 72u + 20u);
}

TEST(Views, DownCastOfAForeignKindValue) {
  call c;
  // Kind 7 whose kind value is a sleep action's.
  auto record = fake<fakeAction>(7);
  // The code matches the cast asked for below, so the check of the kind passes, and it is the cast
  // of the kind value to the interface that fails.
  record->kind = decoded<privateAction>(R"({"type":"sleep"})")->Type_();
  auto view = newScopedAction(record, c.scope);
  auto got = view->TypeAwaitInactivity();
  EXPECT_FALSE(got.value);
  // The message names the interface that was asked for and then the type of the union's record,
  // not that of the kind value; hence fakeUnion in it.
  EXPECT_TRUE(got.err.Message().starts_with("must implement ActionAwaitUserInactivity: *")) << got.err.Message();
  EXPECT_NE(got.err.Message().find("fakeUnion"), std::string::npos) << got.err.Message();
  // A foreign item in a list gives a 501, whereas this error carries no HTTP status.
  EXPECT_EQ(rt::AsHTTPError(got.err), nullptr);
  // The kind view's constructor was not reached, so the view still represents its record, as it
  // has since it was made.
  EXPECT_EQ(view->LinkRepresents().get(), static_cast<const void*>(record.get()));

  // No kind value at all fails the same way, naming the record's type.
  auto domain = fake<fakeDomain>(3);
  // Code 3 is the server, so the kind matches; with neither kind nor self set, Type_ gives null,
  // and casting a null pointer gives null again.
  auto server = newScopedDomain(domain, c.scope)->TypeServer();
  EXPECT_FALSE(server.value);
  EXPECT_TRUE(server.err.Message().starts_with("must implement DomainServer: *")) << server.err.Message();

  // The wire records name their registered type.
  auto wire = std::make_shared<privateAction>();
  // Code 31 is the warning and the cast below asks for audio mute, which is 1. The down-cast ends
  // at the kind and does not read the kind value, so neither a view nor an error comes back.
  wire->PrivateType = ActionType(31);
  auto none = newScopedAction(wire, c.scope)->TypeAudioMute();
  EXPECT_FALSE(none.value);
  EXPECT_FALSE(none.err);
}

TEST(Views, KindViewsAnswerThroughTheirUnionView) {
  call c;
  auto record = fake<fakeCondition>(ConditionType::kBoolean.code);
  // The kind value comes from another record than the one the view wraps, so the checks below can
  // tell which of the two gave an answer.
  record->kind = decoded<privateCondition>(R"({"type":"boolean"})")->Type_();
  auto view = newScopedCondition(record, c.scope);
  auto kind = view->TypeBoolean();
  ASSERT_TRUE(kind.value) << kind.err.Message();
  // The flag is the union record's, not the kind value's.
  EXPECT_EQ((*kind.value)->Invert().value, true);
  EXPECT_EQ((*kind.value)->Type().value, ConditionType::kBoolean);
  // This compares pointers: the kind view must give the very object that the union record holds,
  // not an equal one.
  EXPECT_EQ((*kind.value)->Type_(), record->kind);
  // A kind view also offers the down-casts of its union and passes them on: for its own kind it
  // gives another view, for a different one nothing.
  EXPECT_TRUE((*kind.value)->TypeBoolean().value);
  EXPECT_FALSE((*kind.value)->TypeDays().value);
  // The kind view's original is the kind value, so that is what gets encoded, and not the fake
  // record around it.
  EXPECT_EQ(*(*kind.value)->MarshalJSON(), *base::json::Marshal(record->kind));

  auto domain = fake<fakeDomain>(2);
  domain->self = domain;
  // No variable holds the union view made here. The kind view's unionView keeps it alive for the
  // checks that follow.
  auto device = newScopedDomain(domain, c.scope)->TypeDevice();
  ASSERT_TRUE(device.value);
  EXPECT_EQ((*device.value)->UniqueIdentifierValue().second, "D");
  // The kind view's text leaves the identifier out although the view has one, while the union
  // view's text ends with it.
  EXPECT_EQ((*device.value)->String(), "domain device");
  EXPECT_EQ(newScopedDomain(domain, c.scope)->String(), "domain:D");
}

}  // namespace
}  // namespace specification

namespace specification {
namespace {

// What a view says of itself: its text form and the key it asks of the
// scope's annotator.
TEST(Views, TextsAndAnnotationKeysFollowTheInterfaceNames) {
  // With an empty table the look-ups fail, but the keys are recorded all the same, and those are
  // what the test reads.
  auto annotator = std::make_shared<tableAnnotator>(std::vector<std::string>{});
  call c(annotator);
  auto action = [&](std::string json) { return newScopedAction(decoded<privateAction>(json), c.scope); };
  auto trigger = [&](std::string json) { return newScopedTrigger(decoded<privateTrigger>(json), c.scope); };
  auto condition = [&](std::string json) { return newScopedCondition(decoded<privateCondition>(json), c.scope); };
  // Code 2 is USB, and the record is its own kind value, so the same record serves the row of the
  // union view and that of its USB view.
  auto power = fake<fakePowerSource>(2);
  power->self = power;
  auto queue = std::make_shared<queued>();
  struct row {
    std::function<std::shared_ptr<rtlink::Linkable>()> view;
    std::string text;
    std::string key;
  };
  // Takes the result of a down-cast to whichever kind view, hence auto. After a failed check it
  // gives null instead of reading an empty value, and the loop stops at its ASSERT.
  auto kindOf = [](auto got) -> std::shared_ptr<rtlink::Linkable> {
    EXPECT_TRUE(got.value) << got.err.Message();
    return got.value ? *got.value : nullptr;
  };
  // Text and key both follow the interface's name. The text has it in words, keeps abbreviations
  // such as USB in capitals and puts the identifier after a colon where there is one; the key is
  // lower case, without spaces or identifier. One JSON word can lead to two names: inactive is
  // "trigger after inactivity" for a trigger and "condition user inactivity" for a condition.
  const std::vector<row> rows = {
      {[&] { return kindOf(action(R"({"type":"await inactivity"})")->TypeAwaitInactivity()); },
       "action await user inactivity", "actionawaituserinactivity"},
      {[&] { return kindOf(trigger(R"({"type":"inactive"})")->TypeInactive()); }, "trigger after inactivity",
       "triggerafterinactivity"},
      {[&] { return kindOf(condition(R"({"type":"inactive"})")->TypeInactive()); }, "condition user inactivity",
       "conditionuserinactivity"},
      {[&] { return trigger("{}"); }, "trigger", "trigger"},
      {[&] { return newScopedCriteria(decoded<privateCriteria>("{}"), c.scope); }, "criteria", "criteria"},
      {[&] { return newScopedEvent(decoded<privateEvent>(kEventJSON), c.scope); }, "event:ABC", "event"},
      {[&] { return newScopedQueuedTrigger(queue, c.scope); }, "queued trigger:", "queuedtrigger"},
      {[&] { return newScopedSSL(decoded<privateSSL>("{}"), c.scope); }, "SSL", "ssl"},
      {[&] { return newScopedURLOptions(decoded<privateURLOptions>("{}"), c.scope); }, "URL options", "urloptions"},
      {[&] { return newScopedPowerSource(power, c.scope); }, "power source", "powersource"},
      {[&] { return kindOf(newScopedPowerSource(power, c.scope)->TypeUSB()); }, "power source USB", "powersourceusb"},
      {[&] {
         return kindOf(newScopedProcessSignature(decoded<privateProcessSignature>(R"({"type":"bundle identifier"})"),
                                                 c.scope)
                           ->TypeBundleIdentifier());
       },
       "process signature bundle identifier", "processsignaturebundleidentifier"},
  };
  for (const auto& r : rows) {
    auto view = r.view();
    ASSERT_NE(view, nullptr) << r.text;
    // The pointer is to the link interface, and the text form is a different base of the view, so
    // the cast goes across the object by its dynamic type. A view without a text form would throw
    // std::bad_cast.
    EXPECT_EQ(dynamic_cast<rtlink::Stringer&>(*view).String(), r.text);
    // Cleared right before the look-up, so that keys asked in earlier rows or while the view was
    // made do not count.
    annotator->asked.clear();
    (void)view->Annotations();
    EXPECT_EQ(annotator->asked, std::vector<std::string>{r.key}) << r.text;
  }
}

}  // namespace
}  // namespace specification

namespace specification {
namespace {

// A queued trigger with a text form of its own.
struct namedQueued final : QueuedTrigger, rtlink::Stringer {
  Got<bool> CanCancel() const override { return {}; }
  Got<std::shared_ptr<specification::Event>> Event(const base::Context&) const override { return {}; }
  Got<std::shared_ptr<specification::Trigger>> Original(const base::Context&) const override { return {}; }
  Got<base::Time> PostponeNotAfter() const override { return {}; }
  Got<base::Time> PostponeNotBefore() const override { return {}; }
  Got<std::shared_ptr<specification::Trigger>> Trigger(const base::Context&) const override { return {}; }
  Got<specification::UniqueID> TriggerID() const override { return {}; }
  // From this identifier the view would build the text "queued trigger:Q". The record has a String
  // of its own, so that text must come out instead.
  std::pair<std::string, std::string> UniqueIdentifierValue() const override { return {"TriggerID", "Q"}; }
  bool IsNil_() const override { return false; }
  std::string String() const override { return "the nightly trigger"; }
};

TEST(Views, ARecordsOwnTextWins) {
  call c;
  EXPECT_EQ(newScopedQueuedTrigger(std::make_shared<namedQueued>(), c.scope)->String(), "the nightly trigger");
}

TEST(Views, AbsentViewsInPropertyLists) {
  // A list that holds no view where a view could be writes nothing for it.
  call c;
  // The expected document is that of a list with one record, so the null in second place must
  // leave no trace, not even an empty element.
  std::vector<std::shared_ptr<ScopedSSL>> list{newScopedSSL(decoded<privateSSL>(R"({"allow":["invalid certificate chain"]})"), c.scope),
                                               nullptr};
  auto plist = common::plist::Marshal(list, common::plist::Format::kXML);
  ASSERT_TRUE(plist) << plist.error().Message();
  std::vector<std::shared_ptr<privateSSL>> records{decoded<privateSSL>(R"({"allow":["invalid certificate chain"]})")};
  EXPECT_EQ(*plist, *common::plist::Marshal(records, common::plist::Format::kXML));
}

}  // namespace
}  // namespace specification

namespace specification {
namespace {

TEST(Views, DecodeIntoTheirRecordAndKindViewsEncodeAsIt) {
  call c;
  auto record = decoded<privateAction>(R"({"type":"await daily","days":["Monday"]})");
  auto view = newScopedAction(record, c.scope);
  auto daily = view->TypeAwaitDaily();
  ASSERT_TRUE(daily.value);
  auto& kind = **daily.value;
  // The kind value of this wire record encodes like the whole record, so the kind view must give
  // the same JSON, XML and property list as the record behind the union view.
  EXPECT_EQ(*kind.MarshalJSON(), *base::json::Marshal(*record));
  base::xml::Encoder e;
  ASSERT_FALSE(kind.MarshalXML(e, base::xml::StartElement{{"", "proposed"}, {}}));
  EXPECT_EQ(e.Out(), *base::xml::Marshal(*record));
  EXPECT_EQ(*common::plist::Marshal(kind, common::plist::Format::kXML),
            *common::plist::Marshal(*record, common::plist::Format::kXML));

  // The view decodes into the record it wraps, so the result can be read from record directly. XML
  // sets the seconds to 60 and the property list then sets 120; the different numbers show that
  // the second decoding took effect too.
  ASSERT_FALSE(base::xml::Unmarshal("<action><type>await daily</type><secondsfrommidnight>60</secondsfrommidnight></action>",
                                    *view));
  EXPECT_EQ(record->PrivateSecondsFromMidnight, 60);
  // The input is encoded from another record, so it has the layout the decoder expects without
  // being written out by hand.
  auto plist = *common::plist::Marshal(*decoded<privateAction>(R"({"type":"await daily","secondsFromMidnight":120})"),
                                       common::plist::Format::kXML);
  ASSERT_FALSE(common::plist::Unmarshal(plist, *view).err);
  EXPECT_EQ(record->PrivateSecondsFromMidnight, 120);
}

}  // namespace
}  // namespace specification

namespace specification {
namespace {

// The kinds' lists of records hand out views of their items, linked below
// the kind view.
TEST(Views, KindListsHandOutViewsOfTheirItems) {
  // Annotations are looked up for the list and for each view it hands out, so the table needs both
  // keys: context goes with notificationcontextvalue, and processes with processsignature.
  call c(std::make_shared<tableAnnotator>(
      std::vector<std::string>{"context", "notificationcontextvalue", "processes", "processsignature"}));
  auto items = [](auto got) -> rt::ScopedIteratorPtr {
    EXPECT_TRUE(got.value) << got.err.Message();
    return got.value ? *got.value : nullptr;
  };
  // Makes a linked action for a row. The trigger and the condition below get the same prefix, so
  // the expected prefixes differ by the name of the list alone.
  auto action = [&](const char* json) {
    auto view = newScopedAction(decoded<privateAction>(json), c.scope);
    view->SetLink("o", "actions", nullptr);
    return view;
  };
  auto trigger = newScopedTrigger(decoded<privateTrigger>(R"({"type":"notification","context":[{"name":"k"}]})"),
                                  c.scope);
  trigger->SetLink("o", "actions", nullptr);
  auto condition = newScopedCondition(
      decoded<privateCondition>(R"({"type":"running processes","processes":[{"type":"name","name":"Finder"}]})"),
      c.scope);
  condition->SetLink("o", "actions", nullptr);
  struct row {
    const char* name;
    std::function<rt::ScopedIteratorPtr()> list;
    std::string prefix;
    std::string text;  // of the first item's view
  };
  // Three kinds of action and one of trigger lead to a context list, and one kind of condition to
  // a process list. The text shows which view an item became: a context value has its name k as
  // identifier, while a process signature has none, although its record has the name Finder.
  const std::vector<row> rows = {
      {"warn", [&] { return items((*action(R"({"type":"warn","context":[{"name":"k"}]})")->TypeWarn().value)->Context()); },
       "actions_context", "notification context value:k"},
      {"notification",
       [&] {
         return items((*action(R"({"type":"notification","context":[{"name":"k"}]})")->TypeNotification().value)->Context());
       },
       "actions_context", "notification context value:k"},
      {"await notification",
       [&] {
         return items(
             (*action(R"({"type":"await notification","context":[{"name":"k"}]})")->TypeAwaitNotification().value)
                 ->Context());
       },
       "actions_context", "notification context value:k"},
      {"trigger notification", [&] { return items((*trigger->TypeNotification().value)->Context()); },
       "actions_context", "notification context value:k"},
      {"running processes", [&] { return items((*condition->TypeRunningProcesses().value)->Processes()); },
       "actions_processes", "process signature"},
  };
  for (const auto& r : rows) {
    auto list = r.list();
    ASSERT_NE(list, nullptr) << r.name;
    EXPECT_EQ(list->LinkPrefix(), r.prefix) << r.name;
    auto first = list->Next();
    ASSERT_TRUE(first) << r.name << ": " << first.error().Message();
    // The cast asks for the text interface and not for a concrete view class, so one loop serves
    // both types of item.
    auto view = first->Cast<rtlink::Stringer>();
    ASSERT_NE(view, nullptr) << r.name;
    EXPECT_EQ(view->String(), r.text) << r.name;
    // Linked by the collection, below the list.
    EXPECT_TRUE(first->Cast<rtlink::Linkable>()->LinkPrefix().starts_with(r.prefix)) << r.name;
  }
}

}  // namespace
}  // namespace specification

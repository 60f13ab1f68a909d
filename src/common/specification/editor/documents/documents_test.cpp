/*
 * Reads the compiled-in documents into an Editor and renders whole events through it. The usual
 * path is JSON to Event by eventOf, then BlocksFor or ElementsFor with an Exclusions object, then
 * a look at block identifiers, groups, names and buttons. render gathers the checks that a form
 * has to pass, and the tests over the kinds of trigger, condition and action reach it through
 * renderEveryKind. The last part gives the assistant a small extension record and holds each task
 * against the event it makes. Exclusions carry state from call to call, so an independent
 * rendering starts with a new one.
 */
#include "common/specification/editor/documents/documents.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "base/clock.h"
#include "base/json/json.h"
#include "base/testdata_testing.h"
#include "common/specification/editor/block/block.h"
#include "common/specification/editor/block/functions.h"
#include "common/specification/editor/editor.h"
#include "common/specification/editor/log_testing.h"
#include "common/specification/editor/query/query.h"
#include "common/specification/runtime/flatten/flatten.h"
#include "base/reflect/method.h"
#include "common/specification/runtime/validation/report.h"
#include "specification/enumerations.h"
#include "specification/inmemory/records.h"
#include "specification/validators.h"

namespace common::specification::editor::documents {
namespace {

using ::specification::inmemory::Event;

// The zone is fixed at 3600 seconds ahead of UTC so that expected times do not depend on the
// machine: 10:00:00Z shows as 11:00:00. The clock is the real one, so no test may expect a
// particular current time.
base::htmltemplate::Template baseTemplate() {
  return base::htmltemplate::Template("").Funcs(block::TemplateFuncs(base::SystemClock(), base::FixedZone("CET", 3600)));
}

// A read error is recorded with EXPECT, since ASSERT cannot be used in a function that returns a
// value. The editor is returned even then, and the calling test goes on with whatever was read.
Editor embedded() {
  Editor e;
  base::Error err = e.AppendBlocksFromFS(baseTemplate(), *Tree());
  EXPECT_FALSE(err) << err.Message();
  return e;
}

// Bad JSON fails the test but still returns an event, holding whatever Unmarshal left in it, so
// callers may dereference the pointer without a check.
std::shared_ptr<Event> eventOf(std::string_view json) {
  auto e = std::make_shared<Event>();
  base::Error err = base::json::Unmarshal(json, *e);
  EXPECT_FALSE(err) << json << ": " << err.Message();
  return e;
}

// A file that cannot be opened gives an empty list and no failure of its own. The caller has to
// check the number of lines, as TreeReadsAndVerifies does.
std::vector<std::string> fixture(const std::string& name) {
  std::ifstream in(std::string(base::testdata::kFolder) + "/" + name);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(Documents, TreeReadsAndVerifies) {
  Editor e = embedded();
  // The tasks, the generated documents, then the assistant, each family in
  // the byte order of its file names.
  std::vector<std::string> known = fixture("identifiers.txt");
  // Stops here when the list was not read in full, before it is compared with the blocks.
  ASSERT_EQ(known.size(), 377u);
  std::vector<std::string> ids;
  size_t compact = 0, lists = 0, tasks = 0;
  for (const auto& b : e.Blocks()) {
    EXPECT_FALSE(b->Verify()) << b->header.ID;
    ids.push_back(b->header.ID);
    // The comparison adds 0 or 1. The suffix _ex_opt marks the compact documents, which stand in
    // for the full ones until an optional field is set.
    compact += b->header.ID.ends_with("_ex_opt");
    lists += b->header.ID.ends_with("-arrayleading") || b->header.ID.ends_with("-arraytrailing");
  }
  // Comparing the lists and not sets of names checks the order of the blocks too, so a document
  // that moves fails as surely as one that is gone.
  EXPECT_EQ(ids, known);
  EXPECT_EQ(compact, 95u);
  EXPECT_EQ(lists, 44u);
  // The walk hands each task's block to the callback. Returning true lets it go on, which the
  // count of 94 depends on.
  e.TemplateBlocks()([&](const Editor::BlockPtr& b) {
    EXPECT_TRUE(b->header.ID.starts_with("legacy-")) << b->header.ID;
    ++tasks;
    return true;
  });
  EXPECT_EQ(tasks, 94u);
}

TEST(Documents, EventsRender) {
  Editor e = embedded();
  struct Case {
    const char* what;
    std::string event;
    std::vector<std::string> shown;  // the blocks in front, with their flags
  } cases[] = {
      {"a named event: the compact documents in front",
       R"({"name":"Wake"})",
       {"event_ex_opt() bg", "event-triggers-arrayleading()", "event-triggers-arraytrailing()", "event-criteria()",
        "event-actions-arrayleading()", "event-actions-arraytrailing()"}},
      {"every field set",
       R"({"uniqueID":"A","enabled":false,"name":"Wake","notes":"n","image":"sf://sun","tool":"qkctl",)"
       R"("behaviours":["can perform on demand"],"triggers":[{"type":"once"},{"type":"daily"}],)"
       R"("criteria":{"requires":"all","conditions":[{"type":"boolean"}]},"actions":[{"type":"warn"}]})",
       {"event()", "event-triggers-arrayleading()", "event-triggers-type-once_ex_opt(n=0) bg",
        "event-triggers-type-daily_ex_opt(n=1) bg", "event-triggers-arraytrailing()", "event-criteria()",
        "event-criteria-conditions-arrayleading()", "event-criteria-conditions-type-boolean_ex_opt(n=0) bg",
        "event-criteria-conditions-arraytrailing()",
        "event-actions-arrayleading()", "event-actions-type-warn_ex_opt(n=0) bg",
        "event-actions-context-arrayleading(n=0)", "event-actions-context-arraytrailing(n=0)",
        "event-actions-arraytrailing()"}},
  };
  // Each event is used twice with the same exclusions: first for the blocks chosen, then for the
  // elements they render.
  for (const Case& c : cases) {
    auto ev = eventOf(c.event);
    // Taken before the first call, so that a change made by either BlocksFor or ElementsFor shows
    // in the comparison further down.
    std::string before = *base::json::Marshal(*ev);
    Exclusions x = Exclusions::New();
    auto blocks = e.BlocksFor(base::Background(), *ev, x);
    ASSERT_TRUE(blocks) << c.what << ": " << blocks.error().Message();
    std::vector<std::string> shown;
    for (const MatchedBlock& m : *blocks) {
      // The text is the block's identifier, its bindings in brackets and its flags. A daily
      // trigger that is second in the list reads event-triggers-type-daily_ex_opt(n=1) bg, where n
      // counts from 0.
      shown.push_back(m.UniqueID() + (m.foregroundBlock ? " fg" : "") + (m.backgroundBlock ? " bg" : ""));
    }
    EXPECT_EQ(shown, c.shown) << c.what;

    // Unresolved anchors are looked for in the log, so the capture has to be in place before
    // ElementsFor runs, and at debug level.
    LogCapture log(base::Level::kDebug);
    auto elements = e.ElementsFor(base::Background(), *ev, x, nullptr, nullptr);
    ASSERT_TRUE(elements) << c.what << ": " << elements.error().Message();
    EXPECT_EQ(log.lines.find("unresolved block anchor"), std::string::npos) << c.what << ": " << log.lines;
    EXPECT_EQ(*base::json::Marshal(*ev), before) << c.what << ": the document is only read";
    // The loop copies each element, so Validate cannot alter the list that the next loop reads.
    for (element::Element el : *elements) EXPECT_FALSE(el.Validate()) << c.what << ": " << el.ID;

    // The triggers' footer offers nineteen kinds, each by its text.
    size_t adds = 0;
    // An add button has [@] where the controls of an existing trigger have an index such as [0],
    // so those controls are not counted.
    for (const element::Element& el : *elements) {
      for (const element::Button& b : el.Buttons) adds += b.Name == "event.triggers[@].type";
    }
    // The number is the same for the event without triggers and for the one with two, as the
    // footer does not depend on what the list holds.
    EXPECT_EQ(adds, 19u) << c.what;
  }
}

// The program reads the documents with their bodies deferred (each parsed
// when first shown; the read above parses every one): the elements are
// the same bytes, whichever blocks a window shows first.
TEST(Documents, DeferredBodiesRenderAsParsedOnes) {
  Editor eager = embedded();
  Editor deferred;
  // The pointer from Tree() lasts only for this statement, while the deferred bodies are parsed
  // later, when first shown.
  base::Error err = deferred.AppendBlocksFromFS(baseTemplate(), *Tree(), block::Templates::kDefer);
  ASSERT_FALSE(err) << err.Message();
  // One deferred editor serves all four events in turn, so later ones mix bodies already parsed
  // with new ones. The third brings in the sleep documents and, by its scatter, the full document
  // of the once trigger instead of the compact one.
  const char* events[] = {
      R"({"name":"Wake"})",
      R"({"uniqueID":"A","enabled":false,"name":"Wake","notes":"n","image":"sf://sun","tool":"qkctl",)"
      R"("behaviours":["can perform on demand"],"triggers":[{"type":"once"},{"type":"daily"}],)"
      R"("criteria":{"requires":"all","conditions":[{"type":"boolean"}]},"actions":[{"type":"warn"}]})",
      R"({"triggers":[{"type":"sleep"},{"type":"once","scatter":300}],"actions":[{"type":"sleep","seconds":60}]})",
      "{}",
  };
  for (const char* json : events) {
    auto ev = eventOf(json);
    // Each editor gets its own exclusions, so that neither rendering can influence the other.
    Exclusions xe = Exclusions::New(), xd = Exclusions::New();
    auto want = eager.ElementsFor(base::Background(), *ev, xe, nullptr, nullptr);
    auto got = deferred.ElementsFor(base::Background(), *ev, xd, nullptr, nullptr);
    ASSERT_TRUE(want) << json << ": " << want.error().Message();
    ASSERT_TRUE(got) << json << ": " << got.error().Message();
    // The elements are compared as JSON text, which covers the fields that are marshalled and
    // their order in one step.
    EXPECT_EQ(*base::json::Marshal(*got), *base::json::Marshal(*want)) << json;
  }
}

TEST(Documents, ShowMoreSwitchesToTheFullEvent) {
  Editor e = embedded();
  auto ev = eventOf(R"({"name":"Wake"})");
  Exclusions x = Exclusions::New();
  auto compact = e.ElementsFor(base::Background(), *ev, x, nullptr, nullptr);
  ASSERT_TRUE(compact) << compact.error().Message();
  // Points into the elements of compact, which must stay alive and unchanged for as long as the
  // button is used.
  const element::Button* more = nullptr;
  for (const element::Element& el : *compact) {
    for (const element::Button& b : el.Buttons) {
      if (b.Name == "event:exclude") more = &b;
    }
  }
  ASSERT_NE(more, nullptr);
  EXPECT_EQ(more->Value, "event_ex_opt");
  EXPECT_FALSE(more->Disabled) << "a submit button";
  // The arguments are what the button would submit: the path before the colon in its name, event,
  // and its value, event_ex_opt.
  ASSERT_FALSE(x.Exclude("event", more->Value));
  auto blocks = e.BlocksFor(base::Background(), *ev, x);
  ASSERT_TRUE(blocks);
  // With the compact document excluded the full one leads the list. It is flagged as foreground,
  // where the compact one in EventsRender was flagged as background.
  EXPECT_EQ(blocks->front().UniqueID(), "event()");
  EXPECT_TRUE(blocks->front().foregroundBlock);
  auto full = e.ElementsFor(base::Background(), *ev, x, nullptr, nullptr);
  ASSERT_TRUE(full) << full.error().Message();
  // Both flags gather over all elements, since the buttons may sit on different ones. The include
  // button is the counterpart of the exclude button pressed above.
  bool less = false, addImage = false;
  for (const element::Element& el : *full) {
    for (const element::Button& b : el.Buttons) {
      less = less || b.Name == "event:include";
      addImage = addImage || b.Name == "event.image";
    }
  }
  EXPECT_TRUE(less);
  EXPECT_TRUE(addImage) << "the full document offers the optional fields";
}


// The elements of an event, checked as every editor window would need
// them: no error, every element valid, no anchor left unresolved, the
// event unchanged.
std::vector<element::Element> render(const Editor& e, std::string_view json, Exclusions& x) {
  // Callers pass their own exclusions. The event is local, so the copy of the elements that is
  // returned must serve for all later checks.
  auto ev = eventOf(json);
  std::string before = *base::json::Marshal(*ev);
  // Has to exist before ElementsFor is called, or the lines about anchors would be missed.
  LogCapture log(base::Level::kDebug);
  auto elements = e.ElementsFor(base::Background(), *ev, x, nullptr, nullptr);
  EXPECT_TRUE(elements) << json << ": " << elements.error().Message();
  // Returning an empty list keeps the code below from dereferencing an error. Callers then find no
  // element and fail at their own assertions.
  if (!elements) return {};
  EXPECT_EQ(log.lines.find("unresolved block anchor"), std::string::npos) << json << ": " << log.lines;
  EXPECT_EQ(*base::json::Marshal(*ev), before) << json << ": the document is only read";
  for (element::Element el : *elements) EXPECT_FALSE(el.Validate()) << json << ": " << el.ID;
  // What a form submits names a place of the event.
  auto parses = [&](const std::string& name) {
    // Elements without a control have no name, and a choice leaves its name to its options, which
    // are checked on their own below.
    if (name.empty()) return;
    // Cuts the name at its first colon, so event.triggers[1].date:datetime leaves
    // event.triggers[1].date. Without a colon find gives npos and substr keeps the whole name.
    std::string path = name.substr(0, name.find(':'));
    EXPECT_TRUE(query::ParsePattern(path)) << json << ": " << name;
  };
  // Elements, options and buttons can each carry a name, so all three are checked.
  for (const element::Element& el : *elements) {
    parses(el.Name);
    for (const element::Option& o : el.Options) parses(o.Name);
    for (const element::Button& b : el.Buttons) parses(b.Name);
  }
  return *elements;
}

// The element named name, or whose options are.
const element::Element* byName(const std::vector<element::Element>& els, std::string_view name) {
  // Returns the first match as a pointer into els, or nullptr. The caller must keep the vector
  // alive and unchanged while using it. Options are searched too because a choice holds its name
  // there.
  for (const element::Element& el : els) {
    if (el.Name == name) return &el;
    for (const element::Option& o : el.Options) {
      if (o.Name == name) return &el;
    }
  }
  return nullptr;
}

const element::Button* button(const std::vector<element::Element>& els, std::string_view group, std::string_view label) {
  for (const element::Element& el : els) {
    // The group must be equal, not merely begin alike: a button of event.triggers[1].cron is not
    // found under event.triggers[1].
    if (el.Presentation.Group != group) continue;
    for (const element::Button& b : el.Buttons) {
      if (b.Label == label) return &b;
    }
  }
  return nullptr;
}

// Renders an event with one item of each kind, bare and with every field
// set (a kind keeps those it has); extra adds fields by kind. open and
// close wrap the item into an event.
void renderEveryKind(const Editor& e, std::string_view open, std::string_view close, std::string_view group,
                     const std::vector<std::string>& kinds, const std::string& fields,
                     const std::map<std::string, std::string>& extra = {}) {
  for (const std::string& kind : kinds) {
    // The bare item comes first, holding nothing but its type. This shows that a kind renders
    // before the user has filled in any field.
    for (bool full : {false, true}) {
      // The extra text goes straight in front of fields, so it must end with a comma. For sun the
      // item becomes type, notBefore, notAfter, then invert and the rest.
      std::string more = extra.contains(kind) ? extra.at(kind) : "";
      // With the opening text of the triggers list and the kind once, the bare pass gives
      // {"triggers":[{"type":"once"}]}.
      std::string json = std::string(open) + R"({"type":")" + kind + "\"" + (full ? "," + more + fields : "") + "}" +
                         std::string(close);
      Exclusions x = Exclusions::New();
      auto els = render(e, json, x);
      bool heading = false;
      for (const element::Element& el : els) {
        // A heading in the item's own group proves that a document for the item was shown. An item
        // that matched no document would pass render's checks without one.
        heading = heading || (el.Presentation.Group == group && el.Type == element::Type::kHeading);
      }
      EXPECT_TRUE(heading) << json;
    }
  }
}

TEST(Documents, OnceTriggerAsTheSecondOfTwo) {
  Editor e = embedded();
  Exclusions x = Exclusions::New();
  auto els = render(e,
                    R"({"triggers":[{"type":"daily"},{"type":"once","date":"2026-12-18T10:00:00Z",)"
                    R"("availability":"wake up","scatter":600,"drift":240,"quiet":true,"notifyPostpone":true}]})",
                    x);
  const std::string group = "event.triggers[1]";
  const element::Element* heading = nullptr;
  for (const element::Element& el : els) {
    // No break here, so the last heading of the group is the one kept.
    if (el.Presentation.Group == group && el.Type == element::Type::kHeading) heading = &el;
  }
  ASSERT_NE(heading, nullptr);
  EXPECT_EQ(heading->Presentation.Label, "Once Trigger");
  EXPECT_EQ(heading->Presentation.Description, "Trigger once on a given time and date.");
  EXPECT_EQ(heading->Presentation.Aside, "Trigger #2");
  // The trigger is the second of two. Moving it up one place would equal moving it to the front,
  // so only Move to First is enabled, and nothing follows it, so both downward moves are disabled.
  struct Want {
    const char* label;
    bool disabled;
  } wants[] = {{"Move to First", false}, {"Move Up", true}, {"Move Down", true}, {"Move to Last", true},
               {"Remove Once Trigger", false}};
  for (const Want& w : wants) {
    const element::Button* b = button(els, group, w.label);
    ASSERT_NE(b, nullptr) << w.label;
    EXPECT_EQ(b->Disabled, w.disabled) << w.label;
  }
  // A move button's value is the target position counted from 0, so it is 0 for the front and, in
  // a list of two, 1 for the end.
  EXPECT_EQ(button(els, group, "Move to First")->Value, "0");

  const element::Element* date = byName(els, "event.triggers[1].date:datetime");
  ASSERT_NE(date, nullptr);
  EXPECT_EQ(date->Type, element::Type::kDateTime);
  // The stored 10:00:00Z is shown in the zone of baseTemplate, one hour ahead.
  EXPECT_EQ(date->Value, "2026-12-18 11:00:00");
  // The zone's note follows the field as a paragraph of its own.
  const element::Element* note = date + 1;
  // The note is found by position, as the element right after date in the same vector. An element
  // rendered between the two would break this check.
  EXPECT_EQ(note->Type, element::Type::kDocumentation);
  EXPECT_EQ(note->Presentation.Description, "Using time zone CET.");
  const element::Element* availability = byName(els, "event.triggers[1].availability");
  ASSERT_NE(availability, nullptr);
  EXPECT_EQ(availability->Options.size(), 3u);
  const element::Element* scatter = byName(els, "event.triggers[1].scatter:int");
  ASSERT_NE(scatter, nullptr);
  // Joins minimum, maximum and format into one text, so a single comparison covers all three.
  EXPECT_EQ(scatter->Minimum + ".." + scatter->Maximum + " " + scatter->Presentation.Format, "60..43200 seconds");
  // The suggestion is 300 although the event holds 600: it does not follow the current value.
  EXPECT_EQ(scatter->Suggestions, std::vector<std::string>{"300"});
  const element::Element* drift = byName(els, "event.triggers[1].drift:int");
  ASSERT_NE(drift, nullptr);
  // Here the last part is the value, 240 as given in the event, within the limits 1 and 2678400.
  EXPECT_EQ(drift->Minimum + ".." + drift->Maximum + " " + drift->Value, "1..2678400 240");
  EXPECT_EQ(drift->Suggestions, std::vector<std::string>{"120"});
  // The first trigger can only move down.
  EXPECT_TRUE(button(els, "event.triggers[0]", "Move to First")->Disabled);
  EXPECT_TRUE(button(els, "event.triggers[0]", "Move Down")->Disabled) << "the last but one moves by Move to Last";
  EXPECT_EQ(button(els, "event.triggers[0]", "Move to Last")->Value, "1");
}

TEST(Documents, CompactTriggerUntilAnOptionalFieldIsSet) {
  Editor e = embedded();
  auto shown = [&](std::string_view json) {
    // New exclusions for each call, so one event's blocks cannot affect the next.
    Exclusions x = Exclusions::New();
    // The event made here is gone when the statement ends. The loop below reads just identifiers
    // and flags from the blocks.
    auto blocks = e.BlocksFor(base::Background(), *eventOf(json), x);
    EXPECT_TRUE(blocks);
    std::vector<std::string> out;
    if (!blocks) return out;
    for (const MatchedBlock& m : *blocks) {
      // Keeps the documents of single triggers and drops the header and footer of the list and the
      // blocks of the event itself.
      if (m.UniqueID().starts_with("event-triggers-type-")) out.push_back(m.UniqueID() + (m.backgroundBlock ? " bg" : ""));
    }
    return out;
  };
  using V = std::vector<std::string>;
  // The three cases show that the choice is made for each item. A once trigger is compact, becomes
  // full as soon as scatter is set, and in second place is compact beside a sleep trigger, which
  // shows its full document with only a type.
  EXPECT_EQ(shown(R"({"triggers":[{"type":"once"}]})"), V{"event-triggers-type-once_ex_opt(n=0) bg"});
  EXPECT_EQ(shown(R"({"triggers":[{"type":"once","scatter":300}]})"), V{"event-triggers-type-once(n=0)"});
  EXPECT_EQ(shown(R"({"triggers":[{"type":"sleep"},{"type":"once"}]})"),
            (V{"event-triggers-type-sleep(n=0)", "event-triggers-type-once_ex_opt(n=1) bg"}));
}

TEST(Documents, EveryTriggerKindRenders) {
  Editor e = embedded();
  // Every field a trigger may hold; a kind keeps those it has.
  const std::string fields =
      R"("date":"2026-12-18T10:00:00Z","availability":"power on","scatter":600,"quiet":true,"drift":60,)"
      R"("notifyPostpone":true,"notifyCancel":false,"secondsFromMidnight":3600,"days":["Monday","Friday"],)"
      R"("seconds":60,"secondsOfInactivity":600,"triggerLimit":60,"scope":"engine","notification":"a.b",)"
      R"("context":[{"name":"k","value":"v"}],"sessionType":"graphical","sessionAge":60,"wakeUp":true,)"
      R"("now":"battery","before":"ac power","capacity":50,"secondsRemaining":600,"at":"sunset","offset":-60,)"
      R"("change":"terminated","mute":true,"audioDevice":"default input","level":40,"comparison":"less than")";
  // Every kind the model has: a new one renders here unasked.
  const std::vector<std::string> kinds = ::specification::TriggerType().AllStrings();
  // Compares the list with the model's own count, so a kind without a text in AllStrings stops the
  // test.
  ASSERT_EQ(kinds.size(), static_cast<size_t>(::specification::TriggerType::kCount));
  // The single trigger sits at index 0, hence the group, and the closing text ends the list and
  // then the event.
  renderEveryKind(e, R"({"triggers":[)", R"(]})", "event.triggers[0]", kinds, fields);
}


TEST(Documents, EveryConditionKindRenders) {
  Editor e = embedded();
  // One list of fields serves all kinds. notBefore and notAfter are left out because their type
  // differs by kind; ranges supplies them.
  const std::string fields =
      R"("invert":true,"canPerform":false,"days":["Sunday"],"state":"ac power","health":"fair",)"
      R"("comparison":"greater than","currentCapacity":20,"secondsRemaining":600,"date":"2026-12-18T10:00:00Z",)"
      R"("secondsOfInactivity":300,"sessionAge":60,"seconds":120,"audioDevice":"default output","level":30,)"
      R"("processes":[{"type":"name","name":"x"}])";
  // A range holds dates, times of day or events of the sun, by its kind.
  const std::map<std::string, std::string> ranges = {
      {"date range", R"("notBefore":"2026-12-18T10:00:00Z","notAfter":"2026-12-19T10:00:00Z",)"},
      {"time range", R"("notBefore":3600,"notAfter":7200,)"},
      {"sun", R"("notBefore":"sunrise","notAfter":"sunset",)"},
  };
  // This list is written out by hand, unlike that of the triggers: a condition kind added to the
  // model is rendered here only once its text is added too.
  const std::vector<std::string> kinds = {
      "boolean", "delayed boolean", "days", "date range", "time range", "execute external", "full screen", "sample",
      "running processes", "power assertions", "power state", "battery health", "power remaining", "sun", "inactive",
      "console user", "user session time", "start up", "audio mute", "audio volume"};
  // Conditions lie one level deeper than triggers, so the closing text has to end the list, the
  // criteria and the event.
  renderEveryKind(e, R"({"criteria":{"conditions":[)", R"(]}})", "event.criteria.conditions[0]", kinds, fields, ranges);
}


// A date range's bound may hold any of its alternatives and still validate;
// one that is no date opens as an empty date with a message, so that a
// stored event always opens for editing.
TEST(Documents, ABoundThatIsNoDateOpensAsAnEmptyDate) {
  Editor e = embedded();
  Exclusions x = Exclusions::New();
  // Both bounds are of a sort that other conditions use, a number as in a time range and an event
  // of the sun, but neither is a date.
  auto els = render(e, R"({"criteria":{"conditions":[{"type":"date range","notAfter":2,"notBefore":"sunset"}]}})", x);
  ASSERT_FALSE(els.empty());
  // Both bounds must give the same outcome, although one holds a number and the other a text.
  for (std::string_view bound : {"notAfter", "notBefore"}) {
    const std::string name = "event.criteria.conditions[0]." + std::string(bound) + ":datetime";
    const element::Element* el = byName(els, name);
    ASSERT_NE(el, nullptr) << name;
    EXPECT_EQ(el->Value, "") << name;
    EXPECT_EQ(el->Presentation.Errors, std::vector<std::string>{"Not a date: choose one to replace it."}) << name;
  }
  // The counterpart: a bound that holds a date keeps its value and carries no message. Assigning
  // to els invalidates pointers into the earlier list, so the element is looked up anew.
  els = render(e, R"({"criteria":{"conditions":[{"type":"date range","notAfter":"2026-12-19T10:00:00Z"}]}})", x);
  const element::Element* date = byName(els, "event.criteria.conditions[0].notAfter:datetime");
  ASSERT_NE(date, nullptr);
  EXPECT_EQ(date->Value, "2026-12-19 11:00:00");
  EXPECT_TRUE(date->Presentation.Errors.empty());
}

TEST(Documents, EveryActionKindRenders) {
  Editor e = embedded();
  // As with the triggers, one text holds the fields of all kinds, with no comma at its end because
  // it closes the item.
  const std::string fields =
      R"("seconds":30,"scope":"host","notification":"a.b","context":[{"name":"k","value":"v"}],"continue":"on exit",)"
      R"("image":"sf://sun","message":"Going down","date":"2026-12-18T10:00:00Z","availability":"wake up",)"
      R"("scatter":600,"quiet":false,"drift":60,"notifyPostpone":false,"notifyCancel":true,"secondsFromMidnight":0,)"
      R"("days":["Tuesday"],"secondsOfInactivity":120,"triggerLimit":30,"sessionType":"terminal","sessionAge":10,)"
      R"("wakeUp":false,"now":"off line","before":"battery","capacity":10,"secondsRemaining":60,"at":"dusk",)"
      R"("offset":30,"change":"launched","level":70,"audioDevice":"default system output","mute":false)";
  // Also written out by hand, so a new action kind has to be added here to be rendered.
  const std::vector<std::string> kinds = {
      "audio mute", "audio volume", "await battery health", "await daily", "await duration", "await cron",
      "await inactivity", "await log in", "await log out", "await user session time", "await notification",
      "await once", "await power on", "await power state", "await power remaining", "await relative date",
      "await sample", "await start up", "await sun", "await external assistant", "await sleep", "await application",
      "execute external", "fast user switch", "launch application", "log out", "notification", "restart", "shut down",
      "sleep", "warn"};
  renderEveryKind(e, R"({"actions":[)", R"(]})", "event.actions[0]", kinds, fields);
}

// The paths of the values an event holds: the leaf nodes that exist.
std::vector<std::string> heldValues(std::string_view json) {
  // The event is kept in a variable so that it outlives the walk over its flattened form.
  auto ev = eventOf(json);
  flatten::Flatten f;
  EXPECT_FALSE(ev->Flatten_(base::Background(), f));
  std::vector<std::string> out;
  f.All([&](const flatten::Flattened& n) {
    // A record or list with children is passed over, since its values are reported one by one,
    // each by a path such as event.triggers[2].sample.initialDelay.
    if (n.State() == flatten::State::kExists && n.node->children.empty()) out.push_back(n.Pattern());
    return true;
  });
  return out;
}

// Records inside the items of the three lists, each set whole and each
// empty: the documents of every nested record, kind, list and item.
TEST(Documents, NestedRecordsRender) {
  Editor e = embedded();
  // The same limits are used for the soft and the hard ones, so two records of one shape appear
  // side by side and must be told apart by their paths.
  const std::string limits =
      R"({"coreSize":0,"cpuTime":60,"dataSegment":1024,"fileSize":4096,"memoryLock":0,"numberOfFiles":64,)"
      R"("numberOfProcesses":10,"residentSetSize":2048,"stackSize":8192})";
  // Reused by the sample below and by triggers, actions and conditions, so the document of an
  // external program is rendered at several depths.
  const std::string program =
      R"({"type":"external","executable":"/usr/bin/true","arguments":["-v","x y"],"user":"nobody","group":"staff",)"
      R"("rootDirectory":"/","workingDirectory":"/tmp","additionalEnvironment":[{"name":"A","value":"1"},)"
      R"({"name":"B","value":""}],"redirectStandardOut":"/tmp/out","redirectStandardError":"/tmp/err",)"
      R"("processSchedulingPriority":-5,"throttleDiskReads":true,"fileCreationModeMask":18,"softResourceLimits":)" +
      limits + R"(,"hardResourceLimits":)" + limits + "}";
  // The inline form of the external record, which takes a script text and an encoding in place of
  // an executable.
  const std::string script = R"({"type":"inline","inline":"#!/bin/sh\necho hi","encoding":"UTF-16LE"})";
  const std::string sample =
      R"({"source":"execute external","initialDelay":5,"frequency":60,"window":3,"limit":600,)"
      R"("criteria":[{"type":"equal","value":1,"result":true},{"type":"not equal","value":0,"result":false}],)"
      R"("external":)" + program + R"(,"externalCriterion":{"type":"contains","source":"qke:stderr","value":"ok"}})";
  const std::string filter =
      R"({"transportType":"internal","name":"Battery","comparison":"starts with","options":["case sensitive"],)"
      R"("charging":true})";
  const std::string place = R"({"latitude":48.2,"longitude":-16.5})";
  // A cron record has two forms, split into parts or as a single expression, and each is given to
  // a trigger of its own.
  const std::string segmented =
      R"({"type":"segmented","second":"0","minute":"5","hour":"9","dayOfMonth":"1","month":"*","dayOfWeek":"1-5",)"
      R"("year":"2027"})";
  const std::string single = R"({"type":"single","expression":"0 9 * * 1-5"})";
  const std::string application =
      R"({"path":"/Applications/Mail.app","open":["/tmp/a.txt","/tmp/b.txt"],"arguments":["-x"],"user":"me",)"
      R"("additionalEnvironment":[{"name":"C","value":"3"}],"visibility":"hides others","behaviours":["print","untrusted"]})";

  // An event carries many items at once, and groups names a sample of the nested paths that must
  // have a heading. The values are checked in full by the loop at the end.
  struct Case {
    std::string event;
    std::vector<std::string> groups;  // headings the documents show
  } cases[] = {
      {R"({"triggers":[{"type":"cron","cron":)" + segmented + R"(},{"type":"cron","cron":)" + single +
           R"(},{"type":"sample","sample":)" + sample + R"(},{"type":"power state","filter":)" + filter +
           R"(},{"type":"sun","geolocation":)" + place +
           R"(},{"type":"application","process":{"type":"bundle identifier","bundleIdentifier":"org.example.mail",)"
           R"("comparison":"equal to","options":["case sensitive"]}}]})",
       {"event.triggers[0].cron", "event.triggers[1].cron", "event.triggers[2].sample",
        "event.triggers[2].sample.criteria[1]", "event.triggers[2].sample.external",
        "event.triggers[2].sample.external.softResourceLimits", "event.triggers[2].sample.external.arguments[1]",
        "event.triggers[2].sample.external.additionalEnvironment[0]", "event.triggers[2].sample.externalCriterion",
        "event.triggers[3].filter", "event.triggers[4].geolocation", "event.triggers[5].process"}},
      {R"({"actions":[{"type":"execute external","continue":"on exit","external":)" + program +
           R"(},{"type":"execute external","external":)" + script + R"(},{"type":"launch application",)"
           R"("applicationDescription":)" + application + R"(},{"type":"await sample","sample":)" + sample +
           R"(},{"type":"await cron","cron":)" + segmented + R"(},{"type":"await power remaining","filter":)" + filter +
           R"(},{"type":"await sun","geolocation":)" + place +
           R"(},{"type":"await application","process":{"type":"localised name","localisedName":"Mail"}}]})",
       {"event.actions[0].external", "event.actions[0].external.hardResourceLimits", "event.actions[1].external",
        "event.actions[2].applicationDescription.open[1]", "event.actions[2].applicationDescription.arguments[0]",
        "event.actions[2].applicationDescription.additionalEnvironment[0]", "event.actions[3].sample.external",
        "event.actions[4].cron", "event.actions[5].filter", "event.actions[6].geolocation",
        "event.actions[7].process"}},
      {R"({"criteria":{"conditions":[{"type":"execute external","external":)" + program +
           R"(},{"type":"sample","sample":)" + sample + R"(},{"type":"running processes","processes":[)"
           R"({"type":"name","name":"mail","comparison":"contains"},{"type":"localised name","localisedName":"Mail"},)"
           R"({"type":"bundle identifier","bundleIdentifier":"org.example.mail"}]},{"type":"power state","filter":)" +
           filter + R"(},{"type":"sun","notBefore":"sunrise","notAfter":"sunset","geolocation":)" + place + "}]}}",
       {"event.criteria.conditions[0].external", "event.criteria.conditions[0].external.arguments[0]",
        "event.criteria.conditions[1].sample.criteria[0]", "event.criteria.conditions[1].sample.externalCriterion",
        "event.criteria.conditions[2].processes[2]", "event.criteria.conditions[3].filter",
        "event.criteria.conditions[4].geolocation"}},
  };
  for (const Case& c : cases) {
    Exclusions x = Exclusions::New();
    auto els = render(e, c.event, x);
    // Collected over the whole form first, because a heading or a control may stand anywhere in
    // it.
    std::set<std::string> headings, names;
    for (const element::Element& el : els) {
      if (el.Type == element::Type::kHeading) headings.insert(el.Presentation.Group);
      // The part after the colon is cut off so that names compare with the plain paths from
      // heldValues. Elements without a name add an empty text, which matches no path.
      names.insert(el.Name.substr(0, el.Name.find(':')));
      for (const element::Option& o : el.Options) names.insert(o.Name.substr(0, o.Name.find(':')));
    }
    for (const std::string& g : c.groups) EXPECT_TRUE(headings.contains(g)) << g << " in " << c.event;
    // Every value the event holds has its control; a kind's selector is
    // shown as the document's kind, and a set's items by the set.
    for (const std::string& held : heldValues(c.event)) {
      if (held.ends_with(".type") || held.ends_with(".source")) continue;
      // Drops the last index only: event.triggers[5].process.options[0] becomes
      // event.triggers[5].process.options, the 5 staying in place. A path that does not end in an
      // index is kept as it is.
      std::string list = held.ends_with("]") ? held.substr(0, held.rfind('[')) : held;
      // Either name will do, since the items of a set share one control while those of other lists
      // may have one each.
      EXPECT_TRUE(names.contains(held) || names.contains(list)) << held << " has no control";
    }
  }
}

// The same records set but empty: each document offers to fill its record.
TEST(Documents, EmptyNestedRecordsRender) {
  Editor e = embedded();
  // Records are present but empty, and lists hold an empty item, so the documents meet missing
  // values at each of these places.
  const char* events[] = {
      R"({"triggers":[{"type":"cron","cron":{}},{"type":"sample","sample":{"external":{},"externalCriterion":{},)"
      R"("criteria":[{}]}},{"type":"power state","filter":{}},{"type":"sun","geolocation":{}},)"
      R"({"type":"application","process":{}}]})",
      R"({"actions":[{"type":"execute external","external":{"softResourceLimits":{},"arguments":[""],)"
      R"("additionalEnvironment":[{}]}},{"type":"launch application","applicationDescription":{"open":[""]}},)"
      R"({"type":"launch application"},{"type":"await sample","sample":{}}]})",
      R"({"criteria":{"conditions":[{"type":"execute external","external":{}},{"type":"running processes",)"
      R"("processes":[{}]},{"type":"sun","geolocation":{}}]}})",
  };
  for (const char* json : events) {
    Exclusions x = Exclusions::New();
    // The returned elements are not needed, as the checks inside render are the test.
    render(e, json, x);
  }
  // A launch without its application asks for one.
  Exclusions x = Exclusions::New();
  auto els = render(e, R"({"actions":[{"type":"launch application"}]})", x);
  // Looked up under the path of the missing record, not under the action's own group
  // event.actions[0].
  const element::Button* add = button(els, "event.actions[0].applicationDescription", "Add Application");
  ASSERT_NE(add, nullptr);
  // The part before the colon is the record to create, and render has already checked that it
  // parses as a path.
  EXPECT_EQ(add->Name, "event.actions[0].applicationDescription:empty");
}

// The browser interface's editor extension as the assistant reads it: the
// window's variables, and a catalogue of one group holding the tasks whose
// title contains the filter.
struct catalogueGroup {
  element::Element Element;
  std::vector<element::Element> Items;
};
QK_RECORD(catalogueGroup, QK_EMBED(Element), QK_FIELD(Items))
QK_DEFINE_RECORD(catalogueGroup)

struct assistantExtension {
  // A missing filter key is distinct from an empty text. The first assistant case leaves the key
  // out.
  std::map<std::string, std::string> Var;

  // The match is a plain substring search that heeds case. An empty filter is found in any title
  // and so keeps both tasks.
  std::vector<catalogueGroup> TemplatesFor(std::string filter) const {
    catalogueGroup g;
    g.Element.ID = "user-events";
    g.Element.Presentation.Label = "User Events";
    g.Element.Presentation.Description = "Tasks for when users come and go.";
    for (const auto& [id, title] : {std::pair<std::string, std::string>{"legacy-audio-volume-log-in", "Set the volume at log in"},
                                    {"legacy-log-out-user-session-time", "Log out after a session time"}}) {
      if (title.find(filter) == std::string::npos) continue;
      element::Element t;
      t.ID = id;
      t.Presentation.Label = title;
      t.Presentation.Description = "A task.";
      t.Presentation.Aside = "User Events";
      // The name and the identifier as value are what the test later looks for on the rendered
      // create buttons.
      t.Name = "event:template";
      t.Value = id;
      g.Items.push_back(t);
    }
    // When no task is left the result has no group at all, rather than a group without items. The
    // sunrise case expects the heading for no matches from this.
    if (g.Items.empty()) return {};
    return {g};
  }
};
QK_RECORD(assistantExtension, QK_FIELD(Var))
QK_DEFINE_RECORD(assistantExtension)
QK_METHODS(assistantExtension, QK_METHOD(assistantExtension, TemplatesFor))

Extension withFilter(std::optional<std::string> filter) {
  // Captures the filter by value because the function is called after withFilter has returned. It
  // ignores the block it is asked about and makes a new extension for each call.
  return [filter](const MatchedBlock&) -> base::Result<base::reflect::Any> {
    assistantExtension ext;
    if (filter) ext.Var["filter"] = *filter;
    return base::reflect::Any(std::move(ext));
  };
}

// The identifiers of the blocks whose criteria match the event.
std::set<std::string> matching(const Editor& e, const Event& ev) {
  // Tests the criteria of every block directly, without the exclusions and the choice between
  // blocks that BlocksFor applies. Documents that replace one another can therefore appear
  // together in the result.
  flatten::Flatten f;
  EXPECT_FALSE(ev.Flatten_(base::Background(), f));
  std::set<std::string> out;
  for (const auto& b : e.Blocks()) {
    auto m = b->header.Match.Matches(base::Background(), f);
    EXPECT_TRUE(m) << b->header.ID << ": " << m.error().Message();
    // An empty list of matches means that the block does not apply. A criterion that fails with an
    // error is reported above and its block left out.
    if (m && !m->empty()) out.insert(b->header.ID);
  }
  return out;
}

TEST(Documents, TheAssistantStandsInForANewEvent) {
  Editor e = embedded();
  auto ev = eventOf("{}");
  std::set<std::string> matched = matching(e, *ev);
  // All three match an empty event at once; which of them is shown is decided later, by BlocksFor.
  for (const char* id : {"schedule_assistant", "event", "event_ex_opt"}) EXPECT_TRUE(matched.contains(id)) << id;
  for (const std::string& id : matched) EXPECT_FALSE(id.starts_with("legacy-")) << id;
  // A name alone is enough to make the event no longer new.
  EXPECT_FALSE(matching(e, *eventOf(R"({"name":"Wake"})")).contains("schedule_assistant"));

  // The cases cover no filter, one that keeps a single task and one that keeps none. The empty
  // event is offered in the first and last but not while a filter finds something.
  struct Case {
    std::optional<std::string> filter;
    std::vector<std::string> tasks;  // the tasks' create buttons
    bool empty;                      // "Create an empty event" offered
    std::string nothing;             // the heading when nothing matches
  } cases[] = {
      {std::nullopt, {"legacy-audio-volume-log-in", "legacy-log-out-user-session-time"}, true, ""},
      {"volume", {"legacy-audio-volume-log-in"}, false, ""},
      {"sunrise", {}, true, "No matches for &#34;sunrise&#34;"},  // labels hold HTML text
  };
  for (const Case& c : cases) {
    Exclusions x = Exclusions::New();
    std::string before = *base::json::Marshal(*ev);
    auto els = e.ElementsFor(base::Background(), *ev, x, nullptr, withFilter(c.filter));
    ASSERT_TRUE(els) << els.error().Message();
    EXPECT_EQ(*base::json::Marshal(*ev), before);
    std::vector<std::string> tasks;
    bool empty = false, search = false;
    std::string nothing;
    for (element::Element el : *els) {
      EXPECT_FALSE(el.Validate()) << el.ID;
      // The event's own documents match as well, so this shows that the assistant takes over the
      // whole form.
      EXPECT_TRUE(el.Presentation.Group.starts_with("scheduleAssistant")) << el.ID << " comes from another block";
      if (el.Name == "filter:var") {
        // The search field must show the filter in use, or an empty text when there is none.
        search = el.Type == element::Type::kSearch && el.Presentation.Placeholder == "Filter the tasks" &&
                 el.Maximum == "255" && el.Value == c.filter.value_or("");
      }
      if (el.Presentation.Group == "scheduleAssistant.empty" && el.Type == element::Type::kHeading) {
        nothing = el.Presentation.Label;
      }
      for (const element::Button& b : el.Buttons) {
        if (b.Name == "event:template") tasks.push_back(b.Value);
        // Creating an empty event is nothing more than excluding the assistant, which is why the
        // button has the exclude name. The step is repeated by hand after the loop.
        if (b.Name == "event:exclude" && b.Value == "schedule_assistant") empty = b.Label == "Create an empty event";
      }
    }
    std::string what = c.filter.value_or("(no filter)");
    EXPECT_TRUE(search) << what;
    EXPECT_EQ(tasks, c.tasks) << what;
    EXPECT_EQ(empty, c.empty) << what;
    EXPECT_EQ(nothing, c.nothing) << what;
  }

  // Moving the assistant out of the way shows the event editor.
  Exclusions x = Exclusions::New();
  ASSERT_FALSE(x.Exclude("event", "schedule_assistant"));
  auto blocks = e.BlocksFor(base::Background(), *ev, x);
  ASSERT_TRUE(blocks);
  ASSERT_FALSE(blocks->empty());
  // Once the assistant is excluded, an empty event opens in the compact document like any event
  // without optional fields.
  EXPECT_EQ(blocks->front().UniqueID(), "event_ex_opt()");
}

// A task's event with one more trigger: what the user makes of it after.
std::string withSecondTrigger(std::string json) {
  // The search needs the key and its bracket written without a space between them.
  size_t at = json.find("\"triggers\":[");
  EXPECT_NE(at, std::string::npos) << json;
  at += std::string_view("\"triggers\":[").size();
  size_t next = json.find_first_not_of(" \n", at);
  // The new trigger goes to the front, so the end of the list need not be found. An empty list
  // becomes [{"type":"start up"}]; otherwise a comma follows the new item and the old ones come
  // after it.
  json.insert(at, json[next] == ']' ? R"({"type":"start up"})" : R"({"type":"start up"},)");
  return json;
}

TEST(Documents, EveryTaskMatchesTheEventItMakes) {
  Editor e = embedded();
  // Kept in a list because each task is compared with all of them, which needs a second walk
  // inside the first.
  std::vector<Editor::BlockPtr> tasks;
  e.TemplateBlocks()([&](const Editor::BlockPtr& b) {
    tasks.push_back(b);
    return true;
  });
  ASSERT_EQ(tasks.size(), 94u);
  size_t deprecated = 0;
  for (const Editor::BlockPtr& task : tasks) {
    const std::string& id = task->header.ID;
    ASSERT_TRUE(task->header.Catalogue.Template) << id;
    const std::string& json = task->header.Catalogue.Template->text;
    // Deprecated tasks are counted but go through the same checks as the others.
    deprecated += task->header.Catalogue.Deprecated.has_value();
    auto ev = eventOf(json);
    auto report = ::specification::ValidateEvent(
        common::specification::runtime::validation::WithIgnoreDynamicDefaultErrors(base::Background()), ev.get());
    // The result is checked twice: first that validation could run at all, then that its report is
    // null, which means it found nothing wrong.
    ASSERT_TRUE(report) << id << ": " << report.error().Message();
    EXPECT_EQ(*report, nullptr) << id << ": the task's event is invalid";

    std::set<std::string> matched = matching(e, *ev);
    // Holds each event against all 94 tasks: the event must match the task it came from and no
    // other. Blocks are compared by pointer, and the message names both sides of an overlap.
    for (const auto& other : tasks) EXPECT_EQ(matched.contains(other->header.ID), other == task) << id << " / " << other->header.ID;
    // It holds the event in place of the event's own document.
    Exclusions x = Exclusions::New();
    auto blocks = e.BlocksFor(base::Background(), *ev, x);
    ASSERT_TRUE(blocks) << id;
    std::vector<std::string> shown;
    for (const MatchedBlock& m : *blocks) {
      // The brackets belong to the prefixes, so that blocks such as event-triggers-arrayleading()
      // are not collected. Only a task and the two documents of the event itself count here.
      if (m.UniqueID().starts_with("legacy-") || m.UniqueID().starts_with("event()") ||
          m.UniqueID().starts_with("event_ex_opt()")) {
        shown.push_back(m.UniqueID());
      }
    }
    EXPECT_EQ(shown, std::vector<std::string>{id + "()"});
    // Its form replaces the event editor: the task's steps, the last one
    // "Why".
    auto els = e.ElementsFor(base::Background(), *ev, x, nullptr, nullptr);
    ASSERT_TRUE(els) << id << ": " << els.error().Message();
    std::vector<std::string> steps;
    for (element::Element el : *els) {
      EXPECT_FALSE(el.Validate()) << id << ": " << el.ID;
      // Other blocks may match the event too, but no element of theirs may reach the form.
      EXPECT_TRUE(el.Presentation.Group.starts_with("task")) << id << ": " << el.ID << " comes from another block";
      if (el.Presentation.Group == "task.step" && el.Type == element::Type::kHeading) steps.push_back(el.Presentation.Label);
    }
    // Must stop the test when no step was found, because back() on an empty list is undefined.
    ASSERT_FALSE(steps.empty()) << id;
    EXPECT_EQ(steps.back(), "Why") << id;

    // One more trigger is more than the task makes.
    auto more = eventOf(withSecondTrigger(json));
    // The criteria have to cover the number of triggers as well, or an edited event would still
    // open in a form that has no place for the added one.
    EXPECT_FALSE(matching(e, *more).contains(id)) << id;
    // Fresh exclusions, so that nothing from the rendering above decides what the changed event
    // shows.
    Exclusions y = Exclusions::New();
    auto after = e.BlocksFor(base::Background(), *more, y);
    ASSERT_TRUE(after);
    bool generated = false;
    for (const MatchedBlock& m : *after) {
      EXPECT_FALSE(m.UniqueID().starts_with("legacy-")) << id;
      // Here the short prefix is meant to take in the event's document and those of its lists and
      // items. One of them is enough to show that the event editor is back.
      generated = generated || m.UniqueID().starts_with("event");
    }
    EXPECT_TRUE(generated) << id;
  }
  EXPECT_EQ(deprecated, 12u);
}

}  // namespace
}  // namespace common::specification::editor::documents

#include "common/specification/editor/documents/documents.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "base/clock.h"
#include "base/json/json.h"
#include "common/specification/editor/block/block.h"
#include "common/specification/editor/block/functions.h"
#include "common/specification/editor/editor.h"
#include "common/specification/editor/log_testing.h"
#include "specification/inmemory/records.h"

namespace common::specification::editor::documents {
namespace {

using ::specification::inmemory::Event;

base::htmltemplate::Template baseTemplate() {
  return base::htmltemplate::Template("").Funcs(block::TemplateFuncs(base::SystemClock(), base::FixedZone("CET", 3600)));
}

Editor embedded() {
  Editor e;
  base::Error err = e.AppendBlocksFromFS(baseTemplate(), *Tree());
  EXPECT_FALSE(err) << err.Message();
  return e;
}

std::shared_ptr<Event> eventOf(std::string_view json) {
  auto e = std::make_shared<Event>();
  base::Error err = base::json::Unmarshal(json, *e);
  EXPECT_FALSE(err) << json << ": " << err.Message();
  return e;
}

std::vector<std::string> fixture(const std::string& name) {
  std::ifstream in(std::string(QK_TESTDATA) + "/" + name);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(Documents, TreeReadsAndVerifies) {
  Editor e = embedded();
  // Every document carries one of the known identifiers, in the order the
  // complete set will have.
  std::vector<std::string> known = fixture("identifiers.txt");
  ASSERT_EQ(known.size(), 377u);
  size_t next = 0;
  std::set<std::string> ids;
  for (const auto& b : e.Blocks()) {
    EXPECT_FALSE(b->Verify()) << b->header.ID;
    auto at = std::find(known.begin() + next, known.end(), b->header.ID);
    ASSERT_NE(at, known.end()) << b->header.ID << " unknown or out of order";
    next = at - known.begin() + 1;
    ids.insert(b->header.ID);
  }
  // The families written so far are complete.
  for (const std::string& id : known) {
    bool written = id.starts_with("event-triggers-type-") || id.starts_with("event-criteria-conditions-type-") ||
                   id.starts_with("event-actions-type-") || id.starts_with("event-triggers-context") ||
                   id.starts_with("event-actions-context") ||
                   id == "event" || id == "event_ex_opt" ||
                   id.starts_with("event-criteria_") || id == "event-criteria" ||
                   id == "event-triggers-arrayleading" || id == "event-triggers-arraytrailing" ||
                   id == "event-actions-arrayleading" || id == "event-actions-arraytrailing" ||
                   id == "event-criteria-conditions-arrayleading" || id == "event-criteria-conditions-arraytrailing";
    if (written) {
      EXPECT_TRUE(ids.contains(id)) << id;
    }
  }
}

TEST(Documents, EventsRender) {
  Editor e = embedded();
  struct Case {
    const char* what;
    std::string event;
    std::vector<std::string> shown;  // the blocks in front, with their flags
  } cases[] = {
      {"a new event: the compact documents in front",
       "{}",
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
  for (const Case& c : cases) {
    auto ev = eventOf(c.event);
    std::string before = *base::json::Marshal(*ev);
    Exclusions x = Exclusions::New();
    auto blocks = e.BlocksFor(base::Background(), *ev, x);
    ASSERT_TRUE(blocks) << c.what << ": " << blocks.error().Message();
    std::vector<std::string> shown;
    for (const MatchedBlock& m : *blocks) {
      shown.push_back(m.UniqueID() + (m.foregroundBlock ? " fg" : "") + (m.backgroundBlock ? " bg" : ""));
    }
    EXPECT_EQ(shown, c.shown) << c.what;

    LogCapture log(base::Level::kDebug);
    auto elements = e.ElementsFor(base::Background(), *ev, x, nullptr, nullptr);
    ASSERT_TRUE(elements) << c.what << ": " << elements.error().Message();
    EXPECT_EQ(log.lines.find("unresolved block anchor"), std::string::npos) << c.what << ": " << log.lines;
    EXPECT_EQ(*base::json::Marshal(*ev), before) << c.what << ": the document is only read";
    for (element::Element el : *elements) EXPECT_FALSE(el.Validate()) << c.what << ": " << el.ID;

    // The triggers' footer offers nineteen kinds, each by its text.
    size_t adds = 0;
    for (const element::Element& el : *elements) {
      for (const element::Button& b : el.Buttons) adds += b.Name == "event.triggers[@].type";
    }
    EXPECT_EQ(adds, 19u) << c.what;
  }
}

TEST(Documents, ShowMoreSwitchesToTheFullEvent) {
  Editor e = embedded();
  auto ev = eventOf("{}");
  Exclusions x = Exclusions::New();
  auto compact = e.ElementsFor(base::Background(), *ev, x, nullptr, nullptr);
  ASSERT_TRUE(compact) << compact.error().Message();
  const element::Button* more = nullptr;
  for (const element::Element& el : *compact) {
    for (const element::Button& b : el.Buttons) {
      if (b.Name == "event:exclude") more = &b;
    }
  }
  ASSERT_NE(more, nullptr);
  EXPECT_EQ(more->Value, "event_ex_opt");
  EXPECT_FALSE(more->Disabled) << "a submit button";
  ASSERT_FALSE(x.Exclude("event", more->Value));
  auto blocks = e.BlocksFor(base::Background(), *ev, x);
  ASSERT_TRUE(blocks);
  EXPECT_EQ(blocks->front().UniqueID(), "event()");
  EXPECT_TRUE(blocks->front().foregroundBlock);
  auto full = e.ElementsFor(base::Background(), *ev, x, nullptr, nullptr);
  ASSERT_TRUE(full) << full.error().Message();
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
  auto ev = eventOf(json);
  std::string before = *base::json::Marshal(*ev);
  LogCapture log(base::Level::kDebug);
  auto elements = e.ElementsFor(base::Background(), *ev, x, nullptr, nullptr);
  EXPECT_TRUE(elements) << json << ": " << elements.error().Message();
  if (!elements) return {};
  EXPECT_EQ(log.lines.find("unresolved block anchor"), std::string::npos) << json << ": " << log.lines;
  EXPECT_EQ(*base::json::Marshal(*ev), before) << json << ": the document is only read";
  for (element::Element el : *elements) EXPECT_FALSE(el.Validate()) << json << ": " << el.ID;
  return *elements;
}

// The element named name, or whose options are.
const element::Element* byName(const std::vector<element::Element>& els, std::string_view name) {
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
    for (bool full : {false, true}) {
      std::string more = extra.contains(kind) ? extra.at(kind) : "";
      std::string json = std::string(open) + R"({"type":")" + kind + "\"" + (full ? "," + more + fields : "") + "}" +
                         std::string(close);
      Exclusions x = Exclusions::New();
      auto els = render(e, json, x);
      bool heading = false;
      for (const element::Element& el : els) {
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
    if (el.Presentation.Group == group && el.Type == element::Type::kHeading) heading = &el;
  }
  ASSERT_NE(heading, nullptr);
  EXPECT_EQ(heading->Presentation.Label, "Once Trigger");
  EXPECT_EQ(heading->Presentation.Description, "Trigger once on a given time and date.");
  EXPECT_EQ(heading->Presentation.Aside, "Trigger #2");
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
  EXPECT_EQ(button(els, group, "Move to First")->Value, "0");

  const element::Element* date = byName(els, "event.triggers[1].date:datetime");
  ASSERT_NE(date, nullptr);
  EXPECT_EQ(date->Type, element::Type::kDateTime);
  EXPECT_EQ(date->Value, "2026-12-18 11:00:00");
  // The zone's note follows the field as a paragraph of its own.
  const element::Element* note = date + 1;
  EXPECT_EQ(note->Type, element::Type::kDocumentation);
  EXPECT_EQ(note->Presentation.Description, "Using time zone CET.");
  const element::Element* availability = byName(els, "event.triggers[1].availability");
  ASSERT_NE(availability, nullptr);
  EXPECT_EQ(availability->Options.size(), 3u);
  const element::Element* scatter = byName(els, "event.triggers[1].scatter:int");
  ASSERT_NE(scatter, nullptr);
  EXPECT_EQ(scatter->Minimum + ".." + scatter->Maximum + " " + scatter->Presentation.Format, "60..43200 seconds");
  EXPECT_EQ(scatter->Suggestions, std::vector<std::string>{"300"});
  const element::Element* drift = byName(els, "event.triggers[1].drift:int");
  ASSERT_NE(drift, nullptr);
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
    Exclusions x = Exclusions::New();
    auto blocks = e.BlocksFor(base::Background(), *eventOf(json), x);
    EXPECT_TRUE(blocks);
    std::vector<std::string> out;
    for (const MatchedBlock& m : *blocks) {
      if (m.UniqueID().starts_with("event-triggers-type-")) out.push_back(m.UniqueID() + (m.backgroundBlock ? " bg" : ""));
    }
    return out;
  };
  using V = std::vector<std::string>;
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
  const std::vector<std::string> kinds = {
      "once", "daily", "duration", "cron", "inactive", "notification", "power on", "start up", "log in", "log out",
      "user session time", "sample", "power state", "battery health", "power remaining", "sun", "external assistant",
      "sleep", "application", "audio mute", "audio volume"};
  renderEveryKind(e, R"({"triggers":[)", R"(]})", "event.triggers[0]", kinds, fields);
}


TEST(Documents, EveryConditionKindRenders) {
  Editor e = embedded();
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
  const std::vector<std::string> kinds = {
      "boolean", "delayed boolean", "days", "date range", "time range", "execute external", "full screen", "sample",
      "running processes", "power assertions", "power state", "battery health", "power remaining", "sun", "inactive",
      "console user", "user session time", "start up", "audio mute", "audio volume"};
  renderEveryKind(e, R"({"criteria":{"conditions":[)", R"(]}})", "event.criteria.conditions[0]", kinds, fields, ranges);
}


TEST(Documents, EveryActionKindRenders) {
  Editor e = embedded();
  const std::string fields =
      R"("seconds":30,"scope":"host","notification":"a.b","context":[{"name":"k","value":"v"}],"continue":"on exit",)"
      R"("image":"sf://sun","message":"Going down","date":"2026-12-18T10:00:00Z","availability":"wake up",)"
      R"("scatter":600,"quiet":false,"drift":60,"notifyPostpone":false,"notifyCancel":true,"secondsFromMidnight":0,)"
      R"("days":["Tuesday"],"secondsOfInactivity":120,"triggerLimit":30,"sessionType":"terminal","sessionAge":10,)"
      R"("wakeUp":false,"now":"off line","before":"battery","capacity":10,"secondsRemaining":60,"at":"dusk",)"
      R"("offset":30,"change":"launched","level":70,"audioDevice":"default system output","mute":false)";
  const std::vector<std::string> kinds = {
      "audio mute", "audio volume", "await battery health", "await daily", "await duration", "await cron",
      "await inactivity", "await log in", "await log out", "await user session time", "await notification",
      "await once", "await power on", "await power state", "await power remaining", "await relative date",
      "await sample", "await start up", "await sun", "await external assistant", "await sleep", "await application",
      "execute external", "fast user switch", "launch application", "log out", "notification", "restart", "shut down",
      "sleep", "warn"};
  renderEveryKind(e, R"({"actions":[)", R"(]})", "event.actions[0]", kinds, fields);
}

}  // namespace
}  // namespace common::specification::editor::documents

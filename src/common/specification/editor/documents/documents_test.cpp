#include "common/specification/editor/documents/documents.h"

#include <gtest/gtest.h>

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

TEST(Documents, TreeReadsAndVerifies) {
  Editor e = embedded();
  std::vector<std::string> ids;
  for (const auto& b : e.Blocks()) {
    ids.push_back(b->header.ID);
    EXPECT_FALSE(b->Verify()) << b->header.ID;
  }
  EXPECT_EQ(ids, (std::vector<std::string>{
                     "event-actions-arrayleading", "event-actions-arraytrailing",
                     "event-criteria-conditions-arrayleading", "event-criteria-conditions-arraytrailing",
                     "event-criteria", "event-criteria_ex_opt", "event-triggers-arrayleading",
                     "event-triggers-arraytrailing", "event", "event_ex_opt"}));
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
       {"event()", "event-triggers-arrayleading()", "event-triggers-arraytrailing()", "event-criteria()",
        "event-criteria-conditions-arrayleading()", "event-criteria-conditions-arraytrailing()",
        "event-actions-arrayleading()", "event-actions-arraytrailing()"}},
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

}  // namespace
}  // namespace common::specification::editor::documents

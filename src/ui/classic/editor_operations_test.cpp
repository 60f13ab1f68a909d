/*
 * Runs the editor's value makers through path edits on events parsed from JSON, then compares what
 * the edit left behind, mostly as JSON again. Choices are added and removed in a trigger's days,
 * an action is replaced by a fresh one, and a type is set on an action that does not exist yet.
 * Refused edits are checked for both their error and the state they leave.
 */
#include "ui/classic/editor_operations.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "specification/inmemory/records.h"

namespace ui::classic {
namespace {

namespace query = ::common::specification::editor::query;
using Event = ::specification::inmemory::Event;

std::shared_ptr<Event> eventOf(std::string_view json) {
  auto e = std::make_shared<Event>();
  // A base::Error tests true when it holds a failure, while a Result tests true when it holds a
  // value; the assertions below read opposite ways for that reason.
  EXPECT_FALSE(base::json::Unmarshal(json, *e));
  return e;
}

base::Error edit(Event& event, std::string_view path, const common::edit::SetFunc& maker) {
  auto p = query::ParsePattern(path);
  EXPECT_TRUE(p) << path;
  // EXPECT_TRUE does not stop the test, so a bad pattern has to return here before it is
  // dereferenced.
  if (!p) return p.error();
  return editPath(base::Background(), *p, base::reflect::Ref::Of(event), maker);
}

template <class T>
std::string json(const T& v) {
  return base::json::Marshal(v).value_or("?");
}

TEST(EditorOperations, ChoicesAddOnceAndRemoveEveryCopy) {
  struct Case {
    std::string days;  // the trigger's "days", absent when empty
    common::edit::SetFunc maker;
    std::string want;  // the trigger's JSON after
  };
  const std::vector<Case> cases = {
      {R"(["Monday"])", choiceAddFunc("Friday"), R"({"type":"daily","days":["Monday","Friday"]})"},
      {R"(["Monday"])", choiceAddFunc("Monday"), R"({"type":"daily","days":["Monday"]})"},
      {"", choiceAddFunc("Sunday"), R"({"type":"daily","days":["Sunday"]})"},
      {R"(["Monday","Friday","Monday"])", choiceRemoveFunc("Monday"), R"({"type":"daily","days":["Friday"]})"},
      {R"(["Monday"])", choiceRemoveFunc("Friday"), R"({"type":"daily","days":["Monday"]})"},
      // An empty list, never an absent one.
      {R"(["Monday"])", choiceRemoveFunc("Monday"), R"({"type":"daily","days":[]})"},
  };
  for (const Case& c : cases) {
    // An empty days text leaves the key out altogether, which is how the absent list is reached;
    // "[]" would give a present, empty one.
    std::string trigger = R"({"type":"daily")" + (c.days.empty() ? "" : R"(,"days":)" + c.days) + "}";
    auto e = eventOf(R"({"triggers":[)" + trigger + "]}");
    ASSERT_FALSE(edit(*e, "event.triggers[0].days", c.maker)) << trigger;
    EXPECT_EQ(json(e->PrivateTriggers), "[" + c.want + "]") << trigger;
  }

  auto e = eventOf(R"({"name":"x"})");
  base::Error err = edit(*e, "event.name", choiceAddFunc("y"));
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("slice required"), std::string::npos) << err.Message();
  EXPECT_EQ(e->PrivateName, "x");
}

TEST(EditorOperations, EmptyMakesAFreshRecordWithDefaults) {
  auto e = eventOf(R"({"actions":[{"type":"audio volume","level":50}]})");
  // The old record's values must not survive: "level" disappears, and the type becomes "sleep" by
  // default.
  ASSERT_FALSE(edit(*e, "event.actions[0]", emptyValueFunc()));
  ASSERT_EQ(e->PrivateActions->size(), 1u);
  EXPECT_EQ(json(e->PrivateActions), R"([{"type":"sleep"}])");

  std::string plain;
  auto made = emptyValueFunc()(base::Background(), base::reflect::Ref::Of(plain));
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), common::edit::ErrNotPointer);
  made = emptyValueFunc()(base::Background(), base::reflect::Ref());
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), common::edit::ErrInvalidValue);
}

TEST(EditorOperations, PathEditCompletesWhatItMade) {
  auto p = query::ParsePattern("event.actions[@].type");
  ASSERT_TRUE(p);
  auto e = eventOf("{}");
  // The list is absent at first, so the edit makes both it and the action; 900 is not in the edit
  // and comes from completing the defaults.
  ASSERT_FALSE(editPath(base::Background(), *p, base::reflect::Ref::Of(*e), std::string("await inactivity")));
  EXPECT_EQ(json(e->PrivateActions), R"([{"type":"await inactivity","secondsOfInactivity":900}])");

  // A failed edit completes nothing it made (a completed action would be a
  // "sleep").
  auto failed = eventOf("{}");
  // The type is refused only after the list and its action were made, so one action without a type
  // remains.
  EXPECT_TRUE(editPath(base::Background(), *p, base::reflect::Ref::Of(*failed), std::string("bogus")));
  ASSERT_TRUE(failed->PrivateActions);
  ASSERT_EQ(failed->PrivateActions->size(), 1u);
  EXPECT_FALSE((*failed->PrivateActions)[0]->PrivateType);
}

}  // namespace
}  // namespace ui::classic

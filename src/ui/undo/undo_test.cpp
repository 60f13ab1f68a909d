#include "ui/undo/undo.h"

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/json/json.h"
#include "ui/specification/inmemory/records.h"
#include "ui/undo/undo_testing.h"

namespace ui::undo {
namespace undo_test {

using testing::LogLines;
using Strings = std::vector<std::string>;

// An internal form that names what it undoes, so that a replay log shows
// which entry ran.
std::shared_ptr<uimodel::Form> Opposite(const std::string& action) {
  auto f = std::make_shared<uimodel::Form>();
  f->PrivateAction = action;
  return f;
}

struct Recorder {
  Strings replayed;
  Strings labels;
  std::string failOn;
  RunFunc Run() {
    return [this](const base::Context& ctx, const std::shared_ptr<uimodel::Form>& form) -> base::Error {
      const std::string action = form->PrivateAction.value_or("");
      if (action == failOn) return base::New("replay failed");
      replayed.push_back(action);
      labels.push_back(undoingLabel(ctx) + (isUndoing(ctx) ? "+undoing" : ""));
      return {};
    };
  }
};

Strings Names(const Stack& s) {
  Strings out;
  for (const auto& e : s.Entries) out.push_back(e->Name());
  return out;
}

Strings Inputs(const Undoable& e) {
  Strings out;
  for (const auto& in : *e.Shown->PrivateForm->PrivateInputs) out.push_back(in->PrivateName + "=" + in->PrivateValue);
  return out;
}

// Undo with entries "a" (oldest) to "e" (top), each undone by "undo-<name>".
Undo FiveEntries(const base::Context& ctx) {
  Undo u;
  for (std::string n : {"a", "b", "c", "d", "e"}) {
    EXPECT_FALSE(u.Add(ctx, n, "classic.mainwindowundo", "classic.mainwindowredo", std::nullopt, Opposite("undo-" + n)));
  }
  return u;
}

TEST(UndoTest, AdditionsKeepTheNewestHundred) {
  const auto ctx = base::Background();
  Undo u;
  for (int i = 0; i < 101; ++i) {
    ASSERT_FALSE(u.Add(ctx, std::to_string(i), "undo", "redo", std::nullopt, Opposite("x")));
  }
  ASSERT_EQ(u.UndoStack.Entries.size(), 100u);
  EXPECT_EQ(u.UndoStack.Entries.front()->Name(), "1");
  EXPECT_EQ(u.UndoStack.Entries.back()->Name(), "100");
  EXPECT_EQ(u.UndoStack.MaximumLength, kDefaultMaximumLength);

  Stack unlimited;
  unlimited.MaximumLength = -1;
  for (int i = 0; i < 101; ++i) ASSERT_FALSE(unlimited.add(ctx, "n", "undo", std::nullopt, Opposite("x")));
  EXPECT_EQ(unlimited.Entries.size(), 101u);
}

TEST(UndoTest, EnqueueReplaysFromTheTopDownToTheTarget) {
  const auto ctx = base::Background();
  struct Case {
    const char* name;
    std::optional<int> target;  // index from the bottom; none: no identifier
    std::string failOn;
    Strings replayed;
    Strings left;
  } cases[] = {
      {"no identifier: the top only", std::nullopt, "", {"undo-e"}, {"a", "b", "c", "d"}},
      {"the third from the top", 2, "", {"undo-e", "undo-d", "undo-c"}, {"a", "b"}},
      {"the bottom", 0, "", {"undo-e", "undo-d", "undo-c", "undo-b", "undo-a"}, {}},
      {"a replay failing midway", 1, "undo-c", {"undo-e", "undo-d"}, {"a", "b", "c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Undo u = FiveEntries(ctx);
    std::optional<std::string> id;
    if (c.target) id = u.UndoStack.Entries[*c.target]->ID();
    Recorder rec;
    rec.failOn = c.failOn;
    LogLines log;
    EXPECT_FALSE(u.EnqueueUndo(ctx, rec.Run(), id, log.logger));
    EXPECT_EQ(rec.replayed, c.replayed);
    EXPECT_EQ(Names(u.UndoStack), c.left);

    // One "undoing" line per replay attempted; only the target's says
    // "requested".
    const size_t attempted = c.replayed.size() + (c.failOn.empty() ? 0 : 1);
    EXPECT_EQ(log.With({"msg=undoing"}).size(), attempted);
    if (c.failOn.empty()) {
      EXPECT_EQ(log.With({"msg=undoing", "requested=true"}).size(), 1u);
      EXPECT_NE(log.lines->back().find("requested=true"), std::string::npos);
      EXPECT_TRUE(log.With({"stack error"}).empty());
    } else {
      EXPECT_EQ(log.With({"level=ERROR", "msg=\"stack error\"", "id=" + *id, "error=\"replay failed\""}).size(), 1u);
    }
    // Each replay runs as an undo, labelled with its entry's name.
    for (const auto& label : rec.labels) EXPECT_TRUE(label.ends_with("+undoing")) << label;
  }
}

TEST(UndoTest, EnqueueEdgeCases) {
  const auto ctx = base::Background();
  LogLines log;
  Recorder rec;
  Undo empty;
  EXPECT_FALSE(empty.EnqueueUndo(ctx, rec.Run(), std::nullopt, log.logger));
  EXPECT_FALSE(empty.EnqueueRedo(ctx, rec.Run(), std::nullopt, log.logger));
  EXPECT_TRUE(base::Is(empty.EnqueueUndo(ctx, rec.Run(), "nope", log.logger), ErrUnknownUndoableIdentifier));

  Undo u = FiveEntries(ctx);
  EXPECT_EQ(u.EnqueueRedo(ctx, rec.Run(), u.UndoStack.Entries[0]->ID(), log.logger).Message(),
            "unknown undoable identifier");
  EXPECT_TRUE(rec.replayed.empty());
  EXPECT_EQ(u.UndoStack.Entries.size(), 5u);
}

TEST(UndoTest, OppositesOfReplayedActionsLandOnTheOtherList) {
  const auto ctx = base::Background();
  LogLines log;
  Undo u = FiveEntries(ctx);
  // The replay records its own opposite, as a replayed action does.
  RunFunc replay = [&u](const base::Context& c, const std::shared_ptr<uimodel::Form>& form) {
    return u.Add(c, "ignored while undoing", "classic.mainwindowundo", "classic.mainwindowredo", std::nullopt,
                 Opposite("re" + form->PrivateAction.value_or("")));
  };
  ASSERT_FALSE(u.EnqueueUndo(ctx, replay, std::nullopt, log.logger));
  ASSERT_EQ(Names(u.RedoStack), (Strings{"e"}));
  EXPECT_EQ(Inputs(*u.RedoStack.Entries[0]),
            (Strings{"+request=classic.mainwindowredo", "undoable id=" + u.RedoStack.Entries[0]->ID()}));

  // A new action goes on the undo list and leaves the redo list alone.
  ASSERT_FALSE(u.Add(ctx, "f", "classic.mainwindowundo", "classic.mainwindowredo", std::nullopt, Opposite("undo-f")));
  EXPECT_EQ(Names(u.UndoStack), (Strings{"a", "b", "c", "d", "f"}));
  EXPECT_EQ(Names(u.RedoStack), (Strings{"e"}));

  // A redo carries no flag: its opposite goes on the undo list under the
  // label the action gives.
  ASSERT_FALSE(u.EnqueueRedo(ctx, replay, std::nullopt, log.logger));
  EXPECT_TRUE(u.RedoStack.Entries.empty());
  EXPECT_EQ(Names(u.UndoStack), (Strings{"a", "b", "c", "d", "f", "ignored while undoing"}));
  EXPECT_EQ(u.UndoStack.Entries.back()->InternalForm->PrivateAction, "rereundo-e");
}

TEST(UndoTest, ShownFormAndJSON) {
  auto clock = std::make_shared<base::FakeClock>(base::Parse(base::kRFC3339, "2026-12-18T08:30:00.25Z").value());
  const auto ctx = base::WithClock(base::Background(), clock);

  Undo u;
  EXPECT_EQ(base::json::Marshal(u).value(), R"({"undo":{},"redo":{}})");
  ASSERT_FALSE(u.Add(ctx, "Rename", "classic.editorundo", "classic.editorredo", "editor-1", Opposite("x")));
  ASSERT_FALSE(u.Add(ctx, "Delete", "classic.mainwindowundo", "classic.mainwindowredo", std::nullopt, Opposite("y")));
  const auto& withWindow = *u.UndoStack.Entries[0];
  const auto& without = *u.UndoStack.Entries[1];
  EXPECT_EQ(Inputs(withWindow), (Strings{"+request=classic.editorundo", "undoable id=" + withWindow.ID(), "_id=editor-1"}));
  EXPECT_EQ(Inputs(without), (Strings{"+request=classic.mainwindowundo", "undoable id=" + without.ID()}));
  ASSERT_EQ(withWindow.ID().size(), 36u);
  EXPECT_EQ(withWindow.ID()[14], '7') << withWindow.ID();
  EXPECT_NE(withWindow.ID(), without.ID());

  EXPECT_EQ(base::json::Marshal(without).value(),
            R"({"id":")" + without.ID() + R"(","name":"Delete","form":{"id":"undo","method":"POST","inputs":[)"
            R"({"name":"+request","value":"classic.mainwindowundo"},{"name":"undoable id","value":")" +
                without.ID() + R"("}]},"internalForm_":{"action":"y"},"time_":"2026-12-18T08:30:00.25Z"})");

  // The file form reads back into equal lists.
  const std::string text = base::json::Marshal(u).value();
  Undo back;
  ASSERT_FALSE(base::json::Unmarshal(text, back));
  EXPECT_EQ(base::json::Marshal(back).value(), text);
  EXPECT_EQ(back.UndoStack.MaximumLength, 0);

  auto shown = u.Undoables();
  ASSERT_EQ(shown->PrivateUndoables_.items.size(), 2u);
  EXPECT_EQ(shown->PrivateUndoables_.items[0]->PrivateName, "Rename");
  EXPECT_NE(base::json::Marshal(*shown).value().find(R"("redoables":[])"), std::string::npos);
}

TEST(UndoTest, Markers) {
  const auto plain = base::Background();
  EXPECT_FALSE(isUndoing(plain));
  EXPECT_EQ(undoingLabel(plain), "");

  // Without the flag nothing is copied, not even a label.
  const auto labelled = withUndoingLabel(plain, "Delete");
  const auto dest = base::Background();
  const auto same = WithUndoValues(dest, labelled);
  EXPECT_FALSE(isUndoing(same));
  EXPECT_EQ(undoingLabel(same), "");

  const auto copied = WithUndoValues(dest, withUndoingLabel(withUndoing(plain), "Delete"));
  EXPECT_TRUE(isUndoing(copied));
  EXPECT_EQ(undoingLabel(copied), "Delete");

  EXPECT_TRUE(IsRequestPathValue("_id"));
  EXPECT_FALSE(IsRequestPathValue("id"));
  EXPECT_EQ(EncodeAsRequestPathValue("id"), "_id");
}

}  // namespace undo_test
}  // namespace ui::undo

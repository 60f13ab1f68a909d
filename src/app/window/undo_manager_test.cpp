/*
 * Checks the undo manager through the menu items it makes: their text, shortcut and enabled state,
 * and the order of signals and sent forms when they are triggered. One recorder serves both as
 * listener to the signals and as delegate, so a single list shows what came between what.
 */
#include "app/window/undo_manager.h"

#include <QAction>

#include "app/window/window_testing.h"

namespace app::window {
namespace undo_test {

// Records, in one sequence, the notices and the forms it is asked to send.
class Steps : public KIVOQKAUndoManagerDelegate {
 public:
  // Only listens to the signals; a test must still call setDelegate for forms to arrive here.
  explicit Steps(KIVOQKAUndoManager& undo) {
    QObject::connect(&undo, &KIVOQKAUndoManager::willUndoChange, [this] { steps.push_back("will undo"); });
    QObject::connect(&undo, &KIVOQKAUndoManager::didUndoChange, [this] { steps.push_back("did undo"); });
    QObject::connect(&undo, &KIVOQKAUndoManager::willRedoChange, [this] { steps.push_back("will redo"); });
    QObject::connect(&undo, &KIVOQKAUndoManager::didRedoChange, [this] { steps.push_back("did redo"); });
  }
  void undoSubmitForm(KIVOQKAUndoManager&, const local::Dictionary& form) override {
    steps.push_back("send " + local::Describe(form));
  }
  std::vector<std::string> steps;
};

class Undo : public testing::WithApplication {
 protected:
  local::Array Stack(std::string_view json) { return *testing::Parse(json).As<local::Array>(); }
  // Declared before steps and the items, which are built from it, and so destroyed after them.
  KIVOQKAUndoManager undo;
  Steps steps{undo};
  QObject menu;
  QAction* undoItem = undo.createUndoAction(&menu);
  QAction* redoItem = undo.createRedoAction(&menu);
};

// Two entries tell the newest from the oldest: \"Rename\" is last, so its form \"b\" is sent and
// \"a\" is not.
TEST_F(Undo, UndoSendsTheNewestEntrysFormBetweenTheNotices) {
  undo.setDelegate(&steps);
  undo.setUndoables(Stack(R"([{"id":"1","name":"Add Event","form":{"id":"a"}},
                              {"id":"2","name":"Rename","form":{"id":"b"}}])"));
  EXPECT_EQ(undoItem->text(), "Undo Rename");
  EXPECT_TRUE(undoItem->isEnabled());
  EXPECT_EQ(undoItem->shortcut(), QKeySequence("Ctrl+Z"));
  EXPECT_EQ(undo.undoCount(), 2u);
  undoItem->trigger();
  EXPECT_EQ(steps.steps, (std::vector<std::string>{"will undo", R"(send {"id":"b"})", "did undo"}));
  // Nothing is recorded here: the next description brings the stacks.
  EXPECT_EQ(undo.undoCount(), 2u);
}

TEST_F(Undo, EmptyStacksAndNoDelegateDisableTheItems) {
  undo.setUndoables(Stack(R"([{"name":"Add Event","form":{"id":"a"}}])"));
  EXPECT_FALSE(undoItem->isEnabled()) << "no delegate";
  // Without a delegate this must send nothing and signal nothing; the list compared at the end
  // would show it.
  undo.undo();
  undo.setDelegate(&steps);
  EXPECT_TRUE(undoItem->isEnabled());
  EXPECT_FALSE(redoItem->isEnabled());
  EXPECT_EQ(redoItem->text(), "Redo");
  EXPECT_EQ(undo.redoActionName(), "");
  EXPECT_EQ(redoItem->shortcut(), QKeySequence("Ctrl+Shift+Z"));
  undo.redo();
  // An entry without a form, or without a name.
  undo.setRedoables(Stack(R"([{"name":"Delete"}])"));
  EXPECT_EQ(redoItem->text(), "Redo Delete");
  // \"Delete\" has no form, so neither signal is emitted although the item has a text.
  undo.redo();
  undo.setRedoables(Stack(R"([{"form":{"id":"r"}}])"));
  EXPECT_EQ(redoItem->text(), "Redo");
  undo.redo();
  // Of the four calls in this test only the last had both a delegate and a form, so only its three
  // steps are listed.
  EXPECT_EQ(steps.steps, (std::vector<std::string>{"will redo", R"(send {"id":"r"})", "did redo"}));
  // Lost with the connection.
  undo.setUndoables(std::nullopt);
  EXPECT_FALSE(undoItem->isEnabled());
  EXPECT_EQ(undoItem->text(), "Undo");
}

}  // namespace undo_test
}  // namespace app::window

// The main window controller's editor windows: the editor view it is
// given, the windows it keeps in step, and the forms their items send.
#include <QLineEdit>
#include <QMainWindow>
#include <QTest>

#include "app/main/local_controller.h"
#include "app/main/main_testing.h"
#include "base/format.h"
#include "base/json/json.h"

namespace app::main {
namespace local_editor_test {

using testing::RunUntil;

// A controller whose editor view answers as the test says and which keeps
// the forms it would submit: "PATH FORM INPUTS".
class Answering : public KIVOQKALocalController {
 public:
  std::string editorView = "[]";
  int editorFetches = 0;
  std::vector<std::string> submitted;
  // The next fetch's answer, the view as it is then, is held here until
  // the test lets it through.
  bool holdNext = false;
  std::function<void()> held;

 protected:
  void fetchJSON(const std::string& path, RootCompletion completion) override {
    if (path != "editor") return KIVOQKALocalController::fetchJSON(path, std::move(completion));
    ++editorFetches;
    base::reflect::Any root;
    base::Error failed = base::json::Unmarshal(editorView, root);
    EXPECT_FALSE(failed) << editorView << ": " << failed.Message();
    if (holdNext) {
      holdNext = false;
      held = [completion = std::move(completion), root] { completion(root, nullptr, {}); };
      return;
    }
    completion(root, nullptr, {});
  }
  void submitForm(const local::Dictionary* form, const local::Array* inputs, const std::string& path,
                  Completion completion) override {
    submitted.push_back(path + " " + (form ? local::Describe(*form) : "none") +
                        (inputs ? " " + local::Describe(base::reflect::Any(*inputs)) : ""));
    if (completion) completion(std::nullopt, nullptr, {});
  }
};

class Editors : public testing::WithDesktop {
 protected:
  // Established first: a session's start closes every editor.
  void SetUp() override {
    ASSERT_TRUE(RunUntil([&] {
      return controller.session()->state() == local::KIVOQKLSessionStateEstablished &&
             controller.window()->objectName() == "main";
    }));
    controller.editorView = "[]";
    testing::Spin(200);
  }
  std::vector<std::string> Identifiers() {
    std::vector<std::string> out;
    for (auto* editor : controller.editors()) out.push_back(editor->editorIdentifier());
    return out;
  }
  // The view fetched, once the editors' forms on their way are answered.
  void Show(const std::string& view) {
    controller.editorView = view;
    const int fetches = controller.editorFetches;
    controller.updateEditor();
    EXPECT_TRUE(RunUntil([&] { return controller.editorFetches > fetches; }));
  }
  Answering controller;
};

TEST_F(Editors, WindowsFollowTheEditorView) {
  Show(R"([{"id":"a","window":{"title":"A"}},{"id":"c","window":{"title":"C"}}])");
  ASSERT_EQ(Identifiers(), (std::vector<std::string>{"a", "c"}));
  QMainWindow* a = controller.editors()[0]->window();
  QMainWindow* c = controller.editors()[1]->window();
  EXPECT_EQ(a->objectName(), "editor-a");
  EXPECT_TRUE(a->isVisible());
  EXPECT_EQ(c->windowTitle().remove("[*]"), "C");
  // Each new window's top-left is the point the one before gave.
  EXPECT_EQ(c->pos(), a->pos() + QPoint(22, 22));
  EXPECT_EQ(controller.editorCascadingPoint(), c->pos() + QPoint(22, 22));
  testing::Screenshot(c, "editors-a-c");

  // a stays, c closes, b opens below and right of where c was; an element
  // without "window" is skipped, one without "id" dropped.
  auto* kept = controller.editors()[0];
  QPointer<QMainWindow> closed(c);
  Show(R"([{"id":"a","window":{"title":"A2"}},{"window":{}},{"id":"b","window":{}},{"id":"x"}])");
  ASSERT_EQ(Identifiers(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(controller.editors()[0], kept);
  EXPECT_EQ(a->windowTitle().remove("[*]"), "A2");
  EXPECT_TRUE(closed.isNull() || !closed->isVisible());
  EXPECT_TRUE(controller.editors()[1]->window()->isVisible());

  // Not a list: logged, the windows stay.
  Show(R"({"id":"a"})");
  EXPECT_EQ(Identifiers(), (std::vector<std::string>{"a", "b"}));
  Show("[]");
  EXPECT_TRUE(controller.editors().empty());
  EXPECT_EQ(controller.editorCascadingPoint(), QPoint(0, 0));
}

TEST_F(Editors, ItemsAndTheCloseButtonSendThroughTheController) {
  const std::string view = R"([{"id":"e1","window":{"menus":{"menu":[
      {"id":"close","type":"item","form":{"id":"close","action":"/editor-close"}},
      {"id":"save","type":"item","form":{"id":"save","action":"/editor-save"}}]}},
      "items":[{"id":"name","type":"text","name":"event:name","value":"%s",
                "submit":{"id":"editor submit","action":"/editor-submit"}}]}])";
  Show(base::Sprintf(view, ""));
  ASSERT_EQ(controller.editors().size(), 1u);
  auto* editor = controller.editors()[0];
  QMainWindow* window = editor->window();
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  auto* field = window->findChild<QLineEdit*>("text");
  ASSERT_NE(field, nullptr);
  field->setFocus();
  // Each keystroke one submit; the daemon's answer keeps the field, its
  // focus and its caret.
  std::string typed;
  for (char key : std::string("Ba")) {
    QTest::keyClick(field, key);
    typed += key;
    Show(base::Sprintf(view, typed));
  }
  EXPECT_EQ(window->findChild<QLineEdit*>("text"), field);
  EXPECT_TRUE(field->hasFocus());
  EXPECT_EQ(field->text(), "Ba");
  EXPECT_EQ(field->cursorPosition(), 2);
  // Save through its menu item; the close button sends "close" and leaves
  // the window open.
  QAction* save = testing::MenuItem(window, "save");
  ASSERT_NE(save, nullptr);
  EXPECT_TRUE(save->isEnabled());
  save->trigger();
  window->close();
  EXPECT_TRUE(window->isVisible());
  // One at a time, in order.
  EXPECT_TRUE(RunUntil([&] { return controller.submitted.size() == 4; }));
  EXPECT_EQ(controller.submitted,
            (std::vector<std::string>{
                R"(editor {"action":"/editor-submit","id":"editor submit"} [{"name":"name","value":"event:name"},{"name":"value","value":"B"}])",
                R"(editor {"action":"/editor-submit","id":"editor submit"} [{"name":"name","value":"event:name"},{"name":"value","value":"Ba"}])",
                R"(editor {"action":"/editor-save","id":"save"})",
                R"(editor {"action":"/editor-close","id":"close"})",
            }));
  testing::Screenshot(window, "editor-typed");
  Show("[]");
  EXPECT_TRUE(controller.editors().empty());
}

// The daemon answers a view asked for after one keystroke once the next
// is typed: its older value does not overwrite the field (typed fast,
// "sleep" came out "slep"). The view is asked again; the assistant's
// tasks follow the filter.
TEST_F(Editors, AnAnswerKeepsWhatWasTypedAfterItsRequest) {
  const std::string view = R"([{"id":"e1","window":{},"items":[
      {"id":"filter","type":"search","name":"filter:var","value":"%s",
       "submit":{"id":"editor submit","action":"/editor-submit"}},
      {"id":"tasks-%s","type":"info","text":"tasks for %s"}]}])";
  auto shows = [&](const std::string& filter) { return base::Sprintf(view, filter, filter, filter); };
  Show(shows(""));
  ASSERT_EQ(controller.editors().size(), 1u);
  QMainWindow* window = controller.editors()[0]->window();
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  auto* field = window->findChild<QLineEdit*>("search");
  ASSERT_NE(field, nullptr);
  field->setFocus();

  QTest::keyClick(field, 's');
  ASSERT_TRUE(RunUntil([&] { return controller.submitted.size() == 1; })) << "the submit of \"s\"";
  // The change's event asks for the view; its answer is held.
  controller.editorView = shows("s");
  controller.holdNext = true;
  const int fetches = controller.editorFetches;
  controller.updateEditor();
  ASSERT_TRUE(RunUntil([&] { return controller.held != nullptr; })) << "the view asked for after \"s\"";
  QTest::keyClick(field, 'l');
  ASSERT_TRUE(RunUntil([&] { return controller.submitted.size() == 2; })) << "the submit of \"sl\"";
  controller.editorView = shows("sl");
  std::exchange(controller.held, nullptr)();
  EXPECT_EQ(field->text(), "sl");
  EXPECT_TRUE(RunUntil([&] {
    return controller.editorFetches > fetches + 1 && window->findChild<QWidget*>("item-tasks-sl") != nullptr;
  }, 10)) << "the view asked for again, with the tasks for \"sl\"";
  EXPECT_EQ(window->findChild<QLineEdit*>("search"), field);
  EXPECT_TRUE(field->hasFocus());
  EXPECT_EQ(field->text(), "sl");
  EXPECT_EQ(field->cursorPosition(), 2);
  std::vector<std::string> edits;
  for (const std::string& form : controller.submitted)
    if (form.starts_with("editor ")) edits.push_back(form);
  EXPECT_EQ(edits,
            (std::vector<std::string>{
                R"(editor {"action":"/editor-submit","id":"editor submit"} [{"name":"name","value":"filter:var"},{"name":"value","value":"s"}])",
                R"(editor {"action":"/editor-submit","id":"editor submit"} [{"name":"name","value":"filter:var"},{"name":"value","value":"sl"}])",
            }));
  Show("[]");
  EXPECT_TRUE(controller.editors().empty());
}

}  // namespace local_editor_test
}  // namespace app::main

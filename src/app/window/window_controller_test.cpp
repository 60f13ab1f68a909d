/*
 * Drives a window controller with descriptions written as JSON and checks what it does to a real
 * QMainWindow and which forms reach a recording delegate. Describe builds a description, applies
 * it and runs the event loop once, because part of the controller's work is queued on the main
 * thread. The delegate's list of forms grows through a test until it is cleared, so counts and
 * "nothing sent" checks depend on the steps before them. The toolbar tests reuse the same fixture
 * with menus of their own.
 */
#include "app/window/window_controller.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QWidgetAction>
#include <thread>

#include "app/window/window_testing.h"
#include "local/local_testing.h"

namespace app::window {
namespace window_controller_test {

using testing::Dict;

using WindowDelegate = testing::Recorder<KIVOQKAWindowControllerDelegate>;

// Runs the main loop until done holds (at most seconds).
template <class F>
bool RunUntil(F done, int seconds) {
  // The condition is tested before the deadline, so one that already holds returns true without
  // running any events, and one that turns true during the last sleep still counts.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A form without inputs gives the plain word "none", which cannot be mistaken for a described JSON
// array.
std::string Inputs(const KIVOQKAForm& form) {
  return form.additionalInputs() ? local::Describe(*form.additionalInputs()) : "none";
}

// A fragment without outer braces, for Describe to join with other fields. The first two items
// carry the forms with which the controller stores the frame and the window order; without them
// those stores send nothing.
constexpr std::string_view kMenus = R"("menus":{"menu":[
    {"type":"item","id":"set window state","form":{"id":"set window state","action":"/main-window-set-state"}},
    {"type":"item","id":"set window order","form":{"id":"set window order","action":"/set-window-order"}},
    {"type":"item","id":"new event","text":"New Event","shortcut":"n","form":{"id":"new event","action":"/new-event"}}]})";

// Holds one controller, its window and one menu bar action named after a menu item in kMenus, so a
// description can find the action by its object name.
class Controller : public testing::WithApplication {
 protected:
  void SetUp() override {
    // A bare pointer, because the controller takes ownership of the window; the menu and its
    // action belong to the window in turn.
    window = new QMainWindow();
    controller = std::make_unique<KIVOQKAWindowController>(window);
    controller->setDelegate(&delegate);
    newEvent = window->menuBar()->addMenu("File")->addAction("New");
    newEvent->setObjectName("new event");
    controller->connectMenuItem(newEvent);
    window->resize(400, 300);
  }
  // The restoring flag is static and would outlast the test that set it, silencing the stores of
  // the tests that follow.
  void TearDown() override {
    controller.reset();
    KIVOQKAWindowController::setRestoringState(false);
  }
  // A description of the window with the setters, extra fields added.
  void Describe(std::string_view more = "", std::string path = "main-window") {
    // The comma is added just when there is something to follow it, as JSON allows no trailing
    // one: "id":"main" gives {"menus":{...},"id":"main"}.
    std::string json = "{" + std::string(kMenus) + (more.empty() ? "" : ",") + std::string(more) + "}";
    controller->updateWindow(Dict(json), path);
    // The undo stacks are set through the main queue, so checks made before this pass could still
    // see the old ones.
    QCoreApplication::processEvents();
  }
  std::vector<std::string> Sent() {
    std::vector<std::string> out;
    for (const auto& form : delegate.forms) out.push_back(form->identifier().value_or("(none)"));
    return out;
  }

  // Declared before the controller, which holds a plain pointer to it, so it is destroyed after
  // the controller.
  WindowDelegate delegate;
  QMainWindow* window = nullptr;
  std::unique_ptr<KIVOQKAWindowController> controller;
  QAction* newEvent = nullptr;
};

TEST_F(Controller, TheFirstDescriptionsFramePlacesTheWindow) {
  QRect screen = QGuiApplication::primaryScreen()->geometry();
  // Yields a "state" field for Describe: the window's rectangle, then the rectangle of the screen
  // it was stored on.
  auto state = [](QRect w, QRect s) {
    return base::Sprintf(R"("state":{"windowX":%d,"windowY":%d,"windowWidth":%d,"windowHeight":%d,)"
                         R"("screenX":%d,"screenY":%d,"screenWidth":%d,"screenHeight":%d})",
                         w.x(), w.y(), w.width(), w.height(), s.x(), s.y(), s.width(), s.height());
  };
  const QRect placed(40, 50, 300, 200);
  // An empty first still sends a description, one without a state; an empty second sends none.
  struct Case {
    std::string name, first, second;
    std::optional<QRect> frame;  // none: where it was, no frame applied
  };
  // The first description that holds a frame applies it, inside the
  // screen's free area whatever screen it was stored on.
  const std::vector<Case> cases = {
      {"no state, then a good one", "", state(placed, screen), placed},
      {"an empty window rectangle", state({40, 50, 0, 200}, screen), "", std::nullopt},
      {"an empty screen rectangle", state(placed, {0, 0, 0, 0}), "", std::nullopt},
      {"on a known screen", state(placed, screen), state({1, 1, 100, 100}, screen), placed},
      {"on a known screen, partly above and left of it", state({-50, -30, 300, 200}, screen), "",
       QRect(0, 0, 300, 200)},
      {"on a screen gone", state({screen.width() - 100, 50, 300, 200}, {0, 0, 5000, 3000}), "",
       QRect(screen.width() - 300, 50, 300, 200)},
  };
  // With a stored screen of 5000 by 3000 that is not there, a window 300 wide at x = width - 100
  // would overhang by 200, so it is expected at width - 300. A window at (-50, -30) is expected at
  // (0, 0). Its size is kept in both cases.
  for (const Case& c : cases) {
    // A controller applies a stored frame once, so each case needs a new controller and a new
    // window; the first round also replaces the pair the framework made.
    TearDown();
    SetUp();
    QRect before = window->geometry();
    Describe(c.first);
    if (!c.second.empty()) Describe(c.second);
    // A rejected rectangle must leave the flag false, so that a later description can still place
    // the window.
    EXPECT_EQ(controller->initialStateApplied(), c.frame.has_value()) << c.name;
    QRect frame = window->geometry();
    if (c.frame) {
      // Within the available area of the screen, which may leave out panels.
      QRect area = QGuiApplication::primaryScreen()->availableGeometry();
      EXPECT_EQ(frame.size(), c.frame->size()) << c.name;
      EXPECT_TRUE(area.contains(frame)) << c.name;
      // The expected positions assume that the whole screen is free. Where panels take some of it,
      // the window may be shifted further, and the size and containment checks above have to do.
      if (area == screen) {
        EXPECT_EQ(frame, *c.frame) << c.name;
      }
    } else {
      EXPECT_EQ(frame, before) << c.name;
    }
  }
}

// Follows two prompts: one that is described twice and then answered, and one that is withdrawn
// before an answer.
TEST_F(Controller, APromptShowsOnceAndSendsTheChosenOptionsForm) {
  const std::string prompt = R"("prompt":{"id":"p1","label":"Save changes?","description":"The event was edited.",
      "options":[{"text":"Save","tooltip":"Keep them","form":{"id":"save","action":"/editor-save"}},
                 {"text":"Discard","form":{"id":"discard","destructive":true}}]})";
  Describe(prompt, "editor/7");
  QMessageBox* box = controller->prompt();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), "Save changes?");
  EXPECT_EQ(box->windowModality(), Qt::WindowModal);
  Describe(prompt, "editor/7");
  EXPECT_EQ(controller->prompt(), box) << "the same id: the sheet on show stays";
  ASSERT_EQ(box->buttons().size(), 2);
  QAbstractButton* discard = nullptr;
  // Looked up by its text, so the test does not depend on the order in which the box lists its
  // buttons.
  for (QAbstractButton* b : box->buttons())
    if (b->text() == "Discard") discard = b;
  ASSERT_NE(discard, nullptr);
  // The role comes from "destructive":true in the option's form, not from its text.
  EXPECT_EQ(box->buttonRole(discard), QMessageBox::DestructiveRole);
  discard->click();
  // No events are run after the click, so the answer has to be sent from within it. Exactly one
  // form also shows that repeating the description did not connect the answer twice.
  ASSERT_EQ(delegate.forms.size(), 1u);
  // The form sent is named "prompt" whichever option was chosen; the option's own form travels
  // inside it, with the path of the description that asked.
  EXPECT_EQ(delegate.forms[0]->identifier(), "prompt");
  EXPECT_EQ(local::Describe(*delegate.forms[0]->form()), R"({"destructive":true,"id":"discard"})");
  EXPECT_EQ(delegate.forms[0]->relativePath(), "editor/7");

  // Withdrawn by a description without it: nothing is sent.
  Describe(R"("prompt":{"id":"p2","label":"Again?","options":[{"text":"OK","form":{"id":"ok"}}]})");
  ASSERT_NE(controller->prompt(), nullptr);
  Describe(R"("prompt":null)");
  EXPECT_EQ(controller->prompt(), nullptr);
  EXPECT_EQ(delegate.forms.size(), 1u);
}

TEST_F(Controller, MovesWithinASecondSendOneFrameASecondAfterTheLast) {
  // Shown first, so that the moves below happen to a visible window; the forms this causes before
  // the clear are not counted.
  window->show();
  Describe();
  delegate.forms.clear();
  QElapsedTimer sinceLast;
  for (int i = 0; i < 3; ++i) {
    // Started before the move, so the time measured is never shorter than the quiet time since
    // that move, and the check for 1000 ms below cannot fail by a few milliseconds.
    sinceLast.start();
    window->move(100 + 10 * i, 120);
    QCoreApplication::processEvents();
  }
  // Showing made the window the active one: its order is stored too.
  auto frames = [&] {
    // Picks out the frame stores, since a window order form may arrive among them at any point.
    std::vector<std::shared_ptr<KIVOQKAForm>> out;
    for (const auto& form : delegate.forms)
      if (form->identifier() == "set window state") out.push_back(form);
    return out;
  };
  // Due one to three seconds after the last move (a repeating timer of a
  // second, with a second's tolerance, that waits for a quiet second), and
  // later on a loaded machine: the wait's bound leaves room for that.
  ASSERT_TRUE(RunUntil([&] { return !frames().empty(); }, 20)) << "the frame, a second after the last move";
  EXPECT_GE(sinceLast.elapsed(), 1000);
  // A condition that never holds turns the helper into a plain wait of one second with events
  // running.
  RunUntil([] { return false; }, 1);  // and nothing after it
  ASSERT_EQ(frames().size(), 1u);
  const KIVOQKAForm& sent = *frames()[0];
  EXPECT_EQ(sent.relativePath(), "main-window");
  QRect frame = window->geometry();
  QRect screen = window->screen()->geometry();
  EXPECT_EQ(Inputs(sent),
            base::Sprintf(R"([{"name":"window x","value":"%d"},{"name":"window y","value":"%d"},)"
                          R"({"name":"window height","value":"%d"},{"name":"window width","value":"%d"},)"
                          R"({"name":"screen x","value":"%d"},{"name":"screen y","value":"%d"},)"
                          R"({"name":"screen height","value":"%d"},{"name":"screen width","value":"%d"}])",
                          frame.x(), frame.y(), frame.height(), frame.width(), screen.x(), screen.y(),
                          screen.height(), screen.width()));
  // Closing sends the frame it had, at once.
  delegate.forms.clear();
  controller->close();
  EXPECT_EQ(Sent(), std::vector<std::string>{"set window state"});
  ASSERT_EQ(delegate.forms.size(), 1u);
  EXPECT_EQ(Inputs(*delegate.forms[0]), Inputs(sent));
}

TEST_F(Controller, WhileRestoringNoFrameOrOrderIsSent) {
  Describe(R"("id":"main")");
  KIVOQKAWindowController::setRestoringState(true);
  // The stores are called directly, so the flag is tested without waiting for the timer.
  controller->storeWindowPosition();
  controller->storeWindowOrder();
  EXPECT_TRUE(delegate.forms.empty());
  KIVOQKAWindowController::setRestoringState(false);
  controller->storeWindowOrder();
  // The frame store refused during restoring is dropped, not kept for later: when the flag is
  // cleared, just the order that is asked for again goes out.
  ASSERT_EQ(Sent(), std::vector<std::string>{"set window order"});
  EXPECT_EQ(Inputs(*delegate.forms[0]), R"([{"name":"window id","value":"main"}])");
  // A description without the setters: nothing to send with.
  controller->updateWindow(Dict(R"({"id":"main","menus":{"menu":[]}})"), "main-window");
  // The empty menu replaces the earlier one, so the setters learnt from the first description are
  // gone and the count stays at one.
  controller->storeWindowPosition();
  controller->storeWindowOrder();
  EXPECT_EQ(delegate.forms.size(), 1u);
}

TEST_F(Controller, MenuItemsNeedAnIdentifierAndAFormWhichALostConnectionTakes) {
  Describe(R"("id":"main","title":"Tarnwick","unsavedChanges":true,
      "undoables":{"undoables":[{"name":"Add Event","form":{"id":"undo add"}}],"redoables":[{"name":"Rename","form":{"id":"r"}}]})");
  EXPECT_EQ(window->objectName(), "main");
  EXPECT_TRUE(window->isWindowModified());
  // Qt keeps the [*] placeholder in the title it returns and draws the edited mark in its place
  // while the window is modified.
  EXPECT_EQ(window->windowTitle(), "Tarnwick[*]");
  QAction* undo = controller->undoManager().createUndoAction(window);
  EXPECT_TRUE(undo->isEnabled());
  EXPECT_EQ(undo->text(), "Undo Add Event");
  // The menu bar's item takes the daemon's look and performs its form.
  EXPECT_TRUE(newEvent->isEnabled());
  EXPECT_EQ(newEvent->text(), "New Event");
  // The description gives the bare key "n"; the Ctrl modifier is added when the shortcut is made.
  EXPECT_EQ(newEvent->shortcut(), QKeySequence("Ctrl+N"));
  // Triggering a disabled action does nothing in Qt, so a form sent here also proves that the
  // action was enabled.
  newEvent->trigger();
  ASSERT_EQ(Sent(), std::vector<std::string>{"new event"});
  // A menu item's form goes out with an empty path, whereas the undo form below carries the path
  // of the description it came in.
  EXPECT_EQ(delegate.forms[0]->relativePath(), "");
  undo->trigger();
  ASSERT_EQ(delegate.forms.size(), 2u);
  EXPECT_EQ(local::Describe(*delegate.forms[1]->form()), R"({"id":"undo add"})");
  EXPECT_EQ(delegate.forms[1]->relativePath(), "main-window");

  // Without an identifier: disabled and logged. Unknown to the menus but
  // built from a menu item: its own form.
  QAction anonymous("Anonymous");
  controller->connectMenuItem(&anonymous);
  local::testing::LogLines log;
  EXPECT_FALSE(controller->validateMenuItem(&anonymous));
  EXPECT_EQ(log.Take(), std::vector<std::string>{"user interface item missing identifier: Anonymous"});
  // This item has no "id", so the menus cannot supply a form for it and the one stored in the
  // action is used.
  const local::Dictionary built = Dict(R"({"type":"item","text":"Export","form":{"id":"export","action":"/export"}})");
  std::unique_ptr<QAction> exported = local::KIVOQKLEncoding::menuItem(&built, nullptr, nullptr);
  controller->connectMenuItem(exported.get());
  EXPECT_TRUE(controller->validateMenuItem(exported.get()));
  exported->trigger();
  EXPECT_EQ(Sent().back(), "export");

  for (auto state : {local::KIVOQKLSessionStateReconnecting, local::KIVOQKLSessionStateDisconnected}) {
    controller->sessionStateDidChange(state);
    // The state change may be reported from any thread and takes effect on the main queue, so it
    // shows after this pass.
    QCoreApplication::processEvents();
  }
  EXPECT_FALSE(undo->isEnabled());
  EXPECT_FALSE(controller->undoManager().canRedo());
  EXPECT_FALSE(newEvent->isEnabled());
  EXPECT_EQ(newEvent->text(), "New") << "the first-seen look is back";
  Describe();
  // The loss is not final: the next description brings the form back and with it the enabled
  // state.
  EXPECT_TRUE(newEvent->isEnabled());
}

// The raw string needs its own delimiter because the text contains a closing parenthesis followed
// by a quote, which would end a plain one. "new event" has separate texts for the menu, the
// toolbar and the dialog's list; "more" has subitems in place of a form.
constexpr std::string_view kToolbarMenus = R"json("menus":{
    "allowedToolbarItems":["new event","more","space","flexiblespace"],
    "defaultToolbarItems":["new event","flexiblespace"],
    "menu":[
    {"type":"item","id":"set toolbar state","form":{"id":"set toolbar state","action":"/main-window-set-toolbar-state"}},
    {"type":"item","id":"new event","text":"New Event","toolbarText":"New","defaultText":"New Event (palette)",
     "tooltip":"Add an event","form":{"id":"new event"}},
    {"type":"item","id":"more","text":"More","subitems":[{"type":"item","id":"import","text":"Import…","form":{"id":"import"}}]}]})json";

class Toolbar : public Controller {
 protected:
  void DescribeToolbar(std::string_view toolbar) {
    std::string json = "{" + std::string(kToolbarMenus) + (toolbar.empty() ? "" : ",") + std::string(toolbar) + "}";
    controller->updateWindow(Dict(json), "main-window");
    QCoreApplication::processEvents();
  }
  std::vector<std::string> Shown() { return controller->toolbarIdentifiers(); }
};

// The cases share one controller and run in order, each starting from the toolbar the last one
// left. That is why empty items still show "more", "space" and "new event" from the case before.
TEST_F(Toolbar, TheDescriptionSetsItemsAndStyleAndSendsNothing) {
  struct Case {
    std::string name, toolbar;
    std::vector<std::string> shown;
    Qt::ToolButtonStyle style;
    bool asDescribed = true;  // the toolbar shows what the description says
  };
  const std::vector<Case> cases = {
      {"no toolbar: the defaults", "", {"new event", "flexiblespace"}, Qt::ToolButtonFollowStyle},
      {"items and a style", R"("toolbar":{"items":["more","space","new event"],"style":"icon only"})",
       {"more", "space", "new event"}, Qt::ToolButtonIconOnly},
      {"empty items change nothing", R"("toolbar":{"items":[],"style":"label only"})",
       {"more", "space", "new event"}, Qt::ToolButtonTextOnly, false},
      {"no items: the defaults", R"("toolbar":{"style":"icon and label"})", {"new event", "flexiblespace"},
       Qt::ToolButtonTextUnderIcon},
      {"an unknown style and item", R"("toolbar":{"items":["new event","gone"],"style":"huge"})", {"new event"},
       Qt::ToolButtonFollowStyle, false},
  };
  local::testing::LogLines log;
  for (const Case& c : cases) {
    DescribeToolbar(c.toolbar);
    EXPECT_EQ(Shown(), c.shown) << c.name;
    EXPECT_EQ(controller->toolbar()->toolButtonStyle(), c.style) << c.name;
    // Storing sends a form when the toolbar differs from its description, so it is called just
    // where the two agree and must stay silent. An item such as "gone", which no menu item
    // describes, is left out and makes them differ.
    if (c.asDescribed) controller->storeToolbarState();
  }
  EXPECT_TRUE(delegate.forms.empty());
  // Read twice, as a description applies the toolbar's state before and
  // after its setters.
  EXPECT_EQ(log.Take(), std::vector<std::string>(2, "unknown toolbar display mode: huge"));
  // An item takes its toolbar text and tool tip; one with subitems is a
  // pull-down.
  DescribeToolbar(R"("toolbar":{"items":["new event","more"]})");
  QList<QAction*> items = controller->toolbar()->actions();
  ASSERT_EQ(items.size(), 2);
  EXPECT_EQ(items[0]->text(), "New");
  EXPECT_EQ(items[0]->toolTip(), "Add an event");
  // A pull-down is a widget action around a tool button, so its menu is reached through the
  // button.
  auto* more = qobject_cast<QWidgetAction*>(items[1]);
  ASSERT_NE(more, nullptr);
  auto* button = qobject_cast<QToolButton*>(more->defaultWidget());
  ASSERT_NE(button, nullptr);
  ASSERT_NE(button->menu(), nullptr);
  ASSERT_EQ(button->menu()->actions().size(), 1) << "no blank title item";
  EXPECT_EQ(button->menu()->actions()[0]->text(), "Import…");
}

TEST_F(Toolbar, TheUsersChangesInTheDialogAreStoredWhenItCloses) {
  DescribeToolbar(R"("toolbar":{"items":["new event","flexiblespace"]})");
  // Closed without a change: nothing.
  controller->customiseToolbar();
  ASSERT_NE(controller->customisation(), nullptr);
  EXPECT_EQ(controller->customisation()->allowedLabels(),
            (std::vector<std::string>{"New Event (palette)", "More", "Space", "Flexible Space"}));
  // Closing compares the toolbar with the description, so an untouched dialog sends nothing.
  controller->customisation()->accept();
  QCoreApplication::processEvents();
  EXPECT_TRUE(delegate.forms.empty());

  controller->customiseToolbar();
  auto* dialog = controller->customisation();
  ASSERT_NE(dialog, nullptr);
  // From "new event", "flexiblespace", inserting at 1 puts "space" between the two; position 3 is
  // then the end of the list, so "more" is appended.
  dialog->addItem("space", 1);
  dialog->addItem("more", 3);
  dialog->setDisplay(2);
  EXPECT_EQ(Shown(), (std::vector<std::string>{"new event", "space", "flexiblespace", "more"}));
  EXPECT_TRUE(delegate.forms.empty()) << "stored when the dialog closes";
  // Capturing starts after the edits, so the log holds just what closing the dialog writes.
  local::testing::LogLines log;
  dialog->accept();
  QCoreApplication::processEvents();
  ASSERT_EQ(Sent(), std::vector<std::string>{"set toolbar state"});
  // The items go out as repeated inputs of one name, in toolbar order, with the style last;
  // display mode 2 is written as "icon only".
  const std::string inputs =
      R"([{"name":"items","value":"new event"},{"name":"items","value":"space"},)"
      R"({"name":"items","value":"flexiblespace"},{"name":"items","value":"more"},{"name":"style","value":"icon only"}])";
  EXPECT_EQ(Inputs(*delegate.forms[0]), inputs);
  EXPECT_EQ(delegate.forms[0]->relativePath(), "main-window");
  EXPECT_EQ(log.Take(), std::vector<std::string>{"store toolbar: " + inputs});
}

}  // namespace window_controller_test
}  // namespace app::window

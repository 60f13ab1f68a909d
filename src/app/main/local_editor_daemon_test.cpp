// Editor windows against the daemon, as a user meets them: an event made
// by clicking in a new editor, the prompt of an editor closed with
// unsaved changes, editors across a restart of the daemon and a form
// redirected to an open editor.
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QMessageBox>
#include <QScreen>
#include <fstream>
#include <map>
#include <set>

#include "app/main/local_controller.h"
#include "app/main/main_testing.h"
#include "base/json/json.h"
#include "local/segmented_control.h"

namespace app::main {
namespace local_editor_daemon_test {

using app::editor::KIVOQKAEditorController;
using testing::desktop;
using testing::RunUntil;

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class DaemonEditors : public testing::WithApplication {
 protected:
  void SetUp() override {
    WithApplication::SetUp();
    if (IsSkipped()) return;
    Launch();
    ASSERT_TRUE(Established());
    const bool signedIn = SignIn();
    // What the signed-in views had brought by then.
    QAction* toggle = testing::MenuItem(controller->window(), "toggle scheduler");
    ASSERT_TRUE(signedIn) << "toggle scheduler enabled: " << (toggle != nullptr && toggle->isEnabled())
                          << ", updates record: " << controller->checkForUpdates().has_value()
                          << ", notify periods: " << (controller->notifyPeriod() ? controller->notifyPeriod()->size() : 0);
  }
  // The editors this test left open are discarded at the daemon: the
  // next test's application would open them again.
  void TearDown() override {
    if (controller != nullptr) {
      EXPECT_TRUE(DiscardEditors());
    }
    WithApplication::TearDown();
  }

  // The daemon's events by name, as JSON records.
  std::map<std::string, local::Dictionary> Events() {
    std::map<std::string, local::Dictionary> out;
    auto [status, text] = desktop->Qkctl({"eventstore.events"});
    base::reflect::Any list;
    if (status != 0 || base::json::Unmarshal(text, list)) return out;
    if (const local::Array* a = list.As<local::Array>())
      for (const auto& e : *a)
        if (const local::Dictionary* d = e.As<local::Dictionary>())
          out[local::KIVOQKLEncoding::stringFromDictionary(d, "name", "").value_or("")] = *d;
    return out;
  }

  // File > New Event: the daemon's new editor, in front and key.
  KIVOQKAEditorController* NewEvent() {
    QAction* item = testing::MenuItem(controller->window(), "new editor");
    EXPECT_NE(item, nullptr);
    if (item == nullptr || !RunUntil([&] { return item->isEnabled(); })) return nullptr;
    std::set<std::string> before;
    for (auto* editor : controller->editors()) before.insert(editor->editorIdentifier());
    item->trigger();
    if (!RunUntil([&] { return controller->editors().size() == before.size() + 1; }, 60)) return nullptr;
    // The daemon lists its editors in their windows' order.
    for (auto* editor : controller->editors())
      if (!before.contains(editor->editorIdentifier())) return editor;
    return nullptr;
  }

  // The item view of the editor whose identifier ends as given.
  static QWidget* ItemView(KIVOQKAEditorController* editor, const std::string& suffix) {
    for (auto* view : editor->editorViewController().views())
      if (view->objectName().toStdString().ends_with(suffix)) return view;
    return nullptr;
  }
  static bool Shows(KIVOQKAEditorController* editor, const std::string& suffix) {
    return RunUntil([&] { return ItemView(editor, suffix) != nullptr; });
  }
  // The item views' identifiers that contain part, top to bottom.
  static std::vector<std::string> ItemIDs(KIVOQKAEditorController* editor, const std::string& part) {
    std::vector<std::string> out;
    for (auto* view : editor->editorViewController().views()) {
      std::string id = view->objectName().toStdString();
      if (id.find(part) != std::string::npos) out.push_back(id.substr(std::string("item-").size()));
    }
    return out;
  }

  // Opens a menu by open() and acts in it once it shows: a menu runs a loop
  // of its own, so whatever chooses in it is done from within that loop.
  // Whether a menu showed within 10 s.
  static bool InMenu(const std::function<void()>& open, const std::function<void(QMenu*)>& act) {
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (menu == nullptr) return;
      poll.stop();
      act(menu);
    });
    poll.start();
    open();
    return RunUntil([&] { return !poll.isActive(); }, 10);
  }
  // Clicks the pop-up button of the item and, in the menu it shows, the
  // entry with the text or tool tip given (by the keyboard: the menu may
  // scroll).
  static bool Choose(KIVOQKAEditorController* editor, const std::string& item, const QString& entry) {
    QWidget* view = ItemView(editor, item);
    QPushButton* button = view ? view->findChild<QPushButton*>("pop up") : nullptr;
    if (button == nullptr) return false;
    bool chosen = false;
    InMenu([&] { QTest::mouseClick(button, Qt::LeftButton); },
           [&](QMenu* menu) {
             for (QAction* action : menu->actions()) {
               if (action->isVisible() && (action->text() == entry || action->toolTip() == entry)) {
                 menu->setActiveAction(action);
                 QTest::keyClick(menu, Qt::Key_Return);
                 chosen = true;
                 return;
               }
             }
             menu->close();
           });
    return chosen;
  }

  // A new editor's empty event, named as given through its name field.
  KIVOQKAEditorController* NewEmptyEvent() {
    KIVOQKAEditorController* editor = NewEvent();
    if (editor == nullptr) return nullptr;
    EXPECT_TRUE(Choose(editor, "user-session-time.label-popup", "Create an empty event"));
    if (!Shows(editor, "event.heading")) return nullptr;
    return editor;
  }
  // The name's margin button, which turns its text into a field.
  static QLineEdit* NameField(KIVOQKAEditorController* editor) {
    QWidget* name = ItemView(editor, "name.default");
    if (name == nullptr) return nullptr;
    QTest::mouseClick(name->findChild<QWidget*>("leading")->findChild<QPushButton*>(), Qt::LeftButton);
    if (!Shows(editor, "name.text")) return nullptr;
    return ItemView(editor, "name.text")->findChild<QLineEdit*>("text");
  }
  static QAction* EditItem(QMainWindow* window, const char* prefix) {
    for (QMenu* menu : window->menuBar()->findChildren<QMenu*>())
      if (menu->objectName() == "edit")
        for (QAction* action : menu->actions())
          if (action->text().startsWith(prefix)) return action;
    return nullptr;
  }
  static QString Title(QMainWindow* window) { return window->windowTitle().remove("[*]"); }
  // The window active, asked again while another takes the focus (the main
  // window, shown meanwhile, is activated once it is mapped).
  static ::testing::AssertionResult Activated(QMainWindow* window) {
    int asked = 0;
    if (RunUntil([&] {
          if (window->isActiveWindow()) return true;
          window->raise();
          window->activateWindow();
          ++asked;
          testing::Spin(100);
          return false;
        }))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "not active after " << asked << " requests: "
                                         << testing::KeyboardHolders(window);
  }
};

TEST_F(DaemonEditors, AnEventMadeByClicking) {
  KIVOQKAEditorController* editor = NewEvent();
  ASSERT_NE(editor, nullptr) << desktop->daemon->Log();
  QMainWindow* window = editor->window();
  EXPECT_EQ(window->objectName().toStdString(), editor->editorIdentifier());
  EXPECT_TRUE(editor->editorIdentifier().starts_with("editor-")) << editor->editorIdentifier();
  // In front and key: typing goes to it.
  EXPECT_TRUE(QTest::qWaitForWindowActive(window));
  EXPECT_EQ(Title(window), "Untitled");
  testing::Screenshot(window, "new-event-assistant");

  // The assistant's empty event; the name's margin button makes it a field.
  ASSERT_TRUE(Choose(editor, "user-session-time.label-popup", "Create an empty event"));
  ASSERT_TRUE(Shows(editor, "event.heading"));
  testing::Screenshot(window, "new-event-empty");
  QLineEdit* field = NameField(editor);
  ASSERT_NE(field, nullptr);
  QTest::mouseClick(field, Qt::LeftButton);
  QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
  // Each keystroke one submit; the daemon's answer keeps the field, its
  // focus and the text.
  const std::string typed = "Nightly";
  for (size_t n = 1; n <= typed.size(); ++n) {
    size_t before = Count(desktop->daemon->Log(), "profile[classic.editorsubmit]");
    QTest::keyClick(field, typed[n - 1]);
    const QString want = QString::fromStdString(typed.substr(0, n));
    ASSERT_TRUE(RunUntil([&] { return Title(window) == want; })) << Title(window).toStdString();
    EXPECT_EQ(Count(desktop->daemon->Log(), "profile[classic.editorsubmit]"), before + 1);
    EXPECT_EQ(ItemView(editor, "name.text")->findChild<QLineEdit*>("text"), field);
    EXPECT_TRUE(field->hasFocus());
    EXPECT_EQ(field->text(), want);
  }
  testing::Screenshot(window, "new-event-named");

  // Edit > Undo takes the last keystroke back, Redo brings it again.
  QAction* undo = EditItem(window, "Undo");
  QAction* redo = EditItem(window, "Redo");
  ASSERT_NE(undo, nullptr);
  ASSERT_NE(redo, nullptr);
  ASSERT_TRUE(RunUntil([&] { return undo->isEnabled(); }));
  undo->trigger();
  EXPECT_TRUE(RunUntil([&] { return Title(window) == "Nightl" && field->text() == "Nightl"; }))
      << Title(window).toStdString();
  ASSERT_TRUE(RunUntil([&] { return redo->isEnabled(); }));
  redo->trigger();
  EXPECT_TRUE(RunUntil([&] { return Title(window) == "Nightly" && field->text() == "Nightly"; }))
      << Title(window).toStdString();

  // A once trigger through the triggers' pop-up, its date typed 5 minutes
  // ahead.
  ASSERT_TRUE(Choose(editor, "triggers-arraytrailing().add.label-popup", "Add Once Trigger"));
  ASSERT_TRUE(Shows(editor, "date.datetime"));
  auto* picker = ItemView(editor, "date.datetime")->findChild<QDateTimeEdit*>("date time");
  ASSERT_NE(picker, nullptr);
  QDateTime at = QDateTime::currentDateTime().addSecs(300);
  at.setTime(QTime(at.time().hour(), at.time().minute(), picker->time().second()));
  // Section by section, as the field shows them.
  QDateTimeEdit shown(at);
  shown.setDisplayFormat(picker->displayFormat());
  QTest::mouseClick(picker, Qt::LeftButton);
  for (int i = 0; i < picker->sectionCount(); ++i) {
    picker->setCurrentSectionIndex(i);
    picker->setSelectedSection(picker->sectionAt(i));
    QTest::keyClicks(picker, shown.sectionText(shown.sectionAt(i)));
  }
  QTest::keyClick(picker, Qt::Key_Return);
  const std::string date = at.toString("yyyy-MM-dd HH:mm:ss").toStdString();
  EXPECT_TRUE(RunUntil([&] {
    auto* view = ItemView(editor, "date.datetime");
    return view && static_cast<app::editor::KIVOQKAEditorItemView*>(view)->item()->value() == date;
  })) << date << " typed as " << at.toString(picker->displayFormat()).toStdString();
  testing::Screenshot(window, "new-event-once");

  // A sleep action, then a warning moved before it by its button bar.
  ASSERT_TRUE(Choose(editor, "actions-arraytrailing().add.label-popup", "Add Sleep Action"));
  ASSERT_TRUE(Shows(editor, "actionsleep.heading"));
  ASSERT_TRUE(Choose(editor, "actions-arraytrailing().add.label-popup", "Add Warn Action"));
  ASSERT_TRUE(Shows(editor, "actionwarn.heading"));
  auto headings = [&] { return ItemIDs(editor, "_ex_opt(n="); };
  auto actionHeadings = [&] {
    std::vector<std::string> out;
    for (const std::string& id : headings())
      if (id.ends_with("heading") && id.starts_with("event-actions-")) out.push_back(id);
    return out;
  };
  EXPECT_EQ(actionHeadings(), (std::vector<std::string>{"event-actions-type-sleep_ex_opt(n=0).actionsleep.heading",
                                                        "event-actions-type-warn_ex_opt(n=1).actionwarn.heading"}));
  auto* bar = ItemView(editor, "actionwarn.move.button-bar")->findChild<local::SegmentedControl*>("button bar");
  ASSERT_NE(bar, nullptr);
  ASSERT_EQ(bar->label(0), "First");
  ASSERT_TRUE(bar->isEnabled(0));
  QTest::mouseClick(bar->button(0), Qt::LeftButton);
  EXPECT_TRUE(RunUntil([&] {
    return actionHeadings() == std::vector<std::string>{"event-actions-type-warn_ex_opt(n=0).actionwarn.heading",
                                                        "event-actions-type-sleep_ex_opt(n=1).actionsleep.heading"};
  })) << testing::Join(actionHeadings());
  testing::Screenshot(window, "new-event-actions");

  // Save (Ctrl+S) stores it; the close button then closes the window: the
  // daemon drops the editor, nothing asked.
  EXPECT_TRUE(window->isWindowModified());
  QTest::keyClick(window, Qt::Key_S, Qt::ControlModifier);
  ASSERT_TRUE(RunUntil([&] { return Events().contains("Nightly"); })) << desktop->daemon->Log();
  EXPECT_TRUE(RunUntil([&] { return !window->isWindowModified(); }));
  // Nothing is sent for the editor once it is closing: the daemon has
  // no editor to take its window's state or order by then.
  const size_t refused = Count(desktop->daemon->Log(), "AFFECTING ERROR");
  QPointer<QMainWindow> closing(window);
  window->close();
  ASSERT_TRUE(RunUntil([&] { return controller->editors().empty(); }));
  EXPECT_TRUE(closing.isNull() || !closing->isVisible());
  testing::Spin(1500);
  EXPECT_EQ(Count(desktop->daemon->Log(), "AFFECTING ERROR"), refused) << desktop->daemon->Log().substr(
      desktop->daemon->Log().size() > 3000 ? desktop->daemon->Log().size() - 3000 : 0);

  // The daemon's event as the editor made it.
  local::Dictionary event = Events()["Nightly"];
  const local::Array* triggers = local::KIVOQKLEncoding::arrayFromDictionary(event, "triggers", nullptr);
  ASSERT_NE(triggers, nullptr) << local::Describe(event);
  ASSERT_EQ(triggers->size(), 1u) << local::Describe(event);
  EXPECT_EQ(local::KIVOQKLEncoding::stringFromDictionary((*triggers)[0], "type", ""), "once");
  QDateTime fires = QDateTime::fromString(
      QString::fromStdString(local::KIVOQKLEncoding::stringFromDictionary((*triggers)[0], "date", "").value_or("")),
      Qt::ISODate);
  EXPECT_EQ(fires, at) << local::Describe(event);
  std::vector<std::string> actions;
  if (const local::Array* list = local::KIVOQKLEncoding::arrayFromDictionary(event, "actions", nullptr))
    for (const auto& a : *list) actions.push_back(local::KIVOQKLEncoding::stringFromDictionary(a, "type", "").value_or(""));
  EXPECT_EQ(actions, (std::vector<std::string>{"warn", "sleep"}));

  // A row of the main window, with its description.
  auto row = [&]() -> KIVOQKALocalItem* {
    for (const auto& item : controller->table().items())
      if (auto* r = dynamic_cast<KIVOQKALocalItem*>(item.get()); r && r->name() == "Nightly") return r;
    return nullptr;
  };
  ASSERT_TRUE(RunUntil([&] { return row() != nullptr; }));
  EXPECT_TRUE(row()->detail().contains("sleep")) << row()->detail().toStdString();
  testing::Screenshot(controller->window(), "new-event-row");
}

// Where the keyboard's focus is: the row (its index, top to bottom, -1
// outside the rows) and a description for the case's messages.
struct Focus {
  int row = -1;
  QWidget* widget = nullptr;
  std::string what;
  bool drawn = true;  // a button shows its focus (a flat one draws none)
};
Focus FocusOf(KIVOQKAEditorController* editor) {
  Focus focus;
  focus.widget = QApplication::focusWidget();
  if (focus.widget == nullptr) return focus;
  auto views = editor->editorViewController().views();
  for (size_t i = 0; i < views.size(); ++i)
    if (views[i]->isAncestorOf(focus.widget)) focus.row = static_cast<int>(i);
  focus.what = (focus.row >= 0 ? views[static_cast<size_t>(focus.row)]->objectName().toStdString() : std::string("-")) +
               "/" + focus.widget->metaObject()->className() + ":" + focus.widget->objectName().toStdString();
  if (auto* button = qobject_cast<QPushButton*>(focus.widget)) focus.drawn = !button->isFlat();
  return focus;
}

// A new event by the keyboard alone, as the X server delivers the keys:
// Tab goes through the rows top to bottom, also through rows added later
// and without stopping where nothing shows the focus; the name's margin
// button turns the row into a field that takes the focus, its text
// selected, so that typing names the event; a trigger chosen from its menu
// by the arrow keys; Ctrl+S saves.
TEST_F(DaemonEditors, AnEventMadeByTheKeyboard) {
  KIVOQKAEditorController* editor = NewEmptyEvent();
  ASSERT_NE(editor, nullptr);
  QMainWindow* window = editor->window();
  ASSERT_TRUE(Activated(window)) << "the editor's window active";
  auto key = [](const char* k) { return testing::Xdotool({"key", "--delay", "30", k}); };
  // Tab from the window's start until the focus comes back to a stop (at
  // most 60 stops): each in a row, the rows in order, each showing its
  // focus.
  auto tabThrough = [&](const std::string& when) {
    window->centralWidget()->setFocus();
    std::vector<Focus> stops;
    for (int n = 0; n < 60; ++n) {
      Focus before = FocusOf(editor);
      // Tab goes through a date's or a time's parts first.
      if (auto* date = qobject_cast<QDateTimeEdit*>(before.widget))
        date->setCurrentSectionIndex(date->sectionCount() - 1);
      if (!key("Tab")) return ADD_FAILURE() << when << ": xdotool key Tab";
      if (!RunUntil([&] { return FocusOf(editor).widget != before.widget; }, 5))
        return ADD_FAILURE() << when << ": the focus to move on from " << before.what;
      Focus now = FocusOf(editor);
      if (std::ranges::find(stops, now.widget, &Focus::widget) != stops.end()) break;  // round again
      stops.push_back(now);
    }
    std::string shown;
    for (const Focus& f : stops) shown += f.what + "\n";
    ASSERT_GE(stops.size(), 6u) << when << ":\n" << shown;
    for (size_t i = 1; i < stops.size(); ++i)
      EXPECT_LE(stops[i - 1].row, stops[i].row) << when << ", stop " << i << ":\n" << shown;
    for (const Focus& f : stops) {
      EXPECT_GE(f.row, 0) << when << ": a stop outside the rows:\n" << shown;
      EXPECT_TRUE(f.drawn) << when << ": " << f.what << " drew no focus";
    }
  };
  tabThrough("a new empty event");

  // Tab to the name's margin button, Space: the field has the focus.
  QWidget* nameButton = ItemView(editor, "name.default")->findChild<QWidget*>("leading")->findChild<QPushButton*>();
  window->centralWidget()->setFocus();
  for (int n = 0; n < 20 && QApplication::focusWidget() != nameButton; ++n) ASSERT_TRUE(key("Tab"));
  ASSERT_EQ(QApplication::focusWidget(), nameButton) << FocusOf(editor).what;
  ASSERT_TRUE(key("space"));
  ASSERT_TRUE(Shows(editor, "name.text")) << "the name's field";
  QLineEdit* field = ItemView(editor, "name.text")->findChild<QLineEdit*>("text");
  ASSERT_TRUE(RunUntil([&] { return QApplication::focusWidget() == field; }, 10))
      << "the focus on the name's field, not " << FocusOf(editor).what;
  EXPECT_EQ(field->selectedText(), field->text());
  ASSERT_TRUE(testing::Xdotool({"type", "--delay", "40", "Desk nap"}));
  ASSERT_TRUE(RunUntil([&] { return Title(window) == "Desk nap"; })) << Title(window).toStdString();

  // Tab on to the triggers' pop-up, Space, Down to Daily, Return.
  QWidget* addTrigger = ItemView(editor, "triggers-arraytrailing().add.label-popup")->findChild<QPushButton*>("pop up");
  for (int n = 0; n < 10 && QApplication::focusWidget() != addTrigger; ++n) ASSERT_TRUE(key("Tab"));
  ASSERT_EQ(QApplication::focusWidget(), addTrigger) << FocusOf(editor).what;
  bool chosen = false;
  ASSERT_TRUE(InMenu([&] { ASSERT_TRUE(key("space")); },
                     [&](QMenu* menu) {
                       auto daily = [&] {
                         return menu->activeAction() && menu->activeAction()->toolTip() == "Add Daily Trigger";
                       };
                       for (int n = 0; n < 40 && !daily(); ++n)
                         if (!key("Down")) break;
                       chosen = daily();
                       key(chosen ? "Return" : "Escape");
                     }))
      << "the triggers' menu";
  ASSERT_TRUE(chosen) << "Daily in the triggers' menu";
  ASSERT_TRUE(Shows(editor, "triggerdaily.heading")) << "the daily trigger's rows";
  testing::Screenshot(window, "keyboard-new-event");
  tabThrough("with a daily trigger added");

  ASSERT_TRUE(key("ctrl+s"));
  ASSERT_TRUE(RunUntil([&] { return Events().contains("Desk nap"); })) << "the event saved";
  const local::Dictionary event = Events()["Desk nap"];
  const local::Array* triggers = local::KIVOQKLEncoding::arrayFromDictionary(event, "triggers", nullptr);
  ASSERT_TRUE(triggers != nullptr && triggers->size() == 1) << local::Describe(event);
  EXPECT_EQ(local::KIVOQKLEncoding::stringFromDictionary((*triggers)[0], "type", ""), "daily");
}

// Space on the criteria heading's Add, the keys given by the X server: the
// heading stays (its Add gives way to Show Less) and the criteria's rows
// come after it; the focus goes to the first of them (it went on past them
// to Add Action).
TEST_F(DaemonEditors, AddingCriteriaByTheKeyboardFocusesThem) {
  KIVOQKAEditorController* editor = NewEmptyEvent();
  ASSERT_NE(editor, nullptr);
  QMainWindow* window = editor->window();
  ASSERT_TRUE(Activated(window)) << "the editor's window active";
  QPushButton* add = nullptr;
  for (auto* button : ItemView(editor, "criteria.heading")->findChildren<QPushButton*>())
    if (button->text() == "Add") add = button;
  ASSERT_NE(add, nullptr) << "the criteria heading's Add";
  add->setFocus(Qt::TabFocusReason);
  ASSERT_EQ(QApplication::focusWidget(), add);
  const std::vector<std::string> before = ItemIDs(editor, "");
  ASSERT_TRUE(testing::Xdotool({"key", "space"}));
  ASSERT_TRUE(Shows(editor, "criteria-conditions-arraytrailing().add.label-popup")) << "the criteria's rows";
  auto inNewCriteria = [&] {
    Focus f = FocusOf(editor);
    if (f.row < 0) return false;
    const std::string id = editor->editorViewController().views()[static_cast<size_t>(f.row)]->objectName().toStdString();
    return id.find("criteria") != std::string::npos &&
           std::ranges::find(before, id.substr(std::string("item-").size())) == before.end();
  };
  EXPECT_TRUE(RunUntil(inNewCriteria, 10)) << "the focus in the new criteria, not on " << FocusOf(editor).what;
  EXPECT_TRUE(FocusOf(editor).what.find("requires") != std::string::npos) << FocusOf(editor).what;
  testing::Screenshot(window, "criteria-added-by-keyboard");

  // Space again, on the Add of Requires: the field comes with its first
  // value chosen (the button sent an empty text, which no value reads, and
  // the daemon answered 500).
  ASSERT_TRUE(testing::Xdotool({"key", "space"}));
  ASSERT_TRUE(Shows(editor, "requires.choice.desc")) << "the choice of Requires; the daemon's log:\n"
                                                     << desktop->daemon->Log();
  auto chosen = [&] {
    std::vector<std::string> out;
    for (auto* view : editor->editorViewController().views())
      for (auto* radio : view->findChildren<QRadioButton*>())
        if (radio->isChecked()) out.push_back(radio->text().toStdString());
    return out;
  };
  EXPECT_TRUE(RunUntil([&] { return chosen() == std::vector<std::string>{"All"}; }, 10))
      << "All alone chosen: " << ::testing::PrintToString(chosen());
  EXPECT_EQ(desktop->daemon->Log().find("unknown enumeration"), std::string::npos);
  testing::Screenshot(window, "criteria-requires-by-keyboard");
}

// The main window's prompt as the keyboard answers it, the keys given by
// the X server: Escape takes its cancel option, Return its first option,
// and the option's own key equivalent ("k" for Stop Scheduler) chooses it
// alone or with Ctrl.
TEST_F(DaemonEditors, ThePromptAnswersEscapeReturnAndItsOptionsKeys) {
  QAction* toggle = testing::MenuItem(controller->window(), "toggle scheduler");
  ASSERT_NE(toggle, nullptr);
  auto enabled = [] { return desktop->Qkctl({"scheduler.enabled"}).second.find("true") != std::string::npos; };
  const struct {
    const char* key;
    bool stops;
  } cases[] = {{"Escape", false}, {"Return", true}, {"k", true}, {"ctrl+k", true}};
  for (const auto& c : cases) {
    ASSERT_EQ(desktop->Qkctl({"scheduler.setenabled", "enabled:boolean=true"}).first, 0);
    ASSERT_TRUE(RunUntil([&] { return enabled() && toggle->isEnabled(); })) << c.key << ": the scheduler started";
    toggle->trigger();
    QPointer<QMessageBox> prompt;
    ASSERT_TRUE(RunUntil([&] {
      prompt = controller->prompt();
      if (prompt == nullptr || !testing::Mapped(prompt)) return false;
      if (prompt->isActiveWindow()) return true;
      prompt->activateWindow();
      testing::Spin(100);
      return false;
    })) << c.key << ": the stop prompt on the screen, active";
    EXPECT_EQ(prompt->text(), "Do you want to stop the Scheduler and events from performing?");
    ASSERT_TRUE(testing::Xdotool({"key", c.key})) << c.key;
    ASSERT_TRUE(RunUntil([&] { return prompt.isNull() || !prompt->isVisible(); }, 10)) << c.key << ": the prompt gone";
    if (c.stops) {
      EXPECT_TRUE(RunUntil([&] { return !enabled(); }, 10)) << c.key << ": the scheduler stopped";
    } else {
      // The cancel option's form reached the daemon: its prompt is gone.
      EXPECT_TRUE(RunUntil([&] { return controller->prompt() == nullptr || controller->prompt() != prompt; }, 10));
      EXPECT_TRUE(enabled()) << c.key;
    }
  }
}

// Every shortcut the main window's menus show, pressed as the X server
// gives it: its own item is triggered, once, and does what it does (two
// actions of the window with one shortcut triggered neither).
TEST_F(DaemonEditors, EachShortcutOfTheMenusTriggersItsItem) {
  QMainWindow* window = controller->window();
  auto activate = [&] { return Activated(window); };
  // Running: its toggle asks first.
  ASSERT_EQ(desktop->Qkctl({"scheduler.setenabled", "enabled:boolean=true"}).first, 0);
  QAction* eventStore = testing::MenuItem(window, "event store");
  ASSERT_TRUE(eventStore != nullptr && RunUntil([&] { return eventStore->isChecked(); }))
      << "the event store shown first";
  auto checked = [&](const char* id) { return [&, id] { return testing::MenuItem(window, id)->isChecked(); }; };
  // In this order: the prompt and the new editor take the keyboard.
  const struct {
    const char* id;
    const char* key;
    std::function<bool()> done;
  } cases[] = {
      {"scheduler", "ctrl+2", checked("scheduler")},
      {"log", "ctrl+3", checked("log")},
      {"event store", "ctrl+1", checked("event store")},
      {"toggle scheduler", "ctrl+k", [&] { return controller->prompt() != nullptr && controller->prompt()->isVisible(); }},
      {"new editor", "ctrl+n", [&] { return controller->editors().size() == 1; }},
  };
  // Every item with a shortcut that can be chosen now is one of them, but
  // Quit (it ends the program) and Undo and Redo (what they take back is
  // an earlier test's; their own tests press them).
  for (QMenu* menu : window->menuBar()->findChildren<QMenu*>()) {
    for (QAction* action : menu->actions()) {
      if (action->shortcut().isEmpty() || !action->isEnabled() || action->objectName() == "quit" ||
          action->shortcut() == QKeySequence::Undo || action->shortcut() == QKeySequence::Redo)
        continue;
      EXPECT_TRUE(std::ranges::any_of(cases, [&](const auto& c) { return action->objectName() == c.id; }))
          << "a shortcut not pressed here: " << action->objectName().toStdString() << " "
          << action->shortcut().toString().toStdString();
    }
  }
  for (const auto& c : cases) {
    QAction* item = testing::MenuItem(window, c.id);
    ASSERT_NE(item, nullptr) << c.id;
    int triggered = 0;
    QMetaObject::Connection counting = QObject::connect(item, &QAction::triggered, [&] { ++triggered; });
    ASSERT_TRUE(activate()) << c.key << ": the main window active";
    ASSERT_TRUE(testing::Xdotool({"key", c.key})) << c.key;
    EXPECT_TRUE(RunUntil([&] { return triggered == 1 && c.done(); }, 10))
        << c.key << " for " << c.id << ": triggered " << triggered << " times";
    QObject::disconnect(counting);
    if (std::string_view(c.id) == "toggle scheduler" && controller->prompt() != nullptr) {
      ASSERT_TRUE(testing::Xdotool({"key", "Escape"}));
      ASSERT_TRUE(RunUntil([&] { return controller->prompt() == nullptr; }, 10)) << "the prompt cancelled";
    }
  }
}

TEST_F(DaemonEditors, ClosingWithUnsavedChangesAsks) {
  KIVOQKAEditorController* editor = NewEmptyEvent();
  ASSERT_NE(editor, nullptr);
  QMainWindow* window = editor->window();
  QLineEdit* field = NameField(editor);
  ASSERT_NE(field, nullptr);
  QTest::mouseClick(field, Qt::LeftButton);
  QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(field, "Kept");
  ASSERT_TRUE(RunUntil([&] { return Title(window) == "Kept"; })) << Title(window).toStdString() << " / " << field->text().toStdString();
  // The close button: the window stays and shows the daemon's prompt.
  window->close();
  ASSERT_TRUE(RunUntil([&] { return editor->prompt() != nullptr && editor->prompt()->isVisible(); }));
  EXPECT_TRUE(window->isVisible());
  QMessageBox* prompt = editor->prompt();
  EXPECT_EQ(prompt->text(), "Do you want to keep the changes to this event?");
  EXPECT_EQ(prompt->windowModality(), Qt::WindowModal);
  QAbstractButton* discard = nullptr;
  std::vector<std::string> options;
  for (QAbstractButton* button : prompt->buttons()) {
    options.push_back(button->text().toStdString());
    if (button->text() == QString::fromUtf8("Don\u2019t Save")) discard = button;
  }
  EXPECT_EQ(options.size(), 3u) << testing::Join(options);
  ASSERT_NE(discard, nullptr) << testing::Join(options);
  testing::Screenshot(window, "unsaved-close-prompt");
  QTest::mouseClick(discard, Qt::LeftButton);
  ASSERT_TRUE(RunUntil([&] { return controller->editors().empty(); }));
  EXPECT_FALSE(Events().contains("Kept"));
}

TEST_F(DaemonEditors, EditorsComeBackWithTheDaemonAndARedirectBringsOneForward) {
  std::string file = desktop->dir + "/restarted.json";
  std::ofstream(file) << R"([{"name":"Restarted"}])";
  auto stored = desktop->Qkctl({"eventstore.store", "events=(json:file://" + file + ")"});
  ASSERT_EQ(stored.first, 0) << stored.second;
  QTableView* table = controller->tableView();
  auto rowOf = [&](const QString& name) {
    const auto& items = controller->table().items();
    for (size_t i = 0; i < items.size(); ++i)
      if (auto* r = dynamic_cast<KIVOQKALocalItem*>(items[i].get()); r && r->name() == name) return static_cast<int>(i);
    return -1;
  };
  ASSERT_TRUE(RunUntil([&] { return rowOf("Restarted") >= 0; }));
  // A double click on its row sends the row's form: the daemon opens its
  // editor.
  auto open = [&] {
    QModelIndex index = table->model()->index(rowOf("Restarted"), 0);
    table->scrollTo(index);
    QPoint at = table->visualRect(index).center();
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, at);
  };
  controller->window()->activateWindow();
  open();
  ASSERT_TRUE(RunUntil([&] { return controller->editors().size() == 1; }, 60));
  KIVOQKAEditorController* opened = controller->editors()[0];
  ASSERT_TRUE(RunUntil([&] { return Title(opened->window()) == "Restarted"; }));
  // Its answer, redirected to the editor, has brought it forward.
  ASSERT_TRUE(RunUntil([&] { return QApplication::activeWindow() == opened->window(); }));
  const std::string openedID = opened->editorIdentifier();
  KIVOQKAEditorController* made = NewEvent();
  ASSERT_NE(made, nullptr);
  const std::string madeID = made->editorIdentifier();
  ASSERT_TRUE(QTest::qWaitForWindowActive(made->window()))
      << (QApplication::activeWindow() ? QApplication::activeWindow()->objectName().toStdString() : "none") << " "
      << opened->window()->objectName().toStdString() << " " << madeID;

  // The row's form again: the daemon redirects it to the open editor,
  // which comes forward.
  controller->window()->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(controller->window()));
  open();
  EXPECT_TRUE(RunUntil([&] { return QApplication::activeWindow() == opened->window(); }))
      << (QApplication::activeWindow() ? QApplication::activeWindow()->objectName().toStdString() : "none");
  ASSERT_EQ(controller->editors().size(), 2u);
  // The daemon keeps the windows' order: the editor in front comes first.
  EXPECT_TRUE(RunUntil([&] { return controller->editors().front()->editorIdentifier() == openedID; }));
  testing::Screenshot(opened->window(), "redirected-editor");

  // SIGTERM: the session ends and its editors close; the daemon started
  // again lists them, and they come back in its order with one key window.
  QPointer<QMainWindow> before[] = {opened->window(), made->window()};
  std::vector<std::string> listed;
  for (auto* editor : controller->editors()) listed.push_back(editor->editorIdentifier());
  desktop->daemon->Stop(SIGTERM);
  ASSERT_TRUE(RunUntil([&] { return controller->editors().empty(); }));
  for (auto& w : before) EXPECT_TRUE(w.isNull() || !w->isVisible());
  desktop->daemon->Start();
  ASSERT_TRUE(Established()) << desktop->daemon->Log();
  std::vector<std::string> ids;
  ASSERT_TRUE(RunUntil([&] {
    ids.clear();
    for (auto* editor : controller->editors()) ids.push_back(editor->editorIdentifier());
    return ids.size() == 2;
  }, 60)) << testing::Join(ids);
  EXPECT_EQ(ids, listed);
  std::map<std::string, std::string> titles;
  for (auto* editor : controller->editors()) titles[editor->editorIdentifier()] = Title(editor->window()).toStdString();
  EXPECT_EQ(titles, (std::map<std::string, std::string>{{openedID, "Restarted"}, {madeID, "Untitled"}}));
  for (auto* editor : controller->editors()) EXPECT_TRUE(editor->window()->isVisible());
  EXPECT_TRUE(RunUntil([&] {
    std::vector<QWidget*> ordered = app::window::KIVOQKAWindowController::orderedWindows();
    return QApplication::activeWindow() != nullptr && !ordered.empty() && QApplication::activeWindow() == ordered.front();
  }));
  testing::Screenshot(controller->editors()[0]->window(), "restarted-editor");
}

// An editor window lies inside the screen's free area whatever its rows,
// their trailing buttons with it: rows shown and removed by clicks through
// the X server, each button then clicked there too.
TEST_F(DaemonEditors, AnEditorWindowLiesInsideTheScreenWhateverItsRows) {
  KIVOQKAEditorController* editor = NewEmptyEvent();
  ASSERT_NE(editor, nullptr);
  QMainWindow* window = editor->window();
  const QRect free = window->screen()->availableGeometry();
  // The window's frame, and every button it shows, inside the free area.
  auto inside = [&](const std::string& when) {
    testing::Spin(300);
    EXPECT_TRUE(free.contains(window->frameGeometry()))
        << when << ": frame " << window->frameGeometry().x() << "," << window->frameGeometry().y() << " "
        << window->frameGeometry().width() << "x" << window->frameGeometry().height();
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
      if (!button->isVisibleTo(window) || button->text().isEmpty()) continue;
      const QRect at(button->mapToGlobal(QPoint(0, 0)), button->size());
      EXPECT_TRUE(free.contains(at)) << when << ": " << button->text().toStdString() << " at " << at.x() << ","
                                     << at.y() << " " << at.width() << "x" << at.height();
    }
  };
  // A margin button of the row whose identifier ends as given, by its text.
  auto button = [&](const std::string& row, const QString& text) -> QPushButton* {
    QWidget* view = ItemView(editor, row);
    if (view == nullptr) return nullptr;
    for (QPushButton* b : view->findChildren<QPushButton*>())
      if (b->isVisibleTo(window) && b->text() == text) return b;
    return nullptr;
  };
  inside("empty");
  QPushButton* more = button("event.heading", "Show More");
  ASSERT_NE(more, nullptr);
  const size_t rows = editor->editorViewController().views().size();
  ASSERT_TRUE(testing::ClickAt(testing::CentreOf(more), 1));
  ASSERT_TRUE(RunUntil([&] { return editor->editorViewController().views().size() > rows; }));
  inside("shown more");
  ASSERT_TRUE(Choose(editor, "actions-arraytrailing().add.label-popup", "Add Warn Action"));
  ASSERT_TRUE(Shows(editor, "actionwarn.heading"));
  inside("with an action");
  testing::ScreenScreenshot("editor-window");
  // The action's trailing Remove, clicked where the screen shows it.
  QPushButton* remove = button("actionwarn.heading", "Remove");
  ASSERT_NE(remove, nullptr);
  ASSERT_TRUE(testing::ClickAt(testing::CentreOf(remove), 1));
  EXPECT_TRUE(RunUntil([&] { return ItemView(editor, "actionwarn.heading") == nullptr; }));
  QPushButton* less = button("event.heading", "Show Less");
  ASSERT_NE(less, nullptr);
  ASSERT_TRUE(testing::ClickAt(testing::CentreOf(less), 1));
  EXPECT_TRUE(RunUntil([&] { return editor->editorViewController().views().size() == rows; }));
  inside("shown less");
}

}  // namespace local_editor_daemon_test
}  // namespace app::main

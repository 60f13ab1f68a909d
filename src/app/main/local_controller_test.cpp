#include "app/main/local_controller.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QMenuBar>
#include <QTableView>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "app/main/app_delegate.h"
#include "app/main/main_testing.h"
#include "app/window/window_testing.h"
#include "base/json/json.h"
#include "local/local_testing.h"
#include "local/platform.h"

namespace app::main {
namespace local_controller_test {

using testing::desktop;
using testing::RunUntil;

// The rows as "ID" (the controller's own) in order.
std::vector<std::string> RowIDs(KIVOQKALocalController& controller) {
  std::vector<std::string> out;
  for (const auto& item : controller.table().items()) out.push_back(item->identifier().value_or("?"));
  return out;
}

using testing::MenuItem;

class Application : public testing::WithApplication {
 protected:
  // The cell of the row named so; null for none.
  KIVOQKALocalItemView* cellOf(const std::string& name) {
    QTableView* table = controller->tableView();
    for (int r = 0; r < table->model()->rowCount(); ++r)
      if (auto* c = dynamic_cast<KIVOQKALocalItemView*>(table->indexWidget(table->model()->index(r, 0))))
        if (c->name()->text().toStdString() == name) return c;
    return nullptr;
  }
  // The rows' names.
  std::set<std::string> names() {
    std::set<std::string> out;
    for (const auto& item : controller->table().items())
      if (auto* row = dynamic_cast<KIVOQKALocalItem*>(item.get())) out.insert(row->name().toStdString());
    return out;
  }
  // Launched and signed in, with the events of the JSON list stored at
  // the daemon.
  void LaunchWithEvents(const std::string& events) {
    Launch();
    ASSERT_TRUE(Established());
    ASSERT_TRUE(SignIn());
    std::string file = desktop->dir + "/events.json";
    std::ofstream(file) << events;
    auto stored = desktop->Qkctl({"eventstore.store", "events=(json:file://" + file + ")"});
    ASSERT_EQ(stored.first, 0) << stored.second;
  }
};

TEST_F(Application, ShowsItsOwnRowsUntilTheDaemonsWindowComes) {
  Launch();
  // Before any reply: the install item alone in the toolbar, the prompts
  // and the status of a connecting session.
  ASSERT_NE(controller->toolbar(), nullptr);
  EXPECT_EQ(controller->toolbarIdentifiers(), (std::vector<std::string>{"install"}));
  EXPECT_EQ(controller->toolbar()->actions().front()->text().toStdString(), "Install");
  EXPECT_EQ(RowIDs(*controller), (std::vector<std::string>{"applications-prompt", "connecting-prompt",
                                                            "kivo.tarnwick.local.status-0"}));
  auto promptOf = [&](int row) {
    auto* cell = dynamic_cast<KIVOQKALocalItemPromptView*>(
        controller->tableView()->indexWidget(controller->tableView()->model()->index(row, 0)));
    return cell ? cell->prompt() : nullptr;
  };
  ASSERT_NE(promptOf(0), nullptr);
  EXPECT_EQ(promptOf(0)->text().toStdString(), "Reveal in Finder…");
  EXPECT_EQ(promptOf(0)->shortcut(), QKeySequence(Qt::Key_Return)) << "the reveal button is the default";
  ASSERT_NE(promptOf(1), nullptr);
  EXPECT_EQ(promptOf(1)->text().toStdString(), "Install Scheduler…");
  EXPECT_TRUE(promptOf(1)->shortcut().isEmpty());
  testing::Screenshot(controller->window(), "connecting", false);

  // Established: the daemon's window, menus and toolbar.
  ASSERT_TRUE(Established()) << desktop->daemon->Log();
  QMainWindow* window = controller->window();
  ASSERT_TRUE(SignIn());
  EXPECT_EQ(window->windowTitle().toStdString(), "Tarnwick[*]");
  struct Look {
    const char* id;
    std::string text, shortcut;
  };
  for (const Look& l : std::vector<Look>{{"toggle scheduler", "Stop Scheduler…", "Ctrl+K"},
                                         {"event store", "Show Event Store", "Ctrl+1"},
                                         {"scheduler", "Show Scheduler", "Ctrl+2"},
                                         {"new editor", "New Event", "Ctrl+N"},
                                         {"notify period", "Notification Options…", ""}}) {
    QAction* item = MenuItem(window, l.id);
    ASSERT_NE(item, nullptr) << l.id;
    EXPECT_EQ(item->text().toStdString(), l.text) << l.id;
    EXPECT_EQ(item->shortcut().toString().toStdString(), l.shortcut) << l.id;
  }
  ASSERT_EQ(controller->toolbarIdentifiers(),
            (std::vector<std::string>{"toggle scheduler", "flexiblespace", "new editor", "delete", "space", "actions",
                                      "showcollections"}));
  EXPECT_EQ(controller->toolbar()->actions().front()->text().toStdString(), "Stop");
  testing::Screenshot(window, "established");

  // A style chosen in the customisation dialog comes back in the daemon's
  // next description.
  controller->customiseToolbar();
  ASSERT_NE(controller->customisation(), nullptr);
  controller->customisation()->setDisplay(2);
  controller->customisation()->accept();
  EXPECT_TRUE(RunUntil([&] { return controller->toolbarDisplay() == 2; }));
  EXPECT_EQ(controller->toolbar()->toolButtonStyle(), Qt::ToolButtonIconOnly);
  controller->customiseToolbar();
  controller->customisation()->setDisplay(1);
  controller->customisation()->accept();
  EXPECT_TRUE(RunUntil([&] { return controller->toolbarDisplay() == 1; }));
  EXPECT_EQ(controller->toolbar()->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
}

// A controller whose items view answers as a test wants, and which keeps
// the forms it would submit (the daemon's own answer them otherwise).
class Answering : public KIVOQKALocalController {
 public:
  std::function<void(RootCompletion&)> items;
  bool keepForms = false;
  std::vector<std::string> submitted;  // the form, then its inputs

 protected:
  void fetchJSON(const std::string& path, RootCompletion completion) override {
    if (path.empty() && items) return items(completion);
    KIVOQKALocalController::fetchJSON(path, std::move(completion));
  }
  void submitForm(const local::Dictionary* form, const local::Array* inputs, const std::string& path,
                  Completion completion) override {
    if (!keepForms) return KIVOQKALocalController::submitForm(form, inputs, path, std::move(completion));
    submitted.push_back((form ? local::Describe(*form) : "none") +
                        (inputs ? " " + local::Describe(base::reflect::Any(*inputs)) : ""));
    if (completion) completion(std::nullopt, nullptr, {});
  }
};

TEST_F(Application, ShowsWhyTheItemsCannotBeRead) {
  struct Case {
    const char* name;
    std::function<void(KIVOQKALocalController::RootCompletion&)> answer;
    std::vector<std::string> rows;
  };
  auto status = [](int code) {
    auto response = std::make_shared<local::URLResponse>();
    response->status_code = code;
    return response;
  };
  std::vector<Case> cases = {
      {"403",
       [&](auto& done) { done(app::window::testing::Parse(R"({"items":[]})"), status(403), {}); },
       {"Scheduler Unclear", "Unexpected Contents|Request failed with status code 403"}},
      {"a list",
       [&](auto& done) { done(app::window::testing::Parse("[]"), status(200), {}); },
       {"Scheduler Unclear", "Unexpected Contents|Request failed with status code 200"}},
      {"transport",
       [&](auto& done) {
         done({}, nullptr, local::MakeError(local::NSURLErrorDomain, -1004, {},
                                            local::Error::Described("Could not connect to the server.")));
       },
       {"Scheduler Unreachable", "HTTPS Connection Error|Request failed. Could not connect to the server."}},
  };
  for (const Case& c : cases) {
    Answering answering;
    answering.items = c.answer;
    ASSERT_TRUE(RunUntil([&] { return answering.session()->state() == local::KIVOQKLSessionStateEstablished; }));
    auto rows = [&] {
      std::vector<std::string> out;
      for (const auto& item : answering.table().items()) {
        auto* row = dynamic_cast<KIVOQKALocalItem*>(item.get());
        out.push_back(row->name().toStdString() + (row->type() == "prompt" ? "" : "|" + row->detail().toStdString()));
      }
      return out;
    };
    EXPECT_TRUE(RunUntil([&] { return rows() == c.rows; })) << c.name << ": " << testing::Join(rows());
    ASSERT_NE(answering.itemsMenu(), nullptr);
    EXPECT_FALSE(answering.itemsMenu()->items().has_value()) << "no items menu: " << c.name;
    if (std::string(c.name) == "transport") testing::Screenshot(answering.window(), "unreachable");
  }
}

// Each change of the items asks for the view again; the answers can come
// back out of order, and the newest must stay shown.
TEST_F(Application, AnOlderItemsViewAnsweredLastIsDropped) {
  std::vector<KIVOQKALocalController::RootCompletion> held;
  Answering answering;
  answering.items = [&](auto& done) { held.push_back(std::move(done)); };
  // The fetches the session's start asks for are left unanswered.
  ASSERT_TRUE(RunUntil([&] { return !held.empty(); }));
  testing::Spin(200);
  const size_t first = held.size();
  for (int i = 0; i < 3; ++i) answering.updateItems();
  ASSERT_EQ(held.size(), first + 3);
  auto view = [](const char* name) {
    return app::window::testing::Parse(
        base::Sprintf(R"({"items":[{"id":"e1","type":"item","name":"%s","description":"Daily"}]})", name));
  };
  auto shown = [&] {
    const auto& items = answering.table().items();
    return items.size() == 1 ? dynamic_cast<KIVOQKALocalItem*>(items[0].get())->name().toStdString() : "";
  };
  held[first + 1](view("Second"), nullptr, {});
  ASSERT_TRUE(RunUntil([&] { return shown() == "Second"; }));
  // The first, asked before the second was answered: dropped.
  held[first](view("First"), nullptr, {});
  testing::Spin(100);
  EXPECT_EQ(shown(), "Second");
  // The third, asked after it: shown.
  held[first + 2](view("Third"), nullptr, {});
  EXPECT_TRUE(RunUntil([&] { return shown() == "Third"; })) << shown();
}

TEST_F(Application, RowsSelectOpenTheirMenusAndSendTheirForms) {
  auto view = [](const char* selected) {
    std::string json = R"({"menu":[{"type":"item","id":"delete","text":"Delete Items","form":{"id":"delete"}}],
                           "items":[)";
    for (int i = 1; i <= 3; ++i) {
      std::string id = "e" + std::to_string(i);
      json += base::Sprintf(
          R"(%s{"id":"%s","type":"item","selectable":true,"name":"Event %d","description":"Daily","enabled":true,)"
          R"("selected":%t,"toggleEnabled":{"id":"item toggle enabled","action":"/%s/toggle"},)"
          R"("setName":{"id":"item set name","action":"/%s/name"},"form":{"id":"editor open","action":"/%s/open"},)"
          R"("menu":[{"type":"item","id":"open","text":"Open %s","form":{"id":"open"}}]})",
          i > 1 ? "," : "", id, i, std::string(selected).find(id) != std::string::npos, id, id, id, id);
    }
    return app::window::testing::Parse(json + "]}");
  };
  Answering answering;
  answering.keepForms = true;
  // The rows' selection as the daemon holds it: what the last selection
  // form sent named, else what the test sets. A view asked for late (the
  // session's start, the daemon's events: on a loaded machine after the
  // clicks below) restores what the clicks chose, as the daemon's does.
  std::string selected;
  answering.items = [&](auto& done) {
    std::string now = selected;
    for (auto form = answering.submitted.rbegin(); form != answering.submitted.rend(); ++form) {
      if (form->find("classic.itemsselect") == std::string::npos) continue;
      now.clear();
      for (const char* id : {"e1", "e2", "e3"})
        if (form->find(base::Sprintf(R"({"name":"ids","value":"%s"})", id)) != std::string::npos) now += id;
      break;
    }
    done(view(now.c_str()), nullptr, {});
  };
  QTableView* table = answering.tableView();
  ASSERT_TRUE(RunUntil([&] { return answering.table().items().size() == 3; }));
  ASSERT_TRUE(RunUntil([&] { return answering.window()->objectName() == "main"; }));
  ASSERT_TRUE(testing::HoldsSize(answering.window(), {700, 500}));
  auto centre = [&](int row) { return table->visualRect(table->model()->index(row, 0)).center() + QPoint(60, 0); };
  auto cell = [&](int row) {
    return dynamic_cast<KIVOQKALocalItemView*>(table->indexWidget(table->model()->index(row, 0)));
  };

  // Two rows selected: one selection form with both.
  QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, centre(0));
  QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::ControlModifier, centre(1));
  // The selection forms alone: the window may store its order meanwhile.
  auto selections = [&] {
    std::vector<std::string> out;
    for (const std::string& form : answering.submitted)
      if (form.find("classic.itemsselect") != std::string::npos) out.push_back(form);
    return out;
  };
  // The last one sent names both (a click may send its row's selection
  // more than once while the request before it is still out).
  const std::string both = R"({"inputs":[{"name":"+request","value":"classic.itemsselect"},{"name":"ids","value":"e1"},)"
                           R"({"name":"ids","value":"e2"}]})";
  ASSERT_TRUE(RunUntil([&] { return !selections().empty() && selections().back() == both; }))
      << testing::Join(answering.submitted);
  testing::Spin(100);
  EXPECT_EQ(selections().back(), both) << testing::Join(answering.submitted);
  // A context click on one of them: the items menu; on another row: its own.
  auto menuAt = [&](int row) {
    QContextMenuEvent click(QContextMenuEvent::Mouse, centre(row), table->viewport()->mapToGlobal(centre(row)));
    QApplication::sendEvent(table->viewport(), &click);
    std::vector<std::string> texts;
    for (QAction* action : answering.tableMenu()->actions()) texts.push_back(action->text().toStdString());
    answering.tableMenu()->hide();
    return texts;
  };
  EXPECT_EQ(menuAt(1), (std::vector<std::string>{"Delete Items"}));
  EXPECT_EQ(menuAt(2), (std::vector<std::string>{"Open e3", "", "Rename"})) << "a row that can be renamed";
  testing::Screenshot(answering.window(), "rows");

  // The daemon's next view restores its selection, and sends nothing.
  selected = "e2 e3";
  answering.submitted.clear();
  answering.updateItems();
  ASSERT_TRUE(RunUntil([&] { return answering.table().selectedItems().size() == 2; }));
  EXPECT_EQ(answering.table().selectedItems()[0]->identifier().value_or(""), "e2");
  EXPECT_EQ(answering.table().selectedItems()[1]->identifier().value_or(""), "e3");
  EXPECT_TRUE(answering.submitted.empty()) << testing::Join(answering.submitted);

  // The check box, a rename in place and a double click send the row's forms.
  ASSERT_NE(cell(0), nullptr);
  QTest::mouseClick(cell(0)->enabled(), Qt::LeftButton);
  ASSERT_TRUE(cell(0)->beginEditingName());
  QTest::keyClicks(cell(0)->name(), "Renamed");
  QTest::keyClick(cell(0)->name(), Qt::Key_Return);
  // On the detail, which leaves the click to the list.
  QLabel* detail = cell(2)->detail();
  QPoint onDetail = detail->mapTo(table->viewport(), detail->rect().center());
  QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, onDetail);
  QTest::mouseDClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, onDetail);
  std::vector<std::string> sent;
  for (const std::string& form : answering.submitted)
    if (form.find("itemsselect") == std::string::npos) sent.push_back(form);
  EXPECT_EQ(sent, (std::vector<std::string>{
                      R"({"action":"/e1/toggle","id":"item toggle enabled"})",
                      R"({"action":"/e1/name","id":"item set name","inputs":[{"name":"name","value":"Renamed"}]})",
                      R"({"action":"/e3/open","id":"editor open"})"}));
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The rows as "NAME|DETAIL" in order.
std::vector<std::string> RowTexts(KIVOQKALocalController& controller) {
  std::vector<std::string> out;
  for (const auto& item : controller.table().items()) {
    auto* row = dynamic_cast<KIVOQKALocalItem*>(item.get());
    out.push_back(row->name().toStdString() + "|" + row->detail().toStdString());
  }
  return out;
}

TEST_F(Application, StoredEventsAreRowsOfTheDaemon) {
  ASSERT_NO_FATAL_FAILURE(LaunchWithEvents(R"([{"name":"Alpha"},{"name":"Beta"},{"name":"Gamma"}])"));
  auto rowOf = [&](const std::string& name) {
    const auto& items = controller->table().items();
    for (size_t i = 0; i < items.size(); ++i)
      if (dynamic_cast<KIVOQKALocalItem*>(items[i].get())->name().toStdString() == name) return static_cast<int>(i);
    return -1;
  };
  ASSERT_TRUE(RunUntil([&] { return rowOf("Alpha") >= 0 && rowOf("Beta") >= 0 && rowOf("Gamma") >= 0; }))
      << testing::Join(RowTexts(*controller));
  ASSERT_TRUE(testing::HoldsSize(controller->window(), {700, 600}));
  QTableView* table = controller->tableView();
  auto cell = [&](int row) {
    return dynamic_cast<KIVOQKALocalItemView*>(table->indexWidget(table->model()->index(row, 0)));
  };
  auto onDetail = [&](int row) {
    QLabel* detail = cell(row)->detail();
    return detail->mapTo(table->viewport(), detail->rect().center());
  };
  // The daemon's events: name and enabled flag of each.
  auto events = [&] {
    std::map<std::string, bool> out;
    auto [status, text] = desktop->Qkctl({"eventstore.events"});
    base::reflect::Any list;
    if (status != 0 || base::json::Unmarshal(text, list)) return out;
    if (const local::Array* a = list.As<local::Array>())
      for (const auto& e : *a)
        out[local::KIVOQKLEncoding::stringFromDictionary(e, "name", "").value_or("")] =
            local::KIVOQKLEncoding::boolFromDictionary(e, "enabled", true);
    return out;
  };

  // Two rows selected: the daemon keeps the selection and its next view
  // restores it.
  QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, onDetail(rowOf("Alpha")));
  QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::ControlModifier, onDetail(rowOf("Beta")));
  auto selectedNames = [&] {
    std::vector<std::string> out;
    for (const auto& item : controller->table().items())
      if (item->selected()) out.push_back(dynamic_cast<KIVOQKALocalItem*>(item.get())->name().toStdString());
    return out;
  };
  EXPECT_TRUE(RunUntil([&] { return selectedNames() == std::vector<std::string>{"Alpha", "Beta"}; }))
      << testing::Join(selectedNames());
  EXPECT_EQ(controller->table().selectedItems().size(), 2u);

  // A context click on one of them: the items menu; on another row: its own.
  auto menuAt = [&](int row) {
    QPoint at = onDetail(row);
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, table->viewport()->mapToGlobal(at));
    QApplication::sendEvent(table->viewport(), &click);
    std::vector<std::string> texts;
    for (QAction* action : controller->tableMenu()->actions()) texts.push_back(action->text().toStdString());
    controller->tableMenu()->hide();
    return texts;
  };
  std::vector<std::string> itemsMenu;
  for (QAction* action : controller->itemsMenu()->menu()->actions()) itemsMenu.push_back(action->text().toStdString());
  ASSERT_FALSE(itemsMenu.empty());
  EXPECT_EQ(menuAt(rowOf("Beta")), itemsMenu);
  std::vector<std::string> own = menuAt(rowOf("Gamma"));
  ASSERT_FALSE(own.empty());
  EXPECT_EQ(own.front(), "Gamma") << "its title";
  testing::Screenshot(controller->window(), "events");

  // The check box switches the event off at the daemon.
  ASSERT_TRUE(events()["Alpha"]);
  QTest::mouseClick(cell(rowOf("Alpha"))->enabled(), Qt::LeftButton);
  EXPECT_TRUE(RunUntil([&] { return !events()["Alpha"]; }));

  // A rename in place, then Edit > Undo: the old name again.
  QLineEdit* name = cell(rowOf("Beta"))->name();
  ASSERT_TRUE(cell(rowOf("Beta"))->beginEditingName());
  QTest::keyClicks(name, "Bravo");
  QTest::keyClick(name, Qt::Key_Return);
  ASSERT_TRUE(RunUntil([&] { return events().contains("Bravo"); }));
  // The undo route as a URL reaches the daemon as a GET, which undoes
  // nothing.
  size_t gets = Count(desktop->daemon->Log(), "/main-window-undo");
  delegate->openURL("x-qkaccess://localhost/main-window-undo");
  ASSERT_TRUE(RunUntil([&] { return Count(desktop->daemon->Log(), "/main-window-undo") > gets; }));
  testing::Spin(300);
  EXPECT_TRUE(events().contains("Bravo"));
  QAction* undo = nullptr;
  for (QAction* action : qobject_cast<QMenu*>(MenuItem(controller->window(), "cut")->parent())->actions())
    if (action->text().startsWith("Undo")) undo = action;
  ASSERT_NE(undo, nullptr);
  ASSERT_TRUE(RunUntil([&] { return undo->isEnabled(); }));
  undo->trigger();
  EXPECT_TRUE(RunUntil([&] { return events().contains("Beta") && !events().contains("Bravo"); }));
  EXPECT_TRUE(RunUntil([&] { return rowOf("Beta") >= 0; }));

  // A double click sends the row's form: the daemon opens its editor and
  // announces its editor view.
  local::testing::LogLines log;
  QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, onDetail(rowOf("Gamma")));
  QTest::mouseDClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, onDetail(rowOf("Gamma")));
  std::vector<std::string> lines;
  EXPECT_TRUE(RunUntil([&] {
    for (const std::string& line : log.Take()) {
      lines.push_back(line);
      if (line.starts_with("event: event:classic.editor,")) return true;
    }
    return false;
  }, 10)) << testing::Join(lines);
  EXPECT_TRUE(RunUntil([&] { return controller->editors().size() == 1; }));
  EXPECT_TRUE(DiscardEditors());
}

TEST_F(Application, FollowsTheDaemonAwayAndBack) {
  Launch();
  ASSERT_TRUE(Established());
  ASSERT_TRUE(SignIn());
  desktop->daemon->Stop(SIGKILL);
  ASSERT_TRUE(RunUntil([&] {
    std::vector<std::string> rows = RowIDs(*controller);
    return rows.size() == 3 && rows[1] == "install-prompt";
  })) << testing::Join(RowIDs(*controller));
  std::string status = RowIDs(*controller).back();
  EXPECT_TRUE(status == "kivo.tarnwick.local.status-2" || status == "kivo.tarnwick.local.status-3") << status;
  EXPECT_EQ(controller->toolbarIdentifiers(), (std::vector<std::string>{"install"}));
  // The daemon's items are withdrawn: their menu items are disabled.
  for (const char* id : {"toggle scheduler", "new editor", "event store"}) {
    QAction* item = MenuItem(controller->window(), id);
    ASSERT_NE(item, nullptr) << id;
    EXPECT_FALSE(item->isEnabled()) << id;
  }
  EXPECT_TRUE(MenuItem(controller->window(), "install")->isEnabled());
  testing::Screenshot(controller->window(), "disconnected");

  desktop->daemon->Start();
  ASSERT_TRUE(Established()) << desktop->daemon->Log();
  EXPECT_TRUE(RunUntil([&] {
    std::vector<std::string> rows = RowIDs(*controller);
    return std::ranges::find(rows, "install-prompt") == rows.end() &&
           controller->toolbarIdentifiers() != std::vector<std::string>{"install"};
  }));
}

TEST_F(Application, PerformsItsOwnFormsAndHoldsThoseOfTheLaunch) {
  // Forms handed over while the first attempt runs wait for its end, a
  // failed one too, and go once, in order.
  desktop->daemon->Stop(SIGKILL);
  testing::Presented presented;
  Launch();
  controller->sendOrEnqueueForm(app::window::KIVOQKAForm::withAction(nullptr, "/remove"));
  local::Dictionary install = {{"id", base::reflect::Any(std::string("install"))}};
  controller->sendOrEnqueueForm(std::make_shared<app::window::KIVOQKAForm>(nullptr, &install));
  EXPECT_TRUE(controller->formsQueued());
  EXPECT_TRUE(presented.texts.empty());
  ASSERT_TRUE(RunUntil([&] { return presented.texts.size() == 2; }));
  EXPECT_FALSE(controller->formsQueued());
  EXPECT_EQ(presented.texts,
            (std::vector<std::string>{
                "Scheduler removal package can not be opened because the embedded package is missing. | Please report "
                "this problem to Kivo. Use the application menu to remove Tarnwick.",
                "Scheduler installer package can not be opened because the embedded package is missing. | Please "
                "report this problem to Kivo and download an updated copy of Tarnwick."}));
  testing::Spin(300);
  EXPECT_EQ(presented.texts.size(), 2u) << "each once";

  // Later forms are performed at once.
  controller->sendOrEnqueueForm(std::make_shared<app::window::KIVOQKAForm>(nullptr, &install));
  ASSERT_TRUE(RunUntil([&] { return presented.texts.size() == 3; }));
  desktop->daemon->Start();
}

// The rows as a person meets them, through the X server: a right click on
// a row's detail or icon, or the Menu key, shows the row's menu and keeps it
// up while the daemon answers the selection the click made; a double click
// on the name performs the row; a click on the selected row's name, or the
// menu's Rename, edits the name.
TEST_F(Application, RowsAnswerTheMouseAndTheKeyboard) {
  ASSERT_NO_FATAL_FAILURE(LaunchWithEvents(R"([{"name":"Ash"},{"name":"Birch"},{"name":"Cedar"}])"));
  QTableView* table = controller->tableView();
  ASSERT_TRUE(RunUntil([&] { return cellOf("Ash") && cellOf("Birch") && cellOf("Cedar"); }));
  controller->window()->raise();
  controller->window()->activateWindow();
  ASSERT_TRUE(RunUntil([&] { return controller->window()->isActiveWindow(); }));
  testing::Spin(300);
  QMenu* menu = controller->tableMenu();
  auto texts = [&] {
    std::vector<std::string> out;
    for (QAction* action : menu->actions())
      if (!action->isSeparator()) out.push_back(action->text().toStdString());
    return out;
  };
  // Each way of asking: the menu the X server shows, titled by the row,
  // the daemon's entries and Rename; still up once the daemon has answered
  // the selection (its new view replaces the row's menu).
  struct Ask {
    const char* how;
    std::string row;
    std::function<bool()> ask;
  };
  const std::vector<Ask> asks = {
      {"a right click on the detail", "Cedar",
       [&] { return testing::ClickAt(testing::CentreOf(cellOf("Cedar")->detail()), 3); }},
      {"a right click on the icon", "Birch",
       [&] { return testing::ClickAt(testing::CentreOf(cellOf("Birch")->image()), 3); }},
      {"the Menu key on the selected row", "Ash",
       [&] {
         return testing::ClickAt(testing::CentreOf(cellOf("Ash")->detail()), 1) &&
                RunUntil([&] { return controller->table().selectedItems().size() == 1; }) &&
                testing::Xdotool({"key", "Menu"});
       }},
  };
  for (const Ask& a : asks) {
    ASSERT_TRUE(a.ask()) << a.how;
    EXPECT_TRUE(RunUntil([&] { return menu->isVisible() && testing::Mapped(menu); }, 10)) << a.how;
    testing::Spin(700);
    EXPECT_TRUE(testing::Mapped(menu)) << a.how;
    std::vector<std::string> shown = texts();
    ASSERT_GE(shown.size(), 3u) << a.how << ": " << testing::Join(shown);
    EXPECT_EQ(shown.front(), a.row) << a.how;
    EXPECT_EQ(shown.back(), "Rename") << a.how;
    EXPECT_GE(menu->width(), 100) << a.how;
    if (a.row == "Cedar") testing::ScreenScreenshot("row-menu");
    ASSERT_TRUE(testing::Xdotool({"key", "Escape"})) << a.how;
    EXPECT_TRUE(RunUntil([&] { return !menu->isVisible(); })) << a.how;
  }

  // Rename from the menu, then Escape: the name as it was.
  ASSERT_TRUE(testing::ClickAt(testing::CentreOf(cellOf("Birch")->detail()), 3));
  ASSERT_TRUE(RunUntil([&] { return testing::Mapped(menu) && !texts().empty() && texts().back() == "Rename"; }));
  QAction* rename = menu->actions().back();
  ASSERT_TRUE(testing::ClickAt(menu->mapToGlobal(menu->actionGeometry(rename).center()), 1));
  QPointer<KIVOQKALocalItemView> beta = cellOf("Birch");
  ASSERT_TRUE(RunUntil([&] { return beta && beta->editingName(); }));
  ASSERT_TRUE(testing::Xdotool({"type", "--delay", "20", "Beech"}));
  ASSERT_TRUE(RunUntil([&] { return beta && beta->name()->text() == "Beech"; }));
  ASSERT_TRUE(testing::Xdotool({"key", "Escape"}));
  EXPECT_TRUE(RunUntil([&] { return beta && !beta->editingName(); }));
  testing::Spin(300);
  ASSERT_TRUE(beta);
  EXPECT_EQ(beta->name()->text().toStdString(), "Birch");
  EXPECT_TRUE(names().contains("Birch"));

  // A click on the selected row's name edits it; Return renames.
  ASSERT_TRUE(testing::ClickAt(testing::CentreOf(cellOf("Cedar")->detail()), 1));
  ASSERT_TRUE(RunUntil([&] {
    auto selected = controller->table().selectedItems();
    return selected.size() == 1 && dynamic_cast<KIVOQKALocalItem*>(selected[0].get())->name() == "Cedar";
  }));
  testing::Spin(QApplication::doubleClickInterval() + 100);
  QPointer<KIVOQKALocalItemView> gamma = cellOf("Cedar");
  QLineEdit* name = gamma->name();
  ASSERT_TRUE(testing::ClickAt(name->mapToGlobal(QPoint(8, name->height() / 2)), 1));
  ASSERT_TRUE(RunUntil([&] { return gamma && gamma->editingName(); }));
  EXPECT_EQ(name->selectedText().toStdString(), "Cedar");
  ASSERT_TRUE(testing::Xdotool({"type", "--delay", "20", "Dogwood"}));
  ASSERT_TRUE(testing::Xdotool({"key", "Return"}));
  EXPECT_TRUE(RunUntil([&] { return names().contains("Dogwood") && !names().contains("Cedar"); }))
      << ::testing::PrintToString(names());

  // A click on the name of the first of several selected rows selects it
  // alone and edits nothing. (The rename's new listing may replace the rows,
  // and their selection, meanwhile.)
  auto allSelected = [&] {
    const size_t rows = static_cast<size_t>(table->model()->rowCount());
    return rows >= 2 && controller->table().selectedItems().size() == rows;
  };
  ASSERT_TRUE(RunUntil([&] {
    if (allSelected()) return true;
    table->selectAll();
    return false;
  }, 10)) << "every row selected";
  testing::Spin(QApplication::doubleClickInterval() + 100);
  const std::string first =
      dynamic_cast<KIVOQKALocalItem*>(controller->table().selectedItems().front().get())->name().toStdString();
  QPointer<KIVOQKALocalItemView> firstCell = cellOf(first);
  ASSERT_TRUE(firstCell) << first;
  QLineEdit* firstName = firstCell->name();
  ASSERT_TRUE(testing::ClickAt(firstName->mapToGlobal(QPoint(8, firstName->height() / 2)), 1)) << first;
  EXPECT_TRUE(RunUntil([&] { return controller->table().selectedItems().size() == 1; }, 10)) << first;
  testing::Spin(QApplication::doubleClickInterval() + 300);
  ASSERT_TRUE(firstCell);
  EXPECT_FALSE(firstCell->editingName()) << "a click on " << first << ", one of several selected, began its rename";
  if (firstCell->editingName()) {
    ASSERT_TRUE(testing::Xdotool({"key", "Escape"}));
  }

  // A double click on a name (of a row not selected, and of the one
  // selected) performs the row: its editor opens, the name unedited.
  for (const char* row : {"Ash", "Dogwood"}) {
    ASSERT_TRUE(RunUntil([&] { return cellOf(row) != nullptr; })) << row;
    QLineEdit* field = cellOf(row)->name();
    ASSERT_TRUE(testing::ClickAt(field->mapToGlobal(QPoint(8, field->height() / 2)), 1, 2)) << row;
    EXPECT_TRUE(RunUntil([&] { return controller->editors().size() == 1; })) << row;
    testing::Spin(QApplication::doubleClickInterval() + 100);
    EXPECT_FALSE(cellOf(row)->editingName()) << row;
    EXPECT_TRUE(DiscardEditors()) << row;
    controller->window()->raise();
    controller->window()->activateWindow();
    RunUntil([&] { return controller->window()->isActiveWindow(); });
  }
}

// Every shortcut of the daemon's menus is a key the window answers, as a
// person presses it through the X server: Ctrl+Backspace deletes the
// selected event ("Delete Event" showed "Ctrl+" and a box, and the keys did
// nothing), and in a name being edited deletes a word instead.
TEST_F(Application, TheMenusShortcutsAreKeysAndCtrlBackspaceDeletes) {
  ASSERT_NO_FATAL_FAILURE(LaunchWithEvents(R"([{"name":"Keep two words"},{"name":"Remove me"}])"));
  QTableView* table = controller->tableView();
  ASSERT_TRUE(RunUntil([&] { return cellOf("Keep two words") && cellOf("Remove me"); }));
  // Clicked on its detail, in view (other tests' rows may come first),
  // until it is the one selected row.
  auto select = [&](const std::string& row) {
    KIVOQKALocalItemView* cell = cellOf(row);
    if (cell == nullptr) return false;
    table->scrollTo(table->indexAt(cell->geometry().center()));
    testing::Spin(100);
    return testing::ClickAt(testing::CentreOf(cellOf(row)->detail()), 1) && RunUntil([&] {
             auto selected = controller->table().selectedItems();
             return selected.size() == 1 && dynamic_cast<KIVOQKALocalItem*>(selected[0].get())->name() == row.c_str();
           });
  };
  ASSERT_TRUE(testing::HoldsSize(controller->window(), {700, 700}));
  controller->window()->raise();
  controller->window()->activateWindow();
  ASSERT_TRUE(RunUntil([&] { return controller->window()->isActiveWindow(); }));
  ASSERT_TRUE(select("Remove me"));
  QAction* remove = testing::MenuItem(controller->window(), "delete");
  ASSERT_NE(remove, nullptr);
  ASSERT_TRUE(RunUntil([&] {
    controller->validateWindowItems();
    return remove->isEnabled() && remove->text() == "Delete Event";
  })) << remove->text().toStdString();

  // Each shortcut the menus show names a key (read back as the same keys)
  // and no control character.
  size_t shortcuts = 0;
  for (QAction* action : controller->window()->findChildren<QAction*>()) {
    const QKeySequence keys = action->shortcut();
    if (keys.isEmpty()) continue;
    ++shortcuts;
    const QString text = keys.toString(QKeySequence::PortableText);
    EXPECT_EQ(QKeySequence::fromString(text, QKeySequence::PortableText), keys) << text.toStdString();
    EXPECT_TRUE(std::ranges::none_of(text, [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; }))
        << action->text().toStdString();
    for (int i = 0; i < keys.count(); ++i) EXPECT_NE(keys[i].key(), Qt::Key_unknown) << text.toStdString();
  }
  EXPECT_GE(shortcuts, 8u);
  EXPECT_EQ(remove->shortcut().toString(QKeySequence::NativeText).toStdString(), "Ctrl+Backspace");

  // In a name being edited: a word less, no event deleted.
  ASSERT_TRUE(select("Keep two words"));
  testing::Spin(QApplication::doubleClickInterval() + 100);
  QPointer<KIVOQKALocalItemView> kept = cellOf("Keep two words");
  QLineEdit* name = kept->name();
  ASSERT_TRUE(testing::ClickAt(name->mapToGlobal(QPoint(8, name->height() / 2)), 1));
  ASSERT_TRUE(RunUntil([&] { return kept && kept->editingName(); }));
  ASSERT_TRUE(testing::Xdotool({"key", "End", "ctrl+BackSpace"}));
  EXPECT_TRUE(RunUntil([&] { return kept && kept->name()->text() == "Keep two "; }, 5))
      << (kept ? kept->name()->text().toStdString() : "gone");
  ASSERT_TRUE(testing::Xdotool({"key", "Escape"}));
  ASSERT_TRUE(RunUntil([&] { return kept && !kept->editingName(); }));
  testing::Spin(300);
  EXPECT_TRUE(names().contains("Keep two words") && names().contains("Remove me")) << ::testing::PrintToString(names());

  // On the selected row: Delete Event.
  ASSERT_TRUE(select("Remove me"));
  ASSERT_TRUE(testing::Xdotool({"key", "ctrl+BackSpace"}));
  EXPECT_TRUE(RunUntil([&] { return !names().contains("Remove me"); }, 10)) << ::testing::PrintToString(names());
  EXPECT_TRUE(names().contains("Keep two words"));
}

// At the main window's least width a long name shows its start, its end
// elided, until it is edited (the field had shown its end, its start cut
// off without a sign).
TEST_F(Application, ALongNameShowsItsStartElidedAtTheLeastWidth) {
  const std::string name = "Aardvark first, then a name much too long for any row of the list at all";
  ASSERT_NO_FATAL_FAILURE(LaunchWithEvents(R"([{"name":")" + name + R"("}])"));
  QTableView* table = controller->tableView();
  auto cell = [&]() -> KIVOQKALocalItemView* {
    for (int r = 0; r < table->model()->rowCount(); ++r)
      if (auto* c = dynamic_cast<KIVOQKALocalItemView*>(table->indexWidget(table->model()->index(r, 0))))
        if (c->objectValue() != nullptr && c->objectValue()->name().toStdString() == name) return c;
    return nullptr;
  };
  ASSERT_TRUE(RunUntil([&] { return cell() != nullptr; })) << "the long name's row";
  QMainWindow* window = controller->window();
  window->resize(window->minimumSizeHint().width(), window->height());
  ASSERT_TRUE(RunUntil([&] { return window->width() == window->minimumSizeHint().width(); }));
  testing::Spin(300);
  table->scrollTo(table->indexAt(cell()->geometry().center()));
  QLineEdit* field = cell()->name();
  const std::string shown = field->text().toStdString();
  EXPECT_TRUE(shown.starts_with("Aardvark")) << shown;
  EXPECT_TRUE(shown.ends_with("…")) << shown;
  EXPECT_LE(field->fontMetrics().horizontalAdvance(field->text()), field->contentsRect().width()) << shown;
  EXPECT_EQ(field->cursorPosition(), 0);
  testing::Screenshot(window, "long-name-least-width");

  // Edited, the whole name; the edit ended, elided again.
  ASSERT_TRUE(cell()->beginEditingName());
  EXPECT_EQ(field->text().toStdString(), name);
  EXPECT_EQ(field->selectedText().toStdString(), name);
  ASSERT_TRUE(testing::Xdotool({"key", "Escape"}));
  ASSERT_TRUE(RunUntil([&] { return !cell()->editingName(); }));
  EXPECT_EQ(field->text().toStdString(), shown);
}

}  // namespace local_controller_test
}  // namespace app::main

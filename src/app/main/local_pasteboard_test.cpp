// The clipboard and drags of the main window: rows copied with their
// exported schedule, Paste and its enablement, rows dragged out with one
// export of them all, and drops on the list. The controller's views and
// answers are the test's; the forms it would submit are kept.
#include <sys/stat.h>

#include <QClipboard>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>

#include "app/main/local_controller.h"
#include "app/main/main_testing.h"
#include "app/window/window_testing.h"
#include "base/format.h"
#include "base/json/json.h"
#include "common/plist/unmarshal.h"
#include "local/input_file.h"

namespace app::main {
namespace local_pasteboard_test {

using testing::RunUntil;

constexpr char kMenus[] = R"({"menus":{"menu":[
    {"id":"import schedule","type":"item","form":{"id":"import schedule","action":"/t-import"}},
    {"id":"paste","type":"item","form":{"id":"paste","action":"/t-paste"}}]}})";

// Four rows: e1 with a "copy" form and a name with a slash, e2 and e3
// without a menu, a group that cannot be selected; the view's menu copies
// the selected rows.
std::string ItemsView(bool selectAll) {
  return base::Sprintf(R"({"menu":[{"type":"item","id":"copy","form":{"id":"copy","action":"/t-copy-all"}}],
      "items":[
        {"id":"e1","type":"item","selectable":true,"selected":%t,"name":"Event/1","description":"Daily","enabled":true,
         "menu":[{"type":"item","id":"copy","form":{"id":"copy","action":"/t-copy"}}]},
        {"id":"e2","type":"item","selectable":true,"selected":%t,"name":"Event 2","description":"Weekly"},
        {"id":"e3","type":"item","selectable":true,"selected":%t,"name":"Event 3","description":"Once"},
        {"id":"g","type":"group","name":"Group"}]})",
                       selectAll, selectAll, selectAll);
}

class Pasting : public KIVOQKALocalController {
 public:
  // The forms as "ACTION NAME=VALUE..." (a file as "file:NAME:BYTES").
  std::vector<std::string> submitted;
  std::string items = ItemsView(false);
  // The Content-Disposition of the exports' answers ("" for none).
  std::string disposition = R"(attachment; filename="Evening.qk-schedule")";
  // Completions held instead of answered (when holding).
  bool holding = false;
  std::vector<std::function<void()>> held;
  // The drops asked about: whether they came from the list, and the answer.
  std::vector<std::pair<bool, Qt::DropAction>> validated;

  Qt::DropAction validateDrop(const QMimeData& data, QObject* source, Qt::DropActions possible) override {
    Qt::DropAction answer = KIVOQKALocalController::validateDrop(data, source, possible);
    validated.emplace_back(source == tableView(), answer);
    return answer;
  }

 protected:
  // Answered later on the main thread, as the session's are: what a state
  // change drops first must not drop the answer.
  void fetchJSON(const std::string& path, RootCompletion completion) override {
    if (!path.empty() && path != "main-window") return KIVOQKALocalController::fetchJSON(path, std::move(completion));
    std::string json = path.empty() ? items : std::string(kMenus);
    QPointer<Pasting> self(this);
    local::platform::mainQueueAsync([self, json, completion = std::move(completion)] {
      if (self) completion(app::window::testing::Parse(json), nullptr, {});
    });
  }
  void submitForm(const local::Dictionary* form, const local::Array* inputs, const std::string&,
                  Completion completion) override {
    const std::string action =
        form ? local::KIVOQKLEncoding::stringFromDictionary(form, "action", "").value_or("") : "none";
    if (!action.starts_with("/t-") && action != "/items-export") return;
    std::string line = action;
    if (inputs)
      for (const auto& i : *inputs) {
        const auto* d = i.As<local::Dictionary>();
        const std::string name = local::KIVOQKLEncoding::stringFromDictionary(d, "name", "").value_or("");
        if (const auto* file = d->at("value").As<std::shared_ptr<local::KIVOQKLInputFile>>())
          line += " " + name + "=file:" + (*file)->filename() + ":" + (*file)->data();
        else
          line += " " + name + "=" + local::KIVOQKLEncoding::stringFromDictionary(d, "value", "").value_or("");
      }
    submitted.push_back(line);
    if (!completion) return;
    auto response = std::make_shared<local::URLResponse>();
    response->status_code = 200;
    if (!disposition.empty()) response->header.Set("Content-Disposition", disposition);
    auto answer = [completion, response, line] { completion("bytes of " + line, response, {}); };
    if (holding)
      held.push_back(answer);
    else
      answer();
  }
};

class Pasteboard : public testing::WithDesktop {
 protected:
  void SetUp() override {
    ASSERT_TRUE(RunUntil([&] {
      return controller.table().items().size() == 4 && controller.windowMenus().formWithIdentifier(std::string("paste"));
    }));
  }
  std::string Write(const std::string& name, const std::string& bytes) { return folder.Write(name, bytes); }
  static QMimeData* URLs(const std::vector<std::string>& paths) {
    auto* data = new QMimeData();
    QList<QUrl> urls;
    for (const std::string& path : paths) urls << QUrl::fromLocalFile(QString::fromStdString(path));
    data->setUrls(urls);
    return data;
  }
  void SelectAll() {
    controller.items = ItemsView(true);
    controller.updateItems();
    ASSERT_TRUE(RunUntil([&] { return controller.table().selectedItems().size() == 3; }));
  }
  KIVOQKALocalItem* Row(int row) {
    return dynamic_cast<KIVOQKALocalItem*>(controller.table().itemForTableRow(row).get());
  }
  Pasting controller;
  testing::Folder folder{"qk-pasteboard"};
  const std::filesystem::path& dir = folder.path;
};

// What the clipboard's file URLs are: "NAME=CONTENTS" each.
std::vector<std::string> Files(const QMimeData* data) {
  std::vector<std::string> out;
  if (data == nullptr) return out;
  for (const QUrl& url : data->urls()) {
    std::string path = url.toLocalFile().toStdString();
    out.push_back(std::filesystem::path(path).filename().string() + "=" + testing::ReadAll(path));
  }
  return out;
}

TEST_F(Pasteboard, CopyingRowsGivesTheirTextsThenTheExportedFile) {
  SelectAll();
  QClipboard* clipboard = QGuiApplication::clipboard();
  const std::string texts = "- [X] Event/1\n\tDaily\n- [ ] Event 2\n\tWeekly\n- [ ] Event 3\n\tOnce";
  struct Case {
    const char* name;
    std::string disposition;
    std::vector<std::string> files;
  };
  const std::vector<Case> cases = {
      {"a schedule's name", R"(attachment; filename="Evening.qk-schedule")",
       {"Evening.qk-schedule=bytes of /t-copy-all"}},
      {"another file's name", R"(attachment; filename="notes.txt")", {}},
      {"no name", "", {}},
  };
  for (const Case& c : cases) {
    controller.submitted.clear();
    controller.disposition = c.disposition;
    clipboard->setText("before");
    // Edit > Copy with three rows selected: the view's menu's form.
    QAction* copy = testing::MenuItem(controller.window(), "copy");
    ASSERT_NE(copy, nullptr);
    copy->trigger();
    EXPECT_EQ(controller.submitted, (std::vector<std::string>{"/t-copy-all"})) << c.name;
    ASSERT_TRUE(RunUntil([&] { return Files(clipboard->mimeData()) == c.files; }, 5))
        << c.name << ": " << testing::Join(Files(clipboard->mimeData()));
    testing::Spin(50);
    EXPECT_EQ(clipboard->text().toStdString(), texts) << c.name;
  }

  // A row's own "copy" (its context menu): that row alone.
  controller.submitted.clear();
  controller.disposition = R"(attachment; filename="Evening.qk-schedule")";
  const local::Dictionary* form = Row(0)->menu()->formWithIdentifier(std::string("copy"));
  controller.sendForm(std::make_shared<app::window::KIVOQKAForm>(Row(0), form));
  EXPECT_EQ(controller.submitted, (std::vector<std::string>{"/t-copy"}));
  ASSERT_TRUE(RunUntil([&] { return !Files(clipboard->mimeData()).empty(); }, 5));
  EXPECT_EQ(clipboard->text().toStdString(), "- [X] Event/1\n\tDaily");

  // Copied something else before the answer came: the clipboard keeps it.
  controller.holding = true;
  testing::MenuItem(controller.window(), "copy")->trigger();
  ASSERT_EQ(controller.held.size(), 1u);
  clipboard->setText("meanwhile");
  controller.held.front()();
  testing::Spin(200);
  EXPECT_EQ(clipboard->text().toStdString(), "meanwhile");
  EXPECT_FALSE(clipboard->mimeData()->hasUrls());
}

TEST_F(Pasteboard, PasteIsEnabledByAScheduleFileAndSendsTheFiles) {
  const std::string a = Write("a.qk-schedule", "A");
  const std::string text = Write("b.txt", "B");
  QClipboard* clipboard = QGuiApplication::clipboard();
  QAction* paste = controller.pasteAction();
  ASSERT_NE(paste, nullptr);
  struct Case {
    const char* name;
    std::function<QMimeData*()> data;
    bool enabled;
  };
  const std::vector<Case> cases = {
      {"text alone",
       [] {
         auto* d = new QMimeData();
         d->setText("a.qk-schedule");
         return d;
       },
       false},
      {"a text file", [&] { return URLs({text}); }, false},
      {"a schedule file among others", [&] { return URLs({text, a}); }, true},
  };
  for (const Case& c : cases) {
    clipboard->setMimeData(c.data());
    EXPECT_TRUE(RunUntil([&] { return paste->isEnabled() == c.enabled; }, 5)) << c.name;
  }
  testing::Screenshot(controller.window(), "paste-enabled", false);
  paste->trigger();
  EXPECT_EQ(controller.submitted, (std::vector<std::string>{"/t-paste schedule=file:a.qk-schedule:A"}));

  // A file that cannot be read is reported and nothing is sent.
  controller.submitted.clear();
  clipboard->setMimeData(URLs({a, (dir / "gone.qk-schedule").string()}));
  ASSERT_TRUE(RunUntil([&] { return paste->isEnabled(); }, 5));
  testing::Presented presented;
  paste->trigger();
  ASSERT_TRUE(RunUntil([&] { return !presented.texts.empty(); }, 5));
  EXPECT_NE(testing::Join(presented.texts).find("gone.qk-schedule"), std::string::npos) << testing::Join(presented.texts);
  EXPECT_TRUE(controller.submitted.empty()) << testing::Join(controller.submitted);

  // Without "import schedule" in the window's menus nothing may be pasted.
  controller.updateWindow(app::window::testing::Dict(R"({"menus":{"menu":[
      {"id":"paste","type":"item","form":{"id":"paste","action":"/t-paste"}}]}})"),
                          "main-window");
  controller.validateWindowItems();
  EXPECT_FALSE(paste->isEnabled());
}

TEST_F(Pasteboard, DraggingRowsExportsThemInOneRequest) {
  QAbstractItemModel* model = controller.tableView()->model();
  // What the view's drag asks for: the rows' data, e3 and the group not
  // dragged.
  EXPECT_TRUE(model->flags(model->index(2, 0)) & Qt::ItemIsDragEnabled);
  EXPECT_FALSE(model->flags(model->index(3, 0)) & Qt::ItemIsDragEnabled);
  EXPECT_EQ(model->supportedDragActions(), Qt::CopyAction);
  EXPECT_EQ(controller.table().draggingPasteboard({3}), nullptr) << "a group row does not drag";

  std::unique_ptr<QMimeData> data(model->mimeData({model->index(1, 0), model->index(0, 0)}));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->text().toStdString(), "- [X] Event/1\n\tDaily\n- [ ] Event 2\n\tWeekly");
  EXPECT_EQ(data->data(kEventStoreIDType).toStdString(), "e1\ne2");
  // e1's own file through its "copy" form (sent as it is, not as a copy to
  // the clipboard), then one export of both.
  EXPECT_EQ(controller.submitted, (std::vector<std::string>{"/t-copy", "/items-export id=e1 id=e2"}));
  EXPECT_EQ(Files(data.get()), (std::vector<std::string>{"Event-1.qk-schedule=bytes of /t-copy",
                                                         "Evening.qk-schedule=bytes of /items-export id=e1 id=e2"}));
}

TEST_F(Pasteboard, APressAndAMoveOnARowStartTheDrag) {
  ASSERT_TRUE(testing::HoldsSize(controller.window(), {700, 500}));
  QTableView* table = controller.tableView();
  QWidget* viewport = table->viewport();
  const QPoint at = table->visualRect(table->model()->index(1, 0)).center();
  // The cell under the pointer takes the press, as a real one does.
  QWidget* cell = viewport->childAt(at);
  ASSERT_NE(cell, nullptr);
  QWidget* target = cell->childAt(cell->mapFrom(viewport, at)) ? cell->childAt(cell->mapFrom(viewport, at)) : cell;
  const QPoint local = target->mapFrom(viewport, at);
  // The drag runs (the moves wait for it): the pointer moves on over the
  // list and lets go there; Escape ends a drag still running after that.
  int ticks = 0;
  QTimer drive;
  drive.setInterval(100);
  QObject::connect(&drive, &QTimer::timeout, [&] {
    if (table->findChild<QDrag*>() == nullptr) return;
    const QPoint below = at + QPoint(0, 60 + 10 * ticks);
    if (++ticks <= 3)
      QTest::mouseMove(viewport, below);
    else if (ticks == 4)
      QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, below);
    else
      QTest::keyClick(controller.window(), Qt::Key_Escape);
  });
  drive.start();
  QTest::mousePress(target, Qt::LeftButton, Qt::NoModifier, local);
  for (int step = 1; step <= 4; ++step) QTest::mouseMove(target, local + QPoint(0, 10 * step));
  drive.stop();
  EXPECT_GT(ticks, 0) << "no drag";
  // The list's own rows, with a schedule file, are refused where they
  // hover; nothing is pasted.
  ASSERT_FALSE(controller.validated.empty());
  for (const auto& [fromList, answer] : controller.validated) {
    EXPECT_TRUE(fromList);
    EXPECT_EQ(answer, Qt::IgnoreAction);
  }
  EXPECT_EQ(controller.submitted, (std::vector<std::string>{"/items-export id=e2"}));
}

TEST_F(Pasteboard, ScheduleFilesDroppedOnTheListAreImported) {
  const std::string a = Write("a.qk-schedule", "A");
  const std::string text = Write("b.txt", "B");
  // What one request may carry, 32 MiB, is the most a drop reads, of one
  // file or of all together; a pipe, which might never end, is not read.
  const std::string large = Write("large.qk-schedule", "");
  std::filesystem::resize_file(large, (size_t{32} << 20) + 1);
  const std::string half = Write("half.qk-schedule", "");
  std::filesystem::resize_file(half, size_t{16} << 20);
  const std::string halfAgain = Write("half-again.qk-schedule", "");
  std::filesystem::resize_file(halfAgain, (size_t{16} << 20) + 1);
  const std::string pipe = (dir / "pipe.qk-schedule").string();
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0) << pipe;
  QWidget* viewport = controller.tableView()->viewport();
  const QPoint at = viewport->rect().center();
  struct Case {
    const char* name;
    std::vector<std::string> files;
    bool entered, dropped;
    std::vector<std::string> submitted;
    std::string said = "";
  };
  const std::vector<Case> cases = {
      {"a text file", {text}, false, false, {}},
      {"a schedule from another application", {text, a}, true, true, {"/t-paste schedule=file:a.qk-schedule:A"}},
      {"a schedule that cannot be read", {(dir / "gone.qk-schedule").string()}, true, false, {}, "gone.qk-schedule"},
      {"a schedule past what a request carries", {a, large}, true, false, {}, "large.qk-schedule: past the 32 MiB"},
      {"schedules past it together", {half, halfAgain}, true, false, {}, "half-again.qk-schedule: past the 32 MiB"},
      {"a pipe named as a schedule", {pipe}, true, false, {}, "pipe.qk-schedule: not a regular file"},
  };
  for (const Case& c : cases) {
    controller.submitted.clear();
    std::unique_ptr<QMimeData> data(URLs(c.files));
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    EXPECT_EQ(enter.isAccepted(), c.entered) << c.name;
    if (c.entered) {
      EXPECT_EQ(enter.dropAction(), Qt::CopyAction) << c.name;
    }
    testing::Presented presented;
    QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &drop);
    EXPECT_EQ(drop.isAccepted(), c.dropped) << c.name;
    // Its start only: a file past the bound, sent, is 32 MiB.
    EXPECT_TRUE(controller.submitted == c.submitted)
        << c.name << ": " << testing::Join(controller.submitted).substr(0, 200);
    // A refused import is reported once the drop is over.
    if (c.entered && !c.dropped) {
      EXPECT_TRUE(RunUntil([&] { return !presented.texts.empty(); }, 5)) << c.name;
      EXPECT_NE(testing::Join(presented.texts).find(c.said), std::string::npos)
          << c.name << ": " << testing::Join(presented.texts);
    }
  }

  // The list's own rows never drop back onto it; another widget's drag of
  // a schedule file offering copy does.
  std::unique_ptr<QMimeData> data(URLs({a}));
  EXPECT_EQ(controller.validateDrop(*data, controller.tableView(), Qt::CopyAction), Qt::IgnoreAction);
  QWidget other;
  EXPECT_EQ(controller.validateDrop(*data, &other, Qt::CopyAction), Qt::CopyAction);
}

// ---- Against the daemon --------------------------------------------------------------

class OnTheDaemon : public testing::WithApplication {
 protected:
  int RowOf(const std::string& name, int skip = 0) {
    const auto& items = controller->table().items();
    for (size_t i = 0; i < items.size(); ++i)
      if (dynamic_cast<KIVOQKALocalItem*>(items[i].get())->name().toStdString() == name && skip-- == 0)
        return static_cast<int>(i);
    return -1;
  }
  // The daemon's events named so.
  int Events(const std::string& name) {
    auto [status, text] = testing::desktop->Qkctl({"eventstore.events"});
    base::reflect::Any list;
    int n = 0;
    if (status != 0 || base::json::Unmarshal(text, list)) return -1;
    if (const local::Array* a = list.As<local::Array>())
      for (const auto& e : *a)
        if (local::KIVOQKLEncoding::stringFromDictionary(e, "name", "").value_or("") == name) ++n;
    return n;
  }
  QPoint OnRow(int row) {
    QTableView* table = controller->tableView();
    return table->visualRect(table->model()->index(row, 0)).center() + QPoint(60, 0);
  }
  // Clicks the rows (the first alone, the others added), as the user does,
  // until the daemon's view has them selected.
  bool Select(const std::vector<int>& rows) {
    QWidget* viewport = controller->tableView()->viewport();
    for (size_t i = 0; i < rows.size(); ++i)
      QTest::mouseClick(viewport, Qt::LeftButton, i == 0 ? Qt::NoModifier : Qt::ControlModifier, OnRow(rows[i]));
    return RunUntil([&] {
      size_t selected = 0;
      for (const auto& item : controller->table().items()) selected += item->selected() ? 1 : 0;
      return selected == rows.size() && controller->table().selectedItems().size() == rows.size();
    });
  }
};

// The names of the events of a schedule file, read back as a property
// list.
std::string ScheduleNames(const std::string& path) {
  base::reflect::Any schedule;
  if (common::plist::Unmarshal(testing::ReadAll(path), schedule).err) return "unreadable";
  return local::Describe(schedule);
}

TEST_F(OnTheDaemon, RowsGoToTheClipboardAndDragsAndSchedulesComeBack) {
  Launch();
  ASSERT_TRUE(Established());
  ASSERT_TRUE(SignIn());
  std::string file = testing::desktop->dir + "/clip-events.json";
  std::ofstream(file) << R"([{"name":"Clip A"},{"name":"Clip B"},{"name":"Clip C"}])";
  auto stored = testing::desktop->Qkctl({"eventstore.store", "events=(json:file://" + file + ")"});
  ASSERT_EQ(stored.first, 0) << stored.second;
  ASSERT_TRUE(RunUntil([&] { return RowOf("Clip A") >= 0 && RowOf("Clip B") >= 0 && RowOf("Clip C") >= 0; }));
  ASSERT_TRUE(testing::HoldsSize(controller->window(), {700, 700}));
  QClipboard* clipboard = QGuiApplication::clipboard();

  // Edit > Copy of three rows: three texts, then the daemon's export named
  // as it suggests.
  ASSERT_TRUE(Select({RowOf("Clip A"), RowOf("Clip B"), RowOf("Clip C")}));
  QAction* copy = testing::MenuItem(controller->window(), "copy");
  ASSERT_TRUE(RunUntil([&] { return copy->isEnabled(); }));
  copy->trigger();
  ASSERT_TRUE(RunUntil([&] { return clipboard->mimeData()->hasUrls(); }));
  const QString texts = clipboard->text();
  EXPECT_EQ(texts.count(QStringLiteral("- [X] Clip ")), 3) << texts.toStdString();
  ASSERT_EQ(clipboard->mimeData()->urls().size(), 1);
  const std::string copied = clipboard->mimeData()->urls().front().toLocalFile().toStdString();
  EXPECT_TRUE(copied.ends_with(".qk-schedule")) << copied;
  const std::string names = ScheduleNames(copied);
  for (const char* name : {"Clip A", "Clip B", "Clip C"}) EXPECT_NE(names.find(name), std::string::npos) << names;
  testing::Screenshot(controller->window(), "pasteboard-copied");

  // Edit > Paste of that file: copies of the three.
  QAction* paste = controller->pasteAction();
  ASSERT_TRUE(RunUntil([&] { return paste->isEnabled(); }));
  paste->trigger();
  EXPECT_TRUE(RunUntil([&] { return Events("Clip A") == 2 && Events("Clip B") == 2 && Events("Clip C") == 2; }))
      << Events("Clip A");

  // Two rows dragged: their own files and one export of both.
  ASSERT_TRUE(RunUntil([&] { return RowOf("Clip A", 1) >= 0 && RowOf("Clip C", 1) >= 0; }));
  QAbstractItemModel* model = controller->tableView()->model();
  std::unique_ptr<QMimeData> dragged(model->mimeData({model->index(RowOf("Clip A"), 0), model->index(RowOf("Clip B"), 0)}));
  ASSERT_NE(dragged, nullptr);
  ASSERT_EQ(dragged->urls().size(), 3) << dragged->text().toStdString();
  EXPECT_TRUE(dragged->urls()[0].toLocalFile().endsWith("/Clip A.qk-schedule"));
  const std::string exported = dragged->urls()[2].toLocalFile().toStdString();
  const std::string both = ScheduleNames(exported);
  EXPECT_NE(both.find("Clip A"), std::string::npos) << both;
  EXPECT_NE(both.find("Clip B"), std::string::npos) << both;
  EXPECT_EQ(both.find("Clip C"), std::string::npos) << both;

  // That export dropped on the list from elsewhere: imported.
  std::unique_ptr<QMimeData> dropped(new QMimeData());
  dropped->setUrls({QUrl::fromLocalFile(QString::fromStdString(exported))});
  QWidget* viewport = controller->tableView()->viewport();
  QDragEnterEvent enter(viewport->rect().center(), Qt::CopyAction, dropped.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(viewport->rect().center(), Qt::CopyAction, dropped.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &drop);
  EXPECT_TRUE(drop.isAccepted());
  EXPECT_TRUE(RunUntil([&] { return Events("Clip A") == 3 && Events("Clip B") == 3 && Events("Clip C") == 2; }))
      << Events("Clip A") << " " << Events("Clip B");

  // Edit > Cut of one row: its text and file, and the daemon deletes it.
  ASSERT_TRUE(RunUntil([&] { return RowOf("Clip B", 2) >= 0; }));
  ASSERT_TRUE(Select({RowOf("Clip C")}));
  QAction* cut = testing::MenuItem(controller->window(), "cut");
  ASSERT_TRUE(RunUntil([&] { return cut->isEnabled(); }));
  clipboard->setText("before");
  cut->trigger();
  ASSERT_TRUE(RunUntil([&] { return clipboard->mimeData()->hasUrls(); }));
  EXPECT_EQ(clipboard->text().toStdString().find("- [X] Clip C\n\t"), 0u) << clipboard->text().toStdString();
  EXPECT_TRUE(RunUntil([&] { return Events("Clip C") == 1; })) << Events("Clip C");
  testing::Screenshot(controller->window(), "pasteboard-cut");
}

// An RFC 3339 date, whole seconds, in UTC, this many seconds from now.
std::string DateFromNow(int seconds) {
  std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()) + seconds;
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// The scheduler's waiting triggers by their event's name: trigger ID and
// date.
std::map<std::string, std::pair<std::string, std::string>> Pending() {
  std::map<std::string, std::pair<std::string, std::string>> out;
  auto [status, text] = testing::desktop->Qkctl({"scheduler.pending"});
  base::reflect::Any list;
  if (status != 0 || base::json::Unmarshal(text, list)) return {{"unreadable", {text, ""}}};
  using E = local::KIVOQKLEncoding;
  if (const local::Array* a = list.As<local::Array>())
    for (const auto& queued : *a) {
      const local::Dictionary* event = E::dictionaryFromDictionary(queued, "event", nullptr);
      const local::Dictionary* trigger = E::dictionaryFromDictionary(queued, "trigger", nullptr);
      out[E::stringFromDictionary(event, "name", "").value_or("")] = {
          E::stringFromDictionary(queued, "trigger ID", "").value_or(""),
          E::stringFromDictionary(trigger, "date", "").value_or("")};
    }
  return out;
}

// Undoing a paste puts back the events as they were stored, so that the
// daemon stores none of them again: a trigger delayed or cancelled in the
// agent meanwhile stays so (an event stored again forgets both).
TEST_F(OnTheDaemon, UndoingAPasteKeepsTheTriggersDelayedAndCancelled) {
  Launch();
  ASSERT_TRUE(Established());
  ASSERT_TRUE(SignIn());
  // Stored as the README stores an event: a property list without a domain.
  const std::string a = DateFromNow(300), b = DateFromNow(360), delayed = DateFromNow(900);
  std::string file = testing::desktop->dir + "/undo-events.plist";
  std::ofstream(file) << R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><array>)"
                      << "<dict><key>unique ID</key><string>undo-a</string><key>name</key><string>Undo A</string>"
                      << "<key>triggers</key><array><dict><key>type</key><string>once</string><key>date</key><date>" << a
                      << "</date></dict></array><key>actions</key><array><dict><key>type</key><string>sleep</string>"
                      << "</dict></array></dict>"
                      << "<dict><key>unique ID</key><string>undo-b</string><key>name</key><string>Undo B</string>"
                      << "<key>triggers</key><array><dict><key>type</key><string>once</string><key>date</key><date>" << b
                      << "</date></dict></array><key>actions</key><array><dict><key>type</key><string>sleep</string>"
                      << "</dict></array></dict></array></plist>";
  auto stored = testing::desktop->Qkctl({"eventstore.store", "events=(plist:file://" + file + ")"});
  ASSERT_EQ(stored.first, 0) << stored.second;
  auto pending = Pending();
  ASSERT_TRUE(pending.contains("Undo A") && pending.contains("Undo B")) << stored.second;
  // Delay on A's notification, Cancel on B's: what the agent sends.
  auto adjusted = testing::desktop->Qkctl({"scheduler.adjust", "trigger ID=" + pending["Undo A"].first, "date:date=" + delayed});
  ASSERT_EQ(adjusted.first, 0) << adjusted.second;
  auto cancelled = testing::desktop->Qkctl({"scheduler.cancel", "trigger ID=" + pending["Undo B"].first});
  ASSERT_EQ(cancelled.first, 0) << cancelled.second;
  pending = Pending();
  ASSERT_EQ(pending["Undo A"].second, delayed);
  ASSERT_FALSE(pending.contains("Undo B"));

  // Copy, paste, undo in the main window.
  ASSERT_TRUE(RunUntil([&] { return RowOf("Undo A") >= 0; })) << "the row of Undo A";
  ASSERT_TRUE(Select({RowOf("Undo A")}));
  QAction* copy = testing::MenuItem(controller->window(), "copy");
  ASSERT_TRUE(RunUntil([&] { return copy->isEnabled(); })) << "Copy enabled";
  QGuiApplication::clipboard()->clear();
  copy->trigger();
  ASSERT_TRUE(RunUntil([&] { return QGuiApplication::clipboard()->mimeData()->hasUrls(); })) << "the copied file";
  QAction* paste = controller->pasteAction();
  ASSERT_TRUE(RunUntil([&] { return paste->isEnabled(); })) << "Paste enabled";
  paste->trigger();
  ASSERT_TRUE(RunUntil([&] { return Events("Undo A") == 2; })) << "the pasted copy";
  app::window::KIVOQKAUndoManager& undo = controller->undoManager();
  ASSERT_TRUE(RunUntil([&] { return undo.canUndo() && undo.undoActionName() == "Import Schedule"; }))
      << "the paste's undo step, not " << undo.undoActionName();
  undo.undo();
  ASSERT_TRUE(RunUntil([&] { return Events("Undo A") == 1; })) << "the undone paste";
  pending = Pending();
  EXPECT_EQ(pending["Undo A"].second, delayed) << "A is back at its first time";
  EXPECT_FALSE(pending.contains("Undo B")) << "B is queued again";
}

}  // namespace local_pasteboard_test
}  // namespace app::main

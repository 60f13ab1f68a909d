#include "app/main/local_controller.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QMenuBar>
#include <QTableView>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include "app/main/app_delegate.h"
#include "app/main/main_testing.h"
#include "app/window/window_testing.h"
#include "base/json/json.h"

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

QAction* MenuItem(QMainWindow* window, const char* id) {
  for (QMenu* menu : window->menuBar()->findChildren<QMenu*>())
    for (QAction* action : menu->actions())
      if (action->objectName() == id) return action;
  return nullptr;
}

class Application : public app::window::testing::WithApplication {
 protected:
  void SetUp() override {
    if (desktop->daemon == nullptr) GTEST_SKIP();
  }
  void Launch() {
    delegate = std::make_unique<AppDelegate>();
    delegate->applicationWillFinishLaunching();
    controller = delegate->localController();
  }
  bool Established() {
    return RunUntil([&] {
      return controller->session()->state() == local::KIVOQKLSessionStateEstablished &&
             controller->window()->objectName() == "main";
    });
  }
  // The connection signs in as its certificate's user (the conversation
  // needs no exchange), as the items view's sign-in row does.
  bool SignIn() {
    local::Dictionary form = {{"action", base::reflect::Any(std::string("/authenticate"))},
                              {"method", base::reflect::Any(std::string("post"))}};
    controller->sendForm(std::make_shared<app::window::KIVOQKAForm>(nullptr, &form));
    return RunUntil([&] {
      QAction* toggle = MenuItem(controller->window(), "toggle scheduler");
      return toggle != nullptr && toggle->isEnabled();
    });
  }
  void TearDown() override { delegate.reset(); }

  std::unique_ptr<AppDelegate> delegate;
  KIVOQKALocalController* controller = nullptr;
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
  testing::Screenshot(controller->window(), "connecting");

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
  EXPECT_EQ(controller->toolbarIdentifiers(),
            (std::vector<std::string>{"toggle scheduler", "flexiblespace", "new editor", "delete", "space", "actions",
                                      "showcollections"}));
  EXPECT_EQ(controller->toolbar()->actions().front()->text().toStdString(), "Stop");
  testing::Screenshot(window, "established");
}

}  // namespace local_controller_test
}  // namespace app::main

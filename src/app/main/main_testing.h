// Test helpers of the application: one desktop for the whole test program
// (the desktop stand-in on the test's session bus, the desktop files of
// scripts/desktop-files and a browser that journals what it is handed in
// the test's XDG folders, the application's resources) and one daemon on a
// temporary folder, whose notary the application's shared notary uses.
// Runs under xvfb-run and dbus-run-session.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/main/app_delegate.h"
#include "app/main/x_server_testing.h"
#include "app/scripting/sdef.h"
#include "app/window/utilities.h"
#include "base/build_path_testing.h"
#include "base/exec/exec.h"
#include "local/daemon_testing.h"
#include "local/notary.h"
#include "local/platform.h"

namespace app::main::testing {

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class Desktop : public ::testing::Environment {
 public:
  void SetUp() override {
    // One application for the whole program: widgets made under one that
    // is gone would paint through a closed display connection.
    app = std::make_unique<local::platform::Application>(argc_, argv_, true);
    char tmpl[] = "/tmp/qk-app.XXXXXX";
    dir = ::mkdtemp(tmpl);
    data = dir + "/data";
    journal = dir + "/journal";
    std::filesystem::create_directories(dir + "/config");
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (data + ":/usr/share").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    std::string build = std::filesystem::path(QK_TARNWICK).parent_path().parent_path().parent_path();
    auto files = base::exec::Command(QK_DESKTOP_FILES, {data, build});
    files.Stdout = base::exec::Redirect::kCapture;
    files.Stderr = base::exec::Redirect::kCapture;
    base::Error failed = files.Run();
    ASSERT_FALSE(failed) << failed.Message() << files.CapturedStderr();
    // The browser and the mail program: the stand-in journals the URLs.
    std::ofstream(data + "/applications/kivo.test.browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Browser\nExec=" << QK_DESKTOP_STANDIN << " open " << journal
        << " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/mailto;\n";
    std::ofstream(data + "/applications/mimeapps.list", std::ios::app)
        << "x-scheme-handler/https=kivo.test.browser.desktop\nx-scheme-handler/mailto=kivo.test.browser.desktop\n";
    standin = std::make_unique<base::exec::Cmd>(base::exec::Command(QK_DESKTOP_STANDIN, {journal}));
    auto out = standin->StdoutPipe();
    ASSERT_TRUE(out.has_value());
    standinOut = *out;
    ASSERT_FALSE(standin->Start());
    std::string ready(5, '\0');
    ASSERT_EQ(::read(standinOut->fd(), ready.data(), 5), 5);
    ASSERT_EQ(ready, "ready");

    app::window::ResourcesFolder.Set(QK_RESOURCES);
    app::scripting::ResourcesFolder.Set(QK_RESOURCES);
    local::BundleIdentifier.Set("kivo.tarnwick.standard");
    daemon = std::make_unique<local::testing::Daemon>();
    ::setenv("kivo_tarnwick_notary", daemon->NotaryPath().c_str(), 1);
    daemon->Start();
    std::filesystem::create_directories(QK_SCREENSHOTS);
  }
  void TearDown() override {
    daemon.reset();
    app.reset();
    if (standin) {
      (void)standin->Signal(SIGTERM);
      (void)standin->Wait();
    }
    if (::getenv("QK_KEEP") == nullptr) std::filesystem::remove_all(dir);
  }

  // The journal's lines so far.
  std::vector<std::string> Journal() const {
    std::vector<std::string> out;
    std::istringstream lines(ReadAll(journal));
    for (std::string line; std::getline(lines, line);) out.push_back(line);
    return out;
  }

  // qkctl through the daemon's notary, JSON out: its exit status and output.
  std::pair<int, std::string> Qkctl(std::vector<std::string> args) {
    args.insert(args.begin(), {"tool", "-format", "json", "-url", "notary://" + daemon->NotaryPath()});
    auto cmd = base::exec::Command(QK_QKD, args);
    cmd.Stdout = base::exec::Redirect::kCapture;
    cmd.Stderr = base::exec::Redirect::kCapture;
    (void)cmd.Run();
    int status = cmd.State() ? cmd.State()->ExitCode() : -1;
    return {status, cmd.CapturedStdout() + cmd.CapturedStderr()};
  }

  std::string dir, data, journal;
  int argc_ = 1;
  char name_[16] = "app_main_test";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<local::platform::Application> app;
  std::unique_ptr<base::exec::Cmd> standin;
  base::exec::PipePtr standinOut;
  std::unique_ptr<local::testing::Daemon> daemon;
};

inline Desktop* const desktop = static_cast<Desktop*>(::testing::AddGlobalTestEnvironment(new Desktop));

// Each test leaves no window behind: what it closed is deleted now.
class WithDesktop : public ::testing::Test {
 protected:
  void TearDown() override {
    for (int i = 0; i < 3; ++i) {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      QCoreApplication::processEvents();
    }
  }
};

// A folder of a test's own files, removed with it.
class Folder {
 public:
  explicit Folder(const std::string& name)
      : path(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(path);
  }
  ~Folder() { std::filesystem::remove_all(path); }
  // Writes a file of the folder; its path.
  std::string Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(path / name) << bytes;
    return (path / name).string();
  }
  std::filesystem::path path;
};

// Runs the main loop until done holds (at most seconds).
template <class F>
bool RunUntil(F done, int seconds = 30) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Runs the main loop for a while.
inline void Spin(int milliseconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (std::chrono::steady_clock::now() < until) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Answers every application-modal message box (a presented error) with OK,
// keeping its texts: "TEXT | INFORMATIVE".
class Presented {
 public:
  Presented() {
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr || box->windowModality() != Qt::ApplicationModal) return;
      texts.push_back((box->text() + " | " + box->informativeText()).toStdString());
      box->done(QMessageBox::Ok);
    });
    timer_.start();
  }
  std::vector<std::string> texts;

 private:
  QTimer timer_;
};

inline std::string Join(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& t : texts) out += (out.empty() ? "" : ", ") + t;
  return out;
}

// Keeps a picture of the widget with the test's output.
inline void Screenshot(QWidget* widget, const std::string& name, bool settle = true) {
  if (settle) Spin(200);
  QString path = QString::fromStdString(std::string(QK_SCREENSHOTS) + "/" + name + ".png");
  EXPECT_TRUE(widget->grab().save(path, "PNG")) << path.toStdString();
}

}  // namespace app::main::testing

namespace app::main::testing {

// A menu bar item of the window by its identifier.
inline QAction* MenuItem(QMainWindow* window, const char* id) {
  for (QMenu* menu : window->menuBar()->findChildren<QMenu*>())
    for (QAction* action : menu->actions())
      if (action->objectName() == id) return action;
  return nullptr;
}

// The application as it launches, on the desktop's daemon.
class WithApplication : public WithDesktop {
 protected:
  void SetUp() override {
    if (desktop->daemon == nullptr) GTEST_SKIP();
  }
  void TearDown() override {
    delegate.reset();
    WithDesktop::TearDown();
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
  // needs no exchange), as the items view's sign-in row does; then the
  // views as the signed-in user sees them.
  bool SignIn() {
    local::Dictionary form = {{"action", base::reflect::Any(std::string("/authenticate"))},
                              {"method", base::reflect::Any(std::string("post"))}};
    bool answered = false;
    controller->sendForm(std::make_shared<app::window::KIVOQKAForm>(nullptr, &form),
                         [&](std::optional<std::string>, std::shared_ptr<const local::URLResponse>, base::Error) {
                           local::platform::mainQueueAsync([&] { answered = true; });
                         });
    if (!RunUntil([&] { return answered; })) return false;
    controller->updateMainWindow();
    controller->updateNotifyPeriod();
    controller->updateCheckForUpdates();
    return RunUntil([&] {
      QAction* toggle = MenuItem(controller->window(), "toggle scheduler");
      return toggle != nullptr && toggle->isEnabled() && controller->checkForUpdates().has_value() &&
             controller->notifyPeriod() && !controller->notifyPeriod()->empty();
    });
  }

  // Discards the editors open at the daemon, unsaved: the daemon keeps
  // them for the next test's application otherwise.
  bool DiscardEditors() {
    for (auto* editor : controller->editors()) {
      const local::Dictionary* close = editor->windowMenus().formWithIdentifier(std::string("close"));
      if (close == nullptr) continue;
      local::Array discard{base::reflect::Any(local::Dictionary{{"name", base::reflect::Any(std::string("save"))},
                                                                {"value", base::reflect::Any(std::string("false"))}})};
      controller->sendForm(std::make_shared<app::window::KIVOQKAForm>(editor, close, discard, std::nullopt, ""));
    }
    return RunUntil([&] { return controller->editors().empty(); });
  }

  std::unique_ptr<AppDelegate> delegate;
  KIVOQKALocalController* controller = nullptr;
};

}  // namespace app::main::testing

namespace app::main::testing {

// A program of the X server's tools run to its end: its exit status (0
// when it did what it was asked) and its output.
inline std::pair<int, std::string> XTool(const std::string& program, std::vector<std::string> args) {
  auto cmd = base::exec::Command(program, std::move(args));
  cmd.Stdout = base::exec::Redirect::kCapture;
  cmd.Stderr = base::exec::Redirect::kCapture;
  (void)cmd.Run();
  return {cmd.State() ? cmd.State()->ExitCode() : -1, cmd.CapturedStdout() + cmd.CapturedStderr()};
}

// Input as a person gives it, through the X server (xdotool's fake input):
// the pointer moved to a point of the screen, then the buttons or keys.
// The program runs beside the main loop, which answers what it sets off.
inline bool Xdotool(std::vector<std::string> args) {
  int status = -1;
  bool done = false;
  std::thread run([&] {
    status = XTool("/usr/bin/xdotool", args).first;
    done = true;
  });
  bool ended = RunUntil([&] { return done; }, 20);
  run.join();
  return ended && status == 0;
}
inline bool ClickAt(QPoint global, int button, int count = 1) {
  return Xdotool({"mousemove", "--sync", std::to_string(global.x()), std::to_string(global.y()), "click", "--repeat",
                  std::to_string(count), "--delay", "60", std::to_string(button)});
}
inline QPoint CentreOf(QWidget* widget) { return widget->mapToGlobal(widget->rect().center()); }

// Whether the X server shows the widget's window (mapped and viewable),
// which the widget's own visibility does not tell.
inline bool Mapped(QWidget* widget) {
  if (widget == nullptr || widget->windowHandle() == nullptr) return false;
  return XViewable(static_cast<uint32_t>(widget->winId()));
}

// Who holds the keyboard, as Qt and the X server each tell it, for a wait
// on a window's activation that ran out: Qt's active window, popup and
// modal widget, and the X server's focus window beside the window's own.
inline std::string KeyboardHolders(QWidget* window) {
  auto name = [](QWidget* w) {
    if (w == nullptr) return std::string("none");
    return (w->objectName().isEmpty() ? std::string(w->metaObject()->className()) : w->objectName().toStdString()) +
           " " + std::to_string(w->winId());
  };
  const std::optional<uint32_t> focus = XFocus();
  std::ostringstream out;
  out << "window " << name(window) << (window && window->isVisible() ? " visible" : " hidden")
      << (Mapped(window) ? ", mapped" : ", not mapped") << "; Qt's active window " << name(QApplication::activeWindow())
      << ", popup " << name(QApplication::activePopupWidget()) << ", modal " << name(QApplication::activeModalWidget())
      << "; X focus " << (focus ? std::to_string(*focus) : std::string("unknown (no answer)"));
  return out.str();
}

// The window's own rectangle (without a frame) as the X server has it.
inline std::optional<QRect> XGeometry(QWidget* window) {
  if (window == nullptr || window->windowHandle() == nullptr) return std::nullopt;
  return XRectangle(static_cast<uint32_t>(window->winId()));
}

// Asks for the window's rectangle (or its size) and waits, at most 20 s,
// until the X server's window has it, as far as the window's minimum and
// maximum sizes admit it, and the widget has taken it (its resize and
// layout events handled): a resize or a move of a shown window is applied
// by the X server (or a window manager) later, and a read right after the
// ask saw the rectangle before. Gives the rectangle held; without it, fails
// the case naming what it waited for and what it saw last.
inline std::optional<QRect> HoldsGeometry(QWidget* window, QRect asked) {
  const QRect want(asked.topLeft(), asked.size().expandedTo(window->minimumSize()).boundedTo(window->maximumSize()));
  window->setGeometry(asked);
  std::optional<QRect> seen;
  if (RunUntil([&] { return (seen = XGeometry(window)) == want && window->geometry() == want; }, 20)) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    return want;
  }
  auto text = [](const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
  };
  ADD_FAILURE() << "gave up after 20 s waiting for the window to stand at " << text(want) << " (the X server's "
                << (seen ? text(*seen) : std::string("none")) << ", the widget's " << text(window->geometry()) << ")";
  return std::nullopt;
}
inline bool HoldsSize(QWidget* window, QSize size) {
  return HoldsGeometry(window, QRect(window->geometry().topLeft(), size)).has_value();
}

// Keeps a picture of the whole screen as the X server shows it.
inline void ScreenScreenshot(const std::string& name) {
  QString path = QString::fromStdString(std::string(QK_SCREENSHOTS) + "/" + name + ".png");
  EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(path, "PNG")) << path.toStdString();
}

}  // namespace app::main::testing

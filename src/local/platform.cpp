#include "local/platform.h"
#include "local/screen.h"

#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaObject>
#include <QString>
#include <QThread>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>

#include "base/exec/exec.h"
#include "base/log.h"
#include "base/tasks.h"
#include "local/dispatch.h"
#include "local/error.h"

namespace local::platform {

namespace {

constexpr auto kOpenerGrace = std::chrono::seconds(5);

// The threads of the openers that run, joined when the process ends: an
// opener still running then is waited for.
base::Tasks& openers() {
  static base::Tasks tasks;
  return tasks;
}

}  // namespace

namespace {

// A text field being edited keeps its editing keys from the window's
// shortcuts: Ctrl+Backspace deletes a word of a name being edited, not the
// event the main window's Delete Event (Ctrl+Backspace) would.
class EditingKeys : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::ShortcutOverride) return false;
    auto* field = qobject_cast<QLineEdit*>(watched);
    if (field == nullptr || field->isReadOnly() || !field->hasFocus()) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    const bool deletes = key->matches(QKeySequence::DeleteStartOfWord) || key->matches(QKeySequence::DeleteEndOfWord) ||
                         key->matches(QKeySequence::DeleteCompleteLine) || key->key() == Qt::Key_Backspace ||
                         key->key() == Qt::Key_Delete;
    if (!deletes) return false;
    event->accept();
    return true;
  }
};

}  // namespace

Application::Application(int& argc, char** argv, bool widgets)
    : app_(widgets ? std::make_unique<QApplication>(argc, argv) : std::make_unique<QCoreApplication>(argc, argv)) {
  if (!widgets) return;
  keepWindowsWithinScreen();
  auto* keys = new EditingKeys;
  keys->setParent(app_.get());
  app_->installEventFilter(keys);
}

Application::~Application() = default;

int Application::exec() { return QCoreApplication::exec(); }

void Application::quit() { mainQueueAsync([] { QCoreApplication::quit(); }); }

void Application::processEvents() { QCoreApplication::processEvents(); }

void mainQueueAsync(std::function<void()> fn) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) {
    base::LogPrint("main queue: no application; call dropped");
    return;
  }
  QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

void releaseOnMainQueue(std::shared_ptr<const void> held) {
  if (isMainThread()) return;
  if (QCoreApplication::instance() != nullptr) {
    mainQueueAsync([held = std::move(held)] {});
    return;
  }
  // No application (never made, or gone as the program ends): not here
  // either, since the calling thread may be one that the end of the last
  // hold joins. A thread of its own lets go of it; it ends with the
  // program, once what it was handed is gone.
  static SerialQueue releaser("kivo.local.release");
  releaser.async([held = std::move(held)] {});
}

bool isMainThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

void presentError(const base::Error& err) {
  if (!err) return;
  const Error* e = AsError(err);
  std::string description = e ? e->localizedDescription() : err.Message();
  std::string suggestion = e ? e->localizedRecoverySuggestion() : std::string();
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr || !isMainThread()) {
    base::LogPrintf("error: %s %s", description, suggestion);
    return;
  }
  QMessageBox box(QMessageBox::Warning, QString(), QString::fromStdString(description), QMessageBox::Ok);
  box.setInformativeText(QString::fromStdString(suggestion));
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

void openURL(const std::string& url, std::function<void(bool opened)> answer) {
  openers().Go([url, answer = std::move(answer)] {
    std::string program = Opener.Get();
    if (program.find('/') == std::string::npos) {
      const char* path = std::getenv("PATH");
      auto found = base::exec::LookPath(program, path ? path : "");
      if (!found) {
        base::LogPrintf("opener: %v", found.error());
        return mainQueueAsync([answer] { answer(false); });
      }
      program = *found;
    }
    auto cmd = std::make_shared<base::exec::Cmd>(base::exec::Command(program, {url}));
    if (base::Error err = cmd->Start()) {
      base::LogPrintf("opener: %v", err);
      return mainQueueAsync([answer] { answer(false); });
    }
    auto ended = std::make_shared<std::promise<bool>>();
    std::future<bool> exit = ended->get_future();
    // The opener is reaped whenever it ends, also after the answer.
    openers().Go([cmd, ended] { ended->set_value(!cmd->Wait()); });
    bool opened = exit.wait_for(kOpenerGrace) == std::future_status::timeout || exit.get();
    mainQueueAsync([answer, opened] { answer(opened); });
  });
}

}  // namespace local::platform

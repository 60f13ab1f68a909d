// tarnwick-notifications: the per-user notifications agent ("Tarnwick
// Notifications"). No window: one status item in the tray, driven by the
// daemon's interface model. SIGTERM and SIGINT end it through the
// application's normal end (the delegate's termination runs, status 0).
//
//   tarnwick-notifications     (kivo_tarnwick_notary names the notary socket)
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QObject>
#include <QSocketNotifier>

#include "local/notary.h"
#include "local/platform.h"
#include "notifications/app_delegate.h"

namespace {

int signalPipe[2] = {-1, -1};

// The signal only writes a byte; the loop reads it and quits.
void quitOnSignals(QCoreApplication& app) {
  if (::pipe2(signalPipe, O_CLOEXEC) != 0) return;
  auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
  QObject::connect(notifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
  struct sigaction action {};
  action.sa_handler = [](int) { (void)!::write(signalPipe[1], "x", 1); };
  ::sigemptyset(&action.sa_mask);
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  local::BundleIdentifier.Set(std::string(notifications::kBundleIdentifier));
  local::platform::Application app(argc, argv, true);
  QApplication::setApplicationName("Tarnwick Notifications");
  QApplication::setApplicationDisplayName("Tarnwick Notifications");
  QGuiApplication::setDesktopFileName(QString::fromUtf8(notifications::kBundleIdentifier.data(),
                                                        static_cast<int>(notifications::kBundleIdentifier.size())));
  // An agent: no window's closing ends it.
  QApplication::setQuitOnLastWindowClosed(false);
  quitOnSignals(*QCoreApplication::instance());

  auto delegate = notifications::AppDelegate::create();
  QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                   [&delegate] { delegate->applicationWillTerminate(); });
  delegate->applicationDidFinishLaunching();
  int status = app.exec();
  delegate.reset();
  return status;
}

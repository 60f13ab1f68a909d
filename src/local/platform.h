// The framework's platform layer on Qt: the application and its event loop
// (the main operation queue), errors shown to the user, and URLs opened in
// the user's browser:
//
//   local::platform::Application app(argc, argv, true);   // on the main thread
//   local::platform::mainQueueAsync([] { ... });           // from any thread
//   return app.exec();
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/setting.h"

class QCoreApplication;

namespace local::platform {

// The program's application object; the thread that makes it is the main
// thread. One at a time.
class Application {
 public:
  // With widgets, one that can show windows and message boxes, each kept
  // inside its screen (screen.h), and whose text fields being edited keep
  // their deleting keys (Backspace, Delete, Ctrl+Backspace...) from the
  // windows' shortcuts.
  Application(int& argc, char** argv, bool widgets = false);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;
  // Runs the event loop until quit.
  int exec();
  // Ends the running event loop; from any thread.
  static void quit();
  // Runs the calls posted so far.
  static void processEvents();

 private:
  std::unique_ptr<QCoreApplication> app_;
};

// The program that opens a URL in the user's browser: run with the URL.
inline base::Setting<std::string> Opener{std::string("xdg-open")};

// Runs fn on the application thread, after what was posted before it.
void mainQueueAsync(std::function<void()> fn);
// Lets go of held on the application thread: at once on that thread, else
// after what was posted before it; where there is no application (before
// one is made, or as the program ends), on a thread kept for it, never on
// the calling thread, which the last hold's end may join.
void releaseOnMainQueue(std::shared_ptr<const void> held);
// Whether the calling thread is the application thread.
bool isMainThread();
// presentError:  an application-modal message box with the error's
// description and recovery suggestion. Application thread only; without a
// QApplication the error is logged instead.
void presentError(const base::Error& err);
// openURL:  runs the opener with url off the calling thread. It opened
// when the opener exits with 0, or still runs after 5 seconds (an opener
// waits for the program it starts); opened comes on the main queue.
void openURL(const std::string& url, std::function<void(bool opened)> answer);

}  // namespace local::platform

// tarnwick: the graphical application. A first start owns
// "kivo.tarnwick.standard" on the session bus, builds the main window and
// performs its arguments (x-qkaccess URLs) once launched; a second start
// hands its arguments to the first and ends with 0.
//
//   tarnwick [URL...]
#include <QApplication>
#include <QTimer>
#include <string>
#include <vector>

#include "app/main/app_delegate.h"
#include "app/main/bundle.h"
#include "app/scripting/sdef.h"
#include "app/window/utilities.h"
#include "local/notary.h"
#include "local/platform.h"

int main(int argc, char** argv) {
  local::platform::Application application(argc, argv, true);
  QApplication::setApplicationName("Tarnwick");
  QApplication::setApplicationDisplayName("Tarnwick");
  QApplication::setDesktopFileName("kivo.tarnwick.standard");
  local::BundleIdentifier.Set("kivo.tarnwick.standard");
  std::string resources = app::main::resourcesFolder();
  app::window::ResourcesFolder.Set(resources);
  app::scripting::ResourcesFolder.Set(resources);

  std::vector<std::string> arguments(argv + 1, argv + argc);
  if (app::main::AppDelegate::handOver(arguments)) return 0;

  app::main::AppDelegate delegate;
  delegate.applicationWillFinishLaunching();
  // Performed once launched, as a second start's would be.
  QTimer::singleShot(0, [&delegate, arguments] { delegate.performArguments(arguments); });
  return application.exec();
}

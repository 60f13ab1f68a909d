// The application's delegate (AppDelegate): it makes the one main window
// controller at launch, answers the "x-qkaccess" URLs other programs hand
// the application and the commands that need no daemon (the main window,
// removing the product, the guide, support, the log files, the release
// notes). The application is "kivo.tarnwick.standard" on the session bus:
// beside the scripting interface it serves the desktop's
// org.freedesktop.Application at "/kivo/tarnwick/standard", through which
// a second start hands its URLs over.
//
//   app::main::AppDelegate delegate;
//   delegate.applicationWillFinishLaunching();    // the scripting classes, the controller, the bus
//   delegate.openURL("x-qkaccess://localhost/notify-period");
//
// Main thread only.
#pragma once

#include <QObject>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/main/local_controller.h"
#include "app/scripting/application_delegate.h"
#include "app/scripting/bus.h"

class QAction;

namespace app::main {

inline constexpr std::string_view kURLScheme = "x-qkaccess";
inline constexpr std::string_view kApplicationErrorDomain = "kivo.tarnwick";
inline constexpr std::string_view kDesktopApplicationInterface = "org.freedesktop.Application";

// What an "x-qkaccess" URL asks of the daemon: its rest after the scheme
// and host ("/notify-period?x=1"), resolved against the daemon's base URL
// by the session; nothing for a URL the application does not perform:
// another scheme ("X-QKACCESS" is one), or a rest that would name another
// host or scheme to that base ("//host/x", "http://host/x").
std::optional<std::string> actionOfURL(std::string_view url);

// The arguments of a start, in order: file URLs and paths are files (a
// file URL as its local path), any other text a URL.
struct StartArguments {
  std::vector<std::string> files;
  std::vector<std::string> urls;
};
StartArguments splitArguments(const std::vector<std::string>& arguments);

class AppDelegate : public QObject, public app::scripting::KIVOQKScriptApplicationDelegate {
 public:
  // notary: the controller's (the shared notary when none).
  explicit AppDelegate(std::shared_ptr<local::KIVOQKLNotary> notary = nullptr);
  ~AppDelegate() override;

  // applicationWillFinishLaunching:  the base's launch, the controller,
  // then the bus (the URL handler after the controller).
  void applicationWillFinishLaunching() override;
  KIVOQKALocalController* localController() const { return localController_.get(); }
  app::scripting::ScriptingBus& bus() { return bus_; }
  // Whether the bus name was taken.
  bool servingBus() const { return servingBus_; }

  // handleGetURLEvent:withReplyEvent:  a text that parses as a URL goes to
  // openURL.
  void handleGetURLEvent(const std::string& text);
  // openURL:
  void openURL(const std::string& url);
  // The arguments of a start (the first's after launch, a second's handed
  // over): file URLs and paths are files to open (openFiles), any
  // other text a URL.
  void performArguments(const std::vector<std::string>& arguments);

  // application:openFiles:  imports the schedule files among the paths
  // (the extension in any case); false when an import failed, which is
  // presented.
  bool openFiles(const std::vector<std::string>& paths);
  // applicationOpenUntitledFile:
  bool applicationOpenUntitledFile();
  void showTarnwick();
  void remove();
  void showHelp();
  void contactSupport();
  void showLog();
  void releaseNotes();
  // The release notes: the resource "Tarnwick - Release Notes.pdf", else
  // the version page ("missing expected release notes" logged once).
  static std::string releaseNotesURL();
  // The log files the file manager selects (the Library folders that
  // exist).
  static std::vector<std::string> logFiles();

  // A second start: hands the arguments to the running application (Open,
  // or Activate without any) and answers whether one was running.
  static bool handOver(const std::vector<std::string>& arguments);

 private:
  void serveApplicationInterface();

  std::shared_ptr<local::KIVOQKLNotary> notary_;
  std::unique_ptr<KIVOQKALocalController> localController_;
  app::scripting::ScriptingBus bus_;
  bool servingBus_ = false;
};

}  // namespace app::main

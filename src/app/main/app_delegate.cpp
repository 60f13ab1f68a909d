#include "app/main/app_delegate.h"

#include <QAction>
#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QMenu>
#include <QTimer>
#include <QUrl>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "app/main/bundle.h"
#include "base/log.h"
#include "local/error.h"
#include "local/platform.h"

namespace app::main {

namespace {

constexpr char kServiceName[] = "kivo.tarnwick.standard";
constexpr char kApplicationPath[] = "/kivo/tarnwick/standard";

constexpr char kApplicationIntrospection[] =
    "<interface name=\"org.freedesktop.Application\">"
    "<method name=\"Activate\"><arg type=\"a{sv}\" name=\"platform-data\" direction=\"in\"/></method>"
    "<method name=\"Open\"><arg type=\"as\" name=\"uris\" direction=\"in\"/>"
    "<arg type=\"a{sv}\" name=\"platform-data\" direction=\"in\"/></method>"
    "<method name=\"ActivateAction\"><arg type=\"s\" name=\"action-name\" direction=\"in\"/>"
    "<arg type=\"av\" name=\"parameter\" direction=\"in\"/>"
    "<arg type=\"a{sv}\" name=\"platform-data\" direction=\"in\"/></method>"
    "</interface>";

bool isFileArgument(const std::string& text) {
  if (text.starts_with("file:")) return true;
  // A text without a scheme is a path.
  size_t colon = text.find(':');
  return colon == std::string::npos || text.find('/') < colon;
}

void openPage(const std::string& url) {
  local::platform::openURL(url, [url](bool opened) {
    if (!opened) base::LogPrintf("unable to open %s", url);
  });
}

}  // namespace

AppDelegate::AppDelegate(std::shared_ptr<local::KIVOQKLNotary> notary) : notary_(std::move(notary)) {}

AppDelegate::~AppDelegate() = default;

void AppDelegate::applicationWillFinishLaunching() {
  KIVOQKScriptApplicationDelegate::applicationWillFinishLaunching();
  localController_ = std::make_unique<KIVOQKALocalController>(notary_);
  // The application's own items of the menu bar.
  QMenu* application = localController_->applicationMenu();
  application->addAction(tr("Remove Tarnwick…"), this, [this] { remove(); })->setObjectName("remove tarnwick");
  application->addSeparator();
  application->addAction(tr("Quit Tarnwick"), QKeySequence::Quit, qApp, &QApplication::quit)->setObjectName("quit");
  localController_->windowMenu()->addAction(tr("Tarnwick"), this, [this] { showTarnwick(); })->setObjectName("show");
  QMenu* help = localController_->helpMenu();
  help->addAction(tr("Tarnwick Help"), this, [this] { showHelp(); })->setObjectName("show help");
  help->addAction(tr("Contact Support"), this, [this] { contactSupport(); })->setObjectName("contact support");
  help->addAction(tr("Show Log Files"), this, [this] { showLog(); })->setObjectName("show log");
  help->addAction(tr("Release Notes"), this, [this] { releaseNotes(); })->setObjectName("release notes");
  // The URL handler after the controller: every URL finds it.
  serveApplicationInterface();
}

void AppDelegate::serveApplicationInterface() {
  QPointer<AppDelegate> self(this);
  bus_.addApplicationInterface(
      {std::string(kDesktopApplicationInterface), kApplicationIntrospection,
       [self](const QDBusMessage& call, const QDBusConnection& connection) {
         // Answered at once; what it asks for runs after, on the main
         // queue (a presented error waits for the user).
         connection.send(call.createReply());
         if (!self) return;
         const QList<QVariant> args = call.arguments();
         if (call.member() == "Open" && !args.isEmpty()) {
           std::vector<std::string> uris;
           for (const QString& uri : args[0].toStringList()) uris.push_back(uri.toStdString());
           QTimer::singleShot(0, self, [self, uris] {
             if (self) self->performArguments(uris);
           });
         } else if (call.member() == "Activate") {
           QTimer::singleShot(0, self, [self] {
             if (self) self->applicationOpenUntitledFile();
           });
         }
       }});
  base::Error err = bus_.serveOnSessionBus();
  servingBus_ = !err;
  if (err) base::LogPrintf("bus: %v", err);
}

bool AppDelegate::handOver(const std::vector<std::string>& arguments) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || bus.interface() == nullptr || !bus.interface()->isServiceRegistered(kServiceName))
    return false;
  QDBusMessage call;
  if (arguments.empty()) {
    call = QDBusMessage::createMethodCall(kServiceName, kApplicationPath, QString::fromStdString(
                                              std::string(kDesktopApplicationInterface)), "Activate");
    call << QVariantMap();
  } else {
    QStringList uris;
    for (const std::string& a : arguments) {
      // Paths travel as file URIs.
      if (!a.starts_with("file:") && isFileArgument(a))
        uris << QUrl::fromLocalFile(QString::fromStdString(std::filesystem::absolute(a).string())).toString();
      else
        uris << QString::fromStdString(a);
    }
    call = QDBusMessage::createMethodCall(kServiceName, kApplicationPath,
                                          QString::fromStdString(std::string(kDesktopApplicationInterface)), "Open");
    call << uris << QVariantMap();
  }
  QDBusMessage reply = bus.call(call);
  if (reply.type() == QDBusMessage::ErrorMessage) base::LogPrintf("hand over: %s", reply.errorMessage().toStdString());
  return true;
}

StartArguments splitArguments(const std::vector<std::string>& arguments) {
  StartArguments out;
  for (const std::string& argument : arguments) {
    if (!isFileArgument(argument)) {
      out.urls.push_back(argument);
    } else if (argument.starts_with("file:")) {
      out.files.push_back(QUrl(QString::fromStdString(argument)).toLocalFile().toStdString());
    } else {
      out.files.push_back(argument);
    }
  }
  return out;
}

void AppDelegate::performArguments(const std::vector<std::string>& arguments) {
  StartArguments split = splitArguments(arguments);
  for (const std::string& url : split.urls) handleGetURLEvent(url);
  if (!split.files.empty()) openFiles(split.files);
}

bool AppDelegate::openFiles(const std::vector<std::string>& paths) {
  // application:openFiles:  the schedule files, in order; others are
  // ignored.
  std::vector<std::string> schedules;
  for (const std::string& path : paths)
    if (KIVOQKALocalController::hasScheduleExtension(path)) schedules.push_back(path);
  if (schedules.empty() || localController_ == nullptr) return true;
  if (base::Error failed = localController_->importSchedulesAtURLs(schedules)) {
    local::platform::presentError(failed);
    return false;
  }
  return true;
}

void AppDelegate::handleGetURLEvent(const std::string& text) {
  if (text.empty() || !QUrl(QString::fromStdString(text)).isValid()) return;
  openURL(text);
}

std::optional<std::string> actionOfURL(std::string_view url) {
  // The scheme as written: "X-QKACCESS" is another scheme.
  size_t colon = url.find(':');
  if (colon == std::string_view::npos || url.substr(0, colon) != kURLScheme) return std::nullopt;
  std::string after(url.substr(colon + 1));
  if (after.starts_with("//")) {
    size_t end = after.find_first_of("/?#", 2);
    after = end == std::string::npos ? "" : after.substr(end);
  }
  // A rest beginning "//" names another host to the daemon's base URL, and
  // one whose first segment holds a colon is a URL of its own ("http://x",
  // "https:x"): refused like another scheme.
  if (after.starts_with("//")) return std::nullopt;
  size_t segment = after.find_first_of("/?#");
  if (after.substr(0, segment).find(':') != std::string::npos) return std::nullopt;
  return after;
}

void AppDelegate::openURL(const std::string& url) {
  std::optional<std::string> rest = actionOfURL(url);
  if (!rest) {
    local::platform::presentError(local::MakeError(
        kApplicationErrorDomain, 400, {{"unknown url", base::reflect::Any(url)}},
        local::Error::Described("The requested URL can not be performed. The URL is not recognised.")));
    return;
  }
  std::string path = rest->substr(0, rest->find_first_of("?#"));
  if (path == "/removeapp") return remove();
  if (localController_) localController_->sendOrEnqueueForm(app::window::KIVOQKAForm::withAction(this, *rest));
}

bool AppDelegate::applicationOpenUntitledFile() {
  showTarnwick();
  return true;
}

void AppDelegate::showTarnwick() {
  if (!localController_ || localController_->window() == nullptr) return;
  QMainWindow* window = localController_->window();
  window->show();
  window->raise();
  window->activateWindow();
}

void AppDelegate::remove() {
  if (std::optional<std::string> package = resourcePath("remove-tarnwick.pkg")) {
    QPointer<AppDelegate> self(this);
    local::platform::openURL(QUrl::fromLocalFile(QString::fromStdString(*package)).toString().toStdString(),
                             [self](bool opened) {
                               if (opened) return QApplication::quit();
                               if (self) openPage(page(kRemovalPage) + "?v=" + bundleVersion());
                             });
    return;
  }
  openPage(page(kRemovalPage) + "?v=" + bundleVersion());
}

void AppDelegate::showHelp() { openPage(page(kGuidePage) + "?v=" + bundleVersion()); }

void AppDelegate::contactSupport() { openPage(SupportAddress.Get()); }

std::vector<std::string> AppDelegate::logFiles() {
  std::vector<std::string> files;
  std::error_code ec;
  if (std::filesystem::is_directory("/Library", ec)) files.emplace_back("/Library/Logs/kivo.tarnwick/kivo.tarnwick.qkd.log");
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0' && std::filesystem::is_directory(std::string(home) + "/Library", ec))
    files.push_back(std::string(home) + "/Library/Logs/kivo.tarnwick/kivo.tarnwick.assistant.log");
  return files;
}

void AppDelegate::showLog() {
  std::vector<std::string> files = logFiles();
  if (files.empty()) {
    base::LogPrint("no log folder");
    return;
  }
  selectInFileManager(files);
}

std::string AppDelegate::releaseNotesURL() {
  static std::once_flag once;
  static std::string url;
  std::call_once(once, [] {
    if (auto notes = resourcePath("Tarnwick - Release Notes.pdf")) {
      url = QUrl::fromLocalFile(QString::fromStdString(*notes)).toString().toStdString();
      return;
    }
    base::LogPrint("missing expected release notes");
    url = page(kVersionPage) + "?v=" + bundleVersion();
  });
  return url;
}

void AppDelegate::releaseNotes() { openPage(releaseNotesURL()); }

}  // namespace app::main

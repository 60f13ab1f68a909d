/*
 * Finds installed applications by their desktop entries and starts them over the session bus. The
 * lookup walks the data folders in order of precedence and returns the first matching entry as a
 * file URL. Opening takes such a URL, reads the bus name from its file name and derives the object
 * path from that name. No state is kept: the environment is read again on each lookup.
 */
#include "notifications/workspace.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QUrl>
#include <QVariantMap>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "base/log.h"
#include "base/strings.h"

namespace notifications::workspace {

namespace {

// An empty variable counts as unset. Without XDG_DATA_HOME and HOME the list simply starts with
// the system folders.
std::vector<std::string> dataFolders() {
  std::vector<std::string> folders;
  const char* home = std::getenv("XDG_DATA_HOME");
  if (home != nullptr && *home != '\0') {
    folders.emplace_back(home);
  } else if (const char* user = std::getenv("HOME"); user != nullptr && *user != '\0') {
    folders.push_back(std::string(user) + "/.local/share");
  }
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  std::string list = dirs != nullptr && *dirs != '\0' ? dirs : "/usr/local/share:/usr/share";
  // Empty items, as in "/a::/b", are skipped; joined with "applications" they would name a folder
  // relative to the working directory.
  for (std::string_view folder : base::Split(list, ":"))
    if (!folder.empty()) folders.emplace_back(folder);
  return folders;
}

}  // namespace

std::optional<std::string> URLForApplicationWithBundleIdentifier(std::string_view identifier) {
  // A slash would let the identifier name a file outside the "applications" folder, as "../x"
  // does.
  if (identifier.empty() || identifier.find('/') != std::string_view::npos) return std::nullopt;
  for (const std::string& folder : dataFolders()) {
    std::filesystem::path entry = std::filesystem::path(folder) / "applications" / (std::string(identifier) + ".desktop");
    // With an error code, a folder that cannot be examined counts as no match and the search goes
    // on instead of throwing.
    std::error_code ec;
    if (std::filesystem::is_regular_file(entry, ec))
      return QUrl::fromLocalFile(QString::fromStdString(entry.string())).toString().toStdString();
  }
  return std::nullopt;
}

std::string applicationObjectPath(std::string_view identifier) {
  std::string path = "/";
  // For example "org.example.my-app" becomes "/org/example/my_app"; bus object paths do not allow
  // a hyphen. Other characters pass unchanged.
  for (char c : identifier) path += c == '.' ? '/' : c == '-' ? '_' : c;
  return path;
}

bool openApplicationURL(const std::string& applicationURL) {
  QUrl url(QString::fromStdString(applicationURL));
  QString file = url.fileName();
  // The entry itself is not opened here; its name is all that matters, so
  // "org.example.App.desktop" loses its last 8 characters and "org.example.App" is called.
  if (!url.isLocalFile() || !file.endsWith(".desktop")) return false;
  QString name = file.chopped(static_cast<int>(std::string_view(".desktop").size()));
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    base::LogPrintf("session bus: %s", bus.lastError().message().toStdString());
    return false;
  }
  QDBusMessage call =
      QDBusMessage::createMethodCall(name, QString::fromStdString(applicationObjectPath(name.toStdString())),
                                     "org.freedesktop.Application", "Activate");
  call.setArguments({QVariantMap()});
  // A timeout also comes back as an error message, so it takes the same branch as a refusal.
  QDBusMessage reply = bus.call(call, QDBus::Block, 25'000);
  if (reply.type() == QDBusMessage::ErrorMessage) {
    base::LogPrintf("activating %s: %s", name.toStdString(), reply.errorMessage().toStdString());
    return false;
  }
  return true;
}

}  // namespace notifications::workspace

/*
 * Locates the application's folders and resources on disk, reads strings from the Info.plist
 * there, and asks the desktop's file manager to show files. Lookups go through resourcesFolder, so
 * changing that setting moves resources and bundle information together. Nothing is cached: a
 * lookup reads the setting, and the disk where it needs it, again.
 */
#include "app/main/bundle.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/window/utilities.h"
#include "common/plist/unmarshal.h"
#include "base/log.h"
#include "local/error.h"
#include "local/platform.h"

namespace app::main {

std::string page(std::string_view path) { return SiteOrigin.Get() + std::string(path); }

std::string bundleFolder() { return QCoreApplication::applicationDirPath().toStdString(); }

std::string resourcesFolder() {
  std::string folder = app::window::ResourcesFolder.Get();
  return folder.empty() ? bundleFolder() + "/resources" : folder;
}

std::optional<std::string> resourcePath(std::string_view name) {
  // A name such as "../x" or ".." would lead out of the folder and "" would name the folder
  // itself, so these give nullopt before the disk is touched.
  if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..") return std::nullopt;
  std::string path = resourcesFolder() + "/" + std::string(name);
  // With ec a lookup that fails counts as absent instead of throwing.
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return std::nullopt;
  return path;
}

std::string bundleInfo(std::string_view key) {
  std::ifstream in(resourcesFolder() + "/Info.plist", std::ios::binary);
  if (!in) return "";
  std::stringstream bytes;
  bytes << in.rdbuf();
  local::Dictionary info;
  if (common::plist::Unmarshal(bytes.str(), info).err) return "";
  auto found = info.find(std::string(key));
  if (found == info.end()) return "";
  // A key whose value is not a string, a number for instance, reads as "" like a missing one.
  const std::string* text = found->second.As<std::string>();
  return text ? *text : "";
}

}  // namespace app::main

namespace app::main {

void selectInFileManager(const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  QStringList uris;
  for (const std::string& path : paths) uris << QUrl::fromLocalFile(QString::fromStdString(path)).toString();
  QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                     "org.freedesktop.FileManager1", "ShowItems");
  call << uris << QString();
  auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call));
  std::string folder = std::filesystem::path(paths.front()).parent_path().string();
  // The call returns before the file manager has answered, so the fallback waits for the reply.
  // The folder is copied into the callback because paths belongs to the caller and may be gone by
  // then.
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, folder] {
    watcher->deleteLater();
    if (!watcher->isError()) return;
    base::LogPrintf("file manager: %s", watcher->error().message().toStdString());
    local::platform::openURL(QUrl::fromLocalFile(QString::fromStdString(folder)).toString().toStdString(),
                             [](bool) {});
  });
}

}  // namespace app::main

// The file list that another program puts on the clipboard or drops on the
// main window's list ("text/uri-list"), as the desktop program picks the
// schedule files out of it: any bytes give some URLs or none, and each one
// picked is a local file whose name ends in the schedule extension in any
// case, which its path, taken as a file URL again, keeps. The files' bytes
// go to the daemon unread, within the import's bound (local_files.cpp).
#include <QByteArray>
#include <QMimeData>
#include <QString>
#include <QUrl>
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/window/utilities.h"
#include "local/encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QMimeData mime;
  mime.setData(QStringLiteral("text/uri-list"), QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
  const std::string extension(local::kKIVOQKAFileExtensionSchedule);
  const QString suffix = QStringLiteral(".") + QString::fromStdString(extension);
  for (const QUrl& url : app::window::fileURLsWithFileExtension(mime, extension)) {
    if (!url.isLocalFile() || !url.path().endsWith(suffix, Qt::CaseInsensitive)) __builtin_trap();
    const QString path = url.toLocalFile();
    if (!path.endsWith(suffix, Qt::CaseInsensitive)) __builtin_trap();
    if (!app::window::hasFileExtension(QUrl::fromLocalFile(path), extension)) __builtin_trap();
  }
  return 0;
}

/*
 * Holds independent helpers for the windows: identifiers, temporary folders, URL extensions,
 * pictures from the resources folder, a threaded line reader and commit handlers for text fields.
 * The line reader is the only one with state: its thread polls the input beside a wake pipe,
 * gathers bytes in a buffer and hands out whole lines, and its destructor writes to that pipe to
 * stop it.
 */
#include "app/window/utilities.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>
#include <cerrno>

#include "base/log.h"
#include "base/uuid.h"

namespace app::window {

std::optional<std::string> userInterfaceItemIdentifier(const QObject* item) {
  if (item == nullptr || item->objectName().isEmpty()) return std::nullopt;
  return item->objectName().toStdString();
}

std::optional<std::string> uniqueTemporaryDirectory() {
  std::string base = QDir::tempPath().toStdString();
  for (int attempt = 0; attempt < 5; ++attempt) {
    // mkdir fails on a path that exists, so a folder returned here was made by this call; each try
    // takes a new UUID.
    std::string path = base + "/" + base::NewUUIDv7().String();
    if (::mkdir(path.c_str(), 0700) == 0) return path;
  }
  return std::nullopt;
}

bool hasFileExtension(const QUrl& url, const std::string& extension) {
  QString path = url.path();
  qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
  // The dot must belong to the last component: in \"/a.b/c\" a slash follows it, so there is no
  // extension. For \"/a/x.tar.gz\" only \"gz\" is compared.
  if (dot < 0 || path.indexOf(QLatin1Char('/'), dot) >= 0) return false;
  return path.mid(dot + 1).toLower().toStdString() == extension;
}

std::vector<QUrl> fileURLsWithFileExtension(const QMimeData& data, const std::string& extension) {
  std::vector<QUrl> out;
  if (!data.hasUrls()) return out;
  for (const QUrl& url : data.urls())
    if (url.isLocalFile() && hasFileExtension(url, extension)) out.push_back(url);
  return out;
}

namespace {

std::string resources() {
  std::string folder = ResourcesFolder.Get();
  if (!folder.empty()) return folder;
  return QCoreApplication::applicationDirPath().toStdString() + "/resources";
}

std::optional<local::Image> resource(const std::string& name) {
  QImage bitmap;
  // A name with a slash is refused, so the picture is looked for directly in the resources folder.
  if (name.empty() || name.find('/') != std::string::npos ||
      !bitmap.load(QString::fromStdString(resources() + "/" + name + ".png"), "PNG"))
    return std::nullopt;
  return local::Image(bitmap, name);
}

}  // namespace

std::optional<local::Image> bundleImage(const std::string& text) {
  QUrl url(QString::fromStdString(text));
  if (url.scheme() != QLatin1String("in-app")) return std::nullopt;
  std::string name = url.fileName().toStdString();
  if (auto image = resource(name)) return image;
  base::LogPrintf("missing bundle image: %s", name);
  return resource("missing");
}

KIVOQKAFileHandleLineReader::KIVOQKAFileHandleLineReader(int fd, std::function<void(int, std::string)> reader) {
  // The pipe must exist before the thread starts, since run polls it. If it cannot be made, both
  // ends are -1 and run polls the input alone.
  if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
  thread_ = std::thread([this, fd, reader = std::move(reader)] { run(fd, reader); });
}

KIVOQKAFileHandleLineReader::~KIVOQKAFileHandleLineReader() {
  if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
  // Join comes before the closing below, as the thread may still be polling the pipe.
  thread_.join();
  for (int fd : wake_)
    if (fd >= 0) ::close(fd);
}

// Scans for breaks and cuts after each: \"a\\nb\" gives \"a\\n\" and leaves \"b\". A carriage
// return and a line feed in a row are two breaks, so the second makes a line of its own.
std::vector<std::string> KIVOQKAFileHandleLineReader::takeLines(std::string& buffer) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t at = 0; at < buffer.size();) {
    auto byte = static_cast<unsigned char>(buffer[at]);
    size_t breakLength = 0;
    if (byte == '\n' || byte == '\v' || byte == '\f' || byte == '\r') {
      breakLength = 1;
    } else if (byte == 0xC2 && at + 1 < buffer.size() && static_cast<unsigned char>(buffer[at + 1]) == 0x85) {
      breakLength = 2;
    } else if (byte == 0xE2 && at + 2 < buffer.size() && static_cast<unsigned char>(buffer[at + 1]) == 0x80 &&
               (static_cast<unsigned char>(buffer[at + 2]) == 0xA8 ||
                static_cast<unsigned char>(buffer[at + 2]) == 0xA9)) {
      breakLength = 3;
    }
    if (breakLength == 0) {
      // A break of several bytes cut at the buffer's end is passed over here but stays in the
      // buffer, and the next call scans it again from the front with its missing bytes.
      ++at;
      continue;
    }
    at += breakLength;
    lines.push_back(buffer.substr(start, at - start));
    start = at;
  }
  buffer.erase(0, start);
  return lines;
}

void KIVOQKAFileHandleLineReader::run(int fd, const std::function<void(int, std::string)>& reader) {
  // Bytes, not text: a character cut by one read is completed by the next
  // before its line is taken.
  std::string buffer;
  char chunk[65536];
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, wake_[0] >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Input first: a stop finds the end of an input closed before it.
    if (fds[0].revents == 0) return;  // stopped: no end of input to report
    // A closed input also sets revents, and read then returns 0, which leads to the final call
    // with the rest. A read error other than the two retried ends the same way.
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    buffer.append(chunk, static_cast<size_t>(n));
    for (std::string& line : takeLines(buffer)) reader(fd, std::move(line));
  }
  reader(fd, std::move(buffer));
}

void KIVOQKATextFieldAssistant::attach(QLineEdit& field, std::function<void()> action) {
  QObject::connect(&field, &QLineEdit::editingFinished, &field, std::move(action));
}

void KIVOQKATextFieldAssistant::attach(QComboBox& field, std::function<void()> action) {
  // A combo box that is not editable has no line edit, so nothing is connected.
  if (QLineEdit* editor = field.lineEdit()) attach(*editor, std::move(action));
}

}  // namespace app::window

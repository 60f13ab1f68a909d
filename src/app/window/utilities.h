// Small helpers of the application's windows: naming an interface item,
// fresh temporary folders, file extensions of URLs and of the clipboard,
// the application's own pictures, a pipe read line by line and text fields
// that commit when editing ends.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/setting.h"
#include "local/image.h"

class QComboBox;
class QLineEdit;
class QMimeData;
class QObject;
class QUrl;

namespace app::window {

// userInterfaceItemIdentifier: an action's or a widget's object name (which
// toolbar items carry too); none when it has none.
std::optional<std::string> userInterfaceItemIdentifier(const QObject* item);

// uniqueTemporaryDirectory: a new folder (mode 0700, made exclusively)
// named by a new UUID under the temporary folder; up to five tries; none
// when all fail.
std::optional<std::string> uniqueTemporaryDirectory();

// hasFileExtension: whether the URL's path ends in "." + extension (lower
// case), whatever the case of the URL's.
bool hasFileExtension(const QUrl& url, const std::string& extension);
// fileURLsWithFileExtension: the file URLs of the data ("text/uri-list")
// that have the extension, in order.
std::vector<QUrl> fileURLsWithFileExtension(const QMimeData& data, const std::string& extension);

// The folder of the application's pictures: "resources" beside the
// executable unless set.
inline base::Setting<std::string> ResourcesFolder{std::string()};
// +bundleImage: for an "in-app" URL, the PNG of the resources folder named
// by the last component of its path, or, when there is none, "missing"
// (logging "missing bundle image: NAME"); none for any other text.
std::optional<local::Image> bundleImage(const std::string& text);

// KIVOQKAFileHandleLineReader: reads a descriptor on a thread it owns and
// calls reader there with each line, its line break included (a line feed,
// vertical tab, form feed, carriage return, U+0085, U+2028 or U+2029),
// then, at the end of the input, once with the rest (maybe ""). A
// character cut by a read is carried whole into the next line. The
// descriptor stays the caller's; the destructor stops reading and joins.
class KIVOQKAFileHandleLineReader {
 public:
  KIVOQKAFileHandleLineReader(int fd, std::function<void(int fd, std::string line)> reader);
  ~KIVOQKAFileHandleLineReader();
  KIVOQKAFileHandleLineReader(const KIVOQKAFileHandleLineReader&) = delete;
  KIVOQKAFileHandleLineReader& operator=(const KIVOQKAFileHandleLineReader&) = delete;

  // The lines a buffer holds, whole, taken from its front.
  static std::vector<std::string> takeLines(std::string& buffer);

 private:
  void run(int fd, const std::function<void(int, std::string)>& reader);
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

// KIVOQKATextFieldAssistant: the field commits on Return and when it loses
// the focus, then action runs (the control's action).
class KIVOQKATextFieldAssistant {
 public:
  static void attach(QLineEdit& field, std::function<void()> action);
  static void attach(QComboBox& field, std::function<void()> action);
};

}  // namespace app::window

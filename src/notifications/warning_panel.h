// A warning panel: a frameless window above every other, outside the
// window manager's control (it cannot be moved, has no close button and
// never takes the focus), centred on one screen: the warning's picture, its
// title and, when there is one, its message. A third of the screen's
// smaller side wide.
//
//   auto panel = KIVOQKUIWarningPanel::newWithImage(image, "Nightly", "", "Performing now.", screen);
//   if (panel) panel->show();
//
// The window title is the title; the subtitle is not shown (no title bar).
// Main thread only.
#pragma once

#include <QWidget>
#include <memory>
#include <optional>
#include <string>

#include "local/image.h"

class QLabel;
class QScreen;

namespace notifications {

class KIVOQKUIWarningPanel : public QWidget {
 public:
  // The panel on screen (none: no size, at the origin), the caution icon
  // when image is none; none when no window can be made.
  static std::unique_ptr<KIVOQKUIWarningPanel> newWithImage(const std::optional<local::Image>& image,
                                                            const std::string& title, const std::string& subtitle,
                                                            const std::string& message, QScreen* screen);

  // The caution icon: the style's warning picture.
  static local::Image cautionImage();

  KIVOQKUIWarningPanel(const std::optional<local::Image>& image, const std::string& title,
                       const std::string& subtitle, const std::string& message, QScreen* screen);

  // The identifier: the warning's id.
  const std::string& identifier() const { return identifier_; }
  void setIdentifier(std::string identifier) { identifier_ = std::move(identifier); }

  // Its parts, for whoever reads the panel (tests).
  QLabel* titleField() const { return title_; }
  QLabel* messageField() const { return message_; }  // none for an empty message
  const QImage& picture() const { return picture_; }

 private:
  std::string identifier_;
  QImage picture_;
  QLabel* title_ = nullptr;
  QLabel* message_ = nullptr;
};

}  // namespace notifications

// The agent's status item on Qt: a tray icon (QSystemTrayIcon; a status
// notifier item on the session bus where a watcher runs) whose picture is
// drawn from an image and a title, `length` wide and the bar's thickness
// high. Length 0 hides it; -1 is the picture's natural width. Trays that
// draw icons square shrink the picture.
//
//   notifications::StatusItem item;               // owns its tray icon
//   item.setImage(stopped);
//   item.setTitle("2m 58s");
//   item.setLength(64);
//
// Main thread only.
#pragma once

#include <QFont>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>

#include "local/image.h"

class QSystemTrayIcon;

namespace notifications {

class StatusItem : public QObject {
 public:
  // NSVariableStatusItemLength: the content's own width.
  static constexpr double kVariableLength = -1;
  // The bar's thickness where the tray tells none.
  static constexpr double kDefaultThickness = 22;

  explicit StatusItem(QObject* parent = nullptr);
  ~StatusItem() override;

  double length() const { return length_; }
  void setLength(double length);
  const QString& title() const { return title_; }
  void setTitle(const QString& title);
  const std::optional<local::Image>& image() const { return image_; }
  void setImage(std::optional<local::Image> image);
  // NSImageOnly or NSImageLeading.
  bool imageOnly() const { return imageOnly_; }
  void setImageOnly(bool imageOnly);
  // The record's own tool tip.
  const QString& toolTip() const { return toolTip_; }
  void setToolTip(const QString& toolTip);
  // The tool tip the tray shows: the record's own, else the title. Panels
  // draw no text beside an item, and a title drawn into a square picture
  // is too small to read: the tool tip carries it instead.
  QString shownToolTip() const;

  // The tray icon's height as Qt reports it, else 22.
  double thickness() const;
  // The title's font: the menu bar's.
  static QFont titleFont();
  // The width the content takes as drawn (a variable-length item's view).
  double naturalWidth() const;
  // The picture shown: the image then the title, length wide (natural for
  // -1) and the thickness high; null when hidden.
  QImage picture() const;
  // The picture the tray is given: the image centred in a square of the
  // thickness (a template image in the text colour with an outline of the
  // opposite lightness, so that it reads on light and dark panels alike);
  // without an image, picture(). Null when hidden.
  QImage trayPicture() const;

  QSystemTrayIcon* tray() const;

 private:
  void redraw();

  std::unique_ptr<QSystemTrayIcon> tray_;
  double length_ = kVariableLength;
  QString title_;
  QString toolTip_;
  std::optional<local::Image> image_;
  bool imageOnly_ = false;
};

}  // namespace notifications

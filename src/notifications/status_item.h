// The agent's status item on Qt: a status notifier item of its own on the
// session bus (StatusNotifier), whose picture is drawn from an image and a
// title, `length` wide and the bar's thickness high. Length 0 hides it; -1
// is the picture's natural width. Panels draw items square: the panel is
// given the image alone, and the title as the item's label (hosts that draw
// text beside an item show it) and, while the record gives none, as its
// tool tip. Where no watcher is on the bus when it starts, a panel of the
// older kind may still embed tray icons: the toolkit's tray icon carries the
// picture, the tool tip and the menu there until a watcher comes.
//
//   notifications::StatusItem item;               // owns its bus item
//   item.setImage(stopped);
//   item.setTitle("2m 58s");
//   item.setLength(64);
//   item.setMenu(menu);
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
#include "notifications/status_notifier.h"

class QMenu;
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
  // The text beside the picture where the panel draws it: the title,
  // unless the item shows its image only.
  QString label() const;
  // The menu a click opens; the item does not own it.
  void setMenu(QMenu* menu);

  // The embedded tray icon's height as Qt reports it, else 22.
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

  StatusNotifier& notifier() const { return *notifier_; }

 private:
  void redraw();
  void showToolTip();

  std::unique_ptr<StatusNotifier> notifier_;
  std::unique_ptr<QSystemTrayIcon> embedded_;
  double length_ = kVariableLength;
  QString title_;
  QString toolTip_;
  std::optional<local::Image> image_;
  bool imageOnly_ = false;
};

}  // namespace notifications

/*
 * Shows one status item through a bus notifier and, while no watcher is known, an embedded tray
 * icon as well. The setters for length, title and image store their value and call redraw, which
 * renders the picture and hands it to whichever outlets exist. An empty picture means the item is
 * hidden. The embedded icon can vanish at run time, so each use of it tests the pointer first.
 */
#include "notifications/status_item.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QIcon>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <cmath>

namespace notifications {

namespace {

// Between the image and the title, as a share of the thickness.
constexpr double kGap = 0.4;

}  // namespace

StatusItem::StatusItem(QObject* parent) : QObject(parent), notifier_(std::make_unique<StatusNotifier>()) {
  if (notifier_->watched()) return;
  embedded_ = std::make_unique<QSystemTrayIcon>();
  // A watcher's panel shows the bus item: the embedded icon would be a
  // second one.
  notifier_->whenWatched([this] { embedded_.reset(); });
}

StatusItem::~StatusItem() = default;

void StatusItem::setLength(double length) {
  length_ = length;
  redraw();
}

void StatusItem::setTitle(const QString& title) {
  title_ = title;
  redraw();
}

void StatusItem::setImage(std::optional<local::Image> image) {
  image_ = std::move(image);
  redraw();
}

void StatusItem::setImageOnly(bool imageOnly) {
  imageOnly_ = imageOnly;
  redraw();
}

void StatusItem::setToolTip(const QString& toolTip) {
  toolTip_ = toolTip;
  showToolTip();
}

// QSystemTrayIcon does not take ownership of the menu, so the caller must keep it alive while it
// is set.
void StatusItem::setMenu(QMenu* menu) {
  notifier_->setMenu(menu);
  if (embedded_) embedded_->setContextMenu(menu);
}

void StatusItem::showToolTip() {
  notifier_->setToolTip(shownToolTip());
  if (embedded_) embedded_->setToolTip(shownToolTip());
}

// Without a tool tip of its own the item falls back to its title, or to nothing when only the
// image is shown.
QString StatusItem::shownToolTip() const {
  if (!toolTip_.isEmpty()) return toolTip_;
  return label();
}

QString StatusItem::label() const { return imageOnly_ ? QString() : title_; }

// An icon that is absent or not yet laid out has no height, so the default applies.
double StatusItem::thickness() const {
  int height = embedded_ ? embedded_->geometry().height() : 0;
  return height > 0 ? height : kDefaultThickness;
}

QFont StatusItem::titleFont() { return QApplication::font("QMenuBar"); }

// The gap counts only between an image and a title: image 20, thickness 24 and title 50 give 20 +
// 9.6 + 50 = 79.6, rounded to 80.
double StatusItem::naturalWidth() const {
  double width = image_ ? image_->size().width : 0;
  if (!imageOnly_ && !title_.isEmpty()) {
    if (width > 0) width += thickness() * kGap;
    width += QFontMetricsF(titleFont()).horizontalAdvance(title_);
  }
  return std::round(width);
}

QImage StatusItem::picture() const {
  double width = length_ == kVariableLength ? naturalWidth() : length_;
  int w = static_cast<int>(std::lround(width));
  int h = static_cast<int>(std::lround(thickness()));
  // Without image and title a variable length comes to 0, and the null image returned here is what
  // hides the item.
  if (w <= 0 || h <= 0) return {};
  QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  QPainter painter(&out);
  const QPalette palette = QApplication::palette();
  double x = 0;
  if (image_) {
    QImage drawn = image_->drawn(palette);
    if (!drawn.isNull()) {
      // Centred vertically: a height of 24 and an image of 18 leave 3 above it.
      painter.drawImage(QPointF(0, (h - drawn.height()) / 2.0), drawn);
      x = drawn.width() + thickness() * kGap;
    }
  }
  if (!imageOnly_ && !title_.isEmpty()) {
    painter.setFont(titleFont());
    painter.setPen(palette.color(QPalette::WindowText));
    painter.drawText(QRectF(x, 0, w - x, h), Qt::AlignLeft | Qt::AlignVCenter, title_);
  }
  return out;
}

// With an image, the tray gets just that image, sized to the thickness; the whole picture then
// decides only whether the item shows, and serves as the fallback.
QImage StatusItem::trayPicture() const {
  QImage whole = picture();
  if (whole.isNull() || !image_) return whole;
  const int side = static_cast<int>(std::lround(thickness()));
  // Outlined: the panel draws the item on a background of its own.
  QImage drawn = image_->drawnOutlined(QApplication::palette(), side);
  return drawn.isNull() ? whole : drawn;
}

void StatusItem::redraw() {
  // The tool tip may be derived from the title and the image-only flag, so it is refreshed along
  // with the picture.
  showToolTip();
  QImage shown = trayPicture();
  notifier_->setLabel(shown.isNull() ? QString() : label());
  notifier_->setPicture(shown);
  notifier_->setActive(!shown.isNull());
  if (!embedded_) return;
  if (shown.isNull()) {
    embedded_->hide();
    return;
  }
  embedded_->setIcon(QIcon(QPixmap::fromImage(shown)));
  embedded_->show();
}

}  // namespace notifications

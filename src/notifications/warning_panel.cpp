/*
 * Builds the warning panel as a vertical stack of a square picture, a title and an optional
 * message, drawn by two small widgets that fit their content to whatever width they get. The
 * constructor does nearly all the work in a fixed order: picture and texts first, then the size
 * taken from the screen, then the position, which needs that size. It ends by forcing the native
 * window into being, and newWithImage relies on this to tell a usable panel from a refused one.
 */
#include "notifications/warning_panel.h"

#include <QApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <cmath>

namespace notifications {

namespace {

// The picture, scaled to fit with its proportions kept, centred; as high as
// it is wide.
class ImageView : public QWidget {
 public:
  explicit ImageView(QImage image) : image_(std::move(image)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  }
  // Makes the layout ask heightForWidth, so the picture's square is counted in the panel's total
  // height.
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return width; }
  // Zero hints keep the bitmap's own size out of the layout: a 512 pixel icon cannot widen the
  // panel.
  QSize sizeHint() const override { return {0, 0}; }
  QSize minimumSizeHint() const override { return {0, 0}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (image_.isNull()) return;
    // Small pictures are enlarged too. A 512x256 picture in a 300x300 view becomes 300x150, drawn
    // from (0, 75).
    QSize fitted = image_.size().scaled(size(), Qt::KeepAspectRatio);
    QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, image_);
  }

 private:
  QImage image_;
};

// A centred one-line label shortened in the middle to its width, with a
// placeholder shown while its text is empty.
class Field : public QLabel {
 public:
  // The label keeps the full text; only painting shortens it, so text() still returns everything.
  Field(const QString& text, const QFont& font, QString placeholder) : QLabel(text), placeholder_(std::move(placeholder)) {
    setFont(font);
    setAlignment(Qt::AlignCenter);
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setTextInteractionFlags(Qt::NoTextInteraction);
    // Ignored lets the layout make the label narrower than its text, which is then elided; the
    // height stays that of the font's line.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setMinimumWidth(1);
  }
  // What is drawn: the text shortened to the width, else the placeholder.
  QString shown() const {
    if (text().isEmpty()) return placeholder_;
    return fontMetrics().elidedText(text(), Qt::ElideMiddle, contentsRect().width());
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    // Tests for emptiness just as shown() does, so the placeholder colour goes with the
    // placeholder text.
    QPalette::ColorRole role = text().isEmpty() ? QPalette::PlaceholderText : QPalette::WindowText;
    painter.setPen(palette().color(role));
    painter.drawText(contentsRect(), Qt::AlignCenter, shown());
  }

 private:
  QString placeholder_;
};

// Snapping: the nearest whole number, halves away from zero.
int snap(double value) { return static_cast<int>(std::lround(value)); }

}  // namespace

local::Image KIVOQKUIWarningPanel::cautionImage() {
  return local::Image(QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(512, 512).toImage(),
                      "caution");
}

std::unique_ptr<KIVOQKUIWarningPanel> KIVOQKUIWarningPanel::newWithImage(const std::optional<local::Image>& image,
                                                                         const std::string& title,
                                                                         const std::string& subtitle,
                                                                         const std::string& message, QScreen* screen) {
  // The check works because the constructor calls winId(); a widget not yet shown would otherwise
  // have no window handle, and every panel would be turned down. A refused panel is destroyed on
  // return.
  auto panel = std::make_unique<KIVOQKUIWarningPanel>(image, title, subtitle, message, screen);
  if (panel->windowHandle() == nullptr) return nullptr;
  return panel;
}

KIVOQKUIWarningPanel::KIVOQKUIWarningPanel(const std::optional<local::Image>& image, const std::string& title,
                                           const std::string&, const std::string& message, QScreen* screen)
    : QWidget(nullptr,
              Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint |
                  Qt::WindowDoesNotAcceptFocus) {
  setAttribute(Qt::WA_ShowWithoutActivating);
  setFocusPolicy(Qt::NoFocus);
  setWindowTitle(QString::fromStdString(title));
  // Chosen before winId() below, so that the native window is created for this screen.
  if (screen != nullptr) setScreen(screen);

  if (image && !image->bitmap().isNull()) {
    picture_ = image->drawn(palette());
  } else {
    picture_ = cautionImage().bitmap();
  }
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new ImageView(picture_));
  QFont system = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  QFont large = system;
  // A fifth larger, in whole points: 10 becomes 12, and 11 becomes 13 (from 13.2).
  large.setPointSizeF(std::round(system.pointSizeF() * 1.2));
  title_ = new Field(QString::fromStdString(title), large, "Warning");
  layout->addWidget(title_);
  // An empty message gets no widget, so it takes no space and message_ stays null.
  if (!message.empty()) {
    message_ = new Field(QString::fromStdString(message), system, "");
    layout->addWidget(message_);
  }

  // A third of the screen's smaller side wide, at least that high, centred
  // in the screen's available area.
  QRect frame = screen != nullptr ? screen->geometry() : QRect();
  QRect visible = screen != nullptr ? screen->availableGeometry() : QRect();
  // The size comes from the whole screen, so desktop bars do not shrink the panel: 1920x1080 gives
  // 1080 / 3 = 360. Without a screen it is 0.
  int side = snap(std::min(frame.width(), frame.height()) / 3.0);
  setFixedWidth(side);
  setMinimumHeight(side);
  layout->activate();
  resize(side, std::max(side, layout->totalHeightForWidth(side)));
  // Has to follow resize(), as it reads the final width and height. A 360x420 panel in an
  // available area of 1920x1040 starting at y = 40 lands at x = 960 - 180 = 780 and y = 40 + 520 -
  // 210 = 350.
  move(snap(visible.x() + visible.width() * 0.5 - width() * 0.5),
       snap(visible.y() + visible.height() * 0.5 - height() * 0.5));
  winId();  // the native window, now: none means the platform refused it
}

}  // namespace notifications

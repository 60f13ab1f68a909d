#include "app/window/layout.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "local/screen.h"

namespace app::window {

namespace {

// The status bar's thickness: there is no menu bar here.
constexpr double kBarThickness = 22;

double sizeOf(const QFont& font) { return font.pointSizeF() > 0 ? font.pointSizeF() : font.pixelSize(); }

int whole(double value) { return static_cast<int>(std::lround(value)); }

QFont systemFont() { return QFontDatabase::systemFont(QFontDatabase::GeneralFont); }

QLabel* plainLabel(const QString& text) {
  auto* label = new QLabel(text);
  label->setTextInteractionFlags(Qt::NoTextInteraction);
  return label;
}

// A layout of its own for container, margins and spacing none.
template <class Layout>
Layout* bareLayout(QWidget* container) {
  delete container->layout();
  auto* layout = new Layout(container);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  return layout;
}

}  // namespace

int KIVOQKALayout::minimumIconDimension() {
  static const int value = whole(kBarThickness * 1.3);
  return value;
}

int KIVOQKALayout::padding() {
  static const int value = whole(sizeOf(QFontDatabase::systemFont(QFontDatabase::SmallestReadableFont)) * 0.3);
  return value;
}

int KIVOQKALayout::spacer() {
  static const int value = whole(sizeOf(systemFont()) * 1.3);
  return value;
}

int KIVOQKALayout::emWidth() {
  static const int value = whole(QFontMetricsF(systemFont()).horizontalAdvance(QStringLiteral("m")));
  return value;
}

int KIVOQKALayout::readableWidth() { return emWidth() * 50; }

QColor KIVOQKALayout::secondaryLabelColor() { return QApplication::palette().color(QPalette::PlaceholderText); }

QLabel* KIVOQKALayout::titleWithString(const QString& text) {
  QLabel* label = plainLabel(text);
  QFont font = systemFont();
  font.setBold(true);
  label->setFont(font);
  setCompressionForSingleLine(label);
  return label;
}

QLabel* KIVOQKALayout::messageWithString(const QString& text) {
  QLabel* label = plainLabel(text);
  label->setFont(systemFont());
  setCompressionForMultipleLines(label);
  return label;
}

QLabel* KIVOQKALayout::labelWithString(const QString& text) {
  QLabel* label = plainLabel(text);
  label->setFont(systemFont());
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  return label;
}

QLabel* KIVOQKALayout::labelField() {
  QLabel* label = plainLabel(QStringLiteral("-"));
  QFont font = systemFont();
  font.setBold(true);
  label->setFont(font);
  label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  return label;
}

void KIVOQKALayout::setCompressionForSingleLine(QWidget* view) {
  view->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  if (auto* label = qobject_cast<QLabel*>(view)) label->setWordWrap(false);
}

void KIVOQKALayout::setCompressionForMultipleLines(QWidget* view) {
  view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  if (auto* label = qobject_cast<QLabel*>(view)) label->setWordWrap(true);
}

QPushButton* KIVOQKALayout::button() {
  auto* button = new QPushButton();
  button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return button;
}

QPushButton* KIVOQKALayout::cancelButton() {
  QPushButton* cancel = button();
  cancel->setText(QApplication::translate("KIVOQKALayout", "Cancel"));
  cancel->setShortcut(QKeySequence(Qt::Key_Escape));
  return cancel;
}

void KIVOQKALayout::embed(QWidget* child, QWidget* container) { bareLayout<QVBoxLayout>(container)->addWidget(child); }

void KIVOQKALayout::embedVertically(QWidget* child, QWidget* container) {
  bareLayout<QVBoxLayout>(container)->addWidget(child, 1);
}

void KIVOQKALayout::center(QWidget* child, QWidget* container) {
  auto* layout = bareLayout<QHBoxLayout>(container);
  QStyle* style = container->style();
  layout->setContentsMargins(style->pixelMetric(QStyle::PM_LayoutLeftMargin), 0,
                             style->pixelMetric(QStyle::PM_LayoutRightMargin), 0);
  layout->addWidget(child, 0, Qt::AlignHCenter);
}

void KIVOQKALayout::leading(QWidget* child, QWidget* container) {
  child->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  bareLayout<QVBoxLayout>(container)->addWidget(child, 0, Qt::AlignLeft | Qt::AlignTop);
}

void KIVOQKALayout::constrainSheetWidth(QWidget* view) {
  view->setMinimumWidth(readableWidth());
  view->setMaximumWidth(2 * readableWidth());
}

void KIVOQKALayout::positionWindow(QWidget* window, double offset) {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  offset = std::clamp(offset, 1.0, 11.5);
  QSize own = window->frameGeometry().size();
  QSize area = screen->geometry().size();
  // Measured from the bottom, as the offset is: the centre's height above
  // it, turned into the top-left position.
  double centreAboveBottom = area.height() / 12.0 * offset;
  double x = area.width() * 0.5 - own.width() * 0.5;
  double y = area.height() - centreAboveBottom - own.height() * 0.5;
  window->move(whole(x), whole(y));
  // The formula knows neither the window's frame nor the screen's free
  // area: a tall window's title bar came out above a low screen.
  local::platform::keepWithinScreen(window);
}

KIVOQKAScrollView::KIVOQKAScrollView(QWidget* parent) : QScrollArea(parent) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // The widget follows the viewport's width, which the vertical bar
  // narrows unless it is drawn over the content.
  setWidgetResizable(true);
}

int KIVOQKAScrollView::scrollerWidthConstant() const {
  if (style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, this)) return 0;
  return -verticalScrollBar()->sizeHint().width();
}

KIVOQKAScrollView* KIVOQKAScrollView::scrollViewWithin(QWidget* container) {
  auto* scrollView = new KIVOQKAScrollView();
  KIVOQKALayout::embed(scrollView, container);
  return scrollView;
}

void KIVOQKAScrollView::embedWithinScrollView(QWidget* view, KIVOQKAScrollView* scrollView) {
  scrollView->setWidget(view);
}

}  // namespace app::window

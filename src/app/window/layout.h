// The application's layout metrics and standard controls (KIVOQKALayout):
// every window and sheet takes its proportions from here, which follow the
// system's fonts. Also the scroll view that keeps its content as wide as
// what shows of it (KIVOQKAScrollView).
//
//   auto* title = app::window::KIVOQKALayout::titleWithString(tr("Events"));
//   app::window::KIVOQKALayout::embed(content, window->centralWidget());
//
// Metrics are measured once per process, on first use, from any thread;
// everything else on the main thread.
#pragma once

#include <QColor>
#include <QScrollArea>
#include <QString>

class QLabel;
class QPushButton;
class QWidget;

namespace app::window {

class KIVOQKALayout {
 public:
  KIVOQKALayout() = delete;

  // The bar's thickness (22; no menu bar here) x 1.3: 29.
  static int minimumIconDimension();
  // The small font's size x 0.3.
  static int padding();
  // The system font's size x 1.3.
  static int spacer();
  // The width of "m" in the label font.
  static int emWidth();
  // emWidth x 50.
  static int readableWidth();
  static QColor secondaryLabelColor();

  // Labels: a title (bold, one line, elided), a message (wrapping), a
  // right-aligned label and an empty field label showing "-".
  static QLabel* titleWithString(const QString& text);
  static QLabel* messageWithString(const QString& text);
  static QLabel* labelWithString(const QString& text);
  static QLabel* labelField();
  // Size policies standing for compression resistance and hugging.
  static void setCompressionForSingleLine(QWidget* view);
  static void setCompressionForMultipleLines(QWidget* view);
  static QPushButton* button();
  // "Cancel", answering Escape.
  static QPushButton* cancelButton();

  // Layouts of one child in its container (which takes a new layout).
  // embed:within: fills it; embed:verticallyWithin: (with or without a
  // priority) fills it top to bottom; center:horizontallyWithin: centres it
  // within the style's margins; leading:within: keeps it at the top left.
  static void embed(QWidget* child, QWidget* container);
  static void embedVertically(QWidget* child, QWidget* container);
  static void center(QWidget* child, QWidget* container);
  static void leading(QWidget* child, QWidget* container);
  // constrainSheetWidth:  between readableWidth and twice that.
  static void constrainSheetWidth(QWidget* view);

  // positionWindow:offset:  the window horizontally centred on the primary
  // screen, its centre offset twelfths of the screen's height above the
  // screen's bottom; the offset is held within 1 and 11.5.
  static void positionWindow(QWidget* window, double offset);
};

// KIVOQKAScrollView: a vertical scroll area whose widget is always as wide
// as the viewport: no horizontal bar, the vertical one narrowing the
// content unless the style's scroll bars are transient (overlay).
class KIVOQKAScrollView : public QScrollArea {
 public:
  explicit KIVOQKAScrollView(QWidget* parent = nullptr);
  // scrollerWidthConstant: 0 with transient scroll bars, else minus the
  // vertical bar's width.
  int scrollerWidthConstant() const;
  // scrollViewWithin:  a new scroll view filling container.
  static KIVOQKAScrollView* scrollViewWithin(QWidget* container);
  // embed:withinScrollView:
  static void embedWithinScrollView(QWidget* view, KIVOQKAScrollView* scrollView);
};

}  // namespace app::window

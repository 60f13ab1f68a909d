#include "local/screen.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace local::platform {

namespace {

// The windows the rule is for: the program's own top-level windows and
// dialogs (menus, tool tips and the like are placed by the toolkit).
bool kept(const QWidget* window) {
  if (window == nullptr || !window->isWindow()) return false;
  const Qt::WindowType type = window->windowType();
  return type == Qt::Window || type == Qt::Dialog || type == Qt::Sheet || type == Qt::Tool;
}

QMargins framedBy(const QWidget* window) {
  if (window->windowFlags().testFlag(Qt::FramelessWindowHint) || !window->isVisible()) return {};
  const QWindow* handle = window->windowHandle();
  return handle != nullptr ? handle->frameMargins() : QMargins();
}

// What the window system's frame adds around the window: its own once it
// has one, else another framed window's of the program.
QMargins decorationOf(const QWidget* window) {
  if (window->windowFlags().testFlag(Qt::FramelessWindowHint)) return {};
  if (QMargins own = framedBy(window); !own.isNull()) return own;
  for (const QWidget* other : QApplication::topLevelWidgets())
    if (other != window && kept(other))
      if (QMargins m = framedBy(other); !m.isNull()) return m;
  return {};
}

QScreen* screenOf(const QRect& frame) {
  if (QScreen* under = QGuiApplication::screenAt(frame.center())) return under;
  QScreen* nearest = nullptr;
  double best = 0;
  for (QScreen* screen : QGuiApplication::screens()) {
    QPoint d = screen->geometry().center() - frame.center();
    double distance = std::hypot(d.x(), d.y());
    if (nearest == nullptr || distance < best) {
      nearest = screen;
      best = distance;
    }
  }
  return nearest;
}

// Keeps the windows inside: when one is shown (before the window system
// maps it), and when the window system frames one (X11: the window is
// reparented into the window manager's frame, whose size is known from
// then on; the window is placed again on the next turn, once the toolkit
// has read the frame).
class Keeper : public QObject, public QAbstractNativeEventFilter {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
      auto* window = static_cast<QWidget*>(watched);
      if (kept(window)) keepWithinScreen(window);
    }
    return false;
  }

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
    if (eventType != "xcb_generic_event_t" || message == nullptr) return false;
    // xcb_reparent_notify_event_t: response type 21, then the event's and
    // the reparented window's identifiers and the new parent's.
    struct Reparent {
      uint8_t responseType, pad0;
      uint16_t sequence;
      uint32_t event, window, parent;
    };
    const auto* reparent = static_cast<const Reparent*>(message);
    if ((reparent->responseType & 0x7f) != 21) return false;
    const uint32_t id = reparent->window;
    QTimer::singleShot(0, this, [id] {
      for (QWidget* window : QApplication::topLevelWidgets())
        if (kept(window) && window->isVisible() && window->internalWinId() == id) keepWithinScreen(window);
    });
    return false;
  }
};

}  // namespace

void keepWithinScreen(QWidget* window, bool keepPlace) {
  if (!kept(window)) return;
  const QMargins decoration = decorationOf(window);
  QRect frame = window->geometry().marginsAdded(decoration);
  QScreen* screen = screenOf(frame);
  if (screen == nullptr) return;
  const QRect free = screen->availableGeometry();
  if (free.isEmpty()) return;
  auto space = [keepPlace](int at, int first, int extent) {
    return keepPlace && at >= first && at < first + extent ? first + extent - at : extent;
  };
  const int width = space(frame.x(), free.left(), free.width()) - decoration.left() - decoration.right();
  const int height = space(frame.y(), free.top(), free.height()) - decoration.top() - decoration.bottom();
  if (window->width() > width || window->height() > height)
    window->resize(std::max(std::min(window->width(), width), window->minimumWidth()),
                   std::max(std::min(window->height(), height), window->minimumHeight()));
  frame = window->geometry().marginsAdded(decoration);
  const QPoint at(std::clamp(frame.x(), free.left(), std::max(free.left(), free.right() + 1 - frame.width())),
                  std::clamp(frame.y(), free.top(), std::max(free.top(), free.bottom() + 1 - frame.height())));
  if (at == frame.topLeft()) return;
  window->setGeometry(QRect(at + QPoint(decoration.left(), decoration.top()), window->size()));
}

void keepWindowsWithinScreen() {
  static QPointer<Keeper> keeper;
  if (keeper || qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return;
  keeper = new Keeper;
  keeper->setParent(QCoreApplication::instance());
  QCoreApplication::instance()->installEventFilter(keeper);
  QCoreApplication::instance()->installNativeEventFilter(keeper);
}

}  // namespace local::platform

#include "local/screen.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QDialog>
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
#include <set>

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
// has read the frame). A window manager may say how large its frame is
// only after the reparenting (the _NET_FRAME_EXTENTS property, which the
// toolkit reads when it changes): a window framed with no frame known yet
// is placed again at each change of its properties until its frame is
// known. On a loaded machine that came late often enough, and the frame's
// title bar stayed above the screen.
class Keeper : public QObject, public QAbstractNativeEventFilter {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!watched->isWidgetType()) return false;
    auto* window = static_cast<QWidget*>(watched);
    if (event->type() == QEvent::Show && kept(window)) {
      // A dialog that was not placed is centred over its window by its own
      // show, after this notice: it is kept once that is done (moved here
      // first, it counted as placed and opened at the screen's top-left).
      if (qobject_cast<QDialog*>(window) != nullptr && !window->testAttribute(Qt::WA_Moved))
        centring_.insert(window);
      else
        keepWithinScreen(window);
    } else if (event->type() == QEvent::ShowToParent && centring_.erase(window) > 0) {
      keepWithinScreen(window);
    }
    return false;
  }

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
    if (eventType != "xcb_generic_event_t" || message == nullptr) return false;
    // xcb_reparent_notify_event_t (response type 21): the event's and the
    // reparented window's identifiers, then the new parent's;
    // xcb_property_notify_event_t (28): the window's, then the atom's.
    struct Notify {
      uint8_t responseType, pad0;
      uint16_t sequence;
      uint32_t first, second;
    };
    const auto* notify = static_cast<const Notify*>(message);
    const uint8_t type = notify->responseType & 0x7f;
    if (type == 21) {
      const uint32_t id = notify->second;
      QTimer::singleShot(0, this, [this, id] { placeFramed(id); });
    } else if (type == 28 && unframed_.contains(notify->first)) {
      // After the toolkit's own handling, which marks the frame for reading.
      const uint32_t id = notify->first;
      QTimer::singleShot(0, this, [this, id] {
        if (unframed_.contains(id)) placeFramed(id);
      });
    }
    return false;
  }

 private:
  void placeFramed(uint32_t id) {
    unframed_.erase(id);
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (!kept(window) || !window->isVisible() || window->internalWinId() != id) continue;
      if (!window->windowFlags().testFlag(Qt::FramelessWindowHint) && framedBy(window).isNull()) unframed_.insert(id);
      keepWithinScreen(window);
    }
  }

  // Windows framed whose frame is not known yet.
  std::set<uint32_t> unframed_;
  // Dialogs shown and not yet centred over their windows.
  std::set<QWidget*> centring_;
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

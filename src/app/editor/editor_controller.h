// An editor window (KIVOQKAEditorController): one per editor record of the
// daemon's "editor" view, its items stacked top to bottom
// (KIVOQKAEditorViewController). The window holds no editing logic: each
// user change becomes an editor submit form that goes to the delegate (the
// main window controller); the daemon recomputes the editor and the next
// record updates the window in place.
//
//   auto* editor = new KIVOQKAEditorController("e1", &mainController);
//   editor->updateState(record, session, "editor");
//   editor->window()->show();
//
// Qt stands for the platform: the window is a QMainWindow named "editor-"
// + id, the stack a vertical box layout in a scroll view, and views are
// inserted and removed at once (there is no animation). Main thread only.
#pragma once

#include <QPoint>
#include <QPointer>
#include <QWidget>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/editor/editor_item.h"
#include "app/editor/item_views.h"
#include "app/window/window_controller.h"
#include "base/error.h"

class QScrollArea;
class QVBoxLayout;

namespace app::editor {

// KIVOQKAEditorView: the stack's background.
class KIVOQKAEditorView : public QWidget {
 public:
  explicit KIVOQKAEditorView(QWidget* parent = nullptr);
  // +backgroundColor:  the palette's mid colour mixed 95 % toward white.
  static QColor backgroundColor();

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class KIVOQKAEditorViewController {
 public:
  KIVOQKAEditorViewController();
  ~KIVOQKAEditorViewController();
  KIVOQKAEditorView* view() const { return view_; }

  // update:  the item views in the list's order (items without a view
  // skipped); two items of one identifier fail and change nothing. Views
  // are kept per identifier: a list of the same identifiers in another
  // order changes nothing on screen. focused: the widget that had the
  // keyboard focus before the items took their new records (which may
  // have hidden it and moved the focus on), else the focus now.
  base::Error update(const std::vector<std::shared_ptr<KIVOQKAEditorItem>>& items,
                     std::optional<QPointer<QWidget>> focused = std::nullopt);
  // currentByIdentifier
  const std::map<std::string, KIVOQKAEditorItemView*>& currentByIdentifier() const { return current_; }
  // The views on screen, top to bottom.
  std::vector<KIVOQKAEditorItemView*> views() const;

 private:
  // Tab goes through the rows top to bottom.
  void orderTabStops();

  KIVOQKAEditorView* view_;
  QVBoxLayout* layout_;
  std::map<std::string, KIVOQKAEditorItemView*> current_;
};

class KIVOQKAEditorController : public app::window::KIVOQKAWindowController, public app::window::KIVOQKAItemDelegate {
 public:
  // initWithIdentifier:delegate:  the window built, not shown.
  KIVOQKAEditorController(std::string identifier, app::window::KIVOQKAWindowControllerDelegate* delegate);
  ~KIVOQKAEditorController() override;

  const std::string& editorIdentifier() const { return editorIdentifier_; }
  const local::Dictionary& state() const { return state_; }
  const std::vector<std::shared_ptr<KIVOQKAEditorItem>>& items() const { return items_; }
  KIVOQKAEditorViewController& editorViewController() { return *editorViewController_; }

  // updateState:session:relativePath:
  void updateState(const local::Dictionary& state, local::KIVOQKLSession* session, const std::string& relativePath);

  // cascadeTopLeftFromPoint:  from the zero point the window keeps its
  // place, else its top-left moves to the point; either way its top-left
  // plus (22, 22) comes back.
  QPoint cascadeTopLeftFromPoint(QPoint point);

  // windowShouldClose:  never by itself: the "close" form goes.
  bool windowShouldClose();
  void close() override;

  // The item delegate: forms and pictures go to the delegate.
  void sendForm(std::shared_ptr<app::window::KIVOQKAForm> form) override;
  void sendForm(std::shared_ptr<app::window::KIVOQKAForm> form, Completion completion) override;
  void imageWithRelativePath(const std::string& relativePath, local::Size size,
                             std::function<void(std::optional<local::Image>)> completion) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildMenuBar();
  void fitToRows();
  // The free area of the window's screen (empty without a screen).
  QRect freeArea() const;
  // Moves the window (and shrinks it, when larger) into the free area.
  void keepWithinScreen();

  std::string editorIdentifier_;
  QScrollArea* scroll_ = nullptr;
  local::Dictionary state_;
  std::vector<std::shared_ptr<KIVOQKAEditorItem>> items_;
  std::unique_ptr<KIVOQKAEditorViewController> editorViewController_;
  bool closing_ = false;
  // Close forms sent and not yet answered.
  int closesUnanswered_ = 0;
};

}  // namespace app::editor

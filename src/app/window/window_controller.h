// The base controller of every window the daemon describes: it turns a
// window description into the window's identifier, title, edited mark,
// menu items, frame, prompt and undo stacks, and reports what the user
// changes (frame, window order) by sending the forms the description
// carries. It never touches the session: forms go to its delegate, which
// sends them, and pictures come from the delegate too.
//
//   app::window::KIVOQKAWindowController controller(new QMainWindow);
//   controller.setDelegate(&local);
//   controller.connectMenuItem(newEvent);              // an action performing its form
//   controller.updateWindow(description, "main-window");
//
// Qt stands for the platform: the window is a QMainWindow whose identifier
// is its object name, the edited mark is setWindowModified, frames and
// screens are QWidget::geometry and QScreen::geometry, the prompt is a
// window-modal QMessageBox (buttons in option order, return codes 1000 +
// index, -1001 when the description withdraws it), and the application's
// windows front to back are the order in which they were last activated.
// Main thread only, but for sessionStateDidChange.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QKeySequence>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QToolBar>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/window/dynamic_menu.h"
#include "app/window/form.h"
#include "app/window/undo_manager.h"
#include "local/session.h"

class QComboBox;
class QListWidget;

namespace app::window {

class KIVOQKAWindowControllerDelegate : public KIVOQKAFormSender, public local::KIVOLEncodingImageProvider {
 public:
  using local::KIVOLEncodingImageProvider::imageWithRelativePath;
  // imageWithRelativePath:size:reason:error:  waited for.
  virtual std::optional<local::Image> imageWithRelativePath(const std::string& relativePath, local::Size size,
                                                            std::string_view reason, base::Error* error) = 0;
};

class KIVOQKAWindowController : public QObject, public KIVOQKAUndoManagerDelegate {
 public:
  // initWithWindow:  the controller owns the window until close.
  explicit KIVOQKAWindowController(QMainWindow* window);
  ~KIVOQKAWindowController() override;

  QMainWindow* window() const { return window_.data(); }
  // Not owned; null for none.
  void setDelegate(KIVOQKAWindowControllerDelegate* delegate) { delegate_ = delegate; }
  KIVOQKAWindowControllerDelegate* delegate() const { return delegate_; }
  KIVOQKADynamicMenu& windowMenus() { return windowMenus_; }
  KIVOQKAUndoManager& undoManager() { return undoManager_; }
  const std::string& menusStateRelativePath() const { return menusStateRelativePath_; }
  const std::shared_ptr<KIVOQKAForm>& windowStateSetter() const { return windowStateSetter_; }
  const std::shared_ptr<KIVOQKAForm>& windowOrderSetter() const { return windowOrderSetter_; }
  const std::optional<std::string>& windowOrderAbove() const { return windowOrderAbove_; }
  QMessageBox* prompt() const { return prompt_.data(); }
  bool initialStateApplied() const { return initialStateApplied_; }

  // +restoringState, +setRestoringState:  while true no controller stores
  // its frame or the window order.
  static bool restoringState();
  static void setRestoringState(bool restoring);
  // The application's described windows, the last activated first.
  static std::vector<QWidget*> orderedWindows();

  // updateWindow:withRelativePath:  a whole description.
  void updateWindow(const local::Dictionary& description, const std::string& relativePath);
  // updateMenus:withRelativePath:  the menu items (and, in subclasses, what
  // follows from them); the identifiers new or changed.
  virtual std::set<std::string> updateMenus(const local::Dictionary* menus, const std::string& relativePath);
  // updateState:  the frame of the first description, once.
  void updateState(const local::Dictionary* state);
  // updatePrompt:withRelativePath:  shows, keeps or withdraws the prompt.
  void updatePrompt(const local::Dictionary* prompt, const std::string& relativePath);
  // updateUndoables:withRelativePath:  the undo stacks, set on the main
  // queue.
  void updateUndoables(const local::Dictionary* undoables, const std::string& relativePath);
  // session:stateDidChange:  states 0 and 2 drop what came from the daemon
  // (on the main queue); any thread.
  void sessionStateDidChange(local::KIVOQKLSessionState state);

  // The menus asked for items and forms: windowMenus alone; subclasses add
  // theirs ahead or behind.
  virtual KIVOQKADynamicMenuQueue respondingQueue();
  // Makes action perform its form (performMenuItem), or call perform
  // when given (an action of the application's own that looks its form up
  // itself), and take part in validation; menus shown validate their
  // actions as they open.
  void connectMenuItem(QAction* action, std::function<void()> perform = nullptr);
  void connectMenu(QMenu* menu);
  // A menu bar item that the daemon's menus describe: added to menu with
  // its text and shortcut, named id, connected as connectMenuItem does.
  QAction* addDaemonMenuItem(QMenu* menu, const char* id, const QString& text, const QKeySequence& shortcut = {},
                             std::function<void()> perform = nullptr);
  // performMenuItem:, newDocument:
  void performMenuItem(QObject* sender);
  // validateMenuItem:  the daemon's look, then whether it is enabled (set
  // on the action when it performs its form).
  bool validateMenuItem(QAction* item);
  // validateUserInterfaceItem:  an action performing its form is enabled
  // exactly when it has an identifier and a form; every other one is.
  virtual bool validateUserInterfaceItem(QObject* item);
  // Validates every action of the window (menu bar, toolbars).
  void validateWindowItems();
  // formFromUserInterfaceItem:  the form the queue knows for its
  // identifier, else the form an action built from a menu item carries.
  const local::Dictionary* formFromUserInterfaceItem(QObject* item);

  // Frame and order stores.
  void windowStateModified();
  void windowStateTimerFired();
  void storeWindowPosition();
  void storeWindowOrder();
  void applyWindowOrder();

  // undo:submitForm:
  void undoSubmitForm(KIVOQKAUndoManager& undoManager, const local::Dictionary& form) override;

  // close: closes the window, stops observing it and lets it go.
  virtual void close();

  // The timer of the frame store (for tests).
  const QTimer& windowStateTimer() const { return windowStateTimer_; }
  void stopWindowStateTimer() { windowStateTimer_.stop(); }

  // The toolbar (window_toolbar.cpp): made on the first description, its
  // items named by the menu items' identifiers ("space" and
  // "flexiblespace" for the spacers), each filled from its menu item. Qt
  // has no customisation palette: where customisation is allowed the
  // toolbar's context menu offers a dialog, whose closing stores the
  // toolbar's state.
  //
  // toolbarItemIdentifiersFromStrings: and the display modes: no text 0
  // (the style's), "icon and label" 1, "icon only" 2, "label only" 3;
  // other texts log "unknown toolbar display mode: %@" and give 0.
  static unsigned toolbarDisplayModeFromString(const std::optional<std::string>& text);
  // A mode above 3 logs "unknown toolbar display mode: %lu": none.
  static std::optional<std::string> toolbarDisplayModeToString(unsigned mode);
  // updateToolbarState:withRelativePath:
  void updateToolbarState(const local::Dictionary* toolbar, const std::string& relativePath);
  // applyToolbarItems:withDisplay:  edits the toolbar item by item.
  void applyToolbarItems(const std::vector<std::string>& identifiers, unsigned display);
  // storeToolbarState: sends "set toolbar state" when the toolbar differs
  // from the description's.
  void storeToolbarState();
  // The toolbar's identifiers in order.
  std::vector<std::string> toolbarIdentifiers() const;
  QToolBar* toolbar() const { return toolbar_.data(); }
  unsigned toolbarDisplay() const { return toolbarDisplay_; }
  const std::vector<std::string>& toolbarAllowed() const { return toolbarAllowed_; }
  const std::vector<std::string>& toolbarDefault() const { return toolbarDefault_; }
  // The customisation dialog, window-modal (for tests: null when closed).
  class Customisation;
  Customisation* customisation() const { return customisation_.data(); }
  void customiseToolbar();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Sends a form through the delegate, then validates the window's items.
  void send(std::shared_ptr<KIVOQKAForm> form);
  // While held, the frame and order stores that fall due wait; released,
  // the ones that waited go (with the frame and order as they are then).
  void holdWindowState(bool held);
  bool windowStateHeld() const { return windowStateHeld_; }
  // The "set window state" inputs of the window's frame as it is now.
  local::Array windowStateInputs() const;
  void promptAnswered(int returnCode, const local::Array& options, const std::string& relativePath);
  // The toolbar catalogue after the menus (changed: the identifiers whose
  // menu items are new or changed).
  void updateToolbarCatalogue(const local::Dictionary* menus, const std::set<std::string>& changed);
  // itemForItemIdentifier: a new toolbar action, or null when no menu item
  // has the identifier; inToolbar false for the dialog's list.
  QAction* toolbarItem(const std::string& identifier, bool inToolbar);
  // updateToolbarItem:withItem:inToolbar:
  void updateToolbarItem(QAction* item, const local::Dictionary& menuItem, bool inToolbar);
  // Makes the toolbar's items these, item by item: items in place stay.
  void editToolbar(const std::vector<std::string>& identifiers);

 private:
  QPointer<QMainWindow> window_;
  KIVOQKAWindowControllerDelegate* delegate_ = nullptr;
  KIVOQKADynamicMenu windowMenus_;
  KIVOQKAUndoManager undoManager_;
  std::string menusStateRelativePath_;
  QTimer windowStateTimer_;
  QElapsedTimer windowStateLastModified_;
  bool windowStateHeld_ = false, windowPositionDue_ = false, windowOrderDue_ = false;
  std::shared_ptr<KIVOQKAForm> windowStateSetter_;
  std::optional<std::string> windowOrderAbove_;
  std::shared_ptr<KIVOQKAForm> windowOrderSetter_;
  QPointer<QMessageBox> prompt_;
  std::optional<std::string> lastPromptID_;
  bool initialStateApplied_ = false;
  bool closed_ = false;

  QPointer<QToolBar> toolbar_;
  std::vector<std::string> toolbarAllowed_, toolbarDefault_, toolbarItems_;
  unsigned toolbarDisplay_ = 0;
  std::optional<local::Dictionary> setToolbarItemsForm_;
  int ignoreToolbarItemsChanges_ = 0;
  std::string toolbarStateRelativePath_;
  QPointer<Customisation> customisation_;
};

// The toolbar's customisation dialog: the allowed items (palette labels,
// pictures fetched at once, no pull-downs), the toolbar's items (add,
// remove, up, down) and the style. Every change shows in the toolbar at
// once; its closing stores the toolbar's state.
class KIVOQKAWindowController::Customisation : public QDialog {
 public:
  explicit Customisation(KIVOQKAWindowController& controller);
  const std::vector<std::string>& identifiers() const { return identifiers_; }
  std::vector<std::string> allowedLabels() const;
  void addItem(const std::string& identifier, int at);
  void removeItem(int at);
  void moveItem(int from, int to);
  void setDisplay(unsigned mode);

 protected:
  void done(int result) override;

 private:
  void apply();
  void refresh();

  KIVOQKAWindowController& controller_;
  QListWidget* allowed_;
  QListWidget* shown_;
  QComboBox* style_;
  std::vector<std::string> identifiers_;
};

}  // namespace app::window

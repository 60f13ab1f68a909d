/*
 * Drives one main window from the descriptions it is given and reports back by sending forms
 * through its delegate. updateWindow spreads a description over the menus, toolbar, frame, title,
 * prompt and undo stacks; menu items, prompt buttons and undo entries all end in send, which then
 * validates the items again. The event filter watches the window's moves, closing and activation,
 * and stores its frame after a quiet time and its place in the window order. That order and the
 * restoring flag are shared by all controllers, and storing is skipped while restoring.
 */
#include "app/window/window_controller.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <algorithm>
#include <cmath>
#include <utility>

#include "app/window/utilities.h"
#include "base/log.h"
#include "local/screen.h"

namespace app::window {

namespace {

using base::reflect::Any;
using local::KIVOQKLEncoding;

// The property of actions that perform their form.
constexpr char kPerformsMenuItem[] = "kivoPerformsMenuItem";
// The interval (and the quiet time) of the frame store.
constexpr int kWindowStateInterval = 1000;

// One flag for all controllers: while it is set, neither frames nor the window order are stored.
bool restoring = false;

// The described windows, the last activated first.
std::vector<QPointer<QWidget>>& activationOrder() {
  // The pointers turn null when a window is destroyed, so readers must skip nulls; forget drops
  // them along the way.
  static std::vector<QPointer<QWidget>> windows;
  return windows;
}

void forget(QWidget* window) {
  auto& windows = activationOrder();
  std::erase_if(windows, [window](const QPointer<QWidget>& w) { return w.isNull() || w.data() == window; });
}

local::Dictionary input(const char* name, std::string value) {
  return {{"name", Any(std::string(name))}, {"value", Any(std::move(value))}};
}

// Rounds to the nearest whole number, so 10.6 gives \"11\", while rectOf cuts the fraction off and
// gives 10.
std::string wholeText(double value) { return std::to_string(std::lround(value)); }

QRect rectOf(const local::Rect& r) {
  return QRect(static_cast<int>(r.x), static_cast<int>(r.y), static_cast<int>(r.width), static_cast<int>(r.height));
}

std::string describeItem(QObject* item) {
  if (auto* action = qobject_cast<QAction*>(item)) return action->text().toStdString();
  return item->metaObject()->className();
}

}  // namespace

// The window must not be null: it is used here at once. It joins the end of the activation order
// and moves to the front when it is first activated.
KIVOQKAWindowController::KIVOQKAWindowController(QMainWindow* window) : window_(window) {
  undoManager_.setDelegate(this);
  windowStateTimer_.setInterval(kWindowStateInterval);
  windowStateTimer_.setTimerType(Qt::CoarseTimer);
  connect(&windowStateTimer_, &QTimer::timeout, this, [this] { windowStateTimerFired(); });
  window_->installEventFilter(this);
  activationOrder().emplace_back(window_.data());
}

KIVOQKAWindowController::~KIVOQKAWindowController() { close(); }

bool KIVOQKAWindowController::restoringState() { return restoring; }
void KIVOQKAWindowController::setRestoringState(bool value) { restoring = value; }

std::vector<QWidget*> KIVOQKAWindowController::orderedWindows() {
  std::vector<QWidget*> out;
  for (const QPointer<QWidget>& w : activationOrder())
    if (w) out.push_back(w.data());
  return out;
}

void KIVOQKAWindowController::updateWindow(const local::Dictionary& description, const std::string& relativePath) {
  if (!window_) return;
  std::string identifier = window_->objectName().toStdString();
  // A description without an \"id\" keeps the name the window has, which is also its identifier in
  // the stored window order.
  window_->setObjectName(
      QString::fromStdString(KIVOQKLEncoding::stringFromDictionary(description, "id", identifier).value_or("")));
  updateMenus(KIVOQKLEncoding::dictionaryFromDictionary(description, "menus", nullptr), "");
  const local::Dictionary* toolbar = KIVOQKLEncoding::dictionaryFromDictionary(description, "toolbar", nullptr);
  updateToolbarState(toolbar, relativePath);
  updateState(KIVOQKLEncoding::dictionaryFromDictionary(description, "state", nullptr));
  window_->setWindowModified(KIVOQKLEncoding::boolFromDictionary(description, "unsavedChanges", false));
  std::string title = KIVOQKLEncoding::stringFromDictionary(description, "title",
                                                            QGuiApplication::applicationDisplayName().toStdString())
                          .value_or("");
  // "[*]" is where Qt draws the edited mark.
  window_->setWindowTitle(QString::fromStdString(title) + QStringLiteral("[*]"));
  // Looks a form up in the window's menus, so it must run after updateMenus has taken in this
  // description's. When the form is absent the setter is null, and the matching store method then
  // does nothing.
  auto setter = [&](const char* identifier) -> std::shared_ptr<KIVOQKAForm> {
    const local::Dictionary* form = windowMenus_.formWithIdentifier(std::string(identifier));
    if (form == nullptr) return nullptr;
    return std::make_shared<KIVOQKAForm>(this, form, std::nullopt, std::nullopt, relativePath);
  };
  windowStateSetter_ = setter("set window state");
  windowOrderAbove_ = KIVOQKLEncoding::stringFromDictionary(description, "orderAbove", std::nullopt);
  windowOrderSetter_ = setter("set window order");
  updateToolbarState(toolbar, relativePath);
  updatePrompt(KIVOQKLEncoding::dictionaryFromDictionary(description, "prompt", nullptr), relativePath);
  updateUndoables(KIVOQKLEncoding::dictionaryFromDictionary(description, "undoables", nullptr), relativePath);
  // Comes last, as the items' enabled state depends on the menus taken in above.
  validateWindowItems();
}

std::set<std::string> KIVOQKAWindowController::updateMenus(const local::Dictionary* menus,
                                                           const std::string& relativePath) {
  menusStateRelativePath_ = relativePath;
  // Stands in when there are no menus or they have no \"menu\", so setMenu is still called and can
  // replace what it held. It is static so that the pointer to it stays valid.
  static const Any none;
  const Any* items = &none;
  if (menus != nullptr)
    if (auto it = menus->find("menu"); it != menus->end()) items = &it->second;
  std::set<std::string> changed =
      windowMenus_.setMenu(*items, delegate_, [this](QAction& item) { performMenuItem(&item); });
  updateToolbarCatalogue(menus, changed);
  return changed;
}

void KIVOQKAWindowController::updateState(const local::Dictionary* state) {
  if (initialStateApplied_ || !window_) return;
  QRect frame = rectOf(KIVOQKLEncoding::rectFromDictionary(state, "window", {}));
  // The stored screen is only checked for a size; the frame is applied without being scaled or
  // moved by it.
  QRect screen = rectOf(KIVOQKLEncoding::rectFromDictionary(state, "screen", {}));
  // Applied by the first description that holds a frame: a description
  // without one (the disconnected toolbar's, at launch) left the frame the
  // user had stored unused for the window's life.
  if (frame.width() <= 0 || frame.height() <= 0 || screen.width() <= 0 || screen.height() <= 0) return;
  initialStateApplied_ = true;
  // Inside the free area even on the screen it was stored on: a frame left
  // partly off the screen, or stored without the window manager's frame
  // (or under another's), would keep the title bar out of reach.
  window_->setGeometry(frame);
  local::platform::keepWithinScreen(window_.data());
}

void KIVOQKAWindowController::updatePrompt(const local::Dictionary* prompt, const std::string& relativePath) {
  if (prompt == nullptr) {
    if (prompt_) {
      // prompt_ is cleared before the box is closed, so it no longer points at a box on its way
      // out. done does not emit buttonClicked, so a withdrawn prompt sends no form.
      QMessageBox* withdrawn = prompt_.data();
      prompt_.clear();
      withdrawn->done(-1001);
      withdrawn->hide();
      withdrawn->deleteLater();
    }
    // Forgetting the id lets a later prompt with the same id be shown again.
    lastPromptID_.reset();
    return;
  }
  std::string id = KIVOQKLEncoding::stringFromDictionary(prompt, "id", "").value_or("");
  // Descriptions may repeat a prompt. The same id leaves an open box alone and does not bring back
  // one already answered, even if its text or options differ.
  if (lastPromptID_ == id) return;
  lastPromptID_ = id;
  if (prompt_) prompt_->deleteLater();
  auto* box = new QMessageBox(window_);
  box->setText(QString::fromStdString(KIVOQKLEncoding::stringFromDictionary(prompt, "label", "").value_or("")));
  box->setInformativeText(
      QString::fromStdString(KIVOQKLEncoding::stringFromDictionary(prompt, "description", "").value_or("")));
  static const local::Array noOptions;
  // Copied, because the button handler below uses the options long after this description has been
  // handled.
  const local::Array options = *KIVOQKLEncoding::arrayFromDictionary(prompt, "options", &noOptions);
  std::vector<QAbstractButton*> buttons;
  QPushButton* cancel = nullptr;
  for (const Any& element : options) {
    const local::Dictionary* option = element.As<local::Dictionary>();
    const local::Dictionary* form = KIVOQKLEncoding::dictionaryFromDictionary(option, "form", nullptr);
    bool destructive = KIVOQKLEncoding::boolFromDictionary(form, "destructive", false);
    const std::string text = KIVOQKLEncoding::stringFromDictionary(option, "text", "").value_or("");
    QPushButton* button = box->addButton(QString::fromStdString(text),
                                         destructive ? QMessageBox::DestructiveRole : QMessageBox::ActionRole);
    if (auto tooltip = KIVOQKLEncoding::stringFromDictionary(option, "tooltip", std::nullopt))
      button->setToolTip(QString::fromStdString(*tooltip));
    // The option's key equivalent chooses it, alone or with Ctrl, as a
    // menu item's would.
    const std::string shortcut = KIVOQKLEncoding::stringFromDictionary(option, "shortcut", "").value_or("");
    if (QKeySequence keys = KIVOQKLEncoding::keySequence(shortcut, false); !keys.isEmpty()) {
      button->setShortcut(keys);
      // With Ctrl in the shortcut, the bare key works as well: for Ctrl+D the button takes Ctrl+D
      // and an extra shortcut takes D. The plain sequence is built from the key alone, so Shift or
      // Alt is dropped too.
      if (QKeySequence plain(keys[0].key()); keys[0].keyboardModifiers() & Qt::ControlModifier) {
        auto* alone = new QShortcut(plain, box);
        connect(alone, &QShortcut::activated, button, &QAbstractButton::click);
      }
    }
    // Escape takes the cancel option, known by its form or its text, as
    // every dialog of the desktop's does.
    if (cancel == nullptr && (KIVOQKLEncoding::stringFromDictionary(form, "id", "") == "cancel" || text == "Cancel"))
      cancel = button;
    // Each option adds exactly one button, in order, so a button's position here is its option's
    // index.
    buttons.push_back(button);
  }
  // Return takes the first option.
  if (!buttons.empty()) box->setDefaultButton(static_cast<QPushButton*>(buttons.front()));
  box->setEscapeButton(cancel);
  // The answer is 1000 plus the button's position, so the third button gives 1002 and
  // promptAnswered takes index 2. A button not in the list gives the number of options as its
  // index, which is out of bounds there.
  connect(box, &QMessageBox::buttonClicked, this, [this, buttons, options, relativePath](QAbstractButton* clicked) {
    auto at = std::ranges::find(buttons, clicked);
    promptAnswered(1000 + static_cast<int>(at - buttons.begin()), options, relativePath);
  });
  box->setWindowModality(Qt::WindowModal);
  prompt_ = box;
  // open returns at once, so the answer arrives later through buttonClicked. The box is kept in
  // prompt_ after that, until another prompt or a withdrawal deletes it.
  box->open();
}

void KIVOQKAWindowController::promptAnswered(int returnCode, const local::Array& options,
                                             const std::string& relativePath) {
  // The code of a withdrawn prompt, which is not an answer and is not logged.
  if (returnCode == -1001) return;
  int64_t index = static_cast<int64_t>(returnCode) - 1000;
  if (returnCode < 1000 || index >= static_cast<int64_t>(options.size())) {
    base::LogPrintf("prompt option is out of bounds: %d", index);
    return;
  }
  const local::Dictionary* form =
      KIVOQKLEncoding::dictionaryFromDictionary(options[static_cast<size_t>(index)], "form", nullptr);
  send(std::make_shared<KIVOQKAForm>(this, form, std::nullopt, "prompt", relativePath));
}

void KIVOQKAWindowController::updateUndoables(const local::Dictionary* undoables, const std::string& relativePath) {
  // Copies each list, since the queued call below runs after the description may be gone. A
  // missing list becomes nullopt, which empties that stack.
  auto list = [&](const char* key) -> std::optional<local::Array> {
    const local::Array* a = KIVOQKLEncoding::arrayFromDictionary(undoables, key, nullptr);
    return a ? std::optional<local::Array>(*a) : std::nullopt;
  };
  QMetaObject::invokeMethod(
      this,
      [this, undo = list("undoables"), redo = list("redoables"), relativePath] {
        // The path is set with the stacks in one queued call, so an undone entry's form is sent
        // with the path of the description it came from.
        undoManager_.setRelativePath(relativePath);
        undoManager_.setUndoables(undo);
        undoManager_.setRedoables(redo);
      },
      Qt::QueuedConnection);
}

void KIVOQKAWindowController::sessionStateDidChange(local::KIVOQKLSessionState state) {
  // Only these two states drop what the session supplied; the others leave the menus, toolbar and
  // stacks as they are.
  if (state != local::KIVOQKLSessionStateConnecting && state != local::KIVOQKLSessionStateDisconnected) return;
  QMetaObject::invokeMethod(
      this,
      [this] {
        undoManager_.setUndoables(std::nullopt);
        undoManager_.setRedoables(std::nullopt);
        // The menus are restored before the items are validated, so that validation no longer
        // finds the old session's forms.
        windowMenus_.restore();
        toolbarAllowed_.clear();
        toolbarDefault_.clear();
        toolbarItems_.clear();
        toolbarDisplay_ = 0;
        setToolbarItemsForm_.reset();
        validateWindowItems();
      },
      Qt::QueuedConnection);
}

KIVOQKADynamicMenuQueue KIVOQKAWindowController::respondingQueue() { return KIVOQKADynamicMenuQueue({&windowMenus_}); }

QAction* KIVOQKAWindowController::addDaemonMenuItem(QMenu* menu, const char* id, const QString& text,
                                                    const QKeySequence& shortcut, std::function<void()> perform) {
  QAction* action = menu->addAction(text);
  action->setObjectName(id);
  if (!shortcut.isEmpty()) action->setShortcut(shortcut);
  connectMenuItem(action, std::move(perform));
  return action;
}

void KIVOQKAWindowController::connectMenuItem(QAction* action, std::function<void()> perform) {
  // Marks the item as one whose enabled state is decided here. Items without the mark count as
  // valid and are never disabled by validateMenuItem.
  action->setProperty(kPerformsMenuItem, true);
  if (perform)
    connect(action, &QAction::triggered, this, [perform = std::move(perform)] { perform(); });
  else
    connect(action, &QAction::triggered, this, [this, action] { performMenuItem(action); });
}

void KIVOQKAWindowController::connectMenu(QMenu* menu) {
  // Validates when the menu is about to open, so that it shows the current texts and states.
  connect(menu, &QMenu::aboutToShow, this, [this, menu] {
    for (QAction* action : menu->actions()) validateMenuItem(action);
  });
}

void KIVOQKAWindowController::performMenuItem(QObject* sender) {
  if (!userInterfaceItemIdentifier(sender)) return;
  send(std::make_shared<KIVOQKAForm>(this, formFromUserInterfaceItem(sender), std::nullopt, std::nullopt,
                                     menusStateRelativePath_));
}

bool KIVOQKAWindowController::validateMenuItem(QAction* item) {
  if (auto identifier = userInterfaceItemIdentifier(item)) {
    if (KIVOQKADynamicMenuItem* look = respondingQueue().dynamicMenuForIdentifier(*identifier)) {
      // Must come before updateMenuItem, which changes the item: afterwards its own look could no
      // longer be noted.
      windowMenus_.noteOriginal(*item);
      look->updateMenuItem(*item);
    }
  }
  bool enabled = validateUserInterfaceItem(item);
  if (item->property(kPerformsMenuItem).toBool()) item->setEnabled(enabled);
  return enabled;
}

// An unmarked item is valid. A marked one needs an identifier and a form to send, so it is
// disabled when neither the menus nor the item itself supply one.
bool KIVOQKAWindowController::validateUserInterfaceItem(QObject* item) {
  if (!item->property(kPerformsMenuItem).toBool()) return true;
  if (!userInterfaceItemIdentifier(item)) {
    base::LogPrintf("user interface item missing identifier: %s", describeItem(item));
    return false;
  }
  return formFromUserInterfaceItem(item) != nullptr;
}

void KIVOQKAWindowController::validateWindowItems() {
  if (!window_) return;
  const QList<QAction*> toolbarItems = toolbar_ ? toolbar_->actions() : QList<QAction*>();
  // The search goes through all descendants of the window, so actions owned by its menus are
  // reached as well as its own.
  for (QAction* action : window_->findChildren<QAction*>()) {
    if (toolbarItems.contains(action)) {
      // A toolbar item keeps its own look, refreshed when its menu item
      // changes; only whether it is enabled is decided here.
      if (action->property(kPerformsMenuItem).toBool()) action->setEnabled(validateUserInterfaceItem(action));
    } else if (action->property(kPerformsMenuItem).toBool() || !action->objectName().isEmpty()) {
      validateMenuItem(action);
    }
  }
}

const local::Dictionary* KIVOQKAWindowController::formFromUserInterfaceItem(QObject* item) {
  // A form from the described menus wins over the one carried by the action. An item that is not
  // an action has only the first source.
  if (const local::Dictionary* form = respondingQueue().formWithIdentifier(userInterfaceItemIdentifier(item)))
    return form;
  if (auto* action = qobject_cast<QAction*>(item)) return KIVOQKLEncoding::menuItemForm(*action);
  return nullptr;
}

void KIVOQKAWindowController::windowStateModified() {
  // Each move or resize restarts the quiet time but leaves a running timer alone, so a drag costs
  // little and the frame is not stored at every step.
  windowStateLastModified_.restart();
  if (!windowStateTimer_.isActive()) windowStateTimer_.start();
}

void KIVOQKAWindowController::windowStateTimerFired() {
  // For changes at 0 and 600 ms, the tick at about 1000 finds 400 ms of quiet and waits; the one
  // at about 2000 finds 1400, stops the timer and stores the frame.
  if (windowStateLastModified_.isValid() && windowStateLastModified_.elapsed() < kWindowStateInterval) return;
  windowStateTimer_.stop();
  if (windowStateHeld_) {
    // While held, the store is only noted; holdWindowState(false) makes it up, once however many
    // ticks came due.
    windowPositionDue_ = true;
    return;
  }
  storeWindowPosition();
}

void KIVOQKAWindowController::holdWindowState(bool held) {
  windowStateHeld_ = held;
  if (held) return;
  // Each flag is cleared as it is read, so one release stores at most once. The hold is already
  // off here, or storeWindowOrder would just note itself as due again.
  if (std::exchange(windowPositionDue_, false)) storeWindowPosition();
  if (std::exchange(windowOrderDue_, false)) storeWindowOrder();
}

local::Array KIVOQKAWindowController::windowStateInputs() const {
  // geometry() leaves out the window manager's frame, which matches the setGeometry call in
  // updateState. Without a window or a screen the values are zeros.
  QRect frame = window_ ? window_->geometry() : QRect();
  QScreen* on = window_ ? window_->screen() : nullptr;
  QRect screen = on ? on->geometry() : QRect();
  return {Any(input("window x", wholeText(frame.x()))),       Any(input("window y", wholeText(frame.y()))),
          Any(input("window height", wholeText(frame.height()))), Any(input("window width", wholeText(frame.width()))),
          Any(input("screen x", wholeText(screen.x()))),       Any(input("screen y", wholeText(screen.y()))),
          Any(input("screen height", wholeText(screen.height()))), Any(input("screen width", wholeText(screen.width())))};
}

void KIVOQKAWindowController::storeWindowPosition() {
  // The setter is absent until a description's menus supply its form. A hold is not checked here
  // but in the timer, so the store on closing goes ahead regardless.
  if (!windowStateSetter_ || restoringState()) return;
  send(windowStateSetter_->copyWithAdditionalInputs(windowStateInputs()));
}

void KIVOQKAWindowController::storeWindowOrder() {
  if (!windowOrderSetter_ || restoringState()) return;
  if (windowStateHeld_) {
    windowOrderDue_ = true;
    return;
  }
  local::Array inputs;
  // One \"window id\" per window, the last activated first. Windows without an object name are
  // left out, as they could not be identified.
  for (QWidget* w : orderedWindows())
    if (auto identifier = userInterfaceItemIdentifier(w)) inputs.emplace_back(input("window id", *identifier));
  send(windowOrderSetter_->copyWithAdditionalInputs(std::move(inputs)));
}

void KIVOQKAWindowController::applyWindowOrder() {
  // The window named is found and forgotten; nothing is moved.
  windowOrderAbove_.reset();
}

void KIVOQKAWindowController::undoSubmitForm(KIVOQKAUndoManager& undoManager, const local::Dictionary& form) {
  send(std::make_shared<KIVOQKAForm>(this, &form, std::nullopt, std::nullopt, undoManager.relativePath()));
}

void KIVOQKAWindowController::send(std::shared_ptr<KIVOQKAForm> form) {
  if (delegate_ != nullptr) delegate_->sendForm(std::move(form));
  // Runs even without a delegate, when the form itself is dropped, so the items' state is
  // refreshed after every attempt.
  validateWindowItems();
}

bool KIVOQKAWindowController::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_.data()) {
    switch (event->type()) {
      case QEvent::Move:
      case QEvent::Resize:
        windowStateModified();
        break;
      case QEvent::Close:
        // Stored now, with the frame the window had, not once it is gone.
        windowStateTimer_.stop();
        storeWindowPosition();
        storeToolbarState();
        break;
      case QEvent::WindowActivate: {
        auto& windows = activationOrder();
        // Removed first, then put in front, so the window appears once: with A, B, activating B
        // gives B, A.
        forget(window_.data());
        windows.insert(windows.begin(), QPointer<QWidget>(window_.data()));
        // Stored from the event loop once this event has been handled; with this object as
        // context, the call is dropped if the controller is destroyed before then.
        QTimer::singleShot(0, this, [this] { storeWindowOrder(); });
        validateWindowItems();
        break;
      }
      default:
        break;
    }
  }
  // The event is only watched: the base class returns false, so the window still handles it
  // itself.
  return QObject::eventFilter(watched, event);
}

void KIVOQKAWindowController::close() {
  if (closed_) return;
  // Set before anything else, so a second call, such as the destructor's after an explicit close,
  // does nothing.
  closed_ = true;
  if (!window_) return;
  // The filter is still installed here, so the Close event passes through eventFilter and stores
  // the frame and the toolbar. Removing the filter first would lose that store.
  window_->close();
  window_->removeEventFilter(this);
  windowStateTimer_.stop();
  forget(window_.data());
  QMainWindow* window = window_.data();
  // Cleared before the deferred deletion, so methods called in between find no window and return
  // early.
  window_.clear();
  window->deleteLater();
}

}  // namespace app::window

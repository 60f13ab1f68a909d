#include "app/editor/editor_controller.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMainWindow>
#include <QMenuBar>
#include <QPointer>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <optional>
#include <cmath>
#include <set>

#include "app/window/layout.h"
#include "base/format.h"
#include "base/log.h"
#include "local/platform.h"
#include "local/screen.h"

namespace app::editor {

using app::window::KIVOQKALayout;

// ---- The background -------------------------------------------------------------------------

KIVOQKAEditorView::KIVOQKAEditorView(QWidget* parent) : QWidget(parent) {
  setObjectName("KIVOQKAEditorViewController");
}

QColor KIVOQKAEditorView::backgroundColor() {
  const QColor mid = QApplication::palette().color(QPalette::Mid);
  auto mix = [](int c) { return static_cast<int>(std::lround(c + (255 - c) * 0.95)); };
  return QColor(mix(mid.red()), mix(mid.green()), mix(mid.blue()));
}

void KIVOQKAEditorView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), backgroundColor());
}

// ---- The stack of item views -------------------------------------------------------------------

KIVOQKAEditorViewController::KIVOQKAEditorViewController() : view_(new KIVOQKAEditorView) {
  layout_ = new QVBoxLayout(view_);
  layout_->setContentsMargins(0, 0, 0, 3 * KIVOQKALayout::spacer());
  layout_->setSpacing(0);
  layout_->addStretch(1);
}

KIVOQKAEditorViewController::~KIVOQKAEditorViewController() = default;

std::vector<KIVOQKAEditorItemView*> KIVOQKAEditorViewController::views() const {
  std::vector<KIVOQKAEditorItemView*> out;
  for (int i = 0; i < layout_->count(); ++i)
    if (auto* v = qobject_cast<QWidget*>(layout_->itemAt(i)->widget()))
      out.push_back(static_cast<KIVOQKAEditorItemView*>(v));
  return out;
}

namespace {

// The identifier of the view that holds the widget, or none.
std::optional<std::string> viewHolding(QWidget* widget, const std::map<std::string, KIVOQKAEditorItemView*>& views) {
  for (QWidget* w = widget; w != nullptr; w = w->parentWidget())
    for (const auto& [id, view] : views)
      if (view == w) return id;
  return std::nullopt;
}

// Whether Tab stops at the widget itself: a widget that is another's focus
// proxy (an editable combo box's field) is reached through that one.
bool tabStop(QWidget* widget, QWidget* within) {
  if (!(widget->focusPolicy() & Qt::TabFocus)) return false;
  for (QWidget* up = widget->parentWidget(); up != nullptr && up != within->parentWidget(); up = up->parentWidget())
    if (up->focusProxy() == widget) return false;
  return true;
}

// The widgets of the view that Tab stops at, in the order the row shows
// them: its leading margin, its content, its trailing margin, each in the
// order the window's focus chain has their widgets (made together, in the
// order they are laid out).
std::vector<QWidget*> tabStops(KIVOQKAEditorItemView* view, const std::map<QWidget*, int>& chain) {
  std::vector<QWidget*> out;
  for (QWidget* part : {static_cast<QWidget*>(view->leadingMargin()), view->contentView(),
                        static_cast<QWidget*>(view->trailingMargin())}) {
    std::vector<QWidget*> stops;
    for (QWidget* w : part->findChildren<QWidget*>())
      if (tabStop(w, view)) stops.push_back(w);
    std::ranges::stable_sort(stops, {}, [&](QWidget* w) {
      auto at = chain.find(w);
      return at != chain.end() ? at->second : INT_MAX;
    });
    out.insert(out.end(), stops.begin(), stops.end());
  }
  return out;
}

// Where each widget of the window stands in its focus chain.
std::map<QWidget*, int> focusChainOf(QWidget* window) {
  std::map<QWidget*, int> chain;
  int n = 0;
  for (QWidget* w = window->nextInFocusChain(); w != nullptr && w != window && !chain.contains(w);
       w = w->nextInFocusChain())
    chain.emplace(w, n++);
  return chain;
}

}  // namespace

void KIVOQKAEditorViewController::orderTabStops() {
  // A view added later joins the end of the window's focus chain: Tab went
  // from a row to the rows added since, at the bottom, and back. The chain
  // is laid again in the rows' order, top to bottom.
  const std::map<QWidget*, int> chain = focusChainOf(view_->window());
  QWidget* previous = nullptr;
  for (KIVOQKAEditorItemView* view : views()) {
    for (QWidget* stop : tabStops(view, chain)) {
      if (previous != nullptr) QWidget::setTabOrder(previous, stop);
      previous = stop;
    }
  }
}

base::Error KIVOQKAEditorViewController::update(const std::vector<std::shared_ptr<KIVOQKAEditorItem>>& items,
                                                std::optional<QPointer<QWidget>> focused) {
  std::set<std::string> identifiers;
  for (const auto& item : items) {
    const std::string id = item->identifier().value_or("");
    if (!identifiers.insert(id).second)
      return local::MakeError("KIVOQKAEditorViewController", 1, {},
                              local::Error::Described(base::Sprintf("duplicate editor item identifier: %s", id)));
  }
  std::vector<std::string> removed;
  for (const auto& [id, view] : current_)
    if (!identifiers.contains(id)) removed.push_back(id);
  bool added = false;
  for (const std::string& id : identifiers) added = added || !current_.contains(id);
  if (!added && removed.empty()) return {};

  // The row that has the focus, and where it stands: a row that goes with
  // it (a margin button that turns its row into a field, "Use Default"
  // that turns it back) hands the focus to the row that takes its place;
  // a row that stays but hides or disables the focused part (a heading's
  // Add, which adds the rows after it) hands it to the rows after it
  // (the toolkit's own hand-over went on to the next stop of the old
  // chain, past the rows the update adds).
  std::optional<size_t> focusedAt;
  QPointer<QWidget> focusedPart = focused.value_or(QPointer<QWidget>(QApplication::focusWidget()));
  KIVOQKAEditorItemView* keptFocused = nullptr;
  if (std::optional<std::string> holder = viewHolding(focusedPart, current_)) {
    if (std::ranges::find(removed, *holder) != removed.end()) {
      std::vector<KIVOQKAEditorItemView*> shown = views();
      if (auto at = std::ranges::find(shown, current_.at(*holder)); at != shown.end()) focusedAt = at - shown.begin();
    } else {
      keptFocused = current_.at(*holder);
    }
  }

  std::map<std::string, KIVOQKAEditorItemView*> working = current_;
  for (const std::string& id : removed) {
    KIVOQKAEditorItemView* view = working[id];
    layout_->removeWidget(view);
    view->deleteLater();
    view->hide();
    working.erase(id);
  }
  // Every view in list order, the stretch last: the stack's bottom.
  for (const auto& [id, view] : working) layout_->removeWidget(view);
  int at = 0;
  for (const auto& item : items) {
    const std::string id = item->identifier().value_or("");
    KIVOQKAEditorItemView* view = nullptr;
    if (auto found = working.find(id); found != working.end()) {
      view = found->second;
      view->setItem(item.get());
    } else {
      view = item->viewController();
      if (view == nullptr) continue;  // an unknown type
      working[id] = view;
    }
    layout_->insertWidget(at++, view);
    view->show();
  }
  current_ = std::move(working);
  if (added) orderTabStops();
  if (keptFocused != nullptr && (!focusedPart || !focusedPart->isVisibleTo(view_) || !focusedPart->isEnabled())) {
    std::vector<KIVOQKAEditorItemView*> shown = views();
    if (auto at = std::ranges::find(shown, keptFocused); at != shown.end()) focusedAt = at - shown.begin() + 1;
  }
  if (focusedAt) {
    // The first stop of the row now where the focused one stood (the row
    // that took its place, or the one after it), else of the next row that
    // has one, else of the last one before.
    std::vector<KIVOQKAEditorItemView*> shown = views();
    const std::map<QWidget*, int> chain = focusChainOf(view_->window());
    auto stopOf = [&](KIVOQKAEditorItemView* view) -> QWidget* {
      for (QWidget* stop : tabStops(view, chain))
        if (stop->isVisibleTo(view_) && stop->isEnabled()) return stop;
      return nullptr;
    };
    QWidget* next = nullptr;
    const size_t from = std::min(*focusedAt, shown.empty() ? 0 : shown.size() - 1);
    for (size_t i = from; next == nullptr && i < shown.size(); ++i)
      next = stopOf(shown[i]);
    for (size_t i = from; next == nullptr && i-- > 0;) next = stopOf(shown[i]);
    // As Tab would: a field's text is selected, so typing replaces it.
    if (next != nullptr) next->setFocus(Qt::TabFocusReason);
  }
  return {};
}

// ---- The window ----------------------------------------------------------------------------

KIVOQKAEditorController::KIVOQKAEditorController(std::string identifier,
                                                 app::window::KIVOQKAWindowControllerDelegate* delegate)
    : KIVOQKAWindowController(new QMainWindow),
      editorIdentifier_(std::move(identifier)),
      editorViewController_(std::make_unique<KIVOQKAEditorViewController>()) {
  setDelegate(delegate);
  QMainWindow* w = window();
  w->setObjectName(QString::fromStdString("editor-" + editorIdentifier_));
  w->setWindowTitle("-");
  auto* content = new QWidget;
  content->setObjectName("window-contentview");
  const int readable = KIVOQKALayout::readableWidth();
  content->setMinimumSize(readable, readable);
  w->setCentralWidget(content);
  auto* scroll = app::window::KIVOQKAScrollView::scrollViewWithin(content);
  scroll_ = scroll;
  // Not a stop of Tab: it shows no focus (Tab seemed to go nowhere), and
  // it scrolls to the row that has the focus.
  scroll->setFocusPolicy(Qt::NoFocus);
  QPalette palette = scroll->palette();
  palette.setColor(QPalette::Window, KIVOQKAEditorView::backgroundColor());
  scroll->setPalette(palette);
  scroll->setAutoFillBackground(true);
  app::window::KIVOQKAScrollView::embedWithinScrollView(editorViewController_->view(), scroll);
  buildMenuBar();
  const double width = 1.5 * readable;
  w->resize(static_cast<int>(std::lround(width)), static_cast<int>(std::lround(1.41 * width)));
  KIVOQKALayout::positionWindow(w, 7);
  keepWithinScreen();
}

QRect KIVOQKAEditorController::freeArea() const {
  QMainWindow* w = window();
  QScreen* screen = w != nullptr && w->screen() != nullptr ? w->screen() : QGuiApplication::primaryScreen();
  return screen ? screen->availableGeometry() : QRect();
}

void KIVOQKAEditorController::keepWithinScreen() {
  // Inside the screen's free area, frame included (local/screen.h): its
  // title bar within reach, and the rows' trailing buttons with the
  // window's right edge; a window cascaded or widened past the area's edge
  // gets narrower or shorter before it moves. The content's least height
  // (the readable width) gives way first on a screen too low for it: the
  // rows scroll.
  QMainWindow* w = window();
  const QRect free = freeArea();
  if (w == nullptr || free.isEmpty()) return;
  const int decoration = std::max(0, w->frameGeometry().height() - w->geometry().height());
  QWidget* content = w->centralWidget();
  const int tallest = free.height() - decoration;
  if (content != nullptr && w->minimumSizeHint().height() > tallest) {
    content->setMinimumHeight(std::max(0, content->minimumHeight() - (w->minimumSizeHint().height() - tallest)));
    if (w->layout() != nullptr) w->layout()->activate();
  }
  local::platform::keepWithinScreen(w, true);
}

void KIVOQKAEditorController::fitToRows() {
  // A window narrower than the rows (margins, content and the groups'
  // insets) would cut their trailing margins off, so the rows' width is the
  // least the scroll view shows, as far as the screen's free area allows;
  // rows wider than that scroll sideways instead.
  QMainWindow* w = window();
  const int rows = editorViewController_->view()->minimumSizeHint().width();
  const int bar = scroll_->verticalScrollBar()->sizeHint().width();
  int needed = rows + bar + 2 * scroll_->frameWidth();
  bool capped = false;
  const QRect free = freeArea();
  if (w != nullptr && !free.isEmpty()) {
    // What the window holds beside the scroll view: its frame, the content
    // view's margins.
    const int beside = (w->frameGeometry().width() - w->width()) + (w->width() - scroll_->width());
    const int most = std::max(0, free.width() - std::max(0, beside));
    capped = needed > most;
    scroll_->setHorizontalScrollBarPolicy(capped ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    needed = std::min(needed, most);
  }
  scroll_->setMinimumWidth(needed);
  // The content view's own least width (the readable width) would hold
  // the window narrower.
  if (QWidget* content = w ? w->centralWidget() : nullptr)
    content->setMinimumWidth(capped ? needed : std::max(KIVOQKALayout::readableWidth(), needed));
  // The window takes its new least size now, and stays on the screen.
  if (w != nullptr && w->layout() != nullptr) w->layout()->activate();
  keepWithinScreen();
}

KIVOQKAEditorController::~KIVOQKAEditorController() {
  // The views go with the window; the items they follow go after.
  close();
}

void KIVOQKAEditorController::buildMenuBar() {
  QMenuBar* bar = window()->menuBar();
  QMenu* file = bar->addMenu(tr("File"));
  file->setObjectName("file");
  addDaemonMenuItem(file, "new editor", tr("New Event"), QKeySequence("Ctrl+N"));
  addDaemonMenuItem(file, "save", tr("Save"), QKeySequence::Save);
  QAction* closeItem = file->addAction(tr("Close"));
  closeItem->setObjectName("close window");
  closeItem->setShortcut(QKeySequence::Close);
  connect(closeItem, &QAction::triggered, this, [this] { windowShouldClose(); });
  QMenu* edit = bar->addMenu(tr("Edit"));
  edit->setObjectName("edit");
  edit->addAction(undoManager().createUndoAction(edit));
  edit->addAction(undoManager().createRedoAction(edit));
  for (QMenu* menu : {file, edit}) connectMenu(menu);
}

void KIVOQKAEditorController::updateState(const local::Dictionary& state, local::KIVOQKLSession* session,
                                          const std::string& relativePath) {
  state_ = state;
  if (const local::Dictionary* description = local::KIVOQKLEncoding::dictionaryFromDictionary(state, "window", nullptr))
    updateWindow(*description, relativePath);
  static const local::Array kNone;
  const local::Array* dictionaries = local::KIVOQKLEncoding::arrayFromDictionary(state, "items", &kNone);
  std::vector<std::shared_ptr<app::window::KIVOQKAItem>> shown(items_.begin(), items_.end());
  // Before the rows take their records: a row's own refresh may hide its
  // focused part, and the toolkit moves the focus on at once.
  QPointer<QWidget> focused = QApplication::focusWidget();
  app::window::KIVOQKAItemDifferences differences(
      shown, *dictionaries, [this, relativePath] { return std::make_shared<KIVOQKAEditorItem>(this, relativePath); },
      session);
  items_.clear();
  for (const auto& item : differences.items()) items_.push_back(std::static_pointer_cast<KIVOQKAEditorItem>(item));
  base::LogPrintf("editor %s item count: %d", editorIdentifier_, items_.size());
  if (base::Error failed = editorViewController_->update(items_, focused)) local::platform::presentError(failed);
  fitToRows();
  validateWindowItems();
  // A state after every close was answered: the daemon kept the editor.
  if (windowStateHeld() && closesUnanswered_ == 0) holdWindowState(false);
}

QPoint KIVOQKAEditorController::cascadeTopLeftFromPoint(QPoint point) {
  QMainWindow* w = window();
  if (w == nullptr) return point;
  if (point != QPoint(0, 0)) w->move(point);
  return w->pos() + QPoint(22, 22);
}

bool KIVOQKAEditorController::windowShouldClose() {
  // The frame the window has now, while the daemon still has the editor
  // (the close does not send it: the editor is gone by then). Stored
  // here, the store the frame timer had coming is this one.
  if (windowStateTimer().isActive()) {
    stopWindowStateTimer();
    storeWindowPosition();
  }
  // Until the daemon has answered and a later state shows the editor kept
  // (a prompt, say), frame and order wait: sent behind the close, they
  // would reach a daemon that has dropped the editor.
  holdWindowState(true);
  ++closesUnanswered_;
  const local::Dictionary* form = respondingQueue().formWithIdentifier(std::string("close"));
  if (form == nullptr) base::LogPrintf("missing form: %s", "close");
  QPointer<KIVOQKAEditorController> self(this);
  sendForm(std::make_shared<app::window::KIVOQKAForm>(this, form, std::nullopt, std::nullopt, ""),
           [self](std::optional<std::string>, std::shared_ptr<const local::URLResponse>, base::Error error) {
             if (error) base::LogPrintf("form[close] returned error: %v", error);
             local::platform::mainQueueAsync([self] {
               if (self) --self->closesUnanswered_;
             });
           });
  validateWindowItems();
  return false;
}

void KIVOQKAEditorController::close() {
  closing_ = true;
  KIVOQKAWindowController::close();
}

bool KIVOQKAEditorController::eventFilter(QObject* watched, QEvent* event) {
  // Shown: inside the screen with the rows it has by then (the
  // application keeps it so once it is framed too, local/screen.h).
  if (watched == window() && event->type() == QEvent::Show) keepWithinScreen();
  if (watched == window() && event->type() == QEvent::Close) {
    // Closed here once the daemon has dropped the editor: nothing more is
    // sent for it (its window's state would find no editor).
    if (closing_) return false;
    event->ignore();
    windowShouldClose();
    return true;
  }
  return KIVOQKAWindowController::eventFilter(watched, event);
}

void KIVOQKAEditorController::sendForm(std::shared_ptr<app::window::KIVOQKAForm> form) {
  if (delegate() != nullptr) delegate()->sendForm(std::move(form));
}

void KIVOQKAEditorController::sendForm(std::shared_ptr<app::window::KIVOQKAForm> form, Completion completion) {
  if (delegate() != nullptr) delegate()->sendForm(std::move(form), std::move(completion));
}

void KIVOQKAEditorController::imageWithRelativePath(const std::string& relativePath, local::Size size,
                                                    std::function<void(std::optional<local::Image>)> completion) {
  if (delegate() == nullptr) return completion(std::nullopt);
  delegate()->imageWithRelativePath(relativePath, size, std::move(completion));
}

}  // namespace app::editor

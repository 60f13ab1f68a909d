/*
 * Runs the main window: a list of rows fed by the session with the scheduler's daemon, the menus,
 * and the sheets over the window. State changes and events hop to the main thread and start
 * fetches by relative path, whose decoded answers replace what the list, window and sheets show.
 * Menu choices, rows and sheets go the other way as forms through sendForm, which handles some in
 * place and submits the rest to the session. Early forms wait in queuedForms_ until the session
 * leaves its connecting state. A command-line tool supplies update records when no session does.
 */
#include "app/main/local_controller.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QTableView>
#include <QTimer>
#include <QUrl>
#include <cmath>
#include <filesystem>
#include <functional>
#include <mutex>

#include "app/main/bundle.h"
#include "app/window/layout.h"
#include "base/format.h"
#include "base/json/json.h"
#include "base/log.h"
#include "local/extensions.h"
#include "local/platform.h"
#include "local/url_session.h"

namespace app::main {

namespace {

using app::window::KIVOQKADynamicMenu;
using app::window::KIVOQKAForm;
using app::window::KIVOQKALayout;
using base::reflect::Any;
using local::KIVOQKLEncoding;

Any S(std::string text) { return Any(std::move(text)); }

// sendForm tests the id "install" or "remove" before it looks at the last part of the action, so
// such a form starts the local installer or remover and the guide page in its action is not
// requested.
local::Dictionary formOf(std::string id, std::string action) {
  return {{"id", S(std::move(id))}, {"action", S(std::move(action))}};
}

// Looks a key up without inserting it. A missing key yields a reference to one shared empty value,
// which lives as long as the program; a found one refers into d and lasts only as long as that
// entry does.
const Any& entry(const local::Dictionary& d, const char* key) {
  static const Any none;
  auto it = d.find(key);
  return it != d.end() ? it->second : none;
}

// The path of an action and its last components (none for no URL).
struct ActionURL {
  bool valid = false;
  // Still percent-encoded, so that defaultCompletion can compare it with the path the response
  // came from.
  std::string path;
  std::vector<std::string> components;  // percent-decoded
};

// Splits an action into what sendForm and defaultCompletion test. A missing or malformed action
// leaves valid false and no components. A bare word is a relative URL and passes:
// "software-update" has that one component. For "/editor/a%20b" the path keeps "%20" while the
// components are "editor" and "a b"; empty parts from doubled or trailing slashes are dropped.
ActionURL parseAction(const std::optional<std::string>& action) {
  ActionURL out;
  if (!action) return out;
  QUrl url(QString::fromStdString(*action), QUrl::StrictMode);
  if (!url.isValid()) return out;
  out.valid = true;
  out.path = url.path(QUrl::FullyEncoded).toStdString();
  for (const QString& part : url.path(QUrl::FullyDecoded).split('/', Qt::SkipEmptyParts))
    out.components.push_back(part.toStdString());
  return out;
}

// Counts back from the end, with "" when there are too few components. For "/trigger/42/adjust", 0
// gives "adjust" and 1 gives "42", which is how sendForm gets the trigger's identifier.
std::string lastComponent(const ActionURL& url, size_t fromEnd = 0) {
  if (url.components.size() <= fromEnd) return "";
  return url.components[url.components.size() - 1 - fromEnd];
}

// Errors made by the local library carry a text meant for display, so that one is preferred;
// others fall back to their plain message.
std::string errorText(const base::Error& error) {
  if (const local::Error* e = local::AsError(error)) return e->localizedDescription();
  return error.Message();
}

// The row that explains a failed items request. The same menu item is used twice, as the row's
// button and as the one entry of its menu, so both lead to the same form.
local::Dictionary errorPrompt(const char* name, const char* description, const local::Dictionary& menuItem) {
  return {{"id", S("https-error-prompt")},
          {"type", S("prompt")},
          {"name", S(name)},
          {"description", S(description)},
          {"prompt", Any(menuItem)},
          {"menu", Any(local::Array{Any(menuItem)})}};
}

local::Dictionary errorItem(const char* name, std::string description) {
  return {{"id", S("kivo.tarnwick.local.items-error")},
          {"type", S("item")},
          {"name", S(name)},
          {"description", S(std::move(description))},
          {"icon", S("in-app:///overlay lock")}};
}

}  // namespace

// Hands the rows' forms and picture requests to the controller.
class KIVOQKALocalController::ItemDelegate : public KIVOQKALocalItemDelegate {
 public:
  explicit ItemDelegate(KIVOQKALocalController& controller) : controller_(controller) {}
  void sendForm(std::shared_ptr<KIVOQKAForm> form) override { controller_.sendForm(std::move(form)); }
  void sendForm(std::shared_ptr<KIVOQKAForm> form, Completion completion) override {
    controller_.sendForm(std::move(form), std::move(completion));
  }
  void submitForm(std::shared_ptr<KIVOQKAForm> form, Completion completion) override {
    // Replaces an empty completion with one that does nothing, so that what is passed down can be
    // called without a test. The sendForm override above needs no such step, as the controller's
    // sendForm fills in a completion of its own.
    if (!completion) completion = [](std::optional<std::string>, std::shared_ptr<const local::URLResponse>, base::Error) {};
    controller_.submitForm(form->form(), form->additionalInputs(), form->relativePath(), std::move(completion));
  }
  void imageWithRelativePath(const std::string& path, local::Size size,
                             std::function<void(std::optional<local::Image>)> completion) override {
    controller_.imageWithRelativePath(path, size, std::move(completion));
  }

 private:
  KIVOQKALocalController& controller_;
};

// The session's delegate: its events go to the main queue while the
// controller lives.
class KIVOQKALocalController::SessionDelegate : public local::KIVOQKLSessionDelegate {
 public:
  explicit SessionDelegate(KIVOQKALocalController* controller) : controller_(controller) {}
  // The controller is only looked at on the main thread.
  void sessionEventStream(local::KIVOQKLSession&, const std::vector<local::KIVOQKLEvent>& events) override {
    // Two checks are needed, because the controller can be destroyed between this call and the
    // queued block: one here under the lock, one on the main queue through the guarded pointer.
    // The events are copied into the block, since the reference is the caller's.
    QPointer<KIVOQKALocalController> controller = controllerIfAlive();
    local::platform::mainQueueAsync([controller, events] {
      if (controller) controller->sessionEvents(events);
    });
  }
  // Not an override: the constructor hands the session a state callback that reaches this through
  // a weak pointer.
  void state(local::KIVOQKLSessionState state) {
    QPointer<KIVOQKALocalController> controller = controllerIfAlive();
    local::platform::mainQueueAsync([controller, state] {
      if (controller) controller->sessionStateDidChange(state);
    });
  }
  // Called first in the controller's destructor. From then on controllerIfAlive gives null, so
  // events still arriving queue blocks that do nothing, even though the session may hold this
  // delegate a little longer.
  void forget() {
    std::lock_guard lock(mu_);
    controller_ = nullptr;
  }

 private:
  QPointer<KIVOQKALocalController> controllerIfAlive() {
    std::lock_guard lock(mu_);
    return controller_ ? guarded_ : nullptr;
  }
  // Guards controller_, which forget clears while the session may be calling from another thread.
  std::mutex mu_;
  KIVOQKALocalController* controller_;
  // Initialised from controller_, so it has to stay declared after it.
  QPointer<KIVOQKALocalController> guarded_{controller_};
};

// ---- Built-in menu items ---------------------------------------------------------------

local::Dictionary KIVOQKALocalController::softwareUpdateMenuItem() {
  return {{"id", S("softwareupdate")},
          {"type", S("item")},
          {"text", S("Check for Updates…")},
          {"help", S(page(kSoftwareUpdateGuide))},
          {"form", Any(formOf("softwareupdate", "software-update"))}};
}

local::Dictionary KIVOQKALocalController::installSchedulerMenuItem() {
  return {{"id", S("install")},
          {"type", S("item")},
          {"text", S("Install Scheduler…")},
          {"help", S(page(kInstallSchedulerGuide))},
          {"form", Any(formOf("install", page(kInstallingGuide)))},
          {"toolbarText", S("Install")},
          {"toolbarIcon", S("in-app:///toolbar-install")}};
}

// Shares the id "install" with the install item, so the toolbar and menu entries of that name can
// stand for either. respondingQueue puts this one ahead of the install item while the session is
// established. The form's own id, "remove", is what sendForm goes by.
local::Dictionary KIVOQKALocalController::removeSchedulerMenuItem() {
  return {{"id", S("install")},
          {"type", S("item")},
          {"text", S("Remove Scheduler…")},
          {"help", S(page(kRemovingGuide))},
          {"form", Any(formOf("remove", page(kRemovingGuide)))},
          {"toolbarText", S("Remove…")},
          {"toolbarIcon", S("in-app:///toolbar-install")}};
}

local::Dictionary KIVOQKALocalController::schedulerUnreachableMenuItem() {
  return {{"id", S("scheduler-unreachable")},
          {"type", S("item")},
          {"text", S("Learn More")},
          {"form", Any(formOf("scheduler-unreachable", page(kUnreachableGuide)))}};
}

// ---- Renaming in place -------------------------------------------------------------------

namespace {

// The row's view at a row of the list; null for another kind of row.
KIVOQKALocalItemView* rowViewAt(QTableView& table, int row) {
  // The row may come from rowAt, which gives -1 below the last row, or from a position remembered
  // before the list changed, so both ends are checked before the model is asked.
  if (row < 0 || row >= table.model()->rowCount()) return nullptr;
  return dynamic_cast<KIVOQKALocalItemView*>(table.indexWidget(table.model()->index(row, 0)));
}

// Whether a point of the list's viewport is on the row view's name (its
// text, not the empty rest of the field).
bool onName(QTableView& table, KIVOQKALocalItemView& cell, QPoint at) {
  QLineEdit* name = cell.name();
  // The width that counts as the name: the text plus padding on both sides and 4 pixels of slack,
  // capped at the field's width below. Were the padding 8, a 60 pixel text would take clicks over
  // 60 + 16 + 4 = 80 pixels of a 200 pixel field, and a 190 pixel text over 200, not 210.
  const int text = name->fontMetrics().horizontalAdvance(name->text()) + 2 * KIVOQKALayout::padding() + 4;
  return QRect(name->mapTo(table.viewport(), QPoint(0, 0)), QSize(std::min(name->width(), text), name->height()))
      .contains(at);
}

// A click on the name of the row selected alone begins the edit of its
// name once the time of a double click has passed without one (a double
// click anywhere on a row performs it).
// A window with a sheet passes its activation on to the sheet, which holds
// the keyboard: a main window mapped, raised or clicked after its sheet
// began (a launch's window shown a moment after the sheet that waited for
// it) left the sheet inactive, its first key lost.
class SheetTakesTheActivation final : public QObject {
 public:
  SheetTakesTheActivation(std::function<QWidget*()> sheet, QObject* parent)
      : QObject(parent), sheet_(std::move(sheet)) {}

  // The sheet is asked for at the time of the event, so the filter follows sheets that open and
  // close later. It returns false throughout: the window still handles its own activation.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::WindowActivate) return false;
    QWidget* sheet = sheet_();
    if (sheet != nullptr && sheet->isVisible()) {
      // Put off to the next turn of the event loop, since activating the sheet while the window's
      // activation is still being delivered could be undone by it. With the sheet as context the
      // call is dropped if the sheet is destroyed first.
      QTimer::singleShot(0, sheet, [sheet] {
        sheet->raise();
        sheet->activateWindow();
      });
    }
    return false;
  }

 private:
  std::function<QWidget*()> sheet_;
};

// Starts a rename from a slow click on a name. A press notes the row if it was already the one
// selected, the release on the same row starts the timer, and the timeout begins the edit. A first
// click on an unselected row thus only selects it; a second, later click renames. A press or
// double click in between cancels. It filters the viewport's events, so positions are in viewport
// coordinates.
class NameClicks : public QObject {
 public:
  NameClicks(QTableView& table, KIVOQKATable& rows) : QObject(&table), table_(table), rows_(rows) {
    wait_.setSingleShot(true);
    wait_.setInterval(QApplication::doubleClickInterval());
    connect(&wait_, &QTimer::timeout, this, [this] {
      // The list may have been refreshed during the wait; rowViewAt then gives null for a row that
      // is gone or of another kind, and nothing is edited.
      if (KIVOQKALocalItemView* cell = rowViewAt(table_, row_)) cell->beginEditingName();
      row_ = -1;
    });
  }

  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::MouseButtonPress: {
        wait_.stop();
        row_ = -1;
        auto* press = static_cast<QMouseEvent*>(event);
        // Clicks with a modifier change the selection, so they do not count as a rename.
        if (press->button() != Qt::LeftButton || press->modifiers() != Qt::NoModifier) break;
        const QPoint at = press->position().toPoint();
        const int row = table_.rowAt(at.y());
        KIVOQKALocalItemView* cell = rowViewAt(table_, row);
        if (cell == nullptr || !onName(table_, *cell, at)) break;
        // Selected before this press, and alone.
        auto selected = rows_.selectedItems();
        if (selected.size() == 1 && selected.front() == rows_.itemForTableRow(row)) row_ = row;
        break;
      }
      case QEvent::MouseButtonRelease:
        // The test for row_ >= 0 matters: below the last row rowAt gives -1, which would equal an
        // unset row_ and start the timer.
        if (row_ >= 0 && table_.rowAt(static_cast<QMouseEvent*>(event)->position().toPoint().y()) == row_)
          wait_.start();
        else
          row_ = -1;
        break;
      case QEvent::MouseButtonDblClick:
        // Qt sends press, release, double click, release. The first release may have started the
        // timer, so it is stopped here, and clearing row_ keeps the last release from starting it
        // again.
        wait_.stop();
        row_ = -1;
        break;
      default:
        break;
    }
    return false;
  }

 private:
  QTableView& table_;
  KIVOQKATable& rows_;
  QTimer wait_;
  int row_ = -1;
};

}  // namespace

// ---- Building the window -----------------------------------------------------------------

KIVOQKALocalController::KIVOQKALocalController(std::shared_ptr<local::KIVOQKLNotary> notary)
    : KIVOQKAWindowController(new QMainWindow()),
      itemDelegate_(std::make_unique<ItemDelegate>(*this)),
      sessionDelegate_(std::make_shared<SessionDelegate>(this)) {
  QMainWindow* w = window();
  w->setObjectName("local");
  std::string title = bundleDisplayName();
  w->setWindowTitle(QString::fromStdString(title.empty() ? "Tarnwick" : title));
  setDelegate(this);
  windowMenus().appendEllipsisToIdentifiers({"import schedule", "export schedule", "notify period"});

  // The list.
  auto* content = new QWidget(w);
  w->setCentralWidget(content);
  tableView_ = new QTableView(content);
  tableView_->setObjectName("items");
  KIVOQKALayout::embed(tableView_, content);
  tableView_->horizontalHeader()->hide();
  tableView_->verticalHeader()->hide();
  tableView_->horizontalHeader()->setStretchLastSection(true);
  tableView_->setAlternatingRowColors(true);
  tableView_->setSelectionBehavior(QAbstractItemView::SelectRows);
  tableView_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  tableView_->setShowGrid(false);
  tableView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tableView_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  table_ = std::make_unique<KIVOQKATable>(tableView_, this);
  table_->viewForRow = [this](int row) { return tableViewViewForRow(row); };
  // A row without a view, or whose view has no usable size hint, gets the table's default height,
  // so that no row collapses to nothing.
  table_->heightOfRow = [this](int, QWidget* view) {
    int fitting = view ? view->sizeHint().height() : 0;
    return fitting > 0 ? fitting : tableView_->verticalHeader()->defaultSectionSize();
  };
  // Rows that are not local items, and local items that say so, can not be selected; prompts and
  // notices can so be kept out of the selection sent to the daemon.
  table_->shouldSelectRow = [this](int row) {
    auto* item = dynamic_cast<KIVOQKALocalItem*>(table_->itemForTableRow(row).get());
    return item != nullptr && item->selectable();
  };
  // Changes made while table_ is replacing its rows are ignored. Otherwise a refresh from the
  // daemon would be answered with a selection request, which could bring on another refresh.
  connect(tableView_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    if (!table_->updating()) tableViewSelectionDidChange();
  });
  connect(tableView_, &QTableView::doubleClicked, this, [this](const QModelIndex& index) { performItem(index.row()); });
  // The filter goes on the viewport because that is the widget that receives a scroll area's mouse
  // events; the table is its parent and deletes it.
  tableView_->viewport()->installEventFilter(new NameClicks(*tableView_, *table_));
  w->installEventFilter(new SheetTakesTheActivation(
      [this]() -> QWidget* {
        // These three sheets are tried in this order and the first visible one gets the keyboard.
        // The pointers are guarded, so a deleted sheet reads as null.
        for (QWidget* sheet : {static_cast<QWidget*>(adjustTriggerSheet_.data()),
                               static_cast<QWidget*>(notifyPeriodSheet_.data()),
                               static_cast<QWidget*>(checkForUpdatesSheet_.data())})
          if (sheet != nullptr && sheet->isVisible()) return sheet;
        return nullptr;
      },
      w));
  // The list's menu holds items of its own, made from the entries of the
  // row's menu (or the selection's): a right click selects the row, and the
  // daemon's answer to that selection replaces the row's menu and deletes
  // its items, which would empty a menu that only borrowed them the moment
  // it shows. No parent: the window's validation is not for its items.
  tableMenu_ = new QMenu();
  tableMenu_->setObjectName("items menu");
  tableMenu_->setToolTipsVisible(true);
  tableView_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(tableView_, &QTableView::customContextMenuRequested, this, [this](const QPoint& at) {
    menuNeedsUpdate(tableView_->rowAt(at.y()));
    // An empty menu means that nothing applies at this place, a click below the rows for instance,
    // so no popup is shown.
    if (!tableMenu_->isEmpty()) tableMenu_->popup(tableView_->viewport()->mapToGlobal(at));
  });

  // The size from a reference row.
  {
    // A throwaway row gives the scale, so the window follows the font and style in use. With a
    // hint of 300 by 40 the list is at least 450 by 180 and the window starts at 600 by 360, nine
    // rows high.
    KIVOQKALocalItemView reference;
    QSize fitting = reference.sizeHint();
    int h = fitting.height() > 0 ? fitting.height() : tableView_->verticalHeader()->defaultSectionSize();
    int wide = fitting.width() > 0 ? fitting.width()
                                   : static_cast<int>(std::lround(KIVOQKALayout::minimumIconDimension() * 15.0));
    tableView_->setMinimumSize(static_cast<int>(std::lround(1.5 * wide)), static_cast<int>(std::lround(4.5 * h)));
    w->resize(static_cast<int>(std::lround(2.0 * wide)), static_cast<int>(std::lround(9.0 * h)));
    KIVOQKALayout::positionWindow(w, 8.5);
  }

  // These menus need no daemon: they let installing, removing and update checks work from the
  // application itself. respondingQueue places them after the menus the daemon describes.
  localMenu_.setMenu(Any(local::Array{Any(softwareUpdateMenuItem()), Any(installSchedulerMenuItem())}), this,
                     [this](QAction& item) { performMenuItem(&item); });
  localSessionMenu_.setMenu(Any(local::Array{Any(removeSchedulerMenuItem())}), this,
                            [this](QAction& item) { performMenuItem(&item); });
  buildMenuBar();
  // From here sendOrEnqueueForm holds forms back, until sessionStateDidChange sees the first state
  // other than connecting.
  queuedForms_.emplace();

  // windowDidLoad: the initial state is handled first, before any change
  // the session reports.
  setRestoringState(true);
  // Called by hand while session_ is still null, which pendingItems reads as connecting. The list
  // so has rows before the session's first report, and the queued forms stay queued.
  sessionStateDidChange(local::KIVOQKLSessionStateConnecting);
  // The callback holds the delegate weakly, so it does not prolong the delegate's life past that
  // of the controller and the session.
  std::weak_ptr<SessionDelegate> weak = sessionDelegate_;
  session_ = local::KIVOQKLSession::sessionWithNotary(
      notary ? notary : local::KIVOQKLNotary::sharedNotary(), sessionDelegate_,
      {.state = [weak](local::KIVOQKLSessionState state) {
         if (auto delegate = weak.lock()) delegate->state(state);
       },
       .progress = nullptr});
  w->show();
}

// Takes things apart in the reverse sense: callbacks are cut off first, then the windows and the
// tool go, then the reader before the descriptor it reads, and the session and table after those
// who use them.
KIVOQKALocalController::~KIVOQKALocalController() {
  sessionDelegate_->forget();
  // The window goes with the controller: nothing more is sent.
  setDelegate(nullptr);
  for (auto* editor : editor_) delete editor;
  editor_.clear();
  close();
  if (toolProcess_ != nullptr) {
    // Without this the finished handler would run during the wait below and call startTool on a
    // controller that is being destroyed.
    toolProcess_->disconnect(this);
    // Gives a running tool up to five seconds to end by itself; deleting a QProcess kills a
    // process that is still running.
    toolProcess_->waitForFinished(5000);
    delete toolProcess_;
  }
  // The list's menu was made without a parent, so nothing else deletes it.
  delete tableMenu_.data();
  // The reader goes before its descriptor is closed. Closed first, the number could be handed out
  // again and the reader would read from an unrelated file.
  checkForUpdatesReader_.reset();
  if (checkForUpdatesFd_ >= 0) ::close(checkForUpdatesFd_);
  session_.reset();
  table_.reset();
  removePasteboardFolders();
}

// Lays out the fixed menus. The first argument after the menu is the identifier by which an item
// is matched with a daemon menu entry, so it must stay as it is when the visible text changes or
// is translated.
void KIVOQKALocalController::buildMenuBar() {
  QMenuBar* bar = window()->menuBar();
  applicationMenu_ = bar->addMenu(tr("Tarnwick"));
  applicationMenu_->setObjectName("application");
  addDaemonMenuItem(applicationMenu_, "softwareupdate", tr("Check for Updates…"));
  addDaemonMenuItem(applicationMenu_, "install", tr("Install Scheduler…"));
  addDaemonMenuItem(applicationMenu_, "notify period", tr("Notification Options…"));
  applicationMenu_->addSeparator();

  QMenu* file = bar->addMenu(tr("File"));
  file->setObjectName("file");
  addDaemonMenuItem(file, "new editor", tr("New Event"), QKeySequence("Ctrl+N"));
  addDaemonMenuItem(file, "import schedule", tr("Import Schedule…"));
  addDaemonMenuItem(file, "export schedule", tr("Export Schedule…"));

  QMenu* edit = bar->addMenu(tr("Edit"));
  edit->setObjectName("edit");
  edit->addAction(undoManager().createUndoAction(edit));
  edit->addAction(undoManager().createRedoAction(edit));
  edit->addSeparator();
  // The lambda captures this and reads cutAction_ when it runs, so it sees the action assigned by
  // this very statement; capturing the pointer's value here would store it before the assignment.
  // Copy works the same way.
  cutAction_ = addDaemonMenuItem(edit, "cut", tr("Cut"), QKeySequence::Cut, [this] { cut(cutAction_); });
  copyAction_ = addDaemonMenuItem(edit, "copy", tr("Copy"), QKeySequence::Copy, [this] { copy(copyAction_); });
  pasteAction_ = addDaemonMenuItem(edit, "paste", tr("Paste"), QKeySequence::Paste, [this] { paste(); });
  // Paste follows what the clipboard holds.
  connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, [this] { validateWindowItems(); });
  addDaemonMenuItem(edit, "duplicate", tr("Duplicate"));
  addDaemonMenuItem(edit, "delete", tr("Delete"), QKeySequence::Delete);

  QMenu* view = bar->addMenu(tr("View"));
  view->setObjectName("view");
  addDaemonMenuItem(view, "event store", tr("Show Event Store"));
  addDaemonMenuItem(view, "scheduler", tr("Show Scheduler"));
  addDaemonMenuItem(view, "log", tr("Show Log"));

  QMenu* scheduler = bar->addMenu(tr("Scheduler"));
  scheduler->setObjectName("scheduler");
  addDaemonMenuItem(scheduler, "toggle scheduler", tr("Toggle Scheduler"));
  addDaemonMenuItem(scheduler, "remote management", tr("Allow Remote Management"));

  windowMenu_ = bar->addMenu(tr("Window"));
  windowMenu_->setObjectName("window");
  helpMenu_ = bar->addMenu(tr("Help"));
  helpMenu_->setObjectName("help");
  // The Window and Help menus are left out: they have no daemon items here to be connected.
  for (QMenu* menu : {applicationMenu_, file, edit, view, scheduler}) connectMenu(menu);
}

// ---- Session states and events --------------------------------------------------------------

void KIVOQKALocalController::onMain(std::function<void()> fn) {
  QPointer<KIVOQKALocalController> self(this);
  local::platform::mainQueueAsync([self, fn = std::move(fn)] {
    if (self) fn();
  });
}

// Brings the window in line with the session. Established fetches the views again; reconnecting
// leaves the present contents standing; the other states, connecting among them, drop what came
// from the daemon and show local rows instead. The base class is told first, and queued forms
// leave last, when the display already fits the new state.
void KIVOQKALocalController::sessionStateDidChange(local::KIVOQKLSessionState state) {
  KIVOQKAWindowController::sessionStateDidChange(state);
  base::LogPrintf("session state: %d", static_cast<int>(state));
  switch (state) {
    case local::KIVOQKLSessionStateReconnecting:
      break;
    case local::KIVOQKLSessionStateEstablished:
      if (queuedForms_) setRestoringState(true);
      // These calls only start fetches, and the answers arrive through the main queue after this
      // method has returned. An editor fetch begun below is therefore already counted when
      // updateMainWindow's answer asks fetchingView("editor").
      updateMainWindow();
      updateNotifyPeriod();
      updateCheckForUpdates();
      updateItems();
      updateAdjustTrigger();
      updateEditor();
      updateImportExtensions();
      break;
    default:
      showDisconnectedToolbar();
      if (itemsMenu_) itemsMenu_->restore();
      pendingItems();
      removeNotifyPeriod();
      removeAdjustTrigger();
      removeEditor();
      removeImportExtensions();
      // An update sheet fed by the tool has nothing to do with the session, so it stays open
      // through connecting and failing states; one fed by the session is closed.
      if (checkForUpdatesWithSession_) removeCheckForUpdates();
      break;
  }
  // A failed connection releases the forms as well, because some, such as installing the
  // scheduler, are handled without a session. The queue is moved out and reset before the loop, so
  // a form that enqueues another one sends it directly instead of growing the list being walked.
  if (queuedForms_ && state != local::KIVOQKLSessionStateConnecting) {
    auto forms = std::move(*queuedForms_);
    queuedForms_.reset();
    for (auto& form : forms) sendForm(std::move(form));
  }
}

// An event says which view is out of date and carries no contents, so the answer to it is a new
// fetch of that view. An event without a name, or with one not listed, is logged and otherwise
// ignored. Two events for one view start two fetches, which fetchView keeps in order.
void KIVOQKALocalController::sessionEvents(const std::vector<local::KIVOQKLEvent>& events) {
  for (const local::KIVOQKLEvent& event : events) {
    base::LogPrintf("event: %s", event.description());
    const std::string name = event.event.value_or("");
    if (name == "classic.mainwindow")
      updateMainWindow();
    else if (name == "classic.items")
      updateItems();
    else if (name == "classic.notifyperiod")
      updateNotifyPeriod();
    else if (name == "classic.checkforupdates")
      updateCheckForUpdates();
    else if (name == "classic.editor")
      updateEditor();
    else if (name == "classic.importscheduleextensions")
      updateImportExtensions();
  }
}

// Fetches and decodes one path and gives the result to completion on the main thread. The
// completion is skipped once the controller is gone, so callers may capture this in it. Without a
// session nothing is asked and completion does not run.
void KIVOQKALocalController::fetchJSON(const std::string& relativePath, RootCompletion completion) {
  if (!session_) return;
  QPointer<KIVOQKALocalController> self(this);
  KIVOQKLEncoding::jsonFromSession(
      *session_, relativePath,
      [self, completion = std::move(completion)](Any root, std::shared_ptr<const local::URLResponse> response,
                                                 base::Error error) mutable {
        local::platform::mainQueueAsync([self, completion = std::move(completion), root = std::move(root),
                                         response = std::move(response), error]() mutable {
          if (self) completion(std::move(root), std::move(response), error);
        });
      });
}

// Keeps a slow old answer from overwriting a newer one. Requests for a path are numbered from 1,
// and an answer below the highest number already answered is dropped. Say 1 and 2 are asked: if 2
// comes first, answered becomes 2 and 1 is discarded, as 1 < 2; if 1 comes first, it is shown and
// then replaced by 2.
void KIVOQKALocalController::fetchView(const std::string& relativePath, RootCompletion completion) {
  const uint64_t number = ++viewFetches_[relativePath].asked;
  fetchJSON(relativePath, [this, relativePath, number, completion = std::move(completion)](
                              Any root, std::shared_ptr<const local::URLResponse> response, base::Error error) {
    ViewFetches& fetches = viewFetches_[relativePath];
    if (number < fetches.answered) return;
    // Set before completion runs, because completions ask fetchingView about their own path:
    // beginSheet would otherwise take the window's description as still on its way and put a
    // waiting sheet back in the queue.
    fetches.answered = number;
    completion(std::move(root), std::move(response), error);
  });
}

// True while the newest request for the path has no answer. An older answer does not end it: with
// 2 asked and 1 answered the view is still being fetched. A path not asked for yet gives false.
bool KIVOQKALocalController::fetchingView(const std::string& relativePath) const {
  auto it = viewFetches_.find(relativePath);
  return it != viewFetches_.end() && it->second.answered < it->second.asked;
}

void KIVOQKALocalController::updateMainWindow() {
  const std::string path = "main-window";
  fetchView(path, [this, path](Any root, std::shared_ptr<const local::URLResponse>, base::Error error) {
    // The sheets waiting for the window's first description begin once it
    // is applied, or once it failed.
    auto begin = qScopeGuard([this] { beginWaitingSheets(); });
    if (error) {
      base::LogPrintf("%s error: %v", path, error);
      return;
    }
    if (!root.HasValue()) return;
    const local::Dictionary* description = root.As<local::Dictionary>();
    if (description == nullptr) {
      base::LogPrintf("%s error: unexpected encoding %s", path, local::Describe(root));
      return;
    }
    updateWindow(*description, path);
    // The windows' order is restored once per established session, by the
    // editor view when one is on its way.
    if (restoringState() && !fetchingView("editor")) {
      applyWindowOrder();
      setRestoringState(false);
    }
  });
}

// Replaces the toolbar with a single "install" item, the one that works with no daemon. It goes
// through updateWindow like a description from the daemon, so the next real description simply
// takes its place.
void KIVOQKALocalController::showDisconnectedToolbar() {
  local::Dictionary description = {
      {"toolbar", Any(local::Dictionary{{"items", Any(local::Array{S("install")})}, {"style", S("icon and label")}})}};
  updateWindow(description, "");
  if (toolbar() != nullptr && toolbar()->objectName() != "disconnected") toolbar()->setObjectName("disconnected");
}

// Fetches the list and shows one of three things. With an error and no HTTP status the scheduler
// was not reached. With a status but an error, a root that is no dictionary, or a demand for
// authentication, something answered but not as expected: an error with status 500 shows "Request
// failed with status code 500". Otherwise the rows are applied. Failures become rows too, so stale
// rows do not stay behind.
void KIVOQKALocalController::updateItems() {
  fetchView("", [this](Any root, std::shared_ptr<const local::URLResponse> response, base::Error error) {
    int64_t status = local::statusCode(response.get());
    if (error && status <= 0) {
      base::LogPrintf("items error: %v", error);
      applyItems({{"items", Any(local::Array{
                                Any(errorPrompt("Scheduler Unreachable", "Tarnwick's Scheduler can not be reached.",
                                                schedulerUnreachableMenuItem())),
                                Any(errorItem("HTTPS Connection Error", "Request failed. " + errorText(error)))})}});
      return;
    }
    const local::Dictionary* items = error ? nullptr : root.As<local::Dictionary>();
    // A demand for authentication may still decode as a dictionary, so it is tested apart from the
    // decoding.
    if (items == nullptr || local::requiresAuthentication(response.get())) {
      base::LogPrintf("items error: unexpected encoding %s (status: %d)", local::Describe(root), status);
      applyItems(
          {{"items",
            Any(local::Array{Any(errorPrompt("Scheduler Unclear",
                                             "Tarnwick's Scheduler is not responding as expected. Please check the "
                                             "logs for error messages and try reinstalling.",
                                             installSchedulerMenuItem())),
                             Any(errorItem("Unexpected Contents",
                                           base::Sprintf("Request failed with status code %d", status)))})}});
      return;
    }
    applyItems(*items);
  });
}

// Rows are handed the controller's item delegate, through which their forms and picture requests
// come back here, so the delegate has to outlive them.
std::shared_ptr<app::window::KIVOQKAItem> KIVOQKALocalController::newItem() {
  return std::make_shared<KIVOQKALocalItem>(itemDelegate_.get(), "");
}

// Shows one items view: the rows, and the menu that applies to the selection as a whole. A view
// without "items" empties the list. The fallback array is static because a pointer to it is used
// after the lookup.
void KIVOQKALocalController::applyItems(const local::Dictionary& view) {
  static const local::Array none;
  const local::Array* items = KIVOQKLEncoding::arrayFromDictionary(view, "items", &none);
  if (!itemsMenu_) itemsMenu_ = std::make_unique<KIVOQKADynamicMenu>();
  // The earlier menu's changes to the window's items are undone before the new menu takes over,
  // and the items are validated last, when both menu and rows are the new ones.
  itemsMenu_->restore();
  itemsMenu_->setMenu(entry(view, "menu"), this, [this](QAction& item) { performMenuItem(&item); });
  table_->updateItemsWithItems(*items, session_.get(), [this] { return newItem(); });
  validateWindowItems();
}

// Fills the list while there is no established session: an optional prompt to move the
// application, a prompt to connect or install, and a row with the session's progress. The rows go
// through the same update as the daemon's, so they give way to its first answer.
void KIVOQKALocalController::pendingItems() {
  local::Array items;
  // Whether the Applications folder holds the bundle.
  bool inside = true;
  // If the Applications folder can not be resolved, inside stays true: the failure is logged and
  // nobody is asked to move the application to a folder that may not exist.
  std::error_code ec;
  std::filesystem::path applications = std::filesystem::canonical(ApplicationsFolder.Get(), ec);
  if (ec) {
    base::LogPrintf("application relationship error: %s", ec.message());
  } else {
    std::filesystem::path bundle = std::filesystem::weakly_canonical(bundleFolder(), ec);
    // The added slashes make the comparison go by whole folder names. With "/opt", a bundle in
    // "/opt/tarnwick" gives "/opt/tarnwick/", which begins with "/opt/"; "/opt-old/tarnwick/" does
    // not, though it begins with "/opt". Both paths are resolved first, so a symbolic link does
    // not hide the relationship.
    std::string a = applications.string() + "/", b = bundle.string() + "/";
    inside = b.starts_with(a);
    if (!inside) {
      local::Dictionary reveal = {{"id", S("reveal-app")},
                                  {"type", S("item")},
                                  {"text", S("Reveal in Finder…")},
                                  {"help", S(page(kApplicationsGuide))},
                                  {"shortcut", S("\r")},
                                  {"form", Any(formOf("reveal-app", page(kApplicationsGuide)))}};
      items.emplace_back(local::Dictionary{
          {"id", S("applications-prompt")},
          {"type", S("prompt")},
          {"name", S("Copy to Applications")},
          {"description", S("Please copy or move Tarnwick to the Applications folder before installing the "
                            "Scheduler. This minimises the files installed.")},
          {"form", Any(formOf("install-guide", page(kInstallingGuide)))},
          {"prompt", Any(reveal)}});
    }
  }
  local::Dictionary install = installSchedulerMenuItem();
  // Return belongs to one button at a time: to installing when the bundle is in place, else to the
  // reveal button above. The copy in the prompt's menu below is made afresh and has no shortcut.
  if (inside) install["shortcut"] = S("\r");
  local::Dictionary help = {{"id", S("install-guide")},
                            {"type", S("item")},
                            {"text", S("Installer Help")},
                            {"form", Any(formOf("install-guide", page(kInstallSchedulerGuide)))}};
  auto prompt = [&](const char* id, const char* name, const char* description) {
    return local::Dictionary{{"id", S(id)},
                             {"type", S("prompt")},
                             {"name", S(name)},
                             {"description", S(description)},
                             {"form", Any(formOf("install-guide", page(kInstallSchedulerGuide)))},
                             {"prompt", Any(install)},
                             {"menu", Any(local::Array{Any(installSchedulerMenuItem()), Any(help)})}};
  };
  // The constructor's first call comes before session_ exists and counts as connecting. The state
  // is read again here and may already have moved on to established, in which case no prompt is
  // added.
  local::KIVOQKLSessionState state = session_ ? session_->state() : local::KIVOQKLSessionStateConnecting;
  if (state == local::KIVOQKLSessionStateConnecting)
    items.emplace_back(prompt("connecting-prompt", "Connecting",
                              "Attempting to establish a secure connection to the Scheduler."));
  else if (state != local::KIVOQKLSessionStateEstablished)
    items.emplace_back(
        prompt("install-prompt", "Install the Scheduler", "To use Tarnwick on this Mac, please install the Scheduler."));
  local::Progress progress = session_ ? session_->progress() : local::Progress{};
  items.emplace_back(local::Dictionary{
      {"id", S(base::Sprintf("kivo.tarnwick.local.status-%d", static_cast<uint64_t>(state)))},
      {"name", S(progress.localizedDescription)},
      {"description", S(progress.localizedAdditionalDescription)},
      {"icon", S("in-app:///overlay lock")}});
  table_->updateItemsWithItems(items, session_.get(), [this] { return newItem(); });
}

// ---- The table ----------------------------------------------------------------------------

QWidget* KIVOQKALocalController::tableViewViewForRow(int row) {
  std::shared_ptr<app::window::KIVOQKAItem> item = table_->itemForTableRow(row);
  QWidget* view = item ? item->viewForColumn("item", row, tableView_) : nullptr;
  if (view == nullptr) view = new KIVOQKALocalItemView(tableView_);
  if (auto* prompt = dynamic_cast<KIVOQKALocalItemPromptView*>(view)) {
    auto* local = dynamic_cast<KIVOQKALocalItem*>(item.get());
    // Set on each call, to an empty sequence when the item is not a local one, so that a view
    // handed out again would not keep the shortcut of an earlier row.
    prompt->prompt()->setShortcut(local ? promptKeySequence(local->promptShortcut()) : QKeySequence());
  }
  return view;
}

// Reports the selection to the daemon as a form with "+request" and one "ids" input per selected
// row that has an identifier: two such rows make three inputs. An empty selection is still sent,
// with "+request" alone, so the daemon learns that nothing is selected.
void KIVOQKALocalController::tableViewSelectionDidChange() {
  if (!session_) return;
  local::Array inputs{
      Any(local::Dictionary{{"name", S("+request")}, {"value", S("classic.itemsselect")}})};
  for (const auto& item : table_->selectedItems())
    if (item->identifier()) inputs.emplace_back(local::Dictionary{{"name", S("ids")}, {"value", S(*item->identifier())}});
  // One selection request at a time, the latest waiting: concurrent
  // requests could reach the daemon out of order and leave it an older one.
  pendingSelection_ = local::Dictionary{{"inputs", Any(std::move(inputs))}};
  if (!selectionInFlight_) sendSelection();
  validateWindowItems();
}

void KIVOQKALocalController::sendSelection() {
  if (!pendingSelection_) return;
  local::Dictionary form = std::move(*pendingSelection_);
  // Moving the form out leaves the optional engaged, so it has to be reset; otherwise the call
  // made after the answer would find it set and send again without end.
  pendingSelection_.reset();
  selectionInFlight_ = true;
  QPointer<KIVOQKALocalController> self(this);
  submitForm(&form, nullptr, std::string(),
             [self](std::optional<std::string>, std::shared_ptr<const local::URLResponse>, base::Error error) {
               if (error) base::LogPrintf("form[(null):(null)] returned error: %v", error);
               // The flag is cleared on the main queue, where tableViewSelectionDidChange reads
               // it, and after an error as well, or one failed request would block later
               // selections. The call to sendSelection then sends what has gathered meanwhile and
               // stops when nothing waits.
               local::platform::mainQueueAsync([self] {
                 if (!self) return;
                 self->selectionInFlight_ = false;
                 self->sendSelection();
               });
             });
}

void KIVOQKALocalController::performItem(int row) {
  if (auto* item = dynamic_cast<KIVOQKALocalItem*>(table_->itemForTableRow(row).get())) item->perform();
}

// Rebuilds the list's popup for the clicked row. A click on one of several selected rows takes the
// menu for the whole selection; a click on another row, or on a row selected alone, takes that
// row's own menu. With no row or no entries the menu stays empty and the caller does not show it.
void KIVOQKALocalController::menuNeedsUpdate(int clickedRow) {
  tableMenu_->clear();
  KIVOQKADynamicMenu* source = nullptr;
  std::vector<std::shared_ptr<app::window::KIVOQKAItem>> selected = table_->selectedItems();
  std::shared_ptr<app::window::KIVOQKAItem> clicked = table_->itemForTableRow(clickedRow);
  bool amongSelected = clicked && std::ranges::find(selected, clicked) != selected.end();
  if (amongSelected && selected.size() >= 2)
    source = itemsMenu_.get();
  else if (clicked)
    source = clicked->menu();
  if (source == nullptr || !source->items()) return;
  KIVOQKLEncoding::MenuAction perform;
  if (source == itemsMenu_.get()) {
    perform = [this](QAction& item) { performMenuItem(&item); };
  } else {
    // The row's current form for the entry chosen, while the row is there.
    std::weak_ptr<app::window::KIVOQKAItem> row = clicked;
    perform = [row](QAction& item) {
      if (auto shown = row.lock()) shown->performContextMenuItem(item);
    };
  }
  KIVOQKLEncoding::addMenuItems(Any(*source->items()), *tableMenu_, this, perform);
  // The row's name, where it can be changed, is edited from its menu too.
  auto* row = dynamic_cast<KIVOQKALocalItem*>(clicked.get());
  // Renaming concerns one row, so it is not offered in the menu for a whole selection.
  if (source == itemsMenu_.get() || row == nullptr || !row->canSetName()) return;
  tableMenu_->addSeparator();
  QAction* rename = tableMenu_->addAction(tr("Rename"));
  rename->setObjectName("rename");
  std::weak_ptr<app::window::KIVOQKAItem> renamed = clicked;
  // Once the menu has closed and given the keyboard back.
  connect(rename, &QAction::triggered, this, [this, renamed] {
    QTimer::singleShot(0, this, [this, renamed] {
      auto item = renamed.lock();
      if (!item) return;
      // The row is looked up anew by identity, since a refresh may have moved or removed it after
      // the menu was built. Its place in items() serves as its table row, so the two have to stay
      // in the same order.
      const auto& items = table_->items();
      auto found = std::ranges::find(items, item);
      if (found == items.end()) return;
      if (KIVOQKALocalItemView* cell = rowViewAt(*tableView_, static_cast<int>(found - items.begin())))
        cell->beginEditingName();
    });
  });
}

// Lists the menus that may answer for a menu bar or toolbar item, nearest first. As both selection
// menus are prepended, the one put in last leads: with one row selected the order is the
// selection's menu, the row's menu, those of the base class, the remove item if the session is
// established, and the local items.
app::window::KIVOQKADynamicMenuQueue KIVOQKALocalController::respondingQueue() {
  app::window::KIVOQKADynamicMenuQueue queue = KIVOQKAWindowController::respondingQueue();
  std::vector<std::shared_ptr<app::window::KIVOQKAItem>> selected =
      table_ ? table_->selectedItems() : std::vector<std::shared_ptr<app::window::KIVOQKAItem>>{};
  if (selected.size() == 1) queue.prepend(selected.front()->menu());
  if (!selected.empty()) queue.prepend(itemsMenu_.get());
  if (session_ && session_->state() == local::KIVOQKLSessionStateEstablished) queue.append(&localSessionMenu_);
  queue.append(&localMenu_);
  return queue;
}

// ---- Images -------------------------------------------------------------------------------

void KIVOQKALocalController::imageWithRelativePath(const std::string& relativePath, local::Size size,
                                                   std::function<void(std::optional<local::Image>)> completion) {
  // Completes at once without a session, so a row waiting for its picture gets an answer. The
  // other form of this method returns nullopt then and leaves error as it was.
  if (!session_) return completion(std::nullopt);
  KIVOQKLEncoding::imageFromSession(
      *session_, relativePath, size,
      [completion = std::move(completion)](std::optional<local::Image> image, std::shared_ptr<const local::URLResponse>,
                                           base::Error) { completion(std::move(image)); });
}

std::optional<local::Image> KIVOQKALocalController::imageWithRelativePath(const std::string& relativePath,
                                                                          local::Size size, std::string_view reason,
                                                                          base::Error* error) {
  if (!session_) return std::nullopt;
  return KIVOQKLEncoding::imageFromSession(*session_, relativePath, size, reason, error);
}

// ---- Dispatch ------------------------------------------------------------------------------

void KIVOQKALocalController::sendOrEnqueueForm(std::shared_ptr<KIVOQKAForm> form) {
  if (queuedForms_)
    queuedForms_->push_back(std::move(form));
  else
    sendForm(std::move(form));
}

void KIVOQKALocalController::sendForm(std::shared_ptr<KIVOQKAForm> form) { sendForm(std::move(form), nullptr); }

// What becomes of an answer when the sender of the form gave no completion of its own. Errors and
// redirects are logged, and a redirect to an editor gives that editor's identifier: an action
// "/new" answered from "/editor/12" returns "12". An answer from the action's own path is no
// redirect, even when that path is an editor's. It uses its arguments alone, so it may run when
// the controller is gone.
std::optional<std::string> KIVOQKALocalController::defaultCompletion(const std::optional<std::string>& id,
                                               const std::optional<std::string>& action,
                                               std::optional<std::string>, std::shared_ptr<const local::URLResponse> response,
                                               base::Error error) {
  if (error) base::LogPrintf("form[%s:%s] returned error: %v", id.value_or("(null)"), action.value_or("(null)"), error);
  if (response && response->status_code == 200) {
    ActionURL url = parseAction(action);
    std::string answered = response->URL.path;
    if (url.valid && answered != url.path)
      base::LogPrintf("form[%s:%s] redirected: %s -> %s", id.value_or("(null)"), action.value_or("(null)"), url.path,
                      answered);
    if (url.valid && answered != url.path && answered.starts_with("/editor/"))
      return answered.substr(answered.rfind('/') + 1);
  }
  return std::nullopt;
}

// The one place that decides what a form does. The tests run in order and the first match wins:
// ids of local actions, then the last part of the action's path, then forms for the editor, and
// what is left goes to the session. A new local action has to stand before the last two branches,
// or it is submitted instead.
void KIVOQKALocalController::sendForm(std::shared_ptr<KIVOQKAForm> form, Completion completion) {
  if (!form) return;
  const local::Dictionary* dictionary = form->form();
  std::optional<std::string> id = KIVOQKLEncoding::stringFromDictionary(dictionary, "id", std::nullopt);
  std::optional<std::string> action = KIVOQKLEncoding::stringFromDictionary(dictionary, "action", std::nullopt);
  ActionURL url = parseAction(action);
  if (!completion) {
    QPointer<KIVOQKALocalController> self(this);
    // The id and action are captured as copies, because the form may be gone by the time the
    // answer comes.
    completion = [self, id, action](std::optional<std::string> data, std::shared_ptr<const local::URLResponse> response,
                                    base::Error error) {
      // Only logs, on whatever thread it comes: the controller may be gone.
      std::optional<std::string> editor = defaultCompletion(id, action, std::move(data), std::move(response), error);
      // A form redirected to an editor brings its window forward.
      if (editor)
        local::platform::mainQueueAsync([self, editor] {
          if (self) self->showEditor(*editor);
        });
    };
  }
  // A form that names no relative path gets one from the sheet or editor that sent it; a path
  // already set is kept. "editor" set here is also what leads to sendEditorForm further down.
  QObject* sender = form->sender();
  if (form->relativePath().empty()) {
    if (sender != nullptr && sender == notifyPeriodSheet_.data()) form->setRelativePath("notify-period");
    if (sender != nullptr && sender == checkForUpdatesSheet_.data()) form->setRelativePath("check-for-updates");
    for (auto* editor : editor_)
      if (form->relativePath().empty() && sender != nullptr && sender == editor) form->setRelativePath("editor");
  }
  // Tells the sender that a form handled here is done, with no data, response or error. The
  // default completion does nothing with such an answer. It runs when the action has been started,
  // which is not when its sheet or process ends.
  auto local = [&] { completion(std::nullopt, nullptr, {}); };
  const std::string last = lastComponent(url);
  if (id == "reveal-app") {
    selectInFileManager({bundleFolder()});
    local();
  } else if (id == "install") {
    installScheduler();
    local();
  } else if (id == "remove" || (url.valid && url.path == "/remove")) {
    removeScheduler();
    local();
  } else if (id == "export schedule") {
    if (dictionary) openExportSchedule(*dictionary);
    local();
  } else if (id == "import schedule") {
    openImportSchedule();
    local();
  } else if (id == "cut" || id == "copy") {
    // The sender's row, or, from the window's own menus, the selected rows
    // when there are several.
    std::vector<std::shared_ptr<app::window::KIVOQKAItem>> items;
    // Rows are compared by address with the sender, so at most that one row is found. With neither
    // a matching row nor several selected ones the list stays empty, and writeToPasteboard is
    // given the form with no rows.
    for (const auto& row : table_->items())
      if (sender != nullptr && row.get() == sender) items.push_back(row);
    if (sender != nullptr && sender == static_cast<QObject*>(this) && table_->selectedItems().size() >= 2)
      items = table_->selectedItems();
    writeToPasteboard(items, form);
    local();
  } else if (last == "notify-period") {
    openNotifyPeriod();
    local();
  } else if (last == "adjust") {
    // The trigger's identifier is the component before "adjust": "/trigger/42/adjust" opens the
    // sheet for "42".
    openAdjustTrigger(lastComponent(url, 1));
    local();
  } else if (last == "software-update" || last == "softwareupdate" || id == "softwareupdate") {
    openCheckForUpdates();
    local();
  } else if (id == "install update") {
    installUpdates();
    local();
  } else if (form->relativePath() == "editor" && dictionary != nullptr && !action.value_or("").starts_with("https://")) {
    sendEditorForm(std::move(form), std::move(completion));
  } else {
    // The dictionary, inputs and path belong to the form, which this method's own parameter keeps
    // alive for the length of the call.
    submitForm(dictionary, form->additionalInputs(), form->relativePath(), std::move(completion));
  }
}

// Hands a form to the session. Without one the form is dropped and its completion does not run, so
// a caller that waits for the completion has to check session_ first, as
// tableViewSelectionDidChange does before it lets selectionInFlight_ be set.
void KIVOQKALocalController::submitForm(const local::Dictionary* form, const local::Array* additionalInputs,
                                        const std::string& relativePath, Completion completion) {
  if (session_) KIVOQKLEncoding::submitForm(form, additionalInputs, relativePath, *session_, std::move(completion));
}

// ---- Local actions -----------------------------------------------------------------------------

bool KIVOQKALocalController::openEmbeddedPackage(const std::string& name) {
  std::optional<std::string> path = resourcePath(name);
  if (!path) return false;
  local::platform::openURL(QUrl::fromLocalFile(QString::fromStdString(*path)).toString().toStdString(),
                           [path](bool opened) {
                             if (!opened) base::LogPrintf("unable to open %s", *path);
                           });
  return true;
}

void KIVOQKALocalController::installScheduler() {
  if (openEmbeddedPackage("Tarnwick - Install Core.pkg")) return;
  local::Error::Texts texts = local::Error::Described(
      "Scheduler installer package can not be opened because the embedded package is missing.");
  texts.recoverySuggestion = "Please report this problem to Kivo and download an updated copy of Tarnwick.";
  local::platform::presentError(local::MakeError(local::NSPOSIXErrorDomain, -43, {}, texts));
}

void KIVOQKALocalController::removeScheduler() {
  if (openEmbeddedPackage("Tarnwick - Remove Core.pkg")) return;
  local::Error::Texts texts =
      local::Error::Described("Scheduler removal package can not be opened because the embedded package is missing.");
  texts.recoverySuggestion = "Please report this problem to Kivo. Use the application menu to remove Tarnwick.";
  local::platform::presentError(local::MakeError(local::NSPOSIXErrorDomain, -43, {}, texts));
}

// Closes one of the sheets and forgets it. The member is cleared at once while the object is
// deleted later, when the sheet's own handlers have returned; a new sheet can so be opened before
// the old one is destroyed.
void KIVOQKALocalController::endSheet(KIVOQKASheet* sheet) {
  if (sheet == nullptr) return;
  sheet->done(QDialog::Rejected);
  sheet->hide();
  if (sheet == notifyPeriodSheet_.data()) notifyPeriodSheet_.clear();
  if (sheet == adjustTriggerSheet_.data()) adjustTriggerSheet_.clear();
  if (sheet == checkForUpdatesSheet_.data()) checkForUpdatesSheet_.clear();
  sheet->deleteLater();
}

void KIVOQKALocalController::beginSheet(KIVOQKASheet* sheet) {
  QMainWindow* w = window();
  if (sheet == nullptr || w == nullptr) return;
  // A URL the application was launched with comes as the session is
  // established, before the window's first description moves the window
  // to its stored frame: begun then, the sheet stood over the window's
  // first place and stayed there.
  if (!initialStateApplied() && fetchingView("main-window")) {
    sheetsToBegin_.emplace_back(sheet);
    return;
  }
  // The sheet belongs to the window, so a hidden window is shown and raised before it. open()
  // returns at once, and the sheet is then raised and activated to get the keyboard.
  if (!w->isVisible()) w->show();
  w->raise();
  sheet->open();
  sheet->raise();
  sheet->activateWindow();
}

// The list is swapped out before the loop because beginSheet may append to sheetsToBegin_ again,
// if a newer description is on its way. Sheets deleted while they waited read as null and are
// skipped.
void KIVOQKALocalController::beginWaitingSheets() {
  std::vector<QPointer<KIVOQKASheet>> waiting;
  waiting.swap(sheetsToBegin_);
  for (const QPointer<KIVOQKASheet>& sheet : waiting)
    if (sheet) beginSheet(sheet.data());
}

void KIVOQKALocalController::openNotifyPeriod() {
  if (notifyPeriodSheet_) {
    base::LogPrint("notification options sheet already open");
    return;
  }
  // Opens with the list fetched last, or an empty one if none has come. updateNotifyPeriod fills
  // the sheet in when a later answer arrives.
  notifyPeriodSheet_ = new KIVOQKANotifyPeriodSheet(notifyPeriod_.value_or(local::Array{}), this, window());
  beginSheet(notifyPeriodSheet_.data());
}

void KIVOQKALocalController::updateNotifyPeriod() {
  fetchView("notify-period", [this](Any root, std::shared_ptr<const local::URLResponse>, base::Error error) {
    if (error) {
      base::LogPrintf("notify period error: %v", error);
      return;
    }
    const local::Array* list = root.As<local::Array>();
    if (list == nullptr) {
      base::LogPrintf("notify period error: unexpected encoding %s", local::Describe(root));
      return;
    }
    notifyPeriod_ = *list;
    if (notifyPeriodSheet_) notifyPeriodSheet_->updateNotifyPeriod(*list);
  });
}

// The stored list is dropped along with the sheet, so that a sheet opened without a session does
// not show values from the last one.
void KIVOQKALocalController::removeNotifyPeriod() {
  notifyPeriod_.reset();
  if (notifyPeriodSheet_) endSheet(notifyPeriodSheet_.data());
}

void KIVOQKALocalController::openAdjustTrigger(const std::string& triggerID) {
  if (adjustTriggerSheet_) {
    base::LogPrint("trigger sheet already open");
    return;
  }
  adjustTriggerSheet_ = new KIVOQKAAdjustTriggerSheet(triggerID, nullptr, this, window());
  beginSheet(adjustTriggerSheet_.data());
  // Comes after the member is set, as the update takes the trigger's identifier from the sheet.
  // Without an established session it does nothing, and sessionStateDidChange asks again once
  // there is one.
  updateAdjustTrigger();
}

// Asks for the open sheet's trigger by a form with its identifier, not by fetchView, so there is
// no numbering of answers here.
void KIVOQKALocalController::updateAdjustTrigger() {
  if (!session_ || session_->state() != local::KIVOQKLSessionStateEstablished || !adjustTriggerSheet_) return;
  local::Dictionary form = {{"action", S("adjustable-trigger")}};
  local::Array inputs{Any(local::Dictionary{{"name", S("id")}, {"value", S(adjustTriggerSheet_->triggerID())}})};
  QPointer<KIVOQKALocalController> self(this);
  submitForm(
      &form, &inputs, std::string(),
      [self](std::optional<std::string> data, std::shared_ptr<const local::URLResponse> response, base::Error error) {
        if (error) {
          base::LogPrintf("adjustable-trigger: %v", error);
          return;
        }
        local::logStatus(response.get());
        // The answer is decoded where it arrives; what touches the sheet moves to the main queue.
        // Both the controller and the sheet are tested there, since the user may have closed the
        // sheet in the meantime.
        auto root = KIVOQKLEncoding::rootFromResponse(response.get(), data);
        local::platform::mainQueueAsync([self, root = std::move(root), data] {
          if (!self || !self->adjustTriggerSheet_) return;
          if (!root) {
            base::LogPrintf("adjustable-trigger decode: %v\n%s", root.error(), data.value_or(""));
            return;
          }
          self->adjustTriggerSheet_->updateAdjustableTrigger(root->As<local::Dictionary>());
        });
      });
}

// Unlike the other sheets this one stays open when the session is lost. It is told that it has no
// trigger, and updateAdjustTrigger fills it again after a reconnection.
void KIVOQKALocalController::removeAdjustTrigger() {
  if (adjustTriggerSheet_) adjustTriggerSheet_->updateAdjustableTrigger(nullptr);
}

void KIVOQKALocalController::openCheckForUpdates() {
  if (checkForUpdatesSheet_) {
    base::LogPrint("check for updates sheet already open");
    return;
  }
  checkForUpdatesSheet_ =
      new KIVOQKACheckForUpdatesSheet(checkForUpdates_ ? &*checkForUpdates_ : nullptr, this, window());
  beginSheet(checkForUpdatesSheet_.data());
  // With a session the records come from updateCheckForUpdates; without one the tool is run with
  // no further arguments to look for them.
  if (!checkForUpdatesWithSession_) checkForUpdatesWithTool({});
}

void KIVOQKALocalController::updateCheckForUpdates() {
  // Set before the answer is in, so that a sheet opened meanwhile waits for the session's record
  // instead of starting the tool.
  checkForUpdatesWithSession_ = true;
  fetchView("check-for-updates", [this](Any root, std::shared_ptr<const local::URLResponse>, base::Error error) {
    if (error) {
      base::LogPrintf("checkforupdates error: %v", error);
      return;
    }
    const local::Dictionary* record = root.As<local::Dictionary>();
    if (record == nullptr) {
      base::LogPrintf("checkforupdates error: unexpected encoding %s", local::Describe(root));
      return;
    }
    checkForUpdates_ = *record;
    if (checkForUpdatesSheet_) checkForUpdatesSheet_->updateUpdates(record);
  });
}

void KIVOQKALocalController::removeCheckForUpdates() {
  checkForUpdatesWithSession_ = false;
  checkForUpdates_.reset();
  if (checkForUpdatesSheet_) endSheet(checkForUpdatesSheet_.data());
}

// Goes to the tool whether or not there is a session, as "softwareupdate -install".
void KIVOQKALocalController::installUpdates() { checkForUpdatesWithTool({"-install"}); }

// Queues one run of the tool and starts it if none is running. Runs follow one another because
// they share a single reader and descriptor; the handlers in startTool take the next one. The tool
// is looked for here too, so that a request without it is logged and not queued.
void KIVOQKALocalController::checkForUpdatesWithTool(std::vector<std::string> args) {
  if (!resourcePath("kivo.tarnwick.qkd")) {
    base::LogPrint("unable to check for updates: missing tool");
    return;
  }
  toolRequests_.push_back(std::move(args));
  if (toolProcess_ == nullptr) startTool();
}

void KIVOQKALocalController::startTool() {
  if (toolRequests_.empty()) return;
  std::vector<std::string> args = std::move(toolRequests_.front());
  toolRequests_.pop_front();
  std::optional<std::string> tool = resourcePath("kivo.tarnwick.qkd");
  if (!tool) {
    base::LogPrint("unable to check for updates: missing tool");
    // The tool has disappeared since the request was queued. This request is given up and the next
    // one tried; the recursion ends when the queue is empty.
    return startTool();
  }
  int pipe[2];
  // With O_CLOEXEC neither end of the pipe leaks into programs started from here. The tool still
  // gets its output, because the copy that dup2 makes as standard output does not carry the flag.
  if (::pipe2(pipe, O_CLOEXEC) != 0) {
    base::LogPrintf("launch failed: %s", *tool);
    return;
  }
  // The newest run's reader replaces the last one's (whose run has ended).
  checkForUpdatesReader_.reset();
  if (checkForUpdatesFd_ >= 0) ::close(checkForUpdatesFd_);
  checkForUpdatesFd_ = pipe[0];
  auto* process = new QProcess(this);
  QStringList arguments{QStringLiteral("softwareupdate")};
  for (const std::string& a : args) arguments << QString::fromStdString(a);
  process->setProgram(QString::fromStdString(*tool));
  process->setArguments(arguments);
  // Standard input and error are inherited, standard output is the pipe.
  process->setProcessChannelMode(QProcess::ForwardedChannels);
  process->setInputChannelMode(QProcess::ForwardedInputChannel);
  const int writeEnd = pipe[1];
  // Runs in the child between fork and exec, after Qt has set up the channels, so it overrides the
  // forwarded standard output with the pipe.
  process->setChildProcessModifier([writeEnd] { ::dup2(writeEnd, STDOUT_FILENO); });
  toolProcess_ = process;
  ++toolRuns_;
  toolArguments_ = args;
  connect(process, &QProcess::finished, this, [this, process] {
    // The member is cleared before startTool so the next run can take its place. The process is
    // deleted later, since this handler runs inside its own signal.
    if (toolProcess_ == process) toolProcess_ = nullptr;
    process->deleteLater();
    startTool();
  });
  connect(process, &QProcess::errorOccurred, this, [this, process, tool](QProcess::ProcessError failure) {
    // Qt emits no finished signal for a process that did not start, so that failure alone is
    // cleaned up here. A crash emits both signals, and handling it here as well would start two
    // runs from one ending.
    if (failure != QProcess::FailedToStart) return;
    base::LogPrintf("launch failed: %s", *tool);
    base::LogPrintf("launch error %s", process->errorString().toStdString());
    local::platform::presentError(local::MakeError("kivo.tarnwick", static_cast<int64_t>(failure), {},
                                                   local::Error::Described(process->errorString().toStdString())));
    if (toolProcess_ == process) toolProcess_ = nullptr;
    process->deleteLater();
    startTool();
  });
  QPointer<KIVOQKALocalController> self(this);
  checkForUpdatesReader_ = std::make_unique<app::window::KIVOQKAFileHandleLineReader>(
      checkForUpdatesFd_, [self](int, std::string line) {
        // Lines are passed to the main queue, as they update the stored record and the sheet; the
        // guarded pointer drops lines that arrive after the controller is gone.
        local::platform::mainQueueAsync([self, line = std::move(line)]() mutable {
          if (self) self->toolLine(std::move(line));
        });
      });
  process->start();
  ::close(writeEnd);
}

// Takes one line of the tool's output. A line that does not decode is logged, a line without a
// record is skipped, and a record replaces the stored one whole, so the sheet shows the latest and
// a sheet opened later begins with it.
void KIVOQKALocalController::toolLine(std::string line) {
  auto record = KIVOQKLEncoding::recordFromLine(line);
  if (!record) {
    base::LogPrintf("json error: %v", record.error());
    return;
  }
  if (!*record) return;
  checkForUpdates_ = std::move(**record);
  if (checkForUpdatesSheet_) checkForUpdatesSheet_->updateUpdates(&*checkForUpdates_);
}

}  // namespace app::main

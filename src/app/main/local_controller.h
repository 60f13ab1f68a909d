// The controller of the application's main window (KIVOQKALocalController):
// the owner of the one notarised session to the local daemon and that
// session's delegate. Each event of the daemon names a view, which it
// fetches and hands to what draws it: the window description to its base,
// the items to the list and the items menu, the sheets' records to the
// sheets. While the daemon cannot be reached it shows rows of its own that
// say why and offer the installer. Every form of the window, its rows, its
// sheets and the application's URLs comes here: a few are performed inside
// the application (install or remove the scheduler, reveal the
// application, the three sheets, updates through the daemon executable in
// the resources), all others go to the daemon.
//
//   app::main::KIVOQKALocalController controller;    // builds and shows the window
//   controller.sendOrEnqueueForm(app::window::KIVOQKAForm::withAction(sender, "/notify-period"));
//
// Main thread only; the session's callbacks come here through the main
// queue.
#pragma once

#include <QFileDialog>
#include <QPointer>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/editor/editor_controller.h"
#include "app/main/local_item.h"
#include "app/main/sheets.h"
#include "app/main/table.h"
#include "app/window/utilities.h"
#include "app/window/window_controller.h"
#include "local/notary.h"
#include "local/session.h"

class QMenu;
class QMimeData;
class QProcess;
class QTableView;

namespace app::main {

class KIVOQKALocalController : public app::window::KIVOQKAWindowController,
                               public app::window::KIVOQKAWindowControllerDelegate,
                               public KIVOQKASheetDelegate,
                               public KIVOQKATableViewDragDelegate {
 public:
  using Completion = app::window::KIVOQKAFormSender::Completion;
  using RootCompletion = local::KIVOQKLEncoding::RootCompletion;

  // init:  builds the window, starts the session with notary (the shared
  // notary when none) and shows the window.
  explicit KIVOQKALocalController(std::shared_ptr<local::KIVOQKLNotary> notary = nullptr);
  ~KIVOQKALocalController() override;

  local::KIVOQKLSession* session() const { return session_.get(); }
  KIVOQKATable& table() { return *table_; }
  QTableView* tableView() const { return tableView_; }
  // The table's context menu, filled by menuNeedsUpdate.
  QMenu* tableMenu() const { return tableMenu_; }
  app::window::KIVOQKADynamicMenu& localMenu() { return localMenu_; }
  app::window::KIVOQKADynamicMenu& localSessionMenu() { return localSessionMenu_; }
  app::window::KIVOQKADynamicMenu* itemsMenu() const { return itemsMenu_.get(); }
  // The menus of the menu bar by their titles' roles, for the application's
  // own items.
  QMenu* applicationMenu() const { return applicationMenu_; }
  QMenu* helpMenu() const { return helpMenu_; }
  QMenu* windowMenu() const { return windowMenu_; }

  // The built-in menu items (rebuilt on every use).
  static local::Dictionary softwareUpdateMenuItem();
  static local::Dictionary installSchedulerMenuItem();
  static local::Dictionary removeSchedulerMenuItem();
  static local::Dictionary schedulerUnreachableMenuItem();

  // Dispatch (KIVOQKAFormSender): the local rules, else the daemon.
  void sendForm(std::shared_ptr<app::window::KIVOQKAForm> form) override;
  void sendForm(std::shared_ptr<app::window::KIVOQKAForm> form, Completion completion) override;
  // sendOrEnqueueForm:  held until the session's first state other than 0.
  void sendOrEnqueueForm(std::shared_ptr<app::window::KIVOQKAForm> form);
  bool formsQueued() const { return queuedForms_.has_value(); }

  // Image provider.
  void imageWithRelativePath(const std::string& relativePath, local::Size size,
                             std::function<void(std::optional<local::Image>)> completion) override;
  std::optional<local::Image> imageWithRelativePath(const std::string& relativePath, local::Size size,
                                                    std::string_view reason, base::Error* error) override;

  // The menus asked for forms: the items menu (rows selected), the single
  // selected row's menu, the window's menus, the local session menu (while
  // established) and the local menu.
  app::window::KIVOQKADynamicMenuQueue respondingQueue() override;

  // View updates and their counterparts.
  void updateMainWindow();
  void showDisconnectedToolbar();
  void updateItems();
  void pendingItems();
  void updateNotifyPeriod();
  void removeNotifyPeriod();
  void updateCheckForUpdates();
  void removeCheckForUpdates();
  void updateAdjustTrigger();
  void removeAdjustTrigger();
  // The editor windows (local_editor.cpp): updateEditor fetches "editor"
  // and makes, updates and closes the windows to match; removeEditor
  // closes them all and has the next established session restore the
  // windows' order.
  void updateEditor();
  void removeEditor();
  // Schedule files (local_files.cpp). importScheduleAtURL sends the file
  // with the "import schedule" form, replacing or not; a read error sends
  // nothing. importSchedulesAtURLs stops at the first error.
  base::Error importScheduleAtURL(const std::string& path, bool replacing);
  base::Error importSchedulesAtURLs(const std::vector<std::string>& paths);
  // The window-modal open dialog with its "Replace existing schedule" box.
  void openImportSchedule();
  void updateImportExtensions();
  void removeImportExtensions();
  const std::vector<std::string>& importScheduleExtensions() const { return importScheduleExtensions_; }
  // Submits the export form and offers the reply in the save dialog, named
  // as the daemon suggests when that is a schedule file.
  void openExportSchedule(const local::Dictionary& form);
  // The file name of the answer's "Content-Disposition", its last
  // component only.
  static std::optional<std::string> suggestedFilename(const local::URLResponse* response);
  static bool hasScheduleExtension(const std::string& path);
  // The dialogs on show (for tests: null when closed).
  QFileDialog* importDialog() const { return importDialog_.data(); }
  QFileDialog* exportDialog() const { return exportDialog_.data(); }
  // The clipboard and drags (local_files.cpp). canImportURL: a schedule
  // file while the window's menus offer "import schedule";
  // canImportPasteboard: data holding such a file's URL.
  bool canImportURL(const QUrl& url);
  bool canImportPasteboard(const QMimeData& data);
  // pasteSchedulesFromPasteboard:  the schedule files of data sent with the
  // "paste" form; the first file that cannot be read sends nothing.
  base::Error pasteSchedulesFromPasteboard(const QMimeData& data);
  // cut:, copy:, paste:  the Edit menu's actions: the selected rows and
  // the form the menus know for the sender's identifier to the clipboard;
  // the clipboard's schedule files pasted.
  void cut(QObject* sender);
  void copy(QObject* sender);
  void paste();
  // writeToPasteboard:items:withAttachmentFromForm:  the clipboard gets
  // the items' texts at once, and the file of the form's answer once it
  // arrives (while the clipboard still holds those texts).
  void writeToPasteboard(const std::vector<std::shared_ptr<app::window::KIVOQKAItem>>& items,
                         std::shared_ptr<app::window::KIVOQKAForm> form);
  // writeToPasteboard:fileData:fromResponse:  the answer saved under its
  // suggested name (a schedule file's) in a new temporary folder and that
  // file's URL added to data; whether it was.
  bool writeToPasteboard(QMimeData& data, const std::optional<std::string>& fileData,
                         const local::URLResponse* response);
  // The drag delegate of the list.
  KIVOQKALocalItem* pasteboardWriterForRow(int row) override;
  void draggingSessionWillBegin(QMimeData& data) override;
  Qt::DropAction validateDrop(const QMimeData& data, QObject* source, Qt::DropActions possible) override;
  bool acceptDrop(const QMimeData& data) override;
  // validateUserInterfaceItem:  Paste while the clipboard can be imported.
  bool validateUserInterfaceItem(QObject* item) override;
  QAction* pasteAction() const { return pasteAction_; }
  // The open editors in the view's order.
  const std::vector<app::editor::KIVOQKAEditorController*>& editors() const { return editor_; }
  QPoint editorCascadingPoint() const { return editorCascadingPoint_; }

  // session:stateDidChange:  on the main queue.
  void sessionStateDidChange(local::KIVOQKLSessionState state);
  // session:eventStream:  on the main queue.
  void sessionEvents(const std::vector<local::KIVOQKLEvent>& events);

  // The table's delegate. tableView:viewForTableColumn:row: (the table's
  // viewForRow callback is this).
  QWidget* tableViewViewForRow(int row);
  void tableViewSelectionDidChange();
  void performItem(int row);
  // menuNeedsUpdate:  the table's menu for a context click on row.
  void menuNeedsUpdate(int clickedRow);

  // Local actions.
  void installScheduler();
  void removeScheduler();
  // openEmbeddedPackage:  false when the resources lack it.
  bool openEmbeddedPackage(const std::string& name);
  void openNotifyPeriod();
  void openAdjustTrigger(const std::string& actionPath);
  void openCheckForUpdates();
  void installUpdates();
  // checkForUpdatesWithTool:  a run of the resource "kivo.tarnwick.qkd"
  // with "softwareupdate" and args; a request while a run goes starts once
  // that run (and those asked before) have ended.
  void checkForUpdatesWithTool(std::vector<std::string> args);
  // endSheet:
  void endSheet(KIVOQKASheet* sheet) override;
  // Begins the sheet on the main window, shown and active; while the
  // window's first description is on its way (the window may still move to
  // where the user left it) once that has come.
  void beginSheet(KIVOQKASheet* sheet);

  const std::optional<local::Array>& notifyPeriod() const { return notifyPeriod_; }
  KIVOQKANotifyPeriodSheet* notifyPeriodSheet() const { return notifyPeriodSheet_.data(); }
  KIVOQKAAdjustTriggerSheet* adjustTriggerSheet() const { return adjustTriggerSheet_.data(); }
  KIVOQKACheckForUpdatesSheet* checkForUpdatesSheet() const { return checkForUpdatesSheet_.data(); }
  const std::optional<local::Dictionary>& checkForUpdates() const { return checkForUpdates_; }
  bool checkForUpdatesWithSession() const { return checkForUpdatesWithSession_; }
  // The tool's runs so far (started).
  int toolRuns() const { return toolRuns_; }
  // The extra arguments of the last run started.
  const std::vector<std::string>& toolArguments() const { return toolArguments_; }
  bool toolRunning() const { return toolProcess_ != nullptr; }

 protected:
  // The fetch of a view (a seam for tests): KIVOQKLEncoding::jsonFromSession
  // with the completion brought to the main thread.
  virtual void fetchJSON(const std::string& relativePath, RootCompletion completion);
  // The submission of a form to the daemon (a seam for tests):
  // KIVOQKLEncoding::submitForm through the session.
  virtual void submitForm(const local::Dictionary* form, const local::Array* additionalInputs,
                          const std::string& relativePath, Completion completion);

 private:
  class ItemDelegate;
  class SessionDelegate;
  void buildMenuBar();
  void applyItems(const local::Dictionary& items);
  // The identifier of the editor a form was redirected to, if any.
  static std::optional<std::string> defaultCompletion(const std::optional<std::string>& id, const std::optional<std::string>& action,
                                std::optional<std::string> data, std::shared_ptr<const local::URLResponse> response,
                                base::Error error);
  void sendSelection();
  // The fetch of a view that its change events ask for again and again.
  // The answers can come back out of order: the newest one handled
  // stands, an older one arriving after it is dropped (handled last, it
  // would leave the window showing a view the daemon has since changed).
  void fetchView(const std::string& relativePath, RootCompletion completion);
  // Whether the latest fetch of that view is still unanswered.
  bool fetchingView(const std::string& relativePath) const;
  void startTool();
  void toolLine(std::string line);
  std::shared_ptr<app::window::KIVOQKAItem> newItem();
  // Runs fn on the main thread while this controller lives.
  void onMain(std::function<void()> fn);

  void applyEditor(const base::reflect::Any& root);
  // The editors' forms go to the daemon one at a time, in the order they
  // were made: sent together they could reach it out of order (a name
  // typed fast would end with an earlier keystroke's value, a save before
  // the last edit). Each waits for the one before to be answered; forms
  // that are never answered (none, or a page for the browser) are not
  // queued.
  void sendEditorForm(std::shared_ptr<app::window::KIVOQKAForm> form, Completion completion);
  void sendNextEditorForm();
  // Brings the windows of the editor forward (a form redirected to it).
  void showEditor(const std::string& identifier);

  void saveExport(const std::string& data, const std::optional<std::string>& suggested);
  // writeToPasteboard:attachmentFromForm:  with the clipboard.
  void writeAttachmentFromForm(std::shared_ptr<app::window::KIVOQKAForm> form);
  void cutOrCopy(QObject* sender);
  QAction* cutAction_ = nullptr;
  QAction* copyAction_ = nullptr;
  QAction* pasteAction_ = nullptr;
  // The clipboard's data this controller set last (null once replaced).
  QPointer<QMimeData> clipboardData_;
  std::vector<std::string> importScheduleExtensions_{std::string(local::kKIVOQKAFileExtensionSchedule)};
  QPointer<QFileDialog> importDialog_, exportDialog_;
  std::vector<app::editor::KIVOQKAEditorController*> editor_;
  QPoint editorCascadingPoint_;
  struct ViewFetches {
    uint64_t asked = 0;     // the latest fetch's number
    uint64_t answered = 0;  // the number of the newest answer handled
  };
  std::map<std::string, ViewFetches> viewFetches_;
  std::deque<std::pair<std::shared_ptr<app::window::KIVOQKAForm>, Completion>> editorForms_;
  bool editorFormInFlight_ = false;
  // The editors' forms made so far: a view asked for before the latest
  // is not shown (updateEditor).
  uint64_t editorFormsSent_ = 0;
  bool editorViewStale_ = false;
  std::unique_ptr<ItemDelegate> itemDelegate_;
  std::shared_ptr<SessionDelegate> sessionDelegate_;
  std::unique_ptr<local::KIVOQKLSession> session_;
  QTableView* tableView_ = nullptr;
  std::unique_ptr<KIVOQKATable> table_;
  QPointer<QMenu> tableMenu_;
  QMenu* applicationMenu_ = nullptr;
  QMenu* helpMenu_ = nullptr;
  QMenu* windowMenu_ = nullptr;
  app::window::KIVOQKADynamicMenu localMenu_, localSessionMenu_;
  std::unique_ptr<app::window::KIVOQKADynamicMenu> itemsMenu_;
  std::optional<local::Array> notifyPeriod_;
  QPointer<KIVOQKANotifyPeriodSheet> notifyPeriodSheet_;
  QPointer<KIVOQKAAdjustTriggerSheet> adjustTriggerSheet_;
  std::optional<local::Dictionary> checkForUpdates_;
  QPointer<KIVOQKACheckForUpdatesSheet> checkForUpdatesSheet_;
  // Sheets waiting for the main window's first description (beginSheet),
  // begun by beginWaitingSheets once it is answered.
  std::vector<QPointer<KIVOQKASheet>> sheetsToBegin_;
  void beginWaitingSheets();
  std::unique_ptr<app::window::KIVOQKAFileHandleLineReader> checkForUpdatesReader_;
  int checkForUpdatesFd_ = -1;
  bool checkForUpdatesWithSession_ = false;
  std::optional<std::vector<std::shared_ptr<app::window::KIVOQKAForm>>> queuedForms_;
  QProcess* toolProcess_ = nullptr;
  std::deque<std::vector<std::string>> toolRequests_;
  int toolRuns_ = 0;
  std::optional<local::Dictionary> pendingSelection_;
  bool selectionInFlight_ = false;
  std::vector<std::string> toolArguments_;
};

}  // namespace app::main

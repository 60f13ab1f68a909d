// The main window's undo and redo: recording what undoes an action, and
// replaying recorded forms through the front's undo router.
#include <utility>

#include "base/http/recorder.h"
#include "base/http/http.h"
#include "network/connection/connection.h"
#include "ui/classic/classic.h"
#include "ui/classic/forms_internal.h"
#include "ui/undo/replay.h"
#include "ui/undo/undo.h"

namespace ui::classic {

namespace {

constexpr std::string_view kUndoAction = "classic.mainwindowundo";
constexpr std::string_view kRedoAction = "classic.mainwindowredo";
constexpr std::string_view kImportRoute = "classic.importschedule";

}  // namespace

base::Error Classic::MainWindowUndo(const base::Context& ctx, const std::optional<std::string>& undoableId) {
  std::shared_ptr<userstate::User> u = QK_TRY(user(ctx));
  return u->EnqueueUndo(
      ctx, [this](const base::Context& c, const std::shared_ptr<uimodel::Form>& form) { return undoer(c, form); },
      undoableId, logger_.WithGroup("undo"));
}

base::Error Classic::MainWindowRedo(const base::Context& ctx, const std::optional<std::string>& undoableId) {
  std::shared_ptr<userstate::User> u = QK_TRY(user(ctx));
  return u->EnqueueRedo(
      ctx, [this](const base::Context& c, const std::shared_ptr<uimodel::Form>& form) { return undoer(c, form); },
      undoableId, logger_.WithGroup("redo"));
}

base::Error Classic::undoer(const base::Context& ctx, const std::shared_ptr<uimodel::Form>& form) {
  if (!undoHandler_) return base::New("undo handler is nil");
  if (!form) return base::New("undo request is nil");
  // The replay acts for the same connection, and outlives the request that
  // asked for it (it waits for the run loop, which that request holds).
  base::Context replayCtx = QK_TRY(network::connection::Share(replays_, ctx));
  replayCtx = undo::WithUndoValues(replayCtx, ctx);
  base::http::Request request = QK_TRY(undo::NewRequest(replayCtx, *form));
  replayTasks_.Go([this, replayCtx, request = std::move(request)]() mutable { replay(replayCtx, std::move(request)); });
  return {};
}

void Classic::replay(base::Context ctx, base::http::Request request) {
  base::http::ResponseRecorder w;
  undoHandler_(w, request);
  if (w.code >= 400) {
    if (base::http::ClientLine(ctx, logger_, "undo error"))
      logger_.Error(ctx, "undo error", "status", w.code, "path", base::Cut(request.url.path));
  } else {
    logger_.Debug(ctx, "performed undo", "status", w.code, "path", request.url.path);
  }
  // Off the run loop only a deferred post may be made: it reaches the
  // observers at the end of the next cycle.
  broadcast_.Post(ctx, broadcaster(), "classic.mainwindow", {}, {broadcast::kPostOptionDelayed});
}

base::Error Classic::addUndoable(const base::Context& ctx, std::string_view name, Replay replay) {
  std::shared_ptr<userstate::User> u = QK_TRY(user(ctx));
  auto form = detail::form(uispec::FormIdentifier::kUndo, std::move(replay.route), std::move(replay.inputs));
  form->PrivateMethod = "POST";
  QK_RETURN_IF_ERROR(form->ExpandDefaults_(ctx));
  QK_RETURN_IF_ERROR(u->AddUndoable(ctx, name, kUndoAction, kRedoAction, std::nullopt, std::move(form)));
  broadcast_.Post(ctx, broadcaster(), "classic.mainwindow");
  return {};
}

// Snapshots travel in the user's state file, a JSON text, so they are XML
// property lists (exportStoredEvents says how they keep their dates).
base::Result<Classic::Replay> Classic::snapshotForUndo(const base::Context& ctx) const {
  std::string bytes = QK_TRY(exportStoredEvents(ctx, {}));
  std::string file = "snapshot";
  file += kScheduleExtension;
  return Replay{std::string(kImportRoute),
                {detail::input("replace existing", "true"), detail::input("schedule", std::move(bytes), std::move(file))}};
}

base::Result<Classic::Replay> Classic::partialSnapshotForUndo(const base::Context& ctx,
                                                              const std::vector<std::string>& uniqueIDs) const {
  std::string bytes = QK_TRY(exportStoredEvents(ctx, uniqueIDs));
  std::string file = "partial";
  file += kScheduleExtension;
  return Replay{std::string(kImportRoute),
                {detail::input("replace existing", "false"), detail::input("schedule", std::move(bytes), std::move(file))}};
}

}  // namespace ui::classic

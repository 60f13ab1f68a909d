// The undo and redo lists of one window.
//
// An action that can be undone records, beside what it did, the internal
// form of its opposite: a form naming an action route and carrying its
// inputs. Undoing replays internal forms from the top of the undo list down
// to the chosen entry; each replayed action records its own opposite, which
// lands on the redo list because the replay's context carries the undoing
// flag. Redoing replays the redo list the same way, without the flag.
//
//   QK_RETURN_IF_ERROR(u.Add(ctx, "Delete", "classic.mainwindowundo",
//                            "classic.mainwindowredo", std::nullopt, opposite));
//   QK_RETURN_IF_ERROR(u.EnqueueUndo(ctx, replay, std::nullopt, logger));   // the top entry
//
// The lists are changed on the run loop only and carry no lock.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "base/reflect/reflect.h"
#include "base/time.h"
#include "ui/specification/inmemory/records_fwd.h"

namespace ui::undo {

namespace uimodel = ::ui::specification::inmemory;

// "unknown undoable identifier": an undo or redo named an entry that its
// list does not hold.
extern const base::Error ErrUnknownUndoableIdentifier;

// The entries a list keeps after an addition unless told otherwise.
inline constexpr int kDefaultMaximumLength = 100;

// Replays an internal form; the browser interface passes its undo handler.
using RunFunc = std::function<base::Error(const base::Context& ctx, const std::shared_ptr<uimodel::Form>& form)>;

// One entry: the record the interface model shows (its keys "id", "name"
// and "form" inline), the internal form that is replayed, and when it was
// recorded.
struct Undoable {
  std::shared_ptr<uimodel::Undoable> Shown;
  std::shared_ptr<uimodel::Form> InternalForm;
  base::Time Time;

  const std::string& ID() const;
  const std::string& Name() const;
};
QK_RECORD(Undoable, QK_EMBED(Shown), QK_FIELD(InternalForm, "json:\"internalForm_\""),
          QK_FIELD(Time, "json:\"time_\""))

// One list, oldest entry first and the top (newest) last.
class Stack {
 public:
  // 0: not set yet (the default at the next addition); -1: no limit.
  int MaximumLength = 0;
  std::vector<std::shared_ptr<Undoable>> Entries;

  bool isEmpty() const { return Entries.empty(); }
  // The shown records, oldest first.
  std::vector<std::shared_ptr<uimodel::Undoable>> undoables() const;

  // Puts a new entry on top, labelled label, whose shown form asks for
  // action (with windowID as the "_id" input when given), and trims the
  // list to its maximum length.
  base::Error add(const base::Context& ctx, std::string_view label, std::string_view action,
                  const std::optional<std::string>& windowID, std::shared_ptr<uimodel::Form> internalForm);
  // Replays down to the entry id (the top one when none is given); a failed
  // replay is logged, not returned.
  base::Error enqueue(const base::Context& ctx, const RunFunc& run, const std::optional<std::string>& id,
                      const base::Logger& logger);
  // Replays entries from the top down to and including target, removing
  // each once its replay succeeded; stops at the first failure.
  base::Error replay(const base::Context& ctx, const RunFunc& run, std::string_view target,
                     const base::Logger& logger);

 private:
  bool holds(std::string_view id) const;
};
QK_RECORD(Stack, QK_FIELD(Entries, "json:\"stack,omitempty\""))

class Undo {
 public:
  Stack UndoStack;
  Stack RedoStack;

  // Records an opposite: on the redo list under the context's undoing label
  // and redoAction when the context carries the undoing flag, else on the
  // undo list under label and undoAction. The redo list is never emptied
  // here.
  base::Error Add(const base::Context& ctx, std::string_view label, std::string_view undoAction,
                  std::string_view redoAction, const std::optional<std::string>& windowID,
                  std::shared_ptr<uimodel::Form> internalForm);
  base::Error EnqueueUndo(const base::Context& ctx, const RunFunc& run, const std::optional<std::string>& id,
                          const base::Logger& logger);
  base::Error EnqueueRedo(const base::Context& ctx, const RunFunc& run, const std::optional<std::string>& id,
                          const base::Logger& logger);
  // The shown records of both lists, oldest first.
  std::shared_ptr<uimodel::Undoables> Undoables() const;
  bool IsEmpty() const { return UndoStack.isEmpty() && RedoStack.isEmpty(); }
};
QK_RECORD(Undo, QK_FIELD(UndoStack, "json:\"undo\""), QK_FIELD(RedoStack, "json:\"redo\""))

// The undo markers of source (the undoing flag and label) added to
// destination, when source carries the flag; otherwise destination itself.
base::Context WithUndoValues(const base::Context& destination, const base::Context& source);

// The markers themselves. An undo sets the flag; each replayed entry adds
// its label.
base::Context withUndoing(const base::Context& ctx);
bool isUndoing(const base::Context& ctx);
base::Context withUndoingLabel(const base::Context& ctx, std::string label);
std::string undoingLabel(const base::Context& ctx);

// Inputs whose names begin with "_" carry path values of the request.
bool IsRequestPathValue(std::string_view name);
std::string EncodeAsRequestPathValue(std::string_view name);

}  // namespace ui::undo

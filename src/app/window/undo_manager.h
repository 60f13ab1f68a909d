// Undo and redo held by the daemon: the window's stacks come with each
// window description; undoing or redoing only sends the newest entry's form
// through the delegate, and the next description brings the new stacks.
//
//   app::window::KIVOQKAUndoManager undo;
//   undo.setDelegate(&controller);
//   edit->addAction(undo.createUndoAction(edit));   // "Undo NAME", Ctrl+Z
//   undo.setUndoables(list);                        // from a description
//
// Main thread only.
#pragma once

#include <QObject>
#include <optional>
#include <string>

#include "local/error.h"

class QAction;
class QKeySequence;

namespace app::window {

class KIVOQKAUndoManager;

class KIVOQKAUndoManagerDelegate {
 public:
  virtual ~KIVOQKAUndoManagerDelegate() = default;
  // undo:submitForm:
  virtual void undoSubmitForm(KIVOQKAUndoManager& undoManager, const local::Dictionary& form) = 0;
};

class KIVOQKAUndoManager : public QObject {
  Q_OBJECT

 public:
  explicit KIVOQKAUndoManager(QObject* parent = nullptr);

  // Not owned; null for none.
  void setDelegate(KIVOQKAUndoManagerDelegate* delegate);
  // Each stack oldest first, newest last; none when absent.
  void setUndoables(std::optional<local::Array> undoables);
  void setRedoables(std::optional<local::Array> redoables);
  const std::optional<local::Array>& undoables() const { return undoables_; }
  const std::optional<local::Array>& redoables() const { return redoables_; }
  const std::string& relativePath() const { return relativePath_; }
  void setRelativePath(std::string path) { relativePath_ = std::move(path); }

  // With a delegate and a non-empty stack.
  bool canUndo() const;
  bool canRedo() const;
  size_t undoCount() const { return undoables_ ? undoables_->size() : 0; }
  size_t redoCount() const { return redoables_ ? redoables_->size() : 0; }
  // The newest entry's "name"; "" for an empty stack.
  std::string undoActionName() const;
  std::string redoActionName() const;

  // Sends the newest entry's form: the will notice, the delegate's call,
  // the did notice. Nothing when it cannot, or the entry has no form.
  void undo();
  void redo();

  // The Edit menu's items: "Undo NAME" ("Undo" for no name) with Ctrl+Z,
  // "Redo NAME" with Ctrl+Shift+Z, enabled as canUndo and canRedo, kept
  // current as the stacks change. Owned by parent.
  QAction* createUndoAction(QObject* parent);
  QAction* createRedoAction(QObject* parent);

 signals:
  void willUndoChange();
  void didUndoChange();
  void willRedoChange();
  void didRedoChange();
  // The stacks, or the delegate, changed.
  void changed();

 private:
  void perform(const std::optional<local::Array>& stack, void (KIVOQKAUndoManager::*will)(),
               void (KIVOQKAUndoManager::*did)());
  QAction* makeAction(QObject* parent, const QKeySequence& shortcut, const QString& verb,
                      std::string (KIVOQKAUndoManager::*name)() const, bool (KIVOQKAUndoManager::*can)() const,
                      void (KIVOQKAUndoManager::*perform)());

  KIVOQKAUndoManagerDelegate* delegate_ = nullptr;
  std::optional<local::Array> undoables_, redoables_;
  std::string relativePath_;
};

}  // namespace app::window

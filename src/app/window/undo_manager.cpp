/*
 * Keeps the undo and redo stacks last given to it and turns the newest entry of each into a menu
 * item's text, enabled state and effect. The setters replace a stack whole and emit changed, which
 * the actions made here answer by reading their name and state again. Performing an entry hands
 * its form to the delegate between two signals and leaves the stacks as they are; they change only
 * through the setters.
 */
#include "app/window/undo_manager.h"

#include <QAction>
#include <QKeySequence>

#include "local/encoding.h"

namespace app::window {

namespace {

const local::Dictionary* newest(const std::optional<local::Array>& stack) {
  // The newest entry is the last, so [a, b] gives b; null for an absent or empty stack.
  if (!stack || stack->empty()) return nullptr;
  return stack->back().As<local::Dictionary>();
}

std::string nameOf(const std::optional<local::Array>& stack) {
  if (!stack || stack->empty()) return "";
  return local::KIVOQKLEncoding::stringFromDictionary(newest(stack), "name", "").value_or("");
}

}  // namespace

KIVOQKAUndoManager::KIVOQKAUndoManager(QObject* parent) : QObject(parent) {}

void KIVOQKAUndoManager::setDelegate(KIVOQKAUndoManagerDelegate* delegate) {
  delegate_ = delegate;
  // canUndo and canRedo depend on the delegate too, so the actions must read their state again.
  emit changed();
}

void KIVOQKAUndoManager::setUndoables(std::optional<local::Array> undoables) {
  undoables_ = std::move(undoables);
  emit changed();
}

void KIVOQKAUndoManager::setRedoables(std::optional<local::Array> redoables) {
  redoables_ = std::move(redoables);
  emit changed();
}

bool KIVOQKAUndoManager::canUndo() const { return delegate_ != nullptr && undoCount() > 0; }
bool KIVOQKAUndoManager::canRedo() const { return delegate_ != nullptr && redoCount() > 0; }
std::string KIVOQKAUndoManager::undoActionName() const { return nameOf(undoables_); }
std::string KIVOQKAUndoManager::redoActionName() const { return nameOf(redoables_); }

void KIVOQKAUndoManager::undo() {
  if (canUndo()) perform(undoables_, &KIVOQKAUndoManager::willUndoChange, &KIVOQKAUndoManager::didUndoChange);
}

void KIVOQKAUndoManager::redo() {
  if (canRedo()) perform(redoables_, &KIVOQKAUndoManager::willRedoChange, &KIVOQKAUndoManager::didRedoChange);
}

void KIVOQKAUndoManager::perform(const std::optional<local::Array>& stack, void (KIVOQKAUndoManager::*will)(),
                                 void (KIVOQKAUndoManager::*did)()) {
  // undo and redo come here only after canUndo or canRedo found a delegate, so delegate_ is used
  // unchecked below. An entry without a form ends the call before the will signal, so no listener
  // waits for a did that never comes.
  const local::Dictionary* form = local::KIVOQKLEncoding::dictionaryFromDictionary(newest(stack), "form", nullptr);
  if (form == nullptr) return;
  local::Dictionary sent = *form;  // the delegate may replace the stacks
  emit(this->*will)();
  delegate_->undoSubmitForm(*this, sent);
  emit(this->*did)();
}

QAction* KIVOQKAUndoManager::createUndoAction(QObject* parent) {
  return makeAction(parent, QKeySequence(Qt::CTRL | Qt::Key_Z), tr("Undo"), &KIVOQKAUndoManager::undoActionName,
                    &KIVOQKAUndoManager::canUndo, &KIVOQKAUndoManager::undo);
}

QAction* KIVOQKAUndoManager::createRedoAction(QObject* parent) {
  return makeAction(parent, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), tr("Redo"),
                    &KIVOQKAUndoManager::redoActionName, &KIVOQKAUndoManager::canRedo, &KIVOQKAUndoManager::redo);
}

QAction* KIVOQKAUndoManager::makeAction(QObject* parent, const QKeySequence& shortcut, const QString& verb,
                                        std::string (KIVOQKAUndoManager::*name)() const,
                                        bool (KIVOQKAUndoManager::*can)() const, void (KIVOQKAUndoManager::*perform)()) {
  auto* action = new QAction(parent);
  action->setShortcut(shortcut);
  auto refresh = [this, action, verb, name, can] {
    std::string text = (this->*name)();
    action->setText(text.empty() ? verb : verb + QLatin1Char(' ') + QString::fromStdString(text));
    action->setEnabled((this->*can)());
  };
  // Sets the text and state at once; later calls come only with changed.
  refresh();
  // The action is the connection's context: refresh holds its raw pointer and must not run once
  // the parent has destroyed it.
  connect(this, &KIVOQKAUndoManager::changed, action, refresh);
  connect(action, &QAction::triggered, this, perform);
  return action;
}

}  // namespace app::window

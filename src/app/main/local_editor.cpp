// The main window controller's editor windows: one per editor of the
// daemon's "editor" view, in the view's order.
#include <QApplication>
#include <QMainWindow>
#include <map>

#include "app/main/local_controller.h"
#include "base/log.h"
#include "local/platform.h"

namespace app::main {

using app::editor::KIVOQKAEditorController;
using base::reflect::Any;
using local::KIVOQKLEncoding;

void KIVOQKALocalController::updateEditor() {
  // A view fetched while the editors' forms are still on their way would
  // show an older value than the one the user has typed since; it is
  // fetched once they have all been answered.
  if (editorFormInFlight_) {
    editorViewStale_ = true;
    return;
  }
  const uint64_t sent = editorFormsSent_;
  fetchView("editor", [this, sent](Any root, std::shared_ptr<const local::URLResponse>, base::Error error) {
    // An answer to a view asked for before the user's latest change went
    // (a key typed while the view was on its way) holds the older value:
    // shown, it would overwrite what the user typed since, and the next
    // key would go on from there. It is asked for again, once the forms
    // are answered.
    if (editorFormsSent_ != sent) return updateEditor();
    if (error) {
      base::LogPrintf("editor error: %v", error);
      return;
    }
    if (root.HasValue() && root.As<local::Array>() == nullptr) {
      base::LogPrintf("editor error: unexpected encoding %s", local::Describe(root));
      return;
    }
    applyEditor(root);
  });
}

void KIVOQKALocalController::applyEditor(const Any& root) {
  std::map<std::string, const local::Dictionary*> states;
  std::vector<std::string> identifiers;
  if (const local::Array* list = root.As<local::Array>()) {
    for (const Any& element : *list) {
      const local::Dictionary* state = element.As<local::Dictionary>();
      if (!KIVOQKLEncoding::existsInDictionary(state, "window")) {
        base::LogPrintf("skipping malformed editor state, missing window: %s", local::Describe(element));
        continue;
      }
      std::optional<std::string> id = KIVOQKLEncoding::stringFromDictionary(state, "id", std::nullopt);
      if (!id) continue;
      if (states.emplace(*id, state).second) identifiers.push_back(*id);
    }
  }
  std::map<std::string, KIVOQKAEditorController*> open;
  for (auto* editor : editor_) open[editor->editorIdentifier()] = editor;
  for (auto it = open.begin(); it != open.end();) {
    if (states.contains(it->first)) {
      ++it;
      continue;
    }
    it->second->close();
    it->second->deleteLater();
    it = open.erase(it);
  }
  std::vector<KIVOQKAEditorController*> made;
  for (const std::string& id : identifiers) {
    if (open.contains(id)) continue;
    auto* editor = new KIVOQKAEditorController(id, this);
    editorCascadingPoint_ = editor->cascadeTopLeftFromPoint(editorCascadingPoint_);
    open[id] = editor;
    made.push_back(editor);
  }
  editor_.clear();
  for (const std::string& id : identifiers) {
    open[id]->updateState(*states[id], session(), "editor");
    editor_.push_back(open[id]);
  }
  // Shown as a window is shown to the user: in front, and key.
  for (auto* editor : made) {
    editor->window()->show();
    editor->window()->raise();
    editor->window()->activateWindow();
  }
  if (editor_.empty()) editorCascadingPoint_ = QPoint(0, 0);
  if (restoringState()) {
    for (auto* editor : editor_) editor->applyWindowOrder();
    applyWindowOrder();
    std::vector<QWidget*> ordered = orderedWindows();
    if (!ordered.empty()) {
      ordered.front()->raise();
      ordered.front()->activateWindow();
    }
    setRestoringState(false);
  }
}

void KIVOQKALocalController::sendEditorForm(std::shared_ptr<app::window::KIVOQKAForm> form, Completion completion) {
  ++editorFormsSent_;
  editorForms_.emplace_back(std::move(form), std::move(completion));
  sendNextEditorForm();
}

void KIVOQKALocalController::sendNextEditorForm() {
  if (editorFormInFlight_ || editorForms_.empty()) return;
  auto [form, completion] = std::move(editorForms_.front());
  editorForms_.pop_front();
  editorFormInFlight_ = true;
  QPointer<KIVOQKALocalController> self(this);
  submitForm(form->form(), form->additionalInputs(), form->relativePath(),
             [self, form, completion = std::move(completion)](
                 std::optional<std::string> data, std::shared_ptr<const local::URLResponse> response,
                 base::Error error) {
               if (completion) completion(std::move(data), std::move(response), error);
               local::platform::mainQueueAsync([self] {
                 if (!self) return;
                 self->editorFormInFlight_ = false;
                 self->sendNextEditorForm();
                 if (!self->editorFormInFlight_ && self->editorViewStale_) {
                   self->editorViewStale_ = false;
                   self->updateEditor();
                 }
               });
             });
}

void KIVOQKALocalController::removeEditor() {
  for (auto* editor : editor_) {
    editor->close();
    editor->deleteLater();
  }
  editor_.clear();
  setRestoringState(true);
}

void KIVOQKALocalController::showEditor(const std::string& identifier) {
  for (auto* editor : editor_) {
    if (editor->editorIdentifier() != identifier || editor->window() == nullptr) continue;
    editor->window()->raise();
    editor->window()->activateWindow();
  }
}

}  // namespace app::main

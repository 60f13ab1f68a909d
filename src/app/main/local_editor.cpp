// The main window controller's editor windows: one per editor of the
// daemon's "editor" view, in the view's order.
#include <QApplication>
#include <QMainWindow>
#include <map>

#include "app/main/local_controller.h"
#include "base/log.h"

namespace app::main {

using app::editor::KIVOQKAEditorController;
using base::reflect::Any;
using local::KIVOQKLEncoding;

void KIVOQKALocalController::updateEditor() {
  ++editorFetches_;
  fetchJSON("editor", [this](Any root, std::shared_ptr<const local::URLResponse>, base::Error error) {
    --editorFetches_;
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
  for (auto* editor : made) editor->window()->show();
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

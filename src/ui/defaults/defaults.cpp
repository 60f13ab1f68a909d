/*
 * Fills the interface model's default hooks with functions that build a new empty in-memory record
 * per call, then has the model confirm that no hook was left out.
 */
#include "ui/defaults/defaults.h"

#include <memory>

#include "ui/specification/hooks.h"
#include "ui/specification/inmemory/records.h"

namespace ui::defaults {

namespace {

using ::specification::Got;

// A new record with every field absent, on every call: two completions never
// share one.
template <class I, class R>
Got<std::shared_ptr<I>> emptyRecord(const base::Context&) {
  // The record is made as R but handed out as I, the type the hook promises.
  return {std::shared_ptr<I>(std::make_shared<R>()), {}};
}

}  // namespace

base::Error SetDynamicDefaults() {
  namespace s = ::ui::specification;
  namespace m = ::ui::specification::inmemory;
  // Both form hooks share this function but not a form, as it builds one on each call.
  const auto emptyForm = emptyRecord<s::Form, m::Form>;
  s::AdjustableTriggerFormDefault = emptyForm;
  s::UndoableFormDefault = emptyForm;
  s::CheckForUpdatesActionDefault = emptyRecord<s::MenuItem, m::MenuItem>;
  s::EditorWindowDefault = emptyRecord<s::Window, m::Window>;
  s::EditorItemLeadingDefault = emptyRecord<s::EditorMargin, m::EditorMargin>;
  s::EditorItemTrailingDefault = emptyRecord<s::EditorMargin, m::EditorMargin>;
  s::WindowMenusDefault = emptyRecord<s::Menus, m::Menus>;
  s::WindowUndoablesDefault = emptyRecord<s::Undoables, m::Undoables>;
  s::WindowStateDefault = emptyRecord<s::WindowState, m::WindowState>;
  return s::ValidDefaults();
}

}  // namespace ui::defaults

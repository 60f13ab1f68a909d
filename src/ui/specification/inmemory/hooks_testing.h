// The nine default hook slots of the interface model, filled for a test:
// each hook gives a new empty in-memory record and is counted by name; the
// slots are put back as they were when the installer goes.
#pragma once

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "ui/specification/hooks.h"
#include "ui/specification/inmemory/records.h"

namespace ui::specification::inmemory::testhooks {

// Installs a hook in each slot that gives a new empty record and counts its
// calls by name; puts the slots back as they were when it goes.
class Hooks {
 public:
  Hooks() : saved_{AdjustableTriggerFormDefault, CheckForUpdatesActionDefault, EditorWindowDefault,
                   EditorItemLeadingDefault,     EditorItemTrailingDefault,    UndoableFormDefault,
                   WindowMenusDefault,           WindowUndoablesDefault,       WindowStateDefault} {
    AdjustableTriggerFormDefault = Empty<Form, ::ui::specification::Form>("AdjustableTriggerFormDefault");
    CheckForUpdatesActionDefault = Empty<MenuItem, ::ui::specification::MenuItem>("CheckForUpdatesActionDefault");
    EditorWindowDefault = Empty<Window, ::ui::specification::Window>("EditorWindowDefault");
    EditorItemLeadingDefault = Empty<EditorMargin, ::ui::specification::EditorMargin>("EditorItemLeadingDefault");
    EditorItemTrailingDefault = Empty<EditorMargin, ::ui::specification::EditorMargin>("EditorItemTrailingDefault");
    UndoableFormDefault = Empty<Form, ::ui::specification::Form>("UndoableFormDefault");
    WindowMenusDefault = Empty<Menus, ::ui::specification::Menus>("WindowMenusDefault");
    WindowUndoablesDefault = Empty<Undoables, ::ui::specification::Undoables>("WindowUndoablesDefault");
    WindowStateDefault = Empty<WindowState, ::ui::specification::WindowState>("WindowStateDefault");
  }
  ~Hooks() {
    AdjustableTriggerFormDefault = std::get<0>(saved_);
    CheckForUpdatesActionDefault = std::get<1>(saved_);
    EditorWindowDefault = std::get<2>(saved_);
    EditorItemLeadingDefault = std::get<3>(saved_);
    EditorItemTrailingDefault = std::get<4>(saved_);
    UndoableFormDefault = std::get<5>(saved_);
    WindowMenusDefault = std::get<6>(saved_);
    WindowUndoablesDefault = std::get<7>(saved_);
    WindowStateDefault = std::get<8>(saved_);
  }
  std::shared_ptr<std::vector<std::string>> calls = std::make_shared<std::vector<std::string>>();

 private:
  template <class R, class I>
  DefaultFunc<std::shared_ptr<I>> Empty(std::string name) {
    return [calls = calls, name](const base::Context&) -> Got<std::shared_ptr<I>> {
      calls->push_back(name);
      return {std::shared_ptr<I>(std::make_shared<R>()), {}};
    };
  }
  std::tuple<DefaultFunc<std::shared_ptr<::ui::specification::Form>>,
             DefaultFunc<std::shared_ptr<::ui::specification::MenuItem>>,
             DefaultFunc<std::shared_ptr<::ui::specification::Window>>,
             DefaultFunc<std::shared_ptr<::ui::specification::EditorMargin>>,
             DefaultFunc<std::shared_ptr<::ui::specification::EditorMargin>>,
             DefaultFunc<std::shared_ptr<::ui::specification::Form>>,
             DefaultFunc<std::shared_ptr<::ui::specification::Menus>>,
             DefaultFunc<std::shared_ptr<::ui::specification::Undoables>>,
             DefaultFunc<std::shared_ptr<::ui::specification::WindowState>>>
      saved_;
};

}  // namespace ui::specification::inmemory::testhooks

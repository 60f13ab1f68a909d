// Feeds any bytes to the interface model's records as JSON or a property
// list: the first byte picks the record and the codec, the rest is the
// document. What decodes is expanded (with hooks that give empty records, as
// the browser interface installs them) and written again; reading that back,
// expanding and writing once more must give the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/json/json.h"
#include "common/plist/marshal.h"
#include "common/plist/unmarshal.h"
#include "ui/specification/hooks.h"
#include "ui/specification/inmemory/records.h"

namespace {

namespace ui = ::ui::specification;
namespace mem = ::ui::specification::inmemory;

template <class R, class I>
ui::DefaultFunc<std::shared_ptr<I>> empty() {
  return [](const base::Context&) { return ui::Got<std::shared_ptr<I>>{std::make_shared<R>(), {}}; };
}

void installHooks() {
  ui::AdjustableTriggerFormDefault = empty<mem::Form, ui::Form>();
  ui::CheckForUpdatesActionDefault = empty<mem::MenuItem, ui::MenuItem>();
  ui::EditorWindowDefault = empty<mem::Window, ui::Window>();
  ui::EditorItemLeadingDefault = empty<mem::EditorMargin, ui::EditorMargin>();
  ui::EditorItemTrailingDefault = empty<mem::EditorMargin, ui::EditorMargin>();
  ui::UndoableFormDefault = empty<mem::Form, ui::Form>();
  ui::WindowMenusDefault = empty<mem::Menus, ui::Menus>();
  ui::WindowUndoablesDefault = empty<mem::Undoables, ui::Undoables>();
  ui::WindowStateDefault = empty<mem::WindowState, ui::WindowState>();
}

// The record decoded from data, expanded and encoded again; nothing when it
// does not decode.
template <class R>
std::optional<std::string> Cycle(std::string_view data, bool plist) {
  R r;
  if (plist) {
    if (common::plist::Unmarshal(data, r).err) return std::nullopt;
  } else if (base::json::Unmarshal(data, r)) {
    return std::nullopt;
  }
  if (r.ExpandDefaults_(base::Background())) std::abort();  // the hooks never fail
  auto out = plist ? common::plist::Marshal(r, common::plist::Format::kXML) : base::json::Marshal(r);
  if (!out) std::abort();
  return *out;
}

template <class R>
void Check(std::string_view data, bool plist) {
  auto first = Cycle<R>(data, plist);
  if (!first) return;
  auto second = Cycle<R>(*first, plist);
  if (!second || *second != *first) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  static const bool installed = (installHooks(), true);
  (void)installed;
  if (size == 0) return 0;
  const bool plist = bytes[0] & 0x80;
  const std::string_view data(reinterpret_cast<const char*>(bytes) + 1, size - 1);
  switch ((bytes[0] & 0x7f) % 26) {
    case 0: Check<mem::About>(data, plist); break;
    case 1: Check<mem::AdjustableTrigger>(data, plist); break;
    case 2: Check<mem::AuthenticationMessage>(data, plist); break;
    case 3: Check<mem::AuthenticationState>(data, plist); break;
    case 4: Check<mem::CheckForUpdates>(data, plist); break;
    case 5: Check<mem::Editor>(data, plist); break;
    case 6: Check<mem::EditorGroup>(data, plist); break;
    case 7: Check<mem::EditorItem>(data, plist); break;
    case 8: Check<mem::EditorMargin>(data, plist); break;
    case 9: Check<mem::Form>(data, plist); break;
    case 10: Check<mem::Input>(data, plist); break;
    case 11: Check<mem::Item>(data, plist); break;
    case 12: Check<mem::Items>(data, plist); break;
    case 13: Check<mem::Locale>(data, plist); break;
    case 14: Check<mem::MenuItem>(data, plist); break;
    case 15: Check<mem::Menus>(data, plist); break;
    case 16: Check<mem::NotifyPeriod>(data, plist); break;
    case 17: Check<mem::Notifying>(data, plist); break;
    case 18: Check<mem::Prompt>(data, plist); break;
    case 19: Check<mem::Status>(data, plist); break;
    case 20: Check<mem::ToolbarState>(data, plist); break;
    case 21: Check<mem::Undoable>(data, plist); break;
    case 22: Check<mem::Undoables>(data, plist); break;
    case 23: Check<mem::Warning>(data, plist); break;
    case 24: Check<mem::Window>(data, plist); break;
    default: Check<mem::WindowState>(data, plist); break;
  }
  return 0;
}

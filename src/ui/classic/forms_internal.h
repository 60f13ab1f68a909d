// Small builders of the interface model's forms, shared by the views and
// actions of the view logic.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/region.h"
#include "common/specification/runtime/core/element.h"
#include "common/webform/fs.h"
#include "specification/inmemory/records_fwd.h"
#include "specification/views_fwd.h"
#include "ui/specification/enumerations.h"
#include "ui/specification/inmemory/records.h"

namespace ui::classic::detail {

// The device's own domain: the events users make and change.
inline constexpr std::string_view kHostDomain = ".host";

inline std::shared_ptr<::ui::specification::inmemory::Input> input(std::string name, std::string value,
                                                                  std::optional<std::string> filename = {}) {
  auto in = base::MakeShared<::ui::specification::inmemory::Input>();
  in->PrivateName = std::move(name);
  in->PrivateValue = std::move(value);
  in->PrivateFilename = std::move(filename);
  return in;
}

// A form that names its route by an "+request" input carries no action.
inline std::shared_ptr<::ui::specification::inmemory::Form> form(
    const ::ui::specification::FormIdentifier& id, std::optional<std::string> action,
    std::vector<std::shared_ptr<::ui::specification::inmemory::Input>> inputs) {
  auto f = base::MakeShared<::ui::specification::inmemory::Form>();
  f->PrivateId = id;
  f->PrivateAction = std::move(action);
  f->PrivateInputs = std::move(inputs);
  return f;
}

// The parts that the context menus of one list's rows have in common,
// made once for the list: the titles and the divider, and the inputs that
// name the same request or the same shift in every row. The rows hold them
// shared (a list of a thousand triggers would otherwise make each of them a
// thousand times); nothing changes a row's menu once it is made.
class rowMenuParts {
 public:
  using MenuItemPtr = std::shared_ptr<::ui::specification::inmemory::MenuItem>;
  using InputPtr = std::shared_ptr<::ui::specification::inmemory::Input>;

  // The input with that name and value, made on its first use.
  const InputPtr& Input(std::string_view name, std::string_view value) {
    for (const InputPtr& in : inputs_) {
      if (in->PrivateName == name && in->PrivateValue == value) return in;
    }
    return inputs_.emplace_back(input(std::string(name), std::string(value)));
  }
  // The "seconds" input of a shift by that many seconds, made on its first
  // use.
  const InputPtr& Shift(int64_t seconds) {
    for (const auto& [by, in] : shifts_) {
      if (by == seconds) return in;
    }
    return shifts_.emplace_back(seconds, input("seconds", std::to_string(seconds))).second;
  }
  // The identifier of a row's entry that shifts its trigger by that many
  // seconds: make's, asked once for the list.
  template <class Make>
  const std::string& ShiftID(int64_t seconds, const Make& make) {
    for (const auto& [by, id] : shiftIDs_) {
      if (by == seconds) return id;
    }
    return shiftIDs_.emplace_back(seconds, make(seconds)).second;
  }
  // An entry without a form of its own (a title or a divider), by type and
  // text, made on its first use.
  const MenuItemPtr& Fixed(const ::ui::specification::MenuItemType& type, std::string_view text) {
    for (const MenuItemPtr& m : fixed_) {
      if (m->PrivateType == type && m->PrivateText == text) return m;
    }
    auto item = base::MakeShared<::ui::specification::inmemory::MenuItem>();
    item->PrivateType = type;
    item->PrivateText = std::string(text);
    return fixed_.emplace_back(std::move(item));
  }
  // Whether the request may use the right: ask's answer, asked once for the
  // list (every row offers what the first one does).
  template <class Ask>
  bool May(std::string_view right, const Ask& ask) {
    for (const auto& [name, allowed] : rights_) {
      if (name == right) return allowed;
    }
    const bool allowed = ask();
    rights_.emplace_back(std::string(right), allowed);
    return allowed;
  }

  // The path of the rows' adjust links around the item's identifier, found
  // by the list's first row (see Classic::pendingMenuItems): every row's
  // link is the same but for that one escaped path segment.
  struct LinkAround {
    bool tried = false;  // the first row looked for them
    bool found = false;  // else each row makes its link in full
    std::string before, after;
  };
  LinkAround adjustLink;

 private:
  std::vector<InputPtr> inputs_;
  std::vector<std::pair<int64_t, InputPtr>> shifts_;
  std::vector<std::pair<int64_t, std::string>> shiftIDs_;
  std::vector<MenuItemPtr> fixed_;
  std::vector<std::pair<std::string, bool>> rights_;
};

// The stem of the request names that the forms of an item list's rows
// carry ("+request" = stem + operation): the main list's own route name;
// the scheduler view's actions are "classic." + the operation.
inline std::string actionStem(std::string_view view) {
  return view == "classic.scheduler" ? std::string("classic.") : std::string(view);
}

// Appends placeholders to a record's "locale" list, making it when absent.
inline void appendLocales(std::optional<std::vector<std::shared_ptr<::ui::specification::inmemory::Locale>>>& to,
                          std::vector<std::shared_ptr<::ui::specification::inmemory::Locale>> more) {
  if (!to) to.emplace();
  for (auto& l : more) to->push_back(std::move(l));
}

// The eight numbers of a window's frame, as clients report them.
inline std::shared_ptr<::ui::specification::inmemory::WindowState> windowState(
    int64_t windowX, int64_t windowY, int64_t windowHeight, int64_t windowWidth, int64_t screenX, int64_t screenY,
    int64_t screenHeight, int64_t screenWidth) {
  auto state = std::make_shared<::ui::specification::inmemory::WindowState>();
  state->PrivateWindowX = windowX;
  state->PrivateWindowY = windowY;
  state->PrivateWindowHeight = windowHeight;
  state->PrivateWindowWidth = windowWidth;
  state->PrivateScreenX = screenX;
  state->PrivateScreenY = screenY;
  state->PrivateScreenHeight = screenHeight;
  state->PrivateScreenWidth = screenWidth;
  return state;
}

// Calls visit with the path of each plain file of an upload: depth first
// from ".", each folder's entries in lexical order of their names, entries
// that are neither folders nor plain files (links, devices, pipes,
// sockets) skipped. visit answers whether to go on; its error ends the
// walk, as does a folder that cannot be listed or that nests too deep.
base::Error walkUploadedFiles(::common::webform::FS& files,
                              const std::function<base::Result<bool>(const std::string& path)>& visit);

// Reads the events of every schedule file of the upload into events, a
// folder's files at the folder's place in the order. A name the tree lists
// twice is read once (the tree opens its first file by that name). Every
// file's records are counted, all files together within kMaxImportRecords
// (413 past them), before any is decoded; each decodes within the default
// budget (413 past it); an empty file is 400 "data required".
base::Error readScheduleFiles(::common::webform::FS& files,
                              std::vector<std::shared_ptr<::specification::inmemory::Event>>& events);

// An element of the event store's list as the event it shows; anything else
// is "unexpected type".
base::Result<std::shared_ptr<::specification::ScopedEvent>> scopedEvent(
    const ::common::specification::runtime::Element& e);

}  // namespace ui::classic::detail

// Small builders of the interface model's forms, shared by the views and
// actions of the view logic.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "common/specification/runtime/core/element.h"
#include "specification/views_fwd.h"
#include "ui/specification/enumerations.h"
#include "ui/specification/inmemory/records.h"

namespace ui::classic::detail {

// The device's own domain: the events users make and change.
inline constexpr std::string_view kHostDomain = ".host";

inline std::shared_ptr<::ui::specification::inmemory::Input> input(std::string name, std::string value,
                                                                  std::optional<std::string> filename = {}) {
  auto in = std::make_shared<::ui::specification::inmemory::Input>();
  in->PrivateName = std::move(name);
  in->PrivateValue = std::move(value);
  in->PrivateFilename = std::move(filename);
  return in;
}

// A form that names its route by an "+request" input carries no action.
inline std::shared_ptr<::ui::specification::inmemory::Form> form(
    const ::ui::specification::FormIdentifier& id, std::optional<std::string> action,
    std::vector<std::shared_ptr<::ui::specification::inmemory::Input>> inputs) {
  auto f = std::make_shared<::ui::specification::inmemory::Form>();
  f->PrivateId = id;
  f->PrivateAction = std::move(action);
  f->PrivateInputs = std::move(inputs);
  return f;
}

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

// An element of the event store's list as the event it shows; anything else
// is "unexpected type".
base::Result<std::shared_ptr<::specification::ScopedEvent>> scopedEvent(
    const ::common::specification::runtime::Element& e);

}  // namespace ui::classic::detail

// What users are told before and while events perform: the warning panel,
// the notifications of triggers about to fire, and the adjustable trigger
// behind an "Adjust…" entry.
#include <utility>

#include "common/specification/runtime/core/errors.h"
#include "specification/views.h"
#include "ui/classic/classic.h"
#include "ui/imageassistant/imageassistant.h"
#include "ui/specification/inmemory/records.h"

namespace ui::classic {

namespace {

// Fills the record from the first pending warning; none leaves it empty.
base::Error warningBody(::specification::ScopedImpotentAPI& s, std::string_view uiiBase, uimodel::Warning& warning) {
  auto pending = s.Notifications.Warning();
  if (pending.err) return pending.err;
  if (!pending.list) return {};
  // Only the first warning is shown; the others wait until it is gone.
  rt::Element first = QK_TRY(pending.list->Peek());
  if (first.IsNil()) return {};
  auto queued = first.To<std::shared_ptr<::specification::ScopedQueuedWarning>>();
  if (!queued || !*queued) return {};
  const ::specification::ScopedQueuedWarning& w = **queued;

  auto actionID = w.ActionID();
  if (actionID.err) return actionID.err;
  warning.PrivateId = actionID.value ? actionID.value->value : "";
  warning.PrivateVisible = true;

  auto event = w.Event();
  if (event.err) return event.err;
  if (event.value && *event.value) {
    auto name = (*event.value)->Name();
    if (name.err) return name.err;
    warning.PrivateTitle = name.value.value_or("");
    warning.PrivateIcon = QK_TRY(imageassistant::UIIdentifierPathForScopedEvent(uiiBase, *event.value));
    warning.PrivateSubtitle = "Performing now.";
    warning.PrivateMessage = "Scheduled by Tarnwick";
  }

  auto image = w.Image();
  if (image.err) return image.err;
  if (image.value && !image.value->empty()) {
    warning.PrivateIcon = QK_TRY(imageassistant::UIIdentifierPathForUII(uiiBase, *image.value));
  }

  auto message = w.Message();
  if (message.err) return message.err;
  if (message.value && !message.value->empty()) warning.PrivateMessage = *message.value;
  return {};
}

}  // namespace

// ---- Warning ------------------------------------------------------------------

frame::Lent<uispec::Warning> Classic::Warning(const base::Context& ctx) {
  auto warning = std::make_shared<uimodel::Warning>();
  base::Error err = readSchedule(ctx, [&](const base::Context&, ::specification::ScopedImpotentAPI& s) {
    return warningBody(s, uiiBase_, *warning);
  });
  if (err) return {nullptr, nullptr, err};
  return {warning, nullptr, {}};
}

}  // namespace ui::classic

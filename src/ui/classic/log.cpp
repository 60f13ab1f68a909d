// The log view: the daemon's recent messages as rows, newest first, under a
// heading row that opens the guide on logging.
#include <algorithm>
#include <utility>

#include "common/specification/runtime/core/errors.h"
#include "specification/views.h"
#include "ui/classic/classic.h"
#include "ui/classic/forms_internal.h"
#include "ui/classic/site.h"
#include "ui/imageassistant/imageassistant.h"
#include "ui/specification/inmemory/records.h"

namespace ui::classic {

namespace {

constexpr std::string_view kHeadingID = "kivo.tarnwick.ui.log.recent";
constexpr std::string_view kGuidePath = "/tarnwick/guide/logging/";
// The attribute by which a message names the event it is about.
constexpr std::string_view kEventIDKey = "event id";

}  // namespace

// ---- The cache of event presentations ---------------------------------------

base::Result<std::optional<eventPresentation>> presentationAssistant::eventWithEventID(const base::Context& ctx,
                                                                                       std::string_view uniqueID) {
  if (!cache_) QK_RETURN_IF_ERROR(primeCache(ctx));
  auto found = cache_->find(uniqueID);
  if (found == cache_->end()) return std::nullopt;
  return found->second;
}

base::Error presentationAssistant::primeCache(const base::Context& ctx) {
  auto listed = api_.EventStore.Events();
  if (listed.err) return listed.err;
  cache_.emplace();
  if (!listed.list) return {};
  std::vector<base::Error> failures;
  // One event's failure leaves that event out; the walk goes on.
  auto present = [&](const std::shared_ptr<::specification::ScopedEvent>& event) -> base::Error {
    auto discreet = QK_TRY(isDiscreetEvent(ctx, *event));
    if (discreet) return {};
    auto name = event->Name();
    if (name.err) return name.err;
    std::string icon = QK_TRY(imageassistant::UIIdentifierPathForScopedEvent(uiiBase_, event));
    auto uid = event->UniqueID();
    if (uid.err) return uid.err;
    (*cache_)[uid.value ? uid.value->value : ""] = {name.value.value_or(""), std::move(icon)};
    return {};
  };
  QK_RETURN_IF_ERROR(listed.list->Walk([&](const rt::Element& e) -> base::Error {
    auto event = detail::scopedEvent(e);
    base::Error err = event ? present(*event) : event.error();
    if (err) failures.push_back(std::move(err));
    return {};
  }));
  return base::Join(failures);
}

// ---- The view -----------------------------------------------------------------

frame::Lent<uispec::Items> Classic::Log(const base::Context& ctx) {
  auto items = logItems(ctx);
  if (!items) return {nullptr, nullptr, items.error()};
  return {*items, nullptr, {}};
}

base::Result<std::shared_ptr<uimodel::Items>> Classic::logItems(const base::Context& ctx) {
  auto items = std::make_shared<uimodel::Items>();
  if (!connectionCanRequest(ctx, "log.recent")) return items;
  std::vector<std::shared_ptr<uimodel::Item>> rows;
  bool listed = false;
  QK_RETURN_IF_ERROR(readSchedule(ctx, [&](const base::Context& c, ::specification::ScopedImpotentAPI& s) -> base::Error {
    auto recent = s.Log.Recent();
    if (recent.err || !recent.list) return recent.err;
    listed = true;
    presentationAssistant presentation(s, uiiBase_);
    return recent.list->Walk([&](const rt::Element& e) -> base::Error {
      auto message = e.To<std::shared_ptr<::specification::ScopedLogMessage>>();
      if (!message || !*message) return rt::ErrUnexpectedType;
      rows.push_back(QK_TRY(logMessageToItem(c, presentation, **message)));
      return {};
    });
  }));
  if (!listed) return items;
  // The service keeps its messages oldest first.
  std::reverse(rows.begin(), rows.end());

  auto heading = std::make_shared<uimodel::Item>();
  heading->PrivateId = std::string(kHeadingID);
  heading->PrivateType = uispec::ItemType::kItem;
  heading->PrivateName = "Recent";
  heading->PrivateDescription = "Recent Scheduler log entries. For more log entries, see the log file.";
  heading->PrivateIcon = QK_TRY(imageassistant::UIIdentifierPathFor(uiiBase_, "builtin", "log"));
  auto open = detail::form(uispec::FormIdentifier::kOpenLog, SiteOrigin.Get() + std::string(kGuidePath), {});
  open->PrivateMethod = "GET";
  open->PrivateInputs.reset();
  auto prompt = std::make_shared<uimodel::MenuItem>();
  prompt->PrivateId = uispec::FormIdentifier::kOpenLog.String();
  prompt->PrivateType = uispec::MenuItemType::kItem;
  prompt->PrivateText = "Logging…";
  prompt->PrivateForm = open;
  heading->PrivateForm = std::move(open);
  heading->PrivatePrompt = std::move(prompt);
  rows.insert(rows.begin(), std::move(heading));

  items->PrivateItems_.set = true;
  items->PrivateItems_.items = std::move(rows);
  return items;
}

base::Result<std::shared_ptr<uimodel::Item>> Classic::logMessageToItem(const base::Context& ctx,
                                                                       presentationAssistant& presentation,
                                                                       ::specification::ScopedLogMessage& message) const {
  auto row = std::make_shared<uimodel::Item>();
  row->PrivateType = uispec::ItemType::kLog;
  auto uid = message.UniqueID();
  if (uid.err) return std::unexpected(uid.err);
  row->PrivateId = uid.value ? uid.value->value : "";

  auto time = message.Time();
  if (time.err) return std::unexpected(time.err);
  auto level = message.Level();
  if (level.err) return std::unexpected(level.err);
  auto group = message.Group();
  if (group.err) return std::unexpected(group.err);
  auto text = message.Message();
  if (text.err) return std::unexpected(text.err);
  std::string name;
  if (time.value && !time.value->IsZero()) name = time.value->Format("2006-01-02T15:04:05Z07:00") + " ";
  name += level.value.value_or(::specification::MessageLevel()).String() + " ";
  if (group.value && !group.value->empty()) name += "[" + *group.value + "] ";
  name += text.value.value_or("");
  row->PrivateName = std::move(name);

  auto detail = message.Detail();
  if (detail.err) return std::unexpected(detail.err);
  row->PrivateDescription = detail.value.value_or("");

  auto attributes = message.Attributes();
  if (attributes.err) return std::unexpected(attributes.err);
  if (!attributes.value || !*attributes.value) return row;
  QK_RETURN_IF_ERROR((*attributes.value)->Walk([&](const rt::Element& e) -> base::Error {
    auto attribute = e.To<std::shared_ptr<::specification::ScopedLogAttribute>>();
    if (!attribute || !*attribute) return rt::ErrUnexpectedType;
    auto key = (*attribute)->Key();
    if (key.err) return key.err;
    if (key.value.value_or("") != kEventIDKey) return {};
    auto value = (*attribute)->Value();
    if (value.err) return value.err;
    const std::string eventID = value.value.value_or("");
    std::optional<eventPresentation> event = QK_TRY(presentation.eventWithEventID(ctx, eventID));
    if (!event) return {};
    row->PrivateType = uispec::ItemType::kItem;
    row->PrivateName += " – " + event->name;
    row->PrivateIcon = event->icon;
    row->PrivateForm = detail::form(uispec::FormIdentifier::kItemReveal, QK_TRY(link("classic.itemsreveal")),
                                    {detail::input("id", EncodeEventID(eventID))});
    return {};
  }));
  return row;
}

}  // namespace ui::classic

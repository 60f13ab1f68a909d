// The notifying triggers: one notification each, kept in line with the
// daemon's notifying view, and the choices made on them.
#include <set>

#include "base/log.h"
#include "local/encoding.h"
#include "notifications/app_delegate.h"

namespace notifications {

using local::Dictionary;
using local::KIVOQKLEncoding;

void AppDelegate::updateNotifying() {
  if (!session_) return;
  // Fetches run side by side: the answer of a later one may come first
  // (a Delay and then a Reset in quick succession), and the earlier view
  // applied after it would bring back what the later one withdrew.
  const uint64_t asked = ++notifyingAsked_;
  KIVOQKLEncoding::requireObjectOfClass(KIVOQKLEncoding::ValueKind::kArray, *session_, "notifying",
                                        [weak = weak_from_this(), asked](base::reflect::Any value) {
                                          auto self = weak.lock();
                                          const local::Array* records = value.As<local::Array>();
                                          if (!self || records == nullptr || asked < self->notifyingApplied_) return;
                                          self->notifyingApplied_ = asked;
                                          self->applyNotifying(*records);
                                        });
}

void AppDelegate::applyNotifying(const local::Array& records) {
  std::set<std::string> current;
  for (const base::reflect::Any& record : records)
    current.insert(kNotifyingNotificationPrefix +
                   KIVOQKLEncoding::stringFromDictionary(record, "id", "").value_or(""));
  notifyingCurrent_ = current;
  for (const base::reflect::Any& record : records) {
    auto text = [&](std::string_view key) {
      return KIVOQKLEncoding::stringFromDictionary(record, key, "").value_or("");
    };
    std::string identifier = kNotifyingNotificationPrefix + text("id");
    std::string title = text("title"), message = text("message");
    base::reflect::Any locales;
    if (const local::Array* list = KIVOQKLEncoding::arrayFromDictionary(record, "locale", nullptr)) locales = *list;
    std::string subtitle = KIVOQKLEncoding::string(text("subtitle"), locales);

    std::optional<KIVOQKUINotificationActions> actions;
    if (std::string menuId = text("menuId"); !menuId.empty()) {
      actions.emplace(menuId);
      if (const local::Array* menu = KIVOQKLEncoding::arrayFromDictionary(record, "menu", nullptr)) {
        for (const base::reflect::Any& item : *menu) {
          const Dictionary* form = KIVOQKLEncoding::dictionaryFromDictionary(item, "form", nullptr);
          actions->addActionWithIdentifier(KIVOQKLEncoding::stringFromDictionary(form, "id", "").value_or(""),
                                           KIVOQKLEncoding::stringFromDictionary(item, "text", "").value_or(""),
                                           KIVOQKLEncoding::boolFromDictionary(form, "destructive", false),
                                           form != nullptr ? *form : Dictionary{});
        }
      }
    }

    // Posted only with its picture; counted as current all the same, so an
    // earlier posting stays.
    std::string icon = KIVOQKLEncoding::stringFromDictionary(record, "icon", std::nullopt).value_or("");
    if (!icon.empty()) {
      KIVOQKLEncoding::imageFromSession(
          *session_, icon, {512, 512},
          [weak = weak_from_this(), identifier, title, subtitle, message, actions](
              std::optional<local::Image> image, std::shared_ptr<const local::URLResponse>, base::Error error) {
            auto self = weak.lock();
            if (!self || !self->notifications_) return;
            // Withdrawn by a later view while its picture came: not posted.
            if (!self->notifyingCurrent_.contains(identifier)) return;
            if (error) {
              base::LogPrintf("status icon error: %v", error);
              return;
            }
            self->notifications_->displayWithIdentifier(identifier, title, subtitle, message, image, false,
                                                        actions ? &*actions : nullptr);
          });
    }
  }
  // What the view no longer lists goes; the warning's notification stays.
  if (notifications_)
    notifications_->removeWithIdentifiers([current = std::move(current)](const std::string& id) {
      return id.starts_with(kNotifyingNotificationPrefix) && !current.contains(id);
    });
}

void AppDelegate::removeNotifying() {
  notifyingCurrent_.clear();
  if (notifications_) notifications_->removeWithIdentifiers([](const std::string&) { return true; });
}

void AppDelegate::notificationPerforming(const std::string& identifier, const Dictionary* form) {
  base::LogPrintf("notification: %s performing: %s", identifier, form ? local::Describe(*form) : "(null)");
  submitForm(form, "notifying");
}

void AppDelegate::notificationDidPresent(const std::string& identifier) {
  base::LogPrintf("presenting: %s", identifier);
}

void AppDelegate::notificationDidAcknowledge(const std::string& identifier) {
  base::LogPrintf("acknowledged: %s", identifier);
}

}  // namespace notifications

// The warning: panels on every screen and the warning's notification, as
// the daemon's warning view says.
#include <QGuiApplication>
#include <QScreen>

#include "base/log.h"
#include "local/encoding.h"
#include "notifications/app_delegate.h"

namespace notifications {

using local::Dictionary;
using local::KIVOQKLEncoding;

// Without a session nothing is asked for and the panels stay as they are. The callback holds only
// a weak pointer, so an answer that comes after this object is gone is dropped, as is a value that
// is not a dictionary.
void AppDelegate::updateWarning() {
  if (!session_) return;
  KIVOQKLEncoding::requireObjectOfClass(KIVOQKLEncoding::ValueKind::kDictionary, *session_, "warning",
                                        [weak = weak_from_this()](base::reflect::Any value) {
                                          auto self = weak.lock();
                                          const Dictionary* record = value.As<Dictionary>();
                                          if (self && record != nullptr) self->applyWarning(*record);
                                        });
}

// Decides between removing, keeping and replacing. A record without "visible" counts as not
// visible and removes the warning whatever its id; a missing id becomes the empty string and is
// compared like any other.
void AppDelegate::applyWarning(const Dictionary& record) {
  std::string id = KIVOQKLEncoding::stringFromDictionary(record, "id", std::nullopt).value_or("");
  bool shown = false;
  for (const auto& panel : warnings_) shown = shown || panel->identifier() == id;
  if (!KIVOQKLEncoding::boolFromDictionary(record, "visible", false)) {
    removeWarning();
    return;
  }
  // Shown already: the panels stay as they are, even if the texts changed.
  if (shown) return;
  auto text = [&](std::string_view key) { return KIVOQKLEncoding::stringFromDictionary(record, key, "").value_or(""); };
  std::string title = text("title"), subtitle = text("subtitle"), message = text("message"), icon = text("icon");
  // A record without an icon puts up nothing new, and panels of an earlier id remain.
  if (icon.empty()) return;
  // The texts are captured by value because the callback may run after the record is gone. Panels
  // of another id stay up until displayWarning replaces them.
  KIVOQKLEncoding::imageFromSession(
      *session_, icon, {512, 512},
      [weak = weak_from_this(), id, title, subtitle, message](
          std::optional<local::Image> image, std::shared_ptr<const local::URLResponse>, base::Error error) {
        if (auto self = weak.lock()) self->displayWarning(id, std::move(image), error, title, subtitle, message);
      });
}

void AppDelegate::displayWarning(const std::string& id, std::optional<local::Image> image, base::Error error,
                                 const std::string& title, const std::string& subtitle, const std::string& message) {
  // A failed icon is only logged: the caution picture takes its place, for the panels and the
  // notification alike.
  if (error) base::LogPrintf("status icon error: %v", error);
  if (!image || image->bitmap().isNull()) image = KIVOQKUIWarningPanel::cautionImage();
  for (const auto& panel : warnings_) panel->hide();
  warnings_.clear();
  for (QScreen* screen : QGuiApplication::screens()) {
    auto panel = KIVOQKUIWarningPanel::newWithImage(image, title, subtitle, message, screen);
    // A screen that refuses its window is skipped. If all of them do, warnings_ stays empty, so
    // the next record with this id is tried again.
    if (!panel) continue;
    panel->setIdentifier(id);
    panel->show();
    warnings_.push_back(std::move(panel));
  }
  if (notifications_)
    notifications_->displayWithIdentifier(kWarningNotificationIdentifier, title, subtitle, message, image, true,
                                          nullptr);
}

// Also runs when nothing is shown, since each record that is not visible ends here. The predicate
// spares the notifications of notifying triggers.
void AppDelegate::removeWarning() {
  for (const auto& panel : warnings_) panel->hide();
  warnings_.clear();
  if (notifications_)
    notifications_->removeWithIdentifiers([](const std::string& id) { return id == kWarningNotificationIdentifier; });
}

}  // namespace notifications

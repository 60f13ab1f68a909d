// The status view (tool tip, icon, title and count-down) and the status
// menu: the daemon's while the session is established, the agent's own
// default menu while it is not.
#include <QAction>
#include <QCoreApplication>
#include <QImage>
#include <QMenu>

#include "base/log.h"
#include "local/encoding.h"
#include "notifications/app_delegate.h"
#include "notifications/count_down.h"

namespace notifications {

using base::reflect::Any;
using local::Dictionary;
using local::KIVOQKLEncoding;

namespace {

std::string resources() {
  std::string folder = ResourcesFolder.Get();
  if (!folder.empty()) return folder;
  return QCoreApplication::applicationDirPath().toStdString() + "/resources";
}

// The count-down ticks once a second; a coarse timer keeps within 5 % of
// that (the allowed 0.3 s of tolerance and more).
constexpr int kDueTickMilliseconds = 1000;

}  // namespace

std::optional<local::Image> AppDelegate::stoppedImage() {
  QImage bitmap;
  std::string path = resources() + "/stopped.png";
  if (!bitmap.load(QString::fromStdString(path), "PNG")) {
    base::LogPrintf("missing image: %s", path);
    return std::nullopt;
  }
  local::Image image(bitmap, "stopped");
  image.setTemplate(true);
  image.scaleImage(KIVOQKLEncoding::menuIconSize());
  return image;
}

std::string AppDelegate::statusCountDown(const base::Time& due) const {
  return notifications::statusCountDown(due, now());
}

void AppDelegate::updateStatus() {
  if (!session_) return;
  KIVOQKLEncoding::requireObjectOfClass(KIVOQKLEncoding::ValueKind::kDictionary, *session_, "status",
                                        [weak = weak_from_this()](Any value) {
                                          auto self = weak.lock();
                                          const Dictionary* record = value.As<Dictionary>();
                                          if (self && record != nullptr) self->applyStatus(*record);
                                        });
}

void AppDelegate::applyStatus(const Dictionary& record) {
  // 1. The tool tip (absent clears it).
  statusItem_->setToolTip(
      QString::fromStdString(KIVOQKLEncoding::stringFromDictionary(record, "tooltip", std::nullopt).value_or("")));

  // 2. The icon, fetched on its own; none given keeps the one shown.
  std::string icon = KIVOQKLEncoding::stringFromDictionary(record, "icon", std::nullopt).value_or("");
  if (!icon.empty()) {
    KIVOQKLEncoding::imageFromSession(
        *session_, icon, KIVOQKLEncoding::menuIconSize(),
        [weak = weak_from_this()](std::optional<local::Image> image, std::shared_ptr<const local::URLResponse>,
                                  base::Error error) {
          auto self = weak.lock();
          if (!self) return;
          if (error) {
            base::LogPrintf("status icon error: %v", error);
            return;
          }
          // A body that is no picture clears the icon.
          self->statusItemResize_->setImage(std::move(image));
        });
  }

  // 3. A new record always ends the running count-down.
  stopDueTimer();

  // 4. The title: the text, or a count-down to the due time.
  std::optional<base::Time> due = KIVOQKLEncoding::dateFromDictionary(record, "due", std::nullopt);
  if (!due) {
    statusItemResize_->setTitle(
        QString::fromStdString(KIVOQKLEncoding::stringFromDictionary(record, "text", "").value_or("")));
    return;
  }
  base::Time current = now();
  if (!due->After(current)) {
    base::LogPrintf("ignoring status due date in the past: due %v < now %v", *due, current);
    statusItemResize_->setTitle("");
    return;
  }
  base::LogPrintf("status due date is: %v", *due);
  // The title stays as it is until the first tick.
  due_ = *due;
  dueTimer_ = std::make_unique<QTimer>();
  dueTimer_->setInterval(kDueTickMilliseconds);
  dueTimer_->setTimerType(Qt::CoarseTimer);
  QObject::connect(dueTimer_.get(), &QTimer::timeout, [this] { dueTimerFired(); });
  dueTimer_->start();
}

void AppDelegate::dueTimerFired() {
  if (!due_ || !dueTimer_) return;
  // Past the due time the timer stops (it stays until the next status).
  if (due_->Before(now())) dueTimer_->stop();
  statusItemResize_->setTitle(QString::fromStdString(statusCountDown(*due_)));
}

void AppDelegate::stopDueTimer() {
  dueTimer_.reset();
  due_.reset();
}

void AppDelegate::removeStatus() {
  stopDueTimer();
  statusItemResize_->setTitle("");
  statusItem_->setToolTip("");
  statusItemResize_->setImage(stoppedImage());
}

// ---- The status menu ---------------------------------------------------------

void AppDelegate::setMenu(std::unique_ptr<QMenu> menu) {
  statusItem_->setMenu(menu.get());
  menu_ = std::move(menu);  // the old menu goes once the new one is shown
}

void AppDelegate::updateStatusItems() {
  if (!session_) return;
  // Fetches run side by side, and the answer of an earlier one can come
  // last: the menu asked for as an action began, applied after the one
  // asked for as it ended, kept the event under "Performing" until the
  // next change.
  const uint64_t asked = ++statusItemsAsked_;
  KIVOQKLEncoding::requireObjectOfClass(
      KIVOQKLEncoding::ValueKind::kArray, *session_, "status-items", [weak = weak_from_this(), asked](Any items) {
        auto self = weak.lock();
        if (!self || asked < self->statusItemsApplied_) return;
        self->statusItemsApplied_ = asked;
        auto menu = std::make_unique<QMenu>("Tarnwick");
        KIVOQKLEncoding::addMenuItems(items, *menu, self.get(), [weak](QAction& item) {
          if (auto self = weak.lock()) self->performStatusItem(item);
        });
        self->setMenu(std::move(menu));
      });
}

void AppDelegate::removeStatusItems() {
  // No answer asked for before this replaces it.
  statusItemsApplied_ = ++statusItemsAsked_;
  // The progress of this moment: the menu keeps it until the next removal.
  local::Progress progress = session_ ? session_->progress() : local::Progress{};
  auto item = [](std::string text, std::optional<std::string> subtext, std::string id, std::string action) {
    Dictionary form{{"id", Any(std::move(id))}, {"action", Any(std::move(action))}};
    Dictionary entry{{"type", Any(std::string("item"))}, {"text", Any(std::move(text))}, {"form", Any(std::move(form))}};
    if (subtext) entry["subtext"] = Any(std::move(*subtext));
    return Any(std::move(entry));
  };
  local::Array items{
      item(progress.localizedDescription, progress.localizedAdditionalDescription, "open", GuidePage.Get()),
      Any(Dictionary{{"type", Any(std::string("divider"))}}),
      item("Check for Update…", std::nullopt, "softwareupdate", UpdatePage.Get()),
      item("Remove Tarnwick…", std::nullopt, "removeapp", RemovalPage.Get()),
  };
  auto menu = std::make_unique<QMenu>("Tarnwick");
  KIVOQKLEncoding::addMenuItems(Any(std::move(items)), *menu, this, [weak = weak_from_this()](QAction& chosen) {
    if (auto self = weak.lock()) self->performStatusItem(chosen);
  });
  setMenu(std::move(menu));
}

void AppDelegate::performStatusItem(const QAction& sender) {
  if (const Dictionary* form = KIVOQKLEncoding::menuItemForm(sender)) submitForm(form, "status-items");
}

}  // namespace notifications

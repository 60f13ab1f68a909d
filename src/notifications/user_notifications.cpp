#include "notifications/user_notifications.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QImage>
#include <QUrl>
#include <QVariantMap>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/error.h"
#include "base/log.h"
#include "base/uuid.h"
#include "local/platform.h"

namespace notifications {

namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kInterface[] = "org.freedesktop.Notifications";

QString q(const std::string& text) { return QString::fromStdString(text); }

QDBusMessage call(const char* method, QVariantList arguments = {}) {
  QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
  message.setArguments(std::move(arguments));
  return message;
}

// The body: subtitle and message on two lines, or whichever is not empty.
QString body(const std::string& subtitle, const std::string& message) {
  if (subtitle.empty()) return q(message);
  if (message.empty()) return q(subtitle);
  return q(subtitle + "\n" + message);
}

}  // namespace

namespace detail {

// The service's signals, handed to the presenter (Qt connects bus signals
// to slots only).
class NotificationSignals : public QObject {
  Q_OBJECT

 public:
  std::function<void(uint, const QString&)> invoked;
  std::function<void(uint, uint)> closed;

 public slots:
  void actionInvoked(uint number, const QString& key) { invoked(number, key); }
  void notificationClosed(uint number, uint reason) { closed(number, reason); }
};

}  // namespace detail

void KIVOQKUINotificationActions::addActionWithIdentifier(std::string identifier, std::string title, bool destructive,
                                                          local::Dictionary form) {
  if (identifier.empty()) {
    base::LogPrintf("notification action missing require identifier: %s: %s", title, local::Describe(form));
  }
  auto actions = actions_;
  actions.push_back({std::move(identifier), std::move(title), destructive, std::move(form)});
  actions_ = std::move(actions);
}

KIVOQKUINotifications::KIVOQKUINotifications(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {
  signals_ = new detail::NotificationSignals;
  signals_->setParent(this);
  signals_->invoked = [this](uint number, const QString& key) { actionInvoked(number, key); };
  signals_->closed = [this](uint number, uint reason) { notificationClosed(number, reason); };
  bus_.connect(kService, kPath, kInterface, "ActionInvoked", signals_, SLOT(actionInvoked(uint, QString)));
  bus_.connect(kService, kPath, kInterface, "NotificationClosed", signals_, SLOT(notificationClosed(uint, uint)));
  // The service's answer stands for the permission to notify.
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call("GetServerInformation")), this);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, this, [](QDBusPendingCallWatcher* answered) {
    answered->deleteLater();
    if (answered->isError()) {
      base::LogPrintf("notifications error: %s", answered->error().message().toStdString());
      base::LogPrintf("notifications allowed: %s", "no");
      return;
    }
    base::LogPrintf("notifications allowed: %s", "yes");
  });
}

KIVOQKUINotifications::~KIVOQKUINotifications() {
  for (const auto& [number, _] : posted_) closeNotification(number);
  posted_.clear();
  if (!tempRoot_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(tempRoot_, ec);
    if (ec) base::LogPrintf("remove temp directory error: %s", ec.message());
  }
}

bool KIVOQKUINotifications::isDisplayed(const std::string& identifier) const {
  std::lock_guard lock(mu_);
  return displayed_.contains(identifier);
}

std::vector<std::string> KIVOQKUINotifications::displayedIdentifiers() const {
  std::lock_guard lock(mu_);
  return {displayed_.begin(), displayed_.end()};
}

bool KIVOQKUINotifications::isDisplayedOrPosting(const std::string& identifier) const {
  std::lock_guard lock(mu_);
  return displayed_.contains(identifier) || posting_.contains(identifier);
}

void KIVOQKUINotifications::markDisplayed(const std::string& identifier) {
  std::lock_guard lock(mu_);
  displayed_.insert(identifier);
}

std::optional<std::string> KIVOQKUINotifications::writeImage(const local::Image& image) {
  if (tempDirectory_.empty()) {
    // A folder of our own in the shared temporary directory: a fixed name
    // there could be taken by another user first.
    std::string pattern = QDir::tempPath().toStdString() + "/tarnwick-notifications-XXXXXX";
    std::string made;
    if (char* root = ::mkdtemp(pattern.data()); root != nullptr) {
      made = root;
      if (::mkdir((made + "/notifications").c_str(), 0700) != 0) {
        int err = errno;
        ::rmdir(made.c_str());
        made.clear();
        errno = err;
      }
    }
    if (made.empty()) {
      auto err = base::Errorf("mkdir %s: %s", pattern, std::strerror(errno));
      base::LogPrintf("temp directory error: %v", err);
      local::platform::presentError(err);
      tempDirectory_ = QDir::tempPath().toStdString();
    } else {
      tempRoot_ = made;
      tempDirectory_ = made + "/notifications";
    }
  }
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (!image.bitmap().save(&buffer, "PNG")) return std::nullopt;
  std::string path = tempDirectory_ + "/" + base::NewUUIDv7().String() + ".png";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::nullopt;
  bool written = ::write(fd, png.constData(), png.size()) == png.size();
  written = ::close(fd) == 0 && written;
  if (!written) {
    ::unlink(path.c_str());
    return std::nullopt;
  }
  return path;
}

void KIVOQKUINotifications::displayWithIdentifier(const std::string& identifier, const std::string& title,
                                                  const std::string& subtitle, const std::string& message,
                                                  const std::optional<local::Image>& image, bool sound,
                                                  const KIVOQKUINotificationActions* actions) {
  // A posting still waiting for the service's answer counts too: two
  // updates in a row would otherwise post the same record twice.
  if (isDisplayedOrPosting(identifier)) {
    base::LogPrintf("ignoring duplicate notification %s: %s", identifier, title);
    return;
  }
  const uint64_t posting = ++postings_;
  {
    std::lock_guard lock(mu_);
    posting_[identifier] = posting;
  }
  Posted posted{identifier, {}};
  QStringList buttons;
  if (actions != nullptr) {
    for (const auto& action : actions->actions()) {
      posted.forms[action.identifier] = action.form;  // the last of a repeated identifier wins
      buttons << q(action.identifier) << q(action.title);
    }
    // The service has no categories: the buttons travel with every
    // posting; a category is only noted once.
    categories_.insert(actions->identifier());
  }
  QVariantMap hints;
  if (sound) {
    hints["urgency"] = QVariant::fromValue(uchar(2));
    hints["sound-name"] = "dialog-warning";
  } else {
    hints["urgency"] = QVariant::fromValue(uchar(1));
    hints["suppress-sound"] = true;
  }
  if (image && !image->bitmap().isNull()) {
    if (auto path = writeImage(*image)) hints["image-path"] = QUrl::fromLocalFile(q(*path)).toString();
  }
  // Never expires on its own (0); replaces nothing (0).
  QDBusMessage notify =
      call("Notify", {QString(kNotificationApplicationName), uint(0), QString(), q(title), body(subtitle, message),
                      buttons, hints, int(0)});
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(notify), this);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, this,
                   [this, posting, posted = std::move(posted)](QDBusPendingCallWatcher* answered) mutable {
                     answered->deleteLater();
                     QDBusPendingReply<uint> reply = *answered;
                     bool withdrawn = false;
                     {
                       std::lock_guard lock(mu_);
                       withdrawn = withdrawn_.erase(posting) > 0;
                       if (auto at = posting_.find(posted.identifier); at != posting_.end() && at->second == posting)
                         posting_.erase(at);
                     }
                     if (reply.isError()) {
                       base::LogPrintf("user notification error: %s", reply.error().message().toStdString());
                       return;
                     }
                     // Withdrawn while the service had it: closed now that
                     // its number is known.
                     if (withdrawn) return closeNotification(reply.value());
                     markDisplayed(posted.identifier);
                     posted_[reply.value()] = std::move(posted);
                   });
}

void KIVOQKUINotifications::removeWithIdentifiers(std::function<bool(const std::string&)> passes) {
  // At once: a notification posted for an identifier after it was
  // withdrawn is shown, after the withdrawal (the service takes the calls
  // in order). Withdrawn later, a posting made in between was ignored as a
  // duplicate and then closed, or one still waiting for the service's
  // answer stayed; after a Delay and a Reset swapped a trigger between two
  // identifiers, its notification was missing or showed the other time.
  for (auto it = posted_.begin(); it != posted_.end();) {
    if (!passes(it->second.identifier)) {
      ++it;
      continue;
    }
    {
      std::lock_guard lock(mu_);
      displayed_.erase(it->second.identifier);
    }
    closeNotification(it->first);
    it = posted_.erase(it);
  }
  std::lock_guard lock(mu_);
  for (auto it = posting_.begin(); it != posting_.end();) {
    if (!passes(it->first)) {
      ++it;
      continue;
    }
    withdrawn_.insert(it->second);
    it = posting_.erase(it);
  }
  // Closed on the desktop (its number forgotten) yet still counted as shown,
  // so that it is not posted again while listed: forgotten too, and posted
  // again when it comes back.
  std::erase_if(displayed_, passes);
}

void KIVOQKUINotifications::closeNotification(uint number) {
  bus_.asyncCall(call("CloseNotification", {number}));
}

void KIVOQKUINotifications::actionInvoked(uint number, const QString& key) {
  auto it = posted_.find(number);
  if (it == posted_.end()) return;  // another program's notification
  // Copies: the delegate may withdraw the notification while it runs.
  std::string identifier = it->second.identifier;
  std::optional<local::Dictionary> form;
  if (auto found = it->second.forms.find(key.toStdString()); found != it->second.forms.end()) form = found->second;
  markDisplayed(identifier);
  if (delegate_ == nullptr) return;
  delegate_->notificationDidAcknowledge(identifier);
  delegate_->notificationPerforming(identifier, form ? &*form : nullptr);
}

void KIVOQKUINotifications::notificationClosed(uint number, uint) { posted_.erase(number); }

}  // namespace notifications

#include "user_notifications.moc"

// The agent's user notifications, posted on the desktop's notification
// service (org.freedesktop.Notifications on the session bus). The presenter
// keeps one identifier per notification: an identifier already posted (or
// seen) is not posted again until it is withdrawn, so the daemon's records
// can be handed over whole at every update.
//
//   KIVOQKUINotificationActions actions("notify.adjustable.3f…");
//   actions.addActionWithIdentifier("delay scheduled", "Delay 10 minutes", false, form);
//   presenter.displayWithIdentifier("kivo.tarnwick.notifying/t1", "Nightly", "Performing soon, 22:30.",
//                                   "Scheduled by Tarnwick", image, false, &actions);
//   presenter.removeWithIdentifiers([](const std::string& id) { return id != "kivo.tarnwick.warning"; });
//
// The service neither lists the notifications it shows nor hands back what
// was posted with them, so the presenter keeps, per identifier, the
// service's notification number and the forms of its actions. A choice of
// an action (ActionInvoked) reaches the delegate with that action's form;
// a notification closed on the desktop forgets its number but keeps its
// identifier, so a dismissed record is not posted again while the daemon
// lists it.
//
// Images travel as files ("image-path"), written into a private folder
// (mkdtemp, 0700) of the temporary directory, each file created exclusively
// with mode 0600; the folder goes with the presenter.
//
// An identifier whose posting still waits for the service's answer is not
// posted again either (a failed posting is tried again at the next update).
// A withdrawal takes effect at once, postings under way included, so that
// what is posted after it is shown after it.
//
// Main thread only (the bus's replies and signals arrive there); the set
// of displayed identifiers is guarded by a mutex all the same.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "local/error.h"
#include "local/image.h"

class QDBusMessage;

namespace notifications {

namespace detail {
class NotificationSignals;
}

// The notification identifier of the warning, and the prefix of those of
// notifying triggers; the keys of what each notification carries.
inline constexpr char kWarningNotificationIdentifier[] = "kivo.tarnwick.warning";
inline constexpr char kNotifyingNotificationPrefix[] = "kivo.tarnwick.notifying/";
inline constexpr char kNotificationKeyIdentifier[] = "kivo.tarnwick.identifier";
inline constexpr char kNotificationKeyForms[] = "kivo.tarnwick.forms";
// The name the notifications carry as their application's.
inline constexpr char kNotificationApplicationName[] = "Tarnwick Notifications";

// One button of a notification.
struct KIVOQKUINotificationAction {
  std::string identifier;  // the "id" of the action's form
  std::string title;
  bool destructive = false;
  local::Dictionary form;
};

// The buttons of one notification, under a category identifier (the
// record's "menuId").
class KIVOQKUINotificationActions {
 public:
  explicit KIVOQKUINotificationActions(std::string identifier) : identifier_(std::move(identifier)) {}

  const std::string& identifier() const { return identifier_; }
  const std::vector<KIVOQKUINotificationAction>& actions() const { return actions_; }
  // An action without identifier is logged and added all the same.
  void addActionWithIdentifier(std::string identifier, std::string title, bool destructive, local::Dictionary form);

 private:
  std::string identifier_;
  std::vector<KIVOQKUINotificationAction> actions_;
};

class KIVOQKUINotificationDelegate {
 public:
  virtual ~KIVOQKUINotificationDelegate() = default;
  // The user chose an action (its form) or the notification itself (none).
  virtual void notificationPerforming(const std::string& identifier, const local::Dictionary* form) = 0;
  virtual void notificationDidPresent(const std::string& identifier) = 0;
  virtual void notificationDidAcknowledge(const std::string& identifier) = 0;
};

class KIVOQKUINotifications : public QObject {
 public:
  // Connects to the service on bus and asks it who it is: the answer logs
  // whether notifications are allowed.
  explicit KIVOQKUINotifications(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);
  // Closes every notification it posted and removes its image folder.
  ~KIVOQKUINotifications() override;
  KIVOQKUINotifications(const KIVOQKUINotifications&) = delete;
  KIVOQKUINotifications& operator=(const KIVOQKUINotifications&) = delete;

  KIVOQKUINotificationDelegate* delegate() const { return delegate_; }
  void setDelegate(KIVOQKUINotificationDelegate* delegate) { delegate_ = delegate; }

  // Posts one notification now, unless identifier is displayed already.
  // Sound makes it critical with the warning sound; silent otherwise.
  void displayWithIdentifier(const std::string& identifier, const std::string& title, const std::string& subtitle,
                             const std::string& message, const std::optional<local::Image>& image, bool sound,
                             const KIVOQKUINotificationActions* actions);
  // Withdraws every notification whose identifier passes, at once: a
  // posting still waiting for the service's answer is closed when it comes,
  // and the identifiers can be posted again right away (shown after the
  // withdrawal).
  void removeWithIdentifiers(std::function<bool(const std::string&)> passes);

  bool isDisplayed(const std::string& identifier) const;
  // Every displayed identifier, in byte order.
  std::vector<std::string> displayedIdentifiers() const;
  // The folder of the attached images; empty until the first image.
  std::string tempDirectory() const { return tempDirectory_; }
  // Every category identifier registered so far.
  const std::set<std::string>& categories() const { return categories_; }

 private:
  struct Posted {
    std::string identifier;
    std::map<std::string, local::Dictionary> forms;
  };

  void markDisplayed(const std::string& identifier);
  std::optional<std::string> writeImage(const local::Image& image);
  void actionInvoked(uint number, const QString& key);
  void notificationClosed(uint number, uint reason);
  void closeNotification(uint number);

  QDBusConnection bus_;
  detail::NotificationSignals* signals_ = nullptr;  // a child
  KIVOQKUINotificationDelegate* delegate_ = nullptr;
  std::string tempRoot_;       // the private folder made by mkdtemp
  std::string tempDirectory_;  // "notifications" inside it
  bool isDisplayedOrPosting(const std::string& identifier) const;

  mutable std::mutex mu_;
  std::set<std::string> displayed_;  // guarded by mu_
  // Postings sent, not yet answered, by identifier: the posting's number;
  // and those withdrawn meanwhile (closed when answered). Guarded by mu_.
  std::map<std::string, uint64_t> posting_;
  std::set<uint64_t> withdrawn_;
  uint64_t postings_ = 0;
  std::set<std::string> categories_;
  std::map<uint, Posted> posted_;  // by the service's notification number
};

}  // namespace notifications

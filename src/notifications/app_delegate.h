// The notifications agent: one status item in the tray, everything it shows
// taken from the daemon's interface model through a notarised session.
//
//   auto delegate = notifications::AppDelegate::create();   // main thread
//   delegate->applicationDidFinishLaunching();
//   ... the application's loop ...
//   delegate->applicationWillTerminate();
//
// The session's state decides the display: established fetches the views
// anew (status, status menu), reconnecting keeps what is shown, any other
// state shows the disconnected display (the "stopped" picture and the
// agent's default menu). Events of the daemon's stream name the views to
// fetch again. Every menu choice ends in submitForm(), which hands the
// choice to the graphical application by its URL scheme or sends the form
// to the daemon.
//
// Made and used on the main thread; session callbacks, fetch completions
// and announcements are moved there. The delegate is shared (the session
// holds it weakly) and is released on the main thread.
#pragma once

#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/setting.h"
#include "base/time.h"
#include "local/dispatch.h"
#include "local/error.h"
#include "local/image.h"
#include "local/notary.h"
#include "local/session.h"
#include "notifications/status_item.h"
#include "notifications/status_menu_resize.h"
#include "notifications/user_notifications.h"
#include "notifications/warning_panel.h"

class QAction;
class QMenu;

namespace notifications {

// The agent's bundle identifier (its key pair's tag).
inline constexpr std::string_view kBundleIdentifier = "kivo.tarnwick.notifications";
// The graphical application's bundle identifier.
inline constexpr std::string_view kApplicationBundleIdentifier = "kivo.tarnwick.standard";

// The maker's pages the default menu falls back to.
inline base::Setting<std::string> GuidePage{std::string("https://tarnwick.example/guide")};
inline base::Setting<std::string> UpdatePage{std::string("https://tarnwick.example/update")};
inline base::Setting<std::string> RemovalPage{std::string("https://tarnwick.example/remove")};
// The agent's resources (its pictures); empty: "resources" beside the
// executable.
inline base::Setting<std::string> ResourcesFolder{std::string()};

class AppDelegate : public local::KIVOQKLSessionDelegate,
                    public KIVOQKUINotificationDelegate,
                    public local::KIVOLEncodingImageProvider,
                    public std::enable_shared_from_this<AppDelegate> {
 public:
  // Where "now" comes from (the system's clock unless a test gives one).
  using Clock = std::function<base::Time()>;
  struct Options {
    // The notary of the session; the shared notary when none is given.
    std::shared_ptr<local::KIVOQKLNotary> notary;
    Clock clock;
    // The status item's animation clock (the resizer's).
    KIVOQKUIStatusMenuResize::Clock resizeClock;
    // The bus of the desktop's notification service; the session bus
    // when none is given.
    std::optional<QDBusConnection> notificationBus;
  };
  static std::shared_ptr<AppDelegate> create(Options options = {});
  explicit AppDelegate(Options options);
  ~AppDelegate() override;
  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;

  // applicationDidFinishLaunching:  the status item, its resizer, the
  // session, and the session's state observed from its creation (the
  // state at creation delivered first, then every change in order).
  void applicationDidFinishLaunching();
  // applicationWillTerminate:  the count-down stops and the session's
  // state is no longer followed.
  void applicationWillTerminate();
  // applicationSupportsSecureRestorableState:
  static bool applicationSupportsSecureRestorableState() { return true; }

  // session:stateDidChange:  from any thread; the reaction runs on the main
  // queue.
  void sessionStateDidChange(local::KIVOQKLSessionState state);
  // session:eventStream:  from any thread; the reaction runs on the main
  // queue, one view fetched per event that names one (no coalescing).
  void sessionEventStream(local::KIVOQKLSession& session, const std::vector<local::KIVOQKLEvent>& events) override;

  // The status view (status_menu.cpp).
  void updateStatus();
  void removeStatus();
  // One tick of the count-down timer (the timer calls it every second).
  void dueTimerFired();
  std::string statusCountDown(const base::Time& due) const;

  // The status menu (status_menu.cpp).
  void updateStatusItems();
  void removeStatusItems();
  // performStatusItem:  the action of every status menu item.
  void performStatusItem(const QAction& sender);

  // submitForm:relativePath:  routes one form (none: nothing happens):
  // the ids "open", "removeapp" and "softwareupdate" open the application's
  // own URL; a path on the daemon reached by GET without inputs opens the
  // application at that path; anything else is sent to the daemon. Runs
  // off the main thread: callable from any thread, returns at once.
  void submitForm(const local::Dictionary* form, const std::string& relativePath);

  // imageWithRelativePath:size:completionHandler:  through the session.
  void imageWithRelativePath(const std::string& relativePath, local::Size size,
                             std::function<void(std::optional<local::Image>)> completion) override;

  // The object tree.
  local::KIVOQKLSession* session() const { return session_.get(); }
  StatusItem* statusItem() const { return statusItem_.get(); }
  KIVOQKUIStatusMenuResize* statusItemResize() const { return statusItemResize_.get(); }
  // The count-down timer; null when none runs (a stopped timer past its
  // due time stays until the next status).
  const QTimer* dueTimer() const { return dueTimer_.get(); }
  std::optional<base::Time> dueDate() const { return due_; }
  QMenu* menu() const { return menu_.get(); }
  KIVOQKUINotifications* notifications() const { return notifications_.get(); }
  const std::vector<std::unique_ptr<KIVOQKUIWarningPanel>>& warnings() const { return warnings_; }

  // The warning (warning.cpp): the panels on every screen and the
  // warning's notification, shown, kept or removed as the view says.
  void updateWarning();
  void removeWarning();
  // The notifying triggers (notifying.cpp): one notification each, with
  // the actions of its menu.
  void updateNotifying();
  void removeNotifying();
  // The presenter's delegate: a chosen action's form is routed with the
  // relative path "notifying".
  void notificationPerforming(const std::string& identifier, const local::Dictionary* form) override;
  void notificationDidPresent(const std::string& identifier) override;
  void notificationDidAcknowledge(const std::string& identifier) override;

  // The "x-qkaccess" URL a GET of a daemon path opens: scheme and host
  // replaced, every "-" of the path removed, query and fragment kept. None
  // for an action that is no path (it has a scheme) or does not parse.
  static std::optional<std::string> localURLForAction(const std::string& action);
  // The picture "stopped" of the agent's resources, a template at the menu
  // icon size.
  static std::optional<local::Image> stoppedImage();

 private:
  using Update = void (AppDelegate::*)();
  static const std::vector<std::pair<std::string_view, Update>>& eventUpdates();

  base::Time now() const;
  void stateReaction(local::KIVOQKLSessionState state);
  void applyStatus(const local::Dictionary& record);
  void stopDueTimer();
  void setMenu(std::unique_ptr<QMenu> menu);
  void applyWarning(const local::Dictionary& record);
  void displayWarning(const std::string& id, std::optional<local::Image> image, base::Error error,
                      const std::string& title, const std::string& subtitle, const std::string& message);
  void applyNotifying(const local::Array& records);
  // Steps 1 (the application's own forms) and 2 and 3 (by the action), on
  // the routing queue.
  void route(local::Dictionary form, std::string relativePath);
  void routeByAction(const local::Dictionary& form, const std::string& relativePath);
  void openLocalURL(std::string url, std::function<void(bool opened)> answer);
  // Runs fn on the main queue while this delegate lives.
  void onMain(std::function<void(AppDelegate&)> fn);

  Options options_;
  std::unique_ptr<StatusItem> statusItem_;
  std::unique_ptr<KIVOQKUIStatusMenuResize> statusItemResize_;
  std::unique_ptr<QTimer> dueTimer_;
  std::optional<base::Time> due_;
  std::unique_ptr<QMenu> menu_;
  // The status menu: the number of the last fetch asked for and of the
  // last applied (an earlier answer arriving later is not applied).
  uint64_t statusItemsAsked_ = 0;
  uint64_t statusItemsApplied_ = 0;
  std::unique_ptr<KIVOQKUINotifications> notifications_;
  // The notifying view: the number of the last fetch asked for and of the
  // last applied (an earlier answer arriving later is not applied), and the
  // identifiers the last applied one listed (a picture fetched for a record
  // no longer listed posts nothing).
  uint64_t notifyingAsked_ = 0;
  uint64_t notifyingApplied_ = 0;
  std::set<std::string> notifyingCurrent_;
  std::vector<std::unique_ptr<KIVOQKUIWarningPanel>> warnings_;
  // Declared after what its callbacks reach, so that it ends first.
  std::shared_ptr<local::KIVOQKLSessionDelegate> forwarder_;
  std::unique_ptr<local::KIVOQKLSession> session_;
  // Whether the session's states are followed: from its creation until
  // the application terminates.
  std::shared_ptr<std::atomic<bool>> observing_ = std::make_shared<std::atomic<bool>>(false);
  // Form routing: off the main thread, in order; ends (running what was
  // posted) before the session does.
  local::SerialQueue routing_{"kivo.tarnwick.notifications.routing"};
};

}  // namespace notifications

// The agent's launch, its session and the dispatch of session states and
// stream events; the routing of forms and the image provider.
#include "notifications/app_delegate.h"

#include <QMenu>
#include <QUrl>
#include <cctype>

#include "base/clock.h"
#include "base/log.h"
#include "local/encoding.h"
#include "local/platform.h"
#include "notifications/workspace.h"

namespace notifications {

using local::Dictionary;
using local::KIVOQKLEncoding;

namespace {

// Hands the session's events to the delegate on the main queue: the
// session holds this forwarder, never the delegate, so that no thread of
// the session ever holds the delegate's last reference.
class SessionDelegate : public local::KIVOQKLSessionDelegate {
 public:
  explicit SessionDelegate(std::weak_ptr<AppDelegate> owner) : owner_(std::move(owner)) {}
  void sessionEventStream(local::KIVOQKLSession& session, const std::vector<local::KIVOQKLEvent>& events) override {
    local::platform::mainQueueAsync([owner = owner_, &session, events] {
      if (auto self = owner.lock()) self->sessionEventStream(session, events);
    });
  }

 private:
  std::weak_ptr<AppDelegate> owner_;
};

// The application's own URLs for the forms it performs itself.
std::optional<std::string> localURLForIdentifier(const std::string& id) {
  if (id == "open") return "x-qkaccess://localhost";
  if (id == "removeapp") return "x-qkaccess://localhost/removeapp";
  if (id == "softwareupdate") return "x-qkaccess://localhost/softwareupdate";
  return std::nullopt;
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

std::shared_ptr<AppDelegate> AppDelegate::create(Options options) {
  return std::make_shared<AppDelegate>(std::move(options));
}

AppDelegate::AppDelegate(Options options) : options_(std::move(options)) {}

AppDelegate::~AppDelegate() = default;

base::Time AppDelegate::now() const { return options_.clock ? options_.clock() : base::SystemClock()->Now(); }

void AppDelegate::onMain(std::function<void(AppDelegate&)> fn) {
  local::platform::mainQueueAsync([weak = weak_from_this(), fn = std::move(fn)] {
    if (auto self = weak.lock()) fn(*self);
  });
}

void AppDelegate::applicationDidFinishLaunching() {
  statusItem_ = std::make_unique<StatusItem>();
  statusItem_->setLength(StatusItem::kVariableLength);
  statusItemResize_ = KIVOQKUIStatusMenuResize::statusResizeWithStatusItem(statusItem_.get(), options_.resizeClock);
  notifications_ = std::make_unique<KIVOQKUINotifications>(
      options_.notificationBus ? *options_.notificationBus : QDBusConnection::sessionBus());
  notifications_->setDelegate(this);

  auto notary = options_.notary ? options_.notary : local::KIVOQKLNotary::sharedNotary();
  // The session keeps its delegate weakly: the forwarder lives as long as
  // the session does.
  forwarder_ = std::make_shared<SessionDelegate>(weak_from_this());
  // Every state is followed from the session's creation on, in the order it
  // is set: first the state at creation (connecting, announced while the
  // session is made), which shows the disconnected display at once, then
  // every change, also of a first notarisation that ends before the
  // session is returned. Reading the state only once it was returned could
  // find such an end already "reconnecting", which keeps a display never
  // shown: the item then stayed away until the next attempt.
  observing_->store(true);
  local::KIVOQKLSession::Observers observers;
  observers.state = [weak = weak_from_this(), observing = observing_](local::KIVOQKLSessionState state) {
    if (!observing->load()) return;
    local::platform::mainQueueAsync([weak, state] {
      if (auto self = weak.lock()) self->stateReaction(state);
    });
  };
  session_ = local::KIVOQKLSession::sessionWithNotary(std::move(notary), forwarder_, std::move(observers));
}

void AppDelegate::applicationWillTerminate() {
  observing_->store(false);
  stopDueTimer();
  // The presenter first: its end withdraws every notification.
  if (notifications_) notifications_->setDelegate(nullptr);
  notifications_.reset();
  removeWarning();
}

void AppDelegate::sessionStateDidChange(local::KIVOQKLSessionState state) {
  onMain([state](AppDelegate& self) { self.stateReaction(state); });
}

void AppDelegate::stateReaction(local::KIVOQKLSessionState state) {
  switch (state) {
    case local::KIVOQKLSessionStateEstablished:
      updateStatus();
      updateStatusItems();
      updateWarning();
      updateNotifying();
      return;
    case local::KIVOQKLSessionStateReconnecting:
      return;  // what is shown stays
    default:
      removeStatus();
      removeStatusItems();
      removeWarning();
      removeNotifying();
      return;
  }
}

const std::vector<std::pair<std::string_view, AppDelegate::Update>>& AppDelegate::eventUpdates() {
  static const std::vector<std::pair<std::string_view, Update>> updates = {
      {"classic.status", &AppDelegate::updateStatus},
      {"classic.statusitems", &AppDelegate::updateStatusItems},
      {"classic.warning", &AppDelegate::updateWarning},
      {"classic.notifying", &AppDelegate::updateNotifying},
  };
  return updates;
}

void AppDelegate::sessionEventStream(local::KIVOQKLSession&, const std::vector<local::KIVOQKLEvent>& events) {
  if (!local::platform::isMainThread()) {
    onMain([events](AppDelegate& self) { self.sessionEventStream(*self.session_, events); });
    return;
  }
  for (const local::KIVOQKLEvent& event : events) {
    if (!event.event) continue;
    for (const auto& [name, update] : eventUpdates())
      if (*event.event == name) (this->*update)();
  }
}

void AppDelegate::imageWithRelativePath(const std::string& relativePath, local::Size size,
                                        std::function<void(std::optional<local::Image>)> completion) {
  if (!session_) return completion(std::nullopt);
  KIVOQKLEncoding::imageFromSession(
      *session_, relativePath, size,
      [completion = std::move(completion)](std::optional<local::Image> image, std::shared_ptr<const local::URLResponse>,
                                           base::Error error) { completion(error ? std::nullopt : std::move(image)); });
}

// ---- Form routing ------------------------------------------------------------

std::optional<std::string> AppDelegate::localURLForAction(const std::string& action) {
  if (action.empty()) return std::nullopt;
  QUrl url(QString::fromStdString(action), QUrl::StrictMode);
  if (!url.isValid() || !url.scheme().isEmpty()) return std::nullopt;
  QString path = url.path(QUrl::FullyEncoded).remove('-');
  if (!path.startsWith('/')) path.prepend('/');
  url.setScheme("x-qkaccess");
  url.setHost("localhost");
  url.setPath(path, QUrl::TolerantMode);
  return url.toString(QUrl::FullyEncoded).toStdString();
}

void AppDelegate::submitForm(const Dictionary* form, const std::string& relativePath) {
  if (form == nullptr) return;
  // The routing queue ends before anything it reaches: this stays valid.
  routing_.async([this, form = *form, relativePath] { route(form, relativePath); });
}

void AppDelegate::openLocalURL(std::string url, std::function<void(bool opened)> answer) {
  local::platform::openURL(url, [weak = weak_from_this(), answer = std::move(answer)](bool opened) {
    // The answer comes on the main queue; the routing goes on off it.
    if (auto self = weak.lock()) self->routing_.async([answer, opened] { answer(opened); });
  });
}

void AppDelegate::route(Dictionary form, std::string relativePath) {
  // 1. What the application performs itself, when it can be opened.
  std::string id = KIVOQKLEncoding::stringFromDictionary(form, "id", std::nullopt).value_or("");
  if (auto local = localURLForIdentifier(id)) {
    openLocalURL(*local, [this, form = std::move(form), relativePath](bool opened) {
      if (!opened) routeByAction(form, relativePath);
    });
    return;
  }
  routeByAction(form, relativePath);
}

void AppDelegate::routeByAction(const Dictionary& form, const std::string& relativePath) {
  // 2. A page of the daemon read without inputs: the application shows it.
  std::optional<std::string> action = KIVOQKLEncoding::stringFromDictionary(form, "action", std::nullopt);
  std::string method = upper(KIVOQKLEncoding::stringFromDictionary(form, "method", "GET").value_or("GET"));
  const local::Array* inputs = KIVOQKLEncoding::arrayFromDictionary(form, "inputs", nullptr);
  std::optional<std::string> local = action ? localURLForAction(*action) : std::nullopt;
  if (local && method == "GET" && (inputs == nullptr || inputs->empty())) {
    openLocalURL(*local, [url = *local](bool opened) {
      if (opened) return;
      base::LogPrintf("error opening URL: %s", url);
      auto application = workspace::URLForApplicationWithBundleIdentifier(kApplicationBundleIdentifier);
      if (!application || !workspace::openApplicationURL(*application))
        base::LogPrintf("error opening application URL: %s", application.value_or("(null)"));
    });
    return;
  }

  // 3. Everything else goes to the daemon.
  if (session_) KIVOQKLEncoding::submitForm(&form, relativePath, *session_);
}

}  // namespace notifications

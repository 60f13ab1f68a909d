/*
 * Keeps the service's state behind one reader-writer lock and runs checks and installations on a
 * single worker thread. A caller or the timer enters through Check or Install, which claim
 * inProgress and give startRun a closure; the flag falls only after that closure returns.
 * Restoring a stored record ends in SetAutomatic, which sets up the schedule, and requests go
 * through do_ on one client built at first use.
 */
#include "softwareupdate/softwareupdate.h"

#include "base/format.h"
#include "environment/environment.h"
#include "internal/propertylist.h"

namespace softwareupdate {

QK_DEFINE_RECORD(Enclosure)
QK_DEFINE_RECORD(Item)
QK_DEFINE_RECORD(Channel)
QK_DEFINE_RECORD(Feed)
QK_DEFINE_RECORD(softwareupdatePropertyList)

using specification::UpdateBehaviour;
using specification::UpdateState;

namespace {

const base::Error kManaged = base::New("updates are externally managed");
constexpr std::string_view kTimerRole = "softwareupdate";

// Neither behaviour has a next check. They differ for a caller: under kOff Check and Install still
// start a run, under kManaged both refuse.
bool Unscheduled(UpdateBehaviour b) { return b == UpdateBehaviour::kOff || b == UpdateBehaviour::kManaged; }

}  // namespace

SoftwareUpdate::~SoftwareUpdate() {
  // Cancel before joining: the join then waits for a run that was told to stop, not for one free
  // to use up its time limits.
  if (stopRun_) stopRun_();
  if (worker_.joinable()) worker_.join();
}

UpdateBehaviour SoftwareUpdate::Automatic() const {
  std::shared_lock lock(m_);
  return automatic_;
}

UpdateState SoftwareUpdate::State() const {
  std::shared_lock lock(m_);
  return state_;
}

std::optional<std::string> SoftwareUpdate::Available() const {
  std::shared_lock lock(m_);
  return available_;
}

std::optional<std::string> SoftwareUpdate::StateMessage() const {
  std::shared_lock lock(m_);
  if (message_.empty()) return std::nullopt;
  return message_;
}

std::optional<int64_t> SoftwareUpdate::StateProgress() const {
  std::shared_lock lock(m_);
  if (state_ != UpdateState::kChecking && state_ != UpdateState::kDownloading && state_ != UpdateState::kInstalling)
    return std::nullopt;
  return progress_;
}

std::optional<base::Time> SoftwareUpdate::LastCheck() const {
  std::shared_lock lock(m_);
  return last_;
}

std::optional<base::Time> SoftwareUpdate::NextCheck() const {
  std::shared_lock lock(m_);
  return next_;
}

// Code that holds m_ must use the deferred form: an observer called at once might query the
// service and wait for that same lock.
void SoftwareUpdate::post(const base::Context& ctx, std::string_view name, bool deferred) {
  if (!broadcast) return;
  if (deferred) {
    broadcast->Post(ctx, self(), name, {}, {broadcast::kPostOptionDelayed});
  } else {
    broadcast->Post(ctx, self(), name);
  }
}

base::Error SoftwareUpdate::SetAutomatic(const base::Context& ctx, UpdateBehaviour behaviour) {
  bool changed = false;
  {
    std::unique_lock lock(m_);
    changed = automatic_ != behaviour;
    automatic_ = behaviour;
    // Cleared under the same lock as the behaviour, so both change together for readers.
    // scheduleCheck then finds next_ empty and posts no second change.
    if (Unscheduled(automatic_) && next_) {
      next_.reset();
      post(background, "softwareupdate.state.didchange");
    }
  }
  if (changed) {
    // After the lock: an observer may read the service.
    post(ctx, "softwareupdate.automatic.didchange", false);
    scheduleCheck(ctx);
  }
  return {};
}

void SoftwareUpdate::scheduleCheck(const base::Context& ctx) {
  // Removed before the behaviour is looked at, so that turning checks off also drops the pending
  // entry and a repeated call leaves no second one.
  if (timer) timer->RemoveScheduledWithRole(kTimerRole);
  std::unique_lock lock(m_);
  if (Unscheduled(automatic_)) {
    if (next_) {
      next_.reset();
      post(background, "softwareupdate.state.didchange");
    }
    return;
  }
  // A time already set, such as a restored one, is kept. Otherwise it counts from the last check,
  // or from now without one: a check 20 days ago gives a time 6 days past.
  if (!next_) {
    next_ = (last_ ? *last_ : environment::Now(ctx)).Add(kCheckInterval);
    post(background, "softwareupdate.state.didchange");
  }
  // A next check already past stays: the check is due at once.
  log.Info(ctx, "scheduled update check", "time", *next_);
  if (timer) {
    timer->ScheduleWithTime(*next_, std::string(kTimerRole), [this] {
      if (base::Error err = Check(background)) log.Error(background, "scheduled update check error", "error", err);
    });
  }
}

void SoftwareUpdate::setMessage(const base::Context& ctx, const std::string& text) {
  {
    std::unique_lock lock(m_);
    if (message_ == text) return;
    message_ = text;
  }
  log.Info(ctx, "updated message", "message", text);
  post(ctx, "softwareupdate.statemessage.didchange");
}

void SoftwareUpdate::setProgress(const base::Context& ctx, int64_t value) {
  {
    std::unique_lock lock(m_);
    if (progress_ == value) return;
    progress_ = value;
  }
  log.Info(ctx, "updated progress", "percentage", value);
  post(ctx, "softwareupdate.stateprogress.didchange");
}

void SoftwareUpdate::resetProgressAndMessage(const base::Context& ctx) {
  setProgress(ctx, 0);
  setMessage(ctx, "");
}

// The caller must have turned inProgress from false to true, which keeps two threads from
// replacing worker_ and stopRun_ together. A request made inside a run is turned away by the flag,
// so the worker never joins itself.
void SoftwareUpdate::startRun(const base::Context& ctx, std::function<void(const base::Context&)> run) {
  // The previous worker cleared the flag as its last step: it is ending.
  if (worker_.joinable()) worker_.join();
  auto [runCtx, cancel] = base::WithCancel(ctx);
  stopRun_ = cancel;
  worker_ = std::jthread([this, run = std::move(run), runCtx = runCtx] {
    run(runCtx);
    inProgress.store(false);
    inProgress.notify_all();
  });
}

base::Error SoftwareUpdate::Check(const base::Context& ctx) {
  log.Info(ctx, "Check");
  if (Automatic() == UpdateBehaviour::kManaged) return kManaged;
  // One atomic step tests and claims, so of two callers at once only one starts a run. The managed
  // test comes first because returning after the claim would leave the flag set.
  if (inProgress.exchange(true)) {
    log.Debug(ctx, "already in progress");
    return {};
  }
  startRun(ctx, [this](const base::Context& c) {
    check(c);
    post(background, "softwareupdate.didcheck");
  });
  return {};
}

base::Error SoftwareUpdate::Install(const base::Context& ctx) {
  if (Automatic() == UpdateBehaviour::kManaged) return kManaged;
  if (inProgress.exchange(true)) {
    log.Debug(ctx, "already in progress");
    return {};
  }
  startRun(ctx, [this](const base::Context& c) {
    std::string path = download(c);
    post(background, "softwareupdate.diddownload");
    // An empty path means no package to install. The step is skipped, yet
    // "softwareupdate.didinstall" still follows, so observers see an end either way.
    if (!path.empty()) install(c, path);
    post(background, "softwareupdate.didinstall");
  });
  return {};
}

base::Result<base::reflect::Any> SoftwareUpdate::CreatePropertyList(const base::Context&) {
  std::shared_lock lock(m_);
  return base::reflect::Any(softwareupdatePropertyList{automatic_, revision, available_, last_, next_});
}

base::Error SoftwareUpdate::RestoreFromPropertyList(const base::Context& ctx, const base::reflect::Any& value) {
  softwareupdatePropertyList stored;
  // Holds for a record without the key. Decoding fills a local record, so a malformed one returns
  // before the service's fields change.
  stored.Automatic = UpdateBehaviour::kCheckOnly;
  QK_RETURN_IF_ERROR(internal::UnmarshalPropertyList(value, stored));
  {
    std::unique_lock lock(m_);
    // The version was found for the build that stored it: with 0.9 stored and 1.0.0 running it is
    // dropped, while both times stay.
    if (stored.Revision != revision && stored.Available) {
      log.Info(ctx, "resetting check as revision changed", "previous", stored.Revision, "current", revision);
      available_.reset();
    } else {
      available_ = stored.Available;
    }
    last_ = stored.Last;
    next_ = stored.Next;
  }
  return SetAutomatic(ctx, stored.Automatic);
}

network::http::Client& SoftwareUpdate::client() {
  // settings.caFile is read once, at the first request; a later change has no effect. Naming a
  // file turns the system's store off.
  std::lock_guard lock(clientMu_);
  if (!client_) {
    network::http::TLSClientOptions tls;
    tls.system_roots = settings.caFile.empty();
    tls.ca_file = settings.caFile;
    client_ = std::make_unique<network::http::Client>(std::move(tls));
  }
  return *client_;
}

base::Result<response> SoftwareUpdate::do_(const base::http::Request& req) {
  base::http::Request cur = req;
  for (int requests = 1;; ++requests) {
    auto resp = client().Do(cur);
    if (!resp) return std::unexpected(resp.error());
    int code = resp->status_code;
    bool redirect = code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
    std::string location = resp->header.Get("Location");
    if (!redirect || location.empty()) return response{std::move(*resp), cur.url};
    (void)resp->body->Close();  // a redirect's body is not read
    std::string verb = cur.method;
    for (size_t i = 1; i < verb.size(); ++i) verb[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(verb[i])));
    auto next = cur.url.Parse(location);
    if (!next) return std::unexpected(base::Errorf("%s %q: failed to parse Location header %q: %w", verb, cur.url.String(), location, next.error()));
    if (next->scheme != "https")
      return std::unexpected(base::Errorf("%s %q: require https on redirection", verb, next->String()));
    // Tested after the answer, so ten requests may go out: nine redirects and a final answer pass,
    // a redirect as tenth answer fails.
    if (requests >= 10) return std::unexpected(base::Errorf("%s %q: stopped after 10 redirects", verb, next->String()));
    if (code == 303) cur.method = "GET";
    cur.url = *next;
  }
}

}  // namespace softwareupdate

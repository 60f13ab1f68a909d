/*
 * Delivers named broadcasts to the observers registered for their broadcaster, at once or at the
 * end of a run-loop cycle. Registrations are a list of broadcasters, each holding shared observer
 * records; deliver copies that list and calls the observers whose record accepts the name. A
 * deferred post is queued under m_, a helper thread wakes the loop, and after() posts it again
 * without the delayed option. Once rl_ is null, deferred posts are dropped and no new helper
 * thread starts, which is why shutdown clears rl_ before it stops the thread.
 */
#include "broadcast/broadcast.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <typeinfo>

#include "base/reflect/reflect.h"

namespace broadcast {

// base::Is does not match another error with the same text, so an observer has to return this
// object or wrap it.
const base::Error ErrUnexpectedNotification = base::New("unexpected notification");

// Allocates even for an empty map, because Find, Set and size dereference m_ without a null check.
Info::Info() : m_(std::make_shared<Map>()) {}

Info::Info(std::initializer_list<Map::value_type> entries) : m_(std::make_shared<Map>(entries)) {}

// Null means that the key is absent; a key stored with an empty value gives a pointer to an empty
// std::any. The pointer leads into the shared map, so a later Set of the same key shows through
// it.
const std::any* Info::Find(std::string_view key) const {
  auto it = m_->find(key);
  return it == m_->end() ? nullptr : &it->second;
}

void Info::Set(std::string key, std::any value) const { (*m_)[std::move(key)] = std::move(value); }

std::string ValueTypeName(const std::any& v) {
  if (!v.has_value()) return "<nil>";
  const std::type_info& t = v.type();
  if (t == typeid(std::string) || t == typeid(std::string_view) || t == typeid(const char*)) return "string";
  if (t == typeid(bool)) return "bool";
  // Width is not reported: int64_t is long on some platforms and long long on others, and both
  // give "int".
  if (t == typeid(int) || t == typeid(long) || t == typeid(long long)) return "int";
  if (t == typeid(unsigned) || t == typeid(unsigned long) || t == typeid(unsigned long long)) return "uint";
  if (t == typeid(double)) return "float64";
  if (t == typeid(float)) return "float32";
  if (t == typeid(base::Time)) return "time.Time";
  if (t == typeid(base::Duration)) return "time.Duration";
  int status = 0;
  char* name = abi::__cxa_demangle(t.name(), nullptr, nullptr, &status);
  // The demangled name is a malloc'd buffer, so it is copied here before the free; if demangling
  // fails, the raw type name is used.
  std::string cpp = status == 0 && name != nullptr ? name : t.name();
  std::free(name);
  return base::reflect::GoTypeName(cpp);
}

namespace {

std::string RunLoopRole(std::string_view name) { return "broadcast:" + std::string(name); }

// The process default logger when the program started, taken before main
// runs (and on first use, should another start-up initialiser come first).
const base::Logger& StartupLogger() {
  static const base::Logger logger = base::DefaultLogger();
  return logger;
}
[[maybe_unused]] const bool kStartupLoggerTaken = (StartupLogger(), true);

}  // namespace

// ---------------------------------------------------------------- observations

bool notificationDetail::acceptsNotification(std::string_view name) const {
  return all || std::find(specific.begin(), specific.end(), name) != specific.end();
}

void notificationDetail::addNotification(std::string_view name) {
  if (std::find(specific.begin(), specific.end(), name) == specific.end()) specific.emplace_back(name);
}

void notificationDetail::removeNotification(const std::vector<std::string>& names) {
  if (names.empty()) {
    all = false;
    return;
  }
  std::erase_if(specific, [&](const std::string& s) { return std::find(names.begin(), names.end(), s) != names.end(); });
}

void broadcasterDetail::addObserver(Observer* o, const std::vector<std::string>& names) {
  // An observer has one record per broadcaster, however often it is added, so a post calls it once
  // even if it registered both for all names and for this one.
  auto it = std::find_if(observer.begin(), observer.end(), [&](const auto& d) { return d->observer == o; });
  if (it == observer.end()) {
    auto d = std::make_shared<notificationDetail>();
    d->observer = o;
    it = observer.insert(observer.end(), std::move(d));
  }
  if (names.empty()) (*it)->all = true;
  for (const std::string& name : names) (*it)->addNotification(name);
}

void broadcasterDetail::removeObserver(Observer* o, const std::vector<std::string>& names) {
  auto it = std::find_if(observer.begin(), observer.end(), [&](const auto& d) { return d->observer == o; });
  if (it == observer.end()) return;
  (*it)->removeNotification(names);
  // A record that accepts nothing is dropped, so adding the observer again later puts it at the
  // end of the order.
  if ((*it)->isEmpty()) observer.erase(it);
}

// Takes the record off the list without changing it. A delivery already holding a copy of the list
// therefore still calls this observer, whereas removeObserver edits the shared record and can stop
// that call.
void broadcasterDetail::removeObservation(Observer* o) {
  auto it = std::find_if(observer.begin(), observer.end(), [&](const auto& d) { return d->observer == o; });
  if (it != observer.end()) observer.erase(it);
}

// ---------------------------------------------------------------- controller

BroadcastController::BroadcastController(std::string name, runloop::RunLoop* rl, base::Logger log)
    : role_(std::move(name)), log_(std::move(log)), rl_(rl) {
  if (!rl_) return;
  std::string role = RunLoopRole(role_);
  if (base::Error err = rl_->Input(role, delayedInput_)) log_.Error("broadcast input error", "error", err);
  if (base::Error err = rl_->After(role, [this] { after(); })) log_.Error("broadcast after error", "error", err);
}

BroadcastController::~BroadcastController() {
  runloop::RunLoop* rl;
  {
    std::lock_guard lock(m_);
    rl = std::exchange(rl_, nullptr);
  }
  if (rl) rl->Remove(RunLoopRole(role_));
  stopWaker();
}

// The pointer leads into broadcaster_ and holds only until a broadcaster is added or removed.
broadcasterDetail* BroadcastController::find(Broadcaster b) {
  auto it = std::find_if(broadcaster_.begin(), broadcaster_.end(),
                         [&](const broadcasterDetail& d) { return d.broadcaster == b; });
  return it == broadcaster_.end() ? nullptr : &*it;
}

void BroadcastController::AddObserver(Observer* o, Broadcaster b, const std::vector<std::string>& names) {
  broadcasterDetail* d = find(b);
  if (!d) {
    broadcaster_.push_back(broadcasterDetail{b, {}});
    d = &broadcaster_.back();
  }
  d->addObserver(o, names);
}

void BroadcastController::RemoveObserver(Observer* o, Broadcaster b, const std::vector<std::string>& names) {
  broadcasterDetail* d = find(b);
  if (!d) return;
  d->removeObserver(o, names);
  // No broadcaster stays listed without observers; deliver relies on this to log such a post
  // instead of passing over an empty list.
  if (d->observer.empty()) RemoveObservationsOf(b);
}

void BroadcastController::RemoveObservation(Observer* o, Broadcaster b) {
  broadcasterDetail* d = find(b);
  if (!d) return;
  d->removeObservation(o);
  if (d->observer.empty()) RemoveObservationsOf(b);
}

void BroadcastController::RemoveObservationsBy(Observer* o) {
  // The keys are copied first because RemoveObservation can erase from broadcaster_, which would
  // break a loop running over it.
  std::vector<Broadcaster> all;
  for (const broadcasterDetail& d : broadcaster_) all.push_back(d.broadcaster);
  for (Broadcaster b : all) RemoveObservation(o, b);
}

void BroadcastController::RemoveObservationsOf(Broadcaster b) {
  std::erase_if(broadcaster_, [&](const broadcasterDetail& d) { return d.broadcaster == b; });
}

void BroadcastController::Post(const base::Context& ctx, Broadcaster from, std::string_view name, Info info,
                               const std::vector<PostOption>& opts) {
  if (std::find(opts.begin(), opts.end(), kPostOptionDelayed) == opts.end()) {
    deliver(ctx, from, name, info);
    return;
  }
  // Every delayed option is stripped, so that after() delivers the post rather than queueing it
  // again: {delayed, delayed, 5} becomes {5}.
  std::vector<PostOption> rest;
  for (PostOption o : opts) {
    if (o != kPostOptionDelayed) rest.push_back(o);
  }
  bool wake = false;
  {
    std::lock_guard lock(m_);
    if (!rl_) return;
    delayed_.push_back(post{ctx, from, std::string(name), std::move(info), std::move(rest)});
    // Only the post that makes the queue non-empty signals. Three posts before a drain give sizes
    // 1, 2 and 3, hence one wake-up.
    wake = delayed_.size() == 1;
    // Checked under m_, so two posting threads cannot both start the helper. Its context comes
    // from Background and not from the post, whose cancellation must not end later wake-ups.
    if (wake && !waker_.joinable()) {
      auto [wctx, cancel] = base::WithCancel(base::Background());
      cancelWaker_ = cancel;
      waker_ = std::jthread([this, wctx = wctx] { wakeLoop(wctx); });
    }
  }
  // A signal already pending is a wake-up still to come: this post will be
  // in the queue when it makes the loop cycle.
  if (wake) wake_.TrySend(true);
}

void BroadcastController::wakeLoop(const base::Context& ctx) {
  while (wake_.Receive(ctx)) {
    if (delayedInput_.Send(ctx, [] {})) return;
  }
}

void BroadcastController::deliver(const base::Context& ctx, Broadcaster from, std::string_view name,
                                  const Info& info) {
  broadcasterDetail* d = find(from);
  if (!d) {
    log_.Debug(ctx, "post without observers", "notification", name);
    return;
  }
  // Observations added from here on are not called for this post; those
  // removed from the list still are, if they still accept the name.
  auto observations = d->observersForNotification();
  for (const auto& n : observations) {
    // Tested just before each call, on the shared record, so a name removed by an earlier observer
    // of the same post counts.
    if (!n->acceptsNotification(name)) continue;
    if (base::Error err = n->observer->BroadcasterDidNotify(ctx, *this, from, name, info)) {
      log_.Error(ctx, "did notify", "notification", name, "error", err);
    }
  }
}

void BroadcastController::after() {
  std::vector<post> taken;
  {
    std::lock_guard lock(m_);
    // Swapping lets delivery run without m_, which Post locks for a deferred post. An observer can
    // thus post again during the drain; its post finds an empty queue, signals anew and waits for
    // a later cycle.
    taken.swap(delayed_);
  }
  for (post& p : taken) Post(p.ctx, p.from, p.notification, p.info, p.opts);
}

// The handles are moved out under m_ and the join happens after unlocking. Cancelling must come
// first, since the helper leaves its loop only through its context or a failed send. A second call
// finds nothing to stop.
void BroadcastController::stopWaker() {
  std::jthread waker;
  base::CancelFunc cancel;
  {
    std::lock_guard lock(m_);
    waker = std::move(waker_);
    cancel = std::move(cancelWaker_);
  }
  if (cancel) cancel();
  if (waker.joinable()) waker.join();
}

size_t BroadcastController::Deferred() {
  std::lock_guard lock(m_);
  return delayed_.size();
}

void BroadcastController::Release() {
  runloop::RunLoop* rl;
  {
    std::lock_guard lock(m_);
    rl = std::exchange(rl_, nullptr);
  }
  if (rl) rl->Remove(RunLoopRole(role_));
  stopWaker();
  broadcaster_.clear();
}

std::unique_ptr<BroadcastController> NewBroadcastController(std::string name, runloop::RunLoop* rl,
                                                            base::Logger log) {
  return std::make_unique<BroadcastController>(std::move(name), rl, std::move(log));
}

BroadcastController& MainBroadcaster() {
  // Never destroyed: deferred posts may still come in while the process exits.
  static BroadcastController* main = new BroadcastController("main", &runloop::MainRunLoop(), StartupLogger());
  return *main;
}

}  // namespace broadcast

#include "persistence/continuation.h"

#include <algorithm>
#include <utility>

namespace persistence {

namespace {
// Posted, deferred, to make the loop run a cycle when a retry is due.
constexpr std::string_view kRetryDue = "persistence.retrydue";
}  // namespace

ContinuationController::ContinuationController(broadcast::BroadcastController& bc, base::Logger logger,
                                               Persistence* persistence)
    : bc_(bc), logger_(std::move(logger)), persistence_(persistence) {}

ContinuationController::~ContinuationController() {
  wake_.Stop();
  bc_.RemoveObservationsBy(this);
}

void ContinuationController::AddStore(std::string key, PropertyListStore* store,
                                      const std::vector<std::string>& names) {
  broadcast::Broadcaster identity = dynamic_cast<const void*>(store);
  bc_.AddObserver(this, identity, names);
  stores_.push_back({std::move(key), store, identity});
}

std::vector<std::string> ContinuationController::Keys() const {
  std::vector<std::string> out;
  for (const keyedStore& s : stores_) out.push_back(s.key);
  return out;
}

base::Result<Snapshot> ContinuationController::CreatePropertyList(const base::Context& ctx) {
  Snapshot out;
  for (const keyedStore& s : stores_) {
    base::Logger log = logger_.With("key", s.key);
    auto value = s.store->CreatePropertyList(ctx);
    if (!value) return std::unexpected(base::Errorf("%q: %w", s.key, value.error()));
    if (!value->HasValue()) {
      log.Debug(ctx, "skipping empty store");
      continue;
    }
    out.insert_or_assign(s.key, std::move(*value));
    log.Debug(ctx, "storing");
  }
  return out;
}

base::Error ContinuationController::RestoreFromPropertyList(const base::Context& ctx, const Snapshot& snapshot) {
  for (auto it = stores_.rbegin(); it != stores_.rend(); ++it) {
    auto found = snapshot.find(it->key);
    base::reflect::Any value = found == snapshot.end() ? base::reflect::Any() : found->second;
    logger_.Debug(ctx, "restoring", "key", it->key, "nil", !value.HasValue());
    if (base::Error err = it->store->RestoreFromPropertyList(ctx, value)) {
      return base::Errorf("%q: %w", it->key, err);
    }
  }
  return {};
}

base::Error ContinuationController::Restore(const base::Context& ctx) {
  struct forget {
    ContinuationController* c;
    ~forget() { c->ResetNotified(); }
  } atEnd{this};
  if (persistence_ == nullptr) return {};
  auto value = QK_TRY(persistence_->CopyPropertyList());
  if (!value.HasValue()) return {};
  const auto* snapshot = value.As<Snapshot>();
  if (snapshot == nullptr) return base::New("expect dictionary at root");
  disableWatchdog_ = true;
  base::Error err = RestoreFromPropertyList(ctx, *snapshot);
  disableWatchdog_ = false;
  return err;
}

std::vector<std::string> ContinuationController::Notified() const {
  return std::vector<std::string>(notified_.begin(), notified_.end());
}

base::Error ContinuationController::BroadcasterDidNotify(const base::Context&, broadcast::BroadcastController&,
                                                         broadcast::Broadcaster broadcaster, std::string_view,
                                                         const broadcast::Info&) {
  auto found = std::find_if(stores_.begin(), stores_.end(),
                            [&](const keyedStore& s) { return broadcaster != nullptr && s.identity == broadcaster; });
  notified_.insert(found == stores_.end() ? std::string(kUnknownStore) : found->key);
  return {};
}

void ContinuationController::snapshotFailed(const base::Context& ctx) {
  retry_ = retry_ == base::Duration(0) ? kFirstRetry : std::min(2 * retry_, kLongestRetry);
  retryAt_ = ctx.Clock().Now().Add(retry_);
  wake_.Stop();
  // The retry needs a cycle of the loop when it is due.
  wake_ = ctx.Clock().AfterFunc(retry_, [this, bg = base::WithClock(base::Background(), ctx.ClockPtr())] {
    bc_.Post(bg, this, kRetryDue, {}, {broadcast::kPostOptionDelayed});
  });
}

void ContinuationController::Watchdog(const base::Context& ctx) {
  if (notified_.empty()) return;
  if (retryAt_ && ctx.Clock().Now().Before(*retryAt_)) return;
  std::vector<std::string> changed = Notified();
  logger_.Debug(ctx, "persistent changes need storing", "changed", changed);
  if (disableWatchdog_) {
    logger_.Debug(ctx, "store disabled");
    return;
  }
  auto snapshot = CreatePropertyList(ctx);
  if (!snapshot) {
    logger_.Error(ctx, "persistence snapshot failed", "error", snapshot.error());
    snapshotFailed(ctx);
    return;
  }
  retry_ = base::Duration(0);
  retryAt_.reset();
  if (persistence_ != nullptr) {
    if (base::Error err = persistence_->SetPropertyList(base::reflect::Any(std::move(*snapshot)))) {
      logger_.Error(ctx, "store snapshot failed", "error", err);
    } else {
      logger_.Debug(ctx, "stored persistent snapshot");
    }
  }
  notified_.clear();
}

std::unique_ptr<ContinuationController> NewContinuationController(broadcast::BroadcastController& bc,
                                                                  base::Logger logger, Persistence* persistence) {
  return std::make_unique<ContinuationController>(bc, std::move(logger), persistence);
}

}  // namespace persistence

/*
 * Keeps client sessions in memory and decides which one goes when room runs out. A session object
 * guards its values and counted names with its own lock, while the store guards its tables with
 * another. A stored session appears in three places that must change together: the map by
 * identifier, the set ordered by last look-up, and the tally per principal. A look-up gives the
 * session a new place in that order; an insertion at the limit searches it from the oldest end and
 * evicts before it adds.
 */
#include "network/connection/metadata/metadata.h"

#include <algorithm>
#include <cstdint>

#include "base/format.h"
#include "base/http/http.h"
#include "environment/environment.h"
#include "internal/utilities.h"

namespace network::connection::metadata {

std::shared_ptr<Metadata> Metadata::NotKept() {
  auto m = std::make_shared<Metadata>();
  // Set before the pointer is handed out and not changed here afterwards, so Kept() can read it
  // without the lock.
  m->kept_ = false;
  return m;
}

void Metadata::Set(const std::string& key, std::any value) {
  std::unique_lock lock(rw_);
  if (!values_) values_.emplace();
  (*values_)[key] = std::move(value);
}

// Gives a copy made under the lock, so the caller's value outlives a later Set or Remove. A key
// stored with an empty std::any gives an engaged optional, unlike an absent key.
std::optional<std::any> Metadata::Value(std::string_view key) const {
  std::shared_lock lock(rw_);
  if (!values_) return std::nullopt;
  auto it = values_->find(key);
  if (it == values_->end()) return std::nullopt;
  return it->second;
}

void Metadata::Remove(std::string_view key) {
  std::unique_lock lock(rw_);
  if (!values_) return;
  if (auto it = values_->find(key); it != values_->end()) values_->erase(it);
}

bool Metadata::Empty() const {
  std::shared_lock lock(rw_);
  // Remove can leave an empty map behind, so an absent map and an empty one both count as nothing.
  return (!values_ || values_->empty()) && (!observing_ || observing_->empty());
}

void Metadata::RemoveAll() {
  std::unique_lock lock(rw_);
  values_.reset();
}

void Metadata::AddObserving(const std::string& name) {
  std::unique_lock lock(rw_);
  if (!observing_) observing_.emplace();
  ++(*observing_)[name];
}

std::vector<std::string> Metadata::Observing() {
  std::unique_lock lock(rw_);
  std::vector<std::string> out;
  if (!observing_) return out;
  // The map keeps its keys in byte order already.
  for (const auto& [name, count] : *observing_) {
    if (count > 0) out.push_back(name);
  }
  return out;
}

bool Metadata::RemoveObserving(std::string_view name) {
  std::unique_lock lock(rw_);
  if (!observing_) return false;
  auto it = observing_->find(name);
  if (it == observing_->end()) return false;
  // With a count of 2 the first call leaves 1 and the name stays observed; the second reaches 0
  // and forgets it. No entry with a count below 1 remains.
  if (--it->second < 1) observing_->erase(it);
  if (observing_->empty()) observing_.reset();
  return true;
}

void Metadata::RemoveAllObserving() {
  std::unique_lock lock(rw_);
  observing_.reset();
}

void Metadata::Copy(Metadata& source) {
  if (&source == this) return;
  // Read the source first and let go of its lock: two objects copied onto
  // each other at once never hold both locks.
  std::optional<std::map<std::string, std::any, std::less<>>> pairs;
  {
    std::unique_lock lock(source.rw_);
    pairs = source.values_;
  }
  if (!pairs) return;
  std::unique_lock lock(rw_);
  if (!values_) values_.emplace();
  // The pairs are a private copy by now, so their values can be moved out without touching source.
  for (auto& [k, v] : *pairs) (*values_)[k] = std::move(v);
}

std::shared_ptr<Metadata> Metadata::Clone() const {
  auto out = std::make_shared<Metadata>();
  // One lock is enough: no other thread can reach the new object yet.
  std::shared_lock lock(rw_);
  out->values_ = values_;
  return out;
}

namespace {

base::LogValue AnyLogValue(const std::any& v) {
  // The pointer form of any_cast gives null on a mismatch instead of throwing. It matches the
  // exact type only, so an int is not found by the int64_t test and needs its own.
  if (const auto* s = std::any_cast<std::string>(&v)) return base::LogValue::String(*s);
  if (const auto* b = std::any_cast<bool>(&v)) return base::LogValue::Bool(*b);
  if (const auto* i = std::any_cast<int64_t>(&v)) return base::LogValue::Int(*i);
  if (const auto* i = std::any_cast<int>(&v)) return base::LogValue::Int(*i);
  if (const auto* u = std::any_cast<uint64_t>(&v)) return base::LogValue::Uint(*u);
  if (const auto* d = std::any_cast<double>(&v)) return base::LogValue::Float(*d);
  if (const auto* t = std::any_cast<base::Time>(&v)) return base::LogValue::Of(*t);
  if (const auto* d = std::any_cast<base::Duration>(&v)) return base::LogValue::Of(*d);
  if (const auto* e = std::any_cast<base::Error>(&v)) return base::LogValue::Of(*e);
  if (!v.has_value()) return base::LogValue::AnyText("<nil>");
  // Values of the parts that write them are not known here: their kind says
  // enough for a log line, and keeps secrets out of it.
  return base::LogValue::AnyText(base::Sprintf("<%s>", v.type().name()));
}

}  // namespace

base::LogValue Metadata::LogValue() {
  std::unique_lock lock(rw_);
  std::vector<base::Attr> attrs;
  if (values_) {
    for (const auto& [k, v] : *values_) attrs.emplace_back(k, AnyLogValue(v));
  }
  return base::LogValue::Group(std::move(attrs));
}

const base::Error ErrTooManySessions = base::New("too many sessions");

// Takes the session out of all three tables; m_ must be held. The map entry goes last, because the
// other two removals read the time, identifier and principal from it.
void CappedStore::erase(iterator it) {
  byAccess_.erase({it->second.lastAccess, it->first});
  shares_.Remove(it->second.principal);
  store_.erase(it);
}

MetadataRef CappedStore::Get(const base::Context& ctx, const std::string& id) {
  std::lock_guard lock(m_);
  auto it = store_.find(id);
  if (it == store_.end()) return nullptr;
  base::Time now = environment::Now(ctx);
  // Strictly older than the time-out: with one hour, a session last used at 12:00 is still given
  // at 13:00 and dropped a nanosecond later.
  if (timeout_ > base::Duration() && it->second.lastAccess.Before(now.Add(-timeout_))) {
    erase(it);
    return nullptr;
  }
  // Whoever uses the cookie, the session stays its maker's.
  byAccess_.erase({it->second.lastAccess, it->first});
  // The time is part of the set's key. The old pair has to be removed before this assignment, or
  // it could no longer be found from the entry.
  it->second.lastAccess = now;
  byAccess_.insert({now, it->first});
  return it->second.m;
}

namespace {

// The store's own reference, and one per request holding it.
bool inUse(const MetadataRef& m) { return m != nullptr && m.use_count() > 1; }
bool empty(const MetadataRef& m) { return m == nullptr || m->Empty(); }

}  // namespace

CappedStore::iterator CappedStore::victim(const std::string& principal) {
  // Its least recently used empty session (nothing of it is lost: its
  // client's next request makes a new one), else its least recently used.
  iterator filled = store_.end();
  // Oldest first, so the first empty session met is the answer, and the first filled one is only
  // remembered in case no empty one follows. With filled A, empty B and empty C in that order, B
  // goes.
  for (const auto& [access, id] : byAccess_) {
    auto it = store_.find(id);
    const cappedEntry& e = it->second;
    if (e.principal != principal || inUse(e.m)) continue;
    if (empty(e.m)) return it;
    if (filled == store_.end()) filled = it;
  }
  return filled;
}

base::Result<std::string> CappedStore::Set(const base::Context& ctx, MetadataRef m) {
  std::lock_guard lock(m_);
  const std::string principal = base::http::Principal(ctx);
  base::Time now = environment::Now(ctx);
  // What nobody would miss goes first at the limit, whosever it is.
  while (static_cast<int64_t>(store_.size()) >= limit_) {
    auto it = std::find_if(byAccess_.begin(), byAccess_.end(), [&](const auto& entry) {
      const cappedEntry& e = store_.find(entry.second)->second;
      if (inUse(e.m)) return false;
      const bool expired = timeout_ > base::Duration() && e.lastAccess.Before(now.Add(-timeout_));
      // The two bounds differ: expiry needs more than the time-out, while an empty session
      // qualifies at exactly the grace. With a grace of 10 s, one last used at 12:00:00 may go at
      // 12:00:10.
      return expired || (empty(e.m) && !e.lastAccess.After(now.Add(-grace_)));
    });
    if (it == byAccess_.end()) break;
    erase(store_.find(it->second));
  }
  // The callback evicts one session of the principal it is given, or answers false when that
  // principal has none that may go. Its erase calls shares_.Remove while Seek is still running, so
  // Seek has to cope with the tally changing under it.
  auto v = shares_.Seek(principal, 1, [&](const std::string& from) {
    auto it = victim(from);
    if (it == store_.end()) return false;
    erase(it);
    return true;
  });
  if (v.kind != base::http::Shares::kAdmit) return std::unexpected(ErrTooManySessions);

  // Advanced before the random part is made, so a failure there skips a number and none is given
  // twice.
  ++unique_;
  auto random = internal::MakeRandomString(6);
  if (!random) return std::unexpected(random.error());
  std::string id = base::Sprintf("%d-%s", unique_, *random);
  store_[id] = cappedEntry{std::move(m), now, principal};
  byAccess_.insert({now, id});
  shares_.Add(principal);
  return id;
}

// Expired sessions count too until a look-up or an eviction removes them.
size_t CappedStore::Size() {
  std::lock_guard lock(m_);
  return store_.size();
}

}  // namespace network::connection::metadata

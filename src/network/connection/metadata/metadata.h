// What the daemon knows about one client session, and the store that maps a
// session cookie's identifier to it.
//
// A Metadata object is shared by every request of its session (parallel
// connections, HTTP/2 streams), so each single operation is atomic; a
// sequence of operations is not.
//
//   auto store = std::make_shared<CappedStore>(100, base::Hour);
//   auto id = QK_TRY(store->Set(ctx, std::make_shared<Metadata>()));
//   if (MetadataRef m = store->Get(ctx, id)) m->Set("authentication.user", std::string("ann"));
#pragma once

#include <any>
#include <cstdint>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/http/share.h"
#include "base/log.h"
#include "base/time.h"

namespace network::connection::metadata {

class Metadata {
 public:
  Metadata() = default;
  Metadata(const Metadata&) = delete;
  Metadata& operator=(const Metadata&) = delete;

  // A request's own object that no store keeps (its principal's share of
  // sessions was full): what is written into it ends with the request.
  static std::shared_ptr<Metadata> NotKept();
  // False for a NotKept object: an operation whose effect is to outlive
  // its request (a sign-in, an observation) must not run on it.
  bool Kept() const { return kept_; }

  // Stores or replaces the value under key.
  void Set(const std::string& key, std::any value);
  // The value under key, if any.
  std::optional<std::any> Value(std::string_view key) const;
  // Removes key; an absent key is no error.
  void Remove(std::string_view key);
  // Removes every key/value pair; observed names stay.
  void RemoveAll();

  // Counts one more observation of name.
  void AddObserving(const std::string& name);
  // The observed names in ascending byte order.
  std::vector<std::string> Observing();
  // Counts one observation of name less (forgetting it below 1); whether the
  // name was observed.
  bool RemoveObserving(std::string_view name);
  void RemoveAllObserving();

  // Stores every key/value pair of source here (other keys stay; observed
  // names are not copied). Copying an object onto itself does nothing.
  void Copy(Metadata& source);
  // A new object with this one's key/value pairs (no observed names).
  std::shared_ptr<Metadata> Clone() const;
  // Whether the session holds nothing: no value and no observed name.
  bool Empty() const;

  // A group with one attribute per key.
  base::LogValue LogValue();

 private:
  mutable std::shared_mutex rw_;
  bool kept_ = true;
  // Absent until the first store, as the observed names until the first add.
  std::optional<std::map<std::string, std::any, std::less<>>> values_;
  std::optional<std::map<std::string, int64_t, std::less<>>> observing_;
};

using MetadataRef = std::shared_ptr<Metadata>;

// Where a session's metadata is kept between requests.
class Store {
 public:
  virtual ~Store() = default;
  // The object stored under id, or null.
  virtual MetadataRef Get(const base::Context& ctx, const std::string& id) = 0;
  // Stores m under a new identifier and gives it.
  virtual base::Result<std::string> Set(const base::Context& ctx, MetadataRef m) = 0;
};

// A new session refused: its principal holds its share of the store and
// none of its own may go, or nothing that the sharing rule lets go would
// make room.
extern const base::Error ErrTooManySessions;  // "too many sessions"

// An in-memory store of at most `limit` sessions, each forgotten after
// `timeout` without a look-up (zero or negative: never). Identifiers are the
// store's counter, "-" and 12 random hexadecimal digits. Time comes from the
// context (environment::Now). Expired entries go when looked up or evicted;
// nothing sweeps the store.
//
// Each session counts for the principal of the request that made it
// (base::http::Principal: a user, or every anonymous client together) for
// its whole life, whoever uses its cookie later; the store shares its limit
// among principals by base::http::Shares.
class CappedStore final : public Store {
 public:
  inline static constexpr base::Duration kDefaultEmptyGrace = 10 * base::Second;
  CappedStore(int limit, base::Duration timeout, base::Duration emptyGrace = kDefaultEmptyGrace)
      : limit_(limit), timeout_(timeout), grace_(emptyGrace), shares_(limit) {}

  MetadataRef Get(const base::Context& ctx, const std::string& id) override;
  // At the limit, sessions that nobody would miss go first, whosever they
  // are: expired ones, and those that hold nothing and were not looked up
  // for emptyGrace (a new client's session, between its first request and
  // the one that fills it, is younger). Beyond that the sharing rule says
  // whose session goes: a principal holding no more than an even share
  // takes a session of the principal holding most; any other replaces one
  // of its own. Of that principal's sessions the least recently used one
  // that holds nothing goes, else its least recently used one: so clients
  // that keep no cookie (each request a new session) push out one
  // another's, not a session that holds something. A session that a
  // running request holds (its object is shared beyond the store) never
  // goes. With nothing that may go, the new session is refused with
  // ErrTooManySessions: the store never passes its limit.
  base::Result<std::string> Set(const base::Context& ctx, MetadataRef m) override;
  size_t Size();

 private:
  struct cappedEntry {
    MetadataRef m;
    base::Time lastAccess;
    std::string principal;  // who made it
  };

  // Sessions by last look-up, then identifier: the order in which the
  // limit evicts.
  struct byAccess {
    bool operator()(const std::pair<base::Time, std::string>& a, const std::pair<base::Time, std::string>& b) const {
      if (a.first.Before(b.first)) return true;
      if (b.first.Before(a.first)) return false;
      return a.second < b.second;
    }
  };

  std::mutex m_;
  std::map<std::string, cappedEntry, std::less<>> store_;
  std::set<std::pair<base::Time, std::string>, byAccess> byAccess_;  // the same sessions
  int64_t unique_ = 0;
  using iterator = std::map<std::string, cappedEntry, std::less<>>::iterator;
  // The session of principal that goes next (see Set), or store_.end();
  // m_ held.
  iterator victim(const std::string& principal);
  void erase(iterator it);

  int limit_;
  base::Duration timeout_;
  base::Duration grace_;
  base::http::Shares shares_;  // sessions per principal
};

}  // namespace network::connection::metadata

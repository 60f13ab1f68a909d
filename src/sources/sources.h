// Event sources: URLs whose property-list documents of events fill one
// server domain each ("kivo.tarnwick.source." + the source's ID).
//
// The service keeps the ordered list of sources, plans their fetches on the
// wall-clock timer (one entry, role "sources", at the earliest due time),
// starts them through the fetcher, and turns each good document into its
// domain's events; a failed fetch or document leaves the domain's events as
// they were and puts the source in the state "error". Every operation runs on
// the run loop.
//
// Due time of a source: a waiting source (or one in error, once it had a day
// to recover) is due at its next time, else a day after its last attempt,
// else now; a source that is fetching is not due. Setting or resetting a
// source plans it a minute ahead; the end of each fetch plans again.
//
// Posts, at once and without info: "sources.didset", "sources.didremove",
// "sources.didbeginfetch", "sources.didendfetch".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/io/io.h"
#include "base/log.h"
#include "base/reflect/reflect.h"
#include "base/time.h"
#include "broadcast/broadcast.h"
#include "events/domains/domains.h"
#include "persistence/persistence.h"
#include "sources/fetch.h"
#include "specification/inmemory/records.h"
#include "specification/interfaces.h"
#include "timer/timer.h"

namespace sources {

inline constexpr std::string_view kNotificationDidSet = "sources.didset";
inline constexpr std::string_view kNotificationDidRemove = "sources.didremove";
inline constexpr std::string_view kNotificationDidBeginFetch = "sources.didbeginfetch";
inline constexpr std::string_view kNotificationDidEndFetch = "sources.didendfetch";

// The timer role of the planned fetches.
inline constexpr std::string_view kTimerRole = "sources";
// The prefix of a source's domain ID.
inline constexpr std::string_view kDomainPrefix = "kivo.tarnwick.source.";

// One source: the model's record, and what the service keeps beside it.
struct source {
  std::shared_ptr<specification::inmemory::Source> Source = std::make_shared<specification::inmemory::Source>();
  // When the last fetch began, then when it ended.
  std::optional<base::Time> Attempted;
  // The message of the last failed fetch or document.
  std::string Error;
  // The running fetch; never kept.
  std::string fetchID;
};
QK_RECORD(source, QK_EMBED(Source), QK_FIELD(Attempted, "plist:\"attempted,omitempty\""),
          QK_FIELD(Error, "plist:\"error,omitempty\""), QK_HIDDEN(fetchID))

class Sources final : public broadcast::Observer, public persistence::PropertyListStore {
 public:
  // Use New.
  Sources(broadcast::BroadcastController& bc, timer::Timer& timer, events::domains::Domains& domains, Fetch& fetcher,
          base::Logger logger);
  // Stops observing the fetcher and drops the planned fetch.
  ~Sources() override;
  Sources(const Sources&) = delete;
  Sources& operator=(const Sources&) = delete;

  // Adds the source (at position, from 1; appended without one or out of
  // range) or updates its URL and notes (empty notes clear them; options are
  // taken only for a new source). A given position moves an existing source.
  base::Error Set(const base::Context& ctx, const std::string& id, const std::string& url,
                  std::optional<std::string> notes, std::shared_ptr<specification::inmemory::URLOptions> options,
                  std::optional<int64_t> position);
  base::Error Remove(const base::Context& ctx, const std::string& id);
  // Fetches a waiting source now; a source fetching or in error is left
  // alone.
  base::Error FetchSource(const base::Context& ctx, const std::string& id);

  // The service's own records, in order. (A member cannot take its class's
  // name.)
  std::vector<std::shared_ptr<specification::Source>> SourceList() const;
  std::shared_ptr<specification::URLOptions> URLOptions() const;
  // Stores nothing: the options have no fields.
  base::Error SetURLOptions(const std::shared_ptr<specification::URLOptions>& options);

  // A finished fetch of the service's fetcher ("fetch.didfinish").
  base::Error BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController& controller,
                                   broadcast::Broadcaster broadcaster, std::string_view name,
                                   const broadcast::Info& info) override;

  // {"sources": [...], "options": {}}.
  base::Result<base::reflect::Any> CreatePropertyList(const base::Context& ctx) override;
  base::Error RestoreFromPropertyList(const base::Context& ctx, const base::reflect::Any& value) override;

  // The events of a source document: a property list (any form) whose root
  // is an array of event dictionaries, strictly typed, each expanded with
  // its defaults. No reader: "no data"; a fault inside the decoding is
  // logged and fails as "decode panicked".
  base::Result<std::vector<events::domains::EventPtr>> decodeData(
      const base::Context& ctx, const std::shared_ptr<base::io::Reader>& data) const;

  // The records themselves, for tests and the hub.
  const std::vector<std::shared_ptr<source>>& Records() const { return sources_; }

  // What the planned timer entry runs: fetches every source due strictly
  // before now, then plans again. Public for tests, which call it at exact
  // times (through the timer, a source due exactly at a frozen fake now
  // would be planned again at once, without end).
  void timerFired(const base::Context& ctx);

 private:
  struct found {
    size_t index = 0;
    std::shared_ptr<source> record;
  };
  base::Result<std::optional<found>> find(const std::string& id) const;
  std::optional<base::Time> dueTime(const base::Context& ctx, const source& s) const;
  void place(std::shared_ptr<source> s, std::optional<int64_t> position);
  base::Error setDomain(const source& s, const std::vector<events::domains::EventPtr>& events);
  base::Error reset(const base::Context& ctx, source& s);
  void setNextTimes(const base::Context& ctx);
  void replan(const base::Context& ctx);
  void post(const base::Context& ctx, std::string_view name);

  broadcast::BroadcastController& broadcast_;
  base::Logger logger_;
  timer::Timer& timer_;
  Fetch& fetcher_;
  events::domains::Domains& domains_;
  std::shared_ptr<specification::inmemory::URLOptions> options_ =
      std::make_shared<specification::inmemory::URLOptions>();
  std::vector<std::shared_ptr<source>> sources_;
  std::set<std::string, std::less<>> stoppedID_;
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

// The service with no sources, observing the fetcher's "fetch.didfinish".
std::unique_ptr<Sources> New(broadcast::BroadcastController& bc, timer::Timer& timer,
                             events::domains::Domains& domains, Fetch& fetcher, base::Logger logger);

// The domain ID of a source.
std::string DomainID(std::string_view sourceID);

}  // namespace sources

/*
 * Keeps an ordered list of event sources, fetches their documents when they fall due and puts the
 * events into one domain per source. Changes to the list end in replan, which leaves a single
 * timer entry at the earliest due time. That entry runs timerFired, which passes the due sources
 * to FetchSource; the fetch ID noted there lets BroadcasterDidNotify find the source again when
 * the fetch ends, decode the data, replace the events and plan anew. IDs of fetches whose source
 * was reset meanwhile wait in stoppedID_, so their results are dropped. Nothing here locks, so the
 * calls must stay on one loop.
 */
#include "sources/sources.h"

#include <exception>
#include <utility>

#include "base/budget.h"
#include "base/format.h"
#include "common/plist/unmarshal.h"
#include "environment/environment.h"
#include "internal/propertylist.h"

namespace sources {

QK_DEFINE_RECORD(source)

// The persisted form.
struct propertyList {
  std::vector<std::shared_ptr<source>> Sources;
  std::shared_ptr<specification::inmemory::URLOptions> Options;
};
QK_RECORD(propertyList, QK_FIELD(Sources, "plist:\"sources\""), QK_FIELD(Options, "plist:\"options\""))
QK_DEFINE_RECORD(propertyList)

namespace {

constexpr base::Duration kReplanDelay = base::Minute;
constexpr base::Duration kRefetchDelay = 24 * base::Hour;

using specification::SourceState;

SourceState stateOf(const source& s) { return s.Source->PrivateState.value_or(SourceState::kWaiting); }

}  // namespace

std::string DomainID(std::string_view sourceID) { return std::string(kDomainPrefix) + std::string(sourceID); }

Sources::Sources(broadcast::BroadcastController& bc, timer::Timer& timer, events::domains::Domains& domains,
                 Fetch& fetcher, base::Logger logger)
    : broadcast_(bc), logger_(std::move(logger)), timer_(timer), fetcher_(fetcher), domains_(domains) {
  broadcast_.AddObserver(this, fetcher_.Broadcaster(), {std::string(kNotificationFetchDidFinish)});
}

Sources::~Sources() {
  broadcast_.RemoveObservationsBy(this);
  timer_.RemoveScheduledWithRole(kTimerRole);
}

void Sources::post(const base::Context& ctx, std::string_view name) {
  broadcast_.Post(ctx, dynamic_cast<const void*>(this), name);
}

// Three outcomes: an error when an ID on the way can't be read, an empty optional when no source
// has the ID, else its place and record. The index holds only until sources_ changes; the record
// is shared and outlives an erase.
base::Result<std::optional<Sources::found>> Sources::find(const std::string& id) const {
  for (size_t i = 0; i < sources_.size(); ++i) {
    auto got = sources_[i]->Source->UniqueID();
    if (got.err) return std::unexpected(got.err);
    if (got.value && got.value->value == id) return found{i, sources_[i]};
  }
  return std::optional<found>();
}

std::optional<base::Time> Sources::dueTime(const base::Context& ctx, const source& s) const {
  // A source in error gets its next chance a day after its last attempt;
  // one that is fetching waits for its fetch to end.
  SourceState state = stateOf(s);
  if (state != SourceState::kWaiting && state != SourceState::kError) return std::nullopt;
  // A stored next time wins over the last attempt. Without one, an attempt at 08:00 makes the
  // source due at 08:00 the next day, and a source never attempted is due at once.
  if (s.Source->PrivateNext) return s.Source->PrivateNext;
  if (s.Attempted) return s.Attempted->Add(kRefetchDelay);
  return environment::Now(ctx);
}

void Sources::place(std::shared_ptr<source> s, std::optional<int64_t> position) {
  auto n = static_cast<int64_t>(sources_.size());
  // Positions count from 1. With five sources, 4 inserts before the fourth, while 0, 6 and 9
  // append.
  if (!position || *position < 1 || *position > n) {
    sources_.push_back(std::move(s));
  } else {
    sources_.insert(sources_.begin() + (*position - 1), std::move(s));
  }
}

base::Error Sources::setDomain(const source& s, const std::vector<events::domains::EventPtr>& events) {
  auto id = s.Source->UniqueID();
  if (id.err) return id.err;
  std::string domain = DomainID(id.value->value);
  auto url = s.Source->URL();
  // The domain is set up before its events, so that ReplaceEvents has a domain to fill; an empty
  // list leaves it without events.
  QK_RETURN_IF_ERROR(domains_.SetWithTypeServer(domain, url.value ? url.value->value : std::string(), *id.value));
  if (base::Error err = domains_.ReplaceEvents(domain, events)) {
    logger_.Error("source domain create", "error", err);
    return err;
  }
  logger_.Info("source associated with domain", "source", *id.value, "domain", domain);
  return {};
}

base::Error Sources::reset(const base::Context& ctx, source& s) {
  // Remembers the running fetch before its ID is cleared. BroadcasterDidNotify then drops the
  // result instead of reporting an unknown fetch, and old data can't refill the domain emptied
  // below.
  if (!s.fetchID.empty()) stoppedID_.insert(s.fetchID);
  s.fetchID.clear();
  s.Source->PrivateFetched.reset();
  // A source stopped mid-fetch, or that failed, starts afresh.
  s.Source->PrivateState = SourceState::kWaiting;
  QK_RETURN_IF_ERROR(setDomain(s, {}));
  s.Source->PrivateNext = environment::Now(ctx).Add(kReplanDelay);
  return {};
}

void Sources::setNextTimes(const base::Context& ctx) {
  // Writes the computed time into the record, where it is listed and saved. A fetching source gets
  // none.
  for (const auto& s : sources_) s->Source->PrivateNext = dueTime(ctx, *s);
}

void Sources::replan(const base::Context& ctx) {
  std::optional<base::Time> due;
  for (const auto& s : sources_) {
    auto t = dueTime(ctx, *s);
    if (t && (!due || t->Before(*due))) due = t;
  }
  // One entry at a time: a new plan replaces the one before.
  timer_.RemoveScheduledWithRole(kTimerRole);
  if (due) {
    // An entry the timer handed to the loop just before the service ended
    // finds it gone.
    std::weak_ptr<const bool> alive = alive_;
    timer_.ScheduleWithTime(*due, std::string(kTimerRole), [this, alive, ctx] {
      if (alive.lock()) timerFired(ctx);
    });
  }
  setNextTimes(ctx);
}

void Sources::timerFired(const base::Context& ctx) {
  base::Time now = environment::Now(ctx);
  // Walks a copy: FetchSource posts at once, and an observer that changes sources_ would break a
  // loop over the list itself. The copied pointers keep the records alive.
  for (const auto& s : std::vector(sources_)) {
    auto due = dueTime(ctx, *s);
    if (!due || !due->Before(now)) continue;
    auto id = s->Source->UniqueID();
    if (id.err) {
      logger_.Error("source id", "source", s->Source->URL().value.value_or(specification::URL()), "error", id.err);
      continue;
    }
    // FetchSource skips a source in error, so one whose day is over goes back to waiting first.
    if (stateOf(*s) == SourceState::kError) s->Source->PrivateState = SourceState::kWaiting;
    if (base::Error err = FetchSource(ctx, id.value->value)) {
      logger_.Error("fetch source", "source", id.value->value, "error", err);
    }
  }
  replan(ctx);
}

base::Error Sources::Set(const base::Context& ctx, const std::string& id, const std::string& url,
                         std::optional<std::string> notes,
                         std::shared_ptr<specification::inmemory::URLOptions> options,
                         std::optional<int64_t> position) {
  auto existing = QK_TRY(find(id));
  bool changed = false;
  if (!existing) {
    auto s = std::make_shared<source>();
    s->Source->PrivateUniqueID = specification::UniqueID(id);
    s->Source->PrivateURL = specification::URL(url);
    QK_RETURN_IF_ERROR(s->Source->ExpandDefaults_(ctx));
    if (notes && !notes->empty()) s->Source->PrivateNotes = *notes;
    if (options) s->Source->PrivateOptions = std::move(options);
    place(s, position);
    s->Source->PrivateNext = environment::Now(ctx).Add(kReplanDelay);
    QK_RETURN_IF_ERROR(setDomain(*s, {}));
    changed = true;
  } else {
    source& s = *existing->record;
    bool contentChanged = false;
    // Compared before it is written: setting the same URL again must not empty the domain or put
    // off the next fetch.
    if (!s.Source->PrivateURL || s.Source->PrivateURL->value != url) {
      s.Source->PrivateURL = specification::URL(url);
      contentChanged = true;
    }
    // No notes leave the old ones; an empty string clears them, and counts as a change only if
    // there was something to clear.
    if (notes) {
      if (notes->empty()) {
        if (s.Source->PrivateNotes && !s.Source->PrivateNotes->empty()) {
          s.Source->PrivateNotes.reset();
          contentChanged = true;
        }
      } else if (s.Source->PrivateNotes != *notes) {
        s.Source->PrivateNotes = *notes;
        contentChanged = true;
      }
    }
    if (contentChanged) QK_RETURN_IF_ERROR(reset(ctx, s));
    changed = contentChanged;
    if (position) {
      auto record = existing->record;
      // The position counts in the list without the source. Moving b to 1 in a, b erases it,
      // leaving a, and inserts it before a. A given position counts as a change even when the
      // order comes out the same.
      sources_.erase(sources_.begin() + static_cast<std::ptrdiff_t>(existing->index));
      place(std::move(record), position);
      changed = true;
    }
  }
  if (changed) {
    replan(ctx);
    post(ctx, kNotificationDidSet);
  }
  return {};
}

base::Error Sources::Remove(const base::Context& ctx, const std::string& id) {
  auto existing = QK_TRY(find(id));
  if (!existing) return base::Errorf("unknown: %q", id);
  // Reset first: it marks a running fetch as stopped while the record still holds its ID.
  QK_RETURN_IF_ERROR(reset(ctx, *existing->record));
  std::string domain = DomainID(id);
  if (base::Error err = domains_.Remove(domain)) logger_.Error("remove domain", "domain", domain, "error", err);
  sources_.erase(sources_.begin() + static_cast<std::ptrdiff_t>(existing->index));
  replan(ctx);
  post(ctx, kNotificationDidRemove);
  return {};
}

base::Error Sources::FetchSource(const base::Context& ctx, const std::string& id) {
  auto existing = QK_TRY(find(id));
  if (!existing) return base::Errorf("unknown: %q", id);
  source& s = *existing->record;
  if (stateOf(s) != SourceState::kWaiting) return {};
  // With the next time gone, dueTime falls back on Attempted, a day later.
  s.Source->PrivateNext.reset();
  if (!s.Source->PrivateURL) return base::New("missing source URL");
  auto fetchID = fetcher_.FetchWithURL(s.Source->PrivateURL->value);
  if (!fetchID) {
    // A fetch that can't start puts the source in error, yet the method returns no error; the
    // message is kept in the record.
    logger_.Error("source fetch", "source", id, "error", fetchID.error());
    s.fetchID.clear();
    s.Error = fetchID.error().Message();
    s.Source->PrivateState = SourceState::kError;
  } else {
    s.fetchID = *fetchID;
    s.Source->PrivateState = SourceState::kFetching;
  }
  // Set before replan, which counts the day from it. A start that fails at 08:00 is tried again
  // after 08:00 the next day.
  s.Attempted = environment::Now(ctx);
  // A fetch that never started has no end to plan its next chance.
  if (!fetchID) replan(ctx);
  // Also posted when the fetch could not start; no end follows then.
  post(ctx, kNotificationDidBeginFetch);
  return {};
}

base::Error Sources::BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController&,
                                          broadcast::Broadcaster broadcaster, std::string_view name,
                                          const broadcast::Info& info) {
  if (broadcaster != fetcher_.Broadcaster() || name != kNotificationFetchDidFinish) {
    return broadcast::ErrUnexpectedNotification;
  }
  const auto* fetchID = info.Get<std::string>(kInfoFetchUUID);
  if (fetchID == nullptr) return base::New("missing fetch id");

  Finished res = fetcher_.DataWithFinishedID(*fetchID);
  if (res.err) logger_.Error("fetch finished", "error", res.err);

  base::Error err;
  if (auto stopped = stoppedID_.find(*fetchID); stopped != stoppedID_.end()) {
    // Its source was reset, removed or restored over: the result is nobody's.
    stoppedID_.erase(stopped);
    err = res.err;
  } else {
    std::shared_ptr<source> s;
    for (const auto& candidate : sources_) {
      if (candidate->fetchID == *fetchID) s = candidate;
    }
    if (!s) {
      err = base::Errorf("unknown fetch: %q", *fetchID);
    } else {
      // Clears the traces of the last fetch and takes success for granted; the error branch below
      // overwrites the state and the message. Attempted moves from the fetch's start to its end,
      // and with no next time the following fetch comes a day after that end.
      s->fetchID.clear();
      s->Attempted = environment::Now(ctx);
      s->Source->PrivateNext.reset();
      s->Source->PrivateState = SourceState::kWaiting;
      s->Error.clear();
      auto events = res.err ? base::Result<std::vector<events::domains::EventPtr>>(std::unexpected(res.err))
                            : decodeData(ctx, res.data);
      if (!events) {
        s->Source->PrivateState = SourceState::kError;
        s->Error = events.error().Message();
        err = events.error();
      } else {
        // The only place where fetched events enter a domain. The error branch doesn't reach it,
        // so the earlier events stay.
        err = domains_.ReplaceEvents(DomainID(s->Source->PrivateUniqueID->value), *events);
        if (!err) s->Source->PrivateFetched = environment::Now(ctx);
      }
    }
  }
  // The end of a fetch plans the next one: with one source, nothing else
  // would.
  replan(ctx);
  post(ctx, kNotificationDidEndFetch);
  return err;
}

base::Result<std::vector<events::domains::EventPtr>> Sources::decodeData(
    const base::Context& ctx, const std::shared_ptr<base::io::Reader>& data) const {
  if (!data) return std::unexpected(base::New("no data"));
  // Turns an exception from the reader or the decoder into an error, so that it doesn't run up
  // into the loop.
  try {
    std::string bytes = QK_TRY(base::io::ReadAll(*data));
    std::vector<std::shared_ptr<specification::inmemory::Event>> decoded;
    // A source is configured by an administrator: what it serves decodes
    // within an administrator's room.
    base::ScopedBudget budget(base::kAdministratorRoom);
    QK_RETURN_IF_ERROR(common::plist::Unmarshal(bytes, decoded).err);
    std::vector<events::domains::EventPtr> out;
    out.reserve(decoded.size());
    for (auto& event : decoded) {
      if (!event) event = std::make_shared<specification::inmemory::Event>();
      QK_RETURN_IF_ERROR(event->ExpandDefaults_(ctx));
      out.push_back(std::move(event));
    }
    return out;
  } catch (const std::exception& e) {
    logger_.Error("decode panicked", "panic", e.what());
  } catch (...) {
    logger_.Error("decode panicked", "panic", "unknown fault");
  }
  return std::unexpected(base::New("decode panicked"));
}

std::vector<std::shared_ptr<specification::Source>> Sources::SourceList() const {
  std::vector<std::shared_ptr<specification::Source>> out;
  out.reserve(sources_.size());
  for (const auto& s : sources_) out.push_back(s->Source);
  return out;
}

std::shared_ptr<specification::URLOptions> Sources::URLOptions() const {
  return std::make_shared<specification::inmemory::URLOptions>(*options_);
}

base::Error Sources::SetURLOptions(const std::shared_ptr<specification::URLOptions>&) { return {}; }

base::Result<base::reflect::Any> Sources::CreatePropertyList(const base::Context&) {
  // The state file's writer reads the value on its own thread, while the
  // loop goes on changing the sources in place: it gets copies.
  propertyList out;
  for (const auto& s : sources_) {
    // Copying the outer record copies only the pointer to the inner one, so the inner record needs
    // a copy of its own.
    auto copy = std::make_shared<source>(*s);
    copy->Source = std::make_shared<specification::inmemory::Source>(*s->Source);
    out.Sources.push_back(std::move(copy));
  }
  out.Options = std::make_shared<specification::inmemory::URLOptions>(*options_);
  return base::reflect::Any(std::move(out));
}

base::Error Sources::RestoreFromPropertyList(const base::Context& ctx, const base::reflect::Any& value) {
  propertyList in;
  // Decodes into a local first: on a failure the method returns with sources and options
  // untouched.
  QK_RETURN_IF_ERROR(internal::UnmarshalPropertyList(value, in));
  options_ = in.Options ? in.Options : std::make_shared<specification::inmemory::URLOptions>();
  for (const auto& s : sources_) {
    // The fetches of the replaced list go on running; their results are dropped when they end.
    if (!s->fetchID.empty()) stoppedID_.insert(s->fetchID);
  }
  sources_.clear();
  for (auto& s : in.Sources) {
    if (!s) continue;
    if (!s->Source) s->Source = std::make_shared<specification::inmemory::Source>();
    // No fetch of an earlier run can end in this one.
    if (stateOf(*s) == SourceState::kFetching) s->Source->PrivateState = SourceState::kWaiting;
    sources_.push_back(std::move(s));
  }
  // Plans without a post. A source stored with an attempt and no next time becomes due a day after
  // that attempt.
  replan(ctx);
  return {};
}

std::unique_ptr<Sources> New(broadcast::BroadcastController& bc, timer::Timer& timer,
                             events::domains::Domains& domains, Fetch& fetcher, base::Logger logger) {
  return std::make_unique<Sources>(bc, timer, domains, fetcher, std::move(logger));
}

}  // namespace sources

#include "network/eventstream/eventstream.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <unordered_set>
#include <utility>

#include "base/clock.h"
#include "base/http/mime.h"
#include "base/http/share.h"
#include "base/strconv.h"
#include "base/strings.h"
#include "common/specification/runtime/core/errors.h"
#include "environment/environment.h"
#include "internal/requests/requests.h"

namespace network::eventstream {

namespace http = base::http;

std::string Event::String() const {
  std::string out;
  if (!Variable.empty()) {
    out.reserve(Variable.size() + 16);
    out += "event: ";
    out += Variable;
    out += "\ndata:\n";
  }
  if (ID != 0) {
    out += "id: ";
    out += base::FormatInt(ID, 36);
    out += '\n';
  }
  if (!out.empty()) out += '\n';
  return out;
}

// One open stream: the batch waiting for its writer, under its own lock so
// that Distribute only ever waits for a merge.
struct EventStream::queue {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Event> pending;
  bool ended = false;  // the request's context ended
  std::string principal;  // whose share it takes
  bool evicted = false;   // ended for another principal's stream (under the stream table's lock)

  // Merges a batch in: every waiting event whose name the batch holds goes
  // (the batch brings it again, newer), then the batch follows, so the
  // newest stamp stays last.
  void merge(const std::vector<Event>& batch, const std::unordered_set<std::string_view>& names) {
    {
      std::lock_guard lock(mu);
      if (pending.empty()) {
        pending = batch;
      } else {
        std::erase_if(pending, [&](const Event& e) { return names.contains(e.Variable); });
        pending.insert(pending.end(), batch.begin(), batch.end());
      }
    }
    cv.notify_one();
  }

  void end() {
    {
      std::lock_guard lock(mu);
      ended = true;
    }
    cv.notify_one();
  }

  // The waiting batch, once there is one; none when the stream ended.
  std::optional<std::vector<Event>> take() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return ended || !pending.empty(); });
    if (ended) return std::nullopt;
    return std::exchange(pending, {});
  }

  size_t size() {
    std::lock_guard lock(mu);
    return pending.size();
  }
};

EventStream::~EventStream() = default;

void EventStream::Distribute(const base::Context& ctx, const std::vector<std::string>& names) {
  const int64_t now = environment::Now(ctx).UnixMilli();
  std::vector<Event> batch;
  batch.reserve(names.size());
  for (const std::string& name : names) batch.push_back(Event{now, name});
  // Only a stream that still holds an earlier batch needs the names looked up.
  std::unordered_set<std::string_view> set(names.begin(), names.end());

  size_t open = 0;
  {
    // One exclusive section for stamping and handing over: a stream opened
    // before it gets the batch through its queue, one opened after it finds
    // the names in the history; none gets them twice.
    std::unique_lock lock(m_);
    for (const std::string& name : names) history_[name] = now;
    for (const std::shared_ptr<queue>& q : streams_) q->merge(batch, set);
    open = streams_.size();
  }

  if (logger.Enabled(ctx, base::Level::kDebug)) {
    // Directly repeated neighbours shown once.
    std::vector<std::string> shown;
    for (const std::string& name : names) {
      if (shown.empty() || shown.back() != name) shown.push_back(name);
    }
    logger.Debug(ctx, "distributing", "pending", shown, "streams", static_cast<int64_t>(open));
  }
}

std::vector<size_t> EventStream::Pending() const {
  std::shared_lock lock(m_);
  std::vector<size_t> out;
  for (const std::shared_ptr<queue>& q : streams_) out.push_back(q->size());
  return out;
}

std::vector<Event> EventStream::eventsSince(int64_t t) const {
  std::vector<Event> out;
  if (t == 0) return out;
  for (const auto& [name, stamp] : history_) {
    if (stamp > t) out.push_back(Event{stamp, name});
  }
  // The history is ordered by name, so a stable sort by time leaves equal
  // times in byte order of their names.
  std::stable_sort(out.begin(), out.end(), [](const Event& a, const Event& b) { return a.ID < b.ID; });
  for (size_t i = 0; i + 1 < out.size(); ++i) out[i].ID = 0;
  return out;
}

std::shared_ptr<EventStream::queue> EventStream::stream(int64_t resume, const std::string& principal, bool& full,
                                                       std::vector<std::string>& evicted) {
  auto q = std::make_shared<queue>();
  q->principal = principal;
  const int share = std::max(0, principal.empty() ? MaxAnonymousStreams.Get() : MaxStreamsPerPrincipal.Get());
  const int max = std::max(0, MaxStreams.Get());
  std::unique_lock lock(m_);
  // The principal is fixed at opening: its field needs no lock of the queue.
  base::http::Shares shares(max);
  for (const std::shared_ptr<queue>& o : streams_) {
    if (!o->evicted) shares.Add(o->principal);
  }
  full = false;
  if (shares.Held(principal) >= share) return nullptr;
  // The newest stream of the principal holding most ends: its client opens
  // it again and resumes from its last event. One that would only replace
  // the asker's own is refused.
  auto v = shares.Seek(principal, 1, [&](const std::string& from) {
    auto it = std::find_if(streams_.rbegin(), streams_.rend(), [&](const std::shared_ptr<queue>& o) {
      return !o->evicted && o->principal == from;
    });
    if (it == streams_.rend()) return false;  // none of its streams left to end
    (*it)->evicted = true;
    (*it)->end();
    shares.Remove(from);
    evicted.push_back(from);
    return true;
  }, true);
  if (max == 0 || v.kind != base::http::Shares::kAdmit) {
    full = true;
    return nullptr;
  }
  q->pending = eventsSince(resume);
  streams_.push_back(q);
  return q;
}

void EventStream::remove(const std::shared_ptr<queue>& q, const base::Context& ctx, const base::Logger& log) {
  std::unique_lock lock(m_);
  auto it = std::find(streams_.begin(), streams_.end(), q);
  if (it == streams_.end()) {
    lock.unlock();
    log.Error(ctx, "failed to remove unknown stream");
    return;
  }
  streams_.erase(it);
}

base::Result<bool> acceptsEventStream(const http::Request& r) {
  const std::string accept = r.header.Get("Accept");
  if (accept.empty()) return false;
  for (std::string_view part : base::Split(accept, ",")) {
    http::MediaType mt = QK_TRY(http::ParseMediaType(part));
    if (mt.type == "text/event-stream") return true;
  }
  return false;
}

bool EventStream::write(http::ResponseWriter& w, const base::Context& ctx, std::vector<Event> batch,
                        const base::Logger& log) {
  if (filter) {
    auto kept = filter(ctx, batch, log);
    if (!kept) {
      log.Error(ctx, "filter failed", "error", kept.error());
      return true;
    }
    batch = std::move(*kept);
  }
  if (batch.empty()) return true;
  for (size_t i = 0; i + 1 < batch.size(); ++i) batch[i].ID = 0;

  // The deadline runs on the machine's clock whatever the request's clock:
  // the connection's writes do.
  if (base::Error err = w.SetWriteDeadline(base::SystemClock()->Now().Add(WriteTimeout.Get()))) {
    log.Error(ctx, "write deadline error", "error", err);
    return false;
  }
  bool wrote = false;
  for (const Event& e : batch) {
    log.Debug(ctx, "writing to event stream", "event", e.Variable);
    const std::string bytes = e.String();
    if (bytes.empty()) continue;
    if (base::Error err = w.Write(bytes)) {
      log.Error(ctx, "stream write error", "error", err);
      return false;
    }
    wrote = true;
  }
  if (!wrote) return true;
  if (base::Error err = w.Flush()) {
    // A client that let the deadline pass stopped reading: the same fault as
    // a write that timed out, whichever call met it.
    log.Error(ctx, base::Is(err, http::ErrDeadlineExceeded) ? "stream write error" : "flush failed", "error", err);
    return false;
  }
  if (base::Error err = w.SetWriteDeadline(http::Deadline())) {
    log.Error(ctx, "write deadline error", "error", err);
    return false;
  }
  return true;
}

void EventStream::Handler(http::ResponseWriter& w, http::Request& r, const http::Handler& next) {
  const base::Context& ctx = r.Context();
  const base::Logger log = logger.With("addr", r.remote_addr);
  const base::Time start = environment::Now(ctx);

  base::Result<bool> accepts = acceptsEventStream(r);
  if (!accepts) {
    log.Error(ctx, "malformed Accepts header", "error", base::Cut(accepts.error()));
    http::Error(w, "Bad Request", http::kStatusBadRequest);
    return;
  }
  if (!*accepts) {
    next(w, r);
    return;
  }

  if (admit) {
    if (base::Error err = admit(w, r)) {
      log.Debug(ctx, "event stream refused", "error", err);
      const auto* status = common::specification::runtime::AsHTTPError(err);
      http::Error(w, err.Message(), status != nullptr ? status->HTTPStatusCode() : http::kStatusForbidden);
      return;
    }
  }

  int64_t resume = 0;
  if (const std::string last = r.header.Get("Last-Event-ID"); !last.empty()) {
    base::Result<int64_t> id = base::ParseInt(last, 36, 64);
    if (!id) {
      // An identifier has at most 13 digits: what passes that says enough.
      log.Warn(ctx, "ignoring malformed header", "header", "Last-Event-ID", "error", base::Cut(id.error(), 64));
    } else {
      log.Debug(ctx, "resuming event stream", "last event id", base::Cut(last));
      resume = *id;
    }
  }

  const std::string who = principal ? principal(r) : base::http::Principal(r.Context());
  bool full = false;
  std::vector<std::string> evicted;
  std::shared_ptr<queue> q = stream(resume, who, full, evicted);
  for (const std::string& other : evicted) {
    log.Warn(ctx, "event stream ended for another principal's", "principal", other.empty() ? "anonymous" : other);
  }
  if (!q) {
    if (full) {
      log.Warn(ctx, "too many event streams", "streams", static_cast<int64_t>(MaxStreams.Get()));
    } else {
      log.Warn(ctx, "too many event streams", "principal", who.empty() ? "anonymous" : who, "streams",
               static_cast<int64_t>(who.empty() ? MaxAnonymousStreams.Get() : MaxStreamsPerPrincipal.Get()));
    }
    http::Error(w, "Service Unavailable", http::kStatusServiceUnavailable);
    return;
  }
  struct removal {
    EventStream& es;
    const std::shared_ptr<queue>& q;
    const base::Context& ctx;
    const base::Logger& log;
    ~removal() { es.remove(q, ctx, log); }
  } removeOnExit{*this, q, ctx, log};

  if (!internal::DisableTimeouts(ctx, w, log)) {
    http::Error(w, "Internal Server Error", http::kStatusInternalServerError);
    return;
  }
  if (!w.Flushable()) {
    log.Error(ctx, "flushing is unavailable", "error", http::ErrNotSupported);
    http::Error(w, "webserver doesn't support flushing", http::kStatusInternalServerError);
    return;
  }
  w.Header().Set("Content-Type", "text/event-stream");
  w.Header().Set("X-Accel-Buffering", "no");
  w.Header().Set("Cache-Control", "no-cache");
  w.WriteHeader(http::kStatusOK);
  if (base::Error err = w.Flush()) {
    log.Error(ctx, "flushing is unavailable", "error", err);
    return;
  }
  // The stream holds its thread until it ends: where the server runs
  // requests on a bounded set of workers, others must not wait behind it.
  (void)w.ReleaseWorker();

  std::function<bool()> stopWatch = base::AfterFunc(ctx, [q] { q->end(); });
  for (;;) {
    std::optional<std::vector<Event>> batch = q->take();
    if (!batch) {
      log.Debug(ctx, "event stream done", "reason", base::Cause(ctx), "duration", environment::Now(ctx).Sub(start));
      break;
    }
    if (!write(w, ctx, std::move(*batch), log)) break;
  }
  stopWatch();
}

}  // namespace network::eventstream

// HTTP/2 on an accepted TLS connection (nghttp2 underneath).
//
// The server's poller owns the TLS session: its rounds (Step) alone read
// and write the socket, and never wait for it. Each request runs its
// handler as a task of the server's pool, so that a slow handler (the run
// loop, an event stream) never holds up another stream; handlers hand their
// response bytes to the stream's buffer and kick the poller, whose next
// round feeds them to nghttp2 under the session's lock. A request's body is
// read whole, within the budget, before its handler is given a worker:
// nothing a handler does waits for its client to send. The window opens
// again as each DATA frame's bytes are taken in.
#include <nghttp2/nghttp2.h>
#include <sys/epoll.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include "base/format.h"
#include "base/heap.h"
#include "base/http/adapter.h"
#include "base/strings.h"
#include "network/http/server_internal.h"

namespace network::http {
namespace {

// Response bytes one stream may queue before its handler's writes wait
// (the connection's bound, ServerOptions::max_h2_buffered, may stop them
// earlier).
constexpr std::size_t kOutBuffer = 256 << 10;
// A drained response buffer larger than this goes back to the allocator:
// an open stream that once sent much keeps nothing of it.
constexpr std::size_t kKeptBuffer = 16 << 10;
// Bytes of frames made ready for the socket before a round stops asking
// nghttp2 for more.
constexpr std::size_t kWireBuffer = 64 << 10;
// A session that once held this much of its streams' answers gives the
// heap's free memory back to the system when it goes: what its answers
// and their encoding left in the allocator's free lists stayed there after
// an attack of clients that never read.
constexpr std::size_t kLargeSession = 128 << 10;
// One round of a connection on the poller reads the socket this many times
// at most (16 KiB each), and hands nghttp2's frames to the socket in this
// many batches of kWireBuffer at most; what is left waits for its next
// round, after the other connections' (the poller serves every one).
constexpr int kReadsPerRound = 16;
constexpr int kWritesPerRound = 16;
// Header bytes (counted as the header list's bound counts them) that one
// round decodes at most: with HPACK a byte on the wire names a field of up
// to the dynamic table's size, so the bytes read do not bound what their
// decoding costs. The rest of the input waits for the next round.
constexpr std::size_t kHeaderBytesPerRound = 256 << 10;
// Header lists past their bound that end a connection: each is refused as
// it passes the bound (nghttp2 then decodes the rest of its block without
// checking or handing on its fields), but the decoder's table is the
// connection's, so only closing the connection ends what naming its
// entries again and again costs.
constexpr int kOversizedLists = 2;

struct H2Session;

// Where the client stands in its frames, from the bytes it sent (read, not
// yet necessarily decoded): inside a frame, or inside a header block
// (HEADERS, then CONTINUATION until END_HEADERS), it owes the server bytes
// and has the read-header time to send them.
class FrameScan {
 public:
  void Feed(std::string_view b) {
    while (!b.empty()) {
      if (preface_ > 0) {
        const std::size_t n = std::min(preface_, b.size());
        preface_ -= n;
        b.remove_prefix(n);
      } else if (head_have_ < sizeof head_) {
        const std::size_t n = std::min(sizeof head_ - head_have_, b.size());
        std::memcpy(head_ + head_have_, b.data(), n);
        head_have_ += n;
        b.remove_prefix(n);
        if (head_have_ == sizeof head_) Begin();
      } else {
        const std::size_t n = std::min(left_, b.size());
        left_ -= n;
        b.remove_prefix(n);
        if (left_ == 0) End();
      }
    }
  }
  // A DATA frame's payload is a body's, which has its own deadline.
  bool Owing() const {
    return in_block_ || preface_ > 0 || (head_have_ > 0 && head_have_ < sizeof head_) ||
           (head_have_ == sizeof head_ && type_ != NGHTTP2_DATA);
  }

 private:
  void Begin() {
    left_ = (std::size_t{head_[0]} << 16) | (std::size_t{head_[1]} << 8) | head_[2];
    type_ = head_[3];
    const bool end_headers = (head_[4] & NGHTTP2_FLAG_END_HEADERS) != 0;
    if (type_ == NGHTTP2_HEADERS || type_ == NGHTTP2_PUSH_PROMISE) in_block_ = true;
    ends_block_ = in_block_ && end_headers && (type_ == NGHTTP2_HEADERS || type_ == NGHTTP2_PUSH_PROMISE ||
                                                type_ == NGHTTP2_CONTINUATION);
    if (left_ == 0) End();
  }
  void End() {
    head_have_ = 0;
    if (ends_block_) in_block_ = false;
    ends_block_ = false;
  }

  std::size_t preface_ = NGHTTP2_CLIENT_MAGIC_LEN;
  uint8_t head_[9] = {};
  std::size_t head_have_ = 0;
  std::size_t left_ = 0;
  uint8_t type_ = 0;
  bool in_block_ = false;
  bool ends_block_ = false;
};

struct H2Stream {
  int32_t id = 0;
  // The request's head, as it arrives.
  std::string method, path, scheme, authority;
  base::http::Header header;
  std::size_t header_bytes = 0;
  bool end_stream_on_headers = false;
  // The request body as it comes, until the request is dispatched (its
  // body whole, refused by the budget, or past the cap) by the time
  // body_deadline; later DATA is dropped.
  std::shared_ptr<BodyBuffer> body;
  std::optional<SteadyTime> body_deadline;
  bool dispatched = false;
  bool over_budget = false;
  // Its head is being checked (ServerOptions::head_check): its window stays
  // shut, and a body that ends meanwhile waits for the verdict (due).
  bool checking = false;
  bool due = false;
  // What a head check that let it go on passed to its handler.
  std::optional<base::Context> head_ctx;
  base::http::Header head_header;
  // The answer's end is sent; a request not ended by then is reset, with
  // no error, at linger_until unless its client ends it first (OnFrameSend).
  bool answered = false;
  std::optional<SteadyTime> linger_until;
  // The response body: written by the handler, not yet taken by nghttp2.
  std::string out;
  std::size_t out_off = 0;
  bool out_done = false;
  bool submitted = false;
  bool closed = false;  // reset or finished on the wire
  bool handler_done = false;
  // Since when the stream has had bytes to send (or a handler waiting to
  // queue some, or, its handler done, not yet ended) without nghttp2 taking
  // any: data that the client's flow control holds back is no progress.
  std::optional<SteadyTime> stalled_since;
  int waiting_writers = 0;
  bool write_failed = false;  // a write or flush of the handler met its deadline

  std::size_t Pending() const { return out.size() - out_off; }
  bool Stalled() const { return Pending() > 0 || waiting_writers > 0; }
  // Frees the response bytes not yet sent.
  void DropOut() {
    std::string().swap(out);
    out_off = 0;
  }
  // The handler's writes wait until then at most: counted from its answer's
  // first byte (armed), unless the handler set its own.
  std::optional<SteadyTime> write_deadline;
  bool write_armed = false;
  base::CancelFunc cancel;
};

struct H2Session final : H2Driver, std::enable_shared_from_this<H2Session> {
  H2Conn conn;
  nghttp2_session* s = nullptr;
  std::mutex mu;
  std::condition_variable cv;
  std::map<int32_t, std::shared_ptr<H2Stream>> streams;
  int running = 0;  // handlers not yet returned
  bool dead = false;  // the connection is gone: handlers stop waiting
  // Response bytes queued by every stream, not yet taken by nghttp2.
  std::size_t buffered = 0;
  // Streams reset for want of progress, or answers of kLargeSession held
  // at once: the heap is trimmed when the session goes.
  bool stalled = false;
  bool large = false;
  // Header bytes decoded this round; header lists refused for their size.
  std::size_t round_header_bytes = 0;
  int oversized = 0;

  // The poller's side (Step only).
  std::string wire;  // frames not yet taken by the socket
  std::size_t wire_off = 0;
  std::string in;  // input read but left to the next round
  std::size_t in_off = 0;
  bool going_away = false;
  // The client's place in its frames; since when it owes bytes, the time
  // it has for them (a header block's, as for an HTTP/1.1 head); whether a
  // request head came whole (under mu).
  FrameScan scan;
  std::optional<SteadyTime> owed_until;
  bool head_came = false;
  // Done with its TLS handshake, it has sent nothing since: it waits for its
  // first request as an idle connection waits for its next, and stands as
  // one at the cap until its first byte (as an HTTP/1.1 connection does).
  bool fresh = false;
  SteadyTime idle_since = std::chrono::steady_clock::now();
  bool was_idle = true;
  std::optional<SteadyTime> blocked_since;  // the socket took nothing since

  explicit H2Session(H2Conn c) : conn(std::move(c)), fresh(conn.tls != nullptr) {}
  ~H2Session() override {
    if (s != nullptr) nghttp2_session_del(s);
    if (conn.finished) conn.finished();
    if (stalled || large) base::heap::ReturnMemory();
  }

  void Wake() { conn.kick(); }

  std::shared_ptr<H2Stream> Find(int32_t id) {
    auto it = streams.find(id);
    return it == streams.end() ? nullptr : it->second;
  }

  void Dispatch(const std::shared_ptr<H2Stream>& st);
  // Dispatch, or once its head check lets it go on (mu held).
  void Due(const std::shared_ptr<H2Stream>& st) {
    if (st->checking) {
      st->due = true;
      return;
    }
    Dispatch(st);
  }
  // Asks the head check about st before any byte of its body is taken
  // (mu held).
  void CheckHead(const std::shared_ptr<H2Stream>& st);
  // With mu held: the room a handler's write may take now on st.
  std::size_t Room(const H2Stream& st) const {
    std::size_t cap = static_cast<std::size_t>(std::max<int64_t>(conn.opts->max_h2_buffered, 1));
    std::size_t stream = kOutBuffer - std::min(kOutBuffer, st.Pending());
    std::size_t connection = cap - std::min(cap, buffered);
    return std::min(stream, connection);
  }
  // With mu held: when a stalled stream is reset; none while it may wait.
  std::optional<SteadyTime> ResetTime(const H2Stream& st) const {
    if (st.closed) return std::nullopt;
    // Answered before its request ended: the rest of its body is not
    // waited for long, and not at all once the server stops.
    if (st.answered) return conn.shutting_down() ? SteadyTime::min() : st.linger_until;
    // A body still coming must be whole by its deadline.
    if (!st.dispatched) return st.body_deadline;
    // A handler still running waits under its own write deadline.
    if (!st.handler_done) return st.Stalled() ? st.write_deadline : std::nullopt;
    // Once it returned, the stream has only to end on the wire.
    if (st.write_failed) return SteadyTime::min();
    if (conn.opts->write_timeout <= base::Duration() || !st.stalled_since) return std::nullopt;
    return *st.stalled_since + std::chrono::nanoseconds(conn.opts->write_timeout.Nanoseconds());
  }
  // With mu held: resets every stream whose stall lasted too long (its
  // buffers freed, its handler's context ended), and every answered one
  // whose request is past its time; the earliest reset still to come, and
  // whether every stream open that was not answered was reset.
  struct Sweep {
    std::optional<SteadyTime> next;
    bool all_reset = false;
  };
  Sweep ResetStalled(SteadyTime now);
  Next Step(uint32_t events) override;
  void End() override;
};

// ---- The response side -----------------------------------------------------

ssize_t ReadOut(nghttp2_session*, int32_t, uint8_t* buf, size_t length, uint32_t* flags, nghttp2_data_source* source,
                void* user) {
  auto* st = static_cast<H2Stream*>(source->ptr);
  H2Session& h = *static_cast<H2Session*>(user);
  std::size_t left = st->out.size() - st->out_off;
  if (left == 0) {
    if (st->out_done) {
      *flags |= NGHTTP2_DATA_FLAG_EOF;
      return 0;
    }
    return NGHTTP2_ERR_DEFERRED;
  }
  std::size_t n = std::min(left, length);
  std::memcpy(buf, st->out.data() + st->out_off, n);
  st->out_off += n;
  h.buffered -= std::min(h.buffered, n);
  if (st->out_off == st->out.size()) {
    if (st->out.capacity() > kKeptBuffer) {
      st->DropOut();
    } else {
      st->out.clear();
      st->out_off = 0;
    }
  }
  // Progress: a stall, if any, counts afresh.
  if (st->Stalled() || st->handler_done) {
    st->stalled_since = std::chrono::steady_clock::now();
  } else {
    st->stalled_since.reset();
  }
  if (st->out_done && st->out.empty()) *flags |= NGHTTP2_DATA_FLAG_EOF;
  return static_cast<ssize_t>(n);
}

bool ConnectionSpecific(std::string_view key) {
  return base::EqualFold(key, "Connection") || base::EqualFold(key, "Transfer-Encoding") ||
         base::EqualFold(key, "Keep-Alive") || base::EqualFold(key, "Upgrade") ||
         base::EqualFold(key, "Proxy-Connection");
}

class H2Sink final : public base::http::ResponseSink {
 public:
  H2Sink(H2Session& h, std::shared_ptr<H2Stream> st, bool head) : h_(h), st_(std::move(st)), head_(head) {}

  base::Error SendHeader(int code, const base::http::Header& header) override {
    if (code >= 100 && code < 200) return {};  // interim answers are not relayed
    std::lock_guard lock(h_.mu);
    Arm();
    if (st_->closed || h_.dead) return base::New("http2: stream closed");
    std::vector<std::pair<std::string, std::string>> fields;
    fields.emplace_back(":status", base::Sprintf("%03d", code));
    for (const auto& [key, values] : header) {
      if (ConnectionSpecific(key)) continue;
      for (const auto& v : values) fields.emplace_back(base::ToLowerASCII(key), v);
    }
    std::vector<nghttp2_nv> nva;
    for (auto& [k, v] : fields) {
      nva.push_back({reinterpret_cast<uint8_t*>(k.data()), reinterpret_cast<uint8_t*>(v.data()), k.size(), v.size(),
                     NGHTTP2_NV_FLAG_NONE});
    }
    bool body = !head_ && code != 204 && code != 304;
    if (!body) st_->out_done = true;
    nghttp2_data_provider prd{};
    prd.source.ptr = st_.get();
    prd.read_callback = &ReadOut;
    int rv = nghttp2_submit_response(h_.s, st_->id, nva.data(), nva.size(), body ? &prd : nullptr);
    st_->submitted = true;
    h_.Wake();
    if (rv != 0) return base::Errorf("http2: %s", nghttp2_strerror(rv));
    return {};
  }

  base::Error SendBody(std::string_view data) override {
    std::unique_lock lock(h_.mu);
    Arm();
    // Queues what the stream's and the connection's bounds allow, and waits
    // for room while the client is slow to take what is queued.
    while (!data.empty()) {
      std::size_t room;
      while ((room = h_.Room(*st_)) == 0 && !st_->closed && !h_.dead) {
        if (!WaitLocked(lock)) return Failed("write");
      }
      if (st_->closed || h_.dead) return base::New("http2: stream closed");
      std::size_t n = std::min(room, data.size());
      st_->out.append(data.substr(0, n));
      h_.buffered += n;
      if (h_.buffered >= kLargeSession) h_.large = true;
      data.remove_prefix(n);
      if (!st_->stalled_since) st_->stalled_since = std::chrono::steady_clock::now();
      nghttp2_session_resume_data(h_.s, st_->id);
      h_.Wake();
    }
    return {};
  }

  // Waits until nghttp2 took every byte queued: what the client's flow
  // control holds back is not flushed.
  base::Error Flush() override {
    std::unique_lock lock(h_.mu);
    if (st_->closed || h_.dead) return base::New("http2: stream closed");
    nghttp2_session_resume_data(h_.s, st_->id);
    h_.Wake();
    while (st_->Pending() > 0 && !st_->closed && !h_.dead) {
      if (!WaitLocked(lock)) return Failed("flush");
    }
    if (st_->closed || h_.dead) return base::New("http2: stream closed");
    return {};
  }

  // The body was read before the handler ran: nothing is left to wait for.
  base::Error SetReadDeadline(const base::http::Deadline&) override { return {}; }
  base::Error SetWriteDeadline(const base::http::Deadline& d) override {
    std::lock_guard lock(h_.mu);
    st_->write_deadline = SteadyFromWall(d);
    st_->write_armed = true;
    return {};
  }
  base::Error ReleaseWorker() override {
    return WorkerPool::ReleaseCurrent() ? base::Error() : base::http::ErrNotSupported;
  }

  // The end of the response (after the handler).
  void Finish() {
    std::lock_guard lock(h_.mu);
    st_->out_done = true;
    if (!h_.dead && !st_->closed && st_->submitted) nghttp2_session_resume_data(h_.s, st_->id);
    h_.Wake();
  }

 private:
  // The write time-out is for a client that does not read: it runs from
  // the answer's first byte, never from the request's start, so that a
  // handler that waited (for the run loop, say) still answers whole. mu
  // held.
  void Arm() {
    if (st_->write_armed) return;
    st_->write_armed = true;
    st_->write_deadline = After(h_.conn.opts->write_timeout);
  }

  // One wait for the stream's bytes to move, counted as its stall.
  bool WaitLocked(std::unique_lock<std::mutex>& lock) {
    if (!st_->stalled_since) st_->stalled_since = std::chrono::steady_clock::now();
    ++st_->waiting_writers;
    bool in_time = true;
    if (!st_->write_deadline) {
      h_.cv.wait(lock);
    } else {
      in_time = h_.cv.wait_until(lock, *st_->write_deadline) == std::cv_status::no_timeout ||
                std::chrono::steady_clock::now() < *st_->write_deadline;
    }
    --st_->waiting_writers;
    return in_time;
  }

  // A write that met the deadline; the stream is reset once its handler
  // returns. mu held.
  base::Error Failed(std::string_view what) {
    st_->write_failed = true;
    h_.Wake();
    return base::Errorf("%s: %w", what, base::http::ErrDeadlineExceeded);
  }

  H2Session& h_;
  std::shared_ptr<H2Stream> st_;
  bool head_;
};

// ---- Requests ------------------------------------------------------------------

void Serve(H2Session& h, const std::shared_ptr<H2Stream>& st, const base::Context& ctx,
           std::shared_ptr<BodyBuffer> body, bool over_budget);

// The request's head as base::http takes it; its body is the caller's.
base::http::Incoming IncomingOf(H2Session& h, const H2Stream& st, const base::Context& ctx) {
  base::http::Incoming in;
  in.method = st.method;
  in.target = st.path;
  in.proto = "HTTP/2.0";
  in.header = st.header;
  if (!in.header.Has("Host") && !st.authority.empty()) in.header.Set("Host", st.authority);
  // A length declared past it is answered 413, unread; a body sent past
  // it is answered so here.
  in.max_body_bytes = BodyLimit(*h.conn.opts, st.path, h.conn.bodies->Cap(h.conn.opts->max_body_bytes));
  in.remote_addr = h.conn.remote_addr;
  in.tls = h.conn.tls;
  in.ctx = ctx;
  return in;
}

// The window a stream's body is sent under, once its head check let it go
// on: what a stream has when the server asks no head check.
constexpr int32_t kStreamWindow = NGHTTP2_INITIAL_WINDOW_SIZE;

void H2Session::CheckHead(const std::shared_ptr<H2Stream>& st) {
  st->checking = true;
  auto [req_ctx, cancel] = base::WithCancel(conn.conn_ctx);
  st->cancel = cancel;
  ++running;
  conn.set_idle(false);
  conn.pool->Submit([self = shared_from_this(), st, ctx = req_ctx]() mutable {
    H2Session& h = *self;
    bool gone;
    {
      std::lock_guard lock(h.mu);
      gone = h.dead || st->closed;
    }
    bool answered = false;
    base::http::HeadOutcome out;
    if (!gone) {
      H2Sink sink(h, st, st->method == "HEAD");
      out = base::http::CheckHead(h.conn.opts->head_check, IncomingOf(h, *st, ctx), sink);
      answered = out.answered;
      if (answered) sink.Finish();
    }
    std::lock_guard lock(h.mu);
    st->checking = false;
    if (answered || gone) {
      // Answered at its head: its body is never taken (its window stays
      // shut), and its stream ends as one answered before its request
      // ended does (OnFrameSend, ResetTime).
      st->dispatched = true;
      st->handler_done = true;
      st->body.reset();
      if (!st->stalled_since) st->stalled_since = std::chrono::steady_clock::now();
    } else {
      st->head_ctx = std::move(out.ctx);
      st->head_header = std::move(out.header);
      if (st->due) {
        h.Dispatch(st);
      } else if (!st->closed && !h.dead) {
        // An increment, not a size: whether or not the client took the
        // shut window of the server's settings yet, this opens a window's
        // worth beyond what it had.
        nghttp2_submit_window_update(h.s, NGHTTP2_FLAG_NONE, st->id, kStreamWindow);
      }
    }
    --h.running;
    h.cv.notify_all();
    h.Wake();
  }, conn.turn_key);
}

void H2Session::Dispatch(const std::shared_ptr<H2Stream>& st) {
  // Called by nghttp2's callbacks, so with mu held.
  if (st->dispatched) return;
  st->dispatched = true;
  base::Context req_ctx;
  if (st->head_ctx) {
    // Its head check made its context (and its cancel).
    req_ctx = *st->head_ctx;
  } else {
    auto [made, cancel] = base::WithCancel(conn.conn_ctx);
    req_ctx = made;
    st->cancel = cancel;
  }
  ++running;
  conn.set_idle(false);
  bool refused = st->over_budget;
  std::shared_ptr<BodyBuffer> body = std::move(st->body);
  if (body && !body->Whole()) refused = true;
  if (refused) body.reset();
  conn.pool->Submit([self = shared_from_this(), st, ctx = req_ctx, body = std::move(body), refused]() mutable {
    H2Session& h = *self;
    bool gone;
    {
      std::lock_guard lock(h.mu);
      gone = h.dead || st->closed;
    }
    // A stream reset, or a connection closed, while its request waited for
    // a worker costs no handler.
    if (!gone) Serve(h, st, ctx, std::move(body), refused);
    body.reset();
    std::lock_guard lock(h.mu);
    st->handler_done = true;
    if (!st->stalled_since) st->stalled_since = std::chrono::steady_clock::now();
    --h.running;
    h.cv.notify_all();
    h.Wake();
  }, conn.turn_key);
}

void Serve(H2Session& h, const std::shared_ptr<H2Stream>& st, const base::Context& ctx,
           std::shared_ptr<BodyBuffer> body, bool over_budget) {
  {
    base::http::Incoming in = IncomingOf(h, *st, ctx);
    in.answer_header = std::move(st->head_header);
    // A request that ended with its head has no body, and so a length of
    // zero; any other one's length is what its DATA frames brought (none
    // read for a declared length past the cap).
    if (!st->end_stream_on_headers) {
      in.body = body;
      if (!in.body) in.body = std::make_shared<base::io::StringReader>("");
    }
    H2Sink sink(h, st, st->method == "HEAD");
    const bool past = body && body->Size() > in.max_body_bytes && in.max_body_bytes > 0;
    if (over_budget || past) {
      const int code = over_budget ? base::http::kStatusServiceUnavailable : base::http::kStatusRequestEntityTooLarge;
      base::http::Header header{{"Content-Type", "text/plain; charset=utf-8"}};
      if (!sink.SendHeader(code, header)) {
        (void)sink.SendBody(past ? TooLargeText(in.max_body_bytes) + "\n"
                                 : base::Sprintf("%d %s\n", code, base::http::StatusText(code)));
      }
    } else {
      (void)base::http::Serve(h.conn.opts->handler, std::move(in), sink);
    }
    sink.Finish();
  }
}

// ---- nghttp2's callbacks (all under mu) ------------------------------------------

H2Session& Of(void* user) { return *static_cast<H2Session*>(user); }

int OnBeginHeaders(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
  if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
  H2Session& h = Of(user);
  if (h.conn.shutting_down()) {
    nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, frame->hd.stream_id, NGHTTP2_REFUSED_STREAM);
    return 0;
  }
  auto st = std::make_shared<H2Stream>();
  st->id = frame->hd.stream_id;
  h.streams[st->id] = st;
  return 0;
}

// A header list past its bound (ServerOptions::max_header_bytes) ends its
// stream here, as it passes the bound, and the kOversizedLists-th of a
// connection ends the connection; the round's decoding stops (and the rest
// of its input waits) once it decoded kHeaderBytesPerRound.
int OnHeader(nghttp2_session* session, const nghttp2_frame* frame, const uint8_t* name, size_t namelen,
             const uint8_t* value, size_t valuelen, uint8_t, void* user) {
  if (frame->hd.type != NGHTTP2_HEADERS) return 0;
  H2Session& h = Of(user);
  const std::size_t cost = namelen + valuelen + 32;
  h.round_header_bytes += cost;
  const int spent = h.round_header_bytes >= kHeaderBytesPerRound ? NGHTTP2_ERR_PAUSE : 0;
  auto st = h.Find(frame->hd.stream_id);
  if (!st) return spent;
  st->header_bytes += cost;
  if (st->header_bytes > static_cast<std::size_t>(h.conn.opts->max_header_bytes)) {
    if (++h.oversized >= kOversizedLists) {
      nghttp2_session_terminate_session(session, NGHTTP2_ENHANCE_YOUR_CALM);
      return NGHTTP2_ERR_CALLBACK_FAILURE;
    }
    nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, st->id, NGHTTP2_ENHANCE_YOUR_CALM);
    return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
  }
  std::string_view k(reinterpret_cast<const char*>(name), namelen);
  std::string v(reinterpret_cast<const char*>(value), valuelen);
  if (k == ":method") {
    st->method = std::move(v);
  } else if (k == ":path") {
    st->path = std::move(v);
  } else if (k == ":scheme") {
    st->scheme = std::move(v);
  } else if (k == ":authority") {
    st->authority = std::move(v);
  } else if (!k.starts_with(":")) {
    st->header.Add(std::string(k), std::move(v));
  }
  return spent;
}

int OnFrameRecv(nghttp2_session*, const nghttp2_frame* frame, void* user) {
  H2Session& h = Of(user);
  auto st = h.Find(frame->hd.stream_id);
  if (!st) return 0;
  bool end = (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
  if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
    h.head_came = true;
    st->end_stream_on_headers = end;
    if (end) {
      h.Dispatch(st);
      return 0;
    }
    const int64_t limit = BodyLimit(*h.conn.opts, st->path, h.conn.bodies->Cap(h.conn.opts->max_body_bytes));
    std::optional<int64_t> declared = DeclaredLength(st->header, limit);
    if (!declared && st->header.Has("Content-Length")) {
      // Over the limit (or malformed): answered 413 without reading it.
      h.Dispatch(st);
      return 0;
    }
    // Ended by the budget for another principal's body: the next round
    // answers it. (With a head check its window is shut until the check
    // lets it go on: what it holds meanwhile is at most what a client sent
    // before it took the server's settings.)
    st->body = std::make_shared<BodyBuffer>(*h.conn.bodies, h.conn.turn_key, limit, declared, h.conn.kick);
    st->body_deadline = After(h.conn.opts->read_timeout);
    if (h.conn.opts->head_check) h.CheckHead(st);
  } else if (end) {  // the last DATA frame, or trailers
    h.Due(st);
  }
  return 0;
}

int OnDataChunk(nghttp2_session* session, uint8_t, int32_t id, const uint8_t* data, size_t len, void* user) {
  H2Session& h = Of(user);
  auto st = h.Find(id);
  if (st && st->dispatched) {
    // The rest of a body answered before it ended, dropped: only the
    // connection's window opens again (OnFrameSend).
    nghttp2_session_consume_connection(session, len);
    return 0;
  }
  // Taken in (or dropped): the window opens again at once.
  nghttp2_session_consume(session, id, len);
  if (!st || !st->body) return 0;
  if (!st->body->Append(std::string_view(reinterpret_cast<const char*>(data), len))) {
    // Refused by the budget, or past the cap: answered now, the rest dropped.
    st->over_budget = st->body->Refused();
    h.Due(st);
  }
  return 0;
}

int OnStreamClose(nghttp2_session*, int32_t id, uint32_t, void* user) {
  H2Session& h = Of(user);
  auto it = h.streams.find(id);
  if (it == h.streams.end()) return 0;
  H2Stream& st = *it->second;
  st.closed = true;
  st.body.reset();
  h.buffered -= std::min(h.buffered, st.Pending());
  st.DropOut();
  if (st.cancel) st.cancel();
  h.streams.erase(it);
  h.cv.notify_all();
  return 0;
}

// A stream answered before its request ended (a body refused, or past its
// cap) drops the rest of its body as it comes and opens no more of its
// window for it: its client sends no more than that window, while the
// connection's window, opened again, keeps its other streams flowing. A
// client that reads the answer ends the stream itself (this curl stops
// sending at an error and ends its request); one that does not is reset,
// with no error, once the read time-out passed from its answer, or at
// once when the server stops (ResetTime). Never earlier: this curl drops
// the answer of a stream reset before it read that answer, and fails the
// transfer, even when the reset came after the answer and its window was
// spent.
int OnFrameSend(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
  const bool ends = (frame->hd.type == NGHTTP2_DATA || frame->hd.type == NGHTTP2_HEADERS) &&
                    (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
  if (!ends) return 0;
  H2Session& h = Of(user);
  auto st = h.Find(frame->hd.stream_id);
  if (!st) return 0;
  st->answered = true;
  if (nghttp2_session_get_stream_remote_close(session, st->id) != 0) return 0;
  // Its request has not ended: the next round's sweep keeps its time.
  st->linger_until = After(h.conn.opts->read_timeout);
  if (!st->linger_until) st->linger_until = std::chrono::steady_clock::now() + kLingerTime;
  h.Wake();
  return 0;
}

H2Session::Sweep H2Session::ResetStalled(SteadyTime now) {
  Sweep out;
  int reset = 0, open = 0;
  for (auto& [id, st] : streams) {
    if (st->closed) continue;
    const bool answered = st->answered;
    if (!answered) ++open;
    std::optional<SteadyTime> at = ResetTime(*st);
    if (!at) continue;
    if (*at > now) {
      out.next = Earlier(out.next, at);
      continue;
    }
    // Its bytes go now; the frame goes out whatever the window. An answer
    // whole on the wire stands: its client is only told to stop sending.
    nghttp2_submit_rst_stream(s, NGHTTP2_FLAG_NONE, st->id, answered ? NGHTTP2_NO_ERROR : NGHTTP2_CANCEL);
    st->closed = true;
    st->body.reset();
    buffered -= std::min(buffered, st->Pending());
    st->DropOut();
    if (st->cancel) st->cancel();
    if (!answered) ++reset;
  }
  if (reset > 0) {
    stalled = true;
    cv.notify_all();
  }
  out.all_reset = reset > 0 && reset == open;
  return out;
}

H2Driver::Next H2Session::Step(uint32_t events) {
  Next next;
  const SteadyTime now = std::chrono::steady_clock::now();
  // A deadline passed: the connection's (idle too long, or the socket took
  // nothing for the write time-out) ends it; a stalled stream's resets
  // that stream, below.
  if (events == 0) {
    bool idle_over = was_idle && conn.opts->read_timeout > base::Duration() &&
                     now >= idle_since + std::chrono::nanoseconds(conn.opts->read_timeout.Nanoseconds());
    bool blocked_over = wire_off < wire.size() && blocked_since && conn.opts->write_timeout > base::Duration() &&
                        now >= *blocked_since + std::chrono::nanoseconds(conn.opts->write_timeout.Nanoseconds());
    if (idle_over || blocked_over) {
      next.done = true;
      return next;
    }
  }
  // A frame or header block left unfinished past its time ends the
  // connection, however slowly its bytes still trickle in.
  if (owed_until && now >= *owed_until) {
    next.done = true;
    return next;
  }
  FdStream& stream = *conn.stream;

  // In: what the last round left, then whatever is there now (TLS may hold
  // bytes already read). A round reads and decodes a bounded amount; the
  // poller comes back for the rest.
  round_header_bytes = 0;
  char buf[16384];
  for (int i = 0;; ++i) {
    if (i == kReadsPerRound) {
      Wake();
      break;
    }
    const bool left = in_off < in.size();
    std::string_view chunk;
    if (left) {
      chunk = std::string_view(in).substr(in_off);
    } else {
      boost::system::error_code ec;
      stream.deadline = std::chrono::steady_clock::now();
      std::size_t n = stream.ReadSome(buf, sizeof buf, ec);
      if (ec == boost::asio::error::timed_out) break;
      if (ec || n == 0) {
        next.done = true;
        return next;
      }
      chunk = std::string_view(buf, n);
      scan.Feed(chunk);
      fresh = false;
    }
    std::lock_guard lock(mu);
    ssize_t took = nghttp2_session_mem_recv(s, reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size());
    if (took >= 0) {
      const auto used = static_cast<std::size_t>(took);
      if (left) {
        in_off += used;
        if (in_off == in.size()) {
          in.clear();
          in_off = 0;
        }
      } else if (used < chunk.size()) {
        in.assign(chunk.substr(used));
        in_off = 0;
      }
      if (used == chunk.size()) continue;
      // The round's decoding is spent: the rest after the others' rounds.
      Wake();
      break;
    }
    // A fatal error of the session (a header field its decoder refuses,
    // a protocol error, header lists past their bound again and again):
    // nghttp2 has queued a GOAWAY saying why; it goes out, as far as the
    // socket takes it now, before the connection closes.
    for (;;) {
      const uint8_t* data = nullptr;
      ssize_t m = nghttp2_session_mem_send(s, &data);
      if (m <= 0) break;
      wire.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(m));
    }
    (void)WriteSome(stream, std::string_view(wire).substr(wire_off));
    next.done = true;
    return next;
  }

  // Out: whatever nghttp2 has to send, handlers' bytes included, as far as
  // the socket takes it.
  bool idle;
  bool over;
  // Takes frames from nghttp2 into the wire until it has none or the wire
  // holds its cap (with mu held); whether the cap stopped it.
  auto fill = [&] {
    while (wire.size() - wire_off < kWireBuffer) {
      const uint8_t* data = nullptr;
      ssize_t n = nghttp2_session_mem_send(s, &data);
      if (n <= 0) return false;
      wire.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
    }
    return true;
  };
  bool capped = false;
  Sweep sweep;
  {
    std::lock_guard lock(mu);
    // A body the budget ended to make room for another principal's is
    // answered now, the rest of it dropped.
    for (auto& [id, st] : streams) {
      if (!st->closed && !st->dispatched && st->body && st->body->Refused()) {
        st->over_budget = true;
        Dispatch(st);
      }
    }
    // A connection none of whose streams moves is of no use to its client.
    sweep = ResetStalled(now);
    if (sweep.all_reset && !going_away) {
      going_away = true;
      nghttp2_submit_goaway(s, NGHTTP2_FLAG_NONE, nghttp2_session_get_last_proc_stream_id(s), NGHTTP2_NO_ERROR,
                            nullptr, 0);
    }
    if (!going_away && conn.shutting_down()) {
      going_away = true;
      nghttp2_submit_goaway(s, NGHTTP2_FLAG_NONE, nghttp2_session_get_last_proc_stream_id(s), NGHTTP2_NO_ERROR,
                            nullptr, 0);
    }
    capped = fill();
    cv.notify_all();  // buffers drained: waiting writers go on
    idle = running == 0 && streams.empty();
    // Owing a frame, a header block or a body, and running nothing, it has
    // no standing at the cap: it is what gives way first.
    const bool owes = scan.Owing() || std::any_of(streams.begin(), streams.end(), [](const auto& e) {
                        return !e.second->closed && !e.second->dispatched;
                      });
    conn.set_proven(fresh || (head_came && (!owes || running > 0)));
    over = (idle && going_away) || (!nghttp2_session_want_read(s) && !nghttp2_session_want_write(s) && running == 0);
  }
  // What the cap held back goes out too while the socket takes it all: the
  // poller waits for writability only while the wire is not empty, so
  // frames left in nghttp2 behind a flushed wire would wait for the peer,
  // which may be waiting for them (a large body stalled so).
  for (int round = 0;; ++round) {
    if (wire_off < wire.size()) {
      WriteSomeResult w = WriteSome(stream, std::string_view(wire).substr(wire_off));
      if (w.err) {
        next.done = true;
        return next;
      }
      wire_off += w.n;
      if (wire_off == wire.size()) {
        wire.clear();
        wire_off = 0;
        blocked_since.reset();
      } else if (w.n > 0 || !blocked_since) {
        // The write time-out counts from the socket's last progress.
        blocked_since = std::chrono::steady_clock::now();
      }
    }
    if (!wire.empty() || !capped) break;
    if (round == kWritesPerRound) {
      Wake();  // more to send: another round, after the other connections'
      break;
    }
    std::lock_guard lock(mu);
    capped = fill();
    cv.notify_all();
  }
  bool flushed = wire.empty();
  if (over && flushed) {
    next.done = true;
    return next;
  }
  conn.set_idle(idle);
  if (idle && !was_idle) idle_since = std::chrono::steady_clock::now();
  was_idle = idle;

  // An idle connection (no stream open) ends after the read time-out, as a
  // kept-alive HTTP/1.1 one does; one whose socket takes nothing ends after
  // the write time-out.
  next.events = EPOLLIN | (flushed ? 0u : uint32_t{EPOLLOUT});
  if (idle && conn.opts->read_timeout > base::Duration()) {
    next.deadline = idle_since + std::chrono::nanoseconds(conn.opts->read_timeout.Nanoseconds());
  }
  if (!flushed && blocked_since && conn.opts->write_timeout > base::Duration()) {
    next.deadline =
        Earlier(next.deadline, *blocked_since + std::chrono::nanoseconds(conn.opts->write_timeout.Nanoseconds()));
  }
  if (!scan.Owing()) {
    owed_until.reset();
  } else if (!owed_until) {
    owed_until = Earlier(After(conn.opts->read_header_timeout), After(conn.opts->read_timeout));
  }
  next.deadline = Earlier(Earlier(next.deadline, sweep.next), owed_until);
  return next;
}

void H2Session::End() {
  // The connection is gone: every request's context ends and every waiting
  // handler gives up; the session goes with the last of them.
  std::lock_guard lock(mu);
  dead = true;
  for (auto& [id, st] : streams) {
    st->closed = true;
    if (st->cancel) st->cancel();
  }
  cv.notify_all();
}

}  // namespace

std::shared_ptr<H2Driver> StartH2(H2Conn c) {
  auto h = std::make_shared<H2Session>(std::move(c));
  nghttp2_session_callbacks* cbs = nullptr;
  nghttp2_session_callbacks_new(&cbs);
  nghttp2_session_callbacks_set_on_begin_headers_callback(cbs, &OnBeginHeaders);
  nghttp2_session_callbacks_set_on_header_callback(cbs, &OnHeader);
  nghttp2_session_callbacks_set_on_frame_recv_callback(cbs, &OnFrameRecv);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cbs, &OnDataChunk);
  nghttp2_session_callbacks_set_on_stream_close_callback(cbs, &OnStreamClose);
  nghttp2_session_callbacks_set_on_frame_send_callback(cbs, &OnFrameSend);
  nghttp2_option* opt = nullptr;
  nghttp2_option_new(&opt);
  nghttp2_option_set_no_auto_window_update(opt, 1);
  nghttp2_option_set_max_deflate_dynamic_table_size(opt, 4096);
  int rv = nghttp2_session_server_new2(&h->s, cbs, h.get(), opt);
  nghttp2_option_del(opt);
  nghttp2_session_callbacks_del(cbs);
  if (rv != 0) {
    h->conn.finished = nullptr;  // never started: the caller ends the connection itself
    return nullptr;
  }
  // With a head check no stream may send its body before the check lets
  // it: each stream's window opens then (CheckHead).
  nghttp2_settings_entry settings[] = {
      {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, static_cast<uint32_t>(h->conn.opts->max_h2_streams)},
      {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, static_cast<uint32_t>(h->conn.opts->max_header_bytes)},
      {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 0},
  };
  nghttp2_submit_settings(h->s, NGHTTP2_FLAG_NONE, settings, h->conn.opts->head_check ? 3 : 2);
  return h;
}

}  // namespace network::http

// HTTP/1.1 on a served connection: its heads read on the poller as they
// come, its bodies read whole within the budget, each request run on the
// pool and answered through its sink, and the linger after an answer that
// leaves the client's bytes unread.
#include <openssl/ssl.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <cerrno>
#include <chrono>
#include <limits>
#include <stdexcept>

#include "base/format.h"
#include "base/http/adapter.h"
#include "base/strings.h"
#include "network/http/connection_internal.h"

namespace network::http {

namespace {

bool BodyAllowed(int code, bool head) {
  if (head) return false;
  if (code >= 100 && code < 200) return false;
  return code != 204 && code != 304;
}

}  // namespace

// The response side of one request.
class ConnSink final : public base::http::ResponseSink {
 public:
  // The write time-out runs from the answer's first byte out: it is for a
  // client that does not read, and a handler that waited (for the run loop,
  // say) before it answered still answers whole.
  ConnSink(const FdStream& stream, bool head, bool http11, base::Duration write_timeout)
      : stream_(stream), head_(head), http11_(http11), write_timeout_(write_timeout) {}

  bool close_after = false;  // the connection ends with this response

  base::Error SendHeader(int code, const base::http::Header& header) override {
    code_ = code;
    std::string out = base::Sprintf("HTTP/1.1 %03d %s\r\n", code, base::http::StatusText(code));
    base::http::Header h = header;
    bool allowed = BodyAllowed(code, head_);
    if (allowed && !h.Has("Content-Length")) {
      if (http11_) {
        chunked_ = true;
        h.Set("Transfer-Encoding", "chunked");
      } else {
        close_after = true;
      }
    }
    if (close_after) h.Set("Connection", "close");
    for (const auto& [key, values] : h) {
      for (const auto& v : values) out += key + ": " + v + "\r\n";
    }
    out += "\r\n";
    buf_ += out;
    if (code >= 100 && code < 200) return Flush();
    return {};
  }

  base::Error SendBody(std::string_view data) override {
    if (data.empty()) return {};
    if (chunked_) {
      buf_ += base::Sprintf("%x\r\n", data.size());
      buf_ += data;
      buf_ += "\r\n";
    } else {
      buf_ += data;
    }
    if (buf_.size() >= 4096) return Flush();
    return {};
  }

  base::Error Flush() override {
    if (buf_.empty()) return err_;
    if (err_) return err_;
    if (!armed_) {
      armed_ = true;
      write_deadline_ = After(write_timeout_);
    }
    err_ = WriteAll(stream_, buf_, write_deadline_);
    buf_.clear();
    return err_;
  }

  // The body was read before the handler ran: nothing is left to wait for.
  base::Error SetReadDeadline(const base::http::Deadline&) override { return {}; }
  base::Error SetWriteDeadline(const base::http::Deadline& d) override {
    write_deadline_ = SteadyFromWall(d);
    armed_ = true;
    return {};
  }
  base::Error ReleaseWorker() override {
    return WorkerPool::ReleaseCurrent() ? base::Error() : base::http::ErrNotSupported;
  }

  // Ends the response: the last chunk of a chunked body, then everything out.
  base::Error Finish() {
    if (chunked_ && !err_) buf_ += "0\r\n\r\n";
    return Flush();
  }

 private:
  const FdStream& stream_;
  bool head_;
  bool http11_;
  base::Duration write_timeout_;
  // The deadline of the answer's writes: armed by its first write, or set
  // by the handler.
  std::optional<SteadyTime> write_deadline_;
  bool armed_ = false;
  bool chunked_ = false;
  int code_ = 0;
  std::string buf_;
  base::Error err_;
};

namespace {


// What a connection closing with its client's bytes unread (a body refused
// or past its cap) still reads and drops, at most, before it closes: enough
// for a client that writes a refused body whole before it reads the answer.
// Its time is kLingerTime.
constexpr int64_t kLingerBytes = 256 << 10;

// Body bytes one round of a connection on the poller takes at most, as much
// as an HTTP/2 round reads: a client that sends as fast as it is read never
// leaves its socket empty, and the rest waits for its next round, after the
// other connections' (the poller serves every one).
constexpr std::size_t kBodyBytesPerRound = 256 << 10;

void WritePlainError(const FdStream& s, int code, std::string_view text) {
  std::string body = std::string(text) + "\n";
  std::string out = base::Sprintf(
      "HTTP/1.1 %03d %s\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\nContent-Length: %d\r\n\r\n",
      code, base::http::StatusText(code), body.size());
  (void)WriteAll(s, out + body, std::chrono::steady_clock::now() + std::chrono::seconds(5));
}

}  // namespace

void Server::Impl::Connection::Head(uint32_t events) {
  if (events == 0) {  // the head's time ran out
    End();
    return;
  }
  if (!parser) {
    if (srv.ShuttingDown()) {
      End();
      return;
    }
    parser = std::make_unique<Parser>();
    parser->header_limit(static_cast<std::uint32_t>(srv.opts.max_header_bytes));
    // base::http enforces its own cap. (No limit at all, boost::none, is
    // compared as smaller than any length by this Beast version.)
    parser->body_limit(std::numeric_limits<std::uint64_t>::max());
    head_deadline = Earlier(After(srv.opts.read_header_timeout), After(srv.opts.read_timeout));
    request_deadline = After(srv.opts.read_timeout);
  }
  // What is there now; the rest is waited for on the poller.
  stream.deadline = std::chrono::steady_clock::now();
  boost::system::error_code ec;
  if (buffer.size() == 0) {
    // An idle connection until its first byte (Shutdown may close it).
    auto mb = buffer.prepare(4096);
    std::size_t n = stream.read_some(mb, ec);
    buffer.commit(n);
    if (ec == boost::asio::error::timed_out) {
      Wait(EPOLLIN, head_deadline);
      return;
    }
    if (ec || n == 0) {
      End();
      return;
    }
  }
  // Busy reading what came: while the head it reads is all there, it keeps
  // its standing at the cap, its request under way.
  state = ConnState::kActive;
  try {
    bhttp::read_header(stream, buffer, *parser, ec);
  } catch (const std::length_error&) {
    // The parser's fields hold a name or value of at most 64 KiB, whatever
    // the head's limit: a longer one is refused like an over-long head.
    Refuse(431, "431 Request Header Fields Too Large");
    return;
  }
  if (ec == boost::asio::error::timed_out) {
    // Owing the rest of its head, it has no standing until its request
    // runs: it gives way first.
    proven = false;
    Wait(EPOLLIN, head_deadline);
    return;
  }
  if (ec == bhttp::error::header_limit) {
    Refuse(431, "431 Request Header Fields Too Large");
    return;
  }
  if (ec) {
    if (ec != boost::asio::error::eof && ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message) {
      Refuse(400, "400 Bad Request");
    } else {
      End();
    }
    return;
  }
  StartBody();
}

void Server::Impl::Connection::StartBody() {
  body.reset();
  head_ctx.reset();
  head_cancel = nullptr;
  head_header = {};
  body_read = parser->is_done();
  if (body_read) {
    Run();
    return;
  }
  // Owing its body, it has no standing until its request runs.
  proven = false;
  auto& msg = parser->get();
  base::http::Header header;
  for (const auto& f : msg) {
    std::string_view name(f.name_string().data(), f.name_string().size());
    std::string_view value(f.value().data(), f.value().size());
    if (base::EqualFold(name, "Content-Length")) header.Add("Content-Length", std::string(value));
  }
  const int64_t limit =
      BodyLimit(srv.opts, std::string_view(msg.target()), srv.bodies->Cap(srv.opts.max_body_bytes));
  if (!DeclaredLength(header, limit) && header.Has("Content-Length")) {
    // Over the limit (or malformed): answered without reading it.
    Run();
    return;
  }
  if (srv.opts.head_check) {
    CheckHead();
    return;
  }
  ReadBody();
}

namespace {

// The head as base::http takes it; its body is the caller's.
base::http::Incoming IncomingOf(const Parser& parser, const ServerOptions& opts, BodyBudget& bodies,
                                const std::string& remote, std::shared_ptr<const base::http::ConnectionState> tls) {
  const auto& msg = parser.get();
  base::http::Incoming in;
  in.method = std::string(msg.method_string());
  in.target = std::string(msg.target());
  in.proto = msg.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
  for (const auto& f : msg) {
    std::string name(f.name_string());
    std::string value(f.value());
    // Answered by the server itself, when the body is to be read.
    if (base::EqualFold(name, "Expect") && base::EqualFold(value, "100-continue")) continue;
    in.header.Add(name, value);
  }
  // A length declared past it is answered 413, unread.
  in.max_body_bytes = BodyLimit(opts, in.target, bodies.Cap(opts.max_body_bytes));
  in.remote_addr = remote;
  in.tls = std::move(tls);
  return in;
}

}  // namespace

void Server::Impl::Connection::CheckHead() {
  // The check may wait for its turn on the run loop: not on the poller.
  phase = Phase::kBusy;
  srv.pool->Submit(
      [self = shared_from_this()] {
        Connection& c = *self;
        base::http::Incoming in = IncomingOf(*c.parser, c.srv.opts, *c.srv.bodies, c.remote, c.tls);
        auto [req_ctx, cancel] = base::WithCancel(c.conn_ctx);
        in.ctx = req_ctx;
        bool watch = false;
        {
          std::lock_guard lock(c.watch_mu);
          if (c.hungup) {
            cancel();
          } else {
            c.req_cancel = cancel;
            watch = true;
          }
        }
        if (watch) c.Wait(EPOLLRDHUP, std::nullopt);
        // An answer here is the request's last: the body it leaves unread
        // ends the connection.
        ConnSink sink(c.stream, in.method == "HEAD", c.parser->get().version() >= 11, c.srv.opts.write_timeout);
        sink.close_after = true;
        base::http::HeadOutcome out = base::http::CheckHead(c.srv.opts.head_check, std::move(in), sink);
        if (out.answered && !out.err) out.err = sink.Finish();
        {
          std::lock_guard lock(c.watch_mu);
          c.req_cancel = nullptr;
        }
        std::lock_guard lock(c.drive);
        if (out.answered) {
          cancel();
          if (out.err) {
            c.End();
          } else {
            c.Linger();
          }
          return;
        }
        c.head_ctx = std::move(out.ctx);
        c.head_cancel = cancel;
        c.head_header = std::move(out.header);
        c.ReadBody();
      },
      turn_key);
}

void Server::Impl::Connection::ReadBody() {
  auto& msg = parser->get();
  base::http::Header header;
  bool expect_continue = false;
  for (const auto& f : msg) {
    std::string_view name(f.name_string().data(), f.name_string().size());
    std::string_view value(f.value().data(), f.value().size());
    if (base::EqualFold(name, "Content-Length")) header.Add("Content-Length", std::string(value));
    if (base::EqualFold(name, "Expect") && base::EqualFold(value, "100-continue")) expect_continue = msg.version() >= 11;
  }
  const int64_t limit =
      BodyLimit(srv.opts, std::string_view(msg.target()), srv.bodies->Cap(srv.opts.max_body_bytes));
  std::optional<int64_t> declared = DeclaredLength(header, limit);
  // Ended by the budget for another principal's body: woken to refuse it.
  body = std::make_shared<BodyBuffer>(*srv.bodies, turn_key, limit, declared,
                                      [w = weak_from_this(), poller = srv.poller.get()] {
                                        if (auto self = w.lock()) poller->Kick(self);
                                      });
  if (expect_continue && !body->Full()) {
    // The client waits for this before it sends the body; a socket that
    // cannot take these few bytes at once belongs to no client worth one.
    constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    WriteSomeResult w = WriteSome(stream, kContinue);
    if (w.err || w.n != kContinue.size()) {
      End();
      return;
    }
  }
  phase = Phase::kBody;
  Body(EPOLLIN);
}

void Server::Impl::Connection::Body(uint32_t events) {
  if (events == 0) {  // the request's time ran out
    End();
    return;
  }
  // What is there now, a round's share at most; the rest is waited for on
  // the poller.
  const SteadyTime now = std::chrono::steady_clock::now();
  if (request_deadline && now >= *request_deadline) {
    End();
    return;
  }
  stream.deadline = now;
  for (std::size_t taken = 0; !parser->is_done() && !body->Full();) {
    if (taken >= kBodyBytesPerRound) {
      // TLS may hold bytes the socket no longer shows: kicked, not watched.
      srv.poller->Kick(shared_from_this());
      return;
    }
    std::span<char> room = body->Room();
    if (room.empty()) {
      // The budget holds no room for it: refused, unread.
      body.reset();
      Refuse(base::http::kStatusServiceUnavailable, "503 Service Unavailable");
      return;
    }
    parser->get().body().data = room.data();
    parser->get().body().size = room.size();
    boost::system::error_code ec;
    bhttp::read_some(stream, buffer, *parser, ec);
    const std::size_t got = room.size() - parser->get().body().size;
    body->Commit(got);
    taken += got;
    if (ec == bhttp::error::need_buffer) continue;
    if (ec == boost::asio::error::timed_out) {
      Wait(EPOLLIN, request_deadline);
      return;
    }
    if (ec == boost::asio::error::eof || ec == bhttp::error::partial_message) {
      End();
      return;
    }
    if (ec) {
      body.reset();
      Refuse(400, "400 Bad Request");
      return;
    }
  }
  // Whole, or past the limit, unless the budget ended it first; one past
  // the limit is answered without a handler, and the connection ends after
  // the answer.
  if (!body->Whole()) {
    body.reset();
    Refuse(base::http::kStatusServiceUnavailable, "503 Service Unavailable");
    return;
  }
  body_read = parser->is_done();
  if (!body_read) {
    const int64_t limit =
        BodyLimit(srv.opts, std::string_view(parser->get().target()), srv.bodies->Cap(srv.opts.max_body_bytes));
    body.reset();
    Refuse(base::http::kStatusRequestEntityTooLarge, TooLargeText(limit));
    return;
  }
  Run();
}

void Server::Impl::Connection::Run() {
  proven = true;
  phase = Phase::kBusy;
  srv.pool->Submit([self = shared_from_this()] { self->Request(); }, turn_key);
}

void Server::Impl::Connection::Refuse(int code, std::string_view text) {
  // The answer may wait for the socket: not on the poller.
  phase = Phase::kBusy;
  srv.pool->Submit(
      [self = shared_from_this(), code, text = std::string(text)] {
        WritePlainError(self->stream, code, text);
        std::lock_guard lock(self->drive);
        self->Linger();
      },
      turn_key);
}

void Server::Impl::Connection::Request() {
  auto& msg = parser->get();
  base::http::Incoming in = IncomingOf(*parser, srv.opts, *srv.bodies, remote, tls);
  base::CancelFunc cancel;
  if (head_ctx) {
    // Its head check made its context, and its cancel.
    in.ctx = std::move(*head_ctx);
    cancel = std::move(head_cancel);
    in.answer_header = std::move(head_header);
    head_ctx.reset();
  } else {
    auto [req_ctx, made] = base::WithCancel(conn_ctx);
    in.ctx = req_ctx;
    cancel = made;
  }

  bool head = in.method == "HEAD";
  ConnSink sink(stream, head, msg.version() >= 11, srv.opts.write_timeout);
  // The body read whole, within the budget, before the request came here;
  // what it holds goes back when the request is done.
  std::shared_ptr<BodyBuffer> held = std::move(body);
  if (held) {
    in.body = held;
  } else {
    in.body = std::make_shared<base::io::StringReader>("");
  }
  bool keep_alive = msg.keep_alive();
  if (srv.ShuttingDown()) keep_alive = false;
  if (!keep_alive) sink.close_after = true;

  bool watch = false;
  {
    std::lock_guard lock(watch_mu);
    if (hungup) {
      cancel();
    } else {
      req_cancel = cancel;
      watch = true;
    }
  }
  if (watch) Wait(EPOLLRDHUP, std::nullopt);
  base::Error err = base::http::Serve(srv.opts.handler, std::move(in), sink);
  if (!err) err = sink.Finish();
  {
    std::lock_guard lock(watch_mu);
    req_cancel = nullptr;
  }
  cancel();
  // A body left unread (past the cap) ends the connection.
  bool close = err || sink.close_after || !body_read;
  held.reset();
  std::lock_guard lock(drive);
  if (close) {
    if (!err && !body_read) {
      Linger();
    } else {
      End();
    }
    return;
  }
  parser.reset();
  Idle();
  phase = Phase::kHead;
  Head(EPOLLIN);
}

void Server::Impl::Connection::Linger() {
  // A close with the client's bytes still unread resets the connection: a
  // unix peer's read then fails before it reads the answer, and over TCP
  // the reset may destroy the answer in flight. So the answer ends with an
  // end of stream (TLS's close_notify first), and what the client still
  // sends is read and dropped, within a bound, on the poller, until it
  // closes too.
  if (phase == Phase::kEnded) return;
  if (stream.ssl != nullptr) {
    SSL_shutdown(stream.ssl);
    SSL_free(stream.ssl);
    stream.ssl = nullptr;
  }
  if (::shutdown(fd, SHUT_WR) != 0) {
    End();
    return;
  }
  phase = Phase::kLinger;
  linger_left = kLingerBytes;
  linger_deadline = std::chrono::steady_clock::now() + kLingerTime;
  Drain(EPOLLIN);
}

void Server::Impl::Connection::Drain(uint32_t events) {
  if (events == 0) {  // its time is over
    End();
    return;
  }
  char buf[16384];
  while (linger_left > 0) {
    // The bytes as they are on the wire: TLS records are dropped unread.
    ssize_t r = ::recv(fd, buf, static_cast<std::size_t>(std::min<int64_t>(linger_left, sizeof buf)), MSG_DONTWAIT);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      Wait(EPOLLIN, linger_deadline);
      return;
    }
    if (r <= 0) break;  // the client closed too, or the connection failed
    linger_left -= r;
  }
  End();
}

}  // namespace network::http

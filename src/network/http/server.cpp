// The server: its accept loop, each connection's start, the dispatch of
// its phases on the poller and its end, and the stop. The pieces a
// connection goes through are apart: the slots at the caps (slots.cpp), the
// TLS handshake (tls.cpp), HTTP/1.1 (http1.cpp), HTTP/2 sessions (h2.cpp);
// the listeners are listen.cpp's, the socket's reads and writes stream.cpp's,
// the pool and the poller workers.cpp's, the body budget budget.cpp's.
#include "network/http/server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "base/http/share.h"
#include "base/net.h"
#include "network/http/connection_internal.h"

namespace network::http {

const base::Error ErrServerClosed = base::New("http: Server closed");

namespace {

class ServedConnImpl final : public ServedConn {
 public:
  ServedConnImpl(std::shared_ptr<Conn> c, std::string network, std::shared_ptr<const base::http::ConnectionState> tls)
      : c_(std::move(c)), network_(std::move(network)), tls_(std::move(tls)) {}
  int Fd() const override { return c_->fd; }
  std::string Network() const override { return network_; }
  base::Error Close() override {
    c_->Hangup();
    return {};
  }
  std::shared_ptr<const base::http::ConnectionState> TLS() const override { return tls_; }

 private:
  std::shared_ptr<Conn> c_;
  std::string network_;
  std::shared_ptr<const base::http::ConnectionState> tls_;
};

// Out of descriptors, the longest an accept waits for a connection to end
// before it tries again.
constexpr auto kNoDescriptorsPause = std::chrono::milliseconds(20);

}  // namespace

Server::Impl::~Impl() {
  if (ssl_ctx != nullptr) SSL_CTX_free(ssl_ctx);
}

struct Server::Impl::Reaper final : Watched {
  explicit Reaper(Impl& s) : srv(s) {}
  void Ready(uint32_t) override {
    std::list<std::shared_ptr<Connection>> going;
    {
      std::lock_guard lock(srv.mu);
      going.swap(srv.ended);
    }
    // Freed here, mu free: each counts out of the gauge as it goes.
  }
  Impl& srv;
};

void Server::Impl::Connection::Start() {
  counted.gauge = srv.open;
  srv.open->Add(1);
  std::tie(conn_ctx, conn_cancel) = base::WithCancel(srv.opts.base_context);
  if (srv.opts.conn_context) conn_ctx = srv.opts.conn_context(conn_ctx, fd);
  stream.fd = fd;
  if (network.empty()) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    network = ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0 && ss.ss_family != AF_UNIX ? "tcp" : "unix";
  }
  if (ucred peer{}; network == "unix" && [&] {
        socklen_t len = sizeof peer;
        return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0;
      }()) {
    turn_key = "uid " + std::to_string(peer.uid);
    conn_ctx = base::http::WithPrincipal(conn_ctx, turn_key);
  }
  // Nothing waits on the socket itself: the poller does.
  if (int flags = ::fcntl(fd, F_GETFL); !(flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  std::lock_guard lock(drive);
  if (srv.ssl_ctx == nullptr) {
    if (!Admit()) {
      End();
      return;
    }
    Served();
    if (h2_without_tls) {
      StartH2();
      return;
    }
    phase = Phase::kHead;
    Head(EPOLLIN);
    return;
  }
  phase = Phase::kHandshake;
  handshake_deadline = srv.opts.handshake_timeout > base::Duration()
                           ? After(srv.opts.handshake_timeout)
                           : Earlier(After(srv.opts.read_header_timeout), After(srv.opts.read_timeout));
  // No TLS session before the hello's first record is whole: a handshake
  // that never gets that far then costs an accept and a close, and the
  // backlog that such handshakes crowd empties as fast as it may.
  if (hello) {
    QueueHandshake(EPOLLIN);
  } else {
    Wait(EPOLLIN, handshake_deadline);
  }
}

void Server::Impl::Connection::Ready(uint32_t events) {
  if (phase == Phase::kBusy) {
    if (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
      std::lock_guard lock(watch_mu);
      hungup = true;
      if (req_cancel) req_cancel();
    }
    return;
  }
  if (phase == Phase::kHandshake) {
    HandshakeReady(events);
    return;
  }
  std::lock_guard lock(drive);
  switch (phase.load()) {
    case Phase::kHandshake:  // not back once left
      break;
    case Phase::kHead:
      Head(events);
      break;
    case Phase::kBody:
      Body(events);
      break;
    case Phase::kH2:
      H2Round(events);
      break;
    case Phase::kLinger:
      Drain(events);
      break;
    case Phase::kBusy:  // a request started meanwhile: an old wait's event
    case Phase::kEnded:
      break;
  }
}

void Server::Impl::Connection::Served() {
  if (network == "tcp") {
    // Set only now: a handshake that never finishes costs no more than its
    // accept.
    remote = base::RemoteAddr(fd);
    // Small answers go out at once, as every HTTP server's do.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A peer that vanished without a word (a machine gone to sleep, a
    // cable pulled) ends its connection: probes after a minute idle, a
    // few more 15 s apart. Long-lived answers (event streams) write
    // nothing for hours and would otherwise hold their worker for ever.
    int idle = 60, interval = 15, count = 4;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
  }
  if (srv.opts.served_conn_context) {
    conn_ctx = srv.opts.served_conn_context(conn_ctx, std::make_shared<ServedConnImpl>(shared_from_this(), network, tls));
  }
}

void Server::Impl::Connection::StartH2() {
  phase = Phase::kH2;
  state = ConnState::kActive;
  Poller* poller = srv.poller.get();
  h2 = network::http::StartH2({.fd = fd,
                               .stream = &stream,
                               .conn_ctx = conn_ctx,
                               .tls = tls,
                               .remote_addr = remote,
                               .opts = &srv.opts,
                               .pool = srv.pool.get(),
                               .bodies = srv.bodies.get(),
                               .turn_key = turn_key,
                               .shutting_down = [s = &srv] { return s->ShuttingDown(); },
                               .set_idle =
                                   [this](bool idle) {
                                     if (idle) {
                                       Idle();
                                     } else {
                                       state = ConnState::kActive;
                                     }
                                   },
                               .set_proven = [this](bool p) { proven = p; },
                               .kick =
                                   [w = weak_from_this(), poller] {
                                     if (auto self = w.lock()) poller->Kick(self);
                                   },
                               // The session keeps the connection until it goes.
                               .finished = [self = shared_from_this()] { self->MarkFinished(); }});
  if (!h2) {
    End();
    return;
  }
  H2Round(EPOLLIN);
}

void Server::Impl::Connection::H2Round(uint32_t events) {
  H2Driver::Next next = h2->Step(events);
  if (next.done) {
    End();
    return;
  }
  Wait(next.events, next.deadline);
}

void Server::Impl::Connection::End() {
  if (phase == Phase::kEnded) return;
  phase = Phase::kEnded;
  srv.poller->Forget(fd);
  // An HTTP/2 session's requests end; it goes when their handlers return.
  std::shared_ptr<H2Driver> session = std::move(h2);
  if (session) session->End();
  if (stream.ssl != nullptr) {
    // A close_notify if the socket takes it at once; never waits.
    if (tls) SSL_shutdown(stream.ssl);
    SSL_free(stream.ssl);
    stream.ssl = nullptr;
  }
  state = ConnState::kClosed;
  {
    std::lock_guard lock(srv.mu);
    srv.ReleaseSlots(*this);
  }
  if (conn_cancel) conn_cancel();
  conn_ctx = base::Context();
  CloseFd();
  if (!session) MarkFinished();
}

Server::Server(ServerOptions options) : impl_(std::make_shared<Impl>()) {
  impl_->opts = std::move(options);
  // The configuration lives in opts for as long as the context refers to it.
  if (impl_->opts.tls) impl_->ssl_ctx = NewServerContext(*impl_->opts.tls);
  impl_->poller = std::make_unique<Poller>();
  impl_->pool = std::make_unique<WorkerPool>(impl_->opts.max_workers);
  if (impl_->ssl_ctx != nullptr) {
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    const int threads = impl_->opts.handshake_threads > 0 ? impl_->opts.handshake_threads : std::max(2, cores);
    impl_->handshakers = std::make_unique<WorkerPool>(threads);
  }
  impl_->bodies = std::make_unique<BodyBudget>(impl_->opts.max_buffered_bodies);
  impl_->slots = std::make_unique<base::http::Shares>(impl_->opts.max_conns);
  impl_->reaper = std::make_shared<Impl::Reaper>(*impl_);
}

Server::~Server() {
  (void)Close();
  std::unique_lock lock(impl_->mu);
  impl_->cv.wait(lock, [&] {
    for (auto& c : impl_->conns) {
      if (!c->finished) return false;
    }
    return true;
  });
  impl_->Reap();
  auto hooks = std::move(impl_->hook_threads);
  lock.unlock();
  // Every connection has ended: the threads have nothing left to drive (a
  // handshake's step still queued finds its connection ended).
  impl_->handshakers.reset();
  impl_->poller.reset();
  impl_->pool.reset();
  for (auto& t : hooks) t.join();
}

base::Error Server::Serve(std::shared_ptr<Listener> listener) {
  Impl& s = *impl_;
  if (s.opts.tls && s.ssl_ctx == nullptr) return base::New("tls: cannot make the server's context");
  if (!s.poller->Ok()) return base::New("http: cannot wait for connections");
  {
    std::lock_guard lock(s.mu);
    if (s.shutting_down) return ErrServerClosed;
    s.listeners.push_back(listener);
  }
  // Once Serve returns, its listener is the caller's alone again: dropping it
  // frees the address for a successor while connections still finish.
  struct Release {
    Impl& s;
    const std::shared_ptr<Listener>& l;
    ~Release() {
      std::lock_guard lock(s.mu);
      std::erase(s.listeners, l);
    }
  } release{s, listener};
  for (;;) {
    auto fd = listener->Accept();
    if (!fd && base::Is(fd.error(), ErrNoDescriptors)) {
      // Room is made as at the cap of slots, never only waited for: a
      // crowd short of the cap, but past what the process may open, would
      // otherwise keep every newcomer out for as long as it stays. The
      // next accept waits for a connection to end, a moment at most (the
      // descriptors may be held by something else).
      std::unique_lock lock(s.mu);
      if (s.shutting_down) return ErrServerClosed;
      s.Reap();
      s.Shed();
      s.cv.wait_for(lock, kNoDescriptorsPause);
      continue;
    }
    if (!fd) {
      std::lock_guard lock(s.mu);
      if (s.shutting_down) return ErrServerClosed;
      return fd.error();
    }
    std::unique_lock lock(s.mu);
    s.Reap();
    if (s.shutting_down) {
      ::close(*fd);
      return ErrServerClosed;
    }
    auto c = std::make_shared<Impl::Connection>(s);
    c->fd = *fd;
    c->network = listener->Network() == "unix" ? "unix" : "tcp";
    // Nothing waits here, at any cap: the backlog behind would hand the
    // next slot to whoever queued first, attackers' handshakes included.
    // A handshake slot now; a served one once the principal is known.
    std::shared_ptr<Impl::Connection> gives_way;
    if (s.ssl_ctx != nullptr) {
      c->hello = FirstRecordWhole(c->fd);
      gives_way = s.StartHandshake(*c);
    }
    s.Enlist(c);
    lock.unlock();
    if (gives_way) gives_way->GiveWay();
    c->Start();
  }
}

size_t IdleConnectionsForTesting(Server& server) {
  Server::Impl& s = *server.impl_;
  std::lock_guard lock(s.mu);
  size_t idle = 0;
  for (const auto& c : s.conns) idle += c->state == ConnState::kIdle ? 1 : 0;
  return idle;
}

base::Duration PollerTimeForTesting(Server& server) { return server.impl_->poller->Time(); }

base::Error ServeH2WithoutTLSForTesting(Server& server, int fd) {
  Server::Impl& s = *server.impl_;
  if (s.ssl_ctx != nullptr || !s.poller->Ok()) {
    ::close(fd);
    return base::New("http: HTTP/2 without TLS needs a plain server");
  }
  auto c = std::make_shared<Server::Impl::Connection>(s);
  c->fd = fd;
  c->h2_without_tls = true;
  {
    std::lock_guard lock(s.mu);
    if (s.shutting_down) {
      ::close(fd);
      return ErrServerClosed;
    }
    s.Reap();
    s.Enlist(c);
  }
  c->Start();
  return {};
}

base::Error Server::StopAccepting() {
  Impl& s = *impl_;
  std::vector<base::Error> errs;
  std::lock_guard lock(s.mu);
  s.shutting_down = true;
  for (auto& l : s.listeners) {
    if (base::Error err = l->Close(); err && !base::Is(err, ErrListenerClosed)) errs.push_back(err);
  }
  for (auto& h : s.hooks) s.hook_threads.emplace_back(h);
  s.hooks.clear();
  // Connections waiting for a request close; HTTP/2 sessions say goodbye.
  for (auto& c : s.conns) {
    if (!c->finished) s.poller->Kick(c);
  }
  return base::Join(errs);
}

base::Error Server::Shutdown(const base::Context& ctx) {
  Impl& s = *impl_;
  std::vector<base::Error> errs;
  if (base::Error err = StopAccepting()) errs.push_back(err);
  for (;;) {
    {
      std::unique_lock lock(s.mu);
      bool any = false;
      for (auto& c : s.conns) {
        if (c->finished) continue;
        ConnState st = c->state;
        if (st == ConnState::kIdle || st == ConnState::kNew) {
          // A new connection that sent nothing yet counts as idle here.
          c->Hangup();
        }
        any = true;
      }
      s.Reap();
      if (!any) break;
      s.cv.wait_for(lock, std::chrono::milliseconds(20));
    }
    if (base::Error err = ctx.Err()) {
      errs.push_back(err);
      break;
    }
  }
  return base::Join(errs);
}

base::Error Server::Close() {
  Impl& s = *impl_;
  std::lock_guard lock(s.mu);
  s.shutting_down = true;
  std::vector<base::Error> errs;
  for (auto& l : s.listeners) {
    if (base::Error err = l->Close(); err && !base::Is(err, ErrListenerClosed)) errs.push_back(err);
  }
  for (auto& c : s.conns) {
    if (!c->finished) c->Hangup();
  }
  return base::Join(errs);
}

void Server::RegisterOnShutdown(std::function<void()> hook) {
  std::lock_guard lock(impl_->mu);
  impl_->hooks.push_back(std::move(hook));
}

}  // namespace network::http

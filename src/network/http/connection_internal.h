// The server's state and its connections', shared by the sources that
// drive them: the accept loop and a connection's life (server.cpp), the
// slots at the caps (slots.cpp), the TLS handshake (tls.cpp) and HTTP/1.1
// (http1.cpp). This package's own sources only.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/heap.h"
#include "base/http/share.h"
#include "network/http/server.h"
#include "network/http/server_internal.h"
#include "network/http/tls_hello.h"

struct ssl_ctx_st;

namespace network::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

enum class ConnState { kNew, kActive, kIdle, kClosed };

// What another thread may do to a connection.
struct Conn {
  int fd = -1;
  std::atomic<ConnState> state{ConnState::kNew};
  std::atomic<bool> finished{false};
  // Ends reads and writes from another thread; the descriptor stays ours.
  // Once the connection has closed it, the number may belong to someone
  // else: Hangup then does nothing.
  void Hangup() {
    std::lock_guard lock(m);
    if (open) ::shutdown(fd, SHUT_RDWR);
  }
  void CloseFd() {
    std::lock_guard lock(m);
    open = false;
    ::close(fd);
  }
  bool Open() {
    std::lock_guard lock(m);
    return open;
  }
  std::mutex m;
  bool open = true;
};

// The server's TLS context for config, which it refers to for as long as it
// lives (its certificate is asked of config at each handshake); null when
// OpenSSL cannot make one.
ssl_ctx_st* NewServerContext(const TLSConfig& config);

// A crowd of connections this large, once three quarters of it have gone,
// asks for the heap's free memory to go back to the system.
constexpr int64_t kTrimAfterConnections = 64;

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
  struct Connection;

  ServerOptions opts;
  std::mutex mu;
  std::condition_variable cv;
  bool shutting_down = false;
  std::vector<std::shared_ptr<Listener>> listeners;
  // The connections not yet finished, in the order of their accepts, and
  // those finished, still to be let go (Reap).
  std::list<std::shared_ptr<Connection>> conns, ended;
  std::vector<std::function<void()>> hooks;
  std::vector<std::thread> hook_threads;
  ssl_ctx_st* ssl_ctx = nullptr;
  // Connections wait on the poller between requests; requests run on the
  // pool, TLS handshakes on handshakers (ServerOptions::handshake_threads,
  // every task of one key). They go before the connections' server does.
  std::unique_ptr<Poller> poller;
  std::unique_ptr<WorkerPool> pool;
  std::unique_ptr<WorkerPool> handshakers;
  std::unique_ptr<BodyBudget> bodies;
  // The connection slots (mu held): the connections whose TLS handshake is
  // under way, oldest first, and the served ones by principal.
  std::list<Connection*> handshakes;
  std::unique_ptr<base::http::Shares> slots;
  // The connections open: what they held (their TLS and parsers' buffers,
  // some 50 KB each, and a body they were reading) goes back to the system
  // once most of a crowd is gone. Each counts out as it is freed, which may
  // be after the server.
  std::shared_ptr<base::heap::Gauge> open = std::make_shared<base::heap::Gauge>(kTrimAfterConnections);
  // Lets the ended connections go on the poller's thread soon after each
  // ends (kicked by MarkFinished), not at the next accept: after a burst
  // none may come, and they held their bodies and buffers till then.
  struct Reaper;
  std::shared_ptr<Watched> reaper;

  bool ShuttingDown() {
    std::lock_guard lock(mu);
    return shutting_down;
  }
  // Forgets the connections that have ended (called with mu held).
  void Reap() { ended.clear(); }
  // Lists a new connection (mu held).
  void Enlist(const std::shared_ptr<Connection>& c);
  // A new connection's handshake slot (mu held); at the cap, the connection
  // that gives way to it, for the caller to close (GiveWay) once mu is free.
  std::shared_ptr<Connection> StartHandshake(Connection& c);
  // A served slot for c, another connection's closed to make room at the cap
  // (ServerOptions::max_conns); false when none may be given (mu held).
  bool TakeSlot(Connection& c);
  // The connection of principal that gives way for c (or for a connection
  // not yet accepted, when c is null), if any may (mu held).
  Connection* GivingWay(std::string_view principal, const Connection* c);
  // Out of descriptors: closes the connection the rule gives up for a
  // newcomer whose principal is not known yet (mu held), unless the last
  // one so closed still holds its descriptor.
  void Shed();
  std::weak_ptr<Connection> shed;
  // c's slots given back; an ended connection's, or one that gives way
  // (mu held).
  void ReleaseSlots(Connection& c);
  // The handshake that goes first at their cap, out of their list (mu held).
  Connection& DropHandshake();
  // Closes o, which gives its served slot up for another (mu held).
  void TakeBack(Connection& o);

  ~Impl();
};

using Parser = bhttp::request_parser<bhttp::buffer_body>;

// A connection between its socket and the pool. Its TLS handshake runs as
// tasks of the handshakers, a step each time its socket has more of it, the
// poller only waiting for that (kHandshake). Between requests the poller
// drives it (a request's head read as it comes, every round of an HTTP/2
// session); a request's handler runs as a task of the pool. Whoever drives
// it holds `drive`, except a request's task, which is alone by its phase
// (kBusy): the poller then only watches for a hang-up. The poller never
// takes `drive` from a handshake's step (which holds it for the key
// exchange): it only queues the next step.
struct Server::Impl::Connection final : Conn, Watched, std::enable_shared_from_this<Connection> {
  enum class Phase { kHandshake, kHead, kBody, kBusy, kH2, kLinger, kEnded };

  explicit Connection(Impl& s) : srv(s) {}

  // Counts the connection out of the server's gauge (Impl::open) once all
  // it held is freed: as its first member it goes last, so that a trim the
  // count asks for finds that memory free.
  struct CountedOut {
    std::shared_ptr<base::heap::Gauge> gauge;
    ~CountedOut() {
      if (gauge) gauge->Add(-1);
    }
  } counted;
  Impl& srv;
  std::mutex drive;
  std::atomic<Phase> phase{Phase::kHead};
  FdStream stream{-1, std::nullopt, nullptr};
  base::Context conn_ctx;
  base::CancelFunc conn_cancel;
  // "unix" or "tcp" (empty: asked of the socket); the peer's address.
  std::string network, remote = "@";
  // The connection's principal (base::http::Principal), whose turn its
  // requests take on the pool: the peer's user on a unix socket, the user
  // of a certificate this server signed over TLS, else "" (every other
  // client together).
  std::string turn_key;
  std::shared_ptr<const base::http::ConnectionState> tls;
  std::optional<SteadyTime> handshake_deadline;
  // A step of its handshake is queued on the handshakers (one at a time).
  std::atomic<bool> handshake_queued{false};
  // HTTP/1.1: the bytes read ahead, the request whose head is being read,
  // and its deadlines; its body, read whole before the request runs.
  beast::flat_buffer buffer;
  std::unique_ptr<Parser> parser;
  std::optional<SteadyTime> head_deadline, request_deadline;
  std::shared_ptr<BodyBuffer> body;
  bool body_read = false;  // the body, if any, is in body (else unread)
  // What the head check of the request passed on to its handler (its
  // context, with the request's cancel, and its answer's first fields).
  std::optional<base::Context> head_ctx;
  base::CancelFunc head_cancel;
  base::http::Header head_header;
  // The request running: a hang-up of its client ends its context (and
  // every later one's: once hung up, always).
  std::mutex watch_mu;
  base::CancelFunc req_cancel;
  bool hungup = false;
  std::shared_ptr<H2Driver> h2;
  // After an answer that leaves the client's bytes unread: what may still
  // be discarded, and until when.
  int64_t linger_left = 0;
  std::optional<SteadyTime> linger_deadline;
  // A plain connection that speaks HTTP/2 from its first byte (tests only).
  bool h2_without_tls = false;
  // Its place in srv.conns while listed there (srv.mu held).
  std::list<std::shared_ptr<Connection>>::iterator at;
  bool listed = false;
  // Whether its client's hello came whole (its handshake is under way).
  std::atomic<bool> hello{false};
  // Its slots (srv.mu held): its place in srv.handshakes while its handshake
  // is under way; the principal its served slot counts for; whether its
  // slot was taken for another (it is closing).
  std::list<Connection*>::iterator handshake_at;
  bool handshaking = false;
  bool holds_slot = false;
  std::string slot_key;
  bool gave_way = false;
  // Whether it has standing at the cap: a request of it came whole (head
  // and body) and it owes no bytes of another; and when it last became
  // idle (for the least recently used).
  std::atomic<bool> proven{false};
  std::atomic<SteadyTime::rep> idle_since{0};

  // On the accepting thread: the connection's context, then the first wait.
  void Start();
  void Ready(uint32_t events) override;
  // Ends a connection whose handshake slot went to a newer one: here when
  // nothing drives it now (the poller then does nothing for it), else by
  // its driver, once its socket is hung up.
  void GiveWay() {
    if (std::unique_lock lock(drive, std::try_to_lock); lock.owns_lock()) {
      End();
      return;
    }
    Hangup();
  }

 private:
  void Wait(uint32_t events, std::optional<SteadyTime> deadline) {
    srv.poller->Watch(shared_from_this(), fd, events, deadline);
  }
  // On the poller: its socket has more of the handshake for it, or its
  // deadline passed. An end is done here when nothing else drives it; every
  // step of the handshake is queued (QueueHandshake).
  void HandshakeReady(uint32_t events);
  void QueueHandshake(uint32_t events);
  // A step of the handshake, on the handshakers (drive held); once it is
  // done, the first request's head or HTTP/2 session from there.
  void Handshake(uint32_t events);
  // Its served slot, taken once its principal is known; false: it closes.
  bool Admit();
  void Idle() {
    state = ConnState::kIdle;
    idle_since = std::chrono::steady_clock::now().time_since_epoch().count();
  }
  void Served();
  void Head(uint32_t events);
  void StartBody();
  // The request's head checked on the pool (ServerOptions::head_check),
  // before a byte of its body is read: answered there, or its body read.
  void CheckHead();
  void ReadBody();
  void Body(uint32_t events);
  void Run();
  void Request();
  void Refuse(int code, std::string_view text);
  void StartH2();
  void H2Round(uint32_t events);
  void Linger();
  void Drain(uint32_t events);
  void End();
  void MarkFinished() {
    std::lock_guard lock(srv.mu);
    // Let go by the reaper, not here: this may be its last holder. Asked
    // before it is finished: the server (and its poller) may go as soon as
    // it is.
    if (listed) {
      srv.ended.splice(srv.ended.end(), srv.conns, at);
      srv.poller->Kick(srv.reaper);
    }
    listed = false;
    finished = true;
    srv.cv.notify_all();
  }
};

}  // namespace network::http

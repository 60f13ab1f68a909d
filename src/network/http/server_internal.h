// Shared by the HTTP/1.1 and HTTP/2 halves of the server (this package's own
// sources only).
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/heap.h"
#include "base/http/http.h"
#include "base/http/share.h"
#include "base/io/io.h"
#include "network/http/server.h"

struct ssl_st;

namespace network::http {

using SteadyTime = std::chrono::steady_clock::time_point;

// How long the rest of a refused body (or one past its cap) is read and
// dropped at most after its answer: an HTTP/1.1 connection's, which then
// closes; an HTTP/2 stream's where the server has no read time-out.
constexpr auto kLingerTime = std::chrono::seconds(1);

// A connection's bytes as Beast's synchronous read stream: the socket, or
// the TLS session over it, with the deadline of the read in progress. Used
// by the connection's thread only.
struct FdStream {
  int fd = -1;
  std::optional<SteadyTime> deadline;
  ssl_st* ssl = nullptr;

  // Some bytes; 0 and eof, timed_out or the socket's error otherwise.
  std::size_t ReadSome(char* p, std::size_t size, boost::system::error_code& ec);
  // Whether TLS holds bytes already read from the socket.
  bool Pending() const;

  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, boost::system::error_code& ec) {
    ec = {};
    for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers);
         ++it) {
      boost::asio::mutable_buffer b = *it;
      if (b.size() == 0) continue;
      return ReadSome(static_cast<char*>(b.data()), b.size(), ec);
    }
    return 0;
  }
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers) {
    boost::system::error_code ec;
    std::size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }
};

// Writes all of data before the deadline (none: no limit).
base::Error WriteAll(const FdStream& s, std::string_view data, const std::optional<SteadyTime>& deadline);

// Waits until fd is ready for events or the deadline passes (false).
bool WaitReady(int fd, short events, const std::optional<SteadyTime>& deadline);
// Now plus d; none for a zero or negative d.
std::optional<SteadyTime> After(base::Duration d);
std::optional<SteadyTime> Earlier(std::optional<SteadyTime> a, std::optional<SteadyTime> b);
std::optional<SteadyTime> SteadyFromWall(const base::Time& t);

// Writes what the socket takes now: the bytes written, and whether it would
// have waited for more (an error ends the connection).
struct WriteSomeResult {
  std::size_t n = 0;
  bool blocked = false;
  base::Error err;
};
WriteSomeResult WriteSome(const FdStream& s, std::string_view data);

// Runs tasks on at most `limit` threads, started as work arrives; a thread
// that found no work for `idle` leaves. Tasks beyond them wait in a queue
// per key (the client's principal as far as the connection tells it), and
// a free thread takes the next key's first task in turn, so that one key's
// many tasks never hold another's behind more than one of each; no key runs
// more than three quarters of the limit at once, so that the others always
// find a worker. A request waiting for its turn costs a queue entry, not a
// thread. A task that stays for long (an event stream)
// releases its worker, which then counts no more until the task ends: the
// pool may hold `limit` threads beyond those so held, and a thread whose
// released task ended leaves when the others make up the limit, so that at
// most `limit` tasks that did not release their worker ever run at once.
class WorkerPool {
 public:
  explicit WorkerPool(int limit, std::chrono::steady_clock::duration idle = std::chrono::seconds(10));
  // Runs what is queued, then joins the threads.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void Submit(std::function<void()> task, const std::string& key = "");
  // Threads running now (at most the limit, beyond the released ones).
  int Threads();
  // Releases the worker running the calling task (another starts in its
  // place when work waits); false off a worker, or when released already.
  static bool ReleaseCurrent();

 private:
  void run();
  void release();
  // A thread more; mu_ held.
  void start();
  // The calling thread leaves the pool; mu_ held.
  void leave();
  // Joins the threads that left.
  void reap();
  // The next task in turn, of a key under its share, those within their
  // even share of the workers first; none when every key waiting is at its
  // share. mu_ held.
  std::function<void()> next();
  bool runnable() const;

  const int limit_;
  const int share_;  // most tasks of one key running at once
  const std::chrono::steady_clock::duration idle_timeout_;
  int released_ = 0;  // workers whose task released them
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, std::deque<std::function<void()>>> queues_;
  std::deque<std::string> turns_;  // the keys with tasks waiting, in turn
  std::size_t waiting_ = 0;        // tasks in every queue
  std::map<std::string, int> running_;  // tasks running per key, released ones not counted
  std::map<std::thread::id, std::thread> threads_;
  std::vector<std::thread> left_;  // threads that left, still to join
  int idle_ = 0;
  bool stop_ = false;
};

class BodyBuffer;

// Request body bytes held at once over every connection
// (ServerOptions::max_buffered_bodies; 0 or less: no bound), shared among
// principals (base::http::Principal; "" for every anonymous client
// together) by base::http::Shares, no principal holding more than three
// quarters of the bound. What a body holds is taken as its bytes come
// (BodyBuffer), never for a length it only declares. At the bound, a body
// of a principal that holds no more than an even share of it takes the
// room of the newest body still being read of the principal holding most:
// that body is ended (its connection answers 503), so that no two
// principals (a user's uid and its anonymous connections, say) hold what a
// third needs. Any other body is refused there. A small body (kSmallBody)
// of a principal within its even share fits even when every body that
// holds the budget runs: a little room past the bound is kept for such
// bodies. After a peak, what the bodies held goes back to the system.
class BodyBudget {
 public:
  static constexpr int64_t kSmallBody = 64 << 10;
  static constexpr int64_t kSmallRoom = 1 << 20;  // past the bound, for small bodies only

  explicit BodyBudget(int64_t limit);
  // Reserves n more bytes for body; false, reserving nothing, when they are
  // refused (or the body was ended to make room for another's).
  bool Take(BodyBuffer& body, int64_t n);
  // The body read whole: its request runs, and it is ended no more. False
  // when it was ended already.
  bool Whole(BodyBuffer& body);
  // The body gone: what it holds is free.
  void Forget(BodyBuffer& body);
  int64_t InUse();
  int64_t InUse(const std::string& principal);
  // The most one body may hold: the server's cap (max_body), and no more
  // than a principal's share, which a larger body could never be given (it
  // is answered 413 unread, as one past the cap).
  int64_t Cap(int64_t max_body) const;

 private:
  struct held {
    std::string principal;
    int64_t bytes = 0;  // its share, given back when it is ended
    int64_t kept = 0;   // what its buffer holds, counted out when it goes
    bool whole = false;  // its request runs: never ended
  };
  // m_ held: gives back what entry holds, and says how much.
  int64_t release(held& entry);

  const int64_t limit_;
  const int64_t share_;  // most one principal holds
  std::mutex mu_;
  base::http::Shares shares_;
  // Every body that holds or held bytes, in order of its first, the
  // newest last.
  std::map<uint64_t, std::pair<BodyBuffer*, held>> bodies_;
  uint64_t made_ = 0;
  // The bytes held: a peak of this much makes the bodies' memory go back
  // to the system once most of it was given back.
  static constexpr int64_t kTrimAfter = 8 << 20;
  base::heap::Gauge kept_{kTrimAfter};
};
// The error of a body past the budget.
extern const base::Error ErrBodyBudget;

// A request body read whole before its handler runs (nothing that waits
// for a client runs once a handler does): filled as its bytes come, in
// pieces whose memory is taken from the budget as each is made, then read
// by the handler, each piece freed once read (the budget keeps its share
// until the body goes with its request: the handler holds what it read).
// A declared length sizes the pieces and ends the room at its last byte;
// without one the body may grow to one byte past the cap (max_body, 0:
// none), so that the server sees it is past the cap and answers 413
// without a handler.
class BodyBuffer final : public base::io::Reader {
 public:
  // ended, when given, is called (on any thread, no lock held) when the
  // budget ends this body to make room for another principal's: the
  // connection then wakes to answer it.
  BodyBuffer(BodyBudget& budget, std::string principal, int64_t max_body, std::optional<int64_t> declared,
             std::function<void()> ended = {});
  ~BodyBuffer() override;
  BodyBuffer(const BodyBuffer&) = delete;
  BodyBuffer& operator=(const BodyBuffer&) = delete;

  // Room for the next bytes; empty when the body is as long as it may be
  // (Full), or when the budget refuses a new piece (Refused).
  std::span<char> Room();
  void Commit(std::size_t n);
  // Room and Commit over data; false when what did not fit was refused or
  // is past the room.
  bool Append(std::string_view data);
  // Refused by the budget, or ended by it for another principal's body.
  bool Refused() const { return refused_ || ended_.load(); }
  // Read whole: its request is to run (BodyBudget::Whole); false when the
  // budget ended it first, answered as refused.
  bool Whole() { return budget_.Whole(*this); }
  // As long as the declared length, or past the cap.
  bool Full() const;
  int64_t Size() const { return size_; }

  base::io::IOResult Read(std::span<char> p) override;

 private:
  struct piece {
    std::unique_ptr<char[]> data;
    std::size_t cap = 0, len = 0;
  };
  friend class BodyBudget;
  BodyBudget& budget_;
  const std::string principal_;
  const std::function<void()> ended_call_;
  std::atomic<bool> ended_ = false;
  uint64_t order_ = 0;  // the budget's key
  const int64_t max_;   // most bytes kept: the declared length, or the cap + 1
  std::vector<piece> pieces_;
  std::size_t read_piece_ = 0, read_off_ = 0;
  int64_t size_ = 0;
  bool refused_ = false;
};

// The bytes a request declares (Content-Length) when it is to be read:
// none when absent, malformed or over max_body (answered 413 by the
// request's builder, unread).
std::optional<int64_t> DeclaredLength(const base::http::Header& header, int64_t max_body);
// The most bytes a request for target may send: the cap of its area
// (ServerOptions::body_cap) when that is below max_body, else max_body
// (0: none). A body past it, declared or sent, is answered 413 by the
// server, unread, before any handler sees it.
int64_t BodyLimit(const ServerOptions& opts, std::string_view target, int64_t max_body);
// A body past its request's limit: "413 Request Entity Too Large" as
// base::http answers a declared length past the cap.
std::string TooLargeText(int64_t limit);

// What the poller wakes: a connection waiting for its socket.
class Watched {
 public:
  virtual ~Watched() = default;
  // On the poller's thread: the descriptor is ready for the events asked
  // (some of events), or its deadline passed (events == 0), or it was
  // kicked (kKicked).
  virtual void Ready(uint32_t events) = 0;
};
inline constexpr uint32_t kKicked = 1u << 31;

// One thread waiting on every connection that waits for its socket (epoll):
// idle connections, handshakes and request heads in progress, HTTP/2
// sessions, and requests whose client may hang up.
class Poller {
 public:
  Poller();
  // Joins the thread; what is still watched is dropped unnotified.
  ~Poller();
  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;

  bool Ok() const { return epoll_ >= 0 && wake_ >= 0; }
  // Waits once for events (epoll's) on fd or for the deadline, whichever
  // comes first, then calls w->Ready. A new Watch of fd replaces the last.
  void Watch(std::shared_ptr<Watched> w, int fd, uint32_t events, std::optional<SteadyTime> deadline);
  // Calls w->Ready(kKicked) on the poller's thread soon (any thread).
  void Kick(const std::shared_ptr<Watched>& w);
  // Forgets fd before it is closed.
  void Forget(int fd);
  // The processor time its thread has spent so far.
  base::Duration Time();

 private:
  struct Entry {
    std::shared_ptr<Watched> w;
    std::optional<SteadyTime> deadline;
  };
  void run();
  void wakeUp();

  int epoll_ = -1;
  int wake_ = -1;
  std::mutex mu_;
  std::map<int, Entry> watched_;
  std::set<int> registered_;
  std::multimap<SteadyTime, int> deadlines_;
  std::vector<std::shared_ptr<Watched>> kicked_;
  std::set<Watched*> kickedSet_;
  bool stop_ = false;
  std::thread thread_;
};

// One HTTP/2 connection after its handshake, driven by the poller: each
// request runs its handler as a task of the pool.
struct H2Conn {
  int fd;
  FdStream* stream;
  base::Context conn_ctx;
  std::shared_ptr<const base::http::ConnectionState> tls;
  std::string remote_addr;
  const ServerOptions* opts;
  WorkerPool* pool;
  BodyBudget* bodies;
  std::string turn_key;  // whose turn its requests take on the pool
  std::function<bool()> shutting_down;
  // Whether the connection has no stream open (Shutdown closes idle ones).
  std::function<void(bool idle)> set_idle;
  // Whether it has standing at the cap of connections: a request head came
  // whole, and it owes no bytes of a frame or header block (unless a
  // request of it runs).
  std::function<void(bool proven)> set_proven;
  // Asks the poller for a round of Step (any thread).
  std::function<void()> kick;
  // Called once the session is gone: the connection ended and every
  // handler returned.
  std::function<void()> finished;
};

class H2Driver {
 public:
  virtual ~H2Driver() = default;
  // What to wait for after a round: socket events and a deadline; done
  // when the connection is over (End follows).
  struct Next {
    uint32_t events = 0;
    std::optional<SteadyTime> deadline;
    bool done = false;
  };
  // One round on the poller's thread: reads what is there, starts the
  // requests that are complete, writes what the socket takes.
  virtual Next Step(uint32_t events) = 0;
  // The connection is gone: every request's context ends and every waiting
  // handler gives up; c.finished runs once the last handler returned.
  virtual void End() = 0;
};
std::shared_ptr<H2Driver> StartH2(H2Conn c);

}  // namespace network::http

#include "network/http/server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <list>
#include <mutex>
#include <thread>

#include "base/clock.h"
#include "base/format.h"
#include "base/http/adapter.h"
#include "base/os.h"
#include "base/strings.h"

namespace network::http {

const base::Error ErrServerClosed = base::New("http: Server closed");
const base::Error ErrListenerClosed = base::New("use of closed network connection");

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using SteadyTime = std::chrono::steady_clock::time_point;

namespace {

// ---- Listener ---------------------------------------------------------------

class UnixListener final : public Listener {
 public:
  UnixListener(int fd, int wake, std::string path) : fd_(fd), wake_(wake), path_(std::move(path)) {}
  ~UnixListener() override {
    ::close(fd_);
    ::close(wake_);
  }

  base::Result<int> Accept() override {
    for (;;) {
      if (closed_) return std::unexpected(ErrListenerClosed);
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
      int n = ::poll(fds, 2, -1);
      if (n < 0 && errno == EINTR) continue;
      if (closed_) return std::unexpected(ErrListenerClosed);
      if (n < 0) return std::unexpected(base::Errorf("accept unix %s: %w", path_, base::MakeErrno(errno)));
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) return c;
      if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
      if (closed_) return std::unexpected(ErrListenerClosed);
      return std::unexpected(base::Errorf("accept unix %s: %w", path_, base::MakeErrno(errno)));
    }
  }

  base::Error Close() override {
    if (closed_.exchange(true)) return ErrListenerClosed;
    // Refuses new connections at once; the descriptor itself goes with the
    // object, so that a concurrent Accept never sees a reused number.
    ::shutdown(fd_, SHUT_RDWR);
    uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
    return {};
  }

  std::string Network() const override { return "unix"; }
  std::string Addr() const override { return path_; }

 private:
  int fd_;
  int wake_;
  std::string path_;
  std::atomic<bool> closed_{false};
};

// ---- A connection as a Beast stream ------------------------------------------

// The connection's socket as Beast's synchronous read stream, with the
// deadline of the read in progress (poll before every read).
struct FdStream {
  int fd;
  std::optional<SteadyTime> deadline;

  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, boost::system::error_code& ec) {
    ec = {};
    for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers);
         ++it) {
      boost::asio::mutable_buffer b = *it;
      if (b.size() == 0) continue;
      for (;;) {
        int timeout = -1;
        if (deadline) {
          auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
          if (left.count() <= 0) {
            ec = boost::asio::error::timed_out;
            return 0;
          }
          timeout = static_cast<int>(std::min<long long>(left.count(), 1 << 30));
        }
        pollfd p{fd, POLLIN, 0};
        int n = ::poll(&p, 1, timeout);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) continue;  // the deadline is checked again above
        ssize_t r = ::recv(fd, b.data(), b.size(), 0);
        if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (r < 0) {
          ec = boost::system::error_code(errno, boost::system::system_category());
          return 0;
        }
        if (r == 0) ec = boost::asio::error::eof;
        return static_cast<std::size_t>(r);
      }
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

base::Error WriteAll(int fd, std::string_view data, const std::optional<SteadyTime>& deadline) {
  while (!data.empty()) {
    int timeout = -1;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return base::New("write: i/o timeout");
      timeout = static_cast<int>(std::min<long long>(left.count(), 1 << 30));
    }
    pollfd p{fd, POLLOUT, 0};
    int n = ::poll(&p, 1, timeout);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) continue;
    ssize_t w = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (w < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (w < 0) return base::Errorf("write: %w", base::MakeErrno(errno));
    data.remove_prefix(static_cast<std::size_t>(w));
  }
  return {};
}

std::optional<SteadyTime> After(base::Duration d) {
  if (d <= base::Duration()) return std::nullopt;
  return std::chrono::steady_clock::now() + std::chrono::nanoseconds(d.Nanoseconds());
}

std::optional<SteadyTime> Earlier(std::optional<SteadyTime> a, std::optional<SteadyTime> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

// A wall-clock deadline as a steady one; the zero time clears.
std::optional<SteadyTime> SteadyFromWall(const base::Time& t) {
  if (t.IsZero()) return std::nullopt;
  base::Duration left = base::SystemClock()->Until(t);
  return std::chrono::steady_clock::now() + std::chrono::nanoseconds(left.Nanoseconds());
}

bool BodyAllowed(int code, bool head) {
  if (head) return false;
  if (code >= 100 && code < 200) return false;
  return code != 204 && code != 304;
}

}  // namespace

base::Result<std::shared_ptr<Listener>> ListenUnix(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path || path.find('\0') != std::string::npos) {
    return std::unexpected(base::Errorf("listen unix %s: %w", path, base::MakeErrno(EINVAL)));
  }
  std::memcpy(addr.sun_path, path.data(), path.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(base::Errorf("listen unix %s: socket: %w", path, base::MakeErrno(errno)));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int e = errno;
    ::close(fd);
    return std::unexpected(base::Errorf("listen unix %s: bind: %w", path, base::MakeErrno(e)));
  }
  if (::listen(fd, SOMAXCONN) != 0) {
    int e = errno;
    ::close(fd);
    ::unlink(path.c_str());
    return std::unexpected(base::Errorf("listen unix %s: listen: %w", path, base::MakeErrno(e)));
  }
  int wake = ::eventfd(0, EFD_CLOEXEC);
  if (wake < 0) {
    int e = errno;
    ::close(fd);
    ::unlink(path.c_str());
    return std::unexpected(base::Errorf("listen unix %s: %w", path, base::MakeErrno(e)));
  }
  return std::make_shared<UnixListener>(fd, wake, path);
}

// ---- The server -------------------------------------------------------------

namespace {

enum class ConnState { kNew, kActive, kIdle, kClosed };

struct Conn {
  int fd = -1;
  std::atomic<ConnState> state{ConnState::kNew};
  std::thread thread;
  std::atomic<bool> finished{false};
  // Ends reads and writes from another thread; the descriptor stays ours.
  void Hangup() { ::shutdown(fd, SHUT_RDWR); }
};

}  // namespace

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
  ServerOptions opts;
  std::mutex mu;
  std::condition_variable cv;
  bool shutting_down = false;
  std::vector<std::shared_ptr<Listener>> listeners;
  std::list<std::shared_ptr<Conn>> conns;
  std::vector<std::function<void()>> hooks;
  std::vector<std::thread> hook_threads;

  void Reap() {
    // Joins connection threads that have ended (called with mu held).
    for (auto it = conns.begin(); it != conns.end();) {
      if ((*it)->finished) {
        if ((*it)->thread.joinable()) (*it)->thread.join();
        it = conns.erase(it);
      } else {
        ++it;
      }
    }
  }

  void ServeConn(const std::shared_ptr<Conn>& c);
};

// The response side of one request.
class ConnSink final : public base::http::ResponseSink {
 public:
  ConnSink(int fd, bool head, bool http11, std::optional<SteadyTime> write_deadline)
      : fd_(fd), head_(head), http11_(http11), write_deadline_(write_deadline) {}

  bool close_after = false;  // the connection ends with this response
  std::optional<SteadyTime> read_deadline;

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
    err_ = WriteAll(fd_, buf_, write_deadline_);
    buf_.clear();
    return err_;
  }

  base::Error SetReadDeadline(const base::http::Deadline& d) override {
    read_deadline = SteadyFromWall(d);
    read_deadline_set_ = true;
    return {};
  }
  base::Error SetWriteDeadline(const base::http::Deadline& d) override {
    write_deadline_ = SteadyFromWall(d);
    return {};
  }
  bool read_deadline_set() const { return read_deadline_set_; }

  // Ends the response: the last chunk of a chunked body, then everything out.
  base::Error Finish() {
    if (chunked_ && !err_) buf_ += "0\r\n\r\n";
    return Flush();
  }

 private:
  int fd_;
  bool head_;
  bool http11_;
  std::optional<SteadyTime> write_deadline_;
  bool read_deadline_set_ = false;
  bool chunked_ = false;
  int code_ = 0;
  std::string buf_;
  base::Error err_;
};

namespace {

using Parser = bhttp::request_parser<bhttp::buffer_body>;

// The request body, read through the parser on the connection's thread.
class BodyReader final : public base::io::Reader {
 public:
  BodyReader(FdStream& stream, beast::flat_buffer& buffer, Parser& parser, ConnSink& sink, bool expect_continue)
      : stream_(stream), buffer_(buffer), parser_(parser), sink_(sink), expect_continue_(expect_continue) {}

  base::io::IOResult Read(std::span<char> p) override {
    if (err_) return {0, err_};
    if (p.empty()) return {};
    if (parser_.is_done()) return {0, base::io::ErrEOF};
    if (expect_continue_) {
      // The client waits for this before it sends the body.
      expect_continue_ = false;
      if (base::Error err = WriteAll(stream_.fd, "HTTP/1.1 100 Continue\r\n\r\n", std::nullopt)) {
        err_ = err;
        return {0, err};
      }
    }
    if (sink_.read_deadline_set()) stream_.deadline = sink_.read_deadline;
    for (;;) {
      parser_.get().body().data = p.data();
      parser_.get().body().size = p.size();
      boost::system::error_code ec;
      bhttp::read_some(stream_, buffer_, parser_, ec);
      std::size_t n = p.size() - parser_.get().body().size;
      if (ec == bhttp::error::need_buffer) ec = {};
      if (ec) {
        err_ = ec == boost::asio::error::eof || ec == bhttp::error::partial_message
                   ? base::io::ErrUnexpectedEOF
                   : base::Errorf("read: %s", ec.message());
        if (n > 0) return {n, base::Error()};
        return {0, err_};
      }
      if (n > 0) return {n, base::Error()};
      if (parser_.is_done()) return {0, base::io::ErrEOF};
    }
  }

  bool Done() const { return parser_.is_done() && !err_; }
  bool Failed() const { return static_cast<bool>(err_); }

 private:
  FdStream& stream_;
  beast::flat_buffer& buffer_;
  Parser& parser_;
  ConnSink& sink_;
  bool expect_continue_;
  base::Error err_;
};

// Cancels a request's context when the client hangs up while its handler
// runs (the peer shut its side down, or the connection failed).
class HangupWatch {
 public:
  HangupWatch(int fd, base::CancelFunc cancel) : wake_(::eventfd(0, EFD_CLOEXEC)) {
    thread_ = std::thread([fd, wake = wake_, cancel = std::move(cancel)] {
      pollfd fds[2] = {{fd, POLLRDHUP, 0}, {wake, POLLIN, 0}};
      for (;;) {
        int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (fds[1].revents & POLLIN)) return;
        if (fds[0].revents & (POLLRDHUP | POLLHUP | POLLERR)) {
          cancel();
          return;
        }
      }
    });
  }
  ~HangupWatch() {
    uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
    thread_.join();
    ::close(wake_);
  }

 private:
  int wake_;
  std::thread thread_;
};

void WritePlainError(int fd, int code, std::string_view text) {
  std::string body = std::string(text) + "\n";
  std::string out = base::Sprintf(
      "HTTP/1.1 %03d %s\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\nContent-Length: %d\r\n\r\n",
      code, base::http::StatusText(code), body.size());
  (void)WriteAll(fd, out + body, std::chrono::steady_clock::now() + std::chrono::seconds(5));
}

}  // namespace

void Server::Impl::ServeConn(const std::shared_ptr<Conn>& c) {
  auto [conn_ctx, conn_cancel] = base::WithCancel(opts.base_context);
  if (opts.conn_context) conn_ctx = opts.conn_context(conn_ctx, c->fd);

  FdStream stream{c->fd, std::nullopt};
  beast::flat_buffer buffer;
  for (;;) {
    {
      std::lock_guard lock(mu);
      if (shutting_down) break;
    }
    Parser parser;
    parser.header_limit(1 << 20);
    // base::http enforces its own cap. (No limit at all, boost::none, is
    // compared as smaller than any length by this Beast version.)
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    auto header_deadline = Earlier(After(opts.read_header_timeout), After(opts.read_timeout));
    auto request_deadline = After(opts.read_timeout);
    stream.deadline = header_deadline;

    boost::system::error_code ec;
    if (buffer.size() == 0) {
      // Wait for the first byte as an idle connection that Shutdown may close.
      std::size_t n = 0;
      auto mb = buffer.prepare(4096);
      n = stream.read_some(mb, ec);
      buffer.commit(n);
      if (ec || n == 0) break;
    }
    c->state = ConnState::kActive;
    bhttp::read_header(stream, buffer, parser, ec);
    if (ec) {
      if (ec == bhttp::error::header_limit) {
        WritePlainError(c->fd, 431, "431 Request Header Fields Too Large");
      } else if (ec != boost::asio::error::eof && ec != boost::asio::error::timed_out &&
                 ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message) {
        WritePlainError(c->fd, 400, "400 Bad Request");
      }
      break;
    }
    stream.deadline = request_deadline;

    auto& msg = parser.get();
    base::http::Incoming in;
    in.method = std::string(msg.method_string());
    in.target = std::string(msg.target());
    in.proto = msg.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
    bool expect_continue = false;
    for (const auto& f : msg) {
      std::string name(f.name_string());
      std::string value(f.value());
      if (base::EqualFold(name, "Expect") && base::EqualFold(value, "100-continue")) {
        expect_continue = true;
        continue;
      }
      in.header.Add(name, value);
    }
    in.max_body_bytes = opts.max_body_bytes;
    in.remote_addr = "@";
    auto [req_ctx, req_cancel] = base::WithCancel(conn_ctx);
    in.ctx = req_ctx;

    bool head = in.method == "HEAD";
    ConnSink sink(c->fd, head, msg.version() >= 11, After(opts.write_timeout));
    std::shared_ptr<BodyReader> body;
    if (!parser.is_done()) {
      body = std::make_shared<BodyReader>(stream, buffer, parser, sink, expect_continue && msg.version() >= 11);
      in.body = body;
    } else {
      in.body = std::make_shared<base::io::StringReader>("");
    }
    bool keep_alive = msg.keep_alive();
    {
      std::lock_guard lock(mu);
      if (shutting_down) keep_alive = false;
    }
    if (!keep_alive) sink.close_after = true;

    base::Error err;
    {
      HangupWatch watch(c->fd, req_cancel);
      err = base::http::Serve(opts.handler, std::move(in), sink);
      if (!err) err = sink.Finish();
    }
    req_cancel();
    if (err || sink.close_after) break;
    if (body && !body->Done()) {
      // What the handler left unread goes, up to a limit; a larger rest
      // ends the connection rather than being read for nothing.
      if (body->Failed()) break;
      char scratch[8192];
      int64_t discarded = 0;
      while (!body->Done() && discarded < (256 << 10)) {
        auto r = body->Read(scratch);
        if (r.err) break;
        discarded += static_cast<int64_t>(r.n);
      }
      if (!body->Done()) break;
    }
    c->state = ConnState::kIdle;
  }
  c->state = ConnState::kClosed;
  conn_cancel();
  ::close(c->fd);
  // Set under the lock, and nothing after it needs the lock: Reap joins
  // finished threads while holding it.
  std::lock_guard lock(mu);
  c->finished = true;
  cv.notify_all();
}

Server::Server(ServerOptions options) : impl_(std::make_shared<Impl>()) { impl_->opts = std::move(options); }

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
  for (auto& t : hooks) t.join();
}

base::Error Server::Serve(std::shared_ptr<Listener> listener) {
  Impl& s = *impl_;
  {
    std::lock_guard lock(s.mu);
    if (s.shutting_down) return ErrServerClosed;
    s.listeners.push_back(listener);
  }
  for (;;) {
    auto fd = listener->Accept();
    if (!fd) {
      std::lock_guard lock(s.mu);
      if (s.shutting_down) return ErrServerClosed;
      return fd.error();
    }
    std::lock_guard lock(s.mu);
    s.Reap();
    if (s.shutting_down) {
      ::close(*fd);
      return ErrServerClosed;
    }
    auto c = std::make_shared<Conn>();
    c->fd = *fd;
    s.conns.push_back(c);
    c->thread = std::thread([impl = impl_, c] { impl->ServeConn(c); });
  }
}

base::Error Server::Shutdown(const base::Context& ctx) {
  Impl& s = *impl_;
  std::vector<base::Error> errs;
  {
    std::lock_guard lock(s.mu);
    s.shutting_down = true;
    for (auto& l : s.listeners) {
      if (base::Error err = l->Close(); err && !base::Is(err, ErrListenerClosed)) errs.push_back(err);
    }
    for (auto& h : s.hooks) s.hook_threads.emplace_back(h);
    s.hooks.clear();
  }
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

// A connection's bytes: reads and writes of its socket, or of the TLS
// session over it, each within its deadline, and the deadlines themselves.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "base/clock.h"
#include "base/format.h"
#include "base/os.h"
#include "network/http/server_internal.h"

namespace network::http {

// Reads and writes a connection's bytes, in plain form or through TLS, within absolute
// steady-clock deadlines. ReadSome and WriteAll loop between an I/O call and WaitReady until they
// progress, fail or run out of time; since the deadline is a fixed point, retries don't extend it.
// Plain sockets are polled before each call, while TLS is tried first and waits only for the
// direction OpenSSL asks for. WriteSome never polls and reports that it would block instead. The
// last three functions build and combine deadlines, where an empty one means no limit.
bool WaitReady(int fd, short events, const std::optional<SteadyTime>& deadline) {
  for (;;) {
    int timeout = -1;
    bool last = false;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      // Once the time is up, one look that waits for nothing: what is
      // there already still counts (a deadline of now reads without waiting).
      last = left.count() <= 0;
      // The cast above drops fractions, so one is added to keep poll from waking early: 2.7 ms
      // left counts as 2 and polls for 3. The cap keeps the value within an int; a longer wait
      // just goes round the loop again.
      timeout = last ? 0 : static_cast<int>(std::min<long long>(left.count() + 1, 1 << 30));
    }
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, timeout);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) {
      if (last) return false;
      continue;  // the deadline is checked again above
    }
    // Also reached on a hangup or socket error, so the caller's next read or write is what reports
    // it.
    return true;
  }
}

// Poll on the descriptor can't show these bytes, as they have already left the socket.
bool FdStream::Pending() const { return ssl != nullptr && SSL_pending(ssl) > 0; }

std::size_t FdStream::ReadSome(char* p, std::size_t size, boost::system::error_code& ec) {
  ec = {};
  // A zero-length recv would return 0 and be taken for the end of the stream below.
  if (size == 0) return 0;
  for (;;) {
    if (ssl != nullptr) {
      // SSL_get_error also looks at the thread's error queue, where an entry left by an earlier
      // call would be blamed on this one.
      ERR_clear_error();
      int r = SSL_read(ssl, p, static_cast<int>(std::min<std::size_t>(size, 1 << 30)));
      if (r > 0) return static_cast<std::size_t>(r);
      int e = SSL_get_error(ssl, r);
      // A TLS read may need to write first, and a write to read, so the error picks the event.
      short want = e == SSL_ERROR_WANT_READ ? POLLIN : e == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
      if (want == 0) {
        if (e == SSL_ERROR_ZERO_RETURN || (e == SSL_ERROR_SYSCALL && errno == 0)) {
          ec = boost::asio::error::eof;
        } else {
          ec = boost::asio::error::connection_reset;
        }
        return 0;
      }
      if (!WaitReady(fd, want, deadline)) {
        ec = boost::asio::error::timed_out;
        return 0;
      }
      continue;
    }
    if (!WaitReady(fd, POLLIN, deadline)) {
      ec = boost::asio::error::timed_out;
      return 0;
    }
    ssize_t r = ::recv(fd, p, size, 0);
    // Readiness can prove false by the time of the call; the wait then resumes under the same
    // deadline.
    if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (r < 0) {
      ec = boost::system::error_code(errno, boost::system::system_category());
      return 0;
    }
    if (r == 0) ec = boost::asio::error::eof;
    return static_cast<std::size_t>(r);
  }
}

// On an error, part of data may already be sent, and the count is not returned.
base::Error WriteAll(const FdStream& s, std::string_view data, const std::optional<SteadyTime>& deadline) {
  while (!data.empty()) {
    if (s.ssl != nullptr) {
      ERR_clear_error();
      int w = SSL_write(s.ssl, data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 30)));
      if (w > 0) {
        data.remove_prefix(static_cast<std::size_t>(w));
        continue;
      }
      int e = SSL_get_error(s.ssl, w);
      short want = e == SSL_ERROR_WANT_READ ? POLLIN : e == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
      if (want == 0) return base::New("write: connection reset by peer");
      if (!WaitReady(s.fd, want, deadline)) return base::Errorf("write: %w", base::http::ErrDeadlineExceeded);
      // data is unchanged here, so SSL_write is repeated with the same arguments, as OpenSSL
      // expects.
      continue;
    }
    if (!WaitReady(s.fd, POLLOUT, deadline)) return base::Errorf("write: %w", base::http::ErrDeadlineExceeded);
    // Without MSG_NOSIGNAL, writing to a closed peer could raise SIGPIPE instead of returning an
    // error.
    ssize_t w = ::send(s.fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (w < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (w < 0) return base::Errorf("write: %w", base::MakeErrno(errno));
    data.remove_prefix(static_cast<std::size_t>(w));
  }
  return {};
}

// n stays valid beside blocked or err: if 4096 of 10000 bytes go out before the socket fills, n is
// 4096 and blocked is true.
WriteSomeResult WriteSome(const FdStream& s, std::string_view data) {
  WriteSomeResult out;
  while (out.n < data.size()) {
    std::string_view rest = data.substr(out.n);
    if (s.ssl != nullptr) {
      ERR_clear_error();
      int w = SSL_write(s.ssl, rest.data(), static_cast<int>(std::min<std::size_t>(rest.size(), 1 << 30)));
      if (w > 0) {
        out.n += static_cast<std::size_t>(w);
        continue;
      }
      int e = SSL_get_error(s.ssl, w);
      if (e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ) {
        out.blocked = true;
      } else {
        out.err = base::New("write: connection reset by peer");
      }
      return out;
    }
    ssize_t w = ::send(s.fd, rest.data(), rest.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      out.blocked = true;
      return out;
    }
    if (w < 0) {
      out.err = base::Errorf("write: %w", base::MakeErrno(errno));
      return out;
    }
    out.n += static_cast<std::size_t>(w);
  }
  return out;
}

std::optional<SteadyTime> After(base::Duration d) {
  if (d <= base::Duration()) return std::nullopt;
  return std::chrono::steady_clock::now() + std::chrono::nanoseconds(d.Nanoseconds());
}

std::optional<SteadyTime> Earlier(std::optional<SteadyTime> a, std::optional<SteadyTime> b) {
  // An empty deadline is no limit, so the other one wins; both empty stay empty.
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

// A wall-clock deadline as a steady one; the zero time clears.
std::optional<SteadyTime> SteadyFromWall(const base::Time& t) {
  if (t.IsZero()) return std::nullopt;
  base::Duration left = base::SystemClock()->Until(t);
  // A time already past gives a deadline in the past, not none, so WaitReady still takes its
  // single look.
  return std::chrono::steady_clock::now() + std::chrono::nanoseconds(left.Nanoseconds());
}

}  // namespace network::http

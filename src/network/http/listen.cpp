// Listening sockets: TCP (by address, "localhost" always the loopback) and
// unix, whose Accept takes what the backlog holds and waits on the listener
// for the rest, and which a Close from another thread ends.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "base/format.h"
#include "base/net.h"
#include "base/os.h"
#include "base/strings.h"
#include "network/http/server.h"

namespace network::http {

// Opens a listening socket and wraps it, with an eventfd, in a Listener whose Accept can be woken.
// Listen splits and checks a TCP address, has ResolveListen turn the host into one socket address,
// then binds it; "unix" goes to ListenUnix. Both end in an FdListener, which owns the two
// descriptors from then on; until that point each failure path closes what was opened. Accept and
// Close may run on different threads and share the closed flag and the eventfd. The flag is set
// before the eventfd is written, so an Accept that wakes finds it set.
const base::Error ErrListenerClosed = base::New("use of closed network connection");
const base::Error ErrNoDescriptors = base::New("accept: out of descriptors");

namespace {

class FdListener final : public Listener {
 public:
  // Takes over both descriptors. The socket must not block: Accept would otherwise sleep inside
  // accept4, where a write to the eventfd can't reach it.
  FdListener(int fd, int wake, std::string network, std::string addr)
      : fd_(fd), wake_(wake), network_(std::move(network)), path_(std::move(addr)) {
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
  }
  ~FdListener() override {
    ::close(fd_);
    ::close(wake_);
  }

  base::Result<int> Accept() override {
    for (;;) {
      if (closed_) return std::unexpected(ErrListenerClosed);
      // What the backlog holds is taken without a wait; the wait is for an
      // empty one. Out of descriptors the caller makes room (the listener
      // stays, its backlog too), once a connection waits there: accept
      // takes a descriptor before it looks at the backlog.
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (c >= 0) return c;
      // Kept at once, since the poll below may overwrite errno before the error is reported.
      const int e = errno;
      // A signal, or a client that gave up while queued, says nothing about the listener, so the
      // next connection is tried.
      if (e == EINTR || e == ECONNABORTED) continue;
      // Asked again because Close may have run since the top of the loop: its shutdown makes
      // accept4 fail, and that must read as a closed listener, not as a system error.
      if (closed_) return std::unexpected(ErrListenerClosed);
      const bool spent = e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM;
      // A poll with no time-out only asks whether a connection is queued. With none, being out of
      // descriptors harms nobody yet, and the code goes on to the wait below.
      if (pollfd queued{fd_, POLLIN, 0}; spent && ::poll(&queued, 1, 0) == 1) {
        return std::unexpected(base::Errorf("accept %s %s: %w: %w", network_, path_, ErrNoDescriptors,
                                            base::MakeErrno(e)));
      }
      if (e != EAGAIN && e != EWOULDBLOCK && !spent) {
        return std::unexpected(base::Errorf("accept %s %s: %w", network_, path_, base::MakeErrno(e)));
      }
      // Waits without limit for a connection or for Close. The results aren't looked at: the
      // loop's next round checks the flag and tries accept4 again, so a false wake costs one
      // round.
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
      int n = ::poll(fds, 2, -1);
      if (n < 0 && errno != EINTR) {
        return std::unexpected(base::Errorf("accept %s %s: %w", network_, path_, base::MakeErrno(errno)));
      }
    }
  }

  base::Error Close() override {
    // The exchange lets one caller through even when two close at once; the others get the error
    // and touch nothing.
    if (closed_.exchange(true)) return ErrListenerClosed;
    // Refuses new connections at once; the descriptor itself goes with the
    // object, so that a concurrent Accept never sees a reused number.
    ::shutdown(fd_, SHUT_RDWR);
    // An eventfd takes 8-byte writes. Accept never reads the count back, so the eventfd stays
    // readable: a Close that lands just before the poll is still seen, and every waiting Accept
    // wakes.
    uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
    return {};
  }

  std::string Network() const override { return network_; }
  std::string Addr() const override { return path_; }

 private:
  int fd_;
  int wake_;
  std::string network_;
  std::string path_;
  std::atomic<bool> closed_{false};
};

}  // namespace

base::Result<std::shared_ptr<Listener>> ListenUnix(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path must leave room for its ending zero byte, which the zeroed address supplies. An
  // embedded zero is refused because it would cut the name short.
  if (path.empty() || path.size() >= sizeof addr.sun_path || path.find('\0') != std::string::npos) {
    return std::unexpected(base::Errorf("listen unix %s: %w", path, base::MakeErrno(EINVAL)));
  }
  std::memcpy(addr.sun_path, path.data(), path.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(base::Errorf("listen unix %s: socket: %w", path, base::MakeErrno(errno)));
  // When bind fails the path isn't unlinked, as this call didn't create what is there; the later
  // failures remove the file that bind made.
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
  return std::make_shared<FdListener>(fd, wake, "unix", path);
}

namespace {

// Gives one address to bind, with port in network byte order, and sets len to its family's size.
// len is set only on success, and port must already lie in 0 to 65535.
base::Result<sockaddr_storage> ResolveListen(const std::string& network, const std::string& host, int port,
                                             socklen_t& len) {
  sockaddr_storage ss{};
  auto v4 = [&](const in_addr& a) {
    auto* in = reinterpret_cast<sockaddr_in*>(&ss);
    in->sin_family = AF_INET;
    in->sin_addr = a;
    in->sin_port = htons(static_cast<uint16_t>(port));
    len = sizeof(sockaddr_in);
    return ss;
  };
  auto v6 = [&](const in6_addr& a) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&ss);
    in6->sin6_family = AF_INET6;
    in6->sin6_addr = a;
    in6->sin6_port = htons(static_cast<uint16_t>(port));
    len = sizeof(sockaddr_in6);
    return ss;
  };
  bool want4 = network != "tcp6", want6 = network != "tcp4";
  if (host.empty()) {
    if (network == "tcp4") return v4(in_addr{htonl(INADDR_ANY)});
    // For "tcp" too: Listen turns IPv6-only off there, so this one socket takes both families.
    return v6(in6addr_any);
  }
  in_addr a4{};
  in6_addr a6{};
  if (::inet_pton(AF_INET, host.c_str(), &a4) == 1) {
    if (!want4) return std::unexpected(base::New("no suitable address found"));
    return v4(a4);
  }
  if (::inet_pton(AF_INET6, host.c_str(), &a6) == 1) {
    if (!want6) return std::unexpected(base::New("no suitable address found"));
    return v6(a6);
  }
  // "localhost" names the loopback address (RFC 6761), whatever the hosts
  // file says: some systems list it for IPv4 alone, and a "tcp6" listener
  // on localhost must still open on ::1.
  if (base::EqualFoldASCII(host, "localhost") || base::EqualFoldASCII(host, "localhost.")) {
    if (want4) return v4(in_addr{htonl(INADDR_LOOPBACK)});
    return v6(in6addr_loopback);
  }
  addrinfo hints{};
  hints.ai_family = network == "tcp4" ? AF_INET : network == "tcp6" ? AF_INET6 : AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &res); rc != 0) {
    return std::unexpected(base::Errorf("lookup %s: %s", host, ::gai_strerror(rc)));
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> hold(res, ::freeaddrinfo);
  const addrinfo* pick = nullptr;
  // The first IPv4 address ends the search; an IPv6 one is only remembered. For "tcp", the results
  // v6 A, v6 B, v4 C give C; without C they give A.
  for (const addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET && want4) {
      pick = ai;
      break;
    }
    if (ai->ai_family == AF_INET6 && want6 && pick == nullptr) pick = ai;
  }
  if (pick == nullptr) return std::unexpected(base::New("no suitable address found"));
  if (pick->ai_family == AF_INET) return v4(reinterpret_cast<const sockaddr_in*>(pick->ai_addr)->sin_addr);
  return v6(reinterpret_cast<const sockaddr_in6*>(pick->ai_addr)->sin6_addr);
}

}  // namespace

base::Result<std::shared_ptr<Listener>> Listen(const std::string& network, const std::string& address) {
  if (network == "unix") return ListenUnix(address);
  if (network != "tcp" && network != "tcp4" && network != "tcp6") {
    return std::unexpected(base::Errorf("listen %s: unknown network %s", network, network));
  }
  auto fail = [&](std::string_view step, base::Error err) {
    return std::unexpected(base::Errorf("listen %s %s: %s%w", network, address,
                                        step.empty() ? std::string() : std::string(step) + ": ", err));
  };
  // The last colon parts host and port: "[::1]:80" gives "::1" and 80, ":80" an empty host, while
  // "::1:80" is refused for want of brackets.
  std::size_t colon = address.rfind(':');
  if (colon == std::string::npos) return fail("", base::New("missing port in address"));
  std::string host = address.substr(0, colon);
  std::string port_text = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    return fail("", base::New("too many colons in address"));
  }
  int port = 0;
  // The order matters: stoi throws on empty text and on numbers too large for an int, so it runs
  // only on one to five digits, 99999 at most.
  if (port_text.empty() || port_text.size() > 5 ||
      port_text.find_first_not_of("0123456789") != std::string::npos || (port = std::stoi(port_text)) > 65535) {
    return fail("", base::New("invalid port"));
  }
  socklen_t len = 0;
  auto ss = ResolveListen(network, host, port, len);
  if (!ss) return fail("", ss.error());
  int family = ss->ss_family;
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("socket", base::MakeErrno(errno));
  // Lets a restarted server bind while old connections on the port are still in TIME_WAIT. It must
  // be set before bind, as must the IPv6-only option.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (family == AF_INET6) {
    // "tcp" on an IPv6 address serves IPv4 clients too (mapped addresses).
    int v6only = network == "tcp6" ? 1 : 0;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&*ss), len) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    int e = errno;
    ::close(fd);
    return fail("bind", base::MakeErrno(e));
  }
  int wake = ::eventfd(0, EFD_CLOEXEC);
  if (wake < 0) {
    int e = errno;
    ::close(fd);
    return fail("", base::MakeErrno(e));
  }
  // The address is read from the bound socket, so that port 0 shows as the port the system chose.
  return std::make_shared<FdListener>(fd, wake, network, base::LocalAddr(fd));
}

}  // namespace network::http

#include "base/net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <cstring>

namespace base {

std::string JoinHostPort(std::string_view host, std::string_view port) {
  std::string out;
  if (host.find(':') != std::string_view::npos) {
    out = "[" + std::string(host) + "]";
  } else {
    out = std::string(host);
  }
  return out + ":" + std::string(port);
}

std::string SockaddrString(const sockaddr* sa, unsigned len) {
  if (sa == nullptr || len < sizeof(sa_family_t)) return "";
  char buf[INET6_ADDRSTRLEN] = {};
  switch (sa->sa_family) {
    case AF_INET: {
      if (len < sizeof(sockaddr_in)) return "";
      const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
      ::inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf);
      return JoinHostPort(buf, std::to_string(ntohs(in->sin_port)));
    }
    case AF_INET6: {
      if (len < sizeof(sockaddr_in6)) return "";
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
      ::inet_ntop(AF_INET6, &in6->sin6_addr, buf, sizeof buf);
      return JoinHostPort(buf, std::to_string(ntohs(in6->sin6_port)));
    }
    case AF_UNIX: {
      const auto* un = reinterpret_cast<const sockaddr_un*>(sa);
      std::size_t n = len - offsetof(sockaddr_un, sun_path);
      if (n == 0 || un->sun_path[0] == '\0') return "";
      return std::string(un->sun_path, strnlen(un->sun_path, n));
    }
    default:
      return "";
  }
}

std::string LocalAddr(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "";
  return SockaddrString(reinterpret_cast<sockaddr*>(&ss), len);
}

std::string RemoteAddr(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "";
  return SockaddrString(reinterpret_cast<sockaddr*>(&ss), len);
}

}  // namespace base

// Socket addresses as text, the way the system writes them: "ip:port" with
// IPv6 addresses in brackets ("[::1]:8080"), a unix socket's path.
#pragma once

#include <string>
#include <string_view>

struct sockaddr;

namespace base {

// host and port joined, with brackets around a host holding a colon.
std::string JoinHostPort(std::string_view host, std::string_view port);
// The text of an IPv4, IPv6 or unix-domain address; "" for another family or
// an unnamed unix socket.
std::string SockaddrString(const sockaddr* sa, unsigned len);
// The local and the peer address of a socket; "" when the kernel cannot tell.
std::string LocalAddr(int fd);
std::string RemoteAddr(int fd);

}  // namespace base

/*
 * Opens, reads and writes the UDP sockets that carry multicast DNS on Linux. openSockets tries
 * each address family in turn: joinMulticast takes a bound descriptor from listen and adds the
 * group on the given interfaces, and the resulting descriptors pass to a sockets object, whose
 * destructor closes them. An interface index ties the two directions together: receive reads it
 * from the packet information that listen asked the kernel to attach, and Send takes one to choose
 * the outgoing link. A family without a socket is held as -1.
 */
#include "common/discovery/zeroconf/sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/format.h"
#include "base/log.h"
#include "base/os.h"

// Older C library headers lack the IPv6 twin of IP_MULTICAST_ALL.
#ifndef IPV6_MULTICAST_ALL
#define IPV6_MULTICAST_ALL 29
#endif

namespace common::discovery::zeroconf {

namespace {

// errno is read here, so this has to run straight after the failed call, before another one can
// change it.
base::Error sysError(std::string_view op) { return base::Errorf("%s: %w", op, base::MakeErrno(errno)); }

template <class T>
int setOpt(int fd, int level, int name, const T& value) {
  return ::setsockopt(fd, level, name, &value, sizeof value);
}

std::string interfaceList(const std::vector<base::Interface>& ifaces) {
  std::string out = "[";
  for (size_t i = 0; i < ifaces.size(); i++) {
    if (i) out += " ";
    out += base::Sprintf("{%d %d %s %s}", ifaces[i].Index, ifaces[i].MTU, ifaces[i].Name, ifaces[i].FlagsString());
  }
  return out + "]";
}

// A socket of the family on its wildcard address, port 5353, shared with
// every other socket that asks for reuse.
base::Result<int> listen(int family, std::string_view network, std::string_view local) {
  // The error is built before close, which could overwrite errno. The network and local texts only
  // label the message and have no influence on the binding.
  auto fail = [&](int fd, std::string_view op) {
    base::Error err = base::Errorf("listen %s %s: %w", network, local, sysError(op));
    if (fd >= 0) ::close(fd);
    return std::unexpected(err);
  };
  int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(-1, "socket");
  int one = 1, zero = 0;
  // Without this option an IPv6 wildcard socket can claim the port for IPv4 too and collide with
  // the IPv4 socket. It has to be set before bind.
  if (family == AF_INET6 && setOpt(fd, IPPROTO_IPV6, IPV6_V6ONLY, one) != 0) return fail(fd, "setsockopt");
  // Reuse also has to be requested before bind, or another responder already holding the port
  // makes bind fail.
  if (setOpt(fd, SOL_SOCKET, SO_REUSEADDR, one) != 0 || setOpt(fd, SOL_SOCKET, SO_REUSEPORT, one) != 0) {
    return fail(fd, "setsockopt");
  }
  // The zeroed storage already holds the wildcard address, so just the family and port are filled
  // in.
  sockaddr_storage ss{};
  socklen_t len;
  if (family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&ss);
    in->sin_family = AF_INET;
    in->sin_port = htons(kPort);
    len = sizeof *in;
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&ss);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(kPort);
    len = sizeof *in6;
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) return fail(fd, "bind");
  // The arrival interface and destination of every datagram; and only the
  // groups this socket joined (Linux otherwise hands it every group any
  // socket of the machine joined).
  if (family == AF_INET) {
    if (setOpt(fd, IPPROTO_IP, IP_PKTINFO, one) != 0 || setOpt(fd, IPPROTO_IP, IP_MULTICAST_ALL, zero) != 0) {
      return fail(fd, "setsockopt");
    }
  } else {
    // IPV6_RECVPKTINFO switches the reporting on; the control message it produces has the type
    // IPV6_PKTINFO, which receive looks for.
    if (setOpt(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, one) != 0 ||
        setOpt(fd, IPPROTO_IPV6, IPV6_MULTICAST_ALL, zero) != 0) {
      return fail(fd, "setsockopt");
    }
  }
  return fd;
}

}  // namespace

sockets::~sockets() {
  if (fd4_ >= 0) ::close(fd4_);
  if (fd6_ >= 0) ::close(fd6_);
}

base::Error sockets::Send(std::string_view b, const UDPAddr& dst, int ifindex) {
  bool v4 = dst.IP.Is4();
  int fd = v4 ? fd4_ : fd6_;
  if (fd < 0) return base::Errorf("no %s socket to send to %s", v4 ? "IPv4" : "IPv6", dst.String());

  sockaddr_storage ss{};
  socklen_t len;
  // Sized for in6_pktinfo, the larger of the two payloads, and aligned because the header is
  // written through a cmsghdr pointer.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in6_pktinfo))] = {};
  msghdr msg{};
  iovec iov{const_cast<char*>(b.data()), b.size()};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  // With index 0 no control message is attached and the kernel's routing picks the link. Otherwise
  // the length must be set before CMSG_FIRSTHDR, which returns null when there is no room for a
  // header.
  if (ifindex != 0) {
    msg.msg_control = control;
    msg.msg_controllen = v4 ? CMSG_SPACE(sizeof(in_pktinfo)) : CMSG_SPACE(sizeof(in6_pktinfo));
  }
  cmsghdr* cm = ifindex != 0 ? CMSG_FIRSTHDR(&msg) : nullptr;
  if (v4) {
    auto* in = reinterpret_cast<sockaddr_in*>(&ss);
    in->sin_family = AF_INET;
    in->sin_port = htons(static_cast<uint16_t>(dst.Port));
    auto a = dst.IP.As4();
    std::memcpy(&in->sin_addr, a.data(), 4);
    len = sizeof *in;
    if (cm) {
      cm->cmsg_level = IPPROTO_IP;
      cm->cmsg_type = IP_PKTINFO;
      // cmsg_len leaves out the trailing padding that msg_controllen includes: on 64-bit Linux 28
      // against 32 bytes for the 12-byte in_pktinfo.
      cm->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
      // The source address stays zero, which leaves its choice to the kernel.
      in_pktinfo info{};
      info.ipi_ifindex = ifindex;
      std::memcpy(CMSG_DATA(cm), &info, sizeof info);
    }
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&ss);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(static_cast<uint16_t>(dst.Port));
    std::memcpy(&in6->sin6_addr, dst.IP.As16().data(), 16);
    // A link-local or link-scoped multicast destination is named with its
    // link.
    if (dst.IP.IsLinkLocalUnicast() || (dst.IP.IsMulticast() && (dst.IP.As16()[1] & 0x0f) == 0x02)) {
      // The low four bits of the second byte are the multicast scope: ff02::fb gives 2 and gets
      // the index, while ff05::1 gives 5 and keeps scope id 0.
      in6->sin6_scope_id = static_cast<uint32_t>(ifindex);
    }
    len = sizeof *in6;
    if (cm) {
      cm->cmsg_level = IPPROTO_IPV6;
      cm->cmsg_type = IPV6_PKTINFO;
      cm->cmsg_len = CMSG_LEN(sizeof(in6_pktinfo));
      in6_pktinfo info{};
      info.ipi6_ifindex = static_cast<unsigned>(ifindex);
      std::memcpy(CMSG_DATA(cm), &info, sizeof info);
    }
  }
  msg.msg_name = &ss;
  msg.msg_namelen = len;
  for (;;) {
    if (::sendmsg(fd, &msg, MSG_NOSIGNAL) >= 0) return {};
    // A call interrupted by a signal is repeated with the same message; any other error ends the
    // send.
    if (errno != EINTR) return base::Errorf("write udp %s: %w", dst.String(), base::MakeErrno(errno));
  }
}

namespace {

// The family's socket, joined to its group on the chosen interfaces (at
// least one of them).
base::Result<int> joinMulticast(int family, const std::vector<base::Interface>& ifaces) {
  bool v4 = family == AF_INET;
  int fd = QK_TRY(v4 ? listen(AF_INET, "udp4", "224.0.0.0:5353") : listen(AF_INET6, "udp6", "[ff02::]:5353"));
  size_t failed = 0;
  // A failed join is only counted, so one unusable interface does not cost the others their
  // socket.
  for (const auto& i : ifaces) {
    int rc;
    if (v4) {
      ip_mreqn req{};
      ::inet_pton(AF_INET, "224.0.0.251", &req.imr_multiaddr);
      req.imr_ifindex = i.Index;
      rc = setOpt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, req);
    } else {
      ipv6_mreq req{};
      ::inet_pton(AF_INET6, "ff02::fb", &req.ipv6mr_multiaddr);
      req.ipv6mr_interface = static_cast<unsigned>(i.Index);
      rc = setOpt(fd, IPPROTO_IPV6, IPV6_JOIN_GROUP, req);
    }
    if (rc != 0) failed++;
  }
  // An empty list ends here as well, since 0 equals 0, so a returned socket has joined on at least
  // one interface.
  if (failed == ifaces.size()) {
    ::close(fd);
    return std::unexpected(
        base::Errorf("%s: failed to join any of these interfaces: %s", v4 ? "udp4" : "udp6", interfaceList(ifaces)));
  }
  // Applies to multicast packets, which would otherwise leave with a limit of 1. The result is
  // ignored: a refusal does not cost the socket.
  int hops = 255;
  (void)(v4 ? setOpt(fd, IPPROTO_IP, IP_MULTICAST_TTL, hops) : setOpt(fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, hops));
  return fd;
}

}  // namespace

base::Result<int> joinUdp4Multicast(const std::vector<base::Interface>& ifaces) {
  return joinMulticast(AF_INET, ifaces);
}

base::Result<int> joinUdp6Multicast(const std::vector<base::Interface>& ifaces) {
  return joinMulticast(AF_INET6, ifaces);
}

base::Result<std::shared_ptr<sockets>> openSockets(const std::vector<base::Interface>& ifaces) {
  int fd4 = -1, fd6 = -1;
  // The families fail independently: without usable IPv6, fd6 stays -1, HasIPv6 reports false and
  // IPv4 works alone.
  if (auto fd = joinUdp4Multicast(ifaces)) {
    fd4 = *fd;
  } else {
    base::LogPrint(base::Sprintf("[zeroconf] no suitable IPv4 interface: %s", fd.error().Message()));
  }
  if (auto fd = joinUdp6Multicast(ifaces)) {
    fd6 = *fd;
  } else {
    base::LogPrint(base::Sprintf("[zeroconf] no suitable IPv6 interface: %s", fd.error().Message()));
  }
  if (fd4 < 0 && fd6 < 0) return std::unexpected(base::New("no supported interface"));
  // From here on the sockets object owns both descriptors.
  return std::make_shared<sockets>(fd4, fd6);
}

// The returned data is a view into buf, valid until buf is read into again or resized.
base::Result<datagram> receive(int fd, std::vector<uint8_t>& buf) {
  sockaddr_storage from{};
  alignas(cmsghdr) char control[256];
  iovec iov{buf.data(), buf.size()};
  msghdr msg{};
  msg.msg_name = &from;
  msg.msg_namelen = sizeof from;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  // Even after poll has reported the socket readable the datagram may be gone, so the read must
  // not block; it then fails with EAGAIN.
  ssize_t n = ::recvmsg(fd, &msg, MSG_DONTWAIT);
  if (n < 0) return std::unexpected(sysError("read"));

  datagram d;
  d.data = std::span<const uint8_t>(buf.data(), static_cast<size_t>(n));
  if (from.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&from);
    std::array<uint8_t, 4> a{};
    std::memcpy(a.data(), &in->sin_addr, 4);
    // The address is copied in network byte order, and only the port is converted.
    d.src = {base::IP::V4(a), ntohs(in->sin_port)};
  } else if (from.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&from);
    std::array<uint8_t, 16> a{};
    std::memcpy(a.data(), &in6->sin6_addr, 16);
    // The scope id of a link-local source is not kept; Send sets it again from the interface index
    // that travels with the datagram.
    d.src = {base::IP::V6(a), ntohs(in6->sin6_port)};
  }
  for (cmsghdr* cm = CMSG_FIRSTHDR(&msg); cm != nullptr; cm = CMSG_NXTHDR(&msg, cm)) {
    if (cm->cmsg_level == IPPROTO_IP && cm->cmsg_type == IP_PKTINFO) {
      in_pktinfo info;
      // The payload is copied out because CMSG_DATA need not be aligned for the structure.
      std::memcpy(&info, CMSG_DATA(cm), sizeof info);
      std::array<uint8_t, 4> a{};
      // ipi_addr is the destination in the packet's header, so for a multicast datagram it is the
      // group; ipi_spec_dst would be a local address.
      std::memcpy(a.data(), &info.ipi_addr, 4);
      d.ifindex = info.ipi_ifindex;
      d.dst = base::IP::V4(a);
    } else if (cm->cmsg_level == IPPROTO_IPV6 && cm->cmsg_type == IPV6_PKTINFO) {
      in6_pktinfo info;
      std::memcpy(&info, CMSG_DATA(cm), sizeof info);
      std::array<uint8_t, 16> a{};
      std::memcpy(a.data(), &info.ipi6_addr, 16);
      d.ifindex = static_cast<int>(info.ipi6_ifindex);
      d.dst = base::IP::V6(a);
    }
  }
  return d;
}

}  // namespace common::discovery::zeroconf

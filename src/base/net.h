// Socket addresses as text, the way the system writes them: "ip:port" with
// IPv6 addresses in brackets ("[::1]:8080"), a unix socket's path; IP
// addresses and prefixes; the machine's network interfaces.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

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

// An IPv4 or IPv6 address. An IPv4 address keeps its 4-byte form; an IPv6
// address that maps one (::ffff:a.b.c.d) still has an IPv4 form (Is4).
class IP {
 public:
  IP() = default;
  static IP V4(std::array<uint8_t, 4> b);
  static IP V6(std::array<uint8_t, 16> b);
  // A dotted quad or an IPv6 text; none for anything else.
  static std::optional<IP> Parse(std::string_view text);

  bool IsValid() const { return len_ != 0; }
  // Whether the address has an IPv4 form: 4 bytes, or IPv4-mapped.
  bool Is4() const;
  // The IPv4 form (zeros when there is none) and the 16-byte form.
  std::array<uint8_t, 4> As4() const;
  const std::array<uint8_t, 16>& As16() const { return b_; }

  bool IsUnspecified() const;
  bool IsLoopback() const;
  bool IsMulticast() const;
  // 169.254.0.0/16, fe80::/10.
  bool IsLinkLocalUnicast() const;
  // Neither unspecified, loopback, multicast nor link-local unicast (nor,
  // for IPv4, the broadcast address); unique-local IPv6 addresses count.
  bool IsGlobalUnicast() const;

  // "192.0.2.1", "2001:db8::1", "" for no address.
  std::string String() const;
  friend bool operator==(const IP& a, const IP& b) = default;

 private:
  std::array<uint8_t, 16> b_{};  // IPv4 in its mapped form
  uint8_t len_ = 0;              // 0 (none), 4 or 16
};

// An address with the length of its network prefix: 192.0.2.1/24.
struct IPNet {
  IP Addr;
  int PrefixLen = 0;

  // Whether ip lies in the prefix (an IPv4 address only in an IPv4 prefix).
  bool Contains(const IP& ip) const;
  std::string String() const;
  friend bool operator==(const IPNet&, const IPNet&) = default;
};

// Flags of a network interface.
enum InterfaceFlags : unsigned {
  kFlagUp = 1 << 0,
  kFlagBroadcast = 1 << 1,
  kFlagLoopback = 1 << 2,
  kFlagPointToPoint = 1 << 3,
  kFlagMulticast = 1 << 4,
  kFlagRunning = 1 << 5,
};

// A network interface of the machine and its addresses.
struct Interface {
  int Index = 0;
  int MTU = 0;
  std::string Name;
  std::string HardwareAddr;  // raw bytes; empty when the link has none
  unsigned Flags = 0;        // InterfaceFlags
  std::vector<IPNet> Addrs;

  // "up|broadcast|multicast|running".
  std::string FlagsString() const;
};

// The machine's network interfaces in order of their index, each with its
// IPv4 and IPv6 addresses in the order the system lists them.
Result<std::vector<Interface>> Interfaces();

}  // namespace base

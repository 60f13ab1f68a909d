/*
 * Turns socket addresses, IP addresses and the system's interface list into values and text. An IP
 * is held as 16 bytes, an IPv4 one behind the ::ffff: prefix, so classification and prefix
 * matching read one array and ask Is4 which family's rules apply. Interfaces builds on these
 * values: it folds the flat list from getifaddrs, which has one entry per address, into one
 * Interface per name and turns netmasks into prefix lengths.
 */
#include "base/net.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>

#include "base/format.h"
#include "base/os.h"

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
  // The family must be readable before the switch; the IP cases then check for their own full
  // structure.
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
      // On Linux sun_path starts right after the family, so the length check above keeps this from
      // wrapping below zero. An unnamed socket gives 0.
      std::size_t n = len - offsetof(sockaddr_un, sun_path);
      // A leading zero byte marks a Linux abstract name, which is no path and also gives "".
      if (n == 0 || un->sun_path[0] == '\0') return "";
      // The path may fill sun_path without a terminator, or len may count one, so the text ends at
      // whichever comes first.
      return std::string(un->sun_path, strnlen(un->sun_path, n));
    }
    default:
      return "";
  }
}

std::string LocalAddr(int fd) {
  // sockaddr_storage has room for an address of any family; the call replaces len with the real
  // size.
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

namespace {

constexpr std::array<uint8_t, 12> kV4InV6Prefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

// The number of leading one bits, which for a netmask is its prefix length: ff ff f0 00 gives 8 +
// 8 + 4 = 20. Counting stops at the first byte other than 0xff, and a mask of zeros gives 0.
int ones(const uint8_t* b, size_t n) {
  int bits = 0;
  for (size_t i = 0; i < n; i++) {
    if (b[i] == 0xff) {
      bits += 8;
      continue;
    }
    bits += std::countl_one(b[i]);
    break;
  }
  return bits;
}

}  // namespace

IP IP::V4(std::array<uint8_t, 4> b) {
  IP ip;
  std::copy(kV4InV6Prefix.begin(), kV4InV6Prefix.end(), ip.b_.begin());
  std::copy(b.begin(), b.end(), ip.b_.begin() + 12);
  ip.len_ = 4;
  return ip;
}

IP IP::V6(std::array<uint8_t, 16> b) {
  IP ip;
  ip.b_ = b;
  ip.len_ = 16;
  return ip;
}

std::optional<IP> IP::Parse(std::string_view text) {
  // inet_pton needs a terminated string, which a string_view does not promise.
  std::string t(text);
  std::array<uint8_t, 4> a4{};
  if (::inet_pton(AF_INET, t.c_str(), a4.data()) == 1) return V4(a4);
  std::array<uint8_t, 16> a6{};
  if (::inet_pton(AF_INET6, t.c_str(), a6.data()) == 1) return V6(a6);
  return std::nullopt;
}

// Tests the bytes rather than len_ == 4, so that a mapped IPv6 address counts too.
bool IP::Is4() const { return len_ != 0 && std::equal(kV4InV6Prefix.begin(), kV4InV6Prefix.end(), b_.begin()); }

std::array<uint8_t, 4> IP::As4() const {
  std::array<uint8_t, 4> out{};
  if (Is4()) std::copy(b_.begin() + 12, b_.end(), out.begin());
  return out;
}

bool IP::IsUnspecified() const {
  if (len_ == 0) return false;
  if (Is4()) return As4() == std::array<uint8_t, 4>{};
  return b_ == std::array<uint8_t, 16>{};
}

bool IP::IsLoopback() const {
  if (len_ == 0) return false;
  if (Is4()) return b_[12] == 127;
  std::array<uint8_t, 16> one{};
  one[15] = 1;
  return b_ == one;
}

bool IP::IsMulticast() const {
  if (len_ == 0) return false;
  if (Is4()) return (b_[12] & 0xf0) == 0xe0;
  return b_[0] == 0xff;
}

bool IP::IsLinkLocalUnicast() const {
  if (len_ == 0) return false;
  if (Is4()) return b_[12] == 169 && b_[13] == 254;
  // A /10 prefix fixes the first byte and the top two bits of the second: febf::1 matches (0xbf &
  // 0xc0 is 0x80), fec0::1 does not.
  return b_[0] == 0xfe && (b_[1] & 0xc0) == 0x80;
}

bool IP::IsGlobalUnicast() const {
  if (len_ == 0 || IsUnspecified() || IsLoopback() || IsMulticast() || IsLinkLocalUnicast()) return false;
  return !(Is4() && As4() == std::array<uint8_t, 4>{255, 255, 255, 255});
}

std::string IP::String() const {
  char buf[INET6_ADDRSTRLEN] = {};
  if (len_ == 0) return "";
  // A mapped address prints as a dotted quad, without its ::ffff: part.
  if (Is4()) {
    auto a = As4();
    ::inet_ntop(AF_INET, a.data(), buf, sizeof buf);
  } else {
    ::inet_ntop(AF_INET6, b_.data(), buf, sizeof buf);
  }
  return buf;
}

bool IPNet::Contains(const IP& ip) const {
  if (!Addr.IsValid() || !ip.IsValid() || Addr.Is4() != ip.Is4()) return false;
  const auto& a = Addr.As16();
  const auto& b = ip.As16();
  // An IPv4 prefix starts after the 96 bits of the mapped form, so a /24 compares 120 bits.
  int bits = PrefixLen + (Addr.Is4() ? 96 : 0);
  for (int i = 0; i < 16 && bits > 0; i++, bits -= 8) {
    uint8_t mask = bits >= 8 ? 0xff : static_cast<uint8_t>(0xff << (8 - bits));
    if ((a[i] & mask) != (b[i] & mask)) return false;
  }
  return true;
}

std::string IPNet::String() const { return Addr.String() + "/" + std::to_string(PrefixLen); }

std::string Interface::FlagsString() const {
  static constexpr std::pair<unsigned, const char*> kNames[] = {
      {kFlagUp, "up"},
      {kFlagBroadcast, "broadcast"},
      {kFlagLoopback, "loopback"},
      {kFlagPointToPoint, "pointtopoint"},
      {kFlagMulticast, "multicast"},
      {kFlagRunning, "running"},
  };
  std::string out;
  for (auto [flag, name] : kNames) {
    if ((Flags & flag) == 0) continue;
    if (!out.empty()) out += "|";
    out += name;
  }
  return out;
}

Result<std::vector<Interface>> Interfaces() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::unexpected(Errorf("route ip+net: %w", MakeErrno(errno)));
  // Frees the list on every way out; the names and addresses read below point into it.
  std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owned(list, &::freeifaddrs);
  // Serves only as a handle for the MTU query. If it cannot be opened, the listing goes on and MTU
  // stays 0.
  int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);

  std::vector<Interface> out;
  // Finds the entry of that name or adds it. The reference points into out and holds only until
  // the next entry is added, so the loop fetches it anew on each pass.
  auto find = [&](const char* name) -> Interface& {
    for (auto& i : out) {
      if (i.Name == name) return i;
    }
    Interface& i = out.emplace_back();
    i.Name = name;
    i.Index = static_cast<int>(::if_nametoindex(name));
    if (probe >= 0) {
      ifreq req{};
      // req starts zeroed and its last name byte is never written, so the name stays terminated.
      std::strncpy(req.ifr_name, name, IFNAMSIZ - 1);
      if (::ioctl(probe, SIOCGIFMTU, &req) == 0) i.MTU = req.ifr_mtu;
    }
    return i;
  };
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_name == nullptr) continue;
    Interface& i = find(a->ifa_name);
    unsigned f = a->ifa_flags;
    static constexpr std::pair<unsigned, unsigned> kFlags[] = {
        {IFF_UP, kFlagUp},
        {IFF_BROADCAST, kFlagBroadcast},
        {IFF_LOOPBACK, kFlagLoopback},
        {IFF_POINTOPOINT, kFlagPointToPoint},
        {IFF_MULTICAST, kFlagMulticast},
        {IFF_RUNNING, kFlagRunning},
    };
    // An interface comes up once per address, so its flags are rebuilt each time rather than added
    // to.
    i.Flags = 0;
    for (auto [system, ours] : kFlags) {
      if (f & system) i.Flags |= ours;
    }
    // An interface without an address still keeps its entry, with name, index and flags.
    if (a->ifa_addr == nullptr) continue;
    switch (a->ifa_addr->sa_family) {
      case AF_PACKET: {
        const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
        i.Index = ll->sll_ifindex;
        // The reported length can exceed the bytes that sll_addr has room for.
        size_t n = std::min<size_t>(ll->sll_halen, sizeof ll->sll_addr);
        // A link without a hardware address (loopback) reports zeros.
        bool zero = std::all_of(ll->sll_addr, ll->sll_addr + n, [](uint8_t b) { return b == 0; });
        i.HardwareAddr = zero ? "" : std::string(reinterpret_cast<const char*>(ll->sll_addr), n);
        break;
      }
      case AF_INET: {
        std::array<uint8_t, 4> b{}, m{};
        std::memcpy(b.data(), &reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr, 4);
        // Without a netmask m stays zero and the prefix length becomes 0.
        if (a->ifa_netmask) std::memcpy(m.data(), &reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr, 4);
        i.Addrs.push_back({IP::V4(b), ones(m.data(), m.size())});
        break;
      }
      case AF_INET6: {
        std::array<uint8_t, 16> b{}, m{};
        std::memcpy(b.data(), &reinterpret_cast<const sockaddr_in6*>(a->ifa_addr)->sin6_addr, 16);
        if (a->ifa_netmask) {
          std::memcpy(m.data(), &reinterpret_cast<const sockaddr_in6*>(a->ifa_netmask)->sin6_addr, 16);
        }
        i.Addrs.push_back({IP::V6(b), ones(m.data(), m.size())});
        break;
      }
      default:
        break;
    }
  }
  if (probe >= 0) ::close(probe);
  // Stable, so that entries with equal indexes keep the system's order.
  std::stable_sort(out.begin(), out.end(), [](const Interface& a, const Interface& b) { return a.Index < b.Index; });
  return out;
}

}  // namespace base

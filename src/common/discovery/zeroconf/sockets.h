// The responder's IPv4 and IPv6 multicast sockets on port 5353.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/net.h"
#include "common/discovery/zeroconf/zeroconf.h"

namespace common::discovery::zeroconf {

// One socket per family (or only one of them). Each datagram names its own
// outgoing interface, so that several threads send at once without
// changing the sockets' state.
class sockets final : public Sender {
 public:
  sockets(int fd4, int fd6) : fd4_(fd4), fd6_(fd6) {}
  ~sockets() override;
  sockets(const sockets&) = delete;
  sockets& operator=(const sockets&) = delete;

  int fd4() const { return fd4_; }
  int fd6() const { return fd6_; }
  bool HasIPv4() const override { return fd4_ >= 0; }
  bool HasIPv6() const override { return fd6_ >= 0; }
  base::Error Send(std::string_view b, const UDPAddr& dst, int ifindex) override;

 private:
  int fd4_;
  int fd6_;
};

// A socket of the family bound to its wildcard address on port 5353 (address
// and port reuse), that reports each datagram's arrival interface and
// destination and has joined the group on the chosen interfaces (on at least
// one of them).
base::Result<int> joinUdp4Multicast(const std::vector<base::Interface>& ifaces);
base::Result<int> joinUdp6Multicast(const std::vector<base::Interface>& ifaces);
// Both sockets, or the one that opened (the other family's failure is
// logged); "no supported interface" when neither did.
base::Result<std::shared_ptr<sockets>> openSockets(const std::vector<base::Interface>& ifaces);

// Reads one datagram from fd into buf.
base::Result<datagram> receive(int fd, std::vector<uint8_t>& buf);

}  // namespace common::discovery::zeroconf

// Finding daemons on the local links by DNS service discovery over
// multicast DNS: a browser of one service type that asks with PTR queries
// (sent from port 5353 on every multicast-capable interface, IPv4 and
// IPv6, at 1 s, then twice as long each time up to 60 s), follows each
// instance up with SRV, A and AAAA questions, and delivers an instance
// once its host has an address (again only after a goodbye and a return).
//
//   base::Chan<std::string> hosts;
//   std::jthread print([&] { while (auto h = hosts.Receive()) Print(*h); });
//   QK_RETURN_IF_ERROR(mdns::BrowseServices(limited, "", "_qk._tcp.", hosts));
//   hosts.Close();
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/chan.h"
#include "base/context.h"
#include "base/error.h"
#include "base/net.h"

namespace cmd::tool::net::mdns {

// One discovered instance.
struct ServiceEntry {
  std::string Name;      // the instance's full name
  std::string HostName;  // the SRV target, fully qualified, ending in "."
  int Port = 0;
  std::vector<base::IP> AddrIPv4;  // in the order they were learnt
  std::vector<base::IP> AddrIPv6;
};

struct TCPAddr {
  base::IP IP;
  int Port = 0;
  std::string Zone;
  // host:port, an IPv6 host in brackets.
  std::string String() const;
};

// A browse in progress: its entries arrive on the queue, which closes when
// the context ends. Destroying it ends the browse and waits for it.
class browse {
 public:
  browse(base::Chan<ServiceEntry> entries, base::CancelFunc stop, std::thread worker)
      : entries_(std::move(entries)), stop_(std::move(stop)), worker_(std::move(worker)) {}
  ~browse() {
    stop_();
    if (worker_.joinable()) worker_.join();
  }
  base::Chan<ServiceEntry>& Entries() { return entries_; }

 private:
  base::Chan<ServiceEntry> entries_;
  base::CancelFunc stop_;
  std::thread worker_;
};

// The common start: opens the multicast sockets (their failure is
// returned) and browses service in domain ("" is "local.") until ctx ends.
// A browse whose first query fails is logged ("list services browser
// error") and delivers nothing.
base::Result<std::unique_ptr<browse>> listServices(const base::Context& ctx, std::string_view domain,
                                                   std::string_view service);

// Puts the host name of every instance found on hosts, until ctx ends;
// never closes hosts, and puts nothing there once it has returned.
base::Error BrowseServices(const base::Context& ctx, std::string_view domain, std::string_view service,
                           base::Chan<std::string> hosts);

// The TCP addresses of the first instance whose host is name joined with
// domain by "." (compared in lower case, a final "." added when missing):
// IPv4 then IPv6, without loopback and link-local ones; the context's
// error when none is found in time.
base::Result<std::vector<TCPAddr>> ResolveService(const base::Context& ctx, std::string_view service,
                                                  std::string_view name, std::string_view domain);

}  // namespace cmd::tool::net::mdns

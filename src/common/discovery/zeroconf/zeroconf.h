// A multicast DNS responder that publishes one DNS service discovery
// instance on the local links (RFC 6762, RFC 6763): it probes and announces
// the instance when it starts, answers questions about it, and says goodbye
// when it stops. It keeps no cache, resolves nothing and never renames the
// instance.
//
//   auto server = QK_TRY(zeroconf::Register("studio", "_qk._tcp", "local.", 8443,
//                                           {"txtvers=1"}, {}));   // every multicast interface
//   ...
//   server->Shutdown();   // the goodbye, then every task has ended
//
// Each responder has its own sockets on port 5353 (address and port reuse)
// and three tasks: one receive task per address family and the probe task.
// Its names, port, texts, addresses and interfaces are fixed at
// registration.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/net.h"
#include "base/time.h"

struct ldns_struct_pkt;
struct ldns_struct_rr;

namespace common::discovery::zeroconf {

inline constexpr int kPort = 5353;
// TTL of the PTR, SRV and TXT records unless a setting changes it, and of
// the address records.
inline constexpr uint32_t kDefaultTTL = 3200;
inline constexpr uint32_t kAddressTTL = 120;

// Where the responder learns the host name, the interfaces and the time:
// the system's, unless a test puts its own (an empty member keeps the
// system's). Read once by each Register.
struct Platform {
  std::function<base::Result<std::string>()> Hostname = {};
  std::function<base::Result<std::vector<base::Interface>>()> Interfaces = {};
  std::shared_ptr<base::Clock> Clock = {};
};
void SetPlatform(Platform p);

// The text with every leading and trailing dot removed.
std::string trimDot(std::string_view s);

// The names of one instance.
struct ServiceRecord {
  std::string Instance;               // the instance label as given
  std::string Service;                // the service type, _qk._tcp
  std::vector<std::string> Subtypes;  // full subtype names: _a._sub._qk._tcp.local.
  std::string Domain;                 // "local." when none was given

  const std::string& ServiceName() const { return serviceName; }                  // _qk._tcp.local.
  const std::string& ServiceInstanceName() const { return serviceInstanceName; }  // studio._qk._tcp.local.
  const std::string& ServiceTypeName() const { return serviceTypeName; }          // _services._dns-sd._udp.local.

  std::string serviceName;
  std::string serviceInstanceName;  // empty for an empty label
  std::string serviceTypeName;
};

// The service text split at its commas: the service type, then the subtype
// labels.
std::pair<std::string, std::vector<std::string>> parseSubtypes(std::string_view service);
// The names, derived and not checked.
ServiceRecord newServiceRecord(std::string_view instance, std::string_view service, std::string_view domain);

// What one responder publishes.
struct ServiceEntry : ServiceRecord {
  std::string HostName;           // fully qualified, ending in a dot
  int64_t Port = 0;               // the SRV record carries its low 16 bits
  std::vector<std::string> Text;  // the TXT strings, in order
  base::Time Expiry;              // never used by the responder
  // Every address gathered at registration, in order, and those of each
  // chosen interface (by index): address records name only the addresses
  // of the link they go out on.
  std::vector<base::IP> AddrIPv4;
  std::vector<base::IP> AddrIPv6;
  std::map<int, std::pair<std::vector<base::IP>, std::vector<base::IP>>> byInterface;
};

// The interfaces that are up and multicast-capable, in the system's order
// (empty when they cannot be listed).
std::vector<base::Interface> listMulticastInterfaces(const Platform& platform);
// The IPv4 and the IPv6 addresses an interface contributes: no loopback
// address; its link-local IPv6 addresses only when it has no global one.
std::pair<std::vector<base::IP>, std::vector<base::IP>> addrsForInterface(const base::Interface& iface);

// The settings of one responder, changed by setting functions.
struct serverOpts {
  uint32_t ttl = kDefaultTTL;
};
using ServerOption = std::function<void(serverOpts&)>;
// The settings after each option in order; empty entries are skipped.
serverOpts applyServerOpts(const std::vector<ServerOption>& options);
// An option that sets the TTL of the PTR, SRV and TXT records.
ServerOption TTL(uint32_t seconds);

// A UDP endpoint.
struct UDPAddr {
  base::IP IP;
  int Port = 0;
  std::string String() const;
};

// One received datagram: its bytes, its source, the address it was sent to
// and the interface it arrived on (0 when unknown).
struct datagram {
  std::span<const uint8_t> data;
  UDPAddr src;
  base::IP dst;
  int ifindex = 0;
};

// Where the responder's datagrams leave: its multicast sockets, or a
// recorder in tests. Safe for use by several threads at once.
class Sender {
 public:
  virtual ~Sender() = default;
  virtual bool HasIPv4() const = 0;
  virtual bool HasIPv6() const = 0;
  // Sends b to dst through the socket of dst's family, out of interface
  // ifindex (0: the system's choice).
  virtual base::Error Send(std::string_view b, const UDPAddr& dst, int ifindex) = 0;
};

struct records;

// One running responder. The caller owns it and calls Shutdown to release
// its sockets (the destructor does, at the latest).
class Server {
 public:
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Stops the probe and receive tasks, sends the goodbye on every chosen
  // interface and closes the sockets; returns once every task has ended.
  // Later calls return at once and send nothing.
  void Shutdown();

  const ServiceEntry& service() const { return service_; }
  const std::vector<base::Interface>& interfaces() const { return ifaces_; }

  // The receive path, open to tests and the fuzz target: unpacks one
  // datagram and answers its questions (an undecodable one is dropped).
  void parsePacket(const datagram& d);

 private:
  friend base::Result<std::unique_ptr<Server>> Register(std::string_view, std::string_view, std::string_view,
                                                          int64_t, std::vector<std::string>,
                                                          std::vector<base::Interface>,
                                                          const std::vector<ServerOption>&);
  friend base::Result<std::unique_ptr<Server>> newServerWithSender(ServiceEntry, std::vector<base::Interface>,
                                                                     uint32_t, std::shared_ptr<Sender>,
                                                                     std::shared_ptr<base::Clock>);

  Server(ServiceEntry entry, std::vector<base::Interface> ifaces, uint32_t ttl, std::shared_ptr<Sender> sender,
         std::shared_ptr<base::Clock> clock);

  void start();
  void recv(int fd);
  void probe();
  // Raises the shutdown signal: waits end, receive tasks stop reading.
  void raise();
  base::Error unregister();

  // The chosen interface of that index, or null.
  const base::Interface* chosen(int ifindex) const;
  // Whether src is link-local or inside a prefix of the interface.
  bool onLink(const base::IP& src, const base::Interface& iface) const;
  void handleQuery(const ldns_struct_pkt* query, const datagram& d, bool multicastOnly);
  void handleQuestion(const ldns_struct_rr* q, ldns_struct_pkt* resp, const ldns_struct_pkt* query, int ifindex);
  void composeBrowsingAnswers(ldns_struct_pkt* resp, int ifindex) const;
  void composeLookupAnswers(ldns_struct_pkt* resp, uint32_t ttl, int ifindex, bool flush) const;
  void appendAddrs(ldns_struct_pkt* resp, int section, uint32_t ttl, int ifindex, bool flush) const;
  // Sends b to the groups on one interface, or on every chosen one (0).
  void multicast(const std::string& b, int ifindex);
  // multicast, unless the same response went out there within a second.
  void multicastResponse(const std::string& b, int ifindex);

  ServiceEntry service_;
  std::vector<base::Interface> ifaces_;
  uint32_t ttl_;
  std::shared_ptr<Sender> sender_;
  std::shared_ptr<base::Clock> clock_;
  std::unique_ptr<records> records_;

  // The shutdown signal: a context whose end cuts every wait short, and a
  // descriptor that wakes the receive tasks.
  base::Context ctx_;
  base::CancelFunc cancel_;
  int wake_ = -1;
  std::vector<std::thread> tasks_;

  std::mutex shutdownLock_;
  bool isShutdown_ = false;

  // Multicast responses of the last second, by interface and content:
  // a response is not repeated on a link within a second.
  std::mutex recentLock_;
  std::map<std::pair<int, std::string>, base::Time> recent_;
};

// Publishes one instance: instance label, service text ("_qk._tcp", or with
// subtypes "_qk._tcp,_a,_b"), domain ("" is "local."), port, TXT strings and
// interfaces (empty: every interface that is up and multicast-capable). The
// responder is running when it is returned; on error nothing is left open.
base::Result<std::unique_ptr<Server>> Register(std::string_view instance, std::string_view service,
                                               std::string_view domain, int64_t port,
                                               std::vector<std::string> text, std::vector<base::Interface> ifaces,
                                               const std::vector<ServerOption>& options = {});

// Register's checks and derivations without the sockets: the entry and the
// chosen interfaces, or Register's error.
struct prepared {
  ServiceEntry entry;
  std::vector<base::Interface> ifaces;
  uint32_t ttl = kDefaultTTL;
};
base::Result<prepared> prepare(std::string_view instance, std::string_view service, std::string_view domain,
                               int64_t port, std::vector<std::string> text, std::vector<base::Interface> ifaces,
                               const std::vector<ServerOption>& options, const Platform& platform);

// A responder over a sender of the caller's and no task: for tests and the
// fuzz target, which hand it datagrams through parsePacket.
base::Result<std::unique_ptr<Server>> newServerWithSender(ServiceEntry entry, std::vector<base::Interface> ifaces,
                                                          uint32_t ttl, std::shared_ptr<Sender> sender,
                                                          std::shared_ptr<base::Clock> clock);

}  // namespace common::discovery::zeroconf

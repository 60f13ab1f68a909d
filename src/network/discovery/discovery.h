// Making the daemon's listening sockets findable.
//
// Discovery advertises the sockets of the listener sets added to it as DNS
// service discovery instances of "_qk._tcp", one multicast DNS responder per
// instance; every broadcast of an added set republishes the whole list.
// Notify hands the port of a watched set's first socket to the platform
// ("notify"), so that the platform makes the daemon's local port known.
//
//   network::discovery::Discovery discovery(bc, log.WithGroup("discovery"), "_qk._tcp",
//                                           network::discovery::zeroConfPublish);
//   QK_RETURN_IF_ERROR(discovery.Add(ctx, *sockets, "qkctl", version, false));
//   auto notify = network::discovery::NewNotify(bc, log.WithGroup("notify"), "kivo.tarnwick.Local", *local);
//
// Both run on the thread that delivers the sets' broadcasts (the run loop)
// and take no lock of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "base/net.h"
#include "broadcast/broadcast.h"
#include "specification/enumerations.h"
#include "specification/inmemory/records_fwd.h"

namespace specification {
class Socket;
}
namespace platform {
class notifyRun;
}
namespace network::servers {
class Servers;
}

namespace network::discovery {

// The service type of every instance.
inline constexpr std::string_view kServiceType = "_qk._tcp";

// One advertised instance.
struct Discoverable {
  std::string Name;     // the instance label
  std::string API;      // the API name of the socket's listener set
  std::string Version;  // its API version
  std::string Domain;   // "local.", "example.com."
  int64_t Port = 0;
  specification::ProtocolFamily ProtocolFamily;
  bool LocalOnly = false;

  // The instance as compact JSON: "Name", "API", "Version", "Domain",
  // "Port", "ProtocolFamily" (its text, "" outside the enumeration) and
  // "LocalOnly", in that order. Instances are equal when their signatures
  // are, and ordered by them byte-wise.
  std::string signature() const;
  bool equal(const Discoverable& other) const { return signature() == other.signature(); }
  bool lessThan(const Discoverable& other) const { return signature() < other.signature(); }
  // "studio (qkctl, localhost:8443, IPv4, local-only, local.)".
  std::string String() const;
};

// The registration of one listener set.
struct server {
  std::string api;
  std::string apiVersion;
  bool localOnly = false;
};

// A publish function: the instances to add, those unchanged and those to
// remove since the last successful publication.
using applyFunc = std::function<base::Error(const base::Context&, const std::vector<Discoverable>& adding,
                                            const std::vector<Discoverable>& unchanged,
                                            const std::vector<Discoverable>& removing)>;

// A running publication of one instance: its multicast DNS responder.
class Responder {
 public:
  virtual ~Responder() = default;
  // Withdraws the instance; returns once the responder has stopped.
  virtual void Shutdown() = 0;
};

// What discovery asks of the machine: the system's, unless a test puts its
// own (an empty member keeps the system's).
struct Platform {
  std::function<base::Result<std::string>()> Hostname = {};
  std::function<base::Result<std::vector<base::Interface>>()> Interfaces = {};
  // Publishes an instance (instance label, service type, domain, port, TXT
  // texts, interfaces): a multicast DNS responder.
  std::function<base::Result<std::unique_ptr<Responder>>(const std::string&, std::string_view, const std::string&,
                                                         int64_t, std::vector<std::string>,
                                                         std::vector<base::Interface>)>
      Register = {};
  // Hands a port over to the platform (platform::Notify).
  std::function<base::Result<std::unique_ptr<platform::notifyRun>>(const base::Context&, std::string_view, int,
                                                                   const base::Logger&)>
      Notify = {};
};
void SetPlatform(Platform p);

// The host name as an instance label: without the domains (and "local."
// after them) cut from its end as plain text suffixes, nor outer dots.
std::string presentationHostname(std::string_view host, const std::vector<std::string>& domains);
// The port of a socket: its own, else the last non-zero port of its URLs
// read in order up to the first one; 0 for none.
base::Result<int64_t> socketPort(const base::Context& ctx, const specification::Socket& socket);
// The instances of one socket: one per domain; none for a socket without a
// URL with a host.
base::Result<std::vector<Discoverable>> discoverablesFromSocket(const base::Context& ctx,
                                                                const specification::inmemory::Socket& socket,
                                                                const server& registration);
// The instances of a set's sockets, in order: none (and a debug line with
// the "socket id") for a socket that is not listening or has no URLs.
base::Result<std::vector<Discoverable>> discoverablesOfSockets(
    const base::Context& ctx, const base::Logger& logger,
    const std::vector<std::shared_ptr<specification::inmemory::Socket>>& sockets, const server& registration);
// Stable sort by lessThan.
void sortDiscoverables(std::vector<Discoverable>& list);
struct triaged {
  std::vector<Discoverable> adding, unchanged, removing;
};
triaged triage(const std::vector<Discoverable>& published, const std::vector<Discoverable>& current);

// Advertises the sockets of the listener sets added to it.
class Discovery final : public broadcast::Observer {
 public:
  Discovery(broadcast::BroadcastController& bc, base::Logger logger, std::string serviceType, applyFunc apply);
  ~Discovery() override;
  Discovery(const Discovery&) = delete;
  Discovery& operator=(const Discovery&) = delete;

  // Advertises the sockets of set (which outlives the Discovery) and
  // follows its broadcasts; "already added" for a set added before. The
  // registration stays when the publication fails.
  base::Error Add(const base::Context& ctx, network::servers::Servers& set, std::string api, std::string apiVersion,
                  bool localOnly);
  // Any broadcast of an added set republishes.
  base::Error BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController& controller,
                                   broadcast::Broadcaster broadcaster, std::string_view name,
                                   const broadcast::Info& info) override;
  // Withdraws every instance, once; later publications publish nothing.
  base::Error Shutdown(const base::Context& ctx);

  // The instances of the last successful publication, in order.
  const std::vector<Discoverable>& published() const { return published_; }

 private:
  base::Result<std::vector<Discoverable>> latest(const base::Context& ctx);
  base::Error applySockets(const base::Context& ctx, const applyFunc& apply);

  broadcast::BroadcastController& broadcast_;
  base::Logger logger_;
  std::string serviceType_;
  applyFunc apply_;
  std::map<network::servers::Servers*, server> servers_;
  std::vector<Discoverable> published_;
  bool shuttingDown_ = false;
};

// The publish function of the daemon: stops every responder it started
// last time (and waits 100 ms when there was one), then registers a
// responder for each instance of adding and unchanged. The registry of
// responders is one per process. Instances sharing a label after the first
// are refused ("duplicate discoverable: <label>"); failures are gathered and
// returned together, the other instances are published all the same.
base::Error zeroConfPublish(const base::Context& ctx, const std::vector<Discoverable>& adding,
                            const std::vector<Discoverable>& unchanged, const std::vector<Discoverable>& removing);

// Hands the port of the watched set's first socket with one to the
// platform, under a fixed name; revokes it before handing over another, when
// the set has none left, and at reset.
class Notify final : public broadcast::Observer {
 public:
  Notify(broadcast::BroadcastController& bc, base::Logger logger, std::string name, network::servers::Servers& set);
  ~Notify() override;
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;

  base::Error BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController& controller,
                                   broadcast::Broadcaster broadcaster, std::string_view name,
                                   const broadcast::Info& info) override;
  base::Error Shutdown(const base::Context& ctx);
  // Revokes the current hand-over, if there is one.
  void reset();

  // The port handed over; 0 for none.
  int64_t port() const { return port_; }

 private:
  base::Error serversDidChange(const base::Context& ctx,
                               const std::vector<std::shared_ptr<specification::inmemory::Socket>>& sockets);
  base::Error post(const base::Context& ctx, int64_t port);

  broadcast::BroadcastController& broadcast_;
  base::Logger logger_;
  std::string name_;
  network::servers::Servers& servers_;
  int64_t port_ = 0;
  std::unique_ptr<platform::notifyRun> cancel_;  // present exactly while port_ is handed over
};

// A Notify observing set's broadcasts; it hands nothing over before the
// first of them.
std::unique_ptr<Notify> NewNotify(broadcast::BroadcastController& bc, base::Logger logger, std::string name,
                                  network::servers::Servers& set);

}  // namespace network::discovery

/*
 * Turns listening sockets into advertised instances and a platform port hand-over, recomputed on
 * every broadcast. Discovery rebuilds the full list from its sets (latest, discoverablesOfSockets,
 * discoverablesFromSocket), compares it by signature with the list last published (triage) and
 * passes the three parts to its publish function; only a success replaces the published list.
 * zeroConfPublish keeps its responders in a mutex-guarded registry that belongs to the process,
 * not to a Discovery. Notify takes a shorter path: socketPort over the set's sockets, then post or
 * reset. Both reach the machine through currentPlatform, which fills the gaps SetPlatform leaves.
 */
#include "network/discovery/discovery.h"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <utility>

#include "base/format.h"
#include "base/json/json.h"
#include "base/os.h"
#include "base/reflect/reflect.h"
#include "base/setting.h"
#include "base/url/url.h"
#include "common/discovery/zeroconf/zeroconf.h"
#include "common/specification/runtime/core/iterator.h"
#include "internal/utilities.h"
#include "network/servers/servers.h"
#include "platform/platform.h"
#include "platform/queries.h"
#include "specification/inmemory/records.h"

namespace network::discovery {

// The signature's record: Discoverable with the protocol family as text.
struct signatureRecord {
  std::string Name;
  std::string API;
  std::string Version;
  std::string Domain;
  int64_t Port = 0;
  std::string ProtocolFamily;
  bool LocalOnly = false;
};
QK_RECORD(signatureRecord, QK_FIELD(Name), QK_FIELD(API), QK_FIELD(Version), QK_FIELD(Domain), QK_FIELD(Port),
          QK_FIELD(ProtocolFamily), QK_FIELD(LocalOnly))
QK_DEFINE_RECORD(signatureRecord)

namespace {

using common::specification::runtime::ErrStopWalk;
using common::specification::runtime::WalkIterator;

constexpr base::Duration kRepublishPause = 100 * base::Millisecond;

// A responder of the multicast DNS package.
class zeroconfResponder final : public Responder {
 public:
  explicit zeroconfResponder(std::unique_ptr<common::discovery::zeroconf::Server> s) : server_(std::move(s)) {}
  void Shutdown() override { server_->Shutdown(); }

 private:
  std::unique_ptr<common::discovery::zeroconf::Server> server_;
};

// A function-local static is built on first use, so SetPlatform works whatever the order of static
// initialisation.
base::Setting<Platform>& platformSetting() {
  static base::Setting<Platform> s{Platform{}};
  return s;
}

// Works on a copy of the setting and fills only its empty members, so the stored setting keeps its
// gaps. It is read anew at each call: a later SetPlatform affects the next publication or
// hand-over, not one already made.
Platform currentPlatform() {
  Platform p = platformSetting().Get();
  if (!p.Hostname) p.Hostname = [] { return base::Hostname(); };
  if (!p.Interfaces) p.Interfaces = [] { return base::Interfaces(); };
  if (!p.Register) {
    p.Register = [](const std::string& instance, std::string_view service, const std::string& domain, int64_t port,
                    std::vector<std::string> text,
                    std::vector<base::Interface> ifaces) -> base::Result<std::unique_ptr<Responder>> {
      auto s = QK_TRY(common::discovery::zeroconf::Register(instance, service, domain, port, std::move(text),
                                                           std::move(ifaces)));
      return std::make_unique<zeroconfResponder>(std::move(s));
    };
  }
  if (!p.Notify) p.Notify = platform::Notify;
  return p;
}

std::string trimDots(std::string_view s) { return common::discovery::zeroconf::trimDot(s); }

// Whether a URL of the socket names a host: a unix socket's does not.
base::Result<bool> socketIsDiscoverable(const specification::inmemory::Socket& socket) {
  // The first URL with a host decides, and those after it are not parsed. A URL that does not
  // parse before that point fails the whole call.
  for (const auto& text : socket.PrivateURLs.value_or(std::vector<std::string>{})) {
    auto u = QK_TRY(base::url::Parse(text));
    if (!u.host.empty()) return true;
  }
  return false;
}

// A port text of decimal digits that fits.
std::optional<int64_t> decimal(std::string_view s) {
  // from_chars alone would accept a leading minus, so "-1" is turned away here, as is the empty
  // text of a URL without a port.
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Digits can still overflow: "9223372036854775808" is one past the int64_t maximum and gives no
  // value rather than an error.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// The registry of running responders, by instance label: one per process,
// replaced by every publication.
struct registry {
  // Guards responders; zeroConfPublish holds it from the first shutdown to the last registration.
  std::mutex mu;
  std::map<std::string, std::unique_ptr<Responder>> responders;
};
registry& responders() {
  static auto* r = new registry();  // never destroyed: responders outlive static destruction
  return *r;
}

}  // namespace

void SetPlatform(Platform p) { platformSetting().Set(std::move(p)); }

// ---- Discoverable ----

std::string Discoverable::signature() const {
  // Filled by position: the four leading strings have the same type, so swapping two fields in the
  // record would still compile and change every signature.
  signatureRecord r{Name, API, Version, Domain, Port, ProtocolFamily.String(), LocalOnly};
  auto text = base::json::Marshal(r);
  if (!text) {
    base::DefaultLogger().Error("discoverable encoding", "error", text.error());
    return "";
  }
  return *text;
}

std::string Discoverable::String() const {
  std::string out = Name + " (" + (API.empty() ? "-" : API) + ", localhost:" + std::to_string(Port) + ", " +
                    ProtocolFamily.String();
  if (LocalOnly) out += ", local-only";
  if (!Domain.empty()) out += ", " + Domain;
  return out + ")";
}

void sortDiscoverables(std::vector<Discoverable>& list) {
  std::vector<std::pair<std::string, Discoverable>> keyed;
  keyed.reserve(list.size());
  // The signature is computed once per element instead of at each comparison. std::move here is
  // only a cast; the instance is moved when the pair is built, after signature() has already read
  // it.
  for (auto& d : list) keyed.emplace_back(d.signature(), std::move(d));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  list.clear();
  for (auto& [_, d] : keyed) list.push_back(std::move(d));
}

// Splits by signature, so a change in any field makes an instance both removed and added. With A
// and B published and B and C current, adding is {C}, unchanged {B} and removing {A}; if only A's
// port changed, the old A is in removing and the new one in adding.
triaged triage(const std::vector<Discoverable>& published, const std::vector<Discoverable>& current) {
  triaged t;
  // Starts with every published signature and loses each one that is matched; what is left over is
  // the removing list. The pointers refer into published, which must not change meanwhile.
  std::map<std::string, const Discoverable*> index;
  std::vector<std::string> signatures;
  for (const auto& p : published) {
    signatures.push_back(p.signature());
    index[signatures.back()] = &p;
  }
  for (const auto& c : current) {
    std::string sig = c.signature();
    bool matched = false;
    for (size_t i = 0; i < published.size(); i++) {
      if (signatures[i] != sig) continue;
      t.unchanged.push_back(published[i]);
      // Erasing a signature already gone does nothing, so duplicates in either list do no harm to
      // the index.
      index.erase(sig);
      matched = true;
    }
    if (!matched) t.adding.push_back(c);
  }
  for (const auto& [_, p] : index) t.removing.push_back(*p);
  sortDiscoverables(t.adding);
  sortDiscoverables(t.unchanged);
  sortDiscoverables(t.removing);
  return t;
}

// ---- one socket ----

std::string presentationHostname(std::string_view host, const std::vector<std::string>& domains) {
  // Outer dots go first so that the suffixes compare without them. With the domain "example.com.",
  // "studio.example.com." becomes "studio.example.com", then "studio." once "example.com" is cut,
  // and the last trim leaves "studio".
  std::string h = trimDots(host);
  std::vector<std::string> all = domains;
  all.emplace_back("local.");
  for (const auto& d : all) {
    std::string suffix = trimDots(d);
    if (h.size() >= suffix.size() && h.compare(h.size() - suffix.size(), suffix.size(), suffix) == 0) {
      h.resize(h.size() - suffix.size());
    }
  }
  return trimDots(h);
}

base::Result<int64_t> socketPort(const base::Context& ctx, const specification::Socket& socket) {
  auto port = socket.Port();
  if (port.err) return std::unexpected(port.err);
  // A socket's own port of 0 counts as none and falls through to the URLs.
  if (port.value && *port.value != 0) return port.value->value;

  auto urls = socket.URLs(ctx);
  if (urls.err) return std::unexpected(urls.err);
  if (!urls.value || !*urls.value) return 0;
  int64_t taken = 0;
  // URLs without a usable port are skipped and a zero port lets the walk go on: ports none, 0,
  // 8443 and 9000 give 8443. A URL that does not parse ends the walk with its error.
  base::Error err = WalkIterator<std::string>(ctx, **urls.value, [&](const std::string& text) -> base::Error {
    auto u = base::url::Parse(text);
    if (!u) return u.error();
    auto p = decimal(u->Port());
    if (!p) return {};
    taken = *p;
    return taken != 0 ? ErrStopWalk : base::Error();
  });
  // Closed before the error is looked at, so the iterator is released on both paths.
  internal::DeferClose(ctx, **urls.value, base::DefaultLogger(), "socket urls");
  if (err) return std::unexpected(err);
  return taken;
}

base::Result<std::vector<Discoverable>> discoverablesFromSocket(const base::Context& ctx,
                                                                const specification::inmemory::Socket& socket,
                                                                const server& registration) {
  std::vector<Discoverable> out;
  // Comes before the port, identifier and options are asked for, so a socket without a host in its
  // URLs cannot fail on those.
  if (!QK_TRY(socketIsDiscoverable(socket))) return out;

  std::vector<std::string> domains = socket.PrivateBonjourDomains.value_or(std::vector<std::string>{});
  if (domains.empty()) domains = {"local."};
  int64_t port = QK_TRY(socketPort(ctx, socket));
  auto id = socket.UniqueID();
  if (id.err) return std::unexpected(id.err);

  bool computerName = false;
  auto options = socket.Options(ctx);
  if (options.err) return std::unexpected(options.err);
  if (options.value && *options.value) {
    base::Error err = WalkIterator<specification::SocketOptions>(
        ctx, **options.value, [&](specification::SocketOptions o) -> base::Error {
          if (o != specification::SocketOptions::kUseComputerName) return {};
          computerName = true;
          return ErrStopWalk;
        });
    internal::DeferClose(ctx, **options.value, base::DefaultLogger(), "socket options");
    if (err) return std::unexpected(err);
  }

  std::string label = id.value ? id.value->value : "";
  // The computer's name replaces the unique identifier as the label. The socket's own domains are
  // cut from it, since each instance carries its domain separately.
  if (computerName) label = presentationHostname(QK_TRY(currentPlatform().Hostname()), domains);
  auto family = socket.ProtocolFamily();
  // A socket that states no family is advertised as IPv4.
  specification::ProtocolFamily pf = family.value.value_or(specification::ProtocolFamily::kIPv4);
  for (const auto& d : domains) {
    out.push_back({label, registration.api, registration.apiVersion, d, port, pf, registration.localOnly});
  }
  return out;
}

// ---- Discovery ----

Discovery::Discovery(broadcast::BroadcastController& bc, base::Logger logger, std::string serviceType, applyFunc apply)
    : broadcast_(bc), logger_(std::move(logger)), serviceType_(std::move(serviceType)), apply_(std::move(apply)) {}

// Ends the observation only. Published instances are not withdrawn here, and zeroConfPublish's
// responders live in the process's registry, so Shutdown has to be called first to take them down.
Discovery::~Discovery() { broadcast_.RemoveObservationsBy(this); }

base::Error Discovery::Add(const base::Context& ctx, network::servers::Servers& set, std::string api,
                           std::string apiVersion, bool localOnly) {
  if (servers_.contains(&set)) return base::New("already added");
  // Registered before publishing: when applySockets fails, the set stays and the next broadcast
  // tries again, while a second Add is refused.
  servers_[&set] = server{std::move(api), std::move(apiVersion), localOnly};
  broadcast_.AddObserver(this, set.Self());
  return applySockets(ctx, apply_);
}

base::Error Discovery::BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController&,
                                            broadcast::Broadcaster, std::string_view, const broadcast::Info&) {
  return applySockets(ctx, apply_);
}

base::Error Discovery::Shutdown(const base::Context& ctx) {
  if (shuttingDown_) return {};
  // Set before applySockets, because latest then returns an empty list, which moves every
  // published instance to removing. It is never cleared, so a broadcast arriving later publishes
  // an empty list too.
  shuttingDown_ = true;
  return applySockets(ctx, apply_);
}

base::Result<std::vector<Discoverable>> discoverablesOfSockets(
    const base::Context& ctx, const base::Logger& logger,
    const std::vector<std::shared_ptr<specification::inmemory::Socket>>& sockets, const server& registration) {
  std::vector<Discoverable> all;
  for (const auto& s : sockets) {
    base::Logger log = logger.With("socket id", s->PrivateUniqueID.value_or(specification::UniqueID()).value);
    // A socket without a state counts as preparing and is skipped. Its instances disappear from
    // the list, and so are withdrawn, as soon as it stops listening.
    if (s->PrivateState.value_or(specification::SocketState::kPreparing) != specification::SocketState::kListening) {
      log.Debug(ctx, "socket not accepting connections");
      continue;
    }
    if (!s->PrivateURLs) {
      log.Debug(ctx, "socket missing URLs");
      continue;
    }
    if (s->PrivateURLs->empty()) {
      log.Debug(ctx, "socket has no URLs");
      continue;
    }
    // One socket's error fails the whole list, so applySockets stops before publishing and the
    // earlier publication stays as it was.
    auto mine = QK_TRY(discoverablesFromSocket(ctx, *s, registration));
    all.insert(all.end(), mine.begin(), mine.end());
  }
  return all;
}

base::Result<std::vector<Discoverable>> Discovery::latest(const base::Context& ctx) {
  std::vector<Discoverable> all;
  if (shuttingDown_) return all;
  for (auto& [set, registration] : servers_) {
    auto sockets = QK_TRY(set->Sockets(ctx));
    auto mine = QK_TRY(discoverablesOfSockets(ctx, logger_, sockets, registration));
    all.insert(all.end(), mine.begin(), mine.end());
  }
  // servers_ is ordered by address, which differs from run to run; sorting gives published() a
  // stable order.
  sortDiscoverables(all);
  return all;
}

base::Error Discovery::applySockets(const base::Context& ctx, const applyFunc& apply) {
  auto current = QK_TRY(latest(ctx));
  triaged t = triage(published_, current);
  for (const auto& d : t.adding) logger_.Debug(ctx, "adding discoverable", "service", d.String());
  for (const auto& d : t.unchanged) logger_.Debug(ctx, "unchanged discoverable", "service", d.String());
  for (const auto& d : t.removing) logger_.Debug(ctx, "removing discoverable", "service", d.String());
  // Called even when nothing was added or removed. On an error published_ keeps the last
  // successful list, so the next broadcast is compared with that one.
  QK_RETURN_IF_ERROR(apply(ctx, t.adding, t.unchanged, t.removing));
  published_ = std::move(current);
  return {};
}

// ---- publication ----

base::Error zeroConfPublish(const base::Context& ctx, const std::vector<Discoverable>& adding,
                            const std::vector<Discoverable>& unchanged, const std::vector<Discoverable>&) {
  Platform platform = currentPlatform();
  registry& reg = responders();
  // Held across the pause and the registrations, so a second publication waits instead of seeing a
  // half-filled registry.
  std::lock_guard lock(reg.mu);
  // Every responder says goodbye; peers get a moment before the instances
  // come back.
  bool stopped = !reg.responders.empty();
  for (auto& [_, r] : reg.responders) r->Shutdown();
  reg.responders.clear();
  // The result is dropped on purpose of the sequence: the old responders are already gone, so the
  // new ones are registered even if the sleep reports an error.
  if (stopped) (void)base::Sleep(ctx, kRepublishPause);

  std::vector<base::Error> errs;
  std::vector<const Discoverable*> all;
  for (const auto& d : adding) all.push_back(&d);
  for (const auto& d : unchanged) all.push_back(&d);
  for (const Discoverable* d : all) {
    // The label alone is the key, whatever the domain or port. Instances of adding come before
    // unchanged ones, so the former win a shared label.
    if (reg.responders.contains(d->Name)) {
      errs.push_back(base::Errorf("duplicate discoverable: %s", d->Name));
      continue;
    }
    // Read again for each instance, because the loop below moves loopback entries out of the list
    // and a reused one would hold moved-from entries.
    auto ifaces = platform.Interfaces();
    if (!ifaces) return ifaces.error();
    std::vector<base::Interface> chosen;
    if (d->LocalOnly) {
      for (auto& i : *ifaces) {
        if (i.Flags & base::kFlagLoopback) chosen.push_back(std::move(i));
      }
    }
    std::vector<std::string> text = {
        "txtvers=1",
        "api=" + d->API,
        "vers=" + d->Version,
        d->ProtocolFamily == specification::ProtocolFamily::kIPv6 ? "pf=6" : "pf=4",
    };
    auto r = platform.Register(d->Name, kServiceType, d->Domain, d->Port, std::move(text), std::move(chosen));
    if (!r) {
      errs.push_back(r.error());
      continue;
    }
    reg.responders[d->Name] = std::move(*r);
  }
  return base::Join(errs);
}

// ---- Notify ----

Notify::Notify(broadcast::BroadcastController& bc, base::Logger logger, std::string name,
               network::servers::Servers& set)
    : broadcast_(bc), logger_(std::move(logger)), name_(std::move(name)), servers_(set) {}

Notify::~Notify() {
  // Observation ends before the revocation, so no broadcast can reach the object while it is being
  // taken down.
  broadcast_.RemoveObservationsBy(this);
  reset();
}

std::unique_ptr<Notify> NewNotify(broadcast::BroadcastController& bc, base::Logger logger, std::string name,
                                  network::servers::Servers& set) {
  auto n = std::make_unique<Notify>(bc, std::move(logger), std::move(name), set);
  // The controller is given the object's address, which stays the same when the unique_ptr is
  // moved; the destructor takes it back.
  bc.AddObserver(n.get(), set.Self());
  return n;
}

base::Error Notify::BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController&,
                                         broadcast::Broadcaster, std::string_view, const broadcast::Info&) {
  auto sockets = QK_TRY(servers_.Sockets(ctx));
  return serversDidChange(ctx, sockets);
}

base::Error Notify::Shutdown(const base::Context&) {
  reset();
  return {};
}

base::Error Notify::serversDidChange(const base::Context& ctx,
                                     const std::vector<std::shared_ptr<specification::inmemory::Socket>>& sockets) {
  std::vector<base::Error> errs;
  for (const auto& s : sockets) {
    auto port = socketPort(ctx, *s);
    if (!port) {
      errs.push_back(port.error());
      continue;
    }
    // The first socket with a port wins, and errors gathered from sockets before it are dropped.
    // They are returned only when no socket has a port.
    if (*port != 0) return post(ctx, *port);
  }
  reset();
  return base::Join(errs);
}

base::Error Notify::post(const base::Context& ctx, int64_t port) {
  // port_ is 0 when nothing is handed over, so callers pass a non-zero port. An unchanged port
  // keeps its hand-over: 8443 again does nothing, while 9000 after 8443 first revokes 8443.
  if (port == port_) return {};
  reset();
  auto run = currentPlatform().Notify(ctx, name_, static_cast<int>(port), logger_);
  if (!run) {
    // A platform without this feature is no error for the broadcast. port_ stays 0, so the next
    // broadcast tries again.
    if (base::Is(run.error(), platform::ErrNotSupported)) {
      logger_.Info("ignoring notify of port", "name", name_, "port", port, "error", run.error());
      return {};
    }
    return run.error();
  }
  logger_.Info("notified for port", "name", name_, "port", port);
  port_ = port;
  cancel_ = std::move(*run);
  return {};
}

void Notify::reset() {
  // Makes repeated calls harmless, such as the destructor's after Shutdown.
  if (!cancel_) return;
  logger_.Info("revoking port notify", "name", name_, "port", port_);
  cancel_->Stop();
  cancel_.reset();
  port_ = 0;
}

}  // namespace network::discovery

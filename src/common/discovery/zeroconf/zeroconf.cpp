/*
 * Publishes one service instance over multicast DNS and answers questions about it. Register works
 * out names, addresses and sockets, then starts a task per open socket and one that probes and
 * announces. A received datagram goes from recv through parsePacket and handleQuery to
 * handleQuestion, which fills a response that leaves by unicast or through the rate limit of
 * multicastResponse. The tasks share the records in wire form, which are in place before any task
 * starts, while the table of recent responses has its own lock. Shutdown joins the tasks before it
 * sends the goodbye and releases the sender.
 */
#include "common/discovery/zeroconf/zeroconf.h"

#include <ldns/ldns.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <set>
#include <utility>

#include "base/format.h"
#include "base/log.h"
#include "base/os.h"
#include "base/setting.h"
#include "common/discovery/zeroconf/sockets.h"

namespace common::discovery::zeroconf {

namespace {

// Record types and classes.
constexpr uint16_t kTypeA = 1, kTypePTR = 12, kTypeTXT = 16, kTypeAAAA = 28, kTypeSRV = 33;
constexpr uint16_t kClassIN = 1;
constexpr uint16_t kCacheFlush = 0x8000;  // top bit of a record's class
constexpr uint16_t kUnicastResponse = 0x8000;  // top bit of a question's class

// Probes: a random delay below 250 ms, three probes 250 ms apart; then two
// announcements, followed by waits of 1 s and 2 s.
constexpr int kProbeDelayMs = 250;
// Also slept after the third probe, so the first announcement follows it by 250 ms.
constexpr base::Duration kProbeInterval = 250 * base::Millisecond;
constexpr base::Duration kRepeatWindow = base::Second;

base::Setting<Platform>& platformSetting() {
  static base::Setting<Platform> s{Platform{}};
  return s;
}

// Works on a copy of the setting, so the defaults filled in here are not stored back.
Platform currentPlatform() {
  Platform p = platformSetting().Get();
  if (!p.Hostname) p.Hostname = [] { return base::Hostname(); };
  if (!p.Interfaces) p.Interfaces = [] { return base::Interfaces(); };
  if (!p.Clock) p.Clock = base::SystemClock();
  return p;
}

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// ---- DNS messages, through the DNS message library ----

struct pktDeleter {
  void operator()(ldns_pkt* p) const { ldns_pkt_free(p); }
};
using pktPtr = std::unique_ptr<ldns_pkt, pktDeleter>;

// A name in wire form, from its text; fails for a name the wire cannot
// carry (a label over 63 bytes, a name over 255).
base::Result<std::string> wireName(const std::string& text) {
  ldns_rdf* rdf = ldns_dname_new_frm_str(text.c_str());
  if (rdf == nullptr) return std::unexpected(base::Errorf("invalid DNS name %q", text));
  // The bytes include each label's length and the closing zero: "a.local." becomes 9 bytes, 1+1
  // for "a", 1+5 for "local" and 1 for the root.
  std::string out(reinterpret_cast<const char*>(ldns_rdf_data(rdf)), ldns_rdf_size(rdf));
  ldns_rdf_deep_free(rdf);
  return out;
}

// The view borrows the record's memory and ends with it; a missing rdf gives an empty view, which
// equals no wire name.
std::string_view rdfBytes(const ldns_rdf* rdf) {
  if (rdf == nullptr) return {};
  return {reinterpret_cast<const char*>(ldns_rdf_data(rdf)), ldns_rdf_size(rdf)};
}

// The library copies the bytes, so the string may go away afterwards. Whoever receives the rdf has
// to free it or pass it on.
ldns_rdf* dname(const std::string& wire) { return ldns_rdf_new_frm_data(LDNS_RDF_TYPE_DNAME, wire.size(), wire.data()); }

// A record without data. The class keeps its 16 bits as given.
ldns_rr* newRR(const std::string& owner, uint16_t type, uint16_t cls, uint32_t ttl) {
  ldns_rr* rr = ldns_rr_new();
  ldns_rr_set_owner(rr, dname(owner));
  ldns_rr_set_type(rr, static_cast<ldns_rr_type>(type));
  ldns_rr_set_class(rr, static_cast<ldns_rr_class>(cls));
  ldns_rr_set_ttl(rr, ttl);
  return rr;
}

uint16_t classOf(const ldns_rr* rr) { return static_cast<uint16_t>(ldns_rr_get_class(rr)); }

// The packet takes the record over and frees it in pktDeleter, so a pushed record must not be
// freed or pushed to a second packet.
void push(ldns_pkt* p, ldns_pkt_section section, ldns_rr* rr) { ldns_pkt_push_rr(p, section, rr); }

// The message in the library's text form.
std::string pktText(const ldns_pkt* p) {
  char* s = ldns_pkt2str(p);
  if (s == nullptr) return "<unprintable>";
  std::string out(s);
  std::free(s);
  return out;
}

// Packs with or without name compression; "failed to pack msg %v: %w".
base::Result<std::string> packMsg(const ldns_pkt* p, bool compress) {
  ldns_buffer* buf = ldns_buffer_new(512);
  if (buf == nullptr) return std::unexpected(base::New("out of memory"));
  // The function names mislead: ldns_pkt2buffer_wire sets up a compression table itself and
  // compresses, while the _compress variant given a null table writes all names in full.
  ldns_status st = compress ? ldns_pkt2buffer_wire(buf, p) : ldns_pkt2buffer_wire_compress(buf, p, nullptr);
  std::string out;
  // Copied out before the buffer is freed; the position is the number of bytes written.
  if (st == LDNS_STATUS_OK) out.assign(reinterpret_cast<const char*>(ldns_buffer_begin(buf)), ldns_buffer_position(buf));
  ldns_buffer_free(buf);
  if (st != LDNS_STATUS_OK) {
    return std::unexpected(base::Errorf("failed to pack msg %s: %w", pktText(p), base::New(ldns_get_errorstr_by_id(st))));
  }
  return out;
}

// A response without question: the flags of an announcement or goodbye
// (response, not authoritative, identifier 0).
pktPtr newAnnouncement() {
  pktPtr p(ldns_pkt_new());
  ldns_pkt_set_qr(p.get(), true);
  return p;
}

int randomDelayMs() {
  // One generator per thread, so servers probing at the same time share no state.
  thread_local std::mt19937 gen{std::random_device{}()};
  // Both bounds are inclusive, hence the minus one: the result lies between 0 and 249.
  return std::uniform_int_distribution<int>(0, kProbeDelayMs - 1)(gen);
}

const base::IP& group4() {
  static const base::IP ip = *base::IP::Parse("224.0.0.251");
  return ip;
}
const base::IP& group6() {
  static const base::IP ip = *base::IP::Parse("ff02::fb");
  return ip;
}

}  // namespace

// The instance's names in wire form, fixed at registration: questions are
// matched against them byte for byte (so letter case counts).
struct records {
  std::string instance, service, typeName, host;
  std::vector<std::string> subtypes;
  // Owned here and freed by the destructor, also when make gives up halfway. Copying is disabled
  // because two owners would free the same rdfs.
  std::vector<ldns_rdf*> txt;  // one character string per TXT text

  records() = default;
  records(const records&) = delete;
  records& operator=(const records&) = delete;
  ~records() {
    for (ldns_rdf* r : txt) ldns_rdf_deep_free(r);
  }

  static base::Result<std::unique_ptr<records>> make(const ServiceEntry& e) {
    auto r = std::make_unique<records>();
    r->instance = QK_TRY(wireName(e.serviceInstanceName));
    r->service = QK_TRY(wireName(e.serviceName));
    r->typeName = QK_TRY(wireName(e.serviceTypeName));
    r->host = QK_TRY(wireName(e.HostName));
    for (const auto& s : e.Subtypes) r->subtypes.push_back(QK_TRY(wireName(s)));
    // A TXT record holds at least one string (RFC 6763 §6.1): no texts is
    // one empty string.
    std::vector<std::string> texts = e.Text.empty() ? std::vector<std::string>{""} : e.Text;
    for (const auto& t : texts) {
      // The length in front of each string is a single byte, so 255 is the largest it can express.
      if (t.size() > 255) return std::unexpected(base::Errorf("TXT text longer than 255 bytes: %q", t));
      // The string is stored as length byte plus text: "a=1" becomes the four bytes 03 61 3d 31.
      std::string data(1, static_cast<char>(t.size()));
      data += t;
      r->txt.push_back(ldns_rdf_new_frm_data(LDNS_RDF_TYPE_STR, data.size(), data.data()));
    }
    return r;
  }

  ldns_rr* ptr(const std::string& owner, const std::string& target, uint32_t ttl) const {
    ldns_rr* rr = newRR(owner, kTypePTR, kClassIN, ttl);
    ldns_rr_push_rdf(rr, dname(target));
    return rr;
  }
  ldns_rr* srv(int64_t port, uint16_t cls, uint32_t ttl) const {
    ldns_rr* rr = newRR(instance, kTypeSRV, cls, ttl);
    // The order is fixed by the SRV format: priority, weight, port, target. Priority and weight
    // are both 0.
    ldns_rr_push_rdf(rr, ldns_native2rdf_int16(LDNS_RDF_TYPE_INT16, 0));
    ldns_rr_push_rdf(rr, ldns_native2rdf_int16(LDNS_RDF_TYPE_INT16, 0));
    ldns_rr_push_rdf(rr, ldns_native2rdf_int16(LDNS_RDF_TYPE_INT16, static_cast<uint16_t>(port)));
    ldns_rr_push_rdf(rr, dname(host));
    return rr;
  }
  ldns_rr* text(uint16_t cls, uint32_t ttl) const {
    ldns_rr* rr = newRR(instance, kTypeTXT, cls, ttl);
    // Cloned because the record frees its data together with the packet, while these strings are
    // reused for every message.
    for (ldns_rdf* t : txt) ldns_rr_push_rdf(rr, ldns_rdf_clone(t));
    return rr;
  }
  // The address family selects the record type: 4 bytes make an A record, 16 bytes an AAAA record.
  // The owner is the host name, the same one the SRV record points to.
  ldns_rr* address(const base::IP& ip, uint16_t cls, uint32_t ttl) const {
    if (ip.Is4()) {
      ldns_rr* rr = newRR(host, kTypeA, cls, ttl);
      auto b = ip.As4();
      ldns_rr_push_rdf(rr, ldns_rdf_new_frm_data(LDNS_RDF_TYPE_A, b.size(), b.data()));
      return rr;
    }
    ldns_rr* rr = newRR(host, kTypeAAAA, cls, ttl);
    ldns_rr_push_rdf(rr, ldns_rdf_new_frm_data(LDNS_RDF_TYPE_AAAA, 16, ip.As16().data()));
    return rr;
  }
};

namespace {

// Whether the query already holds the PTR to target with at least half
// its TTL (RFC 6762 §7.1).
bool isKnownAnswer(const ldns_pkt* query, const std::string& target, uint32_t ttl) {
  const ldns_rr_list* answers = ldns_pkt_answer(query);
  for (size_t i = 0; answers && i < ldns_rr_list_rr_count(answers); i++) {
    const ldns_rr* rr = ldns_rr_list_rr(answers, i);
    if (ldns_rr_get_type(rr) != kTypePTR || ldns_rr_rd_count(rr) < 1) continue;
    if (rdfBytes(ldns_rr_rdf(rr, 0)) == target && ldns_rr_ttl(rr) >= ttl / 2) return true;
  }
  return false;
}

bool isUnicastQuestion(const ldns_rr* q) { return (classOf(q) & kUnicastResponse) != 0; }

}  // namespace

// ---- names and registration ----

void SetPlatform(Platform p) { platformSetting().Set(std::move(p)); }

// Strips dots at both ends and keeps those inside: ".local." gives "local", and a text of dots
// alone gives an empty string.
std::string trimDot(std::string_view s) {
  size_t b = s.find_first_not_of('.');
  if (b == std::string_view::npos) return "";
  size_t e = s.find_last_not_of('.');
  return std::string(s.substr(b, e - b + 1));
}

// The first comma-separated part is the type, the rest are subtypes: "_http._tcp,_color" gives
// "_http._tcp" and one subtype "_color". Empty parts are kept, and the list always has a first
// part, even for empty input.
std::pair<std::string, std::vector<std::string>> parseSubtypes(std::string_view service) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t comma = service.find(',', start);
    parts.emplace_back(service.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  std::string type = std::move(parts.front());
  parts.erase(parts.begin());
  return {std::move(type), std::move(parts)};
}

// Instance "Desk", service "_http._tcp,_color" and an empty domain give the service name
// "_http._tcp.local.", the subtype "_color._sub._http._tcp.local." and the instance name
// "Desk._http._tcp.local.". Without an instance the instance name stays empty.
ServiceRecord newServiceRecord(std::string_view instance, std::string_view service, std::string_view domain) {
  ServiceRecord r;
  auto [type, subtypes] = parseSubtypes(service);
  r.Instance = std::string(instance);
  r.Service = type;
  r.Domain = domain.empty() ? "local." : std::string(domain);
  std::string d = trimDot(r.Domain);
  r.serviceName = base::Sprintf("%s.%s.", trimDot(r.Service), d);
  for (const auto& s : subtypes) r.Subtypes.push_back(base::Sprintf("%s._sub.%s", trimDot(s), r.serviceName));
  if (!instance.empty()) r.serviceInstanceName = base::Sprintf("%s.%s", trimDot(instance), r.serviceName);
  r.serviceTypeName = base::Sprintf("_services._dns-sd._udp.%s.", d.empty() ? std::string("local") : d);
  return r;
}

std::vector<base::Interface> listMulticastInterfaces(const Platform& platform) {
  std::vector<base::Interface> out;
  auto all = platform.Interfaces();
  // A failed listing counts as no interfaces; prepare then reports that it found no host
  // addresses.
  if (!all) return out;
  for (auto& i : *all) {
    if ((i.Flags & base::kFlagUp) && (i.Flags & base::kFlagMulticast)) out.push_back(std::move(i));
  }
  return out;
}

// Link-local IPv6 addresses are a fallback: fe80::1 next to 2001:db8::5 is left out, but on its
// own it is returned. IPv4 addresses are taken whatever their scope, except loopback.
std::pair<std::vector<base::IP>, std::vector<base::IP>> addrsForInterface(const base::Interface& iface) {
  std::vector<base::IP> v4, v6, linkLocal;
  for (const auto& n : iface.Addrs) {
    const base::IP& ip = n.Addr;
    if (!ip.IsValid() || ip.IsLoopback()) continue;
    if (ip.Is4()) {
      v4.push_back(ip);
    } else if (ip.IsGlobalUnicast()) {
      v6.push_back(ip);
    } else if (ip.IsLinkLocalUnicast()) {
      linkLocal.push_back(ip);
    }
  }
  if (v6.empty()) v6 = std::move(linkLocal);
  return {std::move(v4), std::move(v6)};
}

serverOpts applyServerOpts(const std::vector<ServerOption>& options) {
  serverOpts o;
  // Options run in list order, so a later one overrides an earlier one that sets the same field.
  for (const auto& f : options) {
    if (f) f(o);
  }
  return o;
}

ServerOption TTL(uint32_t seconds) {
  return [seconds](serverOpts& o) { o.ttl = seconds; };
}

std::string UDPAddr::String() const { return base::JoinHostPort(IP.String(), std::to_string(Port)); }

// Turns the caller's arguments into a complete entry without opening any socket, so bad input
// fails early. The interface list it returns is used both for joining the groups and for sending.
base::Result<prepared> prepare(std::string_view instance, std::string_view service, std::string_view domain,
                               int64_t port, std::vector<std::string> text, std::vector<base::Interface> ifaces,
                               const std::vector<ServerOption>& options, const Platform& platform) {
  prepared p;
  static_cast<ServiceRecord&>(p.entry) = newServiceRecord(instance, service, domain);
  p.entry.Port = port;
  p.entry.Text = std::move(text);
  if (p.entry.Instance.empty()) return std::unexpected(base::New("missing service instance name"));
  if (p.entry.Service.empty()) return std::unexpected(base::New("missing service name"));
  if (port == 0) return std::unexpected(base::New("missing port"));

  auto host = platform.Hostname();
  if (!host) return std::unexpected(base::New("could not determine host"));
  std::string h = *host;
  std::string th = trimDot(h), td = trimDot(p.entry.Domain);
  // With the domain "local.", the host "desk" becomes "desk.local.", while "desk.local" already
  // ends in the domain and gains just the final dot.
  if (!endsWith(th, td)) h = base::Sprintf("%s.%s.", th, td);
  if (!endsWith(h, ".")) h = base::Sprintf("%s.", h);
  p.entry.HostName = h;

  p.ifaces = ifaces.empty() ? listMulticastInterfaces(platform) : std::move(ifaces);
  for (const auto& i : p.ifaces) {
    auto [v4, v6] = addrsForInterface(i);
    p.entry.AddrIPv4.insert(p.entry.AddrIPv4.end(), v4.begin(), v4.end());
    p.entry.AddrIPv6.insert(p.entry.AddrIPv6.end(), v6.begin(), v6.end());
    // appendAddrs reads this map, not the flat lists, to keep each link's addresses apart.
    // Appending lets an interface index that occurs twice collect the addresses of both entries.
    auto& mine = p.entry.byInterface[i.Index];
    mine.first.insert(mine.first.end(), v4.begin(), v4.end());
    mine.second.insert(mine.second.end(), v6.begin(), v6.end());
  }
  if (p.entry.AddrIPv4.empty() && p.entry.AddrIPv6.empty()) {
    return std::unexpected(base::New("could not determine host IP addresses"));
  }
  p.ttl = applyServerOpts(options).ttl;
  return p;
}

Server::Server(ServiceEntry entry, std::vector<base::Interface> ifaces, uint32_t ttl, std::shared_ptr<Sender> sender,
               std::shared_ptr<base::Clock> clock)
    : service_(std::move(entry)),
      ifaces_(std::move(ifaces)),
      ttl_(ttl),
      sender_(std::move(sender)),
      clock_(std::move(clock)) {
  // The context carries the server's clock, so the sleeps in probe follow the same clock as the
  // rate limit in multicastResponse.
  auto [ctx, cancel] = base::WithCancel(base::WithClock(base::Background(), clock_));
  ctx_ = ctx;
  cancel_ = cancel;
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

Server::~Server() {
  // Shutdown joins the tasks first, because recv polls wake_; closed earlier, its number could be
  // reused for another file while still being polled.
  Shutdown();
  if (wake_ >= 0) ::close(wake_);
}

base::Result<std::unique_ptr<Server>> newServerWithSender(ServiceEntry entry, std::vector<base::Interface> ifaces,
                                                          uint32_t ttl, std::shared_ptr<Sender> sender,
                                                          std::shared_ptr<base::Clock> clock) {
  // The wire names are made before entry is moved into the server. No task is started here, unlike
  // in Register.
  auto recs = QK_TRY(records::make(entry));
  std::unique_ptr<Server> s(new Server(std::move(entry), std::move(ifaces), ttl, std::move(sender),
                                       clock ? std::move(clock) : base::SystemClock()));
  s->records_ = std::move(recs);
  return s;
}

base::Result<std::unique_ptr<Server>> Register(std::string_view instance, std::string_view service,
                                               std::string_view domain, int64_t port, std::vector<std::string> text,
                                               std::vector<base::Interface> ifaces,
                                               const std::vector<ServerOption>& options) {
  Platform platform = currentPlatform();
  auto p = QK_TRY(prepare(instance, service, domain, port, std::move(text), std::move(ifaces), options, platform));
  // Names are converted before the sockets open, so a name that does not fit the wire fails
  // without touching the network.
  auto recs = QK_TRY(records::make(p.entry));
  auto conns = QK_TRY(openSockets(p.ifaces));
  std::unique_ptr<Server> s(new Server(std::move(p.entry), std::move(p.ifaces), p.ttl, conns, platform.Clock));
  // The tasks read records_ without a lock, so it has to be set before start.
  s->records_ = std::move(recs);
  s->start();
  return s;
}

// ---- tasks ----

void Server::start() {
  // Only a sockets sender has descriptors to read from; with any other Sender the server just
  // probes and announces.
  auto* conns = dynamic_cast<sockets*>(sender_.get());
  if (conns != nullptr) {
    if (conns->fd4() >= 0) tasks_.emplace_back([this, fd = conns->fd4()] { recv(fd); });
    if (conns->fd6() >= 0) tasks_.emplace_back([this, fd = conns->fd6()] { recv(fd); });
  }
  tasks_.emplace_back([this] { probe(); });
}

void Server::raise() {
  // Cancelling ends the sleeps in probe, but recv waits in poll without a timeout and needs the
  // event as well.
  cancel_();
  uint64_t one = 1;
  // The counter is never read back, so wake_ stays readable and this one write wakes every
  // receiving task.
  if (wake_ >= 0) (void)!::write(wake_, &one, sizeof one);
}

void Server::recv(int fd) {
  // Larger than the biggest UDP payload, so no datagram is cut off.
  std::vector<uint8_t> buf(65536);
  for (;;) {
    if (ctx_.Err()) return;
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;  // interrupted: read again
    if (fds[1].revents != 0 || (fds[0].revents & POLLNVAL)) return;
    // POLLERR leads to a read too: reading collects and clears the socket's pending error, which
    // would otherwise make poll return at once over and over.
    if ((fds[0].revents & (POLLIN | POLLERR)) == 0) continue;
    auto got = receive(fd, buf);
    if (!got) continue;
    // The datagram points into buf, so it must be fully handled before the next receive overwrites
    // it.
    parsePacket(*got);
  }
}

void Server::probe() {
  pktPtr q(ldns_pkt_new());
  ldns_pkt_set_random_id(q.get());
  push(q.get(), LDNS_SECTION_QUESTION, newRR(records_->instance, kTypePTR, kClassIN, 0));
  // The authority section carries the records we propose. It is also what makes handleQuery ignore
  // this message when it comes back to us.
  push(q.get(), LDNS_SECTION_AUTHORITY, records_->srv(service_.Port, kClassIN, ttl_));
  push(q.get(), LDNS_SECTION_AUTHORITY, records_->text(kClassIN, ttl_));

  // Sleep returns an error once the server is cancelled, so shutdown ends the task at any of its
  // waits.
  if (base::Sleep(ctx_, randomDelayMs() * base::Millisecond)) return;
  for (int i = 0; i < 3; i++) {
    auto b = packMsg(q.get(), false);
    if (b) {
      // Index 0 stands for all chosen interfaces; a probe can be shared between links because it
      // holds no addresses.
      multicast(*b, 0);
    } else {
      base::LogPrint("[ERR] zeroconf: failed to send probe: " + b.error().Message());
    }
    if (base::Sleep(ctx_, kProbeInterval)) return;
  }
  for (base::Duration wait : {base::Second, 2 * base::Second}) {
    for (const auto& iface : ifaces_) {
      // Built anew per interface, because an announcement carries only that link's addresses.
      pktPtr a = newAnnouncement();
      composeLookupAnswers(a.get(), ttl_, iface.Index, true);
      auto b = packMsg(a.get(), true);
      if (b) {
        multicast(*b, iface.Index);
      } else {
        base::LogPrint("[ERR] zeroconf: failed to send announcement: " + b.error().Message());
      }
    }
    if (base::Sleep(ctx_, wait)) return;
  }
}

void Server::Shutdown() {
  // Held throughout, so a second caller waits until the first has finished and then finds
  // isShutdown_ set. The destructor's call is therefore harmless after an explicit one.
  std::lock_guard lock(shutdownLock_);
  if (isShutdown_) return;
  // The tasks stop first, so that no announcement or answer follows the
  // goodbye and keeps the instance in peers' caches.
  raise();
  for (auto& t : tasks_) {
    if (t.joinable()) t.join();
  }
  if (base::Error err = unregister()) base::LogPrint(base::Sprintf("failed to unregister: %s", err.Message()));
  sender_.reset();  // closes the sockets
  isShutdown_ = true;
}

base::Error Server::unregister() {
  std::vector<base::Error> errs;
  for (const auto& iface : ifaces_) {
    pktPtr a = newAnnouncement();
    // A TTL of 0 tells peers to drop the records. composeLookupAnswers applies it to the addresses
    // too, so the whole set is withdrawn.
    composeLookupAnswers(a.get(), 0, iface.Index, true);
    auto b = packMsg(a.get(), false);
    if (!b) {
      errs.push_back(b.error());
      // A failure on one interface does not keep the goodbye from the others. Only packing errors
      // are collected; multicast reports none.
      continue;
    }
    multicast(*b, iface.Index);
  }
  return base::Join(errs);
}

// ---- answering ----

const base::Interface* Server::chosen(int ifindex) const {
  for (const auto& i : ifaces_) {
    if (i.Index == ifindex) return &i;
  }
  return nullptr;
}

bool Server::onLink(const base::IP& src, const base::Interface& iface) const {
  if (src.IsLinkLocalUnicast()) return true;
  return std::any_of(iface.Addrs.begin(), iface.Addrs.end(), [&](const base::IPNet& n) { return n.Contains(src); });
}

void Server::parsePacket(const datagram& d) {
  // Only the links the instance is published on are answered (RFC 6762
  // §11): a datagram from another interface is dropped, and so is one sent
  // to our own address from beyond the arrival link.
  const base::Interface* iface = chosen(d.ifindex);
  if (iface == nullptr || sender_ == nullptr) return;
  bool toGroup = d.dst.IsMulticast();
  bool local = onLink(d.src.IP, *iface);
  if (!toGroup && !local) return;

  ldns_pkt* raw = nullptr;
  if (ldns_wire2pkt(&raw, d.data.data(), d.data.size()) != LDNS_STATUS_OK) {
    // The library may leave a partly built packet behind on failure, and pktPtr does not own it
    // yet.
    if (raw) ldns_pkt_free(raw);
    return;
  }
  pktPtr msg(raw);
  // A source beyond the link gets this far only when it wrote to the group, and then its request
  // for a unicast reply is not honoured.
  handleQuery(msg.get(), d, !local);
}

void Server::handleQuery(const ldns_pkt* query, const datagram& d, bool multicastOnly) {
  // Probes carry their proposed records in the authority section: neither
  // other hosts' nor our own are answered.
  if (ldns_pkt_nscount(query) > 0) return;
  const ldns_rr_list* questions = ldns_pkt_question(query);
  // Each distinct response leaves once per query, however many questions
  // ask for it (RFC 6762 §6).
  std::set<std::pair<bool, std::string>> sent;
  // Each question gets a response of its own rather than one combined message.
  for (size_t i = 0; questions && i < ldns_rr_list_rr_count(questions); i++) {
    const ldns_rr* q = ldns_rr_list_rr(questions, i);
    pktPtr resp(ldns_pkt_new());
    ldns_pkt_set_id(resp.get(), ldns_pkt_id(query));
    ldns_pkt_set_opcode(resp.get(), ldns_pkt_get_opcode(query));
    ldns_pkt_set_qr(resp.get(), true);
    ldns_pkt_set_aa(resp.get(), true);
    if (ldns_pkt_get_opcode(query) == LDNS_PACKET_QUERY) ldns_pkt_set_cd(resp.get(), ldns_pkt_cd(query));
    handleQuestion(q, resp.get(), query, d.ifindex);
    // No answer records means the name is not ours or the asker already knows the answer; nothing
    // is sent then.
    if (ldns_pkt_ancount(resp.get()) == 0) continue;

    auto b = packMsg(resp.get(), true);
    if (!b) continue;
    bool unicast = isUnicastQuestion(q) && !multicastOnly;
    // The identifier aside, two responses with the same records are one.
    if (!sent.emplace(unicast, b->substr(2)).second) continue;
    if (unicast) {
      (void)sender_->Send(*b, d.src, d.ifindex);
    } else {
      multicastResponse(*b, d.ifindex);
    }
  }
}

// The name alone selects the answer; the question's type plays no part. The parser has already
// expanded compressed names, so comparing bytes with the stored wire names works. Any other name,
// the host name included, adds nothing.
void Server::handleQuestion(const ldns_rr* q, ldns_pkt* resp, const ldns_pkt* query, int ifindex) {
  const records& r = *records_;
  std::string_view name = rdfBytes(ldns_rr_owner(q));
  if (name == r.typeName) {
    if (isKnownAnswer(query, r.service, ttl_)) return;
    push(resp, LDNS_SECTION_ANSWER, r.ptr(r.typeName, r.service, ttl_));
  } else if (name == r.service || std::find(r.subtypes.begin(), r.subtypes.end(), name) != r.subtypes.end()) {
    if (isKnownAnswer(query, r.instance, ttl_)) return;
    composeBrowsingAnswers(resp, ifindex);
  } else if (name == r.instance) {
    // Flush is off in replies, so their address records leave the cache-flush bit clear;
    // announcements and goodbyes set it.
    composeLookupAnswers(resp, ttl_, ifindex, false);
  }
}

// Only the PTR answers the question; SRV, TXT and addresses go along as additional records,
// sparing the asker follow-up queries.
void Server::composeBrowsingAnswers(ldns_pkt* resp, int ifindex) const {
  const records& r = *records_;
  push(resp, LDNS_SECTION_ANSWER, r.ptr(r.service, r.instance, ttl_));
  push(resp, LDNS_SECTION_ADDITIONAL, r.srv(service_.Port, kClassIN, ttl_));
  push(resp, LDNS_SECTION_ADDITIONAL, r.text(kClassIN, ttl_));
  appendAddrs(resp, LDNS_SECTION_ADDITIONAL, kAddressTTL, ifindex, false);
}

// SRV and TXT belong to this instance alone and carry the cache-flush bit (class 0x8001), whatever
// flush says. The PTR records never do: other hosts publish the same service names, and flushing
// would evict their entries from peers' caches.
void Server::composeLookupAnswers(ldns_pkt* resp, uint32_t ttl, int ifindex, bool flush) const {
  const records& r = *records_;
  push(resp, LDNS_SECTION_ANSWER, r.srv(service_.Port, kClassIN | kCacheFlush, ttl));
  push(resp, LDNS_SECTION_ANSWER, r.text(kClassIN | kCacheFlush, ttl));
  push(resp, LDNS_SECTION_ANSWER, r.ptr(r.service, r.instance, ttl));
  push(resp, LDNS_SECTION_ANSWER, r.ptr(r.typeName, r.service, ttl));
  for (const auto& s : r.subtypes) push(resp, LDNS_SECTION_ANSWER, r.ptr(s, r.instance, ttl));
  // Addresses have their own lifetime rather than the service's, except in a goodbye, where they
  // go to 0 with the rest.
  appendAddrs(resp, LDNS_SECTION_ANSWER, ttl > 0 ? kAddressTTL : 0, ifindex, flush);
}

// The address records of one link: those of the interface the message
// concerns, never another link's (RFC 6762 §6.2, §14).
void Server::appendAddrs(ldns_pkt* resp, int section, uint32_t ttl, int ifindex, bool flush) const {
  auto it = service_.byInterface.find(ifindex);
  // An interface without an entry adds no address records; the rest of the message still goes out.
  if (it == service_.byInterface.end()) return;
  uint16_t cls = flush ? (kClassIN | kCacheFlush) : kClassIN;
  for (const auto& ip : it->second.first) {
    push(resp, static_cast<ldns_pkt_section>(section), records_->address(ip, cls, ttl));
  }
  for (const auto& ip : it->second.second) {
    push(resp, static_cast<ldns_pkt_section>(section), records_->address(ip, cls, ttl));
  }
}

// A response to a question goes out on a link at most once a second (RFC
// 6762 §6): a flood of queries does not become a flood of answers.
void Server::multicastResponse(const std::string& b, int ifindex) {
  {
    // The IPv4 and IPv6 receiving tasks both come through here; the lock covers the table and is
    // released before sending.
    std::lock_guard lock(recentLock_);
    base::Time now = clock_->Now();
    // Expired entries go first, which bounds the table and lets emplace double as the test. A
    // response sent at 0 s blocks its repeat at 0.6 s, and one at 1.0 s goes out. A blocked repeat
    // does not extend the window.
    std::erase_if(recent_, [&](const auto& e) { return now.Sub(e.second) >= kRepeatWindow; });
    // The identifier is left out of the key, so queries that differ only in it share one response.
    // Both families share an entry too, since multicast sends on each.
    if (!recent_.emplace(std::pair{ifindex, b.substr(2)}, now).second) return;
  }
  multicast(b, ifindex);
}

// Best effort: send errors are dropped, so a failure in one family or on one link does not stop
// the rest. Index 0 means every chosen interface, and any other value just that one.
void Server::multicast(const std::string& b, int ifindex) {
  auto sendOn = [&](int index) {
    if (sender_->HasIPv4()) (void)sender_->Send(b, UDPAddr{group4(), kPort}, index);
    if (sender_->HasIPv6()) (void)sender_->Send(b, UDPAddr{group6(), kPort}, index);
  };
  if (ifindex != 0) {
    sendOn(ifindex);
    return;
  }
  for (const auto& i : ifaces_) sendOn(i.Index);
}

}  // namespace common::discovery::zeroconf

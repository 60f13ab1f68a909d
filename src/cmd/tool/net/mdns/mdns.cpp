/*
 * Browses one service type over multicast DNS and hands on each instance once its host has an
 * address. listServices opens the sockets and starts a worker thread that runs a browser: it sends
 * questions, feeds received messages to a directory, asks for what is still lacking and puts
 * finished entries on a queue. BrowseServices and ResolveService are two readers of that queue.
 * After construction the browser and its directory are touched by the worker alone, so they have
 * no lock; the queue and the context are what the threads share.
 */
#include "cmd/tool/net/mdns/mdns.h"
#include "cmd/tool/net/mdns/mdns_internal.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <optional>
#include <set>

#include "base/format.h"
#include "base/log.h"
#include "base/strings.h"
#include "common/discovery/zeroconf/sockets.h"
#include "common/discovery/zeroconf/zeroconf.h"

// After the standard headers: for clang the library's headers define bool
// as a macro, which the standard headers cannot take.
#include <ldns/ldns.h>

namespace cmd::tool::net::mdns {

namespace zeroconf = common::discovery::zeroconf;

namespace {

using detail::steady;

constexpr auto kFirstInterval = std::chrono::seconds(1);
constexpr auto kMaxInterval = std::chrono::seconds(60);
// Follow-up questions about one name go out at most this often.
constexpr auto kFollowUpInterval = std::chrono::seconds(1);

// The multicast DNS groups for IPv4 and IPv6. Both literals parse, so the results are dereferenced
// unchecked.
const base::IP kGroup4 = *base::IP::Parse("224.0.0.251");
const base::IP kGroup6 = *base::IP::Parse("ff02::fb");

std::string lower(std::string_view s) { return base::ToLowerASCII(s); }

std::string fqdn(std::string s) {
  if (!s.ends_with('.')) s += '.';
  return s;
}

// ldns allocates the text with malloc, so it is copied and released with free. A null result
// becomes an empty string.
std::string rdfText(const ldns_rdf* rdf) {
  char* s = ldns_rdf2str(rdf);
  std::string out = s ? s : "";
  std::free(s);
  return out;
}

base::Result<std::string> question(const std::string& name, ldns_rr_type type) {
  ldns_rdf* owner = ldns_dname_new_frm_str(name.c_str());
  if (owner == nullptr) return std::unexpected(base::Errorf("invalid name %q", name));
  // The packet takes over owner, so ldns_pkt_free below releases both.
  ldns_pkt* p = ldns_pkt_query_new(owner, type, LDNS_RR_CLASS_IN, 0);
  if (p == nullptr) return std::unexpected(base::New("cannot make a query"));
  // Multicast DNS queries carry the id 0; answers are matched by their names, not by an id.
  ldns_pkt_set_id(p, 0);
  uint8_t* wire = nullptr;
  size_t size = 0;
  ldns_status st = ldns_pkt2wire(&wire, p, &size);
  ldns_pkt_free(p);
  if (st != LDNS_STATUS_OK) return std::unexpected(base::New(ldns_get_errorstr_by_id(st)));
  std::string out(reinterpret_cast<const char*>(wire), size);
  std::free(wire);
  return out;
}

// One browse: its sockets, what it has learnt, and the loop that asks and
// listens until the context ends.
class browser {
 public:
  // The parts are trimmed and joined again, so "_qk._tcp." in "local." gives "_qk._tcp.local.".
  // Lower case lets directory compare names with ==.
  browser(std::shared_ptr<zeroconf::sockets> socks, std::vector<base::Interface> ifaces, std::string service,
          std::string domain, base::Chan<ServiceEntry> entries)
      : socks_(std::move(socks)),
        ifaces_(std::move(ifaces)),
        serviceName_(lower(zeroconf::trimDot(service) + "." + zeroconf::trimDot(domain) + ".")),
        entries_(std::move(entries)),
        known_(serviceName_) {}

  // The first round of questions; its failure means the browse cannot
  // start.
  base::Error start() { return send(serviceName_, LDNS_RR_TYPE_PTR); }

  // Expects start to have sent the first question. Every way out closes the queue, which is how a
  // reader learns that the browse is over.
  void run(const base::Context& ctx) {
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) {
      entries_.Close();
      return;
    }
    // poll cannot wait on a context, so its end becomes a byte in a pipe. Without it the loop
    // would notice the end only at the next message or round, up to a minute later.
    auto unregister = base::AfterFunc(ctx, [fd = wake[1]] { (void)!::write(fd, "x", 1); });
    auto interval = std::chrono::duration_cast<steady::duration>(kFirstInterval);
    auto next = steady::now() + interval;
    std::vector<uint8_t> buf(9000);
    while (!ctx.Err()) {
      auto now = steady::now();
      if (now >= next) {
        (void)send(serviceName_, LDNS_RR_TYPE_PTR);
        followUp(now, true);
        // Counted from the start, the questions go out at about 0, 1, 3, 7, 15, 31, 63 and 123 s:
        // the interval doubles from 1 s, and 64 is cut to 60.
        interval = std::min(interval * 2, std::chrono::duration_cast<steady::duration>(kMaxInterval));
        next = now + interval;
      }
      std::vector<pollfd> fds = {{wake[0], POLLIN, 0}};
      if (socks_->fd4() >= 0) fds.push_back({socks_->fd4(), POLLIN, 0});
      if (socks_->fd6() >= 0) fds.push_back({socks_->fd6(), POLLIN, 0});
      // The cast drops fractions of a millisecond; adding one keeps poll from returning just
      // before next and looping with a wait of 0.
      auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
      if (::poll(fds.data(), fds.size(), static_cast<int>(wait)) <= 0) continue;
      // Starts at 1 because entry 0 is the pipe, which is never read: once it is readable the
      // context has ended, and so does the loop.
      for (size_t i = 1; i < fds.size(); i++) {
        if (!(fds[i].revents & POLLIN)) continue;
        while (auto d = zeroconf::receive(fds[i].fd, buf)) known_.handle(d->data);
      }
      // New records may have named a host or an instance, so follow-ups go out now and need not
      // wait for the next round.
      followUp(steady::now(), false);
      deliver(ctx);
    }
    unregister();
    ::close(wake[0]);
    ::close(wake[1]);
    entries_.Close();
  }

 private:
  // Sends one question to each group on each interface. One success is enough: with two interfaces
  // and both families, three failures out of four still count as sent. With nothing to try it
  // succeeds too; a name that cannot be encoded fails at once.
  base::Error send(const std::string& name, ldns_rr_type type) {
    auto q = QK_TRY(question(name, type));
    base::Error last;
    size_t sent = 0, tried = 0;
    for (const auto& iface : ifaces_) {
      for (const base::IP& group : {kGroup4, kGroup6}) {
        if (group.Is4() ? !socks_->HasIPv4() : !socks_->HasIPv6()) continue;
        tried++;
        if (base::Error err = socks_->Send(q, {group, zeroconf::kPort}, iface.Index)) {
          last = err;
        } else {
          sent++;
        }
      }
    }
    if (sent == 0 && tried > 0) return last;
    return {};
  }

  // Asks for what an instance still lacks: its SRV record, then its
  // host's addresses; at most once a second per name, or at every round.
  void followUp(steady::time_point now, bool round) {
    for (auto& [key, in] : instances_) {
      // A delivered instance is never asked about again, so addresses learnt later do not produce
      // a second entry.
      if (in.delivered) continue;
      if (in.host.empty()) {
        if (round || now - in.asked >= kFollowUpInterval) {
          in.asked = now;
          (void)send(in.name, LDNS_RR_TYPE_SRV);
        }
        // The addresses cannot be asked for before the SRV record has named the host.
        continue;
      }
      detail::addresses& a = hosts_[in.host];
      if (!a.v4.empty() || !a.v6.empty()) continue;
      if (round || now - a.asked >= kFollowUpInterval) {
        // Kept per host, so several instances on one host share the one-second limit between
        // rounds.
        a.asked = now;
        (void)send(in.hostName, LDNS_RR_TYPE_A);
        (void)send(in.hostName, LDNS_RR_TYPE_AAAA);
      }
    }
  }

  // Hands on every instance that has an address and was not handed on.
  void deliver(const base::Context& ctx) {
    for (auto& [key, in] : instances_) {
      if (in.delivered || in.host.empty()) continue;
      auto host = hosts_.find(in.host);
      if (host == hosts_.end()) continue;
      const detail::addresses& a = host->second;
      if (a.v4.empty() && a.v6.empty()) continue;
      // Set before sending, so an instance is offered once. Only a goodbye, which erases it, lets
      // a later PTR record start afresh. Send fails once the context has ended, and the remaining
      // instances are then left.
      in.delivered = true;
      if (entries_.Send(ctx, ServiceEntry{in.name, in.hostName, in.port, a.v4, a.v6})) return;
    }
  }

  std::shared_ptr<zeroconf::sockets> socks_;
  std::vector<base::Interface> ifaces_;
  std::string serviceName_;
  base::Chan<ServiceEntry> entries_;
  // The order of these members matters: known_ is built from serviceName_, and the two references
  // below bind to maps inside known_. A copied browser would still refer to the maps of the first
  // one.
  detail::directory known_;
  std::map<std::string, detail::instance>& instances_ = known_.instances;
  std::map<std::string, detail::addresses>& hosts_ = known_.hosts;
};

// An IPv6 link-local address is of no use without its zone, and ServiceEntry carries none.
bool usable(const base::IP& ip) { return !ip.IsLoopback() && !ip.IsLinkLocalUnicast(); }

}  // namespace

// Read at each newcomer, so a change also applies to a browse in progress. A negative value counts
// as 0 and admits nothing.
base::Setting<int> MaxKnown{kDefaultMaxKnown};

namespace detail {

void directory::handle(std::span<const uint8_t> data) {
  ldns_pkt* p = nullptr;
  if (ldns_wire2pkt(&p, data.data(), data.size()) != LDNS_STATUS_OK) return;
  // Only responses teach anything; queries heard on the group, this browser's own among them, are
  // skipped.
  if (ldns_pkt_qr(p)) {
    // Answers go before additional records, so a PTR answer registers its instance before the SRV
    // record sent along with it is looked at.
    for (const ldns_rr_list* list : {ldns_pkt_answer(p), ldns_pkt_additional(p)}) {
      for (size_t i = 0; list && i < ldns_rr_list_rr_count(list); i++) record(ldns_rr_list_rr(list, i));
    }
  }
  ldns_pkt_free(p);
}

// size is the map's size before the insertion: with a limit of 1024, a map of 1023 takes one more
// and a map of 1024 refuses. Call it for newcomers only, because each refusal is counted.
bool directory::room(std::string_view what, const std::string& name, size_t size) {
  if (size < static_cast<size_t>(std::max(0, MaxKnown.Get()))) return true;
  dropped++;
  base::DefaultLogger().Debug("multicast DNS browser full", what, base::Cut(name), "dropped",
                              static_cast<int64_t>(dropped));
  return false;
}

void directory::record(const ldns_rr* rr) {
  std::string owner = lower(rdfText(ldns_rr_owner(rr)));
  // In multicast DNS a record with a time to live of 0 is a goodbye: its sender withdraws it.
  bool goodbye = ldns_rr_ttl(rr) == 0;
  switch (ldns_rr_get_type(rr)) {
    case LDNS_RR_TYPE_PTR: {
      if (owner != serviceName_ || ldns_rr_rd_count(rr) < 1) return;
      std::string name = rdfText(ldns_rr_rdf(rr, 0));
      std::string key = lower(name);
      if (goodbye) {
        instances.erase(key);
      } else if (!instances.contains(key) && room("instance", name, instances.size())) {
        instances[key].name = name;
      }
      return;
    }
    case LDNS_RR_TYPE_SRV: {
      auto it = instances.find(owner);
      // An SRV record for an instance not yet announced by a PTR is ignored; followUp asks for it
      // once the instance is known. Its data are priority, weight, port and target, hence the
      // indexes 2 and 3.
      if (it == instances.end() || ldns_rr_rd_count(rr) < 4 || goodbye) return;
      it->second.hostName = rdfText(ldns_rr_rdf(rr, 3));
      it->second.host = lower(it->second.hostName);
      it->second.port = ldns_rdf2native_int16(ldns_rr_rdf(rr, 2));
      return;
    }
    case LDNS_RR_TYPE_A:
    case LDNS_RR_TYPE_AAAA: {
      if (ldns_rr_rd_count(rr) < 1) return;
      const ldns_rdf* rdf = ldns_rr_rdf(rr, 0);
      std::optional<base::IP> ip;
      if (ldns_rdf_size(rdf) == 4) {
        std::array<uint8_t, 4> b;
        std::copy_n(ldns_rdf_data(rdf), 4, b.begin());
        ip = base::IP::V4(b);
      } else if (ldns_rdf_size(rdf) == 16) {
        std::array<uint8_t, 16> b;
        std::copy_n(ldns_rdf_data(rdf), 16, b.begin());
        ip = base::IP::V6(b);
      }
      if (!ip) return;
      auto it = hosts.find(owner);
      if (it == hosts.end()) {
        // Addresses are kept even when no instance names the host yet, since they can arrive
        // before the SRV record. A goodbye for an unknown host must not create an entry.
        if (goodbye || !room("host", owner, hosts.size())) return;
        it = hosts.emplace(owner, addresses{}).first;
      }
      auto& list = ldns_rr_get_type(rr) == LDNS_RR_TYPE_A ? it->second.v4 : it->second.v6;
      if (goodbye) {
        std::erase(list, *ip);
      } else if (std::find(list.begin(), list.end(), *ip) == list.end() && list.size() < kMaxAddresses) {
        list.push_back(*ip);
      }
      return;
    }
    default: return;
  }
}

}  // namespace detail

std::string TCPAddr::String() const {
  std::string host = IP.String();
  // The zone is added before joining, so it ends up inside the brackets: fe80::1 with zone eth0
  // and port 80 gives "[fe80::1%eth0]:80".
  if (!Zone.empty()) host += "%" + Zone;
  return base::JoinHostPort(host, std::to_string(Port));
}

base::Result<std::unique_ptr<browse>> listServices(const base::Context& ctx, std::string_view domain,
                                                   std::string_view service) {
  base::Chan<ServiceEntry> entries;
  zeroconf::Platform system;
  system.Interfaces = [] { return base::Interfaces(); };
  auto ifaces = zeroconf::listMulticastInterfaces(system);
  // Done before the thread exists, so a failure here returns with nothing to stop or join.
  auto socks = QK_TRY(zeroconf::openSockets(ifaces));
  std::string d = domain.empty() ? "local." : std::string(domain);
  // A context of its own lets the browse be stopped by its destructor while the caller's context
  // goes on.
  auto [bctx, stop] = base::WithCancel(ctx);
  auto b = std::make_shared<browser>(socks, ifaces, std::string(service), d, entries);
  // The worker shares ownership of the browser, so the browser lives as long as the thread uses
  // it.
  std::thread worker([b, bctx = bctx, entries]() mutable {
    if (bctx.Err()) {
      entries.Close();
      return;
    }
    if (base::Error err = b->start()) {
      base::DefaultLogger().Error("list services browser error", "error", err);
      // The queue stays open until the context ends, so a reader sees a browse that finds nothing,
      // not one that closed early.
      bctx.Done().Wait();
      entries.Close();
      return;
    }
    b->run(bctx);
  });
  return std::make_unique<browse>(entries, stop, std::move(worker));
}

base::Error BrowseServices(const base::Context& ctx, std::string_view domain, std::string_view service,
                           base::Chan<std::string> hosts) {
  auto b = QK_TRY(listServices(ctx, domain, service));
  // Ends when the context does, when the queue closes, or when hosts no longer takes a name. The
  // end of the context is no error here: only a failed start is returned.
  while (auto e = b->Entries().Receive(ctx)) {
    if (hosts.Send(ctx, e->HostName)) break;
  }
  // Returns once the context ended; the browse stops with it.
  ctx.Done().Wait();
  return {};
}

base::Result<std::vector<TCPAddr>> ResolveService(const base::Context& ctx, std::string_view service,
                                                  std::string_view name, std::string_view domain) {
  auto b = QK_TRY(listServices(ctx, domain, service));
  // The name "alpha" in the domain "local" becomes "alpha.local.", the form in which SRV targets
  // arrive.
  std::string target = lower(fqdn(std::string(name) + "." + std::string(domain)));
  for (;;) {
    auto e = b->Entries().Receive(ctx);
    if (!e) {
      // The context's error goes first, because its end can also show up here as a closed queue.
      if (base::Error err = ctx.Err()) return std::unexpected(err);
      return std::unexpected(e.error());
    }
    // Compared with the host name, not the instance's name; entries for other hosts are used up
    // and skipped.
    if (lower(e->HostName) != target) continue;
    std::vector<TCPAddr> out;
    for (const auto* list : {&e->AddrIPv4, &e->AddrIPv6}) {
      for (const base::IP& ip : *list) {
        if (usable(ip)) out.push_back({ip, e->Port, ""});
      }
    }
    // The first matching host ends the search, so the list is empty when none of its addresses is
    // usable. Leaving the function destroys b, which stops the worker and waits for it.
    return out;
  }
}

}  // namespace cmd::tool::net::mdns

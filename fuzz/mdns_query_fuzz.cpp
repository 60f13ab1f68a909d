// Any datagram through the multicast DNS responder's receive path: no
// crash, at most one response per distinct question, and every response
// unpacks again.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "common/discovery/zeroconf/zeroconf.h"
#include "common/discovery/zeroconf/zeroconf_testing.h"

// Last: the library's headers define bool as a macro for clang.
#include <ldns/ldns.h>

namespace zc = common::discovery::zeroconf;

namespace {

struct Fixture {
  std::shared_ptr<zc::testing::Recorder> rec = std::make_shared<zc::testing::Recorder>();
  std::shared_ptr<base::FakeClock> clock = std::make_shared<base::FakeClock>(base::Unix(1'800'000'000, 0));
  std::unique_ptr<zc::Server> server;

  Fixture() {
    zc::Platform p;
    p.Hostname = [] { return base::Result<std::string>("studio"); };
    auto prepared = zc::prepare("studio", "_qk._tcp,_a", "", 8443, {"txtvers=1", "api=qkctl", "vers=1", "pf=4"},
                                {zc::testing::Iface(2, "v0", {"192.0.2.1/24", "2001:db8::1/64"})}, {}, p);
    server = std::move(*zc::newServerWithSender(prepared->entry, prepared->ifaces, prepared->ttl, rec, clock));
  }
};

// The distinct questions of the datagram (name in wire form, unicast bit),
// or -1 when the library cannot unpack it.
long distinctQuestions(const uint8_t* data, size_t size) {
  ldns_pkt* p = nullptr;
  if (ldns_wire2pkt(&p, data, size) != LDNS_STATUS_OK) {
    if (p) ldns_pkt_free(p);
    return -1;
  }
  std::set<std::pair<std::string, bool>> seen;
  const ldns_rr_list* qs = ldns_pkt_question(p);
  for (size_t i = 0; qs && i < ldns_rr_list_rr_count(qs); i++) {
    const ldns_rr* q = ldns_rr_list_rr(qs, i);
    const ldns_rdf* owner = ldns_rr_owner(q);
    std::string name(reinterpret_cast<const char*>(ldns_rdf_data(owner)), ldns_rdf_size(owner));
    seen.emplace(name, (static_cast<uint16_t>(ldns_rr_get_class(q)) & 0x8000) != 0);
  }
  ldns_pkt_free(p);
  return static_cast<long>(seen.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture f;
  // Every run starts a second later: no response is held back as a repeat.
  f.clock->Advance(base::Second);
  // The first byte picks the source: a neighbour, a link-local one, or one
  // beyond the link; and whether the datagram came to the group or to us.
  uint8_t pick = size > 0 ? data[0] : 0;
  static const char* sources[] = {"192.0.2.5", "fe80::9", "198.51.100.7", "2001:db8::5"};
  const char* src = sources[pick & 3];
  bool v4 = (pick & 3) == 0 || (pick & 3) == 2;
  zc::datagram d;
  d.data = std::span<const uint8_t>(data, size);
  d.src = {*base::IP::Parse(src), (pick & 4) ? 4000 : 5353};
  d.dst = *base::IP::Parse((pick & 8) ? (v4 ? "192.0.2.1" : "2001:db8::1") : (v4 ? "224.0.0.251" : "ff02::fb"));
  d.ifindex = 2;
  f.server->parsePacket(d);

  auto sent = f.rec->Take();
  long questions = distinctQuestions(data, size);
  if (questions < 0 && !sent.empty()) __builtin_trap();
  std::set<std::string> responses;
  for (const auto& s : sent) {
    if (!zc::testing::Decode(s.bytes)) __builtin_trap();
    responses.insert(s.bytes);
  }
  if (static_cast<long>(responses.size()) > std::max(questions, 0L)) __builtin_trap();
  return 0;
}

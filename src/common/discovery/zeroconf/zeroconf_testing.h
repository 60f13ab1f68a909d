// Test helpers of the responder: DNS messages built and read back with the
// DNS message library, a sender that records every datagram, and the
// network namespace that the socket tests run in.
#pragma once

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// After the standard headers: for clang the library's headers define bool
// as a macro, which the standard headers cannot take.
#include <ldns/ldns.h>

#include "base/format.h"
#include "base/net.h"
#include "common/discovery/zeroconf/zeroconf.h"

namespace common::discovery::zeroconf::testing {

// One record of a message, its data in the library's text form
// ("0 0 8443 studio.local.", "192.0.2.1", "\"txtvers=1\" \"pf=4\"").
struct RR {
  std::string owner;
  uint16_t type = 0;
  uint16_t cls = 0;
  uint32_t ttl = 0;
  std::string data;
};

struct Msg {
  uint16_t id = 0;
  int opcode = 0;
  bool qr = false, aa = false, rd = false, cd = false;
  std::vector<RR> question, answer, authority, additional;
};

inline std::string rdfText(const ldns_rdf* rdf) {
  char* s = ldns_rdf2str(rdf);
  std::string out = s ? s : "";
  std::free(s);
  return out;
}

inline std::vector<RR> section(const ldns_rr_list* list) {
  std::vector<RR> out;
  for (size_t i = 0; list && i < ldns_rr_list_rr_count(list); i++) {
    const ldns_rr* rr = ldns_rr_list_rr(list, i);
    RR r;
    r.owner = rdfText(ldns_rr_owner(rr));
    r.type = static_cast<uint16_t>(ldns_rr_get_type(rr));
    r.cls = static_cast<uint16_t>(ldns_rr_get_class(rr));
    r.ttl = ldns_rr_ttl(rr);
    for (size_t j = 0; j < ldns_rr_rd_count(rr); j++) {
      if (j) r.data += " ";
      r.data += rdfText(ldns_rr_rdf(rr, j));
    }
    out.push_back(std::move(r));
  }
  return out;
}

// The message in b, or none when the library cannot unpack it.
inline std::optional<Msg> Decode(const std::string& b) {
  ldns_pkt* p = nullptr;
  if (ldns_wire2pkt(&p, reinterpret_cast<const uint8_t*>(b.data()), b.size()) != LDNS_STATUS_OK) {
    if (p) ldns_pkt_free(p);
    return std::nullopt;
  }
  Msg m;
  m.id = ldns_pkt_id(p);
  m.opcode = static_cast<int>(ldns_pkt_get_opcode(p));
  m.qr = ldns_pkt_qr(p);
  m.aa = ldns_pkt_aa(p);
  m.rd = ldns_pkt_rd(p);
  m.cd = ldns_pkt_cd(p);
  m.question = section(ldns_pkt_question(p));
  m.answer = section(ldns_pkt_answer(p));
  m.authority = section(ldns_pkt_authority(p));
  m.additional = section(ldns_pkt_additional(p));
  ldns_pkt_free(p);
  return m;
}

// A question, a known answer (a PTR record) and the query that holds them.
struct Question {
  std::string name;
  uint16_t type = 12;
  uint16_t cls = 1;
};
struct KnownPTR {
  std::string owner, target;
  uint32_t ttl = 0;
};
struct Query {
  std::vector<Question> questions = {};
  std::vector<KnownPTR> known = {};
  bool authority = false;  // one SRV record in the authority section, as a probe
  uint16_t id = 0;
  bool cd = false;
  int opcode = 0;
};

inline ldns_rr* questionRR(const std::string& name, uint16_t type, uint16_t cls) {
  ldns_rr* rr = ldns_rr_new();
  ldns_rr_set_question(rr, true);
  ldns_rr_set_owner(rr, ldns_dname_new_frm_str(name.c_str()));
  ldns_rr_set_type(rr, static_cast<ldns_rr_type>(type));
  ldns_rr_set_class(rr, static_cast<ldns_rr_class>(cls));
  return rr;
}

inline std::string Pack(const Query& q) {
  ldns_pkt* p = ldns_pkt_new();
  ldns_pkt_set_id(p, q.id);
  ldns_pkt_set_cd(p, q.cd);
  ldns_pkt_set_opcode(p, static_cast<ldns_pkt_opcode>(q.opcode));
  for (const auto& x : q.questions) ldns_pkt_push_rr(p, LDNS_SECTION_QUESTION, questionRR(x.name, x.type, x.cls));
  for (const auto& k : q.known) {
    ldns_rr* rr = nullptr;
    std::string text = k.owner + " " + std::to_string(k.ttl) + " IN PTR " + k.target;
    ldns_rr_new_frm_str(&rr, text.c_str(), 0, nullptr, nullptr);
    ldns_pkt_push_rr(p, LDNS_SECTION_ANSWER, rr);
  }
  if (q.authority) {
    ldns_rr* rr = nullptr;
    ldns_rr_new_frm_str(&rr, "other._qk._tcp.local. 120 IN SRV 0 0 1 other.local.", 0, nullptr, nullptr);
    ldns_pkt_push_rr(p, LDNS_SECTION_AUTHORITY, rr);
  }
  uint8_t* wire = nullptr;
  size_t size = 0;
  ldns_pkt2wire(&wire, p, &size);
  std::string out(reinterpret_cast<const char*>(wire), size);
  std::free(wire);
  ldns_pkt_free(p);
  return out;
}

// A sender that keeps every datagram.
class Recorder : public Sender {
 public:
  struct Sent {
    std::string bytes;
    UDPAddr dst;
    int ifindex = 0;
  };

  bool HasIPv4() const override { return true; }
  bool HasIPv6() const override { return true; }
  base::Error Send(std::string_view b, const UDPAddr& dst, int ifindex) override {
    std::lock_guard lock(mu_);
    sent_.push_back({std::string(b), dst, ifindex});
    return {};
  }

  std::vector<Sent> Take() {
    std::lock_guard lock(mu_);
    return std::exchange(sent_, {});
  }

 private:
  std::mutex mu_;
  std::vector<Sent> sent_;
};

// An interface record as the platform would report it.
inline base::Interface Iface(int index, std::string name, std::vector<std::string> addrs, unsigned flags = 0) {
  base::Interface i;
  i.Index = index;
  i.MTU = 1500;
  i.Name = std::move(name);
  i.Flags = flags ? flags : (base::kFlagUp | base::kFlagBroadcast | base::kFlagMulticast | base::kFlagRunning);
  for (const auto& a : addrs) {
    auto slash = a.find('/');
    i.Addrs.push_back({*base::IP::Parse(a.substr(0, slash)), std::stoi(a.substr(slash + 1))});
  }
  return i;
}

}  // namespace common::discovery::zeroconf::testing

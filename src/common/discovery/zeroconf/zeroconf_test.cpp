/*
 * Runs the responder without sockets, threads or real time. The Answers fixture lets prepare
 * derive an entry, gives it to newServerWithSender with a Recorder as its sender, and hands packed
 * queries straight to parsePacket, so replies are recorded by the time the call returns. Sent then
 * drains the recorder and decodes what went out. The fake clock moves by Advance alone, so the
 * one-second limit on repeated multicast carries over from one exchange to the next within a test.
 * A test that expects the same response again must therefore step the clock first. Register itself
 * is called with failing input only.
 */
#include "common/discovery/zeroconf/zeroconf.h"

#include <gtest/gtest.h>

#include "common/discovery/zeroconf/zeroconf_testing.h"

namespace common::discovery::zeroconf {
namespace {

using testing::Decode;
using testing::Iface;
using testing::KnownPTR;
using testing::Msg;
using testing::Pack;
using testing::Query;
using testing::Question;
using testing::Recorder;

constexpr uint16_t kA = 1, kPTR = 12, kTXT = 16, kAAAA = 28, kSRV = 33;
// The top bit of the 16-bit class has two meanings: in a question it asks for a unicast reply, in
// a record it tells caches to flush. With class IN, 0x8001 prints as 32769 in the expected texts
// below.
constexpr uint16_t kIN = 1, kFlushIN = 0x8001, kQU = 0x8001;

// A platform with a fixed host name and an interface list that succeeds but is empty, so a test
// must pass its interfaces or replace the member. The name is captured by value because the
// function outlives this call.
Platform Host(std::string name) {
  Platform p;
  p.Hostname = [name]() -> base::Result<std::string> { return name; };
  p.Interfaces = [] { return base::Result<std::vector<base::Interface>>(std::vector<base::Interface>{}); };
  return p;
}

TEST(ServiceRecord, Names) {
  struct Case {
    std::string instance, service, domain;
    std::string serviceName, instanceName, typeName;
    std::vector<std::string> subtypes;
  };
  // Dots around a label are trimmed in the derived names, while Instance keeps them as given.
  // Nothing is validated here: the domain "." leaves an empty part and a double dot in the service
  // name, while the type name falls back to local.
  const Case cases[] = {
      {"studio", "_qk._tcp", "", "_qk._tcp.local.", "studio._qk._tcp.local.", "_services._dns-sd._udp.local.", {}},
      {"..studio..", "_qk._tcp", "local.", "_qk._tcp.local.", "studio._qk._tcp.local.",
       "_services._dns-sd._udp.local.", {}},
      {"a", "_qk._tcp,_a,._b.", "example.com.", "_qk._tcp.example.com.", "a._qk._tcp.example.com.",
       "_services._dns-sd._udp.example.com.", {"_a._sub._qk._tcp.example.com.", "_b._sub._qk._tcp.example.com."}},
      {"", "_qk._tcp", "", "_qk._tcp.local.", "", "_services._dns-sd._udp.local.", {}},
      {"x", "_qk._tcp", ".", "_qk._tcp..", "x._qk._tcp..", "_services._dns-sd._udp.local.", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.instance + " " + c.service + " " + c.domain);
    ServiceRecord r = newServiceRecord(c.instance, c.service, c.domain);
    EXPECT_EQ(r.ServiceName(), c.serviceName);
    EXPECT_EQ(r.ServiceInstanceName(), c.instanceName);
    EXPECT_EQ(r.ServiceTypeName(), c.typeName);
    EXPECT_EQ(r.Subtypes, c.subtypes);
    EXPECT_EQ(r.Instance, c.instance);
  }
  EXPECT_EQ(newServiceRecord("s", "_qk._tcp", "").Domain, "local.");
  // The type is whatever precedes the first comma, so a text that starts with one has an empty
  // type. Register turns that into "missing service name", as the Errors test checks.
  EXPECT_EQ(parseSubtypes(",_a").first, "");
}

TEST(Register, HostNames) {
  struct Case {
    std::string host, domain, want;
  };
  // Outer dots go first, then the domain is appended unless the host already ends in it:
  // "studio.local." trims to "studio.local" and gains only the final dot, while studio.example.com
  // in local. becomes studio.example.com.local.
  const Case cases[] = {
      {"studio", "", "studio.local."},
      {"studio.local", "local.", "studio.local."},
      {"studio.local.", "local.", "studio.local."},
      {"studiolocal", "local.", "studiolocal."},  // a text suffix, not a label
      {"studio.example.com", "local.", "studio.example.com.local."},
      {".studio.", "", "studio.local."},
      {"studio.example.com", "example.com.", "studio.example.com."},
  };
  // One usable address is enough, but it is required: prepare fails when the interfaces contribute
  // none.
  base::Interface v0 = Iface(2, "v0", {"192.0.2.1/24"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host + " in " + c.domain);
    auto p = prepare("s", "_qk._tcp", c.domain, 1, {}, {v0}, {}, Host(c.host));
    ASSERT_TRUE(p) << p.error().Message();
    EXPECT_EQ(p->entry.HostName, c.want);
  }
}

TEST(Register, Errors) {
  base::Interface v0 = Iface(2, "v0", {"192.0.2.1/24"});
  // Loopback addresses are never published, so this interface contributes nothing and leads to the
  // missing-address error.
  base::Interface lo = Iface(1, "lo", {"127.0.0.1/8", "::1/128"}, base::kFlagUp | base::kFlagLoopback);
  Platform noHost = Host("studio");
  noHost.Hostname = []() -> base::Result<std::string> { return std::unexpected(base::New("hostname: boom")); };
  Platform noInterfaces = Host("studio");
  // The listing error does not reach the caller. A failed listing counts as an empty one, and the
  // error reported is that no address was found.
  noInterfaces.Interfaces = []() -> base::Result<std::vector<base::Interface>> {
    return std::unexpected(base::New("route ip+net: boom"));
  };
  struct Case {
    std::string instance, service;
    int64_t port;
    std::vector<base::Interface> ifaces;
    Platform platform;
    std::string want;
  };
  // The other values of each row are valid, so the exact message shows which check refused it. The
  // texts of the underlying errors ("boom") are not part of the message.
  const Case cases[] = {
      {"", "_qk._tcp", 1, {v0}, Host("studio"), "missing service instance name"},
      {"s", ",_a", 1, {v0}, Host("studio"), "missing service name"},
      {"s", "", 1, {v0}, Host("studio"), "missing service name"},
      {"s", "_qk._tcp", 0, {v0}, Host("studio"), "missing port"},
      {"s", "_qk._tcp", 1, {v0}, noHost, "could not determine host"},
      {"s", "_qk._tcp", 1, {lo}, Host("studio"), "could not determine host IP addresses"},
      // No interface given and none to be found.
      {"s", "_qk._tcp", 1, {}, noInterfaces, "could not determine host IP addresses"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    // Register fails before it opens a socket: these run anywhere.
    SetPlatform(c.platform);
    auto s = Register(c.instance, c.service, "", c.port, {}, c.ifaces);
    // The platform is shared by the whole process, so the system's is put back before the
    // assertion, which would leave the test on failure and let the fake leak into later ones.
    SetPlatform({});
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Message(), c.want);
  }
  // A name the wire cannot carry is refused rather than published broken.
  auto p = prepare(std::string(64, 'x'), "_qk._tcp", "", 1, {}, {v0}, {}, Host("studio"));
  // A DNS label holds at most 63 bytes. prepare accepts one of 64, because the names are checked
  // for the wire only when the server is built.
  ASSERT_TRUE(p);
  auto s = newServerWithSender(p->entry, p->ifaces, p->ttl, std::make_shared<Recorder>(), nullptr);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), "invalid DNS name \"" + std::string(64, 'x') + "._qk._tcp.local.\"");
}

TEST(Register, AddressesOfAnInterface) {
  struct Case {
    std::vector<std::string> addrs;
    std::vector<std::string> v4, v6;
  };
  const Case cases[] = {
      {{"127.0.0.1/8", "::1/128"}, {}, {}},
      {{"192.0.2.1/24", "fe80::1/64"}, {"192.0.2.1"}, {"fe80::1"}},
      {{"fe80::1/64", "2001:db8::1/64", "fd00::2/8"}, {}, {"2001:db8::1", "fd00::2"}},
      {{"169.254.1.2/16"}, {"169.254.1.2"}, {}},
      {{"::ffff:192.0.2.9/120"}, {"192.0.2.9"}, {}},
  };
  for (const auto& c : cases) {
    auto [v4, v6] = addrsForInterface(Iface(2, "v0", c.addrs));
    std::vector<std::string> got4, got6;
    for (auto& ip : v4) got4.push_back(ip.String());
    for (auto& ip : v6) got6.push_back(ip.String());
    EXPECT_EQ(got4, c.v4);
    EXPECT_EQ(got6, c.v6);
  }
  // Without a list, the interfaces that are up and multicast-capable.
  Platform p = Host("studio");
  // Two of the three lack one required flag: lo is up but not multicast-capable, and the third is
  // multicast-capable but not up.
  p.Interfaces = [] {
    return base::Result<std::vector<base::Interface>>(std::vector<base::Interface>{
        Iface(1, "lo", {"127.0.0.1/8"}, base::kFlagUp | base::kFlagLoopback),
        Iface(2, "v0", {"192.0.2.1/24"}),
        Iface(3, "down", {"198.18.0.1/24"}, base::kFlagMulticast),
    });
  };
  auto chosen = listMulticastInterfaces(p);
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(chosen[0].Name, "v0");
  // The nullptr becomes an empty function, which must be skipped, since calling one would throw.
  EXPECT_EQ(applyServerOpts({nullptr, TTL(60)}).ttl, 60u);
  EXPECT_EQ(applyServerOpts({}).ttl, 3200u);
}

// A responder for studio on two links, answering through a recorder.
class Answers : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests may use server without
  // checking it.
  void SetUp() override {
    auto p = prepare("studio", "_qk._tcp,_a,_b", "", 8443, {"txtvers=1", "api=qkctl", "vers=1.0", "pf=4"},
                     {v0, v1}, {}, Host("studio"));
    ASSERT_TRUE(p) << p.error().Message();
    auto s = newServerWithSender(p->entry, p->ifaces, p->ttl, rec, clock);
    ASSERT_TRUE(s) << s.error().Message();
    server = std::move(*s);
  }

  // Hands the server a datagram as the receive task would.
  void Receive(const Query& q, const std::string& src = "192.0.2.5", int port = 5353,
               const std::string& dst = "224.0.0.251", int ifindex = 2) {
    std::string b = Pack(q);
    datagram d;
    d.data = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(b.data()), b.size());
    d.src = {*base::IP::Parse(src), port};
    d.dst = *base::IP::Parse(dst);
    d.ifindex = ifindex;
    server->parsePacket(d);
  }

  // The messages sent, decoded, with where they went.
  struct Out {
    Msg msg;
    std::string dst;
    int ifindex;
  };
  // Take empties the recorder, so each call returns what was sent since the previous one. Replies
  // left unread would be counted in the next exchange.
  std::vector<Out> Sent() {
    std::vector<Out> out;
    for (auto& s : rec->Take()) {
      auto m = Decode(s.bytes);
      // A fatal assertion cannot be used in a function that returns a value, so a bad datagram is
      // reported and left out of the result.
      EXPECT_TRUE(m) << "undecodable datagram";
      if (m) out.push_back({*m, s.dst.String(), s.ifindex});
    }
    return out;
  }

  // The two links differ on purpose: v0 has a global IPv6 address, which hides its fe80::1, while
  // v1 has only a link-local one, which is therefore published. Their indexes, 2 and 3, are the
  // values that ifindex takes in the tests.
  base::Interface v0 = Iface(2, "v0", {"192.0.2.1/24", "2001:db8::1/64", "fe80::1/64"});
  base::Interface v1 = Iface(3, "v1", {"198.18.0.1/24", "fe80::3/64"});
  std::shared_ptr<Recorder> rec = std::make_shared<Recorder>();
  std::shared_ptr<base::FakeClock> clock =
      std::make_shared<base::FakeClock>(base::Unix(1'800'000'000, 0));
  std::unique_ptr<Server> server;
};

// One line per record: owner, type, class, TTL and data, with the numbers in decimal. Comparing
// whole lines also fixes the order of the records.
std::vector<std::string> Texts(const std::vector<testing::RR>& rrs) {
  std::vector<std::string> out;
  for (const auto& r : rrs) {
    out.push_back(base::Sprintf("%s %d %d %d %s", r.owner, r.type, r.cls, r.ttl, r.data));
  }
  return out;
}

TEST_F(Answers, BrowsingAnswersOnTheArrivalLink) {
  // The identifier and the checking-disabled flag are set so that the response can be seen to copy
  // them.
  Receive({.questions = {{"_qk._tcp.local."}}, .id = 7, .cd = true});
  auto out = Sent();
  // Multicast on the arrival interface, once per family.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].dst, "224.0.0.251:5353");
  EXPECT_EQ(out[1].dst, "[ff02::fb]:5353");
  for (auto& o : out) EXPECT_EQ(o.ifindex, 2);
  const Msg& m = out[0].msg;
  EXPECT_EQ(m.id, 7);
  EXPECT_TRUE(m.qr && m.aa && m.cd);
  EXPECT_FALSE(m.rd);
  EXPECT_TRUE(m.question.empty());
  EXPECT_EQ(Texts(m.answer), std::vector<std::string>{"_qk._tcp.local. 12 1 3200 studio._qk._tcp.local."});
  // No cache-flush bit anywhere; v0's addresses only, its link-local one
  // left out beside a global one.
  EXPECT_EQ(Texts(m.additional), (std::vector<std::string>{
                                     "studio._qk._tcp.local. 33 1 3200 0 0 8443 studio.local.",
                                     "studio._qk._tcp.local. 16 1 3200 \"txtvers=1\" \"api=qkctl\" \"vers=1.0\" \"pf=4\"",
                                     "studio.local. 1 1 120 192.0.2.1",
                                     "studio.local. 28 1 120 2001:db8::1",
                                 }));

  // The same question on the other link names that link's addresses.
  Receive({.questions = {{"_a._sub._qk._tcp.local."}}}, "198.18.0.9", 5353, "224.0.0.251", 3);
  out = Sent();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].ifindex, 3);
  auto extra = Texts(out[0].msg.additional);
  ASSERT_EQ(extra.size(), 4u);
  EXPECT_EQ(extra[2], "studio.local. 1 1 120 198.18.0.1");
  // v1 has no global IPv6 address, so its link-local one is named, unlike on v0.
  EXPECT_EQ(extra[3], "studio.local. 28 1 120 fe80::3");
}

TEST_F(Answers, LookupAndTypeEnumeration) {
  Receive({.questions = {{"studio._qk._tcp.local.", kSRV}}});
  auto out = Sent();
  ASSERT_EQ(out.size(), 2u);
  // The question asked for SRV alone but gets all eight records, since the name decides and not
  // the type. SRV and TXT belong to this instance and carry the flush bit. The PTR records do not:
  // other responders may hold records under the same names, and a flush would remove those from
  // caches.
  EXPECT_EQ(Texts(out[0].msg.answer), (std::vector<std::string>{
                                          "studio._qk._tcp.local. 33 32769 3200 0 0 8443 studio.local.",
                                          "studio._qk._tcp.local. 16 32769 3200 \"txtvers=1\" \"api=qkctl\" \"vers=1.0\" \"pf=4\"",
                                          "_qk._tcp.local. 12 1 3200 studio._qk._tcp.local.",
                                          "_services._dns-sd._udp.local. 12 1 3200 _qk._tcp.local.",
                                          "_a._sub._qk._tcp.local. 12 1 3200 studio._qk._tcp.local.",
                                          "_b._sub._qk._tcp.local. 12 1 3200 studio._qk._tcp.local.",
                                          "studio.local. 1 1 120 192.0.2.1",
                                          "studio.local. 28 1 120 2001:db8::1",
                                      }));
  EXPECT_TRUE(out[0].msg.additional.empty());

  // No clock step is needed first: the repeat limit compares content, and this response differs
  // from the one before.
  Receive({.questions = {{"_services._dns-sd._udp.local."}}, .cd = true, .opcode = 2});
  out = Sent();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(Texts(out[0].msg.answer),
            std::vector<std::string>{"_services._dns-sd._udp.local. 12 1 3200 _qk._tcp.local."});
  // The checking-disabled flag is copied for standard queries only.
  EXPECT_EQ(out[0].msg.opcode, 2);
  EXPECT_FALSE(out[0].msg.cd);
}

TEST_F(Answers, QuestionsLeftUnanswered) {
  // The published TTL is 3200, so a known TTL of 1600 is exactly half and silences the answer,
  // while 1599 below does not. In the enumeration row the known record's owner is unrelated: its
  // target is what counts.
  const Query silent[] = {
      // A probe: anything in the authority section.
      {.questions = {{"_qk._tcp.local."}}, .authority = true},
      // Names compare exactly: letter case counts; the host name is no
      // instance name.
      {.questions = {{"_QK._tcp.local."}}},
      {.questions = {{"studio.local.", kA}}},
      {.questions = {{"other._qk._tcp.local."}}},
      // The PTR is known with at least half its TTL.
      {.questions = {{"_qk._tcp.local."}}, .known = {{"_qk._tcp.local.", "studio._qk._tcp.local.", 1600}}},
      {.questions = {{"_services._dns-sd._udp.local."}},
       .known = {{"anything.local.", "_qk._tcp.local.", 3200}}},
      // A response (no question).
      {},
  };
  for (const auto& q : silent) Receive(q);
  // Since nothing was sent, nothing was noted for the repeat limit either, and the next browsing
  // question is answered without a clock step.
  EXPECT_TRUE(Sent().empty());

  // Known with less than half its TTL, or another target: answered.
  Receive({.questions = {{"_qk._tcp.local."}}, .known = {{"_qk._tcp.local.", "studio._qk._tcp.local.", 1599}}});
  auto out = Sent();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].msg.additional.size(), 4u);
  // The next response has the same content as the last, so without this step the repeat limit
  // would swallow it.
  clock->Advance(base::Second);
  Receive({.questions = {{"_qk._tcp.local."}}, .known = {{"_qk._tcp.local.", "x._qk._tcp.local.", 3200}}});
  EXPECT_EQ(Sent().size(), 2u);
  // An instance lookup knows no known answers.
  Receive({.questions = {{"studio._qk._tcp.local."}},
           .known = {{"_qk._tcp.local.", "studio._qk._tcp.local.", 3200}}});
  EXPECT_EQ(Sent().size(), 2u);
}

TEST_F(Answers, OneResponsePerDistinctQuestion) {
  Receive({.questions = {{"_qk._tcp.local."}, {"studio._qk._tcp.local.", kTXT}}});
  auto out = Sent();
  ASSERT_EQ(out.size(), 4u);  // two responses, each on both families
  EXPECT_EQ(out[0].msg.answer.size(), 1u);
  // Responses follow the order of the questions, two datagrams each: entries 0 and 1 answer the
  // browse with one PTR, 2 and 3 the lookup with its eight records.
  EXPECT_EQ(out[2].msg.answer.size(), 8u);

  // The browsing answer already went out above, and it may be repeated only after a full second.
  clock->Advance(base::Second);
  // One question twice, or a type that changes nothing (only the name
  // decides): one response.
  Receive({.questions = {{"_qk._tcp.local."}, {"_qk._tcp.local.", kSRV}}});
  EXPECT_EQ(Sent().size(), 2u);
}

TEST_F(Answers, NoMulticastRepeatWithinASecond) {
  Receive({.questions = {{"_qk._tcp.local."}}, .id = 1});
  EXPECT_EQ(Sent().size(), 2u);
  // Another query (another identifier) for the same records, on the same
  // link: not again within the second; on the other link: yes.
  clock->Advance(999 * base::Millisecond);
  Receive({.questions = {{"_qk._tcp.local."}}, .id = 2});
  EXPECT_TRUE(Sent().empty());
  Receive({.questions = {{"_qk._tcp.local."}}, .id = 2}, "198.18.0.9", 5353, "224.0.0.251", 3);
  EXPECT_EQ(Sent().size(), 2u);
  // 999 ms plus 1 ms is exactly one second since the first response, which is enough to send
  // again. The attempt held back at 999 ms did not restart the wait.
  clock->Advance(base::Millisecond);
  Receive({.questions = {{"_qk._tcp.local."}}, .id = 3});
  EXPECT_EQ(Sent().size(), 2u);
}

TEST_F(Answers, UnicastAndOffLinkSources) {
  // The unicast-response bit from a neighbour: to it alone, through its
  // link, with the query's identifier.
  Receive({.questions = {{"_qk._tcp.local.", kPTR, kQU}}, .id = 99}, "192.0.2.5", 5353);
  auto out = Sent();
  // A unicast reply is one datagram, where a multicast one goes out once per family.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].dst, "192.0.2.5:5353");
  EXPECT_EQ(out[0].ifindex, 2);
  EXPECT_EQ(out[0].msg.id, 99);
  // Over IPv6, from a link-local neighbour.
  Receive({.questions = {{"_qk._tcp.local.", kPTR, kQU}}}, "fe80::9", 5353, "ff02::fb");
  out = Sent();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].dst, "[fe80::9]:5353");

  // A source beyond the link asking the group gets the multicast answer,
  // never a unicast one; asking our own address it gets nothing.
  Receive({.questions = {{"_qk._tcp.local.", kPTR, kQU}}}, "198.51.100.7", 5353, "224.0.0.251");
  // The clock has not moved since the unicast replies, yet this multicast goes out: unicast
  // replies are not noted for the repeat limit.
  out = Sent();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].dst, "224.0.0.251:5353");
  // Rules out the repeat limit, so that the silence that follows comes from the source and
  // destination addresses.
  clock->Advance(base::Second);
  Receive({.questions = {{"_qk._tcp.local.", kPTR, kQU}}}, "198.51.100.7", 5353, "192.0.2.1");
  EXPECT_TRUE(Sent().empty());
  // A neighbour asking our own address, without the bit, from another
  // port: answered by multicast like any other question.
  Receive({.questions = {{"_qk._tcp.local."}}}, "192.0.2.5", 4000, "192.0.2.1");
  out = Sent();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].dst, "224.0.0.251:5353");
  // An interface the instance is not published on: nothing.
  clock->Advance(base::Second);
  // Index 9 is neither v0 nor v1. The clock step before it keeps the repeat limit from being the
  // reason for the silence.
  Receive({.questions = {{"_qk._tcp.local."}}}, "192.0.2.5", 5353, "224.0.0.251", 9);
  EXPECT_TRUE(Sent().empty());
  // Garbage is dropped without a word.
  datagram d;
  // Three bytes cannot hold even the 12-byte DNS header, so unpacking fails before any question is
  // read.
  const uint8_t junk[] = {1, 2, 3};
  d.data = junk;
  d.src = {*base::IP::Parse("192.0.2.5"), 5353};
  d.dst = *base::IP::Parse("224.0.0.251");
  d.ifindex = 2;
  server->parsePacket(d);
  EXPECT_TRUE(Sent().empty());
}

TEST_F(Answers, GoodbyePerLinkThenSilence) {
  server->Shutdown();
  auto out = Sent();
  ASSERT_EQ(out.size(), 4u);  // v0 and v1, both families each
  EXPECT_EQ(out[0].ifindex, 2);
  EXPECT_EQ(out[2].ifindex, 3);
  const Msg& m = out[0].msg;
  EXPECT_TRUE(m.qr);
  // The goodbye is built apart from the answers: it has no authoritative flag and its identifier
  // is 0, as it replies to no query.
  EXPECT_FALSE(m.aa);
  EXPECT_EQ(m.id, 0);
  auto records = Texts(m.answer);
  // The same eight records as in a lookup, but a TTL of 0 tells listeners to drop them. The
  // address records carry the flush bit here, which they lack in a lookup.
  EXPECT_EQ(records, (std::vector<std::string>{
                         "studio._qk._tcp.local. 33 32769 0 0 0 8443 studio.local.",
                         "studio._qk._tcp.local. 16 32769 0 \"txtvers=1\" \"api=qkctl\" \"vers=1.0\" \"pf=4\"",
                         "_qk._tcp.local. 12 1 0 studio._qk._tcp.local.",
                         "_services._dns-sd._udp.local. 12 1 0 _qk._tcp.local.",
                         "_a._sub._qk._tcp.local. 12 1 0 studio._qk._tcp.local.",
                         "_b._sub._qk._tcp.local. 12 1 0 studio._qk._tcp.local.",
                         "studio.local. 1 32769 0 192.0.2.1",
                         "studio.local. 28 32769 0 2001:db8::1",
                     }));
  auto other = Texts(out[2].msg.answer);
  ASSERT_EQ(other.size(), 8u);
  // The address records follow the SRV, the TXT and the four PTR records, so entry 6 is the IPv4
  // address, and it is the one of v1.
  EXPECT_EQ(other[6], "studio.local. 1 32769 0 198.18.0.1");
  server->Shutdown();
  // Destroying the server runs Shutdown a third time. The fixture still holds the recorder, so a
  // second goodbye from either call would show up in Sent.
  server.reset();
  EXPECT_TRUE(Sent().empty());
}

}  // namespace
}  // namespace common::discovery::zeroconf

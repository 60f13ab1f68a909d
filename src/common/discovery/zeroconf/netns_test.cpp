// The responder on real sockets, inside the network namespace that
// scripts/netns-test makes (CTest: common_discovery_zeroconf_netns): the
// responder publishes on v0, the tests listen and ask on v1. Elsewhere
// these tests skip.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/exec/exec.h"
#include "base/log.h"
#include "base/testdata_testing.h"
#include "common/discovery/zeroconf/sockets.h"
#include "common/discovery/zeroconf/zeroconf.h"
#include "common/discovery/zeroconf/zeroconf_testing.h"

namespace common::discovery::zeroconf::netnstest {
namespace {

using testing::Decode;
using testing::Msg;
using testing::Pack;
using testing::Query;

constexpr uint16_t kPTR = 12, kQU = 0x8001;
const std::vector<std::string> kTexts = {"txtvers=1", "api=qkctl", "vers=1.0", "pf=4"};

std::string Texts(const std::vector<testing::RR>& rrs) {
  std::string out;
  for (const auto& r : rrs) out += base::Sprintf("%s %d %d %d %s\n", r.owner, r.type, r.cls, r.ttl, r.data);
  return out;
}

// A UDP socket of the tests: on port 5353 as a member of the IPv4 group
// on one interface (a listener that sees what goes out on the link), or on
// an address and an ephemeral port (an asker).
class Socket {
 public:
  static Socket Group(int ifindex) {
    Socket s(AF_INET);
    int one = 1, zero = 0;
    ::setsockopt(s.fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(s.fd_, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    ::setsockopt(s.fd_, IPPROTO_IP, IP_PKTINFO, &one, sizeof one);
    ::setsockopt(s.fd_, IPPROTO_IP, IP_MULTICAST_ALL, &zero, sizeof zero);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kPort);
    EXPECT_EQ(::bind(s.fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ip_mreqn req{};
    ::inet_pton(AF_INET, "224.0.0.251", &req.imr_multiaddr);
    req.imr_ifindex = ifindex;
    EXPECT_EQ(::setsockopt(s.fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &req, sizeof req), 0);
    s.ifindex_ = ifindex;
    return s;
  }
  // An asker on ip whose multicast leaves through interface ifindex.
  static Socket Bound(const std::string& ip, int ifindex) {
    auto addr = *base::IP::Parse(ip);
    Socket s(addr.Is4() ? AF_INET : AF_INET6);
    sockaddr_storage ss{};
    socklen_t len = fill(ss, {addr, 0}, 0);
    EXPECT_EQ(::bind(s.fd_, reinterpret_cast<sockaddr*>(&ss), len), 0) << strerror(errno);
    if (addr.Is4()) {
      ip_mreqn req{};
      req.imr_ifindex = ifindex;
      EXPECT_EQ(::setsockopt(s.fd_, IPPROTO_IP, IP_MULTICAST_IF, &req, sizeof req), 0);
    } else {
      EXPECT_EQ(::setsockopt(s.fd_, IPPROTO_IPV6, IPV6_MULTICAST_IF, &ifindex, sizeof ifindex), 0);
    }
    return s;
  }
  Socket(Socket&& o) noexcept : fd_(std::exchange(o.fd_, -1)), ifindex_(o.ifindex_) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }

  void SendTo(const std::string& b, const UDPAddr& dst, int scope = 0) {
    sockaddr_storage ss{};
    socklen_t len = fill(ss, dst, scope);
    ASSERT_EQ(::sendto(fd_, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&ss), len),
              static_cast<ssize_t>(b.size()))
        << strerror(errno);
  }

  // The next message (that arrived on the group's interface), or none
  // within the wait.
  std::optional<Msg> Next(int waitMs = 10000) {
    std::vector<uint8_t> buf(65536);
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, waitMs) <= 0) return std::nullopt;
      auto d = receive(fd_, buf);
      if (!d) return std::nullopt;
      if (ifindex_ != 0 && d->ifindex != ifindex_) continue;
      auto m = Decode(std::string(reinterpret_cast<const char*>(d->data.data()), d->data.size()));
      EXPECT_TRUE(m) << "undecodable datagram";
      if (m) return m;
    }
  }

 private:
  explicit Socket(int family) : fd_(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    int one = 1;
    if (family == AF_INET6) ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  }
  static socklen_t fill(sockaddr_storage& ss, const UDPAddr& a, int scope) {
    if (a.IP.Is4()) {
      auto* in = reinterpret_cast<sockaddr_in*>(&ss);
      in->sin_family = AF_INET;
      in->sin_port = htons(static_cast<uint16_t>(a.Port));
      auto b = a.IP.As4();
      std::memcpy(&in->sin_addr, b.data(), 4);
      return sizeof *in;
    }
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&ss);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(static_cast<uint16_t>(a.Port));
    std::memcpy(&in6->sin6_addr, a.IP.As16().data(), 16);
    in6->sin6_scope_id = static_cast<uint32_t>(scope);
    return sizeof *in6;
  }

  int fd_;
  int ifindex_ = 0;
};

class Namespace : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("QK_NETNS") == nullptr) {
      GTEST_SKIP() << "needs the network namespace of scripts/netns-test (CTest runs these tests as "
                      "common_discovery_zeroconf_netns)";
    }
    auto all = base::Interfaces();
    ASSERT_TRUE(all) << all.error().Message();
    for (auto& i : *all) {
      if (i.Name == "v0") v0 = i;
      if (i.Name == "v1") v1 = i;
    }
    ASSERT_NE(v0.Index, 0);
    ASSERT_NE(v1.Index, 0);
  }
  void TearDown() override { SetPlatform({}); }

  // Registers studio on v0, its waits on the fake clock.
  std::unique_ptr<Server> RegisterOnFakeClock() {
    SetPlatform({.Hostname = [] { return base::Result<std::string>("studio"); }, .Interfaces = {}, .Clock = clock});
    auto s = Register("studio", "_qk._tcp", "", 8443, kTexts, {v0});
    EXPECT_TRUE(s) << s.error().Message();
    return s ? std::move(*s) : nullptr;
  }

  // Registers on the fake clock once the probe task waits out its first
  // delay. The delay is drawn below 250 ms; a draw of 0 sends the first
  // probe at once, with no wait to test: that server is shut down (its
  // goodbye drained) and another registered.
  std::unique_ptr<Server> RegisterInTheDelay(Socket& link) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      auto server = RegisterOnFakeClock();
      if (!server) return nullptr;
      clock->WaitForTimers(1);
      if (!link.Next(300)) return server;
      server->Shutdown();
      while (link.Next(300)) {
      }
    }
    ADD_FAILURE() << "five first probes sent without a delay";
    return nullptr;
  }

  // Moves the fake clock by d, in two steps: d less a millisecond, when the
  // probe task must still be waiting, then the last millisecond.
  void Step(base::Duration d) {
    clock->WaitForTimers(1);
    clock->Advance(d - base::Millisecond);
    EXPECT_EQ(clock->PendingTimers(), 1u) << "the wait ended early";
    clock->Advance(base::Millisecond);
  }

  base::Interface v0, v1;
  std::shared_ptr<base::FakeClock> clock = std::make_shared<base::FakeClock>(base::Unix(1'800'000'000, 0));
};

TEST_F(Namespace, ProbesAnnouncementsAndGoodbye) {
  Socket link = Socket::Group(v1.Index);
  auto server = RegisterInTheDelay(link);
  ASSERT_TRUE(server);

  // The first probe follows a delay below 250 ms.
  clock->Advance(249 * base::Millisecond);
  for (int i = 0; i < 3; i++) {
    if (i > 0) Step(250 * base::Millisecond);
    auto probe = link.Next();
    ASSERT_TRUE(probe) << "probe " << i + 1;
    EXPECT_FALSE(probe->qr);
    ASSERT_EQ(probe->question.size(), 1u);
    EXPECT_EQ(probe->question[0].owner, "studio._qk._tcp.local.");
    EXPECT_EQ(probe->question[0].type, kPTR);
    EXPECT_EQ(probe->question[0].cls, 1);
    EXPECT_EQ(Texts(probe->authority),
              "studio._qk._tcp.local. 33 1 3200 0 0 8443 studio.local.\n"
              "studio._qk._tcp.local. 16 1 3200 \"txtvers=1\" \"api=qkctl\" \"vers=1.0\" \"pf=4\"\n");
  }
  const std::string announced =
      "studio._qk._tcp.local. 33 32769 3200 0 0 8443 studio.local.\n"
      "studio._qk._tcp.local. 16 32769 3200 \"txtvers=1\" \"api=qkctl\" \"vers=1.0\" \"pf=4\"\n"
      "_qk._tcp.local. 12 1 3200 studio._qk._tcp.local.\n"
      "_services._dns-sd._udp.local. 12 1 3200 _qk._tcp.local.\n"
      "studio.local. 1 32769 120 192.0.2.1\n"
      "studio.local. 28 32769 120 2001:db8::1\n";
  for (base::Duration gap : {250 * base::Millisecond, base::Second}) {
    Step(gap);
    auto a = link.Next();
    ASSERT_TRUE(a) << "announcement";
    EXPECT_TRUE(a->qr);
    EXPECT_FALSE(a->aa);
    EXPECT_EQ(a->id, 0);
    EXPECT_EQ(Texts(a->answer), announced);
  }
  // Two seconds later the probe task has ended; the responder answers on.
  Step(2 * base::Second);
  Socket asker = Socket::Bound("192.0.2.2", v1.Index);
  asker.SendTo(Pack({.questions = {{"studio._qk._tcp.local.", kPTR, kQU}}, .id = 42}),
               {*base::IP::Parse("224.0.0.251"), kPort});
  auto answer = asker.Next();
  ASSERT_TRUE(answer) << "no unicast answer";
  EXPECT_EQ(answer->id, 42);
  EXPECT_TRUE(answer->aa);

  server->Shutdown();
  std::optional<Msg> bye;
  while ((bye = link.Next()) && !bye->qr) {
  }  // the asker's own question, looped back
  ASSERT_TRUE(bye) << "no goodbye";
  EXPECT_EQ(Texts(bye->answer),
            "studio._qk._tcp.local. 33 32769 0 0 0 8443 studio.local.\n"
            "studio._qk._tcp.local. 16 32769 0 \"txtvers=1\" \"api=qkctl\" \"vers=1.0\" \"pf=4\"\n"
            "_qk._tcp.local. 12 1 0 studio._qk._tcp.local.\n"
            "_services._dns-sd._udp.local. 12 1 0 _qk._tcp.local.\n"
            "studio.local. 1 32769 0 192.0.2.1\n"
            "studio.local. 28 32769 0 2001:db8::1\n");
  server->Shutdown();
  // Nothing after the goodbye, and no second one.
  EXPECT_FALSE(link.Next(300)) << "a datagram after the goodbye";
}

TEST_F(Namespace, ShutdownDuringTheDelaySendsOnlyTheGoodbye) {
  Socket link = Socket::Group(v1.Index);
  auto server = RegisterInTheDelay(link);
  ASSERT_TRUE(server);
  server->Shutdown();
  auto bye = link.Next();
  ASSERT_TRUE(bye);
  EXPECT_TRUE(bye->question.empty());
  ASSERT_FALSE(bye->answer.empty());
  EXPECT_EQ(bye->answer[0].ttl, 0u);
  EXPECT_FALSE(link.Next(300)) << "a probe after the goodbye";
}

TEST_F(Namespace, AnswersOverBothFamilies) {
  auto server = RegisterOnFakeClock();
  ASSERT_TRUE(server);
  // A question to the group from v1 is answered on the link by multicast.
  Socket link = Socket::Group(v1.Index);
  Socket asker = Socket::Bound("192.0.2.2", v1.Index);
  asker.SendTo(Pack({.questions = {{"_qk._tcp.local."}}}), {*base::IP::Parse("224.0.0.251"), kPort});
  std::optional<Msg> browse;
  while ((browse = link.Next()) && browse->answer.empty()) {
  }
  ASSERT_TRUE(browse) << "no multicast answer";
  EXPECT_EQ(Texts(browse->answer), "_qk._tcp.local. 12 1 3200 studio._qk._tcp.local.\n");
  // Over IPv6, with the unicast-response bit: the answer comes back to
  // the asker alone.
  Socket asker6 = Socket::Bound("2001:db8::2", v1.Index);
  asker6.SendTo(Pack({.questions = {{"_qk._tcp.local.", kPTR, kQU}}, .id = 6}), {*base::IP::Parse("ff02::fb"), kPort},
                v1.Index);
  auto unicast = asker6.Next();
  ASSERT_TRUE(unicast) << "no IPv6 answer";
  EXPECT_EQ(unicast->id, 6);
  EXPECT_EQ(Texts(unicast->answer), "_qk._tcp.local. 12 1 3200 studio._qk._tcp.local.\n");
}

TEST_F(Namespace, WithoutIPv6ItRunsOnIPv4Alone) {
  // Port 5353 of IPv6 held without reuse: the responder's IPv6 socket
  // cannot open.
  int blocker = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(blocker, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(kPort);
  ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << strerror(errno);

  std::mutex mu;
  std::vector<std::string> lines;
  base::SetLogOutput([&](std::string_view l) {
    std::lock_guard lock(mu);
    lines.emplace_back(l);
    return base::Error();
  });
  Socket link = Socket::Group(v1.Index);
  auto server = RegisterOnFakeClock();
  base::SetLogOutput(base::StderrWriter());
  ::close(blocker);
  ASSERT_TRUE(server);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[zeroconf] no suitable IPv6 interface: listen udp6 [ff02::]:5353: bind: address already "
                          "in use"),
            std::string::npos)
      << lines[0];
  clock->WaitForTimers(1);
  clock->Advance(249 * base::Millisecond);
  EXPECT_TRUE(link.Next()) << "no IPv4 probe";
}

// Registered on two links of which one cannot join the IPv6 group (a link
// whose MTU is below IPv6's least has no IPv6 at all): IPv6 is still
// answered on the other.
TEST_F(Namespace, ALinkThatCannotJoinLeavesTheFamilyToTheOther) {
  auto ip = [](std::vector<std::string> args) { return base::exec::Command("/usr/sbin/ip", std::move(args)).Run(); };
  ASSERT_FALSE(ip({"link", "add", "v2", "mtu", "1000", "type", "veth", "peer", "name", "v3"}));
  struct Removed {
    decltype(ip)& run;
    ~Removed() { (void)run({"link", "del", "v2"}); }  // its peer goes with it
  } removed{ip};
  ASSERT_FALSE(ip({"link", "set", "v2", "up"}));
  auto all = base::Interfaces();
  ASSERT_TRUE(all) << all.error().Message();
  base::Interface v2;
  for (auto& i : *all) {
    if (i.Name == "v2") v2 = i;
  }
  ASSERT_NE(v2.Index, 0);
  // The join on v2 fails for IPv6 alone.
  ASSERT_FALSE(joinUdp6Multicast({v2}));
  int fd4 = joinUdp4Multicast({v2}).value_or(-1);
  EXPECT_GE(fd4, 0);
  if (fd4 >= 0) ::close(fd4);

  SetPlatform({.Hostname = [] { return base::Result<std::string>("studio"); }, .Interfaces = {}, .Clock = clock});
  auto server = Register("studio", "_qk._tcp", "", 8443, kTexts, {v2, v0});
  ASSERT_TRUE(server) << server.error().Message();
  Socket asker6 = Socket::Bound("2001:db8::2", v1.Index);
  asker6.SendTo(Pack({.questions = {{"_qk._tcp.local.", kPTR, kQU}}, .id = 7}), {*base::IP::Parse("ff02::fb"), kPort},
                v1.Index);
  auto unicast = asker6.Next();
  ASSERT_TRUE(unicast) << "no IPv6 answer";
  EXPECT_EQ(unicast->id, 7);
  EXPECT_EQ(Texts(unicast->answer), "_qk._tcp.local. 12 1 3200 studio._qk._tcp.local.\n");
}

// An independent implementation on v1 browses, resolves and sees the
// instance leave.
TEST_F(Namespace, ABrowserFindsTheInstanceAndSeesItLeave) {
  auto cmd =
      base::exec::Command("/usr/bin/python3", {std::string(base::testdata::kFolder) + "/browse.py", "192.0.2.2"});
  auto in = cmd.StdinPipe();
  auto out = cmd.StdoutPipe();
  ASSERT_TRUE(in && out);
  cmd.Stderr = base::exec::Redirect::kCapture;
  base::Error started = cmd.Start();
  ASSERT_FALSE(started) << started.Message();
  std::string buffered;
  auto line = [&]() -> std::string {
    for (;;) {
      if (auto nl = buffered.find('\n'); nl != std::string::npos) {
        std::string l = buffered.substr(0, nl);
        buffered.erase(0, nl + 1);
        return l;
      }
      pollfd p{(*out)->fd(), POLLIN, 0};
      if (::poll(&p, 1, 20000) <= 0) return "";
      char buf[4096];
      auto r = (*out)->Read(buf);
      if (r.n == 0) return "";
      buffered.append(buf, r.n);
    }
  };
  ASSERT_EQ(line(), R"({"event": "ready"})") << cmd.CapturedStderr();

  auto server = Register("studio", "_qk._tcp", "", 8443, kTexts, {v0});
  ASSERT_TRUE(server) << server.error().Message();
  std::string added = line();
  EXPECT_EQ(added, R"({"event": "added", "name": "studio._qk._tcp.local.", "port": 8443, "server": ")" +
                       (*server)->service().HostName +
                       R"(", "txt": ["txtvers=1", "api=qkctl", "vers=1.0", "pf=4"], "addresses": ["192.0.2.1", "2001:db8::1"]})");
  (*server)->Shutdown();
  EXPECT_EQ(line(), R"({"event": "removed", "name": "studio._qk._tcp.local."})");
  (void)(*in)->Close();
  EXPECT_FALSE(cmd.Wait()) << cmd.CapturedStderr();
}

}  // namespace
}  // namespace common::discovery::zeroconf::netnstest

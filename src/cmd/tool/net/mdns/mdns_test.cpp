/*
 * Checks the mDNS code at two levels. Address formatting and the bounded table of learned names
 * are tested in memory, with DNS answers that Answer builds byte by byte. Resolving and browsing
 * run over sockets, against instances announced by a Python child process or by the zeroconf
 * library in the test itself; those tests skip unless QK_NETNS is set. Settings that outlive a
 * test, the table bound and the zeroconf platform, are put back by the test that changes them.
 */
#include "cmd/tool/net/mdns/mdns.h"
#include "cmd/tool/net/mdns/mdns_internal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "base/build_path_testing.h"
#include "base/exec/exec.h"
#include "common/discovery/zeroconf/zeroconf.h"

namespace cmd::tool::net::mdns {
namespace {

TEST(TCPAddr, String) {
  EXPECT_EQ((TCPAddr{*base::IP::Parse("192.0.2.1"), 4242, ""}.String()), "192.0.2.1:4242");
  EXPECT_EQ((TCPAddr{*base::IP::Parse("2001:db8::1"), 4242, ""}.String()), "[2001:db8::1]:4242");
}

// A multicast DNS answer as a sender on the link writes it.
class Answer {
 public:
  // The twelve bytes are a DNS header: ID 0, then the flags 0x8400, which mark an authoritative
  // response. The four counts start at zero, and add raises the answer count held in bytes 6 and
  // 7.
  Answer() { bytes_ = {0, 0, static_cast<char>(0x84), 0, 0, 0, 0, 0, 0, 0, 0, 0}; }
  Answer& PTR(std::string_view owner, std::string_view target) { return add(owner, 12, name(target)); }
  Answer& A(std::string_view owner, uint8_t last) { return add(owner, 1, {static_cast<char>(192), 0, 2, static_cast<char>(last)}); }
  std::span<const uint8_t> Bytes() const { return {reinterpret_cast<const uint8_t*>(bytes_.data()), bytes_.size()}; }

 private:
  // Encodes a dotted name as labels, each behind its length, closed by a zero byte. "host0.local."
  // becomes 5 "host0" 5 "local" 0, thirteen bytes; the trailing dot leaves rest empty and so adds
  // no label.
  static std::string name(std::string_view dotted) {
    std::string out;
    for (std::string_view rest = dotted; !rest.empty();) {
      size_t dot = rest.find('.');
      std::string_view label = rest.substr(0, dot);
      out += static_cast<char>(label.size());
      out += label;
      rest = dot == std::string_view::npos ? "" : rest.substr(dot + 1);
    }
    return out + '\0';
  }
  Answer& add(std::string_view owner, uint8_t type, std::string data) {
    bytes_ += name(owner);
    // After the owner come the type, class 1 (internet), a time to live of 120 seconds and the
    // data length. The length's high byte is fixed at zero, so data must stay below 256 bytes.
    bytes_ += std::string{0, static_cast<char>(type), 0, 1, 0, 0, 0, 120, 0, static_cast<char>(data.size())};
    bytes_ += data;
    bytes_[7]++;  // one more answer
    return *this;
  }
  std::string bytes_;
};

TEST(Directory, KeepsAtMostItsBoundOfInstancesAndHosts) {
  MaxKnown.Set(3);
  detail::directory known("_qk._tcp.local.");
  for (int i = 0; i < 5; i++) {
    std::string n = std::to_string(i);
    known.handle(Answer().PTR("_qk._tcp.local.", "office" + n + "._qk._tcp.local.").A("host" + n + ".local.", 1).Bytes());
  }
  EXPECT_EQ(known.instances.size(), 3u);
  EXPECT_EQ(known.hosts.size(), 3u);
  // With a bound of 3, rounds 0 to 2 fill both tables; rounds 3 and 4 each lose one instance and
  // one host, which makes 4.
  EXPECT_EQ(known.dropped, 4u);
  // Those it knows still learn, and a known one announced again costs no room.
  known.handle(Answer().PTR("_qk._tcp.local.", "office0._qk._tcp.local.").A("host0.local.", 2).Bytes());
  EXPECT_EQ(known.dropped, 4u);
  EXPECT_EQ(known.hosts["host0.local."].v4.size(), 2u);
  EXPECT_TRUE(known.instances.contains("office2._qk._tcp.local."));
  EXPECT_FALSE(known.instances.contains("office3._qk._tcp.local."));

  // One host keeps a bounded list of addresses.
  for (int i = 0; i < 40; i++) known.handle(Answer().A("host1.local.", static_cast<uint8_t>(i)).Bytes());
  EXPECT_EQ(known.hosts["host1.local."].v4.size(), detail::kMaxAddresses);
  // MaxKnown outlives this test; left at 3 it would limit later ones too.
  MaxKnown.Set(kDefaultMaxKnown);
}

// The socket tests run in a network namespace of their own
// (scripts/netns-test: the links v0 and v1, 192.0.2.1 and .2, 2001:db8::1
// and ::2); elsewhere they skip.
class Namespace : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("QK_NETNS") == nullptr) GTEST_SKIP() << "needs scripts/netns-test";
  }
};

// python3-zeroconf advertising one instance until the test ends.
class Advertiser {
 public:
  Advertiser(std::vector<std::string> args) {
    args.insert(args.begin(), std::string(QK_SOURCE_DIR) + "/src/cmd/tool/net/mdns/testdata/advertise.py");
    cmd_ = base::exec::Command("/usr/bin/python3", args);
    in_ = *cmd_.StdinPipe();
    out_ = *cmd_.StdoutPipe();
    EXPECT_FALSE(cmd_.Start());
    // Reads up to the first line end or the end of the output, so a script that dies early fails
    // the comparison below instead of blocking the test.
    std::string line;
    char c;
    while (!line.ends_with('\n') && out_->Read(std::span<char>(&c, 1)).n == 1) line.push_back(c);
    EXPECT_EQ(line, "ready\n");
  }
  // Closing the child's standard input has to come before Wait: a child that runs until its input
  // ends would otherwise never exit.
  ~Advertiser() {
    (void)in_->Close();
    EXPECT_FALSE(cmd_.Wait());
  }

 private:
  base::exec::Cmd cmd_;
  base::exec::PipePtr in_, out_;
};

std::vector<std::string> texts(const std::vector<TCPAddr>& addrs) {
  std::vector<std::string> out;
  for (const auto& a : addrs) out.push_back(a.String());
  return out;
}

TEST_F(Namespace, ResolveKeepsUsableAddressesIPv4First) {
  Advertiser office({"office", "Office-Mac.local.", "4242", "fe80::1", "127.0.0.1", "169.254.7.7", "2001:db8::1",
                     "192.0.2.1"});
  Advertiser local({"inward", "inward.local.", "4243", "127.0.0.1", "169.254.7.7", "fe80::2"});
  auto [ctx, cancel] = base::WithTimeout(base::Background(), 20 * base::Second);
  auto found = ResolveService(ctx, "_qk._tcp.", "office-mac", "local.");
  ASSERT_TRUE(found) << found.error().Message();
  // The IPv4 address was given last yet comes first, and the link-local and loopback addresses are
  // left out.
  EXPECT_EQ(texts(*found), (std::vector<std::string>{"192.0.2.1:4242", "[2001:db8::1]:4242"}));

  auto inward = ResolveService(ctx, "_qk._tcp.", "INWARD", "local.");
  ASSERT_TRUE(inward) << inward.error().Message();
  // A host that is found but has no usable address is a success with an empty list, not an error.
  EXPECT_TRUE(inward->empty());
  cancel();

  // A name that already ends in a dot matches nothing; the limit ends it.
  auto [short_ctx, stop] = base::WithTimeout(base::Background(), 2 * base::Second);
  auto none = ResolveService(short_ctx, "_qk._tcp.", "office-mac.local.", "");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "context deadline exceeded");
  stop();
}

TEST_F(Namespace, BrowseListsEveryInstance) {
  common::discovery::zeroconf::Platform p;
  // Both instances register under this one host name, so browsing reports "studio.local." once for
  // each of them.
  p.Hostname = []() -> base::Result<std::string> { return std::string("studio"); };
  common::discovery::zeroconf::SetPlatform(p);
  auto one = common::discovery::zeroconf::Register("one", "_qk._tcp", "local.", 4242, {}, {});
  auto two = common::discovery::zeroconf::Register("two", "_qk._tcp", "", 4243, {}, {});
  ASSERT_TRUE(one && two);

  base::Chan<std::string> hosts;
  std::mutex mu;
  std::vector<std::string> seen;
  std::thread reader([&] {
    while (auto h = hosts.Receive()) {
      std::lock_guard lock(mu);
      seen.push_back(*h);
    }
  });
  auto [ctx, cancel] = base::WithTimeout(base::Background(), 4 * base::Second);
  EXPECT_FALSE(BrowseServices(ctx, "", "_qk._tcp.", hosts));
  cancel();
  // Closing the channel ends the reader's loop, and the join lets seen be read here without the
  // lock.
  hosts.Close();
  reader.join();
  EXPECT_EQ(seen, (std::vector<std::string>{"studio.local.", "studio.local."}));
  (*one)->Shutdown();
  (*two)->Shutdown();
  common::discovery::zeroconf::SetPlatform({});
}

TEST_F(Namespace, EndedContextEndsAtOnce) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  base::Chan<std::string> hosts;
  // False means opposite things in these two lines: no error from browsing, which simply ends, but
  // a failure from resolving, which has no result to give.
  EXPECT_FALSE(BrowseServices(ctx, "", "_qk._tcp.", hosts));
  EXPECT_FALSE(ResolveService(ctx, "_qk._tcp.", "a", "local."));
}

}  // namespace
}  // namespace cmd::tool::net::mdns

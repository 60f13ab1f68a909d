#include "cmd/tool/net/mdns/mdns.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "base/exec/exec.h"
#include "common/discovery/zeroconf/zeroconf.h"

namespace cmd::tool::net::mdns {
namespace {

TEST(TCPAddr, String) {
  EXPECT_EQ((TCPAddr{*base::IP::Parse("192.0.2.1"), 4242, ""}.String()), "192.0.2.1:4242");
  EXPECT_EQ((TCPAddr{*base::IP::Parse("2001:db8::1"), 4242, ""}.String()), "[2001:db8::1]:4242");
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
    args.insert(args.begin(), QK_SOURCE_DIR "/src/cmd/tool/net/mdns/testdata/advertise.py");
    cmd_ = base::exec::Command("/usr/bin/python3", args);
    in_ = *cmd_.StdinPipe();
    out_ = *cmd_.StdoutPipe();
    EXPECT_FALSE(cmd_.Start());
    std::string line;
    char c;
    while (!line.ends_with('\n') && out_->Read(std::span<char>(&c, 1)).n == 1) line.push_back(c);
    EXPECT_EQ(line, "ready\n");
  }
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
  EXPECT_EQ(texts(*found), (std::vector<std::string>{"192.0.2.1:4242", "[2001:db8::1]:4242"}));

  auto inward = ResolveService(ctx, "_qk._tcp.", "INWARD", "local.");
  ASSERT_TRUE(inward) << inward.error().Message();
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
  EXPECT_FALSE(BrowseServices(ctx, "", "_qk._tcp.", hosts));
  EXPECT_FALSE(ResolveService(ctx, "_qk._tcp.", "a", "local."));
}

}  // namespace
}  // namespace cmd::tool::net::mdns

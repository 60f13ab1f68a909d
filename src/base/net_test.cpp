/*
 * Checks IP parsing, classification and printing, prefix matching, the interface list and the host
 * name. The IP and IPNet tests use fixed addresses, many of them at the edge of a range. The other
 * two read the running machine, so they assert only what holds on any Linux system or compare with
 * what /proc reports.
 */
#include "base/net.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/os.h"

namespace base {
namespace {

TEST(IP, ParseAndClassify) {
  struct Case {
    const char* text;
    bool is4, loopback, multicast, linkLocal, global;
    const char* printed;
  };
  // febf::1 lies at the upper end of fe80::/10 and fec0::1 just beyond it. The mapped address is
  // the one row whose printed form differs from its text.
  const Case cases[] = {
      {"192.0.2.1", true, false, false, false, true, "192.0.2.1"},
      {"127.0.0.1", true, true, false, false, false, "127.0.0.1"},
      {"169.254.3.4", true, false, false, true, false, "169.254.3.4"},
      {"224.0.0.251", true, false, true, false, false, "224.0.0.251"},
      {"255.255.255.255", true, false, false, false, false, "255.255.255.255"},
      {"0.0.0.0", true, false, false, false, false, "0.0.0.0"},
      {"::ffff:192.0.2.7", true, false, false, false, true, "192.0.2.7"},
      {"2001:db8::1", false, false, false, false, true, "2001:db8::1"},
      {"fd00::5", false, false, false, false, true, "fd00::5"},
      {"fe80::1", false, false, false, true, false, "fe80::1"},
      {"febf::1", false, false, false, true, false, "febf::1"},
      {"fec0::1", false, false, false, false, true, "fec0::1"},
      {"ff02::fb", false, false, true, false, false, "ff02::fb"},
      {"::1", false, true, false, false, false, "::1"},
      {"::", false, false, false, false, false, "::"},
  };
  for (const auto& c : cases) {
    // Names the row in the message of any failed check.
    SCOPED_TRACE(c.text);
    auto ip = IP::Parse(c.text);
    // Stops the test before an empty optional is dereferenced below.
    ASSERT_TRUE(ip);
    EXPECT_EQ(ip->Is4(), c.is4);
    EXPECT_EQ(ip->IsLoopback(), c.loopback);
    EXPECT_EQ(ip->IsMulticast(), c.multicast);
    EXPECT_EQ(ip->IsLinkLocalUnicast(), c.linkLocal);
    EXPECT_EQ(ip->IsGlobalUnicast(), c.global);
    EXPECT_EQ(ip->String(), c.printed);
  }
  EXPECT_FALSE(IP::Parse("192.0.2"));
  // Parsing takes numeric addresses only; a host name is not looked up.
  EXPECT_FALSE(IP::Parse("studio.local"));
  EXPECT_FALSE(IP().IsValid());
  EXPECT_EQ(IP::Parse("::ffff:192.0.2.7")->As4(), (std::array<uint8_t, 4>{192, 0, 2, 7}));
}

TEST(IPNet, Contains) {
  IPNet v4{*IP::Parse("192.0.2.1"), 24};
  EXPECT_TRUE(v4.Contains(*IP::Parse("192.0.2.200")));
  EXPECT_FALSE(v4.Contains(*IP::Parse("192.0.3.1")));
  EXPECT_TRUE(v4.Contains(*IP::Parse("::ffff:192.0.2.9")));  // the mapped form is IPv4
  // A /9 ends after the first bit of the second byte, so 127 (01111111) is inside and 128
  // (10000000) outside.
  IPNet odd{*IP::Parse("10.0.0.1"), 9};
  EXPECT_TRUE(odd.Contains(*IP::Parse("10.127.255.255")));
  EXPECT_FALSE(odd.Contains(*IP::Parse("10.128.0.0")));
  IPNet v6{*IP::Parse("2001:db8::1"), 64};
  EXPECT_TRUE(v6.Contains(*IP::Parse("2001:db8::ffff:1")));
  // The 1 in the fourth group is bit 64, the last one that a /64 compares.
  EXPECT_FALSE(v6.Contains(*IP::Parse("2001:db8:0:1::1")));
  // The families never mix: ::c000:201 is not 192.0.2.1.
  EXPECT_FALSE(v6.Contains(*IP::Parse("192.0.2.1")));
  EXPECT_FALSE(v4.Contains(*IP::Parse("::c000:201")));
  // With length 0 only the mapped prefix is compared, so every IPv4 address matches.
  EXPECT_TRUE((IPNet{*IP::Parse("192.0.2.1"), 0}).Contains(*IP::Parse("198.51.100.7")));
  EXPECT_EQ(v6.String(), "2001:db8::1/64");
}

// The loopback interface is there on every Linux machine and in every
// network namespace.
TEST(Interfaces, ListsTheLoopbackInterface) {
  auto all = Interfaces();
  ASSERT_TRUE(all) << all.error().Message();
  auto lo = std::find_if(all->begin(), all->end(), [](const Interface& i) { return i.Name == "lo"; });
  ASSERT_NE(lo, all->end());
  EXPECT_GT(lo->Index, 0);
  EXPECT_GT(lo->MTU, 0);
  EXPECT_TRUE(lo->Flags & kFlagLoopback);
  EXPECT_TRUE(lo->HardwareAddr.empty());
  EXPECT_TRUE(std::is_sorted(all->begin(), all->end(),
                             [](const Interface& a, const Interface& b) { return a.Index < b.Index; }));
  // A loopback that is down, as in a new network namespace, may have no address yet, so the
  // address is checked only when it is up.
  if (lo->Flags & kFlagUp) {
    auto v4 = std::find_if(lo->Addrs.begin(), lo->Addrs.end(), [](const IPNet& n) { return n.Addr.Is4(); });
    ASSERT_NE(v4, lo->Addrs.end());
    EXPECT_EQ(v4->String(), "127.0.0.1/8");
  }
  // A hand-made value checks the text and order of the flags whatever the machine has.
  Interface flagged;
  flagged.Flags = kFlagUp | kFlagLoopback | kFlagRunning;
  EXPECT_EQ(flagged.FlagsString(), "up|loopback|running");
}

TEST(Hostname, IsTheKernelsName) {
  auto name = Hostname();
  ASSERT_TRUE(name) << name.error().Message();
  auto proc = ReadFile("/proc/sys/kernel/hostname");
  ASSERT_TRUE(proc);
  // The /proc file ends with a newline that gethostname does not give.
  EXPECT_EQ(*name + "\n", *proc);
}

}  // namespace
}  // namespace base

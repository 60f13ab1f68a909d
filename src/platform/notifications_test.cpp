#include "platform/notifications.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "base/time.h"
#include "platform/external/external.h"
#include "platform/platform_testing.h"

namespace platform {
namespace {

using testing::LogCapture;
using testing::LoopedBroadcasts;
using testing::StandInMachine;
using Names = std::vector<std::string>;

class NotificationsTest : public ::testing::Test {
 protected:
  StandInMachine machine_;
  LoopedBroadcasts loop_;
  std::shared_ptr<LogCapture> log_ = std::make_shared<LogCapture>();
  // Built from log_, which therefore has to be declared before it.
  base::Logger logger_{log_};
};

TEST_F(NotificationsTest, ObserverCountsDecideWhatTheExecutableIsAsked) {
  auto host = NewHostNotifications(loop_.controller(), logger_);
  ASSERT_TRUE(host) << host.error().Message();
  // The executable has to be running before the test expects it to act on commands.
  ASSERT_TRUE(machine_.AwaitJournal("\"run\":\"notifications\""));
  HostNotifications& h = **host;
  // The count for "kivo.backup" goes 1, 2, 1 here, so a single "+" is sent and no "-" yet.
  // Removing a name that was not added succeeds without effect.
  EXPECT_FALSE(h.Add("kivo.backup"));
  EXPECT_FALSE(h.Add("kivo.backup"));
  EXPECT_FALSE(h.Remove("kivo.backup"));
  EXPECT_FALSE(h.Remove("never.added"));
  ASSERT_TRUE(machine_.AwaitJournal("\"command\":\"+kivo.backup\""));
  EXPECT_FALSE(h.Remove("kivo.backup"));
  EXPECT_FALSE(h.Remove("kivo.backup"));  // a third changes nothing
  ASSERT_TRUE(machine_.AwaitJournal("\"command\":\"-kivo.backup\""));
  // Six calls lead to two effects, one observation started and one stopped.
  EXPECT_EQ(machine_.JournalWith("\"effect\":\"observation\"").size(), 2u);
  EXPECT_EQ(log_->With("added").size(), 1u);
  EXPECT_EQ(log_->With("removed").size(), 1u);

  // Observed names posted on the machine come back as broadcasts.
  loop_.Observe(&h);
  EXPECT_FALSE(h.Add("kivo.backup done"));
  ASSERT_TRUE(machine_.AwaitJournal("\"command\":\"+kivo.backup done\""));
  // Posted before the observed name, so if it were relayed by mistake it would turn up as the
  // first broadcast below.
  ASSERT_FALSE(machine_.Tool({"post", "kivo.other"}));
  ASSERT_FALSE(machine_.Tool({"post", "kivo.backup done"}));
  ASSERT_TRUE(loop_.Await(1));
  auto got = loop_.Got();
  EXPECT_EQ(got[0].name, "kivo.backup done");  // a name with blanks is posted whole
  EXPECT_NE(got[0].info.Get<base::Time>("host.notification.timestamp"), nullptr);
  EXPECT_FALSE(h.Close());
}

TEST_F(NotificationsTest, HostLines) {
  // Four lines give three broadcasts and one "malformed" record: a valid time, an unreadable time,
  // no blank at all, and the zero time.
  ASSERT_FALSE(machine_.Tool({"reply", "notifications", "0",
                              "2024-05-01T10:00:00+02:00 kivo.first\nnot-a-time kivo.second\nnoblank\n"
                              "0001-01-01T00:00:00Z kivo.third\n"}));
  // The factory is passed as a function because the scripted lines can arrive as soon as the
  // executable starts.
  auto host = loop_.StartObserved([&] { return NewHostNotifications(loop_.controller(), logger_); });
  ASSERT_TRUE(host) << host.error().Message();
  ASSERT_TRUE(log_->Await("malformed"));
  ASSERT_TRUE(loop_.Await(3));
  auto got = loop_.Got();
  EXPECT_EQ(got[0].name, "kivo.first");
  auto* t = got[0].info.Get<base::Time>("host.notification.timestamp");
  ASSERT_NE(t, nullptr);
  // 10:00 at +02:00 is 08:00 UTC, so the offset in the stamp has to be applied to reach this
  // value.
  EXPECT_EQ(t->Unix(), 1714550400);
  EXPECT_EQ(got[1].name, "kivo.second");
  // An unreadable time costs the broadcast its timestamp, not its delivery.
  EXPECT_EQ(got[1].info.size(), 0u);
  EXPECT_EQ(got[2].name, "kivo.third");
  EXPECT_EQ(got[2].info.size(), 0u);  // the zero time carries no info
  EXPECT_EQ(log_->With("timestamp")[0].attrs["value"], "not-a-time");
  EXPECT_EQ(log_->With("malformed")[0].attrs["line"], "noblank");
  EXPECT_FALSE((*host)->Close());
}

TEST_F(NotificationsTest, DefaultLines) {
  // Seven lines, one group for each kind: two blank, one malformed, one registered, one unknown
  // and two relayed.
  ASSERT_FALSE(machine_.Tool({"reply", "default", "0",
                              "\n   \nnoblank\nx power.cansystemsleep registered\nx unknown.name\n"
                              "x power.systemwillsleep\nx power.cansystemsleep\n"}));
  auto def = loop_.StartObserved([&] { return NewNotifications(loop_.controller(), logger_); });
  ASSERT_TRUE(def) << def.error().Message();
  ASSERT_TRUE(loop_.Await(2));
  ASSERT_TRUE(log_->Await("skipping unknown notification"));
  // The order is that of the output, not of the table. No log-in or log-out appears, since the
  // console's owner stays the same.
  EXPECT_EQ(loop_.Names(), (Names{"platform.system.willsleep", "platform.system.cansleep"}));
  EXPECT_EQ(log_->With("ignoring blank line").size(), 2u);
  EXPECT_EQ(log_->With("skipping malformed output").size(), 1u);
  EXPECT_EQ(log_->With("power.cansystemsleep registered").size(), 1u);
  EXPECT_EQ(log_->With("skipping unknown notification")[0].attrs["notification"], "unknown.name");
  EXPECT_FALSE((*def)->Close());
}

// The console's owner changes as users log in and switch: the broadcasts of
// the line that reveals it come first.
TEST_F(NotificationsTest, ConsoleOwnerChangesBecomeLogInAndLogOut) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing the console's owner needs the superuser";
  std::string console = external::System().Console;
  // Done before the stream starts, so that user 1 is the state the first line is compared with.
  // The -1 leaves the group as it is.
  ASSERT_EQ(::chown(console.c_str(), 1, -1), 0);  // user A
  auto def = loop_.StartObserved([&] { return NewNotifications(loop_.controller(), logger_); });
  ASSERT_TRUE(def) << def.error().Message();
  ASSERT_TRUE(machine_.AwaitJournal("\"run\":\"default\""));

  ASSERT_EQ(::chown(console.c_str(), 2, -1), 0);  // fast switch to user B
  // A change of owner is not noticed by itself; it takes a relayed notification to trigger the
  // comparison.
  ASSERT_FALSE(machine_.Tool({"post", "clock.didchange"}));
  ASSERT_TRUE(loop_.Await(3));
  EXPECT_EQ(loop_.Names(), (Names{"platform.clock.didchange", "platform.account.didlogout", "platform.account.didlogin"}));

  // Owner 0 counts as nobody logged in, so a log-out follows without a log-in.
  ASSERT_EQ(::chown(console.c_str(), 0, -1), 0);  // back at the login window
  ASSERT_FALSE(machine_.Tool({"post", "accounts.didchange"}));
  ASSERT_TRUE(loop_.Await(5));
  EXPECT_EQ(loop_.Names()[3], "platform.account.didchange");
  EXPECT_EQ(loop_.Names()[4], "platform.account.didlogout");

  // From nobody to user 2 there is only a log-in, which brings the total from 5 to 7.
  ASSERT_EQ(::chown(console.c_str(), 2, -1), 0);  // a user logs in
  ASSERT_FALSE(machine_.Tool({"post", "power.systemhaspoweredon"}));
  ASSERT_TRUE(loop_.Await(7));
  EXPECT_EQ(loop_.Names()[5], "platform.system.poweredon");
  EXPECT_EQ(loop_.Names()[6], "platform.account.didlogin");

  // Once the owner cannot be read, tracking stops for good.
  std::filesystem::remove(console);
  ASSERT_FALSE(machine_.Tool({"post", "timezone.didchange"}));
  ASSERT_TRUE(log_->Await("disabled primary account notifications"));
  ASSERT_TRUE(loop_.Await(8));
  // The relay is posted before the owner is looked up, so it arrives even though the lookup fails.
  // It is the eighth broadcast and the last.
  EXPECT_EQ(loop_.Names().back(), "platform.timezone.didchange");
  EXPECT_FALSE((*def)->Close());
}

}  // namespace
}  // namespace platform

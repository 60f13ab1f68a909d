/*
 * Checks the power event commands from end to end against a simulated machine, and the record's
 * encoding and the sorting without one. The fixture's machine answers the commands either from its
 * own stored events or with a reply fixed by the test, and the log capture shows what a logged run
 * wrote.
 */
#include "platform/powerevents.h"

#include <gtest/gtest.h>

#include "common/plist/marshal.h"
#include "platform/platform_testing.h"

namespace platform {
namespace {

using testing::LogCapture;

base::Time At(int64_t sec) { return base::Unix(sec, 0).UTC(); }

class PowerEventsTest : public ::testing::Test {
 protected:
  // Declared first, so the machine is in place before the other members are built and is removed
  // after them.
  testing::StandInMachine machine_;
  base::Context ctx_ = base::Background();
  std::shared_ptr<LogCapture> log_ = std::make_shared<LogCapture>();
  base::Logger logger_{log_};
};

TEST_F(PowerEventsTest, ListSetAndRemove) {
  auto none = ScheduledPowerEvents(ctx_);
  ASSERT_TRUE(none) << none.error().Message();
  EXPECT_TRUE(none->empty());

  // Another scheduler's event stays through set and remove-all.
  ASSERT_FALSE(machine_.ToolWithInput({"write", "power-events.json"},
                                      R"([{"time":"2030-01-01T00:00:00Z","scheduledby":"com.example.updater",)"
                                      R"("appPID":77,"eventtype":"wake"}])"));
  // The scheduler name and process ID are left blank on purpose; the listing below must show them
  // filled in.
  std::vector<PowerEvent> events = {{At(1900000000), "", 0, "wake"}, {At(1900003600), "", 0, "shutdown"}};
  ASSERT_FALSE(ScheduledPowerEventsSet(ctx_, events, logger_));
  ASSERT_FALSE(ScheduledPowerEventsSet(ctx_, events, logger_));  // replaces, never adds
  EXPECT_FALSE(log_->With("stdout").empty());  // the executable's lines went to the log

  auto listed = ScheduledPowerEvents(ctx_);
  ASSERT_TRUE(listed) << listed.error().Message();
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[0].ScheduledBy, "com.example.updater");
  EXPECT_EQ((*listed)[0].AppPID, 77);
  for (size_t i = 0; i < 2; ++i) {
    // The other scheduler's event is listed first, so event i of the set list is found at i + 1.
    const PowerEvent& e = (*listed)[i + 1];
    EXPECT_TRUE(e.ScheduledBy.starts_with("kivo.tarnwick.")) << e.ScheduledBy;
    EXPECT_EQ(e.EventType, events[i].EventType);
    EXPECT_TRUE(e.Time.Equal(events[i].Time));
    EXPECT_GT(e.AppPID, 0);
  }

  ASSERT_FALSE(ScheduledPowerEventsRemoveAll(ctx_, logger_));
  auto left = ScheduledPowerEvents(ctx_);
  ASSERT_TRUE(left);
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ((*left)[0].ScheduledBy, "com.example.updater");
}

TEST_F(PowerEventsTest, ListingsAndFailures) {
  // Fixes the reply to the next listings: exit status 0 and this text. The key "AppPID" differs
  // from "appPID" by one capital, so its 9 must not be read.
  ASSERT_FALSE(machine_.Tool({"reply", "powerevents", "0",
                              "<plist version=\"1.0\"><array><dict><key>eventtype</key><string>wake</string>"
                              "<key>AppPID</key><integer>9</integer><key>other</key><true/></dict></array></plist>"}));
  auto one = ScheduledPowerEvents(ctx_);
  ASSERT_TRUE(one) << one.error().Message();
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].EventType, "wake");
  EXPECT_EQ((*one)[0].AppPID, 0) << "keys match exactly";

  ASSERT_FALSE(machine_.Tool({"reply", "powerevents", "0", "<plist version=\"1.0\"><array/></plist>"}));
  // The fallback holds one element, so a failed listing would not pass as an empty one.
  EXPECT_TRUE(ScheduledPowerEvents(ctx_).value_or(std::vector<PowerEvent>(1)).empty());
  ASSERT_FALSE(machine_.Tool({"reply", "powerevents", "0", "<plist version=\"1.0\"><string>x</string></plist>"}));
  EXPECT_FALSE(ScheduledPowerEvents(ctx_));

  ASSERT_FALSE(machine_.Tool({"reply", "powerevents-set", "1", "partly\n", "no permission\n"}));
  base::Error err = ScheduledPowerEventsSet(ctx_, {{At(1900000000), "", 0, "wake"}}, logger_);
  EXPECT_EQ(err ? err.Message() : "", "exit status 1");
  EXPECT_EQ(log_->With("wait").size(), 1u);
  // Waits for both output streams before With("stderr")[0] is indexed, which needs at least one
  // record.
  ASSERT_TRUE(log_->Await("stdout") && log_->Await("stderr"));
  EXPECT_EQ(log_->With("stderr")[0].attrs["stderr.output"], "no permission");
}

TEST(PowerEventTest, AllKeysWrittenAndStableOrder) {
  auto xml = common::plist::Marshal(std::vector<PowerEvent>{{At(0), "", 0, "sleep"}}, common::plist::Format::kXML);
  ASSERT_TRUE(xml);
  for (const char* key : {"<key>time</key>", "<key>scheduledby</key><string/>",
                          "<key>appPID</key><integer>0</integer>", "<key>eventtype</key>"}) {
    EXPECT_NE(xml->find(key), std::string::npos) << key << " in " << *xml;
  }

  std::vector<PowerEvent> events = {
      {At(30), "", 0, "a"}, {At(10), "", 0, "b"}, {At(30), "", 0, "c"}, {At(10), "", 0, "d"}, {At(20), "", 0, "e"}};
  SortPowerEvents(events);
  std::string order;
  for (const auto& e : events) order += e.EventType;
  // Times 10, 10, 20, 30, 30 give b, d, e, a, c: the ties b, d and a, c stay in their input order.
  EXPECT_EQ(order, "bdeac");
}

}  // namespace
}  // namespace platform

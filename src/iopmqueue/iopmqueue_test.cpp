#include "iopmqueue/iopmqueue.h"

#include <gtest/gtest.h>

#include "platform/platform_testing.h"

namespace iopmqueue {
namespace {

using platform::testing::LogCapture;

base::Time At(int64_t sec) { return base::Unix(sec, 0).UTC(); }

// Built in the order of declaration: log_ has to come before queue_, whose logger is made from it.
class QueueTest : public ::testing::Test {
 protected:
  platform::testing::StandInMachine machine_;
  base::Context ctx_ = base::Background();
  std::shared_ptr<LogCapture> log_ = std::make_shared<LogCapture>();
  std::unique_ptr<Queue> queue_ = NewQueue(base::Logger(log_));
};

// Turns events into pairs that gtest can compare and print; times are reduced to whole seconds.
std::vector<std::pair<EventType, int64_t>> Flat(const std::vector<Event>& events) {
  std::vector<std::pair<EventType, int64_t>> out;
  for (const Event& e : events) out.emplace_back(e.Type, e.Time.Unix());
  return out;
}

TEST_F(QueueTest, EventsKeepsOnlyOwnKnownRecordsByTime) {
  // The records stand out of time order on purpose. One belongs to another program, and two of the
  // product's own have a type the table does not hold: "hibernate", and "Wake" with a capital
  // letter.
  ASSERT_FALSE(machine_.ToolWithInput(
      {"write", "power-events.json"},
      R"([{"time":"2030-01-01T02:00:00Z","scheduledby":"com.example.updater","appPID":7,"eventtype":"wake"},
          {"time":"2030-01-01T01:00:00Z","scheduledby":"kivo.tarnwick.qkd","appPID":8,"eventtype":"restart"},
          {"time":"2030-01-01T00:00:00Z","scheduledby":"kivo.tarnwick.qkd","appPID":8,"eventtype":"hibernate"},
          {"time":"2030-01-01T00:30:00Z","scheduledby":"kivo.tarnwick.qkd","appPID":8,"eventtype":"poweron"},
          {"time":"2030-01-01T01:00:00Z","scheduledby":"kivo.tarnwick.qkd","appPID":8,"eventtype":"Wake"}])"));
  auto events = queue_->Events(ctx_);
  ASSERT_TRUE(events) << events.error().Message();
  const int64_t t0 = 1893456000;  // 2030-01-01T00:00:00Z
  // 00:30 is t0 + 1800 and 01:00 is t0 + 3600; the wake at 02:00 is missing because another
  // program scheduled it.
  EXPECT_EQ(Flat(*events), (std::vector<std::pair<EventType, int64_t>>{{kPowerOn, t0 + 1800}, {kRestart, t0 + 3600}}));
  auto warned = log_->With("unknown event type");
  ASSERT_EQ(warned.size(), 2u) << "exact, case-sensitive texts";
  EXPECT_EQ(warned[0].attrs["eventtype"], "hibernate");
  EXPECT_EQ(warned[0].attrs["scheduledby"], "kivo.tarnwick.qkd");
  EXPECT_EQ(warned[1].attrs["eventtype"], "Wake");
}

TEST_F(QueueTest, EnqueueSkipsWhatHasNoPlatformFormAndSortsStably) {
  const int64_t t = 1900000000;
  // Two events share t + 10, with kWakeOrPowerOn given before kWake. A sort that broke ties by
  // enum value would swap them. The value 9 lies outside the enum.
  ASSERT_FALSE(queue_->Enqueue(ctx_, {{kRestart, At(t + 30)},
                                      {kPowerOff, At(t)},
                                      {kWakeOrPowerOn, At(t + 10)},
                                      {static_cast<EventType>(9), At(t)},
                                      {kWake, At(t + 10)},
                                      {kShutDown, At(t + 5)}}));
  auto sent = machine_.JournalWith(R"("effect":"power events")");
  // Four events remain, but they reach the machine in one write.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find(R"("action":"set")"), std::string::npos) << sent[0];

  auto back = queue_->Events(ctx_);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(Flat(*back), (std::vector<std::pair<EventType, int64_t>>{
                             {kShutDown, t + 5}, {kWakeOrPowerOn, t + 10}, {kWake, t + 10}, {kRestart, t + 30}}));
  auto skipped = log_->With("unimplemented type");
  ASSERT_EQ(skipped.size(), 2u);
  // kPowerOff has a name of its own although it can't be sent; only the value outside the enum is
  // "unknown".
  EXPECT_EQ(skipped[0].attrs["type"], "power off");
  EXPECT_EQ(skipped[1].attrs["type"], "unknown");

  ASSERT_FALSE(queue_->RemoveAll(ctx_));
  // The fallback holds one event, so a failed read counts as not empty and can't pass for success.
  EXPECT_TRUE(queue_->Events(ctx_).value_or(std::vector<Event>(1)).empty());
}

TEST_F(QueueTest, PlatformFailuresComeBackUnchanged) {
  ASSERT_FALSE(machine_.Tool({"reply", "powerevents-set", "1", "", "no permission\n"}));
  base::Error err = queue_->Enqueue(ctx_, {{kWake, At(1900000000)}});
  // The error is the tool's exit status; the text it printed is not part of it.
  EXPECT_EQ(err ? err.Message() : "", "exit status 1");
  // The tool succeeds here, but its property list holds a string at the root. That is an error,
  // not an empty list.
  ASSERT_FALSE(machine_.Tool({"reply", "powerevents", "0", "<plist version=\"1.0\"><string>x</string></plist>"}));
  EXPECT_FALSE(queue_->Events(ctx_));
}

}  // namespace
}  // namespace iopmqueue

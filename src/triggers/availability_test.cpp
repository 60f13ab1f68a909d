#include "triggers/availability.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "base/wait_testing.h"
#include "platform/platform_testing.h"
#include "specification/inmemory/records.h"

namespace triggers {
namespace {

using platform::testing::LogCapture;
using InMemory = specification::inmemory::Trigger;
using trigger::TriggerPtr;

constexpr int64_t kT = 1900000000;

// A once trigger at kT + offset; availability 0 leaves it unset.
TriggerPtr Dated(int64_t offset, int64_t availability) {
  auto t = std::make_shared<InMemory>();
  t->PrivateType = specification::TriggerType::kOnce;
  t->PrivateDate = base::Unix(kT + offset, 0).UTC();
  if (availability != 0) t->PrivateAvailability = specification::Power(availability);
  return t;
}

// Queues the triggers in a kind under IDs "<prefix>0", "<prefix>1", ...
void Queue(trigger::Base& kind, const std::string& prefix, const std::vector<TriggerPtr>& triggers) {
  for (size_t i = 0; i < triggers.size(); ++i) {
    ASSERT_FALSE(kind.Add(base::Background(), specification::UniqueID(prefix + std::to_string(i)), triggers[i]));
  }
}

// A queue that keeps what it was handed.
struct KeptQueue : PowerQueue {
  base::Error Enqueue(const base::Context&, const std::vector<iopmqueue::Event>& events) override {
    sent.push_back(events);
    return {};
  }
  std::vector<std::vector<iopmqueue::Event>> sent;
};

TEST(AvailabilityBridge, PowerEventsInWalkOrderAndTheirFailures) {
  auto bc = broadcast::NewBroadcastController("test", nullptr, base::Logger());
  KeptQueue queue;
  auto bridge = NewDateTriggerIOPMQueueBridge(*bc, base::Logger(), queue);
  std::shared_ptr<trigger::Base> dates = trigger::NewBase(*bc, base::Logger());
  std::shared_ptr<trigger::Base> sessions = trigger::NewBase(*bc, base::Logger());
  bridge->AddTrigger(dates);
  bridge->AddTrigger(sessions);

  auto zero = std::make_shared<InMemory>();
  zero->PrivateType = specification::TriggerType::kOnce;
  zero->PrivateDate = base::Time();
  zero->PrivateAvailability = specification::Power::kWakeUp;
  auto daily = std::make_shared<InMemory>();  // a kind view with availability but no date
  daily->PrivateType = specification::TriggerType::kDaily;
  daily->PrivateAvailability = specification::Power::kWakeUp;
  Queue(*dates, "d", {Dated(60, 1), Dated(0, 0), zero, daily, Dated(0, 3)});
  Queue(*sessions, "s", {Dated(0, 2)});

  auto events = bridge->PowerEvents(base::Background());
  ASSERT_TRUE(events) << events.error().Message();
  std::vector<std::pair<iopmqueue::EventType, int64_t>> got;
  for (const auto& e : *events) got.emplace_back(e.Type, e.Time.Unix());
  EXPECT_EQ(got, (std::vector<std::pair<iopmqueue::EventType, int64_t>>{
                     {iopmqueue::kWake, kT + 60}, {iopmqueue::kWakeOrPowerOn, kT}, {iopmqueue::kPowerOn, kT}}));

  // A trigger replaced under its ID gives its new record's event, and one
  // removed none.
  ASSERT_FALSE(dates->Remove(base::Background(), specification::UniqueID("d0")));
  ASSERT_FALSE(dates->Add(base::Background(), specification::UniqueID("d0"), Dated(90, 2)));
  ASSERT_FALSE(dates->Remove(base::Background(), specification::UniqueID("d4")));
  events = bridge->PowerEvents(base::Background());
  ASSERT_TRUE(events) << events.error().Message();
  got.clear();
  for (const auto& e : *events) got.emplace_back(e.Type, e.Time.Unix());
  EXPECT_EQ(got, (std::vector<std::pair<iopmqueue::EventType, int64_t>>{{iopmqueue::kPowerOn, kT + 90},
                                                                        {iopmqueue::kPowerOn, kT}}));

  Queue(*sessions, "x", {Dated(0, 4)});
  auto failed = bridge->PowerEvents(base::Background());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "unknown availability: ");

  // Only watched kinds and the bridge itself are heard.
  int other = 0;
  EXPECT_TRUE(base::Is(bridge->BroadcasterDidNotify(base::Background(), *bc, &other, "triggers.added", {}),
                       broadcast::ErrUnexpectedNotification));
  EXPECT_TRUE(queue.sent.empty());
}

// A queue that keeps the size of each list handed to it, from the bridge's
// thread. Held, its first call waits until released.
struct SizesQueue : PowerQueue {
  base::Error Enqueue(const base::Context&, const std::vector<iopmqueue::Event>& events) override {
    bool first = false;
    {
      std::lock_guard lock(mu);
      sent.push_back(events.size());
      first = sent.size() == 1;
    }
    if (held && first) {
      entered.set_value();
      EXPECT_TRUE(base::testing::Ready(released, "the test to release the held command"));
    }
    return {};
  }
  std::vector<size_t> Sent() {
    std::lock_guard lock(mu);
    return sent;
  }
  std::mutex mu;
  std::vector<size_t> sent;
  bool held = false;
  std::promise<void> entered;
  std::shared_future<void> released;
};

// A bridge over one kind on a running loop.
struct LoopedBridge {
  explicit LoopedBridge(PowerQueue& queue) {
    bc.OnLoop([&] {
      kind = trigger::NewBase(*bc.controller(), base::Logger());
      bridge = NewDateTriggerIOPMQueueBridge(*bc.controller(), base::Logger(), queue);
      bridge->AddTrigger(kind);
    });
  }
  ~LoopedBridge() {
    bc.OnLoop([&] {
      bridge.reset();
      kind.reset();
    });
  }
  // The kind posts name for id, as after a change of its queue.
  void Notify(std::string_view name, const char* id) {
    bc.OnLoop([&] {
      ASSERT_FALSE(kind->NotifyAs(base::Background(), trigger::Identity(*kind), name, specification::UniqueID(id)));
    });
  }

  platform::testing::LoopedBroadcasts bc;
  std::shared_ptr<trigger::Base> kind;
  std::unique_ptr<DateTriggerIOPMQueueBridge> bridge;
};

using Sizes = std::vector<size_t>;

// The platform command never holds the loop: while one runs, the loop
// serves on, and of the lists made meanwhile only the latest is sent.
TEST(AvailabilityBridge, TheCommandRunsOffTheLoopAndTheLatestListWins) {
  SizesQueue queue;
  queue.held = true;
  std::promise<void> release;
  queue.released = release.get_future().share();
  LoopedBridge b(queue);
  b.bc.OnLoop([&] { Queue(*b.kind, "t", {Dated(60, 1)}); });
  b.Notify(trigger::kChanged, "any");
  // The first command is under way.
  ASSERT_TRUE(base::testing::Ready(queue.entered.get_future(), "the first platform command"));
  // Two more lists while it runs: the loop takes both.
  b.bc.OnLoop([&] { Queue(*b.kind, "u", {Dated(120, 1)}); });
  b.Notify(trigger::kChanged, "any");
  b.bc.OnLoop([&] { Queue(*b.kind, "v", {Dated(180, 1)}); });
  b.Notify(trigger::kChanged, "any");
  b.bc.OnLoop([] {});
  EXPECT_EQ(queue.Sent(), Sizes{1});
  release.set_value();
  b.bridge->Flush();
  EXPECT_EQ(queue.Sent(), (Sizes{1, 3}));
}

// A change that cannot alter the list sends nothing: a trigger without a
// power event queued or removed. One that might, or that names no trigger
// it can look at, sends the list again.
TEST(AvailabilityBridge, OnlyChangesThatMayAlterTheListSendIt) {
  SizesQueue queue;
  LoopedBridge b(queue);
  // Adds or removes id (its trigger when given) and tells the bridge so.
  auto step = [&](const char* id, TriggerPtr t, std::string_view name) {
    b.bc.OnLoop([&] {
      if (t) {
        ASSERT_FALSE(b.kind->Add(base::Background(), specification::UniqueID(id), t));
      } else if (name == trigger::kRemoved) {
        ASSERT_FALSE(b.kind->Remove(base::Background(), specification::UniqueID(id)));
      }
    });
    b.Notify(name, id);
    b.bc.OnLoop([] {});
    b.bridge->Flush();
    return queue.Sent();
  };
  EXPECT_EQ(step("woken", Dated(60, 1), trigger::kAdded), Sizes{1});       // the first list is always sent
  EXPECT_EQ(step("plain", Dated(90, 0), trigger::kAdded), Sizes{1});       // no power event
  EXPECT_EQ(step("plain", nullptr, trigger::kRemoved), Sizes{1});          // was in no list
  EXPECT_EQ(step("woken", nullptr, trigger::kRemoved), (Sizes{1, 0}));     // was in the last list
  EXPECT_EQ(step("ghost", nullptr, trigger::kChanged), (Sizes{1, 0, 0}));  // nothing to look at
  EXPECT_EQ(step("again", Dated(30, 2), trigger::kAdded), (Sizes{1, 0, 0, 1}));
}

// Through the stand-in, on a running loop.
class AvailabilityThroughStandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    bc_.OnLoop([&] {
      kind_ = trigger::NewBase(*bc_.controller(), base::Logger());
      bridge_ = NewDateTriggerIOPMQueueBridge(*bc_.controller(), base::Logger(log_), *queue_);
      bridge_->AddTrigger(kind_);
    });
  }
  void TearDown() override {
    bc_.OnLoop([&] {
      bridge_.reset();
      kind_.reset();
    });
  }
  // Posts "triggers.changed" n times from the kind in one cycle.
  void Change(int n) {
    bc_.OnLoop([&] {
      for (int i = 0; i < n; ++i) {
        ASSERT_FALSE(kind_->NotifyAs(base::Background(), trigger::Identity(*kind_), trigger::kChanged,
                                     specification::UniqueID("any")));
      }
    });
  }
  std::vector<std::string> Sent() const { return machine_.JournalWith(R"("effect":"power events")"); }

  platform::testing::StandInMachine machine_;
  platform::testing::LoopedBroadcasts bc_;
  std::shared_ptr<LogCapture> log_ = std::make_shared<LogCapture>();
  std::unique_ptr<iopmqueue::Queue> queue_ = iopmqueue::NewQueue(base::Logger(log_));
  std::shared_ptr<trigger::Base> kind_;
  std::unique_ptr<DateTriggerIOPMQueueBridge> bridge_;
};

TEST_F(AvailabilityThroughStandIn, TenChangesInOneCycleMakeOneEnqueue) {
  bc_.OnLoop([&] { Queue(*kind_, "t", {Dated(120, 3), Dated(0, 0), Dated(60, 1)}); });
  Change(10);
  ASSERT_TRUE(log_->Await("enqueuing hardware power events"));
  ASSERT_TRUE(machine_.AwaitJournal(R"("effect":"power events")"));
  bc_.OnLoop([] {});  // a later cycle sends nothing more

  auto coalesced = log_->With("enqueuing hardware power events");
  ASSERT_EQ(coalesced.size(), 1u);
  EXPECT_EQ(coalesced[0].attrs["coalesced"], "10");
  EXPECT_EQ(log_->With("coalescing hardware power changes").size(), 10u);
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find(R"("action":"set")"), std::string::npos) << sent[0];
  EXPECT_NE(sent[0].find("wakepoweron"), std::string::npos) << sent[0];

  auto back = queue_->Events(base::Background());
  ASSERT_TRUE(back) << back.error().Message();
  ASSERT_EQ(back->size(), 2u);
  EXPECT_EQ((*back)[0].Type, iopmqueue::kWake);
  EXPECT_EQ((*back)[1].Type, iopmqueue::kWakeOrPowerOn);
  EXPECT_EQ((*back)[1].Time.Unix(), kT + 120);

  // A stray pending with nothing counted does nothing.
  bc_.OnLoop([&] {
    bc_.controller()->Post(base::Background(), bridge_.get(), kNotificationBridgePending);
  });
  EXPECT_EQ(log_->With("enqueuing hardware power events").size(), 1u);
}

TEST_F(AvailabilityThroughStandIn, NothingNeededSendsTheEmptyList) {
  ASSERT_FALSE(machine_.ToolWithInput({"write", "power-events.json"},
                                      R"([{"time":"2030-01-01T00:00:00Z","scheduledby":"kivo.tarnwick.qkd",)"
                                      R"("appPID":1,"eventtype":"wake"}])"));
  Change(1);
  ASSERT_TRUE(machine_.AwaitJournal(R"("effect":"power events")"));
  auto back = queue_->Events(base::Background());
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_TRUE(back->empty()) << "the earlier set was replaced by nothing";
}

TEST_F(AvailabilityThroughStandIn, UnknownAvailabilitySendsNothing) {
  bc_.OnLoop([&] { Queue(*kind_, "t", {Dated(0, 1), Dated(60, 4)}); });
  Change(1);
  ASSERT_TRUE(log_->Await("enqueuing hardware power events failed"));
  EXPECT_EQ(log_->With("enqueuing hardware power events failed")[0].attrs["error"], "unknown availability: ");
  EXPECT_TRUE(Sent().empty());
}

}  // namespace
}  // namespace triggers

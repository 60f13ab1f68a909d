#include "triggers/startup/startup.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/platform_testing.h"
#include "specification/inmemory/records.h"

namespace triggers::startup {
namespace {

using platform::testing::LoopedBroadcasts;

struct FakeBridge : Bridge {
  base::Result<base::Time> StartUpTime(const base::Context&) const override {
    if (fail) return std::unexpected(base::New("no boot time"));
    return boot;
  }
  base::Time boot;
  bool fail = false;
};

base::Time Boot(int hour) { return base::Date(2026, base::Month::kMay, 1, hour, 0, 0, 0, base::UTC()); }

trigger::TriggerPtr StartUp() {
  auto t = std::make_shared<specification::inmemory::Trigger>();
  t->PrivateType = specification::TriggerType::kStartUp;
  return t;
}

// One run of the daemon: the kind is made on the loop with the given
// triggers queued in the same cycle; what fired is collected once the
// deferred evaluation has run.
struct DaemonRun {
  DaemonRun(LoopedBroadcasts& looped, const FakeBridge& bridge, store::Store& store, std::vector<std::string> queued,
      ContinuationTest test = nullptr, bool removeAll = false) {
    looped.OnLoop([&] {
      kind = New(base::Background(), *looped.controller(), bridge, store, test, base::Logger());
      looped.controller()->AddObserver(&recorder, trigger::Identity(*kind), {"triggers.triggered"});
      for (const auto& id : queued) EXPECT_FALSE(kind->Add(base::Background(), id, StartUp()));
      if (removeAll) {
        for (const auto& id : queued) EXPECT_FALSE(kind->Remove(base::Background(), id));
      }
    });
    looped.OnLoop([] {});  // the next cycle: the deferred evaluation is done
    looped.OnLoop([&] {
      looped.controller()->RemoveObservationsBy(&recorder);
      kind.reset();
    });
  }
  struct Recorder : broadcast::Observer {
    base::Error BroadcasterDidNotify(const base::Context&, broadcast::BroadcastController&, broadcast::Broadcaster,
                                     std::string_view, const broadcast::Info& info) override {
      fired.push_back(trigger::TriggerID(info).value().value);
      return {};
    }
    std::vector<std::string> fired;
  } recorder;
  std::unique_ptr<Trigger> kind;
};

base::Time Stored(const store::Store& store) {
  base::reflect::Any value = store.GetValue(kLastStartUpKey);
  const base::Time* t = value.As<base::Time>();
  return t ? *t : base::Time();
}

TEST(StartUpTest, FiresOncePerHostStart) {
  LoopedBroadcasts looped;
  FakeBridge bridge;
  bridge.boot = Boot(8);
  auto store = store::NewStore("engine", nullptr);

  EXPECT_EQ(DaemonRun(looped, bridge, *store, {"a", "b"}).recorder.fired, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(Stored(*store).Equal(Boot(8)));
  // The daemon restarts, the host did not: nothing.
  EXPECT_TRUE(DaemonRun(looped, bridge, *store, {"a", "b"}).recorder.fired.empty());
  // Nor when the time kept in the state file lost a fraction of a
  // microsecond (it keeps floating-point seconds).
  bridge.boot = Boot(8).Add(base::Duration(42023604));
  store->SetValue(std::string(kLastStartUpKey), base::reflect::Any(Boot(8).Add(base::Duration(42023599))));
  EXPECT_TRUE(DaemonRun(looped, bridge, *store, {"a"}).recorder.fired.empty());
  bridge.boot = Boot(8);
  store->SetValue(std::string(kLastStartUpKey), base::reflect::Any(Boot(8)));
  // The clock was set back: nothing, and the store keeps its time.
  bridge.boot = Boot(7);
  EXPECT_TRUE(DaemonRun(looped, bridge, *store, {"a"}).recorder.fired.empty());
  EXPECT_TRUE(Stored(*store).Equal(Boot(8)));
  // A host start with nothing queued still uses the start up.
  bridge.boot = Boot(9);
  EXPECT_TRUE(DaemonRun(looped, bridge, *store, {}).recorder.fired.empty());
  EXPECT_TRUE(Stored(*store).Equal(Boot(9)));
  // The last trigger removed before the evaluation: it does not happen.
  bridge.boot = Boot(10);
  EXPECT_TRUE(DaemonRun(looped, bridge, *store, {"a"}, nullptr, /*removeAll=*/true).recorder.fired.empty());
  EXPECT_TRUE(Stored(*store).Equal(Boot(9)));
}

// A lengthy action's continuation also resumes after a restart of the
// daemon alone.
TEST(StartUpTest, ContinuationsResumeAfterADaemonRestart) {
  LoopedBroadcasts looped;
  FakeBridge bridge;
  bridge.boot = Boot(8);
  auto store = store::NewStore("engine", nullptr);
  store->SetValue(std::string(kLastStartUpKey), base::reflect::Any(Boot(8)));
  ContinuationTest test = [](const base::Context&, const specification::UniqueID& id) -> base::Result<bool> {
    if (id.value == "broken") return std::unexpected(base::New("no event"));
    return id.value == "A";
  };
  EXPECT_EQ(DaemonRun(looped, bridge, *store, {"A", "B", "broken"}, test).recorder.fired, (std::vector<std::string>{"A"}));
  bridge.boot = Boot(9);
  EXPECT_EQ(DaemonRun(looped, bridge, *store, {"A", "B"}, test).recorder.fired, (std::vector<std::string>{"A", "B"}));
  // An unreadable boot time is reported; the continuations still resume.
  bridge.fail = true;
  EXPECT_EQ(DaemonRun(looped, bridge, *store, {"A", "B"}, test).recorder.fired, (std::vector<std::string>{"A"}));
  EXPECT_TRUE(Stored(*store).Equal(Boot(9)));
}

}  // namespace
}  // namespace triggers::startup

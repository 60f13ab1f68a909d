/*
 * Exercises the power-source trigger kind through a fixture that owns a broadcast controller, a
 * log recorder and one kind instance. Most tests hand a change straight to the kind's
 * BroadcasterDidNotify, so they can check the returned error; the last one posts through the
 * controller, because there the subscription itself is under test. In both cases the results are
 * read from an observer that records what the kind posts, in order.
 */
#include "triggers/powersource/powersource.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/json.h"
#include "internal/log_testing.h"
#include "powersource/powersource_testing.h"
#include "specification/inmemory/records.h"

namespace triggers::powersource {
namespace {

using ::powersource::testing::NewSource;
using ::powersource::testing::Fields;
using specification::PowerHealth;
using specification::PowerState;

// A failed parse is recorded as a test failure but still returns the record, since EXPECT does not
// leave the function.
trigger::TriggerPtr Parse(const std::string& json) {
  auto t = std::make_shared<specification::inmemory::Trigger>();
  base::Error err = base::json::Unmarshal(json, *t);
  EXPECT_FALSE(err) << json << ": " << err.Message();
  return t;
}

// The keys are spelled out instead of taken from the constants, so a change to either constant's
// text makes the tests fail.
broadcast::Info Change(const ::powersource::SourcePtr& previous, const ::powersource::SourcePtr& current) {
  return {{"powersource.previous", previous}, {"powersource.current", current}};
}

// Member order matters here: kind is declared after the controller it is given, so it is destroyed
// first, while that controller still exists.
struct Fixture {
  explicit Fixture(const std::string& notification = "powersource.statedidchange") {
    kind = New(*bc, &bridge, notification, logs.Logger()).value();
    // Subscribes without naming notifications, so additions and removals are recorded along with
    // firings. It happens before anything is queued, so no addition is missed.
    bc->AddObserver(&posts, trigger::Identity(*kind));
  }
  ~Fixture() { bc->RemoveObservationsBy(&posts); }

  // The ASSERT leaves only this helper, not the calling test, which carries on after a failed Add.
  void Queue(const std::string& id, const std::string& json) { ASSERT_FALSE(kind->Add(ctx, id, Parse(json))); }
  // Both sources start from the same base fields and differ only in their state; nullopt gives a
  // source that has no state at all. The kind is called directly, so the error reaches the test.
  base::Error State(std::optional<PowerState> before, std::optional<PowerState> now, Fields base = {}) {
    Fields a = base, b = base;
    a.state = before;
    b.state = now;
    return kind->BroadcasterDidNotify(ctx, *bc, &bridge, "powersource.statedidchange",
                                      Change(NewSource(a), NewSource(b)));
  }
  // IDs come in the order of the posts, and one ID appears once for each firing, so a trigger that
  // fired twice is listed twice.
  std::vector<std::string> Fired() const {
    std::vector<std::string> out;
    for (const auto& [name, id] : posts.got) {
      if (name == "triggers.triggered") out.push_back(id);
    }
    return out;
  }

  struct Posts : broadcast::Observer {
    base::Error BroadcasterDidNotify(const base::Context&, broadcast::BroadcastController&, broadcast::Broadcaster,
                                     std::string_view name, const broadcast::Info& info) override {
      got.emplace_back(std::string(name), trigger::TriggerID(info).value().value);
      return {};
    }
    std::vector<std::pair<std::string, std::string>> got;
  } posts;

  base::Context ctx = base::Background();
  internal::testing::Lines logs;
  std::unique_ptr<broadcast::BroadcastController> bc =
      broadcast::NewBroadcastController("test", nullptr, base::Logger());
  // Only the address is used, as the broadcaster's identity; the number stored here plays no part.
  int bridge = 0;
  std::unique_ptr<Trigger> kind;
};

// Each case pairs one trigger with one change. From off line to battery, the unplug trigger stays
// quiet because its "before" asks for AC power, while the trigger that sets only "now" fires on
// the same change.
TEST(PowerSourceTriggerTest, StateChangesThatFire) {
  const PowerState ac = PowerState::kAcPower, battery = PowerState::kBattery, off = PowerState::kOffLine;
  struct Case {
    std::string trigger;
    PowerState before, now;
    bool fires;
  };
  const std::string unplug = R"({"type":"power state","before":"ac power","now":"battery"})";
  const std::string onBattery = R"({"type":"power state","now":"battery"})";
  const std::string any = R"({"type":"power state"})";
  const std::vector<Case> cases = {
      {unplug, ac, battery, true},        {unplug, battery, ac, false},     {unplug, off, battery, false},
      {onBattery, ac, battery, true},     {onBattery, off, battery, true},  {onBattery, battery, ac, false},
      {any, battery, ac, true},           {any, ac, off, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trigger + " " + c.before.String() + " -> " + c.now.String());
    // A new fixture for each case keeps earlier firings out of the count, which can then be
    // compared with 0 or 1.
    Fixture f;
    f.Queue("t", c.trigger);
    EXPECT_FALSE(f.State(c.before, c.now));
    EXPECT_EQ(f.Fired().size(), c.fires ? 1u : 0u);
  }
}

TEST(PowerSourceTriggerTest, SourcesThatDoNotCount) {
  Fixture f;
  f.Queue("t", R"({"type":"power state","now":"battery"})");
  f.Queue("ups", R"({"type":"power state","filter":{"name":"UPS"}})");
  // No state after the change: a warning, nothing fires.
  EXPECT_FALSE(f.State(PowerState::kAcPower, std::nullopt));
  // Exactly one warning: "t" sets no "before", so the previous state is not read for it, and "ups"
  // is refused by its filter before any state is compared.
  EXPECT_EQ(f.logs.With("power source missing field").size(), 1u);
  // The UPS trigger's filter refuses the battery.
  EXPECT_EQ(f.logs.With("power source did not match trigger filter").size(), 1u);
  EXPECT_TRUE(f.Fired().empty());
}

// In the state instance: a trigger of a kind without a filter is reported
// and the walk goes on; one of the other filtered kind ends the walk, with
// its error alone, and the posts made before it stand.
TEST(PowerSourceTriggerTest, WhatEndsTheWalk) {
  Fixture f;
  // Queued ahead of "first", so that the firing of "first" shows the walk went on past the error.
  f.Queue("once", R"({"type":"once","date":"2026-01-01T00:00:00Z"})");
  f.Queue("first", R"({"type":"power state"})");
  base::Error err = f.State(PowerState::kAcPower, PowerState::kBattery);
  EXPECT_EQ(err.Message(), "unexpected trigger type");
  EXPECT_EQ(f.Fired(), (std::vector<std::string>{"first"}));

  // Sits between "first" and "behind" in the queue, so one trigger is judged before the walk ends
  // and one is never reached.
  f.Queue("health", R"({"type":"battery health"})");
  f.Queue("behind", R"({"type":"power state"})");
  err = f.State(PowerState::kAcPower, PowerState::kBattery);
  // Once, not twice: what "once" collected is dropped with the walk.
  EXPECT_EQ(err.Message(), "unexpected trigger type");
  // The second "first" comes from the second walk; "behind" would have matched any state but is
  // missing.
  EXPECT_EQ(f.Fired(), (std::vector<std::string>{"first", "first"}));
}

TEST(PowerSourceTriggerTest, HealthInstanceReadsHealthOnly) {
  Fixture f("powersource.healthdidchange");
  // The change is good to fair: "a" matches both values, "b" wants poor and does not match, and
  // "c" sets neither value and accepts any change.
  f.Queue("a", R"({"type":"battery health","before":"good","now":"fair"})");
  f.Queue("b", R"({"type":"battery health","now":"poor"})");
  f.Queue("c", R"({"type":"battery health"})");
  Fields before{.health = PowerHealth::kGood}, after{.health = PowerHealth::kFair};
  // The sources have no state: a state read would warn.
  EXPECT_FALSE(f.kind->BroadcasterDidNotify(f.ctx, *f.bc, &f.bridge, "powersource.healthdidchange",
                                            Change(NewSource(before), NewSource(after))));
  EXPECT_EQ(f.Fired(), (std::vector<std::string>{"a", "c"}));
  EXPECT_TRUE(f.logs.With("missing field").empty());
  // A state trigger queued with the health instance ends its walk.
  f.Queue("s", R"({"type":"power state"})");
  EXPECT_EQ(f.kind->BroadcasterDidNotify(f.ctx, *f.bc, &f.bridge, "powersource.healthdidchange",
                                         Change(NewSource(before), NewSource(after)))
                .Message(),
            "unexpected trigger type");
}

TEST(PowerSourceTriggerTest, Refusals) {
  // The temporary fixture lives until the end of the full expression, so its controller outlasts
  // the call that borrows it.
  EXPECT_EQ(New(*Fixture().bc, nullptr, "powersource.didconnect", base::Logger()).error().Message(),
            "unknown power source trigger key: \"powersource.didconnect\"");

  Fixture f;
  f.Queue("t", R"({"type":"power state"})");
  // One source without fields serves as both previous and current, since every case is refused
  // before a field is read.
  auto src = NewSource({});
  struct Case {
    std::string name;
    broadcast::Info info;
    std::string want;
  };
  // Each case gets past the checks before the one it aims at. The first has complete info, so only
  // its name can be at fault; the last has a current entry, but one holding an integer instead of
  // a source.
  const std::vector<Case> cases = {
      {"powersource.didconnect", Change(src, src), "unexpected notification"},
      {"powersource.statedidchange", {}, "require non-nil info"},
      {"powersource.statedidchange", {{"powersource.current", src}}, "require previous"},
      {"powersource.statedidchange", {{"powersource.previous", src}, {"powersource.current", 1}},
       "require current"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(f.kind->BroadcasterDidNotify(f.ctx, *f.bc, &f.bridge, c.name, c.info).Message(), c.want);
  }
  EXPECT_TRUE(f.Fired().empty());
}

TEST(PowerSourceTriggerTest, ObservesOnlyWhileHoldingTriggers) {
  Fixture f;
  // Goes through the controller, so the kind hears it only while it is subscribed.
  auto post = [&] {
    Fields a{.state = PowerState::kAcPower}, b{.state = PowerState::kBattery};
    f.bc->Post(f.ctx, &f.bridge, "powersource.statedidchange", Change(NewSource(a), NewSource(b)));
  };
  post();
  f.Queue("t", R"({"type":"power state"})");
  post();
  ASSERT_FALSE(f.kind->Remove(f.ctx, "t"));
  post();
  using P = std::pair<std::string, std::string>;
  // Three identical changes were posted, and only the one made while "t" was queued led to a
  // firing.
  EXPECT_EQ(f.posts.got, (std::vector<P>{{"triggers.added", "t"}, {"triggers.triggered", "t"}, {"triggers.removed", "t"}}));
}

}  // namespace
}  // namespace triggers::powersource

/*
 * Feeds pairs of power source records to the kind and checks which trigger ids it posts. A shared
 * fixture holds a controller, the kind and an observer; Queue adds a trigger parsed from JSON, and
 * Notify calls the kind directly so that its returned error can be checked. The last test goes
 * through the controller instead, because it is about when the kind observes.
 */
#include "triggers/powerremaining/powerremaining.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/json.h"
#include "internal/log_testing.h"
#include "powersource/powersource_testing.h"
#include "specification/inmemory/records.h"

namespace triggers::powerremaining {
namespace {

using ::powersource::testing::Fields;
using ::powersource::testing::NewSource;

// A parse failure is reported with EXPECT, since the fatal ASSERT form cannot be used in a
// function that returns a value.
trigger::TriggerPtr Parse(const std::string& json) {
  auto t = std::make_shared<specification::inmemory::Trigger>();
  base::Error err = base::json::Unmarshal(json, *t);
  EXPECT_FALSE(err) << json << ": " << err.Message();
  return t;
}

broadcast::Info Change(const Fields& previous, const Fields& current) {
  return {{"powersource.previous", NewSource(previous)}, {"powersource.current", NewSource(current)}};
}

// Member order matters: kind is declared last and so destroyed first, while the controller it
// refers to still exists. The constructor body can use bc and logs because member initializers
// have run by then.
struct Fixture {
  Fixture() {
    kind = New(*bc, &bridge, logs.Logger());
    bc->AddObserver(&posts, trigger::Identity(*kind), {"triggers.triggered"});
  }
  // The observation of posts ends here, before the members are destroyed.
  ~Fixture() { bc->RemoveObservationsBy(&posts); }

  void Queue(const std::string& id, const std::string& json) { ASSERT_FALSE(kind->Add(ctx, id, Parse(json))); }
  base::Error Notify(std::string_view name, const broadcast::Info& info) {
    return kind->BroadcasterDidNotify(ctx, *bc, &bridge, name, info);
  }

  struct Posts : broadcast::Observer {
    base::Error BroadcasterDidNotify(const base::Context&, broadcast::BroadcastController&, broadcast::Broadcaster,
                                     std::string_view, const broadcast::Info& info) override {
      fired.push_back(trigger::TriggerID(info).value().value);
      return {};
    }
    std::vector<std::string> fired;
  } posts;

  base::Context ctx = base::Background();
  internal::testing::Lines logs;
  std::unique_ptr<broadcast::BroadcastController> bc =
      broadcast::NewBroadcastController("test", nullptr, base::Logger());
  // Only its address is used, as the identity of the power source bridge.
  int bridge = 0;
  std::unique_ptr<Trigger> kind;
};

// Leaving charging out keeps the flag unset, which the kind treats like not charging, so such
// cases watch for falling values.
Fields At(std::optional<int64_t> capacity, std::optional<int64_t> seconds = std::nullopt,
          std::optional<bool> charging = std::nullopt) {
  return {.capacity = capacity, .seconds = seconds, .charging = charging};
}

TEST(PowerRemainingTriggerTest, Crossings) {
  const std::string cap20 = R"({"type":"power remaining","capacity":20})";
  const std::string cap80 = R"({"type":"power remaining","capacity":80})";
  const std::string sec3600 = R"({"type":"power remaining","secondsRemaining":3600})";
  const std::string both = R"({"type":"power remaining","capacity":20,"secondsRemaining":3600})";
  struct Case {
    std::string name, trigger;
    Fields previous, current;
    bool fires;
  };
  // The cases with both parameters need one crossing plus the other value in range. Capacity 21 to
  // 20 crosses 20, but 5000 seconds is above 3600 and does not fire, while 3000 does. Seconds 3700
  // to 3600 crosses, and capacity 15 is in range where 50 is not.
  const std::vector<Case> cases = {
      {"discharging onto the threshold", cap20, At(21), At(20), true},
      {"discharging past an already reached one", cap20, At(20), At(19), false},
      {"discharging upwards", cap20, At(19), At(21), false},
      {"explicitly not charging", cap20, At(21, {}, false), At(20, {}, false), true},
      {"charging over it", cap80, At(79, {}, true), At(81, {}, true), true},
      {"charging onto it", cap20, At(19, {}, true), At(20, {}, true), true},
      {"charging below it", cap80, At(70, {}, true), At(79, {}, true), false},
      // The current record's direction applies to both values.
      {"plugged in meanwhile", cap80, At(79, {}, false), At(80, {}, true), true},
      {"unchanged capacity", cap20, At(20, 4000), At(20, 3000), false},
      {"seconds crossing", sec3600, At(30, 3700), At(30, 3600), true},
      {"source without seconds", sec3600, At(30), At(29), false},
      {"both: capacity crosses, seconds out of range", both, At(21, 5000), At(20, 5000), false},
      {"both: capacity crosses, seconds in range", both, At(21, 3000), At(20, 3000), true},
      {"both: seconds crosses, capacity in range", both, At(15, 3700), At(15, 3600), true},
      {"both: seconds crosses, capacity out of range", both, At(50, 3700), At(50, 3600), false},
      {"neither parameter", R"({"type":"power remaining"})", At(50), At(50), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture per case keeps the queue down to the one trigger under test.
    Fixture f;
    f.Queue("t", c.trigger);
    // The same change is sent under both names and must give the same result, since the name does
    // not select which parameter is judged.
    for (std::string_view name : {"powersource.currentcapacitydidchange", "powersource.secondsremainingdidchange"}) {
      f.posts.fired.clear();
      EXPECT_FALSE(f.Notify(name, Change(c.previous, c.current)));
      EXPECT_EQ(f.posts.fired.size(), c.fires ? 1u : 0u) << name;
    }
  }
}

// The four triggers take four paths: once is of the wrong kind, broken needs the unreadable
// previous capacity, ups is filtered out, and any sets no threshold, so the previous record is not
// read for it and it fires.
TEST(PowerRemainingTriggerTest, ProblemsAreCollectedAndTheWalkGoesOn) {
  Fixture f;
  f.Queue("once", R"({"type":"once","date":"2026-01-01T00:00:00Z"})");
  f.Queue("broken", R"({"type":"power remaining","capacity":20})");
  f.Queue("ups", R"({"type":"power remaining","filter":{"name":"UPS"}})");
  f.Queue("any", R"({"type":"power remaining"})");
  Fields previous = At(21), current = At(20);
  previous.err = base::New("read failed");
  base::Error err = f.Notify("powersource.currentcapacitydidchange", Change(previous, current));
  // The messages are in queue order, one per line; the filter mismatch adds none and shows only in
  // the log.
  EXPECT_EQ(err.Message(), "unexpected trigger type\nread failed");
  EXPECT_EQ(f.posts.fired, (std::vector<std::string>{"any"}));
  EXPECT_EQ(f.logs.With("power source did not match trigger filter").size(), 1u);

  // These three calls are turned away before any trigger is judged: a name the kind does not
  // handle, an empty info map, and a map without the current record.
  EXPECT_EQ(f.Notify("powersource.statedidchange", Change(current, current)).Message(), "unexpected notification");
  EXPECT_EQ(f.Notify("powersource.currentcapacitydidchange", {}).Message(), "require non-nil info");
  EXPECT_EQ(f.Notify("powersource.currentcapacitydidchange", {{"powersource.previous", NewSource(current)}})
                .Message(),
            "require current");
}

TEST(PowerRemainingTriggerTest, ObservesBothNamesWhileHoldingTriggers) {
  Fixture f;
  // Post goes through the controller, so the kind hears of the change only if it is observing at
  // that moment.
  auto post = [&](std::string_view name) { f.bc->Post(f.ctx, &f.bridge, name, Change(At(21), At(20))); };
  post("powersource.currentcapacitydidchange");
  f.Queue("t", R"({"type":"power remaining"})");
  post("powersource.currentcapacitydidchange");
  post("powersource.secondsremainingdidchange");
  ASSERT_FALSE(f.kind->Remove(f.ctx, "t"));
  post("powersource.secondsremainingdidchange");
  // Of four posts two count: the first came before a trigger was queued and the last after it was
  // removed.
  EXPECT_EQ(f.posts.fired, (std::vector<std::string>{"t", "t"}));
}

}  // namespace
}  // namespace triggers::powerremaining

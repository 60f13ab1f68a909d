// What the benchmarks over the browser fixture's daemon share: the fixture
// as a daemon of the program (no test around it) and its schedule of events
// that each have a once trigger of their own.
#pragma once

#include <memory>
#include <vector>

#include "base/format.h"
#include "base/time.h"
#include "ui/ui_testing.h"

namespace qkbench {

class BrowserDaemon : public ui::testing::Browser {
 public:
  void TestBody() override {}
  // Takes the hub and the interface down before the fixture goes.
  void Stop() {
    (void)front->Shutdown();
    (void)classic->Shutdown(h.Context());
    (void)hub->Shutdown(h.Context());
    h.OnLoop([&] {
      front.reset();
      classic.reset();
      hub.reset();
    });
  }
  // n events "event-0000".. named "Event 0".., each with a once trigger, a
  // minute apart from first on.
  static std::vector<ui::testing::EventPtr> PendingEvents(int n, base::Time first) {
    std::vector<ui::testing::EventPtr> events;
    for (int i = 0; i < n; ++i) {
      auto e = Event(base::Sprintf("event-%04d", i), base::Sprintf("Event %d", i));
      auto once = std::make_shared<::specification::inmemory::Trigger>();
      once->PrivateType = ::specification::TriggerType::kOnce;
      once->PrivateDate = first.Add(i * base::Minute);
      e->PrivateTriggers = std::vector{once};
      events.push_back(std::move(e));
    }
    return events;
  }
};

}  // namespace qkbench

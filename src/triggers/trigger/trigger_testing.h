// Test helper for the trigger kinds: the IDs of the triggers a kind fires.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "broadcast/broadcast.h"
#include "triggers/trigger/trigger.h"

namespace triggers::trigger::testing {

// Observe a kind for "triggers.triggered" with it; fired holds the trigger
// IDs in the order posted.
struct Fired : broadcast::Observer {
  base::Error BroadcasterDidNotify(const base::Context&, broadcast::BroadcastController&, broadcast::Broadcaster,
                                   std::string_view name, const broadcast::Info& info) override {
    EXPECT_EQ(name, kTriggered);
    auto id = TriggerID(info);
    fired.push_back(id ? id->value : "error: " + id.error().Message());
    return {};
  }
  std::vector<std::string> fired;
};

}  // namespace triggers::trigger::testing

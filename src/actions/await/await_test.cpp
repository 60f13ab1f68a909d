#include "actions/await/await.h"

#include <gtest/gtest.h>

#include <string>

#include "actions/action/action_testing.h"
#include "base/json/json.h"
#include "specification/inmemory/records.h"

namespace actions::await {
namespace {

using Performance = action::testing::Performance;

std::shared_ptr<specification::inmemory::Action> Parse(std::string_view json) {
  auto a = std::make_shared<specification::inmemory::Action>();
  EXPECT_FALSE(base::json::Unmarshal(json, *a));
  return a;
}

std::string TriggerJSON(Action& kind, std::string_view json) {
  base::Context ctx;
  Performance p;
  auto made = kind.CreateTriggers(ctx, p, Parse(json));
  if (!made) return made.error().Message();
  EXPECT_EQ(made->size(), 1u);
  return base::json::Marshal(std::static_pointer_cast<specification::inmemory::Trigger>(made->at(0))).value();
}

TEST(AwaitTest, TheActionBecomesTheTriggerItWaitsFor) {
  auto bc = broadcast::NewBroadcastController("test", nullptr, base::Logger());
  auto notification = New(*bc, base::Logger(), specification::ActionType::kAwaitNotification,
                          specification::TriggerType::kNotification);
  EXPECT_TRUE(notification->RequiresTrigger(base::Context(), nullptr).value());
  EXPECT_EQ(TriggerJSON(*notification,
                        R"({"type":"await notification","scope":"engine","notification":"n","message":"not a trigger field"})"),
            R"({"type":"notification","scope":"engine","notification":"n"})");
  // Handed to the wrong instance: refused.
  EXPECT_EQ(TriggerJSON(*notification, R"({"type":"await duration","seconds":60})"), "unexpected type");

  auto relative = New(*bc, base::Logger(), specification::ActionType::kAwaitRelativeDate,
                      specification::TriggerType::kDuration);
  auto duration = New(*bc, base::Logger(), specification::ActionType::kAwaitDuration,
                      specification::TriggerType::kDuration);
  EXPECT_EQ(TriggerJSON(*relative, R"({"type":"await relative date","seconds":60})"),
            TriggerJSON(*duration, R"({"type":"await duration","seconds":60})"));
  Performance p;
  EXPECT_EQ(duration->Perform(base::Context(), p, nullptr).Message(), "unexpected type");
}

}  // namespace
}  // namespace actions::await

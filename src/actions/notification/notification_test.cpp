#include "actions/notification/notification.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "actions/action/action_testing.h"
#include "base/json/json.h"
#include "platform/platform_testing.h"
#include "platform/queries.h"
#include "specification/inmemory/records.h"
#include "triggers/notification/notification.h"

namespace actions::notification {
namespace {

using Performance = action::testing::Performance;
namespace trigger = triggers::trigger;

action::ActionPtr Parse(std::string_view json) {
  auto a = std::make_shared<specification::inmemory::Action>();
  base::Error err = base::json::Unmarshal(json, *a);
  EXPECT_FALSE(err) << err.Message();
  return a;
}

trigger::TriggerPtr Waiting(std::string name, specification::Scope scope) {
  auto t = std::make_shared<specification::inmemory::Trigger>();
  t->PrivateType = specification::TriggerType::kNotification;
  t->PrivateNotification = specification::Notification(std::move(name));
  t->PrivateScope = scope;
  return t;
}

// Unset scope is the host's: the platform's post, first value of a name
// winning; the engine sees nothing.
TEST(NotificationActionTest, HostPostsThroughThePlatform) {
  platform::testing::StandInMachine machine;
  auto bc = broadcast::NewBroadcastController("test", nullptr, base::Logger());
  int engine = 0;
  auto logs = std::make_shared<platform::testing::LogCapture>();
  auto kind = New(*bc, &engine, platform::PostNotification, base::Logger(logs));
  Performance p;
  EXPECT_FALSE(kind->RequiresTrigger(base::Context(), Parse(R"({"type":"notification"})")).value());
  ASSERT_FALSE(kind->Perform(base::Context(), p, Parse(R"({"type":"notification","notification":"backup.done",
      "context":[{"name":"disk","value":"A"},{"name":"disk","value":"B"},{"name":"size","value":"9"}]})")));
  auto posted = machine.JournalWith("\"effect\":\"notification\"");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_NE(posted[0].find(R"("context.disk":"A","context.size":"9","name":"backup.done")"), std::string::npos)
      << posted[0];
  EXPECT_NE(posted[0].find(R"("run":"post-notification")"), std::string::npos);
  auto duplicate = logs->With("duplicate context name");
  ASSERT_EQ(duplicate.size(), 1u);
  EXPECT_EQ(duplicate[0].attrs["name"], "disk");
  EXPECT_EQ(duplicate[0].level, base::Level::kWarn);
}

TEST(NotificationActionTest, EngineScopeFiresEngineTriggersAtTheEndOfTheCycle) {
  platform::testing::LoopedBroadcasts loop;
  int engine = 0;
  int hostPosts = 0;
  auto host = [&](const base::Context&, std::string_view, const std::map<std::string, base::reflect::Any>&) {
    ++hostPosts;
    return base::Error();
  };
  std::unique_ptr<Action> kind;
  std::unique_ptr<triggers::notification::Trigger> triggers;
  loop.OnLoop([&] {
    kind = New(*loop.controller(), &engine, host, base::Logger());
    triggers = triggers::notification::New(*loop.controller(), &engine, nullptr, base::Logger());
    loop.controller()->AddObserver(&loop, trigger::Identity(*triggers), {"triggers.triggered"});
    base::Context ctx;
    ASSERT_FALSE(triggers->Add(ctx, "engine", Waiting("backup.done", specification::Scope::kEngine)));
    ASSERT_FALSE(triggers->Add(ctx, "host", Waiting("backup.done", specification::Scope::kHost)));
    ASSERT_FALSE(triggers->Add(ctx, "other", Waiting("backup.failed", specification::Scope::kEngine)));
    Performance p;
    ASSERT_FALSE(kind->Perform(ctx, p, Parse(R"({"type":"notification","notification":"backup.done","scope":"engine"})")));
    EXPECT_TRUE(loop.Got().empty());  // not before the cycle ends
  });
  loop.OnLoop([] {});
  auto got = loop.Got();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(trigger::TriggerID(got[0].info).value().value, "engine");
  EXPECT_EQ(hostPosts, 0);
  loop.OnLoop([&] {
    loop.controller()->RemoveObservationsBy(&loop);
    triggers.reset();
  });
}

TEST(NotificationActionTest, Refusals) {
  auto bc = broadcast::NewBroadcastController("test", nullptr, base::Logger());
  int engine = 0;
  auto host = [](const base::Context&, std::string_view, const std::map<std::string, base::reflect::Any>&) {
    return base::New("post-notification: exit status 1");
  };
  auto kind = New(*bc, &engine, host, base::Logger());
  Performance p;
  base::Context ctx;
  EXPECT_EQ(kind->Perform(ctx, p, Parse(R"({"type":"sleep"})")).Message(), "unexpected type");
  EXPECT_EQ(kind->Perform(ctx, p, nullptr).Message(), "unexpected type");
  EXPECT_EQ(kind->Perform(ctx, p, Parse(R"({"type":"notification","notification":"n","scope":"host"})")).Message(),
            "post-notification: exit status 1");
  auto odd = Parse(R"({"type":"notification","notification":"n"})");
  std::static_pointer_cast<specification::inmemory::Action>(odd)->PrivateScope = specification::Scope(3);
  EXPECT_EQ(kind->Perform(ctx, p, odd).Message(),
            base::Sprintf("unknown scope: %s", specification::Scope(3).String()));
}

}  // namespace
}  // namespace actions::notification

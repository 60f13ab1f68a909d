#include "triggers/notification/notification.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/log_testing.h"
#include "specification/inmemory/records.h"
#include "triggers/unsupported/unsupported.h"

namespace triggers::notification {
namespace {

trigger::TriggerPtr Named(std::string name, std::optional<specification::Scope> scope) {
  auto t = std::make_shared<specification::inmemory::Trigger>();
  t->PrivateType = specification::TriggerType::kNotification;
  t->PrivateNotification = specification::Notification(std::move(name));
  t->PrivateScope = scope;
  return t;
}

struct Posts : broadcast::Observer {
  base::Error BroadcasterDidNotify(const base::Context&, broadcast::BroadcastController&, broadcast::Broadcaster,
                                   std::string_view name, const broadcast::Info& info) override {
    got.push_back(std::string(name) + " " + trigger::TriggerID(info).value().value);
    return {};
  }
  std::vector<std::string> got;
};

TEST(NotificationTest, EngineScopeFiresEveryTriggerOfTheName) {
  auto bc = broadcast::NewBroadcastController("test", nullptr, base::Logger());
  int engine = 0;
  internal::testing::Lines lines;
  auto kind = New(*bc, &engine, nullptr, lines.Logger());
  EXPECT_EQ(lines.With("host notifications are nil and thus unavailable").size(), 1u);
  Posts posts;
  bc->AddObserver(&posts, trigger::Identity(*kind), {"triggers.triggered"});
  base::Context ctx;

  ASSERT_FALSE(kind->Add(ctx, "a", Named("kivo.tarnwick.action.P", specification::Scope::kEngine)));
  ASSERT_FALSE(kind->Add(ctx, "b", Named("kivo.tarnwick.action.P", specification::Scope::kEngine)));
  ASSERT_FALSE(kind->Add(ctx, "host", Named("kivo.tarnwick.action.P", std::nullopt)));  // unset: host, never fires
  bc->Post(ctx, &engine, "kivo.tarnwick.action.P");
  EXPECT_EQ(posts.got, (std::vector<std::string>{"triggers.triggered a", "triggers.triggered b"}));
  EXPECT_EQ(kind->BroadcasterDidNotify(ctx, *bc, &engine, "kivo.tarnwick.action.Q", {}),
            broadcast::ErrUnexpectedNotification);
  int stranger = 0;
  EXPECT_EQ(kind->BroadcasterDidNotify(ctx, *bc, &stranger, "kivo.tarnwick.action.P", {}),
            broadcast::ErrUnexpectedNotification);

  // The observation lasts as long as a trigger of the name is queued.
  ASSERT_FALSE(kind->Remove(ctx, "a"));
  posts.got.clear();
  bc->Post(ctx, &engine, "kivo.tarnwick.action.P");
  EXPECT_EQ(posts.got, (std::vector<std::string>{"triggers.triggered b"}));
  ASSERT_FALSE(kind->Remove(ctx, "b"));
  ASSERT_FALSE(kind->Remove(ctx, "host"));
  posts.got.clear();
  bc->Post(ctx, &engine, "kivo.tarnwick.action.P");
  EXPECT_TRUE(posts.got.empty());

  auto other = std::make_shared<specification::inmemory::Trigger>();
  other->PrivateType = specification::TriggerType::kLogIn;
  EXPECT_EQ(kind->Add(ctx, "x", other).Message(), "unexpected trigger type");
  bc->RemoveObservationsBy(&posts);
}

TEST(UnsupportedTriggerTest, QueuedWithAWarningNeverFired) {
  auto bc = broadcast::NewBroadcastController("test", nullptr, base::Logger());
  internal::testing::Lines lines;
  auto kind = unsupported::New(*bc, lines.Logger(), "5.10.1", specification::TriggerType::kNotification);
  auto sample = std::make_shared<specification::inmemory::Trigger>();
  sample->PrivateType = specification::TriggerType::kSample;
  ASSERT_FALSE(kind->Add(base::Context(), "s", sample));
  ASSERT_EQ(lines.With("deprecated trigger").size(), 1u);
  EXPECT_NE(lines.With("deprecated trigger")[0].find("since=5.10.1 replacement=notification"), std::string::npos);
  EXPECT_EQ(kind->Len(), 1u);
}

}  // namespace
}  // namespace triggers::notification

/*
 * Checks the external assistant kind by posting connect notifications to a broadcast controller
 * and comparing the ids of the triggers that fired, in order.
 */
#include "triggers/externalassistant/externalassistant.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "specification/inmemory/records.h"
#include "triggers/trigger/trigger_testing.h"

namespace triggers::externalassistant {
namespace {

trigger::TriggerPtr Assistant() {
  auto t = std::make_shared<specification::inmemory::Trigger>();
  t->PrivateType = specification::TriggerType::kExternalAssistant;
  return t;
}


// Two users' assistants register one after the other, the second twice.
TEST(ExternalAssistantTest, EveryRegistrationFiresEveryTrigger) {
  auto bc = broadcast::NewBroadcastController("test", nullptr, base::Logger());
  // Only the address matters: it stands for the assistant service as broadcaster.
  int service = 0;
  auto kind = New(*bc, &service, base::Logger());
  trigger::testing::Fired posts;
  bc->AddObserver(&posts, trigger::Identity(*kind), {"triggers.triggered"});
  base::Context ctx;
  // b goes in before a, so the expected result shows list order rather than order by id.
  ASSERT_FALSE(kind->Add(ctx, "b", Assistant()));
  ASSERT_FALSE(kind->Add(ctx, "a", Assistant()));

  // Three posts times two triggers give the six firings expected below; the profile id plays no
  // part.
  for (const char* profile : {"501.10", "502.20", "502.20"}) {
    bc->Post(ctx, &service, "assistants.didconnect", {{"assistants.profileid", std::string(profile)}});
  }
  // Another broadcaster's registration, and another notification, fire nothing.
  int stranger = 0;
  bc->Post(ctx, &stranger, "assistants.didconnect", {});
  EXPECT_TRUE(base::Is(kind->BroadcasterDidNotify(ctx, *bc, &service, "assistants.diddisconnect", {}),
                       broadcast::ErrUnexpectedNotification));
  EXPECT_EQ(posts.fired, (std::vector<std::string>{"b", "a", "b", "a", "b", "a"}));

  ASSERT_FALSE(kind->Remove(ctx, "b"));
  ASSERT_FALSE(kind->Remove(ctx, "a"));
  // With no trigger left, the same post adds nothing to the six.
  bc->Post(ctx, &service, "assistants.didconnect", {});
  EXPECT_EQ(posts.fired.size(), 6u);
  bc->RemoveObservationsBy(&posts);
}

}  // namespace
}  // namespace triggers::externalassistant

#include "actions/fastuserswitch/fastuserswitch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "actions/action/action_testing.h"
#include "actions/actions.h"
#include "base/json/json.h"
#include "events/domains/domains.h"
#include "events/store/events_testing.h"
#include "platform/platform_testing.h"
#include "specification/inmemory/records.h"

namespace actions::fastuserswitch {
namespace {

using specification::ActionType;
using specification::UniqueID;

// The screen's owner: each answer in turn, the last one from then on.
struct FakeBridge : Bridge {
  base::Result<bool> IsPrimaryConsoleInUse(const base::Context&) const override {
    ++asked;
    if (answers.size() > 1) {
      auto a = answers.front();
      answers.erase(answers.begin());
      return a;
    }
    return answers.front();
  }
  mutable std::vector<base::Result<bool>> answers{true};
  mutable int asked = 0;
};

struct FakeAssistants : Assistants {
  base::Error SwitchToLoginWindow(const base::Context&) override {
    ++switches;
    return fail;
  }
  int switches = 0;
  base::Error fail;
};

action::ActionPtr Of(ActionType type) {
  auto a = std::make_shared<specification::inmemory::Action>();
  a->PrivateType = type;
  return a;
}

TEST(FastUserSwitchTest, AsksTheScreenEachTime) {
  auto bc = broadcast::NewBroadcastController("test", nullptr, base::Logger());
  FakeBridge bridge;
  FakeAssistants assistants;
  auto kind = New(*bc, bridge, assistants, base::Logger());
  action::testing::Performance p;
  base::Context ctx;
  auto fus = Of(ActionType::kFastUserSwitch);

  auto triggers = kind->CreateTriggers(ctx, p, fus).value();
  ASSERT_EQ(triggers.size(), 1u);
  EXPECT_EQ(base::json::Marshal(std::static_pointer_cast<specification::inmemory::Trigger>(triggers[0])).value(),
            R"({"type":"log out"})");

  // The owner cannot be found: its error, and nothing switches.
  bridge.answers = {std::unexpected(base::New("no owner"))};
  EXPECT_EQ(kind->RequiresTrigger(ctx, fus).error().Message(), "no owner");
  EXPECT_EQ(kind->Perform(ctx, p, fus).Message(), "no owner");
  // The switch's own failure reaches the performer.
  bridge.answers = {true};
  assistants.fail = base::New("no assistant of the screen");
  EXPECT_EQ(kind->Perform(ctx, p, fus).Message(), "no assistant of the screen");
  EXPECT_EQ(assistants.switches, 1);

  int asked = bridge.asked;
  EXPECT_EQ(kind->Perform(ctx, p, nullptr).Message(), "unexpected type");
  EXPECT_EQ(kind->Perform(ctx, p, Of(ActionType::kLogOut)).Message(), "unexpected type");
  EXPECT_EQ(kind->CreateTriggers(ctx, p, Of(ActionType::kSleep)).error().Message(), "unexpected type");
  EXPECT_EQ(bridge.asked, asked);
  EXPECT_EQ(assistants.switches, 1);
}

const UniqueID kEngine(".engine");
const UniqueID kHost(".host");

// Stands for the sleep action: notes that it ran and goes on at once.
struct Recording final : action::Controller {
  base::Result<action::TriggerList> CreateTriggers(const base::Context&, action::PerformanceContext&,
                                                   const action::ActionPtr&) override {
    return std::unexpected(base::New("not waiting"));
  }
  base::Error Perform(const base::Context&, action::PerformanceContext&, const action::ActionPtr&) override {
    ++performed;
    return {};
  }
  base::Result<bool> RequiresTrigger(const base::Context&, const action::ActionPtr&) override { return false; }
  int performed = 0;
};

// [fast user switch, sleep] run through the action performer.
class ThroughThePerformer : public ::testing::Test {
 protected:
  void SetUp() override {
    loop_.OnLoop([&] {
      auto& bc = *loop_.controller();
      domains_ = events::domains::New(bc);
      ASSERT_FALSE(domains_->SetWithTypeEngine(kEngine, "engine"));
      ASSERT_FALSE(domains_->SetWithTypeDevice(kHost, "host"));
      events_ = events::New(bc, *domains_, base::Logger());
      store_ = NewStore();
      performer_ = New(bc, *events_, kEngine, *store_, base::Logger());
      ASSERT_FALSE(performer_->AddController(ActionType::kFastUserSwitch,
                                             fastuserswitch::New(bc, bridge_, assistants_, base::Logger())));
      ASSERT_FALSE(performer_->AddController(ActionType::kSleep, sleep_));
    });
  }
  void TearDown() override {
    loop_.OnLoop([&] {
      performer_.reset();
      events_.reset();
      domains_.reset();
    });
  }

  // Performs the list of a host event, then lets the cycle end.
  void PerformList() {
    loop_.OnLoop([&] {
      auto event = events::testing::NewEvent("e", "Switch");
      event->PrivateActions = std::vector{std::static_pointer_cast<specification::inmemory::Action>(
                                              Of(ActionType::kFastUserSwitch)),
                                          std::static_pointer_cast<specification::inmemory::Action>(
                                              Of(ActionType::kSleep))};
      ASSERT_FALSE(events_->Set(kHost, event));
      ActionList list(event->PrivateActions->begin(), event->PrivateActions->end());
      auto got = performer_->Perform(base::Background(), UniqueID("e"), list);
      ASSERT_TRUE(got) << got.error().Message();
    });
    loop_.OnLoop([] {});
  }
  // The continuation events: their triggers and their actions as JSON.
  std::vector<std::string> Continuations() {
    std::vector<std::string> out;
    loop_.OnLoop([&] {
      EXPECT_FALSE(
          domains_->WalkDomainEvents(kEngine, [&](const UniqueID&, const std::string&, const events::EventPtr& e) {
            auto event = std::dynamic_pointer_cast<specification::inmemory::Event>(e);
            std::string text;
            for (const auto& t : event->PrivateTriggers.value_or(decltype(event->PrivateTriggers)::value_type{})) {
              text += base::json::Marshal(t).value();
            }
            text += " then";
            for (const auto& a : event->PrivateActions.value_or(decltype(event->PrivateActions)::value_type{})) {
              text += " " + base::json::Marshal(a).value();
            }
            out.push_back(text);
            return base::Error();
          }));
    });
    return out;
  }

  events::testing::EventHooks hooks_;
  platform::testing::LoopedBroadcasts loop_;
  FakeBridge bridge_;
  FakeAssistants assistants_;
  std::shared_ptr<Recording> sleep_ = std::make_shared<Recording>();
  std::unique_ptr<events::domains::Domains> domains_;
  std::unique_ptr<events::Events> events_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<Actions> performer_;
};

TEST_F(ThroughThePerformer, AUserAtTheScreenSwitchesAndTheRestWaitsForALogOut) {
  PerformList();
  EXPECT_EQ(assistants_.switches, 1);
  EXPECT_EQ(sleep_->performed, 0);
  EXPECT_EQ(Continuations(), (std::vector<std::string>{R"({"type":"log out"} then {"type":"sleep"})"}));
}

TEST_F(ThroughThePerformer, NobodyAtTheScreenGoesOnAtOnce) {
  bridge_.answers = {false};
  PerformList();
  EXPECT_EQ(assistants_.switches, 0);
  EXPECT_EQ(sleep_->performed, 1);
  EXPECT_TRUE(Continuations().empty());
}

// The user leaves between the two questions: the rest still waits, as
// decided, but nothing is switched.
TEST_F(ThroughThePerformer, AUserWhoLeftInBetweenIsNotSwitched) {
  bridge_.answers = {true, false};
  PerformList();
  EXPECT_EQ(bridge_.asked, 2);
  EXPECT_EQ(assistants_.switches, 0);
  EXPECT_EQ(sleep_->performed, 0);
  EXPECT_EQ(Continuations().size(), 1u);
}

}  // namespace
}  // namespace actions::fastuserswitch

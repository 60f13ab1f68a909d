#include "actions/external/external.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "actions/action/action_testing.h"
#include "base/json/json.h"
#include "broadcast/looped_testing.h"
#include "executables/executables_testing.h"
#include "specification/inmemory/records.h"

namespace actions::external {
namespace {

using Performance = action::testing::Performance;

// A process service that names its starts "p1", "p2", ... and posts
// nothing itself.
struct FakeProcesses final : executables::WithCreateProcess {
  base::Result<std::string> CreateProcess(const base::Context&,
                                          const std::shared_ptr<specification::External>&) override {
    return "p" + std::to_string(++started);
  }
  broadcast::Broadcaster Identity() const { return dynamic_cast<const void*>(this); }
  int started = 0;
};

action::ActionPtr Parse(std::string_view json) {
  auto a = std::make_shared<specification::inmemory::Action>();
  EXPECT_FALSE(base::json::Unmarshal(json, *a));
  return a;
}

action::ActionPtr Runs(std::string_view continues) {
  std::string json = R"({"type":"execute external","external":{"type":"external","executable":"x"})";
  if (!continues.empty()) json += R"(,"continue":")" + std::string(continues) + "\"";
  return Parse(json + "}");
}

void PostExit(broadcast::BroadcastController& bc, broadcast::Broadcaster from, std::string signature) {
  bc.Post(base::Background(), from, executables::kDidExit,
          {{std::string(executables::kSignature), std::move(signature)},
           {std::string(executables::kExitSuccess), false}},
          {broadcast::kPostOptionDelayed});
}

TEST(ExecuteExternalActionTest, OnlyOnExitWaitsForTheProcess) {
  broadcast::testing::Looped loop;
  FakeProcesses processes;
  int engine = 0;
  std::unique_ptr<Action> kind;
  loop.OnLoop([&] {
    kind = New(loop.controller(), processes, &engine, base::Logger());
    loop.Observe(&engine);
    base::Context ctx;
    struct Case {
      std::string continues;
      bool waits;
    };
    for (const Case& c : std::vector<Case>{{"", false}, {"immediately", false}, {"on exit", true}}) {
      SCOPED_TRACE(c.continues);
      EXPECT_EQ(kind->RequiresTrigger(ctx, Runs(c.continues)).value(), c.waits);
      Performance p;
      p.action = "P" + std::to_string(processes.started + 1);
      EXPECT_FALSE(kind->Perform(ctx, p, Runs(c.continues)));
    }
    // Started p1 (unset), p2 (immediately), p3 (on exit, performance P3);
    // every one ends, and one more exit comes from someone else's process.
    for (const char* signature : {"p1", "p2", "p3", "q1"}) PostExit(loop.controller(), processes.Identity(), signature);
  });
  loop.OnLoop([&] {
    // A second exit of p3 changes nothing.
    PostExit(loop.controller(), processes.Identity(), "p3");
  });
  loop.OnLoop([] {});
  EXPECT_EQ(loop.Names(), (std::vector<std::string>{"kivo.tarnwick.action.P3"}));
  loop.OnLoop([&] { kind.reset(); });
}

TEST(ExecuteExternalActionTest, Refusals) {
  auto bc = broadcast::NewBroadcastController("test", nullptr, base::Logger());
  FakeProcesses processes;
  int engine = 0;
  auto kind = New(*bc, processes, &engine, base::Logger());
  base::Context ctx;
  Performance p;
  auto sleep = Parse(R"({"type":"sleep"})");
  EXPECT_EQ(kind->RequiresTrigger(ctx, sleep).error().Message(), "unexpected type");
  EXPECT_EQ(kind->RequiresTrigger(ctx, nullptr).error().Message(), "unexpected type");
  EXPECT_EQ(kind->Perform(ctx, p, sleep).Message(), "unexpected type");
  EXPECT_EQ(processes.started, 0);

  struct Case {
    std::string name;
    broadcast::Info info;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"executables.didlaunch", {{"executables.signature", std::string("p1")}}, "unexpected notification"},
      {"executables.didexit", {}, "require info"},
      {"executables.didexit", {{"executables.exitsuccess", true}}, "expect executable id"},
      {"executables.didexit", {{"executables.signature", 1}}, "expect executable id"},
      {"executables.didexit", {{"executables.signature", std::string("p1")}}, "<nil>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kind->BroadcasterDidNotify(ctx, *bc, processes.Identity(), c.name, c.info).Message(), c.want) << c.name;
  }
}

// A real process through the daemon's process starter: the continuation
// waits on the engine-scope end of this performance, or the next start-up.
TEST(ExecuteExternalActionTest, TheProcessEndPostsTheLengthyNotificationOnce) {
  executables::testing::ProbeMachine probe;
  broadcast::testing::Looped loop;
  int engine = 0;
  std::unique_ptr<executables::Executables> processes;
  std::unique_ptr<Action> kind;
  loop.OnLoop([&] {
    processes = std::make_unique<executables::Executables>(&loop.controller(), base::Logger());
    kind = New(loop.controller(), *processes, &engine, base::Logger());
    loop.Observe(&engine);
    auto a = std::make_shared<specification::inmemory::Action>();
    a->PrivateType = specification::ActionType::kExecuteExternal;
    a->PrivateContinue = specification::ExternalContinues::kOnExit;
    a->PrivateExternal = probe.Exiting(1);
    base::Context ctx;
    Performance p;
    p.action = "perf-7";
    ASSERT_TRUE(kind->RequiresTrigger(ctx, a).value());
    auto triggers = kind->CreateTriggers(ctx, p, a);
    ASSERT_TRUE(triggers);
    std::vector<std::string> json;
    for (const auto& t : *triggers) {
      json.push_back(base::json::Marshal(std::static_pointer_cast<specification::inmemory::Trigger>(t)).value());
    }
    EXPECT_EQ(json, (std::vector<std::string>{
                        R"({"type":"notification","scope":"engine","notification":"kivo.tarnwick.action.perf-7"})",
                        R"({"type":"start up"})"}));
    EXPECT_FALSE(kind->Perform(ctx, p, a));
  });
  ASSERT_TRUE(loop.Await(1));
  loop.OnLoop([] {});
  EXPECT_EQ(loop.Names(), (std::vector<std::string>{"kivo.tarnwick.action.perf-7"}));
  loop.OnLoop([&] {
    kind.reset();
    processes.reset();
  });
}

}  // namespace
}  // namespace actions::external

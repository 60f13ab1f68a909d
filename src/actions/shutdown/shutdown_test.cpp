#include "actions/shutdown/shutdown.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "actions/action/action_testing.h"
#include "externals/externals.h"
#include "platform/external/external.h"
#include "platform/platform_testing.h"
#include "specification/inmemory/records.h"

namespace actions::shutdown {
namespace {

using Performance = action::testing::Performance;
using platform::testing::Eventually;
using platform::testing::LogCapture;
using platform::testing::LoopedBroadcasts;

action::ActionPtr Of(specification::ActionType type) {
  auto a = std::make_shared<specification::inmemory::Action>();
  a->PrivateType = type;
  return a;
}

// One sequence of what happens: the commands started ("start <user>
// <program> <args>") and the notifications of the action and of the engine
// identity, in the order they happen.
struct Recorder final : executables::WithCreateProcess, assistants::WithLogOut, broadcast::Observer {
  base::Result<std::string> CreateProcess(const base::Context&,
                                          const std::shared_ptr<specification::External>& e) override {
    std::string line = "start " + e->User().value.value_or("") + " " +
                       std::dynamic_pointer_cast<specification::ExternalExecutable>(e->Type_())
                           ->Executable()
                           .value.value_or("");
    auto args = std::static_pointer_cast<specification::inmemory::External>(e)->PrivateArguments;
    for (const auto& a : args.value_or(std::vector<std::string>{})) line += " " + a;
    Add(line);
    if (startFails) return std::unexpected(base::New("fork failed"));
    return std::string("executables1");
  }
  base::Error LogOut(const base::Context&) override {
    Add("log out");
    return logOutFails ? base::New("assistant 501.7: connection refused") : base::Error();
  }
  base::Error BroadcasterDidNotify(const base::Context&, broadcast::BroadcastController&, broadcast::Broadcaster,
                                   std::string_view name, const broadcast::Info&) override {
    Add(std::string(name));
    return {};
  }
  void Add(std::string s) {
    std::lock_guard lock(mu);
    seq.push_back(std::move(s));
  }
  std::vector<std::string> Seq() {
    std::lock_guard lock(mu);
    return seq;
  }
  std::mutex mu;
  std::vector<std::string> seq;
  bool logOutFails = false;
  bool startFails = false;
};

struct Fixture {
  Fixture() {
    loop.OnLoop([&] {
      action = New(*loop.controller(), recorder, recorder, &engine, base::Logger(logs));
      // After the action's own observation, so the action acts first.
      loop.controller()->AddObserver(&recorder, dynamic_cast<const void*>(action.get()));
      loop.controller()->AddObserver(&recorder, &engine);
    });
  }
  ~Fixture() {
    loop.OnLoop([&] {
      loop.controller()->RemoveObservationsBy(&recorder);
      action.reset();
    });
  }
  base::Error Perform(specification::ActionType type, const std::string& id) {
    base::Error err;
    loop.OnLoop([&] {
      Performance p;
      p.action = id;
      err = action->Perform(base::Background(), p, Of(type));
    });
    return err;
  }

  std::shared_ptr<LogCapture> logs = std::make_shared<LogCapture>();
  LoopedBroadcasts loop;
  Recorder recorder;
  int engine = 0;  // the engine notification identity
  std::unique_ptr<Action> action;
};

TEST(ShutDownTest, LogsOutThenStartsTheCommandBeforeTheContinuation) {
  const std::string shutdown = platform::external::System().Shutdown;
  for (bool logOutFails : {false, true}) {
    SCOPED_TRACE(logOutFails);
    Fixture f;
    f.recorder.logOutFails = logOutFails;
    ASSERT_FALSE(f.Perform(specification::ActionType::kRestart, "P1"));
    ASSERT_TRUE(Eventually([&] { return f.recorder.Seq().size() >= 4; }));
    // The action hears its own notification first and starts the command
    // before the test's observer hears it.
    EXPECT_EQ(f.recorder.Seq(), (std::vector<std::string>{"log out", "start root " + shutdown + " -r now",
                                                          "action.shutdown.delayed", "kivo.tarnwick.action.P1"}));
    EXPECT_EQ(f.logs->With("lengthy action").size(), logOutFails ? 1u : 0u);
  }
}

TEST(ShutDownTest, QueuedCommandsStartOldestFirst) {
  Fixture f;
  f.loop.OnLoop([&] {
    EXPECT_FALSE(f.action->enqueueDelayedExecutable(base::Background(), specification::ActionType::kShutDown));
    EXPECT_FALSE(f.action->enqueueDelayedExecutable(base::Background(), specification::ActionType::kRestart));
    EXPECT_EQ(f.action->enqueueDelayedExecutable(base::Background(), specification::ActionType::kSleep).Message(),
              "unexpected type");
  });
  ASSERT_TRUE(Eventually([&] { return f.recorder.Seq().size() >= 4; }));
  const std::string shutdown = platform::external::System().Shutdown;
  EXPECT_EQ(f.recorder.Seq(),
            (std::vector<std::string>{"start root " + shutdown + " -h now", "action.shutdown.delayed",
                                      "start root " + shutdown + " -r now", "action.shutdown.delayed"}));
  // A delivery with nothing left, and the starter's failure, reach the
  // broadcast controller.
  f.loop.OnLoop([&] {
    EXPECT_EQ(f.action->BroadcasterDidNotify(base::Background(), *f.loop.controller(), f.action.get(), kDelayed, {})
                  .Message(),
              "expect pending executable");
    f.recorder.startFails = true;
    EXPECT_FALSE(f.action->enqueueDelayedExecutable(base::Background(), specification::ActionType::kRestart));
    EXPECT_EQ(f.action->BroadcasterDidNotify(base::Background(), *f.loop.controller(), f.action.get(), kDelayed, {})
                  .Message(),
              "fork failed");
  });
}

TEST(ShutDownTest, Refusals) {
  Fixture f;
  EXPECT_EQ(f.Perform(specification::ActionType::kSleep, "P").Message(), "unexpected type");
  f.loop.OnLoop([&] {
    Performance p;
    EXPECT_EQ(f.action->Perform(base::Background(), p, nullptr).Message(), "unexpected type");
    EXPECT_TRUE(f.action->RequiresTrigger(base::Background(), Of(specification::ActionType::kShutDown)).value());
    auto triggers = f.action->CreateTriggers(base::Background(), p, Of(specification::ActionType::kShutDown));
    ASSERT_TRUE(triggers);
    ASSERT_EQ(triggers->size(), 2u);
    EXPECT_EQ((*triggers)[0]->Type().value, specification::TriggerType::kNotification);
    EXPECT_EQ((*triggers)[1]->Type().value, specification::TriggerType::kStartUp);
    EXPECT_EQ(f.action->BroadcasterDidNotify(base::Background(), *f.loop.controller(), f.action.get(),
                                             "action.sleep.delayed", {}),
              broadcast::ErrUnexpectedNotification);
  });
  f.loop.OnLoop([] {});
  EXPECT_TRUE(f.recorder.Seq().empty());
}

// Through the external-process service and the daemon's process starter to
// the stand-in's "shutdown", which journals the effect instead of doing it.
TEST(ShutDownTest, ReachesTheStandIn) {
  if (::geteuid() != 0) GTEST_SKIP() << "the command runs as root: the process starter needs root to start it";
  platform::testing::StandInMachine machine;
  {
    std::ofstream accounts(machine.File("accounts.json"));
    accounts << R"([{"name":"root","uid":0,"gid":0,"home":"/var/root","groups":[],"environment":[]}])";
  }
  struct NoAssistants final : externals::WithExecuteExternal {
    base::Error ExecuteExternal(const base::Context&, const std::shared_ptr<specification::External>&) override {
      return base::New("no assistant road here");
    }
  } assistants;
  Recorder logOut;
  LoopedBroadcasts loop;
  std::unique_ptr<executables::Executables> starter;
  std::unique_ptr<externals::Externals> service;
  std::unique_ptr<Action> action;
  int engine = 0;
  loop.OnLoop([&] {
    starter = std::make_unique<executables::Executables>(loop.controller(), base::Logger());
    service = externals::New(loop.controller(), &assistants, starter.get(), base::Logger());
    action = New(*loop.controller(), logOut, *service, &engine, base::Logger());
  });
  loop.Observe(service->Identity());
  for (auto [type, id] : {std::pair{specification::ActionType::kRestart, "P1"},
                          std::pair{specification::ActionType::kShutDown, "P2"}}) {
    loop.OnLoop([&] {
      Performance p;
      p.action = id;
      EXPECT_FALSE(action->Perform(base::Background(), p, Of(type)));
    });
  }
  ASSERT_TRUE(machine.AwaitJournal("\"restart\""));
  ASSERT_TRUE(machine.AwaitJournal("\"shut down\""));
  EXPECT_EQ(machine.JournalWith("\"args\":\"-r now\"").size(), 1u);
  EXPECT_EQ(machine.JournalWith("\"args\":\"-h now\"").size(), 1u);
  // Both processes' exits came back through the service.
  ASSERT_TRUE(Eventually([&] {
    size_t exits = 0;
    for (const auto& n : loop.Names()) exits += n == "executables.didexit";
    return exits == 2;
  }));
  loop.OnLoop([&] {
    loop.controller()->RemoveObservationsBy(&loop);
    action.reset();
    service.reset();
    starter.reset();
  });
}

}  // namespace
}  // namespace actions::shutdown

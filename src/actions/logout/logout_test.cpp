#include "actions/logout/logout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "actions/action/action_testing.h"
#include "assistants/assistants_testing.h"
#include "base/json/json.h"
#include "platform/platform_testing.h"
#include "specification/inmemory/records.h"

namespace actions::logout {
namespace {

using Performance = action::testing::Performance;

struct FakeAssistants : assistants::WithLogOut {
  base::Error LogOut(const base::Context&) override {
    ++calls;
    return fail;
  }
  std::atomic<int> calls = 0;
  base::Error fail;
};

// An action whose type cannot be read; the in-memory record's always can.
struct Unreadable : specification::Action {
  specification::Got<specification::ActionType> Type() const override { return {{}, base::New("type unreadable")}; }
  std::shared_ptr<specification::Action> Type_() const override { return nullptr; }
  bool IsNil_() const override { return false; }
};

action::ActionPtr Of(specification::ActionType type) {
  auto a = std::make_shared<specification::inmemory::Action>();
  a->PrivateType = type;
  return a;
}

base::Logger LoggerOf(platform::testing::LogCapture& log) {
  return base::Logger(std::shared_ptr<base::Handler>(&log, [](base::Handler*) {}));
}

TEST(LogOutActionTest, ChecksTheActionAndWaitsOnItsOwnEnd) {
  auto bc = broadcast::NewBroadcastController("test", nullptr, base::Logger());
  FakeAssistants assistants;
  int engine = 0;
  auto kind = New(*bc, assistants, &engine, base::Logger());
  Performance p;
  p.action = "P7";
  base::Context ctx;

  EXPECT_EQ(kind->Perform(ctx, p, std::make_shared<Unreadable>()).Message(), "type unreadable");
  EXPECT_EQ(kind->Perform(ctx, p, Of(specification::ActionType::kSleep)).Message(), "unexpected type");
  EXPECT_EQ(kind->Perform(ctx, p, nullptr).Message(), "unexpected type");
  kind->JoinLengthyActions();
  EXPECT_EQ(assistants.calls, 0);

  EXPECT_TRUE(kind->RequiresTrigger(ctx, Of(specification::ActionType::kLogOut)).value());
  auto triggers = kind->CreateTriggers(ctx, p, Of(specification::ActionType::kLogOut)).value();
  std::vector<std::string> json;
  for (const auto& t : triggers) {
    json.push_back(base::json::Marshal(std::static_pointer_cast<specification::inmemory::Trigger>(t)).value());
  }
  EXPECT_EQ(json, (std::vector<std::string>{
                      R"({"type":"notification","scope":"engine","notification":"kivo.tarnwick.action.P7"})",
                      R"({"type":"start up"})"}));
}

// Two log-outs of two performances at once, both failing: each still ends
// with the notification named after its own performance, once, delivered
// on the run loop (deferred), never to the performer as an error.
TEST(LogOutActionTest, AFailedLogOutStillEndsUnderItsOwnName) {
  platform::testing::LoopedBroadcasts loop;
  auto& bc = *loop.controller();
  platform::testing::LogCapture log;
  FakeAssistants assistants;
  assistants.fail = base::New("log-out refused");
  int engine = 0;
  auto kind = New(bc, assistants, &engine, LoggerOf(log));

  struct Ends : broadcast::Observer {
    base::Error BroadcasterDidNotify(const base::Context&, broadcast::BroadcastController&, broadcast::Broadcaster,
                                     std::string_view name, const broadcast::Info& info) override {
      std::lock_guard lock(mu);
      names.emplace_back(name);
      threads.push_back(std::this_thread::get_id());
      infos += info.size();
      return {};
    }
    std::vector<std::string> Names() {
      std::lock_guard lock(mu);
      return names;
    }
    std::mutex mu;
    std::vector<std::string> names;
    std::vector<std::thread::id> threads;
    size_t infos = 0;
  } ends;
  std::thread::id loopThread;
  loop.OnLoop([&] {
    loopThread = std::this_thread::get_id();
    bc.AddObserver(&ends, &engine);
  });

  Performance p1, p2;
  p1.action = "P1";
  p2.action = "P2";
  loop.OnLoop([&] {
    EXPECT_FALSE(kind->Perform(base::Background(), p1, Of(specification::ActionType::kLogOut)));
    EXPECT_FALSE(kind->Perform(base::Background(), p2, Of(specification::ActionType::kLogOut)));
  });
  ASSERT_TRUE(platform::testing::Eventually([&] { return ends.Names().size() >= 2; }));
  kind->JoinLengthyActions();
  loop.OnLoop([] {});  // a further cycle: nothing more arrives

  auto names = ends.Names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"kivo.tarnwick.action.P1", "kivo.tarnwick.action.P2"}));
  EXPECT_EQ(ends.infos, 0u);
  for (auto id : ends.threads) EXPECT_EQ(id, loopThread);
  EXPECT_EQ(assistants.calls, 2);
  EXPECT_EQ(log.With("lengthy action").size(), 2u);

  // Each performance was recorded under a lengthy ID of its own, numbered
  // consecutively.
  std::map<std::string, int64_t> numbers;
  for (const auto& l : log.With("starting lengthy action")) {
    if (!l.attrs.contains("action id")) continue;  // the work's own line
    const std::string& id = l.attrs.at("lengthy id");
    ASSERT_TRUE(id.starts_with("lengthy/")) << id;
    numbers[l.attrs.at("action id")] = std::stoll(id.substr(8));
  }
  ASSERT_EQ(numbers.size(), 2u);
  EXPECT_EQ(numbers["P2"], numbers["P1"] + 1);
  loop.OnLoop([&] { bc.RemoveObservationsBy(&ends); });
}

// A real per-user assistant on a stand-in machine that lists no
// applications: the log-out reaches its platform as one "logout" run.
TEST(LogOutActionTest, LogsOutThroughAnAssistant) {
  assistants::testing::TrustHelpers trust;
  assistants::testing::Folder dir;
  assistants::testing::Service svc(dir.File("a.sock"));
  assistants::testing::AssistantProcess assistant(svc.socket());
  ASSERT_FALSE(assistant.machine().ToolWithInput({"write", "applications.json"}, "[]"));
  ASSERT_TRUE(svc.Registered({assistant.ID()}));

  int engine = 0;
  auto kind = New(*svc.broadcasts().controller(), *svc, &engine, base::Logger());
  Performance p;
  svc.broadcasts().OnLoop(
      [&] { EXPECT_FALSE(kind->Perform(base::Background(), p, Of(specification::ActionType::kLogOut))); });
  kind->JoinLengthyActions();
  EXPECT_EQ(assistant.machine().JournalWith(R"("effect":"log-out")").size(), 1u) << assistant.Log();
}

}  // namespace
}  // namespace actions::logout

/*
 * Checks the shared action base without any real action kind: the triggers it supplies, the start
 * and finish of lengthy work, the numbering of lengthy IDs and the choice of identifiers for
 * warnings. The threaded test runs a real loop on its own thread, starts work from an input on
 * that loop, joins the workers and then flushes the loop before it looks at the recorded posts.
 * That order is what makes the results complete when they are compared.
 */
#include "actions/action/action.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "actions/action/action_testing.h"
#include "base/json/json.h"
#include "base/wait_testing.h"
#include "runloop/runloop.h"
#include "specification/inmemory/records.h"

namespace actions::action {
namespace {

using Performance = testing::Performance;

// Records the posts of one broadcaster and the thread they arrive on.
struct Recorder : broadcast::Observer {
  // Runs on whichever thread delivers the post, so the saved thread IDs show where delivery took
  // place.
  base::Error BroadcasterDidNotify(const base::Context&, broadcast::BroadcastController&, broadcast::Broadcaster,
                                   std::string_view name, const broadcast::Info&) override {
    std::lock_guard lock(mu);
    names.emplace_back(name);
    threads.push_back(std::this_thread::get_id());
    return {};
  }
  std::mutex mu;
  std::vector<std::string> names;
  std::vector<std::thread::id> threads;
};

TEST(ActionBaseTest, LengthyTriggers) {
  auto bc = broadcast::NewBroadcastController("test", nullptr, base::Logger());
  Performance p;
  base::Context ctx;
  auto plain = NewBase(*bc, base::Logger());
  EXPECT_EQ(plain->CreateTriggers(ctx, p, nullptr).error().Message(), "not implemented");
  EXPECT_EQ(plain->Perform(ctx, p, nullptr).Message(), "unexpected type");
  EXPECT_FALSE(plain->RequiresTrigger(ctx, nullptr).value());
  plain->AlwaysRequiresTrigger(true);
  EXPECT_TRUE(plain->RequiresTrigger(ctx, nullptr).value());
  // Without a lengthy broadcaster even an unknown ID is an error; once one is set, an unknown ID
  // is ignored.
  EXPECT_EQ(plain->DidFinishLengthyActionWithNotifyingID(ctx, "x").Message(), "unsupported lengthy triggers");

  // Only the address matters, as the broadcaster's identity; the 0 has no meaning.
  int engine = 0;
  auto lengthy = NewBase(*bc, base::Logger());
  lengthy->LengthyTriggersAs(&engine);
  auto triggers = lengthy->CreateTriggers(ctx, p, nullptr);
  ASSERT_TRUE(triggers.has_value());
  std::vector<std::string> json;
  for (const auto& t : *triggers) {
    // The static cast holds because CreateTriggers builds both triggers as in-memory records.
    json.push_back(base::json::Marshal(std::static_pointer_cast<specification::inmemory::Trigger>(t)).value());
  }
  EXPECT_EQ(json, (std::vector<std::string>{
                      R"({"type":"notification","scope":"engine","notification":"kivo.tarnwick.action.P"})",
                      R"({"type":"start up"})"}));
}

TEST(ActionBaseTest, LengthyActionsEndOnTheLoop) {
  auto loop = runloop::New();
  auto bc = broadcast::NewBroadcastController("test", loop.get(), base::Logger());
  int engine = 0;
  Recorder r;
  bc->AddObserver(&r, &engine);
  auto logout = NewBase(*bc, base::Logger());
  auto shutdown = NewBase(*bc, base::Logger());
  logout->LengthyTriggersAs(&engine);
  shutdown->LengthyTriggersAs(&engine);

  auto [ctx, cancel] = base::WithCancel(base::Background());
  std::promise<std::thread::id> loopThread;
  std::jthread running([&, c = ctx] {
    loopThread.set_value(std::this_thread::get_id());
    (void)loop->Run(c);
  });
  std::thread::id loopID = base::testing::Await(loopThread.get_future(), "the loop's thread to start");

  // Started on the loop, as the performer does; the work fails.
  auto input = runloop::NewInput(*loop, "test").value();
  // Carries the errors back, so that the expectations run on the test's thread instead of the
  // loop's.
  std::promise<std::vector<base::Error>> started;
  Performance p1, p2;
  // A second performance ID tells the two notifications apart in the result.
  p2.action = "Q";
  ASSERT_FALSE(input.Enqueue([&] {
    started.set_value({logout->PerformLengthyAction(ctx, p1, [] { return base::New("log-out failed"); }),
                       shutdown->PerformLengthyAction(ctx, p2, [] { return base::Error(); })});
  }));
  for (const base::Error& err : base::testing::Await(started.get_future(), "the lengthy actions to start on the loop")) EXPECT_FALSE(err);
  // Once both joins return, each worker has queued its post, so the inputs enqueued below come
  // after the posts.
  logout->JoinLengthyActions();
  shutdown->JoinLengthyActions();

  // Finishing one again posts nothing more.
  Performance p3;
  // p3 keeps the default performance ID "P", so finishing "mine" adds a second
  // "kivo.tarnwick.action.P".
  ASSERT_FALSE(logout->DidStartLengthyActionWithNotifyingID(ctx, p3, "mine"));
  EXPECT_EQ(logout->DidStartLengthyActionWithNotifyingID(ctx, p3, "mine").Message(),
            "duplicate lengthy action ID: \"mine\"");
  ASSERT_FALSE(logout->DidFinishLengthyActionWithNotifyingID(ctx, "mine"));
  ASSERT_FALSE(logout->DidFinishLengthyActionWithNotifyingID(ctx, "mine"));

  // Wait for one more cycle of the loop so every deferred post is delivered.
  std::promise<void> flushed;
  ASSERT_FALSE(input.Enqueue([&] { flushed.set_value(); }));
  base::testing::Await(flushed.get_future(), "a cycle of the loop");
  // Deferred posts go out at the end of a cycle, after its inputs, so the first flush alone does
  // not show that they have arrived.
  std::promise<void> flushed2;
  ASSERT_FALSE(input.Enqueue([&] { flushed2.set_value(); }));
  base::testing::Await(flushed2.get_future(), "a second cycle of the loop");
  cancel();
  running.join();

  std::lock_guard lock(r.mu);
  // Sorted because the two workers end in no fixed order. p1 and p3 give "P" once each and p2
  // gives "Q"; the refused duplicate and the repeated finish add nothing.
  std::vector<std::string> sorted = r.names;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{"kivo.tarnwick.action.P", "kivo.tarnwick.action.P",
                                              "kivo.tarnwick.action.Q"}));
  // The workers posted from their own threads, yet delivery must happen on the loop's.
  for (std::thread::id id : r.threads) EXPECT_EQ(id, loopID);
}

// The lengthy IDs of all kinds come from one counter: two actions of two
// kinds started one after the other get consecutive numbers.
TEST(ActionBaseTest, LengthyIDsCountAcrossKinds) {
  auto bc = broadcast::NewBroadcastController("test", nullptr, base::Logger());
  std::mutex mu;
  std::vector<std::string> lines;
  // The debug level is needed because the lengthy ID is written only in debug lines here.
  base::Logger log(base::NewTextHandler(
      [&](std::string_view line) {
        std::lock_guard lock(mu);
        lines.emplace_back(line);
        return base::Error();
      },
      {.level = base::Level::kDebug}));
  int engine = 0;
  auto a = NewBase(*bc, log);
  auto b = NewBase(*bc, log);
  a->LengthyTriggersAs(&engine);
  b->LengthyTriggersAs(&engine);
  Performance p;
  base::Context ctx;
  ASSERT_FALSE(a->PerformLengthyAction(ctx, p, [] { return base::Error(); }));
  ASSERT_FALSE(b->PerformLengthyAction(ctx, p, [] { return base::Error(); }));
  a->JoinLengthyActions();
  b->JoinLengthyActions();

  std::vector<int> numbers;
  // Read without the mutex, since both workers are joined and nothing writes lines any more.
  for (const std::string& line : lines) {
    if (line.find("msg=\"starting lengthy action\"") == std::string::npos) continue;
    const std::string key = "\"lengthy id\"=lengthy/";
    auto at = line.find(key);
    // Each worker logs the same message without a "lengthy id" key, so only the line written at
    // the start counts. Those lines come from this thread, in the order of the two calls.
    if (at != std::string::npos) numbers.push_back(std::stoi(line.substr(at + key.size())));
  }
  ASSERT_EQ(numbers.size(), 2u);
  // Compared by difference because the counter runs on through the process: after two earlier
  // lengthy actions the pair would be 3 and 4.
  EXPECT_EQ(numbers[1], numbers[0] + 1);
}

TEST(PerformanceIdentifiersTest, ContinuationOrOwn) {
  Performance p;
  base::Context ctx;
  auto own = PerformanceIdentifiers(ctx, p).value();
  EXPECT_EQ(own.eventID.value, "E");
  EXPECT_EQ(own.actionID, "P");
  EXPECT_FALSE(own.continuation);
  // "P0" differs from the run's own "P", which shows that the event and performance IDs switch
  // together.
  p.continuationEvent = "C";
  p.continuationAction = "P0";
  auto cont = PerformanceIdentifiers(ctx, p).value();
  EXPECT_EQ(cont.eventID.value, "C");
  EXPECT_EQ(cont.actionID, "P0");
  EXPECT_TRUE(cont.continuation);
}

}  // namespace
}  // namespace actions::action

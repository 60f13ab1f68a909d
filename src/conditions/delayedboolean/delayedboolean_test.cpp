/*
 * Runs the kind and a real evaluator on a run loop in its own thread, and reads back what the
 * evaluator posts. Work goes in through an input's Enqueue and results come out through promises,
 * so the test thread waits for the loop instead of sharing its data.
 */
#include "conditions/delayedboolean/delayedboolean.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "base/wait_testing.h"
#include "conditions/condition/condition_testing.h"
#include "conditions/conditions.h"
#include "runloop/runloop.h"

namespace conditions::delayedboolean {
namespace {

// Through the evaluator: an ID at once, the answer at the end of the cycle,
// consecutive IDs from the process-wide counter.
TEST(DelayedBooleanTest, AnswersAfterTheEvaluationReturned) {
  auto loop = runloop::New();
  auto bc = broadcast::NewBroadcastController("test", loop.get(), base::Logger());
  auto kind = std::shared_ptr<Condition>(New(*bc, base::Logger()));
  auto evaluator = conditions::New(*bc);
  ASSERT_FALSE(evaluator->AddController(specification::ConditionType::kDelayedBoolean, kind));
  struct Outcome : broadcast::Observer {
    base::Error BroadcasterDidNotify(const base::Context&, broadcast::BroadcastController&, broadcast::Broadcaster,
                                     std::string_view, const broadcast::Info& info) override {
      outcomes.push_back(*info.Get<bool>("conditions.evaluation"));
      return {};
    }
    std::vector<bool> outcomes;
  } outcome;
  // Bound to the evaluator's address, so the kind's own posts do not reach the outcomes.
  bc->AddObserver(&outcome, evaluator.get());
  auto input = runloop::NewInput(*loop, "test").value();
  auto [ctx, cancel] = base::WithCancel(base::Background());
  std::jthread running([&, c = ctx] { (void)loop->Run(c); });

  std::promise<std::vector<std::string>> ids;
  ASSERT_FALSE(input.Enqueue([&] {
    base::Context c;
    auto criteria = std::make_shared<specification::inmemory::Criteria>();
    // False is stored because a missing value would answer true; the outcome then shows that the
    // stored value was read.
    criteria->PrivateConditions = std::vector{testing::Parse(R"({"type":"delayed boolean","canPerform":false})")};
    // Asked directly, so the evaluator knows nothing of this ID and its answer adds no outcome:
    // one false is expected below, not two.
    auto first = kind->CanPerform(c, events::Environment(c), criteria->PrivateConditions->at(0));
    auto second = evaluator->CanPerform(c, events::Environment(c), criteria);
    EXPECT_TRUE(outcome.outcomes.empty());  // nothing before the cycle ends
    ids.set_value({std::any_cast<std::string>(*first), std::any_cast<std::string>(*second)});
  }));
  auto got = base::testing::Await(ids.get_future(), "the evaluations on the loop");
  std::promise<std::vector<bool>> after;
  // Reads the vector on the loop, the thread that fills it.
  ASSERT_FALSE(input.Enqueue([&] { after.set_value(outcome.outcomes); }));
  EXPECT_EQ(base::testing::Await(after.get_future(), "the outcomes after the cycle"), std::vector<bool>{false});
  EXPECT_EQ(std::stoll(got[1]), 1);  // the evaluator's own count
  cancel();
  // Waits for Run to return, so the observer is removed with no loop thread left to notify it.
  running.join();
  bc->RemoveObservationsBy(&outcome);
}

}  // namespace
}  // namespace conditions::delayedboolean

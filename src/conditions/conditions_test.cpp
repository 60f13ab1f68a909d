/*
 * Tests the evaluator against stub kinds whose answers the tests control: one fixed at true, one
 * fixed at false, and one that hands out evaluation IDs and is answered by hand. Fixture registers
 * them with a fresh broadcast controller and evaluator, Ask puts criteria to the evaluator, and
 * Outcomes records what it posts. Without a run loop a posted answer is delivered before the call
 * returns, so outcomes can be checked on the next line. The deferred case needs a real loop on its
 * own thread, with the question and the first read queued onto it.
 */
#include "conditions/conditions.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/wait_testing.h"
#include "runloop/runloop.h"
#include "specification/inmemory/records.h"

namespace conditions {
namespace {

using specification::ConditionType;
using specification::Requires;

std::shared_ptr<specification::inmemory::Condition> Cond(ConditionType type, bool invert = false) {
  auto c = std::make_shared<specification::inmemory::Condition>();
  c->PrivateType = type;
  if (invert) c->PrivateInvert = true;
  return c;
}

std::shared_ptr<specification::inmemory::Criteria> Criteria(
    std::optional<Requires> requires_, std::vector<std::shared_ptr<specification::inmemory::Condition>> list) {
  auto c = std::make_shared<specification::inmemory::Criteria>();
  c->PrivateRequires = requires_;
  c->PrivateConditions = std::move(list);
  return c;
}

// An immediate kind answering a fixed value.
struct Immediate : condition::Base {
  // Takes a std::any, not just a bool, so that a test can make the kind break its contract;
  // Refusals sets a text.
  Immediate(broadcast::BroadcastController& bc, std::any answer) : Base(bc, base::Logger()), answer(std::move(answer)) {
    AddBehaviour(condition::Behaviour::kImmediate);
  }
  base::Result<std::any> CanPerform(const base::Context&, const events::Environment&,
                                    const std::shared_ptr<specification::Condition>&) override {
    asked++;
    return answer;
  }
  std::any answer;
  int asked = 0;
};

// A time-aware kind: answers with a new evaluation ID and remembers it; with
// `early` it posts its outcome deferred from inside CanPerform.
struct Later : condition::Base {
  using Base::Base;
  // No behaviour flag is added, so the bits stay 0 and the evaluator sets this kind aside: what
  // counts there is the missing immediate flag.
  base::Result<std::any> CanPerform(const base::Context& ctx, const events::Environment&,
                                    const std::shared_ptr<specification::Condition>&) override {
    std::string id = condition::DelayedID();
    ids.push_back(id);
    // Kept so that a test can see whether the evaluator cancelled this evaluation.
    contexts.push_back(ctx);
    if (early) NotifyDelayedEvaluationAs(ctx, condition::Identity(*this), id, *early);
    return std::any(id);
  }
  // Answers the question at index i, counted from 0 in the order of the CanPerform calls; i has to
  // be below ids.size().
  void Answer(size_t i, bool outcome) { NotifyEvaluationAs(base::Context(), condition::Identity(*this), ids[i], outcome); }
  std::vector<std::string> ids;
  std::vector<base::Context> contexts;
  std::optional<bool> early;
};

struct Outcomes : broadcast::Observer {
  base::Error BroadcasterDidNotify(const base::Context&, broadcast::BroadcastController&, broadcast::Broadcaster,
                                   std::string_view, const broadcast::Info& info) override {
    std::lock_guard lock(mu);
    got.emplace_back(*info.Get<std::string>("conditions.id"), *info.Get<bool>("conditions.evaluation"));
    return {};
  }
  std::mutex mu;
  std::vector<std::pair<std::string, bool>> got;
};

struct Fixture {
  explicit Fixture(runloop::RunLoop* loop = nullptr)
      : bc(broadcast::NewBroadcastController("test", loop, base::Logger())), evaluator(New(*bc)) {
    yes = std::make_shared<Immediate>(*bc, std::any(true));
    no = std::make_shared<Immediate>(*bc, std::any(false));
    later = std::make_shared<Later>(*bc, base::Logger());
    // The types serve as labels for the stubs: kBoolean passes, kDays fails and kDelayedBoolean
    // answers later, whatever the real kinds of those types do.
    EXPECT_FALSE(evaluator->AddController(ConditionType::kBoolean, yes));
    EXPECT_FALSE(evaluator->AddController(ConditionType::kDays, no));
    EXPECT_FALSE(evaluator->AddController(ConditionType::kDelayedBoolean, later));
    // Observes the evaluator alone, so got holds conditions IDs and not the evaluation IDs that
    // the Later stub posts.
    bc->AddObserver(&outcomes, evaluator.get());
  }
  base::Result<std::any> Ask(const std::shared_ptr<specification::inmemory::Criteria>& c) {
    return evaluator->CanPerform(ctx, events::Environment(ctx), c);
  }
  // Declared before evaluator, which is built from it and keeps a reference, and therefore
  // destroyed after it.
  std::unique_ptr<broadcast::BroadcastController> bc;
  std::unique_ptr<Conditions> evaluator;
  std::shared_ptr<Immediate> yes, no;
  std::shared_ptr<Later> later;
  Outcomes outcomes;
  base::Context ctx;
};

bool AsBool(const base::Result<std::any>& r) {
  EXPECT_TRUE(r.has_value()) << r.error().Message();
  // Throws if the answer is an ID, so a question left open cannot pass for an outcome.
  return std::any_cast<bool>(r.value());
}

TEST(ConditionsTest, ImmediateRequirements) {
  Fixture f;
  EXPECT_FALSE(AsBool(f.Ask(nullptr)));
  EXPECT_TRUE(AsBool(f.Ask(Criteria(Requires::kAll, {}))));
  EXPECT_FALSE(AsBool(f.Ask(Criteria(Requires::kAtLeastOne, {}))));
  EXPECT_TRUE(AsBool(f.Ask(Criteria(Requires::kNone, {}))));
  EXPECT_TRUE(AsBool(f.Ask(Criteria(std::nullopt, {Cond(ConditionType::kBoolean)}))));  // none set: "all"

  // Under "all" a failing immediate condition decides at once; the
  // time-aware one listed before it is never asked.
  EXPECT_FALSE(AsBool(f.Ask(Criteria(Requires::kAll, {Cond(ConditionType::kDelayedBoolean), Cond(ConditionType::kDays)}))));
  EXPECT_TRUE(f.later->ids.empty());
  // An inverted "true" counts as failed; "at least one" decides on a pass.
  EXPECT_FALSE(AsBool(f.Ask(Criteria(Requires::kAll, {Cond(ConditionType::kBoolean, true)}))));
  f.yes->asked = 0;
  EXPECT_TRUE(AsBool(f.Ask(Criteria(Requires::kAtLeastOne, {Cond(ConditionType::kBoolean), Cond(ConditionType::kBoolean)}))));
  // The first pass is final, so the second condition is not asked.
  EXPECT_EQ(f.yes->asked, 1);
}

TEST(ConditionsTest, Refusals) {
  Fixture f;
  EXPECT_EQ(f.evaluator->AddController(ConditionType::kBoolean, f.yes).Message(), "duplicate \"boolean\" controller");
  EXPECT_EQ(f.evaluator->AddController(ConditionType::kFullScreen, nullptr).Message(), "nil \"full screen\" controller");
  EXPECT_EQ(f.Ask(Criteria(Requires::kAll, {Cond(ConditionType::kFullScreen)})).error().Message(), "unexpected type");
  // An immediate kind must answer with a bool; a text, even one shaped like an ID, is refused.
  f.yes->answer = std::string("7");
  EXPECT_EQ(f.Ask(Criteria(Requires::kAll, {Cond(ConditionType::kBoolean)})).error().Message(), "unexpected \"7\"");
  // kDays answers false, which brings the evaluator to apply the requirement; 9 matches none of
  // the three it knows.
  EXPECT_EQ(f.Ask(Criteria(Requires(9), {Cond(ConditionType::kDays)})).error().Message(), "unknown requirement \"\"");

  EXPECT_EQ(f.evaluator->BroadcasterDidNotify(f.ctx, *f.bc, nullptr, "conditions.other", {}),
            broadcast::ErrUnexpectedNotification);
  // The ID is checked first, then the evaluation, then whether the ID is open, so each call from
  // here gets one step further.
  EXPECT_EQ(f.evaluator->BroadcasterDidNotify(f.ctx, *f.bc, nullptr, "conditions.canperform", {{"x", 1}}).Message(),
            "missing id");
  EXPECT_EQ(f.evaluator
                ->BroadcasterDidNotify(f.ctx, *f.bc, nullptr, "conditions.canperform", {{"conditions.id", std::string("1")}})
                .Message(),
            "missing evaluation");
  EXPECT_EQ(f.evaluator
                ->BroadcasterDidNotify(f.ctx, *f.bc, nullptr, "conditions.canperform",
                                       {{"conditions.id", std::string("1")}, {"conditions.evaluation", true}})
                .Message(),
            "unknown \"1\"");
}

TEST(ConditionsTest, TimeAwareAnswers) {
  // Under "all", two inverted time-aware conditions answering false and
  // true give false, whichever answer comes first.
  for (bool trueFirst : {false, true}) {
    Fixture f;
    auto id = f.Ask(Criteria(Requires::kAll, {Cond(ConditionType::kDelayedBoolean, true),
                                              Cond(ConditionType::kDelayedBoolean, true)}));
    ASSERT_TRUE(id.has_value());
    std::string conditionsID = std::any_cast<std::string>(*id);
    // Condition 0 answers false and condition 1 true in both rounds; only the order changes.
    // Inverted, false counts as passed and leaves "all" open with one answer pending, while true
    // counts as failed and decides at once.
    f.later->Answer(trueFirst ? 1 : 0, trueFirst);
    if (trueFirst) {
      // Decided by the first answer: the other evaluation is cancelled and
      // its late answer refused.
      ASSERT_EQ(f.outcomes.got.size(), 1u);
      EXPECT_TRUE(f.later->contexts[0].Err());
      EXPECT_EQ(f.evaluator->BroadcasterDidNotify(f.ctx, *f.bc, condition::Identity(*f.later), "conditions.canperform",
                                                  {{"conditions.id", f.later->ids[0]}, {"conditions.evaluation", false}})
                    .Message(),
                "unknown \"" + f.later->ids[0] + "\"");
    } else {
      EXPECT_TRUE(f.outcomes.got.empty());
      f.later->Answer(1, true);
    }
    ASSERT_EQ(f.outcomes.got.size(), 1u);
    EXPECT_EQ(f.outcomes.got[0], std::make_pair(conditionsID, false));
    EXPECT_EQ(f.evaluator->Open(), 0u);
  }

  // Conditions IDs count per evaluator.
  Fixture f;
  // Evaluation IDs come from a process-wide counter that the loop above has already advanced, yet
  // the conditions IDs of this new evaluator start at 1.
  EXPECT_EQ(std::any_cast<std::string>(*f.Ask(Criteria(Requires::kAll, {Cond(ConditionType::kDelayedBoolean)}))), "1");
  EXPECT_EQ(std::any_cast<std::string>(*f.Ask(Criteria(Requires::kAll, {Cond(ConditionType::kDelayedBoolean)}))), "2");
}

// An answer posted deferred from inside CanPerform arrives at the end of the
// same cycle, after the evaluation was registered, and decides it.
TEST(ConditionsTest, DeferredAnswerFromInsideCanPerform) {
  auto loop = runloop::New();
  Fixture f(loop.get());
  f.later->early = true;
  auto input = runloop::NewInput(*loop, "test").value();
  auto [ctx, cancel] = base::WithCancel(base::Background());
  std::jthread running([&, c = ctx] { (void)loop->Run(c); });

  std::promise<std::string> asked;
  // Asked on the loop's thread, where the evaluator belongs; the promise carries the ID, or the
  // error's text, back here.
  ASSERT_FALSE(input.Enqueue([&] {
    auto id = f.Ask(Criteria(Requires::kAll, {Cond(ConditionType::kDelayedBoolean)}));
    asked.set_value(id ? std::any_cast<std::string>(*id) : id.error().Message());
  }));
  std::string id = base::testing::Await(asked.get_future(), "the question on the loop");
  std::promise<size_t> seen;
  // Queued only once the first task has answered, so it runs behind that task on the loop's thread
  // and is expected to find the deferred outcome recorded.
  ASSERT_FALSE(input.Enqueue([&] {
    std::lock_guard lock(f.outcomes.mu);
    seen.set_value(f.outcomes.got.size());
  }));
  EXPECT_EQ(base::testing::Await(seen.get_future(), "the outcomes on the loop"), 1u);
  // Ends Run, so that the join below returns and the loop has stopped before its objects are
  // destroyed.
  cancel();
  running.join();
  std::lock_guard lock(f.outcomes.mu);
  ASSERT_EQ(f.outcomes.got.size(), 1u);
  EXPECT_EQ(f.outcomes.got[0], std::make_pair(id, true));
}

TEST(BehaviourTest, Text) {
  EXPECT_EQ(condition::Behaviour{1}.String(), "immediate");
  EXPECT_EQ(condition::Behaviour{2}.String(), "time aware");
  // Both flags at once (1 | 2) make a set that the evaluator treats as immediate, though the text
  // has no name for it.
  EXPECT_EQ(condition::Behaviour{3}.String(), "unknown(3)");
  EXPECT_EQ(condition::Behaviour{0}.String(), "unknown(0)");
}

}  // namespace
}  // namespace conditions

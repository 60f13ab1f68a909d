/*
 * Checks the kind first with a fake process service, whose exits the test posts by hand in an
 * order it chooses, then with real processes. Kinds are built, asked and torn down on the loop
 * where one runs; the Refusals test has none and calls the kind directly. Answers are gathered by
 * an observer bound to the kind's identity.
 */
#include "conditions/external/external.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "broadcast/looped_testing.h"
#include "conditions/condition/condition_testing.h"
#include "conditions/delayedboolean/delayedboolean.h"
#include "executables/executables_testing.h"

namespace conditions::external {
namespace {

using Answer = testing::Answers::Answer;

// A process service that names its starts "p1", "p2", ... and posts
// nothing itself; `fail` refuses the next starts.
struct FakeProcesses final : executables::WithCreateProcess {
  base::Result<std::string> CreateProcess(const base::Context&,
                                          const std::shared_ptr<specification::External>& external) override {
    // Recorded before the refusal, so a failed start takes a number too: after one failure the
    // next signature is p2.
    started.push_back(external);
    if (fail) return std::unexpected(fail);
    return "p" + std::to_string(started.size());
  }
  // The same cast as the kind's constructor makes, so that posts under this address reach its
  // observer.
  broadcast::Broadcaster Identity() const { return dynamic_cast<const void*>(this); }
  std::vector<std::shared_ptr<specification::External>> started;
  base::Error fail;
};

constexpr std::string_view kRunsProbe = R"({"type":"execute external","external":{"type":"external","executable":"x"}})";

broadcast::Info Exit(std::string signature, bool success) {
  return {{std::string(executables::kSignature), std::move(signature)},
          {std::string(executables::kExitSuccess), success}};
}

// Gives the ID or, after "error: ", the message, so a single string comparison covers either
// result.
std::string Evaluate(condition::Controller& kind, std::string_view json) {
  base::Context ctx;
  auto got = kind.CanPerform(ctx, events::Environment(ctx), testing::Parse(json));
  return got ? std::any_cast<std::string>(*got) : "error: " + got.error().Message();
}

TEST(ExecuteExternalTest, EachExitAnswersItsOwnEvaluation) {
  broadcast::testing::Looped loop;
  FakeProcesses processes;
  testing::Answers answers;
  std::unique_ptr<Condition> kind;
  std::unique_ptr<delayedboolean::Condition> delayed;
  std::vector<std::string> ids;
  loop.OnLoop([&] {
    kind = New(loop.controller(), processes, base::Logger()).value();
    delayed = delayedboolean::New(loop.controller(), base::Logger());
    EXPECT_EQ(kind->Behaviours().bits, 0);
    // Bound to the kind under test: the delayed booleans answer too, under their own identity, and
    // must not be counted.
    loop.controller().AddObserver(&answers, condition::Identity(*kind));
    // Identifiers come from the counter every delayed kind shares; a start
    // that fails has still used one.
    ids.push_back(Evaluate(*delayed, R"({"type":"delayed boolean"})"));
    processes.fail = base::New("fork: no memory");
    EXPECT_EQ(Evaluate(*kind, kRunsProbe), "error: fork: no memory");
    ids.push_back(Evaluate(*delayed, R"({"type":"delayed boolean"})"));
    processes.fail = {};
    ids.push_back(Evaluate(*kind, kRunsProbe));  // p2
    ids.push_back(Evaluate(*kind, kRunsProbe));  // p3
    // Nothing answers before the processes end, whatever their order.
    for (auto [signature, success] : {std::pair{"p3", false}, {"elsewhere", true}, {"p2", true}}) {
      // p3 ends before p2 and the signature between them belongs to no evaluation, so two answers
      // are expected from three exits.
      loop.controller().Post(base::Background(), processes.Identity(), executables::kDidExit,
                             Exit(signature, success), {broadcast::kPostOptionDelayed});
    }
  });
  ASSERT_EQ(ids.size(), 4u);
  int64_t first = std::stoll(ids[0]);
  // If the first ID is 10, the failed start used 11, the second delayed boolean got 12, and p2 and
  // p3 got 13 and 14.
  EXPECT_EQ(ids[1], std::to_string(first + 2));
  EXPECT_EQ(ids[2], std::to_string(first + 3));
  EXPECT_EQ(ids[3], std::to_string(first + 4));
  ASSERT_TRUE(broadcast::testing::Eventually([&] { return answers.Got().size() == 2; }));
  // Answers follow the order of the exits, not of the starts.
  EXPECT_EQ(answers.Got(), (std::vector<Answer>{{ids[3], false}, {ids[2], true}}));

  // An exit is answered once; after the release hook nothing is observed.
  loop.OnLoop([&] {
    ids.push_back(Evaluate(*kind, kRunsProbe));  // p4
    // p2 was answered above and its entry erased, so this exit finds nothing pending.
    loop.controller().Post(base::Background(), processes.Identity(), executables::kDidExit, Exit("p2", true));
    EXPECT_FALSE(kind->Release(base::Background()));
    // p4 is still pending, but the kind has stopped observing.
    loop.controller().Post(base::Background(), processes.Identity(), executables::kDidExit, Exit("p4", true));
  });
  // One more turn of the loop before counting, so that an answer deferred by the last one would
  // show.
  loop.OnLoop([] {});
  EXPECT_EQ(answers.Got().size(), 2u);
  loop.OnLoop([&] {
    loop.controller().RemoveObservationsBy(&answers);
    kind.reset();
    delayed.reset();
  });
}

TEST(ExecuteExternalTest, Refusals) {
  auto bc = broadcast::NewBroadcastController("test", nullptr, base::Logger());
  FakeProcesses processes;
  auto kind = New(*bc, processes, base::Logger()).value();
  EXPECT_EQ(Evaluate(*kind, R"({"type":"boolean"})"), "error: unexpected type");
  // The type is checked before anything is started.
  EXPECT_TRUE(processes.started.empty());

  struct Case {
    std::string name;
    broadcast::Info info;
    std::string want;
  };
  // A value of the wrong type, such as 7 for the signature or 0 for success, reads as missing,
  // because Get gives null for it. An exit of an unknown process is no error, hence "<nil>".
  const std::vector<Case> cases = {
      {"executables.didlaunch", Exit("p1", true), "unexpected notification"},
      {"executables.didexit", {}, "require info"},
      {"executables.didexit", {{"executables.exitsuccess", true}}, "info missing executable signature"},
      {"executables.didexit", {{"executables.signature", 7}, {"executables.exitsuccess", true}},
       "info missing executable signature"},
      {"executables.didexit", {{"executables.signature", std::string("p1")}}, "info missing executable exit success"},
      {"executables.didexit", {{"executables.signature", std::string("p1")}, {"executables.exitsuccess", 0}},
       "info missing executable exit success"},
      {"executables.didexit", Exit("unknown", true), "<nil>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kind->BroadcasterDidNotify(base::Context(), *bc, processes.Identity(), c.name, c.info).Message(), c.want)
        << c.name;
  }
}

// A real process through the daemon's process starter.
TEST(ExecuteExternalTest, TheExitStatusIsTheAnswer) {
  executables::testing::ProbeMachine probe;
  broadcast::testing::Looped loop;
  testing::Answers answers;
  std::unique_ptr<executables::Executables> processes;
  std::unique_ptr<Condition> kind;
  std::vector<std::string> ids;
  loop.OnLoop([&] {
    processes = std::make_unique<executables::Executables>(&loop.controller(), base::Logger());
    kind = New(loop.controller(), *processes, base::Logger()).value();
    loop.controller().AddObserver(&answers, condition::Identity(*kind));
    // Status 0 counts as success and 3 as failure.
    for (int status : {0, 3}) {
      auto c = std::make_shared<specification::inmemory::Condition>();
      c->PrivateType = specification::ConditionType::kExecuteExternal;
      c->PrivateExternal = probe.Exiting(status);
      base::Context ctx;
      auto id = kind->CanPerform(ctx, events::Environment(ctx), c);
      // ASSERT leaves only the lambda, so the size check after it stops the test before ids is
      // indexed.
      ASSERT_TRUE(id) << id.error().Message();
      ids.push_back(std::any_cast<std::string>(*id));
    }
  });
  ASSERT_EQ(ids.size(), 2u);
  ASSERT_TRUE(broadcast::testing::Eventually([&] { return answers.Got().size() == 2; }));
  auto got = answers.Got();
  // Two real processes can end in either order, so the true answer is sorted to the front.
  std::sort(got.begin(), got.end(), [](const Answer& a, const Answer& b) { return a.outcome > b.outcome; });
  EXPECT_EQ(got, (std::vector<Answer>{{ids[0], true}, {ids[1], false}}));
  loop.OnLoop([&] {
    loop.controller().RemoveObservationsBy(&answers);
    // The kind goes before the process service it refers to.
    kind.reset();
    processes.reset();
  });
}

}  // namespace
}  // namespace conditions::external

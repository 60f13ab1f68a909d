/*
 * Exercises the delayed answers of the running-processes kind on a real broadcast loop. Fixture
 * calls CanPerform on the loop and takes the ID it returns, while an observer collects the answers
 * posted later; the tests then match the two. A full-screen kind shares the loop, so that IDs can
 * be compared across kinds.
 */
#include "conditions/runningprocesses/runningprocesses.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "conditions/condition/condition_testing.h"
#include "conditions/fullscreen/fullscreen.h"
#include "platform/platform_testing.h"

namespace conditions::runningprocesses {
namespace {

using Answer = testing::Answers::Answer;
using Apps = std::vector<std::shared_ptr<internal::Application>>;

// One object stands in for the assistants of both kinds. The running-processes task calls it off
// the loop, so the tests set running before they evaluate.
struct FakeAssistants : Assistants, fullscreen::Assistants {
  base::Result<Apps> RunningApplications(const base::Context&) override { return running; }
  base::Result<bool> IsFullScreen(const base::Context&) override { return false; }
  base::Result<Apps> running = Apps{};
};

// A running-processes condition whose signatures cannot be read.
struct Unreadable : specification::ConditionRunningProcesses, std::enable_shared_from_this<Unreadable> {
  specification::Got<bool> Invert() const override { return {}; }
  specification::Got<specification::ConditionType> Type() const override {
    return {specification::ConditionType::kRunningProcesses, {}};
  }
  // shared_from_this needs an owning shared_ptr, so an Unreadable has to be made with make_shared.
  std::shared_ptr<specification::Condition> Type_() const override {
    return std::const_pointer_cast<Unreadable>(shared_from_this());
  }
  bool IsNil_() const override { return false; }
  specification::Got<specification::Collection> Processes(const base::Context&) const override {
    return {{}, base::New("processes unreadable")};
  }
};

// Sets nothing but the path; "/Applications/Notes.app" is enough to match a signature named
// "Notes".
std::shared_ptr<internal::Application> App(std::string path) {
  auto a = std::make_shared<internal::Application>();
  a->Path = std::move(path);
  return a;
}

// The kinds hold references to the loop's controller and to assistants, so those members are
// declared ahead of them and destroyed after them.
struct Fixture {
  Fixture() {
    auto& bc = *loop.controller();
    // The log is a member of the fixture, so the handler's shared_ptr gets a deleter that does
    // nothing.
    kind = runningprocesses::New(bc, assistants, base::Logger(std::shared_ptr<base::Handler>(&log, [](base::Handler*) {})));
    screen = fullscreen::New(bc, assistants, base::Logger());
    loop.OnLoop([&] {
      bc.AddObserver(&answers, condition::Identity(*kind));
      bc.AddObserver(&answers, condition::Identity(*screen));
    });
  }
  // The kinds go first, since a task still running may post an answer or write to the log. The
  // observer is then removed on the loop, before answers is destroyed.
  ~Fixture() {
    kind.reset();  // joins the tasks
    screen.reset();
    loop.OnLoop([&] { loop.controller()->RemoveObservationsBy(&answers); });
  }
  // CanPerform of kind on the loop: the ID, or the error's text.
  std::string Evaluate(condition::Controller& of, const std::shared_ptr<specification::Condition>& c) {
    // Filled in by the lambda on the loop and returned afterwards, which relies on OnLoop waiting
    // for the lambda to finish.
    std::string out;
    loop.OnLoop([&] {
      base::Context ctx;
      auto got = of.CanPerform(ctx, events::Environment(ctx), c);
      out = got ? std::any_cast<std::string>(*got) : "error: " + got.error().Message();
    });
    return out;
  }
  std::string Evaluate(std::string_view json) { return Evaluate(*kind, testing::Parse(json)); }
  // Answers come from a task on another thread, so this polls. It accepts more than n; the exact
  // comparisons in the tests catch extras.
  bool Answered(size_t n) {
    return platform::testing::Eventually([&] { return answers.Got().size() >= n; });
  }

  platform::testing::LogCapture log;
  platform::testing::LoopedBroadcasts loop;
  testing::Answers answers;
  FakeAssistants assistants;
  std::unique_ptr<Condition> kind;
  std::unique_ptr<fullscreen::Condition> screen;
};

// Two different names, so a single application cannot satisfy both.
constexpr std::string_view kNotesAndMail =
    R"({"type":"running processes","processes":[{"type":"name","name":"Notes","comparison":"equal to"},{"type":"name","name":"Mail","comparison":"equal to"}]})";

// One process-wide counter for every kind that answers later; a condition
// whose signatures cannot be read takes no ID.
TEST(RunningProcessesTest, ConsecutiveIDsAcrossKinds) {
  Fixture f;
  f.assistants.running = Apps{App("/Applications/Notes.app")};
  std::string first = f.Evaluate(*f.screen, testing::Parse(R"({"type":"full screen"})"));
  EXPECT_EQ(f.Evaluate(*f.kind, std::make_shared<Unreadable>()), "error: processes unreadable");
  // Fails at the type check, before any signature is read.
  EXPECT_EQ(f.Evaluate(R"({"type":"full screen"})"), "error: unexpected type");
  // A signature of no kind cannot be copied for the task.
  auto odd = std::make_shared<specification::inmemory::ProcessSignature>();
  odd->PrivateType = specification::ProcessSignatureType{9};
  auto broken = testing::Parse(R"({"type":"running processes"})");
  broken->PrivateProcesses = std::vector{odd};
  EXPECT_TRUE(f.Evaluate(*f.kind, broken).starts_with("error: "));
  std::string second = f.Evaluate(kNotesAndMail);
  // The three failed evaluations in between took no ID: if the first was 7, this one is 8.
  EXPECT_EQ(std::stoll(second), std::stoll(first) + 1);
  ASSERT_TRUE(f.Answered(2));
}

// Without a signature the answer is true, posted by CanPerform itself and
// delivered only at the end of its cycle.
TEST(RunningProcessesTest, NoSignatureHoldsAtTheEndOfTheCycle) {
  Fixture f;
  std::string id;
  f.loop.OnLoop([&] {
    base::Context ctx;
    auto got = f.kind->CanPerform(ctx, events::Environment(ctx), testing::Parse(R"({"type":"running processes"})"));
    ASSERT_TRUE(got);
    id = std::any_cast<std::string>(*got);
    // CanPerform has already posted the answer, but nothing is delivered while this call is still
    // on the loop.
    EXPECT_TRUE(f.answers.Got().empty());
  });
  // An empty turn of the loop gives the deferred answer its chance to arrive. No polling is
  // needed, as no task was started.
  f.loop.OnLoop([] {});
  EXPECT_EQ(f.answers.Got(), (std::vector<Answer>{{id, true}}));
}

TEST(RunningProcessesTest, EverySignatureMustMatchSomeApplication) {
  struct Case {
    std::string name;
    base::Result<Apps> running;
    bool outcome;
    // Text of an expected log line; empty means the log is not checked.
    std::string logged;
  };
  const auto notes = App("/Applications/Notes.app"), mail = App("/Applications/Mail.app");
  // With Notes alone, one of two signatures is matched, so the answer is false. When the
  // assistants fail, the list of applications stays empty, which gives false plus a logged error
  // instead of a failed evaluation.
  const std::vector<Case> cases = {
      {"one of two", Apps{notes}, false, ""},
      {"both, by two applications", Apps{mail, notes}, true, ""},
      {"nothing running", Apps{}, false, ""},
      {"no assistant answers", std::unexpected(base::New("no socket")), false, "assistants"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each case starts with no answers and an empty log, so the exact counts
    // below hold.
    Fixture f;
    f.assistants.running = c.running;
    std::string id = f.Evaluate(kNotesAndMail);
    // The task logs its errors before it posts, so once the answer is in, the log can be read.
    ASSERT_TRUE(f.Answered(1));
    EXPECT_EQ(f.answers.Got(), (std::vector<Answer>{{id, c.outcome}}));
    if (!c.logged.empty()) {
      EXPECT_EQ(f.log.With(c.logged).size(), 1u);
    }
  }

  // Both signatures matched by one application.
  Fixture f;
  // Signatures are counted, not applications: Notes satisfies both, so two of two match. The
  // second signature is in lower case and still matches.
  f.assistants.running = Apps{notes};
  std::string both = f.Evaluate(R"({"type":"running processes","processes":[{"type":"name","name":"Notes"},{"type":"localised name","localisedName":"notes"}]})");
  ASSERT_TRUE(f.Answered(1));
  EXPECT_EQ(f.answers.Got(), (std::vector<Answer>{{both, true}}));
}

}  // namespace
}  // namespace conditions::runningprocesses

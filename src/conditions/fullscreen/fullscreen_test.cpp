/*
 * Runs the kind with fake assistants, a fake clock and a looped broadcaster, so that the time
 * limit can be tested without waiting for it. The fixture evaluates on the loop, the kind's task
 * answers on its own thread, and the tests poll the gathered answers.
 */
#include "conditions/fullscreen/fullscreen.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "base/clock.h"
#include "conditions/condition/condition_testing.h"
#include "platform/platform_testing.h"

namespace conditions::fullscreen {
namespace {

using Answer = testing::Answers::Answer;

const base::Time kNow = base::Date(2026, base::Month::kMay, 4, 9, 0, 0, 0, base::UTC());

// Answers with `answer`; a silent one waits until its context ends.
struct FakeAssistants : Assistants {
  base::Result<bool> IsFullScreen(const base::Context& ctx) override {
    {
      // Locked because the task writes the deadline and the test reads it from another thread.
      std::lock_guard lock(mu);
      deadline = ctx.Deadline();
    }
    if (silent) {
      // Holds the task until the limit or a cancel ends the context; its error is then what the
      // kind logs.
      ctx.Done().Wait();
      return std::unexpected(ctx.Err());
    }
    return answer;
  }
  std::mutex mu;
  std::optional<base::Time> deadline;
  base::Result<bool> answer = false;
  bool silent = false;
};

struct Fixture {
  Fixture() {
    // The handler pointer has an empty deleter because the fixture owns log as a member.
    kind = New(*loop.controller(), assistants,
               base::Logger(std::shared_ptr<base::Handler>(&log, [](base::Handler*) {})));
    loop.OnLoop([&] { loop.controller()->AddObserver(&answers, condition::Identity(*kind)); });
  }
  ~Fixture() {
    // A minute is past the 10-second limit. Without it the join in the next step would wait for
    // good on a silent assistant.
    clock->Advance(base::Minute);  // a silent assistant's task ends
    kind.reset();                  // joins its tasks
    loop.OnLoop([&] { loop.controller()->RemoveObservationsBy(&answers); });
  }
  // CanPerform on the loop: the ID, or the error's text.
  std::string Evaluate(std::string_view json) {
    std::string out;
    loop.OnLoop([&] {
      auto got = kind->CanPerform(ctx, events::Environment(ctx), testing::Parse(json));
      out = got ? std::any_cast<std::string>(*got) : "error: " + got.error().Message();
    });
    return out;
  }
  bool Answered(size_t n) {
    return platform::testing::Eventually([&] { return answers.Got().size() >= n; });
  }

  std::shared_ptr<base::FakeClock> clock = std::make_shared<base::FakeClock>(kNow);
  // The kind's time-out is derived from this context and so follows the fake clock.
  base::Context ctx = base::WithClock(base::Background(), clock);
  platform::testing::LogCapture log;
  platform::testing::LoopedBroadcasts loop;
  testing::Answers answers;
  FakeAssistants assistants;
  std::unique_ptr<Condition> kind;
};

TEST(FullScreenTest, AnswersLaterWithItsID) {
  struct Case {
    base::Result<bool> answer;
    bool outcome;
    size_t logged;
  };
  // An error counts as not full screen and leaves one log entry; either plain answer leaves none.
  const std::vector<Case> cases = {
      {true, true, 0}, {false, false, 0}, {std::unexpected(base::New("no socket")), false, 1}};
  for (const Case& c : cases) {
    Fixture f;
    f.assistants.answer = c.answer;
    std::string id = f.Evaluate(R"({"type":"full screen"})");
    ASSERT_FALSE(id.starts_with("error")) << id;
    ASSERT_TRUE(f.Answered(1));
    EXPECT_EQ(f.answers.Got(), (std::vector<Answer>{{id, c.outcome}}));
    EXPECT_EQ(f.log.With("assistants").size(), c.logged);
    // Bounded by 10 seconds of the evaluation's clock.
    std::lock_guard lock(f.assistants.mu);
    EXPECT_EQ(f.assistants.deadline, kNow.Add(10 * base::Second));
  }
  Fixture f;
  EXPECT_EQ(f.Evaluate(R"({"type":"running processes"})"), "error: unexpected type");
}

TEST(FullScreenTest, ASilentAssistantAnswersFalseAfterTenSeconds) {
  Fixture f;
  f.assistants.silent = true;
  std::string id = f.Evaluate(R"({"type":"full screen"})");
  // The task's time-out waits on the fake clock.
  ASSERT_TRUE(platform::testing::Eventually([&] { return f.clock->PendingTimers() > 0; }));
  EXPECT_TRUE(f.answers.Got().empty());
  // The timer has to exist before this. Set after the advance, it would be due at 09:00:20 while
  // the clock still stood at 09:00:10.
  f.clock->Advance(10 * base::Second);
  ASSERT_TRUE(f.Answered(1));
  EXPECT_EQ(f.answers.Got(), (std::vector<Answer>{{id, false}}));
  auto logged = f.log.With("assistants");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].attrs["error"].find("deadline"), std::string::npos) << logged[0].attrs["error"];
}

}  // namespace
}  // namespace conditions::fullscreen

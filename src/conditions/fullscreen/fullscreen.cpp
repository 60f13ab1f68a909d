/*
 * Hands the question to a task and returns at once with an ID; the task asks the assistants under
 * a time limit and posts its answer for that ID. The assistants are reached through a small
 * interface, which FromAssistants fills with the engine's service.
 */
#include "conditions/fullscreen/fullscreen.h"

#include <string>
#include <utility>

#include "assistants/assistants.h"

namespace conditions::fullscreen {

namespace {

// How long a task waits for the assistants' answers.
const base::Duration kAssistantsLimit = 10 * base::Second;

class assistantService final : public Assistants {
 public:
  explicit assistantService(assistants::Controller& a) : a_(a) {}
  base::Result<bool> IsFullScreen(const base::Context& ctx) override { return a_.IsFullScreen(ctx); }

 private:
  assistants::Controller& a_;
};

}  // namespace

std::unique_ptr<Assistants> FromAssistants(assistants::Controller& assistants) {
  return std::make_unique<assistantService>(assistants);
}

Condition::Condition(broadcast::BroadcastController& broadcast, Assistants& assistants, base::Logger logger)
    : Simple(broadcast, std::move(logger)), assistants_(assistants) {}

// Tasks hold this and use members and the base's broadcast, so they finish before any of those is
// destroyed.
Condition::~Condition() { tasks_.Join(); }

std::unique_ptr<Condition> New(broadcast::BroadcastController& broadcast, Assistants& assistants,
                               base::Logger logger) {
  return std::make_unique<Condition>(broadcast, assistants, std::move(logger));
}

base::Result<std::any> Condition::CanPerform(const base::Context& ctx, const events::Environment&,
                                             const std::shared_ptr<specification::Condition>& c) {
  if (auto view = condition::KindView<specification::ConditionFullScreen>(c); !view) {
    return std::unexpected(view.error());
  }
  std::string id = condition::DelayedID();
  // ctx and id are copied because the task can run on after CanPerform has returned.
  tasks_.Go([this, ctx, id] {
    // The evaluator's context: when it gives up on the pass, the request
    // ends at once and the answer is still posted.
    auto [bounded, cancel] = base::WithTimeout(ctx, kAssistantsLimit);
    // A failed or timed-out request is logged and answers false.
    bool full = false;
    if (auto answer = assistants_.IsFullScreen(bounded)) {
      full = *answer;
    } else {
      Logger.Error(ctx, "assistants", "error", answer.error());
    }
    // Posted with ctx, since bounded may have run out by now.
    NotifyDelayedEvaluationAs(ctx, condition::Identity(*this), id, full);
    cancel();
  });
  return std::any(id);
}

}  // namespace conditions::fullscreen

// The "running processes" condition: holds when every process signature of
// the condition matches at least one application running in a graphical
// session. Like "full screen" it answers later: CanPerform gives a delayed
// evaluation ID and a task of the kind's own asks the per-user assistants,
// bounded by 10 seconds, and posts the answer deferred. A condition without
// signatures holds at once; its answer is still posted deferred, so that it
// reaches the evaluator after the ID has.
#pragma once

#include <memory>
#include <vector>

#include "base/tasks.h"
#include "conditions/condition/condition.h"
#include "internal/application.h"

namespace assistants {
class Controller;
}  // namespace assistants

namespace conditions::runningprocesses {

class Assistants {
 public:
  virtual ~Assistants() = default;
  // Any thread.
  virtual base::Result<std::vector<std::shared_ptr<internal::Application>>> RunningApplications(
      const base::Context& ctx) = 0;
};

// The engine's assistant service as Assistants.
std::unique_ptr<Assistants> FromAssistants(assistants::Controller& assistants);

// No behaviour: the evaluator asks it in its delayed pass.
class Condition final : public condition::Simple<0> {
 public:
  // assistants outlives the kind.
  Condition(broadcast::BroadcastController& broadcast, Assistants& assistants, base::Logger logger);
  // Waits for the tasks still asking.
  ~Condition() override;

  base::Result<std::any> CanPerform(const base::Context& ctx, const events::Environment& env,
                                    const std::shared_ptr<specification::Condition>& condition) override;

 private:
  Assistants& assistants_;
  base::Tasks tasks_;  // last: joined before anything they use goes
};

std::unique_ptr<Condition> New(broadcast::BroadcastController& broadcast, Assistants& assistants,
                               base::Logger logger);

}  // namespace conditions::runningprocesses

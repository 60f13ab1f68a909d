// The "full screen" condition: holds when some graphical session reports an
// application in full-screen mode. Asking the per-user assistants takes
// requests over their sockets, so the kind answers later: CanPerform gives a
// delayed evaluation ID at once and a task of the kind's own asks the
// assistants, bounded by 10 seconds, and posts the answer deferred.
#pragma once

#include <memory>

#include "base/tasks.h"
#include "conditions/condition/condition.h"

namespace assistants {
class Controller;
}  // namespace assistants

namespace conditions::fullscreen {

class Assistants {
 public:
  virtual ~Assistants() = default;
  // Any thread.
  virtual base::Result<bool> IsFullScreen(const base::Context& ctx) = 0;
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

}  // namespace conditions::fullscreen

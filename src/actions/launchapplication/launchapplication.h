// The "launch application" action: asks the per-user assistants chosen by
// the description's user to launch the application it describes. The rest
// of the list goes on at once.
#pragma once

#include <memory>

#include "actions/action/action.h"

namespace assistants {
class Controller;
}  // namespace assistants

namespace actions::launchapplication {

class Assistants {
 public:
  virtual ~Assistants() = default;
  virtual base::Error LaunchApplication(const base::Context& ctx,
                                        const std::shared_ptr<specification::ApplicationDescription>& description) = 0;
};

// The engine's assistant service as Assistants.
std::unique_ptr<Assistants> FromAssistants(assistants::Controller& assistants);

class Action final : public action::Base {
 public:
  // assistants outlives the kind.
  Action(broadcast::BroadcastController& broadcast, Assistants& assistants, base::Logger logger);
  base::Error Perform(const base::Context& ctx, action::PerformanceContext& performance,
                      const action::ActionPtr& action) override;

 private:
  Assistants& assistants_;
};

std::unique_ptr<Action> New(broadcast::BroadcastController& broadcast, Assistants& assistants, base::Logger logger);

}  // namespace actions::launchapplication

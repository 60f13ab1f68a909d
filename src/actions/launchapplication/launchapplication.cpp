#include "actions/launchapplication/launchapplication.h"

#include <utility>

#include "assistants/assistants.h"
#include "base/json/json.h"

namespace actions::launchapplication {

namespace {

class assistantService final : public Assistants {
 public:
  explicit assistantService(assistants::Controller& a) : a_(a) {}
  base::Error LaunchApplication(const base::Context& ctx,
                                const std::shared_ptr<specification::ApplicationDescription>& d) override {
    return a_.LaunchApplication(ctx, d);
  }

 private:
  assistants::Controller& a_;
};

}  // namespace

std::unique_ptr<Assistants> FromAssistants(assistants::Controller& assistants) {
  return std::make_unique<assistantService>(assistants);
}

Action::Action(broadcast::BroadcastController& broadcast, Assistants& assistants, base::Logger logger)
    : action::Base(broadcast, std::move(logger)), assistants_(assistants) {}

std::unique_ptr<Action> New(broadcast::BroadcastController& broadcast, Assistants& assistants, base::Logger logger) {
  return std::make_unique<Action>(broadcast, assistants, std::move(logger));
}

base::Error Action::Perform(const base::Context& ctx, action::PerformanceContext&, const action::ActionPtr& action) {
  auto view = QK_TRY(action::KindView<specification::ActionLaunchApplication>(action));
  QK_GET(description, view->ApplicationDescription(ctx));
  if (!description || *description == nullptr) return base::New("missing application description");
  QK_RETURN_IF_ERROR(assistants_.LaunchApplication(ctx, *description));
  // The log shows the description as the assistants were sent it.
  auto described = base::json::Marshal(*description);
  Logger.Info(ctx, "delegated action launch application to assistants", "application",
              described ? *described : described.error().Message());
  return {};
}

}  // namespace actions::launchapplication

#include "conditions/runningprocesses/runningprocesses.h"

#include <string>
#include <utility>

#include "assistants/assistants.h"
#include "comparison/comparison.h"
#include "internal/copies/copies.h"
#include "internal/utilities.h"
#include "specification/inmemory/records.h"

namespace conditions::runningprocesses {

namespace {

// How long a task waits for the assistants' answers.
const base::Duration kAssistantsLimit = 10 * base::Second;

class assistantService final : public Assistants {
 public:
  explicit assistantService(assistants::Controller& a) : a_(a) {}
  base::Result<std::vector<std::shared_ptr<internal::Application>>> RunningApplications(
      const base::Context& ctx) override {
    return a_.RunningApplications(ctx);
  }

 private:
  assistants::Controller& a_;
};

using Signatures = std::vector<std::shared_ptr<specification::inmemory::ProcessSignature>>;

// The condition's signatures, as copies of its own: the task that uses them
// must not share the record with the run loop.
base::Result<Signatures> readSignatures(const base::Context& ctx,
                                        const specification::ConditionRunningProcesses& view,
                                        const base::Logger& logger) {
  QK_GET(processes, view.Processes(ctx));
  if (!processes || *processes == nullptr) return Signatures{};
  auto& collection = **processes;
  auto signatures = internal::InMemoryProcessSignatureSlice(ctx, &collection);
  internal::DeferClose(ctx, collection, logger, "processes");
  return signatures;
}

}  // namespace

std::unique_ptr<Assistants> FromAssistants(assistants::Controller& assistants) {
  return std::make_unique<assistantService>(assistants);
}

Condition::Condition(broadcast::BroadcastController& broadcast, Assistants& assistants, base::Logger logger)
    : Simple(broadcast, std::move(logger)), assistants_(assistants) {}

Condition::~Condition() { tasks_.Join(); }

std::unique_ptr<Condition> New(broadcast::BroadcastController& broadcast, Assistants& assistants,
                               base::Logger logger) {
  return std::make_unique<Condition>(broadcast, assistants, std::move(logger));
}

base::Result<std::any> Condition::CanPerform(const base::Context& ctx, const events::Environment&,
                                             const std::shared_ptr<specification::Condition>& c) {
  auto view = QK_TRY(condition::KindView<specification::ConditionRunningProcesses>(c));
  // Read before an ID is taken: a condition that cannot be read takes none.
  Signatures signatures = QK_TRY(readSignatures(ctx, *view, Logger));
  std::string id = condition::DelayedID();
  if (signatures.empty()) {
    NotifyDelayedEvaluationAs(ctx, condition::Identity(*this), id, true);
    return std::any(id);
  }
  tasks_.Go([this, ctx, id, signatures = std::move(signatures)] {
    // The evaluator's context: when it gives up on the pass, the request
    // ends at once and the answer is still posted.
    auto [bounded, cancel] = base::WithTimeout(ctx, kAssistantsLimit);
    std::vector<std::shared_ptr<internal::Application>> running;
    if (auto apps = assistants_.RunningApplications(bounded)) {
      running = std::move(*apps);
    } else {
      Logger.Error(ctx, "assistants", "error", apps.error());
    }
    // Every pair is compared, so that every comparison error is logged.
    std::vector<base::Error> errs;
    size_t matched = 0;
    for (const auto& signature : signatures) {
      bool found = false;
      for (const auto& app : running) {
        auto same = comparison::CompareApplicationWithSignature(ctx, app.get(), signature, Logger);
        if (!same) {
          errs.push_back(same.error());
        } else if (*same) {
          found = true;
        }
      }
      if (found) ++matched;
    }
    if (!errs.empty()) Logger.Error(ctx, "comparisons", "error", base::Join(errs));
    NotifyDelayedEvaluationAs(ctx, condition::Identity(*this), id, matched == signatures.size());
    cancel();
  });
  return std::any(id);
}

}  // namespace conditions::runningprocesses

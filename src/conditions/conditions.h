// The criteria evaluator: decides whether an event's criteria hold when one
// of its triggers fires.
//
// Immediate kinds are asked first, in order, and the requirement ("all",
// "at least one", "none") decides as soon as it can. When they leave it open
// and time-aware kinds were set aside, each of those is asked with a
// cancellable context of this evaluation and answers with an evaluation ID;
// CanPerform then returns a conditions ID ("1", "2", ... per evaluator) and,
// once the answers decide, posts "conditions.canperform" with that ID and
// the outcome, as itself. Everything runs on the run-loop thread.
#pragma once

#include <any>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "broadcast/broadcast.h"
#include "conditions/condition/condition.h"
#include "events/events.h"
#include "specification/enumerations.h"
#include "specification/interfaces.h"

namespace conditions {

class Conditions final : public broadcast::ScopedObserver {
 public:
  explicit Conditions(broadcast::BroadcastController& broadcast);
  ~Conditions() override;
  Conditions(const Conditions&) = delete;
  Conditions& operator=(const Conditions&) = delete;

  // "nil %q controller", "duplicate %q controller".
  base::Error AddController(specification::ConditionType type, std::shared_ptr<condition::Controller> controller);
  // The kind registered under type, or null.
  std::shared_ptr<condition::Controller> Controller(specification::ConditionType type) const;

  // A bool (the outcome) or a std::string (a conditions ID whose outcome is
  // posted later). Absent criteria give false.
  base::Result<std::any> CanPerform(const base::Context& ctx, const events::Environment& env,
                                    const std::shared_ptr<specification::Criteria>& criteria);

  // The kinds' answers.
  base::Error BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController& controller,
                                   broadcast::Broadcaster broadcaster, std::string_view name,
                                   const broadcast::Info& info) override;

  // Open evaluations (for tests and logs).
  size_t Open() const { return delayed_.size(); }

 private:
  // One open evaluation of one event's criteria.
  struct delayedLoop {
    std::string id;
    specification::Requires requires_;
    int64_t conditionsPassed = 0;
    int64_t conditionsFailed = 0;
    base::CancelFunc resolved;
    std::map<std::string, bool> pending;  // evaluation ID -> invert flag
  };

  broadcast::BroadcastController& broadcast_;
  std::map<specification::ConditionType, std::shared_ptr<condition::Controller>> conditions_;
  int64_t delayedCount_ = 0;
  std::map<std::string, std::unique_ptr<delayedLoop>> delayed_;
};

std::unique_ptr<Conditions> New(broadcast::BroadcastController& broadcast);

}  // namespace conditions

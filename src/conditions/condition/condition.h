// What every condition kind shares: the controller interface the criteria
// evaluator asks, and the common part (Base) with the kind's behaviours and
// the posting of evaluation answers.
//
// An "immediate" kind answers CanPerform with a bool at once. Any other kind
// ("time aware") starts an evaluation, answers with its evaluation ID (a
// text) and later posts "conditions.canperform" with that ID and the
// outcome, as itself. A kind that knows its outcome while still inside
// CanPerform posts it deferred (NotifyDelayedEvaluationAs): an answer
// delivered at once would reach the evaluator before the evaluation is
// registered. Everything runs on the run-loop thread.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "broadcast/broadcast.h"
#include "broadcast/scoped.h"
#include "events/events.h"
#include "specification/interfaces.h"
#include "specification/kind.h"

namespace conditions::condition {

// The evaluation notification and its info keys.
inline constexpr std::string_view kCanPerform = "conditions.canperform";
inline constexpr std::string_view kIDKey = "conditions.id";
inline constexpr std::string_view kEvaluationKey = "conditions.evaluation";

// A set of behaviour flags.
struct Behaviour {
  static constexpr uint8_t kImmediate = 1;
  static constexpr uint8_t kTimeAware = 2;
  uint8_t bits = 0;

  bool Has(uint8_t flag) const { return (bits & flag) != 0; }
  // "immediate", "time aware", else "unknown(N)".
  std::string String() const;
};

class Controller {
 public:
  virtual ~Controller() = default;
  virtual Behaviour Behaviours() const = 0;
  // A bool (immediate kinds) or an evaluation ID as std::string.
  virtual base::Result<std::any> CanPerform(const base::Context& ctx, const events::Environment& env,
                                            const std::shared_ptr<specification::Condition>& condition) = 0;
};

// The broadcaster a controller is known by: its most-derived address.
using broadcast::Identity;

class Base : public Controller {
 public:
  using Hook = std::function<base::Error(const base::Context& ctx)>;

  Base(broadcast::BroadcastController& broadcast, base::Logger logger);

  broadcast::BroadcastController& Broadcast;
  base::Logger Logger;
  Hook DidCreate;
  Hook DidRelease;

  void AddBehaviour(uint8_t flags) { behaviour_.bits |= flags; }
  Behaviour Behaviours() const override { return behaviour_; }
  base::Error Create(const base::Context& ctx);
  base::Error Release(const base::Context& ctx);
  // False: the answer of a kind that gives none of its own.
  base::Result<std::any> CanPerform(const base::Context& ctx, const events::Environment& env,
                                    const std::shared_ptr<specification::Condition>& condition) override;

  // Posts "conditions.canperform" with the evaluation ID and outcome, at
  // once or deferred to the end of the run-loop cycle.
  void NotifyEvaluationAs(const base::Context& ctx, broadcast::Broadcaster broadcaster, const std::string& id,
                          bool outcome);
  void NotifyDelayedEvaluationAs(const base::Context& ctx, broadcast::Broadcaster broadcaster,
                                 const std::string& id, bool outcome);

 private:
  Behaviour behaviour_;
};

std::unique_ptr<Base> NewBase(broadcast::BroadcastController& broadcast, base::Logger logger);

// A kind with fixed behaviours that only answers CanPerform; made by
// New<Kind>(broadcast, logger).
template <uint8_t Flags>
class Simple : public Base {
 public:
  Simple(broadcast::BroadcastController& broadcast, base::Logger logger) : Base(broadcast, std::move(logger)) {
    if (Flags != 0) AddBehaviour(Flags);
  }
};

template <class Kind>
std::unique_ptr<Kind> New(broadcast::BroadcastController& broadcast, base::Logger logger) {
  return std::make_unique<Kind>(broadcast, std::move(logger));
}

inline constexpr uint8_t kImmediate = Behaviour::kImmediate;
inline constexpr uint8_t kImmediateTimeAware = Behaviour::kImmediate | Behaviour::kTimeAware;

// The condition's kind view as View; "unexpected type" for no condition or
// another kind's view.
using specification::KindView;

// A kind that answers at once from its own view of the condition: it reads
// that view and leaves the answer to Answer. Made like Simple.
template <uint8_t Flags, class View>
class Immediate : public Simple<Flags> {
 public:
  using Simple<Flags>::Simple;

  base::Result<std::any> CanPerform(const base::Context& ctx, const events::Environment& env,
                                    const std::shared_ptr<specification::Condition>& condition) final {
    auto view = QK_TRY(KindView<View>(condition));
    return std::any(QK_TRY(Answer(ctx, env, *view)));
  }

 protected:
  virtual base::Result<bool> Answer(const base::Context& ctx, const events::Environment& env, View& view) = 0;
};

// The next evaluation ID of the time-aware kinds: "1", "2", ... from one
// process-wide counter. Run loop only.
std::string DelayedID();

}  // namespace conditions::condition

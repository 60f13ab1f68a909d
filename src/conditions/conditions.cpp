/*
 * Evaluates criteria by counting passed and failed conditions and applying one rule, decide, to
 * the counts. CanPerform takes the immediate conditions first and returns a bool if they settle
 * the matter; otherwise it starts the set-aside conditions and keeps the counts in delayed_ under
 * a new conditions ID. BroadcasterDidNotify later matches a posted evaluation ID to its open
 * entry, continues those counts and posts the outcome once. Controllers have to be added
 * beforehand, since a condition whose type has none fails the whole question.
 */
#include "conditions/conditions.h"

#include <utility>
#include <vector>

#include "base/log.h"
#include "common/specification/runtime/core/iterator.h"
#include "internal/utilities.h"

namespace conditions {

namespace runtime = common::specification::runtime;

namespace {

// The requirement rule over the counts so far: the outcome, and whether it is
// final whatever the remaining conditions answer.
struct Decision {
  bool outcome = false;
  bool final = false;
};

// Under "all", passed 2 and failed 0 give {true, false}: it holds so far, but a later failure can
// still turn it. With failed 1 the result is {false, true}. With both counts 0, "all" and "none"
// hold and "at least one" does not, which is the outcome for an empty list.
base::Result<Decision> decide(specification::Requires requires_, int64_t passed, int64_t failed) {
  if (requires_ == specification::Requires::kAll) return Decision{failed == 0, failed > 0};
  if (requires_ == specification::Requires::kAtLeastOne) return Decision{passed > 0, passed > 0};
  if (requires_ == specification::Requires::kNone) return Decision{passed == 0, passed > 0};
  return std::unexpected(base::Errorf("unknown requirement %q", requires_.String()));
}

// A controller's answer in messages, as %q would write it.
std::string answerText(const std::any& answer) {
  // The pointer form of any_cast gives null for another type instead of throwing, so the types can
  // be tried in turn.
  if (const auto* b = std::any_cast<bool>(&answer)) return *b ? "true" : "false";
  if (const auto* s = std::any_cast<std::string>(&answer)) return *s;
  if (const auto* i = std::any_cast<int64_t>(&answer)) return std::to_string(*i);
  return "%!q(" + broadcast::ValueTypeName(answer) + ")";
}

struct setAside {
  std::shared_ptr<specification::Condition> condition;
  std::shared_ptr<condition::Controller> controller;
  bool invert = false;
};

}  // namespace

Conditions::Conditions(broadcast::BroadcastController& broadcast)
    : ScopedObserver(broadcast), broadcast_(broadcast) {}

Conditions::~Conditions() {
  // Cancels the contexts of evaluations still open, so that their kinds can stop; no outcome is
  // posted for them.
  for (auto& [id, loop] : delayed_) loop->resolved();
}

std::unique_ptr<Conditions> New(broadcast::BroadcastController& broadcast) {
  return std::make_unique<Conditions>(broadcast);
}

std::shared_ptr<condition::Controller> Conditions::Controller(specification::ConditionType type) const {
  auto it = conditions_.find(type);
  return it == conditions_.end() ? nullptr : it->second;
}

base::Error Conditions::AddController(specification::ConditionType type,
                                      std::shared_ptr<condition::Controller> controller) {
  if (controller == nullptr) return base::Errorf("nil %q controller", type.String());
  if (conditions_.contains(type)) return base::Errorf("duplicate %q controller", type.String());
  // Has to come before the move below, which leaves controller null.
  broadcast_.AddObserver(this, condition::Identity(*controller), {std::string(condition::kCanPerform)});
  conditions_.emplace(type, std::move(controller));
  return {};
}

base::Result<std::any> Conditions::CanPerform(const base::Context& ctx, const events::Environment& env,
                                              const std::shared_ptr<specification::Criteria>& criteria) {
  // Absent criteria do not hold, unlike criteria with an empty list, which hold under "all".
  if (criteria == nullptr || criteria->IsNil_()) return std::any(false);
  QK_GET(requires_, criteria->Requires());
  specification::Requires requirement = requires_.value_or(specification::Requires::kAll);

  // The list is read whole first; its source is closed when the call ends.
  QK_GET(listed, criteria->Conditions(ctx));
  std::vector<std::shared_ptr<specification::Condition>> list;
  if (listed && *listed) {
    runtime::IteratorCloser& source = **listed;
    auto read = runtime::Slice<std::shared_ptr<specification::Condition>>(ctx, &source);
    internal::DeferClose(ctx, source, base::Logger(), "conditions");
    if (read.err) return std::unexpected(read.err);
    list = std::move(read.list);
  }

  int64_t passed = 0, failed = 0;
  std::vector<setAside> later;
  for (const auto& c : list) {
    QK_GET(invert, c->Invert());
    QK_GET(type, c->Type());
    auto found = type ? conditions_.find(*type) : conditions_.end();
    if (found == conditions_.end()) return std::unexpected(specification::ErrUnexpectedKind);
    const std::shared_ptr<condition::Controller>& controller = found->second;
    bool inverted = invert.value_or(false);

    // Set aside even when listed first: asking it starts an evaluation, which is wasted if an
    // immediate condition decides.
    if (!controller->Behaviours().Has(condition::Behaviour::kImmediate)) {
      later.push_back({c, controller, inverted});
      continue;
    }
    std::any answer = QK_TRY(controller->CanPerform(ctx, env, c));
    const bool* holds = std::any_cast<bool>(&answer);
    if (holds == nullptr) return std::unexpected(base::Errorf("unexpected %q", answerText(answer)));
    (*holds != inverted ? passed : failed)++;
    Decision d = QK_TRY(decide(requirement, passed, failed));
    if (d.final) return std::any(d.outcome);
  }
  if (later.empty()) {
    Decision d = QK_TRY(decide(requirement, passed, failed));
    return std::any(d.outcome);
  }

  // One child context covers all the evaluations started here, so a single cancel reaches them
  // when one fails to start or when the outcome is known.
  auto [child, cancel] = base::WithCancel(ctx);
  auto loop = std::make_unique<delayedLoop>();
  loop->requires_ = requirement;
  loop->conditionsPassed = passed;
  loop->conditionsFailed = failed;
  loop->resolved = cancel;
  for (const setAside& s : later) {
    auto answer = s.controller->CanPerform(child, env, s.condition);
    if (!answer) {
      cancel();
      return std::unexpected(answer.error());
    }
    const auto* id = std::any_cast<std::string>(&*answer);
    if (id == nullptr) {
      cancel();
      return std::unexpected(base::Errorf("unexpected %q", answerText(*answer)));
    }
    // The flag is kept because the posted answer carries just the ID and the outcome before
    // inversion.
    loop->pending[*id] = s.invert;
  }
  loop->id = std::to_string(++delayedCount_);
  std::string id = loop->id;
  // Registered last: an answer arriving before this line finds no entry and is refused as unknown.
  delayed_.emplace(id, std::move(loop));
  return std::any(id);
}

base::Error Conditions::BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController&,
                                             broadcast::Broadcaster, std::string_view name,
                                             const broadcast::Info& info) {
  if (name != condition::kCanPerform) return broadcast::ErrUnexpectedNotification;
  const std::any* idValue = info.Find(condition::kIDKey);
  if (idValue == nullptr) return base::New("missing id");
  const auto* id = std::any_cast<std::string>(idValue);
  if (id == nullptr) return base::Errorf("malformed id %q", answerText(*idValue));
  const std::any* outcomeValue = info.Find(condition::kEvaluationKey);
  if (outcomeValue == nullptr) return base::New("missing evaluation");
  const auto* outcome = std::any_cast<bool>(outcomeValue);
  if (outcome == nullptr) return base::Errorf("malformed evaluation %q", answerText(*outcomeValue));

  // delayed_ is keyed by conditions ID while the notification carries an evaluation ID, so the
  // pending maps are searched.
  auto open = delayed_.begin();
  for (; open != delayed_.end(); ++open) {
    if (open->second->pending.contains(*id)) break;
  }
  if (open == delayed_.end()) return base::Errorf("unknown %q", *id);
  delayedLoop& loop = *open->second;
  bool inverted = loop.pending[*id];
  // Removed so that a repeated answer with this ID is not counted twice.
  loop.pending.erase(*id);
  (*outcome != inverted ? loop.conditionsPassed : loop.conditionsFailed)++;

  auto d = decide(loop.requires_, loop.conditionsPassed, loop.conditionsFailed);
  if (!d) {
    loop.resolved();
    delayed_.erase(open);
    return d.error();
  }
  // Waits while the outcome is open and answers are missing. Once the last answer is in, a
  // non-final outcome stands: "all" with passed 2 and failed 0 gives true.
  if (!d->final && !loop.pending.empty()) return {};
  // Copied because erasing the entry destroys loop and its id.
  std::string conditionsID = loop.id;
  loop.resolved();
  delayed_.erase(open);
  broadcast_.Post(ctx, this, condition::kCanPerform,
                  broadcast::Info{{std::string(condition::kIDKey), conditionsID},
                                  {std::string(condition::kEvaluationKey), d->outcome}});
  return {};
}

}  // namespace conditions

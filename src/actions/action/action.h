// What every action kind shares: the controller interface the performer
// calls, what a kind learns of the performance it runs in, and the common
// part (Base).
//
// Base settles two things for the kinds. Whether an action requires a
// trigger: the performer then moves the rest of the list into a continuation
// event that waits for the triggers the action supplies. And lengthy
// actions: work that outlasts its call on the run loop runs on a thread the
// base owns, and its end is announced with "kivo.tarnwick.action." followed
// by the performance ID, posted deferred as the kind's lengthy broadcaster.
// The base's own triggers for the continuation are a notification trigger
// waiting for exactly that name and a start-up trigger, in case the machine
// went down first.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "broadcast/broadcast.h"
#include "specification/interfaces.h"
#include "specification/scalars.h"
#include "specification/kind.h"

namespace actions::action {

// The prefix of the notification that ends a lengthy action.
inline constexpr std::string_view kLengthyNotificationPrefix = "kivo.tarnwick.action.";

// What a kind learns of the performance that runs it.
class PerformanceContext {
 public:
  virtual ~PerformanceContext() = default;
  // The performance ID of this run of the list.
  virtual base::Result<std::string> ActionID(const base::Context& ctx) = 0;
  // The performance ID that the continuation event made in this run ends;
  // empty until it is made.
  virtual base::Result<std::string> ContinuationActionID(const base::Context& ctx) = 0;
  // The continuation event made in this run; empty until it is made.
  virtual base::Result<specification::UniqueID> ContinuationEventID(const base::Context& ctx) = 0;
  // The event whose list is performed.
  virtual base::Result<specification::UniqueID> EventID(const base::Context& ctx) = 0;
  // The action after the current one; null after the last.
  virtual base::Result<std::shared_ptr<specification::Action>> NextAction(const base::Context& ctx) = 0;
};

using ActionPtr = std::shared_ptr<specification::Action>;

// The action's kind view as View; "unexpected type" for no action or another
// kind's view.
using specification::KindView;
using TriggerList = std::vector<std::shared_ptr<specification::Trigger>>;

class Controller {
 public:
  virtual ~Controller() = default;
  virtual base::Result<TriggerList> CreateTriggers(const base::Context& ctx, PerformanceContext& performance,
                                                   const ActionPtr& action) = 0;
  virtual base::Error Perform(const base::Context& ctx, PerformanceContext& performance, const ActionPtr& action) = 0;
  virtual base::Result<bool> RequiresTrigger(const base::Context& ctx, const ActionPtr& action) = 0;
};

class Base : public Controller {
 public:
  Base(broadcast::BroadcastController& broadcast, base::Logger logger);
  // Joins the lengthy work still running.
  ~Base() override;
  Base(const Base&) = delete;
  Base& operator=(const Base&) = delete;

  broadcast::BroadcastController& Broadcast;
  base::Logger Logger;

  // Set when the kind is built.
  void AlwaysRequiresTrigger(bool always) { requiresTrigger_ = always; }
  void LengthyTriggersAs(broadcast::Broadcaster as) { lengthyPostAs_ = as; }

  // The lengthy triggers ("not implemented" without a lengthy broadcaster).
  base::Result<TriggerList> CreateTriggers(const base::Context& ctx, PerformanceContext& performance,
                                           const ActionPtr& action) override;
  // Nothing; "unexpected type" for no action.
  base::Error Perform(const base::Context& ctx, PerformanceContext& performance, const ActionPtr& action) override;
  base::Result<bool> RequiresTrigger(const base::Context& ctx, const ActionPtr& action) override;

  // Records a lengthy action under a new "lengthy/N" ID and runs work on a
  // thread of the base; its end is recorded, and announced, whether the work
  // succeeded or failed. Returns at once. Run loop only. The base owns the
  // thread and joins it when it goes, after the kind's own part is gone:
  // work uses nothing of the kind (it captures what it needs, by value or
  // as references to what outlives the kind).
  base::Error PerformLengthyAction(const base::Context& ctx, PerformanceContext& performance,
                                   std::function<base::Error()> work);
  base::Error DidStartLengthyActionWithNotifyingID(const base::Context& ctx, PerformanceContext& performance,
                                                   const std::string& notifyingID);
  // Any thread.
  base::Error DidFinishLengthyActionWithNotifyingID(const base::Context& ctx, const std::string& notifyingID);

  // Waits for every lengthy work started so far.
  void JoinLengthyActions();

 private:
  struct worker {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  bool requiresTrigger_ = false;
  std::optional<broadcast::Broadcaster> lengthyPostAs_;
  std::mutex lengthyMutex_;
  std::optional<std::map<std::string, std::string>> lengthyActions_;  // notifying ID -> performance ID
  std::mutex workersMutex_;
  std::list<worker> workers_;
};

std::unique_ptr<Base> NewBase(broadcast::BroadcastController& broadcast, base::Logger logger);

// The event and performance a warning belongs to: the continuation event and
// the performance it ends (continuation true) for the action that requires a
// trigger, else the event and this performance.
struct Identifiers {
  specification::UniqueID eventID;
  std::string actionID;
  bool continuation = false;
};
base::Result<Identifiers> PerformanceIdentifiers(const base::Context& ctx, PerformanceContext& performance);

}  // namespace actions::action

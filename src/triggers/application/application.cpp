/*
 * Fires application triggers from reports of applications that were launched or terminated. The
 * first trigger added makes the kind observe the merger and start it, and removing the last one
 * undoes both. A report arrives in BroadcasterDidNotify, is walked application by application
 * against the queued triggers, and the IDs that match are posted once the walk is over. An error
 * in reading one trigger is collected and returned at the end, while a trigger of a wrong kind
 * ends the pass.
 */
#include "triggers/application/application.h"

#include <string>
#include <utility>
#include <vector>

#include "assistants/applications.h"
#include "comparison/comparison.h"

namespace triggers::application {

namespace {

// Adapts the engine's merger to the Applications interface by passing the calls on. It holds a
// reference and owns nothing, so the merger must outlive it.
class merger final : public Applications {
 public:
  explicit merger(assistants::Applications& a) : a_(a) {}
  base::Error Start() override { return a_.Start(); }
  base::Error Stop() override { return a_.Stop(); }
  // The merger posts under its own address.
  broadcast::Broadcaster Broadcaster() const override { return &a_; }

 private:
  assistants::Applications& a_;
};

const std::vector<std::string> kChangeNames = {std::string(assistants::kApplicationsDidChange)};

}  // namespace

std::unique_ptr<Applications> FromApplications(assistants::Applications& applications) {
  return std::make_unique<merger>(applications);
}

Trigger::Trigger(broadcast::BroadcastController& broadcast, Applications& applications, base::Logger logger)
    : trigger::Base(broadcast, std::move(logger)), ScopedObserver(broadcast), applications_(applications) {
  // Observes before starting, so that a change posted while the merger starts is not missed.
  DidCreate = [this](const base::Context& ctx) -> base::Error {
    Broadcast.AddObserver(this, applications_.Broadcaster(), kChangeNames);
    Logger.Debug(ctx, "starting trigger application monitor");
    return applications_.Start();
  };
  // The observer goes first, so a change posted while the merger stops no longer reaches this
  // kind.
  DidRelease = [this](const base::Context& ctx) -> base::Error {
    Broadcast.RemoveObserver(this, applications_.Broadcaster(), kChangeNames);
    Logger.Debug(ctx, "stopping trigger application monitor");
    return applications_.Stop();
  };
  DidAdd = [this](const base::Context& ctx, const specification::UniqueID& id, const trigger::TriggerPtr&) {
    return NotifyAs(ctx, trigger::Identity(*this), trigger::kAdded, id);
  };
  DidRemove = [this](const base::Context& ctx, const specification::UniqueID& id) {
    return NotifyAs(ctx, trigger::Identity(*this), trigger::kRemoved, id);
  };
}

std::unique_ptr<Trigger> New(broadcast::BroadcastController& broadcast, Applications& applications,
                             base::Logger logger) {
  return std::make_unique<Trigger>(broadcast, applications, std::move(logger));
}

base::Error Trigger::BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController&,
                                          broadcast::Broadcaster, std::string_view name,
                                          const broadcast::Info& info) {
  if (name != assistants::kApplicationsDidChange) return broadcast::ErrUnexpectedNotification;
  return applyApplicationChanges(ctx, info);
}

base::Error Trigger::applyApplicationChanges(const base::Context& ctx, const broadcast::Info& info) {
  std::vector<base::Error> errs;
  // Holds one entry per match, not per trigger: two matching instances launched in one report put
  // the same ID here twice, and it is posted twice.
  std::vector<specification::UniqueID> firing;
  base::Error walked = assistants::WalkApplications(
      &info, [&](specification::ApplicationChange change, const std::shared_ptr<internal::Application>& app) {
        return Walk([&](const specification::UniqueID& id, const trigger::TriggerPtr& t) -> base::Error {
          // A trigger of another kind means the list is not this kind's:
          // the whole pass ends, nothing posted.
          if (t == nullptr) return trigger::ErrUnexpectedTriggerType;
          QK_GET(type, t->Type());
          if (type != specification::TriggerType::kApplication) return trigger::ErrUnexpectedTriggerType;
          // A record that claims the application type but lacks its interface costs only that
          // trigger, unlike the type check above.
          auto view = std::dynamic_pointer_cast<specification::TriggerApplication>(t->Type_());
          if (view == nullptr) {
            errs.push_back(trigger::ErrUnexpectedTriggerType);
            return {};
          }
          // Read before the change is looked at, so an unreadable signature is reported for each
          // application walked: two applications in one report give that error twice.
          auto process = view->Process(ctx);
          if (process.err) {
            errs.push_back(process.err);
            return {};
          }
          if (!process.value || *process.value == nullptr) return {};
          auto wanted = view->Change();
          if (wanted.err) {
            errs.push_back(wanted.err);
            return {};
          }
          bool matched = false;
          // A trigger that names no change waits for launches. Signatures are compared only when
          // the change fits, so a launch trigger skips the comparison for a terminated
          // application.
          if (wanted.value.value_or(specification::ApplicationChange::kLaunched) == change) {
            auto compared = comparison::CompareApplicationWithSignature(ctx, app.get(), *process.value, Logger);
            if (!compared) {
              errs.push_back(compared.error());
              return {};
            }
            matched = *compared;
          }
          if (matched) {
            Logger.Info(ctx, "application trigger firing", "id", id.value);
            firing.push_back(id);
          } else {
            Logger.Debug(ctx, "application did not match trigger filter", "id", id.value);
          }
          return {};
        });
      });
  if (walked) return walked;
  // Every match is known before the first post, so that what a post sets off
  // cannot change which triggers this report fires.
  for (const specification::UniqueID& id : firing) {
    if (base::Error err = NotifyAs(ctx, trigger::Identity(*this), trigger::kTriggered, id)) errs.push_back(err);
  }
  return base::Join(errs);
}

}  // namespace triggers::application

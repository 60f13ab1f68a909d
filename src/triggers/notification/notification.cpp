/*
 * Queues notification triggers and fires those whose name and scope match an arriving
 * notification. Add and Remove keep a count per name for each of the two scopes and start or end
 * the observation when the count reaches one or falls to zero, while BroadcasterDidNotify walks
 * the queue and posts the matching ids under the kind's own identity. All three read a trigger
 * through the same helper, so the defaults for unset fields agree between counting and matching.
 */
#include "triggers/notification/notification.h"

#include <utility>

namespace triggers::notification {

namespace {

// The bytes are taken as unsigned char because plain char may be signed: byte 0xC3 of a UTF-8 name
// would then be -61 and count as below 0x20.
bool holdsControlCharacter(std::string_view name) {
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

}  // namespace

Trigger::Trigger(broadcast::BroadcastController& broadcast, broadcast::Broadcaster engine,
                 platform::HostNotificationStream* host, base::Logger logger)
    : trigger::Base(broadcast, std::move(logger)), ScopedObserver(broadcast), engine_(engine), host_(host) {
  if (host_ == nullptr) {
    Logger.Info("host notifications are nil and thus unavailable");
  } else {
    hostBroadcaster_ = host_->Broadcaster();
  }
}

std::unique_ptr<Trigger> New(broadcast::BroadcastController& broadcast, broadcast::Broadcaster engine,
                             platform::HostNotificationStream* host, base::Logger logger) {
  return std::make_unique<Trigger>(broadcast, engine, host, std::move(logger));
}

// An unset name becomes the value of a default Notification and an unset scope becomes host; a
// trigger of another kind comes back as an error.
base::Result<Trigger::nameAndScope> Trigger::read(const trigger::TriggerPtr& trigger) {
  auto view = QK_TRY(trigger::KindView<specification::TriggerNotification>(trigger));
  QK_GET(name, view->Notification());
  QK_GET(scope, view->Scope());
  return nameAndScope{name.value_or(specification::Notification()).value,
                      scope.value_or(specification::Scope::kHost)};
}

base::Error Trigger::Add(const base::Context& ctx, const specification::UniqueID& id, trigger::TriggerPtr trigger) {
  nameAndScope n = QK_TRY(read(trigger));
  if (n.scope == specification::Scope::kHost && holdsControlCharacter(n.name)) {
    return base::Errorf("host notification name holds a control character: %q", n.name);
  }
  // Queueing comes before counting, so a failure here leaves the counts as they were.
  QK_RETURN_IF_ERROR(trigger::Base::Add(ctx, id, trigger));
  if (n.scope == specification::Scope::kEngine) {
    if (++observingEngine_[n.name] == 1) Broadcast.AddObserver(this, engine_, {n.name});
  } else if (n.scope == specification::Scope::kHost) {
    // The count goes up before host_ is tested, so it is kept without a host stream too and Remove
    // can lower it the same way.
    if (++observingHost_[n.name] == 1 && host_ != nullptr) {
      QK_RETURN_IF_ERROR(host_->Add(n.name));
      Broadcast.AddObserver(this, hostBroadcaster_, {n.name});
    }
  } else {
    return base::Errorf("unknown scope: %q", n.scope.String());
  }
  return NotifyAs(ctx, trigger::Identity(*this), trigger::kAdded, id);
}

base::Error Trigger::Remove(const base::Context& ctx, const specification::UniqueID& id) {
  // Fetched while the id is still queued, since the name and scope are needed below to pick the
  // count.
  trigger::TriggerPtr trigger = QK_TRY(ParametersWithTriggerID(id));
  QK_RETURN_IF_ERROR(trigger::Base::Remove(ctx, id));
  nameAndScope n = QK_TRY(read(trigger));
  if (n.scope == specification::Scope::kEngine) {
    if (--observingEngine_[n.name] == 0) Broadcast.RemoveObserver(this, engine_, {n.name});
  } else if (n.scope == specification::Scope::kHost) {
    if (--observingHost_[n.name] == 0 && host_ != nullptr) {
      Broadcast.RemoveObserver(this, hostBroadcaster_, {n.name});
      QK_RETURN_IF_ERROR(host_->Remove(n.name));
    }
  } else {
    return base::Errorf("unknown scope: %q", n.scope.String());
  }
  return NotifyAs(ctx, trigger::Identity(*this), trigger::kRemoved, id);
}

base::Error Trigger::BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController&,
                                          broadcast::Broadcaster broadcaster, std::string_view name,
                                          const broadcast::Info&) {
  specification::Scope scope;
  // Without a host stream hostBroadcaster_ stays null, so the host branch tests host_ as well;
  // otherwise a null broadcaster would pass as the host.
  if (broadcaster == engine_) {
    scope = specification::Scope::kEngine;
  } else if (host_ != nullptr && broadcaster == hostBroadcaster_) {
    scope = specification::Scope::kHost;
  } else {
    return broadcast::ErrUnexpectedNotification;
  }
  bool fired = false;
  base::Error err = Walk([&](const specification::UniqueID& id, const trigger::TriggerPtr& t) -> base::Error {
    nameAndScope n = QK_TRY(read(t));
    if (n.name != name || n.scope != scope) return {};
    fired = true;
    return NotifyAs(ctx, trigger::Identity(*this), trigger::kTriggered, id);
  });
  if (err) return err;
  if (!fired) return broadcast::ErrUnexpectedNotification;
  return {};
}

}  // namespace triggers::notification

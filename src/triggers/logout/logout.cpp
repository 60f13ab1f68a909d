#include "triggers/logout/logout.h"

#include <string>
#include <utility>
#include <vector>

#include "specification/enumerations.h"
#include "triggers/triggers.h"
#include "usermonitor/usermonitor.h"

namespace triggers::logout {

namespace {

const std::vector<std::string> kEndNames = {std::string(usermonitor::kSessionDidEnd)};

}  // namespace

Trigger::Trigger(broadcast::BroadcastController& broadcast, broadcast::Broadcaster monitor, base::Logger logger)
    : trigger::Base(broadcast, std::move(logger)), ScopedObserver(broadcast), monitor_(monitor) {
  DidCreate = [this](const base::Context&) -> base::Error {
    if (monitor_ != nullptr) Broadcast.AddObserver(this, monitor_, kEndNames);
    return {};
  };
  DidRelease = [this](const base::Context&) -> base::Error {
    if (monitor_ != nullptr) Broadcast.RemoveObserver(this, monitor_, kEndNames);
    return {};
  };
  DidAdd = [this](const base::Context& ctx, const specification::UniqueID& id, const trigger::TriggerPtr&) {
    return NotifyAs(ctx, trigger::Identity(*this), trigger::kAdded, id);
  };
  DidRemove = [this](const base::Context& ctx, const specification::UniqueID& id) {
    return NotifyAs(ctx, trigger::Identity(*this), trigger::kRemoved, id);
  };
}

std::unique_ptr<Trigger> New(broadcast::BroadcastController& broadcast, broadcast::Broadcaster monitor,
                             base::Logger logger) {
  return std::make_unique<Trigger>(broadcast, monitor, std::move(logger));
}

base::Error Trigger::BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController&,
                                          broadcast::Broadcaster, std::string_view name,
                                          const broadcast::Info& info) {
  if (name != usermonitor::kSessionDidEnd) return broadcast::ErrUnexpectedNotification;
  return apply(ctx, info);
}

base::Error Trigger::apply(const base::Context& ctx, const broadcast::Info& info) {
  const usermonitor::Session* session = info.Get<usermonitor::Session>(usermonitor::kSessionKey);
  if (session == nullptr) return base::New("missing session");

  std::vector<base::Error> errs;
  std::vector<specification::UniqueID> firing;
  (void)Walk([&](const specification::UniqueID& id, const trigger::TriggerPtr& t) -> base::Error {
    SessionTypeSetting type = TriggerSessionType(t);
    if (type.err) {
      errs.push_back(type.err);
      return {};
    }
    bool matched = false;
    if (type.type == specification::UserSessionType::kGraphical) {
      matched = session->IsConsole();
    } else if (type.type == specification::UserSessionType::kTerminal) {
      matched = session->IsTerminal();
    } else if (type.type == specification::UserSessionType::kAll) {
      matched = true;
    } else {
      errs.push_back(base::Errorf("unknown session type: %d", type.type.code));
    }
    if (matched) {
      Logger.Info(ctx, "user log out trigger firing", "type", type.type);
      firing.push_back(id);
    } else {
      Logger.Info(ctx, "user log out trigger ignored because session type mismatch", "type", type.type);
    }
    return {};
  });
  for (const specification::UniqueID& id : firing) {
    if (base::Error err = NotifyAs(ctx, trigger::Identity(*this), trigger::kTriggered, id)) errs.push_back(err);
  }
  return base::Join(errs);
}

}  // namespace triggers::logout

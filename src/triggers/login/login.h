// The "log in" trigger kind: a trigger fires when a user session of its type
// (graphical, terminal or any) begins, provided the session is no older than
// the trigger's session age (120 seconds unless set). A graphical log-in is
// told by its per-user assistant registering ("assistants.didconnect"), a
// terminal one by the user-session monitor ("usermonitor.session.didbegin").
// The age test matters because an assistant also registers again long after
// its session began, for example when the daemon restarts.
//
// The kind observes only while it holds a trigger. Run-loop thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "broadcast/broadcast.h"
#include "broadcast/scoped.h"
#include "specification/enumerations.h"
#include "triggers/trigger/trigger.h"
#include "usermonitor/usermonitor.h"

namespace assistants {
class Controller;
}  // namespace assistants

namespace triggers::login {

// The user sessions, and the broadcaster of their beginnings.
class UserMonitor {
 public:
  virtual ~UserMonitor() = default;
  // The first current session of that user on that device.
  virtual std::optional<usermonitor::Session> Match(std::string_view user, std::string_view device) const = 0;
  virtual broadcast::Broadcaster Broadcaster() const = 0;
};

// The registered per-user assistants, and the broadcaster of their
// registrations.
class Assistants {
 public:
  virtual ~Assistants() = default;
  virtual base::Result<bool> HasGraphicsAccess(const base::Context& ctx, std::string_view profileID) const = 0;
  virtual base::Result<std::string> Username(const base::Context& ctx, std::string_view profileID) const = 0;
  virtual broadcast::Broadcaster Broadcaster() const = 0;
};

std::unique_ptr<UserMonitor> FromUserMonitor(const usermonitor::Monitor& monitor);
std::unique_ptr<Assistants> FromAssistants(const assistants::Controller& assistants);

class Trigger final : public trigger::Base, public broadcast::ScopedObserver {
 public:
  // monitor may be null: then only registrations are observed and no
  // session's age is known. Both outlive the kind.
  Trigger(broadcast::BroadcastController& broadcast, const UserMonitor* monitor, const Assistants& assistants,
          base::Logger logger);

  base::Error BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController& controller,
                                   broadcast::Broadcaster broadcaster, std::string_view name,
                                   const broadcast::Info& info) override;

 private:
  base::Error apply(const base::Context& ctx, std::string_view name, const broadcast::Info& info);
  base::Result<bool> matches(const base::Context& ctx, specification::UserSessionType type, std::string_view name,
                             const broadcast::Info& info);
  base::Result<bool> acceptedSession(const base::Context& ctx, const trigger::TriggerPtr& trigger,
                                     const broadcast::Info& info);

  const UserMonitor* monitor_;
  const Assistants& assistants_;
};

std::unique_ptr<Trigger> New(broadcast::BroadcastController& broadcast, const UserMonitor* monitor,
                             const Assistants& assistants, base::Logger logger);

}  // namespace triggers::login

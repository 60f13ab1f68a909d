// The "application" trigger kind: a trigger fires when an application that
// matches its process signature is launched or terminated (as its change
// asks) in any session with an assistant. The changes come from the
// running-applications merger ("assistants.applications.didchange"), which
// keeps a stream open to every registered assistant while someone holds it.
//
// The kind holds the merger, and observes it, only while it holds a
// trigger. Run-loop thread only.
#pragma once

#include <memory>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "broadcast/broadcast.h"
#include "broadcast/scoped.h"
#include "triggers/trigger/trigger.h"

namespace assistants {
class Applications;
}  // namespace assistants

namespace triggers::application {

// The running-applications merger: counted, so that several users share one
// set of streams; also the broadcaster of the changes.
class Applications {
 public:
  virtual ~Applications() = default;
  virtual base::Error Start() = 0;
  virtual base::Error Stop() = 0;
  virtual broadcast::Broadcaster Broadcaster() const = 0;
};

// The engine's merger as Applications.
std::unique_ptr<Applications> FromApplications(assistants::Applications& applications);

class Trigger final : public trigger::Base, public broadcast::ScopedObserver {
 public:
  // applications outlives the kind.
  Trigger(broadcast::BroadcastController& broadcast, Applications& applications, base::Logger logger);

  base::Error BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController& controller,
                                   broadcast::Broadcaster broadcaster, std::string_view name,
                                   const broadcast::Info& info) override;

 private:
  base::Error applyApplicationChanges(const base::Context& ctx, const broadcast::Info& info);

  Applications& applications_;
};

std::unique_ptr<Trigger> New(broadcast::BroadcastController& broadcast, Applications& applications,
                             base::Logger logger);

}  // namespace triggers::application

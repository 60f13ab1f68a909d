// The warnings registry: the warnings raised by warn actions, one per
// performance, each until its expiry date or the end of its performance,
// whichever comes first. The default lifetime of a warning (the warning
// period, 3 seconds at creation) is kept in the state file; the warnings
// themselves are not.
//
// Posts, as itself: "warnings.didadd" and "warnings.didremove" with the
// action ID under "warnings.actionid", and "warnings.warningperiod" when
// the period changes. Observes "actions.didfinish" of the action performer.
// Run-loop thread only; no lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "actions/actions.h"
#include "actions/warn/warn.h"
#include "base/log.h"
#include "base/reflect/reflect.h"
#include "base/time.h"
#include "broadcast/broadcast.h"
#include "events/events.h"
#include "persistence/persistence.h"
#include "specification/inmemory/records_fwd.h"
#include "timer/timer.h"

namespace notification {

inline constexpr std::string_view kNotificationDidAdd = "warnings.didadd";
inline constexpr std::string_view kNotificationDidRemove = "warnings.didremove";
inline constexpr std::string_view kNotificationWarningPeriod = "warnings.warningperiod";
inline constexpr std::string_view kInfoActionID = "warnings.actionid";
// The role of the registry's timer entries.
inline constexpr std::string_view kTimerRole = "warnings";
inline constexpr int64_t kDefaultWarningPeriod = 3;

// The stored settings.
struct warningsPropertyList {
  double WarningPeriod = kDefaultWarningPeriod;
};
QK_RECORD(warningsPropertyList,
          QK_FIELD(WarningPeriod, "json:\"warning period\" plist:\"warning period\" xml:\"warningperiod\""))

class Warnings final : public actions::warn::Warnings,
                       public broadcast::Observer,
                       public persistence::PropertyListStore {
 public:
  // Every reference outlives the registry, which never moves (it is its own
  // broadcaster). Use NewWarnings.
  Warnings(broadcast::BroadcastController& broadcast, events::Events& events, actions::Actions& actions,
           timer::Timer& timer, base::Logger logger);
  ~Warnings() override;
  Warnings(const Warnings&) = delete;
  Warnings& operator=(const Warnings&) = delete;

  // A second warning for an active action ID changes nothing.
  base::Error Add(const base::Context& ctx, const specification::UniqueID& eventID, const std::string& actionID,
                  const actions::action::ActionPtr& action, const actions::action::ActionPtr& next) override;
  base::Result<base::Time> CreateExpiryDate(const base::Context& ctx,
                                            const actions::action::ActionPtr& action) override;

  // The active warnings as specification::QueuedWarning records, by expiry
  // date, then by action ID.
  base::Result<specification::Collection> QueuedWarnings(const base::Context& ctx);

  int64_t WarningPeriod() const { return warningPeriod_; }
  // Active warnings keep their expiry.
  void SetWarningPeriod(int64_t seconds);

  base::Result<base::reflect::Any> CreatePropertyList(const base::Context& ctx) override;
  // A stored period is cut to whole seconds; a missing one is the default.
  base::Error RestoreFromPropertyList(const base::Context& ctx, const base::reflect::Any& value) override;

  // "actions.didfinish" of the action performer ends the performance's
  // warning.
  base::Error BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController& controller,
                                   broadcast::Broadcaster broadcaster, std::string_view name,
                                   const broadcast::Info& info) override;

  broadcast::Broadcaster Identity() const { return dynamic_cast<const void*>(this); }

 private:
  struct activeWarning {
    base::Time expires;
    specification::UniqueID eventID;
    std::shared_ptr<specification::inmemory::Action> optionals;   // the warn action
    std::shared_ptr<specification::inmemory::Action> nextAction;  // the action after it
  };

  void removeAnyExpired(const base::Context& ctx);
  void remove(const base::Context& ctx, const std::string& actionID);
  void postPeriod();
  base::Result<std::shared_ptr<specification::inmemory::QueuedWarning>> listed(const base::Context& ctx,
                                                                               const std::string& actionID,
                                                                               const activeWarning& warning) const;

  broadcast::BroadcastController& broadcast_;
  base::Logger log_;
  int64_t warningPeriod_ = kDefaultWarningPeriod;
  events::Events& events_;
  actions::Actions& actions_;
  timer::Timer& timer_;
  std::map<std::string, activeWarning> active_;
};

std::unique_ptr<Warnings> NewWarnings(broadcast::BroadcastController& broadcast, events::Events& events,
                                      actions::Actions& actions, timer::Timer& timer, base::Logger logger);

// Orders listed warnings by date, then action ID (bytes). A failed read is
// recorded, and the recorded failures, joined, are the result.
base::Error sortQueuedWarnings(std::vector<std::shared_ptr<specification::inmemory::QueuedWarning>>& warnings);

}  // namespace notification

// The running applications of every graphical assistant, merged into one
// broadcast, "assistants.applications.didchange" (deferred), while at least
// one user of the merger is active.
#pragma once

#include <list>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "assistants/assistants.h"
#include "base/chan.h"
#include "broadcast/broadcast.h"
#include "specification/enumerations.h"

namespace assistants {

inline constexpr std::string_view kApplicationsDidChange = "assistants.applications.didchange";
inline constexpr std::string_view kApplicationsOld = "applications.didchange.old";
inline constexpr std::string_view kApplicationsNew = "applications.didchange.new";
inline constexpr std::string_view kApplicationsProfile = "applications.didchange.profile";

struct applicationChangesWithProfile {
  internal::ApplicationChanges changes;
  ProfileRef profile;
};

// Start, Stop and BroadcasterDidNotify belong to the run-loop thread.
class Applications final : public broadcast::Observer {
 public:
  // controller is the assistant service, as the generic exchange; source is
  // the broadcaster of its connection broadcasts (the service itself).
  Applications(broadcast::BroadcastController* bc, base::Logger logger, Do* controller, broadcast::Broadcaster source);
  ~Applications() override;

  // One more user; the first starts the merger.
  base::Error Start();
  // One user less; the last stops the merger; "unbalanced" below zero.
  base::Error Stop();
  base::Error BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController& controller,
                                   broadcast::Broadcaster from, std::string_view name,
                                   const broadcast::Info& info) override;

 private:
  base::Error openStreams(const std::vector<ProfileRef>& skip);
  void stop();

  broadcast::BroadcastController* broadcast_;
  base::Logger logger_;
  Do* controller_;
  broadcast::Broadcaster source_;
  int audience_ = 0;
  std::optional<base::Context> streamsCtx_;
  base::CancelFunc streamsCancel_;
  std::optional<base::Chan<applicationChangesWithProfile>> stream_;
  std::vector<ProfileRef> streamingProfiles_;
  std::thread forwarder_;
  std::list<std::thread> readers_;
};

// Calls fn for every application of one broadcast's info: "terminated" for
// those under kApplicationsOld first, then "launched" for those under
// kApplicationsNew. A missing key is skipped; a value of another kind fails
// with "unexpected Applications info type"; fn's first error ends the walk.
base::Error WalkApplications(
    const broadcast::Info* info,
    const std::function<base::Error(specification::ApplicationChange, const std::shared_ptr<internal::Application>&)>&
        fn);

}  // namespace assistants

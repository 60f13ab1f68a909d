// The one door through which the engine's kinds start an external
// executable or inline script.
//
// An external whose user is one of the placeholders for a graphical session
// ("QKE:active user", "QKE:logged in") runs inside that session through the
// per-user assistants, on a task the service owns; every other external goes
// to the daemon's process starter, which runs it as the named user. Either
// way the caller gets a process signature at once and hears of the launch
// and of the exit from this service alone:
//
//   auto svc = externals::New(bc, assistants, starter, logger.WithGroup("externals"));
//   bc->AddObserver(kind, svc.get(), {"executables.didexit"});
//   auto signature = QK_TRY(svc->CreateProcess(ctx, external));
//
// "executables.didlaunch" reaches the observers before CreateProcess
// returns; "executables.didexit" only at the end of a run-loop cycle, so a
// caller has always recorded the signature before the exit can arrive.
// CreateProcess and the deliveries run on the run loop.
#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "assistants/assistants.h"
#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "broadcast/broadcast.h"
#include "executables/executables.h"
#include "specification/interfaces.h"

namespace externals {

// The assistants service as this service uses it.
using WithExecuteExternal = assistants::WithExecuteExternal;

// Whether the external must run through the assistants: its user is exactly
// one of the two placeholders (case-sensitive). "nil external" for none; a
// failure to read the user is returned.
base::Result<bool> processRequiresAssistants(const std::shared_ptr<specification::External>& external);

class Externals final : public executables::WithCreateProcess, public broadcast::Observer {
 public:
  // Observes every notification of executables. All three outlive the
  // service.
  Externals(broadcast::BroadcastController* bc, WithExecuteExternal* assistants,
            executables::WithCreateProcess* executables, base::Logger logger);
  // Stops observing; cancels the assistant tasks still running and waits
  // for them (each still posts its exit, as a failure).
  ~Externals() override;
  Externals(const Externals&) = delete;
  Externals& operator=(const Externals&) = delete;

  base::Result<std::string> CreateProcess(const base::Context& ctx,
                                          const std::shared_ptr<specification::External>& external) override;

  // Re-posts, unchanged and at once under this service's identity, whatever
  // the process starter (or the assistants service) posts; anything else is
  // an unexpected notification.
  base::Error BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController& controller,
                                   broadcast::Broadcaster broadcaster, std::string_view name,
                                   const broadcast::Info& info) override;

  // The broadcaster of this service's posts.
  broadcast::Broadcaster Identity() const { return dynamic_cast<const void*>(this); }

 private:
  struct Task {
    std::thread thread;
    base::CancelFunc cancel;
    std::atomic<bool> done{false};
  };

  void startAssisted(const base::Context& ctx, const std::shared_ptr<specification::External>& external,
                     const std::string& signature);

  broadcast::BroadcastController* broadcast_;
  base::Logger logger_;
  // The assistant road's signatures; the process starter has its own series.
  executables::Unique unique_{"externals.assistants"};
  WithExecuteExternal* assistants_;
  executables::WithCreateProcess* executables_;
  std::mutex mu_;  // guards tasks_ and stopping_
  std::list<std::shared_ptr<Task>> tasks_;
  bool stopping_ = false;
};

std::unique_ptr<Externals> New(broadcast::BroadcastController* bc, WithExecuteExternal* assistants,
                               executables::WithCreateProcess* executables, base::Logger logger);

}  // namespace externals

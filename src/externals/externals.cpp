#include "externals/externals.h"

#include <utility>

#include "specification/enumerations.h"

namespace externals {

base::Result<bool> processRequiresAssistants(const std::shared_ptr<specification::External>& external) {
  if (!external) return std::unexpected(base::New("nil external"));
  auto user = external->User();
  if (user.err) return std::unexpected(user.err);
  // Whole texts, in their own letter case: "qke:active user" is a user name.
  const std::string& who = user.value ? *user.value : std::string();
  return user.value && (who == specification::ExternalUserTypes::kQKELoggedIn.String() ||
                        who == specification::ExternalUserTypes::kQKEActiveUser.String());
}

Externals::Externals(broadcast::BroadcastController* bc, WithExecuteExternal* assistants,
                     executables::WithCreateProcess* executables, base::Logger logger)
    : broadcast_(bc), logger_(std::move(logger)), assistants_(assistants), executables_(executables) {
  broadcast_->AddObserver(this, dynamic_cast<const void*>(executables_));
}

Externals::~Externals() {
  broadcast_->RemoveObservationsBy(this);
  std::list<std::shared_ptr<Task>> tasks;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    tasks.swap(tasks_);
  }
  for (auto& t : tasks) t->cancel();
  for (auto& t : tasks) {
    if (t->thread.joinable()) t->thread.join();
  }
}

std::unique_ptr<Externals> New(broadcast::BroadcastController* bc, WithExecuteExternal* assistants,
                               executables::WithCreateProcess* executables, base::Logger logger) {
  return std::make_unique<Externals>(bc, assistants, executables, std::move(logger));
}

base::Result<std::string> Externals::CreateProcess(const base::Context& ctx,
                                                   const std::shared_ptr<specification::External>& external) {
  bool assisted = QK_TRY(processRequiresAssistants(external));
  if (!assisted) return executables_->CreateProcess(ctx, external);

  std::string signature = unique_.Next();
  startAssisted(ctx, external, signature);
  broadcast_->Post(ctx, Identity(), executables::kDidLaunch,
                   broadcast::Info{{std::string(executables::kSignature), signature}});
  return signature;
}

void Externals::startAssisted(const base::Context& ctx, const std::shared_ptr<specification::External>& external,
                              const std::string& signature) {
  auto [taskCtx, cancel] = base::WithCancel(ctx);
  auto task = std::make_shared<Task>();
  task->cancel = cancel;

  std::lock_guard lock(mu_);
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if ((*it)->done) {
      (*it)->thread.join();
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
  tasks_.push_back(task);
  task->thread = std::thread([this, task, ctx, taskCtx = taskCtx, external, signature] {
    base::Error err = assistants_->ExecuteExternal(taskCtx, external);
    bool stopped;
    {
      std::lock_guard lock(mu_);
      stopped = stopping_;
    }
    // A task cancelled because the service is going away ran into the
    // daemon's end: its process was not waited for, so no exit is told.
    if (!stopped) {
      if (err) logger_.Error("execute external failed", "error", err);
      broadcast_->Post(ctx, Identity(), executables::kDidExit,
                       broadcast::Info{{std::string(executables::kSignature), signature},
                                       {std::string(executables::kExitSuccess), !err}},
                       {broadcast::kPostOptionDelayed});
    }
    task->cancel();
    task->done = true;
  });
}

base::Error Externals::BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController&,
                                            broadcast::Broadcaster broadcaster, std::string_view name,
                                            const broadcast::Info& info) {
  // Broadcasters by their most-derived address, as they post.
  auto is = [&](const void* held) { return held != nullptr && held == broadcaster; };
  if (!is(dynamic_cast<const void*>(executables_)) && !is(dynamic_cast<const void*>(assistants_))) {
    return broadcast::ErrUnexpectedNotification;
  }
  broadcast_->Post(ctx, Identity(), name, info);
  return {};
}

}  // namespace externals

#include "actions/notification/notification.h"

#include <utility>

#include "common/specification/runtime/core/iterator.h"
#include "specification/enumerations.h"

namespace actions::notification {

Action::Action(broadcast::BroadcastController& broadcast, broadcast::Broadcaster engine, HostPostFunc host,
               base::Logger logger)
    : action::Base(broadcast, std::move(logger)), engine_(engine), host_(std::move(host)) {}

std::unique_ptr<Action> New(broadcast::BroadcastController& broadcast, broadcast::Broadcaster engine,
                            HostPostFunc host, base::Logger logger) {
  return std::make_unique<Action>(broadcast, engine, std::move(host), std::move(logger));
}

base::Error Action::Perform(const base::Context& ctx, action::PerformanceContext&, const action::ActionPtr& action) {
  auto view = QK_TRY(action::KindView<specification::ActionNotification>(action));
  QK_GET(name, view->Notification());
  QK_GET(scope, view->Scope());
  QK_GET(values, view->Context(ctx));

  // The list is closed however Perform ends.
  struct closer {
    const base::Context& ctx;
    const base::Logger& logger;
    specification::Collection list;
    ~closer() {
      if (list == nullptr) return;
      if (base::Error err = list->Close()) logger.Error(ctx, "iterator close error", "error", err);
    }
  } closeList{ctx, Logger, values.value_or(nullptr)};

  std::map<std::string, std::string> info;
  if (closeList.list != nullptr) {
    QK_RETURN_IF_ERROR(
        common::specification::runtime::WalkIterator<std::shared_ptr<specification::NotificationContextValue>>(
            ctx, *closeList.list,
            [&](const std::shared_ptr<specification::NotificationContextValue>& value) -> base::Error {
              QK_GET(key, value->Name());
              QK_GET(text, value->Value());
              std::string k = key.value_or("");
              if (info.contains(k)) {
                Logger.Warn(ctx, "duplicate context name", "name", k);
                return {};
              }
              info.emplace(std::move(k), text.value_or(""));
              return {};
            }));
  }

  std::string notification = name.value_or(specification::Notification()).value;
  specification::Scope where = scope.value_or(specification::Scope::kHost);
  if (where == specification::Scope::kEngine) {
    broadcast::Info posted;
    for (const auto& [k, v] : info) posted.Set(k, v);
    Broadcast.Post(ctx, engine_, notification, posted, {broadcast::kPostOptionDelayed});
    return {};
  }
  if (where == specification::Scope::kHost) {
    std::map<std::string, base::reflect::Any> texts;
    for (const auto& [k, v] : info) texts.emplace(k, base::reflect::Any(v));
    // The post outlives nothing: a fresh context, never cancelled.
    return host_(base::Background(), notification, texts);
  }
  return base::Errorf("unknown scope: %s", where.String());
}

}  // namespace actions::notification

#include "triggers/login/login.h"

#include <utility>
#include <vector>

#include "assistants/assistants.h"
#include "environment/environment.h"
#include "triggers/triggers.h"

namespace triggers::login {

namespace {

// A session that began longer ago than this is not a fresh log-in.
constexpr int64_t kDefaultSessionAge = 120;

class userMonitor final : public UserMonitor {
 public:
  explicit userMonitor(const usermonitor::Monitor& m) : m_(m) {}
  std::optional<usermonitor::Session> Match(std::string_view user, std::string_view device) const override {
    return m_.Match(user, device);
  }
  broadcast::Broadcaster Broadcaster() const override { return &m_; }

 private:
  const usermonitor::Monitor& m_;
};

class assistantService final : public Assistants {
 public:
  explicit assistantService(const assistants::Controller& a) : a_(a) {}
  base::Result<bool> HasGraphicsAccess(const base::Context& ctx, std::string_view id) const override {
    return a_.HasGraphicsAccess(ctx, id);
  }
  base::Result<std::string> Username(const base::Context& ctx, std::string_view id) const override {
    return a_.Username(ctx, id);
  }
  // The service posts under its own address.
  broadcast::Broadcaster Broadcaster() const override { return &a_; }

 private:
  const assistants::Controller& a_;
};

const std::vector<std::string> kConnectNames = {std::string(assistants::kDidConnect)};
const std::vector<std::string> kBeginNames = {std::string(usermonitor::kSessionDidBegin)};

}  // namespace

std::unique_ptr<UserMonitor> FromUserMonitor(const usermonitor::Monitor& monitor) {
  return std::make_unique<userMonitor>(monitor);
}

std::unique_ptr<Assistants> FromAssistants(const assistants::Controller& assistants) {
  return std::make_unique<assistantService>(assistants);
}

Trigger::Trigger(broadcast::BroadcastController& broadcast, const UserMonitor* monitor, const Assistants& assistants,
                 base::Logger logger)
    : trigger::Base(broadcast, std::move(logger)),
      ScopedObserver(broadcast),
      monitor_(monitor),
      assistants_(assistants) {
  DidCreate = [this](const base::Context&) -> base::Error {
    Broadcast.AddObserver(this, assistants_.Broadcaster(), kConnectNames);
    if (monitor_ != nullptr) Broadcast.AddObserver(this, monitor_->Broadcaster(), kBeginNames);
    return {};
  };
  DidRelease = [this](const base::Context&) -> base::Error {
    Broadcast.RemoveObserver(this, assistants_.Broadcaster(), kConnectNames);
    if (monitor_ != nullptr) Broadcast.RemoveObserver(this, monitor_->Broadcaster(), kBeginNames);
    return {};
  };
  DidAdd = [this](const base::Context& ctx, const specification::UniqueID& id, const trigger::TriggerPtr&) {
    return NotifyAs(ctx, trigger::Identity(*this), trigger::kAdded, id);
  };
  DidRemove = [this](const base::Context& ctx, const specification::UniqueID& id) {
    return NotifyAs(ctx, trigger::Identity(*this), trigger::kRemoved, id);
  };
}

std::unique_ptr<Trigger> New(broadcast::BroadcastController& broadcast, const UserMonitor* monitor,
                             const Assistants& assistants, base::Logger logger) {
  return std::make_unique<Trigger>(broadcast, monitor, assistants, std::move(logger));
}

base::Error Trigger::BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController&,
                                          broadcast::Broadcaster, std::string_view name,
                                          const broadcast::Info& info) {
  if (name != assistants::kDidConnect && name != usermonitor::kSessionDidBegin) {
    return broadcast::ErrUnexpectedNotification;
  }
  return apply(ctx, name, info);
}

base::Error Trigger::apply(const base::Context& ctx, std::string_view name, const broadcast::Info& info) {
  std::vector<base::Error> errs;
  std::vector<specification::UniqueID> firing;
  base::Error walked = Walk([&](const specification::UniqueID& id, const trigger::TriggerPtr& t) -> base::Error {
    SessionTypeSetting type = TriggerSessionType(t);
    // An unreadable session type ends the pass: that error alone, nothing
    // posted.
    if (type.err) return type.err;
    auto matched = matches(ctx, type.type, name, info);
    if (!matched) {
      errs.push_back(matched.error());
      return {};
    }
    if (!*matched) return {};
    auto accepted = acceptedSession(ctx, t, info);
    if (!accepted) {
      errs.push_back(accepted.error());
    } else if (*accepted) {
      firing.push_back(id);
    }
    return {};
  });
  if (walked) return walked;
  // Every match is known before the first post, so that what a post sets off
  // cannot change which triggers this notification fires.
  for (const specification::UniqueID& id : firing) {
    if (base::Error err = NotifyAs(ctx, trigger::Identity(*this), trigger::kTriggered, id)) errs.push_back(err);
  }
  return base::Join(errs);
}

base::Result<bool> Trigger::matches(const base::Context& ctx, specification::UserSessionType type,
                                    std::string_view name, const broadcast::Info& info) {
  bool connect = name == assistants::kDidConnect;
  if (type == specification::UserSessionType::kGraphical) {
    if (!connect) return false;
    if (info.size() == 0) return false;
    const std::string* profile = info.Get<std::string>(assistants::kProfileID);
    if (profile == nullptr) return std::unexpected(base::New("missing profile id"));
    return assistants_.HasGraphicsAccess(ctx, *profile);
  }
  if (type == specification::UserSessionType::kTerminal || type == specification::UserSessionType::kAll) {
    if (connect) return type == specification::UserSessionType::kAll;
    const usermonitor::Session* session = info.Get<usermonitor::Session>(usermonitor::kSessionKey);
    if (session == nullptr) return std::unexpected(base::New("missing session"));
    return type == specification::UserSessionType::kTerminal ? session->IsTerminal() : !session->IsConsole();
  }
  return std::unexpected(base::Errorf("unknown session type: %d", type.code));
}

base::Result<bool> Trigger::acceptedSession(const base::Context& ctx, const trigger::TriggerPtr& trigger,
                                            const broadcast::Info& info) {
  auto view = QK_TRY(trigger::KindView<specification::TriggerLogIn>(trigger));

  std::optional<base::Time> start;
  if (const auto* session = info.Get<usermonitor::Session>(usermonitor::kSessionKey)) {
    start = session->Time;
  } else if (const auto* profile = info.Get<std::string>(assistants::kProfileID)) {
    auto user = assistants_.Username(ctx, *profile);
    if (!user) {
      Logger.Error(ctx, "assistants username error", "error", user.error());
    } else if (monitor_ != nullptr) {
      if (auto console = monitor_->Match(*user, "console")) start = console->Time;
    }
  }
  // A session whose start is unknown cannot be too old.
  if (!start) return true;

  QK_GET(age, view->SessionAge());
  base::Duration limit = age.value_or(kDefaultSessionAge) * base::Second;
  return environment::Now(ctx).Sub(*start) <= limit;
}

}  // namespace triggers::login

#include "usermonitor/usermonitor.h"

#include <algorithm>
#include <utility>

#include "platform/platform.h"
#include "platform/sessions.h"

namespace usermonitor {

namespace {

base::Result<std::vector<Session>> readSessions(const base::Context& ctx, const base::Logger& logger) {
  std::vector<platform::UserSession> read = QK_TRY(platform::UserSessions(ctx, logger));
  std::vector<Session> sessions;
  sessions.reserve(read.size());
  for (const platform::UserSession& s : read) sessions.push_back(Session{s.User, s.ID, s.Device, s.Time});
  std::stable_sort(sessions.begin(), sessions.end(), [](const Session& a, const Session& b) { return a.ID < b.ID; });
  return sessions;
}

// The sessions of from that equal none of against, in from's order.
std::vector<Session> without(const std::vector<Session>& from, const std::vector<Session>& against) {
  std::vector<Session> out;
  for (const Session& s : from) {
    if (std::none_of(against.begin(), against.end(), [&](const Session& o) { return s.Equal(&o); })) out.push_back(s);
  }
  return out;
}

}  // namespace

bool Session::Equal(const Session* other) const {
  return other != nullptr && UserShortName == other->UserShortName && ID == other->ID && Device == other->Device &&
         Time.Equal(other->Time);
}

base::Result<std::string> Session::UserID() const {
  platform::Account account = QK_TRY(platform::LookupUser(UserShortName));
  return account.Uid;
}

bool Session::Match(std::string_view user, std::string_view device) const {
  if (user.empty()) return Device == device;
  return UserShortName == user && Device == device;
}

Monitor::Monitor(broadcast::BroadcastController& broadcast, base::Logger logger, std::vector<Session> latest)
    : ScopedObserver(broadcast), broadcast_(broadcast), logger_(std::move(logger)), latest_(std::move(latest)) {}

base::Result<std::unique_ptr<Monitor>> New(const base::Context& ctx, broadcast::BroadcastController& broadcast,
                                           base::Logger logger) {
  std::vector<Session> sessions = QK_TRY(readSessions(ctx, logger));
  return std::make_unique<Monitor>(broadcast, std::move(logger), std::move(sessions));
}

std::optional<Session> Monitor::Match(std::string_view user, std::string_view device) const {
  for (const Session& s : latest_) {
    if (s.Match(user, device)) return s;
  }
  return std::nullopt;
}

std::optional<Session> Monitor::ConsoleSession() const {
  for (const Session& s : latest_) {
    if (s.IsConsole()) return s;
  }
  return std::nullopt;
}

base::Error Monitor::BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController&,
                                          broadcast::Broadcaster, std::string_view, const broadcast::Info&) {
  auto read = readSessions(ctx, logger_);
  if (!read) {
    logger_.Error(ctx, "latest sessions", "error", read.error());
    return {};
  }
  std::vector<Session> began = without(*read, latest_);
  std::vector<Session> ended = without(latest_, *read);
  latest_ = std::move(*read);
  for (const Session& s : ended) broadcast_.Post(ctx, this, kSessionDidEnd, {{std::string(kSessionKey), s}});
  for (const Session& s : began) broadcast_.Post(ctx, this, kSessionDidBegin, {{std::string(kSessionKey), s}});
  return {};
}

}  // namespace usermonitor

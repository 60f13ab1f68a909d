/*
 * Turns the output lines of two helper executables into broadcasts. Each factory fills in a stream
 * object, then starts its executable with a callback into that object, so that a line goes through
 * a stateless parser to onLine and from there to the broadcast controller. The host stream also
 * writes to its executable, asking for a name when its first observer arrives and dropping it with
 * the last. The default stream relays a fixed table of names and keeps the last known console
 * user, which it compares with the current one after each relayed line.
 */
#include "platform/notifications.h"

#include <array>
#include <utility>

#include "base/time.h"

namespace platform {
namespace {

// Left is the name as the executable prints it, right the name it is posted under. The views refer
// to string literals, so a mapped name stays valid after the line is gone.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kDefaultNotifications = {{
    {"power.cansystemsleep", "platform.system.cansleep"},
    {"power.systemwillsleep", "platform.system.willsleep"},
    {"power.systemhaspoweredon", "platform.system.poweredon"},
    {"accounts.didchange", "platform.account.didchange"},
    {"clock.didchange", "platform.clock.didchange"},
    {"timezone.didchange", "platform.timezone.didchange"},
}};

bool IsBlank(std::string_view s) {
  return s.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos;
}

}  // namespace

// Host stream

base::Result<std::unique_ptr<HostNotifications>> NewHostNotifications(broadcast::BroadcastController* bc,
                                                                     base::Logger logger) {
  std::unique_ptr<HostNotifications> h(new HostNotifications());
  // Set before the executable starts, because a line may reach onLine before startStreamingExec
  // has returned. The controller is not owned and has to outlive the stream.
  h->bc_ = bc;
  // The callback keeps a plain pointer, which stays valid when the unique_ptr moves to the caller,
  // since the object itself does not move.
  HostNotifications* self = h.get();
  h->streamingExec_ = QK_TRY(startStreamingExec(
      "notifications", std::move(logger),
      [self](const std::string& line, const base::Logger& log) { self->onLine(line, log); }));
  return h;
}

base::Error HostNotifications::Add(std::string_view name) {
  int count;
  {
    std::lock_guard lock(m_);
    auto it = notifications_.find(name);
    // The map compares string views directly, so a std::string is built only for a name not yet
    // counted.
    if (it == notifications_.end()) it = notifications_.emplace(std::string(name), 0).first;
    count = ++it->second;
  }
  // Only the step from 0 to 1 is sent: two Adds followed by two Removes write one "+" line and one
  // "-" line.
  if (count == 1) {
    (void)streamingExec_->Send("+" + std::string(name) + "\n");
    streamingExec_->logger().Info("added", "notification", name);
  }
  return base::Error();
}

base::Error HostNotifications::Remove(std::string_view name) {
  std::lock_guard lock(m_);
  auto it = notifications_.find(name);
  if (it == notifications_.end()) return base::Error();
  if (--it->second == 0) {
    // The entry is erased rather than kept at 0, so that a surplus Remove finds nothing and no
    // count can fall below zero.
    notifications_.erase(it);
    (void)streamingExec_->Send("-" + std::string(name) + "\n");
    streamingExec_->logger().Info("removed", "notification", name);
  }
  return base::Error();
}

base::Error HostNotifications::Close() { return streamingExec_->Close(); }

// Cuts at the first blank only, so a name may contain blanks itself. A bad time still gives a
// result, with the error inside it, so that the caller can post the name. The views point into the
// line and must not outlive it.
std::optional<hostLine> parseHostLine(std::string_view line) {
  auto blank = line.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  std::string_view stamp = line.substr(0, blank);
  return hostLine{stamp, line.substr(blank + 1), base::Parse(base::kRFC3339, stamp)};
}

void HostNotifications::onLine(const std::string& line, const base::Logger& log) {
  auto parsed = parseHostLine(line);
  if (!parsed) {
    log.Error("malformed");  // the stream's logger carries the line
    return;
  }
  broadcast::Info info;
  // An unreadable time is logged and a zero time passed over; in both cases the notification is
  // still posted, just without a timestamp.
  if (!parsed->time) {
    log.Error("timestamp", "value", parsed->stamp, "error", parsed->time.error());
  } else if (!parsed->time->IsZero()) {
    info.Set("host.notification.timestamp", *parsed->time);
  }
  bc_->Post(base::Background(), Broadcaster(), parsed->name, info, {broadcast::kPostOptionDelayed});
}

// Default stream

base::Result<std::unique_ptr<Notifications>> NewNotifications(broadcast::BroadcastController* bc,
                                                             base::Logger logger) {
  std::unique_ptr<Notifications> n(new Notifications());
  n->bc_ = bc;
  // Read before the executable starts, so that the first line has a user to be compared with. A
  // failure does not fail the factory: it is kept in userErr_ and switches off only the log-in and
  // log-out broadcasts.
  if (auto user = PrimaryUser()) {
    n->user_ = std::move(*user);
  } else {
    logger.Error("disabled primary account notifications", "error", user.error());
    n->userErr_ = user.error();
  }
  Notifications* self = n.get();
  n->streamingExec_ = QK_TRY(startStreamingExec(
      "default", std::move(logger),
      [self](const std::string& line, const base::Logger& log) { self->onLine(line, log); }));
  return n;
}

base::Error Notifications::Close() { return streamingExec_->Close(); }

defaultLine parseDefaultLine(std::string_view line) {
  using Kind = defaultLine::Kind;
  // Tested first, because a line of blanks also contains the separator and would otherwise pass as
  // a line with a name.
  if (IsBlank(line)) return {Kind::kBlank, {}, {}};
  auto blank = line.find(' ');
  if (blank == std::string_view::npos) return {Kind::kMalformed, {}, {}};
  std::string_view name = line.substr(blank + 1);
  // Looks at everything after the first blank, so "x power.cansystemsleep registered" is an
  // acknowledgement, not a notification.
  if (name.size() >= 10 && name.ends_with("registered")) return {Kind::kRegistered, name, {}};
  for (const auto& [from, to] : kDefaultNotifications) {
    if (from == name) return {Kind::kRelayed, name, to};
  }
  return {Kind::kUnknown, name, {}};
}

void Notifications::onLine(const std::string& line, const base::Logger& log) {
  using Kind = defaultLine::Kind;
  const defaultLine parsed = parseDefaultLine(line);
  switch (parsed.kind) {
    case Kind::kBlank: log.Debug("ignoring blank line"); return;
    case Kind::kMalformed: log.Warn("skipping malformed output"); return;
    case Kind::kRegistered: log.Debug(parsed.name); return;
    case Kind::kUnknown: log.Warn("skipping unknown notification", "notification", parsed.name); return;
    case Kind::kRelayed: break;
  }
  const std::string_view mapped = parsed.mapped;
  const std::vector<broadcast::PostOption> deferred = {broadcast::kPostOptionDelayed};
  bc_->Post(base::Background(), this, mapped, {}, deferred);

  std::lock_guard lock(m_);
  // Nothing here clears the error again, so one failed lookup ends user tracking for the life of
  // the stream, while relaying goes on.
  if (userErr_) return;
  auto now = PrimaryUser();
  if (!now) {
    log.Error("disabled primary account notifications", "error", now.error());
    userErr_ = now.error();
    user_.reset();
    return;
  }
  // This refers to user_ itself, so user_ may be overwritten only after the comparison.
  const std::optional<Account>& before = user_;
  const std::optional<Account>& after = *now;
  if (!before && after) {
    bc_->Post(base::Background(), this, "platform.account.didlogin", {}, deferred);
  } else if (before && !after) {
    // From user 1 to user 2 gives a log-out and then a log-in, from user 2 to nobody a log-out
    // alone, and an unchanged Uid gives neither.
    bc_->Post(base::Background(), this, "platform.account.didlogout", {}, deferred);
  } else if (before && after && before->Uid != after->Uid) {
    bc_->Post(base::Background(), this, "platform.account.didlogout", {}, deferred);
    bc_->Post(base::Background(), this, "platform.account.didlogin", {}, deferred);
  }
  user_ = *now;
}

}  // namespace platform

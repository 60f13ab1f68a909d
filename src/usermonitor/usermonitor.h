// The user sessions open on the host (logins at the screen and in
// terminals), read again whenever the platform reports a change of accounts,
// with one notification per session that ended or began:
//
//   "usermonitor.session.didend"    info "usermonitor.session": the Session
//   "usermonitor.session.didbegin"  info "usermonitor.session": the Session
//
// posted at once, under the monitor's own address, after the list has been
// replaced (ended ones first). Run-loop thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "base/time.h"
#include "broadcast/broadcast.h"
#include "broadcast/scoped.h"

namespace usermonitor {

inline constexpr std::string_view kSessionDidEnd = "usermonitor.session.didend";
inline constexpr std::string_view kSessionDidBegin = "usermonitor.session.didbegin";
inline constexpr std::string_view kSessionKey = "usermonitor.session";

struct Session {
  std::string UserShortName;
  int64_t ID = 0;
  std::string Device;  // "console", or a terminal's "tty..."
  base::Time Time;

  // The same names, ID and device, and the same instant.
  bool Equal(const Session* other) const;
  // The account's numeric user ID in decimal.
  base::Result<std::string> UserID() const;
  bool IsConsole() const { return Device == "console"; }
  bool IsTerminal() const { return Device.starts_with("tty"); }
  // An empty name matches any user on that device.
  bool Match(std::string_view user, std::string_view device) const;
};

class Monitor final : public broadcast::ScopedObserver {
 public:
  Monitor(broadcast::BroadcastController& broadcast, base::Logger logger, std::vector<Session> latest);
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  // The current sessions by ascending ID.
  const std::vector<Session>& Sessions() const { return latest_; }
  std::optional<Session> Match(std::string_view user, std::string_view device) const;
  std::optional<Session> ConsoleSession() const;

  // Whatever arrives: the sessions are read again and the changes posted.
  base::Error BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController& controller,
                                   broadcast::Broadcaster broadcaster, std::string_view name,
                                   const broadcast::Info& info) override;

 private:
  broadcast::BroadcastController& broadcast_;
  base::Logger logger_;
  std::vector<Session> latest_;
};

// Reads the sessions; a read error makes no monitor.
base::Result<std::unique_ptr<Monitor>> New(const base::Context& ctx, broadcast::BroadcastController& broadcast,
                                           base::Logger logger);

}  // namespace usermonitor

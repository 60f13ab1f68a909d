// User sessions as the system records them ("utx").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "base/time.h"

namespace platform {

struct UserSession {
  int64_t ID = 0;        // the session's number
  std::string Device;    // the line, "console" for the graphical session
  std::string DeviceID;  // the device's short identifier
  std::string User;
  std::string Host;      // the remote host; empty when none
  base::Time Time;       // the beginning, to the microsecond, local time
};

// Runs "utx": seven lines per session (number, seconds since 1970,
// microseconds to add, user, device, device identifier, host). A number
// that does not parse, microseconds past what a duration holds, or a line
// over 64 KiB, fail the whole call; lines after the last complete session
// are dropped.
base::Result<std::vector<UserSession>> UserSessions(const base::Context& ctx, const base::Logger& logger);
// The sessions in the output of "utx", as UserSessions reads them.
base::Result<std::vector<UserSession>> parseUserSessions(std::string output);

}  // namespace platform

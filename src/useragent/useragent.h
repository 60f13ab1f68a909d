// The User-Agent value of the daemon's outgoing requests:
//
//   useragent::Header(ctx, "kivo.tarnwick", "1.2.3", log)
//     -> "kivo.tarnwick/1.2.3 (macOS 14.4.1 23E224; linux/amd64)"
//
// The parenthesised part is the platform's own description, so a server can
// tell which system and build asked.
#pragma once

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/log.h"

namespace useragent {

// The identifier, "/", the version, and " (" platform ")" when the platform
// text is not empty. Never fails: an unreadable system version leaves the
// system and processor pair alone (platform::Platform logs why).
std::string Header(const base::Context& ctx, std::string_view identifier, std::string_view version,
                   const base::Logger& logger);

}  // namespace useragent

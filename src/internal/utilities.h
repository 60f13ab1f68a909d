// Small utilities that the daemon's services share: lengthy operations,
// closing on every way out, override markers, random texts and the time of
// day.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "base/time.h"

namespace internal {

// How often LogLengthyProcess reports.
inline constexpr base::Duration kLengthyProcessInterval = 30 * base::Second;

// Runs fn on this thread and, while it lasts, logs message at debug level
// every kLengthyProcessInterval on ctx's clock, with "duration" (elapsed)
// and "started"; the lines stop when ctx ends. Gives fn's error unchanged.
base::Error LogLengthyProcess(const base::Context& ctx, const base::Logger& logger, std::string_view message,
                              const std::function<base::Error()>& fn);

// Closes c; a failure is logged at error level as "defer close: " + name
// with "error", and changes nothing else.
template <class C>
  requires requires(C& c) {
    { c.Close() } -> std::convertible_to<base::Error>;
  }
void DeferClose(const base::Context& ctx, C& c, const base::Logger& logger, std::string_view name) {
  if (base::Error err = c.Close()) logger.Error(ctx, "defer close: " + std::string(name), "error", err);
}

// The support directory, fixed when it is first read (or set). On the
// platform the system was made for it is "/Library/Application
// Support/Tarnwick". On this OS there is no such system folder: the daemon
// fixes its own with SetSupportDirectory at start-up, and otherwise the
// user's data folder is used ($XDG_DATA_HOME/Tarnwick, else
// $HOME/.local/share/Tarnwick).
const std::string& SupportDirectory();
// Fixes the support directory; fails once it has been read or set.
base::Error SetSupportDirectory(std::string dir);

// Whether the marker name exists in the support directory (a file, a
// directory or anything else, links followed); a found marker is logged at
// info level as "override" with "filepath". Failures to look count as
// absent and are not logged.
bool HasOverride(const base::Context& ctx, std::string_view name, const base::Logger& logger);

// count bytes from the system's cryptographic random source.
base::Result<std::vector<uint8_t>> MakeRandomBytes(int64_t count);
// count random bytes as lower-case hexadecimal (twice count characters).
base::Result<std::string> MakeRandomString(int64_t count);

// The wall-clock time of day of t in its own location, whole seconds.
base::Duration DurationFromMidnight(const base::Time& t);
// Midnight of t's day in t's location plus seconds counted on the wall
// clock, normalised by the calendar (86400 is midnight of the next day, a
// negative count goes into the day before). A wall time skipped by a clock
// change is read with the offset in force before it; one that occurs twice
// takes either. Never fails.
base::Time TimeFromMidnight(const base::Time& t, int64_t seconds);

// The weekday a schedule day code stands for: the model counts from
// Saturday (1) to Friday (7). Any other code gives "unknown day".
base::Result<base::Weekday> Weekday(int64_t day);

}  // namespace internal

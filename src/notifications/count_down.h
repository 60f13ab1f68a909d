// The status item's count-down to a due time: the difference in hours,
// minutes and seconds, in the narrow units of the user's locale ("1m 30s";
// zero units left out, "0s" when all are); "" once the time has passed.
#pragma once

#include <string>

#include "base/time.h"

namespace notifications {

// statusCountDown:
std::string statusCountDown(const base::Time& due, const base::Time& now);

}  // namespace notifications

#include "notifications/count_down.h"

#include "local/encoding.h"

namespace notifications {

std::string statusCountDown(const base::Time& due, const base::Time& now) {
  if (due.Before(now)) return "";
  // Whole seconds, as a calendar difference counts them.
  int64_t seconds = due.Sub(now).Nanoseconds() / 1'000'000'000;
  return local::KIVOQKLEncoding::duration(seconds, local::KIVOQKLEncoding::DurationWidth::kNarrow);
}

}  // namespace notifications

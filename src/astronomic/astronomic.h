// Sun times: dawn, sunrise, sunset and dusk at a place, and the search for
// the next occurrence of one of them after a reference time.
//
//   auto t = astronomic::NextTime(ctx, astronomic::Event::kSunset, base::Time(), -1800, 51.48, -0.0005);
//   // half an hour before the next sunset at Greenwich that is still ahead
#pragma once

#include <cstdint>
#include <optional>

#include "base/context.h"
#include "base/error.h"
#include "base/time.h"

namespace astronomic {

// The sun events, numbered as the schedule stores them (its sun-event
// enumeration's codes), so that a caller converts one by its code. A value
// outside 1 to 10 is no event.
enum class Event : int {
  kNightEnd = 1,
  kNauticalDawn = 2,
  kDawn = 3,
  kSunrise = 4,
  kSunriseLimit = 5,
  kSunsetLimit = 6,
  kSunset = 7,
  kDusk = 8,
  kNauticalDusk = 9,
  kNightBegin = 10,
};

// A sun event as a crossing of a horizon by the sun's centre: degrees above
// (negative: below) the geometric horizon, rising or setting. Sunrise and
// sunset use -0.8333 (refraction and the sun's radius).
struct SunEvent {
  double horizon = 0;
  bool rising = false;
};

// The crossing behind each event: night end -18, nautical dawn -12, dawn -6,
// sunrise and sunrise limit -0.8333, rising; sunset limit and sunset
// -0.8333, dusk -6, nautical dusk -12, night begin -18, setting. None for
// any other value.
std::optional<SunEvent> EventFor(Event event);

struct RiseSet {
  base::Time rise;
  base::Time set;
};

// The first crossing of the event's horizon in its direction on the
// calendar day of `day` at the place. The day is read on the place's mean
// solar clock (UTC plus longitude / 15 hours), so that stepping a day never
// skips or repeats one whatever zone `day` is in. The time is a whole second
// in `day`'s zone. Fails when the sun stays above or below the horizon all
// that day, or crosses it that day only the other way (near the polar
// day's or night's first and last days). Latitude in degrees north,
// longitude in degrees east. Safe from any thread.
base::Result<base::Time> SunCrossing(const base::Time& day, SunEvent event, double latitude, double longitude);

// The rise and the set across `horizon` on that day, as SunCrossing gives
// them; fails when either is missing.
base::Result<RiseSet> SunTimes(const base::Time& day, double horizon, double latitude, double longitude);

// What the search does on a day on which the event does not occur.
enum class MissingDay {
  kFail,  // the search ends with the calculator's error
  kSkip,  // the search goes on to the next day
};

// The first occurrence of the event after the reference, moved by offset
// seconds, that still lies after the reference; a zero reference means the
// context clock's now. Days are tried one by one for 365 days; a day on which
// the event does not occur ends the search with the calculator's error, or
// is passed over with kSkip (for a search that must find the next
// occurrence across a polar day or night). Fails with "unimplemented: " for
// a value that is no event (one the schedule has no text for either), and
// with "beyond range" when no day gives a time ahead, or the offset moves
// the time out of range. Latitude in degrees north, longitude in degrees
// east.
base::Result<base::Time> NextTime(const base::Context& ctx, Event event, base::Time reference, int64_t offset,
                                  double latitude, double longitude, MissingDay missing = MissingDay::kFail);

}  // namespace astronomic

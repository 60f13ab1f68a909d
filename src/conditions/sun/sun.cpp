/*
 * Turns up to two sun events into instants and tests the evaluation's time against them, both ends
 * included. The place is settled first, then the day from which both events are sought. A start
 * still to come answers false before the end is even read.
 */
#include "conditions/sun/sun.h"

#include <utility>

#include "astronomic/astronomic.h"

namespace conditions::sun {

base::Result<bool> Condition::Answer(const base::Context& ctx, const events::Environment& env,
                                     specification::ConditionSun& view) {
  base::Time now = env.Time();
  QK_GET(place, view.Geolocation(ctx));
  // Without a place the answer is false, even when neither event is set.
  if (!place || *place == nullptr) return false;
  QK_GET(latitude, (*place)->Latitude());
  QK_GET(longitude, (*place)->Longitude());
  QK_GET(date, view.Date());
  base::Time day = date ? *date : base::Date(now.Year(), now.Month(), now.Day(), 0, 0, 0, 0, now.Location());
  Logger.Debug(ctx, "calculation", "time", day, "now", now);

  auto next = [&](specification::AstronomicalSunEvent event) {
    return astronomic::NextTime(ctx, astronomic::Event(event.code), day, 0,
                                latitude.value_or(specification::Latitude()),
                                longitude.value_or(specification::Longitude()));
  };
  QK_GET(notBefore, view.NotBefore());
  if (notBefore) {
    base::Time start = QK_TRY(next(*notBefore));
    Logger.Debug(ctx, "next time", "not before", *notBefore, "time", start);
    if (now.Before(start)) return false;
  }
  QK_GET(notAfter, view.NotAfter());
  // The start has passed or is unset here, so a condition with a place and no events is true.
  if (!notAfter) return true;
  base::Time end = QK_TRY(next(*notAfter));
  Logger.Debug(ctx, "next time", "not after", *notAfter, "time", end);
  return !now.After(end);
}

}  // namespace conditions::sun

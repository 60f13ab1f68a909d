#include "conditions/sun/sun.h"

#include <utility>

#include "astronomic/astronomic.h"

namespace conditions::sun {

base::Result<std::any> Condition::CanPerform(const base::Context& ctx, const events::Environment& env,
                                             const std::shared_ptr<specification::Condition>& c) {
  auto view = QK_TRY(condition::KindView<specification::ConditionSun>(c));
  base::Time now = env.Time();
  auto place = view->Geolocation(ctx);
  if (place.err) return std::unexpected(place.err);
  if (!place.value || *place.value == nullptr) return std::any(false);
  auto latitude = (*place.value)->Latitude();
  if (latitude.err) return std::unexpected(latitude.err);
  auto longitude = (*place.value)->Longitude();
  if (longitude.err) return std::unexpected(longitude.err);
  auto date = view->Date();
  if (date.err) return std::unexpected(date.err);
  base::Time day = date.value ? *date.value
                              : base::Date(now.Year(), now.Month(), now.Day(), 0, 0, 0, 0, now.Location());
  Logger.Debug(ctx, "calculation", "time", day, "now", now);

  auto next = [&](specification::AstronomicalSunEvent event) {
    return astronomic::NextTime(ctx, astronomic::Event(event.code), day, 0,
                                latitude.value.value_or(specification::Latitude()),
                                longitude.value.value_or(specification::Longitude()));
  };
  auto notBefore = view->NotBefore();
  if (notBefore.err) return std::unexpected(notBefore.err);
  if (notBefore.value) {
    base::Time start = QK_TRY(next(*notBefore.value));
    Logger.Debug(ctx, "next time", "not before", *notBefore.value, "time", start);
    if (now.Before(start)) return std::any(false);
  }
  auto notAfter = view->NotAfter();
  if (notAfter.err) return std::unexpected(notAfter.err);
  if (!notAfter.value) return std::any(true);
  base::Time end = QK_TRY(next(*notAfter.value));
  Logger.Debug(ctx, "next time", "not after", *notAfter.value, "time", end);
  return std::any(!now.After(end));
}

}  // namespace conditions::sun

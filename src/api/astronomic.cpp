/*
 * Answers when a sun event next occurs by filling in defaults, running the astronomic search and
 * checking that the result can be written as text. Errors travel in the outcome's second member,
 * beside a zero time.
 */
#include "api/astronomic.h"

#include "astronomic/astronomic.h"
#include "common/specification/runtime/core/errors.h"
#include "common/specification/runtime/frame/frame.h"
#include "specification/hooks.h"

namespace api {

namespace frame = ::common::specification::runtime::frame;
namespace rt = ::common::specification::runtime;

frame::Outcome<base::Time> Astronomic::SunObservation(const base::Context& ctx,
                                                      const specification::AstronomicalSunEvent& at,
                                                      const specification::Latitude& latitude,
                                                      const specification::Longitude& longitude,
                                                      const base::Time& date) {
  // Code 0 is the unset event. The default is put in a copy because the same value also names the
  // event in the error below.
  specification::AstronomicalSunEvent event = at.code == 0 ? specification::AstronomicalSunEvent::kSunrise : at;
  base::Time from = date;
  if (from.IsZero()) {
    const auto& hook = specification::AstronomicSunObservationDateDefault;
    // The hook is a replaceable function, so it is tested before the call; an empty one becomes an
    // error naming it.
    if (!hook) return {base::Time(), frame::MissingHook("AstronomicSunObservationDateDefault")};
    auto got = hook(ctx);
    if (got.err) return {base::Time(), got.err};
    // A hook that succeeds without a value leaves the zero time as the start of the search.
    from = got.value.value_or(base::Time());
  }
  auto next = astronomic::NextTime(ctx, static_cast<astronomic::Event>(event.code), from, 0, latitude.value,
                                   longitude.value);
  if (!next) return {base::Time(), next.error()};
  // The answer's date must have a text form: after the year 9999's last
  // sun event there is none to tell.
  if (!base::HasTextForm(*next)) {
    // Reported as a 400, with the starting date in UTC.
    return {base::Time(), rt::NewHTTPError(400, base::Errorf("no %s after %s before the year 10000",
                                                              event.String(), from.UTC().Format(base::kRFC3339)))};
  }
  return {*next, {}};
}

}  // namespace api

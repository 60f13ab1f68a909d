// The astronomic facade: when a sun event next happens at a place.
#pragma once

#include <string>

#include "base/context.h"
#include "base/time.h"
#include "specification/api/api.h"

namespace api {

class Astronomic final : public specification::AstronomicAPI {
 public:
  // The first time of the event at the place strictly after date. An unset
  // event is sunrise; the zero date is the request's present time (the
  // date's default hook, whose error comes back with the zero time). The
  // search's errors ("beyond range", "unimplemented: ...") come back
  // unchanged.
  common::specification::runtime::frame::Outcome<base::Time> SunObservation(
      const base::Context& ctx, const specification::AstronomicalSunEvent& at, const specification::Latitude& latitude,
      const specification::Longitude& longitude, const base::Time& date) override;
  std::string String() const override { return "astronomic"; }
};

}  // namespace api

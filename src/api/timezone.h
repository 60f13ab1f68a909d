// The time-zone facade: the zone of the daemon's present time.
#pragma once

#include <cstdint>
#include <string>

#include "base/context.h"
#include "specification/api/api.h"

namespace api {

// The request's present time (environment::Now) decides the zone's
// abbreviation and offset, so a change of zone or of daylight saving shows
// at once.
class TimeZone final : public specification::TimeZoneAPI {
 public:
  common::specification::runtime::frame::Outcome<std::string> Name(const base::Context& ctx) override;
  // Seconds east of UTC.
  common::specification::runtime::frame::Outcome<int64_t> UTCOffset(const base::Context& ctx) override;
  std::string String() const override { return "timezone"; }
};

}  // namespace api

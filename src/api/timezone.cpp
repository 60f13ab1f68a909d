/*
 * Reads the present time anew on each call and keeps no zone between requests.
 */
#include "api/timezone.h"

#include "environment/environment.h"

namespace api {

namespace frame = ::common::specification::runtime::frame;

frame::Outcome<std::string> TimeZone::Name(const base::Context& ctx) { return {environment::Now(ctx).ZoneName(), {}}; }

frame::Outcome<int64_t> TimeZone::UTCOffset(const base::Context& ctx) {
  return {environment::Now(ctx).ZoneOffset(), {}};
}

}  // namespace api

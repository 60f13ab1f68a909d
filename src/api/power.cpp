/*
 * Asks the bridge anew on each call and keeps nothing between calls.
 */
#include "api/power.h"

#include "api/collection.h"

namespace api {

common::specification::runtime::frame::Collected Power::Sources(const base::Context& ctx) {
  return detail::Collect(bridge_->Sources(ctx));
}

}  // namespace api

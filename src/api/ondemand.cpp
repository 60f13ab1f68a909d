/*
 * Lists and performs on-demand events through the engine, passing its errors on.
 */
#include "api/ondemand.h"

#include "api/collection.h"

namespace api {

common::specification::runtime::frame::Collected OnDemand::Available(const base::Context& ctx) {
  return detail::Collect(ondemand_->Events(ctx));
}

base::Error OnDemand::Perform(const base::Context& ctx, const specification::UniqueID& uniqueID,
                              const bool& applyCriteria) {
  auto performed = ondemand_->Perform(ctx, uniqueID, applyCriteria);
  if (!performed) return performed.error();
  // Perform can answer false without an error; left unchecked, a declined event would look
  // performed to the caller.
  if (!*performed) return base::New("invalid");
  return {};
}

}  // namespace api

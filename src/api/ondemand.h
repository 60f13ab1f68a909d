// The on-demand facade: the events users may perform at will.
#pragma once

#include <string>

#include "base/context.h"
#include "base/error.h"
#include "eventscheduler/ondemand.h"
#include "specification/api/api.h"

namespace api {

class OnDemand final : public specification::OnDemandAPI {
 public:
  // ondemand is the engine's and outlives the facade.
  explicit OnDemand(eventscheduler::OnDemand& ondemand) : ondemand_(&ondemand) {}

  common::specification::runtime::frame::Collected Available(const base::Context& ctx) override;
  // "invalid" when the event was declined without an error (not on demand,
  // or no longer conforming).
  base::Error Perform(const base::Context& ctx, const specification::UniqueID& uniqueID,
                      const bool& applyCriteria) override;
  std::string String() const override { return "ondemand"; }

 private:
  eventscheduler::OnDemand* ondemand_;
};

}  // namespace api

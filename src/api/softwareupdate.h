// The software-update facade: the update service's behaviour and state, and
// the checks and installations it starts.
#pragma once

#include <cstdint>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "softwareupdate/softwareupdate.h"
#include "specification/api/api.h"

namespace api {

class SoftwareUpdate final : public specification::SoftwareUpdateAPI {
 public:
  // su is the hub's and outlives the facade.
  explicit SoftwareUpdate(softwareupdate::SoftwareUpdate& su) : su_(&su) {}

  // The queries never fail.
  common::specification::runtime::frame::Outcome<specification::UpdateBehaviour> Automatic(
      const base::Context& ctx) override;
  common::specification::runtime::frame::Outcome<std::string> Available(const base::Context& ctx) override;
  // Check and Install start the service's run and return at once with the
  // service's immediate answer. The run goes on, on the service's thread,
  // after the request: it gets a context of its own that is never
  // cancelled and carries nothing of the request but its clock.
  base::Error Check(const base::Context& ctx) override;
  base::Error Install(const base::Context& ctx) override;
  common::specification::runtime::frame::Outcome<base::Time> LastCheck(const base::Context& ctx) override;
  common::specification::runtime::frame::Outcome<base::Time> NextCheck(const base::Context& ctx) override;
  base::Error SetAutomatic(const base::Context& ctx, const specification::UpdateBehaviour& automatic) override;
  common::specification::runtime::frame::Outcome<specification::UpdateState> State(const base::Context& ctx) override;
  common::specification::runtime::frame::Outcome<std::string> StateMessage(const base::Context& ctx) override;
  common::specification::runtime::frame::Outcome<int64_t> StateProgress(const base::Context& ctx) override;
  std::string String() const override { return "softwareupdate"; }

 private:
  softwareupdate::SoftwareUpdate* su_;
};

}  // namespace api

// The log facade: the daemon's recent messages and its filter level.
#pragma once

#include <string>

#include "base/context.h"
#include "base/error.h"
#include "logging/logging.h"
#include "specification/api/api.h"

namespace api {

class Log final : public specification::LogAPI {
 public:
  // l is the hub's and outlives the facade.
  explicit Log(logging::Logger& l) : l_(&l) {}

  // Read directly: the level changes on the run loop only, where this runs.
  common::specification::runtime::frame::Outcome<specification::MessageLevel> FilterLevel(
      const base::Context& ctx) override;
  common::specification::runtime::frame::Collected Recent(const base::Context& ctx) override;
  base::Error SetFilterLevel(const base::Context& ctx, const specification::MessageLevel& level) override;
  std::string String() const override { return "Log"; }

 private:
  logging::Logger* l_;
};

}  // namespace api

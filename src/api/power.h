// The power facade: the machine's power sources as the platform reports
// them now.
#pragma once

#include <string>

#include "base/context.h"
#include "powersource/powersource.h"
#include "specification/api/api.h"

namespace api {

class Power final : public specification::PowerAPI {
 public:
  // bridge is the engine's and outlives the facade.
  explicit Power(powersource::Bridge& bridge) : bridge_(&bridge) {}

  common::specification::runtime::frame::Collected Sources(const base::Context& ctx) override;
  std::string String() const override { return "power"; }

 private:
  powersource::Bridge* bridge_;
};

}  // namespace api

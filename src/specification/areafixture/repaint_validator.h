// The test area's validator written by hand, as the schedule API's checks
// across several arguments are: the colour is 1 to 32 bytes and the time,
// when given, is not before the epoch, both under "repaint".
#pragma once

#include <optional>

#include "base/context.h"
#include "base/time.h"
#include "specification/areafixture/scalars.h"
#include "specification/validator_frame.h"

namespace specification::areafixture {

Validated ValidateAPIBoardRepaint(const base::Context& ctx, const Colour& colour, const std::optional<base::Time>& at);

}  // namespace specification::areafixture

/*
 * Feeds the colour and the optional time into one ValidatorFrame, whose Join gives the result; an
 * absent time is skipped.
 */
#include "specification/areafixture/repaint_validator.h"

namespace specification::areafixture {

Validated ValidateAPIBoardRepaint(const base::Context& ctx, const Colour& colour, const std::optional<base::Time>& at) {
  ValidatorFrame f(ctx);
  f.Length("repaint", colour.value, 1, 32);
  if (at) f.Minimum("repaint", at->Unix(), 0);
  return f.Join();
}

}  // namespace specification::areafixture

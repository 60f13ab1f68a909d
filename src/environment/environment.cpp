/*
 * Gives a carried time of the right type precedence over the context's clock.
 */
#include "environment/environment.h"

namespace environment {

base::Time Now(const base::Context& ctx) {
  if (const std::any* v = ctx.Value<ctxKey>()) {
    if (const auto* t = std::any_cast<base::Time>(v)) return *t;
  }
  return ctx.Clock().Now();
}

}  // namespace environment

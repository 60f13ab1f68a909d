// The daemon's clock: every service that needs the present time asks Now.
#pragma once

#include <any>

#include "base/context.h"
#include "base/time.h"

namespace environment {

// The key under which a request context may carry the time that Now gives.
// Nothing in the daemon stores a value under it; a value of another type than
// base::Time is ignored.
struct ctxKey {
  using Type = std::any;
};

// The time the context carries under ctxKey, else the context's clock (the
// wall clock in production, a fake clock in tests).
base::Time Now(const base::Context& ctx);

}  // namespace environment

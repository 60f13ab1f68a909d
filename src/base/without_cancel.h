// A context for work that outlives the call that started it.
//
//   timer.AfterFunc(d, [ctx = base::WithoutCancel(ctx)] { ... });
//
// Kept apart from context.h, which nearly every file includes.
#pragma once

#include "base/context.h"

namespace base {

// A child that keeps parent's values and clock but never ends: neither
// parent's cancellation nor its deadline reach it (Err is always empty,
// Deadline unset, Done never ready).
Context WithoutCancel(const Context& parent);

}  // namespace base

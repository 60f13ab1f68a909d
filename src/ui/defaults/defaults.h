// The interface model's default hooks as the daemon installs them at start:
// each absent nested record of a view is completed with a fresh empty one.
//
//   QK_RETURN_IF_ERROR(ui::defaults::SetDynamicDefaults());  // once, before the browser interface is built
#pragma once

#include "base/error.h"

namespace ui::defaults {

// Stores a function into every one of the interface model's nine default
// hooks (replacing what each held), then gives
// ui::specification::ValidDefaults' answer: no error once all are filled.
base::Error SetDynamicDefaults();

}  // namespace ui::defaults

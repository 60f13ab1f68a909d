// The schedule model's default hooks as the daemon installs them at start:
// fresh empty in-memory records, empty collections, new identifiers, the
// request's time.
//
//   QK_RETURN_IF_ERROR(api::defaults::SetDynamicDefaults());  // once, before anything builds the API
#pragma once

#include "base/error.h"

namespace api::defaults {

// Stores a function into every one of the model's 42 default hooks
// (replacing what each held), then gives specification::ValidDefaults'
// answer: no error once all are filled.
base::Error SetDynamicDefaults();

}  // namespace api::defaults

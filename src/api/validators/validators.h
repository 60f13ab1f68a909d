// The schedule model's cron validator hooks as the daemon installs them at
// start: the model's validators then reject a malformed cron text on its
// field with the cron parser's own error.
//
//   QK_RETURN_IF_ERROR(api::validators::SetDynamicValidators());
#pragma once

#include "base/error.h"

namespace api::validators {

// Fills the eight cron slots (each replacing what it held): the whole
// expression with cron::Parse, each segment with its field check. Never
// fails.
base::Error SetDynamicValidators();

}  // namespace api::validators

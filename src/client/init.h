// What every mode of the executable needs before it starts: the schedule
// model's default and validator hooks.
//
//   if (base::Error err = client::init()) { base::LogPrint(err.Message()); return 1; }
#pragma once

#include "base/error.h"

namespace client {

// Installs the default hooks (api::defaults::SetDynamicDefaults), then the
// cron validator hooks (api::validators::SetDynamicValidators); the first
// error is returned. Runs once, before any service, listener or run loop.
base::Error init();

}  // namespace client
